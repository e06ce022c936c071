#pragma once
// remote-ctl mcp: a Model Context Protocol server on standard input and output (JSON-RPC 2.0, one
// message per line) that offers each available action of the running window as a tool, follows
// background work to its end with progress notifications, and tells the client when the tools
// change. One thread; every wait bounded.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands.h"

namespace remote::ctl {

inline constexpr std::string_view kLatestProtocol = "2025-11-25";

class McpServer {
  public:
    using Emit = std::function<void(const nlohmann::json&)>;
    // `connect` is called again whenever the window went away, so a restarted window is found.
    McpServer(Connector connect, Emit emit);

    // One incoming line: writes its response, if it needs one, and any notifications through
    // `emit`. Never fails; malformed input gets a JSON-RPC error.
    void handle_line(std::string_view line);
    // Looks at the catalogue and announces a changed tool list; called on a steady beat.
    void check_tools_changed();
    [[nodiscard]] bool initialized() const { return initialized_; }

  private:
    nlohmann::json handle_request(const std::string& method, const nlohmann::json& params,
                                  const nlohmann::json& id);
    std::optional<nlohmann::json> tools(std::string* error);
    nlohmann::json call_tool(const nlohmann::json& params, const nlohmann::json& id);
    std::optional<nlohmann::json> request(nlohmann::json request, std::string* error);

    Connector connect_;
    Emit emit_;
    std::unique_ptr<Service> service_;
    bool initialized_ = false;
    std::string announced_;  // the tool list the client last saw (or was told changed)
};

// Runs the server until standard input ends; returns the exit status.
[[nodiscard]] int serve_mcp(const Connector& connect);

}  // namespace remote::ctl
