// The document's public interface: reads, local edits as operations, transactions and the
// exchange of changes with other replicas.
#include "vorn/doc/document.h"

#include <algorithm>
#include <utility>

#include "vorn/doc/document_impl.h"
#include "vorn/doc/utf8.h"

namespace vorn_ui::doc {

Document::Document() : Document(random_actor()) {}
Document::Document(const ActorId& actor) : impl_(std::make_unique<Impl>(actor)) {}
Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

const ActorId& Document::actor_id() const {
    return impl_->actor;
}

// An open transaction's ops already took ids under the current actor (next_id), and commit stamps
// the change with whatever actor is current then, so switching mid-transaction would put those ops
// in a change under a different actor.
std::expected<void, std::string> Document::set_actor(const ActorId& actor) {
    if (!impl_->pending.empty()) {
        return std::unexpected("the document's actor cannot change while a transaction is open");
    }
    if (impl_->actors.contains(actor)) {
        return std::unexpected("actor " + to_hex(actor) + " already has changes in this document");
    }
    impl_->actor = actor;
    return {};
}

std::expected<std::optional<Value>, std::string> Document::get(const ObjId& map,
                                                               std::string_view key) const {
    auto o = impl_->map_obj(map);
    if (!o) return std::unexpected(o.error());
    auto it = (*o)->map.find(key);
    // A key whose entry list is empty counts as absent; otherwise the last entry wins, because
    // entries are kept ascending by op id.
    if (it == (*o)->map.end() || it->second.empty()) return std::optional<Value>{};
    return std::optional<Value>{it->second.back().value};
}

std::expected<std::vector<Value>, std::string> Document::get_all(const ObjId& map,
                                                                 std::string_view key) const {
    auto o = impl_->map_obj(map);
    if (!o) return std::unexpected(o.error());
    std::vector<Value> out;
    auto it = (*o)->map.find(key);
    if (it != (*o)->map.end()) {
        for (const MapEntry& e : it->second) out.push_back(e.value);
    }
    return out;
}

std::expected<std::vector<std::string>, std::string> Document::keys(const ObjId& map) const {
    auto o = impl_->map_obj(map);
    if (!o) return std::unexpected(o.error());
    std::vector<std::string> out;
    out.reserve((*o)->map.size());
    // KeyMap keeps keys in insertion order and reorders them on erase, which can differ between
    // replicas, so the sort is what makes the order the same everywhere.
    for (const auto& [k, entries] : (*o)->map) {
        if (!entries.empty()) out.push_back(k);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::expected<std::vector<std::pair<std::string, Value>>, std::string> Document::entries(
    const ObjId& map) const {
    auto o = impl_->map_obj(map);
    if (!o) return std::unexpected(o.error());
    std::vector<std::pair<std::string, Value>> out;
    out.reserve((*o)->map.size());
    for (const auto& [k, entries] : (*o)->map) {
        if (!entries.empty()) out.emplace_back(k, entries.back().value);
    }
    std::sort(out.begin(), out.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

std::expected<void, std::string> Document::for_each_value(const ObjId& map,
                                                          const ValueVisitor& fn) const {
    auto o = impl_->map_obj(map);
    if (!o) return std::unexpected(o.error());
    for (const auto& [key, entries] : (*o)->map) {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            // The winner flag is set only on the last entry of each key, the one with the highest
            // id.
            fn(key, entries[i].value, i + 1 == entries.size());
        }
    }
    return {};
}

std::expected<std::string, std::string> Document::text(const ObjId& text) const {
    auto o = impl_->text_obj(text);
    if (!o) return std::unexpected(o.error());
    std::string out;
    for (const Elem& e : (*o)->elems) {
        // Tombstoned elements stay in elems for ordering and are skipped here; the result holds
        // only visible characters.
        if (!e.deleted) utf8::append(out, e.ch);
    }
    return out;
}

std::expected<std::size_t, std::string> Document::text_length(const ObjId& text) const {
    auto o = impl_->text_obj(text);
    if (!o) return std::unexpected(o.error());
    // visible is kept up to date by insert, remove and undo, so no scan of elems is needed.
    return (*o)->visible;
}

std::optional<ObjType> Document::object_type(const ObjId& obj) const {
    const Object* o = impl_->find(obj);
    if (!o) return std::nullopt;
    return o->type;
}

namespace {
// Collects the id of every concurrent value at the key, so a new op overwrites all of them; an
// absent key gives an empty list.
std::vector<OpId> live_ids(const Object& map, std::string_view key) {
    std::vector<OpId> ids;
    auto it = map.map.find(key);
    if (it != map.map.end()) {
        for (const MapEntry& e : it->second) ids.push_back(e.id);
    }
    return ids;
}
}  // namespace

std::expected<ObjId, std::string> Document::put_object(const ObjId& map, std::string_view key,
                                                       ObjType type) {
    auto o = impl_->map_obj(map);
    if (!o) return std::unexpected(o.error());
    Op op;
    op.action = type == ObjType::Map ? Op::Action::MakeMap : Op::Action::MakeText;
    op.obj = map;
    op.key = std::string(key);
    op.pred = live_ids(**o, key);
    // Taken before local: next_id returns the id that local will give this single op, and
    // apply_map names the created object by that same op id. If local fails, the returned id is
    // never used.
    ObjId created{impl_->next_id()};
    if (auto r = impl_->local(std::move(op)); !r) return std::unexpected(r.error());
    return created;
}

std::expected<void, std::string> Document::put(const ObjId& map, std::string_view key,
                                               ScalarValue value) {
    auto o = impl_->map_obj(map);
    if (!o) return std::unexpected(o.error());
    Op op;
    op.action = Op::Action::Put;
    op.obj = map;
    op.key = std::string(key);
    op.pred = live_ids(**o, key);
    op.value = std::move(value);
    return impl_->local(std::move(op));
}

std::expected<void, std::string> Document::delete_key(const ObjId& map, std::string_view key) {
    auto o = impl_->map_obj(map);
    if (!o) return std::unexpected(o.error());
    Op op;
    op.action = Op::Action::Delete;
    op.obj = map;
    op.key = std::string(key);
    op.pred = live_ids(**o, key);
    // Deleting a key that holds nothing would make an op with no predecessors, so it is refused
    // here.
    if (op.pred.empty()) return std::unexpected("key \"" + op.key + "\" is not in the map");
    return impl_->local(std::move(op));
}

std::expected<void, std::string> Document::increment(const ObjId& map, std::string_view key,
                                                     std::int64_t delta) {
    auto o = impl_->map_obj(map);
    if (!o) return std::unexpected(o.error());
    auto it = (*o)->map.find(key);
    if (it == (*o)->map.end() || it->second.empty()) {
        return std::unexpected("key \"" + std::string(key) + "\" holds no counter");
    }
    // Only the winning value is incremented, through pred[0]; concurrent non-winning values at the
    // key are left alone.
    const MapEntry& winner = it->second.back();
    const auto* s = std::get_if<ScalarValue>(&winner.value);
    if (!s || !std::holds_alternative<Counter>(*s)) {
        return std::unexpected("key \"" + std::string(key) + "\" holds no counter");
    }
    Op op;
    op.action = Op::Action::Increment;
    op.obj = map;
    op.key = std::string(key);
    op.pred = {winner.id};
    op.value = delta;
    return impl_->local(std::move(op));
}

std::expected<void, std::string> Document::splice_text(const ObjId& text, std::size_t pos,
                                                       std::size_t del, std::string_view insert) {
    auto o = impl_->text_obj(text);
    if (!o) return std::unexpected(o.error());
    auto chars = utf8::decode(insert);
    if (!chars) return std::unexpected("inserted text is not valid UTF-8");
    const Object& t = **o;
    // Written as del > visible - pos rather than pos + del > visible so the sum cannot overflow;
    // the pos check runs first, so the subtraction cannot underflow.
    if (pos > t.visible || del > t.visible - pos) {
        return std::unexpected("text splice at " + std::to_string(pos) + "+" + std::to_string(del) +
                               " is outside a text of length " + std::to_string(t.visible));
    }
    // Find the element before the splice point and the ones to delete.
    OpId before{};
    std::vector<OpId> doomed;
    std::size_t seen = 0;
    for (const Elem& e : t.elems) {
        if (e.deleted) continue;
        // Walks visible characters only. Afterwards, before names the visible character just
        // before pos (the zero id when pos is 0, meaning the start), and doomed holds the next del
        // visible ones. For "abc" with pos 1 and del 1: a goes to before, b is doomed, and the
        // loop stops at c.
        if (seen < pos) {
            before = e.id;
        } else if (seen < pos + del) {
            doomed.push_back(e.id);
        } else {
            break;
        }
        ++seen;
    }
    std::vector<Op> ops;
    ops.reserve(doomed.size() + chars->size());
    // Removals come first in the op list, so the inserts' ids follow them.
    for (const OpId& id : doomed) {
        Op op;
        op.action = Op::Action::Remove;
        op.obj = text;
        op.elem = id;
        ops.push_back(std::move(op));
    }
    // This is the id of ops[0], the first removal or the first insert. Op k of this batch gets
    // first.counter + k.
    const OpId first = impl_->next_id();
    for (char32_t ch : *chars) {
        Op op;
        op.action = Op::Action::Insert;
        op.obj = text;
        op.elem = before;
        op.value = static_cast<std::uint64_t>(ch);
        // ops.size() here is the index of the op being added, so before becomes that op's id and
        // the next character is inserted after it. With 2 removals and insert "xy", x is op 2 and
        // y gets elem first+2. validate_and_apply then recognises this chain as one run.
        before = OpId{first.counter + ops.size(), first.actor};
        ops.push_back(std::move(op));
    }
    // local applies the whole batch or none of it.
    return impl_->local(std::move(ops));
}

void Document::commit() {
    impl_->commit();
}

std::expected<void, std::string> Document::transact(
    const std::function<std::expected<void, std::string>(Document&)>& fn) {
    // Committing first closes any earlier edits into their own change, so a failing fn rolls back
    // only what fn itself did.
    impl_->commit();
    auto r = fn(*this);
    if (!r) {
        // rollback undoes the pending ops and restores max_op, so the ids they used are handed out
        // again.
        impl_->rollback();
        return r;
    }
    impl_->commit();
    return {};
}

void Document::rollback() {
    impl_->rollback();
}
bool Document::in_transaction() const {
    return !impl_->pending.empty();
}

std::vector<ChangeHash> Document::get_heads() {
    // Committing first makes the heads include the open transaction's edits.
    impl_->commit();
    return impl_->heads;
}

std::vector<Change> Document::get_changes_since(std::span<const ChangeHash> heads) {
    return impl_->changes_since(heads);
}

std::expected<void, std::string> Document::apply_changes(std::span<const Change> changes) {
    return impl_->apply_changes(std::vector<Change>(changes.begin(), changes.end()));
}

std::expected<void, std::string> Document::apply_changes(std::vector<Change>&& changes) {
    return impl_->apply_changes(std::move(changes));
}

std::expected<void, std::string> Document::merge(Document& other) {
    // Both sides commit first: get_heads commits this document, and the other's changes_since
    // commits the other. Heads the other does not know are ignored there, and changes already
    // known here are skipped by apply_changes.
    return apply_changes(other.get_changes_since(get_heads()));
}

std::size_t Document::pending_changes() const {
    // Counts changes in the queue of those waiting for dependencies, not the open transaction's
    // ops; in_transaction reports the latter.
    return impl_->waiting.size();
}

std::vector<std::pair<ActorId, std::uint64_t>> Document::waiting_changes() const {
    std::vector<std::pair<ActorId, std::uint64_t>> out;
    out.reserve(impl_->waiting.size());
    // Sorted by actor bytes, then by sequence number.
    for (const auto& [hash, w] : impl_->waiting) out.emplace_back(w.change.actor, w.change.seq);
    std::sort(out.begin(), out.end());
    return out;
}

bool Document::has_change(const ChangeHash& hash) const {
    // Changes known through a loaded checkpoint count too; changes still waiting do not.
    return impl_->by_hash.contains(hash);
}

void Document::set_commit_observer(CommitObserver observer) {
    // Invoked from Impl::commit after the change is recorded, so history already holds it.
    impl_->observer = std::move(observer);
}

std::expected<void, std::string> splice_text_diffed(Document& doc, const ObjId& text,
                                                    std::string_view new_text) {
    auto current = doc.text(text);
    if (!current) return std::unexpected(current.error());
    auto old_cps = utf8::decode(*current);
    auto new_cps = utf8::decode(new_text);
    if (!old_cps || !new_cps) return std::unexpected("text is not valid UTF-8");
    const auto& a = *old_cps;
    const auto& b = *new_cps;
    // The suffix search is capped at what the prefix left over, so the two never overlap. For
    // "cat" to "cart": prefix 2, suffix 1 ("t"), del 0 and ins_len 1, so "r" is inserted at 2.
    std::size_t prefix = 0;
    while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) ++prefix;
    std::size_t suffix = 0;
    while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
           a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix]) {
        ++suffix;
    }
    std::size_t del = a.size() - prefix - suffix;
    std::size_t ins_len = b.size() - prefix - suffix;
    // When the texts are equal, no op is made and no transaction is opened.
    if (del == 0 && ins_len == 0) return {};
    std::string insert;
    for (std::size_t i = prefix; i < prefix + ins_len; ++i) utf8::append(insert, b[i]);
    // prefix and del count code points, the same units splice_text uses.
    return doc.splice_text(text, prefix, del, insert);
}

}  // namespace vorn_ui::doc
