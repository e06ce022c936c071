/*
 * Serves the Model Context Protocol on standard input and output for the running Remote window.
 * serve_mcp polls standard input, splits it into lines and hands each to McpServer::handle_line,
 * which checks the JSON-RPC envelope and passes requests to handle_request. Both tools/list and
 * tools/call ask the window for its resource tree through request(), which keeps one Service
 * connection and reconnects once when it fails; collect then flattens that tree into ToolEntry
 * records. Between lines, check_tools_changed compares the current tool list with the one last
 * sent and announces a change, but only after initialize has set initialized_.
 */
#include "mcp.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "json_read.h"

namespace remote::ctl {
namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// The protocol versions accepted from the client: initialize answers with the asked version when
// it is listed here, otherwise with kLatestProtocol.
constexpr std::array<std::string_view, 4> kProtocols = {"2025-11-25", "2025-06-18", "2025-03-26",
                                                        "2024-11-05"};
// A message longer than this is answered with an error and skipped: tool calls are small.
constexpr std::size_t kMaxMessage = 4 * 1024 * 1024;
// How often serve_mcp looks at the catalogue for changes.
constexpr int kCheckMillis = 1000;
// The least gap between two progress notifications for one tool call.
constexpr int kProgressMillis = 500;

// The standard JSON-RPC 2.0 error codes.
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
constexpr int kInternalError = -32603;

// The id is null when the request could not be identified, as for a parse error or a bad id.
Json error_message(const Json& id, int code, std::string message) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

Json result_message(const Json& id, Json result) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

// Tool names must be short and plain: the resource's kind and id become a prefix and the action
// id a suffix, e.g. "connection_connect_1b4e28ba-2fa1-41d2-883f-0016d3cca427".
std::string tool_name(const Json& resource, const Json& action) {
    // Example: id "conn:abc" with kind "remote.connection" and action "connect" gives scope
    // "connection" and suffix "_abc", so "connection_connect_abc"; kind "remote.connection-list"
    // gives "remote_<action>"; an id without a colon is used as the scope itself.
    std::string id = text_of(resource, "id");
    std::string kind = text_of(resource, "kind");
    std::string scope;
    std::string suffix;
    if (kind == "remote.connection-list") {
        scope = "remote";
    } else if (auto colon = id.find(':'); colon != std::string::npos) {
        // The part of the kind after its first dot, or the whole kind when it has no dot.
        scope = kind.substr(kind.find('.') == std::string::npos ? 0 : kind.find('.') + 1);
        suffix = "_" + id.substr(colon + 1);
    } else {
        scope = id;
    }
    std::string name = scope + "_" + text_of(action, "id") + suffix;
    for (char& c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
        // Each byte outside letters, digits, '_', '-' and '.' becomes '_', so a multi-byte UTF-8
        // character turns into several underscores.
        if (!plain) c = '_';
    }
    // The cut comes after the name is assembled, so a long name loses the end of its suffix.
    if (name.size() > 128) name.resize(128);
    return name;
}

// One offered tool: its MCP description plus the resource and action ids that invoke needs, and
// the action's label for progress and result text.
struct ToolEntry {
    Json tool;
    std::string resource_id;
    std::string action_id;
    std::string label;
};

// Walks depth first, listing a resource's actions before those of its children. Depths 0 through
// kMaxResourceDepth are walked; deeper levels, non-array lists, non-object entries and unavailable
// actions are skipped.
void collect(const Json& resources, std::vector<ToolEntry>& out, int depth = 0) {
    if (!resources.is_array() || depth > kMaxResourceDepth) return;
    for (const Json& resource : resources) {
        if (!resource.is_object()) continue;
        const std::string resource_label = text_of(resource, "label");
        if (auto actions = resource.find("actions");
            actions != resource.end() && actions->is_array()) {
            for (const Json& action : *actions) {
                if (!action.is_object() || !action_available(action)) continue;
                const std::string label = text_of(action, "label");
                std::string description = label + " (" + resource_label + ").";
                if (std::string more = text_of(action, "description"); !more.empty()) {
                    description += " " + more;
                }
                // A schema whose type is not "object" is replaced with an empty object schema, so
                // every tool has an object input.
                Json schema = object_of(action, "input");
                if (text_of(schema, "type") != "object") {
                    schema = {{"type", "object"}, {"properties", Json::object()}};
                }
                const Json tags = array_of(action, "contract");
                // A missing or non-boolean destructive flag counts as not destructive; a "network"
                // contract tag marks the tool as reaching the outside world.
                const bool destructive = flag_of(action, "destructive").value_or(false);
                const bool network = std::ranges::find(tags, Json("network")) != tags.end();
                // readOnlyHint and idempotentHint are false for every tool, whatever the action
                // says.
                Json tool = {{"name", tool_name(resource, action)},
                             {"title", label + " — " + resource_label},
                             {"description", description},
                             {"inputSchema", schema},
                             {"annotations",
                              {{"title", label + " — " + resource_label},
                               {"readOnlyHint", false},
                               {"destructiveHint", destructive},
                               {"idempotentHint", false},
                               {"openWorldHint", network},
                               {"contractTags", tags}}},
                             {"_meta",
                              {{"dev.vorn.remote/resource", text_of(resource, "id")},
                               {"dev.vorn.remote/action", text_of(action, "id")},
                               {"dev.vorn.remote/contract", tags}}}};
                out.push_back(
                    {std::move(tool), text_of(resource, "id"), text_of(action, "id"), label});
            }
        }
        // Children need no type check here: the recursive call returns at once unless they form an
        // array.
        if (auto children = resource.find("children"); children != resource.end()) {
            collect(*children, out, depth + 1);
        }
    }
}

// The window's reason for refusing a request, or a sentence saying its answer made no sense.
std::string refusal_text(const Json& response) {
    // The message member of the response's error object, when there is one and it is text.
    std::string text = text_of(object_of(response, "error"), "message");
    return text.empty() ? std::string("Remote refused the request or answered it in a form "
                                      "remote-ctl does not understand.")
                        : text;
}

// A failure reported through isError stays a successful JSON-RPC result, so the client sees it as
// the tool's outcome and not as a protocol error.
Json tool_result(std::string text, bool error, Json structured = nullptr) {
    Json result = {{"content", Json::array({{{"type", "text"}, {"text", std::move(text)}}})},
                   {"isError", error}};
    if (!structured.is_null()) result["structuredContent"] = std::move(structured);
    return result;
}

}  // namespace

McpServer::McpServer(Connector connect, Emit emit)
    : connect_(std::move(connect)), emit_(std::move(emit)) {}

// At most two attempts. A failed connect returns at once; a failed request drops the service and
// tries once more on a fresh connection. The error always holds the latest message.
std::optional<Json> McpServer::request(Json req, std::string* error) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!service_) {
            auto connected = connect_();
            if (!connected) {
                *error = connected.error().message;
                return std::nullopt;
            }
            service_ = std::move(*connected);
        }
        auto response = service_->request(req);
        if (response) return *response;
        *error = response.error().message;
        service_.reset();  // the window may have restarted: one fresh connection
    }
    return std::nullopt;
}

std::optional<Json> McpServer::tools(std::string* error) {
    auto response = request({{"method", "list"}}, error);
    if (!response) return std::nullopt;
    // An "ok" that is missing or not a boolean counts as a refusal.
    if (!flag_of(*response, "ok").value_or(false)) {
        *error = refusal_text(*response);
        return std::nullopt;
    }
    std::vector<ToolEntry> entries;
    collect(array_of(object_of(*response, "result"), "resources"), entries);
    Json list = Json::array();
    for (ToolEntry& e : entries) list.push_back(std::move(e.tool));
    return list;
}

// Stays silent when the catalogue cannot be read, and does nothing before initialize.
void McpServer::check_tools_changed() {
    if (!initialized_) return;
    std::string error;
    auto list = tools(&error);
    if (!list) return;
    // Lists are compared by their serialized text; replace keeps invalid UTF-8 from the window
    // from throwing during the dump.
    std::string now = list->dump(-1, ' ', false, Json::error_handler_t::replace);
    if (now == announced_) return;
    announced_ = std::move(now);
    emit_({{"jsonrpc", "2.0"}, {"method", "notifications/tools/list_changed"}});
}

Json McpServer::call_tool(const Json& params, const Json& id) {
    const std::string name = text_of(params, "name");
    if (name.empty()) return error_message(id, kInvalidParams, "tools/call needs a tool name");
    const Json* given = member_of(params, "arguments");
    const Json arguments = given != nullptr ? *given : Json::object();
    if (!arguments.is_object()) {
        return error_message(id, kInvalidParams, "tool arguments must be an object");
    }
    std::string error;
    // The catalogue is read again on every call, so the name resolves against the window's current
    // actions and not against the list the client last saw.
    auto listed = request({{"method", "list"}}, &error);
    if (!listed) return result_message(id, tool_result(error, true));
    if (!flag_of(*listed, "ok").value_or(false)) {
        return result_message(id, tool_result(refusal_text(*listed), true));
    }
    std::vector<ToolEntry> entries;
    collect(array_of(object_of(*listed, "result"), "resources"), entries);
    auto entry =
        std::ranges::find_if(entries, [&](const ToolEntry& e) { return e.tool["name"] == name; });
    // The first entry with a matching name is used. An unknown name is a protocol error, while
    // refusals from the window become tool results with isError.
    if (entry == entries.end()) return error_message(id, kInvalidParams, "Unknown tool: " + name);

    // A token is kept only when it is a string or an integer; while it stays null, no progress
    // notifications are sent.
    Json progress_token;
    if (auto meta = params.find("_meta"); meta != params.end() && meta->is_object()) {
        if (auto t = meta->find("progressToken");
            t != meta->end() && (t->is_string() || t->is_number_integer())) {
            progress_token = *t;
        }
    }
    // The client decides whether to ask its user before calling a tool marked destructive;
    // calling it is the confirmation.
    auto started = request({{"method", "invoke"},
                            {"resource", entry->resource_id},
                            {"action", entry->action_id},
                            {"args", arguments},
                            {"confirm", true},
                            {"background", true}},
                           &error);
    if (!started) return result_message(id, tool_result(error, true));
    if (!flag_of(*started, "ok").value_or(false)) {
        return result_message(id, tool_result(refusal_text(*started), true));
    }
    Json outcome = object_of(*started, "result");
    // Background work is followed by polling until its outcome is no longer "running". Any other
    // outcome from invoke is reported directly below.
    if (text_of(outcome, "outcome") == "started") {
        const std::string token = text_of(outcome, "token");
        const Clock::time_point start = Clock::now();
        Clock::time_point next_progress = start;
        int step = 0;
        for (;;) {
            // Once kFollowSeconds have passed, every further request is a cancel instead of a
            // poll, and the loop still waits for the work to end.
            const bool give_up = Clock::now() - start >= std::chrono::seconds(kFollowSeconds);
            auto polled =
                request({{"method", give_up ? "cancel" : "poll"}, {"token", token}}, &error);
            if (!polled) return result_message(id, tool_result(error, true));
            if (!flag_of(*polled, "ok").value_or(false)) {
                return result_message(id, tool_result(refusal_text(*polled), true));
            }
            outcome = object_of(*polled, "result");
            if (text_of(outcome, "outcome") != "running") break;
            // Progress is checked only once per poll, so notifications are at least
            // kProgressMillis apart and no closer than the polling sleep. Step counts up 1, 2, 3
            // and so on.
            if (!progress_token.is_null() && Clock::now() >= next_progress) {
                const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
                emit_({{"jsonrpc", "2.0"},
                       {"method", "notifications/progress"},
                       {"params",
                        {{"progressToken", progress_token},
                         {"progress", ++step},
                         {"message", entry->label + ": still running after " +
                                         std::to_string(static_cast<int>(seconds)) + " s"}}}});
                next_progress = Clock::now() + std::chrono::milliseconds(kProgressMillis);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMillis));
        }
    }
    // Example: a completed "Connect" becomes "Connect: completed"; a failed or cancelled outcome
    // returns the window's own text as an error, with the full outcome as structured content.
    const std::string state = text_of(outcome, "outcome");
    if (state == "failed" || state == "cancelled") {
        return result_message(id, tool_result(text_of(outcome, "text"), true, outcome));
    }
    return result_message(id, tool_result(entry->label + ": " + state, false, outcome));
}

Json McpServer::handle_request(const std::string& method, const Json& params, const Json& id) {
    if (method == "initialize") {
        const std::string asked = text_of(params, "protocolVersion");
        std::string_view version = kLatestProtocol;
        // The version stays kLatestProtocol unless the asked one matches a listed one.
        for (std::string_view known : kProtocols) {
            if (asked == known) version = known;
        }
        // Set on the request itself, not on the later initialized notification, so change checks
        // can start at once.
        initialized_ = true;
        return result_message(
            id,
            {{"protocolVersion", version},
             {"capabilities", {{"tools", {{"listChanged", true}}}}},
             {"serverInfo", {{"name", "remote-ctl"}, {"title", "Remote"}, {"version", "1.0"}}},
             {"instructions",
              "Tools act on the Remote window running on this device: its saved connections "
              "and the open session. Connecting and host-key trust need a person's decision."}});
    }
    if (method == "ping") return result_message(id, Json::object());
    if (method == "tools/list") {
        std::string error;
        auto list = tools(&error);
        if (!list) return error_message(id, kInternalError, error);
        // Recording what the client just received keeps the next beat from announcing the same
        // list as changed.
        announced_ = list->dump(-1, ' ', false, Json::error_handler_t::replace);
        return result_message(id, {{"tools", std::move(*list)}});
    }
    if (method == "tools/call") {
        if (!params.is_object())
            return error_message(id, kInvalidParams, "tools/call needs params");
        return call_tool(params, id);
    }
    return error_message(id, kMethodNotFound, "Method not found: " + method);
}

// Checks run in order: parse, object, method present, id type, method type and jsonrpc version,
// then notification or request.
void McpServer::handle_line(std::string_view line) {
    Json message = Json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (message.is_discarded()) {
        emit_(error_message(nullptr, kParseError, "Parse error"));
        return;
    }
    if (!message.is_object()) {
        emit_(error_message(nullptr, kInvalidRequest, "Invalid Request: one JSON object per line"));
        return;
    }
    auto method = message.find("method");
    auto id = message.find("id");
    // A message without a method is ignored, even when it carries an id.
    if (method == message.end()) return;  // a response to us; we never ask anything
    const bool has_id = id != message.end();
    // The id is checked before the version, so a bad id is answered with a null id.
    if (has_id && !id->is_string() && !id->is_number_integer()) {
        emit_(error_message(nullptr, kInvalidRequest, "Invalid Request: bad id"));
        return;
    }
    if (!method->is_string() || text_of(message, "jsonrpc") != "2.0") {
        if (has_id) emit_(error_message(*id, kInvalidRequest, "Invalid Request"));
        return;
    }
    // Notifications are never answered, not even when their method is unknown.
    if (!has_id) return;  // notifications (initialized, cancelled …) need no answer
    const Json* given = member_of(message, "params");
    const Json params = given != nullptr ? *given : Json::object();
    // Any exception becomes an internal error, so every request still gets exactly one answer.
    try {
        emit_(handle_request(method->get<std::string>(), params, *id));
    } catch (const std::exception& ex) {
        emit_(error_message(*id, kInternalError, ex.what()));
    }
}

int serve_mcp(const Connector& connect) {
    // Each message is written as one line and flushed at once, so the client never waits on
    // buffered output.
    McpServer server(connect, [](const Json& message) {
        std::string line = message.dump(-1, ' ', false, Json::error_handler_t::replace);
        line.push_back('\n');
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    });
    std::string buffer;
    bool skipping = false;  // inside an overlong message, up to its end of line
    // The catalogue is looked at on a steady beat, whatever the client sends: a client that
    // pings more often than the beat must still hear that the tools changed.
    Clock::time_point next_check = Clock::now() + std::chrono::milliseconds(kCheckMillis);
    for (;;) {
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_check -
                                                                                Clock::now());
        pollfd p{STDIN_FILENO, POLLIN, 0};
        // Waits for input at most until the next catalogue check; an overdue check gives a zero
        // time-out.
        int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, wait.count())));
        if (ready < 0 && errno != EINTR) return kExitFailed;
        // The check runs whether or not input arrived, so a steady stream of input cannot put it
        // off.
        if (Clock::now() >= next_check) {
            server.check_tools_changed();
            next_check = Clock::now() + std::chrono::milliseconds(kCheckMillis);
        }
        // A time-out or an interrupted poll reads nothing.
        if (ready <= 0) continue;
        std::array<char, 64 * 1024> chunk{};
        ssize_t n = ::read(STDIN_FILENO, chunk.data(), chunk.size());
        if (n == 0) return kExitDone;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return kExitFailed;
        }
        buffer.append(chunk.data(), static_cast<std::size_t>(n));
        // Only complete lines are handled; a partial line stays in the buffer for the next read.
        for (std::size_t nl; (nl = buffer.find('\n')) != std::string::npos;) {
            std::string line = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            // The first line ended after an overflow is the tail of the overlong message, so it is
            // dropped.
            if (skipping) {
                skipping = false;
                continue;
            }
            // A CRLF line ending is accepted, and blank lines are skipped.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.find_first_not_of(" \t") == std::string::npos) continue;
            server.handle_line(line);
        }
        // The buffer now holds only an unfinished line. Past kMaxMessage it is answered once as a
        // parse error with a null id and thrown away, and the rest of it is skipped up to its
        // newline.
        if (buffer.size() > kMaxMessage) {
            server.handle_line("{");  // answered as a parse error
            buffer.clear();
            skipping = true;
        }
    }
}

}  // namespace remote::ctl
