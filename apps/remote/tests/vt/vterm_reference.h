#pragma once
// libvterm's screen layer as a second opinion on what a byte stream should leave on the screen,
// and the cell-by-cell comparison of a remote::Terminal with it.

#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vt/terminal.h"

struct VTerm;
struct VTermScreen;
struct VTermState;

namespace remote::vt_testing {

// Points where the comparison deliberately looks away, each named in a test's table with the
// reason: libvterm differs from xterm's documentation there, and the documentation wins.
enum class Skip : std::uint8_t {
    Faint,          // libvterm 0.1.4 keeps no faint attribute (SGR 2)
    Invisible,      // libvterm 0.1.4 ignores concealed text (SGR 8)
    ErasedCellPen,  // libvterm copies its whole pen into erased cells, xterm only the colours
    Cursor,         // the cursor's position and visibility
    DecGraphicsGlyphs,  // libvterm draws DEC graphics 0x5F, 0x79, 0x7A with other code points
    InvalidUtf8,        // cells where the terminal shows U+FFFD for invalid UTF-8
};

class VtermReference {
  public:
    VtermReference(std::uint16_t cols, std::uint16_t rows);
    ~VtermReference();
    VtermReference(const VtermReference&) = delete;
    VtermReference& operator=(const VtermReference&) = delete;

    void feed(std::span<const std::uint8_t> bytes);
    // Cells the resize adds are blank in the default colours, as in xterm: libvterm would fill
    // them with its current pen, so the pen is set aside around the resize.
    void resize(std::uint16_t cols, std::uint16_t rows);

    [[nodiscard]] std::uint16_t cols() const { return cols_; }
    [[nodiscard]] std::uint16_t rows() const { return rows_; }
    [[nodiscard]] CursorState cursor() const;
    [[nodiscard]] bool alternate_screen() const { return altscreen_; }
    [[nodiscard]] bool reverse_video() const { return reverse_; }
    // The visible row as UTF-8 without trailing blanks.
    [[nodiscard]] std::string row_text(std::uint16_t row) const;
    // Cell in the comparison's terms; `erased` when libvterm's cell holds no character at all.
    [[nodiscard]] CellView cell(std::uint16_t row, std::uint16_t col, bool* erased) const;
    // What libvterm would have answered, then forgotten.
    [[nodiscard]] std::string take_replies();

  private:
    struct Callbacks;
    void feed_text(std::string_view text);
    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    VTermState* state_ = nullptr;
    std::uint16_t cols_, rows_;
    bool cursor_visible_ = true, altscreen_ = false, reverse_ = false;
    std::deque<std::vector<std::uint8_t>> scrollback_;  // VTermScreenCell arrays, as bytes
    std::string replies_;
};

// Empty when both screens agree on size, cursor, screen in use and every cell (apart from
// `skips`); otherwise both screens' rows and the first differing cell, for a failure message.
[[nodiscard]] std::string compare_screens(const Terminal& ours, const VtermReference& reference,
                                          std::span<const Skip> skips,
                                          std::span<const std::uint16_t> skipped_rows = {});

}  // namespace remote::vt_testing
