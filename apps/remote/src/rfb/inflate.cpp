/*
 * Inflates one compressed block at a time from an RFB reader into a vector, on a zlib stream that
 * lasts across calls so its dictionary carries over. The stream is started lazily by the first
 * inflate and ended when its State is destroyed, which reset triggers by swapping in a fresh
 * State. Input is fed straight from the reader's buffer, and only the bytes zlib actually takes
 * are consumed. Output grows in steps capped by the caller's limit.
 */
#include "rfb/inflate.h"

#include <zlib.h>

#include <algorithm>
#include <string>

namespace remote {

struct InflateStream::State {
    z_stream z{};
    bool ready = false;  // inflateInit has succeeded and inflateEnd is owed
    ~State() {
        if (ready) inflateEnd(&z);
    }
};

InflateStream::InflateStream() : state_(std::make_unique<State>()) {}

InflateStream::~InflateStream() = default;

// Replacing the State ends the old stream in its destructor; the next inflate starts the new one.
void InflateStream::reset() { state_ = std::make_unique<State>(); }

RfbResult<void> InflateStream::inflate(RfbReader& in, std::uint32_t compressed,
                                       std::vector<std::uint8_t>& out, std::size_t limit,
                                       std::string_view what) {
    out.clear();
    State& s = *state_;
    if (!s.ready) {
        if (inflateInit(&s.z) != Z_OK) {
            return std::unexpected(RfbError::other("could not start a zlib stream"));
        }
        s.ready = true;
    }
    auto fail = [&](const char* why) {
        return std::unexpected(RfbError::other(std::string(what) + " " + why));
    };
    // Output grows in steps as it arrives, never straight to the limit a header claims.
    constexpr std::size_t kStep = 64 * 1024;
    std::size_t produced = 0;
    std::uint32_t left = compressed;
    bool ended = false;
    while (left > 0) {
        // Takes whatever the reader has buffered (at least one byte) but feeds only the bytes this
        // block still owes, so data of the next message stays unread.
        auto chunk = in.ensure(1);
        if (!chunk) return std::unexpected(chunk.error());
        const std::size_t take = std::min<std::size_t>(chunk->size(), left);
        s.z.next_in = const_cast<Bytef*>(chunk->data());
        s.z.avail_in = static_cast<uInt>(take);
        while (s.z.avail_in > 0) {
            // Input left over after Z_STREAM_END belongs to no stream.
            if (ended) return fail("continues past the end of its zlib stream");
            if (produced == out.size()) {
                if (produced >= limit) return fail("inflates beyond its size limit");
                // Each step adds half of what is already held, at least 64 KiB, capped at limit.
                // With a 1 MiB limit the sizes run 64K, 128K, 192K, 288K, 432K, 648K, 972K, then 1
                // MiB.
                out.resize(std::min(limit, produced + std::max(kStep, produced / 2)));
            }
            s.z.next_out = out.data() + produced;
            s.z.avail_out = static_cast<uInt>(out.size() - produced);
            const int rc = ::inflate(&s.z, Z_SYNC_FLUSH);
            produced = out.size() - s.z.avail_out;
            if (rc == Z_STREAM_END) {
                ended = true;
            } else if (rc == Z_BUF_ERROR) {
                // No progress possible: only when the output is full, which the loop handles.
                if (s.z.avail_out != 0) break;
            } else if (rc != Z_OK) {
                return fail("is not valid zlib data");
            }
        }
        const std::size_t used = take - s.z.avail_in;
        // Only what zlib took is consumed, so the reader stays at the first unfed byte.
        in.consume(used);
        left -= static_cast<std::uint32_t>(used);
        // Input that zlib would not take means the stream stalled, which is reported as corrupt
        // data.
        if (used < take) return fail("is not valid zlib data");
    }
    // Output held back inside zlib for want of space.
    for (;;) {
        if (produced < out.size()) {
            s.z.next_in = nullptr;
            s.z.avail_in = 0;
            s.z.next_out = out.data() + produced;
            s.z.avail_out = static_cast<uInt>(out.size() - produced);
            const int rc = ::inflate(&s.z, Z_SYNC_FLUSH);
            produced = out.size() - s.z.avail_out;
            if (rc != Z_OK && rc != Z_BUF_ERROR && rc != Z_STREAM_END) {
                return fail("is not valid zlib data");
            }
            // Space left over means zlib had nothing more to give.
            if (s.z.avail_out != 0) break;
        }
        if (produced >= limit) {
            // Exactly full: anything still held back is more than the limit allows.
            Bytef probe = 0;
            s.z.next_out = &probe;
            s.z.avail_out = 1;
            const int rc = ::inflate(&s.z, Z_SYNC_FLUSH);
            // If zlib fills the one probe byte, the output was larger than the limit; the probe
            // byte itself is discarded.
            if (s.z.avail_out == 0) return fail("inflates beyond its size limit");
            if (rc != Z_OK && rc != Z_BUF_ERROR && rc != Z_STREAM_END) {
                return fail("is not valid zlib data");
            }
            break;
        }
        out.resize(std::min(limit, produced + std::max(kStep, produced / 2)));
    }
    // Trims the spare space left by the last growth step.
    out.resize(produced);
    return {};
}

}  // namespace remote
