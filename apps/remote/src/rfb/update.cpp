/*
 * Reads the body of one framebuffer update into a Framebuffer: a padding byte, a rectangle count,
 * then each rectangle's 12-byte header dispatched to the decoder for its encoding. The rectangles
 * sit between begin_update and end_update, whose flag tells whether the update finished. Only
 * encodings in the context's accepted list are decoded, and that list also decides whether a
 * LastRect rectangle may end an update early. DecodeContext owns the decoder state kept across
 * updates, including a cursor that take_cursor hands over. draw_rgba and fill_rgba clip to the
 * framebuffer before writing pixels.
 */
#include "rfb/update.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "rfb/decoders.h"

namespace remote {
namespace {

// The overload without a context accepts only these, so LastRect, cursors and size changes are
// refused there.
constexpr std::array<std::int32_t, 3> kBaseEncodings{kEncodingRaw, kEncodingCopyRect,
                                                     kEncodingRre};
// The framebuffer's limits, as the handshake checks ServerInit.
constexpr std::uint64_t kMaxFramebufferArea = 16ull * 1024 * 1024;
// A server that ends its updates with a LastRect rectangle may declare this many.
constexpr std::uint16_t kUntilLastRect = 0xFFFF;

// One ensure holds all 12 bytes: x, y, w and h as big-endian 16-bit values, then the signed 32-bit
// encoding.
RfbResult<RectHeader> read_rect_header(RfbReader& in) {
    auto bytes = in.ensure(12);
    if (!bytes) return std::unexpected(bytes.error());
    const std::uint8_t* p = bytes->data();
    auto u16 = [p](int i) { return static_cast<std::uint16_t>((p[i] << 8) | p[i + 1]); };
    RectHeader h{u16(0), u16(2), u16(4), u16(6),
                 static_cast<std::int32_t>((std::uint32_t{p[8]} << 24) |
                                           (std::uint32_t{p[9]} << 16) |
                                           (std::uint32_t{p[10]} << 8) | std::uint32_t{p[11]})};
    in.consume(12);
    return h;
}

// Example: 4096 × 4096 = 16,777,216 passes, while 4097 × 4096 or any zero side is refused;
// fb.resize is called only when width or height actually differ.
RfbResult<void> resize(Framebuffer& fb, std::uint16_t w, std::uint16_t h) {
    const std::uint64_t area = std::uint64_t{w} * h;
    if (area == 0 || area > kMaxFramebufferArea) {
        return std::unexpected(
            RfbError::other("RFB framebuffer dimensions exceed the 16 megapixel limit"));
    }
    if (w != fb.width() || h != fb.height()) fb.resize(w, h);
    return {};
}

// ExtendedDesktopSize: the size in the header, then the screen layout, which one picture of the
// whole desktop does not need. A non-zero status answers a layout change this client never asks
// for; the size stays.
RfbResult<void> extended_desktop_size(RfbReader& in, const RectHeader& rect, Framebuffer& fb) {
    // The top byte is the screen count and each screen takes 16 bytes, so two screens skip 32; the
    // layout is consumed even when ignored, keeping the stream in step.
    auto head = in.u32();  // screen count, 3 padding bytes
    if (!head) return std::unexpected(head.error());
    if (auto r = in.skip(std::uint64_t{*head >> 24} * 16); !r) return r;
    // The header's y carries the status; a non-zero one leaves the size unchanged.
    if (rect.y != 0) return {};
    return resize(fb, rect.w, rect.h);
}

// The accepted check comes first, so an encoding the client did not ask for fails even when a
// decoder exists; the default case catches accepted numbers that have no decoder here.
RfbResult<void> decode_rect(RfbReader& in, const RectHeader& rect, Framebuffer& fb,
                            const PixelConverter& pixels, DecoderState& state) {
    if (std::find(state.accepted.begin(), state.accepted.end(), rect.encoding) ==
        state.accepted.end()) {
        return std::unexpected(
            RfbError::other("unsupported RFB encoding " + std::to_string(rect.encoding)));
    }
    switch (rect.encoding) {
        case kEncodingRaw:
            return decode_raw(in, rect, fb, pixels);
        case kEncodingCopyRect:
            return decode_copy_rect(in, rect, fb);
        case kEncodingRre:
            return decode_rre(in, rect, fb, pixels);
        case kEncodingHextile:
            return decode_hextile(in, rect, fb, pixels);
        case kEncodingZrle:
            return decode_zrle(in, rect, fb, pixels, state);
        case kEncodingTight:
            return decode_tight(in, rect, fb, pixels, state);
        case kEncodingCursor:
            return decode_cursor(in, rect, pixels, state);
        case kEncodingXCursor:
            return decode_x_cursor(in, rect, state);
        // DesktopSize carries no payload; its header's width and height are the new size.
        case kEncodingDesktopSize:
            return resize(fb, rect.w, rect.h);
        case kEncodingExtendedDesktopSize:
            return extended_desktop_size(in, rect, fb);
        default:
            return std::unexpected(
                RfbError::other("unsupported RFB encoding " + std::to_string(rect.encoding)));
    }
}

}  // namespace

// Source rows are tightly packed RGBA read with stride w * 4, even when clipping narrows each copy
// to r.w pixels.
void draw_rgba(Framebuffer& fb, std::uint32_t x, std::uint32_t y, std::uint32_t w,
               std::uint32_t h, const std::uint8_t* rgba) {
    const PixelRect r = fb.clip(x, y, w, h);
    if (r.empty()) return;  // a rectangle of no width may come with no pixel memory at all
    for (std::uint32_t row = 0; row < r.h; ++row) {
        std::memcpy(fb.row(r.y + row) + std::size_t{r.x} * 4, rgba + std::size_t{row} * w * 4,
                    std::size_t{r.w} * 4);
    }
}

void fill_rgba(Framebuffer& fb, std::uint32_t x, std::uint32_t y, std::uint32_t w,
               std::uint32_t h, const std::array<std::uint8_t, 4>& colour) {
    const PixelRect r = fb.clip(x, y, w, h);
    if (r.empty()) return;
    // Copying the four bytes into one word keeps their order, so each pixel gets the colour's
    // bytes exactly as given on any byte order.
    std::uint32_t value;
    std::memcpy(&value, colour.data(), 4);
    for (std::uint32_t row = 0; row < r.h; ++row) {
        std::uint8_t* p = fb.row(r.y + row) + std::size_t{r.x} * 4;
        for (std::uint32_t i = 0; i < r.w; ++i) std::memcpy(p + 4 * i, &value, 4);
    }
}

// The accepted list is copied, so the context does not depend on the caller's span.
DecodeContext::DecodeContext(std::span<const std::int32_t> accepted)
    : state_(std::make_unique<DecoderState>()) {
    state_->accepted.assign(accepted.begin(), accepted.end());
}

DecodeContext::~DecodeContext() = default;

// Leaves the slot empty, so each cursor is handed over once.
std::optional<CursorImage> DecodeContext::take_cursor() {
    return std::exchange(state_->cursor, std::nullopt);
}

RfbResult<std::uint16_t> apply_update(RfbReader& in, Framebuffer& fb, const PixelFormat& format,
                                      DecodeContext& context) {
    // Checked before anything is read or begun, so the stream is untouched when the counter can go
    // no higher.
    if (fb.generation() == std::numeric_limits<std::uint64_t>::max()) {
        return std::unexpected(RfbError::other("RFB framebuffer generation exhausted"));
    }
    DecoderState& state = context.state();
    auto pad = in.u8();
    if (!pad) return std::unexpected(pad.error());
    auto count = in.u16();
    if (!count) return std::unexpected(count.error());
    const bool last_rect = std::find(state.accepted.begin(), state.accepted.end(),
                                     kEncodingLastRect) != state.accepted.end();
    // With LastRect accepted, a count of 0xFFFF means "until LastRect"; without it 0xFFFF is an
    // ordinary count held to kMaxRectsPerUpdate.
    const bool until_last_rect = last_rect && *count == kUntilLastRect;
    if (*count > kMaxRectsPerUpdate && !until_last_rect) {
        return std::unexpected(RfbError::other("RFB update has too many rectangles"));
    }
    // One converter serves every rectangle; an invalid format is refused before begin_update, so
    // no update is opened.
    const PixelConverter pixels(format);
    if (!pixels.valid()) return std::unexpected(RfbError::other("invalid RFB pixel format"));

    // From here each exit closes the update: false on any failure, true after the last rectangle
    // or a LastRect.
    fb.begin_update();
    std::uint16_t read = 0;
    for (;; ++read) {
        if (read == *count) break;
        // An update that runs until LastRect is held to the same number of rectangles.
        if (read == kMaxRectsPerUpdate && until_last_rect) {
            fb.end_update(false);
            return std::unexpected(RfbError::other("RFB update has too many rectangles"));
        }
        auto header = read_rect_header(in);
        // A LastRect header is consumed and not counted, and it ends the update as complete even
        // when the declared count was not 0xFFFF; the value returned is the number of rectangles
        // handled, e.g. 3 when LastRect came fourth.
        if (header && last_rect && header->encoding == kEncodingLastRect) break;
        // A failed header read takes the same error path, so the update is closed as incomplete.
        RfbResult<void> done = header ? decode_rect(in, *header, fb, pixels, state)
                                      : RfbResult<void>(std::unexpected(header.error()));
        if (!done) {
            fb.end_update(false);
            return std::unexpected(done.error());
        }
    }
    fb.end_update(true);
    return read;
}

// A fresh context per call: no decoder state survives from one update to the next.
RfbResult<std::uint16_t> apply_update(RfbReader& in, Framebuffer& fb, const PixelFormat& format) {
    DecodeContext context(kBaseEncodings);
    return apply_update(in, fb, format, context);
}

}  // namespace remote
