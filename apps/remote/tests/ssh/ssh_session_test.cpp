// The SSH transport against a real OpenSSH server on 127.0.0.1, plus the parts that need no
// network: credentials from the environment, refusal texts, key files and the input checks.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ssh/credentials.h"
#include "ssh/host_key_check.h"
#include "ssh/known_hosts.h"
#include "ssh/session.h"
#include "ssh/ssh_key_file.h"
#include "sshd_fixture.h"
#include "../scoped_env.h"

namespace remote {
namespace {

using testing::ScopedEnv;

using namespace std::chrono_literals;
using testing::run_shell;
using testing::shell_quote;
using testing::Sshd;


// Creates a fresh directory under /tmp from the mkdtemp pattern and removes it, with everything
// inside, on destruction. The error_code overload keeps a failed removal from throwing out of the
// destructor.
class TempDir {
  public:
    TempDir() {
        char pattern[] = "/tmp/remote-ssh-test-XXXXXX";
        path_ = ::mkdtemp(pattern);
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Creates the parent directories and writes a placeholder, so the path exists for tests that only
// look at which file is chosen.
void touch(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "key";
}

// Polls `done` every 5 ms until it holds or `limit` has passed, ten seconds by default. `done` is
// always called at least once, and once the deadline has passed the call returns false without
// another check.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Views the text's bytes without copying, so the span is valid only as long as `text` is. The
// tests pass literals or strings that outlive each call.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Renders the screen row by row, one character per cell and a newline per row. Cells of width 0
// add nothing, and any non-ASCII first code unit becomes '?'. Searches therefore need ASCII text
// that does not wrap across a row end.
std::string screen_text(const Terminal& terminal) {
    std::string text;
    for (std::uint16_t r = 0; r < terminal.rows(); ++r) {
        for (std::uint16_t c = 0; c < terminal.cols(); ++c) {
            const CellView cell = terminal.cell_view(r, c);
            if (cell.width == 0) continue;
            text += cell.text[0] < 0x80 ? static_cast<char>(cell.text[0]) : '?';
        }
        text += '\n';
    }
    return text;
}

// ---- credentials ------------------------------------------------------------------------------

TEST(SshCredentials, PasswordComesOnlyFromTheEnvironment) {
    // A nullopt `expected` means the load must fail with the missing-password text. The cases
    // expect that same text for bytes that are not valid UTF-8 as for an unset variable, while an
    // empty value is accepted.
    const struct {
        const char* label;
        std::optional<std::string> value;
        std::optional<std::string> expected;  // nullopt: the missing-password error
    } cases[] = {
        {"unset", std::nullopt, std::nullopt},
        {"empty is a valid password", "", ""},
        {"plain", "s3cret pass", "s3cret pass"},
        {"not UTF-8", std::string("pa\xff\xfess"), std::nullopt},
        {"surrogate encoded in UTF-8", std::string("\xed\xa0\x80"), std::nullopt},
        {"multibyte UTF-8", std::string("p\xc3\xa4ss \xf0\x9f\x94\x91"),
         std::string("p\xc3\xa4ss \xf0\x9f\x94\x91")},
    };
    for (const auto& c : cases) {
        // The ScopedEnv lives for one iteration, so each case restores the variable before the
        // next case sets it.
        ScopedEnv env{{"REMOTE_SSH_PASSWORD", c.value}};
        const auto creds = load_ssh_credentials(AuthMethod::Password);
        if (c.expected) {
            ASSERT_TRUE(creds.has_value()) << c.label;
            EXPECT_EQ(std::get<SshPasswordCredentials>(*creds).password, *c.expected) << c.label;
        } else {
            ASSERT_FALSE(creds.has_value()) << c.label;
            EXPECT_EQ(creds.error(), "no SSH password: set REMOTE_SSH_PASSWORD") << c.label;
        }
    }
}

TEST(SshCredentials, KeyFileChoice) {
    TempDir home;
    const auto ed = home.path() / ".ssh/id_ed25519";
    const auto ec = home.path() / ".ssh/id_ecdsa";
    // HOME points at an empty temporary directory and both key variables are unset, so only the
    // files created below can be chosen.
    ScopedEnv env{{"HOME", home.path().string()},
                  {"REMOTE_SSH_KEY", std::nullopt},
                  {"REMOTE_SSH_KEY_PASSPHRASE", std::nullopt}};

    auto creds = load_ssh_credentials(AuthMethod::PublicKey);
    ASSERT_FALSE(creds.has_value());
    EXPECT_EQ(creds.error(), "no SSH key: set REMOTE_SSH_KEY or add ~/.ssh/id_ed25519");

    // With only id_ecdsa present, it is chosen; once id_ed25519 also exists, that one wins, so
    // ed25519 is preferred in the search.
    touch(ec);
    creds = load_ssh_credentials(AuthMethod::PublicKey);
    ASSERT_TRUE(creds.has_value());
    EXPECT_EQ(std::get<SshKeyCredentials>(*creds), (SshKeyCredentials{ec, std::nullopt}));

    touch(ed);
    {
        // The passphrase comes from REMOTE_SSH_KEY_PASSPHRASE and is paired with whichever key is
        // chosen.
        ScopedEnv pass{{"REMOTE_SSH_KEY_PASSPHRASE", "words"}};
        creds = load_ssh_credentials(AuthMethod::PublicKey);
        ASSERT_TRUE(creds.has_value());
        EXPECT_EQ(std::get<SshKeyCredentials>(*creds), (SshKeyCredentials{ed, "words"}));
    }
    {
        // An explicit key is taken as given, even when it does not exist.
        ScopedEnv key{{"REMOTE_SSH_KEY", "/nowhere/key"}};
        creds = load_ssh_credentials(AuthMethod::PublicKey);
        ASSERT_TRUE(creds.has_value());
        EXPECT_EQ(std::get<SshKeyCredentials>(*creds).key_file, "/nowhere/key");
    }
}

TEST(SshCredentials, WithoutHomeKeysAreRelativeToTheWorkingDirectory) {
    TempDir cwd;
    touch(cwd.path() / ".ssh/id_ecdsa");
    // The working directory is restored right after the load, before any ASSERT can return early
    // and leave later tests running in the temporary directory.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(cwd.path());
    // With HOME unset, the fallback path stays relative, '.ssh/id_ecdsa', and is resolved against
    // the working directory set just above.
    ScopedEnv env{{"HOME", std::nullopt}, {"REMOTE_SSH_KEY", std::nullopt}};
    const auto creds = load_ssh_credentials(AuthMethod::PublicKey);
    std::filesystem::current_path(previous);
    ASSERT_TRUE(creds.has_value());
    EXPECT_EQ(std::get<SshKeyCredentials>(*creds).key_file, ".ssh/id_ecdsa");
}

// ---- refusal texts and key files ----------------------------------------------------------------

TEST(SshHostKeyCheck, FailureTexts) {
    // The same two identities feed every variant. The expected texts show host and port joined as
    // 'Server:2222' and each key as its type followed by its fingerprint.
    const HostKeyIdentity a{"ssh-ed25519", "SHA256:aaaa"};
    const HostKeyIdentity b{"ecdsa-sha2-nistp256", "SHA256:bbbb"};
    const struct {
        HostKeyCheck check;
        std::string text;
    } cases[] = {
        {{HostKeyCheck::Unpinned{a}},
         "SSH host key for Server:2222 needs explicit trust: ssh-ed25519 SHA256:aaaa"},
        {{HostKeyCheck::Changed{a, b}},
         "SSH host key changed for Server:2222. Expected ssh-ed25519 SHA256:aaaa; received "
         "ecdsa-sha2-nistp256 SHA256:bbbb. Connection blocked."},
        {{HostKeyCheck::StoreError{"it broke"}}, "SSH host-key store is unavailable: it broke"},
    };
    for (const auto& c : cases) EXPECT_EQ(host_key_failure_text(c.check, "Server", 2222), c.text);
}

TEST(SshKeyFile, LoadFailuresSayWhy) {
    TempDir dir;
    const auto plain = dir.path() / "plain";
    const auto locked = dir.path() / "locked";
    // ssh-keygen writes one unencrypted ed25519 key and one ecdsa key encrypted with a passphrase.
    // The 'garbage' file has a PEM-like first line but no key.
    ASSERT_TRUE(run_shell("ssh-keygen -q -t ed25519 -N '' -f " + shell_quote(plain.string())));
    ASSERT_TRUE(
        run_shell("ssh-keygen -q -t ecdsa -N 'open sesame' -f " + shell_quote(locked.string())));
    std::ofstream(dir.path() / "garbage") << "-----BEGIN NOTHING-----\nxx\n";

    EXPECT_TRUE(load_private_key(plain, std::nullopt).has_value());
    EXPECT_TRUE(load_private_key(locked, "open sesame").has_value());

    // A missing file and a directory report the system's error text. An encrypted key without a
    // passphrase and an undecodable file share one text, while a wrong passphrase has its own.
    const struct {
        std::filesystem::path path;
        std::optional<std::string> passphrase;
        std::string error;
    } failures[] = {
        {dir.path() / "missing", std::nullopt, "No such file or directory"},
        {locked, std::nullopt,
         "cannot decode the private key: unsupported format, or it is encrypted and "
         "REMOTE_SSH_KEY_PASSPHRASE is not set"},
        {locked, "wrong", "cannot decode the private key: wrong passphrase or unsupported format"},
        {dir.path() / "garbage", std::nullopt,
         "cannot decode the private key: unsupported format, or it is encrypted and "
         "REMOTE_SSH_KEY_PASSPHRASE is not set"},
        {dir.path(), std::nullopt, "Is a directory"},
    };
    for (const auto& f : failures) {
        const auto key = load_private_key(f.path, f.passphrase);
        ASSERT_FALSE(key.has_value()) << f.path;
        EXPECT_EQ(key.error(), f.error) << f.path;
    }
}

// ---- input checks, with a server that accepts and then never speaks --------------------------

class SilentServer {
  public:
    // Binds loopback with port 0 so the kernel picks a free port, which getsockname then reads
    // back. The socket listens but never accepts: the kernel completes connections into the
    // backlog, so a client connects and then hears nothing.
    SilentServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 4);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~SilentServer() { ::close(fd_); }
    std::uint16_t port() const { return port_; }
    int fd() const { return fd_; }

  private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// The default store path does not exist and the user is fixed to 'nobody'. The servers these tests
// use never let a session get as far as authentication.
SshStartParams params_for(std::uint16_t port, SshCredentials creds,
                          std::filesystem::path store = "/nonexistent/known-hosts.json") {
    return SshStartParams{"127.0.0.1", port, "nobody", std::move(creds), std::move(store)};
}

// The silent server keeps the session in Connecting, so every queued item stays queued and the
// limits can be reached deterministically.
TEST(SshInput, RefusalsInOrderWhileTheSessionIsStalled) {
    SilentServer server;
    auto session = start_ssh_session(params_for(server.port(), SshPasswordCredentials{"x"}));
    ASSERT_TRUE(session.has_value()) << session.error();
    SshSession& s = **session;

    // Empty and oversized input are refused before anything is queued.
    EXPECT_EQ(send_ssh_input(s, {}).error(), "SSH input cannot be empty");
    const std::vector<std::uint8_t> too_big(kSshMaxInputBytes + 1, 'a');
    EXPECT_EQ(send_ssh_input(s, too_big).error(),
              "SSH input exceeds the 64 KiB per-operation limit");

    const std::vector<std::uint8_t> largest(kSshMaxInputBytes, 'a');
    // Exactly kSshMaxInputBytes is accepted, so the limit is inclusive.
    EXPECT_TRUE(send_ssh_input(s, largest).has_value());
    auto ack = send_ssh_input_acknowledged(s, bytes_of("x"));
    ASSERT_TRUE(ack.has_value());
    // Two items are already queued, the largest block and the acknowledged one. The loop from 2
    // therefore adds kSshInputItems − 2 more and fills the queue to exactly kSshInputItems.
    for (std::size_t i = 2; i < kSshInputItems; ++i) {
        ASSERT_TRUE(send_ssh_input(s, bytes_of("k")).has_value()) << i;
    }
    // The next item is refused as busy, whether plain or acknowledged.
    EXPECT_EQ(send_ssh_input(s, bytes_of("k")).error(),
              "SSH input is busy; wait for the remote session to catch up");
    EXPECT_EQ(send_ssh_input_acknowledged(s, bytes_of("k")).error(),
              "SSH input is busy; wait for the remote session to catch up");
    // Oversized input is refused as such even when the queue is full.
    EXPECT_EQ(send_ssh_input(s, too_big).error(),
              "SSH input exceeds the 64 KiB per-operation limit");
    // Input was queued while connecting, yet the session does not report that it accepts input
    // until it is connected.
    EXPECT_EQ(ssh_status(s), SessionStatus::connecting());
    EXPECT_FALSE(ssh_accepts_input(s));
    EXPECT_EQ(ack->poll().state, SshAckState::Pending);

    // Dropped while the server stays silent: the attempt is abandoned and the queued input
    // with it, so the acknowledgement is dropped unanswered.
    session->reset();
    // The acknowledgement can turn Dropped after reset returns, so its state is polled for.
    EXPECT_TRUE(wait_until([&] { return ack->poll().state == SshAckState::Dropped; }));
}

// Accepts one connection, says `script` and hangs up; gives up after ten seconds.
class ScriptedServer {
  public:
    // listener_ is declared before thread_, so the socket is bound and listening before the
    // thread, which captures `this`, starts using it.
    explicit ScriptedServer(std::string script)
        : thread_([this, script] {
              pollfd ready{listener_.fd(), POLLIN, 0};
              // Without a client the thread just ends, so the destructor's join still returns.
              if (::poll(&ready, 1, 10000) != 1) return;
              const int peer = ::accept(listener_.fd(), nullptr, nullptr);
              if (peer < 0) return;
              [[maybe_unused]] auto sent = ::send(peer, script.data(), script.size(), MSG_NOSIGNAL);
              // One short read takes what the client has written so far, such as its own banner.
              // Closing a socket with unread received data sends a reset instead of an orderly
              // close, so this read lets the hangup arrive as a plain end of stream.
              char sink[512];
              pollfd in{peer, POLLIN, 0};
              if (::poll(&in, 1, 200) == 1) [[maybe_unused]]
                  auto got = ::recv(peer, sink, sizeof sink, 0);
              ::close(peer);
          }) {}
    ~ScriptedServer() { thread_.join(); }
    std::uint16_t port() const { return listener_.port(); }

  private:
    SilentServer listener_;
    std::thread thread_;
};

TEST(SshConnect, FailuresBeforeTheHandshakeReportConnectAndCloseInput) {
    // A probe server is bound and closed at once, leaving a port with nothing listening, so
    // connecting there is refused.
    const std::uint16_t closed_port = [] {
        SilentServer probe;
        return probe.port();
    }();
    // Three ways to fail before the SSH handshake: nothing listens, the peer answers in another
    // protocol, or a valid banner is followed by 64 bytes of 0xff.
    ScriptedServer not_ssh("HTTP/1.1 400 Bad Request\r\n\r\n");
    ScriptedServer garbage_after_banner("SSH-2.0-Scripted\r\n" + std::string(64, '\xff'));
    for (const std::uint16_t port : {closed_port, not_ssh.port(), garbage_after_banner.port()}) {
        auto session = start_ssh_session(params_for(port, SshPasswordCredentials{"x"}));
        ASSERT_TRUE(session.has_value());
        SshSession& s = **session;
        ASSERT_TRUE(wait_until([&] { return ssh_status(s).kind == SessionStatus::Kind::Failed; }))
            << port;
        // All three are reported under the 'connect: ' prefix and leave no host-key observation,
        // since no key was ever received.
        EXPECT_TRUE(ssh_status(s).text.starts_with("connect: ")) << ssh_status(s).text;
        EXPECT_FALSE(ssh_observation(s).has_value());
        // The input channel can close a little after the status turns Failed, so the refusal is
        // awaited before its text is checked.
        ASSERT_TRUE(wait_until([&] { return !send_ssh_input(s, bytes_of("x")).has_value(); }));
        EXPECT_EQ(send_ssh_input(s, bytes_of("x")).error(), "SSH session input channel is closed");
    }
}

// ---- against OpenSSH's sshd ------------------------------------------------------------------

class SshPeer : public ::testing::Test {
  protected:
    // One sshd serves every test of the suite. If it fails to start, the reason is kept as text
    // and turns each test into a skip in SetUp instead of a failure. Both live in static pointers
    // that TearDownTestSuite frees.
    static void SetUpTestSuite() {
        auto started = Sshd::start();
        if (started) {
            sshd_ = started->release();
        } else {
            skip_reason_ = new std::string(started.error());
        }
    }
    static void TearDownTestSuite() {
        delete sshd_;
        sshd_ = nullptr;
        delete skip_reason_;
        skip_reason_ = nullptr;
    }

    void SetUp() override {
        if (!sshd_) GTEST_SKIP() << "no OpenSSH peer: " << *skip_reason_;
        // Each test gets its own store path in a fresh directory made owner-only, because a store
        // reachable by group or other users is refused, as
        // ChangedKeyAndUnreadableStoreBlockTheConnection shows. The file itself is created only by
        // pin_host_key.
        store_ = store_dir_.path() / "known-hosts.json";
        ::chmod(store_dir_.path().c_str(), 0700);
    }

    std::uint16_t port() const { return sshd_->port(); }

    // The server key as OpenSSH's own tool fingerprints it, so nothing of ours is trusted blindly.
    HostKeyIdentity server_identity() const {
        const auto listing =
            run_shell("ssh-keygen -lf " + shell_quote(sshd_->host_key_pub().string()));
        EXPECT_TRUE(listing.has_value());
        if (!listing) return {};
        // ssh-keygen -l prints the bit count, fingerprint, comment and type; the fingerprint is
        // cut from 'SHA256:' up to the next space. On failure, an empty identity is returned after
        // the EXPECT above has recorded the error.
        const auto from = listing->find("SHA256:");
        return {"ssh-ed25519", listing->substr(from, listing->find(' ', from) - from)};
    }

    void pin_server() { ASSERT_TRUE(pin_host_key(store_, "127.0.0.1", port(), server_identity())); }

    // Uses EXPECT rather than ASSERT because the helper returns a value; on failure it returns
    // nullptr.
    std::unique_ptr<SshSession> start(SshCredentials creds) {
        auto session = start_ssh_session(
            SshStartParams{"127.0.0.1", port(), sshd_->user(), std::move(creds), store_});
        EXPECT_TRUE(session.has_value());
        return session ? std::move(*session) : nullptr;
    }

    // Waits for the attempt to settle and returns the status it settled on.
    static SessionStatus settle(const SshSession& s) {
        // Returns after at most 20 seconds with whatever the status is then, which may still be
        // Connecting.
        wait_until([&] { return ssh_status(s).kind != SessionStatus::Kind::Connecting; }, 20s);
        return ssh_status(s);
    }

    std::unique_ptr<SshSession> connected_shell() {
        pin_server();
        auto s = start(SshPasswordCredentials{sshd_->password()});
        EXPECT_EQ(settle(*s), SessionStatus::connected());
        return s;
    }

    // Feeds output to the terminal until `text` shows on the screen.
    static bool screen_shows(SshSession& s, const std::string& text) {
        return wait_until([&] {
            // Output reaches the terminal only when pumped, so each poll pumps before reading the
            // screen.
            pump_ssh_output(s);
            return screen_text(s.terminal()).find(text) != std::string::npos;
        });
    }

    static inline Sshd* sshd_ = nullptr;
    static inline std::string* skip_reason_ = nullptr;
    TempDir store_dir_;
    std::filesystem::path store_;
};

TEST_F(SshPeer, UnknownHostNeedsTrustThenConnectsOncePinned) {
    // Nothing is pinned yet, since the store directory starts empty.
    auto first = start(SshPasswordCredentials{sshd_->password()});
    const SessionStatus failed = settle(*first);
    ASSERT_EQ(failed.kind, SessionStatus::Kind::Failed) << failed.text;

    const HostKeyIdentity observed = server_identity();
    EXPECT_EQ(failed.text, "SSH host key for 127.0.0.1:" + std::to_string(port()) +
                               " needs explicit trust: ssh-ed25519 " + observed.fingerprint);
    const auto observation = ssh_observation(*first);
    ASSERT_TRUE(observation.has_value());
    EXPECT_EQ(*observation, HostKeyCheck{HostKeyCheck::Unpinned{observed}});
    // The refusal writes nothing; the store file appears only through the explicit pin_host_key
    // below.
    EXPECT_FALSE(std::filesystem::exists(store_)) << "a refused key must not be stored";

    ASSERT_TRUE(pin_host_key(store_, "127.0.0.1", port(), observed));
    auto second = start(SshPasswordCredentials{sshd_->password()});
    EXPECT_EQ(settle(*second), SessionStatus::connected());
    EXPECT_TRUE(ssh_accepts_input(*second));
    // A matching pin leaves no observation behind.
    EXPECT_FALSE(ssh_observation(*second).has_value());
}

TEST_F(SshPeer, ChangedKeyAndUnreadableStoreBlockTheConnection) {
    // A fingerprint other than the server's, pinned so that the real key looks changed.
    const HostKeyIdentity old_pin{"ssh-ed25519",
                                  "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"};
    ASSERT_TRUE(pin_host_key(store_, "127.0.0.1", port(), old_pin));
    const HostKeyIdentity actual = server_identity();

    auto changed = start(SshPasswordCredentials{sshd_->password()});
    EXPECT_EQ(settle(*changed),
              SessionStatus::failed("SSH host key changed for 127.0.0.1:" + std::to_string(port()) +
                                    ". Expected ssh-ed25519 " + old_pin.fingerprint +
                                    "; received ssh-ed25519 " + actual.fingerprint +
                                    ". Connection blocked."));
    const HostKeyCheck expected{HostKeyCheck::Changed{old_pin, actual}};
    EXPECT_EQ(ssh_observation(*changed), expected);

    // Even the right pin is not trusted from a store others could have written.
    std::filesystem::remove(store_);
    // The correct pin is written again and the store then made group-readable; 0640 alone is
    // enough to block the connection.
    pin_server();
    ::chmod(store_.c_str(), 0640);
    auto exposed = start(SshPasswordCredentials{sshd_->password()});
    EXPECT_EQ(settle(*exposed),
              SessionStatus::failed("SSH host-key store is unavailable: SSH host-key store must "
                                    "not be accessible to group or other users"));
    // The observation for the exposed store carries the StoreError variant instead of a key.
    EXPECT_TRUE(std::holds_alternative<HostKeyCheck::StoreError>(ssh_observation(*exposed)->value));
}

TEST_F(SshPeer, WrongPasswordFailsAuthentication) {
    pin_server();
    // The host key is pinned, so the only thing left to fail is the password.
    auto s = start(SshPasswordCredentials{sshd_->password() + "x"});
    EXPECT_EQ(settle(*s), SessionStatus::failed("Authentication failed"));
    EXPECT_FALSE(ssh_observation(*s).has_value());
}

TEST_F(SshPeer, PublicKeySignIn) {
    pin_server();
    // RSA only works when the signature uses SHA-2: this sshd refuses ssh-rsa (SHA-1) signatures.
    for (const char* type : {"ed25519", "ecdsa", "rsa"}) {
        // Each type gets its own key from the fixture, used without a passphrase, and every type
        // must connect.
        const auto key = sshd_->add_client_key(std::string("plain-") + type, type);
        ASSERT_TRUE(key.has_value()) << key.error();
        auto s = start(SshKeyCredentials{*key, std::nullopt});
        EXPECT_EQ(settle(*s), SessionStatus::connected()) << type;
    }

    // The ~/.ssh fallback, through the credentials the coordinator would load.
    TempDir home;
    // HOME points at a temporary directory holding only id_ecdsa, a copy of a key the server
    // accepts, so the credentials loader has to fall back to it.
    const auto ecdsa = sshd_->add_client_key("home-ecdsa", "ecdsa");
    ASSERT_TRUE(ecdsa.has_value());
    std::filesystem::create_directories(home.path() / ".ssh");
    std::filesystem::copy_file(*ecdsa, home.path() / ".ssh/id_ecdsa");
    ScopedEnv env{{"HOME", home.path().string()},
                  {"REMOTE_SSH_KEY", std::nullopt},
                  {"REMOTE_SSH_KEY_PASSPHRASE", std::nullopt}};
    auto creds = load_ssh_credentials(AuthMethod::PublicKey);
    ASSERT_TRUE(creds.has_value());
    auto s = start(*creds);
    EXPECT_EQ(settle(*s), SessionStatus::connected());

    // A key the server does not know is refused like a wrong password.
    const auto stranger = home.path() / "stranger";
    // Made locally and never given to the fixture, so the server does not know it.
    ASSERT_TRUE(run_shell("ssh-keygen -q -t ed25519 -N '' -f " + shell_quote(stranger.string())));
    auto refused = start(SshKeyCredentials{stranger, std::nullopt});
    EXPECT_EQ(settle(*refused), SessionStatus::failed("Authentication failed"));
}

TEST_F(SshPeer, EncryptedKeyNeedsItsPassphrase) {
    pin_server();
    // The third argument is the passphrase the key is encrypted with, the one that lets the first
    // attempt below connect.
    const auto key = sshd_->add_client_key("locked", "ed25519", "correct horse");
    ASSERT_TRUE(key.has_value());

    auto with = start(SshKeyCredentials{*key, "correct horse"});
    EXPECT_EQ(settle(*with), SessionStatus::connected());

    auto without = start(SshKeyCredentials{*key, std::nullopt});
    // Key loading failures are reported as 'load key <path>: ' followed by the loader's own text.
    EXPECT_EQ(settle(*without),
              SessionStatus::failed("load key " + key->string() +
                                    ": cannot decode the private key: unsupported format, or it "
                                    "is encrypted and REMOTE_SSH_KEY_PASSPHRASE is not set"));
    auto missing = start(SshKeyCredentials{sshd_->dir() / "keys/none", std::nullopt});
    EXPECT_EQ(settle(*missing),
              SessionStatus::failed("load key " + (sshd_->dir() / "keys/none").string() +
                                    ": No such file or directory"));
}

TEST_F(SshPeer, ShellRoundTripThenExitCloses) {
    auto s = connected_shell();
    // The remote shell expands $TERM and the arithmetic, so 'xterm-256color-42' can only come from
    // its output, not from the echoed command line.
    ASSERT_TRUE(send_ssh_input(*s, bytes_of("echo $TERM-$((6*7))\n")));
    EXPECT_TRUE(screen_shows(*s, "xterm-256color-42")) << screen_text(s->terminal());
    ASSERT_TRUE(send_ssh_input(*s, bytes_of("stty size\n")));
    // stty size prints rows, then columns; 24 by 80 is the size the pty gets when none was asked
    // for.
    EXPECT_TRUE(screen_shows(*s, "24 80")) << screen_text(s->terminal());

    // A nonzero exit status still ends as Closed, not Failed.
    ASSERT_TRUE(send_ssh_input(*s, bytes_of("exit 3\n")));
    EXPECT_TRUE(wait_until([&] { return ssh_status(*s) == SessionStatus::closed(); }))
        << ssh_status(*s).text;
    EXPECT_FALSE(ssh_accepts_input(*s));
    // Input closes shortly after the status changes, so the refusal is awaited.
    EXPECT_TRUE(wait_until([&] { return !send_ssh_input(*s, bytes_of("x")).has_value(); }));
    EXPECT_EQ(send_ssh_input(*s, bytes_of("x")).error(), "SSH session input channel is closed");
}

TEST_F(SshPeer, PtyFollowsTheTerminalSizeAtStartAndAfterEachChange) {
    pin_server();
    auto s = start(SshPasswordCredentials{sshd_->password()});
    // Asked for while still connecting: the pty is opened at this size, never at 80 x 24.
    resize_ssh_terminal(*s, 132, 41);
    ASSERT_EQ(settle(*s), SessionStatus::connected());
    EXPECT_EQ(s->terminal().cols(), 132);
    EXPECT_EQ(s->terminal().rows(), 41);
    ASSERT_TRUE(send_ssh_input(*s, bytes_of("stty size\n")));
    // stty reports rows before columns, hence '41 132'.
    EXPECT_TRUE(screen_shows(*s, "41 132")) << screen_text(s->terminal());

    // A drag: many sizes in a row, the last one wins, also when it follows within the interval.
    for (std::uint16_t cols = 60; cols <= 100; ++cols) resize_ssh_terminal(*s, cols, 30);
    // The emulator follows each call at once, while the pty is updated at most once per
    // kSshResizeInterval. Waiting two intervals lets the last size reach the server before stty
    // reads it.
    resize_ssh_terminal(*s, 97, 33);
    EXPECT_EQ(s->terminal().cols(), 97);
    std::this_thread::sleep_for(2 * kSshResizeInterval);
    // clear empties the screen, so the search sees only this stty's answer.
    ASSERT_TRUE(send_ssh_input(*s, bytes_of("clear; stty size\n")));
    EXPECT_TRUE(screen_shows(*s, "33 97")) << screen_text(s->terminal());

    // Sizes below one cell are one cell; the emulator and the pty agree on it.
    resize_ssh_terminal(*s, 0, 0);
    EXPECT_EQ(s->terminal().cols(), 1);
    resize_ssh_terminal(*s, 70, 20);
    std::this_thread::sleep_for(2 * kSshResizeInterval);
    ASSERT_TRUE(send_ssh_input(*s, bytes_of("clear; stty size\n")));
    EXPECT_TRUE(screen_shows(*s, "20 70")) << screen_text(s->terminal());
}

TEST_F(SshPeer, SilenceClosesTheSession) {
    pin_server();
    SshStartParams params{"127.0.0.1", port(), sshd_->user(),
                          SshPasswordCredentials{sshd_->password()}, store_};
    // The limit is short so the test can show both sides of it within seconds.
    params.inactivity_limit = 700ms;
    auto session = start_ssh_session(std::move(params));
    ASSERT_TRUE(session.has_value());
    SshSession& s = **session;
    ASSERT_EQ(settle(s), SessionStatus::connected());
    // Typing keeps it open past the limit...
    for (int i = 0; i < 6; ++i) {
        // Six inputs 200 ms apart span 1.2 s, well past the 700 ms limit, and each ':' reply is
        // pumped.
        ASSERT_TRUE(send_ssh_input(s, bytes_of(":\n")));
        std::this_thread::sleep_for(200ms);
        pump_ssh_output(s);
    }
    // The session is still connected after the typing. From here nothing more is sent or pumped,
    // and silence must close it within five seconds.
    EXPECT_EQ(ssh_status(s), SessionStatus::connected());
    // ...and silence closes it.
    EXPECT_TRUE(wait_until([&] { return ssh_status(s) == SessionStatus::closed(); }, 5s));
}

TEST_F(SshPeer, LostConnectionCloses) {
    auto s = connected_shell();
    ASSERT_TRUE(send_ssh_input(*s, bytes_of("echo up\n")));
    ASSERT_TRUE(screen_shows(*s, "up"));
    // The server side of this session runs as the test user: kill it without a goodbye.
    const passwd* account = ::getpwnam(sshd_->user().c_str());
    ASSERT_NE(account, nullptr);
    int killed = 0;
    // Scans /proc, where only all-digit names are processes and the owner of /proc/<pid> is that
    // process's user, so every process of that user gets SIGKILL.
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        struct stat st {};
        if (name.find_first_not_of("0123456789") != std::string::npos ||
            ::stat(entry.path().c_str(), &st) != 0 || st.st_uid != account->pw_uid) {
            continue;
        }
        if (::kill(std::stoi(name), SIGKILL) == 0) ++killed;
    }
    // At least one process must have died, or there is no lost connection to observe.
    ASSERT_GT(killed, 0);
    // Typing into the dead connection must not hurt (no SIGPIPE, no Failed).
    for (int i = 0; i < 20 && ssh_status(*s) == SessionStatus::connected(); ++i) {
        (void)send_ssh_input(*s, bytes_of("x"));
        // Up to 20 tries 20 ms apart, stopping as soon as the status leaves Connected.
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(wait_until([&] { return ssh_status(*s) == SessionStatus::closed(); }))
        << ssh_status(*s).text;
}

// Counts this process's open descriptors through /proc/self/fd. The iterator's own descriptor is
// included every time, so two counts compare like with like.
std::size_t open_descriptors() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                      std::filesystem::directory_iterator()));
}

TEST_F(SshPeer, EndedSessionsLeaveNoDescriptorsBehind) {
    pin_server();
    // Taken after pinning and before any session, so only the sessions below can raise the count.
    const std::size_t before = open_descriptors();
    {
        // Three ways a session ends: refused at authentication, closed by the remote exit, and
        // dropped while still connected at the end of the block.
        auto refused = start(SshPasswordCredentials{"wrong"});
        EXPECT_EQ(settle(*refused), SessionStatus::failed("Authentication failed"));
        auto closed = start(SshPasswordCredentials{sshd_->password()});
        ASSERT_EQ(settle(*closed), SessionStatus::connected());
        ASSERT_TRUE(send_ssh_input(*closed, bytes_of("exit\n")));
        ASSERT_TRUE(wait_until([&] { return ssh_status(*closed) == SessionStatus::closed(); }));
        auto dropped = start(SshPasswordCredentials{sshd_->password()});
        ASSERT_EQ(settle(*dropped), SessionStatus::connected());
    }
    // Workers end on their own after their handles are gone.
    EXPECT_TRUE(wait_until([&] { return open_descriptors() <= before; }))
        << open_descriptors() << " open, " << before << " before";
}

TEST_F(SshPeer, DroppingTheHandleSendsEndOfFileThenDisconnect) {
    auto s = connected_shell();
    // Leave a marker in the log so only this session's lines count.
    ASSERT_TRUE(send_ssh_input(*s, bytes_of("echo ready\n")));
    ASSERT_TRUE(screen_shows(*s, "ready"));
    const std::size_t log_start = sshd_->log().size();
    // Dropping the handle is the only thing that ends this session; the server's log then shows
    // what the client sent on the way out.
    s.reset();

    std::string log;
    const bool disconnected = wait_until([&] {
        log = sshd_->log().substr(log_start);
        return log.find("Received disconnect from 127.0.0.1") != std::string::npos;
    });
    ASSERT_TRUE(disconnected) << log;
    // The server must log the channel's end of file before the disconnect.
    const auto eof = log.find("rcvd eof");
    const auto bye = log.find("Received disconnect from 127.0.0.1");
    EXPECT_NE(eof, std::string::npos) << log;
    EXPECT_LT(eof, bye) << log;
    // Reason 11: disconnected by application.
    const std::string line = log.substr(bye, log.find('\n', bye) - bye);
    // Only the disconnect line is searched, so ':11: ' elsewhere in the log does not count.
    EXPECT_NE(line.find(":11: "), std::string::npos) << line;
}

TEST_F(SshPeer, LargestInputIsDeliveredAndAcknowledged) {
    auto s = connected_shell();
    // Raw mode so the 64 KiB arrive unchanged; wc counts them on the far side.
    ASSERT_TRUE(
        send_ssh_input(*s, bytes_of("stty raw -echo; echo raw-$((2+2)); head -c 65536 | wc -c\n")));
    // 'raw-4' is computed by the shell, so seeing it means stty and echo ran and head is now
    // reading.
    ASSERT_TRUE(screen_shows(*s, "raw-4"));
    // kSshMaxInputBytes is the 64 KiB named in the refusal text, so this single block is exactly
    // the 65536 bytes head waits for.
    const std::vector<std::uint8_t> block(kSshMaxInputBytes, 'z');
    auto ack = send_ssh_input_acknowledged(*s, block);
    ASSERT_TRUE(ack.has_value()) << ack.error();
    // Once the state leaves Pending, it must be Delivered, not Dropped.
    EXPECT_TRUE(wait_until([&] { return ack->poll().state != SshAckState::Pending; }));
    EXPECT_EQ(ack->poll().state, SshAckState::Delivered);
    // wc prints how many bytes head passed on, showing that every byte arrived.
    EXPECT_TRUE(screen_shows(*s, "65536")) << screen_text(s->terminal());
}

TEST_F(SshPeer, InputGetsThroughWhileOutputFloods) {
    auto s = connected_shell();
    // Echo is off, so only the flood and later answers appear. $((2+3)) makes the flood's text
    // differ from the command line.
    ASSERT_TRUE(send_ssh_input(*s, bytes_of("stty -echo; yes flood-$((2+3))\n")));
    std::string seen;
    auto drain_until = [&](const std::string& text) {
        return wait_until([&] {
            for (const auto& chunk : take_ssh_output(*s)) {
                seen.append(chunk.begin(), chunk.end());
                // Only the last 4096 bytes are kept, which bounds memory however long the flood
                // runs. A marker split across two drains is still found, because the kept tail
                // holds both parts.
                if (seen.size() > 4096) seen.erase(0, seen.size() - 4096);
            }
            return seen.find(text) != std::string::npos;
        });
    };
    // Two flood lines back to back show the flood is running.
    ASSERT_TRUE(drain_until("flood-5\r\nflood-5"));
    // 0x03 is Ctrl-C, which the pty turns into an interrupt for yes. It and the next command have
    // to get through while output keeps streaming in.
    ASSERT_TRUE(send_ssh_input(*s, bytes_of("\x03")));
    ASSERT_TRUE(send_ssh_input(*s, bytes_of("echo stopped-$((1+1))\n")));
    EXPECT_TRUE(drain_until("stopped-2"));
}

TEST_F(SshPeer, OutputWaitsInOrderWhileNothingPumps) {
    auto s = connected_shell();
    // 200000 lines are far more than the output queue holds, so with nothing draining it fills.
    ASSERT_TRUE(send_ssh_input(*s, bytes_of("stty -echo; seq 1 200000; echo done-$((1+1))\n")));
    // Nobody drains: exactly the queue's capacity waits and reading stops.
    ASSERT_TRUE(wait_until([&] { return ssh_output_waiting(*s) == kSshOutputChunks; }));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(ssh_output_waiting(*s), kSshOutputChunks);

    std::string all;
    // Drains for up to 30 seconds until the final marker arrives.
    wait_until(
        [&] {
            for (const auto& chunk : take_ssh_output(*s)) all.append(chunk.begin(), chunk.end());
            return all.find("done-2") != std::string::npos;
        },
        30s);
    std::string expected;
    // The pty turns each newline into CR LF, so the expected text uses \r\n.
    for (int i = 1; i <= 200000; ++i) expected += std::to_string(i) + "\r\n";
    // Earlier shell output comes first, so the comparison starts at the first '1', '2', '3' lines
    // and must then match all 200000 lines in order, with none lost.
    const auto first = all.find("1\r\n2\r\n3\r\n");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(all.substr(first, expected.size()), expected);
}

// ---- nothing libssh has already taken in waits for the next keystroke --------------------------

// Appends every waiting output chunk to `seen`.
void collect(SshSession& s, std::string& seen) {
    for (const auto& chunk : take_ssh_output(s)) seen.append(chunk.begin(), chunk.end());
}

// Once armed, holds the worker between its look at standard output and its look at standard
// error until the server's whole reply (output, exit status, end-of-file, close) sits in the
// socket, so that the second look is the one that takes it all in. sshd sends the end of the
// channel a few hundred milliseconds after the output, and nothing after it: the reply is whole
// once no byte has come for half a second. Looks made before anything arrives pass after a
// short wait and leave the hold armed.
std::atomic<bool> hold_armed{false};
std::atomic<int> holds{0};

// Acts only while armed. The first poll waits up to 500 ms for bytes; if none come, it returns
// still armed. Otherwise it samples the unread byte count every 50 ms. `quiet` counts samples
// equal to the previous one and resets on any change, so the loop stops after ten unchanged
// samples (about half a second of silence) or after 100 samples. queued starts at −1, so the first
// sample is never quiet.
void hold_until_reply_is_in(int fd) {
    if (!hold_armed.load()) return;
    pollfd in{fd, POLLIN, 0};
    if (::poll(&in, 1, 500) != 1) return;
    int queued = -1;
    int now = 0;
    for (int i = 0, quiet = 0; i < 100 && quiet < 10 && ::ioctl(fd, FIONREAD, &now) == 0; ++i) {
        quiet = now == queued ? quiet + 1 : 0;
        queued = now;
        std::this_thread::sleep_for(50ms);
    }
    // Disarmed so that only one look per run is held, and counted so the test can tell the hold
    // happened.
    hold_armed = false;
    ++holds;
}

class BetweenLooksHook {
  public:
    // Installs the hook for the object's lifetime; the destructor clears it even when a test ends
    // early through an ASSERT.
    explicit BetweenLooksHook(detail::SshBetweenLooksHook hook) {
        detail::set_ssh_between_looks_hook(hook);
    }
    ~BetweenLooksHook() { detail::set_ssh_between_looks_hook(nullptr); }
};

TEST_F(SshPeer, ReplyTakenInBetweenTheTwoLooksStillArrivesAndCloses) {
    const BetweenLooksHook hook(hold_until_reply_is_in);
    // Five runs, each on a new session.
    for (int run = 0; run < 5; ++run) {
        auto s = connected_shell();
        ASSERT_TRUE(s);
        std::string seen;
        // Echo is off and the marker is computed remotely, so 'ready-2' proves the shell is
        // reading.
        ASSERT_TRUE(send_ssh_input(*s, bytes_of("stty -echo; echo ready-$((1+1))\n")));
        ASSERT_TRUE(wait_until([&] {
            collect(*s, seen);
            return seen.find("ready-2\r\n") != std::string::npos;
        })) << seen;
        // Let the prompt come in too: only the reply below may meet the hold.
        std::this_thread::sleep_for(200ms);
        collect(*s, seen);

        seen.clear();
        const int holds_before = holds.load();
        // Armed only now, so the reply to the next command is the one held.
        hold_armed = true;
        // The reply comes about 0.3 s later: the output line, followed by the exit status, end of
        // file and close that the hold waits for.
        ASSERT_TRUE(send_ssh_input(*s, bytes_of("sleep 0.3; echo bye-$((6*7)); exit\n")));
        const bool closed = wait_until(
            [&] {
                collect(*s, seen);
                return ssh_status(*s) == SessionStatus::closed();
            },
            3s);
        collect(*s, seen);
        hold_armed = false;
        // Exactly one hold must have happened in this run, the reply must be seen, and the session
        // must close within three seconds.
        EXPECT_EQ(holds.load(), holds_before + 1) << "run " << run << ": the hold never happened";
        EXPECT_NE(seen.find("bye-42\r\n"), std::string::npos) << "run " << run << ": " << seen;
        EXPECT_TRUE(closed) << "run " << run << ": " << ssh_status(*s).text;
        // Stops at the first failing run so its messages are not buried under those of later runs.
        if (HasFailure()) break;
    }
}

// A process that keeps one core busy for as long as it lives.
class BusyProcess {
  public:
    // pid_ is −1 when fork fails, so running() reports false. In the child, pid_ is 0 and it never
    // leaves the constructor.
    BusyProcess() : pid_(::fork()) {
        if (pid_ == 0) {
            // Bounded even if this test process dies without cleaning up.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::alarm(300);
            // volatile keeps the endless loop from being optimised away.
            volatile unsigned long spins = 0;
            for (;;) spins = spins + 1;
        }
    }
    // SIGKILL is followed by waitpid, so the child is also reaped and leaves no zombie.
    ~BusyProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // Copies are deleted so one child is never killed and waited for twice.
    BusyProcess(const BusyProcess&) = delete;
    BusyProcess& operator=(const BusyProcess&) = delete;
    bool running() const { return pid_ > 0; }

  private:
    pid_t pid_;
};

// Many short shells, a few at a time, while another process competes for the CPU: each one's
// output arrives and each `exit` closes its session within a second.
TEST_F(SshPeer, ManyShortSessionsUnderLoadEachSeeOutputAndClose) {
    // 300 sessions, at most four at a time, each stepped through Connecting, Echoing and Exiting
    // by polling. The whole run has 170 seconds and stops early after five failures.
    constexpr int kSessions = 300;
    constexpr std::size_t kAtOnce = 4;
    using Clock = std::chrono::steady_clock;
    pin_server();
    const BusyProcess busy;
    ASSERT_TRUE(busy.running());

    enum class Phase { Connecting, Echoing, Exiting };
    struct Run {
        int index = 0;
        std::unique_ptr<SshSession> session;
        Phase phase = Phase::Connecting;
        Clock::time_point since;
        std::string seen;
        std::string expected;
    };
    std::vector<Run> active;
    std::vector<std::string> failures;
    int started = 0;
    int finished = 0;
    Clock::duration slowest_close{};
    const auto deadline = Clock::now() + 170s;
    // Records why a run failed, with its status and output, and drops its session so the erase_if
    // below removes it from `active`.
    auto fail = [&](Run& run, const std::string& what) {
        failures.push_back("session " + std::to_string(run.index) + ": " + what +
                           "; status: " + ssh_status(*run.session).text + "; output: " + run.seen);
        run.session.reset();
    };

    // Failed runs count as done, so the loop ends once every session has either finished or
    // failed.
    while (finished + static_cast<int>(failures.size()) < kSessions && Clock::now() < deadline &&
           failures.size() < 5) {
        while (active.size() < kAtOnce && started < kSessions) {
            Run run;
            run.index = started++;
            run.session = start(SshPasswordCredentials{sshd_->password()});
            ASSERT_TRUE(run.session);
            run.since = Clock::now();
            // The number is computed remotely, so the echoed command 'echo out-$((1000+7))' cannot
            // match. For index 7, only the output 'out-1007\r\n' does.
            run.expected = "out-" + std::to_string(1000 + run.index) + "\r\n";
            active.push_back(std::move(run));
        }
        for (Run& run : active) {
            SshSession& s = *run.session;
            collect(s, run.seen);
            const SessionStatus status = ssh_status(s);
            const auto waited = Clock::now() - run.since;
            switch (run.phase) {
                case Phase::Connecting:
                    if (status == SessionStatus::connected()) {
                        const std::string line =
                            "echo out-$((1000+" + std::to_string(run.index) + "))\n";
                        if (!send_ssh_input(s, bytes_of(line))) {
                            fail(run, "echo refused");
                        } else {
                            run.phase = Phase::Echoing;
                            run.since = Clock::now();
                        }
                    } else if (status.kind != SessionStatus::Kind::Connecting || waited > 30s) {
                        // Any state other than Connecting, or 30 seconds without connecting, fails
                        // the run.
                        fail(run, "did not connect");
                    }
                    break;
                case Phase::Echoing:
                    if (run.seen.find(run.expected) != std::string::npos) {
                        if (!send_ssh_input(s, bytes_of("exit\n"))) {
                            fail(run, "exit refused");
                        } else {
                            run.phase = Phase::Exiting;
                            run.since = Clock::now();
                        }
                    } else if (status != SessionStatus::connected() || waited > 5s) {
                        // Allows five seconds for the output, and the session must stay connected
                        // meanwhile.
                        fail(run, "output did not arrive");
                    }
                    break;
                case Phase::Exiting:
                    if (status == SessionStatus::closed()) {
                        // Only closes within the one-second limit reach here, so slowest_close
                        // stays at about a second or less.
                        slowest_close = std::max(slowest_close, waited);
                        ++finished;
                        run.session.reset();
                    } else if (waited > 1s) {
                        fail(run, "exit did not close the session within a second");
                    }
                    break;
            }
        }
        // Finished and failed runs both hold a null session and leave the active set here, making
        // room for new ones.
        std::erase_if(active, [](const Run& run) { return !run.session; });
        std::this_thread::sleep_for(1ms);
    }
    for (const auto& failure : failures) ADD_FAILURE() << failure;
    EXPECT_EQ(finished, kSessions) << "in time: " << finished << " of " << kSessions;
    // Printed for information only; the value is not checked.
    std::cout << "slowest exit to Closed: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(slowest_close).count()
              << " ms\n";
}

// The resolver hook deals in raw sockaddr bytes; this builds an IPv4 loopback address with the
// port in network order.
std::vector<std::uint8_t> loopback_address(std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&addr);
    return {bytes, bytes + sizeof addr};
}

// The answer the test resolver gives for every name, in order.
std::vector<std::vector<std::uint8_t>>& resolved_addresses() {
    static std::vector<std::vector<std::uint8_t>> addresses;
    return addresses;
}

// Ignores the name and port asked for and returns the current list.
std::vector<std::vector<std::uint8_t>> test_resolver(const std::string&, std::uint16_t) {
    return resolved_addresses();
}

// A loopback listener whose accept queue is full, so a new connection attempt is never answered,
// like an address where nothing is reachable.
class UnansweringListener {
  public:
    // Shrinks the silent server's backlog to 0, then opens non-blocking connections until one is
    // not completed within 200 ms, at most 16. Once the queue is full, the kernel drops further
    // connection requests, so a client's attempt hangs until its own timeout. The fillers stay
    // open to keep the queue full.
    UnansweringListener() {
        ::listen(server_.fd(), 0);
        for (int i = 0; i < 16; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            const auto addr = loopback_address(server_.port());
            ::connect(fd, reinterpret_cast<const sockaddr*>(addr.data()),
                      static_cast<socklen_t>(addr.size()));
            pollfd p{fd, POLLOUT, 0};
            const bool answered = ::poll(&p, 1, 200) > 0;
            fillers_.push_back(fd);
            if (!answered) break;
        }
    }
    ~UnansweringListener() {
        for (int fd : fillers_) ::close(fd);
    }
    std::uint16_t port() const { return server_.port(); }

  private:
    SilentServer server_;
    std::vector<int> fillers_;
};

TEST_F(SshPeer, NameWithSeveralAddressesTriesEachInTurn) {
    UnansweringListener unanswering;
    const std::uint16_t refused = [] {
        SilentServer probe;
        return probe.port();
    }();
    // Tried in order: the first hangs until the 500 ms connect timeout, the second is refused, and
    // the third is the sshd, so the session connects on the third.
    resolved_addresses() = {loopback_address(unanswering.port()), loopback_address(refused),
                            loopback_address(port())};
    detail::set_ssh_resolver_hook(test_resolver);
    // The pin is made for the name 'lab.test', which the session must use for the check, since the
    // connection itself goes to 127.0.0.1.
    ASSERT_TRUE(pin_host_key(store_, "lab.test", port(), server_identity()));
    SshStartParams params{"lab.test", port(), sshd_->user(),
                          SshPasswordCredentials{sshd_->password()}, store_};
    params.connect_timeout = 500ms;
    auto session = start_ssh_session(params);
    ASSERT_TRUE(session);
    EXPECT_EQ(settle(**session), SessionStatus::connected());

    // When no address answers, the last one's failure is the text.
    resolved_addresses() = {loopback_address(unanswering.port()), loopback_address(refused)};
    auto failing = start_ssh_session(params);
    ASSERT_TRUE(failing);
    // When every address fails, the text is the last address's error: refused here, and a timeout
    // when the hanging address is the only one.
    EXPECT_EQ(settle(**failing), SessionStatus::failed("connect: Connection refused"));
    resolved_addresses() = {loopback_address(unanswering.port())};
    auto silent = start_ssh_session(params);
    ASSERT_TRUE(silent);
    EXPECT_EQ(settle(**silent), SessionStatus::failed("connect: Connection timed out"));
    // The hook is cleared before the real resolver is used.
    detail::set_ssh_resolver_hook(nullptr);

    // .invalid is a reserved top-level name that never resolves, so this shows the resolver's
    // error text.
    params.host = "no-such-host.invalid";
    auto unresolved = start_ssh_session(params);
    ASSERT_TRUE(unresolved);
    const SessionStatus status = settle(**unresolved);
    EXPECT_TRUE(status.text.starts_with("connect: cannot resolve no-such-host.invalid: "))
        << status.text;
}

}  // namespace
}  // namespace remote
