#pragma once
// The SSH terminal as the window shows it: the font size the user zoomed to, and from it the
// cells and the grid that fills the session's surface; how far the user scrolled back into the
// history; the cursor's blink. UI thread only.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorn/ui/geometry.h"
#include "vorn/ui/input.h"
#include "vorn/ui/scene.h"
#include "term/selection.h"
#include "vt/terminal.h"
#include "vt/terminal_view.h"

namespace remote::term {

inline constexpr double kMinFontSize = 8;
inline constexpr double kMaxFontSize = 32;
// A blinking cursor is lit and dark for this long each.
inline constexpr std::chrono::milliseconds kCursorBlinkPhase{530};

// How long the toolbar flashes for a bell.
inline constexpr std::chrono::milliseconds kBellFlash{150};

// Pasted text as the bytes a shell gets: line breaks as CR (what Enter sends), the bracketed-paste
// markers and every ESC and C1 control removed (a pasted "ESC[201~" must not end the bracket,
// nor pasted escapes drive the terminal), wrapped in the markers when `bracketed`.
[[nodiscard]] std::string paste_bytes(std::string_view text, bool bracketed);
// The lines a paste runs: line breaks, plus one for text after the last.
[[nodiscard]] std::size_t paste_lines(std::string_view text);

// A paste of several lines waiting for the user's yes, because without bracketed paste each
// line break runs a command.
struct PendingPaste {
    std::string bytes;                // what goes to the shell on yes
    std::size_t lines = 0;
    std::vector<std::string> preview;  // the first lines, as shown
};

// A program's window title as the toolbar shows it: control characters (C0, DEL, C1) and
// malformed UTF-8 removed, at most 120 characters.
[[nodiscard]] std::string display_title(std::string_view title);

class TerminalPane {
  public:
    using Clock = std::chrono::steady_clock;

    [[nodiscard]] double font_size() const { return font_size_; }
    // Measured on every call: the platform installs the real font metrics after start-up.
    [[nodiscard]] TerminalCells cells() const { return terminal_cells(font_size_); }
    [[nodiscard]] TerminalGrid grid_for(const vorn_ui::Rect& surface) const {
        return terminal_grid(surface, cells());
    }

    // Control with = or + (larger), - (smaller) or 0 (the default size), one point a step within
    // 8 to 32 points. True when the key is one of these, also at a limit, so that it never
    // reaches the shell either way.
    bool zoom_key(const vorn_ui::KeyEvent& key);

    // Lines of the primary screen's history shown above the screen; 0 shows the live screen.
    [[nodiscard]] std::size_t scroll_back() const { return scroll_back_; }
    // After the terminal took output: while the user reads history, the lines in view stay in
    // view as more history arrives; the alternate screen has no history to show.
    // It also notes a bell rung since the last look, at `now`.
    void follow(const Terminal& terminal, Clock::time_point now = {});
    // Whether the toolbar shows the bell's brief flash at `now`.
    [[nodiscard]] bool bell_flashing(Clock::time_point now) const;
    // The wheel scrolls the history (lines, or pixels by the cell height). True when taken.
    bool wheel(const vorn_ui::PointerWheel& wheel, const Terminal& terminal);
    // Shift+PageUp / Shift+PageDown scroll a screen less one line. True when taken.
    bool scroll_key(const vorn_ui::KeyEvent& key, const Terminal& terminal);
    // Typing returns to the live screen and lights the cursor.
    void typed(Clock::time_point now);

    // Selection with the primary button: a press starts one (by characters, words on a double
    // click, lines on a triple click; Shift extends the one there is), a drag extends it. Only
    // presses inside the surface are taken.
    bool press(const vorn_ui::PointerButtonEvent& event, const vorn_ui::Rect& surface,
               const Terminal& terminal);
    bool drag(vorn_ui::Point at, const vorn_ui::Rect& surface, const Terminal& terminal);
    // The end of a drag: the selected text when there is any (for the primary selection).
    std::optional<std::string> release(const Terminal& terminal);
    [[nodiscard]] std::string selected_text(const Terminal& terminal) const {
        return selection_.text(terminal);
    }
    [[nodiscard]] bool selecting() const { return dragging_; }

    // The screen cell under `at`, or nothing outside the surface; with `clamp`, the nearest
    // cell instead.
    [[nodiscard]] std::optional<std::pair<std::uint16_t, std::uint16_t>> screen_cell(
        vorn_ui::Point at, const vorn_ui::Rect& surface, const Terminal& terminal,
        bool clamp = false) const;
    // Mouse reporting: the button the program saw go down, and the cell of the last motion
    // report (motion within one cell is not reported again).
    std::optional<vorn_ui::PointerButton> mouse_held;
    std::optional<std::pair<std::uint16_t, std::uint16_t>> mouse_last_cell;

    // Multi-line paste confirmation.
    std::optional<PendingPaste> pending_paste;

    // The terminal at this pane's cells, scrolled as the user left it, with the cursor in its
    // blink phase at `now` and a slim position indicator while history is shown.
    void draw(vorn_ui::Scene& scene, const vorn_ui::Rect& surface, const Terminal& terminal,
              Clock::time_point now) const;

  private:
    void scroll_by(double lines, const Terminal& terminal);
    BufferPoint cell_at(vorn_ui::Point at, const vorn_ui::Rect& surface,
                        const Terminal& terminal) const;

    double font_size_ = kTerminalFontSize;
    std::size_t scroll_back_ = 0;
    std::size_t history_seen_ = 0;  // the history's length when follow() last looked
    double wheel_rest_ = 0;         // the part of a line that pixel scrolling has not moved yet
    Clock::time_point blink_epoch_{};
    std::size_t bells_seen_ = 0;
    std::optional<Clock::time_point> bell_at_;
    Selection selection_;
    bool dragging_ = false;
    bool was_alternate_ = false;
};

}  // namespace remote::term
