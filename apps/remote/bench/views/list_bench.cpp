// The connection list's frames with 10,000 saved machines, as the window paints them with the real
// Qt painter at 1280 × 800: while the wheel scrolls, while a search is typed and erased, and the
// reader's tree of the same list. Each frame is timed on its own; the median and the worst frame
// are reported (a frame at 120 Hz has 8.3 ms, the list should take under 4).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include "app/remote_app.h"
#include "doc/sample_machines.h"
#include "views/screens.h"
#include "vorn/ui/qt/fonts.h"
#include "vorn/ui/qt/painter_scene.h"

namespace {

using namespace remote;
using Clock = std::chrono::steady_clock;

std::vector<ConnectionProfile> many_profiles(std::size_t n) {
    const auto devices = sample_devices();
    const char* groups[] = {"lab", "home", "prod", "", "backups"};
    std::vector<ConnectionProfile> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        ConnectionProfile p;
        p.id = Uuid::random();
        p.kind = kAllKinds[i % 4];
        p.auth = allowed_auth(p.kind).front();
        const std::string number = std::to_string(10000 + i).substr(1);
        p.name = (i % 3 ? "Host " : "Build box ") + number;
        p.host = p.kind == ConnectionKind::Vorn ? devices[i % devices.size()].endpoint
                                                : "host-" + number + ".example.lan";
        p.port = default_port(p.kind);
        p.user = p.kind == ConnectionKind::Ssh ? "admin" : "";
        p.group = groups[i % 5];
        p.last_used = i % 7 ? "3d ago" : "Never";
        p.presence = kAllPresences[i % 3];
        p.favorite = i % 50 == 0;
        out.push_back(std::move(p));
    }
    return out;
}

// CPU time of this thread: on a shared machine the wall clock of a frame also holds the time other
// processes had the core, which says nothing about the list.
double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Frames {
    std::unique_ptr<RemoteApp> app =
        std::make_unique<RemoteApp>(many_profiles(10000), std::vector<DeviceSuggestion>{});
    QImage image{1280, 800, QImage::Format_ARGB32_Premultiplied};
    std::vector<double> millis;
    std::vector<double> cpu_millis;

    Frames() {
        app->set_reduced_motion(true);
        app->layout({0, 0, 1280, 800});
        paint();
    }
    void paint() {
        QPainter painter(&image);
        vorn_ui::qt::PainterScene scene(painter);
        app->paint(scene);
    }
    void report(benchmark::State& state) {
        if (millis.empty()) return;
        std::sort(millis.begin(), millis.end());
        std::sort(cpu_millis.begin(), cpu_millis.end());
        state.counters["median_ms"] = millis[millis.size() / 2];
        state.counters["worst_ms"] = millis.back();
        state.counters["median_cpu_ms"] = cpu_millis[cpu_millis.size() / 2];
        state.counters["worst_cpu_ms"] = cpu_millis.back();
        state.counters["frames"] = static_cast<double>(millis.size());
    }
    // Times one frame's work.
    template <typename F>
    void frame(F&& work) {
        const auto start = Clock::now();
        const double cpu = thread_cpu_ms();
        work();
        cpu_millis.push_back(thread_cpu_ms() - cpu);
        millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
};

// One wheel line per frame, down to the end and back up from the top.
void list_frame_scrolling(benchmark::State& state) {
    Frames f;
    vorn_ui::PointerWheel wheel;
    wheel.position = {640, 400};
    wheel.dy = 1;
    for (auto _ : state) {
        f.frame([&] {
            if (!views::list_scroll_event(*f.app, wheel) ||
                f.app->list_scroll >= f.app->list_scroll_max) {
                f.app->list_scroll = 0;
            }
            f.paint();
        });
    }
    f.report(state);
}
BENCHMARK(list_frame_scrolling)->Unit(benchmark::kMillisecond)->Iterations(600);

// A search typed a character a frame, then erased the same way, over and over: each key goes
// through the focused search input and the list is filtered and painted again.
void list_frame_typing(benchmark::State& state) {
    Frames f;
    f.app->focused_input = FormField::Search;
    const std::string query = "build box 12";
    std::size_t typed = 0;
    bool erasing = false;
    vorn_ui::KeyEvent backspace;
    backspace.key = vorn_ui::NamedKey::Backspace;
    for (auto _ : state) {
        f.frame([&] {
            if (!erasing) {
                views::focused_input_event(*f.app, vorn_ui::ImeCommit{query.substr(typed++, 1)});
                erasing = typed == query.size();
            } else {
                views::focused_input_event(*f.app, backspace);
                erasing = --typed != 0;
            }
            f.paint();
        });
    }
    f.report(state);
}
BENCHMARK(list_frame_typing)->Unit(benchmark::kMillisecond)->Iterations(600);

// The reader's tree of the whole list (every row with its buttons), built after each change.
void list_access_tree(benchmark::State& state) {
    Frames f;
    for (auto _ : state) {
        f.frame([&] { benchmark::DoNotOptimize(views::list_access_nodes(*f.app)); });
    }
    f.report(state);
}
BENCHMARK(list_access_tree)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Live sessions granted: every row is checked through to its profile, the costlier path.
    setenv("REMOTE_LIVE_SESSIONS", "", 1);
    int qt_argc = 1;
    QApplication app(qt_argc, argv);
    vorn_ui::install_font_metrics(std::make_shared<vorn_ui::qt::QtFontMetrics>());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    vorn_ui::install_font_metrics(nullptr);
    return 0;
}
