// Our SSH session against OpenSSH's client on the same private sshd (run as root):
//   throughput: `head -c 100M /dev/urandom | base64` through a pty, output drained at once;
//   handshake:  start to Connected, against `ssh ... true`.
// Both sides use the same ed25519 client key.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "ssh/known_hosts.h"
#include "ssh/session.h"
#include "pinned_peer.h"
#include "sshd_fixture.h"

namespace remote {
namespace {

using namespace std::chrono_literals;
using testing::run_shell;
using testing::shell_quote;
using testing::Sshd;

// The command both sides run: base64 turns 100 MiB of random bytes into printable lines, so the
// pty carries plain text.
constexpr const char* kCommand = "head -c 100M /dev/urandom | base64";
// base64 of 100 MiB: 139,810,136 characters in 76-column lines, each ended by "\r\n" on a pty.
constexpr double kPtyBytes = 139810136.0 + 2.0 * 1839608.0;

using Peer = testing::PinnedPeer;

// Both sides reach the same sshd, client key and host-key store through this peer. A non-empty
// error means no sshd is available.
Peer& peer() {
    return testing::pinned_peer("bench");
}

// -F /dev/null ignores user config, and BatchMode forbids prompts. The host key is neither checked
// nor recorded, and LogLevel=ERROR keeps warnings out of the output. remote_command and redirect
// are appended verbatim, so callers quote them.
std::string openssh(const std::string& remote_command, const std::string& redirect) {
    const Peer& p = peer();
    return "ssh -F /dev/null -o BatchMode=yes -o StrictHostKeyChecking=no "
           "-o UserKnownHostsFile=/dev/null -o LogLevel=ERROR -i " +
           shell_quote(p.key.string()) + " -p " + std::to_string(p.sshd->port()) + " " +
           p.sshd->user() + "@127.0.0.1 " + remote_command + redirect;
}

// Polls the status every 100 µs while it is Connecting, for up to 20 s. A timeout or a failed
// status marks the benchmark skipped and returns null, so every caller must return on null.
std::unique_ptr<SshSession> connect_ours(benchmark::State& state) {
    const Peer& p = peer();
    auto session =
        start_ssh_session(SshStartParams{"127.0.0.1", p.sshd->port(), p.sshd->user(),
                                         SshKeyCredentials{p.key, std::nullopt}, p.store});
    if (!session) {
        state.SkipWithError(session.error().c_str());
        return nullptr;
    }
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (ssh_status(**session).kind == SessionStatus::Kind::Connecting &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100us);
    }
    // A status still Connecting after the deadline fails this check too.
    if (ssh_status(**session) != SessionStatus::connected()) {
        state.SkipWithError(("not connected: " + ssh_status(**session).text).c_str());
        return nullptr;
    }
    return std::move(*session);
}

bool skip_without_peer(benchmark::State& state) {
    if (!peer().error.empty()) {
        state.SkipWithError(("no sshd: " + peer().error).c_str());
        return true;
    }
    return false;
}

void BM_OursConnect(benchmark::State& state) {
    if (skip_without_peer(state)) return;
    for (auto _ : state) {
        auto session = connect_ours(state);
        if (!session) return;
        // Teardown and the settling pause stay out of the timed handshake.
        state.PauseTiming();
        session.reset();
        std::this_thread::sleep_for(20ms);  // let the old session finish before the next
        state.ResumeTiming();
    }
}

void BM_OpenSshConnect(benchmark::State& state) {
    if (skip_without_peer(state)) return;
    // Running "true" makes ssh exit right after authenticating, so each run times connect,
    // handshake and one trivial command.
    const std::string command = openssh("true", "");
    for (auto _ : state) {
        if (auto ran = run_shell(command); !ran) {
            state.SkipWithError(ran.error().c_str());
            return;
        }
        state.PauseTiming();
        // The same untimed pause as ours, so both sides start each run against an equally settled
        // sshd.
        std::this_thread::sleep_for(20ms);
        state.ResumeTiming();
    }
}

// Connect, run the command in the shell and drain output until its end marker.
void BM_OursThroughput(benchmark::State& state) {
    if (skip_without_peer(state)) return;
    // Accumulates over all iterations and counts everything received, including the shell prompt
    // and the marker line.
    double bytes = 0;
    for (auto _ : state) {
        auto session = connect_ours(state);
        if (!session) return;
        // The marker only appears in the output: the echoed command shows the arithmetic.
        const std::string line = std::string("stty -echo; ") + kCommand + "; echo __$((40+2))__\n";
        if (!send_ssh_input(*session,
                            {reinterpret_cast<const std::uint8_t*>(line.data()), line.size()})) {
            state.SkipWithError("input refused");
            return;
        }
        std::string tail;
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        bool done = false;
        while (!done && std::chrono::steady_clock::now() < deadline) {
            // Sleeps only when nothing arrived, keeping the drain close to the arrival rate.
            auto chunks = take_ssh_output(*session);
            if (chunks.empty()) {
                std::this_thread::sleep_for(50us);
                continue;
            }
            for (const auto& chunk : chunks) {
                bytes += static_cast<double>(chunk.size());
                tail.append(chunk.begin(), chunk.end());
                if (tail.find("__42__") != std::string::npos) done = true;
                // Keeping the last 64 bytes finds a marker split across chunks, for example "…__4"
                // followed by "2__…", while the search stays short.
                if (tail.size() > 64) tail.erase(0, tail.size() - 64);
            }
        }
        if (!done) {
            state.SkipWithError("the command did not finish in time");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_OpenSshThroughput(benchmark::State& state) {
    if (skip_without_peer(state)) return;
    // -tt forces a pty without a local terminal, so the output gets the same "\r\n" line endings
    // as ours.
    const std::string command = "-tt " + shell_quote(kCommand);
    for (auto _ : state) {
        if (auto ran = run_shell(openssh(command, " > /dev/null")); !ran) {
            state.SkipWithError(ran.error().c_str());
            return;
        }
    }
    // Nothing is read here, so the byte count is computed as kPtyBytes per iteration.
    state.SetBytesProcessed(
        static_cast<std::int64_t>(kPtyBytes * static_cast<double>(state.iterations())));
}

// Real time is used because the work happens in the ssh and sshd processes, not in this thread.
BENCHMARK(BM_OursConnect)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_OpenSshConnect)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_OursThroughput)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OpenSshThroughput)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace remote

BENCHMARK_MAIN();
