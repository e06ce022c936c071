/*
 * Decodes one Tight rectangle of an update into the framebuffer. decode_tight reads the control
 * byte and resets the zlib streams it names, then takes one of three paths. It fills with a single
 * colour, or passes a JPEG to TurboJPEG, or reads filtered pixel data through one of four
 * persistent streams in DecoderState. That filtered data is expanded by palette lookup, by undoing
 * the gradient or by plain conversion into RGBA in state.scratch, which draw_rgba then copies into
 * place. state.inflated and state.scratch are scratch buffers that later rectangles reuse and
 * overwrite.
 */
#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "rfb/decoders.h"

namespace remote {
namespace {

// The control byte: its low four bits reset zlib streams, its high four pick the method.
constexpr std::uint8_t kFill = 8;
constexpr std::uint8_t kJpeg = 9;
// Bit of the method nibble that says a filter byte follows; methods 0 to 7 read their data through
// stream method & 3.
constexpr std::uint8_t kExplicitFilter = 4;
constexpr std::uint8_t kFilterCopy = 0, kFilterPalette = 1, kFilterGradient = 2;
// Smaller data is sent as it is, without zlib.
constexpr std::size_t kMinToCompress = 12;

RfbError fail(const std::string& what) { return RfbError::other("Tight " + what); }

// The length that precedes compressed and JPEG data: 7 bits a byte, at most three bytes.
RfbResult<std::uint32_t> compact_length(RfbReader& in) {
    std::uint32_t value = 0;
    for (int i = 0; i < 3; ++i) {
        auto b = in.u8();
        if (!b) return std::unexpected(b.error());
        // The third byte gives all eight bits, so the largest length is 127 + 127 × 128 + 255 ×
        // 16384 = 4194303. Example: bytes 0x90 0x01 give 16 + (1 << 7) = 144.
        if (i == 2) return value | (std::uint32_t{*b} << 14);
        value |= std::uint32_t{*b & 0x7Fu} << (7 * i);
        if (!(*b & 0x80)) break;
    }
    return value;
}

// The rectangle's filtered data: as it is when short, otherwise through one of the streams.
// Exactly `size` bytes must result.
RfbResult<void> read_data(RfbReader& in, DecoderState& state, unsigned stream, std::size_t size) {
    auto& out = state.inflated;
    // Short data has no compact length in front of it and does not advance the zlib stream.
    if (size < kMinToCompress) {
        out.resize(size);
        return in.read_exact(out);
    }
    auto length = compact_length(in);
    if (!length) return std::unexpected(length.error());
    if (auto r = state.tight[stream].inflate(in, *length, out, size, "Tight rectangle data"); !r) {
        return r;
    }
    // Later loops index up to size bytes, so a payload that inflates to fewer is refused.
    if (out.size() != size) return std::unexpected(fail("rectangle data ends early"));
    return {};
}

// Undoes the gradient filter in place: each byte of a pixel was sent as its difference from
// left + above - above-left, clamped to a byte.
void ungradient(std::uint8_t* data, std::uint32_t w, std::uint32_t h, unsigned bpp) {
    const std::size_t stride = std::size_t{w} * bpp;
    for (std::uint32_t y = 0; y < h; ++y) {
        std::uint8_t* row = data + y * stride;
        const std::uint8_t* above = y > 0 ? row - stride : nullptr;
        for (std::size_t i = 0; i < stride; ++i) {
            const int left = i >= bpp ? row[i - bpp] : 0;
            const int up = above != nullptr ? above[i] : 0;
            const int corner = above != nullptr && i >= bpp ? above[i - bpp] : 0;
            // The loops run left to right and top to bottom in place, so left, up and corner are
            // already restored values; on the first row or column, missing neighbours count as 0.
            // Example: left 100, up 120 and corner 90 predict 130, so a sent byte of 5 becomes
            // 135; the addition wraps modulo 256.
            const int predicted = std::clamp(left + up - corner, 0, 255);
            row[i] = static_cast<std::uint8_t>(row[i] + predicted);
        }
    }
}

RfbResult<void> decode_jpeg(RfbReader& in, const RectHeader& rect, Framebuffer& fb,
                            DecoderState& state) {
    auto length = compact_length(in);
    if (!length) return std::unexpected(length.error());
    // JPEG data bypasses zlib, so the shared inflated buffer is free to hold the compressed
    // picture.
    std::vector<std::uint8_t>& jpeg = state.inflated;
    jpeg.resize(*length);
    if (auto r = in.read_exact(jpeg); !r) return r;
    if (!state.jpeg) {
        tjhandle h = tjInitDecompress();
        if (h == nullptr) return std::unexpected(fail("JPEG decoder could not be started"));
        // The decompressor is kept in state for later rectangles and is destroyed with tjDestroy
        // when its last owner goes.
        state.jpeg = std::shared_ptr<void>(h, [](void* p) { tjDestroy(p); });
    }
    int w = 0, h = 0, subsampling = 0, colourspace = 0;
    // The declared size is checked before any pixel memory is taken for it.
    if (tjDecompressHeader3(state.jpeg.get(), jpeg.data(), jpeg.size(), &w, &h, &subsampling,
                            &colourspace) != 0) {
        return std::unexpected(fail("JPEG picture could not be decoded"));
    }
    if (w != rect.w || h != rect.h) {
        return std::unexpected(fail("JPEG picture does not match its rectangle"));
    }
    // Pitch 0 below makes TurboJPEG write rows of w × 4 bytes, matching this buffer and draw_rgba.
    state.scratch.resize(std::size_t{rect.w} * rect.h * 4);
    if (tjDecompress2(state.jpeg.get(), jpeg.data(), jpeg.size(), state.scratch.data(), w, 0, h,
                      TJPF_RGBA, TJFLAG_STOPONWARNING) != 0) {
        return std::unexpected(fail("JPEG picture could not be decoded"));
    }
    draw_rgba(fb, rect.x, rect.y, rect.w, rect.h, state.scratch.data());
    return {};
}

}  // namespace

RfbResult<void> decode_tight(RfbReader& in, const RectHeader& rect, Framebuffer& fb,
                             const PixelConverter& pixels, DecoderState& state) {
    auto control = in.u8();
    if (!control) return std::unexpected(control.error());
    // Bit i resets stream i before any data of this rectangle passes through it.
    for (unsigned i = 0; i < 4; ++i) {
        if (*control & (1u << i)) state.tight[i].reset();
    }
    const std::uint8_t method = *control >> 4;
    const std::uint64_t area = std::uint64_t{rect.w} * rect.h;
    // Refused before any buffer is sized from w × h.
    if (area > kMaxRectPixels) return std::unexpected(RfbError::other("RFB Tight rectangle is too large"));
    const unsigned tp = pixels.tight_bytes();
    // Every successful path writes the whole rectangle, so pending pixels there need not be copied
    // first.
    fb.will_overwrite(fb.clip(rect.x, rect.y, rect.w, rect.h));

    if (method == kFill) {
        // The colour is converted from the reader's bytes in place and only then consumed.
        auto v = in.ensure(tp);
        if (!v) return std::unexpected(v.error());
        const auto colour = pixels.convert_tight(v->data());
        in.consume(tp);
        fill_rgba(fb, rect.x, rect.y, rect.w, rect.h, colour);
        return {};
    }
    if (method == kJpeg) return decode_jpeg(in, rect, fb, state);
    if (method > kJpeg) {
        return std::unexpected(fail("rectangle has the unknown compression " + std::to_string(method)));
    }

    const unsigned stream = method & 3;
    std::uint8_t filter = kFilterCopy;
    if (method & kExplicitFilter) {
        auto f = in.u8();
        if (!f) return std::unexpected(f.error());
        filter = *f;
    }
    const std::uint32_t w = rect.w, h = rect.h;
    auto& rgba = state.scratch;
    if (filter == kFilterPalette) {
        auto count = in.u8();
        if (!count) return std::unexpected(count.error());
        // The byte holds the count minus one, giving 1 to 256 colours, which always fit the
        // 256-entry palette.
        const unsigned colours = *count + 1u;
        std::vector<std::uint8_t> wire(std::size_t{colours} * tp);
        if (auto r = in.read_exact(wire); !r) return r;
        std::array<std::array<std::uint8_t, 4>, 256> palette;
        for (unsigned i = 0; i < colours; ++i) palette[i] = pixels.convert_tight(&wire[i * tp]);
        // Two colours: a bit a pixel, rows padded to a byte; more: a byte a pixel.
        const std::size_t row_bytes = colours == 2 ? (std::size_t{w} + 7) / 8 : w;
        if (auto r = read_data(in, state, stream, row_bytes * h); !r) return r;
        rgba.resize(area * 4);
        for (std::uint32_t y = 0; y < h; ++y) {
            const std::uint8_t* row = state.inflated.data() + y * row_bytes;
            for (std::uint32_t x = 0; x < w; ++x) {
                // Bits run from the most significant: pixel 10 is bit 5 of byte 1. With a single
                // colour, every index byte must be 0.
                const unsigned index = colours == 2 ? (row[x / 8] >> (7 - x % 8)) & 1 : row[x];
                if (index >= colours) return std::unexpected(fail("palette index is out of range"));
                std::memcpy(&rgba[(std::size_t{y} * w + x) * 4], palette[index].data(), 4);
            }
        }
    } else if (filter == kFilterCopy || filter == kFilterGradient) {
        if (filter == kFilterGradient && tp != 3) {
            return std::unexpected(fail("gradient filter needs a 24-bit colour format"));
        }
        // Copy and gradient data are area × tp tight pixels; the gradient is undone on those bytes
        // before they are converted to RGBA.
        if (auto r = read_data(in, state, stream, area * tp); !r) return r;
        if (filter == kFilterGradient) ungradient(state.inflated.data(), w, h, tp);
        rgba.resize(area * 4);
        pixels.convert_tight_run(state.inflated.data(), rgba.data(), area);
    } else {
        return std::unexpected(fail("rectangle has the unknown filter " + std::to_string(filter)));
    }
    draw_rgba(fb, rect.x, rect.y, w, h, rgba.data());
    return {};
}

}  // namespace remote
