/*
 * Decodes the two RFB cursor pseudo-encodings into the CursorImage kept in DecoderState.
 * decode_cursor reads pixels in the session's pixel format followed by a transparency mask.
 * decode_x_cursor reads two RGB colours followed by a bitmap plane and a mask plane. Both first
 * reject oversized shapes with check_size and build a w × h RGBA buffer whose transparent pixels
 * are all zero. They then hand that buffer to finish, which clamps the hot spot and wraps the
 * pixels in a shared pointer.
 */
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "rfb/decoders.h"

namespace remote {
namespace {

// Runs before anything is read, so oversized sides never size a buffer, and a rejected shape
// leaves state.cursor unchanged.
RfbResult<void> check_size(const RectHeader& rect) {
    if (rect.w > kMaxCursorSide || rect.h > kMaxCursorSide) {
        return std::unexpected(RfbError::other("RFB cursor shape is larger than 256 × 256 pixels"));
    }
    return {};
}

// The mask's bit for pixel (x, y): rows of (w + 7) / 8 bytes, most significant bit first.
bool bit(const std::uint8_t* rows, std::uint32_t w, std::uint32_t x, std::uint32_t y) {
    // Example: w = 10 gives 2-byte rows, so pixel (9, 1) is byte 1 × 2 + 1 = 3, shifted right by 7
    // - 1 = 6.
    return (rows[std::size_t{y} * ((w + 7) / 8) + x / 8] >> (7 - x % 8)) & 1;
}

CursorImage finish(const RectHeader& rect, std::vector<std::uint8_t> rgba) {
    CursorImage c;
    c.width = rect.w;
    c.height = rect.h;
    // Servers keep the hot spot on the shape; one outside it is clamped, not trusted.
    c.hot_x = rect.w == 0 ? 0 : std::min<std::uint16_t>(rect.x, rect.w - 1);
    c.hot_y = rect.h == 0 ? 0 : std::min<std::uint16_t>(rect.y, rect.h - 1);
    c.rgba = std::make_shared<const std::vector<std::uint8_t>>(std::move(rgba));
    return c;
}

}  // namespace

RfbResult<void> decode_cursor(RfbReader& in, const RectHeader& rect, const PixelConverter& pixels,
                              DecoderState& state) {
    if (auto r = check_size(rect); !r) return r;
    const std::uint32_t w = rect.w, h = rect.h;
    const unsigned bpp = pixels.bytes_per_pixel();
    std::vector<std::uint8_t> colours(std::size_t{w} * h * bpp);
    // Colours come before the mask on the wire; a short read returns its error before state.cursor
    // is touched.
    if (auto r = in.read_exact(colours); !r) return r;
    std::vector<std::uint8_t> mask(std::size_t{(w + 7) / 8} * h);
    if (auto r = in.read_exact(mask); !r) return r;
    std::vector<std::uint8_t> rgba(std::size_t{w} * h * 4);
    pixels.convert_run(colours.data(), rgba.data(), std::size_t{w} * h);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            // Transparent pixels are all zero, so the shape draws the same premultiplied or not.
            if (!bit(mask.data(), w, x, y)) std::memset(&rgba[(std::size_t{y} * w + x) * 4], 0, 4);
        }
    }
    state.cursor = finish(rect, std::move(rgba));
    return {};
}

RfbResult<void> decode_x_cursor(RfbReader& in, const RectHeader& rect, DecoderState& state) {
    if (auto r = check_size(rect); !r) return r;
    const std::uint32_t w = rect.w, h = rect.h;
    std::vector<std::uint8_t> rgba(std::size_t{w} * h * 4);
    // An empty shape reads no colours or planes and stores an empty image.
    if (w > 0 && h > 0) {
        std::array<std::uint8_t, 6> colours{};  // primary (foreground) then secondary, RGB each
        if (auto r = in.read_exact(colours); !r) return r;
        const std::size_t plane = std::size_t{(w + 7) / 8} * h;
        std::vector<std::uint8_t> planes(2 * plane);  // bitmap, then mask
        if (auto r = in.read_exact(planes); !r) return r;
        for (std::uint32_t y = 0; y < h; ++y) {
            for (std::uint32_t x = 0; x < w; ++x) {
                std::uint8_t* o = &rgba[(std::size_t{y} * w + x) * 4];
                if (!bit(planes.data() + plane, w, x, y)) continue;  // stays all zero
                // A set bitmap bit picks the primary colour and a clear one the secondary, and
                // every masked-in pixel is made fully opaque.
                const std::uint8_t* c = bit(planes.data(), w, x, y) ? &colours[0] : &colours[3];
                std::memcpy(o, c, 3);
                o[3] = 255;
            }
        }
    }
    state.cursor = finish(rect, std::move(rgba));
    return {};
}

}  // namespace remote
