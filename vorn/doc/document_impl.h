#pragma once
// The document's state and how operations apply to it, shared by the public interface and the
// checkpoint codec. Private to vorn/doc.

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <deque>
#include <iterator>
#include <limits>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "vorn/doc/document.h"
#include "vorn/doc/utf8.h"

namespace vorn_ui::doc {

namespace detail {

struct HashHasher {
    std::size_t operator()(const ChangeHash& h) const noexcept {
        std::size_t v;
        std::memcpy(&v, h.data(), sizeof v);  // already uniformly distributed
        return v;
    }
};

struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
        return std::hash<std::string_view>{}(s);
    }
};

// A map key's live values: every put not yet overwritten, ascending by op id (winner last).
struct MapEntry {
    OpId id;
    Value value;
};
using Entries = std::vector<MapEntry>;

// A map object's keys and their values. Most maps are a profile's dozen fields: they live in one
// small vector, searched in place, which costs one allocation instead of one per key and keeps a
// profile's fields together in memory. Large maps (one entry per saved machine) add a hash index.
class KeyMap {
  public:
    using Item = std::pair<std::string, Entries>;
    using iterator = std::vector<Item>::iterator;
    using const_iterator = std::vector<Item>::const_iterator;

    [[nodiscard]] iterator begin() { return items_.begin(); }
    [[nodiscard]] iterator end() { return items_.end(); }
    [[nodiscard]] const_iterator begin() const { return items_.begin(); }
    [[nodiscard]] const_iterator end() const { return items_.end(); }
    [[nodiscard]] std::size_t size() const { return items_.size(); }
    [[nodiscard]] bool empty() const { return items_.empty(); }
    void reserve(std::size_t n) { items_.reserve(n); }

    [[nodiscard]] iterator find(std::string_view key) {
        return items_.begin() + static_cast<std::ptrdiff_t>(position(key));
    }
    [[nodiscard]] const_iterator find(std::string_view key) const {
        return items_.begin() + static_cast<std::ptrdiff_t>(position(key));
    }
    // Adds `key` unless it is there; the iterator names the key's item either way.
    std::pair<iterator, bool> emplace(std::string key, Entries entries) {
        if (auto at = position(key); at != items_.size()) {
            return {items_.begin() + static_cast<std::ptrdiff_t>(at), false};
        }
        items_.emplace_back(std::move(key), std::move(entries));
        if (!index_.empty()) {
            index_.emplace(items_.back().first, items_.size() - 1);
        } else if (items_.size() > kIndexFrom) {
            index_.reserve(items_.size() * 2);
            for (std::size_t i = 0; i < items_.size(); ++i) index_.emplace(items_[i].first, i);
        }
        return {items_.end() - 1, true};
    }
    Entries& operator[](std::string_view key) {
        return emplace(std::string(key), {}).first->second;
    }
    // Removes an item by moving the last one into its place: order is not kept.
    void erase(iterator it) {
        const auto at = static_cast<std::size_t>(it - items_.begin());
        if (!index_.empty()) index_.erase(index_.find(std::string_view(items_[at].first)));
        if (at + 1 != items_.size()) {
            items_[at] = std::move(items_.back());
            if (!index_.empty()) index_.find(std::string_view(items_[at].first))->second = at;
        }
        items_.pop_back();
    }
    void erase(std::string_view key) {
        if (auto it = find(key); it != end()) erase(it);
    }

  private:
    static constexpr std::size_t kIndexFrom = 24;
    [[nodiscard]] std::size_t position(std::string_view key) const {
        if (!index_.empty()) {
            auto it = index_.find(key);
            return it == index_.end() ? items_.size() : it->second;
        }
        for (std::size_t i = 0; i < items_.size(); ++i) {
            if (items_[i].first == key) return i;
        }
        return items_.size();
    }
    std::vector<Item> items_;
    std::unordered_map<std::string, std::size_t, StringHash, std::equal_to<>> index_;
};

struct Elem {
    OpId id;
    char32_t ch = 0;
    bool deleted = false;
};

// No history reaches this many operations; a change claiming ids beyond it is refused, so the next
// local id (one more than the highest seen) can never wrap around to the "no id" zero.
constexpr std::uint64_t kMaxCounter = std::uint64_t{1} << 62;

// Texts this long keep a position index: without it every operation on a long text (a large
// paste from another replica) would scan it, and applying the change would take quadratic time.
constexpr std::size_t kIndexFrom = 64;

struct Object {
    ObjType type = ObjType::Map;
    KeyMap map;
    // The text in document order, tombstones included. A deque: an edit near the start of a text
    // with a long history (every rename leaves its replaced characters behind, and later renames
    // insert in front of them) moves only the few elements before it.
    std::deque<Elem> elems;
    std::size_t visible = 0;
    // Element id -> position, for every element when elems.size() >= kIndexFrom, else empty.
    // An insert does not renumber what follows it, so a position may be too small, never too
    // large: a lookup walks forward from it to the element and notes where it found it. Edits
    // at one place of a long text then cost what they touch, not the length of the text.
    mutable std::unordered_map<OpId, std::size_t> where;
};

inline void index_all(const Object& t, std::size_t from) {
    for (std::size_t i = from; i < t.elems.size(); ++i) t.where[t.elems[i].id] = i;
}

inline void insert_elems(Object& t, std::size_t idx, std::vector<Elem>&& run) {
    t.elems.insert(t.elems.begin() + static_cast<std::ptrdiff_t>(idx),
                   std::make_move_iterator(run.begin()), std::make_move_iterator(run.end()));
    if (t.elems.size() < kIndexFrom) return;
    if (t.where.empty()) return index_all(t, 0);
    for (std::size_t i = idx; i < idx + run.size(); ++i) t.where[t.elems[i].id] = i;
}

inline void erase_elems(Object& t, std::size_t idx, std::size_t count) {
    for (std::size_t i = idx; i < idx + count && !t.where.empty(); ++i) {
        t.where.erase(t.elems[i].id);
    }
    auto first = t.elems.begin() + static_cast<std::ptrdiff_t>(idx);
    t.elems.erase(first, first + static_cast<std::ptrdiff_t>(count));
    if (t.elems.size() < kIndexFrom) {
        t.where.clear();
        return;
    }
    // Only a rolled-back insert erases; what follows moved back, so it is renumbered now.
    index_all(t, idx);
}

// How to take one applied operation back: a transaction that fails (locally, or a malformed
// change from a peer) leaves the document exactly as it was.
struct Undo {
    enum class Kind : std::uint8_t { KeyRestore, ObjectCreated, RunInserted, ElemRemoved };
    Kind kind;
    ObjId obj;
    std::string key;
    Entries previous;
    OpId elem;              // ElemRemoved: the element; RunInserted: the run's first element
    std::size_t count = 0;  // RunInserted: the run's length
};

inline std::int64_t now_millis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

inline std::string describe_object(const ObjId& id) {
    if (id.is_root()) return "the root map";
    return "object " + std::to_string(id.op.counter) + "@" + to_hex(id.op.actor).substr(0, 8);
}

}  // namespace detail

using namespace detail;

struct Document::Impl {
    ActorId actor;
    std::unordered_map<ObjId, Object> objects;
    std::uint64_t max_op = 0;

    // Change history in the order applied (which respects dependencies), and its indexes.
    struct Applied {
        Change change;
        ChangeHash hash;
    };
    std::vector<Applied> history;
    // Where each known change is in `history`; kFromCheckpoint for the changes a loaded
    // checkpoint holds, whose bodies are not kept.
    static constexpr std::size_t kFromCheckpoint = std::numeric_limits<std::size_t>::max();
    std::unordered_map<ChangeHash, std::size_t, HashHasher> by_hash;
    std::vector<ChangeHash> heads;  // sorted
    struct ActorState {
        std::uint64_t seq = 0;
        std::uint64_t last_op = 0;
    };
    std::map<ActorId, ActorState> actors;

    // Changes waiting for dependencies.
    struct Waiting {
        Change change;
        std::size_t missing = 0;
    };
    std::unordered_map<ChangeHash, Waiting, HashHasher> waiting;
    std::unordered_map<ChangeHash, std::vector<ChangeHash>, HashHasher> waiters_of;

    // The open transaction.
    std::vector<Op> pending;
    std::uint64_t pending_start = 0;
    std::uint64_t max_op_before_tx = 0;
    std::vector<Undo> undo;

    CommitObserver observer;

    explicit Impl(const ActorId& a) : actor(a) { objects[ObjId::root()].type = ObjType::Map; }

    // ---- object access ----
    const Object* find(const ObjId& id) const {
        auto it = objects.find(id);
        return it == objects.end() ? nullptr : &it->second;
    }
    std::expected<const Object*, std::string> map_obj(const ObjId& id) const {
        const Object* o = find(id);
        if (!o) return std::unexpected(describe_object(id) + " does not exist");
        if (o->type != ObjType::Map) return std::unexpected(describe_object(id) + " is not a map");
        return o;
    }
    std::expected<const Object*, std::string> text_obj(const ObjId& id) const {
        const Object* o = find(id);
        if (!o) return std::unexpected(describe_object(id) + " does not exist");
        if (o->type != ObjType::Text)
            return std::unexpected(describe_object(id) + " is not a text");
        return o;
    }
    static std::ptrdiff_t index_of(const Object& t, const OpId& id) {
        // A text loaded from a checkpoint is indexed when it is first edited, not at every start.
        if (t.where.empty() && t.elems.size() >= kIndexFrom) index_all(t, 0);
        if (!t.where.empty()) {
            auto it = t.where.find(id);
            if (it == t.where.end()) return -1;
            std::size_t i = it->second;
            while (i < t.elems.size() && t.elems[i].id != id) ++i;
            if (i == t.elems.size()) {  // cannot happen while positions only lag behind
                index_all(t, 0);
                return static_cast<std::ptrdiff_t>(t.where.at(id));
            }
            it->second = i;
            return static_cast<std::ptrdiff_t>(i);
        }
        for (std::size_t i = 0; i < t.elems.size(); ++i) {
            if (t.elems[i].id == id) return static_cast<std::ptrdiff_t>(i);
        }
        return -1;
    }

    // ---- applying one op; the caller has validated it ----
    void apply_map(const ObjId& obj_id, const Op& op, const OpId& id, std::vector<Undo>& log) {
        Object& obj = objects.find(obj_id)->second;
        auto it = obj.map.find(op.key);
        if (it == obj.map.end()) it = obj.map.emplace(op.key, Entries{}).first;
        Entries& entries = it->second;
        log.push_back(Undo{Undo::Kind::KeyRestore, obj_id, op.key, entries, {}});
        if (op.action == Op::Action::Increment) {
            for (MapEntry& e : entries) {
                if (e.id == op.pred[0]) {
                    auto& c = std::get<Counter>(std::get<ScalarValue>(e.value));
                    // Wrap instead of overflowing: every replica wraps the same way.
                    c.value = static_cast<std::int64_t>(
                        static_cast<std::uint64_t>(c.value) +
                        static_cast<std::uint64_t>(std::get<std::int64_t>(op.value)));
                }
            }
            return;
        }
        std::erase_if(entries, [&](const MapEntry& e) {
            return std::find(op.pred.begin(), op.pred.end(), e.id) != op.pred.end();
        });
        if (op.action != Op::Action::Delete) {
            MapEntry entry{id, op.value};
            if (op.action == Op::Action::MakeMap || op.action == Op::Action::MakeText) {
                ObjType t = op.action == Op::Action::MakeMap ? ObjType::Map : ObjType::Text;
                objects[ObjId{id}].type = t;
                log.push_back(Undo{Undo::Kind::ObjectCreated, ObjId{id}, {}, {}, {}});
                entry.value = ObjectRef{t, ObjId{id}};
            }
            auto pos = std::lower_bound(entries.begin(), entries.end(), id,
                                        [](const MapEntry& e, const OpId& v) { return e.id < v; });
            entries.insert(pos, std::move(entry));
        }
        if (entries.empty()) obj.map.erase(it);
    }

    // Inserts a run of characters with consecutive ids, each after the one before, the first
    // after `ref`. The run lands in one place: whatever follows its first character has a lower
    // id than every character of the run, so one-by-one insertion would not split it either.
    void apply_insert_run(const ObjId& obj_id, const OpId& ref, const OpId& first,
                          const std::vector<char32_t>& chars, std::vector<Undo>& log) {
        Object& t = objects.find(obj_id)->second;
        std::size_t idx = 0;
        if (ref.counter != 0) idx = static_cast<std::size_t>(index_of(t, ref)) + 1;
        // Concurrent inserts at one place: the higher id goes first, and everything inserted
        // after it (which has an even higher id) stays with it.
        while (idx < t.elems.size() && t.elems[idx].id > first) ++idx;
        std::vector<Elem> run;
        run.reserve(chars.size());
        for (std::size_t k = 0; k < chars.size(); ++k) {
            run.push_back(Elem{OpId{first.counter + k, first.actor}, chars[k], false});
        }
        insert_elems(t, idx, std::move(run));
        t.visible += chars.size();
        log.push_back(Undo{Undo::Kind::RunInserted, obj_id, {}, {}, first, chars.size()});
    }

    void apply_remove(const ObjId& obj_id, const OpId& elem, std::vector<Undo>& log) {
        Object& t = objects.find(obj_id)->second;
        Elem& e = t.elems[static_cast<std::size_t>(index_of(t, elem))];
        if (e.deleted) return;
        e.deleted = true;
        --t.visible;
        log.push_back(Undo{Undo::Kind::ElemRemoved, obj_id, {}, {}, elem});
    }

    void undo_all(std::vector<Undo>& log) {
        for (auto it = log.rbegin(); it != log.rend(); ++it) {
            Undo& u = *it;
            switch (u.kind) {
                case Undo::Kind::KeyRestore: {
                    Object& obj = objects.find(u.obj)->second;
                    if (u.previous.empty()) {
                        obj.map.erase(u.key);
                    } else {
                        obj.map[u.key] = std::move(u.previous);
                    }
                    break;
                }
                case Undo::Kind::ObjectCreated:
                    objects.erase(u.obj);
                    break;
                case Undo::Kind::RunInserted: {
                    Object& t = objects.find(u.obj)->second;
                    auto idx = static_cast<std::size_t>(index_of(t, u.elem));
                    for (std::size_t i = idx; i < idx + u.count; ++i) {
                        if (!t.elems[i].deleted) --t.visible;
                    }
                    erase_elems(t, idx, u.count);
                    break;
                }
                case Undo::Kind::ElemRemoved: {
                    Object& t = objects.find(u.obj)->second;
                    t.elems[static_cast<std::size_t>(index_of(t, u.elem))].deleted = false;
                    ++t.visible;
                    break;
                }
            }
        }
        log.clear();
    }

    // Checks ops from any source against the current state and applies them; op k has the id
    // (first.counter + k, first.actor).
    std::expected<void, std::string> apply_ops(std::span<const Op> ops, const OpId& first,
                                               std::vector<Undo>& log) {
        for (std::size_t i = 0; i < ops.size();) {
            std::size_t used = 1;
            if (auto r = validate_and_apply(ops, i, first, log, used); !r) return r;
            i += used;
        }
        return {};
    }

    // Applies ops[i], or the run of inserts starting there; `used` says how many ops it took.
    std::expected<void, std::string> validate_and_apply(std::span<const Op> ops, std::size_t i,
                                                        const OpId& first, std::vector<Undo>& log,
                                                        std::size_t& used) {
        const Op& op = ops[i];
        const OpId id{first.counter + i, first.actor};
        auto bad = [](std::string why) {
            return std::unexpected("document change is invalid: " + std::move(why));
        };
        const Object* obj = find(op.obj);
        if (!obj) return bad(describe_object(op.obj) + " does not exist");
        if (is_map_action(op.action)) {
            if (obj->type != ObjType::Map) return bad("map operation on a text");
            for (const OpId& p : op.pred) {
                if (p.counter >= id.counter) return bad("an operation overwrites a later one");
            }
            if (op.action == Op::Action::Increment) {
                if (op.pred.size() != 1 || !std::holds_alternative<std::int64_t>(op.value)) {
                    return bad("malformed counter increment");
                }
                auto it = obj->map.find(op.key);
                if (it != obj->map.end()) {
                    for (const MapEntry& e : it->second) {
                        if (e.id == op.pred[0] &&
                            !(std::holds_alternative<ScalarValue>(e.value) &&
                              std::holds_alternative<Counter>(std::get<ScalarValue>(e.value)))) {
                            return bad("increment of a value that is not a counter");
                        }
                    }
                }
            }
            if ((op.action == Op::Action::MakeMap || op.action == Op::Action::MakeText) &&
                objects.contains(ObjId{id})) {
                return bad("object created twice");
            }
            apply_map(op.obj, op, id, log);
            return {};
        }
        if (obj->type != ObjType::Text) return bad("text operation on a map");
        if (op.action == Op::Action::Insert) {
            const auto* cp = std::get_if<std::uint64_t>(&op.value);
            if (!cp || !utf8::is_scalar(*cp)) return bad("inserted character is not a code point");
            if (op.elem.counter != 0) {
                if (op.elem.counter >= id.counter) return bad("insert after a later character");
                if (index_of(*obj, op.elem) < 0) return bad("insert after an unknown character");
            }
            std::vector<char32_t> chars{static_cast<char32_t>(*cp)};
            // Every following insert into the same text right after the previous one joins the
            // run (a paste, or a typed word).
            for (std::size_t j = i + 1; j < ops.size(); ++j) {
                const Op& next = ops[j];
                const auto* ncp = std::get_if<std::uint64_t>(&next.value);
                if (next.action != Op::Action::Insert || next.obj != op.obj ||
                    next.elem != OpId{first.counter + j - 1, first.actor} || !ncp) {
                    break;
                }
                if (!utf8::is_scalar(*ncp)) return bad("inserted character is not a code point");
                chars.push_back(static_cast<char32_t>(*ncp));
            }
            used = chars.size();
            apply_insert_run(op.obj, op.elem, id, chars, log);
            return {};
        }
        if (index_of(*obj, op.elem) < 0) return bad("removal of an unknown character");
        apply_remove(op.obj, op.elem, log);
        return {};
    }

    // ---- local transactions ----
    OpId next_id() {
        if (pending.empty()) {
            max_op_before_tx = max_op;
            pending_start = max_op + 1;
        }
        return OpId{pending_start + pending.size(), actor};
    }
    // Applies local ops (ids are the next counters) and adds them to the open transaction; on
    // failure none of them stays.
    std::expected<void, std::string> local(std::vector<Op> ops) {
        if (ops.empty()) return {};
        OpId first = next_id();
        std::vector<Undo> log;
        auto r = apply_ops(ops, first, log);
        if (!r) {
            undo_all(log);
            return r;
        }
        std::move(log.begin(), log.end(), std::back_inserter(undo));
        for (Op& op : ops) pending.push_back(std::move(op));
        max_op = first.counter + ops.size() - 1;
        return {};
    }
    std::expected<void, std::string> local(Op op) {
        std::vector<Op> ops;
        ops.push_back(std::move(op));
        return local(std::move(ops));
    }

    void record(Change change, const ChangeHash& hash) {
        for (const ChangeHash& d : change.deps) {
            auto it = std::lower_bound(heads.begin(), heads.end(), d);
            if (it != heads.end() && *it == d) heads.erase(it);
        }
        heads.insert(std::lower_bound(heads.begin(), heads.end(), hash), hash);
        ActorState& st = actors[change.actor];
        st.seq = change.seq;
        if (!change.ops.empty()) st.last_op = change.start_op + change.ops.size() - 1;
        by_hash.emplace(hash, history.size());
        history.push_back(Applied{std::move(change), hash});
    }

    void commit() {
        if (pending.empty()) return;
        Change c;
        c.actor = actor;
        c.seq = actors[actor].seq + 1;
        c.start_op = pending_start;
        c.time_millis = now_millis();
        c.deps = heads;
        c.ops = std::move(pending);
        pending.clear();
        undo.clear();
        auto bytes = encode_change(c);
        ChangeHash hash = hash_of(bytes);
        record(c, hash);
        if (observer) observer(history.back().change, bytes, hash);
    }

    void rollback() {
        if (pending.empty()) return;
        undo_all(undo);
        pending.clear();
        max_op = max_op_before_tx;
    }

    // ---- remote changes ----
    std::expected<void, std::string> apply_remote(Change&& c, const ChangeHash& hash) {
        const ActorState st = actors.contains(c.actor) ? actors[c.actor] : ActorState{};
        if (c.seq != st.seq + 1) {
            return std::unexpected("document change " + to_hex(hash).substr(0, 12) +
                                   " from actor " + to_hex(c.actor) + " has sequence number " +
                                   std::to_string(c.seq) + " where " + std::to_string(st.seq + 1) +
                                   " was expected; two writers may be sharing one actor id");
        }
        if (c.start_op <= st.last_op) {
            return std::unexpected("document change " + to_hex(hash).substr(0, 12) +
                                   " reuses operation ids");
        }
        if (c.start_op > kMaxCounter || c.ops.size() > kMaxCounter - c.start_op) {
            return std::unexpected("document change " + to_hex(hash).substr(0, 12) +
                                   " has operation ids beyond any real history");
        }
        std::vector<Undo> log;
        if (auto r = apply_ops(c.ops, OpId{c.start_op, c.actor}, log); !r) {
            undo_all(log);
            return r;
        }
        if (!c.ops.empty()) max_op = std::max(max_op, c.start_op + c.ops.size() - 1);
        record(std::move(c), hash);
        return {};
    }

    std::expected<void, std::string> apply_changes(std::vector<Change>&& changes) {
        commit();
        std::string first_error;
        std::vector<ChangeHash> ready;
        // Marks the changes that waited only for `h` ready.
        auto release = [&](const ChangeHash& h) {
            auto w = waiters_of.find(h);
            if (w == waiters_of.end()) return;
            for (const ChangeHash& dependent : w->second) {
                auto it = waiting.find(dependent);
                if (it != waiting.end() && --it->second.missing == 0) ready.push_back(dependent);
            }
            waiters_of.erase(w);
        };
        auto apply = [&](Change&& c, const ChangeHash& h) {
            auto r = apply_remote(std::move(c), h);
            if (!r) {
                if (first_error.empty()) first_error = r.error();
                return;  // its dependents keep waiting: they can never apply
            }
            release(h);
            while (!ready.empty()) {
                ChangeHash next = ready.back();
                ready.pop_back();
                auto node = waiting.extract(next);
                if (node.empty()) continue;
                auto rn = apply_remote(std::move(node.mapped().change), next);
                if (!rn) {
                    if (first_error.empty()) first_error = rn.error();
                    continue;
                }
                release(next);
            }
        };
        for (Change& c : changes) {
            std::sort(c.deps.begin(), c.deps.end());
            c.deps.erase(std::unique(c.deps.begin(), c.deps.end()), c.deps.end());
            ChangeHash h = hash_of(encode_change(c));
            if (by_hash.contains(h) || waiting.contains(h)) continue;
            std::size_t missing = 0;
            for (const ChangeHash& d : c.deps) missing += by_hash.contains(d) ? 0 : 1;
            if (missing == 0) {
                // Logs hold changes in the order they were made: most apply as they come,
                // without a detour through the queue.
                apply(std::move(c), h);
                continue;
            }
            for (const ChangeHash& d : c.deps) {
                if (!by_hash.contains(d)) waiters_of[d].push_back(h);
            }
            waiting.emplace(h, Waiting{std::move(c), missing});
        }
        if (!first_error.empty()) return std::unexpected(first_error);
        return {};
    }

    std::vector<Change> changes_since(std::span<const ChangeHash> have) {
        commit();
        std::vector<bool> known(history.size(), false);
        std::vector<std::size_t> stack;
        for (const ChangeHash& h : have) {
            auto it = by_hash.find(h);
            if (it != by_hash.end() && it->second != kFromCheckpoint) stack.push_back(it->second);
        }
        while (!stack.empty()) {
            std::size_t i = stack.back();
            stack.pop_back();
            if (known[i]) continue;
            known[i] = true;
            for (const ChangeHash& d : history[i].change.deps) {
                // A checkpoint's changes are all known already, and so is what they depend on.
                std::size_t at = by_hash.at(d);
                if (at != kFromCheckpoint) stack.push_back(at);
            }
        }
        std::vector<Change> out;
        for (std::size_t i = 0; i < history.size(); ++i) {
            if (!known[i]) out.push_back(history[i].change);
        }
        return out;
    }
};

}  // namespace vorn_ui::doc
