// vttest, driven headlessly through a pseudo-terminal: what it writes goes into the terminal and
// into libvterm's screen layer, the terminal's replies go back to vttest, and every screen vttest
// waits on (menus 1, 2, 3, 6 and 8) must look the same in both.
//
// Both stay 80 columns wide when vttest asks for 132 (DECCOLM): the terminal ignores the request,
// as xterm does without its allowColumnMode resource, and libvterm does not switch either;
// vttest's 132-column screens then fold the same way in both and are compared like the others. Since the terminal
// answers DA1 as a VT220, menu 3 is vttest's VT220 menu: its tests 8-11 are walked.
//
// Every accepted difference is in kAcceptedDifferences below, with its reason.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vt/terminal.h"
#include "vterm_reference.h"

namespace remote {
namespace {

using Clock = std::chrono::steady_clock;
using vt_testing::Skip;

// Everywhere: where libvterm 0.1.4 departs from xterm's documentation (differential_test.cpp
// has the same table for the recorded programs).
constexpr Skip kSkips[] = {Skip::Faint, Skip::Invisible, Skip::ErasedCellPen};

// On single screens, found by a text they show. Where libvterm is wrong, the rows it gets wrong
// are checked against what the documentation says instead.
struct AcceptedDifference {
    int menu;
    const char* screen;  // text on the screen
    std::vector<Skip> skips;
    std::vector<std::uint16_t> rows;                           // rows not compared with libvterm
    std::vector<std::pair<std::uint16_t, std::string>> ours;  // what those rows must show
    const char* reason;
};
const AcceptedDifference kAcceptedDifferences[] = {
    {2, "Test of the SAVE/RESTORE CURSOR feature", {}, {11, 15},
     {{11, "line:      ──────────  "
           "──────────  "
           "──────────  "
           "──────────  "
           "──────────"},
      {15, "diamonds:  ◆◆◆◆◆◆◆◆◆◆  "
           "◆◆◆◆◆◆◆◆◆◆  "
           "◆◆◆◆◆◆◆◆◆◆  "
           "◆◆◆◆◆◆◆◆◆◆  "
           "◆◆◆◆◆◆◆◆◆◆"}},
     "DECSC saves the cursor position, graphic rendition and character sets, and DECRC restores "
     "them (VT100 User Guide); "
     "libvterm 0.1.4 does not, so after ESC 8 it prints the next five line-drawing characters "
     "as ASCII q and `"},
    {3, "DEC Special graphics", {Skip::DecGraphicsGlyphs}, {}, {},
     "0x5F in the DEC special graphics set is a blank and 0x79/0x7A are less/greater than or "
     "equal; libvterm shows an underscore and the slanted forms U+2A7D/U+2A7E"},
    {3, "Locking shifts", {Skip::InvalidUtf8}, {}, {},
     "vttest writes 8-bit GR bytes, invalid in UTF-8: the terminal shows one U+FFFD per "
     "invalid byte (Unicode's recommended substitution), libvterm fewer, and it even joins a "
     "lead byte with continuation bytes across a cursor movement"},
    // The 132-column variants of the accordion screens: only there does libvterm's wrapped text
    // put the next row's letter after the instruction.
    {8, "The right column should be staggered E", {},
     [] {
         std::vector<std::uint16_t> rows;
         for (std::uint16_t r = 0; r < 24; ++r) rows.push_back(r);
         return rows;
     }(),
     {},
     "every row of this screen starts with ESC # 6 (double-width line), which the terminal does "
     "not draw yet: its lines stay single width, so the 66 letters fit and delete-character "
     "leaves a staircase; libvterm halves the line and the letters wrap and scroll"},
};
constexpr std::uint16_t kCols = 80, kRows = 24;
constexpr auto kQuiet = std::chrono::milliseconds(300);  // vttest is waiting for a key
constexpr auto kStepCap = std::chrono::seconds(5);        // one screen never takes longer
constexpr auto kRunCap = std::chrono::seconds(150);       // the whole run
constexpr int kMaxStepsPerMenu = 60;

// The tests of each menu that has its own menu of tests (the others are walked with Return).
// Menu 3's entries 1-7 only change settings, 12 needs soft fonts and 13 a keyboard.
const std::map<int, std::vector<int>> kSubmenuItems = {
    {3, {8, 9, 10, 11}},
    {6, {1, 2, 3, 4, 5, 6, 7}},
};

class Vttest {
  public:
    Vttest() {
        winsize ws{};
        ws.ws_row = kRows;
        ws.ws_col = kCols;
        pid_ = forkpty(&fd_, nullptr, nullptr, &ws);
        if (pid_ == 0) {
            setenv("TERM", "xterm-256color", 1);
            setenv("LANG", "C.UTF-8", 1);
            execlp("vttest", "vttest", static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Vttest() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) close(fd_);
    }
    Vttest(const Vttest&) = delete;
    Vttest& operator=(const Vttest&) = delete;

    [[nodiscard]] bool started() const { return pid_ > 0 && fd_ >= 0; }
    [[nodiscard]] int fd() const { return fd_; }

    void write_all(std::string_view bytes) const {
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n <= 0) return;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

  private:
    pid_t pid_ = -1;
    int fd_ = -1;
};

class Driver {
  public:
    Driver() : ours_(kCols, kRows), reference_(kCols, kRows), deadline_(Clock::now() + kRunCap) {}

    [[nodiscard]] bool started() const { return vttest_.started(); }
    [[nodiscard]] bool out_of_time() const { return Clock::now() >= deadline_; }

    // Feeds what vttest writes into both screens and sends the terminal's replies back, until
    // vttest has answered the last key and then been quiet for a moment (every key it reads
    // makes it write, so a slow start is never taken for the end of a screen). False once
    // vttest is gone.
    bool settle() {
        auto last_output = Clock::now();
        bool answered = false;
        const auto cap = std::min(last_output + kStepCap, deadline_);
        while (Clock::now() < cap) {
            pollfd p{vttest_.fd(), POLLIN, 0};
            const int ready = poll(&p, 1, 50);
            if (ready < 0) return false;
            if (ready == 0) {
                if (answered && Clock::now() - last_output >= kQuiet) return true;
                continue;
            }
            answered = true;
            std::uint8_t buf[4096];
            const ssize_t n = ::read(vttest_.fd(), buf, sizeof buf);
            if (n <= 0) return false;
            const std::span<const std::uint8_t> chunk(buf, static_cast<std::size_t>(n));
            ours_.feed(chunk);
            reference_.feed(chunk);
            (void)reference_.take_replies();
            const std::vector<std::uint8_t> replies = ours_.take_replies();
            vttest_.write_all({reinterpret_cast<const char*>(replies.data()), replies.size()});
            last_output = Clock::now();
        }
        return true;
    }

    void send(std::string_view keys) { vttest_.write_all(keys); }

    // Compares the two screens, apart from the accepted differences of this screen; a
    // difference is recorded with where it was met.
    void compare(int menu, const std::string& where) {
        ++screens_;
        std::vector<Skip> skips(std::begin(kSkips), std::end(kSkips));
        std::vector<std::uint16_t> rows;
        const std::string text = screen_text();
        for (const AcceptedDifference& a : kAcceptedDifferences) {
            if (a.menu != menu || text.find(a.screen) == std::string::npos) continue;
            skips.insert(skips.end(), a.skips.begin(), a.skips.end());
            rows.insert(rows.end(), a.rows.begin(), a.rows.end());
            for (const auto& [row, expected] : a.ours) {
                EXPECT_EQ(ours_.row_text(row), expected) << where << ", row " << row;
            }
        }
        const std::string diff = vt_testing::compare_screens(ours_, reference_, skips, rows);
        if (!diff.empty()) ADD_FAILURE() << where << ": " << diff;
    }

    [[nodiscard]] std::string screen_text() const {
        std::string out;
        for (std::uint16_t r = 0; r < reference_.rows(); ++r) out += reference_.row_text(r) + "\n";
        return out;
    }

    // The bound of the menu prompt on screen ("Enter choice number (0 - N)"), if any.
    [[nodiscard]] std::optional<int> menu_prompt() const {
        static constexpr std::string_view kPrompt = "Enter choice number (0 - ";
        const std::string text = screen_text();
        const auto at = text.find(kPrompt);
        if (at == std::string::npos) return std::nullopt;
        int bound = 0;
        std::size_t i = at + kPrompt.size();
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            bound = bound * 10 + (text[i] - '0');
        }
        if (i >= text.size() || text[i] != ')') return std::nullopt;
        return bound;
    }

    [[nodiscard]] int screens() const { return screens_; }

  private:
    Vttest vttest_;
    Terminal ours_;
    vt_testing::VtermReference reference_;
    Clock::time_point deadline_;
    int screens_ = 0;
};

std::string first_line(const std::string& text) {
    const auto start = text.find_first_not_of(" \n");
    if (start == std::string::npos) return "(blank screen)";
    const auto end = text.find('\n', start);
    return text.substr(start, end - start);
}

constexpr int kMainMenu = 12;  // vttest's main menu offers 0-12

TEST(Vttest, MenusLookTheSameAsInLibvterm) {
    if (std::system("command -v vttest >/dev/null 2>&1") != 0) {
        FAIL() << "vttest is not installed (scripts/install-deps installs it)";
    }
    Driver d;
    ASSERT_TRUE(d.started()) << "could not start vttest in a pseudo-terminal";
    ASSERT_TRUE(d.settle());
    d.compare(0, "main menu");
    ASSERT_EQ(d.menu_prompt(), kMainMenu) << "vttest's main menu did not appear:\n"
                                          << d.screen_text();

    std::string reports;   // the screens of menu 6, checked below
    std::string charsets;  // the screens of menu 3
    for (const int menu : {1, 2, 3, 6, 8}) {
        ASSERT_FALSE(d.out_of_time()) << "vttest run cap reached before menu " << menu;
        d.send(std::to_string(menu) + "\r");
        std::size_t next_item = 0;
        bool back = false;
        for (int step = 0; step < kMaxStepsPerMenu && !d.out_of_time(); ++step) {
            ASSERT_TRUE(d.settle()) << "vttest ended during menu " << menu;
            const std::string text = d.screen_text();
            d.compare(menu, "menu " + std::to_string(menu) + ", screen " + std::to_string(step + 1) +
                      " \"" + first_line(text) + "\"");
            if (menu == 6) reports += text;
            if (menu == 3) charsets += text;
            const std::optional<int> prompt = d.menu_prompt();
            if (prompt == kMainMenu) {
                back = true;
                break;
            }
            if (prompt) {  // the menu's own menu of tests: the next one, or leave
                const auto it = kSubmenuItems.find(menu);
                if (it != kSubmenuItems.end() && next_item < it->second.size()) {
                    d.send(std::to_string(it->second[next_item++]) + "\r");
                } else {
                    d.send("0\r");
                }
            } else {
                d.send("\r");  // "Push <RETURN>" and the tests that read a line
            }
        }
        ASSERT_TRUE(back) << "menu " << menu << " did not return to the main menu; last screen:\n"
                          << d.screen_text();
        std::printf("[ vttest   ] menu %d: %d screens compared so far\n", menu, d.screens());
    }
    EXPECT_GT(d.screens(), 40);
    // Menu 3 is vttest's VT220 menu, reached through the terminal's DA1 answer: its tests ran.
    EXPECT_NE(charsets.find("Locking shifts"), std::string::npos);
    EXPECT_NE(charsets.find("single-shift"), std::string::npos);

    // vttest's own verdict on the replies (the comparison above only sees that both screens
    // agree, and both show what the terminal answered).
    EXPECT_NE(reports.find("TERMINAL OK"), std::string::npos) << "DSR 5 unanswered";
    EXPECT_NE(reports.find("Report is: <27> [ 5 ; 1 R  -- OK"), std::string::npos)
        << "cursor position report wrong or missing";
    EXPECT_NE(reports.find("Report is: <27> [ ?"), std::string::npos) << "DA1 unanswered";
    EXPECT_NE(reports.find("<27> [ >"), std::string::npos) << "DA2 unanswered";
}

}  // namespace
}  // namespace remote
