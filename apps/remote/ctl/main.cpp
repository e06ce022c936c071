// remote-ctl: drives the running Remote window from a terminal or a script, and bridges it to
// assistants that speak the Model Context Protocol.

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "control_client.h"
#include "mcp.h"

int main(int argc, char** argv) {
    using namespace remote::ctl;
    std::vector<std::string> args(argv + 1, argv + argc);
    const Connector connect = []() -> std::expected<std::unique_ptr<Service>, ClientError> {
        auto path = control_socket_path();
        if (!path) return std::unexpected(path.error());
        auto client = ControlClient::connect(*path);
        if (!client) return std::unexpected(client.error());
        return std::unique_ptr<Service>(std::move(*client));
    };
    if (!args.empty() && args.front() == "mcp") {
        if (args.size() != 1) {
            std::cerr << "remote-ctl: mcp takes no arguments\n";
            return kExitUsage;
        }
        return serve_mcp(connect);
    }
    return run_command(args, connect, std::cout, std::cerr);
}
