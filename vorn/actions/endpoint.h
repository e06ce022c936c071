#pragma once
// The local control endpoint: a Unix-domain socket in the user's runtime directory through which
// assistants and automation on this machine list an application's resources, invoke its actions
// and follow the background work they start, one JSON request per line and one JSON response per
// line.
// Threads: everything runs on the UI thread. The platform polls fds() for readability (and
// write_fds() for writability), calls poll_once() when one is ready and at least once a second
// (idle clients are dropped there); poll_once() never blocks. The endpoint owns its sockets and
// removes its socket file.
//
// Requests:  {"id":1,"method":"list"}
//            {"id":2,"method":"invoke","resource":"…","action":"…","args":{…},"confirm":true,
//             "background":true}
//            {"id":3,"method":"poll","token":"…"}
//            {"id":4,"method":"cancel","token":"…"}
// Responses: {"id":1,"ok":true,"result":…} or
//            {"id":2,"ok":false,"error":{"code":"…","message":"…"}}

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vorn/actions/encoded.h"
#include "vorn/actions/resource.h"

namespace vorn_actions::endpoint {

// What the endpoint asks of the application.
class ControlHost {
  public:
    virtual ~ControlHost() = default;
    // The current tree, rebuilt on every call.
    virtual std::vector<Resource> resources() = 0;
    // Runs an invoked action's encoded action (a document edit or an operation) and describes
    // the outcome, or says why it failed.
    virtual std::expected<nlohmann::json, std::string> run(const ActionSpec& action,
                                                           const EncodedAction& encoded) = 0;
    // Starts an invoked action as background work. The result is {"outcome":"started","token":…}
    // when the client must poll, or a finished outcome as run() gives it. By default the action
    // simply runs.
    virtual std::expected<nlohmann::json, std::string> begin(const ActionSpec& action,
                                                             const EncodedAction& encoded) {
        return run(action, encoded);
    }
    // Where the background work of `token` stands: {"outcome":"running"} while it runs, else its
    // end ({"outcome":"completed"}, {"outcome":"cancelled","text":…} or
    // {"outcome":"failed","event":…,"text":…}); `cancel` asks it to stop first.
    virtual std::expected<nlohmann::json, std::string> poll(std::string_view /*token*/,
                                                            bool /*cancel*/) {
        return std::unexpected(std::string("no background work runs here"));
    }
    // The client that started `token` went away before its end: stop the work if it can be
    // stopped, and in any case see it to its end so it does not hold the application.
    virtual void abandon(std::string_view token) { (void)poll(token, /*cancel=*/true); }
    // Called at every poll of the endpoint, at least once a second.
    virtual void housekeeping() {}
    // For tests of the running program only: what the window shows now (method "inspect"). An
    // ordinary host does not answer it at all.
    virtual bool inspectable() const { return false; }
    virtual nlohmann::json inspect() { return nullptr; }
};

// Limits that keep one local client from costing the window anything.
struct EndpointLimits {
    std::size_t max_line = 64 * 1024;                // longer request lines drop the client
    std::size_t max_clients = 16;                    // later connections are closed at once
    std::chrono::milliseconds idle_timeout{30'000};  // silent clients are dropped after this
};

// Answers one request line; the response has no trailing newline. Never fails: malformed
// requests get an error response.
[[nodiscard]] std::string handle_request(ControlHost& host, std::string_view line);

// The resource tree as the "list" method returns it.
[[nodiscard]] nlohmann::json describe_resources(const std::vector<Resource>& resources);

class ControlEndpoint {
  public:
    // Listens on $XDG_RUNTIME_DIR/vorn/{name}/control.sock (mode 0600); the "vorn" and {name}
    // directories are created private (0700) and must be private directories owned by this user,
    // not symbolic links. A stale socket file is replaced; a live one (another instance serving)
    // is an error. Only clients of this user are served.
    [[nodiscard]] static std::expected<std::unique_ptr<ControlEndpoint>, std::string> open(
        std::string_view name, EndpointLimits limits = {});
    ~ControlEndpoint();
    ControlEndpoint(const ControlEndpoint&) = delete;
    ControlEndpoint& operator=(const ControlEndpoint&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const;
    // The listening socket and every client socket, for the platform's poll.
    [[nodiscard]] std::vector<int> fds() const;
    // The client sockets with responses still waiting to be sent.
    [[nodiscard]] std::vector<int> write_fds() const;
    // True when complete requests wait beyond the per-poll budget: poll again soon.
    [[nodiscard]] bool busy() const;
    // Accepts waiting clients, answers every complete request line and sends what it can.
    // Bounded work per call; never blocks.
    void poll_once(ControlHost& host);

  private:
    struct Impl;
    explicit ControlEndpoint(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vorn_actions::endpoint
