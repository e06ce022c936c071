/*
 * Test helpers that run an RFB client against a loopback server. ScriptedServer listens on a
 * kernel-chosen loopback port and accepts one connection on its own thread. It hands that
 * connection to a script as a ServerConn, whose blocking send and recv and server-side handshake
 * let the script speak the protocol byte by byte. When the script returns, the thread half-closes
 * its side and waits for the client to close before closing the socket. The free functions return
 * a port with no listener and poll for a condition or for the end of a session.
 */
#include "rfb_test_util.h"

#include "rfb/messages.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace remote::test {

// ::send may write only part of the buffer, so this loops until every byte is out. MSG_NOSIGNAL
// turns a write to a closed peer into an error return rather than a SIGPIPE that would kill the
// test process. A zero or failed write returns false.
bool ServerConn::send(const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Returns exactly n bytes, or nullopt on EOF, error or the 10-second deadline. Polling in 100 ms
// slices lets the deadline be checked even while nothing arrives.
std::optional<Bytes> ServerConn::recv(std::size_t n) {
    Bytes out(n);
    std::size_t done = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (done < n) {
        pollfd p{fd_, POLLIN, 0};
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        if (::poll(&p, 1, 100) <= 0) continue;
        ssize_t r = ::recv(fd_, out.data() + done, n - done, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return std::nullopt;
        done += static_cast<std::size_t>(r);
    }
    return out;
}

// Reads and discards whatever the client still sends. EOF and any error other than EINTR both
// count as closed. Returns false only if the deadline passes first.
bool ServerConn::wait_closed(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::uint8_t sink[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0) continue;
        ssize_t r = ::recv(fd_, sink, sizeof sink, 0);
        if (r == 0) return true;
        if (r < 0 && errno != EINTR) return true;
    }
    return false;
}

// Server side of an RFB 3.8 handshake: version, a list of one security type, the client's one-byte
// choice, result 0, then ServerInit for w by h. The final read swallows the client's opening
// messages: SetPixelFormat (20 bytes), SetEncodings (4 plus 4 per encoding) and a 10-byte
// FramebufferUpdateRequest.
bool ServerConn::handshake(std::uint16_t w, std::uint16_t h) {
    if (!send(Wire{}.text("RFB 003.008\n")) || !recv(12)) return false;
    if (!send(Wire{}.u8(1).u8(1)) || !recv(1)) return false;
    if (!send(Wire{}.u32(0)) || !recv(1)) return false;
    if (!send(Wire{}.server_init(w, h))) return false;
    return recv(20 + 4 + 4 * kClientEncodings.size() + 10).has_value();
}

// sin_port stays 0 from the zero-initialisation, so bind picks a free port, and getsockname reads
// it back into port_.
ScriptedServer::ScriptedServer(std::function<void(ServerConn&)> script) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_fd_, 4);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, script = std::move(script)] {
        pollfd p{listen_fd_, POLLIN, 0};
        // Waits up to 10 s for the client. If no client connects, the script never runs.
        if (::poll(&p, 1, 10000) <= 0) return;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        ServerConn conn(fd);
        script(conn);
        // A graceful end: an abrupt close with unread client bytes would reset the connection
        // and could discard what the client has not read yet.
        ::shutdown(fd, SHUT_WR);
        conn.wait_closed(std::chrono::seconds(10));
        ::close(fd);
    });
}

// Safe to call twice because joinable() is false after the first join, which lets tests join early
// and still run the destructor.
void ScriptedServer::join() {
    if (thread_.joinable()) thread_.join();
}

// Joins first, so the thread's poll and accept never act on a listening socket that is already
// closed.
ScriptedServer::~ScriptedServer() {
    join();
    ::close(listen_fd_);
}

// Binds to port 0 for a kernel-chosen port, then closes without listening, so the returned port
// has no listener.
std::uint16_t unused_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        // On timeout the condition is tested once more, so a change that lands during the last
        // sleep still counts.
        if (std::chrono::steady_clock::now() > deadline) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Returns the status whether or not the session ended in time. A status that is still live simply
// fails the caller's comparison.
SessionStatus wait_for_end(const VncSession& session, std::chrono::milliseconds limit) {
    wait_until([&] { return !vnc_status(session).is_live(); }, limit);
    return vnc_status(session);
}

}  // namespace remote::test
