/*
 * Talks to the running window over a Unix stream socket under XDG_RUNTIME_DIR, one JSON object per
 * line in each direction. control_socket_path derives the path, and ControlClient::connect opens
 * the socket, sorting failures into NotRunning or Failed. request sends one line and reads lines
 * until it reaches the answer carrying its id. All waits of one request share a single deadline,
 * and any bytes read past a newline stay in buffer_ for the next request.
 */
#include "control_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace remote::ctl {
namespace {

using Clock = std::chrono::steady_clock;
// Responses are small; a longer line means something else answers on the socket.
constexpr std::size_t kMaxResponse = 16 * 1024 * 1024;

// Turns an errno value into its system message text.
std::string os_error(int err) {
    return std::error_code(err, std::generic_category()).message();
}

ClientError failed(std::string message) {
    return ClientError{ClientError::Kind::Failed, std::move(message)};
}

// Waits for `events` until `deadline`; false on time-out.
bool wait_for(int fd, short events, Clock::time_point deadline) {
    // The time left is recomputed each round, so an interrupted poll resumes with what remains;
    // under one millisecond counts as past, because the cast truncates.
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, events, 0};
        int n = ::poll(&p, 1, static_cast<int>(left.count()));
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return true;  // let the read or write report it
    }
}

}  // namespace

// A missing or empty XDG_RUNTIME_DIR counts as NotRunning, so remote-ctl exits with 3 rather than
// 1.
std::expected<std::filesystem::path, ClientError> control_socket_path() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') {
        return std::unexpected(ClientError{
            ClientError::Kind::NotRunning,
            "XDG_RUNTIME_DIR is not set, so there is no control socket of a running Remote."});
    }
    return std::filesystem::path(runtime) / "vorn" / "remote" / "control.sock";
}

std::expected<std::unique_ptr<ControlClient>, ClientError> ControlClient::connect(
    const std::filesystem::path& path, std::chrono::milliseconds timeout) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path must also hold the terminating zero, hence the size check with >=.
    if (path.string().size() >= sizeof addr.sun_path) {
        return std::unexpected(failed("control socket path " + path.string() + " is too long."));
    }
    // The copy includes the terminating zero.
    std::memcpy(addr.sun_path, path.c_str(), path.string().size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(failed("control socket: " + os_error(errno) + "."));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        int err = errno;
        ::close(fd);
        // ENOENT means there is no socket file, and ECONNREFUSED means a file with no listener;
        // both are reported as Remote not running.
        if (err == ENOENT || err == ECONNREFUSED) {
            return std::unexpected(
                ClientError{ClientError::Kind::NotRunning,
                            "Remote is not running (nothing listens on " + path.string() + ")."});
        }
        return std::unexpected(
            failed("cannot reach Remote at " + path.string() + ": " + os_error(err) + "."));
    }
    return std::unique_ptr<ControlClient>(new ControlClient(fd, timeout));
}

ControlClient::~ControlClient() {
    if (fd_ >= 0) ::close(fd_);
}

// Each request gets the next id from next_id_, so an answer can be matched to it even when an
// earlier request timed out.
std::expected<nlohmann::json, ClientError> ControlClient::request(nlohmann::json request) {
    const long long id = next_id_++;
    request["id"] = id;
    // Compact output keeps the request on one line. The replace handler substitutes invalid UTF-8
    // instead of throwing.
    std::string line = request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    line.push_back('\n');
    // Sending and receiving share this one deadline, set from the client's timeout.
    const Clock::time_point deadline = Clock::now() + timeout_;
    for (std::size_t sent = 0; sent < line.size();) {
        if (!wait_for(fd_, POLLOUT, deadline)) {
            return std::unexpected(failed("Remote did not take the request in time."));
        }
        // MSG_NOSIGNAL makes writing to a closed peer fail with an error instead of raising
        // SIGPIPE.
        ssize_t n = ::send(fd_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return std::unexpected(
                failed("Remote closed the control connection (" + os_error(errno) + ")."));
        }
        sent += static_cast<std::size_t>(n);
    }
    for (;;) {
        // The buffer may already hold a line left over from an earlier read.
        if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
            std::string response = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            auto parsed = nlohmann::json::parse(response, nullptr, false);
            if (parsed.is_discarded() || !parsed.is_object()) {
                return std::unexpected(failed("Remote answered with something that is not JSON."));
            }
            // An answer to an earlier request that timed out is skipped.
            if (parsed.contains("id") && parsed["id"] != id && !parsed["id"].is_null()) continue;
            return parsed;
        }
        // The limit is checked only while no complete line is buffered.
        if (buffer_.size() > kMaxResponse) {
            return std::unexpected(failed("Remote's answer is too long."));
        }
        if (!wait_for(fd_, POLLIN, deadline)) {
            return std::unexpected(failed("Remote did not answer in time."));
        }
        std::array<char, 64 * 1024> chunk{};
        ssize_t n = ::recv(fd_, chunk.data(), chunk.size(), 0);
        // Zero bytes means the peer has closed the connection.
        if (n == 0) return std::unexpected(failed("Remote closed the control connection."));
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return std::unexpected(
                failed("Remote closed the control connection (" + os_error(errno) + ")."));
        }
        buffer_.append(chunk.data(), static_cast<std::size_t>(n));
    }
}

}  // namespace remote::ctl
