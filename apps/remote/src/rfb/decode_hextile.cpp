/*
 * Decodes Hextile-encoded framebuffer rectangles. decode_hextile walks the rectangle in 16 × 16
 * tiles, left to right and then top to bottom, and cuts the tiles at the right and bottom edges
 * down to what remains. For each tile, read_tile fills a Tile's RGBA buffer from the wire, either
 * as raw pixels or as a background fill with subrectangles painted over it. decode_hextile then
 * copies that buffer into the framebuffer with draw_rgba. The background and foreground colours
 * are owned by decode_hextile and passed in by reference, so a tile that omits them reuses the
 * values from the previous tile.
 */
#include <array>
#include <cstring>

#include "rfb/decoders.h"

namespace remote {
namespace {

// Tile flags: raw pixels, or a background, optional foreground and subrectangles.
constexpr std::uint8_t kRaw = 1;
constexpr std::uint8_t kBackground = 2;
constexpr std::uint8_t kForeground = 4;
constexpr std::uint8_t kAnySubrects = 8;
constexpr std::uint8_t kSubrectsColoured = 16;
constexpr std::uint32_t kTile = 16;

using Rgba = std::array<std::uint8_t, 4>;

// One tile in RGBA, filled from the wire before it touches the framebuffer.
struct Tile {
    std::uint32_t w = 0, h = 0;
    // Sized for a full tile. An edge tile uses only the first w × h × 4 bytes, with rows w pixels
    // apart, which is the layout draw_rgba receives.
    std::array<std::uint8_t, kTile * kTile * 4> rgba{};

    // Callers keep x + sw ≤ w and y + sh ≤ h; read_tile checks each subrectangle against the tile
    // before filling it.
    void fill(std::uint32_t x, std::uint32_t y, std::uint32_t sw, std::uint32_t sh, const Rgba& c) {
        for (std::uint32_t r = y; r < y + sh; ++r) {
            for (std::uint32_t col = x; col < x + sw; ++col) {
                std::memcpy(&rgba[(r * w + col) * 4], c.data(), 4);
            }
        }
    }
};

RfbResult<Rgba> read_pixel(RfbReader& in, const PixelConverter& pixels) {
    // Makes one pixel's bytes available so convert can read them before consume moves past them.
    auto v = in.ensure(pixels.bytes_per_pixel());
    if (!v) return std::unexpected(v.error());
    Rgba c = pixels.convert(v->data());
    in.consume(pixels.bytes_per_pixel());
    return c;
}

// Reads one tile. Background and foreground carry over from the previous tile of the rectangle.
RfbResult<void> read_tile(RfbReader& in, const PixelConverter& pixels, Tile& tile, Rgba& bg,
                          Rgba& fg) {
    auto flags = in.u8();
    if (!flags) return std::unexpected(flags.error());
    const unsigned bpp = pixels.bytes_per_pixel();
    if (*flags & kRaw) {
        // Converts as many whole pixels as the reader holds now, up to what the tile still needs,
        // so a tile can take several runs. A raw tile leaves bg and fg unchanged.
        for (std::uint32_t done = 0; done < tile.w * tile.h;) {
            auto v = in.ensure(bpp);
            if (!v) return std::unexpected(v.error());
            const std::uint32_t n = std::min<std::uint32_t>(
                static_cast<std::uint32_t>(v->size() / bpp), tile.w * tile.h - done);
            pixels.convert_run(v->data(), &tile.rgba[done * 4], n);
            in.consume(std::size_t{n} * bpp);
            done += n;
        }
        return {};
    }
    if (*flags & kBackground) {
        auto c = read_pixel(in, pixels);
        if (!c) return std::unexpected(c.error());
        bg = *c;
    }
    if (*flags & kForeground) {
        auto c = read_pixel(in, pixels);
        if (!c) return std::unexpected(c.error());
        fg = *c;
    }
    // Every non-raw tile starts as a background fill, so subrectangles only paint what differs
    // from it.
    tile.fill(0, 0, tile.w, tile.h, bg);
    if (!(*flags & kAnySubrects)) return {};
    auto count = in.u8();
    if (!count) return std::unexpected(count.error());
    const bool coloured = (*flags & kSubrectsColoured) != 0;
    for (unsigned i = 0; i < *count; ++i) {
        Rgba colour = fg;
        if (coloured) {
            auto c = read_pixel(in, pixels);
            if (!c) return std::unexpected(c.error());
            colour = *c;
        }
        auto geometry = in.u16();
        if (!geometry) return std::unexpected(geometry.error());
        // Four nibbles: x, y, width - 1 and height - 1. Example: 0x1230 gives x = 1, y = 2, w = 4,
        // h = 1, while 0x12F0 gives w = 16, and x + w = 17 is rejected for any tile.
        const std::uint32_t x = (*geometry >> 12) & 15, y = (*geometry >> 8) & 15;
        const std::uint32_t w = ((*geometry >> 4) & 15) + 1, h = (*geometry & 15) + 1;
        if (x + w > tile.w || y + h > tile.h) {
            return std::unexpected(RfbError::other("Hextile subrectangle lies outside its tile"));
        }
        tile.fill(x, y, w, h, colour);
    }
    return {};
}

}  // namespace

RfbResult<void> decode_hextile(RfbReader& in, const RectHeader& rect, Framebuffer& fb,
                               const PixelConverter& pixels) {
    // The product is taken in 64 bits so large sides cannot wrap before the limit check.
    if (std::uint64_t{rect.w} * rect.h > kMaxRectPixels) {
        return std::unexpected(RfbError::other("RFB Hextile rectangle is too large"));
    }
    // Every pixel of the rectangle belongs to exactly one tile, and every tile sets all of its
    // pixels.
    fb.will_overwrite(fb.clip(rect.x, rect.y, rect.w, rect.h));
    // Opaque black until a tile sets them; the values persist only across the tiles of this one
    // rectangle.
    Rgba bg{0, 0, 0, 255}, fg{0, 0, 0, 255};
    Tile tile;
    for (std::uint32_t ty = 0; ty < rect.h; ty += kTile) {
        for (std::uint32_t tx = 0; tx < rect.w; tx += kTile) {
            // Example: rect.w = 40 gives tile widths 16, 16 and 8.
            tile.w = std::min(kTile, rect.w - tx);
            tile.h = std::min(kTile, rect.h - ty);
            // A failing tile stops the rectangle, and tiles already drawn stay in the framebuffer.
            if (auto r = read_tile(in, pixels, tile, bg, fg); !r) return r;
            draw_rgba(fb, rect.x + tx, rect.y + ty, tile.w, tile.h, tile.rgba.data());
        }
    }
    return {};
}

}  // namespace remote
