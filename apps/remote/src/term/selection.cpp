#include "term/selection.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "vt/utf8.h"

namespace remote::term {

namespace {

std::size_t history_of(const Terminal& terminal) {
    return terminal.alternate_screen() ? 0 : terminal.scrollback_size();
}

// The cells of one buffer line, always `cols` of them (history lines are padded with blanks).
std::vector<CellView> line_cells(const Terminal& terminal, std::size_t line) {
    const std::size_t history = history_of(terminal);
    std::vector<CellView> cells;
    if (line < history) {
        cells = terminal.scrollback_line(line);
    } else {
        const auto row = static_cast<std::uint16_t>(line - history);
        cells.reserve(terminal.cols());
        for (std::uint16_t c = 0; c < terminal.cols(); ++c) cells.push_back(terminal.cell_view(row, c));
    }
    cells.resize(terminal.cols(), CellView{U" ", 1, {}, {}, {}});
    return cells;
}

bool line_wrapped(const Terminal& terminal, std::size_t line) {
    const std::size_t history = history_of(terminal);
    if (line < history) return terminal.scrollback_wrapped(line);
    return terminal.row_wrapped(static_cast<std::uint16_t>(line - history));
}

// Characters that belong to a word for double-click: anything but blanks and the brackets,
// quotes and separators that surround words in shells and logs; paths and URLs stay whole.
bool word_character(const CellView& cell) {
    if (cell.text.empty()) return true;  // the right half of a wide character
    const char32_t c = cell.text.front();
    if (c == U' ' || c == U'\t') return false;
    constexpr std::u32string_view kDelimiters = U"'\"()[]{}<>|;,`";
    return kDelimiters.find(c) == std::u32string_view::npos;
}


}  // namespace

std::size_t buffer_lines(const Terminal& terminal) {
    return history_of(terminal) + terminal.rows();
}

void Selection::start(BufferPoint at, SelectUnit unit) {
    anchor_ = at;
    extent_ = at;
    unit_ = unit;
}

void Selection::extend(BufferPoint to) {
    if (anchor_) extent_ = to;
}

bool Selection::empty() const {
    return !anchor_ || (unit_ == SelectUnit::Character && *anchor_ == extent_);
}

std::optional<std::pair<BufferPoint, BufferPoint>> Selection::range(
    const Terminal& terminal) const {
    if (!anchor_) return std::nullopt;
    const std::size_t lines = buffer_lines(terminal);
    const auto last_col = static_cast<std::uint16_t>(terminal.cols() - 1);
    auto clamp = [&](BufferPoint p) {
        return BufferPoint{std::min(p.line, lines - 1), std::min(p.col, last_col)};
    };
    BufferPoint from = clamp(std::min(*anchor_, extent_));
    BufferPoint to = clamp(std::max(*anchor_, extent_));
    switch (unit_) {
        case SelectUnit::Line:
            // Whole logical lines: back to where the wrapped text starts, on to where it ends.
            while (from.line > 0 && line_wrapped(terminal, from.line - 1)) --from.line;
            while (to.line + 1 < lines && line_wrapped(terminal, to.line)) ++to.line;
            from.col = 0;
            to.col = last_col;
            break;
        case SelectUnit::Word: {
            const std::vector<CellView> first = line_cells(terminal, from.line);
            if (word_character(first[from.col])) {
                while (from.col > 0 && word_character(first[from.col - 1])) --from.col;
            }
            const std::vector<CellView> final_line = line_cells(terminal, to.line);
            if (word_character(final_line[to.col])) {
                while (to.col < last_col && word_character(final_line[to.col + 1])) ++to.col;
            }
            break;
        }
        case SelectUnit::Character:
            break;
    }
    // Wide characters whole: a start on a right half moves to its left half, an end on a left
    // half takes the right half too.
    if (from.col > 0 && line_cells(terminal, from.line)[from.col].width == 0) --from.col;
    if (to.col < last_col && line_cells(terminal, to.line)[to.col].width == 2) ++to.col;
    return std::pair{from, to};
}

std::string Selection::text(const Terminal& terminal) const {
    const auto r = range(terminal);
    if (!r || empty()) return {};
    std::string out;
    for (std::size_t line = r->first.line; line <= r->second.line; ++line) {
        const std::vector<CellView> cells = line_cells(terminal, line);
        const std::size_t c0 = line == r->first.line ? r->first.col : 0;
        const std::size_t c1 = line == r->second.line ? r->second.col : cells.size() - 1;
        std::string piece;
        for (std::size_t c = c0; c <= c1 && c < cells.size(); ++c) {
            if (cells[c].width == 0) continue;
            for (char32_t ch : cells[c].text) append_utf8(piece, ch);
        }
        const bool joins = line != r->second.line && line_wrapped(terminal, line);
        if (!joins) {
            while (!piece.empty() && piece.back() == ' ') piece.pop_back();
        }
        out += piece;
        if (line != r->second.line && !joins) out += '\n';
    }
    return out;
}

}  // namespace remote::term
