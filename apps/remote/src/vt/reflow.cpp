// History storage and the reflow of the primary screen on resize.

#include <algorithm>
#include <utility>

#include "vt/screen.h"

namespace remote::vt {

namespace {

// Compares every style field except `start`, so while a logical line is joined, a run that carries
// on across a row break is not split into two runs.
bool same_style(const StoredRun& a, const StoredRun& b) {
    return a.fg == b.fg && a.bg == b.bg && a.attrs == b.attrs && a.link == b.link;
}

// Whether the cursor, at `offset` in its logical line, falls in the row [s, e).
bool cursor_offset_in(bool has_cursor, std::size_t offset, std::size_t s, std::size_t e,
                      bool last) {
    // `last` makes the final row also take a cursor at or past the line's end. For example, a
    // cursor at offset 9 in a 6-character line falls in the row that ends at 6.
    return has_cursor && offset >= s && (offset < e || last);
}

// A logical line's style run; positions there may exceed what a stored line's 16 bits hold.
struct LongRun {
    // Holds the position as size_t because a joined logical line can run past the 65535 positions
    // a StoredRun's 16-bit start can hold. The position is cut back to 16 bits only when a row is
    // produced.
    std::size_t start = 0;
    StoredRun style;
};

}  // namespace

// Copies characters one per cell and opens a new run wherever the packed colours, or the style
// bits and link, differ from the previous cell. For example, "ab" in red followed by "c" in blue
// gives runs starting at 0 and 2. Masking attrs with kStyleMask keeps kWide and kContinuation out
// of the comparison, so the two halves of a wide character share one run. An empty result has no
// runs.
void store_row(const Row& row, StoredLine& out) {
    const Cell* cells = row.cells.data();
    std::size_t n = row.cells.size();
    // A wrapped row keeps its trailing blanks: they are text that continues on the next row.
    if (!row.wrapped) {
        while (n > 0 && cells[n - 1] == Cell{}) --n;
    }
    out.wrapped = row.wrapped;
    out.text.resize(n);
    out.runs.clear();
    char32_t* text = out.text.data();
    // The style of the run in progress, packed so one cell costs two compares.
    std::uint64_t colors = 0;
    std::uint32_t rest = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const Cell& c = cells[i];
        text[i] = c.ch;  // 0 exactly in right halves
        // Packs fg and bg into one 64-bit value, and the style bits with the link into 32 bits, so
        // each cell needs only two compares.
        const std::uint64_t cc = std::uint64_t{c.fg} | std::uint64_t{c.bg} << 32;
        const std::uint32_t cr = std::uint32_t{static_cast<std::uint16_t>(c.attrs & kStyleMask)} |
                                 std::uint32_t{c.link} << 16;
        // Index 0 always opens a run, so every non-empty stored line has a run starting at 0, and
        // load_row relies on that for the first cells.
        if (i == 0 || cc != colors || cr != rest) {
            colors = cc;
            rest = cr;
            out.runs.push_back(StoredRun{static_cast<std::uint16_t>(i),
                                         static_cast<std::uint16_t>(c.attrs & kStyleMask), c.link,
                                         c.fg, c.bg});
        }
    }
}

// Starts from default cells, so cells past the stored text stay default blanks and a line without
// runs loads with default style. It walks the runs forward alongside the text. A character
// followed by a 0 becomes a wide left half only when its right half also fits within `cols`, and a
// 0 becomes a continuation only if the cell before it was marked wide. Any half without its
// partner turns into a space.
void load_row(const StoredLine& line, std::size_t cols, Row& out) {
    out.cells.assign(cols, Cell{});
    out.wrapped = line.wrapped;
    const std::size_t n = std::min(line.text.size(), cols);
    std::size_t run = 0;
    for (std::size_t i = 0; i < n; ++i) {
        while (run + 1 < line.runs.size() && line.runs[run + 1].start <= i) ++run;
        Cell& c = out.cells[i];
        if (run < line.runs.size()) {
            const StoredRun& r = line.runs[run];
            c.fg = r.fg;
            c.bg = r.bg;
            c.attrs = r.attrs;
            c.link = r.link;
        }
        const char32_t ch = line.text[i];
        const bool right_half = ch == 0;
        // Checks against the stored text rather than `cols`: a wide character whose right half
        // lies past the new width is still seen as a left half, and the branch below then blanks
        // it.
        const bool left_half = i + 1 < line.text.size() && line.text[i + 1] == 0;
        if (right_half) {
            // Only a right half whose left half is here too stays one.
            if (i > 0 && (out.cells[i - 1].attrs & kWide) != 0) {
                c.ch = 0;
                c.attrs |= kContinuation;
            } else {
                c.ch = U' ';
            }
        } else if (left_half && i + 1 < cols) {
            c.ch = ch;
            c.attrs |= kWide;
        } else if (left_half) {
            c.ch = U' ';  // its right half is cut off
        } else {
            c.ch = ch;
        }
    }
}

// Grows the vector until capacity is reached, and after that reuses the oldest slot. With capacity
// 3 holding A, B, C and head_ 0, push returns A's slot and moves head_ to 1, so the order becomes
// B, C, new. The caller must overwrite the returned line completely, because it still holds the
// old content.
StoredLine* History::push() {
    if (capacity_ == 0) return nullptr;
    if (count_ < capacity_) {
        lines_.emplace_back();
        ++count_;
        return &lines_.back();
    }
    StoredLine* slot = &lines_[head_];
    head_ = (head_ + 1) % lines_.size();
    return slot;
}

void History::clear() {
    lines_.clear();
    // Releases the memory too, since a history can hold many lines and clear is used when the
    // history is erased.
    lines_.shrink_to_fit();
    head_ = 0;
    count_ = 0;
}

// Drops the oldest surplus from the front, so the newest `capacity_` lines survive. The vector is
// then in oldest-first order, which is why head_ restarts at 0.
void History::assign(std::vector<StoredLine>&& lines) {
    if (lines.size() > capacity_) {
        lines.erase(lines.begin(),
                    lines.begin() + static_cast<std::ptrdiff_t>(lines.size() - capacity_));
    }
    lines_ = std::move(lines);
    head_ = 0;
    count_ = lines_.size();
}

std::vector<StoredLine> History::take_all() {
    // Rotating at head_ puts the oldest line first. Before the ring has filled, head_ is 0 and the
    // rotation changes nothing.
    std::rotate(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(head_),
                lines_.end());
    std::vector<StoredLine> out = std::move(lines_);
    lines_.clear();
    head_ = 0;
    count_ = 0;
    return out;
}

// Walks the input one logical line at a time. A logical line is a run of lines i..j in which every
// line but the last has `wrapped` set. Each group takes one of three paths: moved as it is, split
// from a single long line, or joined and re-split. The group that contains old_screen_first
// records where its output starts, and the group that contains cursor_line maps the cursor into
// the output.
ReflowResult reflow(std::vector<StoredLine>&& lines, std::size_t old_screen_first,
                    std::size_t cursor_line, std::size_t cursor_col, std::size_t new_cols) {
    ReflowResult result;
    // Reserves a quarter more than the input, since narrowing usually produces more rows than it
    // consumes.
    result.lines.reserve(lines.size() + lines.size() / 4);
    std::vector<char32_t> text;
    std::vector<LongRun> runs;
    for (std::size_t i = 0; i < lines.size();) {
        std::size_t j = i;
        while (lines[j].wrapped && j + 1 < lines.size()) ++j;
        const bool has_cursor = cursor_line >= i && cursor_line <= j;
        if (old_screen_first >= i && old_screen_first <= j) {
            result.first_old_screen = result.lines.size();
        }
        // A line that fits as it is moves over untouched: the common case when widening.
        if (i == j && !lines[i].wrapped && lines[i].text.size() <= new_cols) {
            if (has_cursor) {
                result.cursor_line = result.lines.size();
                result.cursor_col = cursor_col;
            }
            result.lines.push_back(std::move(lines[i]));
            ++i;
            continue;
        }
        // One long line cut into rows (the usual case when narrowing): the first row keeps the
        // line's own storage, cut short, so only the rest is copied.
        if (i == j && !lines[i].wrapped) {
            // Only lines longer than new_cols reach this path, since shorter single lines took the
            // path above. So len is at least 1 and the loop produces at least two chunks.
            StoredLine& src = lines[i];
            const std::size_t len = src.text.size();
            std::vector<StoredLine> rest;
            std::size_t first_end = 0;
            std::size_t cursor_chunk = 0;
            std::size_t cursor_at = 0;
            std::size_t chunk = 0;
            for (std::size_t s = 0; s < len; ++chunk) {
                std::size_t e = std::min(s + new_cols, len);
                // When a cut would fall on a right half (a 0), the cut moves back one place so the
                // wide character starts the next row. With new_cols 3 and text "a b W 0", e goes
                // from 3 to 2. The check e > s + 1 keeps every row non-empty: with a width of 1,
                // the left half stays alone in its row and the loop still moves forward.
                if (e < len && src.text[e] == 0 && e > s + 1) --e;
                // Passing e >= len as `last` places a cursor beyond the text in the final chunk.
                // cursor_at may then exceed new_cols; the caller clamps it.
                if (cursor_offset_in(has_cursor, cursor_col, s, e, e >= len)) {
                    cursor_chunk = chunk;
                    cursor_at = cursor_col - s;
                }
                if (chunk == 0) {
                    first_end = e;
                } else {
                    StoredLine& out = rest.emplace_back();
                    out.text.assign(src.text.begin() + static_cast<std::ptrdiff_t>(s),
                                    src.text.begin() + static_cast<std::ptrdiff_t>(e));
                    // Keeps every run that overlaps [s, e) and rebases its start to the row. A run
                    // that began before s is clipped to start at 0.
                    for (std::size_t r = 0; r < src.runs.size(); ++r) {
                        const std::size_t run_end =
                            r + 1 < src.runs.size() ? src.runs[r + 1].start : len;
                        if (run_end <= s || src.runs[r].start >= e) continue;
                        StoredRun piece = src.runs[r];
                        piece.start = static_cast<std::uint16_t>(
                            std::max<std::size_t>(src.runs[r].start, s) - s);
                        out.runs.push_back(piece);
                    }
                    // Every chunk but the final one continues on the next row, which lets a later
                    // reflow join them again.
                    out.wrapped = e < len;
                }
                s = e;
            }
            src.text.resize(first_end);
            while (!src.runs.empty() && src.runs.back().start >= first_end) src.runs.pop_back();
            src.wrapped = !rest.empty();
            if (has_cursor) {
                result.cursor_line = result.lines.size() + cursor_chunk;
                result.cursor_col = cursor_at;
            }
            result.lines.push_back(std::move(src));
            for (StoredLine& line : rest) result.lines.push_back(std::move(line));
            i = j + 1;
            continue;
        }
        // Join the physical lines into one logical line.
        text.clear();
        runs.clear();
        std::size_t cursor_offset = 0;
        for (std::size_t k = i; k <= j; ++k) {
            const std::size_t base = text.size();
            // The cursor's position in the joined line is its column plus the length of the rows
            // before it. For example, the second row of width 80 with the cursor at column 5 gives
            // 85.
            if (k == cursor_line) cursor_offset = base + cursor_col;
            text.insert(text.end(), lines[k].text.begin(), lines[k].text.end());
            for (const StoredRun& r : lines[k].runs) {
                // Equal neighbouring styles merge, including a run that continues from one
                // physical row into the next, so only real style changes remain.
                if (!runs.empty() && same_style(runs.back().style, r)) continue;
                runs.push_back(LongRun{base + r.start, r});
            }
        }
        const bool last_wrapped = lines[j].wrapped;  // only when the history ends mid-line
        // Cut it at the new width; a wide character never straddles two rows.
        const std::size_t len = text.size();
        std::size_t run = 0;
        std::size_t s = 0;
        // A do-while so that an empty logical line, such as wrapped rows that stored no text,
        // still produces one row.
        do {
            std::size_t e = std::min(s + new_cols, len);
            if (e < len && text[e] == 0 && e > s + 1) --e;
            StoredLine out;
            out.text.assign(text.begin() + static_cast<std::ptrdiff_t>(s),
                            text.begin() + static_cast<std::ptrdiff_t>(e));
            while (run + 1 < runs.size() && runs[run + 1].start <= s) ++run;
            for (std::size_t r = run; r < runs.size() && runs[r].start < e; ++r) {
                StoredRun piece = runs[r].style;
                piece.start = static_cast<std::uint16_t>(std::max(runs[r].start, s) - s);
                out.runs.push_back(piece);
            }
            out.wrapped = e < len || last_wrapped;
            const bool last = e >= len;
            // Like cursor_offset_in: the final row also takes a cursor past the end of the text.
            if (has_cursor && cursor_offset >= s && (cursor_offset < e || last)) {
                result.cursor_line = result.lines.size();
                result.cursor_col = cursor_offset - s;
            }
            result.lines.push_back(std::move(out));
            s = e;
        } while (s < len);
        i = j + 1;
    }
    return result;
}

}  // namespace remote::vt
