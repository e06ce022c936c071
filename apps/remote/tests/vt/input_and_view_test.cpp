/*
 * Tests that key presses become the bytes an xterm-style terminal expects, both in default modes
 * and in modes a program switched on, and that releases send nothing. It then checks that
 * draw_terminal paints a background fill, a clip layer, one text run per stretch of cells sharing
 * a pen, and a cursor block, in that order. Key cases pair a KeyEvent with the expected encode_key
 * result, where nullopt means nothing is sent. Drawing geometry is checked by tracing fixed cell
 * metrics from the surface origin.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "vorn/ui/colors.h"
#include "vt/keys.h"
#include "vt/terminal.h"
#include "vt/terminal_view.h"

namespace remote {
namespace {

using vorn_ui::KeyEvent;
using vorn_ui::Modifiers;
using vorn_ui::NamedKey;
using Bytes = std::vector<std::uint8_t>;

// A literal with an embedded NUL would be cut short when it becomes a string_view, which is why
// NUL results are written as Bytes{0x00}.
Bytes bytes(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// Arrow and function cases mostly leave text empty; F5 with text "x" still gives its sequence,
// showing that text is ignored for such keys.
KeyEvent named(NamedKey key, std::string text = "", Modifiers mods = {}) {
    KeyEvent e;
    e.key = key;
    e.text = std::move(text);
    e.modifiers = mods;
    return e;
}

// The key is the unmodified character and text is what the platform typed, and the two can differ:
// Control+C carries text 0x03, Control+A carries none, and both must give the control byte.
KeyEvent character(std::string key, std::string text, Modifiers mods = {}) {
    KeyEvent e;
    e.key = std::move(key);
    e.text = std::move(text);
    e.modifiers = mods;
    return e;
}

// Designated initializers leave every other modifier flag false.
constexpr Modifiers kControl{.control = true};
constexpr Modifiers kControlShift{.control = true, .shift = true};

// With a modifier, arrows and Home/End move from CSI letter to CSI 1;N letter, and tilde keys take
// CSI code;N ~. N is one plus Shift 1, Alt 2 and Control 4: Shift 2, Alt 3, Control 5,
// Control+Shift 6, Control+Alt 7.
TEST(KeyEncoding, PressesBecomeXtermBytes) {
    constexpr Modifiers kShift{.shift = true};
    constexpr Modifiers kAlt{.alt = true};
    constexpr Modifiers kControlAlt{.control = true, .alt = true};
    struct Case {
        const char* name;
        KeyEvent event;
        std::optional<Bytes> expected;
    };
    // F1 to F4 are SS3 letters and take the CSI 1;N form when modified (Shift+F2). F5 onward use
    // tilde codes with gaps at 16 and 22: F5 15, F6 17, F10 21, F11 23, F12 24. Control turns
    // letters of either case into their alphabet position and [ ] @ / ? into fixed bytes, while
    // digits and unmapped keys fall back to text or key.
    const std::vector<Case> cases = {
        {"Enter is CR alone", named(NamedKey::Enter, "\r"), Bytes{0x0D}},
        {"Alt+Enter", named(NamedKey::Enter, "\r", kAlt), bytes("\x1b\r")},
        {"Tab", named(NamedKey::Tab, "\t"), Bytes{0x09}},
        {"Shift+Tab is back-tab", named(NamedKey::Tab, "", kShift), bytes("\x1b[Z")},
        {"Space", named(NamedKey::Space, " "), Bytes{0x20}},
        {"Control+Space is NUL", named(NamedKey::Space, " ", kControl), Bytes{0x00}},
        {"Alt+Space", named(NamedKey::Space, " ", kAlt), bytes("\x1b ")},
        {"Backspace is DEL", named(NamedKey::Backspace, "\b"), Bytes{0x7F}},
        {"Control+Backspace is BS", named(NamedKey::Backspace, "", kControl), Bytes{0x08}},
        {"Alt+Backspace erases a word", named(NamedKey::Backspace, "", kAlt), bytes("\x1b\x7f")},
        {"Escape", named(NamedKey::Escape, "\x1b"), Bytes{0x1B}},
        {"ArrowUp", named(NamedKey::ArrowUp), bytes("\x1b[A")},
        {"ArrowDown", named(NamedKey::ArrowDown), bytes("\x1b[B")},
        {"ArrowRight", named(NamedKey::ArrowRight), bytes("\x1b[C")},
        {"ArrowLeft", named(NamedKey::ArrowLeft), bytes("\x1b[D")},
        {"Home", named(NamedKey::Home), bytes("\x1b[H")},
        {"End", named(NamedKey::End), bytes("\x1b[F")},
        {"Shift+ArrowUp", named(NamedKey::ArrowUp, "", kShift), bytes("\x1b[1;2A")},
        {"Alt+ArrowLeft", named(NamedKey::ArrowLeft, "", kAlt), bytes("\x1b[1;3D")},
        {"Control+ArrowRight", named(NamedKey::ArrowRight, "", kControl), bytes("\x1b[1;5C")},
        {"Control+Shift+ArrowUp", named(NamedKey::ArrowUp, "", kControlShift), bytes("\x1b[1;6A")},
        {"Control+Shift+End", named(NamedKey::End, "", kControlShift), bytes("\x1b[1;6F")},
        {"Insert", named(NamedKey::Insert), bytes("\x1b[2~")},
        {"Delete", named(NamedKey::Delete), bytes("\x1b[3~")},
        {"PageUp", named(NamedKey::PageUp), bytes("\x1b[5~")},
        {"PageDown", named(NamedKey::PageDown), bytes("\x1b[6~")},
        {"Control+Delete", named(NamedKey::Delete, "", kControl), bytes("\x1b[3;5~")},
        {"Control+Alt+PageDown", named(NamedKey::PageDown, "", kControlAlt), bytes("\x1b[6;7~")},
        {"F1", named(NamedKey::F1), bytes("\x1bOP")},
        {"F4", named(NamedKey::F4), bytes("\x1bOS")},
        {"Shift+F2", named(NamedKey::F2, "", kShift), bytes("\x1b[1;2Q")},
        {"F5", named(NamedKey::F5, "x"), bytes("\x1b[15~")},
        {"F6 skips 16", named(NamedKey::F6), bytes("\x1b[17~")},
        {"F10", named(NamedKey::F10), bytes("\x1b[21~")},
        {"F11 skips 22", named(NamedKey::F11), bytes("\x1b[23~")},
        {"Control+F12", named(NamedKey::F12, "", kControl), bytes("\x1b[24;5~")},
        {"a lone modifier sends nothing", named(NamedKey::Shift, "", kShift), std::nullopt},
        {"Control+C", character("c", "\x03", kControl), Bytes{0x03}},
        {"Control+Shift+C", character("C", "\x03", kControlShift), Bytes{0x03}},
        {"Control+A", character("a", "", kControl), Bytes{0x01}},
        {"Control+Z", character("z", "", kControl), Bytes{0x1A}},
        {"Control+[ is ESC", character("[", "\x1b", kControl), Bytes{0x1B}},
        {"Control+] ", character("]", "", kControl), Bytes{0x1D}},
        {"Control+@ is NUL", character("@", "", kControl), Bytes{0x00}},
        {"Control+/ is US", character("/", "", kControl), Bytes{0x1F}},
        {"Control+? is DEL", character("?", "", kControl), Bytes{0x7F}},
        {"Control+1 sends the digit", character("1", "1", kControl), bytes("1")},
        {"Control with an unmapped key and no text sends the key", character(",", "", kControl),
         bytes(",")},
        {"Control with an empty key sends nothing", character("", "x", kControl), std::nullopt},
        {"Control with an accented key sends its text", character("\xc3\xa9", "\xc3\xa9", kControl),
         bytes("\xc3\xa9")},
        {"e acute is two UTF-8 bytes", character("\xc3\xa9", "\xc3\xa9"), Bytes{0xC3, 0xA9}},
        {"text wins over the key string", character("2", "\xc3\xa9"), bytes("\xc3\xa9")},
        {"the key string when there is no text", character("q", ""), bytes("q")},
        {"Alt is an ESC prefix", character("x", "x", kAlt), bytes("\x1bx")},
        {"Alt+Control+X", character("x", "\x18", kControlAlt), bytes("\x1b\x18")},
        {"Super is ignored", character("k", "k", {.super = true}), bytes("k")},
        {"nothing at all", character("", ""), std::nullopt},
    };
    // The whole optional is compared, so a case expecting nullopt also fails if an empty byte
    // vector comes back.
    for (const Case& c : cases) {
        EXPECT_EQ(encode_key(c.event), c.expected) << c.name;
    }
}

// Application cursor keys turn unmodified arrows, Home and End into SS3 forms, but a modifier
// keeps the CSI 1;N form, and tilde keys do not change. Only application keypad mode changes
// keypad Enter, and newline mode makes Enter send CR LF.
TEST(KeyEncoding, ModesTheProgramChose) {
    TerminalModes app;
    app.application_cursor_keys = true;
    app.application_keypad = true;
    TerminalModes newline;
    newline.newline = true;
    KeyEvent keypad_enter = named(NamedKey::Enter, "\r");
    // The numpad is marked by code alone; key stays Enter, so main Enter and keypad Enter differ
    // only here.
    keypad_enter.code = "NumpadEnter";
    struct Case {
        const char* name;
        KeyEvent event;
        TerminalModes modes;
        Bytes expected;
    };
    const std::vector<Case> cases = {
        {"application ArrowUp", named(NamedKey::ArrowUp), app, bytes("\x1bOA")},
        {"application ArrowLeft", named(NamedKey::ArrowLeft), app, bytes("\x1bOD")},
        {"application Home", named(NamedKey::Home), app, bytes("\x1bOH")},
        {"application End", named(NamedKey::End), app, bytes("\x1bOF")},
        {"modifiers keep CSI in application mode", named(NamedKey::ArrowUp, "", kControl), app,
         bytes("\x1b[1;5A")},
        {"PageUp is the same in both", named(NamedKey::PageUp), app, bytes("\x1b[5~")},
        {"keypad Enter in application keypad mode", keypad_enter, app, bytes("\x1bOM")},
        {"keypad Enter otherwise", keypad_enter, {}, Bytes{0x0D}},
        {"main Enter in application keypad mode", named(NamedKey::Enter, "\r"), app, Bytes{0x0D}},
        {"Enter in newline mode is CR LF", named(NamedKey::Enter, "\r"), newline,
         Bytes{0x0D, 0x0A}},
    };
    // Passes modes explicitly, whereas the other tests rely on encode_key's default modes.
    for (const Case& c : cases) {
        EXPECT_EQ(encode_key(c.event, c.modes), c.expected) << c.name;
    }
}

// Each event is a copy with pressed cleared, so even presses that would encode (Enter, a,
// Control+C) must give nullopt.
TEST(KeyEncoding, ReleasesAreNeverEncoded) {
    for (KeyEvent e : {named(NamedKey::Enter), character("a", "a"), character("c", "", kControl)}) {
        e.pressed = false;
        EXPECT_EQ(encode_key(e), std::nullopt);
    }
}

// Keeps scene order, so fills[1] below is the second Fill painted.
template <typename T>
std::vector<T> items_of(const vorn_ui::RecordingScene& scene) {
    std::vector<T> out;
    for (const auto& item : scene.items) {
        if (const T* t = std::get_if<T>(&item)) out.push_back(*t);
    }
    return out;
}

// Positions come from floating-point products such as 2 * 8.4, so they are compared within a
// tolerance rather than exactly.
constexpr double kEps = 1e-9;

// The input is red "ab", a reset, CR LF, bold "B", bold off, then é. With the surface at (100, 50)
// and 16 of inset, text starts at x 116 and y 66. Cells are 8.4 wide and rows 21 apart, so row 0's
// blank run starts at 116 + 2 * 8.4 = 132.8 and row 23 at 66 + 21 * 23 = 549.
TEST(TerminalDrawing, RunsOfEqualPenThenCursor) {
    const auto& palette = vorn_ui::TerminalPalette::dark();
    Terminal t(80, 24);
    const std::string_view input = "\x1b[31mab\x1b[m\r\n\x1b[1mB\x1b[22m\xc3\xa9";
    t.feed({reinterpret_cast<const std::uint8_t*>(input.data()), input.size()});
    const vorn_ui::Rect surface{100, 50, 900, 650};
    vorn_ui::RecordingScene scene;
    draw_terminal(scene, vorn_ui::TextRenderer::mono(), surface, t);

    // background, clip, text, cursor, end of clip: in that order
    ASSERT_GE(scene.items.size(), 4U);
    const auto* background = std::get_if<vorn_ui::RecordingScene::Fill>(&scene.items.front());
    ASSERT_NE(background, nullptr);
    EXPECT_EQ(std::get<vorn_ui::Rect>(background->shape), surface);
    EXPECT_EQ(background->color, palette.background);
    const auto* clip = std::get_if<vorn_ui::RecordingScene::PushLayer>(&scene.items[1]);
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(std::get<vorn_ui::Rect>(clip->clip), surface);
    EXPECT_EQ(clip->opacity, 1.0);
    EXPECT_EQ(clip->blend, vorn_ui::Blend::Normal);
    EXPECT_TRUE(std::holds_alternative<vorn_ui::RecordingScene::PopLayer>(scene.items.back()));

    const std::vector<vorn_ui::TextRun> runs = scene.texts();
    ASSERT_EQ(runs.size(), 2U + 2U + 22U);  // rows 0 and 1 have two runs, the rest one each
    // row 0: "ab" in palette colour 1, then 78 blanks in the foreground colour
    EXPECT_EQ(runs[0].text, "ab");
    EXPECT_EQ(runs[0].color, palette.colors[1]);
    EXPECT_EQ(runs[0].weight, 0);
    EXPECT_EQ(runs[0].size_pt, 14);
    EXPECT_NEAR(runs[0].origin.x, 116, kEps);
    EXPECT_NEAR(runs[0].origin.y, 66, kEps);
    EXPECT_EQ(runs[1].text, std::string(78, ' '));
    EXPECT_EQ(runs[1].color, palette.foreground);
    EXPECT_NEAR(runs[1].origin.x, 116 + 2 * 8.4, kEps);
    // row 1: bold "B", then "é" and blanks share the default pen
    EXPECT_EQ(runs[2].text, "B");
    EXPECT_EQ(runs[2].weight, 3);
    EXPECT_NEAR(runs[2].origin.y, 66 + 21, kEps);
    // é fills one cell but takes two bytes, and the pen after SGR 22 equals the default, so é
    // merges with the 78 trailing blanks into one run that starts one cell in, at 116 + 8.4.
    EXPECT_EQ(runs[3].text, "\xc3\xa9" + std::string(78, ' '));
    EXPECT_EQ(runs[3].weight, 0);
    EXPECT_NEAR(runs[3].origin.x, 116 + 8.4, kEps);
    EXPECT_EQ(runs[4].text, std::string(80, ' '));
    EXPECT_NEAR(runs.back().origin.y, 66 + 21 * 23, kEps);

    // There are just two fills, the background and the cursor: these cells use the default
    // background and add no fill.
    const auto fills = items_of<vorn_ui::RecordingScene::Fill>(scene);
    ASSERT_EQ(fills.size(), 2U);
    // The cursor follows "B" and é on row 1, at column 2, so its x is 116 + 2 * 8.4 and its y is
    // row 1's 66 + 21. The block is one cell wide and 16.8 tall, less than the 21 row pitch.
    const auto cursor = std::get<vorn_ui::Rect>(fills[1].shape);
    EXPECT_NEAR(cursor.x0, 116 + 2 * 8.4, kEps);
    EXPECT_NEAR(cursor.y0, 66 + 21, kEps);
    EXPECT_NEAR(cursor.width(), 8.4, kEps);
    EXPECT_NEAR(cursor.height(), 16.8, kEps);
    vorn_ui::Color want = palette.foreground;
    want.a = 153;
    EXPECT_EQ(fills[1].color, want);
}

// Eighty characters in 80 columns leave the cursor pending wrap on column 79, not past the edge.
// The block must sit on that last cell, at 16 + 79 * 8.4 = 679.6, still on row 0 at y 16.
TEST(TerminalDrawing, CursorAfterAFullRowIsDrawnOnTheLastColumn) {
    Terminal t(80, 24);
    const std::string line(80, 'x');
    t.feed({reinterpret_cast<const std::uint8_t*>(line.data()), line.size()});
    ASSERT_EQ(t.cursor().col, 79U);  // waiting to wrap
    vorn_ui::RecordingScene scene;
    draw_terminal(scene, vorn_ui::TextRenderer::mono(), {0, 0, 800, 600}, t);
    // the cursor block is the last item before the clip ends
    ASSERT_GE(scene.items.size(), 3U);
    // size() - 2 is the item just before the closing PopLayer, and the ASSERT_GE above guarantees
    // that index exists.
    const auto* fill =
        std::get_if<vorn_ui::RecordingScene::Fill>(&scene.items[scene.items.size() - 2]);
    ASSERT_NE(fill, nullptr);
    const auto rect = std::get<vorn_ui::Rect>(fill->shape);
    EXPECT_NEAR(rect.x0, 16 + 79 * 8.4, kEps);
    EXPECT_NEAR(rect.y0, 16, kEps);
    EXPECT_TRUE(std::holds_alternative<vorn_ui::RecordingScene::PopLayer>(scene.items.back()));
    // The row stays one run of 80 x's, so the cursor over its last cell does not split the text.
    EXPECT_EQ(scene.texts().front().text, line);
}

}  // namespace
}  // namespace remote
