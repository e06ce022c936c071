#pragma once
// The list's rows as the screens need them on every frame and key: the profiles in list order,
// filtered by the search text, with their availability and the counts line. Derived from
// RemoteApp and kept until the profiles, the search text or the live-session grant change, so a
// frame over thousands of profiles does not lower-case, sort and check them all again. UI thread
// only.

#include <optional>
#include <string>
#include <vector>

#include "app/remote_app.h"
#include "app/state.h"

namespace remote::views {

struct ListRow {
    const ConnectionProfile* profile;  // into app.profiles; valid until they change
    Availability availability;
};

struct ListRows {
    std::vector<ListRow> rows;  // visible, in list order
    std::string counts;         // "8 saved · 5 online · 2 connectable here"
};

// The visible rows for the app's profiles and search text now.
[[nodiscard]] const ListRows& list_rows(const RemoteApp& app);
// The first visible row's id under the current search text, if any.
[[nodiscard]] std::optional<Uuid> first_visible(const RemoteApp& app);

}  // namespace remote::views
