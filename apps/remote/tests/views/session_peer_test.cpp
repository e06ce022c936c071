// The session screen against a real OpenSSH server, driven only through the window's hooks:
// painted frames, clicks on what was painted, and typed keys. Needs root for sshd; skips
// without it.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/coordinator.h"
#include "app/remote_app.h"
#include "apps/remote/tests/ssh/sshd_fixture.h"
#include "ssh/known_hosts.h"
#include "ssh/session.h"
#include "views/session_view.h"
#include "vorn/ui/access.h"
#include "vorn/ui/clipboard.h"
#include "vorn/ui/scene.h"

namespace remote {
namespace {

using namespace std::chrono_literals;
using vorn_ui::KeyEvent;
using vorn_ui::NamedKey;
using vorn_ui::RecordingScene;
using vorn_ui::Rect;

std::string row_text(const Terminal& terminal, std::uint16_t row) {
    std::string out;
    for (std::uint16_t c = 0; c < terminal.cols(); ++c) {
        const CellView cell = terminal.cell_view(row, c);
        if (cell.width == 0) continue;
        out += cell.text[0] < 0x80 ? static_cast<char>(cell.text[0]) : '?';
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

class SshSessionScreen : public ::testing::Test {
  protected:
    void SetUp() override {
        auto started = testing::Sshd::start();
        if (!started) GTEST_SKIP() << started.error();
        sshd_ = std::move(*started);
        char pattern[] = "/tmp/remote-session-peer-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        setenv("REMOTE_LIVE_SESSIONS", "", 1);
        setenv("REMOTE_SSH_PASSWORD", sshd_->password().c_str(), 1);
        setenv("REMOTE_SSH_KNOWN_HOSTS", (dir_ / "known-hosts.json").c_str(), 1);
        ConnectionProfile p;
        p.id = Uuid::random();
        p.name = "lab";
        p.host = "127.0.0.1";
        p.port = sshd_->port();
        p.user = sshd_->user();
        p.kind = ConnectionKind::Ssh;
        p.auth = AuthMethod::Password;
        id_ = p.id;
        app_ = std::make_unique<RemoteApp>(std::vector<ConnectionProfile>{p},
                                           std::vector<DeviceSuggestion>{});
        app_->on_document(document_);
        app_->set_reduced_motion(true);
        app_->layout(Rect{0, 0, 1280, 800});
    }
    void TearDown() override {
        app_.reset();
        for (const char* v :
             {"REMOTE_LIVE_SESSIONS", "REMOTE_SSH_PASSWORD", "REMOTE_SSH_KNOWN_HOSTS"})
            unsetenv(v);
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    RecordingScene paint() {
        RecordingScene scene;
        app_->paint_at(scene, RemoteApp::Clock::now());
        return scene;
    }
    bool shows(const RecordingScene& scene, std::string_view text) {
        for (const auto& t : scene.texts()) {
            if (t.text == text) return true;
        }
        return false;
    }
    // Paints frames (each pumps the session) until `done`, for at most 20 s.
    bool paint_until(const std::function<bool(const RecordingScene&)>& done) {
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < end) {
            if (done(paint())) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    void key(KeyEvent k) { app_->handle_input_at(k, &document_, RemoteApp::Clock::now()); }
    void press(NamedKey n, bool control = false) {
        KeyEvent k;
        k.key = n;
        k.modifiers.control = control;
        key(k);
    }
    void type(std::string_view text) {
        for (char c : text) {
            KeyEvent k;
            k.key = std::string(1, c);
            k.text = std::string(1, c);
            key(k);
        }
    }
    void control(std::string letter) {
        KeyEvent k;
        k.key = std::move(letter);
        k.modifiers.control = true;
        key(k);
    }
    void click(const AppMessage& message) {
        for (const ClickTarget& t : app_->click_targets) {
            if (t.message == message) {
                app_->handle_input_at(
                    vorn_ui::PointerButtonEvent{
                        t.rect.center(), vorn_ui::PointerButton::Primary, true, 1, {}},
                    &document_, RemoteApp::Clock::now());
                return;
            }
        }
        ADD_FAILURE() << "nothing to click";
    }
    std::vector<std::string> grid() {
        std::vector<std::string> rows;
        auto* ssh = std::get_if<session::Ssh>(&app_->session);
        if (!ssh) return rows;
        const Terminal& terminal = ssh->handle->terminal();
        for (std::uint16_t r = 0; r < terminal.rows(); ++r) rows.push_back(row_text(terminal, r));
        return rows;
    }
    bool grid_has_line(std::string_view line) {
        for (const std::string& r : grid()) {
            if (r == line) return true;
        }
        return false;
    }
    std::string grid_dump() {
        std::string out;
        for (const std::string& r : grid()) out += r + "\n";
        return out;
    }
    bool connected() {
        const auto s = session_status(app_->session);
        return s && s->kind == SessionStatus::Kind::Connected;
    }
    // Connect from the list: the row's dialog confirmed with Enter.
    void request_connect() {
        apply_message(*app_, msg::RequestConnect{id_}, &document_);
        ASSERT_TRUE(app_->pending_confirmation);
        press(NamedKey::Enter);
        ASSERT_FALSE(app_->pending_confirmation);
    }

    // The server's key pinned beforehand (as its public key file names it), connected from the
    // list, and the shell's prompt on the screen.
    void connect_to_prompt() {
        ASSERT_TRUE(pin_host_key(dir_ / "known-hosts.json", "127.0.0.1", sshd_->port(), [&] {
            HostKeyIdentity id;
            auto fp = testing::run_shell("ssh-keygen -lf " +
                                         testing::shell_quote(sshd_->host_key_pub().string()) +
                                         " | awk '{print $2}'");
            id.algorithm = "ssh-ed25519";
            id.fingerprint = fp ? fp->substr(0, fp->find('\n')) : "";
            return id;
        }()));
        request_connect();
        ASSERT_TRUE(paint_until([&](const RecordingScene&) { return connected(); }));
        ASSERT_TRUE(paint_until([&](const RecordingScene&) {
            return grid_dump().find('$') != std::string::npos;
        })) << grid_dump();
    }

    std::unique_ptr<testing::Sshd> sshd_;
    std::filesystem::path dir_;
    Uuid id_;
    vorn_ui::doc::Document document_;
    std::unique_ptr<RemoteApp> app_;
};

TEST_F(SshSessionScreen, TrustTypeEscapeAndExitThroughTheScreen) {
    request_connect();
    // An unknown key fails the first attempt; the card offers to trust it.
    ASSERT_TRUE(paint_until([&](const RecordingScene& s) { return shows(s, "Trust key"); }));
    click(msg::RequestTrustHostKey{id_});
    ASSERT_TRUE(app_->pending_confirmation);
    press(NamedKey::Enter);
    ASSERT_TRUE(paint_until([&](const RecordingScene&) { return connected(); }));
    ASSERT_TRUE(paint_until([&](const RecordingScene&) {
        return grid_dump().find('$') != std::string::npos;
    })) << grid_dump();

    type("echo hello");
    press(NamedKey::Enter);
    EXPECT_TRUE(paint_until([&](const RecordingScene&) { return grid_has_line("hello"); }))
        << grid_dump();
    // Readers get the same screen as text.
    const auto surface =
        vorn_ui::find_node(app_->accessibility_tree(), "remote.session.surface")->value;
    EXPECT_NE(surface.find("\nhello\n"), std::string::npos) << surface;

    // Escape reaches the shell as 0x1B (cat -vT shows it as ^[, and Tab as ^I) unless fullscreen is
    // on, where it only leaves fullscreen; Tab goes to the shell too.
    type("clear; cat -vT");
    press(NamedKey::Enter);
    press(NamedKey::Escape);
    type("a");
    press(NamedKey::Tab);
    type("b");
    press(NamedKey::Enter);
    app_->fullscreen = true;
    press(NamedKey::Escape);
    EXPECT_FALSE(app_->fullscreen);
    type("c");
    press(NamedKey::Enter);
    EXPECT_TRUE(paint_until([&](const RecordingScene&) { return grid_has_line("^[a^Ib"); }))
        << grid_dump();
    EXPECT_TRUE(paint_until([&](const RecordingScene&) { return grid_has_line("c"); }))
        << grid_dump();
    control("c");  // 0x03 ends cat; the terminal drops what was typed ahead, so wait for the prompt
    ASSERT_TRUE(paint_until([&](const RecordingScene&) {
        const auto rows = grid();
        for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
            if (!it->empty()) return *it == "$";
        }
        return false;
    })) << grid_dump();
    type("exit");
    press(NamedKey::Enter);
    EXPECT_TRUE(paint_until([&](const RecordingScene& s) { return shows(s, "Session ended"); }))
        << grid_dump();
    const auto tree = app_->accessibility_tree();
    EXPECT_EQ(vorn_ui::find_node(tree, "remote.session.status")->label, "Session ended");
    EXPECT_EQ(vorn_ui::find_node(tree, "remote.session.disconnect")->label, "Back to list");
}

TEST_F(SshSessionScreen, TheShellGetsControlWAndTheGridSizeWhileControlShiftWDisconnects) {
    ASSERT_NO_FATAL_FAILURE(connect_to_prompt());

    // The remote side's idea of the size is the grid drawn in the surface: at start, after the
    // window shrinks, and after a zoom (Control+= stays the window's while the shell has the
    // keyboard).
    const auto remote_size_is_drawn = [&](const std::string& tag) {
        const Terminal& terminal = std::get<session::Ssh>(app_->session).handle->terminal();
        const TerminalGrid grid = app_->terminal_pane.grid_for(views::session_surface(*app_));
        EXPECT_EQ(terminal.cols(), grid.cols) << tag;
        EXPECT_EQ(terminal.rows(), grid.rows) << tag;
        type("clear; stty size");
        press(NamedKey::Enter);
        const std::string expected =
            std::to_string(grid.rows) + " " + std::to_string(grid.cols);
        EXPECT_TRUE(paint_until([&](const RecordingScene&) { return grid_has_line(expected); }))
            << tag << ": want " << expected << "\n" << grid_dump();
    };
    remote_size_is_drawn("at start");
    EXPECT_GT(app_->terminal_pane.grid_for(views::session_surface(*app_)).cols, 120);
    app_->layout(Rect{0, 0, 900, 600});
    paint();
    std::this_thread::sleep_for(2 * kSshResizeInterval);
    remote_size_is_drawn("after a resize");
    control("=");
    control("=");
    EXPECT_EQ(app_->terminal_pane.font_size(), kTerminalFontSize + 2);
    paint();
    std::this_thread::sleep_for(2 * kSshResizeInterval);
    remote_size_is_drawn("after a zoom");

    // Control+W is the shell's word erase: the word goes, the session stays.
    type("clear; echo one two");
    control("w");
    type("three");
    press(NamedKey::Enter);
    EXPECT_TRUE(paint_until([&](const RecordingScene&) { return grid_has_line("one three"); }))
        << grid_dump();
    EXPECT_TRUE(connected());
    EXPECT_TRUE(std::holds_alternative<view::Session>(app_->view));

    // Keys follow the modes the program set: application cursor keys once it asks for them.
    type("clear; printf '\\033[?1h'; cat -v");
    press(NamedKey::Enter);
    ASSERT_TRUE(paint_until([&](const RecordingScene&) {
        return std::get<session::Ssh>(app_->session).handle->terminal().modes()
            .application_cursor_keys;
    }));
    press(NamedKey::ArrowUp);
    press(NamedKey::F5);
    press(NamedKey::Home, true);
    press(NamedKey::Enter);
    EXPECT_TRUE(
        paint_until([&](const RecordingScene&) { return grid_has_line("^[OA^[[15~^[[1;5H"); }))
        << grid_dump();
    control("c");

    // The window's disconnect takes Shift as well while the shell has the keyboard.
    KeyEvent k;
    k.key = std::string("W");
    k.modifiers.control = true;
    k.modifiers.shift = true;
    key(k);
    EXPECT_TRUE(std::holds_alternative<view::List>(app_->view));
    EXPECT_FALSE(session_status(app_->session));
}

TEST_F(SshSessionScreen, SelectCopyAndPasteThroughTheWindow) {
    ASSERT_NO_FATAL_FAILURE(connect_to_prompt());
    vorn_ui::clipboard().set_text(vorn_ui::ClipboardKind::Clipboard, "");
    vorn_ui::clipboard().set_text(vorn_ui::ClipboardKind::Selection, "");

    type("clear; echo copied-$((6*7)) word");
    press(NamedKey::Enter);
    ASSERT_TRUE(paint_until([&](const RecordingScene&) { return grid_has_line("copied-42 word"); }))
        << grid_dump();
    // Where the output's row is, and the middle of a cell in it.
    const auto rows = grid();
    const auto row = static_cast<int>(
        std::find(rows.begin(), rows.end(), std::string("copied-42 word")) - rows.begin());
    const Rect surface = views::session_surface(*app_);
    const TerminalCells cells = app_->terminal_pane.cells();
    const auto at = [&](int col) {
        return vorn_ui::Point{surface.x0 + kTerminalMargin + (col + 0.5) * cells.width,
                              surface.y0 + kTerminalMargin + (row + 0.5) * cells.height};
    };
    const auto button = [&](vorn_ui::Point p, bool pressed, int clicks = 1,
                            vorn_ui::PointerButton b = vorn_ui::PointerButton::Primary) {
        app_->handle_input_at(vorn_ui::PointerButtonEvent{p, b, pressed, clicks, {}}, &document_,
                              RemoteApp::Clock::now());
    };

    // A drag over "copied-42" becomes the primary selection; Control+Shift+C copies it.
    button(at(0), true);
    app_->handle_input_at(vorn_ui::PointerMove{at(8)}, &document_, RemoteApp::Clock::now());
    button(at(8), false);
    EXPECT_EQ(vorn_ui::clipboard().text(vorn_ui::ClipboardKind::Selection), "copied-42");
    KeyEvent copy;
    copy.key = std::string("C");
    copy.modifiers = {.control = true, .shift = true};
    key(copy);
    EXPECT_EQ(vorn_ui::clipboard().text(vorn_ui::ClipboardKind::Clipboard), "copied-42");
    EXPECT_TRUE(connected());  // Control+Shift+C is no Control+C for the shell

    // A double click selects the word; the middle button pastes it at the prompt.
    button(at(11), true, 2);
    button(at(11), false, 2);
    EXPECT_EQ(vorn_ui::clipboard().text(vorn_ui::ClipboardKind::Selection), "word");
    type("clear; echo ");
    button(at(0), true, 1, vorn_ui::PointerButton::Middle);
    type("-");
    KeyEvent paste;
    paste.key = std::string("V");
    paste.modifiers = {.control = true, .shift = true};
    key(paste);
    press(NamedKey::Enter);
    EXPECT_TRUE(paint_until([&](const RecordingScene&) { return grid_has_line("word-copied-42"); }))
        << grid_dump();

    // Three lines without bracketed paste: the window asks first and names the connection.
    vorn_ui::clipboard().set_text(vorn_ui::ClipboardKind::Clipboard,
                                  "echo first-$((1+1))\necho second\necho third\n");
    type("clear");
    press(NamedKey::Enter);
    key(paste);
    ASSERT_TRUE(app_->terminal_pane.pending_paste);
    EXPECT_TRUE(paint_until([&](const RecordingScene& s) {
        return shows(s, "Paste 3 lines into lab?") && shows(s, "echo first-$((1+1))");
    }));
    const vorn_ui::AccessNode tree = app_->accessibility_tree();
    const auto prompt = vorn_ui::find_node(tree, "remote.session.paste");
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->label, "Paste 3 lines into lab?");
    type("x");  // waits for the answer instead of reaching the shell
    press(NamedKey::Escape);
    EXPECT_FALSE(app_->terminal_pane.pending_paste);
    key(paste);
    press(NamedKey::Enter);  // yes
    // All three lines ran (the shell's prompts may share their rows).
    EXPECT_TRUE(paint_until([&](const RecordingScene&) {
        const std::string screen = grid_dump();
        return screen.find("first-2\n") != std::string::npos &&
               screen.find("third\n") != std::string::npos;
    })) << grid_dump();
    EXPECT_FALSE(grid_has_line("x"));

    // With bracketed paste on, the text goes at once inside the markers, and a pasted end
    // marker cannot end the bracket early: cat -v shows exactly one pair.
    vorn_ui::clipboard().set_text(vorn_ui::ClipboardKind::Clipboard, "a\x1b[201~b\nc");
    type("clear; printf '\\033[?2004h'; cat -v");
    press(NamedKey::Enter);
    ASSERT_TRUE(paint_until([&](const RecordingScene&) {
        return std::get<session::Ssh>(app_->session).handle->terminal().modes().bracketed_paste;
    }));
    key(paste);
    EXPECT_FALSE(app_->terminal_pane.pending_paste);
    press(NamedKey::Enter);
    EXPECT_TRUE(paint_until([&](const RecordingScene&) {
        return grid_has_line("^[[200~ab") && grid_has_line("c^[[201~");
    })) << grid_dump();
    control("c");

    // A program that tracks the mouse (SGR encoding) gets the clicks and the wheel, in screen
    // cells from 1; a Shift+click stays a local selection.
    type("clear; printf '\\033[?1000h\\033[?1006h'; cat -v");
    press(NamedKey::Enter);
    ASSERT_TRUE(paint_until([&](const RecordingScene&) {
        return std::get<session::Ssh>(app_->session).handle->terminal().modes().mouse ==
               MouseTracking::Clicks;
    }));
    button(at(3), true);
    button(at(3), false);
    vorn_ui::PointerWheel wheel;
    wheel.position = at(3);
    wheel.dy = -1;  // toward history: wheel up
    app_->handle_input_at(wheel, &document_, RemoteApp::Clock::now());
    vorn_ui::PointerButtonEvent shifted{at(5), vorn_ui::PointerButton::Primary, true, 1, {}};
    shifted.modifiers.shift = true;
    app_->handle_input_at(shifted, &document_, RemoteApp::Clock::now());
    shifted.pressed = false;
    app_->handle_input_at(shifted, &document_, RemoteApp::Clock::now());
    press(NamedKey::Enter);
    const std::string at_cell = "4;" + std::to_string(row + 1);
    const std::string reported =
        "^[[<0;" + at_cell + "M^[[<0;" + at_cell + "m^[[<64;" + at_cell + "M";
    EXPECT_TRUE(paint_until([&](const RecordingScene&) { return grid_has_line(reported); }))
        << reported << "\n" << grid_dump();
    control("c");
}

}  // namespace
}  // namespace remote
