// The built program started offscreen in the session preview states: each screenshot must show
// its status card (or the trust dialog) where the layout puts it, in the colours of its status.

#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "../png_picture.h"
#include "../window_child.h"
#include "vorn/ui/colors.h"

namespace {

namespace fs = std::filesystem;
using vorn_ui::Color;
using vorn_ui::Colors;

using remote::testing::Picture;
using remote::testing::read_png;

bool near(Color a, Color b, int tolerance = 6) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

// Pixels of colour `c` in the rectangle [x0, x1) × [y0, y1).
int count(const Picture& p, int x0, int y0, int x1, int y1, Color c) {
    int n = 0;
    for (int y = std::max(y0, 0); y < std::min(y1, p.height); ++y) {
        for (int x = std::max(x0, 0); x < std::min(x1, p.width); ++x) n += near(p.at(x, y), c);
    }
    return n;
}

class SessionScreenshots : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/remote-session-shot-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // Runs the program in sample mode at 1280 × 800 and returns its screenshot.
    Picture shoot(const std::string& preview) {
        const fs::path out = dir_ / (preview + ".png");
        const pid_t pid = fork();
        if (pid == 0) {
            remote::testing::enter_scratch_home(dir_, true);
            unsetenv("REMOTE_LIVE_SESSIONS");
            std::vector<std::string> args = {REMOTE_BINARY, "--preview",    preview,     "--size",
                                             "1280x800",    "--screenshot", out.string()};
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        auto picture = read_png(out);
        EXPECT_TRUE(picture.has_value()) << out;
        return picture.value_or(Picture{});
    }

    fs::path dir_;
};

// The card is centred in the content (x from 64 to 1280): its top edge is where the column
// through the content's middle first leaves the background.
int card_top(const Picture& p) {
    const Color bg = Colors::dark().background;
    for (int y = 60; y < p.height / 2; ++y) {
        if (!near(p.at(672, y), bg, 2)) return y;
    }
    return -1;
}

TEST_F(SessionScreenshots, StatusCardsShowTheirStatus) {
    const Colors& c = Colors::dark();
    struct Case {
        const char* preview;
        Color ring;
        bool primary_button;  // Retry
        const char* why;
    };
    const Case cases[] = {
        {"session-ssh", c.warning, false, "live sessions not granted: not available"},
        {"session-vnc", c.warning, false, "live sessions not granted: not available"},
        {"session-rdp", c.warning, false, "RDP has no client here"},
        {"session-vorn", c.accent, false, "waiting for consent"},
        {"session-connecting", c.accent, false, "connecting"},
        {"session-failed", c.danger, true, "failed, with Retry"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.preview);
        const Picture p = shoot(k.preview);
        ASSERT_EQ(p.width, 1280);
        EXPECT_TRUE(near(p.at(4, 400), c.surface)) << "the rail";
        EXPECT_EQ(count(p, 70, 0, 1280, 48, c.surface), 0) << "no toolbar over a card";
        const int top = card_top(p);
        ASSERT_GT(top, 100) << k.why;
        // Vertically centred: the card ends as far below the middle as it starts above it.
        int bottom = p.height / 2;
        while (bottom < p.height && !near(p.at(672, bottom), c.background, 2)) ++bottom;
        EXPECT_NEAR((top + bottom) / 2.0, 400, 2) << k.why;
        EXPECT_TRUE(near(p.at(660, top + 8), c.card)) << "card fill below its border";
        // The icon's ring, 56 below the card's top.
        EXPECT_GT(count(p, 640, top + 28, 704, top + 84, k.ring), 40) << k.why;
        // Buttons sit in the card's last 70 units; only a failure has a primary one (Retry).
        const int accent_buttons = count(p, 400, bottom - 75, 944, bottom - 25, c.accent);
        EXPECT_EQ(accent_buttons > 500, k.primary_button) << accent_buttons;
    }
}

TEST_F(SessionScreenshots, TrustDialogOverTheList) {
    const Colors& c = Colors::dark();
    const Picture p = shoot("confirm-ssh-trust");
    ASSERT_EQ(p.width, 1280);
    // The dialog at the centre, with its primary button, over the dimmed list.
    EXPECT_GT(count(p, 560, 300, 800, 500, c.card), 5000);
    EXPECT_GT(count(p, 400, 300, 1000, 560, c.accent), 1000) << "the Trust key button";
}

}  // namespace
