#pragma once
// What changes the application state: the messages every click, key and accessibility activation
// becomes, the session coordinator (availability, connect, the status of the one session), the
// persisted dispatch of profile edits, confirmations and host-key decisions. UI thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "actions/remote_action.h"
#include "app/remote_app.h"
#include "app/state.h"
#include "profiles/profile.h"
#include "session_status.h"
#include "ssh/known_hosts.h"
#include "vorn/doc/document.h"

namespace remote {

// Applies one message. `document` is the connections document as the calling hook received it
// (nullptr before it is open); it is used only to dispatch persisted edits.
void apply_message(RemoteApp& app, const AppMessage& message, vorn_ui::doc::Document* document);

// Replaces the session by a new one for the profile (nothing when no profile has the id).
void connect(RemoteApp& app, const Uuid& id);

// REMOTE_LIVE_SESSIONS present with any valid UTF-8 value, even empty; read at every call.
[[nodiscard]] bool live_sessions_granted();
[[nodiscard]] Availability connection_availability(const ConnectionProfile& profile);
[[nodiscard]] std::string_view availability_message(Availability availability, ConnectionKind kind);
// The reason code an unavailable action carries ("live_session_capability_required", …).
[[nodiscard]] std::string_view availability_reason_code(Availability availability);

// The status of the session slot; nothing when it is empty.
[[nodiscard]] std::optional<SessionStatus> session_status(const ActiveSession& session);
// The profile of the open session, if it is still in the list.
[[nodiscard]] const ConnectionProfile* session_profile(const RemoteApp& app);

// Sends a persisted edit through the typed dispatch; a failure is logged and the in-memory change
// stays.
void dispatch_persisted(RemoteApp& app, vorn_ui::doc::Document& document,
                        const RemoteAction& action);

// "SSH|10.0.0.20|22|admin|Password": what a confirmation must still find when it is confirmed.
[[nodiscard]] std::string target_fingerprint(const ConnectionProfile& profile);

// The host key the open SSH session of this profile last refused, if any.
[[nodiscard]] std::optional<HostKeyCheck> pending_observation(const RemoteApp& app, const Uuid& id);

// The typed host-key decisions (no dialog: the caller already decided): nothing on success,
// else the error text.
[[nodiscard]] std::optional<std::string> trust_ssh_host_key(RemoteApp& app, const Uuid& id,
                                                            const HostKeyIdentity& observed);
[[nodiscard]] std::optional<std::string> forget_ssh_host_key(RemoteApp& app, const Uuid& id);

// The confirmation dialog's texts for the pending confirmation.
struct ConfirmationTexts {
    std::string title;
    std::string body;
    std::string description;  // for readers
    std::string confirm;      // the confirm button's label
};
[[nodiscard]] ConfirmationTexts confirmation_texts(const RemoteApp& app,
                                                   const PendingConfirmation& pending);

// The session card for a status other than Connected: heading and lines, top to bottom.
struct SessionCard {
    std::string heading;
    std::vector<std::string> lines;
};
[[nodiscard]] SessionCard session_card(const std::optional<SessionStatus>& status,
                                       ConnectionKind kind);

}  // namespace remote
