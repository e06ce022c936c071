/*
 * Unit tests for the widget layer, mostly the single-line text field. Each text-field test builds
 * a `TextInput`, drives it with synthetic key, IME and pointer events against the fixed `kField`
 * bounds, and checks the text, caret and anchor byte offsets or the items drawn into a
 * `RecordingScene`. Pointer tests call `draw` first, because hit testing reuses the padding, size
 * and scroll that the last draw recorded. A seeded random test checks the caret-boundary and
 * control-character rules over many edits. Short tests then pin tooltip timing and placement, flap
 * animation, button painting and access-tree bindings.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <random>
#include <string>

#include "vorn/ui/access.h"
#include "vorn/ui/colors.h"
#include "vorn/ui/widgets/button.h"
#include "vorn/ui/widgets/flap.h"
#include "vorn/ui/widgets/text_input.h"
#include "vorn/ui/widgets/tooltip.h"

namespace {

using namespace vorn_ui;
using namespace std::chrono_literals;
using widget::text_input::TextInput;

// A 300-wide, 36-high field at the origin, so a press at y 18 lies inside it and one at y 80 lies
// outside.
const Rect kField{0, 0, 300, 36};

KeyEvent named(NamedKey k, Modifiers m = {}) {
    KeyEvent e;
    e.key = k;
    e.modifiers = m;
    return e;
}

KeyEvent typed(std::string ch, Modifiers m = {}) {
    KeyEvent e;
    e.key = ch;
    // With Control held, the event text becomes the matching control byte, as keyboards report it:
    // 'a' (0x61) & 0x1F gives 0x01. The field must act on the key, not on this text.
    e.text = m.control ? std::string(1, char(ch[0] & 0x1F)) : ch;
    e.modifiers = m;
    return e;
}

const Modifiers kShift{false, false, true, false};
const Modifiers kCtrl{true, false, false, false};

AccessNode node(std::string id, Role role, std::string label, bool disabled = false) {
    AccessNode n;
    n.id = std::move(id);
    n.role = role;
    n.label = std::move(label);
    n.disabled = disabled;
    return n;
}

widget::text_input::Style style() {
    const Colors& c = Colors::dark();
    // The tests hard-code 14 as the text size and 12 as the horizontal padding when they recompute
    // positions with `TextRenderer`, so changing either value here means changing those tests too.
    return {14, c.text, c.text_muted, c.accent, c.accent.with_opacity(0.3), 12};
}

// A fresh process-local clipboard state for each test that uses it.
class TextInputTest : public ::testing::Test {
  protected:
    // Passing nullptr makes `clipboard()` fall back to the static local clipboard, which undoes
    // any clipboard a previous test installed.
    void SetUp() override { widget::text_input::install_clipboard(nullptr); }
};

TEST_F(TextInputTest, BackspaceAndDeleteRemoveWholeCharacters) {
    auto in = TextInput::with_placeholder("p");
    // `set_text` puts the caret at the end, so each Backspace removes the last whole character: 4
    // bytes, then 3, then 2, then 1.
    in.set_text("aé€😀");  // 1, 2, 3 and 4 bytes
    const std::vector<std::string> after_backspace = {"aé€", "aé", "a", "", ""};
    for (const auto& want : after_backspace) {
        // Backspace on an empty field is still reported as handled, which is why the fifth round
        // expects true and "".
        EXPECT_TRUE(in.handle_event(named(NamedKey::Backspace), kField));
        EXPECT_EQ(in.text(), want);
        EXPECT_EQ(in.cursor_pos(), want.size());
    }
    in.set_text("😀é");
    in.set_cursor_pos(0);
    in.handle_event(named(NamedKey::Delete), kField);
    EXPECT_EQ(in.text(), "é");
    in.handle_event(named(NamedKey::ArrowRight), kField);
    // "é" is two bytes, so one step right from 0 lands on 2, the end of the text.
    EXPECT_EQ(in.cursor_pos(), 2u);
    in.handle_event(named(NamedKey::Delete), kField);  // at the end: nothing
    EXPECT_EQ(in.text(), "é");
}

TEST_F(TextInputTest, CaretNeverLandsInsideACharacter) {
    auto in = TextInput::with_placeholder("");
    // The text is 5 bytes in all, so 99 clamps to 5. Offset 2 is a continuation byte of €, so it
    // snaps back to 1.
    in.set_text("x€y");  // € occupies bytes 1..3
    in.set_cursor_pos(2);
    EXPECT_EQ(in.cursor_pos(), 1u);
    in.set_cursor_pos(99);
    EXPECT_EQ(in.cursor_pos(), 5u);
    in.handle_event(named(NamedKey::ArrowLeft), kField);
    EXPECT_EQ(in.cursor_pos(), 4u);
    in.handle_event(named(NamedKey::ArrowLeft), kField);
    // From 4, one step left skips both continuation bytes of € and lands on 1.
    EXPECT_EQ(in.cursor_pos(), 1u);
}

TEST_F(TextInputTest, ShiftSelectionIsReplacedByTyping) {
    auto in = TextInput::with_placeholder("");
    in.set_text("hello world");
    in.handle_event(named(NamedKey::Home), kField);
    // Shift keeps the anchor at 0 while the caret moves over "hello", so the typed "J" replaces
    // those five bytes and leaves the caret after it.
    for (int i = 0; i < 5; ++i) in.handle_event(named(NamedKey::ArrowRight, kShift), kField);
    EXPECT_EQ(in.selection_anchor(), 0u);
    EXPECT_EQ(in.cursor_pos(), 5u);
    in.handle_event(typed("J"), kField);
    EXPECT_EQ(in.text(), "J world");
    EXPECT_EQ(in.cursor_pos(), 1u);

    // Left without Shift collapses a selection to its start.
    in.handle_event(named(NamedKey::End, kShift), kField);
    // End with Shift selects bytes 1..7. A plain Left then collapses the selection to its lower
    // end, 1.
    in.handle_event(named(NamedKey::ArrowLeft), kField);
    EXPECT_EQ(in.cursor_pos(), 1u);
    EXPECT_EQ(in.selection_anchor(), 1u);

    // Ctrl+A selects everything, so the following Backspace clears the whole text.
    in.handle_event(typed("a", kCtrl), kField);
    in.handle_event(named(NamedKey::Backspace), kField);
    EXPECT_EQ(in.text(), "");
}

TEST_F(TextInputTest, ControlArrowsAndBackspaceWorkByWord) {
    auto in = TextInput::with_placeholder("");
    // The text is 14 bytes ("ë" takes two). Ctrl+Left from 14 stops after the spaces at 5. From 5
    // it skips both spaces, then "ssh", and stops at 0.
    in.set_text("ssh  zoë@host");
    in.handle_event(named(NamedKey::ArrowLeft, kCtrl), kField);
    EXPECT_EQ(in.cursor_pos(), 5u);
    in.handle_event(named(NamedKey::ArrowLeft, kCtrl), kField);
    EXPECT_EQ(in.cursor_pos(), 0u);
    // These are the flags of `kCtrl` and `kShift` together. Shift keeps the anchor at 0 while the
    // word move takes the caret past "ssh" to 3.
    in.handle_event(named(NamedKey::ArrowRight, Modifiers{true, false, true, false}), kField);
    EXPECT_EQ(in.cursor_pos(), 3u);
    EXPECT_EQ(in.selection_anchor(), 0u);
    in.handle_event(named(NamedKey::End), kField);
    // Ctrl+Backspace from the end erases back to the word start at 5, leaving the two spaces.
    in.handle_event(named(NamedKey::Backspace, kCtrl), kField);
    EXPECT_EQ(in.text(), "ssh  ");
}

TEST_F(TextInputTest, CutCopyPasteGoThroughTheClipboard) {
    auto in = TextInput::with_placeholder("");
    in.set_text("alpha beta");
    in.handle_event(typed("a", kCtrl), kField);
    // Ctrl+X consumes the event, moves "alpha beta" onto the local clipboard and empties the
    // field. The two pastes then append at the caret.
    EXPECT_TRUE(in.handle_event(typed("x", kCtrl), kField));
    EXPECT_EQ(in.text(), "");
    in.handle_event(typed("v", kCtrl), kField);
    in.handle_event(typed("v", kCtrl), kField);
    EXPECT_EQ(in.text(), "alpha betaalpha beta");

    // Copy leaves the text alone; an empty selection does not clear the clipboard.
    in.set_text("xyz");
    // After `set_text` the caret and anchor are both at the end, so Ctrl+C finds no selection and
    // the clipboard keeps "alpha beta".
    in.handle_event(typed("c", kCtrl), kField);
    in.handle_event(typed("v", kCtrl), kField);
    EXPECT_EQ(in.text(), "xyzalpha beta");

    struct Recording : widget::text_input::Clipboard {
        std::string value =
            "line one\r\nline\ttwo\x1b[31m\xC2\x9B"
            "1m\xFF";
        std::string text() const override { return value; }
        void set_text(std::string_view t) override { value = std::string(t); }
    } system;
    // The clipboard is stored as a raw pointer to this stack object, so it must be uninstalled
    // before the test returns.
    widget::text_input::install_clipboard(&system);
    in.set_text("");
    in.handle_event(typed("v", kCtrl), kField);
    // One line, and no control characters reach the field.
    EXPECT_EQ(in.text(), "line one  line two[31m1m\uFFFD");
    in.handle_event(typed("a", kCtrl), kField);
    in.handle_event(typed("c", kCtrl), kField);
    // Copying writes through to the installed clipboard, not the local one.
    EXPECT_EQ(system.value, in.text());
    widget::text_input::install_clipboard(nullptr);
}

TEST_F(TextInputTest, ControlTextAndModifiedKeysAreNotInserted) {
    auto in = TextInput::with_placeholder("");
    // An unrecognised Ctrl+letter, Enter and a key release are all left for other handlers
    // (false). An IME commit and Space both insert text.
    EXPECT_FALSE(in.handle_event(typed("q", kCtrl), kField));
    EXPECT_FALSE(in.handle_event(named(NamedKey::Enter), kField));
    KeyEvent release = typed("k");
    release.pressed = false;
    EXPECT_FALSE(in.handle_event(release, kField));
    EXPECT_TRUE(in.handle_event(ImeCommit{"日本"}, kField));
    EXPECT_TRUE(in.handle_event(named(NamedKey::Space), kField));
    EXPECT_EQ(in.text(), "日本 ");
}

TEST_F(TextInputTest, ClickPlacesTheCaretWhereTheTextWasDrawn) {
    auto in = TextInput::with_placeholder("");
    in.set_text("abcdefgh");
    RecordingScene scene;
    // Drawing first records the padding, text size and scroll that `handle_event` uses to map x to
    // a byte offset.
    in.draw(scene, kField, true, style());
    TextRenderer r;
    double x3 = 12 + r.measure("abc", 14);
    // One unit past the caret position after "abc", so the nearest boundary is 3.
    PointerButtonEvent press{{x3 + 1, 18}, PointerButton::Primary, true, 1, {}};
    EXPECT_TRUE(in.handle_event(press, kField));
    EXPECT_EQ(in.cursor_pos(), 3u);
    // Dragging extends the selection from the press.
    EXPECT_TRUE(in.handle_event(PointerMove{{400, 18}}, kField));
    EXPECT_EQ(in.selection_anchor(), 3u);
    EXPECT_EQ(in.cursor_pos(), 8u);
    in.handle_event(PointerButtonEvent{{400, 18}, PointerButton::Primary, false, 1, {}}, kField);
    // Releasing the button ends the drag, so later moves are not consumed.
    EXPECT_FALSE(in.handle_event(PointerMove{{0, 18}}, kField));
    // A press outside the field is not the field's.
    EXPECT_FALSE(
        in.handle_event(PointerButtonEvent{{10, 80}, PointerButton::Primary, true, 1, {}}, kField));
}

TEST_F(TextInputTest, DoubleClickSelectsAWordTripleClickTheLine) {
    auto in = TextInput::with_placeholder("");
    in.set_text("ssh admin@host  -p 22");
    RecordingScene scene;
    in.draw(scene, kField, true, style());
    TextRenderer r;
    // Two units right of the boundary after `prefix`, so that boundary is the nearest one.
    auto at = [&](std::string_view prefix) { return 12 + r.measure(prefix, 14) + 2; };
    auto selected = [&] {
        std::size_t lo = std::min(in.cursor_pos(), in.selection_anchor());
        std::size_t hi = std::max(in.cursor_pos(), in.selection_anchor());
        return in.text().substr(lo, hi - lo);
    };
    struct Case {
        std::string_view before;  // the click lands just after this text
        int clicks;
        std::string_view selected;
    };
    const Case cases[] = {
        {"ssh adm", 2, "admin@host"},
        {"s", 2, "ssh"},
        {"ssh admin@host ", 2, "  "},  // on the spaces: the run of spaces
        {"ssh admin@host  -p 2", 2, "22"},
        {"ssh adm", 3, "ssh admin@host  -p 22"},
    };
    for (const Case& c : cases) {
        PointerButtonEvent press{{at(c.before), 18}, PointerButton::Primary, true, c.clicks, {}};
        EXPECT_TRUE(in.handle_event(press, kField)) << c.before;
        EXPECT_EQ(selected(), c.selected) << c.before << " x" << c.clicks;
        // A word selection is not a drag: moving the pointer keeps it.
        EXPECT_FALSE(in.handle_event(PointerMove{{0, 18}}, kField));
        EXPECT_EQ(selected(), c.selected);
    }
}

TEST_F(TextInputTest, PreeditShowsAtTheCaretUntilCommitted) {
    auto in = TextInput::with_placeholder("Name");
    in.set_text("ab");
    in.set_cursor_pos(1);
    // Composition under way: shown inside the text at the caret, not part of the text.
    EXPECT_TRUE(in.handle_event(ImeCommit{"", "にほ", 3}, kField));
    EXPECT_EQ(in.text(), "ab");
    EXPECT_EQ(in.preedit(), "にほ");
    RecordingScene composing;
    in.draw(composing, kField, true, style());
    ASSERT_EQ(composing.texts().size(), 1u);
    // The composition is drawn inside the text at the caret (byte 1) as one run, but `text()`
    // stays "ab".
    EXPECT_EQ(composing.texts()[0].text, "aにほb");
    TextRenderer r;
    // Underlined under the composition, and the caret inside it after its first character.
    bool underline = false;
    double caret_x = -1;
    for (const auto& item : composing.items) {
        const auto* f = std::get_if<RecordingScene::Fill>(&item);
        if (!f) continue;
        const Rect& rect = std::get<Rect>(f->shape);
        // The underline is filled in the text colour and the caret in the caret colour. That is
        // how the loop tells the two fills apart.
        if (f->color == style().text) {
            underline = std::abs(rect.x0 - (12 + r.measure("a", 14))) < 1e-9 &&
                        std::abs(rect.width() - r.measure("にほ", 14)) < 1e-9;
        }
        if (f->color == style().caret) caret_x = rect.x0;
    }
    EXPECT_TRUE(underline);
    EXPECT_EQ(caret_x, std::round(12 + r.measure("aに", 14)));
    // The same composition again changes nothing; a cursor inside a character snaps back.
    EXPECT_FALSE(in.handle_event(ImeCommit{"", "にほ", 4}, kField));
    // Committing replaces the composition with the text.
    EXPECT_TRUE(in.handle_event(ImeCommit{"日本", "", 0}, kField));
    EXPECT_EQ(in.text(), "a日本b");
    EXPECT_EQ(in.preedit(), "");
    // The committed 6 bytes go in at byte 1, so the caret ends at 7.
    EXPECT_EQ(in.cursor_pos(), std::string("a日本").size());
    // Unfocused, or after set_text, no composition is shown.
    in.handle_event(ImeCommit{"", "x", 1}, kField);
    RecordingScene unfocused;
    // Unfocused, the new "x" composition is not drawn.
    in.draw(unfocused, kField, false, style());
    EXPECT_EQ(unfocused.texts()[0].text, "a日本b");
    in.set_text("z");
    EXPECT_EQ(in.preedit(), "");
}

TEST_F(TextInputTest, DrawShowsPlaceholderCaretAndKeepsTheCaretInView) {
    auto in = TextInput::with_placeholder("Search");
    RecordingScene unfocused;
    in.draw(unfocused, kField, false, style());
    ASSERT_EQ(unfocused.texts().size(), 1u);
    EXPECT_EQ(unfocused.texts()[0].text, "Search");
    EXPECT_EQ(unfocused.texts()[0].color, style().placeholder);
    // Unfocused with empty text, only the placeholder is drawn: no caret fill and no selection
    // fill.
    for (const auto& item : unfocused.items)
        EXPECT_FALSE(std::holds_alternative<RecordingScene::Fill>(item));

    // The caret is at the end of 200 wide glyphs, far past the 276 units left after padding, so
    // the text origin moves left.
    in.set_text(std::string(200, 'w'));
    RecordingScene focused;
    in.draw(focused, kField, true, style());
    ASSERT_EQ(focused.texts().size(), 1u);
    EXPECT_LT(focused.texts()[0].origin.x, 0);  // scrolled left
    const RecordingScene::Fill* caret = nullptr;
    for (const auto& item : focused.items)
        if (const auto* f = std::get_if<RecordingScene::Fill>(&item)) caret = f;
    ASSERT_NE(caret, nullptr);
    const Rect& r = std::get<Rect>(caret->shape);
    EXPECT_GE(r.x0, kField.x0);
    EXPECT_LE(r.x1, kField.x1);

    // Back at the start the text is not scrolled any more.
    in.handle_event(named(NamedKey::Home), kField);
    RecordingScene home;
    in.draw(home, kField, true, style());
    // At the Home position caret_x is 0, so the scroll clamps to 0 and the origin is just the
    // 12-unit padding.
    EXPECT_DOUBLE_EQ(home.texts()[0].origin.x, 12);
}

// Arbitrary bytes (clipboard, input methods, set_text) and arbitrary edits
// never leave the caret inside a character or past the end, and nothing
// typed or pasted brings control characters into the field.
TEST_F(TextInputTest, ArbitraryBytesAndEditsKeepTheCaretOnBoundaries) {
    // A fixed seed makes every failure repeatable. The round number in each message identifies the
    // case.
    std::mt19937 rng(1234);
    auto bytes = [&](std::size_t n) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s.push_back(char(rng() % 256));
        return s;
    };
    struct Fixed : widget::text_input::Clipboard {
        std::string value;
        std::string text() const override { return value; }
        void set_text(std::string_view t) override { value = std::string(t); }
    } clip;
    widget::text_input::install_clipboard(&clip);
    const NamedKey keys[] = {NamedKey::ArrowLeft, NamedKey::ArrowRight, NamedKey::Home,
                             NamedKey::End,       NamedKey::Backspace,  NamedKey::Delete};
    for (int round = 0; round < 200; ++round) {
        auto in = TextInput::with_placeholder("");
        in.set_text(bytes(rng() % 12));
        // `set_text` only repairs malformed UTF-8 and keeps control bytes, so the no-control check
        // applies only to fields emptied first.
        bool clean = false;  // true once every byte came through editing
        if (rng() % 2) {
            in.set_text("");
            clean = true;
        }
        for (int step = 0; step < 30; ++step) {
            // Six branches: a named key (with or without Shift), paste of random bytes, an IME
            // commit of random bytes, a raw caret offset, a primary click at a random x, or
            // Ctrl+X.
            switch (rng() % 6) {
                case 0:
                    in.handle_event(named(keys[rng() % 6], rng() % 2 ? kShift : Modifiers{}),
                                    kField);
                    break;
                case 1:
                    clip.value = bytes(rng() % 8);
                    in.handle_event(typed("v", kCtrl), kField);
                    break;
                case 2:
                    in.handle_event(ImeCommit{bytes(rng() % 6)}, kField);
                    break;
                case 3:
                    in.set_cursor_pos(rng() % 20);
                    break;
                case 4:
                    in.handle_event(PointerButtonEvent{{double(rng() % 300), 18},
                                                       PointerButton::Primary,
                                                       true,
                                                       1,
                                                       rng() % 2 ? kShift : Modifiers{}},
                                    kField);
                    break;
                default:
                    in.handle_event(typed("x", kCtrl), kField);
                    break;
            }
            const std::string& t = in.text();
            for (std::size_t pos : {in.cursor_pos(), in.selection_anchor()}) {
                ASSERT_LE(pos, t.size()) << "round " << round;
                if (pos > 0 && pos < t.size()) {
                    // A position strictly inside the text must not point at a 10xxxxxx
                    // continuation byte.
                    ASSERT_NE(static_cast<unsigned char>(t[pos]) & 0xC0, 0x80) << "round " << round;
                }
            }
            if (clean) {
                // No C0 control or DEL may appear in text that came only from typing, pasting or
                // IME.
                for (char c : t) ASSERT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F);
            }
        }
    }
    widget::text_input::install_clipboard(nullptr);
}

TEST(Tooltip, ShowsAfterTheDelayFadesInAndSettles) {
    widget::tooltip::TooltipHost host;
    const Rect target{100, 100, 140, 130};
    EXPECT_TRUE(host.settled());
    host.on_pointer({110, 110}, target, "Connect");
    EXPECT_TRUE(host.present());
    EXPECT_FALSE(host.settled());
    // The assertions pin a 500 ms delay before the tooltip becomes visible, starting at opacity 0.
    host.tick(499ms);
    EXPECT_FALSE(host.visible());
    host.tick(1ms);
    EXPECT_TRUE(host.visible());
    EXPECT_DOUBLE_EQ(host.opacity(), 0.0);
    host.tick(60ms);
    // Half opacity after 60 ms and full after another 60 means the fade takes 120 ms.
    EXPECT_NEAR(host.opacity(), 0.5, 1e-9);
    // Moving within the same target does not restart anything.
    host.on_pointer({120, 115}, target, "Connect");
    host.tick(60ms);
    EXPECT_DOUBLE_EQ(host.opacity(), 1.0);
    EXPECT_TRUE(host.settled());
    // A very long tick leaves a settled tooltip visible.
    host.tick(std::chrono::hours(24 * 365 * 100));
    EXPECT_TRUE(host.visible());

    // A different target hides the tooltip at once. A pointer over no target removes it entirely.
    host.on_pointer({300, 300}, Rect{290, 290, 310, 310}, "Delete");
    EXPECT_FALSE(host.visible());
    host.on_pointer({0, 0}, std::nullopt, std::nullopt);
    EXPECT_FALSE(host.present());
    EXPECT_TRUE(host.settled());
}

TEST(Tooltip, DrawsBelowTheTargetInsideTheWindow) {
    widget::tooltip::TooltipHost host;
    const Rect window{0, 0, 400, 300};
    RecordingScene hidden;
    host.on_pointer({390, 20}, Rect{370, 10, 400, 30}, "A rather long tooltip text");
    // 100 ms is still inside the delay, so nothing is drawn.
    host.tick(100ms);
    widget::tooltip::draw_hover_tooltip(hidden, host, window);
    EXPECT_TRUE(hidden.items.empty());

    host.tick(1s);
    RecordingScene shown;
    widget::tooltip::draw_hover_tooltip(shown, host, window);
    ASSERT_EQ(shown.texts().size(), 1u);
    // The box is the first item drawn. It must sit below the 30-unit target bottom and inside the
    // 400-wide window, even though the target touches the right edge.
    const auto& fill = std::get<RecordingScene::Fill>(shown.items.at(0));
    const Rect box = std::get<RoundedRect>(fill.shape).rect;
    EXPECT_GE(box.y0, 30);
    EXPECT_LE(box.x1, window.x1);
    EXPECT_GE(box.x0, window.x0);

    // At the bottom edge it goes above its target.
    host.on_pointer({50, 290}, Rect{40, 280, 60, 300}, "Tip");
    host.tick(1s);
    RecordingScene above;
    widget::tooltip::draw_hover_tooltip(above, host, window);
    EXPECT_LE(
        std::get<RoundedRect>(std::get<RecordingScene::Fill>(above.items.at(0)).shape).rect.y1,
        280);
}

TEST(Flap, MovesAcrossInAboutTwoHundredMillisecondsAndSnapsWithReducedMotion) {
    widget::flap::FlapState flap(0.0);
    // Half the distance after 100 ms implies a full travel of about 200 ms. `advance` returns true
    // while the flap is still moving.
    EXPECT_TRUE(flap.advance(1.0, 100ms, false));
    EXPECT_NEAR(flap.position(), 0.5, 1e-9);
    EXPECT_GT(flap.reveal(), 0.5);  // eased out: ahead of the linear position
    // The target is reached within this step, so `advance` reports false and all three values sit
    // at 1.
    EXPECT_FALSE(flap.advance(1.0, 150ms, false));
    EXPECT_DOUBLE_EQ(flap.position(), 1.0);
    EXPECT_DOUBLE_EQ(flap.reveal(), 1.0);
    EXPECT_DOUBLE_EQ(flap.slide(), 1.0);

    EXPECT_TRUE(flap.advance(0.0, 20ms, false));
    // With the last argument true, the flap snaps straight to its target and reports no further
    // movement.
    EXPECT_FALSE(flap.advance(0.0, 1ms, true));
    EXPECT_DOUBLE_EQ(flap.position(), 0.0);
    EXPECT_DOUBLE_EQ(flap.reveal(), 0.0);

    // Nonsense in, no movement out.
    EXPECT_FALSE(flap.advance(std::nan(""), 100ms, false));
    EXPECT_FALSE(flap.advance(0.0, -5s, false));
    flap.set_position(7);
    EXPECT_DOUBLE_EQ(flap.position(), 1.0);
}

TEST(ButtonPaint, FillsWithTheKindsColourAndCentresTheLabel) {
    const Colors& c = Colors::dark();
    const Rect bounds{10, 10, 110, 42};
    RecordingScene primary;
    widget::Button::paint(primary, bounds, "Connect", widget::Button::Kind::Primary, false);
    // One fill for the background, then one text run for the label.
    ASSERT_EQ(primary.items.size(), 2u);
    EXPECT_EQ(std::get<RecordingScene::Fill>(primary.items[0]).color, c.accent);
    const TextRun label = primary.texts().at(0);
    EXPECT_EQ(label.color, c.on_accent);
    double w = TextRenderer().measure_weighted("Connect", 13, label.weight);
    // The label is measured at size 13 with its own weight, so its midpoint matches the bounds'
    // centre.
    EXPECT_NEAR(label.origin.x + w / 2, bounds.center().x, 1e-9);

    RecordingScene hovered;
    widget::Button::paint(hovered, bounds, "Connect", widget::Button::Kind::Primary, true);
    EXPECT_NE(std::get<RecordingScene::Fill>(hovered.items[0]).color, c.accent);

    RecordingScene danger;
    widget::Button::paint(danger, bounds, "Delete", widget::Button::Kind::Danger, false);
    EXPECT_EQ(std::get<RecordingScene::Fill>(danger.items[0]).color, c.danger);
}

TEST(AccessTree, BindingsFollowRolesAndSkipDisabledNodes) {
    AccessNode root = node("root", Role::Window, "")
                          .with_children({
                              node("ok", Role::Button, "OK"),
                              node("off", Role::Button, "Off", true),
                              node("name", Role::TextInput, "Name"),
                              node("title", Role::Heading, "Title"),
                          });
    auto b = semantic_action_bindings(root);
    // Five nodes are given, and three bindings are expected: the first is for "ok", the second
    // sets text, and the third focuses.
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(b[0].element_id, "ok");
    EXPECT_EQ(b[1].kind, SemanticEvent::Kind::SetText);
    EXPECT_EQ(b[2].kind, SemanticEvent::Kind::Focus);
    ASSERT_NE(find_node(root, "title"), nullptr);
    // An unknown id yields nullptr rather than a node.
    EXPECT_EQ(find_node(root, "nope"), nullptr);
}

}  // namespace
