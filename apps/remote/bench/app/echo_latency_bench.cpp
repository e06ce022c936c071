// Keystroke-to-echo latency through the whole program, against OpenSSH's client in the same run,
// both talking to one private sshd (run as root) with the same ed25519 key:
//   ours:    a key event into the window's input hook → the SSH input queue → sshd → the output
//            pump → the terminal grid shows the character;
//   OpenSSH: `ssh -tt` on a pseudo-terminal in raw mode → sshd → the character read back.
// The remote side runs `cat > /dev/null`, so the echo comes from the remote pty alone. Each
// benchmark types 1,000 keys and reports the median and the 99th percentile in microseconds.

#include <benchmark/benchmark.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/coordinator.h"
#include "app/remote_app.h"
#include "ssh/known_hosts.h"
#include "ssh/session.h"
#include "pinned_peer.h"
#include "sshd_fixture.h"
#include "vorn/doc/document.h"

namespace remote {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::run_shell;
using testing::shell_quote;
using testing::Sshd;

constexpr int kKeys = 1000;

using Peer = testing::PinnedPeer;

Peer& peer() {
    return testing::pinned_peer("latency");
}

void report(benchmark::State& state, std::vector<double> micros) {
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
    state.counters["max_us"] = micros.back();
}

char key_char(int i) {
    return static_cast<char>('a' + i % 26);
}

vorn_ui::KeyEvent key_event(char c) {
    vorn_ui::KeyEvent key;
    if (c == '\r') {
        key.key = vorn_ui::NamedKey::Enter;
        key.code = "Enter";
        return key;
    }
    key.key = std::string(1, c);
    key.text = std::string(1, c);
    if (c >= 'a' && c <= 'z') key.code = std::string("Key") + static_cast<char>(c - 'a' + 'A');
    return key;
}

SshSession* ssh_of(RemoteApp& app) {
    auto* ssh = std::get_if<session::Ssh>(&app.session);
    return ssh ? ssh->handle.get() : nullptr;
}

// Pumps until `done` holds or two seconds pass.
template <typename F>
bool pump_until(RemoteApp& app, F done) {
    const auto end = Clock::now() + 2s;
    while (Clock::now() < end) {
        pump_ssh_output(*ssh_of(app));
        if (done()) return true;
        std::this_thread::yield();
    }
    return false;
}

void BM_OursKeyToGrid(benchmark::State& state) {
    if (!peer().error.empty()) {
        state.SkipWithError(("no sshd: " + peer().error).c_str());
        return;
    }
    setenv("REMOTE_LIVE_SESSIONS", "", 1);
    setenv("REMOTE_SSH_KEY", peer().key.c_str(), 1);
    setenv("REMOTE_SSH_KNOWN_HOSTS", peer().store.c_str(), 1);
    ConnectionProfile profile;
    profile.id = Uuid::random();
    profile.name = "bench";
    profile.host = "127.0.0.1";
    profile.port = peer().sshd->port();
    profile.user = peer().sshd->user();
    profile.auth = AuthMethod::PublicKey;
    vorn_ui::doc::Document document;
    RemoteApp app({profile}, {});
    app.on_document(document);
    app.layout({0, 0, 1280, 800});
    apply_message(app, msg::Connect{profile.id}, &document);
    const auto connected = [&] {
        const auto status = session_status(app.session);
        return status && status->kind == SessionStatus::Kind::Connected;
    };
    if (!ssh_of(app) || !pump_until(app, connected)) {
        state.SkipWithError("SSH session did not connect");
        return;
    }
    // Leave the shell for a program that only swallows what it reads.
    for (char c : std::string("exec cat > /dev/null\r")) app.handle_input(key_event(c), &document);
    std::this_thread::sleep_for(300ms);
    pump_ssh_output(*ssh_of(app));

    std::vector<double> micros;
    int i = 0;
    for (auto _ : state) {
        for (int n = 0; n < kKeys; ++n, ++i) {
            if (i % 60 == 59) {  // start a fresh line now and then, untimed
                app.handle_input(key_event('\r'), &document);
                std::this_thread::sleep_for(5ms);
                pump_ssh_output(*ssh_of(app));
                continue;
            }
            const CursorState before = ssh_of(app)->terminal().cursor();
            const std::uint16_t row = before.row;
            const std::uint16_t col = before.col;
            const char c = key_char(i);
            const auto start = Clock::now();
            app.handle_input(key_event(c), &document);
            const bool shown = pump_until(app, [&] {
                const Terminal& t = ssh_of(app)->terminal();
                const CursorState now = t.cursor();
                return t.cell_view(row, col).text == std::u32string(1, static_cast<char32_t>(c)) &&
                       (now.row != row || now.col != col);
            });
            if (!shown) {
                state.SkipWithError("a key never came back");
                return;
            }
            micros.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
    }
    report(state, std::move(micros));
    apply_message(app, msg::Disconnect{}, &document);
}

void BM_OpenSshKeyToEcho(benchmark::State& state) {
    if (!peer().error.empty()) {
        state.SkipWithError(("no sshd: " + peer().error).c_str());
        return;
    }
    // Raw from the start, so no local echo can pass for the remote one. ssh hands these modes
    // to the remote pseudo-terminal, so the remote command turns its echo back on.
    termios raw{};
    cfmakeraw(&raw);
    cfsetspeed(&raw, B38400);  // a zero speed would mean "hang up"
    int master = -1;
    const pid_t child = forkpty(&master, nullptr, &raw, nullptr);
    if (child < 0) {
        state.SkipWithError("forkpty failed");
        return;
    }
    if (child == 0) {
        const std::string port = std::to_string(peer().sshd->port());
        const std::string target = peer().sshd->user() + "@127.0.0.1";
        execlp("ssh", "ssh", "-tt", "-F", "/dev/null", "-o", "BatchMode=yes", "-o",
               "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o",
               "LogLevel=ERROR", "-i", peer().key.c_str(), "-p", port.c_str(), target.c_str(),
               "stty echo; exec cat > /dev/null", static_cast<char*>(nullptr));
        _exit(127);
    }
    auto read_some = [&](std::chrono::milliseconds limit) {
        std::string got;
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(limit.count())) > 0) {
            char buf[4096];
            const ssize_t n = read(master, buf, sizeof buf);
            if (n > 0) got.assign(buf, static_cast<std::size_t>(n));
        }
        return got;
    };
    // Wait until the remote side is up: it echoes a probe key.
    bool up = false;
    std::string greeting;
    for (int tries = 0; tries < 100 && !up; ++tries) {
        if (write(master, "x", 1) != 1) break;
        greeting += read_some(100ms);
        up = greeting.find('x') != std::string::npos;
    }
    std::this_thread::sleep_for(100ms);
    while (!read_some(10ms).empty()) {
    }
    std::vector<double> micros;
    int i = 0;
    for (auto _ : state) {
        if (!up) {
            state.SkipWithError(("ssh -tt did not come up: " + greeting).c_str());
            break;
        }
        for (int n = 0; n < kKeys; ++n, ++i) {
            if (i % 60 == 59) {
                if (write(master, "\r", 1) != 1) break;
                std::this_thread::sleep_for(5ms);
                while (!read_some(1ms).empty()) {
                }
                continue;
            }
            const char c = key_char(i);
            const auto start = Clock::now();
            if (write(master, &c, 1) != 1) break;
            bool seen = false;
            std::string got;
            while (!seen && Clock::now() - start < 2s) {
                got += read_some(2000ms);
                seen = got.find(c) != std::string::npos;
            }
            if (!seen) {
                state.SkipWithError(("a key never came back; read: " + got).c_str());
                break;
            }
            micros.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
    }
    report(state, std::move(micros));
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    close(master);
}

BENCHMARK(BM_OursKeyToGrid)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_OpenSshKeyToEcho)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace remote

BENCHMARK_MAIN();
