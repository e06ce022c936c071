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

#include <grp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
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

// Returns the variable's value when it is set, even if empty; the fallback is used only when it is
// absent.
std::string env_or(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v != nullptr ? v : fallback;
}

// Reads the whole file as text; a missing or unreadable file gives an empty string, so failure
// messages that attach the window's log still print.
std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs the control tool with the suite's environment, so it finds the window through the same
// XDG_RUNTIME_DIR; `input` is passed to the process along with it.
Finished ctl(std::vector<std::string> args, const std::string& input = {}) {
    args.insert(args.begin(), REMOTE_CTL_BINARY);
    return run_process(args, world->env, input);
}

// Returns a connected descriptor, or -1 when the connect fails, in which case the socket is closed
// first; a path longer than sun_path is cut to fit.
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
std::optional<std::string> read_line(int fd, std::string& buffer, std::chrono::milliseconds limit) {
    // One deadline for the whole call, so repeated short polls cannot stretch the wait past
    // `limit`.
    const Clock::time_point deadline = Clock::now() + limit;
    for (;;) {
        // Bytes after the newline stay in `buffer` for the next call, which is why callers on one
        // connection must keep passing the same buffer.
        if (auto nl = buffer.find('\n'); nl != std::string::npos) {
            std::string line = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        // A poll time-out or error just loops back; the deadline check above then ends the wait.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[65536];
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        // Zero means the peer closed the connection and a negative value is an error; either way
        // any partial line stays unreturned in `buffer`.
        if (n <= 0) return std::nullopt;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

// One request on a fresh connection.
std::optional<Json> ask(const std::string& line) {
    // Opens a new connection for each request, so state kept per connection in the window never
    // carries over between calls.
    int fd = connect_socket(world->socket);
    if (fd < 0) return std::nullopt;
    std::string request = line + "\n";
    (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string buffer;
    auto response = read_line(fd, buffer, std::chrono::seconds(10));
    ::close(fd);
    if (!response) return std::nullopt;
    // Parsing without exceptions: a malformed answer comes back as a discarded value rather than
    // throwing, and the caller's checks then fail.
    return Json::parse(*response, nullptr, false);
}

// The texts the window paints now, as the test-only inspection reports them.
std::vector<std::string> painted_texts() {
    std::vector<std::string> texts;
    // Works only because the window was started with VORN_CONTROL_INSPECT set; any failure yields
    // an empty list, so callers can simply poll again.
    auto response = ask(R"({"id":1,"method":"inspect"})");
    if (!response || !(*response)["ok"].get<bool>()) return texts;
    for (const Json& run : (*response)["result"]["texts"]) texts.push_back(run["text"]);
    return texts;
}

// EXPECT rather than ASSERT, so a failed list is reported but the caller still gets a value, which
// is a discarded one when the output is not JSON.
Json listed() {
    Finished list = ctl({"list", "--json"});
    EXPECT_EQ(list.status, 0) << list.err;
    return Json::parse(list.out, nullptr, false);
}

// Looks only under the first resource, which these tests treat as the root holding connections and
// sessions; returns a pointer into `tree`, so `tree` must outlive it.
const Json* find_child(const Json& tree, const std::string& id) {
    for (const Json& child : tree["resources"][0]["children"]) {
        if (child["id"] == id) return &child;
    }
    return nullptr;
}

// The connections as listed, without the session (which the tests open and close).
Json saved_connections() {
    // Keeps only connection entries, so two snapshots compare equal whether or not a session
    // happened to be open at either time.
    Json out = Json::array();
    const Json tree = listed();
    for (const Json& child : tree["resources"][0]["children"]) {
        if (child["kind"] == "remote.connection") out.push_back(child);
    }
    return out;
}

// A client that keeps one connection and measures each answer.
class Probe {
  public:
    // A failed connect leaves fd_ at -1; ok() reports that, and ask() then fails at send with no
    // further check.
    Probe() : fd_(connect_socket(world->socket)) {}
    ~Probe() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    // The response, and how long it took.
    std::optional<Json> ask(const std::string& line, double* millis = nullptr) {
        // The time covers the send as well as the wait for the answer, so it is the full round
        // trip a client sees.
        const Clock::time_point start = Clock::now();
        std::string request = line + "\n";
        if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) < 0) return std::nullopt;
        // Uses the member buffer_, so a reply that arrives together with the tail of an earlier
        // one is not lost between calls.
        auto response = read_line(fd_, buffer_, std::chrono::seconds(10));
        if (millis != nullptr) {
            *millis = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        }
        if (!response) return std::nullopt;
        return Json::parse(*response, nullptr, false);
    }

  private:
    int fd_ = -1;
    std::string buffer_;
};

// Both values are in milliseconds.
struct Latency {
    double median = 0;
    double worst = 0;
};

// Frames painted on request (each "inspect" paints one) and timed from outside.
Latency frame_latency(Probe& probe, int frames) {
    std::vector<double> times;
    for (int i = 0; i < frames; ++i) {
        double ms = 0;
        auto response = probe.ask(R"({"id":1,"method":"inspect"})", &ms);
        // Any failed frame gives 1e9 for both values, so the callers' latency limits fail instead
        // of hiding the error.
        if (!response || !(*response)["ok"].get<bool>()) return {1e9, 1e9};
        times.push_back(ms);
    }
    std::ranges::sort(times);
    // Upper median after sorting: with 20 frames it is the eleventh time, index 10, and with 10 it
    // is index 5.
    return {times[times.size() / 2], times.back()};
}

class RunningRemoteTest : public ::testing::Test {
  protected:
    // A GTEST_SKIP here would not reach the tests, so the reason is stored in `skip` and each
    // SetUp skips on it. An ASSERT here leaves only this function, which is why SetUp checks again
    // that the window is alive.
    static void SetUpTestSuite() {
        world = new World;
        auto sshd = Sshd::start();
        if (!sshd) {
            world->skip = "no sshd for this test: " + sshd.error();
            return;
        }
        world->sshd = std::move(*sshd);
        // mkdtemp replaces the six X characters in place, so `templ` names the created directory
        // afterwards.
        std::string templ = (fs::temp_directory_path() / "remote-ctl-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        world->root = templ;
        world->runtime = world->root / "runtime";
        // Mode 0700 matters: the window refuses runtime directories that are not private, as the
        // last test shows.
        for (const char* dir : {"runtime", "data", "state", "home"}) {
            fs::create_directories(world->root / dir);
            ::chmod((world->root / dir).c_str(), 0700);
        }
        // The path where the window is expected to create its socket under XDG_RUNTIME_DIR; the
        // tests wait for it and later change its mode.
        world->socket = world->runtime / "vorn/remote/control.sock";

        // The saved connection, written where the window will find it.
        {
            // These paths lie under the data and state directories given to the window below as
            // XDG_DATA_HOME and XDG_STATE_HOME, so the profile saved here is the one the window
            // loads. The lambda drops the store's messages.
            auto store = vorn_ui::persist::Store::open_at(
                {world->root / "data/vorn/remote/connections", world->root / "state/vorn/remote"},
                [](std::string_view) {});
            ASSERT_TRUE(store.has_value()) << store.error();
            ConnectionProfile p;
            p.id = Uuid::random();
            p.name = std::string(kName);
            p.host = "127.0.0.1";
            // Port, user and password all come from the fixture, so the window signs in with
            // password auth to this sshd only.
            p.port = world->sshd->port();
            p.user = world->sshd->user();
            p.kind = ConnectionKind::Ssh;
            p.auth = AuthMethod::Password;
            write_profile((*store)->document(), p);
            ASSERT_TRUE((*store)->save().has_value());
            world->id = p.id;
        }

        // A small environment built from scratch, so nothing from the developer's own session,
        // such as their runtime directory or display, reaches the window or the tool.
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
        world->remote =
            std::make_unique<Running>(std::vector<std::string>{REMOTE_BINARY}, world->env,
                                      (world->root / "remote.log").string());
        // Waits up to 300 × 100 ms, that is 30 s, for the window to create its socket.
        for (int i = 0; i < 300 && !fs::exists(world->socket); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_TRUE(fs::exists(world->socket)) << read_file(world->root / "remote.log");
    }
    static void TearDownTestSuite() {
        if (world != nullptr) {
            // The window is stopped first, then the sshd, and only then is `root`, which holds the
            // socket and logs, removed.
            world->remote.reset();
            world->sshd.reset();
            if (!world->root.empty()) fs::remove_all(world->root);
        }
        delete world;
        world = nullptr;
    }
    void SetUp() override {
        // Set when SetUpTestSuite could not start an sshd.
        if (!world->skip.empty()) GTEST_SKIP() << world->skip;
        ASSERT_TRUE(world->remote && world->remote->alive())
            << read_file(world->root / "remote.log");
    }
    void TearDown() override {
        // A window that died during a test fails that test, with its log attached.
        if (world->remote && !world->remote->alive()) {
            ADD_FAILURE() << "the window ended:\n" << read_file(world->root / "remote.log");
        }
    }

    // Resource ids are the kind, a colon and the saved profile's id; the session shares the
    // profile's id.
    static std::string connection_id() { return "remote.connection:" + world->id.to_string(); }
    static std::string session_id() { return "remote.session:" + world->id.to_string(); }

    // Connects, trusting the sshd's key first when the window has not pinned it yet.
    static void connect_trusted() {
        // One window serves the whole suite, so after the first trust this succeeds at once and
        // the later tests return here.
        Finished first = ctl({"connect", std::string(kName)});
        if (first.status == 0) return;
        ASSERT_EQ(first.status, 1) << first.err;
        ASSERT_NE(first.err.find("needs explicit trust"), std::string::npos) << first.err;
        // The label is given in another case than kName, so the test depends on labels being
        // matched without regard to case.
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
    // If the row is the last line without a newline, find returns npos and substr takes the rest
    // of the output.
    const std::string line = table.out.substr(row, table.out.find('\n', row) - row);
    EXPECT_NE(line.find(connection_id()), std::string::npos) << line;
    EXPECT_NE(line.find("open, connect, rename, favorite, delete"), std::string::npos) << line;

    const Json tree = listed();
    const Json* connection = find_child(tree, connection_id());
    ASSERT_NE(connection, nullptr) << tree.dump(2);
    EXPECT_EQ((*connection)["kind"], "remote.connection");
    // Action indexes follow the order shown in the table row: 0 open, 1 connect, 2 rename, 3
    // favorite, 4 delete.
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
    // The home directory holds no socket, so the tool finds no window there.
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
    // Polls up to 100 × 100 ms, that is 10 s, for the output to be painted.
    for (int i = 0; i < 100 && !seen; ++i) {
        texts = painted_texts();
        seen = std::ranges::any_of(texts, [](const std::string& t) {
            return t.find("hello") != std::string::npos && t.find("hel''lo") == std::string::npos;
        });
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::string all;
    // Joins what was painted last with '|' so a failure shows the whole screen.
    for (const std::string& t : texts) all += t + "|";
    EXPECT_TRUE(seen) << all;

    Finished gone = ctl({"disconnect"});
    ASSERT_EQ(gone.status, 0) << gone.err;
    EXPECT_EQ(gone.out, "Disconnected\n");
    EXPECT_EQ(find_child(listed(), session_id()), nullptr);
    // With the session gone, sending fails, and a second disconnect fails too because there is
    // nothing to close.
    Finished late = ctl({"send", "test sshd", "ls"});
    EXPECT_EQ(late.status, 1);
    EXPECT_EQ(ctl({"disconnect"}).status, 1);
}

TEST_F(RunningRemoteTest, WorkOfAVanishedClientIsCancelledOrSeenToItsEnd) {
    connect_trusted();
    // Starts from no session, with the host key already pinned, so the background connect below
    // can run without a trust prompt.
    ASSERT_EQ(ctl({"disconnect"}).status, 0);
    // Starts background work on a connection of its own and goes away at once.
    auto start_and_vanish = [](const std::string& resource, const std::string& action,
                               const Json& args) {
        // The Probe is destroyed when the lambda returns, which closes its connection right after
        // the first answer.
        Probe probe;
        ASSERT_TRUE(probe.ok());
        Json request = {{"id", 1},          {"method", "invoke"}, {"resource", resource},
                        {"action", action}, {"args", args},       {"background", true}};
        auto response = probe.ask(request.dump());
        ASSERT_TRUE(response.has_value());
        // An ASSERT here leaves only the lambda; the test goes on after it.
        ASSERT_EQ((*response)["ok"], true) << response->dump();
    };

    // A connection attempt left behind is cancelled: no session stays.
    start_and_vanish(connection_id(), "connect", Json::object());
    bool ended = false;
    // Waits up to 50 × 100 ms, that is 5 s, for the abandoned connect to leave no session.
    for (int i = 0; i < 50 && !ended; ++i) {
        ended = find_child(listed(), session_id()) == nullptr;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(ended);

    // Text being delivered cannot be taken back, but it does not keep the next request out.
    Finished connected = ctl({"connect", std::string(kName)});
    ASSERT_EQ(connected.status, 0) << connected.err;
    // The \r acts as Enter for the shell.
    start_and_vanish(session_id(), "send-text", {{"text", "true\r"}});
    // Succeeds only if the abandoned send does not keep the session busy.
    Finished sent = ctl({"send", std::string(kName), "true", "--enter"});
    EXPECT_EQ(sent.status, 0) << sent.err;
    EXPECT_EQ(ctl({"disconnect"}).status, 0);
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
    // Starts with no session, so the MCP client's own connect is what creates one.
    ASSERT_EQ(ctl({"disconnect"}).status, 0);
    // The script must sit beside node_modules for node to resolve the SDK.
    fs::copy_file(fs::path(REMOTE_SOURCE_DIR) / "apps/remote/tests/ctl/mcp/mcp_client.mjs",
                  client_dir / "mcp_client.mjs", fs::copy_options::overwrite_existing);
    // Arguments to the script: the tool binary, the saved connection's id, and text ending in \r
    // for Enter. It reports one JSON summary on stdout and has up to 180 s.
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
    // The script counts list-changed notifications; at least one is expected from the session
    // appearing or going away.
    EXPECT_GE(summary["listChanged"].get<int>(), 1);
    EXPECT_EQ(summary["sendTool"]["inputSchema"]["properties"]["text"]["type"], "string");
    EXPECT_EQ(summary["send"]["isError"], false) << summary["send"].dump();
    EXPECT_EQ(summary["badArgument"]["isError"], true);
    EXPECT_EQ(summary["disconnect"]["isError"], false);
    // The MCP disconnect left no session behind.
    EXPECT_EQ(find_child(listed(), session_id()), nullptr);
}

TEST_F(RunningRemoteTest, HostileLocalClientsChangeNothingAndDoNotStallTheWindow) {
    // Taken before any hostile request, so the last check proves none of them changed the saved
    // connections.
    const Json before = saved_connections();
    Probe probe;
    ASSERT_TRUE(probe.ok());
    // Baseline frame times with nothing else connected, printed later next to the flooded numbers.
    const Latency quiet = frame_latency(probe, 20);

    // Malformed and mistaken requests each get an error answer on a connection that stays up.
    const std::string conn = connection_id();
    const std::vector<std::pair<std::string, std::string>> mistakes = {
        {"{not json", "bad_request"},
        {"[]", "bad_request"},
        {R"({"id":1,"method":"invoke","resource":"remote.connection:nope","action":"delete","confirm":true})",
         "unknown_resource"},
        {R"({"id":1,"method":"invoke","resource":")" + conn + R"(","action":"explode"})",
         "unknown_action"},
        {R"({"id":1,"method":"invoke","resource":")" + conn +
             R"(","action":"rename","args":{"value":["x"]}})",
         "invalid_arguments"},
        {R"({"id":1,"method":"invoke","resource":")" + conn +
             R"(","action":"rename","args":{"name":"x"}})",
         "invalid_arguments"},
        {R"({"id":1,"method":"invoke","resource":")" + conn + R"(","action":"delete"})",
         "confirmation_required"},
        {R"({"id":1,"method":"poll","token":"00000000000000000000000000000000"})", "failed"},
        {R"({"id":1,"method":"shutdown"})", "unknown_method"},
    };
    for (const auto& [line, code] : mistakes) {
        SCOPED_TRACE(line);
        auto response = probe.ask(line);
        // ASSERT stops the test if the probe's connection was dropped, since every mistake must
        // leave it open.
        ASSERT_TRUE(response.has_value());
        EXPECT_EQ((*response)["ok"], false);
        EXPECT_EQ((*response)["error"]["code"], code);
    }

    // Now the flood: clients that say nothing, half a line, 100 MB without an end, and 1,000
    // connections at once, while the probe keeps asking for frames.
    std::vector<int> idle;
    // idle[0] and idle[2] never send anything, and idle[1] gets only the start of a request.
    for (int i = 0; i < 3; ++i) idle.push_back(connect_socket(world->socket));
    (void)!::send(idle[1], "{\"id\":", 6, MSG_NOSIGNAL);
    std::atomic<bool> stop{false};
    std::atomic<long long> huge_sent{0};
    std::atomic<bool> huge_answered{false};
    // Connected before the thousand, so the window has taken them in when those arrive.
    const int huge_fd = connect_socket(world->socket);
    // A full round trip on the probe after huge_fd connected shows the window has handled events
    // since that connect.
    ASSERT_TRUE(probe.ask(R"({"id":1,"method":"list"})").has_value());
    std::thread huge([&] {
        const int fd = huge_fd;
        if (fd < 0) return;
        const std::string chunk(1 << 20, 'x');
        // A 200 ms send time-out turns a full socket into EAGAIN, so the loop can see `stop`
        // instead of blocking forever.
        timeval timeout{0, 200000};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        // Sends 1 MiB at a time up to 100 MiB, that is 104,857,600 bytes, of 'x' with no newline.
        while (!stop && huge_sent < 100LL * 1024 * 1024) {
            ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
            // Any other error, such as the window closing the connection, ends the sending; then
            // the answer is read.
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
            if (n > 0) huge_sent += n;
        }
        std::string buffer;
        auto answer = read_line(fd, buffer, std::chrono::seconds(5));
        // Counts only an answer that names the over-long line.
        huge_answered = answer && answer->find("request line is too long") != std::string::npos;
        ::close(fd);
    });
    std::atomic<int> refused{0};
    std::atomic<bool> many_done{false};
    std::thread many([&] {
        // In batches, so this process stays within its descriptor limit: connections beyond the
        // window's cap are closed by it without an answer.
        for (int batch = 0; batch < 10 && !stop; ++batch) {
            std::vector<pollfd> fds;
            for (int i = 0; i < 100; ++i) {
                int fd = connect_socket(world->socket);
                if (fd < 0) {
                    ++refused;
                } else {
                    fds.push_back(pollfd{fd, POLLIN, 0});
                }
            }
            const Clock::time_point until = Clock::now() + std::chrono::seconds(1);
            std::vector<bool> counted(fds.size(), false);
            while (Clock::now() < until) {
                // Polls in 100 ms steps for up to one second per batch.
                if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
                for (std::size_t i = 0; i < fds.size(); ++i) {
                    char byte = 0;
                    // recv returning 0 means the window closed the connection unanswered. A closed
                    // descriptor can still report POLLHUP with events cleared, so `counted` keeps
                    // it from being counted twice.
                    if (!counted[i] && fds[i].revents != 0 &&
                        ::recv(fds[i].fd, &byte, 1, MSG_DONTWAIT) == 0) {
                        counted[i] = true;
                        ++refused;
                        fds[i].events = 0;
                    }
                }
            }
            // Connections the window kept are closed here, making room for the next batch.
            for (const pollfd& p : fds) ::close(p.fd);
        }
        many_done = true;
    });
    Latency flooded;
    const Clock::time_point flood_limit = Clock::now() + std::chrono::seconds(60);
    // At least three rounds of ten frames, then more while the connection flood runs, for at most
    // 60 s.
    for (int round = 0; round < 3 || (!many_done && Clock::now() < flood_limit); ++round) {
        const Latency some = frame_latency(probe, 10);
        // Keeps the worst of each round, both worst time and median, so one bad round is enough to
        // fail.
        flooded.worst = std::max(flooded.worst, some.worst);
        flooded.median = std::max(flooded.median, some.median);
    }
    // Tells both threads to stop early if they are still running after the timing loop.
    stop = true;
    huge.join();
    many.join();
    for (int fd : idle) ::close(fd);

    std::printf(
        "frame round trip, quiet: median %.1f ms, worst %.1f ms; flooded: worst median of ten %.1f "
        "ms, "
        "worst %.1f ms; %lld bytes of one unfinished line sent; %d of 1000 connections "
        "refused\n",
        quiet.median, quiet.worst, flooded.median, flooded.worst, static_cast<long long>(huge_sent),
        refused.load());
    EXPECT_TRUE(huge_answered);
    // Fewer than 100 MiB sent means the window stopped taking the endless line.
    EXPECT_LT(huge_sent, 100LL * 1024 * 1024) << "the endless line was never cut off";
    // The cap leaves about ten places per batch of a hundred.
    EXPECT_GE(refused.load(), 800);
    // Sanitizer build on a shared two-core machine: generous, but a blocked loop takes seconds.
    EXPECT_LT(flooded.worst, 1000.0);
    // Taken from the worst ten-frame round, so it catches a sustained slowdown, not just one slow
    // frame.
    EXPECT_LT(flooded.median, 200.0);

    // Nothing above changed, renamed or deleted the saved connection.
    EXPECT_EQ(saved_connections(), before);
}

TEST_F(RunningRemoteTest, OtherUsersAreRefused) {
    // The sshd's user serves as the other local user; becoming it in the child needs the
    // privileges to change user.
    const passwd* other = ::getpwnam(world->sshd->user().c_str());
    ASSERT_NE(other, nullptr);
    const uid_t uid = other->pw_uid;
    const gid_t gid = other->pw_gid;
    // Tries the socket as the other user; returns what it saw.
    auto attempt = [&]() -> std::string {
        int pipe_fds[2];
        if (::pipe(pipe_fds) != 0) return "pipe";
        const pid_t pid = ::fork();
        // Child: the group list and gid are dropped before the uid, because after setuid the
        // process could no longer change them.
        if (pid == 0) {
            ::close(pipe_fds[0]);
            std::string seen;
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
                seen = "could not become the other user";
            } else {
                int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                sockaddr_un addr{};
                addr.sun_family = AF_UNIX;
                std::strncpy(addr.sun_path, world->socket.c_str(), sizeof addr.sun_path - 1);
                if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
                    // EACCES comes from the directories' 0700 modes before the socket is even
                    // reached.
                    seen = errno == EACCES ? "denied" : "connect failed";
                } else {
                    const char request[] = "{\"id\":1,\"method\":\"list\"}\n";
                    (void)!::send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
                    pollfd p{fd, POLLIN, 0};
                    char byte = 0;
                    // Waits up to 5 s for either an answer or a close.
                    if (::poll(&p, 1, 5000) <= 0) {
                        seen = "no answer";
                    } else {
                        // Closed unread: an orderly end, or a reset when the window closed it
                        // with the request still unread in its buffer.
                        const ssize_t got = ::recv(fd, &byte, 1, 0);
                        const bool closed = got == 0 || (got < 0 && errno == ECONNRESET);
                        seen = closed ? "closed" : "answered";
                    }
                }
            }
            (void)!::write(pipe_fds[1], seen.data(), seen.size());
            ::_exit(0);
        }
        ::close(pipe_fds[1]);
        // Empty if the child wrote nothing, for example if it crashed before writing.
        char buffer[64] = {};
        ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
        ::close(pipe_fds[0]);
        ::waitpid(pid, nullptr, 0);
        return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    };
    // The private directory keeps the other user out; even with the way opened, the window
    // checks who connected and closes without a word.
    EXPECT_EQ(attempt(), "denied");
    // Search-only 0711 on each directory on the way, plus 0666 on the socket, lets the other user
    // reach and connect to it.
    const std::vector<fs::path> dirs = {world->root, world->runtime, world->runtime / "vorn",
                                        world->runtime / "vorn/remote"};
    for (const fs::path& d : dirs) ::chmod(d.c_str(), 0711);
    ::chmod(world->socket.c_str(), 0666);
    // Modes are put back before the check, so a failure here does not leave the socket open to
    // others for later tests.
    const std::string opened = attempt();
    for (const fs::path& d : dirs) ::chmod(d.c_str(), 0700);
    ::chmod(world->socket.c_str(), 0600);
    EXPECT_EQ(opened, "closed");
}

TEST_F(RunningRemoteTest, UnsafeOrMissingRuntimeDirectoriesGetNoSocket) {
    // Each case prepares its own runtime directory and names the message the window must log for
    // it.
    struct Case {
        std::string name;
        // Null means XDG_RUNTIME_DIR is removed from the environment instead of set.
        std::function<void(const fs::path&)> prepare;  // given the runtime directory
        std::string said;                              // on stderr
    };
    const std::vector<Case> cases = {
        {"symlinked",
         [](const fs::path& runtime) {
             // vorn itself is private, so only the symlink at vorn/remote is what makes the case
             // unsafe.
             fs::create_directories(runtime / "vorn");
             ::chmod((runtime / "vorn").c_str(), 0700);
             fs::create_directories(runtime / "elsewhere");
             fs::create_directory_symlink(runtime / "elsewhere", runtime / "vorn/remote");
         },
         "must be a private directory owned by this user"},
        {"group-writable",
         [](const fs::path& runtime) {
             fs::create_directories(runtime / "vorn/remote");
             ::chmod((runtime / "vorn").c_str(), 0700);
             ::chmod((runtime / "vorn/remote").c_str(), 0770);
         },
         "must be a private directory owned by this user"},
        {"unset", nullptr, "XDG_RUNTIME_DIR is not set"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A separate directory per case, so the suite's window and its socket are not disturbed.
        const fs::path runtime = world->root / ("runtime-" + c.name);
        fs::create_directories(runtime);
        ::chmod(runtime.c_str(), 0700);
        Environment env = world->env;
        if (c.prepare) {
            c.prepare(runtime);
            env["XDG_RUNTIME_DIR"] = runtime.string();
        } else {
            env.erase("XDG_RUNTIME_DIR");
        }
        const fs::path log = world->root / ("remote-" + c.name + ".log");
        std::string text;
        {
            // A second window with its own log. It is stopped when this block ends, before the log
            // is checked again.
            Running second({REMOTE_BINARY}, env, log.string());
            // Waits up to 200 × 50 ms, that is 10 s, for the log to mention the control socket.
            for (int i = 0; i < 200 && text.find("control socket") == std::string::npos; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                text = read_file(log);
            }
            // Without a socket the window must keep running; it only reports the problem.
            EXPECT_TRUE(second.alive()) << text;
        }
        EXPECT_NE(text.find("is not serving its control socket"), std::string::npos) << text;
        EXPECT_NE(text.find(c.said), std::string::npos) << text;
        std::size_t said = 0;
        // Counts every mention by moving one character past each match; exactly one means the
        // problem is logged once, not repeated.
        for (std::size_t at = 0; (at = text.find("control socket", at)) != std::string::npos;
             ++at) {
            ++said;
        }
        EXPECT_EQ(said, 1u) << text;
        // The symlink target must not get a socket through the link, and neither must the expected
        // place.
        EXPECT_FALSE(fs::exists(runtime / "elsewhere/control.sock"));
        EXPECT_FALSE(fs::exists(runtime / "vorn/remote/control.sock"));
    }
}

}  // namespace
}  // namespace remote::testing
