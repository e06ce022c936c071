/*
 * Decodes one ZRLE rectangle. The payload is inflated whole through the persistent state.zrle
 * stream, then walked as 64 × 64 tiles, left to right and top to bottom. read_tile decodes each
 * tile into a reused RGBA buffer, and the tile is drawn at once. Bytes is the cursor over the
 * inflated data; every read through it is bounded, so a short payload gives an error instead of
 * reading past the end. The compressed length is first checked against the most a rectangle of
 * that size could inflate to.
 */
#include <array>
#include <cstring>
#include <span>

#include "rfb/decoders.h"

namespace remote {
namespace {

constexpr std::uint32_t kTile = 64;
using Rgba = std::array<std::uint8_t, 4>;

RfbError fail(const char* what) { return RfbError::other(std::string("ZRLE ") + what); }

// Reads the inflated data of one rectangle; every take is checked against what is left.
struct Bytes {
    const std::uint8_t* p;
    std::size_t left;
    // Returns the start of the next n bytes and advances, or returns nullptr without moving when
    // fewer than n remain.
    const std::uint8_t* take(std::size_t n) {
        if (n > left) return nullptr;
        const std::uint8_t* at = p;
        p += n;
        left -= n;
        return at;
    }
};

// A run length: bytes of 255 add up until one below 255 ends it, plus one.
RfbResult<std::uint32_t> run_length(Bytes& data, std::uint32_t room) {
    std::uint32_t length = 1;
    for (;;) {
        const std::uint8_t* b = data.take(1);
        if (b == nullptr) return std::unexpected(fail("data ends inside a tile"));
        // Example: bytes 255 then 10 give 1 + 255 + 10 = 266.
        length += *b;
        // Checked as it grows so that a long chain of 255s cannot overflow the count.
        if (length > room) return std::unexpected(fail("run is longer than its tile"));
        if (*b != 255) return length;
    }
}

RfbResult<void> read_palette(Bytes& data, const PixelConverter& pixels, std::size_t size,
                             std::array<Rgba, 128>& palette) {
    const unsigned cp = pixels.compact_bytes();
    // size is at most 127, so the 128-entry palette never overflows; all entries come from one
    // bounded take.
    const std::uint8_t* p = data.take(size * cp);
    if (p == nullptr) return std::unexpected(fail("data ends inside a tile"));
    for (std::size_t i = 0; i < size; ++i) palette[i] = pixels.convert_compact(p + i * cp);
    return {};
}

// Fills one tile (tw × th RGBA pixels, rows of tw × 4 bytes) from the inflated data.
RfbResult<void> read_tile(Bytes& data, const PixelConverter& pixels, std::uint32_t tw,
                          std::uint32_t th, std::uint8_t* out) {
    const std::uint8_t* kind = data.take(1);
    if (kind == nullptr) return std::unexpected(fail("data ends inside a tile"));
    const unsigned cp = pixels.compact_bytes();
    const std::uint32_t count = tw * th;
    std::array<Rgba, 128> palette;
    // Kinds: 0 raw, 1 single colour, 2 to 16 packed palette, 128 plain runs, 130 to 255 palette
    // runs; 17 to 127 and 129 fall through to the error at the end.
    const std::uint8_t type = *kind;
    if (type == 0) {  // raw
        const std::uint8_t* p = data.take(std::size_t{count} * cp);
        if (p == nullptr) return std::unexpected(fail("data ends inside a tile"));
        pixels.convert_compact_run(p, out, count);
        return {};
    }
    if (type == 1) {  // one colour
        if (auto r = read_palette(data, pixels, 1, palette); !r) return r;
        for (std::uint32_t i = 0; i < count; ++i) std::memcpy(out + 4 * i, palette[0].data(), 4);
        return {};
    }
    if (type <= 16) {  // packed palette: 1, 2 or 4 bits an index, rows padded to a byte
        if (auto r = read_palette(data, pixels, type, palette); !r) return r;
        // Type 2 uses 1 bit, 3 and 4 use 2 bits, 5 to 16 use 4 bits.
        const unsigned bits = type == 2 ? 1 : type <= 4 ? 2 : 4;
        const std::size_t row_bytes = (std::size_t{tw} * bits + 7) / 8;
        const std::uint8_t* p = data.take(row_bytes * th);
        if (p == nullptr) return std::unexpected(fail("data ends inside a tile"));
        for (std::uint32_t y = 0; y < th; ++y) {
            const std::uint8_t* row = p + y * row_bytes;
            for (std::uint32_t x = 0; x < tw; ++x) {
                const std::uint32_t bit = x * bits;
                const unsigned index =
                    (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                // Bits can hold more values than the palette has, for example 3 colours in 2 bits.
                if (index >= type) return std::unexpected(fail("palette index is out of range"));
                std::memcpy(out + (std::size_t{y} * tw + x) * 4, palette[index].data(), 4);
            }
        }
        return {};
    }
    if (type == 128) {  // runs of one colour each
        for (std::uint32_t done = 0; done < count;) {
            const std::uint8_t* p = data.take(cp);
            if (p == nullptr) return std::unexpected(fail("data ends inside a tile"));
            const Rgba c = pixels.convert_compact(p);
            // The room passed is what is left of the tile, so a run never writes past out.
            auto n = run_length(data, count - done);
            if (!n) return std::unexpected(n.error());
            for (std::uint32_t i = 0; i < *n; ++i) std::memcpy(out + 4 * (done + i), c.data(), 4);
            done += *n;
        }
        return {};
    }
    if (type >= 130) {  // runs of palette colours; single pixels have the top bit clear
        // Palette sizes 2 to 127.
        const std::size_t size = type - 128u;
        if (auto r = read_palette(data, pixels, size, palette); !r) return r;
        for (std::uint32_t done = 0; done < count;) {
            const std::uint8_t* b = data.take(1);
            if (b == nullptr) return std::unexpected(fail("data ends inside a tile"));
            const unsigned index = *b & 0x7F;
            if (index >= size) return std::unexpected(fail("palette index is out of range"));
            std::uint32_t n = 1;
            if (*b & 0x80) {
                auto len = run_length(data, count - done);
                if (!len) return std::unexpected(len.error());
                n = *len;
            }
            for (std::uint32_t i = 0; i < n; ++i) {
                std::memcpy(out + 4 * (done + i), palette[index].data(), 4);
            }
            done += n;
        }
        return {};
    }
    return std::unexpected(fail(("tile has the unknown sub-encoding " + std::to_string(type)).c_str()));
}

}  // namespace

RfbResult<void> decode_zrle(RfbReader& in, const RectHeader& rect, Framebuffer& fb,
                            const PixelConverter& pixels, DecoderState& state) {
    auto length = in.u32();
    if (!length) return std::unexpected(length.error());
    const std::uint64_t area = std::uint64_t{rect.w} * rect.h;
    if (area > kMaxRectPixels) return std::unexpected(RfbError::other("RFB ZRLE rectangle is too large"));
    // The most a well-formed rectangle can inflate to: per tile its kind byte and the largest
    // palette, per pixel a compact pixel and a run-length byte.
    const unsigned cp = pixels.compact_bytes();
    const std::uint64_t tiles = ((rect.w + kTile - 1) / kTile) * std::uint64_t{(rect.h + kTile - 1) / kTile};
    // Example: 100 × 70 with 3-byte pixels gives 2 × 2 tiles and 7000 pixels, so limit = 4 × 382 +
    // 7000 × 4 = 29528, and the compressed length may be at most 29528 + 1845 + 1024 = 32397.
    const std::uint64_t limit = tiles * (1 + 127 * cp) + area * (cp + 1);
    if (*length > limit + limit / 16 + 1024) {
        return std::unexpected(fail("rectangle's compressed data is larger than its pixels could need"));
    }
    if (auto r = state.zrle.inflate(in, *length, state.inflated, static_cast<std::size_t>(limit),
                                    "ZRLE rectangle data");
        !r) {
        return r;
    }
    // The tiles together cover every pixel of the rectangle, so the whole of it counts as
    // overwritten.
    fb.will_overwrite(fb.clip(rect.x, rect.y, rect.w, rect.h));
    Bytes data{state.inflated.data(), state.inflated.size()};
    // One 64 × 64 RGBA tile of 16384 bytes, reused for each tile; edge tiles use only tw × th of
    // it, with rows of tw × 4 bytes.
    std::array<std::uint8_t, kTile * kTile * 4> tile;
    for (std::uint32_t ty = 0; ty < rect.h; ty += kTile) {
        for (std::uint32_t tx = 0; tx < rect.w; tx += kTile) {
            // Edge tiles are cut short: a rectangle 100 pixels wide has tiles 64 and 36 wide.
            const std::uint32_t tw = std::min(kTile, rect.w - tx), th = std::min(kTile, rect.h - ty);
            if (auto r = read_tile(data, pixels, tw, th, tile.data()); !r) return r;
            draw_rgba(fb, rect.x + tx, rect.y + ty, tw, th, tile.data());
        }
    }
    return {};
}

}  // namespace remote
