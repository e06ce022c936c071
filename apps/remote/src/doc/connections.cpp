#include "doc/connections.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <limits>
#include <type_traits>
#include <unordered_map>
#include <variant>

#include "fatal.h"
#include "profiles/listing.h"

namespace remote {

namespace {

using vorn_ui::doc::Document;
using vorn_ui::doc::ObjectRef;
using vorn_ui::doc::ObjId;
using vorn_ui::doc::ObjType;
using vorn_ui::doc::ScalarValue;
using vorn_ui::doc::Value;

constexpr std::string_view kConnections = "connections";

// The object of the given type at a key, or nothing when the read fails or finds anything else.
std::optional<ObjId> object_at(const Document& doc, const ObjId& map, std::string_view key,
                               ObjType type) {
    auto v = doc.get(map, key);
    if (!v || !*v) return std::nullopt;
    const auto* o = std::get_if<ObjectRef>(&**v);
    if (!o || o->type != type) return std::nullopt;
    return o->id;
}

const ScalarValue* scalar_in(const std::optional<Value>& v) {
    return v ? std::get_if<ScalarValue>(&*v) : nullptr;
}

std::string string_of(const Value* v) {
    const ScalarValue* s = v ? std::get_if<ScalarValue>(v) : nullptr;
    const auto* text = s ? std::get_if<std::string>(s) : nullptr;
    return text ? *text : std::string();
}

// Stored ports are whatever some replica wrote: any integer-like scalar counts, floats go toward
// zero saturating at the 64-bit limits, and the port is the low 16 bits of the result.
std::uint16_t port_of(const Value* v) {
    const ScalarValue* s = v ? std::get_if<ScalarValue>(v) : nullptr;
    if (!s) return 0;
    std::int64_t value = std::visit(
        [](const auto& x) -> std::int64_t {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::int64_t>) {
                return x;
            } else if constexpr (std::is_same_v<T, std::uint64_t>) {
                return static_cast<std::int64_t>(x);  // only the low 16 bits matter
            } else if constexpr (std::is_same_v<T, double>) {
                if (std::isnan(x)) return 0;
                if (x >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
                if (x <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
                return static_cast<std::int64_t>(x);  // truncates toward zero
            } else if constexpr (std::is_same_v<T, vorn_ui::doc::Timestamp>) {
                return x.millis;
            } else if constexpr (std::is_same_v<T, vorn_ui::doc::Counter>) {
                return x.value;
            } else {
                return 0;
            }
        },
        *s);
    return static_cast<std::uint16_t>(static_cast<std::uint64_t>(value) & 0xFFFF);
}

bool bool_of(const Value* v) {
    const ScalarValue* s = v ? std::get_if<ScalarValue>(v) : nullptr;
    const auto* b = s ? std::get_if<bool>(s) : nullptr;
    return b && *b;
}

// A profile's stored fields: the winning value of each key it reads, from the first connection
// map that holds the key. The values belong to the document and stay valid while it is not
// changed.
struct Fields {
    static constexpr std::array<std::string_view, 10> kNames = {
        "name", "host", "user",     "group", "last_used",
        "kind", "auth", "presence", "port",  "favorite"};
    std::array<const Value*, kNames.size()> values{};
    [[nodiscard]] static std::size_t slot(std::string_view key) {
        return static_cast<std::size_t>(std::find(kNames.begin(), kNames.end(), key) -
                                        kNames.begin());
    }
    [[nodiscard]] const Value* get(std::string_view key) const {
        std::size_t i = slot(key);
        return i < values.size() ? values[i] : nullptr;
    }
    // Keeps `value` unless an earlier map gave the key already.
    void offer(std::string_view key, const Value& value) {
        std::size_t i = slot(key);
        if (i < values.size() && !values[i]) values[i] = &value;
    }
};

// One profile from its fields (read in one pass: a whole-list load touches every field of every
// profile).
ConnectionProfile profile_from(const Document& doc, const Uuid& id, const Fields& fields) {
    ConnectionProfile p;
    p.id = id;
    if (const Value* name = fields.get("name")) {
        const auto* o = std::get_if<ObjectRef>(name);
        if (o && o->type == ObjType::Text) p.name = doc.text(o->id).value_or(std::string());
    }
    p.host = string_of(fields.get("host"));
    p.user = string_of(fields.get("user"));
    p.group = string_of(fields.get("group"));
    p.last_used = string_of(fields.get("last_used"));
    p.kind = kind_from_short_name(string_of(fields.get("kind"))).value_or(ConnectionKind::Ssh);
    p.auth = auth_from_label(string_of(fields.get("auth"))).value_or(AuthMethod::Password);
    p.presence = presence_from_text(string_of(fields.get("presence"))).value_or(Presence::Unknown);
    p.port = port_of(fields.get("port"));
    p.favorite = bool_of(fields.get("favorite"));
    return p;
}

// Writes only when the key holds no scalar equal to the new one (a different type differs), so
// unchanged fields stay out of the history.
void put_if_changed(Document& doc, const ObjId& map, std::string_view key, ScalarValue value) {
    auto current = doc.get(map, key);
    if (current) {
        const ScalarValue* s = scalar_in(*current);
        if (s && *s == value) return;
    }
    // The map was just checked to be a map, so the put cannot fail.
    (void)doc.put(map, key, std::move(value));
}

// Every map object held at `key`, the winning value first.
void maps_at(const Document& doc, const ObjId& map, std::string_view key, std::vector<ObjId>& out) {
    auto all = doc.get_all(map, key);
    if (!all) return;
    for (auto it = all->rbegin(); it != all->rend(); ++it) {
        const auto* o = std::get_if<ObjectRef>(&*it);
        if (o && o->type == ObjType::Map) out.push_back(o->id);
    }
}

// Every connections map, the winning one first. Two devices that each saved a profile before
// they first synced made one each, concurrently; both hold profiles the user saved, so every
// read and write goes through all of them, not just the one the document shows at the key.
std::vector<ObjId> connection_maps(const Document& doc) {
    std::vector<ObjId> out;
    maps_at(doc, ObjId::root(), kConnections, out);
    return out;
}

// The connections maps, making one when there is none; new profiles go into the first.
std::vector<ObjId> ensure_connections(Document& doc) {
    std::vector<ObjId> maps = connection_maps(doc);
    if (!maps.empty()) return maps;
    auto made = doc.put_object(ObjId::root(), kConnections, ObjType::Map);
    if (!made) fatal("put_object connections on root never fails");
    return {*made};
}

ObjId ensure_name(Document& doc, const ObjId& entry) {
    if (auto id = object_at(doc, entry, "name", ObjType::Text)) return *id;
    auto made = doc.put_object(entry, "name", ObjType::Text);
    if (!made) fatal("put_object name never fails");
    return *made;
}

}  // namespace

namespace {

// Every connection map that holds fields of one profile, in the order they are read (the first
// holding a field gives it), the winning connections map and the winning value first: two
// devices that saved the same id before syncing each made a map for it, and the second's fields
// fill what the first lacks. Entries under the canonical key are the profile; only when there
// are none do entries under other textual forms of the id count (another program, or a hand
// edit, may have written "{…}" or upper-case ids).
struct Holders {
    std::vector<ObjId> canonical;
    std::vector<ObjId> other;
};

Holders holders_of(const Document& doc, const std::vector<ObjId>& maps, const Uuid& id) {
    Holders h;
    const std::string canonical = id.to_string();
    for (const ObjId& m : maps) maps_at(doc, m, canonical, h.canonical);
    if (!h.canonical.empty()) return h;  // spares reading every key at each edit
    for (const ObjId& m : maps) {
        auto keys = doc.keys(m);
        if (!keys) continue;
        for (const std::string& key : *keys) {
            if (key != canonical && Uuid::parse(key) == id) maps_at(doc, m, key, h.other);
        }
    }
    return h;
}

std::optional<ConnectionProfile> profile_in(const Document& doc, const Uuid& id, const Holders& h) {
    Fields fields;
    bool any = false;
    for (const ObjId& entry : h.canonical.empty() ? h.other : h.canonical) {
        auto read =
            doc.for_each_value(entry, [&](std::string_view key, const Value& v, bool winner) {
                if (winner) fields.offer(key, v);
            });
        any = any || read.has_value();
    }
    if (!any) return std::nullopt;
    return profile_from(doc, id, fields);
}

// The connection map edits of `id` go to: the one whose fields are read first.
std::optional<ObjId> entry_for(const Document& doc, const std::vector<ObjId>& maps,
                               const Uuid& id) {
    Holders h = holders_of(doc, maps, id);
    if (!h.canonical.empty()) return h.canonical.front();
    if (!h.other.empty()) return h.other.front();
    return std::nullopt;
}

}  // namespace

// Whether `key`, which parses as an id, is written in the id's canonical form (lower-case hex
// with dashes), without making that form to compare.
bool canonical_form(std::string_view key) {
    return key.size() == 36 && std::all_of(key.begin(), key.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-';
           });
}

std::vector<ConnectionProfile> load_profiles(const Document& doc) {
    std::vector<ConnectionProfile> out;
    std::vector<ObjId> maps = connection_maps(doc);
    if (maps.empty()) return out;
    // One pass over every connections map gathers each id's holders in read order: the maps in
    // order, each map's keys in byte order. The keys belong to the document (not changed here).
    struct Found {
        std::string_view key;
        Uuid id;
        Holders holders;
    };
    std::vector<Found> found;
    std::unordered_map<Uuid, std::size_t> position;
    std::vector<ObjId> at_key;  // the current key's maps, ascending
    for (const ObjId& m : maps) {
        const std::size_t first_new = found.size();
        auto read = doc.for_each_value(m, [&](std::string_view key, const Value& v, bool winner) {
            const auto* o = std::get_if<ObjectRef>(&v);
            if (o && o->type == ObjType::Map) at_key.push_back(o->id);
            if (!winner) return;
            if (!at_key.empty()) {
                if (auto id = Uuid::parse(key)) {
                    auto [it, fresh] = position.emplace(*id, found.size());
                    if (fresh) found.push_back(Found{key, *id, {}});
                    Holders& h = found[it->second].holders;
                    auto& into = canonical_form(key) ? h.canonical : h.other;
                    into.insert(into.end(), at_key.rbegin(), at_key.rend());  // winner first
                }
            }
            at_key.clear();
        });
        if (!read) continue;
        std::sort(found.begin() + static_cast<std::ptrdiff_t>(first_new), found.end(),
                  [](const Found& a, const Found& b) { return a.key < b.key; });
        for (std::size_t i = first_new; i < found.size(); ++i) position[found[i].id] = i;
    }
    out.reserve(found.size());
    for (const Found& f : found) {
        if (auto p = profile_in(doc, f.id, f.holders)) out.push_back(std::move(*p));
    }
    return out;
}

void write_profile(Document& doc, const ConnectionProfile& profile) {
    std::vector<ObjId> maps = ensure_connections(doc);
    const std::string key = profile.id.to_string();
    std::vector<ObjId> at_key;
    for (const ObjId& m : maps) maps_at(doc, m, key, at_key);
    std::optional<ObjId> entry;
    if (!at_key.empty()) {
        entry = at_key.front();  // edited where it lives, in whichever connections map
    } else {
        auto made = doc.put_object(maps.front(), key, ObjType::Map);
        if (!made) fatal("put_object connection map never fails");
        entry = *made;
    }
    ObjId name = ensure_name(doc, *entry);
    (void)vorn_ui::doc::splice_text_diffed(doc, name, profile.name);
    put_if_changed(doc, *entry, "host", profile.host);
    put_if_changed(doc, *entry, "port", std::int64_t{profile.port});
    put_if_changed(doc, *entry, "user", profile.user);
    put_if_changed(doc, *entry, "kind", std::string(kind_short_name(profile.kind)));
    put_if_changed(doc, *entry, "auth", std::string(auth_label(profile.auth)));
    put_if_changed(doc, *entry, "last_used", profile.last_used);
    put_if_changed(doc, *entry, "presence", std::string(presence_text(profile.presence)));
    put_if_changed(doc, *entry, "group", profile.group);
    put_if_changed(doc, *entry, "favorite", profile.favorite);
}

// Renaming, favouring or deleting an id the document does not hold changes nothing, and makes no
// connections map either: a map made here, on a device that has not synced yet, would only be
// one more concurrent map to read through.
void rename_profile(Document& doc, const Uuid& id, std::string_view name) {
    auto entry = entry_for(doc, connection_maps(doc), id);
    if (!entry) return;
    ObjId text = ensure_name(doc, *entry);
    (void)vorn_ui::doc::splice_text_diffed(doc, text, name);
}

void delete_profile(Document& doc, const Uuid& id) {
    const std::string canonical = id.to_string();
    // From every connections map, under every form of the id: any entry left would bring the
    // profile back. A delete removes every concurrent value at its key.
    for (const ObjId& m : connection_maps(doc)) {
        auto keys = doc.keys(m);
        if (!keys) continue;
        for (const std::string& key : *keys) {
            if (key == canonical || Uuid::parse(key) == id) (void)doc.delete_key(m, key);
        }
    }
}

void set_favorite_in_document(Document& doc, const Uuid& id, bool favorite) {
    auto entry = entry_for(doc, connection_maps(doc), id);
    if (!entry) return;
    put_if_changed(doc, *entry, "favorite", favorite);
}

std::expected<void, std::string> apply_remote_action(const RemoteAction& action, Document& doc) {
    std::visit(
        [&](const auto& a) {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<T, RemoteAction::UpsertConnection>) {
                ConnectionProfile p;
                p.id = a.id;
                p.name = a.name;
                p.host = a.host;
                p.port = a.port;
                p.user = a.user;
                p.kind = a.kind;
                p.auth = a.auth;
                p.group = a.group;
                // The action carries only the editable fields; what the document already
                // knows about this profile's use and state stays.
                p.last_used = "Never";
                p.presence = Presence::Unknown;
                p.favorite = false;
                // The same profile load_profiles would show for this id, read on its own so
                // an edit does not cost a read of every saved machine's fields.
                if (auto stored =
                        profile_in(doc, a.id, holders_of(doc, connection_maps(doc), a.id))) {
                    p.last_used = stored->last_used;
                    p.presence = stored->presence;
                    p.favorite = stored->favorite;
                }
                write_profile(doc, p);
            } else if constexpr (std::is_same_v<T, RemoteAction::RenameConnection>) {
                rename_profile(doc, a.id, a.name);
            } else if constexpr (std::is_same_v<T, RemoteAction::SetFavorite>) {
                set_favorite_in_document(doc, a.id, a.favorite);
            } else {
                delete_profile(doc, a.id);
            }
        },
        action.value);
    return {};
}

std::expected<void, std::string> handle_remote_action(Document& doc,
                                                      const vorn_actions::EncodedAction& action) {
    auto decoded = decode_action(action.payload);
    if (!decoded) return std::unexpected(decoded.error());
    return apply_remote_action(*decoded, doc);
}

namespace {

void repair_selection(SyncState& state) {
    if (state.selected) {
        for (const ConnectionProfile& p : state.profiles) {
            if (p.id == *state.selected) return;
        }
    }
    auto visible = visible_profiles(state.profiles, state.search);
    state.selected = visible.empty() ? std::nullopt : std::optional<Uuid>(visible.front()->id);
}

}  // namespace

SyncOutcome sync_with_document(SyncState state, Document& doc) {
    std::vector<ConnectionProfile> stored = load_profiles(doc);
    SyncOutcome outcome;
    if (state.synced) {
        if (stored == state.profiles) return outcome;
        state.profiles = std::move(stored);
        repair_selection(state);
        if (state.session_connection) {
            bool present = false;
            for (const ConnectionProfile& p : state.profiles) {
                if (p.id == *state.session_connection) present = true;
            }
            outcome.disconnect_session = !present;
        }
        outcome.redraw = true;
        return outcome;
    }
    if (!stored.empty()) {
        state.profiles = std::move(stored);
        repair_selection(state);
    } else {
        for (const ConnectionProfile& p : state.profiles) write_profile(doc, p);
        // One change for the whole seeding, committed now so it reaches the log at once.
        doc.commit();
    }
    state.synced = true;
    outcome.redraw = true;
    return outcome;
}

}  // namespace remote
