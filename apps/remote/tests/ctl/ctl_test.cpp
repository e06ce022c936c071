// remote-ctl's commands and the MCP bridge against a scripted window: name matching, the table,
// exit statuses, and the JSON-RPC the bridge speaks.

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <sstream>

#include "commands.h"
#include "mcp.h"

namespace remote::ctl {
namespace {

using Json = nlohmann::json;

// Fixed connection ids. kB is later matched in upper case inside braces, and kC's label mixes
// non-ASCII letters with an escape sequence.
const std::string kA = "0b9d6c1e-3f55-4a8e-9c1d-1a2b3c4d5e6f";
const std::string kB = "7f00aa11-2222-4333-8444-555566667777";
const std::string kC = "9a9a9a9a-1111-4222-8333-444455556666";

// Builds one action record in the shape the window's list answer uses. An unavailable action also
// carries an "unavailable" object, and the table and tool tests expect such actions to be left
// out.
Json action(std::string id, bool available = true, bool destructive = false) {
    Json a = {{"id", id},
              {"label", id + " label"},
              {"class", 1},
              {"contract", Json::array({"network"})},
              {"destructive", destructive},
              {"available", available},
              {"parameters", Json::array()},
              {"input", {{"type", "object"}, {"properties", Json::object()}}}};
    if (!available) a["unavailable"] = {{"reason", "r"}, {"message", "not now"}};
    return a;
}

// Builds a one-root tree: a connection list with an "open" action and three connections. kA's and
// kB's labels differ only in case, which makes that name ambiguous. with_session adds a session
// node for kC; send and disconnect look for that node, and the MCP test counts on it changing the
// tool set.
Json tree(bool with_session = false) {
    // Every connection offers connect, a destructive but available delete, and an unavailable
    // rename, so only connect and delete should surface per connection.
    auto connection = [](const std::string& id, const std::string& label) {
        return Json{{"id", "remote.connection:" + id},
                    {"kind", "remote.connection"},
                    {"label", label},
                    {"actions", Json::array({action("connect"), action("delete", true, true),
                                             action("rename", false)})},
                    {"children", Json::array()}};
    };
    Json children = Json::array({connection(kA, "Lab Router"), connection(kB, "lab router"),
                                 connection(kC, "Ünïcode\x1b[2J")});
    if (with_session) {
        children.push_back({{"id", "remote.session:" + kC},
                            {"kind", "remote.session"},
                            {"label", "Ünïcode session"},
                            {"actions", Json::array({action("disconnect"), action("send-text")})},
                            {"children", Json::array()}});
    }
    return Json::array({{{"id", "remote.connections"},
                         {"kind", "remote.connection-list"},
                         {"label", "Remote connections"},
                         {"actions", Json::array({action("open")})},
                         {"children", children}}});
}

// A window that answers from a script: the tree, and background work that runs `polls` times.
class FakeWindow final : public Service {
  public:
    // Records the request before anything else, so tests can inspect what was sent. A set `answer`
    // takes priority over the script; otherwise the reply is chosen by method.
    std::expected<Json, ClientError> request(Json r) override {
        requests.push_back(r);
        if (answer) return *answer;
        const std::string method = r["method"];
        if (method == "list") {
            return Json{{"id", r["id"]}, {"ok", true}, {"result", {{"resources", tree(session)}}}};
        }
        if (method == "invoke") {
            // A delete without confirm: true is refused with confirmation_required. remote-ctl
            // must turn that refusal into a hint about --yes.
            if (r["action"] == "delete" && !r.value("confirm", false)) {
                return Json{{"id", r["id"]},
                            {"ok", false},
                            {"error", {{"code", "confirmation_required"}, {"message", "x"}}}};
            }
            // Only a background connect starts work and returns a token; every other invoke
            // finishes at once with "done".
            if (r.value("background", false) && r["action"] == "connect") {
                return Json{{"id", r["id"]},
                            {"ok", true},
                            {"result", {{"outcome", "started"}, {"token", "tok"}}}};
            }
            return Json{{"id", r["id"]}, {"ok", true}, {"result", {{"outcome", "done"}}}};
        }
        // poll and cancel share one counter. With polls = 3, calls one and two answer "running"
        // and call three returns final_outcome. Call three also sets `session`, so a later list
        // shows kC's session node. Tests reset `polled` to 0 before starting another background
        // run.
        if (method == "poll" || method == "cancel") {
            if (++polled < polls) {
                return Json{{"id", r["id"]}, {"ok", true}, {"result", {{"outcome", "running"}}}};
            }
            session = true;
            return Json{{"id", r["id"]}, {"ok", true}, {"result", final_outcome}};
        }
        // Any other method fails as a client error, not as an ok:false answer.
        return std::unexpected(ClientError{ClientError::Kind::Failed, "unexpected"});
    }
    // Every request in arrival order; tests read back() to check the last invoke's fields.
    std::vector<Json> requests;
    int polls = 3;
    int polled = 0;
    bool session = false;
    // Result of the finishing poll; tests replace it with a failed outcome to check error
    // reporting.
    Json final_outcome = {{"outcome", "completed"}};
    std::optional<Json> answer;  // when set, the answer to every request, however malformed
};

struct Ran {
    int status;
    std::string out;
    std::string err;
};

// Runs one command with captured streams. A null window makes the connector report NotRunning,
// which tests the status mapping without any service. Each connect yields a new Forward holding
// only the raw pointer, so the command's Service can be destroyed while the FakeWindow and its
// recorded requests stay with the test.
Ran run(const std::vector<std::string>& args, FakeWindow* window) {
    std::ostringstream out, err;
    Connector connect = [&]() -> std::expected<std::unique_ptr<Service>, ClientError> {
        if (window == nullptr) {
            return std::unexpected(ClientError{ClientError::Kind::NotRunning, "not running"});
        }
        // The test keeps the window; the command gets a forwarding handle.
        struct Forward final : Service {
            FakeWindow* w;
            explicit Forward(FakeWindow* w) : w(w) {}
            std::expected<Json, ClientError> request(Json r) override {
                return w->request(std::move(r));
            }
        };
        return std::make_unique<Forward>(window);
    };
    int status = run_command(args, connect, out, err);
    return {status, out.str(), err.str()};
}

// Shows what find_connection accepts: a full resource id, a bare uuid, or a braced upper-case
// uuid. It also matches a label regardless of case, including ü against Ü and j against J inside
// kC's escape sequence. A label shared by two connections is refused, as is an unknown name.
TEST(CtlTest, FindsConnectionsByIdUuidOrName) {
    const Json resources = tree();
    struct Case {
        std::string query;
        std::string id;  // empty: refused
    };
    const std::vector<Case> cases = {
        {"remote.connection:" + kA, kA},
        {kB, kB},
        {"{7F00AA11-2222-4333-8444-555566667777}", kB},
        {"ünïcode\x1b[2j", kC},
        {"lab router", ""},  // two connections share the name
        {"nothing", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        auto found = find_connection(resources, c.query);
        if (c.id.empty()) {
            EXPECT_FALSE(found.has_value());
        } else {
            ASSERT_TRUE(found.has_value()) << found.error();
            EXPECT_EQ((**found)["id"], "remote.connection:" + c.id);
        }
    }
    // Refusing an ambiguous name is not enough: the error must list every matching id, here both
    // kA and kB, so the user can pick one.
    auto ambiguous = find_connection(resources, "LAB ROUTER");
    ASSERT_FALSE(ambiguous.has_value());
    EXPECT_NE(ambiguous.error().find(kA), std::string::npos);
    EXPECT_NE(ambiguous.error().find(kB), std::string::npos);
}

// Each resource row is its id, two spaces, then its available actions comma-separated in tree
// order. The unavailable rename must not appear, and the ESC byte in kC's label must be removed.
TEST(CtlTest, TableShowsAvailableActionsAndNoControlCharacters) {
    const std::string table = resource_table(tree());
    EXPECT_EQ(table.find('\x1b'), std::string::npos);
    EXPECT_NE(table.find("remote.connection:" + kA + "  connect, delete\n"), std::string::npos)
        << table;
    EXPECT_EQ(table.find("rename"), std::string::npos) << table;
}

// Bad usage (no command, an unknown command, send missing its text, list given --arg) gives
// kExitUsage. With no window, the result is kExitNotRunning.
TEST(CtlTest, CommandsReportWithTheirExitStatus) {
    FakeWindow window;
    EXPECT_EQ(run({}, &window).status, kExitUsage);
    EXPECT_EQ(run({"frobnicate"}, &window).status, kExitUsage);
    EXPECT_EQ(run({"send", "x"}, &window).status, kExitUsage);
    EXPECT_EQ(run({"list", "--arg", "a=b"}, &window).status, kExitUsage);
    EXPECT_EQ(run({"list"}, nullptr).status, kExitNotRunning);
    // Neither usage errors nor a missing window may reach the window with a request.
    EXPECT_TRUE(window.requests.empty());

    // The window's confirmation refusal becomes kExitFailed with a message pointing at --yes.
    // Adding --yes sends confirm: true, and the delete then succeeds.
    Ran deleted = run({"invoke", kA, "delete"}, &window);
    EXPECT_EQ(deleted.status, kExitFailed);
    EXPECT_NE(deleted.err.find("--yes"), std::string::npos);
    EXPECT_EQ(run({"invoke", kA, "delete", "--yes"}, &window).status, kExitDone);
    EXPECT_EQ(window.requests.back()["confirm"], true);

    // connect by an ambiguous name fails before invoking, and its error names kB among the
    // candidates.
    Ran ambiguous = run({"connect", "lab router"}, &window);
    EXPECT_EQ(ambiguous.status, kExitFailed);
    EXPECT_NE(ambiguous.err.find(kB), std::string::npos);

    // connect starts background work and polls until the third poll completes, then prints a
    // single "Connected" line.
    Ran connected = run({"connect", kA}, &window);
    EXPECT_EQ(connected.status, kExitDone) << connected.err;
    EXPECT_EQ(connected.out, "Connected\n");
    EXPECT_EQ(window.polled, 3);

    // With the counter reset, the work again ends on the third poll, this time as "failed". Even
    // with --json, the outcome's text must reach standard error after the "remote-ctl: " prefix.
    window.polled = 0;
    window.final_outcome = {{"outcome", "failed"},
                            {"event", "remote.connect_failed"},
                            {"text", "connect: Connection refused"}};
    Ran failed = run({"connect", kA, "--json"}, &window);
    EXPECT_EQ(failed.status, kExitFailed);
    EXPECT_TRUE(failed.err.ends_with("remote-ctl: connect: Connection refused\n")) << failed.err;

    // Send goes to the session of the named connection, and only when one is open.
    window.session = false;
    // The earlier connect left `session` true, so it is cleared to show that send fails when the
    // tree holds no session for kC.
    EXPECT_EQ(run({"send", kC, "ls"}, &window).status, kExitFailed);
    window.session = true;
    // --enter appends a carriage return, and the invoke targets kC's session resource, not its
    // connection.
    Ran sent = run({"send", kC, "ls", "--enter"}, &window);
    EXPECT_EQ(sent.status, kExitDone) << sent.err;
    EXPECT_EQ(window.requests.back()["args"]["text"], "ls\r");
    EXPECT_EQ(window.requests.back()["resource"], "remote.session:" + kC);
    // disconnect without a connection argument reaches kC's session, the only session in the tree.
    EXPECT_EQ(run({"disconnect"}, &window).status, kExitDone);
    EXPECT_EQ(window.requests.back()["resource"], "remote.session:" + kC);
}

// Connects McpServer to the fixture's FakeWindow through a forwarding service and collects every
// outgoing message in sent_. window_ and sent_ are declared before server_, so they are built
// before it and destroyed after it; the server's lambdas capture `this`.
class McpTest : public ::testing::Test {
  protected:
    McpTest()
        : server_(
              [this]() -> std::expected<std::unique_ptr<Service>, ClientError> {
                  struct Forward final : Service {
                      FakeWindow* w;
                      explicit Forward(FakeWindow* w) : w(w) {}
                      std::expected<Json, ClientError> request(Json r) override {
                          return w->request(std::move(r));
                      }
                  };
                  return std::make_unique<Forward>(&window_);
              },
              [this](const Json& m) { sent_.push_back(m); }) {}

    // Clears earlier output first, so the result holds only what this one line produced.
    std::vector<Json> send(const Json& message) {
        sent_.clear();
        server_.handle_line(message.dump());
        return sent_;
    }

    FakeWindow window_;
    std::vector<Json> sent_;
    McpServer server_;
};

// initialize echoes a protocol version it knows and advertises tools.listChanged. An unknown
// version is answered with kLatestProtocol instead. A notification gets no reply.
TEST_F(McpTest, InitializesAndListsAvailableActionsAsTools) {
    auto init =
        send({{"jsonrpc", "2.0"},
              {"id", 1},
              {"method", "initialize"},
              {"params", {{"protocolVersion", "2025-06-18"}, {"capabilities", Json::object()}}}});
    ASSERT_EQ(init.size(), 1u);
    EXPECT_EQ(init[0]["result"]["protocolVersion"], "2025-06-18");
    EXPECT_EQ(init[0]["result"]["capabilities"]["tools"]["listChanged"], true);
    auto unknown_version = send({{"jsonrpc", "2.0"},
                                 {"id", 2},
                                 {"method", "initialize"},
                                 {"params", {{"protocolVersion", "1999-01-01"}}}});
    EXPECT_EQ(unknown_version[0]["result"]["protocolVersion"], std::string(kLatestProtocol));
    EXPECT_TRUE(send({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}).empty());

    auto listed = send({{"jsonrpc", "2.0"}, {"id", "a"}, {"method", "tools/list"}});
    ASSERT_EQ(listed.size(), 1u);
    const Json& tools = listed[0]["result"]["tools"];
    std::vector<std::string> names;
    for (const Json& t : tools) names.push_back(t["name"]);
    // Tool names join a kind-based prefix, the action and the uuid, in tree order. Only available
    // actions become tools, and there are no session tools yet because `session` is false.
    EXPECT_EQ(names, (std::vector<std::string>{
                         "remote_open", "connection_connect_" + kA, "connection_delete_" + kA,
                         "connection_connect_" + kB, "connection_delete_" + kB,
                         "connection_connect_" + kC, "connection_delete_" + kC}));
    // tools[2] is kA's delete, hinted destructive. kA's connect, whose contract is "network",
    // carries openWorldHint, its contract tags, and the action's object input schema.
    const Json& del = tools[2];
    EXPECT_EQ(del["annotations"]["destructiveHint"], true);
    EXPECT_EQ(tools[1]["annotations"]["destructiveHint"], false);
    EXPECT_EQ(tools[1]["annotations"]["openWorldHint"], true);
    EXPECT_EQ(tools[1]["annotations"]["contractTags"], Json::array({"network"}));
    EXPECT_EQ(tools[1]["inputSchema"]["type"], "object");
}

// A call with a progress token follows the background connect. At least one progress notification
// carrying the caller's token comes before the final response with id 9, which reports the final
// outcome as structuredContent.
TEST_F(McpTest, CallsFollowBackgroundWorkWithProgress) {
    auto called = send({{"jsonrpc", "2.0"},
                        {"id", 9},
                        {"method", "tools/call"},
                        {"params",
                         {{"name", "connection_connect_" + kA},
                          {"arguments", Json::object()},
                          {"_meta", {{"progressToken", "p1"}}}}}});
    ASSERT_GE(called.size(), 2u);
    EXPECT_EQ(called.front()["method"], "notifications/progress");
    EXPECT_EQ(called.front()["params"]["progressToken"], "p1");
    const Json& result = called.back();
    EXPECT_EQ(result["id"], 9);
    EXPECT_EQ(result["result"]["isError"], false);
    EXPECT_EQ(result["result"]["structuredContent"]["outcome"], "completed");

    // A failed outcome is still a result, not a JSON-RPC error: isError is true and the outcome's
    // text becomes the first content item.
    window_.polled = 0;
    window_.final_outcome = {{"outcome", "failed"}, {"event", "e"}, {"text", "refused"}};
    auto failed = send({{"jsonrpc", "2.0"},
                        {"id", 10},
                        {"method", "tools/call"},
                        {"params", {{"name", "connection_connect_" + kA}}}});
    EXPECT_EQ(failed.back()["result"]["isError"], true);
    EXPECT_EQ(failed.back()["result"]["content"][0]["text"], "refused");

    // An unknown tool name is an invalid-params error, -32602.
    auto unknown = send(
        {{"jsonrpc", "2.0"}, {"id", 11}, {"method", "tools/call"}, {"params", {{"name", "nope"}}}});
    EXPECT_EQ(unknown.back()["error"]["code"], -32602);
}

// Expected codes: parse error -32700; a non-object message, an object id or a wrong jsonrpc
// version gives -32600; an unknown method -32601; non-object arguments -32602. A notification, or
// a response from the client, gets no answer at all.
TEST_F(McpTest, RefusesMalformedMessagesAndAnnouncesChangedTools) {
    struct Case {
        std::string line;
        int code;  // 0: no answer
    };
    const std::vector<Case> cases = {
        {"{", -32700},
        {"[1,2]", -32600},
        {R"({"jsonrpc":"2.0","id":{"a":1},"method":"ping"})", -32600},
        {R"({"jsonrpc":"1.0","id":1,"method":"ping"})", -32600},
        {R"({"jsonrpc":"2.0","id":1,"method":"resources/list"})", -32601},
        {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"remote_open","arguments":[1]}})",
         -32602},
        {R"({"jsonrpc":"2.0","method":"notifications/cancelled"})", 0},
        {R"({"jsonrpc":"2.0","id":1,"result":{}})", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        sent_.clear();
        server_.handle_line(c.line);
        if (c.code == 0) {
            EXPECT_TRUE(sent_.empty());
        } else {
            ASSERT_EQ(sent_.size(), 1u);
            EXPECT_EQ(sent_[0]["error"]["code"], c.code);
        }
    }

    // After initialize and tools/list, an unchanged tool set sends nothing. Opening a session adds
    // tools and sends exactly one list_changed. A second check after the same change stays silent.
    send({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", Json::object()}});
    send({{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/list"}});
    sent_.clear();
    server_.check_tools_changed();
    EXPECT_TRUE(sent_.empty());
    window_.session = true;  // a session opened: its actions are new tools
    server_.check_tools_changed();
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0]["method"], "notifications/tools/list_changed");
    sent_.clear();
    server_.check_tools_changed();
    EXPECT_TRUE(sent_.empty());
}

// Answers of the wrong shape must read as bad answers: remote-ctl fails with a sentence, the
// bridge answers every request, and nothing throws out of either.
TEST(MalformedAnswers, AreFailuresNeverCrashes) {
    // Nests 200 levels of one-child resources to test that walking a very deep tree ends in an
    // answer, not a crash.
    Json deep = Json::array();
    for (int i = 0; i < 200; ++i) deep = Json::array({{{"id", "r"}, {"children", deep}}});
    // Each answer breaks a different part of the expected shape: ok not a boolean, result or
    // resources of the wrong type, fields with wrong types, deep nesting, a string error, and a
    // wrong outcome and token.
    const std::vector<Json> answers = {
        {{"ok", Json::array()}},
        {{"ok", true}, {"result", Json::array()}},
        {{"ok", true}, {"result", {{"resources", "text"}}}},
        {{"ok", true},
         {"result",
          {{"resources",
            Json::array({{{"id", "remote.connections"},
                          {"kind", 7},
                          {"label", Json::array()},
                          {"actions", Json::array({{{"id", "open"},
                                                    {"available", Json::array()},
                                                    {"destructive", "yes"},
                                                    {"contract", "network"},
                                                    {"input", 3}}})},
                          {"children", {{"a", 1}}}}})}}}},
        {{"ok", true}, {"result", {{"resources", deep}}}},
        {{"ok", false}, {"error", "refused"}},
        {{"ok", true}, {"result", {{"outcome", 5}, {"token", Json::array()}}}},
    };
    for (const Json& answer : answers) {
        SCOPED_TRACE(answer.dump().substr(0, 200));
        FakeWindow window;
        // With `answer` set, every request of every command below receives the same malformed
        // answer.
        window.answer = answer;
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"list"}, {"invoke", "lab-router", "connect"},
              {"connect", "Lab Router"}, {"disconnect"}}) {
            Ran ran{};
            EXPECT_NO_THROW(ran = run(args, &window)) << args[0];
            // Only done or failed are allowed here. A failure must also leave a non-empty message
            // on standard error.
            EXPECT_TRUE(ran.status == kExitDone || ran.status == kExitFailed) << args[0];
            if (ran.status == kExitFailed) {
                EXPECT_FALSE(ran.err.empty()) << args[0];
            }
        }

        std::vector<Json> sent;
        // A fresh bridge per answer, wired like the fixture. window and sent are declared earlier
        // in this scope, so they outlive the server.
        McpServer server(
            [&]() -> std::expected<std::unique_ptr<Service>, ClientError> {
                struct Forward final : Service {
                    FakeWindow* w;
                    explicit Forward(FakeWindow* w) : w(w) {}
                    std::expected<Json, ClientError> request(Json r) override {
                        return w->request(std::move(r));
                    }
                };
                return std::make_unique<Forward>(&window);
            },
            [&](const Json& m) { sent.push_back(m); });
        server.handle_line(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})");
        for (const char* line :
             {R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})",
              R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"remote_open"}})"}) {
            sent.clear();
            server.handle_line(line);
            // Each request must be answered with at least one message.
            ASSERT_FALSE(sent.empty()) << line;
            const Json& last = sent.back();
            // The bridge's own last-resort catch would answer with the exception's text.
            EXPECT_EQ(last.dump().find("json.exception"), std::string::npos) << last.dump();
        }
        // The tool-change check also reads the malformed list and must not throw.
        EXPECT_NO_THROW(server.check_tools_changed());
    }
}

}  // namespace
}  // namespace remote::ctl
