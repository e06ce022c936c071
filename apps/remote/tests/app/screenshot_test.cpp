// The built program, started offscreen in the three frame layouts: its screenshots must show the
// wide rail, the narrow drawer open over the scrim, and the closed drawer's menu button.

#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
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

// A scratch directory for the run's document, state and runtime files, removed afterwards.
class Screenshots : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/remote-screenshot-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // Runs the program and returns its screenshot.
    Picture shoot(const std::string& preview, const std::string& size) {
        const fs::path out = dir_ / (preview.empty() ? "plain.png" : preview + ".png");
        const pid_t pid = fork();
        if (pid == 0) {
            remote::testing::enter_scratch_home(dir_, false);
            std::vector<std::string> args = {REMOTE_BINARY, "--size", size, "--screenshot",
                                             out.string()};
            if (!preview.empty()) args.insert(args.begin() + 1, {"--preview", preview});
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

bool near(Color a, Color b, int tolerance = 3) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

// Background under black at the scrim's opacity.
Color scrimmed(Color c) {
    const auto dim = [](std::uint8_t v) { return static_cast<std::uint8_t>(v * (1 - 0.26) + 0.5); };
    return {dim(c.r), dim(c.g), dim(c.b), 255};
}

::testing::AssertionResult pixel_is(const Picture& p, int x, int y, Color expected) {
    const Color got = p.at(x, y);
    if (near(got, expected)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "pixel (" << x << ", " << y << ") is " << int(got.r) << "," << int(got.g) << ","
           << int(got.b) << ", expected " << int(expected.r) << "," << int(expected.g) << ","
           << int(expected.b);
}

TEST_F(Screenshots, WideLayoutShowsTheRail) {
    const Colors& c = Colors::dark();
    const Picture p = shoot("", "1280x800");
    ASSERT_EQ(p.width, 1280);
    ASSERT_EQ(p.height, 800);
    EXPECT_TRUE(pixel_is(p, 4, 400, c.surface));       // rail
    EXPECT_TRUE(pixel_is(p, 63, 400, c.border));       // its right edge
    EXPECT_TRUE(pixel_is(p, 640, 400, c.background));  // content, no scrim
    EXPECT_TRUE(pixel_is(p, 1270, 790, c.background));
}

TEST_F(Screenshots, NarrowOpenShowsTheRailOverTheScrim) {
    const Colors& c = Colors::dark();
    const Picture p = shoot("narrow-open", "600x800");
    ASSERT_EQ(p.width, 600);
    EXPECT_TRUE(pixel_is(p, 4, 400, c.surface));
    EXPECT_TRUE(pixel_is(p, 63, 400, c.border));
    EXPECT_TRUE(pixel_is(p, 300, 400, scrimmed(c.background)));
    EXPECT_TRUE(pixel_is(p, 16, 32, c.surface));  // menu button, inside its border
}

TEST_F(Screenshots, NarrowClosedShowsOnlyTheMenuButton) {
    const Colors& c = Colors::dark();
    const Picture p = shoot("narrow", "600x800");
    ASSERT_EQ(p.width, 600);
    EXPECT_TRUE(pixel_is(p, 4, 400, c.background));                           // no rail
    EXPECT_TRUE(pixel_is(p, 300, 400, c.background));                         // no scrim
    EXPECT_TRUE(pixel_is(p, 16, 32, c.surface));                              // menu button
    for (int y : {26, 32, 38}) EXPECT_TRUE(pixel_is(p, 32, y, c.text)) << y;  // its three bars
    EXPECT_TRUE(pixel_is(p, 32, 29, c.surface));                              // between the bars
}

// The window run as a person runs it (offscreen), in the scratch directory.
class RunningWindow : public Screenshots {
  protected:
    // Starts the window with the quit signals at their defaults, except `ignored`.
    pid_t start(int ignored = 0) {
        const pid_t pid = fork();
        if (pid == 0) {
            for (int s : {SIGTERM, SIGHUP, SIGINT}) signal(s, s == ignored ? SIG_IGN : SIG_DFL);
            remote::testing::enter_scratch_home(dir_, false);
            execl(REMOTE_BINARY, REMOTE_BINARY, static_cast<char*>(nullptr));
            _exit(127);
        }
        return pid;
    }

    // Whether the window's control socket is there: the window is up and reachable.
    bool reachable() {
        for (int i = 0; i < 500 && !fs::exists(socket()); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return fs::exists(socket());
    }

    // The wait status once the window ended, or nothing (and it is killed) when it did not.
    std::optional<int> ended(pid_t pid) {
        int status = 0;
        for (int i = 0; i < 1000; ++i) {
            if (waitpid(pid, &status, WNOHANG) == pid) return status;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return std::nullopt;
    }

    std::vector<std::string> logs() const {
        std::vector<std::string> names;
        std::error_code ignored;
        for (const auto& e :
             fs::directory_iterator(dir_ / "data" / "vorn" / "remote" / "connections", ignored)) {
            if (e.path().extension() == ".log") names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // The signals of /proc/PID/status line `field` ("SigIgn", "SigCgt"), as a mask.
    static unsigned long long signal_mask(pid_t pid, const std::string& field) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with(field + ":")) {
                return std::stoull(line.substr(field.size() + 1), nullptr, 16);
            }
        }
        return 0;
    }
    static unsigned long long bit(int signal) { return 1ull << (signal - 1); }

    fs::path socket() const { return dir_ / "runtime" / "vorn" / "remote" / "control.sock"; }
};

// A logout, a shutdown or Control+C ends the window through its event loop: it exits with 0,
// removes its control socket, and its document log is closed cleanly, so each next start goes on
// with the same log instead of opening another.
TEST_F(RunningWindow, AQuitSignalEndsTheWindowThroughItsEventLoop) {
    std::vector<std::string> first_logs;
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        const pid_t pid = start();
        ASSERT_TRUE(reachable());
        ASSERT_EQ(kill(pid, signal), 0);
        const auto status = ended(pid);
        ASSERT_TRUE(status) << "the window did not end after the signal";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
        EXPECT_FALSE(fs::exists(socket())) << "the control socket is removed on the way out";
        // One left behind would make the next start look up before it is.
        std::error_code ignored;
        fs::remove(socket(), ignored);
        if (first_logs.empty()) {
            first_logs = logs();
            ASSERT_EQ(first_logs.size(), 1u) << "the first start writes one log";
        } else {
            EXPECT_EQ(logs(), first_logs) << "a later start made a log of its own";
        }
    }
}

// Started with hang-up ignored (nohup, a shielding parent), the window keeps ignoring it while
// the other quit signals still end it cleanly.
TEST_F(RunningWindow, AnInheritedIgnoredHangUpStaysIgnored) {
    const pid_t pid = start(SIGHUP);
    ASSERT_TRUE(reachable());
    EXPECT_TRUE(signal_mask(pid, "SigIgn") & bit(SIGHUP));
    EXPECT_FALSE(signal_mask(pid, "SigCgt") & bit(SIGHUP));
    EXPECT_TRUE(signal_mask(pid, "SigCgt") & bit(SIGTERM));
    EXPECT_TRUE(signal_mask(pid, "SigCgt") & bit(SIGINT));
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    const auto status = ended(pid);
    ASSERT_TRUE(status) << "the window did not end after SIGTERM";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
    EXPECT_FALSE(fs::exists(socket()));
}

}  // namespace
