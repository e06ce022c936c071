/*
 * Writer appends unsigned varints, zigzag signed varints, length-prefixed strings and tagged
 * scalar values to a byte vector, and Reader parses the same forms from a span. Reader keeps a
 * sticky ok flag: the first short or malformed read clears it, and every later read returns zero
 * or empty. Callers can therefore read a whole record and check ok once. Reader::count limits
 * lengths and counts by the bytes left before anything is allocated. write_scalar and read_scalar
 * pair a one-byte type tag with each value's body.
 */
#pragma once
// The byte forms the document's files share: variable-length integers, strings and scalar values,
// written canonically and read back with every length checked against what is left.
// Private to vorn/doc.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "vorn/doc/document.h"

namespace vorn_ui::doc::detail {

// ---- byte encoding ----

class Writer {
  public:
    // Public so callers can reserve space ahead of time or move the finished bytes out.
    std::vector<std::uint8_t> out;
    void byte(std::uint8_t b) { out.push_back(b); }
    void raw(std::span<const std::uint8_t> b) { out.insert(out.end(), b.begin(), b.end()); }
    // Seven bits per byte, lowest first, with the high bit set on every byte but the last. For
    // example, 300 becomes 0xAC 0x02, and any value below 128 takes one byte.
    void uvar(std::uint64_t v) {
        while (v >= 0x80) {
            out.push_back(static_cast<std::uint8_t>(v | 0x80));
            v >>= 7;
        }
        out.push_back(static_cast<std::uint8_t>(v));
    }
    // Zigzag mapping keeps small negatives short: 0, -1, 1 and -2 become 0, 1, 2 and 3 before the
    // varint is written.
    void svar(std::int64_t v) {
        uvar((static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63));
    }
    void str(std::string_view s) {
        uvar(s.size());
        out.insert(out.end(), s.begin(), s.end());
    }
};

// Never reads past the span: each read checks the remaining bytes first and fails instead.
class Reader {
  public:
    explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}
    [[nodiscard]] bool ok() const { return ok_; }
    [[nodiscard]] bool at_end() const { return pos_ == in_.size(); }
    [[nodiscard]] std::size_t remaining() const { return in_.size() - pos_; }
    void fail() { ok_ = false; }
    std::uint8_t byte() {
        // Past the end or after an earlier failure, this returns 0 and marks the reader failed;
        // the comma form does both in one return.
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
    // Reads at most ten bytes. On the tenth (shift 63), only 0 or 1 fits in the single bit left,
    // so anything larger, including a further continuation, fails instead of dropping bits.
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
        // ~(u & 1) + 1 is 0 for even u and all ones for odd u, which undoes the zigzag: 3 gives 1
        // XOR all-ones, which is -2.
        return static_cast<std::int64_t>((u >> 1) ^ (~(u & 1) + 1));
    }
    // A count of items that each take at least `min_bytes`, so a corrupt count cannot make us
    // allocate more than the input could ever describe.
    std::size_t count(std::size_t min_bytes) {
        std::uint64_t n = uvar();
        // With 100 bytes left and 16 bytes per item, at most 6 items are allowed; a min_bytes of 0
        // is treated as 1.
        if (!ok_ || n > remaining() / std::max<std::size_t>(min_bytes, 1)) return fail(), 0;
        return static_cast<std::size_t>(n);
    }
    std::string str() {
        // count(1) has already checked that n bytes remain, so the copy stays in bounds.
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

inline void write_scalar(Writer& w, const ScalarValue& v) {
    // The tag is the variant's alternative index, and read_scalar's case numbers must match it, so
    // reordering ScalarValue's alternatives changes the format.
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
                // The bit pattern goes out low byte first whatever the host's byte order, giving
                // exactly 8 bytes for every double, NaNs included.
                auto bits = std::bit_cast<std::uint64_t>(x);
                for (int i = 0; i < 8; ++i) w.byte(static_cast<std::uint8_t>(bits >> (8 * i)));
            } else if constexpr (std::is_same_v<T, std::string>) {
                w.str(x);
            } else if constexpr (std::is_same_v<T, Bytes>) {
                // Same length-then-bytes form as a string, which blob reads back.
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

inline ScalarValue read_scalar(Reader& r) {
    switch (r.byte()) {
        case 0:
            return Null{};
        case 1: {
            std::uint8_t b = r.byte();
            // Only 0 and 1 are accepted, so each bool has exactly one byte form.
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
            // Rebuilds the low-byte-first pattern that write_scalar wrote.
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
        // An unknown tag fails the reader, and the Null returned here is discarded along with the
        // failed read.
        default:
            r.fail();
            return Null{};
    }
}

// A table of actors that ids refer to by index: a count, then 16 bytes each.
std::vector<ActorId> read_actors(Reader& r);

}  // namespace vorn_ui::doc::detail
