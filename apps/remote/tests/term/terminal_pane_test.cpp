/*
 * Tests TerminalPane, which turns Terminal state into drawing and handles its own keys and wheel
 * events, along with the free function display_title. The file covers zoom keys, cell grid sizing,
 * the scrollback view, cursor blink, the bell flash and title cleanup. Helpers build key and wheel
 * events, feed raw bytes into a Terminal, and read back the top row from a RecordingScene draw.
 * After feeding output, the tests call follow() so the pane's scroll offset and bell state catch
 * up with the terminal before they check them.
 */
#include "term/terminal_pane.h"

#include "vorn/ui/scene.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <span>
#include <string>
#include <string_view>

namespace remote::term {
namespace {

// Builds a key event carrying a text character with Control held and Shift optional; the other
// fields keep their defaults.
vorn_ui::KeyEvent control(std::string character, bool shift = false) {
    vorn_ui::KeyEvent key;
    key.key = std::move(character);
    key.modifiers.control = true;
    key.modifiers.shift = shift;
    return key;
}

// "=" and Shift+"+" each raise the size by one unit, so two presses give kTerminalFontSize + 2.
// Forty presses in either direction overshoot any range and pin the size at the limit. "0"
// restores the default.
TEST(TerminalPane, ZoomKeysStepWithinLimitsAndResetToTheDefault) {
    TerminalPane pane;
    EXPECT_EQ(pane.font_size(), kTerminalFontSize);
    EXPECT_TRUE(pane.zoom_key(control("=")));
    EXPECT_TRUE(pane.zoom_key(control("+", true)));
    EXPECT_EQ(pane.font_size(), kTerminalFontSize + 2);
    for (int i = 0; i < 40; ++i) EXPECT_TRUE(pane.zoom_key(control("=")));
    EXPECT_EQ(pane.font_size(), kMaxFontSize);  // still taken at the limit, never the shell's
    for (int i = 0; i < 40; ++i) EXPECT_TRUE(pane.zoom_key(control("-")));
    EXPECT_EQ(pane.font_size(), kMinFontSize);
    EXPECT_TRUE(pane.zoom_key(control("0")));
    EXPECT_EQ(pane.font_size(), kTerminalFontSize);
}

// Only pressed Control+character zoom keys count. A bare "=", Control+Alt+"=", a key release, a
// named key with Control, and other characters ("w", "9") all return false and leave the size
// alone.
TEST(TerminalPane, OtherKeysAreNotZoom) {
    TerminalPane pane;
    vorn_ui::KeyEvent plain;
    plain.key = std::string("=");
    vorn_ui::KeyEvent alt = control("=");
    alt.modifiers.alt = true;
    vorn_ui::KeyEvent release = control("=");
    release.pressed = false;
    vorn_ui::KeyEvent named;
    named.key = vorn_ui::NamedKey::Enter;
    named.modifiers.control = true;
    for (const vorn_ui::KeyEvent& key : {plain, alt, release, named, control("w"), control("9")}) {
        EXPECT_FALSE(pane.zoom_key(key));
    }
    EXPECT_EQ(pane.font_size(), kTerminalFontSize);
}

// grid_for takes the surface, removes the margin on both sides and truncates the room into whole
// cells. Here the surface is 1216 wide (1280 - 64) and 752 high (800 - 48).
TEST(TerminalPane, GridFillsTheSurfaceWithWholeCells) {
    TerminalPane pane;
    const TerminalCells cells = pane.cells();
    EXPECT_GT(cells.width, 0);
    EXPECT_EQ(cells.height, std::round(cells.height));  // rows stay on the pixel grid
    // 1280 x 800 window below a 48-unit toolbar, with the margin on each side.
    const vorn_ui::Rect surface{64, 48, 1280, 800};
    const TerminalGrid grid = pane.grid_for(surface);
    EXPECT_EQ(grid.cols, static_cast<int>((1216 - 2 * kTerminalMargin) / cells.width));
    EXPECT_EQ(grid.rows, static_cast<int>((752 - 2 * kTerminalMargin) / cells.height));
    // Together these two lines show the column count is the largest that fits: one more column
    // would overflow the surface width.
    EXPECT_LE(2 * kTerminalMargin + grid.cols * cells.width, surface.width());
    EXPECT_GT(2 * kTerminalMargin + (grid.cols + 1) * cells.width, surface.width());

    // Exactly ten cells fit ten cells' room despite the face's fractional advance.
    const vorn_ui::Rect ten{0, 0, 2 * kTerminalMargin + 10 * cells.width,
                            2 * kTerminalMargin + 3 * cells.height};
    // The surface is exactly margin plus 10 by 3 cells, so the division must not lose the last
    // cell to floating-point rounding of a fractional width.
    EXPECT_EQ(pane.grid_for(ten), (TerminalGrid{10, 3}));
    // A surface smaller than one cell still has one.
    EXPECT_EQ(pane.grid_for({0, 0, 5, 5}), (TerminalGrid{1, 1}));

    // Zooming in makes fewer, larger cells.
    ASSERT_TRUE(pane.zoom_key(control("=")));
    // A larger font gives wider cells, so the same surface holds fewer columns.
    EXPECT_GT(pane.cells().width, cells.width);
    EXPECT_LT(pane.grid_for(surface).cols, grid.cols);
}

// Hands the string's bytes to the terminal unchanged, as a span of uint8_t.
void feed(Terminal& t, std::string_view text) {
    t.feed(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Writes "line N" for every N from `from` to `to` inclusive. Each line ends in CR LF, so the
// cursor returns to column 0 on a new row.
void feed_lines(Terminal& t, int from, int to) {
    for (int i = from; i <= to; ++i) feed(t, "line " + std::to_string(i) + "\r\n");
}

// Builds a wheel event with only dy set. Negative dy scrolls toward history. The unit keeps its
// default, which the tests below treat as whole lines.
vorn_ui::PointerWheel wheel_lines(double dy) {
    vorn_ui::PointerWheel w;
    w.dy = dy;
    return w;
}

vorn_ui::KeyEvent shift(vorn_ui::NamedKey key) {
    vorn_ui::KeyEvent e;
    e.key = key;
    e.modifiers.shift = true;
    return e;
}

// The texts drawn in the top row of the grid, left to right.
std::string top_row(const TerminalPane& pane, const Terminal& t) {
    // Draws a 400 by 300 pane and keeps the text runs whose origin sits at y == kTerminalMargin,
    // which is the first grid row. Trailing spaces are trimmed so blank cells do not affect the
    // comparison.
    vorn_ui::RecordingScene scene;
    pane.draw(scene, {0, 0, 400, 300}, t, TerminalPane::Clock::now());
    std::string out;
    for (const auto& run : scene.texts()) {
        if (run.origin.y == kTerminalMargin) out += run.text;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

TEST(TerminalPaneScrollback, WheelAndShiftPageScrollHistoryAndNewOutputDoesNotYank) {
    Terminal t(20, 5);
    TerminalPane pane;
    feed_lines(t, 1, 100);  // 96 lines of history, "line 97" .. "line 100" and a prompt row
    pane.follow(t);
    EXPECT_EQ(top_row(pane, t), "line 97");

    EXPECT_TRUE(pane.wheel(wheel_lines(-3), t));  // toward history
    EXPECT_EQ(pane.scroll_back(), 3u);
    EXPECT_EQ(top_row(pane, t), "line 94");

    // More output while reading: the same lines stay in view.
    feed_lines(t, 101, 110);
    pane.follow(t);
    // Ten new lines push ten more rows into history. follow() adds them to the offset (3 + 10 =
    // 13), so the lines in view stay put.
    EXPECT_EQ(pane.scroll_back(), 13u);
    EXPECT_EQ(top_row(pane, t), "line 94");

    EXPECT_TRUE(pane.scroll_key(shift(vorn_ui::NamedKey::PageUp), t));
    // Shift+PageUp moves rows - 1 = 4 lines, from 13 to 17.
    EXPECT_EQ(pane.scroll_back(), 17u);  // a screen less one line
    EXPECT_TRUE(pane.scroll_key(shift(vorn_ui::NamedKey::PageDown), t));
    EXPECT_EQ(pane.scroll_back(), 13u);
    // PageUp without Shift is not taken, so it can go to the shell.
    EXPECT_FALSE(pane.scroll_key(vorn_ui::KeyEvent{vorn_ui::NamedKey::PageUp, "", true, false, {}, ""}, t));

    // Never past the oldest line nor below the live screen.
    EXPECT_TRUE(pane.wheel(wheel_lines(-1000), t));
    // Both directions clamp: upward at the history size, downward at 0.
    EXPECT_EQ(pane.scroll_back(), t.scrollback_size());
    EXPECT_EQ(top_row(pane, t), "line 1");
    EXPECT_TRUE(pane.wheel(wheel_lines(5000), t));
    EXPECT_EQ(pane.scroll_back(), 0u);

    // Typing returns to the bottom.
    EXPECT_TRUE(pane.wheel(wheel_lines(-2), t));
    pane.typed(TerminalPane::Clock::now());
    EXPECT_EQ(pane.scroll_back(), 0u);
    EXPECT_EQ(top_row(pane, t), "line 107");
}

// Each pixel event is 0.4 of a row. The remainder is kept between events: 0.4 and 0.8 stay below
// one line, and 1.2 scrolls exactly one line.
TEST(TerminalPaneScrollback, PixelWheelAddsUpToWholeLines) {
    Terminal t(20, 5);
    TerminalPane pane;
    feed_lines(t, 1, 50);
    vorn_ui::PointerWheel w = wheel_lines(-0.4 * pane.cells().height);
    w.unit = vorn_ui::PointerWheel::Unit::Pixels;
    EXPECT_TRUE(pane.wheel(w, t));
    EXPECT_TRUE(pane.wheel(w, t));
    EXPECT_EQ(pane.scroll_back(), 0u);
    EXPECT_TRUE(pane.wheel(w, t));
    EXPECT_EQ(pane.scroll_back(), 1u);
}

// Entering the alternate screen (CSI ?1049h) makes follow() drop the history view to 0. After
// that, wheel and Shift+PageUp both return false.
TEST(TerminalPaneScrollback, TheAlternateScreenHasNoHistoryView) {
    Terminal t(20, 5);
    TerminalPane pane;
    feed_lines(t, 1, 50);
    EXPECT_TRUE(pane.wheel(wheel_lines(-4), t));
    feed(t, "\x1b[?1049h");
    pane.follow(t);
    EXPECT_EQ(pane.scroll_back(), 0u);
    EXPECT_FALSE(pane.wheel(wheel_lines(-4), t));  // left to the program
    EXPECT_FALSE(pane.scroll_key(shift(vorn_ui::NamedKey::PageUp), t));
}

// The blink is timed from the last typed() call. In the first phase the cursor is drawn, in the
// second it is not, and in the third it is drawn again. A steady block (CSI 2 SP q) stays drawn in
// the off phase, and a hidden cursor (CSI ?25l) is absent even in the on phase.
TEST(TerminalPaneCursor, BlinksInPhasesAndStaysLitRightAfterTyping) {
    Terminal t(20, 5);
    TerminalPane pane;
    const auto start = TerminalPane::Clock::now();
    pane.typed(start);
    auto cursor_fills = [&](TerminalPane::Clock::time_point now) {
        vorn_ui::RecordingScene scene;
        pane.draw(scene, {0, 0, 400, 300}, t, now);
        // Counts every drawn item. Only the cursor changes between calls, so a difference of one
        // item is its fill.
        return scene.items.size();
    };
    const std::size_t lit = cursor_fills(start + kCursorBlinkPhase / 2);
    EXPECT_EQ(cursor_fills(start + kCursorBlinkPhase * 3 / 2), lit - 1);
    EXPECT_EQ(cursor_fills(start + kCursorBlinkPhase * 5 / 2), lit);
    feed(t, "\x1b[2 q");  // a steady block
    EXPECT_EQ(cursor_fills(start + kCursorBlinkPhase * 3 / 2), lit);
    feed(t, "\x1b[?25l");  // hidden
    EXPECT_EQ(cursor_fills(start + kCursorBlinkPhase / 2), lit - 1);
}

// Tab, CR, ESC, DEL and the C1 CSI (U+009B) are removed, but the printable characters after them
// stay, as "[31m" shows. Stray bytes and UTF-8 sequences cut off at the end are dropped, and valid
// multibyte characters are kept.
TEST(TerminalTitle, ControlCharactersAndBrokenUtf8AreRemovedAndLongTitlesCut) {
    struct Case {
        std::string_view in, out;
    };
    const Case cases[] = {
        {"vim notes.txt", "vim notes.txt"},
        {"a\tb\rc\x1b[31md\x7f", "abc[31md"},
        {"caf\xc3\xa9 \xe2\x9c\x93", "caf\xc3\xa9 \xe2\x9c\x93"},
        {"x\xc2\x9b" "1m", "x1m"},            // C1 CSI
        {"\xff\xc3" "ok\xe2\x9c", "ok"},      // stray and cut-off sequences
    };
    for (const Case& c : cases) EXPECT_EQ(display_title(c.in), c.out) << c.in;
    // Long titles are cut to 120 bytes.
    EXPECT_EQ(display_title(std::string(500, 'x')).size(), 120u);
}

// follow() stamps the time it sees a new bell. The flash holds for times strictly less than
// kBellFlash after that stamp. A later follow() with no new bell does not start a new flash.
TEST(TerminalPaneBell, ABellFlashesBriefly) {
    Terminal t(20, 5);
    TerminalPane pane;
    const auto now = TerminalPane::Clock::now();
    pane.follow(t, now);
    EXPECT_FALSE(pane.bell_flashing(now));
    feed(t, "\a");
    pane.follow(t, now);
    EXPECT_TRUE(pane.bell_flashing(now + kBellFlash / 2));
    EXPECT_FALSE(pane.bell_flashing(now + kBellFlash));
    pane.follow(t, now + kBellFlash * 2);  // no new bell: no new flash
    EXPECT_FALSE(pane.bell_flashing(now + kBellFlash * 2));
}

}  // namespace
}  // namespace remote::term
