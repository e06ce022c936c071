/*
 * Tests Terminal by feeding byte strings and reading back what a viewer would see: row text, cells
 * with width, colours and attributes, the cursor, modes, title, hyperlinks, scrollback, row
 * generations, queued replies and clipboard requests. Table cases each start from a new Terminal,
 * so none share state. Replies and clipboard requests stay queued until take_replies or
 * take_clipboard_request removes them. Resize tests check that the primary screen and its history
 * are reflowed while the alternate screen is cut. The robustness tests require hostile or random
 * input to keep the screen, history and reply queue bounded and independent of how the bytes are
 * chunked.
 */
#include "vt/terminal.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace remote {
namespace {

// Views the bytes without copying; the span is only valid while the string lives.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string repeat(std::string_view piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
}

void feed(Terminal& t, std::string_view s) { t.feed(bytes_of(s)); }

// Drains the reply queue and returns it as a string, so a second call right after returns "".
std::string replies_of(Terminal& t) {
    const std::vector<std::uint8_t> r = t.take_replies();
    return {r.begin(), r.end()};
}

// Everything a reader can see, as one string: every cell's text, width, colours and
// attributes, the cursor, the modes and the screen in use.
std::string snapshot(const Terminal& t) {
    std::string out;
    for (std::uint16_t r = 0; r < t.rows(); ++r) {
        for (std::uint16_t c = 0; c < t.cols(); ++c) {
            const CellView v = t.cell_view(r, c);
            // Each code point of a cell is written in decimal followed by a comma, so a cluster
            // such as e plus U+0301 shows both; a right half with no text adds nothing.
            for (char32_t ch : v.text) out += std::to_string(static_cast<unsigned>(ch)) + ",";
            // Encodes a colour as kind.index.r.g.b, so a difference in any field changes the
            // snapshot.
            const auto color = [](const TermColor& k) {
                return std::to_string(static_cast<int>(k.kind)) + "." + std::to_string(k.index) +
                       "." + std::to_string(k.r) + "." + std::to_string(k.g) + "." +
                       std::to_string(k.b);
            };
            const CellAttrs& a = v.attrs;
            out += "w" + std::to_string(v.width) + " " + color(v.fg) + " " + color(v.bg) + " " +
                   std::to_string(a.bold) + std::to_string(a.faint) + std::to_string(a.italic) +
                   std::to_string(a.blink) + std::to_string(a.reverse) +
                   std::to_string(a.invisible) + std::to_string(a.strike) +
                   std::to_string(static_cast<int>(a.underline)) + "|";
        }
        // "~" marks a row that wrapped into the next, so a split that changes only the wrap flag
        // still fails the comparison.
        out += t.row_wrapped(r) ? "~\n" : "\n";
    }
    const CursorState c = t.cursor();
    out += "cursor " + std::to_string(c.row) + "," + std::to_string(c.col) +
           (c.visible ? " visible" : " hidden") + (t.alternate_screen() ? " alt" : " primary") +
           " history " + std::to_string(t.scrollback_size()) + " title " + t.title();
    return out;
}

// Expected rows such as "klm" after ED 0 show that row_text leaves out trailing blanks while
// keeping leading ones.
std::vector<std::string> rows_of(const Terminal& t) {
    std::vector<std::string> out;
    for (std::uint16_t r = 0; r < t.rows(); ++r) out.push_back(t.row_text(r));
    return out;
}

// ---- screen and cursor ------------------------------------------------------------------------

struct ScreenCase {
    const char* name;
    std::string input;
    std::uint16_t row, col;
    std::vector<std::string> rows;  // the whole screen, top first
};

// Each case runs on a 10 x 4 terminal that starts with rows "abcdefghij", "klmnopqrst",
// "uvwxyz0123", "456789ABCD" and the cursor at the top left.
TEST(Terminal, SequencesMoveTheCursorAndEditTheScreen) {
    // Every row but the last is ended with CR LF, so nothing scrolls. The final D leaves the
    // cursor in the last column, and ESC [ H then homes it.
    const std::string start = "abcdefghij\r\nklmnopqrst\r\nuvwxyz0123\r\n456789ABCD\x1b[H";
    // In "the next character wraps and scrolls", D fills column 9 of the bottom row, so E starts a
    // new bottom row; "abcdefghij" scrolls off and the cursor ends at 3,1. In the tab case, the
    // first tab reaches the default stop at column 8. ESC [ 3 g clears all stops and ESC H sets
    // one at column 2, so the next tab lands there. ESC [ 2 Z from column 3 stops at column 2 and
    // then at column 0, where Y prints.
    const std::vector<ScreenCase> cases = {
        {"printing into the last column waits to wrap", "\x1b[4;1H456789ABCD", 3, 9,
         {"abcdefghij", "klmnopqrst", "uvwxyz0123", "456789ABCD"}},
        {"the next character wraps and scrolls", "\x1b[4;10HDE", 3, 1,
         {"klmnopqrst", "uvwxyz0123", "456789ABCD", "E"}},
        {"CR after a full row cancels the wrap", "\x1b[1;10HJ\rX", 0, 1,
         {"XbcdefghiJ", "klmnopqrst", "uvwxyz0123", "456789ABCD"}},
        {"LF keeps the column", "\x1b[2;3H\nZ", 2, 3,
         {"abcdefghij", "klmnopqrst", "uvZxyz0123", "456789ABCD"}},
        {"CUP clamps and counts from 1", "\x1b[9;99HZ\x1b[0;0HY", 0, 1,
         {"Ybcdefghij", "klmnopqrst", "uvwxyz0123", "456789ABCZ"}},
        {"VPA and HPA", "\x1b[3d\x1b[5`Z\x1b[2GY", 2, 2,
         {"abcdefghij", "klmnopqrst", "uYwxZz0123", "456789ABCD"}},
        {"VPR, HPR, CNL, CPL", "\x1b[e\x1b[2aZ\x1b[EY\x1b[2FX", 0, 1,
         {"Xbcdefghij", "klZnopqrst", "Yvwxyz0123", "456789ABCD"}},
        {"ED 0 erases from the cursor to the end", "\x1b[2;4H\x1b[J", 1, 3,
         {"abcdefghij", "klm", "", ""}},
        {"ED 1 erases from the start to the cursor", "\x1b[2;4H\x1b[1J", 1, 3,
         {"", "    opqrst", "uvwxyz0123", "456789ABCD"}},
        {"ED 2 erases all and keeps the cursor", "\x1b[2;4H\x1b[2J", 1, 3, {"", "", "", ""}},
        {"EL 0, 1, 2", "\x1b[1;4H\x1b[K\x1b[2;4H\x1b[1K\x1b[3;4H\x1b[2K", 2, 3,
         {"abc", "    opqrst", "", "456789ABCD"}},
        {"ICH shifts right and drops at the margin", "\x1b[1;3H\x1b[2@", 0, 2,
         {"ab  cdefgh", "klmnopqrst", "uvwxyz0123", "456789ABCD"}},
        {"DCH shifts left", "\x1b[1;3H\x1b[3P", 0, 2,
         {"abfghij", "klmnopqrst", "uvwxyz0123", "456789ABCD"}},
        {"ECH blanks without shifting", "\x1b[1;3H\x1b[3X", 0, 2,
         {"ab   fghij", "klmnopqrst", "uvwxyz0123", "456789ABCD"}},
        {"IL inserts lines and homes the column", "\x1b[2;5H\x1b[L", 1, 0,
         {"abcdefghij", "", "klmnopqrst", "uvwxyz0123"}},
        {"DL deletes lines", "\x1b[2;5H\x1b[2M", 1, 0, {"abcdefghij", "456789ABCD", "", ""}},
        {"SU and SD", "\x1b[S\x1b[2T", 0, 0, {"", "", "klmnopqrst", "uvwxyz0123"}},
        {"a scroll region keeps the rows outside it", "\x1b[2;3r\x1b[3;1H\nZ", 2, 1,
         {"abcdefghij", "uvwxyz0123", "Z", "456789ABCD"}},
        {"RI at the region's top scrolls it down", "\x1b[2;3r\x1b[2;1H\x1bMZ", 1, 1,
         {"abcdefghij", "Z", "klmnopqrst", "456789ABCD"}},
        {"IL inside a region", "\x1b[1;3r\x1b[2;1H\x1b[L", 1, 0,
         {"abcdefghij", "", "klmnopqrst", "456789ABCD"}},
        {"origin mode counts from the region", "\x1b[2;3r\x1b[?6h\x1b[1;1HZ\x1b[9;1HY", 2, 1,
         {"abcdefghij", "Zlmnopqrst", "Yvwxyz0123", "456789ABCD"}},
        {"CUU stops at the region's top", "\x1b[2;3r\x1b[3;1H\x1b[9AZ", 1, 1,
         {"abcdefghij", "Zlmnopqrst", "uvwxyz0123", "456789ABCD"}},
        {"tab stops: default, set, cleared, backwards", "\t\x1b[3g\x1b[1;3H\x1bH\r\tZ\x1b[2ZY",
         0, 1, {"YbZdefghij", "klmnopqrst", "uvwxyz0123", "456789ABCD"}},
        {"REP repeats the last character", "Z\x1b[3b", 0, 4,
         {"ZZZZefghij", "klmnopqrst", "uvwxyz0123", "456789ABCD"}},
        {"insert mode", "\x1b[4hZ\x1b[4lY", 0, 2,
         {"ZYbcdefghi", "klmnopqrst", "uvwxyz0123", "456789ABCD"}},
        {"without autowrap the last column is overwritten", "\x1b[?7l\x1b[1;9HXYZ", 0, 9,
         {"abcdefghXZ", "klmnopqrst", "uvwxyz0123", "456789ABCD"}},
        {"DECSC and DECRC", "\x1b[2;3H\x1b" "7\x1b[H\x1b" "8Z", 1, 3,
         {"abcdefghij", "klZnopqrst", "uvwxyz0123", "456789ABCD"}},
        {"DECALN fills with E", "\x1b#8", 0, 0, {"EEEEEEEEEE", "EEEEEEEEEE", "EEEEEEEEEE",
                                                 "EEEEEEEEEE"}},
        {"NEL and IND", "\x1b" "E\x1b" "DZ", 2, 1,
         {"abcdefghij", "klmnopqrst", "Zvwxyz0123", "456789ABCD"}},
        {"BS from a waiting wrap", "\x1b[1;10HJ\bZ", 0, 9,
         {"abcdefghZJ", "klmnopqrst", "uvwxyz0123", "456789ABCD"}},
    };
    // The setup is fed separately, so every case starts from the same screen and cursor. In the
    // CUP case, 9;99 clamps to row 3, column 9, and 0;0 reads as 1;1.
    for (const ScreenCase& c : cases) {
        Terminal t(10, 4);
        feed(t, start);
        feed(t, c.input);
        EXPECT_EQ(rows_of(t), c.rows) << c.name;
        EXPECT_EQ(t.cursor().row, c.row) << c.name;
        EXPECT_EQ(t.cursor().col, c.col) << c.name;
    }
}

TEST(Terminal, LineDrawingCharset) {
    Terminal t(20, 2);
    // ESC ( 0 maps l, q and k to box-drawing corners and lines in G0, and ESC ) 0 later does the
    // same for G1, used after SO. ESC * A puts the UK set in G2, and ESC N shifts only the next
    // character, so '#' prints as a pound sign.
    feed(t, "\x1b(0lqk\x1b(Bq\x0emx\x0fx\x1b)0\x0ej\x0f\x1b*A\x1bN#");
    // G1 starts as ASCII, so SO before it is designated changes nothing
    EXPECT_EQ(t.row_text(0), "\u250c\u2500\u2510qmxx\u2518\u00a3");
}

TEST(Terminal, SizesBelowOneBecomeOne) {
    // Both dimensions are raised to 1.
    Terminal t(0, 0);
    EXPECT_EQ(t.cols(), 1);
    EXPECT_EQ(t.rows(), 1);
    // On a 1 x 1 screen every movement clamps to the one cell, and the expected result shows the
    // last printed y in that cell with the cursor still at column 0.
    feed(t, "abc\t\x1b[5;5H\x1b[3C\n\x1b[A\x1b[2J\xe4\xb8\xadxy");
    EXPECT_EQ(t.row_text(0), "y");
    EXPECT_EQ(t.cursor().col, 0);
}

// ---- pen --------------------------------------------------------------------------------------

TermColor indexed(std::uint8_t i) { return {.kind = ColorKind::Indexed, .index = i}; }
TermColor rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return {.kind = ColorKind::Rgb, .r = r, .g = g, .b = b};
}

TEST(Terminal, SgrSetsColoursAndAttributes) {
    struct Case {
        std::string sgr;
        TermColor fg, bg;
        CellAttrs attrs;
    };
    // A default TermColor is the unset colour, expected wherever the sequence gives no colour.
    const TermColor none;
    // 97 and 100 are the bright forms, read as indices 15 and 8. The colon forms accept both
    // 38:2::r:g:b, with an empty colour-space field, and 38:2:r:g:b without it. An index of 300 is
    // dropped, while the 1 after it still sets bold.
    const std::vector<Case> cases = {
        {"\x1b[1;31m", indexed(1), none, {.bold = true}},
        {"\x1b[1;2;3;5;7;8;9m", none, none,
         {.bold = true, .faint = true, .italic = true, .blink = true, .reverse = true,
          .invisible = true, .strike = true}},
        {"\x1b[1;2;3;5;7;8;9m\x1b[22;23;25;27;28;29m", none, none, {}},
        {"\x1b[1;31;44m\x1b[0m", none, none, {}},
        {"\x1b[1;31;44m\x1b[m", none, none, {}},
        {"\x1b[31;44m\x1b[39;49m", none, none, {}},
        {"\x1b[97;100m", indexed(15), indexed(8), {}},
        {"\x1b[38;5;208;48;5;17m", indexed(208), indexed(17), {}},
        {"\x1b[38;2;10;20;30;48;2;1;2;3m", rgb(10, 20, 30), rgb(1, 2, 3), {}},
        {"\x1b[38:2::10:20:30m", rgb(10, 20, 30), none, {}},
        {"\x1b[38:2:10:20:30;1m", rgb(10, 20, 30), none, {.bold = true}},
        {"\x1b[38:5:99m", indexed(99), none, {}},
        {"\x1b[38;5;300;1m", none, none, {.bold = true}},  // out of range: ignored
        {"\x1b[4m", none, none, {.underline = UnderlineStyle::Single}},
        {"\x1b[21m", none, none, {.underline = UnderlineStyle::Double}},
        {"\x1b[4:3m", none, none, {.underline = UnderlineStyle::Curly}},
        {"\x1b[4:3m\x1b[4:0m", none, none, {}},
        {"\x1b[4m\x1b[24m", none, none, {}},
        {"\x1b[58;5;3;1m", none, none, {.bold = true}},  // underline colour read and dropped
    };
    for (const Case& c : cases) {
        Terminal t(80, 24);
        // One ASCII and one two-byte UTF-8 character follow the SGR, so both columns must carry
        // the same pen.
        feed(t, c.sgr + "x\xc3\xa9");
        for (std::uint16_t col : {0, 1}) {
            const CellView v = t.cell_view(0, col);
            EXPECT_EQ(v.fg, c.fg) << c.sgr.substr(1) << " col " << col;
            EXPECT_EQ(v.bg, c.bg) << c.sgr.substr(1) << " col " << col;
            EXPECT_EQ(v.attrs, c.attrs) << c.sgr.substr(1) << " col " << col;
        }
    }
}

TEST(Terminal, ErasedAndScrolledInCellsTakeTheBackgroundOnly) {
    Terminal t(10, 3);
    // Checks that a cell is a blank space carrying only the pen's background: default foreground
    // and no attributes, even though the pen is bold, underlined and yellow.
    auto expect_blank_with_background = [&](std::uint16_t row, std::uint16_t col) {
        const CellView v = t.cell_view(row, col);
        EXPECT_EQ(v.text, U" ") << row << "," << col;
        EXPECT_EQ(v.bg, indexed(4)) << row << "," << col;
        EXPECT_EQ(v.fg, TermColor{}) << row << "," << col;
        EXPECT_EQ(v.attrs, CellAttrs{}) << row << "," << col;
    };
    // The three rows are written with the default pen; the pen then changes, and EL 0 from column
    // 1 blanks the rest of row 0.
    feed(t, "aaaa\r\nbbbb\r\ncccc\x1b[1;4;33;44m\x1b[1;2H\x1b[K");
    expect_blank_with_background(0, 1);
    expect_blank_with_background(0, 9);
    EXPECT_EQ(t.cell_view(0, 0).bg, TermColor{});  // written before the pen changed
    // LF on the bottom row scrolls, and the new bottom row must be blanked with the same
    // background.
    feed(t, "\x1b[3;1H\n");
    expect_blank_with_background(2, 0);
    expect_blank_with_background(2, 9);
}

// ---- characters -------------------------------------------------------------------------------

TEST(Terminal, WideAndCombiningCharacters) {
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::u32string> cells;  // from column 0; "" for a right half
        std::uint16_t col;
    };
    // In the moved-cursor case, ESC [ D then ESC [ C leave the cursor at column 2, and the mark
    // joins column 1 rather than the cell under the cursor. In the delete case, DCH at column 1
    // removes the left half of the wide character, so its right half shifts to column 1 as a
    // blank.
    const std::vector<Case> cases = {
        {"CJK takes two cells", "\xe4\xb8\xad" "x", {U"\u4e2d", U"", U"x"}, 3},
        {"a combining mark joins the character before", "e\xcc\x81x", {U"e\u0301", U"x"}, 2},
        {"a mark after the cursor moved joins the cell to its left",
         "ab\x1b[D\x1b[C\xcc\x81", {U"a", U"b\u0301"}, 2},
        {"emoji presentation is wide", "\xf0\x9f\x98\x80x", {U"\U0001F600", U"", U"x"}, 3},
        {"VS16 widens a text-style emoji", "\xe2\x9d\xa4\xef\xb8\x8fx",
         {U"\u2764\uFE0F", U"", U"x"}, 3},
        {"a ZWJ sequence is one cell pair",
         "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbbx",
         {U"\U0001F469\u200D\U0001F4BB", U"", U"x"}, 3},
        {"a flag is one cell pair", "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaax",
         {U"\U0001F1E9\U0001F1EA", U"", U"x"}, 3},
        {"two flags are two pairs", "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa\xf0\x9f\x87\xab\xf0\x9f\x87\xb7",
         {U"\U0001F1E9\U0001F1EA", U"", U"\U0001F1EB\U0001F1F7", U""}, 4},
        {"overwriting a right half blanks the left", "\xe4\xb8\xad\x1b[1;2Hx",
         {U" ", U"x"}, 2},
        {"overwriting a left half blanks the right", "\xe4\xb8\xad\x1b[1;1Hx", {U"x", U" "}, 1},
        {"deleting into a wide character blanks its other half", "a\xe4\xb8\xad" "b\x1b[1;2H\x1b[P",
         {U"a", U" ", U"b"}, 1},
    };
    for (const Case& c : cases) {
        Terminal t(10, 2);
        feed(t, c.input);
        for (std::size_t i = 0; i < c.cells.size(); ++i) {
            const CellView v = t.cell_view(0, static_cast<std::uint16_t>(i));
            EXPECT_EQ(v.text, c.cells[i]) << c.name << " col " << i;
            // The expected width follows from the cell list. An empty string is a right half with
            // width 0, a cell followed by an empty one is wide with width 2, and any other cell
            // has width 1.
            const std::uint8_t width =
                c.cells[i].empty() ? 0 : (i + 1 < c.cells.size() && c.cells[i + 1].empty() ? 2 : 1);
            EXPECT_EQ(v.width, width) << c.name << " col " << i;
        }
        EXPECT_EQ(t.cursor().col, c.col) << c.name;
    }
}

TEST(Terminal, WideCharacterAtTheLastColumnWraps) {
    Terminal t(5, 2);
    // With five columns, "abcd" fills columns 0 to 3 and leaves one cell, too narrow for the wide
    // character. It goes to the start of row 1, row 0 is marked wrapped, and the cursor ends at
    // column 2.
    feed(t, "abcd\xe4\xb8\xad");
    EXPECT_EQ(t.row_text(0), "abcd");
    EXPECT_TRUE(t.row_wrapped(0));
    EXPECT_EQ(t.cell_view(1, 0).width, 2);
    EXPECT_EQ(t.cursor().row, 1);
    EXPECT_EQ(t.cursor().col, 2);
}

// ---- screens and history ----------------------------------------------------------------------

TEST(Terminal, AlternateScreenKeepsThePrimaryAndItsCursor) {
    Terminal t(10, 3);
    // The shell text goes on the primary screen, leaving its cursor at 1,3 after "out". 1049 then
    // switches to a blank alternate screen, where "vim" and x are drawn.
    feed(t, "shell$ ls\r\nout\x1b[?1049h\x1b[Hvim\x1b[2;2Hx");
    EXPECT_TRUE(t.alternate_screen());
    EXPECT_EQ(rows_of(t), (std::vector<std::string>{"vim", " x", ""}));
    feed(t, repeat("\r\n", 10));  // scrolling the alternate screen keeps no history
    EXPECT_EQ(t.scrollback_size(), 0U);
    feed(t, "\x1b[?1049l");
    EXPECT_FALSE(t.alternate_screen());
    EXPECT_EQ(rows_of(t), (std::vector<std::string>{"shell$ ls", "out", ""}));
    EXPECT_EQ(t.cursor().row, 1);
    EXPECT_EQ(t.cursor().col, 3);
    // 1049 clears the alternate screen on entry; 47 shows it as it was
    feed(t, "\x1b[?1049h");
    EXPECT_EQ(rows_of(t), (std::vector<std::string>{"", "", ""}));
    // Text written before leaving 1049 stays on the alternate screen, so entering with 47 shows
    // "abc" again.
    feed(t, "\x1b[Habc\x1b[?1049l\x1b[?47h");
    EXPECT_EQ(t.row_text(0), "abc");
    feed(t, "\x1b[?47l\x1b[?1047h\x1b[?1047l\x1b[?47h");
    EXPECT_EQ(t.row_text(0), "");  // 1047 cleared it on leaving
}

TEST(Terminal, LinesScrolledOffThePrimaryScreenGoToABoundedHistory) {
    // Three rows and a five-line history.
    Terminal t(10, 3, 5);
    for (int i = 0; i < 9; ++i) feed(t, "line" + std::to_string(i) + "\r\n");
    EXPECT_EQ(t.scrollback_size(), 5U);  // lines 0-6 left the screen; the oldest two are gone
    auto text_of = [](const std::vector<CellView>& cells) {
        std::u32string out;
        for (const CellView& c : cells) out += c.text;
        return out;
    };
    EXPECT_EQ(text_of(t.scrollback_line(0)), U"line2");
    EXPECT_EQ(text_of(t.scrollback_line(4)), U"line6");
    EXPECT_EQ(rows_of(t), (std::vector<std::string>{"line7", "line8", ""}));
    // a scroll region narrower than the screen keeps nothing
    feed(t, "\x1b[1;2r\x1b[2;1H\n\x1b[r");
    EXPECT_EQ(t.scrollback_size(), 5U);
    feed(t, "\x1b[3J");
    EXPECT_EQ(t.scrollback_size(), 0U);
    EXPECT_EQ(t.row_text(0), "line8");  // ED 3 leaves the screen alone
}

TEST(Terminal, ResizeReflowsThePrimaryScreenAndHistory) {
    Terminal t(10, 4, 100);
    feed(t, "0123456789abcdefghij\r\nshort\r\n$ cmd");  // one line wrapped over two rows
    EXPECT_TRUE(t.row_wrapped(0));
    // Widening to 20 joins the wrapped pair back into one row, and the cursor follows its text to
    // row 2, column 5.
    t.resize(20, 4);
    EXPECT_EQ(rows_of(t),
              (std::vector<std::string>{"0123456789abcdefghij", "short", "$ cmd", ""}));
    EXPECT_EQ(t.cursor().row, 2);
    EXPECT_EQ(t.cursor().col, 5);
    t.resize(4, 4);
    // 20 characters in rows of 4, "short" in two, the prompt in two: the top goes to history
    EXPECT_EQ(rows_of(t), (std::vector<std::string>{"shor", "t", "$ cm", "d"}));
    EXPECT_TRUE(t.row_wrapped(0));
    // The long line needs 5 rows, "short" 2 and the prompt 2. Those 9 rows on a four-row screen
    // leave five rows in history.
    EXPECT_EQ(t.scrollback_size(), 5U);
    EXPECT_EQ(t.cursor().row, 3);
    EXPECT_EQ(t.cursor().col, 1);
    // Going back to 10 columns pulls history onto the screen. The long line needs two rows and
    // "short" and the prompt one each, so five rows hold everything and history is empty.
    t.resize(10, 5);
    EXPECT_EQ(rows_of(t),
              (std::vector<std::string>{"0123456789", "abcdefghij", "short", "$ cmd", ""}));
    EXPECT_EQ(t.scrollback_size(), 0U);
    EXPECT_EQ(t.cursor().row, 3);
    EXPECT_EQ(t.cursor().col, 5);
}

// A cursor saved on a bigger screen, then the alternate screen entered without saving again:
// the next resize must reflow around a cursor that is no longer on the screen.
TEST(Terminal, ResizeWithASavedCursorFromALargerScreen) {
    Terminal t(80, 24);
    feed(t, "\x1b[20;70Hx\x1b" "7");
    t.resize(20, 5);
    feed(t, "\x1b[?47h");
    t.resize(10, 3);
    feed(t, "\x1b[?47l\x1b" "8y");
    // Only bounds are checked: the restored cursor must be clamped inside the 10 x 3 screen.
    EXPECT_LT(t.cursor().row, 3);
    EXPECT_LT(t.cursor().col, 10);
}

TEST(Terminal, ResizeCutsTheAlternateScreenAndResetsTheRegion) {
    Terminal t(10, 4);
    // The primary keeps "primary". On the alternate screen, "abcdefghij" fills row 0 from the top
    // left and "bottom" goes to row 3, while DECSTBM limits scrolling to rows 2 and 3.
    feed(t, "primary\x1b[?1049h\x1b[2;3rabcdefghij\x1b[4;1Hbottom\x1b[?25l");
    // Shrinking to 5 x 3 cuts the alternate screen instead of reflowing it: row 0 keeps its first
    // five cells, and row 3 with "bottom" is dropped.
    t.resize(5, 3);
    EXPECT_EQ(rows_of(t), (std::vector<std::string>{"abcde", "", ""}));
    EXPECT_EQ(t.cursor().row, 2);
    EXPECT_EQ(t.cursor().col, 4);
    feed(t, "\x1b[H\n\n\nZ");  // the region is the whole screen again: LF scrolls from row 2
    EXPECT_EQ(t.row_text(2), "Z");
    EXPECT_EQ(t.row_text(0), "");  // the old region would have kept row 0
    feed(t, "\x1b[?1049l");
    // The primary was reflowed to 5 columns while hidden, so "primary" now spans "prima" and "ry".
    EXPECT_EQ(t.row_text(0), "prima");
    EXPECT_EQ(t.row_text(1), "ry");
    // The cursor hidden on the alternate screen stays hidden after the resize and after leaving.
    EXPECT_FALSE(t.cursor().visible);
}

// ---- modes, strings and replies ---------------------------------------------------------------

TEST(Terminal, ModesTheViewAndKeysNeed) {
    Terminal t(80, 24);
    // ?1 and ESC = set application cursor keys and keypad, 1002 drag tracking, 1006 SGR mouse
    // encoding, 2004 bracketed paste, 1004 focus reports and 2026 synchronized output. ?25l hides
    // the cursor, ESC [ 5 SP q picks a blinking bar, and ESC [ 20 h sets newline mode.
    feed(t, "\x1b[?1h\x1b=\x1b[?1002h\x1b[?1006h\x1b[?2004h\x1b[?1004h\x1b[?2026h\x1b[?25l"
            "\x1b[5 q\x1b[20h");
    TerminalModes m = t.modes();
    EXPECT_TRUE(m.application_cursor_keys);
    EXPECT_TRUE(m.application_keypad);
    EXPECT_EQ(m.mouse, MouseTracking::Drags);
    EXPECT_EQ(m.mouse_encoding, MouseEncoding::Sgr);
    EXPECT_TRUE(m.bracketed_paste);
    EXPECT_TRUE(m.focus_reporting);
    EXPECT_TRUE(m.synchronized_output);
    EXPECT_TRUE(m.newline);
    EXPECT_FALSE(t.cursor().visible);
    EXPECT_EQ(t.cursor().shape, CursorShape::Bar);
    EXPECT_TRUE(t.cursor().blink);
    // Each mode is reset by its l form or by ESC >, and ESC [ 2 SP q picks a steady block.
    feed(t, "\x1b[?1l\x1b>\x1b[?1002l\x1b[?1006l\x1b[?2004l\x1b[?1004l\x1b[?2026l\x1b[?25h"
            "\x1b[2 q\x1b[20l");
    m = t.modes();
    EXPECT_FALSE(m.application_cursor_keys || m.application_keypad || m.bracketed_paste ||
                 m.focus_reporting || m.synchronized_output || m.newline);
    EXPECT_EQ(m.mouse, MouseTracking::None);
    EXPECT_EQ(m.mouse_encoding, MouseEncoding::X10);
    EXPECT_EQ(t.cursor().shape, CursorShape::Block);
    EXPECT_FALSE(t.cursor().blink);
    feed(t, "\x1b[?1003h\x1b[?1000h\x1b[?25l\x1b[!p");  // the last tracking mode set wins; DECSTR
    EXPECT_EQ(t.modes().mouse, MouseTracking::Clicks);
    // DECSTR makes the cursor visible again, yet the check above shows it leaves mouse tracking as
    // it was.
    EXPECT_TRUE(t.cursor().visible);
}

TEST(Terminal, TitlesHyperlinksAndClipboardRequests) {
    Terminal t(80, 24);
    // CSI 22;0 t pushes the current title, "first", and after OSC 0 sets "second", CSI 23;0 t pops
    // "first" back.
    feed(t, "\x1b]2;first\x07\x1b[22;0t\x1b]0;second\x1b\\");
    EXPECT_EQ(t.title(), "second");
    feed(t, "\x1b[23;0t");
    EXPECT_EQ(t.title(), "first");
    // Invalid UTF-8 in a title becomes U+FFFD, whose UTF-8 form is EF BF BD.
    feed(t, "\x1b]2;bad \xff utf8\x07");
    EXPECT_EQ(t.title(), "bad \xef\xbf\xbd utf8");

    // OSC 8 with a URI starts a link for the following cells, and OSC 8 with an empty URI ends it.
    // Columns 0 to 3 ("link") carry it; column 5, in " plain", does not.
    feed(t, "\x1b[H\x1b]8;;https://example.org/a\x1b\\link\x1b]8;;\x1b\\ plain");
    EXPECT_EQ(t.hyperlink(0, 0), "https://example.org/a");
    EXPECT_EQ(t.hyperlink(0, 3), "https://example.org/a");
    EXPECT_EQ(t.hyperlink(0, 5), "");

    EXPECT_FALSE(t.take_clipboard_request());
    // OSC 52 with selection c and a base64 payload becomes one decoded clipboard request, which
    // take_clipboard_request returns once and then no more.
    feed(t, "\x1b]52;c;aGVsbG8gd29ybGQ=\x07");
    const auto request = t.take_clipboard_request();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->selection, "c");
    EXPECT_EQ(request->text, "hello world");
    EXPECT_FALSE(t.take_clipboard_request());
    // A payload that is not base64 and a ? read request both produce no request.
    feed(t, "\x1b]52;c;not*base64\x07\x1b]52;c;?\x07");
    EXPECT_FALSE(t.take_clipboard_request());
    EXPECT_EQ(replies_of(t), "");  // reading the clipboard is never answered
}

TEST(Terminal, QueriesGetTheirFixedReplies) {
    // Cursor reports count from 1, and with origin mode on they count from the region's top. Under
    // region 2;5, region row 2 is absolute row 3 but is reported as 2;3. DECRQM answers 1 for a
    // set mode, 2 for a reset one and 0 for an unknown one. Colour replies repeat each 8-bit
    // channel to four hex digits, so cd becomes cdcd.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\x1b[c", "\x1b[?62;22c"},
        {"\x1b[0c", "\x1b[?62;22c"},
        {"\x1b[>c", "\x1b[>1;10;0c"},
        {"\x1b[=c", "\x1bP!|00000000\x1b\\"},
        {"\x1b[5n", "\x1b[0n"},
        {"\x1b[3;7H\x1b[6n", "\x1b[3;7R"},
        {"\x1b[2;5r\x1b[?6h\x1b[2;3H\x1b[6n", "\x1b[2;3R"},
        {"\x1b[3;7H\x1b[?6n", "\x1b[?3;7R"},
        {"\x1b[>q", "\x1bP>|Remote(1.0)\x1b\\"},
        {"\x1b[?2004h\x1b[?2004$p", "\x1b[?2004;1$y"},
        {"\x1b[?2026$p", "\x1b[?2026;2$y"},
        {"\x1b[?9999$p", "\x1b[?9999;0$y"},
        {"\x1b[4$p", "\x1b[4;2$y"},
        {"\x1b]10;?\x07", "\x1b]10;rgb:e5e5/e5e5/e5e5\x1b\\"},
        {"\x1b]11;?\x1b\\", "\x1b]11;rgb:0000/0000/0000\x1b\\"},
        {"\x1b]4;1;?;196;?\x07", "\x1b]4;1;rgb:cdcd/0000/0000\x1b\\\x1b]4;196;rgb:ffff/0000/0000\x1b\\"},
        {"\x1b[6n\x1b[5n", "\x1b[1;1R\x1b[0n"},  // in order
        // never answered: title and size reports, DECRQSS, terminfo queries, unknown queries
        {"\x1b]0;x\x07\x1b[21t\x1b[14t\x1b[18t", ""},
        {"\x1bP$qm\x1b\\\x1bP+q544e\x1b\\", ""},
        {"\x1b[1c\x1b[>1c\x1b[7n\x1b[?15n", ""},
    };
    for (const auto& [query, reply] : cases) {
        Terminal t(80, 24);
        feed(t, query);
        EXPECT_EQ(replies_of(t), reply) << query.substr(1);
        EXPECT_EQ(replies_of(t), "");  // taking them empties the queue
    }
}

TEST(Terminal, RepliesStayBoundedWhenNobodyTakesThem) {
    Terminal t(80, 24);
    // 100000 palette queries, each answered with a 26-byte reply: about 2.6 MB if all were kept.
    const std::string queries = repeat("\x1b]4;1;?\x07", 100'000);
    feed(t, queries);
    const std::vector<std::uint8_t> replies = t.take_replies();
    // Whole 26-byte replies fit 2520 times into 64 KiB, for 65520 bytes, inside both bounds; the
    // 60 KiB lower bound requires the queue to keep filling until it is near its cap.
    EXPECT_LE(replies.size(), 64U * 1024);
    EXPECT_GT(replies.size(), 60U * 1024);
    // every reply in the queue is whole
    const std::string text(replies.begin(), replies.end());
    EXPECT_TRUE(text.ends_with("\x1b\\"));
    // A length that is a multiple of one reply's length shows that no reply was cut part way.
    EXPECT_EQ(text.size() % std::string("\x1b]4;1;rgb:cdcd/0000/0000\x1b\\").size(), 0U);
}

// ---- robustness -------------------------------------------------------------------------------

// Streams a hostile or broken peer might send: each must leave the terminal in its ground
// state, bounded, and text after it must print normally.
TEST(Terminal, HostileStreamsStayBounded) {
    // Each stream goes far past a cap: a million parameters, ten million string bytes, ten
    // thousand saturating 20-digit values, 200 REPs of 65535, a thousand marks on one base
    // character, and 100000 title pushes.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"a million CSI parameters", "\x1b[" + repeat("1;", 1'000'000) + "31m"},
        {"a 10 MB unterminated OSC string", "\x1b]0;" + std::string(10'000'000, 'x')},
        {"a 10 MB DCS string", "\x1bP1$q" + std::string(10'000'000, 'y')},
        {"many 20-digit parameters", "\x1b[" + repeat("99999999999999999999;", 10'000) + "H"},
        {"huge repeat counts", "x" + repeat("\x1b[65535b", 200)},
        {"a thousand combining marks", "e" + repeat("\xcc\x81", 1000)},
        {"many distinct clusters", [] {
             std::string s;
             // Each iteration appends one three-byte character and two two-byte combining marks,
             // picked by i modulo 64, i / 64 modulo 48 and i / 3072 modulo 48. Since 64 * 48 * 48
             // = 147456 exceeds 70000, no cluster repeats.
             for (int i = 0; i < 70'000; ++i) {
                 s += "\xe4\xb8";
                 s += static_cast<char>(0x80 + i % 64);
                 s += "\xcc";
                 s += static_cast<char>(0x80 + i / 64 % 48);
                 s += "\xcd";
                 s += static_cast<char>(0x80 + i / (64 * 48) % 48);
             }
             return s;
         }()},
        {"a title stack push storm", repeat("\x1b[22t", 100'000)},
    };
    for (const auto& [name, stream] : cases) {
        Terminal t(80, 24);
        feed(t, stream);
        feed(t, "\x18\r\nok");  // CAN ends any string or sequence still open
        // Only the row under the cursor is checked. After CR LF it must hold "ok" alone, so the
        // stream left no open state that swallowed or changed the text.
        EXPECT_EQ(t.row_text(t.cursor().row), "ok") << name;
    }
}

// A pen change split from its text, text split inside UTF-8 or a cluster: the same screen
// whatever the chunking.
TEST(Terminal, ChunkBoundariesDoNotChangeTheScreen) {
    const std::vector<std::string> corpora = {
        "\x1b[1;31mred\x1b[0m plain \x1b[4;15H" + repeat("wrap", 3) + "\r\n\x1b[2Kend\x1b[3D\x1b[K",
        "\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80\xc3(\xed\xa0\x80x\xc2\x9b"
        "5G|\t|\b\x1b[J e\xcc\x81\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb",
        "\x1b]0;ti\xc5\x9ctle\ax\x1bP1$qm\x1b\\y\x1b[38:2:1:2:3m\x1b[92mz" + repeat("\n", 8) +
            "q\x1b[?1049h\x1b[2;3rab\x1bM\x1b[?1049l",
    };
    // One whole feed gives the reference snapshot. Every split into two feeds must match it
    // exactly, including colours, widths, wrap flags, title and history.
    for (const std::string& input : corpora) {
        Terminal whole(20, 5);
        feed(whole, input);
        const std::string want = snapshot(whole);
        for (std::size_t cut = 0; cut <= input.size(); ++cut) {
            Terminal split(20, 5);
            feed(split, std::string_view(input).substr(0, cut));
            feed(split, std::string_view(input).substr(cut));
            ASSERT_EQ(snapshot(split), want) << "cut at " << cut << " of " << input;
        }
    }
}

TEST(Terminal, RowGenerationsMarkOnlyWhatChanged) {
    Terminal t(10, 4);
    feed(t, "a\r\nb\r\nc");
    const std::uint64_t before0 = t.row_generation(0);
    const std::uint64_t before2 = t.row_generation(2);
    // Writing at row 3, column 5 (1-based) changes only row index 2, so row 0's generation stays
    // the same and row 2's grows.
    feed(t, "\x1b[3;5Hx");
    EXPECT_EQ(t.row_generation(0), before0);
    EXPECT_GT(t.row_generation(2), before2);
    const std::uint64_t before3 = t.row_generation(3);
    feed(t, "\x1b[4;1H\n");  // a scroll moves every row
    EXPECT_GT(t.row_generation(0), before0);
    EXPECT_GT(t.row_generation(3), before3);
}

// Random streams of the sequences full-screen programs use, with resizes between them: the
// screen keeps its invariants and the replies stay within a constant per byte.
TEST(Terminal, RandomStreamsWithResizesKeepTheScreenWhole) {
    const std::vector<std::string> pieces = {
        "abc", "\xe4\xb8\xad", "e\xcc\x81", "\xf0\x9f\x98\x80", "\r\n", "\n", "\x1b[H",
        "\x1b[5;70H", "\x1b[2J", "\x1b[K", "\x1b[1K", "\x1b[3@", "\x1b[2P", "\x1b[2L", "\x1b[M",
        "\x1b[3;10r", "\x1b[r", "\x1bM", "\x1b[?1049h", "\x1b[?1049l", "\x1b[41m", "\x1b[b",
        "\x1b[6n", "\x1b[4h", "\x1b[4l", "\x1b[?7l", "\x1b[?7h", "\x1b[?6h", "\x1b[?6l", "\t",
        "\x1b[3X", "\x1b[2S", "\x1b[T", "\x1b#8", "\x1b" "7", "\x1b" "8",
        std::string(100, 'x')};
    // A fixed seed, so every run sees the same pieces and resizes.
    std::mt19937 rng(7);
    Terminal t(30, 8, 20);
    std::size_t fed = 0;
    std::size_t replied = 0;
    for (int i = 0; i < 5000; ++i) {
        // About one step in fifty first resizes to 1 to 40 columns and 1 to 12 rows.
        if (rng() % 50 == 0) t.resize(static_cast<std::uint16_t>(1 + rng() % 40),
                                      static_cast<std::uint16_t>(1 + rng() % 12));
        const std::string& p = pieces[rng() % pieces.size()];
        feed(t, p);
        fed += p.size();
        // Replies are drained and counted every step, so the total measures what was produced
        // rather than what the queue kept.
        replied += t.take_replies().size();
        const CursorState c = t.cursor();
        ASSERT_LT(c.row, t.rows());
        ASSERT_LT(c.col, t.cols());
        for (std::uint16_t r = 0; r < t.rows(); ++r) {
            for (std::uint16_t col = 0; col < t.cols(); ++col) {
                const CellView v = t.cell_view(r, col);
                // A wide cell must be followed by its width-0 right half, and a right half must
                // follow a wide cell, on every row after every step.
                if (v.width == 2) {
                    ASSERT_EQ(t.cell_view(r, col + 1).width, 0) << i;
                }
                if (v.width == 0) {
                    ASSERT_EQ(t.cell_view(r, col - 1).width, 2) << i;
                }
            }
        }
        // History never exceeds the 20 lines given to the constructor.
        ASSERT_LE(t.scrollback_size(), 20U);
    }
    // At most eight reply bytes per input byte over the whole run.
    EXPECT_LE(replied, 8 * fed);
}

}  // namespace
}  // namespace remote
