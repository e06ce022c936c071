#pragma once
// The client side of the window's local control endpoint: one connection to
// $XDG_RUNTIME_DIR/vorn/remote/control.sock, a JSON request per line and its response. Blocking,
// with a time-out on every wait; one thread.

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace remote::ctl {

struct ClientError {
    enum class Kind { NotRunning, Failed } kind = Kind::Failed;
    std::string message;  // one sentence for people
};

// Where the running window listens; fails when XDG_RUNTIME_DIR is not set.
[[nodiscard]] std::expected<std::filesystem::path, ClientError> control_socket_path();

// The service a command talks to: a request object in, its response object out. Tests and the
// MCP bridge's fuzz target put their own behind it.
class Service {
  public:
    virtual ~Service() = default;
    // The response, or why none came (the window went away, a time-out).
    virtual std::expected<nlohmann::json, ClientError> request(nlohmann::json request) = 0;
};

class ControlClient final : public Service {
  public:
    [[nodiscard]] static std::expected<std::unique_ptr<ControlClient>, ClientError> connect(
        const std::filesystem::path& path,
        std::chrono::milliseconds timeout = std::chrono::seconds(10));
    ~ControlClient() override;
    ControlClient(const ControlClient&) = delete;
    ControlClient& operator=(const ControlClient&) = delete;

    std::expected<nlohmann::json, ClientError> request(nlohmann::json request) override;

  private:
    ControlClient(int fd, std::chrono::milliseconds timeout) : fd_(fd), timeout_(timeout) {}
    int fd_ = -1;
    std::chrono::milliseconds timeout_;
    long long next_id_ = 1;
    std::string buffer_;
};

}  // namespace remote::ctl
