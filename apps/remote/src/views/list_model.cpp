#include "views/list_model.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>

#include "app/coordinator.h"
#include "profiles/unicode.h"

namespace remote::views {
namespace {

// Everything derived from one set of profiles; the search only picks among `order`.
struct Derived {
    std::vector<ConnectionProfile> profiles;  // the copy this was derived from
    bool live = false;
    std::vector<std::size_t> order;                // list order
    std::vector<std::array<std::string, 5>> keys;  // lower-cased searchable texts
    std::vector<Availability> availability;
    std::string counts;

    std::string search;  // as typed
    bool filtered = false;
    std::vector<std::size_t> visible;  // indices in list order that match `search`
    std::uint64_t generation = 0;      // advanced whenever `visible` or `counts` may change
};

Derived& cache() {
    static Derived derived;
    return derived;
}

void derive(Derived& d, const std::vector<ConnectionProfile>& profiles, bool live) {
    d.profiles = profiles;
    d.live = live;
    const std::size_t n = profiles.size();
    d.keys.assign(n, {});
    d.availability.assign(n, Availability::Ready);
    std::size_t online = 0;
    std::size_t ready = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const ConnectionProfile& p = profiles[i];
        d.keys[i] = {lower_unicode(p.name), lower_unicode(p.host), lower_unicode(p.user),
                     lower_unicode(p.group), lower_unicode(kind_short_name(p.kind))};
        d.availability[i] = connection_availability(p);
        online += p.presence == Presence::Online;
        ready += d.availability[i] == Availability::Ready;
    }
    // Favourites first, then the lower-cased name byte by byte; stable, so ties keep document
    // order.
    d.order.resize(n);
    std::iota(d.order.begin(), d.order.end(), std::size_t{0});
    std::ranges::stable_sort(d.order, [&](std::size_t a, std::size_t b) {
        if (profiles[a].favorite != profiles[b].favorite) return profiles[a].favorite;
        return d.keys[a][0] < d.keys[b][0];
    });
    d.counts = std::to_string(n) + " saved · " + std::to_string(online) + " online";
    if (ready != n) d.counts += " · " + std::to_string(ready) + " connectable here";
    d.filtered = false;
    ++d.generation;
}

void filter(Derived& d, const std::string& search) {
    d.search = search;
    d.filtered = true;
    d.visible.clear();
    const std::string q = lower_unicode(trim_unicode(search));
    for (std::size_t i : d.order) {
        const bool match = q.empty() || std::ranges::any_of(d.keys[i], [&](const std::string& k) {
                               return k.find(q) != std::string::npos;
                           });
        if (match) d.visible.push_back(i);
    }
    ++d.generation;
}

const Derived& current(const RemoteApp& app) {
    Derived& d = cache();
    const bool live = live_sessions_granted();
    if (live != d.live || d.profiles != app.profiles) derive(d, app.profiles, live);
    if (!d.filtered || d.search != app.search) filter(d, app.search);
    return d;
}

}  // namespace

const ListRows& list_rows(const RemoteApp& app) {
    static ListRows out;
    static std::uint64_t made_generation = 0;
    static const RemoteApp* made_for_app = nullptr;
    static const ConnectionProfile* made_base = nullptr;
    const Derived& d = current(app);
    // The rows point into this app's profiles: rebuilt when the derivation changed or the
    // profiles may have moved.
    const ConnectionProfile* base = app.profiles.empty() ? nullptr : app.profiles.data();
    if (made_generation != d.generation || made_for_app != &app || made_base != base) {
        out.rows.clear();
        out.rows.reserve(d.visible.size());
        for (std::size_t i : d.visible) out.rows.push_back({&app.profiles[i], d.availability[i]});
        out.counts = d.counts;
        made_generation = d.generation;
        made_for_app = &app;
        made_base = base;
    }
    return out;
}

std::optional<Uuid> first_visible(const RemoteApp& app) {
    const ListRows& rows = list_rows(app);
    if (rows.rows.empty()) return std::nullopt;
    return rows.rows.front().profile->id;
}

}  // namespace remote::views
