#pragma once
// What the user selected in a terminal, in lines of the whole buffer (history, then screen), so a
// selection stays on its text while the view scrolls. UI thread only.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "vt/terminal.h"

namespace remote::term {

// A cell of the buffer: `line` 0 is the oldest history line, the screen's rows follow it.
struct BufferPoint {
    std::size_t line = 0;
    std::uint16_t col = 0;
    friend auto operator<=>(const BufferPoint&, const BufferPoint&) = default;
};

enum class SelectUnit : std::uint8_t { Character, Word, Line };

class Selection {
  public:
    // A press: a new selection at `at` by characters (one click), words (two) or lines (three).
    void start(BufferPoint at, SelectUnit unit);
    // A drag or a Shift+click moves the end that is not the anchor.
    void extend(BufferPoint to);
    void clear() { anchor_.reset(); }
    [[nodiscard]] bool active() const { return anchor_.has_value(); }
    // Whether anything is selected beyond the bare press of a character selection.
    [[nodiscard]] bool empty() const;

    // First and last cell selected (inclusive), widened to whole words or lines and to whole
    // wide characters; nothing when no selection.
    [[nodiscard]] std::optional<std::pair<BufferPoint, BufferPoint>> range(
        const Terminal& terminal) const;
    // The selected text: soft-wrapped lines join as one, each line's trailing blanks go, a wide
    // character counts once.
    [[nodiscard]] std::string text(const Terminal& terminal) const;

  private:
    std::optional<BufferPoint> anchor_;
    BufferPoint extent_;
    SelectUnit unit_ = SelectUnit::Character;
};

// The buffer's length in lines (history of the primary screen, then the screen's rows).
[[nodiscard]] std::size_t buffer_lines(const Terminal& terminal);

}  // namespace remote::term
