// Costs of a session frame on the paint path with the real Qt painter: a full 80 × 24 terminal of
// coloured text, a 1080p remote picture in Fit and at 1:1 as the whole window paints it, the
// repaint of a changed 64 × 64 region, and the time from a server's update leaving the socket to
// the painted frame that shows it.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include "app/coordinator.h"
#include "app/remote_app.h"
#include "apps/remote/tests/rfb/rfb_test_util.h"
#include "rfb/session.h"
#include "term/terminal_pane.h"
#include "views/session_view.h"
#include "vorn/ui/qt/fonts.h"
#include "vorn/ui/qt/painter_scene.h"
#include "vt/terminal.h"
#include "vt/terminal_view.h"

namespace {

using namespace remote;
using vorn_ui::Rect;

// Every cell written, in runs of eight colours with bold every other run.
Terminal coloured_terminal() {
    Terminal t(80, 24);
    std::string bytes;
    for (int row = 0; row < 24; ++row) {
        for (int run = 0; run < 10; ++run) {
            bytes += "\x1b[" + std::to_string(31 + (row + run) % 7) + (run % 2 ? ";1m" : ";22m");
            bytes += "abcdefgh";
        }
        if (row < 23) bytes += "\r\n";
    }
    t.feed(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    return t;
}

void terminal_frame(benchmark::State& state) {
    const Terminal terminal = coloured_terminal();
    QImage image(1280, 800, QImage::Format_ARGB32_Premultiplied);
    const Rect surface{64, 48, 1280, 800};
    for (auto _ : state) {
        QPainter painter(&image);
        vorn_ui::qt::PainterScene scene(painter);
        draw_terminal(scene, vorn_ui::TextRenderer::mono(), surface, terminal);
    }
}
BENCHMARK(terminal_frame)->Unit(benchmark::kMicrosecond);

// A 200 x 60 grid (a large window) where every cell carries a 256-colour or 24-bit colour and an
// attribute, painted whole through the terminal pane as the window does.
void terminal_frame_200x60_attributes(benchmark::State& state) {
    Terminal terminal(200, 60);
    std::string bytes;
    for (int row = 0; row < 60; ++row) {
        for (int run = 0; run < 25; ++run) {
            const int n = row * 25 + run;
            bytes += n % 2 ? "\x1b[38;5;" + std::to_string(16 + n % 216) + "m"
                           : "\x1b[38;2;" + std::to_string(n % 256) + ";120;" +
                                 std::to_string(255 - n % 256) + "m";
            static constexpr const char* kAttributes[] = {"1", "3", "4", "9", "7"};
            bytes += std::string("\x1b[") + kAttributes[n % 5] + "m";
            bytes += "abcdefgh\x1b[0m";
        }
        if (row < 59) bytes += "\r\n";
    }
    terminal.feed(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    QImage image(1800, 1320, QImage::Format_ARGB32_Premultiplied);
    const Rect surface{64, 48, 1800, 1320};
    term::TerminalPane pane;
    for (auto _ : state) {
        QPainter painter(&image);
        vorn_ui::qt::PainterScene scene(painter);
        pane.draw(scene, surface, terminal, term::TerminalPane::Clock::now());
    }
}
BENCHMARK(terminal_frame_200x60_attributes)->Unit(benchmark::kMicrosecond);

// A connected VNC session screen showing a 1920 × 1080 picture; the window is sized so that the
// surface is 1280 × 720 (rail 64, toolbar 48).
struct PictureScreen {
    std::unique_ptr<RemoteApp> app;
    QImage window{1344, 768, QImage::Format_ARGB32_Premultiplied};

    explicit PictureScreen(bool fit) {
        ConnectionProfile p;
        p.id = Uuid::random();
        p.name = "Desk";
        p.kind = ConnectionKind::Vnc;
        p.host = "10.0.0.3";
        p.port = 5900;
        app = std::make_unique<RemoteApp>(std::vector<ConnectionProfile>{p},
                                          std::vector<DeviceSuggestion>{});
        app->set_reduced_motion(true);
        app->layout({0, 0, 1344, 768});
        app->session = session::Preview{SessionStatus::connected()};
        app->session_connection = p.id;
        app->view = view::Session{p.id};
        app->scale_to_fit = fit;
        auto pixels = std::make_shared<std::vector<std::uint8_t>>(std::size_t{1920} * 1080 * 4);
        for (std::size_t i = 0; i < pixels->size(); ++i) {
            (*pixels)[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(i * 7);
        }
        app->surface_cache = SurfaceCache{vorn_ui::Image{1920, 1080, pixels, nullptr, 0}, 1};
    }
    void paint(const std::optional<Rect>& clip = std::nullopt) {
        QPainter painter(&window);
        if (clip) painter.setClipRect(QRectF(clip->x0, clip->y0, clip->width(), clip->height()));
        vorn_ui::qt::PainterScene scene(painter);
        app->paint(scene);
    }
};

void vnc_1080p_fit_frame(benchmark::State& state) {
    PictureScreen screen(true);
    for (auto _ : state) screen.paint();
    state.counters["surface_w"] = screen.app->surface_rect->width();
}
BENCHMARK(vnc_1080p_fit_frame)->Unit(benchmark::kMicrosecond);

void vnc_1080p_one_to_one_frame(benchmark::State& state) {
    PictureScreen screen(false);
    for (auto _ : state) screen.paint();
}
BENCHMARK(vnc_1080p_one_to_one_frame)->Unit(benchmark::kMicrosecond);

// A new picture every frame, as while the remote desktop is moving: the painter converts each one
// once before scaling it.
void vnc_1080p_fit_new_picture_frame(benchmark::State& state) {
    PictureScreen screen(true);
    const vorn_ui::Image first = screen.app->surface_cache->image;
    vorn_ui::Image second = first;
    second.rgba = std::make_shared<const std::vector<std::uint8_t>>(*first.rgba);
    bool flip = false;
    for (auto _ : state) {
        screen.app->surface_cache->image = (flip = !flip) ? second : first;
        screen.paint();
    }
}
BENCHMARK(vnc_1080p_fit_new_picture_frame)->Unit(benchmark::kMicrosecond);

// Only a 64 × 64 remote region changed: the window repaints that region of the surface (at 1:1
// one remote pixel is one window pixel).
void vnc_1080p_changed_64x64(benchmark::State& state) {
    PictureScreen screen(false);
    screen.paint();
    const Rect r = *screen.app->surface_rect;
    const Rect changed{r.x0 + 600, r.y0 + 300, r.x0 + 664, r.y0 + 364};
    for (auto _ : state) screen.paint(changed);
}
BENCHMARK(vnc_1080p_changed_64x64)->Unit(benchmark::kMicrosecond);

// A scripted server sends a 64 × 64 raw update of a 1920 × 1080 desktop whenever asked; each
// iteration is one update from its first byte on the socket to the painted frame that shows it.
void vnc_update_to_frame_latency(benchmark::State& state) {
    std::atomic<bool> stop{false};
    std::atomic<int> wanted{0};
    test::ScriptedServer server([&](test::ServerConn& conn) {
        if (!conn.handshake(1920, 1080)) return;
        int sent = 0;
        std::uint8_t shade = 0;
        while (!stop) {
            if (wanted.load() <= sent) {
                std::this_thread::sleep_for(std::chrono::microseconds(50));
                continue;
            }
            test::Wire w;
            w.update(1).rect(100, 100, 64, 64, 0);
            ++shade;
            for (int i = 0; i < 64 * 64; ++i) w.pixel(shade, 255 - shade, 0);
            if (!conn.send(w)) return;
            ++sent;
        }
    });
    auto started = start_vnc_session("127.0.0.1", server.port(), std::nullopt);
    if (!started) {
        state.SkipWithError(started.error().c_str());
        return;
    }
    PictureScreen screen(true);
    screen.app->session =
        session::Vnc{own_handle(std::make_unique<VncSession>(std::move(*started)))};
    // The first picture (all zero) arrives with the handshake.
    test::wait_until([&] {
        screen.paint();
        return screen.app->surface_cache->generation == 0;
    });
    for (auto _ : state) {
        const std::uint64_t before = screen.app->surface_cache->generation;
        wanted.fetch_add(1);
        while (screen.app->surface_cache->generation == before) {
            screen.paint();  // a paint pumps the newest picture and draws it
        }
    }
    stop = true;
    screen.app->session = std::monostate{};
}
BENCHMARK(vnc_update_to_frame_latency)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int qt_argc = 1;
    QApplication app(qt_argc, argv);
    vorn_ui::install_font_metrics(std::make_shared<vorn_ui::qt::QtFontMetrics>());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    vorn_ui::install_font_metrics(nullptr);
    return 0;
}
