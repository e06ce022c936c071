// Checkpoints: a document's whole state in one blob, so a start loads what years of edits built
// instead of replaying every change since the first.
#include <algorithm>
#include <array>
#include <tuple>
#include <utility>

#include "vorn/doc/byte_codec.h"
#include "vorn/doc/document.h"
#include "vorn/doc/document_impl.h"
#include "vorn/doc/utf8.h"

namespace vorn_ui::doc {

namespace {

using detail::Reader;
using detail::Writer;

constexpr std::array<std::uint8_t, 8> kMagic = {'V', 'D', 'O', 'C', 'S', 'T', 'A', '1'};

enum class ValueTag : std::uint8_t { Scalar = 0, Object = 1 };

// Every id names its actor by an index into one table written up front: ids are most of a
// checkpoint, and a 16-byte actor in each would make it several times larger.
class ActorTable {
  public:
    explicit ActorTable(std::vector<ActorId> actors) : actors_(std::move(actors)) {
        std::sort(actors_.begin(), actors_.end());
        actors_.erase(std::unique(actors_.begin(), actors_.end()), actors_.end());
    }
    [[nodiscard]] const std::vector<ActorId>& actors() const { return actors_; }
    [[nodiscard]] std::size_t index(const ActorId& actor) const {
        // Ids come in runs of one actor: the last answer is usually the next one.
        if (last_ >= actors_.size() || actors_[last_] != actor) {
            last_ = static_cast<std::size_t>(
                std::lower_bound(actors_.begin(), actors_.end(), actor) - actors_.begin());
        }
        return last_;
    }
    void write(Writer& w, const OpId& id) const {
        w.uvar(id.counter);
        if (id.counter != 0) w.uvar(index(id.actor));
    }

  private:
    std::vector<ActorId> actors_;
    mutable std::size_t last_ = 0;
};

// The actors of every id in the state. Each came with an applied change, so its actor has a
// position; the walk is a safety net for state that did not, and costs one look per text run.
std::vector<ActorId> actors_in(const Document::Impl& d) {
    std::vector<ActorId> out;
    for (const auto& [actor, state] : d.actors) out.push_back(actor);
    const ActorId* last = nullptr;  // known to be there
    auto note = [&](const OpId& id) {
        if (id.counter == 0 || (last && *last == id.actor)) return;
        if (!d.actors.contains(id.actor)) {
            out.push_back(id.actor);
        } else {
            last = &id.actor;
        }
    };
    for (const auto& [id, obj] : d.objects) {
        note(id.op);
        for (const auto& [key, entries] : obj.map) {
            for (const MapEntry& e : entries) {
                note(e.id);
                if (const auto* ref = std::get_if<ObjectRef>(&e.value)) note(ref->id.op);
            }
        }
        const Elem* prev = nullptr;
        for (const Elem& e : obj.elems) {
            if (!prev || prev->id.actor != e.id.actor) note(e.id);
            prev = &e;
        }
    }
    return out;
}

// The end of the run of elements that starts at `i`: ids of one actor with consecutive counters,
// as one typed word or one pasted text leaves them.
std::size_t run_end(const std::deque<Elem>& elems, std::size_t i) {
    std::size_t j = i + 1;
    while (j < elems.size() && elems[j].id.actor == elems[i].id.actor &&
           elems[j].id.counter == elems[j - 1].id.counter + 1) {
        ++j;
    }
    return j;
}

void write_object(Writer& w, const ActorTable& table, const Object& obj) {
    w.byte(static_cast<std::uint8_t>(obj.type));
    if (obj.type == ObjType::Map) {
        std::vector<const KeyMap::Item*> keys;
        keys.reserve(obj.map.size());
        for (const auto& kv : obj.map) {
            if (!kv.second.empty()) keys.push_back(&kv);
        }
        std::sort(keys.begin(), keys.end(),
                  [](const auto* a, const auto* b) { return a->first < b->first; });
        w.uvar(keys.size());
        for (const auto* kv : keys) {
            w.str(kv->first);
            w.uvar(kv->second.size());
            for (const MapEntry& e : kv->second) {
                table.write(w, e.id);
                if (const auto* ref = std::get_if<ObjectRef>(&e.value)) {
                    w.byte(static_cast<std::uint8_t>(ValueTag::Object));
                    w.byte(static_cast<std::uint8_t>(ref->type));
                    table.write(w, ref->id.op);
                } else {
                    w.byte(static_cast<std::uint8_t>(ValueTag::Scalar));
                    detail::write_scalar(w, std::get<ScalarValue>(e.value));
                }
            }
        }
        return;
    }
    std::size_t runs = 0;
    for (std::size_t i = 0; i < obj.elems.size(); i = run_end(obj.elems, i)) ++runs;
    w.uvar(runs);
    for (std::size_t i = 0; i < obj.elems.size();) {
        std::size_t end = run_end(obj.elems, i);
        table.write(w, obj.elems[i].id);
        w.uvar(end - i);
        for (; i < end; ++i) {
            w.uvar(static_cast<std::uint64_t>(obj.elems[i].ch) << 1 |
                   (obj.elems[i].deleted ? 1 : 0));
        }
    }
}

// Reads the checkpoint into `d` (a fresh state), checking everything a later edit relies on:
// ids name actors of the table, every referenced object exists with its type, a key's values
// ascend by id, characters are code points. Fails with what was wrong.
std::expected<std::vector<Change>, std::string> read_state(Reader& r, Document::Impl& d) {
    auto bad = [](const char* why) { return std::unexpected(std::string(why)); };
    if (r.fixed<8>() != kMagic || !r.ok()) return bad("it is not a document checkpoint");
    const std::vector<ActorId> table = detail::read_actors(r);
    auto opid = [&]() -> OpId {
        OpId id;
        id.counter = r.uvar();
        if (id.counter == 0 || !r.ok()) return id;
        std::uint64_t idx = r.uvar();
        if (idx >= table.size()) return r.fail(), id;
        id.actor = table[static_cast<std::size_t>(idx)];
        return id;
    };
    std::uint64_t max_op = r.uvar();
    std::size_t nstates = r.count(3);
    for (std::size_t i = 0; i < nstates && r.ok(); ++i) {
        std::uint64_t idx = r.uvar();
        if (idx >= table.size()) return bad("an actor position names no actor");
        auto& st = d.actors[table[static_cast<std::size_t>(idx)]];
        st.seq = r.uvar();
        st.last_op = r.uvar();
        max_op = std::max(max_op, st.last_op);
    }
    std::size_t nheads = r.count(32);
    for (std::size_t i = 0; i < nheads && r.ok(); ++i) d.heads.push_back(r.fixed<32>());
    std::size_t nknown = r.count(32);
    d.by_hash.reserve(nknown);
    for (std::size_t i = 0; i < nknown && r.ok(); ++i) {
        d.by_hash.emplace(r.fixed<32>(), Document::Impl::kFromCheckpoint);
    }
    if (!r.ok()) return bad("it is truncated");
    std::sort(d.heads.begin(), d.heads.end());
    if (std::adjacent_find(d.heads.begin(), d.heads.end()) != d.heads.end()) {
        return bad("a head is listed twice");
    }
    for (const ChangeHash& h : d.heads) {
        if (!d.by_hash.contains(h)) return bad("a head is not among its changes");
    }

    std::vector<std::pair<ObjId, ObjectRef>> refs;  // (holder, reference) to check at the end
    std::size_t nobjects = r.count(2);
    d.objects.reserve(nobjects + 1);
    for (std::size_t n = 0; n < nobjects && r.ok(); ++n) {
        ObjId id{opid()};
        std::uint8_t type = r.byte();
        if (!r.ok() || type > static_cast<std::uint8_t>(ObjType::Text)) return bad("malformed");
        auto [slot, fresh] = d.objects.try_emplace(id);
        if (!fresh || (id.is_root() && type != static_cast<std::uint8_t>(ObjType::Map))) {
            return bad("an object is listed twice or the root is not a map");
        }
        max_op = std::max(max_op, id.op.counter);
        Object& obj = slot->second;
        obj.type = static_cast<ObjType>(type);
        if (obj.type == ObjType::Map) {
            std::size_t nkeys = r.count(3);
            obj.map.reserve(nkeys);
            for (std::size_t k = 0; k < nkeys && r.ok(); ++k) {
                std::string key = r.str();
                std::size_t nentries = r.count(3);
                if (nentries == 0) r.fail();
                Entries entries;
                entries.reserve(nentries);
                for (std::size_t e = 0; e < nentries && r.ok(); ++e) {
                    OpId eid = opid();
                    if (eid.counter == 0 || (!entries.empty() && !(entries.back().id < eid))) {
                        return bad("a key's values are out of order");
                    }
                    max_op = std::max(max_op, eid.counter);
                    auto tag = static_cast<ValueTag>(r.byte());
                    if (tag == ValueTag::Scalar) {
                        entries.push_back(MapEntry{eid, detail::read_scalar(r)});
                    } else if (tag == ValueTag::Object) {
                        std::uint8_t t = r.byte();
                        ObjectRef ref{static_cast<ObjType>(t), ObjId{opid()}};
                        if (t > static_cast<std::uint8_t>(ObjType::Text) || ref.id.is_root()) {
                            r.fail();
                        }
                        refs.emplace_back(id, ref);
                        entries.push_back(MapEntry{eid, ref});
                    } else {
                        r.fail();
                    }
                }
                if (!r.ok()) break;
                if (!obj.map.emplace(std::move(key), std::move(entries)).second) {
                    return bad("a key is listed twice");
                }
            }
        } else {
            std::size_t nruns = r.count(3);
            for (std::size_t k = 0; k < nruns && r.ok(); ++k) {
                OpId first = opid();
                std::size_t len = r.count(1);
                if (first.counter == 0 || len == 0 || first.counter + len < first.counter) {
                    return bad("a run of characters is malformed");
                }
                max_op = std::max(max_op, first.counter + len - 1);
                for (std::size_t i = 0; i < len && r.ok(); ++i) {
                    std::uint64_t code = r.uvar();
                    if (!utf8::is_scalar(code >> 1)) return bad("a character is not a code point");
                    const bool deleted = (code & 1) != 0;
                    obj.elems.push_back(Elem{OpId{first.counter + i, first.actor},
                                             static_cast<char32_t>(code >> 1), deleted});
                    if (!deleted) ++obj.visible;
                }
            }
        }
    }
    std::vector<Change> waiting;
    std::size_t nwaiting = r.count(1);
    for (std::size_t i = 0; i < nwaiting && r.ok(); ++i) {
        auto bytes = r.blob();
        if (!r.ok()) break;
        auto change = decode_change(bytes);
        if (!change) return std::unexpected(change.error());
        waiting.push_back(std::move(*change));
    }
    if (!r.ok()) return bad("it is truncated or malformed");
    if (!r.at_end()) return bad("it has trailing bytes");
    if (!d.objects.contains(ObjId::root())) return bad("it has no root map");
    for (const auto& [holder, ref] : refs) {
        const Object* target = d.find(ref.id);
        if (!target || target->type != ref.type || ref.id == holder) {
            return bad("a value refers to an object that is not there");
        }
    }
    if (max_op > kMaxCounter) return bad("it has operation ids beyond any real history");
    d.max_op = max_op;
    return waiting;
}

}  // namespace

std::vector<std::uint8_t> Document::save_checkpoint() {
    Impl& d = *impl_;
    d.commit();
    const ActorTable table(actors_in(d));
    Writer w;
    // Grown once instead of doubling through every size on the way: a rough upper bound for
    // maps of a dozen short fields.
    w.out.reserve(4096 + d.by_hash.size() * 40 + d.objects.size() * 320);
    w.raw(kMagic);
    w.uvar(table.actors().size());
    for (const ActorId& a : table.actors()) w.raw(a);
    w.uvar(d.max_op);
    w.uvar(d.actors.size());
    for (const auto& [actor, st] : d.actors) {
        w.uvar(table.index(actor));
        w.uvar(st.seq);
        w.uvar(st.last_op);
    }
    w.uvar(d.heads.size());
    for (const ChangeHash& h : d.heads) w.raw(h);
    std::vector<ChangeHash> known;
    known.reserve(d.by_hash.size());
    for (const auto& [hash, at] : d.by_hash) known.push_back(hash);
    std::sort(known.begin(), known.end());
    w.uvar(known.size());
    for (const ChangeHash& h : known) w.raw(h);

    std::vector<const std::pair<const ObjId, Object>*> objects;
    objects.reserve(d.objects.size());
    for (const auto& kv : d.objects) objects.push_back(&kv);
    std::sort(objects.begin(), objects.end(),
              [](const auto* a, const auto* b) { return a->first < b->first; });
    w.uvar(objects.size());
    for (const auto* kv : objects) {
        table.write(w, kv->first.op);
        write_object(w, table, kv->second);
    }

    // In one order whatever order they arrived in (two may claim one actor's sequence number).
    std::vector<std::pair<const ChangeHash*, const Change*>> waiting;
    for (const auto& [hash, entry] : d.waiting) waiting.emplace_back(&hash, &entry.change);
    std::sort(waiting.begin(), waiting.end(), [](const auto& a, const auto& b) {
        return std::tie(a.second->actor, a.second->seq, *a.first) <
               std::tie(b.second->actor, b.second->seq, *b.first);
    });
    w.uvar(waiting.size());
    for (const auto& [hash, c] : waiting) {
        auto bytes = encode_change(*c);
        w.uvar(bytes.size());
        w.raw(bytes);
    }
    return std::move(w.out);
}

std::expected<void, std::string> Document::load_checkpoint(std::span<const std::uint8_t> bytes) {
    Impl& d = *impl_;
    if (!d.pending.empty() || !d.by_hash.empty() || !d.waiting.empty() || d.objects.size() != 1 ||
        !d.objects.begin()->second.map.empty()) {
        return std::unexpected("a checkpoint can only be loaded into an empty document");
    }
    auto fresh = std::make_unique<Impl>(d.actor);
    fresh->objects.clear();
    Reader r(bytes);
    auto waiting = read_state(r, *fresh);
    if (!waiting) return std::unexpected("the document checkpoint is unusable: " + waiting.error());
    fresh->observer = std::move(d.observer);
    impl_ = std::move(fresh);
    // Changes that waited for history when the checkpoint was taken wait again (or apply, if
    // what they need is part of it after all); a malformed one is dropped.
    if (!waiting->empty()) (void)impl_->apply_changes(std::move(*waiting));
    return {};
}

}  // namespace vorn_ui::doc
