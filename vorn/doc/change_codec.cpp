// The change codec: the canonical byte form of a change, its hash, and the bounded decoder of
// bytes that come from other devices' logs.
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "vorn/doc/document.h"
#include "vorn/doc/utf8.h"

namespace vorn_ui::doc {

namespace {

// ---- byte encoding ----

class Writer {
  public:
    std::vector<std::uint8_t> out;
    void byte(std::uint8_t b) { out.push_back(b); }
    void raw(std::span<const std::uint8_t> b) { out.insert(out.end(), b.begin(), b.end()); }
    void uvar(std::uint64_t v) {
        while (v >= 0x80) {
            out.push_back(static_cast<std::uint8_t>(v | 0x80));
            v >>= 7;
        }
        out.push_back(static_cast<std::uint8_t>(v));
    }
    void svar(std::int64_t v) {
        uvar((static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63));
    }
    void str(std::string_view s) {
        uvar(s.size());
        out.insert(out.end(), s.begin(), s.end());
    }
};

class Reader {
  public:
    explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}
    [[nodiscard]] bool ok() const { return ok_; }
    [[nodiscard]] bool at_end() const { return pos_ == in_.size(); }
    [[nodiscard]] std::size_t remaining() const { return in_.size() - pos_; }
    void fail() { ok_ = false; }
    std::uint8_t byte() {
        if (!ok_ || pos_ >= in_.size()) return fail(), 0;
        return in_[pos_++];
    }
    template <std::size_t N>
    std::array<std::uint8_t, N> fixed() {
        std::array<std::uint8_t, N> a{};
        if (!ok_ || remaining() < N) return fail(), a;
        std::memcpy(a.data(), in_.data() + pos_, N);
        pos_ += N;
        return a;
    }
    std::uint64_t uvar() {
        std::uint64_t v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            std::uint8_t b = byte();
            if (!ok_) return 0;
            if (shift == 63 && b > 1) return fail(), 0;
            v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
            if (!(b & 0x80)) return v;
        }
        return fail(), 0;
    }
    std::int64_t svar() {
        std::uint64_t u = uvar();
        return static_cast<std::int64_t>((u >> 1) ^ (~(u & 1) + 1));
    }
    // A count of items that each take at least `min_bytes`, so a corrupt count cannot make us
    // allocate more than the input could ever describe.
    std::size_t count(std::size_t min_bytes) {
        std::uint64_t n = uvar();
        if (!ok_ || n > remaining() / std::max<std::size_t>(min_bytes, 1)) return fail(), 0;
        return static_cast<std::size_t>(n);
    }
    std::string str() {
        std::size_t n = count(1);
        if (!ok_) return {};
        std::string s(reinterpret_cast<const char*>(in_.data() + pos_), n);
        pos_ += n;
        return s;
    }
    std::vector<std::uint8_t> blob() {
        std::size_t n = count(1);
        if (!ok_) return {};
        std::vector<std::uint8_t> v(in_.begin() + static_cast<std::ptrdiff_t>(pos_),
                                    in_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
        pos_ += n;
        return v;
    }

  private:
    std::span<const std::uint8_t> in_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

constexpr std::uint8_t kChangeFormat = 1;

void write_scalar(Writer& w, const ScalarValue& v) {
    w.byte(static_cast<std::uint8_t>(v.index()));
    std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, Null>) {
            } else if constexpr (std::is_same_v<T, bool>) {
                w.byte(x ? 1 : 0);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                w.svar(x);
            } else if constexpr (std::is_same_v<T, std::uint64_t>) {
                w.uvar(x);
            } else if constexpr (std::is_same_v<T, double>) {
                auto bits = std::bit_cast<std::uint64_t>(x);
                for (int i = 0; i < 8; ++i) w.byte(static_cast<std::uint8_t>(bits >> (8 * i)));
            } else if constexpr (std::is_same_v<T, std::string>) {
                w.str(x);
            } else if constexpr (std::is_same_v<T, Bytes>) {
                w.uvar(x.data.size());
                w.raw(x.data);
            } else if constexpr (std::is_same_v<T, Timestamp>) {
                w.svar(x.millis);
            } else if constexpr (std::is_same_v<T, Counter>) {
                w.svar(x.value);
            }
        },
        v);
}

ScalarValue read_scalar(Reader& r) {
    switch (r.byte()) {
        case 0:
            return Null{};
        case 1: {
            std::uint8_t b = r.byte();
            if (b > 1) r.fail();
            return b == 1;
        }
        case 2:
            return r.svar();
        case 3:
            return r.uvar();
        case 4: {
            auto b = r.fixed<8>();
            std::uint64_t bits = 0;
            for (int i = 7; i >= 0; --i) bits = (bits << 8) | b[static_cast<std::size_t>(i)];
            return std::bit_cast<double>(bits);
        }
        case 5:
            return r.str();
        case 6:
            return Bytes{r.blob()};
        case 7:
            return Timestamp{r.svar()};
        case 8:
            return Counter{r.svar()};
        default:
            r.fail();
            return Null{};
    }
}

}  // namespace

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

ChangeHash hash_of(std::span<const std::uint8_t> encoded) {
    ChangeHash h{};
    SHA256(encoded.data(), encoded.size(), h.data());
    return h;
}

std::vector<std::uint8_t> encode_change(const Change& c) {
    // Other actors an op refers to go in a table, so each reference costs a small index instead
    // of 16 bytes; index 0 is the change's own actor.
    std::vector<ActorId> table;
    auto note = [&](const OpId& id) {
        if (id.counter != 0 && id.actor != c.actor) table.push_back(id.actor);
    };
    for (const Op& op : c.ops) {
        note(op.obj.op);
        note(op.elem);
        for (const OpId& p : op.pred) note(p);
    }
    std::sort(table.begin(), table.end());
    table.erase(std::unique(table.begin(), table.end()), table.end());
    auto index_of = [&](const ActorId& a) -> std::uint64_t {
        if (a == c.actor) return 0;
        return static_cast<std::uint64_t>(std::lower_bound(table.begin(), table.end(), a) -
                                          table.begin()) +
               1;
    };
    auto opid = [&](Writer& w, const OpId& id) {
        w.uvar(id.counter);
        if (id.counter != 0) w.uvar(index_of(id.actor));
    };

    Writer w;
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
    if (r.byte() != kChangeFormat || !r.ok()) {
        return std::unexpected("document change has an unknown format");
    }
    Change c;
    c.actor = r.fixed<16>();
    c.seq = r.uvar();
    c.start_op = r.uvar();
    c.time_millis = r.svar();
    std::size_t ndeps = r.count(32);
    c.deps.reserve(ndeps);
    for (std::size_t i = 0; i < ndeps && r.ok(); ++i) c.deps.push_back(r.fixed<32>());
    std::size_t nactors = r.count(16);
    std::vector<ActorId> table;
    table.reserve(nactors);
    for (std::size_t i = 0; i < nactors && r.ok(); ++i) table.push_back(r.fixed<16>());
    auto opid = [&]() -> OpId {
        OpId id;
        id.counter = r.uvar();
        if (id.counter == 0) return id;
        std::uint64_t idx = r.uvar();
        if (idx == 0) {
            id.actor = c.actor;
        } else if (idx <= table.size()) {
            id.actor = table[static_cast<std::size_t>(idx - 1)];
        } else {
            r.fail();
        }
        return id;
    };
    std::size_t nops = r.count(3);
    c.ops.reserve(nops);
    for (std::size_t i = 0; i < nops && r.ok(); ++i) {
        Op op;
        std::uint8_t action = r.byte();
        if (action > static_cast<std::uint8_t>(Op::Action::Remove)) {
            r.fail();
            break;
        }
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
        c.ops.push_back(std::move(op));
    }
    if (!r.ok()) return std::unexpected("document change is truncated or malformed");
    if (!r.at_end()) return std::unexpected("document change has trailing bytes");
    if (!std::is_sorted(c.deps.begin(), c.deps.end()) ||
        std::adjacent_find(c.deps.begin(), c.deps.end()) != c.deps.end()) {
        return std::unexpected("document change lists its dependencies out of order");
    }
    return c;
}

}  // namespace vorn_ui::doc
