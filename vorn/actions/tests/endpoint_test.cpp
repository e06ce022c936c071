/*
 * Tests the control endpoint in two layers. First, handle_request is fed JSON request lines
 * directly against FakeHost, which records every encoded action it runs and every poll it gets, so
 * refused requests can be shown never to reach the host. Then ControlEndpoint is opened on a real
 * Unix socket inside a temporary XDG_RUNTIME_DIR, and the tests drive it by calling poll_once
 * between their own sends and reads. They cover framing, the socket's permissions, refusal of
 * unsafe directories, client limits, idle time-outs and cancelling background work a client left
 * behind.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <thread>

#include "vorn/actions/endpoint.h"

namespace vorn_actions::endpoint {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// A small application: one list resource with a fixed action, a parameterised one, a
// destructive one and an unavailable one.
class FakeHost : public ControlHost {
  public:
    // The order of the child's actions matters: ListsTheTree reads them by index as rename,
    // delete, connect.
    std::vector<Resource> resources() override {
        std::vector<Resource> tree;
        tree.push_back(
            Resource("app.root", "app.list", "Things")
                .with_action(ActionSpec("open", "Open", EncodedAction{"app.operation", "\"Open\""})
                                 .with_class(ActionClass::View))
                .with_child(
                    Resource("app.thing:1", "app.thing", "Thing one")
                        .with_action(ActionSpec("rename", "Rename", "app.action",
                                                [](const ActionArgs& a)
                                                    -> std::expected<EncodedAction, std::string> {
                                                    // The payload is built from the "value" argument at
                                                    // invoke time; with no arguments value_or gives "",
                                                    // so the request without args must run "rename:".
                                                    return EncodedAction{
                                                        "app.action",
                                                        "rename:" + a.text("value").value_or("")};
                                                })
                                         .with_param(ParamSpec::text("value").labelled("New name")))
                        .with_action(ActionSpec("delete", "Delete thing",
                                                EncodedAction{"app.action", "delete"})
                                         .destructive())
                        .with_action(ActionSpec("connect", "Connect",
                                                EncodedAction{"app.operation", "connect"})
                                         .with_contract({"network"})
                                         .unavailable("capability_required", "Not allowed here"))));
        return tree;
    }
    // The action is recorded before the payload is checked, so the "fail" and "throw" cases do
    // reach the host; both must come back as the "failed" error code.
    std::expected<Json, std::string> run(const ActionSpec&, const EncodedAction& encoded) override {
        ran.push_back(encoded);
        if (encoded.payload == "rename:fail")
            return std::unexpected(std::string("saved thing is gone"));
        if (encoded.payload == "rename:throw") throw std::runtime_error("bad state");
        return Json{{"outcome", "done"}};
    }
    // Every background start hands out the same token "t1", which poll accepts.
    std::expected<Json, std::string> begin(const ActionSpec&,
                                           const EncodedAction& encoded) override {
        ran.push_back(encoded);
        return Json{{"outcome", "started"}, {"token", "t1"}};
    }
    // The call is recorded first, so the count already includes it: the first poll sees size 1 and
    // reports "running", the second sees 2 and reports "completed". Any token other than "t1" is
    // an error, and cancel wins over the count.
    std::expected<Json, std::string> poll(std::string_view token, bool cancel) override {
        polls.emplace_back(std::string(token), cancel);
        if (token != "t1") return std::unexpected(std::string("no such operation"));
        if (cancel) return Json{{"outcome", "cancelled"}, {"text", "stopped"}};
        return Json{{"outcome", polls.size() < 2 ? "running" : "completed"}};
    }
    std::vector<EncodedAction> ran;
    std::vector<std::pair<std::string, bool>> polls;
};

// handle_request returns the response as text; parsing it lets tests compare fields instead of
// exact strings.
Json ask(FakeHost& host, const std::string& line) {
    return Json::parse(handle_request(host, line));
}

TEST(HandleRequestTest, ListsTheTree) {
    FakeHost host;
    Json response = ask(host, R"({"id":7,"method":"list"})");
    EXPECT_EQ(response["id"], 7);
    EXPECT_EQ(response["ok"], true);
    const Json& root = response["result"]["resources"][0];
    EXPECT_EQ(root["id"], "app.root");
    // ActionClass::View is expected to appear in the listing as the number 2.
    EXPECT_EQ(root["actions"][0]["class"], 2);
    const Json& thing = root["children"][0];
    EXPECT_EQ(thing["label"], "Thing one");
    EXPECT_EQ(thing["actions"][0]["input"]["properties"]["value"]["title"], "New name");
    EXPECT_EQ(thing["actions"][1]["destructive"], true);
    EXPECT_EQ(thing["actions"][2]["unavailable"],
              (Json{{"reason", "capability_required"}, {"message", "Not allowed here"}}));
    EXPECT_EQ(thing["actions"][2]["contract"], Json::array({"network"}));
    // Listing must never run anything on the host.
    EXPECT_TRUE(host.ran.empty());
}

// Each case names the request, the expected error code, and on success the payload the host must
// have received.
TEST(HandleRequestTest, InvokesOnlyWhatMayRun) {
    struct Case {
        std::string request;
        std::string code;     // empty: success
        std::string payload;  // what the host must have run on success
    };
    // The cases include: confirm must be the boolean true ("yes" is refused), wrongly typed or
    // non-object args, a non-scalar id, an id nested 20000 arrays deep, a truncated line, a
    // non-boolean background flag, and poll without a string token. Each must be answered with an
    // error rather than run anything.
    const std::vector<Case> cases = {
        {R"({"id":1,"method":"invoke","resource":"app.root","action":"open"})", "", "\"Open\""},
        {R"({"id":1,"method":"invoke","resource":"app.thing:1","action":"rename","args":{"value":"Lab"}})",
         "", "rename:Lab"},
        {R"({"id":1,"method":"invoke","resource":"app.thing:1","action":"rename"})", "", "rename:"},
        {R"({"id":1,"method":"invoke","resource":"app.thing:1","action":"delete","confirm":true})",
         "", "delete"},
        {R"({"id":1,"method":"invoke","resource":"app.thing:1","action":"delete"})",
         "confirmation_required", ""},
        {R"({"id":1,"method":"invoke","resource":"app.thing:1","action":"delete","confirm":"yes"})",
         "confirmation_required", ""},
        {R"({"id":1,"method":"invoke","resource":"app.thing:1","action":"connect"})", "unavailable",
         ""},
        {R"({"id":1,"method":"invoke","resource":"app.thing:2","action":"rename"})",
         "unknown_resource", ""},
        {R"({"id":1,"method":"invoke","resource":"app.thing:1","action":"open"})", "unknown_action",
         ""},
        {R"({"id":1,"method":"invoke","resource":"app.thing:1","action":"rename","args":{"value":3}})",
         "invalid_arguments", ""},
        {R"({"id":1,"method":"invoke","resource":"app.thing:1","action":"rename","args":["Lab"]})",
         "invalid_arguments", ""},
        {R"({"id":1,"method":"invoke","resource":"app.thing:1"})", "bad_request", ""},
        {R"({"id":1,"method":"invoke","resource":"app.thing:1","action":"rename","args":{"value":"fail"}})",
         "failed", ""},
        {R"({"id":1,"method":"invoke","resource":"app.thing:1","action":"rename","args":{"value":"throw"}})",
         "failed", ""},
        {R"({"id":1,"method":"remove"})", "unknown_method", ""},
        {R"({"id":1})", "bad_request", ""},
        {R"([1,2])", "bad_request", ""},
        {R"({"id":[1],"method":"list"})", "bad_request", ""},
        {R"({"id":)" + std::string(20000, '[') + std::string(20000, ']') + R"(,"method":"list"})",
         "bad_request", ""},
        {R"({"id":1,"method":"list")", "bad_request", ""},
        {R"({"id":1,"method":"invoke","resource":"app.root","action":"open","background":1})",
         "bad_request", ""},
        {R"({"id":1,"method":"poll"})", "bad_request", ""},
        {R"({"id":1,"method":"poll","token":7})", "bad_request", ""},
        {R"({"id":1,"method":"cancel","token":"other"})", "failed", ""},
    };
    // A fresh host per case keeps ran and polls from carrying over between cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        FakeHost host;
        Json response = ask(host, c.request);
        if (c.code.empty()) {
            EXPECT_EQ(response["ok"], true) << response.dump();
            EXPECT_EQ(response["result"]["outcome"], "done");
            ASSERT_EQ(host.ran.size(), 1u);
            EXPECT_EQ(host.ran[0].payload, c.payload);
        } else {
            EXPECT_EQ(response["ok"], false);
            EXPECT_EQ(response["error"]["code"], c.code) << response.dump();
            EXPECT_FALSE(response["error"]["message"].get<std::string>().empty());
            // Only "failed" errors come from the host itself, so only those cases are allowed to
            // have run something.
            if (c.code != "failed") {
                EXPECT_TRUE(host.ran.empty());
            }
        }
    }
}

// One host serves the whole sequence, because the fake's poll result depends on how many polls it
// has already seen.
TEST(HandleRequestTest, StartsAndFollowsBackgroundWork) {
    FakeHost host;
    Json started = ask(
        host,
        R"({"id":1,"method":"invoke","resource":"app.root","action":"open","background":true})");
    EXPECT_EQ(started["result"], (Json{{"outcome", "started"}, {"token", "t1"}}));
    EXPECT_EQ(ask(host, R"({"id":2,"method":"poll","token":"t1"})")["result"]["outcome"],
              "running");
    EXPECT_EQ(ask(host, R"({"id":3,"method":"poll","token":"t1"})")["result"]["outcome"],
              "completed");
    EXPECT_EQ(ask(host, R"({"id":4,"method":"cancel","token":"t1"})")["result"]["text"], "stopped");
    // The cancel request must reach the host as a poll of the same token with cancel set to true.
    EXPECT_EQ(host.polls, (std::vector<std::pair<std::string, bool>>{
                              {"t1", false}, {"t1", false}, {"t1", true}}));
}

// A private runtime directory for one test, restored afterwards.
class EndpointTest : public ::testing::Test {
  protected:
    // mkdtemp replaces the X's with a unique name and creates the directory, so parallel runs do
    // not share a runtime directory.
    void SetUp() override {
        std::string templ = (fs::temp_directory_path() / "endpoint-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        runtime_ = templ;
        // The previous value is saved before overwriting so that TearDown can restore it exactly,
        // including the case where it was unset.
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        if (old) saved_ = old;
        ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    }
    // The environment is restored before the directory is removed; later tests in the same process
    // would otherwise see a runtime path that no longer exists.
    void TearDown() override {
        if (saved_) {
            ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
        fs::remove_all(runtime_);
    }

    // Returns -1 when nothing is listening. Because addr is zero-initialised, copying at most
    // sizeof sun_path - 1 bytes always leaves a terminating NUL.
    static int connect_to(const fs::path& path) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            return -1;
        }
        // A 20 ms receive time-out makes recv fail instead of blocking, so exchange can keep
        // polling the endpoint from this single thread; 100 rounds of it make the two-second
        // bound.
        timeval timeout{0, 20000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        return fd;
    }

    // Polls the endpoint and reads until `lines` lines or the end of the stream arrived, for at
    // most two seconds.
    static std::string exchange(ControlEndpoint& endpoint, FakeHost& host, int fd,
                                std::size_t lines) {
        // A recv that times out returns -1 and simply moves on to the next round, while a return
        // of 0 means the endpoint closed the connection.
        std::string received;
        for (int round = 0; round < 100; ++round) {
            endpoint.poll_once(host);
            char buffer[4096];
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n == 0) break;
            if (n > 0) received.append(buffer, static_cast<std::size_t>(n));
            if (static_cast<std::size_t>(std::count(received.begin(), received.end(), '\n')) >=
                lines) {
                break;
            }
        }
        return received;
    }

    fs::path runtime_;
    std::optional<std::string> saved_;
};

// The socket is expected at <runtime>/vorn/<name>/control.sock, with both directories 0700 and the
// socket 0600.
TEST_F(EndpointTest, ServesRequestLinesOverThePrivateSocket) {
    auto endpoint = ControlEndpoint::open("org.example.test");
    ASSERT_TRUE(endpoint.has_value()) << endpoint.error();
    const fs::path path = (*endpoint)->path();
    EXPECT_EQ(path, runtime_ / "vorn/org.example.test/control.sock");
    struct stat st {};
    for (const char* dir : {"vorn", "vorn/org.example.test"}) {
        ASSERT_EQ(::lstat((runtime_ / dir).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
    }
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A second instance under the same name is refused while this one serves.
    auto second = ControlEndpoint::open("org.example.test");
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), "another instance is already serving " + path.string());

    FakeHost host;
    int fd = connect_to(path);
    ASSERT_GE(fd, 0);
    // Two requests in one write, then a third split across writes.
    const std::string first =
        "{\"id\":1,\"method\":\"list\"}\r\n\n"
        "{\"id\":2,\"method\":\"invoke\",\"resource\":\"app.thing:1\",\"action\":\"rename\","
        "\"args\":{\"value\":\"Lab\"}}\n{\"id\":3,";
    ASSERT_EQ(::send(fd, first.data(), first.size(), 0), static_cast<ssize_t>(first.size()));
    std::string received = exchange(**endpoint, host, fd, 2);
    // 17 is the length of the literal, which completes the third request.
    ASSERT_EQ(::send(fd, "\"method\":\"nope\"}\n", 17, 0), 17);
    received += exchange(**endpoint, host, fd, 1);

    std::vector<Json> responses;
    // Responses are split at each newline; anything after the last newline is ignored.
    for (std::size_t start = 0, nl; (nl = received.find('\n', start)) != std::string::npos;
         start = nl + 1) {
        responses.push_back(Json::parse(received.substr(start, nl - start)));
    }
    ASSERT_EQ(responses.size(), 3u) << received;
    EXPECT_EQ(responses[0]["result"]["resources"][0]["id"], "app.root");
    EXPECT_EQ(responses[1]["id"], 2);
    EXPECT_EQ(responses[1]["ok"], true);
    EXPECT_EQ(responses[2]["error"]["code"], "unknown_method");
    ASSERT_EQ(host.ran.size(), 1u);
    EXPECT_EQ(host.ran[0].payload, "rename:Lab");
    // fds() holds one entry more than there are connected clients: here one client gives 2, and
    // once the only client is dropped it gives 1.
    EXPECT_EQ((*endpoint)->fds().size(), 2u);

    // The endpoint removes its socket file when it goes.
    ::close(fd);
    // Destroying the endpoint through the unique pointer must unlink the socket file.
    endpoint->reset();
    EXPECT_FALSE(fs::exists(path));
}

// 70 KiB with no newline is sent; the endpoint must answer once with "request line is too long"
// and then drop the client.
TEST_F(EndpointTest, DropsClientsWithOverlongLines) {
    auto endpoint = ControlEndpoint::open("app");
    ASSERT_TRUE(endpoint.has_value()) << endpoint.error();
    FakeHost host;
    int fd = connect_to((*endpoint)->path());
    ASSERT_GE(fd, 0);
    const std::string flood(70 * 1024, 'x');
    std::size_t sent = 0;
    for (int round = 0; round < 100 && sent < flood.size(); ++round) {
        // MSG_DONTWAIT keeps send from blocking when the socket buffer is full; the poll_once
        // after each send lets the endpoint drain it.
        ssize_t n = ::send(fd, flood.data() + sent, flood.size() - sent, MSG_DONTWAIT);
        if (n > 0) sent += static_cast<std::size_t>(n);
        (*endpoint)->poll_once(host);
    }
    std::string received = exchange(**endpoint, host, fd, 1);
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(Json::parse(received.substr(0, received.find('\n')))["error"]["message"],
              "request line is too long");
    (*endpoint)->poll_once(host);
    EXPECT_EQ((*endpoint)->fds().size(), 1u);
    ::close(fd);
}

TEST_F(EndpointTest, RefusesUnsafeOrMissingPlaces) {
    // A stale socket file left by an instance that died is replaced.
    for (const char* dir : {"vorn", "vorn/stale", "vorn/file"}) {
        fs::create_directory(runtime_ / dir);
        ::chmod((runtime_ / dir).c_str(), 0700);
    }
    {
        // Binding and then closing leaves a socket file with nobody listening, which is what a
        // crashed instance leaves behind.
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, (runtime_ / "vorn/stale/control.sock").c_str(),
                     sizeof addr.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
    }
    EXPECT_TRUE(ControlEndpoint::open("stale").has_value());

    // A regular file at the socket path must be refused and left in place, not deleted.
    std::ofstream(runtime_ / "vorn/file/control.sock") << "x";
    EXPECT_FALSE(ControlEndpoint::open("file").has_value());
    EXPECT_TRUE(fs::exists(runtime_ / "vorn/file/control.sock"));
    EXPECT_FALSE(ControlEndpoint::open("../escape").has_value());

    // The application's directory replaced by a link to a place another user could reach.
    fs::create_directory(runtime_ / "elsewhere");
    ::chmod((runtime_ / "elsewhere").c_str(), 0700);
    // The symlink's target is private too, yet it must still be refused, and nothing may be
    // created inside the target.
    fs::create_directory_symlink(runtime_ / "elsewhere", runtime_ / "vorn/linked");
    auto linked = ControlEndpoint::open("linked");
    ASSERT_FALSE(linked.has_value());
    EXPECT_EQ(linked.error(), "control endpoint directory " + (runtime_ / "vorn/linked").string() +
                                  " must be a private directory owned by this user");
    EXPECT_FALSE(fs::exists(runtime_ / "elsewhere/control.sock"));

    // A group-accessible 0770 directory is refused even though it is owned by this user.
    fs::create_directory(runtime_ / "vorn/shared");
    ::chmod((runtime_ / "vorn/shared").c_str(), 0770);
    EXPECT_FALSE(ControlEndpoint::open("shared").has_value());
    EXPECT_FALSE(fs::exists(runtime_ / "vorn/shared/control.sock"));

    ::chmod((runtime_ / "vorn").c_str(), 0755);
    auto open_dir = ControlEndpoint::open("app");
    ASSERT_FALSE(open_dir.has_value());
    EXPECT_EQ(open_dir.error(), "control endpoint directory " + (runtime_ / "vorn").string() +
                                    " must be a private directory owned by this user");

    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_FALSE(ControlEndpoint::open("app").has_value());
}

TEST_F(EndpointTest, DropsSilentAndSurplusClientsAndCancelsWhatTheyLeft) {
    // A cap of three clients and a 300 ms idle time-out keep this test short.
    EndpointLimits limits;
    limits.max_clients = 3;
    limits.idle_timeout = std::chrono::milliseconds(300);
    auto endpoint = ControlEndpoint::open("app", limits);
    ASSERT_TRUE(endpoint.has_value()) << endpoint.error();
    FakeHost host;

    // One client starts background work and goes away without following it.
    int starter = connect_to((*endpoint)->path());
    ASSERT_GE(starter, 0);
    const std::string begin =
        R"({"id":1,"method":"invoke","resource":"app.root","action":"open","background":true})"
        "\n";
    ASSERT_EQ(::send(starter, begin.data(), begin.size(), 0), static_cast<ssize_t>(begin.size()));
    EXPECT_NE(exchange(**endpoint, host, starter, 1).find("started"), std::string::npos);
    ::close(starter);
    (*endpoint)->poll_once(host);
    EXPECT_EQ(host.polls, (std::vector<std::pair<std::string, bool>>{{"t1", true}}));

    // Beyond the cap, connections are closed at once.
    std::vector<int> fds;
    // Of five connections, three fit under the cap, so fds() shows 4. The other two see end of
    // stream, while the three accepted ones only time out on recv.
    for (int i = 0; i < 5; ++i) fds.push_back(connect_to((*endpoint)->path()));
    (*endpoint)->poll_once(host);
    EXPECT_EQ((*endpoint)->fds().size(), 4u);
    char byte = 0;
    int closed = 0;
    for (int fd : fds) closed += ::recv(fd, &byte, 1, 0) == 0 ? 1 : 0;
    EXPECT_EQ(closed, 2);

    // Half a line and then silence: dropped after the idle time-out.
    ASSERT_EQ(::send(fds[0], "{\"id\":", 6, 0), 6);
    // The loop waits until every client is gone, not just the one with half a line: the other two
    // never sent anything and also go idle. Up to 100 rounds of 20 ms comfortably exceed the 300
    // ms time-out.
    for (int round = 0; round < 100 && (*endpoint)->fds().size() > 1; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        (*endpoint)->poll_once(host);
    }
    EXPECT_EQ((*endpoint)->fds().size(), 1u);
    for (int fd : fds) ::close(fd);
}

// A burst of 100 requests in one write must not all be answered in one poll.
TEST_F(EndpointTest, AnswersPipelinedRequestsAFewAtATime) {
    auto endpoint = ControlEndpoint::open("app");
    ASSERT_TRUE(endpoint.has_value()) << endpoint.error();
    FakeHost host;
    int fd = connect_to((*endpoint)->path());
    ASSERT_GE(fd, 0);
    std::string burst;
    for (int i = 0; i < 100; ++i)
        burst += R"({"id":1,"method":"list"})"
                 "\n";
    ASSERT_EQ(::send(fd, burst.data(), burst.size(), 0), static_cast<ssize_t>(burst.size()));
    (*endpoint)->poll_once(host);
    // busy() being true after a single poll shows that requests are still queued; it must be false
    // again once all 100 answers have arrived.
    EXPECT_TRUE((*endpoint)->busy());
    std::string received = exchange(**endpoint, host, fd, 100);
    EXPECT_EQ(std::count(received.begin(), received.end(), '\n'), 100);
    EXPECT_FALSE((*endpoint)->busy());
    ::close(fd);
}

}  // namespace
}  // namespace vorn_actions::endpoint
