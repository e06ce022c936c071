/*
 * Implements the byte transport: resolving and connecting a TCP socket, reading and writing it
 * while watching an atomic cancel flag, an in-memory source that serves a fixed span and collects
 * writes, and the buffered big-endian reader the decoders use. Every blocking step of SocketStream
 * goes through wait_fd, which cuts waits into 100 ms slices when a flag is given, so a set flag
 * ends connects, reads and writes within about one slice. System errors become RfbError through
 * from_errno, which tells refused, timed-out and broken-pipe cases apart. RfbReader keeps unread
 * bytes between pos_ and end_ of its buffer; ensure compacts and refills it, and the typed reads,
 * skip and poll_u8 all build on it.
 */
#include "rfb/stream.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace remote {
namespace {

constexpr const char* kClosedText = "the VNC server closed the connection";
constexpr int kCancelSliceMs = 100;

// Keeps the system's text as the message; only ECONNREFUSED and ETIMEDOUT get their own kinds,
// everything else stays Other.
RfbError from_errno(int err) {
    RfbError e{RfbError::Kind::Other, std::strerror(err)};
    if (err == ECONNREFUSED) e.kind = RfbError::Kind::Refused;
    if (err == ETIMEDOUT) e.kind = RfbError::Kind::TimedOut;
    // Writing to a connection the server has closed is the same event as reading its end.
    if (err == EPIPE) e = {RfbError::Kind::EndOfStream, kClosedText};
    return e;
}

RfbError cancelled() { return {RfbError::Kind::Cancelled, "the VNC session was closed"}; }

// A null flag means the caller asked for no cancellation, so the wait never ends early.
bool is_cancelled(const std::atomic<bool>* cancel) {
    return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

// Waits for `events` on fd. With a cancel flag the wait is cut into short slices so that the flag
// is seen promptly; `timeout_ms` < 0 waits for ever. Returns false on time-out.
RfbResult<bool> wait_fd(int fd, short events, int timeout_ms, const std::atomic<bool>* cancel) {
    // With timeout_ms = -1 this deadline lies in the past, but it is only consulted when
    // timeout_ms >= 0.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (is_cancelled(cancel)) return std::unexpected(cancelled());
        int slice = timeout_ms;
        if (timeout_ms >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            slice = static_cast<int>(std::max<std::int64_t>(0, left.count()));
        }
        // Example: timeout 250 ms with a flag polls 100, 100 and then about 50 ms, checking the
        // flag before each slice; timeout -1 with a flag polls 100 ms at a time for ever; without
        // a flag one poll takes the whole remaining time, or waits without limit for -1.
        if (cancel != nullptr && (slice < 0 || slice > kCancelSliceMs)) slice = kCancelSliceMs;
        pollfd p{fd, events, 0};
        int n = ::poll(&p, 1, slice);
        if (n < 0) {
            // A signal restarts the loop, which checks the flag again and recomputes the remaining
            // time.
            if (errno == EINTR) continue;
            return std::unexpected(from_errno(errno));
        }
        // Any reported event counts, errors and hang-ups included; the recv, send or getsockopt
        // that follows reports the actual condition.
        if (n > 0) return true;
        // An empty slice: only a finite timeout can end the wait here, otherwise the loop goes
        // back to check the flag.
        if (timeout_ms >= 0 && std::chrono::steady_clock::now() >= deadline) return false;
    }
}

// Connects one address; non-blocking underneath so that cancellation is noticed, otherwise the
// system's own connect behaviour and time limit.
RfbResult<int> connect_one(const addrinfo* ai, const std::atomic<bool>* cancel) {
    // SOCK_CLOEXEC keeps the descriptor from being inherited across exec.
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) return std::unexpected(from_errno(errno));
    // The original flags are kept so the socket returns to blocking mode once connected.
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    // EINPROGRESS and EINTR mean the connect goes on in the background; writability then signals
    // that it has finished.
    if (rc != 0 && errno != EINPROGRESS && errno != EINTR) {
        int err = errno;
        ::close(fd);
        return std::unexpected(from_errno(err));
    }
    if (rc != 0) {
        // No limit of its own: only cancellation or the system's connect outcome, read from
        // SO_ERROR below, ends this wait.
        auto ready = wait_fd(fd, POLLOUT, -1, cancel);
        if (!ready) {
            ::close(fd);
            return std::unexpected(ready.error());
        }
        // Once the socket is writable, SO_ERROR holds the connect's result; 0 means connected.
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) {
            ::close(fd);
            return std::unexpected(from_errno(err));
        }
    }
    ::fcntl(fd, F_SETFL, flags);
    return fd;
}

}  // namespace

// AF_UNSPEC lets the resolver return both IPv4 and IPv6 addresses; each is tried in turn and only
// the last failure is reported, so refused on one address and timed out on the next gives
// TimedOut.
RfbResult<std::unique_ptr<SocketStream>> connect_tcp(const std::string& host, std::uint16_t port,
                                                     const std::atomic<bool>* cancel) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    std::string service = std::to_string(port);
    int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0) {
        // With EAI_SYSTEM the detail is in errno rather than in the resolver's code.
        std::string text = rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc);
        return std::unexpected(RfbError::other(text));
    }
    // Frees the address list on every return path, including after a stream is made.
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(list, ::freeaddrinfo);
    std::optional<RfbError> last;
    for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        auto fd = connect_one(ai, cancel);
        if (fd) {
            int one = 1;
            // Input events are tiny; without this they wait for delayed ACKs. Failure is harmless.
            (void)::setsockopt(*fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return std::make_unique<SocketStream>(*fd, cancel);
        }
        // Cancellation stops at once instead of trying the remaining addresses.
        if (fd.error().kind == RfbError::Kind::Cancelled) return std::unexpected(fd.error());
        last = fd.error();
    }
    // Reached only when the resolver succeeded but returned no addresses.
    if (!last) return std::unexpected(RfbError::other("could not resolve to any addresses"));
    return std::unexpected(*last);
}

SocketStream::SocketStream(int fd, const std::atomic<bool>* cancel) : fd_(fd), cancel_(cancel) {}

// The stream owns the descriptor and closes it once; copying is deleted for that reason.
SocketStream::~SocketStream() { ::close(fd_); }

// With a cancel flag, waits in slices until readable before recv, so a dropped session ends a
// blocked read within about 100 ms; without one recv blocks on its own. recv returning 0 means the
// server closed its end.
RfbResult<std::size_t> SocketStream::read_some(std::span<std::uint8_t> into) {
    for (;;) {
        if (cancel_ != nullptr) {
            auto ready = wait_fd(fd_, POLLIN, -1, cancel_);
            if (!ready) return std::unexpected(ready.error());
        }
        ssize_t n = ::recv(fd_, into.data(), into.size(), 0);
        if (n > 0) return static_cast<std::size_t>(n);
        if (n == 0) return std::unexpected(RfbError{RfbError::Kind::EndOfStream, kClosedText});
        if (errno == EINTR) continue;
        return std::unexpected(from_errno(errno));
    }
}

// Without a wake descriptor this is one poll of the socket for the whole timeout. With one, both
// are polled together and the remaining time is recomputed after a signal; false means time-out or
// that only the wake descriptor fired, which is not drained here.
RfbResult<bool> SocketStream::wait_readable(std::chrono::milliseconds timeout, int wake_fd) {
    if (wake_fd < 0) return wait_fd(fd_, POLLIN, static_cast<int>(timeout.count()), nullptr);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        std::array<pollfd, 2> p{pollfd{fd_, POLLIN, 0}, pollfd{wake_fd, POLLIN, 0}};
        int n = ::poll(p.data(), p.size(), static_cast<int>(std::max<std::int64_t>(0, left.count())));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(from_errno(errno));
        }
        if (n == 0) return false;
        // The server's bytes first: a wake-up only means "look at the queue", which the caller
        // does anyway before it waits again.
        return p[0].revents != 0;
    }
}

// MSG_NOSIGNAL turns a closed peer into EPIPE, reported as EndOfStream, instead of a signal;
// MSG_DONTWAIT makes a full send buffer return EAGAIN so the wait goes through wait_fd and sees
// cancellation. Partial sends advance the span until it is empty.
RfbResult<void> SocketStream::write_all(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(n));
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // A server that stops reading fills the send buffer; keep looking at cancellation.
            auto ready = wait_fd(fd_, POLLOUT, -1, cancel_);
            if (!ready) return std::unexpected(ready.error());
            continue;
        }
        return std::unexpected(from_errno(errno));
    }
    return {};
}

// Copies as much of the remaining input as fits; at the end every call reports EndOfStream, so a
// decoder that needs more bytes fails instead of waiting.
RfbResult<std::size_t> MemoryStream::read_some(std::span<std::uint8_t> into) {
    if (pos_ >= input_.size()) {
        return std::unexpected(RfbError{RfbError::Kind::EndOfStream, kClosedText});
    }
    std::size_t n = std::min(into.size(), input_.size() - pos_);
    std::memcpy(into.data(), input_.data() + pos_, n);
    pos_ += n;
    return n;
}

RfbResult<bool> MemoryStream::wait_readable(std::chrono::milliseconds, int) {
    // Readable even at the end, where the read then reports the end of the stream: a recorded
    // conversation never idles, so every run over it ends.
    return true;
}

// Writes are only collected, for tests to inspect through written().
RfbResult<void> MemoryStream::write_all(std::span<const std::uint8_t> bytes) {
    written_.insert(written_.end(), bytes.begin(), bytes.end());
    return {};
}

// At least 16 bytes, so a 12-byte rectangle header or a u32 always fits in one ensure.
RfbReader::RfbReader(ByteSource& source, std::size_t buffer_size)
    : source_(source), buffer_(std::max<std::size_t>(buffer_size, 16)) {}

// Requests larger than the buffer are capped, so callers asking for more must check the span's
// length. When too few bytes are held, the unread tail moves to the front and reads continue until
// count are buffered; a read may bring more, and all of it is returned. Example: buffer 16, pos
// 10, end 14, count 8: four bytes move to 0..4, then reads fill from 4 until end reaches at least
// 8.
RfbResult<std::span<const std::uint8_t>> RfbReader::ensure(std::size_t count) {
    count = std::min(count, buffer_.size());
    if (end_ - pos_ < count) {
        if (pos_ > 0) {
            std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
            end_ -= pos_;
            pos_ = 0;
        }
        while (end_ < count) {
            auto n = source_.read_some(std::span(buffer_).subspan(end_));
            if (!n) return std::unexpected(n.error());
            end_ += *n;
        }
    }
    return std::span<const std::uint8_t>(buffer_.data() + pos_, end_ - pos_);
}

// Example with a 64 KiB buffer, 10 bytes buffered and 200000 requested: the 10 bytes are copied,
// reads go straight into the destination while 65536 or more remain, and the last short piece
// comes through ensure.
RfbResult<void> RfbReader::read_exact(std::span<std::uint8_t> into) {
    if (into.empty()) return {};
    std::size_t from_buffer = std::min(into.size(), end_ - pos_);
    std::memcpy(into.data(), buffer_.data() + pos_, from_buffer);
    pos_ += from_buffer;
    into = into.subspan(from_buffer);
    // Large reads go straight to the destination; small ones refill the buffer.
    while (into.size() >= buffer_.size()) {
        auto n = source_.read_some(into);
        if (!n) return std::unexpected(n.error());
        into = into.subspan(*n);
    }
    // What remains is smaller than the buffer, so ensure is sure to deliver all of it.
    if (!into.empty()) {
        auto view = ensure(into.size());
        if (!view) return std::unexpected(view.error());
        std::memcpy(into.data(), view->data(), into.size());
        pos_ += into.size();
    }
    return {};
}

RfbResult<std::uint8_t> RfbReader::u8() {
    auto v = ensure(1);
    if (!v) return std::unexpected(v.error());
    return buffer_[pos_++];
}

RfbResult<std::uint16_t> RfbReader::u16() {
    auto v = ensure(2);
    if (!v) return std::unexpected(v.error());
    // Network order: the first byte is the most significant.
    std::uint16_t r = static_cast<std::uint16_t>((buffer_[pos_] << 8) | buffer_[pos_ + 1]);
    pos_ += 2;
    return r;
}

RfbResult<std::uint32_t> RfbReader::u32() {
    auto v = ensure(4);
    if (!v) return std::unexpected(v.error());
    const std::uint8_t* p = buffer_.data() + pos_;
    std::uint32_t r = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                      (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
    pos_ += 4;
    return r;
}

// Reinterprets the bits as two's complement, so 0xFFFFFF11 becomes -239.
RfbResult<std::int32_t> RfbReader::s32() {
    auto v = u32();
    if (!v) return std::unexpected(v.error());
    return static_cast<std::int32_t>(*v);
}

// Consumes at most what one ensure buffers per step, so a huge count needs no memory of its own;
// the 64-bit count keeps large length products from wrapping.
RfbResult<void> RfbReader::skip(std::uint64_t count) {
    while (count > 0) {
        auto v = ensure(1);
        if (!v) return std::unexpected(v.error());
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, v->size()));
        pos_ += n;
        count -= n;
    }
    return {};
}

// Waits only when nothing is buffered; a time-out or a wake-up returns nothing and consumes no
// byte. After a ready report the byte is read with u8, which blocks like any read.
RfbResult<std::optional<std::uint8_t>> RfbReader::poll_u8(std::chrono::milliseconds timeout,
                                                           int wake_fd) {
    if (end_ == pos_) {
        auto ready = source_.wait_readable(timeout, wake_fd);
        if (!ready) return std::unexpected(ready.error());
        if (!*ready) return std::optional<std::uint8_t>{};
    }
    auto b = u8();
    if (!b) return std::unexpected(b.error());
    return std::optional<std::uint8_t>{*b};
}

}  // namespace remote
