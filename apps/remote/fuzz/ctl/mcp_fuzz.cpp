// The MCP bridge reads two kinds of outside bytes: messages from the assistant's client, and the
// window's answers about its catalogue. The first line of an input stands for the window's
// resource tree, the rest for client messages. Every client request must get exactly one
// JSON-RPC answer, and nothing may crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "commands.h"
#include "mcp.h"

namespace {

using Json = nlohmann::json;

class Window final : public remote::ctl::Service {
  public:
    explicit Window(Json resources) : resources_(std::move(resources)) {}
    std::expected<Json, remote::ctl::ClientError> request(Json r) override {
        const std::string method = r.value("method", "");
        if (method == "list") {
            return Json{{"id", r["id"]}, {"ok", true}, {"result", {{"resources", resources_}}}};
        }
        if (method == "invoke") {
            // Background work that ends at its first poll, so no input waits.
            return Json{{"id", r["id"]},
                        {"ok", true},
                        {"result", {{"outcome", "started"}, {"token", "t"}}}};
        }
        return Json{{"id", r["id"]}, {"ok", true}, {"result", {{"outcome", "completed"}}}};
    }

  private:
    Json resources_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t nl = input.find('\n');
    Json resources = Json::parse(input.substr(0, nl), nullptr, false);
    if (resources.is_discarded()) resources = Json::array();
    const std::string table = remote::ctl::resource_table(resources);
    (void)remote::ctl::find_connection(resources, "lab");

    int answers = 0;
    remote::ctl::McpServer server(
        [&]() -> std::expected<std::unique_ptr<remote::ctl::Service>, remote::ctl::ClientError> {
            return std::make_unique<Window>(resources);
        },
        [&](const Json& message) {
            if (!message.is_object() || message.value("jsonrpc", "") != "2.0") std::abort();
            if (message.contains("id")) ++answers;
            (void)message.dump(-1, ' ', false, Json::error_handler_t::replace);
        });
    std::string_view rest =
        nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const int before = answers;
        server.handle_line(line);
        Json parsed = Json::parse(line, nullptr, false);
        const bool request = parsed.is_object() && parsed.contains("method") &&
                             parsed.contains("id") && parsed["id"].is_primitive() &&
                             !parsed["id"].is_null();
        if (request && answers != before + 1) std::abort();
    }
    server.check_tools_changed();
    return 0;
}
