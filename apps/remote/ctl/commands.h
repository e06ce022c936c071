#pragma once
// remote-ctl's commands: list, invoke, connect, send, disconnect, each against the running
// window's control endpoint, with readable output or --json, and exit statuses scripts can rely
// on. One thread; blocking, every wait bounded.

#include <expected>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "control_client.h"

namespace remote::ctl {

inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNotRunning = 3;

using Connector = std::function<std::expected<std::unique_ptr<Service>, ClientError>()>;

// Runs the command line `args` (without the program name). "mcp" is not handled here.
[[nodiscard]] int run_command(const std::vector<std::string>& args, const Connector& connect,
                              std::ostream& out, std::ostream& err);

// The connection resource a NAME-OR-ID names in a listed tree: its resource id, its UUID (any
// standard form) or its label compared case-insensitively. The failure lists the candidates of an
// ambiguous name.
[[nodiscard]] std::expected<const nlohmann::json*, std::string> find_connection(
    const nlohmann::json& resources, std::string_view name_or_id);

// The listed tree as a table: label, kind, id, available actions.
[[nodiscard]] std::string resource_table(const nlohmann::json& resources);

// Seconds between polls of background work, and how long a command follows it at most.
inline constexpr int kPollMillis = 100;
inline constexpr int kFollowSeconds = 120;

}  // namespace remote::ctl
