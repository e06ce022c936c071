#pragma once
// One decoder per rectangle encoding. The framing code reads a rectangle's header and hands the
// rest of the rectangle to its decoder, which reads the encoding's payload and fills the pixels.
// Session thread only.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "rfb/framebuffer.h"
#include "rfb/inflate.h"
#include "rfb/pixels.h"
#include "rfb/stream.h"

namespace remote {

struct RectHeader {
    std::uint16_t x = 0, y = 0, w = 0, h = 0;
    std::int32_t encoding = 0;
};

// Pixel work of one rectangle (and of one CopyRect, one RRE background or subrectangle, and all
// subrectangles of one RRE rectangle together).
inline constexpr std::uint64_t kMaxRectPixels = 16ull * 1024 * 1024;
inline constexpr std::uint64_t kMaxRawBytes = 64ull * 1024 * 1024;
inline constexpr std::uint32_t kMaxRreSubrects = 1'000'000;

// What the decoders keep between rectangles and updates.
struct DecoderState {
    std::vector<std::int32_t> accepted;  // the encodings the client asked for
    InflateStream zrle;
    std::array<InflateStream, 4> tight;
    std::vector<std::uint8_t> inflated;  // scratch: one rectangle's inflated data
    std::vector<std::uint8_t> scratch;   // scratch: pixels of one rectangle before drawing
    std::optional<CursorImage> cursor;   // a new cursor shape not yet taken by the session
    std::shared_ptr<void> jpeg;          // the JPEG decompressor, made when first needed
};

// Cursor and X Cursor shapes beyond this side are refused.
inline constexpr std::uint16_t kMaxCursorSide = 256;

[[nodiscard]] RfbResult<void> decode_raw(RfbReader& in, const RectHeader& rect, Framebuffer& fb,
                                         const PixelConverter& pixels);
[[nodiscard]] RfbResult<void> decode_copy_rect(RfbReader& in, const RectHeader& rect,
                                               Framebuffer& fb);
[[nodiscard]] RfbResult<void> decode_rre(RfbReader& in, const RectHeader& rect, Framebuffer& fb,
                                         const PixelConverter& pixels);

[[nodiscard]] RfbResult<void> decode_hextile(RfbReader& in, const RectHeader& rect,
                                             Framebuffer& fb, const PixelConverter& pixels);
[[nodiscard]] RfbResult<void> decode_zrle(RfbReader& in, const RectHeader& rect, Framebuffer& fb,
                                          const PixelConverter& pixels, DecoderState& state);
[[nodiscard]] RfbResult<void> decode_tight(RfbReader& in, const RectHeader& rect, Framebuffer& fb,
                                           const PixelConverter& pixels, DecoderState& state);
// The pointer's shape (Cursor with server pixels, X Cursor with two colours); stored in `state`.
[[nodiscard]] RfbResult<void> decode_cursor(RfbReader& in, const RectHeader& rect,
                                            const PixelConverter& pixels, DecoderState& state);
[[nodiscard]] RfbResult<void> decode_x_cursor(RfbReader& in, const RectHeader& rect,
                                              DecoderState& state);

// Copies w × h RGBA pixels (rows of w × 4 bytes) to (x, y), keeping only what lies inside.
void draw_rgba(Framebuffer& fb, std::uint32_t x, std::uint32_t y, std::uint32_t w,
               std::uint32_t h, const std::uint8_t* rgba);
// Fills the part of the rectangle inside the framebuffer with one RGBA colour.
void fill_rgba(Framebuffer& fb, std::uint32_t x, std::uint32_t y, std::uint32_t w,
               std::uint32_t h, const std::array<std::uint8_t, 4>& colour);

}  // namespace remote
