/*
 * Turns server pixels into RGBA bytes with alpha 255, choosing at construction which paths fit the
 * negotiated format. The general path builds each pixel as an integer in the format's byte order
 * and scales every channel to 0–255. A fast path covers the client's own 32-bit B G R X layout,
 * and two three-byte layouts cover the compressed encodings: the compact pixel and Tight's red,
 * green, blue bytes. Each *_run method is the bulk form of its single-pixel call and falls back to
 * the general path when its special layout does not apply.
 */
#include "rfb/pixels.h"

#include <bit>
#include <cstring>

namespace remote {
namespace {

// Extracts one channel and rounds it to 0–255. With max 31 (5 bits), c = 16 gives (4080 + 15) / 31
// = 132 and c = 31 gives 255. A shift of 32 or more yields 0 instead of an undefined shift, and a
// zero max gives 0.
std::uint8_t scale(std::uint32_t value, std::uint8_t shift, std::uint16_t max) {
    if (max == 0) return 0;
    std::uint32_t c = (shift < 32 ? value >> shift : 0) & max;
    return static_cast<std::uint8_t>((c * 255 + max / 2) / max);
}

// The client format's bytes B G R X become R G B A: the hot path of every session. Plain 32-bit
// lane operations vectorise; the AVX2 clone runs at memcpy speed where the CPU has it.
__attribute__((target_clones("avx2", "default"))) void swap_red_blue(
    const std::uint8_t* __restrict in, std::uint8_t* __restrict out, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t v;
        std::memcpy(&v, in + 4 * i, 4);
        // A little-endian load of B G R X gives X<<24 | R<<16 | G<<8 | B. Swapping R and B and
        // forcing the top byte stores back as R G B 255.
        std::uint32_t rgba =
            ((v >> 16) & 0xFFu) | (v & 0xFF00u) | ((v & 0xFFu) << 16) | 0xFF000000u;
        std::memcpy(out + 4 * i, &rgba, 4);
    }
}

}  // namespace

PixelConverter::PixelConverter(const PixelFormat& format)
    : format_(format),
      bytes_per_pixel_((unsigned{format.bits_per_pixel} + 7) / 8),
      bgrx_(std::endian::native == std::endian::little && bytes_per_pixel_ == 4 && !format.big_endian && format.red_max == 255 &&
            format.green_max == 255 && format.blue_max == 255 && format.red_shift == 16 &&
            format.green_shift == 8 && format.blue_shift == 0),
      compact_bytes_(bytes_per_pixel_),
      compact_offset_(0),
      tight_rgb_(format.bits_per_pixel == 32 && format.depth == 24 && format.true_colour &&
                 format.red_max == 255 && format.green_max == 255 && format.blue_max == 255) {
    // Only 32-bit true-colour formats of depth 24 or less can shrink to three bytes; all others
    // keep compact_bytes_ equal to the full pixel size.
    if (format.bits_per_pixel != 32 || format.depth > 24 || !format.true_colour) return;
    // A shift of 32 or more marks every bit as used, so such a format fails both tests below and
    // stays full-size.
    auto bits = [](std::uint16_t max, std::uint8_t shift) -> std::uint64_t {
        return shift < 32 ? std::uint64_t{max} << shift : ~std::uint64_t{0};
    };
    const std::uint64_t used = bits(format.red_max, format.red_shift) |
                               bits(format.green_max, format.green_shift) |
                               bits(format.blue_max, format.blue_shift);
    // With colour in the low 24 bits, little-endian sends the low three bytes, which come first in
    // the pixel (offset 0), while big-endian puts them last (offset 1). The client format (masks
    // 0xFF0000, 0xFF00, 0xFF) lands here with offset 0.
    if ((used & ~std::uint64_t{0xFFFFFF}) == 0) {
        compact_bytes_ = 3;
        compact_offset_ = format.big_endian ? 1 : 0;
    } else if ((used & ~std::uint64_t{0xFFFFFF00}) == 0) {
        compact_bytes_ = 3;
        compact_offset_ = format.big_endian ? 0 : 1;
    }
}

std::array<std::uint8_t, 4> PixelConverter::convert_compact(const std::uint8_t* p) const {
    if (compact_bytes_ == bytes_per_pixel_) return convert(p);
    std::array<std::uint8_t, 4> full{};
    // The zeroed fourth byte holds no channel bits, so the rebuilt pixel converts exactly as a
    // full one would.
    std::memcpy(full.data() + compact_offset_, p, 3);
    return convert(full.data());
}

std::array<std::uint8_t, 4> PixelConverter::convert_tight(const std::uint8_t* p) const {
    if (!tight_rgb_) return convert(p);
    return {p[0], p[1], p[2], 255};
}

void PixelConverter::convert_tight_run(const std::uint8_t* in, std::uint8_t* out,
                                       std::size_t count) const {
    if (!tight_rgb_) {
        convert_run(in, out, count);
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        std::memcpy(out + 4 * i, in + 3 * i, 3);
        out[4 * i + 3] = 255;
    }
}

void PixelConverter::convert_compact_run(const std::uint8_t* in, std::uint8_t* out,
                                         std::size_t count) const {
    if (compact_bytes_ == bytes_per_pixel_) {
        convert_run(in, out, count);
        return;
    }
    // Three compact bytes of the client format are B G R, reordered here to R G B 255.
    if (bgrx_) {
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t* p = in + 3 * i;
            std::uint8_t* o = out + 4 * i;
            o[0] = p[2];
            o[1] = p[1];
            o[2] = p[0];
            o[3] = 255;
        }
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        auto c = convert_compact(in + 3 * i);
        std::memcpy(out + 4 * i, c.data(), 4);
    }
}

std::array<std::uint8_t, 4> PixelConverter::convert(const std::uint8_t* p) const {
    std::uint32_t v = 0;
    for (unsigned i = 0; i < bytes_per_pixel_; ++i) {
        // Bytes are gathered most significant first: a 2-byte little-endian pixel 1F 00 gives v =
        // 0x001F.
        unsigned at = format_.big_endian ? i : bytes_per_pixel_ - 1 - i;
        v = (v << 8) | p[at];
    }
    return {scale(v, format_.red_shift, format_.red_max),
            scale(v, format_.green_shift, format_.green_max),
            scale(v, format_.blue_shift, format_.blue_max), 255};
}

void PixelConverter::convert_run(const std::uint8_t* in, std::uint8_t* out,
                                 std::size_t count) const {
    if (bgrx_) {
        swap_red_blue(in, out, count);
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        auto c = convert(in + bytes_per_pixel_ * i);
        std::memcpy(out + 4 * i, c.data(), 4);
    }
}

}  // namespace remote
