// User journeys through the real window under Xvfb, typed and clicked with xdotool against real
// servers: an OpenSSH shell, a TigerVNC desktop, and the sample mode's simulated device. The
// servers are started here; journeys/session_journey.py drives the window and checks its
// screenshots. Skips where Xvfb, xdotool, xwd or pyatspi are missing.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "apps/remote/tests/rfb/xvnc_fixture.h"
#include "apps/remote/tests/ssh/sshd_fixture.h"

namespace {

namespace fs = std::filesystem;

// Runs one shell line that succeeds only if every tool is on PATH and the system Python can import
// pyatspi; any missing piece gives a non-zero status.
bool tools_present() {
    return std::system(
               "command -v Xvfb >/dev/null && command -v xdotool >/dev/null && "
               "command -v xwd >/dev/null && "
               "command -v dbus-run-session >/dev/null && "
               "/usr/bin/python3 -c 'import pyatspi' 2>/dev/null") == 0;
}

class Journey : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!tools_present()) GTEST_SKIP() << "needs Xvfb, xdotool, xwd and pyatspi";
        // mkdtemp rewrites the trailing XXXXXX in place, so each test gets its own fresh
        // directory.
        char pattern[] = "/tmp/remote-journey-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        fs::create_directory(dir_ / "runtime");
        // The runtime directory is left readable only by its owner, as the XDG base directory
        // rules ask of XDG_RUNTIME_DIR.
        fs::permissions(dir_ / "runtime", fs::perms::owner_all);
        // Screenshots stay for a look after a failure.
        out_ = fs::temp_directory_path() / "remote-journey-shots";
        fs::create_directories(out_);
    }
    void TearDown() override {
        std::error_code ignored;
        // dir_ is still empty when SetUp skipped or failed before mkdtemp succeeded; errors from
        // the removal are ignored.
        if (!dir_.empty()) fs::remove_all(dir_, ignored);
    }

    // Runs one journey with these variables added to a clean environment; its exit status.
    int run(const std::string& journey, std::map<std::string, std::string> vars) {
        // These are set after the caller's own entries, so they win over a key of the same name.
        vars["REMOTE_BINARY"] = REMOTE_BINARY;
        vars["XDG_RUNTIME_DIR"] = (dir_ / "runtime").string();
        vars["XDG_DATA_HOME"] = (dir_ / "data").string();
        vars["XDG_STATE_HOME"] = (dir_ / "state").string();
        vars["HOME"] = dir_.string();
        vars["JOURNEY_OUT"] = out_.string();
        const pid_t pid = fork();
        if (pid == 0) {
            // In the child, variables that would switch the app's mode, display or credentials are
            // dropped first, so only those in vars reach the journey.
            for (const char* v : {"VORN_REMOTE_SAMPLE", "REMOTE_LIVE_SESSIONS", "DISPLAY",
                                  "QT_QPA_PLATFORM", "REMOTE_SSH_KEY", "REMOTE_VNC_PASSWORD"}) {
                unsetenv(v);
            }
            for (const auto& [k, v] : vars) setenv(k.c_str(), v.c_str(), 1);
            // timeout ends the run after 240 seconds and then exits with 124; dbus-run-session
            // gives the script its own session bus, which pyatspi talks over.
            execl("/usr/bin/timeout", "timeout", "240", "dbus-run-session", "--",
                  "/usr/bin/python3", JOURNEY_SCRIPT, journey.c_str(), static_cast<char*>(nullptr));
            // Reached only if execl failed; _exit skips the atexit handlers and buffered output
            // inherited through fork.
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // A normal exit gives its own status; death by a signal maps to 128 plus the signal, so
        // SIGKILL (9) reads 137, as shells report it.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    fs::path dir_;
    fs::path out_;
};

TEST_F(Journey, SshTrustEchoAndExit) {
    auto sshd = remote::testing::Sshd::start();
    if (!sshd) GTEST_SKIP() << sshd.error();
    EXPECT_EQ(run("ssh", {{"JOURNEY_SSH_PORT", std::to_string((*sshd)->port())},
                          {"JOURNEY_SSH_USER", (*sshd)->user()},
                          {"REMOTE_SSH_PASSWORD", (*sshd)->password()},
                          {"REMOTE_LIVE_SESSIONS", ""},
                          {"REMOTE_SSH_KNOWN_HOSTS", (dir_ / "known-hosts.json").string()}}),
              0);
}

TEST_F(Journey, SshTerminalSizeZoomWordEraseHistoryAndDisconnect) {
    auto sshd = remote::testing::Sshd::start();
    if (!sshd) GTEST_SKIP() << sshd.error();
    EXPECT_EQ(run("terminal", {{"JOURNEY_SSH_PORT", std::to_string((*sshd)->port())},
                               {"JOURNEY_SSH_USER", (*sshd)->user()},
                               {"REMOTE_SSH_PASSWORD", (*sshd)->password()},
                               {"REMOTE_LIVE_SESSIONS", ""},
                               {"REMOTE_SSH_KNOWN_HOSTS", (dir_ / "known-hosts.json").string()}}),
              0);
}

TEST_F(Journey, VncFitOneToOneClickAndType) {
    if (!remote::test::XvncServer::available()) GTEST_SKIP() << "no Xvnc";
    std::string why;
    remote::test::XvncServer::Options options;
    options.width = 800;
    options.height = 600;
    auto xvnc = remote::test::XvncServer::start(options, why);
    ASSERT_TRUE(xvnc) << why;
    // The root is painted a known colour, the same value passed below as JOURNEY_VNC_ROOT.
    ASSERT_TRUE(xvnc->run_client({"xsetroot", "-solid", "#336699"}));
    // An X client on the remote desktop that logs the keys it receives.
    const fs::path typed = dir_ / "typed.log";
    const pid_t xev = fork();
    if (xev == 0) {
        setenv("DISPLAY", xvnc->display().c_str(), 1);
        // xev's event log goes to typed.log; 126 marks a file that could not be opened, and 127 a
        // failed exec.
        if (!freopen(typed.c_str(), "w", stdout)) _exit(126);
        execlp("xev", "xev", "-geometry", "300x200+20+20", static_cast<char*>(nullptr));
        _exit(127);
    }
    EXPECT_EQ(run("vnc", {{"JOURNEY_VNC_PORT", std::to_string(xvnc->port())},
                          {"JOURNEY_VNC_DISPLAY", xvnc->display()},
                          {"JOURNEY_VNC_ROOT", "336699"},
                          {"JOURNEY_VNC_TYPED", typed.string()},
                          {"REMOTE_LIVE_SESSIONS", ""}}),
              0);
    // xev runs until stopped, so it is ended and reaped after the journey whatever its result.
    kill(xev, SIGTERM);
    waitpid(xev, nullptr, 0);
}

TEST_F(Journey, SampleDevicePictureAnswersPointerAndKeys) {
    // The sample mode needs no server; only that variable is added.
    EXPECT_EQ(run("device", {{"VORN_REMOTE_SAMPLE", "1"}}), 0);
}

}  // namespace
