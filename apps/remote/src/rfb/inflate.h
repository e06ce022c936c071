#pragma once
// A zlib stream that lives as long as the session: the compressed encodings keep their
// dictionaries from one rectangle to the next, so each stream must see every byte the server
// compressed for it, in order. Session thread only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "rfb/stream.h"

namespace remote {

class InflateStream {
public:
    InflateStream();
    ~InflateStream();
    InflateStream(const InflateStream&) = delete;
    InflateStream& operator=(const InflateStream&) = delete;

    // Reads `compressed` bytes from `in` and replaces `out` with what they inflate to. More than
    // `limit` bytes of output fails (`what` names the data in the message) before more memory is
    // taken, so a small message cannot make the client hold a large one.
    [[nodiscard]] RfbResult<void> inflate(RfbReader& in, std::uint32_t compressed,
                                          std::vector<std::uint8_t>& out, std::size_t limit,
                                          std::string_view what);
    // Starts a fresh stream (the server asked for it).
    void reset();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace remote
