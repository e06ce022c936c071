#pragma once
// The terminal emulator behind an SSH session: an xterm-256color screen. It turns the shell's
// output bytes into a primary screen with scrollback and an alternate screen, keeps the modes a
// view and the key encoder need, and collects the few fixed replies the terminal owes the remote
// side (device attributes, cursor and status reports, mode reports, colour queries). Nothing the
// remote side chose is ever echoed back.
// Not thread-safe: a Terminal is created, fed and read on the UI thread only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace remote {

enum class ColorKind : std::uint8_t { Default, Indexed, Rgb };
struct TermColor {  // Indexed: index 0-255; Rgb: r,g,b
    ColorKind kind = ColorKind::Default;
    std::uint8_t index = 0, r = 0, g = 0, b = 0;
    friend bool operator==(const TermColor&, const TermColor&) = default;
};

enum class UnderlineStyle : std::uint8_t { None, Single, Double, Curly };
struct CellAttrs {
    bool bold = false, faint = false, italic = false, blink = false, reverse = false,
         invisible = false, strike = false;
    UnderlineStyle underline = UnderlineStyle::None;
    friend bool operator==(const CellAttrs&, const CellAttrs&) = default;
};

// One cell, for readers and tests (the storage behind it is more compact).
struct CellView {
    std::u32string text;     // base character + combining marks; U" " for a blank;
                             // empty for the right half of a wide character
    std::uint8_t width = 1;  // 1, 2 for a wide character, 0 for its right half
    TermColor fg, bg;
    CellAttrs attrs;
};

enum class CursorShape : std::uint8_t { Block, Underline, Bar };
struct CursorState {
    std::uint16_t row = 0, col = 0;  // always inside the screen (col <= cols - 1)
    bool visible = true, blink = true;
    CursorShape shape = CursorShape::Block;
};

enum class MouseTracking : std::uint8_t { None, Clicks, Drags, Motion };  // 1000, 1002, 1003
enum class MouseEncoding : std::uint8_t { X10, Utf8, Sgr, Urxvt };        // -, 1005, 1006, 1015

// What the key encoder and the view consult; all off in a fresh terminal but autowrap.
struct TerminalModes {
    MouseTracking mouse = MouseTracking::None;
    MouseEncoding mouse_encoding = MouseEncoding::X10;
    bool application_cursor_keys = false;  // DECCKM
    bool application_keypad = false;       // DECKPAM
    bool bracketed_paste = false;
    bool focus_reporting = false;
    bool synchronized_output = false;  // the program is between begin and end of an update
    bool reverse_video = false;        // DECSCNM: the whole screen is drawn inverted
    bool insert = false;               // IRM
    bool newline = false;              // LNM: the Enter key sends CR LF
    bool autowrap = true;              // DECAWM
    bool origin = false;               // DECOM
};

// A program asked to set the clipboard (OSC 52). The view decides whether to honour it.
struct ClipboardRequest {
    std::string selection;  // the selection letters as sent ("c", "p", "s" ...); "c" when empty
    std::string text;       // the decoded content
};

class Terminal {
  public:
    static constexpr std::size_t kDefaultScrollback = 10000;

    // Sizes below 1 become 1. The screen starts blank, cursor at the top left, default pen.
    Terminal(std::uint16_t cols, std::uint16_t rows,
             std::size_t scrollback_lines = kDefaultScrollback);
    ~Terminal();
    Terminal(Terminal&&) noexcept;
    Terminal& operator=(Terminal&&) noexcept;
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Applies one chunk of the remote side's output; a chunk may end anywhere, even inside a
    // UTF-8 character or a control sequence.
    void feed(std::span<const std::uint8_t> bytes);

    // The primary screen reflows soft-wrapped lines (scrollback included) and keeps the cursor on
    // its character; the alternate screen is cut or padded. Sizes below 1 become 1.
    void resize(std::uint16_t cols, std::uint16_t rows);

    [[nodiscard]] std::uint16_t cols() const;
    [[nodiscard]] std::uint16_t rows() const;
    [[nodiscard]] CellView cell_view(std::uint16_t row, std::uint16_t col) const;  // visible
    [[nodiscard]] CursorState cursor() const;
    [[nodiscard]] bool alternate_screen() const;
    [[nodiscard]] std::size_t scrollback_size() const;  // lines of history (primary screen)

    // Bytes the terminal must send back (DA, DSR/CPR, DECRQM, XTVERSION, colour queries), in
    // order, each reply whole; taking them empties the queue.
    [[nodiscard]] std::vector<std::uint8_t> take_replies();

    // The visible row as UTF-8, without trailing blanks (a wide character counts once).
    [[nodiscard]] std::string row_text(std::uint16_t row) const;
    // Whether the visible row continues on the next one because the text wrapped there.
    [[nodiscard]] bool row_wrapped(std::uint16_t row) const;
    // History line `index`, 0 the oldest, as many cells as it holds (at most the width).
    [[nodiscard]] std::vector<CellView> scrollback_line(std::size_t index) const;
    [[nodiscard]] bool scrollback_wrapped(std::size_t index) const;

    [[nodiscard]] const std::string& title() const;
    [[nodiscard]] const TerminalModes& modes() const;
    // The link target of the visible cell, empty when it carries none.
    [[nodiscard]] std::string_view hyperlink(std::uint16_t row, std::uint16_t col) const;
    // The newest clipboard request not yet taken; taking it clears it.
    [[nodiscard]] std::optional<ClipboardRequest> take_clipboard_request();
    [[nodiscard]] std::size_t bell_count() const;

    // Repaint bookkeeping: a counter that grows whenever anything visible changes, and the value
    // it had when the visible row last changed (a scroll or a screen switch changes every row).
    [[nodiscard]] std::uint64_t generation() const;
    [[nodiscard]] std::uint64_t row_generation(std::uint16_t row) const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace remote
