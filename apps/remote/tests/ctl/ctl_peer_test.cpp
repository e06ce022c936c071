// remote-ctl and the MCP bridge against a real running Remote (offscreen) and a real sshd: list,
// connect after trusting the host key, send text and read it back from the window, disconnect;
// and local clients that misbehave.

#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "../ssh/sshd_fixture.h"
#include "doc/connections.h"
#include "process.h"
#include "vorn/doc/persist.h"

namespace remote::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kName = "Test sshd";

// One private world for the whole suite: the sshd, the directories of a fresh user session, a
// saved connection to the sshd, and the running window.
struct World {
    std::unique_ptr<Sshd> sshd;
    fs::path root;
    fs::path runtime;
    fs::path socket;
    Uuid id;
    Environment env;
    std::unique_ptr<Running> remote;
    std::string skip;
};
World* world = nullptr;

std::string env_or(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v != nullptr ? v : fallback;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

Finished ctl(std::vector<std::string> args, const std::string& input = {}) {
    args.insert(args.begin(), REMOTE_CTL_BINARY);
    return run_process(args, world->env, input);
}

int connect_socket(const fs::path& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads one line within `limit`; nothing on time-out or end of stream.
std::optional<std::string> read_line(int fd, std::string& buffer,
                                     std::chrono::milliseconds limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    for (;;) {
        if (auto nl = buffer.find('\n'); nl != std::string::npos) {
            std::string line = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[65536];
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return std::nullopt;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

// One request on a fresh connection.
std::optional<Json> ask(const std::string& line) {
    int fd = connect_socket(world->socket);
    if (fd < 0) return std::nullopt;
    std::string request = line + "\n";
    (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string buffer;
    auto response = read_line(fd, buffer, std::chrono::seconds(10));
    ::close(fd);
    if (!response) return std::nullopt;
    return Json::parse(*response, nullptr, false);
}

// The texts the window paints now, as the test-only inspection reports them.
std::vector<std::string> painted_texts() {
    std::vector<std::string> texts;
    auto response = ask(R"({"id":1,"method":"inspect"})");
    if (!response || !(*response)["ok"].get<bool>()) return texts;
    for (const Json& run : (*response)["result"]["texts"]) texts.push_back(run["text"]);
    return texts;
}

Json listed() {
    Finished list = ctl({"list", "--json"});
    EXPECT_EQ(list.status, 0) << list.err;
    return Json::parse(list.out, nullptr, false);
}

const Json* find_child(const Json& tree, const std::string& id) {
    for (const Json& child : tree["resources"][0]["children"]) {
        if (child["id"] == id) return &child;
    }
    return nullptr;
}

class RunningRemoteTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        world = new World;
        auto sshd = Sshd::start();
        if (!sshd) {
            world->skip = "no sshd for this test: " + sshd.error();
            return;
        }
        world->sshd = std::move(*sshd);
        std::string templ = (fs::temp_directory_path() / "remote-ctl-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        world->root = templ;
        world->runtime = world->root / "runtime";
        for (const char* dir : {"runtime", "data", "state", "home"}) {
            fs::create_directories(world->root / dir);
            ::chmod((world->root / dir).c_str(), 0700);
        }
        world->socket = world->runtime / "vorn/remote/control.sock";

        // The saved connection, written where the window will find it.
        {
            auto store = vorn_ui::persist::Store::open_at(
                {world->root / "data/vorn/remote/connections", world->root / "state/vorn/remote"},
                [](std::string_view) {});
            ASSERT_TRUE(store.has_value()) << store.error();
            ConnectionProfile p;
            p.id = Uuid::random();
            p.name = std::string(kName);
            p.host = "127.0.0.1";
            p.port = world->sshd->port();
            p.user = world->sshd->user();
            p.kind = ConnectionKind::Ssh;
            p.auth = AuthMethod::Password;
            write_profile((*store)->document(), p);
            ASSERT_TRUE((*store)->save().has_value());
            world->id = p.id;
        }

        world->env = {
            {"PATH", env_or("PATH", "/usr/bin:/bin")},
            {"HOME", (world->root / "home").string()},
            {"XDG_RUNTIME_DIR", world->runtime.string()},
            {"XDG_DATA_HOME", (world->root / "data").string()},
            {"XDG_STATE_HOME", (world->root / "state").string()},
            {"QT_QPA_PLATFORM", "offscreen"},
            {"REMOTE_LIVE_SESSIONS", "1"},
            {"REMOTE_SSH_PASSWORD", world->sshd->password()},
            {"USER", world->sshd->user()},
            {"VORN_CONTROL_INSPECT", "1"},
            {"ASAN_OPTIONS", env_or("ASAN_OPTIONS", "detect_leaks=0")},
        };
        world->remote = std::make_unique<Running>(std::vector<std::string>{REMOTE_BINARY},
                                                  world->env,
                                                  (world->root / "remote.log").string());
        for (int i = 0; i < 300 && !fs::exists(world->socket); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_TRUE(fs::exists(world->socket)) << read_file(world->root / "remote.log");
    }
    static void TearDownTestSuite() {
        if (world != nullptr) {
            world->remote.reset();
            world->sshd.reset();
            if (!world->root.empty()) fs::remove_all(world->root);
        }
        delete world;
        world = nullptr;
    }
    void SetUp() override {
        if (!world->skip.empty()) GTEST_SKIP() << world->skip;
        ASSERT_TRUE(world->remote && world->remote->alive())
            << read_file(world->root / "remote.log");
    }
    void TearDown() override {
        if (world->remote && !world->remote->alive()) {
            ADD_FAILURE() << "the window ended:\n" << read_file(world->root / "remote.log");
        }
    }

    static std::string connection_id() { return "remote.connection:" + world->id.to_string(); }
    static std::string session_id() { return "remote.session:" + world->id.to_string(); }

    // Connects, trusting the sshd's key first when the window has not pinned it yet.
    static void connect_trusted() {
        Finished first = ctl({"connect", std::string(kName)});
        if (first.status == 0) return;
        ASSERT_EQ(first.status, 1) << first.err;
        ASSERT_NE(first.err.find("needs explicit trust"), std::string::npos) << first.err;
        Finished trust = ctl({"invoke", "test SSHD", "trust-host-key", "--yes"});
        ASSERT_EQ(trust.status, 0) << trust.err;
        Finished again = ctl({"connect", world->id.to_string()});
        ASSERT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(again.out, "Connected\n");
    }
};

TEST_F(RunningRemoteTest, ListsTheSavedConnection) {
    Finished table = ctl({"list"});
    ASSERT_EQ(table.status, 0) << table.err;
    EXPECT_NE(table.out.find("LABEL"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("Remote connections"), std::string::npos) << table.out;
    const auto row = table.out.find(std::string(kName));
    ASSERT_NE(row, std::string::npos) << table.out;
    const std::string line = table.out.substr(row, table.out.find('\n', row) - row);
    EXPECT_NE(line.find(connection_id()), std::string::npos) << line;
    EXPECT_NE(line.find("open, connect, rename, favorite, delete"), std::string::npos) << line;

    const Json tree = listed();
    const Json* connection = find_child(tree, connection_id());
    ASSERT_NE(connection, nullptr) << tree.dump(2);
    EXPECT_EQ((*connection)["kind"], "remote.connection");
    const Json& connect = (*connection)["actions"][1];
    EXPECT_EQ(connect["id"], "connect");
    EXPECT_EQ(connect["available"], true);
    EXPECT_EQ(connect["contract"], Json::array({"network", "session"}));
    EXPECT_EQ((*connection)["actions"][4]["destructive"], true);
    EXPECT_EQ((*connection)["actions"][2]["parameters"][0]["name"], "value");

    // Scripts can tell the cases apart.
    EXPECT_EQ(ctl({"list", "extra"}).status, 2);
    EXPECT_EQ(ctl({"connect", "no such machine"}).status, 1);
    Environment elsewhere = world->env;
    elsewhere["XDG_RUNTIME_DIR"] = (world->root / "home").string();
    EXPECT_EQ(run_process({REMOTE_CTL_BINARY, "list"}, elsewhere).status, 3);
    // Deleting needs --yes; without it nothing is deleted.
    Finished refused = ctl({"invoke", connection_id(), "delete"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("--yes"), std::string::npos) << refused.err;
    EXPECT_NE(find_child(listed(), connection_id()), nullptr);
}

TEST_F(RunningRemoteTest, ConnectsSendsTextAndDisconnects) {
    connect_trusted();
    const Json tree = listed();
    const Json* session = find_child(tree, session_id());
    ASSERT_NE(session, nullptr) << tree.dump(2);
    EXPECT_EQ((*session)["label"], std::string(kName) + " session");
    EXPECT_EQ((*session)["actions"][1]["available"], true);

    // The shell runs the command: its output, not the typed line, is what we look for.
    Finished sent = ctl({"send", "test sshd", "echo hel''lo", "--enter"});
    ASSERT_EQ(sent.status, 0) << sent.err;
    EXPECT_EQ(sent.out, "Sent\n");
    bool seen = false;
    std::vector<std::string> texts;
    for (int i = 0; i < 100 && !seen; ++i) {
        texts = painted_texts();
        seen = std::ranges::any_of(texts, [](const std::string& t) {
            return t.find("hello") != std::string::npos && t.find("hel''lo") == std::string::npos;
        });
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::string all;
    for (const std::string& t : texts) all += t + "|";
    EXPECT_TRUE(seen) << all;

    Finished gone = ctl({"disconnect"});
    ASSERT_EQ(gone.status, 0) << gone.err;
    EXPECT_EQ(gone.out, "Disconnected\n");
    EXPECT_EQ(find_child(listed(), session_id()), nullptr);
    Finished late = ctl({"send", "test sshd", "ls"});
    EXPECT_EQ(late.status, 1);
    EXPECT_EQ(ctl({"disconnect"}).status, 1);
}

TEST_F(RunningRemoteTest, McpClientConnectsAndSendsText) {
    const fs::path client_dir = MCP_CLIENT_DIR;
    if (run_process({"/usr/bin/env", "node", "--version"}, world->env).status != 0) {
        GTEST_SKIP() << "node is not installed; scripts/install-deps installs it";
    }
    if (!fs::exists(client_dir / "node_modules/@modelcontextprotocol/sdk")) {
        GTEST_SKIP() << "the MCP SDK is not installed in " << client_dir
                     << "; scripts/install-deps installs it";
    }
    connect_trusted();
    ASSERT_EQ(ctl({"disconnect"}).status, 0);
    // The script must sit beside node_modules for node to resolve the SDK.
    fs::copy_file(fs::path(REMOTE_SOURCE_DIR) / "apps/remote/tests/ctl/mcp/mcp_client.mjs",
                  client_dir / "mcp_client.mjs", fs::copy_options::overwrite_existing);
    Finished node = run_process({"/usr/bin/env", "node", (client_dir / "mcp_client.mjs").string(),
                                 REMOTE_CTL_BINARY, world->id.to_string(), "echo mc''p\r"},
                                world->env, {}, std::chrono::seconds(180));
    ASSERT_EQ(node.status, 0) << node.err;
    const Json summary = Json::parse(node.out, nullptr, false);
    ASSERT_TRUE(summary.is_object()) << node.out << node.err;
    ASSERT_FALSE(summary.contains("error")) << summary["error"] << "\n" << node.err;

    EXPECT_EQ(summary["server"]["name"], "remote-ctl");
    EXPECT_EQ(summary["capabilities"]["tools"]["listChanged"], true);
    const Json& connect = summary["connectTool"];
    EXPECT_EQ(connect["inputSchema"]["type"], "object");
    EXPECT_EQ(connect["annotations"]["destructiveHint"], false);
    EXPECT_NE(connect["description"].get<std::string>().find("Open a live session"),
              std::string::npos);
    EXPECT_EQ(summary["deleteAnnotations"]["destructiveHint"], true);
    EXPECT_EQ(summary["connect"]["isError"], false) << summary["connect"].dump();
    EXPECT_EQ(summary["connect"]["structuredContent"]["outcome"], "completed");
    EXPECT_GE(summary["listChanged"].get<int>(), 1);
    EXPECT_EQ(summary["sendTool"]["inputSchema"]["properties"]["text"]["type"], "string");
    EXPECT_EQ(summary["send"]["isError"], false) << summary["send"].dump();
    EXPECT_EQ(summary["badArgument"]["isError"], true);
    EXPECT_EQ(summary["disconnect"]["isError"], false);
    EXPECT_EQ(find_child(listed(), session_id()), nullptr);
}

}  // namespace
}  // namespace remote::testing
