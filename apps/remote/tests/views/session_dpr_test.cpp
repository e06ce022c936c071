// A remote picture at 1:1 painted by the Qt painter on screens of 1, 1.5 and 2 device pixels per
// view unit: every remote pixel must land on exactly one device pixel, unblurred.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "app/coordinator.h"
#include "app/remote_app.h"
#include "vorn/ui/qt/painter_scene.h"

namespace remote {
namespace {

// Each pixel its own colour, so a shifted, doubled or blended pixel shows.
std::shared_ptr<std::vector<std::uint8_t>> pattern(int w, int h) {
    // Four bytes per pixel in R, G, B, A order, row after row; the count is widened to size_t
    // before multiplying.
    auto px = std::make_shared<std::vector<std::uint8_t>>(std::size_t(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = px->data() + (std::size_t(y) * w + x) * 4;
            // Red is the column and green twice the row, so within 256 by 128 no two pixels share
            // both; pixel (3, 5) gets red 3, green 10 and blue (21 + 65) & 0xFF = 86.
            p[0] = static_cast<std::uint8_t>(x);
            p[1] = static_cast<std::uint8_t>(y * 2);
            p[2] = static_cast<std::uint8_t>((x * 7 + y * 13) & 0xFF);
            p[3] = 255;
        }
    }
    return px;
}

TEST(SessionPicture, OneToOneIsOneRemotePixelPerDevicePixel) {
    constexpr int kW = 256;
    constexpr int kH = 128;
    const auto pixels = pattern(kW, kH);
    // At 1.5 the 256 remote pixels span 256 / 1.5 ≈ 170.67 view units, which is not a whole number
    // of view units.
    for (double dpr : {1.0, 1.5, 2.0}) {
        SCOPED_TRACE(dpr);
        ConnectionProfile p;
        p.id = Uuid::random();
        p.name = "Desk";
        p.kind = ConnectionKind::Vnc;
        p.host = "10.0.0.3";
        p.port = 5900;
        RemoteApp app({p}, {});
        app.set_reduced_motion(true);
        app.layout({0, 0, 1344, 768});
        app.session = session::Preview{SessionStatus::connected()};
        app.session_connection = p.id;
        app.view = view::Session{p.id};
        app.scale_to_fit = false;
        app.surface_cache = SurfaceCache{vorn_ui::Image{kW, kH, pixels, nullptr, 0}, 1};

        // The backing image is sized in device pixels: at 1.5 it is 2016 by 1152 for the 1344 by
        // 768 layout.
        QImage window(int(1344 * dpr), int(768 * dpr), QImage::Format_ARGB32_Premultiplied);
        window.setDevicePixelRatio(dpr);
        window.fill(Qt::white);
        {
            QPainter painter(&window);
            vorn_ui::qt::PainterScene scene(painter);
            app.paint(scene);
        }
        // The rect is in view units, so multiplying by dpr gives device pixels: at 2.0 a width of
        // 128 gives 256.
        ASSERT_TRUE(app.surface_rect);
        const vorn_ui::Rect r = *app.surface_rect;
        EXPECT_DOUBLE_EQ(r.width() * dpr, kW);
        EXPECT_DOUBLE_EQ(r.height() * dpr, kH);
        // The device origin is rounded to the nearest pixel, and each remote pixel is compared at
        // the same offset from it.
        const int left = int(std::lround(r.x0 * dpr));
        const int top = int(std::lround(r.y0 * dpr));
        int wrong = 0;
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                const QRgb got = window.pixel(left + x, top + y);
                const std::uint8_t* want = pixels->data() + (std::size_t(y) * kW + x) * 4;
                if (qRed(got) != want[0] || qGreen(got) != want[1] || qBlue(got) != want[2]) {
                    // Only the first three mismatches are reported one by one; the count covers
                    // all of them.
                    if (++wrong <= 3) {
                        ADD_FAILURE() << "remote (" << x << ", " << y << ") at device (" << left + x
                                      << ", " << top + y << ") is " << qRed(got) << ","
                                      << qGreen(got) << "," << qBlue(got);
                    }
                }
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

}  // namespace
}  // namespace remote

int main(int argc, char** argv) {
    // The offscreen platform plugin is used unless the caller chose a platform.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt is given a count of one, so it sees only the program name and leaves every command-line
    // flag to googletest.
    int qt_argc = 1;
    QGuiApplication app(qt_argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
