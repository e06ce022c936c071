#pragma once
// Drawing of a terminal's grid and cursor into the session view's surface, at the cell size of
// the monospace face (the grid is never scaled; what does not fit the surface is clipped).
// UI thread only.

#include <cstddef>
#include <cstdint>
#include <string>

#include "vorn/ui/geometry.h"
#include "vorn/ui/scene.h"
#include "vorn/ui/text.h"
#include "vt/terminal.h"

namespace remote {

// Cell metrics in view units; a monospace face at kTerminalFontSize advances kTerminalCellWidth.
inline constexpr double kTerminalMargin = 16;
inline constexpr double kTerminalCellWidth = 8.4;
inline constexpr double kTerminalLineHeight = 21;
inline constexpr double kTerminalFontSize = 14;
inline constexpr double kTerminalCursorHeight = 16.8;

// One cell of the grid at a font size, in view units.
struct TerminalCells {
    double font_size = kTerminalFontSize;
    double width = kTerminalCellWidth;    // the face's advance
    double height = kTerminalLineHeight;  // a whole number, so rows stay on the pixel grid
    friend bool operator==(const TerminalCells&, const TerminalCells&) = default;
};

// The cells of the monospace face at `font_size`, measured through the installed font metrics:
// the advance of one character, and a line of 1.5 em or the face's own line with some leading,
// whichever is taller.
[[nodiscard]] TerminalCells terminal_cells(double font_size);

// How many whole cells fit `surface` inside the margin; at least one of each.
struct TerminalGrid {
    std::uint16_t cols = 1, rows = 1;
    friend bool operator==(const TerminalGrid&, const TerminalGrid&) = default;
};
[[nodiscard]] TerminalGrid terminal_grid(const vorn_ui::Rect& surface, const TerminalCells& cells);

// Fills `surface` with the terminal background, then draws every row: background runs, text as
// runs of equal colour and weight (a wide character alone across two columns), underline and
// strike lines, then the cursor in its shape when it is visible, all clipped to `surface`.
// `scroll_back` lines of the primary screen's history are shown above the screen's top rows
// (clamped to the history; the cursor moves down with its row), and `cursor_lit` false leaves
// the cursor out (the dark phase of its blink).
struct TerminalDrawOptions {
    std::size_t scroll_back = 0;
    bool cursor_lit = true;
};
void draw_terminal(vorn_ui::Scene& scene, const vorn_ui::TextRenderer& text,
                   const vorn_ui::Rect& surface, const Terminal& terminal,
                   const TerminalCells& cells = {}, const TerminalDrawOptions& options = {});

// The screen as text, as readers get it: one line per row, without trailing blanks.
[[nodiscard]] std::string terminal_text(const Terminal& terminal);

}  // namespace remote
