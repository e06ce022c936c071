// The change codec: the canonical byte form of a change, its hash, and the bounded decoder of
// bytes that come from other devices' logs.
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "vorn/doc/byte_codec.h"
#include "vorn/doc/document.h"
#include "vorn/doc/utf8.h"

namespace vorn_ui::doc {

namespace {

using detail::read_scalar;
using detail::Reader;
using detail::write_scalar;
using detail::Writer;

// The first byte of every encoded change; decode_change rejects any other value.
constexpr std::uint8_t kChangeFormat = 1;

}  // namespace

namespace detail {

std::vector<ActorId> read_actors(Reader& r) {
    // count(16) caps the reserve by the bytes left. The loop stops on failure, so a short table
    // can come back, and callers must check r.ok().
    std::size_t n = r.count(16);
    std::vector<ActorId> table;
    table.reserve(n);
    for (std::size_t i = 0; i < n && r.ok(); ++i) table.push_back(r.fixed<16>());
    return table;
}

}  // namespace detail

// Two lowercase digits per byte, high nibble first: {0x0a, 0xff} gives "0aff".
std::string to_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        s.push_back(digits[b >> 4]);
        s.push_back(digits[b & 15]);
    }
    return s;
}

ActorId random_actor() {
    ActorId a{};
    if (RAND_bytes(a.data(), static_cast<int>(a.size())) != 1) {
        // The kernel's random source failing is not something a document can recover from,
        // and a predictable actor id would let two devices write the same ids.
        std::abort();
    }
    return a;
}

// SHA-256 of the encoded bytes, so a change's hash depends on every field encode_change writes.
ChangeHash hash_of(std::span<const std::uint8_t> encoded) {
    ChangeHash h{};
    SHA256(encoded.data(), encoded.size(), h.data());
    return h;
}

std::vector<std::uint8_t> encode_change(const Change& c) {
    // Other actors an op refers to go in a table, so each reference costs a small index instead
    // of 16 bytes; index 0 is the change's own actor.
    std::vector<ActorId> table;
    // Counter-0 ids are written without an actor, and the change's own actor is always index 0, so
    // neither goes into the table.
    auto note = [&](const OpId& id) {
        if (id.counter != 0 && id.actor != c.actor) table.push_back(id.actor);
    };
    for (const Op& op : c.ops) {
        note(op.obj.op);
        note(op.elem);
        for (const OpId& p : op.pred) note(p);
    }
    // Sorted and deduplicated so the same ops give the same table, and so index_of can
    // binary-search it.
    std::sort(table.begin(), table.end());
    table.erase(std::unique(table.begin(), table.end()), table.end());
    // Table entries are numbered from 1: with table {A, B}, B is written as 2.
    auto index_of = [&](const ActorId& a) -> std::uint64_t {
        if (a == c.actor) return 0;
        return static_cast<std::uint64_t>(std::lower_bound(table.begin(), table.end(), a) -
                                          table.begin()) +
               1;
    };
    // The counter comes first; a 0 counter is a single 0 byte with no actor index after it.
    auto opid = [&](Writer& w, const OpId& id) {
        w.uvar(id.counter);
        if (id.counter != 0) w.uvar(index_of(id.actor));
    };

    Writer w;
    // The field order here is the format: version, actor, seq, start_op, time, deps, actor table,
    // ops. decode_change reads them in the same order.
    w.byte(kChangeFormat);
    w.raw(c.actor);
    w.uvar(c.seq);
    w.uvar(c.start_op);
    w.svar(c.time_millis);
    w.uvar(c.deps.size());
    for (const ChangeHash& d : c.deps) w.raw(d);
    w.uvar(table.size());
    for (const ActorId& a : table) w.raw(a);
    w.uvar(c.ops.size());
    for (const Op& op : c.ops) {
        w.byte(static_cast<std::uint8_t>(op.action));
        opid(w, op.obj.op);
        // Map ops carry a key and the ids they supersede; the other actions carry the element id.
        if (is_map_action(op.action)) {
            w.str(op.key);
            w.uvar(op.pred.size());
            for (const OpId& p : op.pred) opid(w, p);
        } else {
            opid(w, op.elem);
        }
        switch (op.action) {
            case Op::Action::Put:
                write_scalar(w, op.value);
                break;
            case Op::Action::Insert:
                // Insert and Increment write their payload as a bare varint; a value of any other
                // type is written as 0.
                w.uvar(std::holds_alternative<std::uint64_t>(op.value)
                           ? std::get<std::uint64_t>(op.value)
                           : 0);
                break;
            case Op::Action::Increment:
                w.svar(std::holds_alternative<std::int64_t>(op.value)
                           ? std::get<std::int64_t>(op.value)
                           : 0);
                break;
            default:
                break;
        }
    }
    return std::move(w.out);
}

std::expected<Change, std::string> decode_change(std::span<const std::uint8_t> bytes) {
    Reader r(bytes);
    // !r.ok() also catches empty input, where byte returns 0.
    if (r.byte() != kChangeFormat || !r.ok()) {
        return std::unexpected("document change has an unknown format");
    }
    Change c;
    c.actor = r.fixed<16>();
    c.seq = r.uvar();
    c.start_op = r.uvar();
    c.time_millis = r.svar();
    // Each dependency is a 32-byte hash, so the count is capped at the remaining bytes divided by
    // 32.
    std::size_t ndeps = r.count(32);
    c.deps.reserve(ndeps);
    for (std::size_t i = 0; i < ndeps && r.ok(); ++i) c.deps.push_back(r.fixed<32>());
    const std::vector<ActorId> table = detail::read_actors(r);
    auto opid = [&]() -> OpId {
        OpId id;
        id.counter = r.uvar();
        if (id.counter == 0) return id;
        std::uint64_t idx = r.uvar();
        // Index 0 is the change's own actor and 1 to size are table entries; with two entries,
        // index 3 fails the reader.
        if (idx == 0) {
            id.actor = c.actor;
        } else if (idx <= table.size()) {
            id.actor = table[static_cast<std::size_t>(idx - 1)];
        } else {
            r.fail();
        }
        return id;
    };
    // Each op takes at least three bytes: the action, the object id, and either an element id or a
    // key plus a predecessor count.
    std::size_t nops = r.count(3);
    c.ops.reserve(nops);
    for (std::size_t i = 0; i < nops && r.ok(); ++i) {
        std::uint8_t action = r.byte();
        // Bytes above Remove's value name no action and are rejected before the cast.
        if (action > static_cast<std::uint8_t>(Op::Action::Remove)) {
            r.fail();
            break;
        }
        // The op is appended before it is filled, so a failure partway leaves a half-read op, but
        // the whole change is then refused below.
        Op& op = c.ops.emplace_back();  // filled in place
        op.action = static_cast<Op::Action>(action);
        op.obj.op = opid();
        if (is_map_action(op.action)) {
            op.key = r.str();
            std::size_t npred = r.count(1);
            op.pred.reserve(npred);
            for (std::size_t k = 0; k < npred && r.ok(); ++k) op.pred.push_back(opid());
        } else {
            op.elem = opid();
        }
        // Reset so that actions without a payload hold Null.
        op.value = Null{};
        switch (op.action) {
            case Op::Action::Put:
                op.value = read_scalar(r);
                break;
            case Op::Action::Insert:
                op.value = r.uvar();
                break;
            case Op::Action::Increment:
                op.value = r.svar();
                break;
            default:
                break;
        }
    }
    // Any failed read above ends up here, with its partial values discarded.
    if (!r.ok()) return std::unexpected("document change is truncated or malformed");
    // Trailing bytes are refused, so a change has exactly one accepted byte form to hash.
    if (!r.at_end()) return std::unexpected("document change has trailing bytes");
    // Dependencies must be strictly ascending, with no hash listed twice.
    if (!std::is_sorted(c.deps.begin(), c.deps.end()) ||
        std::adjacent_find(c.deps.begin(), c.deps.end()) != c.deps.end()) {
        return std::unexpected("document change lists its dependencies out of order");
    }
    return c;
}

}  // namespace vorn_ui::doc
