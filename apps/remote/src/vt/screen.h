#pragma once
// Storage of the emulator's screens, private to src/vt: 16-byte cells on the visible screens, a
// compact form (characters plus runs of equal style) for the history, and the conversions
// between them. Readers outside src/vt go through Terminal's read API.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vt/terminal.h"

namespace remote::vt {

// Colours pack into 32 bits: the kind in bits 24-25, an index or 0xRRGGBB below.
inline constexpr std::uint32_t kColorIndexed = 1U << 24;
inline constexpr std::uint32_t kColorRgb = 2U << 24;

// Attribute bits of a cell.
enum : std::uint16_t {
    kBold = 1U << 0,
    kFaint = 1U << 1,
    kItalic = 1U << 2,
    kBlink = 1U << 3,
    kReverse = 1U << 4,
    kInvisible = 1U << 5,
    kStrike = 1U << 6,
    kUnderlineShift = 7,  // two bits: UnderlineStyle
    kUnderlineMask = 3U << kUnderlineShift,
    kWide = 1U << 9,          // left half of a wide character
    kContinuation = 1U << 10  // right half of a wide character
};
inline constexpr std::uint16_t kStyleMask = 0x1FF;  // everything but the width bits

// A character with combining marks lives out of line: `ch` is then kGraphemeBit | table index.
inline constexpr char32_t kGraphemeBit = 0x80000000U;

struct Cell {
    char32_t ch = U' ';  // 0 in the right half of a wide character
    std::uint32_t fg = 0;
    std::uint32_t bg = 0;
    std::uint16_t attrs = 0;
    std::uint16_t link = 0;  // hyperlink table index, 0 for none
    friend bool operator==(const Cell&, const Cell&) = default;
};
static_assert(sizeof(Cell) == 16);

struct Row {
    std::vector<Cell> cells;
    bool wrapped = false;  // the text continues on the next row
    std::uint64_t gen = 0;
};

// A style run of a stored line: from `start` to the next run's start.
struct StoredRun {
    std::uint16_t start = 0;
    std::uint16_t attrs = 0;  // style bits only
    std::uint16_t link = 0;
    std::uint32_t fg = 0;
    std::uint32_t bg = 0;
};

// A history line: one character per cell (0 for the right half of a wide character) and the
// style runs; trailing default blanks are left out unless the line wrapped.
struct StoredLine {
    std::vector<char32_t> text;
    std::vector<StoredRun> runs;
    bool wrapped = false;
};

// Converts a row of cells to the stored form, reusing `out`'s storage.
void store_row(const Row& row, StoredLine& out);
// Expands a stored line into `cols` cells (cut or padded with default blanks).
void load_row(const StoredLine& line, std::size_t cols, Row& out);

// The primary screen's history: a ring of at most `capacity` lines that grows as it is used.
class History {
  public:
    explicit History(std::size_t capacity) : capacity_(capacity) {}
    [[nodiscard]] std::size_t size() const { return count_; }
    [[nodiscard]] std::size_t capacity() const { return capacity_; }
    [[nodiscard]] const StoredLine& at(std::size_t i) const {
        return lines_[(head_ + i) % lines_.size()];
    }
    [[nodiscard]] StoredLine& at_mut(std::size_t i) { return lines_[(head_ + i) % lines_.size()]; }
    // The slot for a new newest line (the oldest is given up when full); nullptr without room.
    StoredLine* push();
    void clear();
    // Replaces the content with `lines` (oldest first), keeping the newest that fit.
    void assign(std::vector<StoredLine>&& lines);
    // Takes every line out, oldest first.
    std::vector<StoredLine> take_all();

  private:
    std::vector<StoredLine> lines_;
    std::size_t capacity_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

// Reflows the primary screen for a new size. `lines` is the history followed by the used rows
// of the screen; `cursor_line`/`cursor_col` locate the cursor in it and are updated. Returns the
// new lines; `first_screen` is set to the index of the line that belongs on the top row.
struct ReflowResult {
    std::vector<StoredLine> lines;
    std::size_t cursor_line = 0;
    std::size_t cursor_col = 0;
    std::size_t first_old_screen = 0;  // the first line that came from the old screen
};
ReflowResult reflow(std::vector<StoredLine>&& lines, std::size_t old_screen_first,
                    std::size_t cursor_line, std::size_t cursor_col, std::size_t new_cols);

}  // namespace remote::vt
