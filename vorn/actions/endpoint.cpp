/*
 * Serves the control endpoint's line protocol: each request line is parsed as a JSON object and
 * dispatched by answer() to list, invoke, poll, cancel or inspect on the ControlHost, and the
 * reply is always one dumped JSON object. Impl owns the listening socket and the connected
 * clients, each with an input buffer of unanswered bytes, an output buffer of unsent replies and a
 * TokenLog. poll_once() runs host housekeeping, accepts, reads and answers a bounded amount per
 * client, writes, and drops clients that are idle, closed or too far behind. Dropping abandons
 * every token the client's invoke calls started that no later poll or cancel saw end. open()
 * prepares private directories, replaces a stale socket file and binds.
 */
#include "vorn/actions/endpoint.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace vorn_actions::endpoint {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// A client that does not read its responses is dropped once this much is waiting for it.
constexpr std::size_t kMaxPendingOutput = 1024 * 1024;
// Per client and per poll, so one busy client cannot starve the UI thread.
constexpr std::size_t kReadBudget = 256 * 1024;

using Clock = std::chrono::steady_clock;

// Background work a client started and has not yet seen end: what it leaves behind when it goes
// is cancelled, so a vanished client cannot hold the application's one operation slot forever.
struct TokenLog {
    // Tokens taken from invoke results whose outcome is "started" with a string token.
    std::vector<std::string> started;
    // Tokens whose poll or cancel returned an object outcome other than "running"; drop() skips
    // these.
    std::vector<std::string> finished;
};

// Turns an errno value into its message text, for the error strings that open() returns.
std::string os_error(int err) {
    return std::error_code(err, std::generic_category()).message();
}

// Compact output (indent -1); the replace handler substitutes invalid UTF-8 in strings instead of
// throwing, so dumping a reply never fails on text from the application.
std::string dump(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Keys in `extra` are merged into the error object after code and message, so a same-named key
// would overwrite them; invoke uses it to add "reason" for unavailable actions.
Json error_response(const Json& id, std::string_view code, std::string_view message,
                    Json extra = Json::object()) {
    Json error = {{"code", code}, {"message", message}};
    for (auto& [key, value] : extra.items()) error[key] = value;
    return {{"id", id}, {"ok", false}, {"error", std::move(error)}};
}

// Any parameter kind other than Text or Integer is reported as "boolean". "available" is true
// exactly when unavailability() is empty, and only then is "unavailable" absent.
Json describe_action(const ActionSpec& action) {
    Json out = {{"id", action.id()},
                {"label", action.label()},
                {"type", action.action_type()},
                {"class", static_cast<int>(action.action_class())},
                {"contract", action.contract_tags()},
                {"destructive", action.is_destructive()}};
    if (action.description()) out["description"] = *action.description();
    Json parameters = Json::array();
    for (const params::ParamSpec& p : action.params()) {
        Json param = {{"name", p.name},
                      {"kind", p.kind == params::ParamKind::Text      ? "text"
                               : p.kind == params::ParamKind::Integer ? "integer"
                                                                      : "boolean"},
                      {"required", p.required}};
        if (!p.label.empty()) param["label"] = p.label;
        if (!p.description.empty()) param["description"] = p.description;
        if (!p.hint.empty()) param["hint"] = p.hint;
        parameters.push_back(std::move(param));
    }
    out["parameters"] = std::move(parameters);
    out["available"] = !action.unavailability().has_value();
    if (const auto& u = action.unavailability()) {
        out["unavailable"] = {{"reason", u->reason_code}, {"message", u->message}};
    }
    // Parsed back into the response's JSON type; the schema's member order is not significant.
    out["input"] =
        Json::parse(derive_input(action.params())
                        .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    return out;
}

// Recurses through children, so the output nests as deep as the resource tree.
Json describe_resource(const Resource& resource) {
    Json actions = Json::array();
    for (const ActionSpec& action : resource.actions()) actions.push_back(describe_action(action));
    Json children = Json::array();
    for (const Resource& child : resource.children()) children.push_back(describe_resource(child));
    return {{"id", resource.id()},
            {"kind", resource.kind()},
            {"label", resource.label()},
            {"actions", std::move(actions)},
            {"children", std::move(children)}};
}

// Returns a pointer into `object`, valid only while that Json lives, or null when the key is
// absent.
const Json* member(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Checks run in a fixed order (request shape, args, resource, action, availability, confirmation,
// encoding, background flag), and the first failure decides the error code. A bad "background"
// value is reported only after the arguments have encoded.
Json invoke(ControlHost& host, const Json& id, const Json& request, TokenLog* log) {
    const Json* resource_id = member(request, "resource");
    const Json* action_id = member(request, "action");
    if (resource_id == nullptr || !resource_id->is_string() || action_id == nullptr ||
        !action_id->is_string()) {
        return error_response(id, "bad_request", "invoke needs \"resource\" and \"action\" texts");
    }
    const Json* args_json = member(request, "args");
    auto args = params::ActionArgs::from_json(args_json ? *args_json : Json());
    if (!args) return error_response(id, "invalid_arguments", args.error());

    // Kept as a local because `resource` and `action` point into it; they must not be used after
    // this function returns.
    const std::vector<Resource> tree = host.resources();
    const Resource* resource = find_resource(tree, resource_id->get<std::string>());
    if (resource == nullptr) {
        return error_response(id, "unknown_resource",
                              "no resource `" + resource_id->get<std::string>() + "`");
    }
    const ActionSpec* action = resource->find_action(action_id->get<std::string>());
    if (action == nullptr) {
        return error_response(id, "unknown_action",
                              "resource `" + resource->id() + "` has no action `" +
                                  action_id->get<std::string>() + "`");
    }
    if (const auto& u = action->unavailability()) {
        return error_response(id, "unavailable", u->message, {{"reason", u->reason_code}});
    }
    const Json* confirm = member(request, "confirm");
    // Only a JSON boolean true confirms: "true" as a text or 1 as a number still gets
    // confirmation_required.
    if (action->is_destructive() && !(confirm && confirm->is_boolean() && confirm->get<bool>())) {
        return error_response(id, "confirmation_required",
                              "\"" + action->label() +
                                  "\" cannot be undone; repeat the request with \"confirm\": true");
    }
    auto encoded = action->invoke(*args);
    if (!encoded) return error_response(id, "invalid_arguments", encoded.error());
    const Json* background = member(request, "background");
    if (background != nullptr && !background->is_boolean()) {
        return error_response(id, "bad_request", "\"background\" must be true or false");
    }
    const bool in_background = background != nullptr && background->get<bool>();
    auto outcome = in_background ? host.begin(*action, *encoded) : host.run(*action, *encoded);
    if (!outcome) return error_response(id, "failed", outcome.error());
    // Only a started outcome with a string token is logged; finished outcomes and handle_request
    // calls (null log) leave nothing to abandon.
    if (log != nullptr && outcome->is_object() && outcome->value("outcome", "") == "started") {
        if (auto token = outcome->find("token"); token != outcome->end() && token->is_string()) {
            log->started.push_back(token->get<std::string>());
        }
    }
    return {{"id", id}, {"ok", true}, {"result", std::move(*outcome)}};
}

// Shared by "poll" (cancel false) and "cancel" (cancel true); an empty token is rejected before
// the host is asked. Any object outcome other than "running" counts as the end, so drop() will not
// abandon that token.
Json follow(ControlHost& host, const Json& id, const Json& request, bool cancel, TokenLog* log) {
    const Json* token = member(request, "token");
    if (token == nullptr || !token->is_string() || token->get_ref<const std::string&>().empty()) {
        return error_response(id, "bad_request", "the request needs the operation's \"token\"");
    }
    auto outcome = host.poll(token->get<std::string>(), cancel);
    if (!outcome) return error_response(id, "failed", outcome.error());
    if (log != nullptr && outcome->is_object() && outcome->value("outcome", "") != "running") {
        log->finished.push_back(token->get<std::string>());
    }
    return {{"id", id}, {"ok", true}, {"result", std::move(*outcome)}};
}

// Errors found before a usable id is known (unparsable line, non-object, structured id) carry a
// null id. A missing id is echoed as null too. "inspect" falls through to unknown_method unless
// the host is inspectable.
std::string answer(ControlHost& host, std::string_view line, TokenLog* log) {
    Json request = Json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (request.is_discarded() || !request.is_object()) {
        return dump(
            error_response(nullptr, "bad_request", "a request is one JSON object per line"));
    }
    const Json* id_member = member(request, "id");
    // The id is echoed back, so only a plain value is taken: a deeply nested one would be
    // written out recursively.
    if (id_member != nullptr && !id_member->is_primitive()) {
        return dump(error_response(nullptr, "bad_request",
                                   "the request \"id\" must be a number or a text"));
    }
    const Json id = id_member ? *id_member : Json();
    const Json* method = member(request, "method");
    if (method == nullptr || !method->is_string()) {
        return dump(error_response(id, "bad_request", "the request has no \"method\" text"));
    }
    try {
        if (*method == "list") {
            return dump({{"id", id},
                         {"ok", true},
                         {"result", {{"resources", describe_resources(host.resources())}}}});
        }
        if (*method == "invoke") return dump(invoke(host, id, request, log));
        if (*method == "poll") return dump(follow(host, id, request, false, log));
        if (*method == "cancel") return dump(follow(host, id, request, true, log));
        if (*method == "inspect" && host.inspectable()) {
            return dump({{"id", id}, {"ok", true}, {"result", host.inspect()}});
        }
    } catch (const std::exception& ex) {
        // Application code runs inside; whatever it throws must not take the UI thread down.
        return dump(error_response(id, "failed", ex.what()));
    }
    return dump(error_response(id, "unknown_method",
                               "unknown method `" + method->get<std::string>() +
                                   "`; use \"list\", \"invoke\", \"poll\" or \"cancel\""));
}

}  // namespace

// Keeps the order of `resources`; an empty vector gives an empty array.
Json describe_resources(const std::vector<Resource>& resources) {
    Json list = Json::array();
    for (const Resource& r : resources) list.push_back(describe_resource(r));
    return list;
}

// Passes no TokenLog, so background work started through this entry point is never abandoned by
// the endpoint.
std::string handle_request(ControlHost& host, std::string_view line) {
    return answer(host, line, nullptr);
}

// ---------------------------------------------------------------------------------------------

// Requests answered per client and per poll; what is left waits for the next poll, so a client
// that pipelines thousands of requests shares the UI thread with everything else.
constexpr std::size_t kRequestsPerPoll = 32;

// `input` holds received bytes not yet answered, normally just an unfinished line; `output` holds
// reply lines not yet sent. `last_activity` moves only when bytes arrive, not when replies are
// sent.
struct Client {
    int fd = -1;
    std::string input;
    std::string output;
    bool closing = false;  // stop reading; drop once the output is sent
    Clock::time_point last_activity;
    TokenLog tokens;
};

// `inode` is the socket file's inode recorded right after bind, used by the destructor to
// recognise its own file.
struct ControlEndpoint::Impl {
    fs::path path;
    int listen_fd = -1;
    ino_t inode = 0;
    EndpointLimits limits;
    std::vector<Client> clients;

    // Closes every client socket; no host is available here, so their tokens are not abandoned.
    ~Impl() {
        for (Client& c : clients) ::close(c.fd);
        if (listen_fd >= 0) ::close(listen_fd);
        // Remove the socket file only if it is still ours (a successor may have replaced it).
        struct stat st {};
        if (!path.empty() && ::lstat(path.c_str(), &st) == 0 && st.st_ino == inode) {
            ::unlink(path.c_str());
        }
    }

    // Loops until accept4 fails so the whole backlog is drained in one poll. Connections from
    // another uid, or beyond max_clients (the 17th with the default 16), are closed at once, and
    // the loop keeps going.
    void accept_clients(Clock::time_point now) {
        for (;;) {
            int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) return;  // EAGAIN, or an aborted connection: try again next poll
            struct ucred cred {};
            socklen_t len = sizeof cred;
            bool same_user = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 &&
                             cred.uid == ::geteuid();
            if (!same_user || clients.size() >= limits.max_clients) {
                ::close(fd);
                continue;
            }
            Client client;
            client.fd = fd;
            client.last_activity = now;
            clients.push_back(std::move(client));
        }
    }

    // Answers complete lines already buffered, at most `budget` of them; false when one is left.
    static bool answer_buffered(ControlHost& host, Client& c, std::size_t& budget) {
        // `start` marks the first byte not yet consumed; erasing up to it at the end leaves any
        // partial line buffered. Example: input "x\ny\nz" with budget 1 answers x, stops at y,
        // returns false and leaves "y\nz". Whitespace-only lines get no reply and cost no budget;
        // a trailing CR is stripped for CRLF clients.
        std::size_t start = 0;
        bool all = true;
        for (std::size_t nl; (nl = c.input.find('\n', start)) != std::string::npos;
             start = nl + 1) {
            if (budget == 0) {
                all = false;
                break;
            }
            std::string_view line(c.input.data() + start, nl - start);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
            --budget;
            c.output += answer(host, line, &c.tokens);
            c.output.push_back('\n');
        }
        c.input.erase(0, start);
        return all;
    }

    // Lines left over from the previous poll are answered first; if they use up the 32-request
    // budget nothing is read, so a pipelining client waits for the next poll rather than growing
    // its buffer.
    void read_requests(ControlHost& host, Client& c, Clock::time_point now) const {
        std::array<char, 16 * 1024> buffer{};
        std::size_t bytes = kReadBudget;
        std::size_t requests = kRequestsPerPoll;
        if (!answer_buffered(host, c, requests)) return;
        // At most 256 KiB is read per poll, in 16 KiB chunks, so at most 16 recv calls; the loop
        // also ends on EAGAIN, on end of stream or once the request budget runs out.
        while (!c.closing && bytes > 0 && requests > 0) {
            ssize_t n = ::recv(c.fd, buffer.data(), buffer.size(), 0);
            // A zero-byte read is the peer's orderly shutdown: stop reading, but still send what
            // is queued.
            if (n == 0) {
                c.closing = true;
                break;
            }
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK) c.closing = true;
                break;
            }
            c.last_activity = now;
            bytes -= std::min(bytes, static_cast<std::size_t>(n));
            c.input.append(buffer.data(), static_cast<std::size_t>(n));
            if (!answer_buffered(host, c, requests)) return;
            // Reached only after every complete line has been answered, so `input` is one
            // unfinished line. It can overshoot max_line by up to one chunk before this check
            // catches it; the client then gets a null-id error and is closed.
            if (c.input.size() > limits.max_line) {
                c.output +=
                    dump(error_response(nullptr, "bad_request", "request line is too long"));
                c.output.push_back('\n');
                c.input.clear();
                c.closing = true;
            }
        }
    }

    // False when the client is gone or hopelessly behind.
    static bool write_responses(Client& c) {
        // MSG_NOSIGNAL turns a vanished peer into an EPIPE error here instead of a SIGPIPE to the
        // process; EAGAIN leaves the rest queued for the next poll.
        while (!c.output.empty()) {
            ssize_t n = ::send(c.fd, c.output.data(), c.output.size(), MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) break;
                return false;
            }
            c.output.erase(0, static_cast<std::size_t>(n));
        }
        // More than 1 MiB still unsent after sending what the socket would take means the client
        // is not reading.
        if (c.output.size() > kMaxPendingOutput) return false;
        // A closing client whose output is fully sent is finished, so false lets poll_once drop
        // it.
        return !(c.closing && c.output.empty());
    }

    // Abandons every started token that has no entry in `finished`, so work a vanished client left
    // running does not keep the host's slot. Exceptions from abandon are swallowed so every
    // remaining token is still abandoned.
    static void drop(ControlHost& host, Client& c) {
        ::close(c.fd);
        for (const std::string& token : c.tokens.started) {
            if (std::ranges::find(c.tokens.finished, token) != c.tokens.finished.end()) continue;
            try {
                host.abandon(token);
            } catch (const std::exception&) {
                // The client is gone either way; nothing to report to.
            }
        }
    }
};

// Private; only open() constructs an endpoint, after its Impl is fully set up.
ControlEndpoint::ControlEndpoint(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ControlEndpoint::~ControlEndpoint() = default;

const fs::path& ControlEndpoint::path() const {
    return impl_->path;
}

// The listening socket is always first, followed by the clients in their current order.
std::vector<int> ControlEndpoint::fds() const {
    std::vector<int> fds{impl_->listen_fd};
    for (const Client& c : impl_->clients) fds.push_back(c.fd);
    return fds;
}

std::vector<int> ControlEndpoint::write_fds() const {
    std::vector<int> fds;
    for (const Client& c : impl_->clients) {
        if (!c.output.empty()) fds.push_back(c.fd);
    }
    return fds;
}

// Looks only for a complete line still buffered in a client that is not closing, i.e. one that hit
// the per-poll request budget.
bool ControlEndpoint::busy() const {
    return std::ranges::any_of(impl_->clients, [](const Client& c) {
        return !c.closing && c.input.find('\n') != std::string::npos;
    });
}

// Housekeeping runs first on every call, even with no clients. Each client is read before the idle
// test, so data arriving now refreshes last_activity. A client with queued output is never idle;
// with the default 30 s timeout, one that has sent nothing for 30 s and has nothing queued is
// dropped. erase_if removes every client that drop() handled.
void ControlEndpoint::poll_once(ControlHost& host) {
    const Clock::time_point now = Clock::now();
    try {
        host.housekeeping();
    } catch (const std::exception&) {
        // Application code; it must not take the UI thread down.
    }
    impl_->accept_clients(now);
    std::erase_if(impl_->clients, [&](Client& c) {
        impl_->read_requests(host, c, now);
        const bool idle = c.output.empty() && now - c.last_activity >= impl_->limits.idle_timeout;
        if (!idle && Impl::write_responses(c)) return false;
        Impl::drop(host, c);
        return true;
    });
}

std::expected<std::unique_ptr<ControlEndpoint>, std::string> ControlEndpoint::open(
    std::string_view name, EndpointLimits limits) {
    // Rejects an empty name, any slash and a leading dot, which also rules out "." and "..", so
    // the name is always one directory below "vorn".
    if (name.empty() || name.find('/') != std::string_view::npos || name.starts_with(".")) {
        return std::unexpected("control endpoint name `" + std::string(name) +
                               "` is not a file name");
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') {
        return std::unexpected(std::string(
            "no runtime directory for the control endpoint (XDG_RUNTIME_DIR is not set)"));
    }
    const fs::path base = fs::path(runtime) / "vorn";
    const fs::path dir = base / name;
    // Checks "vorn" before the named directory; an existing directory is accepted only if lstat
    // shows a real directory owned by the effective uid with no group or other permission bits.
    for (const fs::path& level : {base, dir}) {
        if (::mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) {
            return std::unexpected("control endpoint directory " + level.string() + ": " +
                                   os_error(errno));
        }
        // lstat, not stat: a symbolic link planted here could send our socket anywhere.
        struct stat st {};
        if (::lstat(level.c_str(), &st) != 0) {
            return std::unexpected("control endpoint directory " + level.string() + ": " +
                                   os_error(errno));
        }
        if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
            return std::unexpected("control endpoint directory " + level.string() +
                                   " must be a private directory owned by this user");
        }
    }
    // Reused below for the existing socket file and again after bind.
    struct stat st {};

    auto impl = std::make_unique<Impl>();
    impl->limits = limits;
    const fs::path path = dir / "control.sock";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must fit with its terminating NUL, which memcpy copies as the final byte.
    if (path.string().size() >= sizeof addr.sun_path) {
        return std::unexpected("control socket path " + path.string() + " is too long");
    }
    std::memcpy(addr.sun_path, path.c_str(), path.string().size() + 1);

    // If lstat fails here no file exists and binding goes ahead directly.
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            return std::unexpected(path.string() + " exists and is not a socket");
        }
        int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A successful connect means some process is listening; a refused connect marks the file
        // as stale, and it is unlinked so bind can succeed.
        bool live =
            probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        if (probe >= 0) ::close(probe);
        if (live) return std::unexpected("another instance is already serving " + path.string());
        ::unlink(path.c_str());  // left behind by an instance that ended without cleaning up
    }

    impl->listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (impl->listen_fd < 0) return std::unexpected("control socket: " + os_error(errno));
    if (::bind(impl->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        return std::unexpected("control socket " + path.string() + ": " + os_error(errno));
    }
    // Set only after bind succeeds: if chmod or listen fails below, the destroyed Impl closes the
    // socket and unlinks this file, while a failed bind leaves any file at the path alone.
    impl->path = path;
    if (::lstat(path.c_str(), &st) == 0) impl->inode = st.st_ino;
    // The backlog of 16 only queues connections; accept_clients still enforces max_clients.
    if (::chmod(path.c_str(), 0600) != 0 || ::listen(impl->listen_fd, 16) != 0) {
        return std::unexpected("control socket " + path.string() + ": " + os_error(errno));
    }
    return std::unique_ptr<ControlEndpoint>(new ControlEndpoint(std::move(impl)));
}

}  // namespace vorn_actions::endpoint
