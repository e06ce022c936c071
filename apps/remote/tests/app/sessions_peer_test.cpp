// The application against real peers, through its messages and operation hooks only: OpenSSH's
// sshd (host-key trust and forget, input with acknowledgement, disconnect), TigerVNC's Xvnc, the
// simulated device, and sessions replaced in quick succession without leaking threads or
// descriptors.

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "actions/remote_operation.h"
#include "app/coordinator.h"
#include "app/remote_app.h"
#include "device/device_session.h"
#include "doc/sample_machines.h"
#include "rfb/session.h"
#include "ssh/session.h"
#include "sshd_fixture.h"
#include "vorn/callstream/fabric_backends.h"
#include "vorn/doc/document.h"
#include "xvnc_fixture.h"
#include "../scoped_env.h"

namespace {

using namespace remote;
using namespace std::chrono_literals;
using vorn_ui::app::OperationToken;
using remote::testing::ScopedEnv;

// Polls `done` every 5 ms until `limit` (20 s by default) has passed, returning true at the first
// success; the check after the loop gives a condition that became true during the last sleep one
// more chance before reporting false.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return done();
}

// Counts every name readdir yields, "." and ".." included, so the result is two above the real
// count; tests only compare counts taken this same way, so the offset cancels. A directory that
// cannot be opened counts as 0.
std::size_t count_entries(const char* dir) {
    std::size_t n = 0;
    if (DIR* d = opendir(dir)) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}
// One entry per thread of this test process, plus the two dot entries.
std::size_t thread_count() {
    return count_entries("/proc/self/task");
}
// The descriptor opendir holds while reading is counted too, the same way on every call, so before
// and after counts stay comparable.
std::size_t fd_count() {
    return count_entries("/proc/self/fd");
}


// A row with every cell one character: non-ASCII shows as '?'.
std::string ascii_row(const Terminal& terminal, std::uint16_t row) {
    std::string out;
    for (std::uint16_t c = 0; c < terminal.cols(); ++c) {
        const CellView cell = terminal.cell_view(row, c);
        // A zero-width cell is the trailing half of a wide character; skipping it keeps one output
        // character per shown character.
        if (cell.width == 0) continue;
        // Only the first byte of the cell's text is looked at: a byte below 0x80 is kept as is,
        // anything else becomes '?', so the row's length stays equal to the number of visible
        // cells.
        out += cell.text[0] < 0x80 ? static_cast<char>(cell.text[0]) : '?';
    }
    return out;
}

// The whole screen as text, one row per line, used in failure messages to show what the terminal
// held.
std::string grid_text(const Terminal& terminal) {
    std::string out;
    for (std::uint16_t r = 0; r < terminal.rows(); ++r) out += ascii_row(terminal, r) + '\n';
    return out;
}

// Trailing blanks are trimmed first, so "hello" matches the row "hello      " and also
// "user@box:~$ hello".
bool grid_has_line(const Terminal& terminal, std::string_view line) {
    for (std::uint16_t r = 0; r < terminal.rows(); ++r) {
        std::string text = ascii_row(terminal, r);
        while (!text.empty() && text.back() == ' ') text.pop_back();
        // The shell's prompt may stand before the output on the same row.
        if (text == line || text.ends_with("$ " + std::string(line))) return true;
    }
    return false;
}

// Null when the current session is not an SSH one, including when there is no session.
SshSession* ssh_handle(RemoteApp& app) {
    auto* ssh = std::get_if<session::Ssh>(&app.session);
    return ssh ? ssh->handle.get() : nullptr;
}

// Empty when the session has no status, which the tests take to mean that no session is open.
std::optional<SessionStatus::Kind> status_kind(const RemoteApp& app) {
    const auto status = session_status(app.session);
    return status ? std::optional(status->kind) : std::nullopt;
}

// Waits for the session to leave Connecting, pumping SSH output as the paint hook would.
std::optional<SessionStatus> settle(RemoteApp& app, std::chrono::milliseconds limit = 20s) {
    // The result of the wait is discarded: on timeout the caller still receives the status, which
    // is then still Connecting and fails the caller's kind assertion.
    wait_until(
        [&] {
            if (auto* ssh = ssh_handle(app)) pump_ssh_output(*ssh);
            return status_kind(app) != SessionStatus::Kind::Connecting;
        },
        limit);
    return session_status(app.session);
}

// Empty on failure; the fixture's destructor skips removal for an empty path.
std::string temp_dir() {
    char pattern[] = "/tmp/remote-app-peer-XXXXXX";
    const char* made = mkdtemp(pattern);
    return made ? made : "";
}

// Owns one sshd, a scratch directory with its own known-hosts store, environment overrides and an
// app with a single SSH profile. The destructor resets the app before the remaining members are
// destroyed in reverse order, so the app ends while sshd still runs and before the environment
// overrides are undone.
struct SshFixture {
    std::unique_ptr<remote::testing::Sshd> sshd;
    std::string dir;
    std::filesystem::path store;
    ScopedEnv env;
    vorn_ui::doc::Document document;
    std::unique_ptr<RemoteApp> app;
    Uuid id;

    // Returns an empty string on success, otherwise the reason sshd could not start, which
    // START_SSHD turns into a skip.
    std::string start() {
        auto started = remote::testing::Sshd::start();
        if (!started) return started.error();
        sshd = std::move(*started);
        dir = temp_dir();
        store = std::filesystem::path(dir) / "known-hosts.json";
        env.set("REMOTE_LIVE_SESSIONS", "");
        env.set("REMOTE_SSH_PASSWORD", sshd->password());
        // Host-key pins are read from and written to the scratch directory's store, which the
        // tests inspect with load_known_hosts.
        env.set("REMOTE_SSH_KNOWN_HOSTS", store.string());
        ConnectionProfile p;
        p.id = Uuid::random();
        p.name = "lab";
        p.host = "127.0.0.1";
        p.port = sshd->port();
        p.user = sshd->user();
        p.kind = ConnectionKind::Ssh;
        p.auth = AuthMethod::Password;
        id = p.id;
        app = std::make_unique<RemoteApp>(std::vector<ConnectionProfile>{p},
                                          std::vector<DeviceSuggestion>{});
        app->on_document(document);
        return {};
    }
    ~SshFixture() {
        app.reset();
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
    // Every message goes through apply_message with the fixture's document, as the running program
    // would deliver it.
    void send(const AppMessage& m) { apply_message(*app, m, &document); }

    // Connects and trusts the key through the dialog, as a person would.
    void connect_trusted() {
        // The first connection must fail: the key is unpinned, and that failure is what leaves the
        // observation the trust request needs, so the steps cannot be reordered.
        send(msg::RequestConnect{id});
        ASSERT_TRUE(app->pending_confirmation);
        send(msg::Confirm{});
        const auto first = settle(*app);
        ASSERT_TRUE(first);
        ASSERT_EQ(first->kind, SessionStatus::Kind::Failed) << first->text;
        EXPECT_NE(first->text.find("needs explicit trust"), std::string::npos) << first->text;
        const auto observed = pending_observation(*app, id);
        ASSERT_TRUE(observed && std::holds_alternative<HostKeyCheck::Unpinned>(observed->value));
        send(msg::RequestTrustHostKey{id});
        ASSERT_TRUE(app->pending_confirmation);
        ASSERT_EQ(app->pending_confirmation->kind, ConfirmKind::TrustHostKey);
        EXPECT_EQ(confirmation_texts(*app, *app->pending_confirmation).confirm, "Trust key");
        send(msg::Confirm{});
        // The pin is checked before settling, so it must already be on disk once Confirm has been
        // handled.
        const auto pins = load_known_hosts(store);
        ASSERT_TRUE(pins);
        ASSERT_EQ(pins->entries.size(), 1u);
        const auto second = settle(*app);
        ASSERT_TRUE(second);
        ASSERT_EQ(second->kind, SessionStatus::Kind::Connected) << second->text;
        EXPECT_FALSE(pending_observation(*app, id));  // no second prompt
    }
};

// Declares the fixture in the calling test and skips it when sshd is unavailable; GTEST_SKIP
// returns from the enclosing function, so the macro belongs directly in a test body.
#define START_SSHD(f) \
    SshFixture f;     \
    if (std::string why = f.start(); !why.empty()) GTEST_SKIP() << why

TEST(SshPeer, TrustSendTextWithAcknowledgementAndDisconnect) {
    START_SSHD(f);
    f.connect_trusted();
    ASSERT_EQ(status_kind(*f.app), SessionStatus::Kind::Connected);

    OperationToken token{};
    token[0] = 7;
    // The shell joins hel""lo into hello, while the echoed command line on the prompt row still
    // shows the quotes, so the later match on "hello" can only succeed on the command's output.
    auto begun = f.app->begin_operation(
        token, 1, "remote.operation",
        encode_operation(RemoteOperation::SendText{f.id, "echo hel\"\"lo\n"}).payload);
    ASSERT_TRUE(std::holds_alternative<vorn_ui::app::Started>(begun));
    // A second background operation waits for the first.
    auto refused = f.app->begin_operation(token, 1, "remote.operation",
                                          encode_operation(RemoteOperation::Connect{f.id}).payload);
    ASSERT_TRUE(std::holds_alternative<vorn_ui::app::OperationFailed>(refused));
    EXPECT_EQ(std::get<vorn_ui::app::OperationFailed>(refused).text,
              "another remote operation is still running");
    // poll_operation yields nothing while the operation runs; the lambda keeps the last result so
    // it can be checked after the wait.
    std::optional<vorn_ui::app::PollOutcome> outcome;
    ASSERT_TRUE(
        wait_until([&] { return (outcome = f.app->poll_operation(token, false)).has_value(); }));
    EXPECT_TRUE(std::holds_alternative<vorn_ui::app::PollCompleted>(*outcome));
    // The shell prints the joined word on a line of its own.
    ASSERT_TRUE(wait_until([&] {
        pump_ssh_output(*ssh_handle(*f.app));
        return grid_has_line(ssh_handle(*f.app)->terminal(), "hello");
    })) << grid_text(ssh_handle(*f.app)->terminal());

    // Disconnecting ends the session and returns to the list view at once; the server's log then
    // confirms the client closed the connection.
    f.send(msg::Disconnect{});
    EXPECT_FALSE(session_status(f.app->session));
    EXPECT_EQ(f.app->view, ViewMode(view::List{}));
    EXPECT_TRUE(wait_until([&] {
        const std::string log = f.sshd->log();
        // Either of two sshd log lines is accepted for the client's disconnect.
        return log.find("Disconnected from user " + f.sshd->user()) != std::string::npos ||
               log.find("Received disconnect from 127.0.0.1") != std::string::npos;
    })) << f.sshd->log();
}

TEST(SshPeer, ChangedKeyIsForgottenThenShownAsNew) {
    START_SSHD(f);
    // A pin for this target that the server's key does not match.
    ASSERT_TRUE(
        pin_host_key(f.store, "127.0.0.1", f.sshd->port(),
                     {"ssh-ed25519", "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}));
    // msg::Connect starts the session directly, without the confirmation that RequestConnect opens
    // in connect_trusted.
    f.send(msg::Connect{f.id});
    const auto status = settle(*f.app);
    ASSERT_TRUE(status);
    ASSERT_EQ(status->kind, SessionStatus::Kind::Failed) << status->text;
    const auto observed = pending_observation(*f.app, f.id);
    ASSERT_TRUE(observed && std::holds_alternative<HostKeyCheck::Changed>(observed->value));

    // Trust is refused for a Changed key; only forgetting the pin, behind its own confirmation,
    // clears the way.
    f.send(msg::RequestTrustHostKey{f.id});
    EXPECT_EQ(f.app->notice,
              "No new SSH host key is waiting for trust. Changed keys must be forgotten before "
              "they can be reviewed again.");
    f.send(msg::RequestForgetHostKey{f.id});
    ASSERT_TRUE(f.app->pending_confirmation);
    EXPECT_EQ(confirmation_texts(*f.app, *f.app->pending_confirmation).title,
              "Forget SSH key for lab?");
    f.send(msg::Confirm{});
    EXPECT_EQ(f.app->notice,
              "Forgot the local SSH host-key pin. Reconnect to review the next key before "
              "trusting it.");
    EXPECT_FALSE(session_status(f.app->session));
    EXPECT_TRUE(load_known_hosts(f.store)->entries.empty());

    // With the store now empty, the same server key is reported as Unpinned rather than Changed.
    f.send(msg::Connect{f.id});
    settle(*f.app);
    const auto again = pending_observation(*f.app, f.id);
    ASSERT_TRUE(again);
    EXPECT_TRUE(std::holds_alternative<HostKeyCheck::Unpinned>(again->value));

    // The typed form: a stale identity is refused, the current one pins and reconnects.
    const auto stale = f.app->execute_operation(
        1, "remote.operation",
        encode_operation(RemoteOperation::TrustSshHostKey{f.id, {"ssh-ed25519", "SHA256:x"}})
            .payload);
    ASSERT_TRUE(std::holds_alternative<vorn_ui::app::OperationFailed>(stale));
    const HostKeyIdentity current = std::get<HostKeyCheck::Unpinned>(again->value).observed;
    const auto trusted = f.app->execute_operation(
        1, "remote.operation",
        encode_operation(RemoteOperation::TrustSshHostKey{f.id, current}).payload);
    ASSERT_TRUE(std::holds_alternative<vorn_ui::app::Done>(trusted));
    const auto connected = settle(*f.app);
    ASSERT_TRUE(connected);
    EXPECT_EQ(connected->kind, SessionStatus::Kind::Connected) << connected->text;
}

TEST(SshPeer, FailedPinWritesAreShown) {
    START_SSHD(f);
    f.send(msg::Connect{f.id});
    settle(*f.app);
    f.send(msg::RequestTrustHostKey{f.id});
    ASSERT_TRUE(f.app->pending_confirmation);
    // The store is damaged before the user confirms: the pin cannot be written over it.
    { std::ofstream(f.store) << "{ not json"; }
    // Owner read and write permission is set, so the write is not blocked by permissions and any
    // failure comes from the unparseable content.
    ASSERT_EQ(chmod(f.store.c_str(), 0600), 0);
    f.send(msg::Confirm{});
    ASSERT_TRUE(f.app->notice);
    // rfind from position 0 equal to 0 tests that the notice begins with the prefix.
    EXPECT_EQ(f.app->notice->rfind("Could not save SSH host-key trust: ", 0), 0u) << *f.app->notice;
    // A failed write must not leave the observation marked Trusted.
    EXPECT_FALSE(
        pending_observation(*f.app, f.id) &&
        std::holds_alternative<HostKeyCheck::Trusted>(pending_observation(*f.app, f.id)->value));
    std::ifstream in(f.store);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{ not json");  // left as it was
}

TEST(VncPeer, ConnectShowsThePictureAndDisconnectEndsIt) {
    std::string why;
    auto server = test::XvncServer::start({}, why);
    if (!server) GTEST_SKIP() << why;
    // The root window is filled with 0x33, 0x66, 0x99, so the first three pixel bytes of a
    // received frame prove the desktop arrived in red, green, blue byte order.
    ASSERT_TRUE(server->run_client({"xsetroot", "-solid", "#336699"}));
    ScopedEnv env;
    env.set("REMOTE_LIVE_SESSIONS", "1");
    ConnectionProfile p;
    p.id = Uuid::random();
    p.name = "desk";
    p.host = "127.0.0.1";
    p.port = server->port();
    p.kind = ConnectionKind::Vnc;
    p.auth = AuthMethod::Password;
    vorn_ui::doc::Document document;
    RemoteApp app({p}, {});
    app.on_document(document);
    apply_message(app, msg::Connect{p.id}, &document);
    auto* vnc = std::get_if<session::Vnc>(&app.session);
    ASSERT_TRUE(vnc);
    std::optional<FrameSnapshot> frame;
    ASSERT_TRUE(wait_until([&] {
        // A poll with no new frame keeps the previous one, so a frame taken earlier is not lost.
        if (auto f = take_new_frame(*vnc->handle)) frame = f;
        if (!frame) return false;
        const auto& px = *frame->pixels;
        return px[0] == 0x33 && px[1] == 0x66 && px[2] == 0x99;
    })) << session_status(app.session)->text;
    EXPECT_EQ(status_kind(app), SessionStatus::Kind::Connected);
    // Frames are wanted only while a VNC session exists; after Disconnect the flag drops together
    // with the session.
    EXPECT_TRUE(app.wants_frames());
    apply_message(app, msg::Disconnect{}, &document);
    EXPECT_FALSE(session_status(app.session));
    EXPECT_FALSE(app.wants_frames());
}

// Plays the fabric: commands from the app's outbox go to the simulated device, its events come
// back on this (the UI) thread.
struct FabricPump {
    // The 320 here is the frame width the device test expects.
    vorn_callstream::fabric::SimulatedDevice device{{320, 240, 30, std::chrono::milliseconds(20)}};
    std::mutex mutex;
    std::vector<vorn_ui::fabric::Event> events;
    // The device's callback may run on another thread, so events are only queued under the mutex
    // here.
    FabricPump() {
        device.start([this](vorn_ui::fabric::Event e) {
            std::lock_guard lock(mutex);
            events.push_back(std::move(e));
        });
    }
    void step(RemoteApp& app) {
        // Outbox commands go to the device before events are drained, so a command's answer can
        // arrive on a later step.
        for (auto& command : app.take_outbox()) device.deliver(std::move(command));
        std::vector<vorn_ui::fabric::Event> now;
        {
            std::lock_guard lock(mutex);
            // Swapping under the lock and dispatching after it means app handlers never run while
            // the mutex is held.
            now.swap(events);
        }
        for (const auto& e : now) app.on_fabric_event(e);
    }
};

TEST(DevicePeer, SimulatedDeviceStreamsAPicture) {
    ConnectionProfile p;
    p.id = Uuid::random();
    p.name = "studio";
    p.host = sample_devices().front().endpoint;
    p.kind = ConnectionKind::Vorn;
    p.auth = AuthMethod::DeviceIdentity;
    vorn_ui::doc::Document document;
    RemoteApp app({p}, {});
    app.on_document(document);
    FabricPump fabric;
    apply_message(app, msg::Connect{p.id}, &document);
    std::optional<DecodedFrame> frame;
    ASSERT_TRUE(wait_until([&] {
        fabric.step(app);
        auto* device = std::get_if<session::Device>(&app.session);
        // The frame is taken once; later steps keep pumping only until the status also reads
        // Connected.
        if (device && !frame) frame = device->handle->take_decoded_frame();
        return frame.has_value() && status_kind(app) == SessionStatus::Kind::Connected;
    })) << (session_status(app.session) ? session_status(app.session)->text : "no session");
    EXPECT_EQ(frame->width, 320u);
    apply_message(app, msg::Disconnect{}, &document);
    fabric.step(app);  // the close command reaches the device
}

TEST(Replacement, RapidReplacementAcrossTransportsLeaksNothing) {
    std::string why;
    auto server = test::XvncServer::start({}, why);
    if (!server) GTEST_SKIP() << why;
    START_SSHD(f);
    // The baseline is taken after sshd and Xvnc have started but before any session, so the
    // servers' own threads and descriptors are part of it.
    const std::size_t threads_before = thread_count();
    const std::size_t fds_before = fd_count();

    f.connect_trusted();
    ConnectionProfile vnc;
    vnc.id = Uuid::random();
    vnc.name = "desk";
    vnc.host = "127.0.0.1";
    vnc.port = server->port();
    vnc.kind = ConnectionKind::Vnc;
    ConnectionProfile dev;
    dev.id = Uuid::random();
    dev.name = "studio";
    dev.host = sample_devices().front().endpoint;
    dev.kind = ConnectionKind::Vorn;
    dev.auth = AuthMethod::DeviceIdentity;
    f.app->profiles.push_back(vnc);
    f.app->profiles.push_back(dev);

    // No fabric answers here: every device session stays Connecting until it is replaced, so
    // each one's decoder thread must end with its session.
    const Uuid order[] = {f.id, vnc.id, dev.id};
    std::size_t opens = 0;
    // The profiles rotate SSH, VNC, device; index 2 comes up for i = 2, 5, …, 197, that is 66
    // device sessions in 200 connects.
    for (int i = 0; i < 200; ++i) {
        f.send(msg::Connect{order[i % 3]});
        // Draining after each connect counts each device open once and leaves the outbox empty for
        // the final check.
        opens += f.app->take_outbox().size();
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(opens, 66u);  // one open command per device session, no close for a replaced one
    f.send(msg::Connect{f.id});
    const auto last = settle(*f.app, 30s);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->kind, SessionStatus::Kind::Connected) << last->text;
    f.send(msg::Disconnect{});
    // Closing the SSH session sends no fabric command, and no close for a replaced device session
    // was queued either.
    EXPECT_TRUE(f.app->take_outbox().empty());

    // Every replaced worker ends by itself and closes what it opened.
    EXPECT_TRUE(wait_until([&] { return thread_count() <= threads_before; }, 30s))
        << thread_count() << " threads, " << threads_before << " before";
    // Descriptors must fall back to the baseline: each replaced worker closes its sockets as it
    // ends.
    EXPECT_TRUE(wait_until([&] { return fd_count() <= fds_before; }, 30s))
        << fd_count() << " descriptors, " << fds_before << " before";
}

}  // namespace
