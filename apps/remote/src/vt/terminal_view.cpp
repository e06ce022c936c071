/*
 * Turns a Terminal's cell grid into drawing calls on a scene. terminal_cells measures the
 * monospace face to get one cell's width and whole-unit height, and terminal_grid divides a
 * surface, less its margins, into whole cells. draw_terminal fills the surface, then paints each
 * row inside a pushed layer: first background runs, then text runs grouped by equal Ink, then the
 * cursor. Each row comes either from scrollback or from the live screen. color_of and ink_of fold
 * palette lookup, reverse video, faint and invisible into one comparable Ink per cell, so run
 * grouping is a plain equality test. terminal_text reads the live screen out one row per line.
 */
#include "vt/terminal_view.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "vorn/ui/colors.h"
#include "vt/utf8.h"

namespace remote {

namespace {

constexpr int kBoldWeight = 3;
constexpr int kNormalWeight = 0;
constexpr std::uint8_t kCursorAlpha = 153;  // 60 % opacity


// Default yields the caller's fallback and Rgb is always opaque. Indexed colours 0–15 come from
// the palette, 16–231 from the colour cube, and the rest from a grey ramp. For example, index 196
// gives n = 180, so the levels are 5, 0, 0, which yields (255, 0, 0). Index 232 gives grey 8 and
// index 255 gives grey 238.
vorn_ui::Color color_of(const vorn_ui::TerminalPalette& palette, const TermColor& c,
                        vorn_ui::Color fallback) {
    switch (c.kind) {
        case ColorKind::Default: return fallback;
        case ColorKind::Rgb: return vorn_ui::Color{c.r, c.g, c.b, 255};
        case ColorKind::Indexed: break;
    }
    if (c.index < 16) return palette.colors[c.index];
    if (c.index < 232) {  // the 6 x 6 x 6 colour cube
        const int n = c.index - 16;
        // Level 0 stays black, and the other levels step by 40 from 95: 1 gives 95 and 5 gives
        // 255.
        auto level = [](int v) { return static_cast<std::uint8_t>(v == 0 ? 0 : 55 + 40 * v); };
        return vorn_ui::Color{level(n / 36), level(n / 6 % 6), level(n % 6), 255};
    }
    const auto grey = static_cast<std::uint8_t>(8 + 10 * (c.index - 232));
    return vorn_ui::Color{grey, grey, grey, 255};
}

// A cell's colours as drawn: reverse (the cell's and the screen's) swaps them, invisible text
// takes the background colour, faint text is dimmed.
struct Ink {
    vorn_ui::Color fg, bg;
    int weight = kNormalWeight;
    bool underline = false, strike = false;
    friend bool operator==(const Ink&, const Ink&) = default;
};

// The order of steps matters. Screen reverse swaps only the defaults, so explicit colours keep
// their places. The cell's own reverse then swaps the resolved pair. Invisible copies the
// background last, so invisible text matches its background exactly even when it is also faint.
Ink ink_of(const vorn_ui::TerminalPalette& palette, const CellView& cell, bool reverse_screen) {
    vorn_ui::Color default_fg = palette.foreground;
    vorn_ui::Color default_bg = palette.background;
    if (reverse_screen) std::swap(default_fg, default_bg);
    Ink ink{.fg = color_of(palette, cell.fg, default_fg), .bg = color_of(palette, cell.bg, default_bg)};
    if (cell.attrs.reverse) std::swap(ink.fg, ink.bg);
    if (cell.attrs.faint) ink.fg = ink.fg.with_opacity(0.6);
    if (cell.attrs.invisible) ink.fg = ink.bg;
    ink.weight = cell.attrs.bold ? kBoldWeight : kNormalWeight;
    ink.underline = cell.attrs.underline != UnderlineStyle::None;
    ink.strike = cell.attrs.strike;
    return ink;
}

}  // namespace

// The guard also catches NaN, because NaN fails the > 0 test. Both zero and infinite sizes fall
// back to kTerminalFontSize.
TerminalCells terminal_cells(double font_size) {
    if (!(font_size > 0) || !std::isfinite(font_size)) font_size = kTerminalFontSize;
    const vorn_ui::TextRenderer mono = vorn_ui::TextRenderer::mono();
    TerminalCells cells;
    cells.font_size = font_size;
    const double advance = mono.measure("M", font_size);
    // A face that measures a zero advance for "M" gets 0.6 em instead, so the grid never has
    // zero-width columns.
    cells.width = advance > 0 ? advance : 0.6 * font_size;
    // At 14 units, 1.5 em is 21. A face line of 16 would give 19.2 with leading, so the height is
    // 21. Rounding keeps each row on whole units.
    cells.height = std::round(std::max(1.5 * font_size, mono.line_height(font_size) * 1.2));
    return cells;
}

TerminalGrid terminal_grid(const vorn_ui::Rect& surface, const TerminalCells& cells) {
    auto fit = [](double room, double cell) -> std::uint16_t {
        // A non-positive or NaN cell, or room smaller than one cell (including negative room once
        // the margins are taken off), still yields one cell.
        if (!(cell > 0) || !(room >= cell)) return 1;
        // A hair of tolerance: 10 cells of 8.4 must fit 84 units despite rounding.
        return static_cast<std::uint16_t>(std::clamp(std::floor(room / cell + 1e-9), 1.0, 65535.0));
    };
    // A 1000 x 800 surface with 16-unit margins leaves 968 x 768. At the default 8.4 x 21 cells,
    // that gives 115 columns and 36 rows.
    return {fit(surface.width() - 2 * kTerminalMargin, cells.width),
            fit(surface.height() - 2 * kTerminalMargin, cells.height)};
}

void draw_terminal(vorn_ui::Scene& scene, const vorn_ui::TextRenderer& text,
                   const vorn_ui::Rect& surface, const Terminal& terminal,
                   const TerminalCells& metrics, const TerminalDrawOptions& options) {
    const double cell_w = metrics.width;
    const double line_h = metrics.height;
    const double font = metrics.font_size;
    const vorn_ui::TerminalPalette& palette = vorn_ui::TerminalPalette::dark();
    const bool reverse_screen = terminal.modes().reverse_video;
    // Under reverse video, the screen colour is the palette foreground. This matches the swapped
    // default background in ink_of, so default-background runs are recognised below and skipped.
    const vorn_ui::Color background = reverse_screen ? palette.foreground : palette.background;
    scene.fill(surface, background);
    scene.push_layer(surface, 1.0, vorn_ui::Blend::Normal);

    const double left = surface.x0 + kTerminalMargin;
    const double top = surface.y0 + kTerminalMargin;
    const std::size_t cols = terminal.cols();
    // Both vectors are sized to the column count once and overwritten on every row.
    std::vector<CellView> cells(cols);
    std::vector<Ink> inks(cols);
    std::string run_text;
    // The alternate screen has no history, so scroll_back has no effect there.
    const std::size_t history = terminal.alternate_screen() ? 0 : terminal.scrollback_size();
    const std::size_t back = std::min(options.scroll_back, history);
    for (std::uint16_t r = 0; r < terminal.rows(); ++r) {
        const double y = top + line_h * static_cast<double>(r);
        if (r < back) {
            // A history line holds as many cells as it had; the rest are blank.
            std::vector<CellView> line = terminal.scrollback_line(history - back + r);
            for (std::size_t c = 0; c < cols; ++c) {
                // A padding cell is one column wide, holds a space and uses default colours and no
                // attributes.
                cells[c] = c < line.size() ? std::move(line[c]) : CellView{U" ", 1, {}, {}, {}};
                inks[c] = ink_of(palette, cells[c], reverse_screen);
            }
        } else {
            const auto row = static_cast<std::uint16_t>(r - back);
            for (std::uint16_t c = 0; c < cols; ++c) {
                cells[c] = terminal.cell_view(row, c);
                inks[c] = ink_of(palette, cells[c], reverse_screen);
            }
        }
        // Backgrounds first, as runs of one colour; the screen's own colour is already there.
        for (std::size_t start = 0; start < cols;) {
            std::size_t end = start + 1;
            while (end < cols && inks[end].bg == inks[start].bg) ++end;
            // With 10 red cells followed by default cells, one red rectangle covers columns 0–10.
            // The default run is not drawn, because the screen fill already shows it.
            if (inks[start].bg != background) {
                const double x0 = left + cell_w * static_cast<double>(start);
                const double x1 = left + cell_w * static_cast<double>(end);
                scene.fill(vorn_ui::Rect{x0, y, x1, y + line_h}, inks[start].bg);
            }
            start = end;
        }
        // Text as runs of one ink. Blanks belong to runs too, so every run starts on its column;
        // a wide character is a run of its own that covers two columns.
        for (std::size_t start = 0; start < cols;) {
            std::size_t end = start + 1;
            if (cells[start].width == 2) {
                // A wide character in the last column is cut to one column instead of reaching
                // past the grid.
                end = std::min(start + 2, cols);
            } else {
                while (end < cols && cells[end].width == 1 && inks[end] == inks[start]) ++end;
            }
            run_text.clear();
            for (std::size_t i = start; i < end; ++i) {
                for (char32_t ch : cells[i].text) append_utf8(run_text, ch);
            }
            const Ink& ink = inks[start];
            const double x = left + cell_w * static_cast<double>(start);
            const double x1 = left + cell_w * static_cast<double>(end);
            text.draw_text_weighted(scene, run_text, {x, y}, ink.fg, font, ink.weight);
            if (ink.underline) {
                // The underline is one unit thick, one unit below the font size from the row top,
                // and spans the run's full columns.
                scene.fill(vorn_ui::Rect{x, y + font + 1, x1, y + font + 2},
                           ink.fg);
            }
            if (ink.strike) {
                const double mid = y + font * 0.6;
                scene.fill(vorn_ui::Rect{x, mid, x1, mid + 1}, ink.fg);
            }
            start = end;
        }
    }

    const CursorState cursor = terminal.cursor();
    // The cursor moves down with its row. On 24 rows with back 5, a cursor on row 20 would land on
    // row 25, so it is not drawn.
    if (cursor.visible && options.cursor_lit && cursor.row + back < terminal.rows()) {
        vorn_ui::Color color = reverse_screen ? palette.background : palette.foreground;
        color.a = kCursorAlpha;
        const double cx = left + cell_w * static_cast<double>(cursor.col);
        const double cy = top + line_h * static_cast<double>(cursor.row + back);
        const double width =
            cell_w * (terminal.cell_view(cursor.row, cursor.col).width == 2 ? 2 : 1);
        // The block is 1.2 em tall from the row top, not the full line height. Underline keeps its
        // bottom two units and Bar its left two.
        vorn_ui::Rect block{cx, cy, cx + width, cy + font * 1.2};
        if (cursor.shape == CursorShape::Underline) block.y0 = block.y1 - 2;
        if (cursor.shape == CursorShape::Bar) block.x1 = block.x0 + 2;
        scene.fill(block, color);
    }

    scene.pop_layer();
}

// Every row, including the last, ends in '\n', so 24 rows always give 24 newlines. History lines
// are not included.
std::string terminal_text(const Terminal& terminal) {
    std::string out;
    for (std::uint16_t r = 0; r < terminal.rows(); ++r) {
        out += terminal.row_text(r);
        out += '\n';
    }
    return out;
}

}  // namespace remote
