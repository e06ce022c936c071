#pragma once
// Applying one FramebufferUpdate message to the framebuffer: the rectangle framing, the limits,
// the pseudo-encodings and the dispatch to the decoder of each encoding. Session thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "rfb/framebuffer.h"
#include "rfb/messages.h"
#include "rfb/stream.h"

namespace remote {

inline constexpr std::uint16_t kMaxRectsPerUpdate = 4096;

// What the decoders keep from one update to the next: the encodings the client asked for (a
// rectangle in any other encoding is refused), the compressed encodings' zlib streams and
// scratch memory, and what the pseudo-encodings told (the cursor's shape, a new desktop size).
struct DecoderState;
class DecodeContext {
public:
    explicit DecodeContext(std::span<const std::int32_t> accepted);
    ~DecodeContext();
    DecodeContext(const DecodeContext&) = delete;
    DecodeContext& operator=(const DecodeContext&) = delete;

    DecoderState& state() { return *state_; }
    // The cursor shape the server last sent, once, for the session to publish.
    std::optional<CursorImage> take_cursor();

private:
    std::unique_ptr<DecoderState> state_;
};

// Reads the rest of a FramebufferUpdate (its type byte already read) and applies it. Returns the
// number of rectangles; on failure the generation is unchanged and nothing must be published.
// The framebuffer may change size when the server resizes its desktop.
[[nodiscard]] RfbResult<std::uint16_t> apply_update(RfbReader& in, Framebuffer& fb,
                                                    const PixelFormat& format,
                                                    DecodeContext& context);
// Only Raw, CopyRect and RRE, with no state kept between calls.
[[nodiscard]] RfbResult<std::uint16_t> apply_update(RfbReader& in, Framebuffer& fb,
                                                    const PixelFormat& format);

}  // namespace remote
