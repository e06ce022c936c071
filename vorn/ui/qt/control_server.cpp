/*
 * Connects the actions endpoint to a Qt window. ControlServer owns the endpoint and a WindowHost,
 * and runs one endpoint pass per serve call. A one-second timer and socket notifiers on the
 * descriptors the endpoint currently reports trigger those calls. Each pass hands the host to
 * poll_once, through which the endpoint reaches resources, run, begin, poll, abandon, housekeeping
 * and inspect. WindowHost sends action types that have a registry handler to the document executor
 * and the rest to the application's operation hooks. Background operations are followed by random
 * tokens sent as lowercase hex; started_ holds the unfinished ones and orphans_ those abandoned
 * before they ended.
 */
#include "vorn/ui/qt/control_server.h"

#include <sys/random.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <utility>
#include <variant>
#include <vector>

#include "vorn/actions/executor.h"
#include "vorn/actions/registry.h"
#include "vorn/doc/document.h"
#include "vorn/ui/access.h"
#include "vorn/ui/qt/window.h"
#include "vorn/ui/scene.h"

namespace vorn_ui::qt {
namespace {

using Json = nlohmann::json;
using vorn_actions::ActionSpec;
using vorn_actions::EncodedAction;

// Interval of the fallback timer in milliseconds: idle clients are checked at most this long after
// the fact.
constexpr int kTickMillis = 1000;

// Two lowercase hex digits per byte, high nibble first: a byte 0x3c becomes "3c".
std::string hex(const app::OperationToken& token) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : token) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// Inverse of hex, lowercase only. Text of any length other than 32, or with a character such as
// 'C' or 'g', gives nullopt, and callers then report the token as unknown.
std::optional<app::OperationToken> parse_token(std::string_view text) {
    if (text.size() != 32) return std::nullopt;
    app::OperationToken token{};
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < token.size(); ++i) {
        int hi = nibble(text[2 * i]);
        int lo = nibble(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        token[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return token;
}

// getrandom may return fewer bytes than asked, so the loop keeps filling from where it stopped.
// Calls that return zero or an error are tried again.
app::OperationToken random_token() {
    app::OperationToken token{};
    std::size_t filled = 0;
    while (filled < token.size()) {
        ssize_t n = ::getrandom(token.data() + filled, token.size() - filled, 0);
        if (n > 0) filled += static_cast<std::size_t>(n);
    }
    return token;
}

// The window's side of the endpoint: what the platform does with an invoked action.
class WindowHost final : public vorn_actions::endpoint::ControlHost {
  public:
    WindowHost(AppWindow& window, std::string display_name)
        : window_(window), display_name_(std::move(display_name)) {}

    std::vector<vorn_actions::Resource> resources() override {
        return window_.application().resources(window_.document());
    }

    // Runs an action to the end. Types with a registry handler edit the document; all others go to
    // execute_operation. Done becomes an outcome and OperationFailed an error, and any other
    // outcome means no hook takes this type.
    std::expected<Json, std::string> run(const ActionSpec& action,
                                         const EncodedAction& encoded) override {
        // A registered handler takes precedence over any operation hook of the same type, here and
        // in begin.
        if (window_.app().action_registry_mut().handler(encoded.action_type) != nullptr) {
            return edit_document(action, encoded);
        }
        app::ExecuteOutcome outcome = window_.application().execute_operation(
            static_cast<int>(action.action_class()), encoded.action_type, encoded.payload);
        // Called after each call into the application's hooks, as in begin, poll and inspect.
        window_.hooks_ran();
        if (std::holds_alternative<app::Done>(outcome)) return Json{{"outcome", "done"}};
        if (auto* failed = std::get_if<app::OperationFailed>(&outcome)) {
            return std::unexpected(failed->text);
        }
        return std::unexpected("nothing here runs actions of type `" + encoded.action_type + "`");
    }

    // Starts work in the background where the application supports it. Started records the token
    // and returns it in hex for later polls, Completed means the work finished at once, and a
    // failure becomes an error.
    std::expected<Json, std::string> begin(const ActionSpec& action,
                                           const EncodedAction& encoded) override {
        if (window_.app().action_registry_mut().handler(encoded.action_type) != nullptr) {
            return edit_document(action, encoded);
        }
        housekeeping();  // an abandoned operation that has just ended frees the slot now
        // Drawn before the application sees the request; this value names the operation in later
        // poll and abandon calls.
        const app::OperationToken token = random_token();
        app::BeginOutcome outcome = window_.application().begin_operation(
            token, static_cast<int>(action.action_class()), encoded.action_type, encoded.payload);
        window_.hooks_ran();
        if (std::holds_alternative<app::Started>(outcome)) {
            started_.insert(token);
            return Json{{"outcome", "started"}, {"token", hex(token)}};
        }
        if (std::holds_alternative<app::Completed>(outcome)) return Json{{"outcome", "completed"}};
        if (auto* failed = std::get_if<app::OperationFailed>(&outcome)) {
            return std::unexpected(failed->text);
        }
        // Work that has no background form (showing a screen, say) simply runs.
        return run(action, encoded);
    }

    // Only tokens this host handed out, and has not yet seen finish, are accepted. The echoed text
    // is cut to 64 characters, so an oversized token does not swell the error.
    std::expected<Json, std::string> poll(std::string_view text, bool cancel) override {
        const std::optional<app::OperationToken> token = parse_token(text);
        if (!token || !started_.contains(*token)) {
            return std::unexpected("no background operation has the token `" +
                                   std::string(text.substr(0, 64)) + "`");
        }
        std::optional<app::PollOutcome> outcome =
            window_.application().poll_operation(*token, cancel);
        window_.hooks_ran();
        // nullopt means still running: the token stays in started_ for the next poll.
        if (!outcome) return Json{{"outcome", "running"}};
        // Any final outcome ends the token here, so polling it again is an error.
        started_.erase(*token);
        if (std::holds_alternative<app::PollCompleted>(*outcome)) {
            return Json{{"outcome", "completed"}};
        }
        if (auto* cancelled = std::get_if<app::PollCancelled>(&*outcome)) {
            return Json{{"outcome", "cancelled"}, {"text", cancelled->text}};
        }
        // An outcome that is neither completed nor cancelled is read as PollFailed, which also
        // carries the event id.
        const auto& failed = std::get<app::PollFailed>(*outcome);
        return Json{{"outcome", "failed"}, {"event", failed.event_id}, {"text", failed.text}};
    }

    // Tokens that are unknown or already finished are ignored without a reply. A live one is
    // polled with cancel set. If it is still in started_ afterwards, housekeeping keeps polling
    // it.
    void abandon(std::string_view text) override {
        const std::optional<app::OperationToken> token = parse_token(text);
        if (!token || !started_.contains(*token)) return;
        (void)poll(text, /*cancel=*/true);
        // Work that cannot be stopped (delivering input) still ends on its own; poll it here
        // until it does, or the application's one operation slot would stay taken.
        if (started_.contains(*token)) orphans_.insert(*token);
    }

    // Polls each orphan once without cancelling. An orphan leaves orphans_ as soon as a poll
    // removes it from started_. Also run at the start of begin, so a slot freed meanwhile is seen
    // before the next operation starts.
    void housekeeping() override {
        for (auto it = orphans_.begin(); it != orphans_.end();) {
            const std::string text = hex(*it);
            if (started_.contains(*it)) (void)poll(text, /*cancel=*/false);
            // erase returns the following iterator, so removing during the walk keeps the loop
            // valid.
            it = started_.contains(*it) ? std::next(it) : orphans_.erase(it);
        }
    }

    // Tests of the running program read the window back through this: the text of one frame
    // painted into a recording scene, and the accessibility tree. Only when asked for by the
    // environment of the test that started the program.
    bool inspectable() const override { return inspect_; }
    // Paints one frame into a RecordingScene rather than onto the screen. It lists each text run
    // with its origin, plus the accessibility tree turned into nested JSON by describe.
    Json inspect() override {
        RecordingScene scene;
        window_.application().paint(scene);
        Json texts = Json::array();
        for (const TextRun& run : scene.texts()) {
            texts.push_back({{"text", run.text}, {"x", run.origin.x}, {"y", run.origin.y}});
        }
        window_.hooks_ran();
        return {{"texts", std::move(texts)},
                {"accessibility", describe(window_.application().accessibility_tree())}};
    }

  private:
    // Recursive: each node becomes its id, its role as the integer value of the enum, its label,
    // its value and its children in order.
    static Json describe(const AccessNode& node) {
        Json children = Json::array();
        for (const AccessNode& child : node.children) children.push_back(describe(child));
        return {{"id", node.id},
                {"role", static_cast<int>(node.role)},
                {"label", node.label},
                {"value", node.value},
                {"children", std::move(children)}};
    }

    // Applies the action to the open document through the registry's handler. It is attributed to
    // the document's actor, with a context naming this window's display name and the local
    // endpoint. Without an open document nothing is dispatched. The reply's changed flag comes
    // from the receipt.
    std::expected<Json, std::string> edit_document(const ActionSpec& action,
                                                   const EncodedAction& encoded) {
        doc::Document* document = window_.document();
        if (document == nullptr) {
            return std::unexpected(std::string("the saved document is not open"));
        }
        vorn_actions::ActionContext context;
        context.summary = action.label();
        context.source = vorn_actions::ActionSource{"", display_name_};
        context.requested_by = "local control endpoint";
        const auto& actor = document->actor_id();
        auto receipt = vorn_actions::executor::dispatch(window_.app().action_registry_mut(),
                                                        *document, encoded, actor, context);
        if (!receipt) return std::unexpected(receipt.error().display());
        // The application's own view of the document follows at once, and the change is saved.
        window_.deliver_document();
        return Json{{"outcome", "done"}, {"changed", receipt->changed}};
    }

    AppWindow& window_;
    std::string display_name_;
    // Read once, when the host is built. Only the exact value "1" enables inspection; unset, empty
    // or any other text leaves it off.
    bool inspect_ = [] {
        const char* v = std::getenv("VORN_CONTROL_INSPECT");
        return v != nullptr && std::string_view(v) == "1";
    }();
    // Tokens begun here and not yet seen finished by poll; poll and abandon refuse every other
    // token.
    std::set<app::OperationToken> started_;
    // Abandoned tokens whose work had not ended; housekeeping drops each one once it leaves
    // started_.
    std::set<app::OperationToken> orphans_;
};

}  // namespace

// Refuses before touching the endpoint when XDG_RUNTIME_DIR is unset or empty. Otherwise it opens
// the endpoint by name and pairs it with a WindowHost. The host keeps a reference to window, so
// the window must outlive the returned server.
std::unique_ptr<ControlServer> ControlServer::start(std::string_view name, std::string display_name,
                                                    AppWindow& window) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') {
        std::fprintf(stderr,
                     "%s is not serving its control socket: XDG_RUNTIME_DIR is not set, so "
                     "other programs (assistants, automation) cannot reach this window.\n",
                     display_name.c_str());
        return nullptr;
    }
    auto endpoint = vorn_actions::endpoint::ControlEndpoint::open(name);
    if (!endpoint) {
        std::fprintf(stderr, "%s is not serving its control socket: %s.\n", display_name.c_str(),
                     endpoint.error().c_str());
        return nullptr;
    }
    auto host = std::make_unique<WindowHost>(window, std::move(display_name));
    // Plain new because the constructor is private and unreachable from make_unique.
    std::unique_ptr<ControlServer> server(new ControlServer(std::move(*endpoint), std::move(host)));
    return server;
}

// Starts the tick, then creates notifiers for the endpoint's current descriptors, so serving
// begins as soon as the event loop runs.
ControlServer::ControlServer(std::unique_ptr<vorn_actions::endpoint::ControlEndpoint> endpoint,
                             std::unique_ptr<vorn_actions::endpoint::ControlHost> host)
    : endpoint_(std::move(endpoint)), host_(std::move(host)) {
    // Idle clients are noticed only by the clock.
    tick_.setInterval(kTickMillis);
    connect(&tick_, &QTimer::timeout, this, [this] { serve(); });
    tick_.start();
    watch();
}

// Stops the timer and deletes every notifier still owned, so neither can call serve during
// teardown.
ControlServer::~ControlServer() {
    tick_.stop();
    readers_.clear();
    writers_.clear();
}

// Runs one endpoint pass, then resyncs the notifiers, because a pass can open or close
// descriptors.
void ControlServer::serve() {
    // A hook run from here may spin a nested event loop; never re-enter the endpoint.
    if (serving_) {
        // A nested call only records that another pass is due; the outer call schedules it.
        again_ = true;
        return;
    }
    serving_ = true;
    endpoint_->poll_once(*host_);
    serving_ = false;
    watch();
    // Suppose a hook spins a nested loop and a notifier fires during poll_once. That sets again_,
    // so a zero-delay serve is queued after the outer pass even when the endpoint does not report
    // busy.
    if (again_ || endpoint_->busy()) {
        again_ = false;
        // Requests beyond one poll's share wait for the next turn of the event loop, so painting
        // and input interleave with them.
        QTimer::singleShot(0, this, [this] { serve(); });
    }
}

// Brings the notifiers in line with the endpoint's read and write descriptors. Notifiers for
// descriptors no longer listed are disabled and deleted later. New descriptors get a notifier
// whose activation calls serve, and existing ones are left as they are.
void ControlServer::watch() {
    auto sync = [this](std::map<int, std::unique_ptr<QSocketNotifier>>& notifiers,
                       const std::vector<int>& fds, QSocketNotifier::Type type) {
        // A set drops duplicate descriptors, so each descriptor gets at most one notifier.
        const std::set<int> wanted(fds.begin(), fds.end());
        for (auto it = notifiers.begin(); it != notifiers.end();) {
            if (wanted.contains(it->first)) {
                ++it;
                continue;
            }
            // It may be the notifier whose signal is running now: let Qt delete it later.
            it->second->setEnabled(false);
            // release hands the object to Qt's deferred deletion, so erasing the map entry does
            // not destroy it.
            it->second.release()->deleteLater();
            it = notifiers.erase(it);
        }
        for (int fd : wanted) {
            if (notifiers.contains(fd)) continue;
            auto notifier = std::make_unique<QSocketNotifier>(fd, type);
            connect(notifier.get(), &QSocketNotifier::activated, this, [this] { serve(); });
            notifiers.emplace(fd, std::move(notifier));
        }
    };
    sync(readers_, endpoint_->fds(), QSocketNotifier::Read);
    sync(writers_, endpoint_->write_fds(), QSocketNotifier::Write);
}

}  // namespace vorn_ui::qt
