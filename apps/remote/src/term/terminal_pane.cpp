/*
 * Keeps the per-view state of a terminal widget: font zoom, how far the view is scrolled back, the
 * selection and its drag, the bell flash and the cursor blink timing. Key, wheel and pointer
 * events change that state, and free helpers clean window titles and pasted text. follow() brings
 * the pane up to date with the terminal, and scroll_by calls it first so every limit uses the
 * current history. Pointer positions become buffer lines through the scroll offset, so a selection
 * stays on its text. draw paints the terminal, then the selection wash, then a scroll thumb.
 */
#include "term/terminal_pane.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "vorn/ui/colors.h"
#include "vorn/ui/text.h"

namespace remote::term {

namespace {

// Width of the scroll thumb, and the height it never shrinks below however long the history grows.
constexpr double kIndicatorWidth = 4;
constexpr double kIndicatorMinHeight = 16;

// The alternate screen keeps no history, so its buffer is just the screen's rows.
std::size_t history_of(const Terminal& terminal) {
    return terminal.alternate_screen() ? 0 : terminal.scrollback_size();
}

}  // namespace

bool TerminalPane::zoom_key(const vorn_ui::KeyEvent& key) {
    const std::string* character = key.character();
    const vorn_ui::Modifiers& m = key.modifiers;
    // Shift is not checked, so Ctrl+Shift+= and Ctrl++ zoom in as well; any other key returns
    // false and is left unhandled.
    if (!key.pressed || !character || !m.control || m.alt || m.super) return false;
    double wanted = font_size_;
    if (*character == "=" || *character == "+") {
        wanted = font_size_ + 1;
    } else if (*character == "-") {
        wanted = font_size_ - 1;
    } else if (*character == "0") {
        wanted = kTerminalFontSize;
    } else {
        return false;
    }
    // A step past either limit still counts as handled, even though the size stays the same.
    font_size_ = std::clamp(wanted, kMinFontSize, kMaxFontSize);
    return true;
}

// Keeps at most 120 whole UTF-8 characters, dropping broken sequences and control characters,
// which do not count toward the limit.
std::string display_title(std::string_view title) {
    constexpr std::size_t kMaxCharacters = 120;
    std::string out;
    std::size_t characters = 0;
    for (std::size_t i = 0; i < title.size() && characters < kMaxCharacters;) {
        const auto lead = static_cast<unsigned char>(title[i]);
        // The sequence length comes from the lead byte's high bits (0xxxxxxx, 110xxxxx, 1110xxxx,
        // 11110xxx); a continuation byte or an invalid lead gives 0.
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3
                           : (lead >> 3) == 0x1E ? 4 : 0;
        bool whole = length > 0 && i + length <= title.size();
        for (std::size_t k = 1; whole && k < length; ++k) {
            whole = (static_cast<unsigned char>(title[i + k]) & 0xC0) == 0x80;
        }
        if (!whole) {
            // Only the bad lead byte is skipped, so the scan picks up again at the next byte;
            // "\xE2A" keeps the "A".
            ++i;  // a stray byte: dropped
            continue;
        }
        // C0 controls and DEL are one byte each; C1 controls U+0080 to U+009F are encoded as C2 80
        // to C2 9F.
        const bool c0 = length == 1 && (lead < 0x20 || lead == 0x7F);
        const bool c1 = length == 2 && lead == 0xC2 && static_cast<unsigned char>(title[i + 1]) < 0xA0;
        if (!c0 && !c1) {
            out.append(title.substr(i, length));
            ++characters;
        }
        i += length;
    }
    return out;
}

std::string paste_bytes(std::string_view pasted, bool bracketed) {
    // The markers go whole first, then any ESC left; text that merely looks like "[201~" stays.
    std::string text(pasted);
    for (const std::string_view marker : {std::string_view("\x1b[200~"), std::string_view("\x1b[201~")}) {
        // Each search resumes where the erase happened. A marker formed by joining pieces around
        // an erased one is not searched for again, but the next pass drops every ESC, so no marker
        // can remain.
        for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at)) {
            text.erase(at, marker.size());
        }
    }
    std::string clean;
    // The extra 12 bytes are the two 6-byte bracket markers.
    clean.reserve(text.size() + 12);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b == 0x1B) continue;
        // C1 controls in UTF-8 (U+0080 to U+009F) act like ESC sequences on many terminals.
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (b == 0xC2 && next >= 0x80 && next < 0xA0) {
            ++i;
            continue;
        }
        // CRLF, a lone CR and a lone LF each become a single CR, so "a\r\nb\nc" is sent as
        // "a\rb\rc"; every other byte, tab included, is copied as it is.
        if (b == '\r') {
            if (next == '\n') ++i;
            clean += '\r';
        } else if (b == '\n') {
            clean += '\r';
        } else {
            clean += static_cast<char>(b);
        }
    }
    if (!bracketed) return clean;
    return "\x1b[200~" + clean + "\x1b[201~";
}

// Each line break counts once (CRLF as one), and text that does not end in a break adds one more
// line: "a\nb" gives 2, "a\n" gives 1, and "" gives 0.
std::size_t paste_lines(std::string_view text) {
    std::size_t lines = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
            ++lines;
        }
    }
    const char last = text.empty() ? '\n' : text.back();
    return lines + (last == '\n' || last == '\r' ? 0 : 1);
}

bool TerminalPane::bell_flashing(Clock::time_point now) const {
    // A bell stamped later than `now` does not flash.
    return bell_at_ && now >= *bell_at_ && now - *bell_at_ < kBellFlash;
}

void TerminalPane::follow(const Terminal& terminal, Clock::time_point now) {
    // A screen switch leaves nothing of what was selected in view.
    if (terminal.alternate_screen() != was_alternate_) {
        was_alternate_ = terminal.alternate_screen();
        selection_.clear();
        dragging_ = false;
    }
    if (terminal.bell_count() != bells_seen_) {
        bells_seen_ = terminal.bell_count();
        bell_at_ = now;
    }
    const std::size_t history = history_of(terminal);
    // While scrolled back, new history moves the offset by the same amount so the same lines stay
    // in view. At 0 the view keeps following the bottom: an offset of 5 with history growing from
    // 100 to 103 becomes 8.
    if (scroll_back_ > 0 && history > history_seen_) scroll_back_ += history - history_seen_;
    // Clamping covers history that shrank and the switch to the alternate screen, where history is
    // 0.
    scroll_back_ = std::min(scroll_back_, history);
    history_seen_ = history;
}

void TerminalPane::scroll_by(double lines, const Terminal& terminal) {
    follow(terminal);
    const double wanted = std::clamp(static_cast<double>(scroll_back_) + lines, 0.0,
                                     static_cast<double>(history_seen_));
    scroll_back_ = static_cast<std::size_t>(wanted);
}

bool TerminalPane::wheel(const vorn_ui::PointerWheel& wheel, const Terminal& terminal) {
    if (terminal.alternate_screen()) return false;
    // Positive dy shows later lines, so it scrolls back less.
    double lines = -wheel.dy;
    if (wheel.unit == vorn_ui::PointerWheel::Unit::Pixels) {
        // Pixel deltas pile up as fractions of a cell's height and only whole lines scroll. With
        // 18-pixel cells, two deltas of -10 give 0 lines and then 1 line, with 0.11 carried over.
        // Dividing by at least 1 keeps a zero cell height from dividing by zero.
        wheel_rest_ += -wheel.dy / std::max(cells().height, 1.0);
        lines = std::trunc(wheel_rest_);
        wheel_rest_ -= lines;
    } else {
        lines = std::round(lines);
    }
    scroll_by(lines, terminal);
    return true;
}

bool TerminalPane::scroll_key(const vorn_ui::KeyEvent& key, const Terminal& terminal) {
    const vorn_ui::NamedKey* named = key.named();
    const vorn_ui::Modifiers& m = key.modifiers;
    if (!key.pressed || !named || !m.shift || m.control || m.alt || m.super) return false;
    if (*named != vorn_ui::NamedKey::PageUp && *named != vorn_ui::NamedKey::PageDown) return false;
    if (terminal.alternate_screen()) return false;  // the program there pages itself
    // A page is one row less than the screen so one line stays in view across the jump (23 for 24
    // rows), and never less than 1.
    const double page = std::max(1.0, static_cast<double>(terminal.rows()) - 1);
    scroll_by(*named == vorn_ui::NamedKey::PageUp ? page : -page, terminal);
    return true;
}

BufferPoint TerminalPane::cell_at(vorn_ui::Point at, const vorn_ui::Rect& surface,
                                  const Terminal& terminal) const {
    const TerminalCells metrics = cells();
    // Positions inside the margin floor to -1 and are clamped to column or row 0.
    const double col = std::floor((at.x - surface.x0 - kTerminalMargin) / metrics.width);
    const double row = std::floor((at.y - surface.y0 - kTerminalMargin) / metrics.height);
    const auto c = static_cast<std::uint16_t>(std::clamp(col, 0.0, terminal.cols() - 1.0));
    const auto r = static_cast<std::size_t>(std::clamp(row, 0.0, terminal.rows() - 1.0));
    const std::size_t history = history_of(terminal);
    const std::size_t back = std::min(scroll_back_, history);
    return {history - back + r, c};
}

std::optional<std::pair<std::uint16_t, std::uint16_t>> TerminalPane::screen_cell(
    vorn_ui::Point at, const vorn_ui::Rect& surface, const Terminal& terminal, bool clamp) const {
    // With `clamp` set, points outside the surface map to the nearest edge cell. The result is a
    // screen (row, col) pair that ignores scrolling.
    if (!clamp && !surface.contains(at)) return std::nullopt;
    const TerminalCells metrics = cells();
    const double col = std::floor((at.x - surface.x0 - kTerminalMargin) / metrics.width);
    const double row = std::floor((at.y - surface.y0 - kTerminalMargin) / metrics.height);
    return std::pair{static_cast<std::uint16_t>(std::clamp(row, 0.0, terminal.rows() - 1.0)),
                     static_cast<std::uint16_t>(std::clamp(col, 0.0, terminal.cols() - 1.0))};
}

bool TerminalPane::press(const vorn_ui::PointerButtonEvent& event, const vorn_ui::Rect& surface,
                         const Terminal& terminal) {
    if (event.button != vorn_ui::PointerButton::Primary || !surface.contains(event.position)) {
        return false;
    }
    // Releases are left unhandled here and go to release().
    if (!event.pressed) return false;
    const BufferPoint at = cell_at(event.position, surface, terminal);
    // Shift+click without an active selection starts a new selection by characters.
    if (event.modifiers.shift && selection_.active()) {
        selection_.extend(at);
    } else {
        const SelectUnit unit = event.click_count >= 3   ? SelectUnit::Line
                                : event.click_count == 2 ? SelectUnit::Word
                                                         : SelectUnit::Character;
        selection_.start(at, unit);
    }
    // Set on an extend too, so later drags keep moving the end and release() returns the text.
    dragging_ = true;
    return true;
}

bool TerminalPane::drag(vorn_ui::Point at, const vorn_ui::Rect& surface, const Terminal& terminal) {
    if (!dragging_) return false;
    selection_.extend(cell_at(at, surface, terminal));
    return true;
}

std::optional<std::string> TerminalPane::release(const Terminal& terminal) {
    if (!dragging_) return std::nullopt;
    dragging_ = false;
    if (selection_.empty()) {
        selection_.clear();  // a plain click selects nothing
        return std::nullopt;
    }
    return selection_.text(terminal);
}

void TerminalPane::typed(Clock::time_point now) {
    // Typing jumps back to the bottom, drops any half-scrolled wheel remainder, and starts the
    // blink over in its lit phase.
    scroll_back_ = 0;
    wheel_rest_ = 0;
    blink_epoch_ = now;
}

void TerminalPane::draw(vorn_ui::Scene& scene, const vorn_ui::Rect& surface,
                        const Terminal& terminal, Clock::time_point now) const {
    const TerminalCells metrics = cells();
    const std::size_t history = history_of(terminal);
    const std::size_t back = std::min(scroll_back_, history);
    TerminalDrawOptions options;
    options.scroll_back = back;
    if (terminal.cursor().blink) {
        // Even phase counts show the cursor; a `now` before the epoch counts as zero elapsed, so
        // the cursor is lit.
        const auto since = std::max(Clock::duration::zero(), now - blink_epoch_);
        options.cursor_lit = (since / kCursorBlinkPhase) % 2 == 0;
    }
    draw_terminal(scene, vorn_ui::TextRenderer::mono(), surface, terminal, metrics, options);
    if (const auto r = selection_.empty() ? std::nullopt : selection_.range(terminal)) {
        // The selection as a translucent wash over its cells, row by row in view.
        const std::size_t first_in_view = history - back;
        const vorn_ui::Color wash = vorn_ui::Colors::dark().accent.with_opacity(0.35);
        // Only lines between first_in_view and first_in_view + rows - 1 are visible and get
        // painted.
        for (std::size_t line = std::max(r->first.line, first_in_view);
             line <= r->second.line && line < first_in_view + terminal.rows(); ++line) {
            const double c0 = line == r->first.line ? r->first.col : 0;
            // `c1` is an exclusive right edge: the last selected column plus one, or the full
            // width for lines that carry on.
            const double c1 = line == r->second.line ? r->second.col + 1.0 : terminal.cols();
            const double y = surface.y0 + kTerminalMargin +
                             metrics.height * static_cast<double>(line - first_in_view);
            const double x = surface.x0 + kTerminalMargin;
            scene.fill(vorn_ui::Rect{x + c0 * metrics.width, y, x + c1 * metrics.width,
                                     y + metrics.height},
                       wash);
        }
    }
    // The thumb appears only while scrolled back, so `history` is at least `back`, which is above
    // 0, and the division below is never by zero.
    if (back == 0) return;
    // Where the view is in the whole of history and screen: a slim thumb at the right edge.
    const double track_top = surface.y0 + kTerminalMargin / 2;
    const double track = std::max(surface.height() - kTerminalMargin, 1.0);
    const double total = static_cast<double>(history + terminal.rows());
    // The thumb's share of the track equals the share of lines on screen: a 400-pixel track with
    // 24 rows out of 124 gives 77.4, never less than the minimum.
    const double thumb = std::max(kIndicatorMinHeight, track * terminal.rows() / total);
    const double top_line = static_cast<double>(history - back);
    // The ratio is 0 at the oldest history line, which puts the thumb at the top, and nears 1 as
    // the view gets close to the bottom.
    const double y0 = track_top + (track - thumb) * (top_line / static_cast<double>(history));
    const double x1 = surface.x1 - 3;
    scene.fill(vorn_ui::RoundedRect{{x1 - kIndicatorWidth, y0, x1, y0 + thumb}, 2},
               vorn_ui::Colors::dark().text_muted.with_opacity(0.7));
}

}  // namespace remote::term
