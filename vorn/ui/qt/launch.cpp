/*
 * Starts a vorn application under Qt. run parses the command line and checks that a display can be
 * reached, or switches to offscreen rendering for a screenshot. It creates a QApplication when
 * none exists, installs the access factory, Qt font metrics and a system clipboard, and builds the
 * application from the launch record. In screenshot mode it writes one settled frame as PNG.
 * Otherwise it opens the document store, shows an AppWindow with signal-driven quitting and a
 * control server, and runs the event loop. The clipboard and the previous font metrics are put
 * back before run returns its status, which run_or_exit turns into the exit code.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include <QApplication>
#include <QClipboard>
#include <QImageWriter>
#include <QSocketNotifier>

#include <fmt/format.h>

#include "vorn/ui/document_store.h"
#include "vorn/ui/log.h"
#include "vorn/ui/qt/access_bridge.h"
#include "vorn/ui/qt/control_server.h"
#include "vorn/ui/qt/fonts.h"
#include "vorn/ui/qt/launch_options.h"
#include "vorn/ui/qt/window.h"
#include "vorn/ui/text.h"
#include "vorn/ui/widgets/text_input.h"

namespace vorn_ui::launch {
namespace {

// The write end of the pipe the quit signals wake the event loop through.
int quit_pipe_write = -1;

// Only writes one byte and saves and restores errno, so the interrupted code sees its own value.
// The pipe is non-blocking, so a full pipe makes the write fail instead of blocking inside the
// handler, and the bytes already queued still wake the loop.
void on_quit_signal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(quit_pipe_write, &byte, 1);
    errno = saved;
}

// A logout, a shutdown or Control+C ends the program through its event loop, so the window, its
// document store and its control socket close as on a normal quit: the store then marks its log
// as cleanly closed and the next start goes on with this device's log instead of a new one.
// A signal the program was started with ignored (nohup, a parent that shields its children from
// the terminal's hang-up) stays ignored: whoever started it asked it to outlive that signal.
class QuitOnSignals {
  public:
    QuitOnSignals() {
        int fds[2];
        // If the pipe cannot be made, nothing is installed and the signals keep their earlier
        // handling.
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
        read_fd_ = fds[0];
        quit_pipe_write = fds[1];
        notifier_ = std::make_unique<QSocketNotifier>(read_fd_, QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
            // Drained, so the notifier does not fire again for the same signal.
            char bytes[16];
            while (::read(read_fd_, bytes, sizeof bytes) > 0) {
            }
            QApplication::quit();
        });
        struct sigaction action {};
        action.sa_handler = on_quit_signal;
        sigemptyset(&action.sa_mask);
        // Calls the signal interrupts are restarted instead of failing with EINTR.
        action.sa_flags = SA_RESTART;
        for (std::size_t i = 0; i < std::size(kSignals); ++i) {
            struct sigaction current {};
            // A signal whose current disposition cannot be read is left alone.
            if (::sigaction(kSignals[i], nullptr, &current) != 0) continue;
            if (current.sa_handler == SIG_IGN) continue;
            // previous_ keeps the old disposition, so the destructor restores exactly the handlers
            // replaced here and no others.
            installed_[i] = ::sigaction(kSignals[i], &action, &previous_[i]) == 0;
        }
    }
    // Handlers are restored before the pipe is closed, so no handler can write to a closed or
    // reused descriptor. The notifier is destroyed before its descriptor closes.
    ~QuitOnSignals() {
        if (read_fd_ < 0) return;
        for (std::size_t i = 0; i < std::size(kSignals); ++i) {
            if (installed_[i]) ::sigaction(kSignals[i], &previous_[i], nullptr);
        }
        notifier_.reset();
        ::close(quit_pipe_write);
        quit_pipe_write = -1;
        ::close(read_fd_);
    }
    QuitOnSignals(const QuitOnSignals&) = delete;
    QuitOnSignals& operator=(const QuitOnSignals&) = delete;

  private:
    static constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};
    int read_fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    struct sigaction previous_[std::size(kSignals)]{};
    // One flag per kSignals entry, in the same order as previous_.
    bool installed_[std::size(kSignals)]{};
};

// Largest window side in pixels, applied both to --size and to the record's default size.
constexpr int kMaxSide = 16384;

// Splits at the first 'x', and each side must be 1 to 5 digits with a value from 1 to kMaxSide.
// The digit cap keeps v far from int overflow. "1280x800" gives {1280, 800}, while "1280X800",
// "x800", "99999x1" and "12x34x5" give nullopt.
std::optional<std::pair<int, int>> parse_size(std::string_view s) {
    auto x = s.find('x');
    if (x == std::string_view::npos) return std::nullopt;
    auto number = [](std::string_view part) -> std::optional<int> {
        if (part.empty() || part.size() > 5) return std::nullopt;
        int v = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return std::nullopt;
            v = v * 10 + (c - '0');
        }
        if (v < 1 || v > kMaxSide) return std::nullopt;
        return v;
    };
    auto w = number(s.substr(0, x));
    auto h = number(s.substr(x + 1));
    if (!w || !h) return std::nullopt;
    return std::pair{*w, *h};
}

// Whether an X server listens on a local display such as ":1" or ":1.0"
// (its socket file, or the abstract socket of the same name). Remote
// displays ("host:1") are taken on trust.
bool local_display_reachable(std::string_view display) {
    if (!display.starts_with(':')) return true;
    // For ":1.0" the first '.' is at index 2, so the length is 1 and number is "1". Without a dot,
    // the rest after ':' is taken.
    std::string number(display.substr(1, display.find('.') == std::string_view::npos
                                             ? std::string_view::npos
                                             : display.find('.') - 1));
    // A number that is empty or not all digits is not judged here and counts as reachable.
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return true;
    std::string path = "/tmp/.X11-unix/X" + number;
    // First the socket file, then the abstract socket: the same path after a leading NUL byte,
    // which the zeroed sockaddr_un already holds.
    for (bool abstract : {false, true}) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // If no socket can be made, the check gives up and leaves the decision to Qt.
        if (fd < 0) return true;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::size_t offset = abstract ? 1 : 0;
        std::memcpy(addr.sun_path + offset, path.data(),
                    std::min(path.size(), sizeof addr.sun_path - 1 - offset));
        // The length counts the leading NUL of the abstract name and no terminator, since abstract
        // names are matched byte for byte.
        auto len = socklen_t(offsetof(sockaddr_un, sun_path) + offset + path.size());
        bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0;
        ::close(fd);
        if (ok) return true;
    }
    return false;
}

// Unset and empty are treated alike.
bool env_set(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

// "com.example.Remote" → "Remote": the name users know the program by.
std::string display_name(const std::string& application_id) {
    // An empty id, or one ending in a dot such as "com.example.", leaves an empty name, which is
    // replaced by a generic phrase.
    auto dot = application_id.rfind('.');
    std::string name = dot == std::string::npos ? application_id : application_id.substr(dot + 1);
    return name.empty() ? std::string("This application") : name;
}

// Gives text inputs the ordinary system clipboard (never the selection), with UTF-8 both ways.
class SystemClipboard final : public widget::text_input::Clipboard {
  public:
    std::string text() const override { return QGuiApplication::clipboard()->text().toStdString(); }
    void set_text(std::string_view text) override {
        QGuiApplication::clipboard()->setText(
            QString::fromUtf8(text.data(), qsizetype(text.size())));
    }
};

// Prints the sentence on stderr and returns status 1, so callers can return its result directly.
int fail(const std::string& sentence) {
    std::fprintf(stderr, "%s\n", sentence.c_str());
    return 1;
}

}  // namespace

// Arguments not starting with "--" are passed through to Qt unchanged. Options take their value
// after '=' or from the next argument. "--size 800x600" consumes two arguments and
// "--size=800x600" one. A final "--size" gives "--size needs a value, for example --size
// 1280x800.", and any unknown "--" option stops parsing with an error.
std::expected<Options, std::string> parse_options(const std::vector<std::string>& args) {
    Options out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        std::string name(arg);
        std::optional<std::string> value;
        if (arg.starts_with("--")) {
            if (auto eq = arg.find('='); eq != std::string_view::npos) {
                name = std::string(arg.substr(0, eq));
                value = std::string(arg.substr(eq + 1));
            }
        } else {
            out.passthrough.emplace_back(arg);
            continue;
        }
        // take advances i when it uses the next argument, so the loop does not read that value
        // again as an option.
        auto take = [&](std::string_view example) -> std::expected<std::string, std::string> {
            if (value) return *value;
            if (i + 1 >= args.size())
                return std::unexpected(
                    fmt::format("{} needs a value, for example {} {}.", name, name, example));
            return args[++i];
        };
        if (name == "--preview") {
            auto v = take("narrow");
            if (!v) return std::unexpected(v.error());
            out.preview = *v;
        } else if (name == "--screenshot") {
            auto v = take("window.png");
            if (!v) return std::unexpected(v.error());
            if (v->empty())
                return std::unexpected(std::string(
                    "--screenshot needs a file name, for example --screenshot window.png."));
            out.screenshot = *v;
        } else if (name == "--size") {
            auto v = take("1280x800");
            if (!v) return std::unexpected(v.error());
            auto size = parse_size(*v);
            if (!size) {
                return std::unexpected(
                    fmt::format("--size must be WIDTHxHEIGHT with each side from 1 to {}, for "
                                "example --size 1280x800; got \"{}\".",
                                kMaxSide, *v));
            }
            out.size = size;
        } else {
            return std::unexpected(
                fmt::format("Unknown option {}: the options are --preview NAME, --screenshot FILE "
                            "and --size WIDTHxHEIGHT.",
                            name));
        }
    }
    return out;
}

int run(LaunchRecord record, int argc, char** argv) {
    std::vector<std::string> args;
    // argv[0] is left out here and handed to Qt separately below.
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    auto options = parse_options(args);
    if (!options) return fail(options.error());
    const std::string name = display_name(record.application_id);

    if (options->screenshot) {
        // A screenshot never needs a display: offscreen is used unless a platform was already
        // chosen.
        if (!env_set("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    } else if (!env_set("DISPLAY") && !env_set("WAYLAND_DISPLAY") && !env_set("QT_QPA_PLATFORM")) {
        return fail(
            fmt::format("{} needs a graphical display: set DISPLAY or WAYLAND_DISPLAY (for example "
                        "run it under Xvfb), or use "
                        "--screenshot FILE to render one frame without one.",
                        name));
    }
    // Probed only when X11 is the only route Qt would take; an explicit platform or a Wayland
    // display skips the probe.
    if (!options->screenshot && env_set("DISPLAY") && !env_set("WAYLAND_DISPLAY") &&
        !env_set("QT_QPA_PLATFORM") && !local_display_reachable(std::getenv("DISPLAY"))) {
        // Qt would abort the process here; say what is wrong instead.
        return fail(
            fmt::format("{} cannot reach the display {}: no X server is listening there (start "
                        "one, for example Xvfb {}, or use "
                        "--screenshot FILE).",
                        name, std::getenv("DISPLAY"), std::getenv("DISPLAY")));
    }
    if (!record.main_factory && !record.plain_factory)
        return fail(fmt::format("{} has no application to start.", name));

    std::unique_ptr<QApplication> own_qt;
    // An existing instance is used as it is and not destroyed here.
    if (!QCoreApplication::instance()) {
        // Qt keeps pointers to these for the application's whole life.
        static std::vector<std::string> qt_args;
        static std::vector<char*> qt_argv;
        static int qt_argc = 0;
        qt_args.clear();
        // Qt gets the program name and only the passthrough arguments, never the options parsed
        // above.
        qt_args.emplace_back(argc > 0 ? argv[0] : name);
        for (const auto& a : options->passthrough) qt_args.push_back(a);
        qt_argv.clear();
        for (auto& a : qt_args) qt_argv.push_back(a.data());
        // Null-terminated as C argument vectors are, with qt_argc not counting the terminator.
        qt_argv.push_back(nullptr);
        qt_argc = int(qt_args.size());
        own_qt = std::make_unique<QApplication>(qt_argc, qt_argv.data());
    }
    // The window's class on X11 comes from the application name, its app id on Wayland from the
    // desktop file name: both must match the installed desktop entry, which is named after the
    // application id, so the desktop shows the window under its menu entry and icon.
    QCoreApplication::setApplicationName(QString::fromStdString(name));
    QGuiApplication::setDesktopFileName(QString::fromStdString(record.application_id));
    qt::install_access_factory();
    // The previous metrics are kept so they can be reinstalled when run returns.
    auto previous_metrics = install_font_metrics(std::make_shared<qt::QtFontMetrics>());
    // Lives on this frame and is uninstalled before run returns, so text inputs hold no pointer to
    // it afterwards.
    SystemClipboard clipboard;
    widget::text_input::install_clipboard(&clipboard);

    // An unknown preview name only warns; the factory still receives it.
    if (!options->preview.empty() &&
        std::find(record.preview_states.begin(), record.preview_states.end(), options->preview) ==
            record.preview_states.end()) {
        log::warn(fmt::format("{} has no preview state named \"{}\"", name, options->preview));
    }
    std::unique_ptr<app::Application> application =
        record.main_factory ? record.main_factory(app::LaunchContext{options->preview})
                            : record.plain_factory();
    int status = 0;
    if (!application) {
        status = fail(fmt::format("{} could not create its application.", name));
    } else {
        auto app = std::make_unique<app::App>(std::move(application));
        if (record.register_actions) record.register_actions(*app);
        if (const char* reduced = std::getenv("VORN_REDUCED_MOTION");
            reduced && std::string_view(reduced) == "1") {
            app->application().set_reduced_motion(true);
        }
        // Without a record default the window is 1280 by 800. A record default is clamped, so
        // 20000 becomes 16384, while --size was already checked when parsed.
        auto [dw, dh] = record.default_window_size
                            ? record.default_window_size()
                            : std::pair<std::uint32_t, std::uint32_t>{1280, 800};
        QSize size = options->size ? QSize(options->size->first, options->size->second)
                                   : QSize(int(std::clamp<std::uint32_t>(dw, 1, kMaxSide)),
                                           int(std::clamp<std::uint32_t>(dh, 1, kMaxSide)));

        if (options->screenshot) {
            // Deterministic: no document, no devices, settled animations.
            qt::AppWindow window(std::move(app), nullptr, nullptr);
            window.resize(size);
            QImage image = window.render_settled(size);
            QImageWriter writer(QString::fromStdString(*options->screenshot), "png");
            if (!writer.write(image)) {
                status =
                    fail(fmt::format("Could not write the screenshot to {}: {}.",
                                     *options->screenshot, writer.errorString().toStdString()));
            }
        } else {
            std::unique_ptr<persist::DocumentStore> store;
            if (record.persistence_opener) {
                auto opened = record.persistence_opener();
                if (opened) {
                    store = std::move(*opened);
                } else {
                    log::warn(
                        fmt::format("running without the saved document: {}", opened.error()));
                }
            }
            // store is null when the record has no opener or opening failed; the window then runs
            // without the saved document.
            qt::AppWindow window(std::move(app), std::move(store), fabric::make_default_backend());
            // Before anything outside can see the window (its control socket), so a signal is
            // never met by the default action.
            QuitOnSignals quit_on_signals;
            window.setWindowTitle(QString::fromStdString(name));
            window.resize(size);
            window.deliver_document();
            // Other programs of this user (remote-ctl, assistants) reach the window here.
            std::string endpoint_name = name;
            // Lowercased through unsigned char so bytes above 127 are valid for tolower: "Remote"
            // is served as "remote".
            for (char& c : endpoint_name) c = char(std::tolower(static_cast<unsigned char>(c)));
            // A null result is accepted. Declared after window, it is destroyed first, before the
            // window its host refers to.
            auto control = qt::ControlServer::start(endpoint_name, name, window);
            window.show();
            window.setFocus();
            status = QApplication::exec();
        }
    }
    // Reached on every path after the options were accepted, including when the application could
    // not be created.
    widget::text_input::install_clipboard(nullptr);
    install_font_metrics(previous_metrics);
    return status;
}

// run returns before exiting, so its locals, including the window, control server and any owned
// QApplication, are destroyed normally. std::exit then ends the process with run's status.
[[noreturn]] void run_or_exit(LaunchRecord record, int argc, char** argv) {
    int status = run(std::move(record), argc, argv);
    std::fflush(stdout);
    std::exit(status);
}

}  // namespace vorn_ui::launch
