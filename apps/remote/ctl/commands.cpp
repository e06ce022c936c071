/*
 * Turns a remote-ctl command line into requests to the running window's control service, then
 * reports the outcome as text or JSON with an exit status. run_command parses the options and
 * checks the command and its argument count before it connects. It then opens one Session over the
 * Service that the Connector yields. Every command starts from the listed resource tree, which
 * walk traverses depth-first and which find_connection, find_by_id and find_action search. connect
 * and send go through run_to_end, which starts the action in the background and polls it, while
 * invoke and disconnect make a single call. Each failure carries its exit status up to report.
 */
#include "commands.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <thread>

#include "json_read.h"
#include "profiles/unicode.h"
#include "profiles/uuid.h"

namespace remote::ctl {
namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Printed to out for help and to err after any usage error.
constexpr std::string_view kUsage =
    "usage: remote-ctl [--json] COMMAND ...\n"
    "  list                                   saved connections, the open session and their "
    "actions\n"
    "  invoke ID ACTION [--arg K=V]... [--yes]  run one action of a resource\n"
    "  connect NAME-OR-ID                     open a session and wait until it is connected\n"
    "  send NAME-OR-ID TEXT [--enter]         type TEXT into the open SSH terminal (--enter adds "
    "Return)\n"
    "  disconnect [NAME-OR-ID]                end the open session\n"
    "  mcp                                    serve the actions to an assistant (Model Context "
    "Protocol on stdin/stdout)\n"
    "NAME-OR-ID is a connection's name (any case), its UUID or its resource id.\n"
    "Exit status: 0 done, 1 failed, 2 usage, 3 no running Remote.\n";

// A failed step: report prints the message to err and returns the status as the exit code.
struct Failure {
    int status = kExitFailed;
    std::string message;
};

// Only NotRunning maps to 3 and every other client error to 1, so a script can tell a missing
// window from a refused or broken request.
Failure from_client(const ClientError& error) {
    return Failure{error.kind == ClientError::Kind::NotRunning ? kExitNotRunning : kExitFailed,
                   error.message};
}

// A session: one connection to the window for the whole command.
class Session {
  public:
    // The session owns the service for its whole lifetime, so every call of one command goes over
    // the same connection.
    explicit Session(std::unique_ptr<Service> service) : service_(std::move(service)) {}

    // The result of a successful request, or the failure to report.
    std::expected<Json, Failure> call(Json request) {
        // A transport failure, such as no answer in time, keeps the client's kind, so NotRunning
        // still exits with 3.
        auto response = service_->request(std::move(request));
        if (!response) return std::unexpected(from_client(response.error()));
        // A response counts as a success only when ok is true; a missing ok falls through to the
        // error branch.
        if (flag_of(*response, "ok").value_or(false)) {
            const Json* result = member_of(*response, "result");
            // An ok response without result still succeeds, with an empty object, so callers can
            // look up members without checking for null.
            return result == nullptr ? Json::object() : *result;
        }
        const Json error = object_of(*response, "error");
        std::string message = text_of(error, "message");
        // For this code the server's own message is replaced with one that names --yes, the flag
        // that adds confirm to the invoke request.
        if (text_of(error, "code") == "confirmation_required") {
            message = "this action cannot be undone; repeat the command with --yes to confirm it";
        }
        // A refusal with no message still prints something after the remote-ctl: prefix.
        if (message.empty()) message = "Remote refused the request";
        return std::unexpected(Failure{kExitFailed, message});
    }

    // Callers can rely on getting an array: a result without an array under resources becomes a
    // failure.
    std::expected<Json, Failure> resources() {
        auto result = call({{"method", "list"}});
        if (!result) return std::unexpected(result.error());
        const Json* resources = member_of(*result, "resources");
        if (resources == nullptr || !resources->is_array()) {
            return std::unexpected(Failure{kExitFailed, "Remote listed no resources"});
        }
        return *resources;
    }

  private:
    std::unique_ptr<Service> service_;
};

// Visits each object and then its children, depth-first, before moving to the next sibling.
// Non-array input and non-object elements are skipped. Levels deeper than kMaxResourceDepth are
// never entered, which bounds the recursion on a deeply nested reply.
void walk(const Json& resources, const std::function<void(const Json&)>& visit, int depth = 0) {
    if (!resources.is_array() || depth > kMaxResourceDepth) return;
    for (const Json& resource : resources) {
        if (!resource.is_object()) continue;
        visit(resource);
        if (const Json* children = member_of(resource, "children")) {
            walk(*children, visit, depth + 1);
        }
    }
}

// The first match in walk order wins and later duplicates are ignored; the pointer points into
// resources, so it is valid only while that tree lives.
const Json* find_by_id(const Json& resources, std::string_view id) {
    const Json* found = nullptr;
    walk(resources, [&](const Json& r) {
        if (found == nullptr && text_of(r, "id") == id) found = &r;
    });
    return found;
}

// Returns the first action with that id, or null when the resource has no actions array.
const Json* find_action(const Json& resource, std::string_view action) {
    const Json* actions = member_of(resource, "actions");
    if (actions == nullptr || !actions->is_array()) return nullptr;
    for (const Json& a : *actions) {
        if (text_of(a, "id") == action) return &a;
    }
    return nullptr;
}

// Strips the connection prefix, e.g. remote.connection:abc gives abc; an id without the prefix
// gives an empty string, which matches no parsed UUID.
std::string connection_uuid(const Json& connection) {
    const std::string id = text_of(connection, "id");
    const std::string prefix = "remote.connection:";
    return id.starts_with(prefix) ? id.substr(prefix.size()) : std::string();
}

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx), so a two-byte é counts as
// one column when the table is aligned.
std::size_t display_width(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// Prints the progress of background work on one line while it runs (rewritten in place on a
// terminal, one line every few seconds otherwise).
class Progress {
  public:
    // Whether stderr is a terminal is decided once, so every tick uses the same style.
    Progress(std::ostream& err, std::string what) : err_(err), what_(std::move(what)) {
        tty_ = ::isatty(STDERR_FILENO) == 1;
    }
    // On a terminal each tick rewrites the line after a carriage return. Otherwise a line is
    // printed once whole seconds reach next_line_, and the next one 5 seconds later; with 100 ms
    // polls that gives lines at 2, 7, 12 s and so on.
    void tick(double seconds) {
        const int whole = static_cast<int>(seconds);
        if (tty_) {
            err_ << "\r" << what_ << " " << whole << " s" << std::flush;
        } else if (whole >= next_line_) {
            err_ << what_ << " " << whole << " s\n" << std::flush;
            next_line_ = whole + 5;
        }
    }
    // Ends the rewritten line, so whatever follows starts on a fresh line.
    ~Progress() {
        if (tty_) err_ << "\n" << std::flush;
    }

  private:
    std::ostream& err_;
    std::string what_;
    bool tty_ = false;
    int next_line_ = 2;  // quick work prints no progress at all
};

// Invokes in the background and follows the work to its end.
std::expected<Json, Failure> run_to_end(Session& session, Json request, std::ostream& err,
                                        const std::string& progress_text) {
    // These two members are set over whatever the caller passed, so every request here is a
    // background invoke.
    request["method"] = "invoke";
    request["background"] = true;
    auto result = session.call(std::move(request));
    if (!result) return result;
    // Any outcome other than started means the work already finished, and its result is returned
    // without polling.
    if (text_of(*result, "outcome") != "started") return result;
    const std::string token = text_of(*result, "token");
    Progress progress(err, progress_text);
    const Clock::time_point start = Clock::now();
    // Each round polls with the token. Once kFollowSeconds have elapsed, every later round asks to
    // cancel instead.
    for (;;) {
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const bool give_up = elapsed >= kFollowSeconds;
        auto polled = session.call({{"method", give_up ? "cancel" : "poll"}, {"token", token}});
        if (!polled) return polled;
        const std::string outcome = text_of(*polled, "outcome");
        if (outcome == "failed" || outcome == "cancelled") {
            std::string text = text_of(*polled, "text");
            // After giving up, the message names the limit rather than the service's text, e.g.
            // gave up waiting after 120 s.
            if (give_up) text = "gave up waiting after " + std::to_string(kFollowSeconds) + " s";
            return std::unexpected(Failure{kExitFailed, text});
        }
        // Any outcome other than running, failed or cancelled counts as finished, and its result
        // is returned.
        if (outcome != "running") return polled;
        progress.tick(elapsed);
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMillis));
    }
}

// Parsed command line: the flags, --arg pairs in the order given, and the remaining words, the
// first of which is the command.
struct Options {
    bool json = false;
    bool yes = false;
    bool enter = false;
    std::vector<std::pair<std::string, std::string>> args;
    std::vector<std::string> positional;
};

// Options may stand anywhere among the words. --arg takes K=V either as the next word or after an
// equals sign, split at the first =, e.g. --arg=port=22 gives key port and value 22. An empty key
// is rejected; an empty value is allowed.
std::expected<Options, std::string> parse(const std::vector<std::string>& argv) {
    Options o;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        const std::string& a = argv[i];
        if (a == "--json") {
            o.json = true;
        } else if (a == "--yes" || a == "-y") {
            o.yes = true;
        } else if (a == "--enter") {
            o.enter = true;
        } else if (a == "--arg" || a.starts_with("--arg=")) {
            std::string kv;
            if (a == "--arg") {
                if (i + 1 >= argv.size()) return std::unexpected(std::string("--arg needs K=V"));
                kv = argv[++i];
            } else {
                // 6 is the length of --arg= .
                kv = a.substr(6);
            }
            auto eq = kv.find('=');
            if (eq == std::string::npos || eq == 0) {
                return std::unexpected("--arg needs K=V, got \"" + kv + "\"");
            }
            o.args.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
        } else if (a == "--") {
            for (++i; i < argv.size(); ++i) o.positional.push_back(argv[i]);
        } else if (a.size() > 1 && a.starts_with("-")) {
            return std::unexpected("unknown option " + a);
        } else {
            o.positional.push_back(a);
        }
    }
    return o;
}

// Argument values typed as the action's parameters declare them.
std::expected<Json, std::string> typed_args(const Json& action, const Options& o) {
    Json args = Json::object();
    for (const auto& [key, value] : o.args) {
        std::string kind = "text";
        if (const Json* params = member_of(action, "parameters"); params && params->is_array()) {
            for (const Json& p : *params) {
                if (text_of(p, "name") == key) kind = text_of(p, "kind");
            }
        }
        if (kind == "integer") {
            // The value is parsed as JSON without exceptions, so 42 and -3 pass while 4.2, 0x10
            // and an empty value are rejected.
            auto parsed = Json::parse(value, nullptr, false);
            if (parsed.is_discarded() || !parsed.is_number_integer()) {
                return std::unexpected("--arg " + key + " must be an integer");
            }
            args[key] = parsed;
        } else if (kind == "boolean") {
            if (value != "true" && value != "false") {
                return std::unexpected("--arg " + key + " must be true or false");
            }
            args[key] = value == "true";
        } else {
            args[key] = value;
        }
    }
    return args;
}

// The listed tree goes into the caller's tree, so the caller can search it further, e.g. send
// looks for the connection's session there.
std::expected<Json, Failure> connection_of(Session& session, const std::string& name_or_id,
                                           Json& tree) {
    auto listed = session.resources();
    if (!listed) return std::unexpected(listed.error());
    tree = std::move(*listed);
    auto found = find_connection(tree, name_or_id);
    if (!found) return std::unexpected(Failure{kExitFailed, found.error()});
    return **found;
}

// Prints a failure's message to err and returns its status. On success it prints the result
// indented by two under --json, otherwise done_text, and returns 0.
int report(std::expected<Json, Failure> result, const Options& o, std::ostream& out,
           std::ostream& err, std::string_view done_text) {
    if (!result) {
        err << "remote-ctl: " << result.error().message << "\n";
        return result.error().status;
    }
    if (o.json) {
        out << result->dump(2) << "\n";
    } else {
        out << done_text << "\n";
    }
    return kExitDone;
}

// An empty problem, as for a bare invocation, prints only the usage text.
int usage(std::ostream& err, std::string_view problem) {
    if (!problem.empty()) err << "remote-ctl: " << problem << "\n";
    err << kUsage;
    return kExitUsage;
}

}  // namespace

// Tries three ways in order: the exact resource id, then a parsed UUID compared with the id's
// suffix, then the label trimmed and lowercased. An id or UUID takes the first match. A label must
// match exactly one connection, so Web and web make the name ambiguous, and the error lists each
// connection with its UUID.
std::expected<const Json*, std::string> find_connection(const Json& resources,
                                                        std::string_view name_or_id) {
    std::vector<const Json*> connections;
    walk(resources, [&](const Json& r) {
        if (text_of(r, "kind") == "remote.connection") connections.push_back(&r);
    });
    for (const Json* c : connections) {
        if (text_of(*c, "id") == name_or_id) return c;
    }
    // The UUID is compared through to_string, so differently written forms of the same UUID all
    // match the stored suffix.
    if (auto uuid = Uuid::parse(name_or_id)) {
        for (const Json* c : connections) {
            if (connection_uuid(*c) == uuid->to_string()) return c;
        }
    }
    const std::string wanted = lower_unicode(trim_unicode(name_or_id));
    std::vector<const Json*> named;
    for (const Json* c : connections) {
        if (lower_unicode(trim_unicode(text_of(*c, "label"))) == wanted) named.push_back(c);
    }
    if (named.size() == 1) return named.front();
    if (named.empty()) {
        return std::unexpected("no saved connection is named or numbered \"" +
                               std::string(name_or_id) + "\"");
    }
    std::string text = "\"" + std::string(name_or_id) + "\" names " + std::to_string(named.size()) +
                       " connections; use one of their ids:";
    for (const Json* c : named) {
        text += "\n  " + text_of(*c, "label") + "  " + connection_uuid(*c);
    }
    return std::unexpected(text);
}

std::string resource_table(const Json& resources) {
    struct Row {
        std::string label, kind, id, actions;
    };
    // The header is the first row, so the column widths also cover the headings.
    std::vector<Row> rows{{"LABEL", "KIND", "ID", "AVAILABLE ACTIONS"}};
    walk(resources, [&](const Json& r) {
        Row row{text_of(r, "label"), text_of(r, "kind"), text_of(r, "id"), ""};
        if (const Json* actions = member_of(r, "actions"); actions && actions->is_array()) {
            for (const Json& a : *actions) {
                // Actions that are not available are left out of the listing.
                if (!action_available(a)) continue;
                if (!row.actions.empty()) row.actions += ", ";
                row.actions += text_of(a, "id");
            }
        }
        // Control characters in a label must not move the terminal's cursor.
        for (std::string* field : {&row.label, &row.kind, &row.id}) {
            std::ranges::replace_if(
                *field, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; },
                ' ');
        }
        rows.push_back(std::move(row));
    });
    std::size_t w_label = 0, w_kind = 0, w_id = 0;
    for (const Row& r : rows) {
        w_label = std::max(w_label, display_width(r.label));
        w_kind = std::max(w_kind, display_width(r.kind));
        w_id = std::max(w_id, display_width(r.id));
    }
    std::string out;
    // Pads to the column width plus two spaces of gap, e.g. with a widest label of 5 columns, the
    // label ab is followed by 5 spaces.
    auto pad = [&](const std::string& text, std::size_t width) {
        out += text;
        out.append(width - display_width(text) + 2, ' ');
    };
    for (const Row& r : rows) {
        pad(r.label, w_label);
        pad(r.kind, w_kind);
        pad(r.id, w_id);
        // When a row has no actions, the padding after its last column is trimmed away below.
        out += r.actions;
        while (!out.empty() && out.back() == ' ') out.pop_back();
        out += "\n";
    }
    return out;
}

// All usage checks come before connecting, so a mistyped command exits with 2 even when no Remote
// runs.
int run_command(const std::vector<std::string>& argv, const Connector& connect, std::ostream& out,
                std::ostream& err) {
    auto parsed = parse(argv);
    if (!parsed) return usage(err, parsed.error());
    Options& o = *parsed;
    if (o.positional.empty()) return usage(err, "");
    const std::string command = o.positional.front();
    const std::vector<std::string> rest(o.positional.begin() + 1, o.positional.end());

    // Checks the number of words after the command, inclusive on both ends.
    auto arity = [&](std::size_t low, std::size_t high) {
        return rest.size() >= low && rest.size() <= high;
    };
    if (command == "help" || command == "--help" || command == "-h") {
        out << kUsage;
        return kExitDone;
    }
    // An unknown command matches none of these, so it passes this check and is rejected just
    // below.
    if ((command == "list" && !arity(0, 0)) || (command == "invoke" && !arity(2, 2)) ||
        (command == "connect" && !arity(1, 1)) || (command == "send" && !arity(2, 2)) ||
        (command == "disconnect" && !arity(0, 1))) {
        return usage(err, "wrong number of arguments for " + command);
    }
    if (command != "list" && command != "invoke" && command != "connect" && command != "send" &&
        command != "disconnect") {
        return usage(err, "unknown command " + command);
    }
    if (!o.args.empty() && command != "invoke") return usage(err, "--arg is for invoke");

    // The connect error is printed here because report takes a JSON result, not a service.
    auto service = connect();
    if (!service) {
        err << "remote-ctl: " << service.error().message << "\n";
        return from_client(service.error()).status;
    }
    Session session(std::move(*service));

    if (command == "list") {
        auto tree = session.resources();
        if (!tree) return report(std::unexpected(tree.error()), o, out, err, "");
        if (o.json) {
            out << Json{{"resources", *tree}}.dump(2) << "\n";
        } else {
            out << resource_table(*tree);
        }
        return kExitDone;
    }

    // The first argument is tried as a resource id anywhere in the tree, then as a connection name
    // or id.
    if (command == "invoke") {
        auto tree = session.resources();
        if (!tree) return report(std::unexpected(tree.error()), o, out, err, "");
        const Json* resource = find_by_id(*tree, rest[0]);
        if (resource == nullptr) {
            auto connection = find_connection(*tree, rest[0]);
            if (!connection)
                return report(std::unexpected(Failure{kExitFailed, connection.error()}), o, out,
                              err, "");
            resource = *connection;
            // The session's actions (send-text, trust-host-key …) are reached through the name
            // of its connection too.
            if (find_action(*resource, rest[1]) == nullptr) {
                // The session's id is remote.session: followed by the connection's UUID; it is
                // used only when it has the action the connection lacks.
                if (const Json* s =
                        find_by_id(*tree, "remote.session:" + connection_uuid(*resource))) {
                    if (find_action(*s, rest[1]) != nullptr) resource = s;
                }
            }
        }
        const Json* action = find_action(*resource, rest[1]);
        if (action == nullptr) {
            return report(std::unexpected(Failure{kExitFailed, "\"" + text_of(*resource, "label") +
                                                                   "\" has no action " + rest[1]}),
                          o, out, err, "");
        }
        auto args = typed_args(*action, o);
        // A badly typed --arg exits with the usage status 2, not 1.
        if (!args) return usage(err, args.error());
        Json request = {{"method", "invoke"},
                        {"resource", text_of(*resource, "id")},
                        {"action", rest[1]},
                        {"args", *args}};
        // Without confirm, an irreversible action comes back as confirmation_required, which call
        // turns into the --yes hint.
        if (o.yes) request["confirm"] = true;
        return report(session.call(std::move(request)), o, out, err,
                      text_of(*action, "label") + ": done");
    }

    // Holds the listed tree for the commands below, so the pointers found in it stay valid until
    // they return.
    Json tree;
    if (command == "connect") {
        auto connection = connection_of(session, rest[0], tree);
        if (!connection) return report(std::unexpected(connection.error()), o, out, err, "");
        // Connecting runs in the background and is followed until the session is connected, fails
        // or the follow limit passes.
        return report(
            run_to_end(session, {{"resource", text_of(*connection, "id")}, {"action", "connect"}},
                       err, "Connecting to " + text_of(*connection, "label") + "…"),
            o, out, err, "Connected");
    }

    if (command == "send") {
        auto connection = connection_of(session, rest[0], tree);
        if (!connection) return report(std::unexpected(connection.error()), o, out, err, "");
        const std::string session_id = "remote.session:" + connection_uuid(*connection);
        // Text can only be sent to an open session, which appears in the tree under the derived
        // id.
        if (find_by_id(tree, session_id) == nullptr) {
            return report(std::unexpected(Failure{
                              kExitFailed,
                              "no session of \"" + text_of(*connection, "label") + "\" is open"}),
                          o, out, err, "");
        }
        std::string text = rest[1];
        // --enter appends a carriage return, the byte the Return key sends to a terminal.
        if (o.enter) text += "\r";
        return report(
            run_to_end(
                session,
                {{"resource", session_id}, {"action", "send-text"}, {"args", {{"text", text}}}},
                err, "Sending…"),
            o, out, err, "Sent");
    }

    // disconnect
    auto listed = session.resources();
    if (!listed) return report(std::unexpected(listed.error()), o, out, err, "");
    tree = std::move(*listed);
    // Without a name, wanted stays empty and the first open session in walk order is ended.
    std::string wanted;
    if (!rest.empty()) {
        auto connection = find_connection(tree, rest[0]);
        if (!connection)
            return report(std::unexpected(Failure{kExitFailed, connection.error()}), o, out, err,
                          "");
        wanted = "remote.session:" + connection_uuid(**connection);
    }
    const Json* open = nullptr;
    // With a name, only that connection's own session is accepted.
    walk(tree, [&](const Json& r) {
        if (open == nullptr && text_of(r, "kind") == "remote.session" &&
            (wanted.empty() || text_of(r, "id") == wanted)) {
            open = &r;
        }
    });
    if (open == nullptr) {
        return report(std::unexpected(Failure{kExitFailed, "no session is open"}), o, out, err, "");
    }
    return report(
        session.call(
            {{"method", "invoke"}, {"resource", text_of(*open, "id")}, {"action", "disconnect"}}),
        o, out, err, "Disconnected");
}

}  // namespace remote::ctl
