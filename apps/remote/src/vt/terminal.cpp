/*
 * Implements Terminal as an Impl object that the parser drives: Terminal::feed bumps a generation
 * counter and hands bytes to Parser, which calls back print, execute, csi_dispatch, esc_dispatch
 * and osc_dispatch on Impl. Impl keeps two Buffers, the primary one whose scrolled-off rows go to
 * History and the alternate one, plus the cursor, pen, character sets and modes. Cells refer to
 * out-of-line clusters and hyperlinks by index into tables that are compacted when full. Rows are
 * stamped with the generation that last changed them, replies queue until take_replies, and resize
 * reflows the primary screen through vt::reflow while it cuts or pads the alternate one.
 */
#include "vt/terminal.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>

#include "vt/parser.h"
#include "vt/screen.h"
#include "vt/utf8.h"

namespace remote {

using vt::Cell;
using vt::History;
using vt::Row;
using vt::StoredLine;

namespace {

// ---- character properties -------------------------------------------------------------------

// Per BMP character: its width (0-2) in the low bits, and kSimple when it never joins a
// grapheme cluster with its neighbours (so the cluster rules need not be consulted).
constexpr std::uint8_t kSimple = 4;

// Clamps utf8proc's width to 0..2. A character is marked simple only when it has a positive width
// and the boundary class OTHER, which means the grapheme rules can never join it to a neighbour.
std::uint8_t compute_props(char32_t c) {
    const int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(c));
    const int bc = utf8proc_get_property(static_cast<utf8proc_int32_t>(c))->boundclass;
    std::uint8_t p = static_cast<std::uint8_t>(std::clamp(w, 0, 2));
    if (bc == UTF8PROC_BOUNDCLASS_OTHER && w > 0) p |= kSimple;
    return p;
}

// Built once at start-up, so a lookup is one load with no initialisation check.
const std::array<std::uint8_t, 0x10000> kBmpProps = [] {
    std::array<std::uint8_t, 0x10000> t{};
    for (char32_t c = 0; c < 0x10000; ++c) {
        // Surrogate code points get width 1 and the simple flag, so a lookup on them never needs
        // utf8proc.
        t[c] = (c >= 0xD800 && c <= 0xDFFF) ? std::uint8_t{1 | kSimple} : compute_props(c);
    }
    return t;
}();

std::uint8_t props_of(char32_t c) {
    // Characters above U+FFFF are not tabled and are computed on every call.
    if (c < 0x10000) [[likely]] return kBmpProps[c];
    return compute_props(c);
}

// DEC special graphics for 0x5F-0x7E: line drawing and a few symbols.
constexpr std::array<char32_t, 32> kDecGraphics = {
    0x00A0, 0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0, 0x00B1, 0x2424, 0x240B,
    0x2518, 0x2510, 0x250C, 0x2514, 0x253C, 0x23BA, 0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C,
    0x2524, 0x2534, 0x252C, 0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7};

// The values stored in Charsets::g for each of G0-G3. print consults them to remap characters.
enum Charset : std::uint8_t { kAscii, kDecSpecial, kBritish };

// Fills cells with one 16-byte store each (a plain fill writes the fields one by one).
void fill_cells(Cell* first, std::size_t n, const Cell& value) {
    // Copies the value once into a byte pattern, then writes whole 16-byte cells from it. Cell is
    // exactly 16 bytes, as the static_assert in screen.h checks.
    unsigned char pattern[sizeof(Cell)];
    std::memcpy(pattern, &value, sizeof(Cell));
    for (std::size_t i = 0; i < n; ++i) std::memcpy(static_cast<void*>(first + i), pattern, sizeof(Cell));
}

void fill_cells(std::vector<Cell>& cells, const Cell& value) {
    fill_cells(cells.data(), cells.size(), value);
}

// ---- colours --------------------------------------------------------------------------------

// The colours reported to colour queries: xterm's default palette and a dark default pair.
std::uint32_t palette_rgb(std::uint8_t i) {
    // Indices 0-15 come from the table. Indices 16-231 form a 6x6x6 cube, with level 0 giving 0
    // and level v giving 55 + 40v: for 196, n = 180 gives red level 5 (255), green 0 and blue 0,
    // so 0xFF0000. Indices 232-255 are greys of 8 + 10 steps, from 8 up to 238.
    static constexpr std::array<std::uint32_t, 16> ansi = {
        0x000000, 0xCD0000, 0x00CD00, 0xCDCD00, 0x0000EE, 0xCD00CD, 0x00CDCD, 0xE5E5E5,
        0x7F7F7F, 0xFF0000, 0x00FF00, 0xFFFF00, 0x5C5CFF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
    if (i < 16) return ansi[i];
    if (i < 232) {
        const int n = i - 16;
        auto level = [](int v) { return v == 0 ? 0 : 55 + 40 * v; };
        return static_cast<std::uint32_t>(level(n / 36) << 16 | level(n / 6 % 6) << 8 |
                                          level(n % 6));
    }
    const auto g = static_cast<std::uint32_t>(8 + 10 * (i - 232));
    return g << 16 | g << 8 | g;
}
constexpr std::uint32_t kDefaultForeground = 0xE5E5E5;
constexpr std::uint32_t kDefaultBackground = 0x000000;

// Tests the Rgb kind before the indexed one. A value with neither bit set, 0 here, leaves
// TermColor at its default kind.
TermColor unpack_color(std::uint32_t c) {
    TermColor out;
    if ((c & vt::kColorRgb) != 0) {
        out.kind = ColorKind::Rgb;
        out.r = static_cast<std::uint8_t>(c >> 16);
        out.g = static_cast<std::uint8_t>(c >> 8);
        out.b = static_cast<std::uint8_t>(c);
    } else if ((c & vt::kColorIndexed) != 0) {
        out.kind = ColorKind::Indexed;
        out.index = static_cast<std::uint8_t>(c);
    }
    return out;
}

CellAttrs unpack_attrs(std::uint16_t a) {
    CellAttrs out;
    out.bold = (a & vt::kBold) != 0;
    out.faint = (a & vt::kFaint) != 0;
    out.italic = (a & vt::kItalic) != 0;
    out.blink = (a & vt::kBlink) != 0;
    out.reverse = (a & vt::kReverse) != 0;
    out.invisible = (a & vt::kInvisible) != 0;
    out.strike = (a & vt::kStrike) != 0;
    out.underline = static_cast<UnderlineStyle>((a & vt::kUnderlineMask) >> vt::kUnderlineShift);
    return out;
}


// Bytes from the remote side as text: invalid UTF-8 becomes U+FFFD.
std::string clean_utf8(std::span<const std::uint8_t> bytes) {
    // utf8proc_iterate returns a non-positive length for an invalid or cut-off sequence. In that
    // case only one byte is consumed and replaced, so each bad byte becomes one U+FFFD and
    // decoding resumes at the next byte.
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        utf8proc_int32_t cp = 0;
        const utf8proc_ssize_t n = utf8proc_iterate(
            bytes.data() + i, static_cast<utf8proc_ssize_t>(bytes.size() - i), &cp);
        if (n <= 0) {
            append_utf8(out, 0xFFFD);
            ++i;
        } else {
            append_utf8(out, static_cast<char32_t>(cp));
            i += static_cast<std::size_t>(n);
        }
    }
    return out;
}

// Decodes standard base64 without whitespace. Each character adds 6 bits, and a byte is emitted
// once 8 or more bits are waiting. Leftover bits under 8 are discarded, and acc may wrap because
// only its low bits are read. For "QQ==", Q is 16: after two characters acc is 1040 with 12 bits,
// so (1040 >> 4) & 0xFF = 65 is emitted. After the first '=' only '=' may follow, and any other
// stray character returns nullopt.
std::optional<std::string> decode_base64(std::string_view in) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    std::size_t i = 0;
    for (; i < in.size() && in[i] != '='; ++i) {
        const int v = value(in[i]);
        if (v < 0) return std::nullopt;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    for (; i < in.size(); ++i) {
        if (in[i] != '=') return std::nullopt;
    }
    return out;
}

std::string_view as_view(std::span<const std::uint8_t> b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Splits at ';' the way OSC strings are laid out.
std::vector<std::string_view> split_fields(std::string_view s, std::size_t max_fields) {
    std::vector<std::string_view> out;
    while (out.size() + 1 < max_fields) {
        const std::size_t semi = s.find(';');
        if (semi == std::string_view::npos) break;
        out.push_back(s.substr(0, semi));
        s.remove_prefix(semi + 1);
    }
    out.push_back(s);
    return out;
}

// Limits input to 1-5 decimal digits, so the value, at most 99999, cannot overflow. An empty
// string or any non-digit gives nullopt.
std::optional<unsigned> to_number(std::string_view s) {
    if (s.empty() || s.size() > 5) return std::nullopt;
    unsigned v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    return v;
}

// ---- state ----------------------------------------------------------------------------------

struct Pen {
    // The same fields and packing as Cell, without the character, so place can copy them straight
    // into a cell.
    std::uint32_t fg = 0;
    std::uint32_t bg = 0;
    std::uint16_t attrs = 0;
    std::uint16_t link = 0;
};

struct Charsets {
    // Values are Charset constants. Index 0 is G0.
    std::array<std::uint8_t, 4> g{};  // G0-G3
    std::uint8_t gl = 0;              // which of them is invoked into GL
    std::uint8_t single_shift = 0;    // 2 or 3 for one character after SS2 / SS3
};

// Buffer keeps one of these, so the primary and alternate screens have separate DECSC saves.
struct SavedCursor {
    std::size_t row = 0;
    std::size_t col = 0;
    bool pending_wrap = false;
    Pen pen;
    Charsets charsets;
    bool origin = false;
    bool autowrap = true;
};

// The rows of one screen. Scrolling permutes a small index instead of moving rows.
class Grid {
  public:
    // Screen order starts out equal to storage order.
    void assign(std::size_t rows, std::size_t cols) {
        store_.assign(rows, Row{});
        for (Row& r : store_) r.cells.assign(cols, Cell{});
        order_.resize(rows);
        for (std::size_t i = 0; i < rows; ++i) order_[i] = static_cast<std::uint16_t>(i);
    }
    // Takes rows in screen order.
    void assign(std::vector<Row>&& rows) {
        store_ = std::move(rows);
        order_.resize(store_.size());
        for (std::size_t i = 0; i < store_.size(); ++i) order_[i] = static_cast<std::uint16_t>(i);
    }
    // The rows in screen order, moved out.
    std::vector<Row> take() {
        std::vector<Row> out;
        out.reserve(store_.size());
        for (std::uint16_t i : order_) out.push_back(std::move(store_[i]));
        store_.clear();
        order_.clear();
        return out;
    }
    Row& operator[](std::size_t r) { return store_[order_[r]]; }
    const Row& operator[](std::size_t r) const { return store_[order_[r]]; }
    [[nodiscard]] std::size_t size() const { return order_.size(); }
    // Rows [first, last) turn so that `middle` comes first.
    void rotate(std::size_t first, std::size_t middle, std::size_t last) {
        std::rotate(order_.begin() + static_cast<std::ptrdiff_t>(first),
                    order_.begin() + static_cast<std::ptrdiff_t>(middle),
                    order_.begin() + static_cast<std::ptrdiff_t>(last));
    }
    // Every row, in storage order: for work where the order does not matter.
    std::vector<Row>& all() { return store_; }

  private:
    std::vector<Row> store_;
    std::vector<std::uint16_t> order_;
};

struct Buffer {
    Grid rows;
    SavedCursor saved;
};

// When a reply would cross this limit, all of it is dropped; see reply.
constexpr std::size_t kMaxReplyBytes = 64 * 1024;   // unsent replies beyond this are dropped
constexpr std::size_t kMaxTitleStack = 10;          // as deep as xterm's
constexpr std::size_t kMaxGraphemes = 1U << 16;     // distinct clusters in use at once
constexpr std::size_t kMaxClusterLength = 16;       // code points kept per cell
constexpr std::size_t kMaxLinks = 4096;             // distinct hyperlinks in use at once
// Upper bound on the count of one REP (CSI b).
constexpr std::size_t kMaxRepeat = 65535;
// How many refused allocations collect_tables waits after a collection that freed too little
// before it scans again.
constexpr std::size_t kCollectBackoff = 4096;

}  // namespace

struct Terminal::Impl final : ParserActions {
    // Both dimensions are at least 1, so rows - 1 and cols - 1 are always valid indices. Entry 0
    // of `links` is an empty string, so link id 0 reads back as no hyperlink.
    Impl(std::uint16_t c, std::uint16_t r, std::size_t scrollback)
        : cols(std::max<std::size_t>(c, 1)),
          rows(std::max<std::size_t>(r, 1)),
          history(scrollback) {
        primary.rows.assign(rows, cols);
        alt.rows.assign(rows, cols);
        reset_tabs(0);
        reset_margins();
        links.emplace_back();  // id 0: no link
    }

    // ---- storage ----
    Parser parser;
    std::size_t cols;
    std::size_t rows;
    Buffer primary;
    Buffer alt;
    bool alt_active = false;
    // Only the primary screen feeds it: scroll_up checks for !alt_active.
    History history;

    // cursor and pen
    std::size_t row = 0;
    std::size_t col = 0;
    // The cursor stays on the last column while this is set. The next printed character first
    // wraps to a new row.
    bool pending_wrap = false;  // a character was printed into the last column
    Pen pen;
    Charsets charsets;
    // Kept within 0..rows-1 with top < bottom; set_margins rejects anything else.
    std::size_t top = 0;     // scroll region, inclusive
    std::size_t bottom = 0;  // set in reset_margins
    // One entry per column, and 1 marks a tab stop.
    std::vector<std::uint8_t> tabs;
    TerminalModes modes;
    CursorState cursor_style;  // row and col unused

    // the previous print, for combining characters and REP
    bool last_valid = false;
    std::size_t last_row = 0;
    std::size_t last_col = 0;
    char32_t last_cp = 0;
    bool last_simple = true;
    // utf8proc's state for the stateful grapheme-break test. It is reset whenever a boundary is
    // certain, so the next test starts fresh.
    utf8proc_int32_t gb_state = 0;
    // 0 means there is nothing to repeat, and REP is then ignored.
    char32_t repeat_char = 0;

    // A cell whose ch has kGraphemeBit set holds an index into this table. grapheme_index maps
    // each string back to its index so equal clusters share one entry.
    std::vector<std::u32string> graphemes;
    std::unordered_map<std::u32string, std::uint32_t> grapheme_index;
    std::vector<std::string> links;  // URIs, index 0 unused
    // 0 when no backoff is running. Otherwise it counts the refusals made since the last
    // collection that left a table at least half full.
    std::size_t refused_since_collect = 0;
    std::unordered_map<std::string, std::uint16_t> link_index;

    std::string title;
    std::vector<std::string> title_stack;
    std::vector<std::uint8_t> replies;
    std::optional<ClipboardRequest> clipboard;
    std::size_t bells = 0;
    // Bumped by each non-empty feed and by each resize. Rows changed during that time are stamped
    // with it.
    std::uint64_t gen = 1;

    Grid& screen() { return alt_active ? alt.rows : primary.rows; }
    const Grid& screen() const { return alt_active ? alt.rows : primary.rows; }
    Buffer& buffer() { return alt_active ? alt : primary; }

    // Places stops at columns 8, 16, 24 and so on, never at 0. `from` lets resize keep the user's
    // stops in the old columns and set defaults only in the new ones.
    void reset_tabs(std::size_t from) {
        tabs.resize(cols);
        for (std::size_t i = from; i < cols; ++i) tabs[i] = (i % 8 == 0 && i != 0) ? 1 : 0;
    }

    void reset_margins() {
        top = 0;
        bottom = rows - 1;
    }

    // touch_all stamps rows in storage order, which is fine because every row gets the same value.
    void touch(std::size_t r) { screen()[r].gen = gen; }
    void touch_all() {
        for (Row& r : screen().all()) r.gen = gen;
    }

    // Erased cells take only the pen's background. The foreground, attributes and link go back to
    // defaults.
    Cell blank() const { return Cell{U' ', 0, pen.bg, 0, 0}; }

    // ---- printing ----

    void print(char32_t c) override {
        const std::uint8_t set = charsets.single_shift != 0 ? charsets.g[charsets.single_shift]
                                                            : charsets.g[charsets.gl];
        charsets.single_shift = 0;
        if (set == kDecSpecial && c >= 0x5F && c <= 0x7E) {
            c = kDecGraphics[c - 0x5F];
        } else if (set == kBritish && c == '#') {
            c = 0x00A3;
        }
        print_mapped(c);
    }

    // Characters from UTF-8 are never remapped by a character set; only a single shift waits.
    void print_text(std::span<const char32_t> run) override {
        if (charsets.single_shift != 0) {
            print(run.front());
            run = run.subspan(1);
        }
        for (char32_t c : run) print_mapped(c);
    }

    // ASCII is taken as width 1 and simple without a lookup. A non-ASCII character after a valid
    // print joins that cell when no grapheme break lies between them; two simple characters are
    // assumed to break without asking utf8proc. Without a previous print, a zero-width character
    // joins the cell left of the cursor. Any other zero-width character is dropped, and a wide
    // character on a 1-column screen is narrowed to width 1.
    void print_mapped(char32_t c) {
        std::uint8_t props = c < 0x80 ? std::uint8_t{1 | kSimple} : props_of(c);
        const bool simple = (props & kSimple) != 0;
        std::size_t width = props & 3U;
        if (c >= 0x80) {
            if (last_valid) {
                bool boundary = true;
                if (simple && last_simple) {
                    gb_state = 0;
                } else {
                    boundary = utf8proc_grapheme_break_stateful(
                        static_cast<utf8proc_int32_t>(last_cp), static_cast<utf8proc_int32_t>(c),
                        &gb_state);
                }
                if (!boundary) {
                    join(last_row, last_col, c);
                    last_cp = c;
                    last_simple = simple;
                    return;
                }
            } else if (width == 0) {
                gb_state = 0;
                // A mark after the cursor moved joins the character left of the cursor.
                if (pending_wrap || col > 0) {
                    std::size_t left = pending_wrap ? col : col - 1;
                    if ((screen()[row].cells[left].attrs & vt::kContinuation) != 0 && left > 0) {
                        --left;
                    }
                    join(row, left, c);
                }
                return;
            }
            if (width == 0) return;  // a zero-width character that starts nothing
            if (!last_valid) gb_state = 0;
        } else {
            gb_state = 0;
        }
        // A wide character needs two cells, so on a 1-column screen it is placed as narrow and
        // keeps the invariant that a left half has its right half beside it.
        if (width == 2 && cols < 2) width = 1;
        place(c, width);
        last_cp = c;
        last_simple = simple;
        repeat_char = c;
    }

    // A pending wrap is done first. A wide character in the last column either blanks that column
    // and moves to the next row (autowrap), or is pulled back to cols - 2 so both halves fit. With
    // 80 columns, col 79 and autowrap, cell 79 is blanked and the character lands in cells 0-1 of
    // the next row with the cursor at 2. Reaching the right edge leaves the cursor on cols - 1,
    // with a pending wrap only under autowrap, so without it the next character overwrites the
    // last column.
    void place(char32_t c, std::size_t width) {
        if (pending_wrap) [[unlikely]] wrap();
        if (width == 2 && col + 1 >= cols) {
            if (modes.autowrap) {
                // The last column stays empty and the character starts the next row.
                clear_overlap(screen()[row].cells, col, col + 1);
                screen()[row].cells[col] = blank();
                wrap();
            } else {
                col = cols - 2;
            }
        }
        Row& line = screen()[row];
        std::vector<Cell>& cells = line.cells;
        if (modes.insert) [[unlikely]] shift_right(cells, col, width);
        // Must run before the writes. Otherwise a wide character partly overwritten here would
        // keep an orphaned half next to the new cell.
        clear_overlap(cells, col, col + width);
        Cell& cell = cells[col];
        cell = Cell{c, pen.fg, pen.bg, pen.attrs, pen.link};
        if (width == 2) {
            cell.attrs |= vt::kWide;
            cells[col + 1] = Cell{0, pen.fg, pen.bg,
                                  static_cast<std::uint16_t>(pen.attrs | vt::kContinuation),
                                  pen.link};
        }
        line.gen = gen;
        last_valid = true;
        last_row = row;
        last_col = col;
        col += width;
        if (col >= cols) {
            col = cols - 1;
            pending_wrap = modes.autowrap;
        } else {
            pending_wrap = false;
        }
    }

    // The fast path needs ASCII in GL, no single shift and no insert mode; everything else goes
    // through print one byte at a time. Each pass writes as much as fits on the current row. With
    // autowrap, 10 columns, col 7 and "abcdef", "abc" fill 7-9, a wrap is pending, and "def" land
    // in columns 0-2 of the next row with the cursor at 3.
    void print_ascii(std::span<const std::uint8_t> run) override {
        if (charsets.single_shift != 0 || charsets.g[charsets.gl] != kAscii || modes.insert)
            [[unlikely]] {
            for (std::uint8_t b : run) print(b);
            return;
        }
        gb_state = 0;
        last_simple = true;
        last_valid = true;
        const Cell proto{U' ', pen.fg, pen.bg, pen.attrs, pen.link};
        const std::uint8_t* text = run.data();
        std::size_t left = run.size();
        do {
            if (pending_wrap) [[unlikely]] wrap();
            Row& r = screen()[row];
            Cell* cells = r.cells.data();
            const std::size_t at = col;
            const std::size_t n = std::min(left, cols - at);
            // Without autowrap whatever passes the margin overwrites the last column.
            const bool clipped = !modes.autowrap && left > n;
            // Only the range's first cell can be the right half of a wide character that is being
            // cut, and only its last cell a left half. A wide character lying wholly inside the
            // range is overwritten completely, so checking the two ends is enough.
            if (((cells[at].attrs & vt::kContinuation) | (cells[at + n - 1].attrs & vt::kWide)) != 0)
                [[unlikely]] {
                clear_overlap(r.cells, at, at + n);
            }
            Cell* out = cells + at;
            for (std::size_t i = 0; i < n; ++i) {
                out[i] = proto;
                out[i].ch = text[i];
            }
            if (clipped) out[n - 1].ch = text[left - 1];
            r.gen = gen;
            last_row = row;
            last_col = at + n - 1;
            last_cp = out[n - 1].ch;
            if (at + n >= cols) {
                col = cols - 1;
                pending_wrap = modes.autowrap;
            } else {
                col = at + n;
                pending_wrap = false;
            }
            if (clipped) break;
            text += n;
            left -= n;
        } while (left != 0);
        // REP repeats the last byte placed. In the clipped case that is the final byte of the run.
        repeat_char = last_cp;
    }

    // Joins a combining character (or the next part of a cluster) to the cell at (r, c).
    void join(std::size_t r, std::size_t c, char32_t mark) {
        Cell& cell = screen()[r].cells[c];
        if ((cell.attrs & vt::kContinuation) != 0) return;
        std::u32string text = (cell.ch & vt::kGraphemeBit) != 0
                                  ? graphemes[cell.ch & ~vt::kGraphemeBit]
                                  : std::u32string(1, cell.ch);
        if (text.size() >= kMaxClusterLength) return;
        text += mark;
        if (const auto id = intern_grapheme(text)) screen()[r].cells[c].ch = *id;
        touch(r);
        // An emoji presentation selector, or a second regional indicator making a flag, widens
        // a narrow character when the cell after it is where the cursor stands.
        const bool widens = mark == 0xFE0F || (mark >= 0x1F1E6 && mark <= 0x1F1FF);
        if (widens && (screen()[r].cells[c].attrs & vt::kWide) == 0 && c + 1 < cols &&
            r == row && c + 1 == col && !pending_wrap) {
            std::vector<Cell>& cells = screen()[r].cells;
            clear_overlap(cells, c + 1, c + 2);
            cells[c].attrs |= vt::kWide;
            cells[c + 1] = Cell{0, cells[c].fg, cells[c].bg,
                                static_cast<std::uint16_t>((cells[c].attrs & vt::kStyleMask) |
                                                           vt::kContinuation),
                                cells[c].link};
            col += 1;
            if (col >= cols) {
                col = cols - 1;
                pending_wrap = modes.autowrap;
            }
        }
    }

    // Equal strings share one id. When the table is full, a collection is tried, and nullopt means
    // the cluster gets no id.
    std::optional<char32_t> intern_grapheme(const std::u32string& text) {
        if (auto it = grapheme_index.find(text); it != grapheme_index.end()) {
            return vt::kGraphemeBit | it->second;
        }
        if (graphemes.size() >= kMaxGraphemes && !collect_tables()) return std::nullopt;
        const auto id = static_cast<std::uint32_t>(graphemes.size());
        graphemes.push_back(text);
        grapheme_index.emplace(text, id);
        return vt::kGraphemeBit | id;
    }

    // Returns 0, meaning no link, when the table stays full, so text printed then carries no
    // hyperlink. Ids stay below kMaxLinks and fit the 16-bit link field.
    std::uint16_t intern_link(const std::string& key) {
        if (auto it = link_index.find(key); it != link_index.end()) return it->second;
        if (links.size() >= kMaxLinks && !collect_tables()) return 0;
        const auto id = static_cast<std::uint16_t>(links.size());
        links.push_back(key);
        link_index.emplace(key, id);
        return id;
    }

    // Makes room in a full table of clusters or links. When a collection freed little, the next
    // ones wait for a while (the new entries go without marks or links meanwhile), so a screen
    // full of distinct clusters cannot make every character pay for a scan of the history.
    bool collect_tables() {
        if (refused_since_collect > 0 && refused_since_collect < kCollectBackoff) {
            ++refused_since_collect;
            return false;
        }
        collect_unused();
        const bool roomy = graphemes.size() < kMaxGraphemes / 2 && links.size() < kMaxLinks / 2;
        refused_since_collect = roomy ? 0 : 1;
        return graphemes.size() < kMaxGraphemes && links.size() < kMaxLinks;
    }

    // Drops clusters and links no cell refers to any more, renumbering the rest.
    void collect_unused() {
        std::vector<std::uint32_t> gmap(graphemes.size(), UINT32_MAX);
        std::vector<std::u32string> gkept;
        std::vector<std::uint16_t> lmap(links.size(), 0);
        std::vector<std::string> lkept(1);
        auto visit_char = [&](char32_t& ch) {
            if ((ch & vt::kGraphemeBit) == 0) return;
            const std::uint32_t id = ch & ~vt::kGraphemeBit;
            if (gmap[id] == UINT32_MAX) {
                gmap[id] = static_cast<std::uint32_t>(gkept.size());
                gkept.push_back(std::move(graphemes[id]));
            }
            ch = vt::kGraphemeBit | gmap[id];
        };
        auto visit_link = [&](std::uint16_t& id) {
            if (id == 0) return;
            if (lmap[id] == 0) {
                lmap[id] = static_cast<std::uint16_t>(lkept.size());
                lkept.push_back(std::move(links[id]));
            }
            id = lmap[id];
        };
        for (Buffer* b : {&primary, &alt}) {
            for (Row& r : b->rows.all()) {
                for (Cell& c : r.cells) {
                    visit_char(c.ch);
                    visit_link(c.link);
                }
            }
        }
        visit_link(pen.link);
        visit_link(primary.saved.pen.link);
        visit_link(alt.saved.pen.link);
        for (std::size_t i = 0; i < history.size(); ++i) {
            StoredLine& line = history.at_mut(i);
            for (char32_t& ch : line.text) visit_char(ch);
            for (vt::StoredRun& run : line.runs) visit_link(run.link);
        }
        graphemes = std::move(gkept);
        grapheme_index.clear();
        for (std::size_t i = 0; i < graphemes.size(); ++i) {
            grapheme_index.emplace(graphemes[i], static_cast<std::uint32_t>(i));
        }
        links = std::move(lkept);
        link_index.clear();
        for (std::size_t i = 1; i < links.size(); ++i) {
            link_index.emplace(links[i], static_cast<std::uint16_t>(i));
        }
    }

    // Before cells [from, to) are overwritten: a wide character cut in half loses both halves.
    void clear_overlap(std::vector<Cell>& cells, std::size_t from, std::size_t to) {
        // Writing over a right half at `from` blanks its left half at from - 1. Writing over a
        // left half at to - 1 blanks its right half at `to`. Both keep their colours and link but
        // lose their width bits. With a wide character in cells 4-5, writing only cell 5 turns
        // cell 4 into a plain space.
        if (from < cells.size() && (cells[from].attrs & vt::kContinuation) != 0 && from > 0) {
            cells[from - 1] = Cell{U' ', cells[from - 1].fg, cells[from - 1].bg,
                                   static_cast<std::uint16_t>(cells[from - 1].attrs &
                                                              vt::kStyleMask),
                                   cells[from - 1].link};
        }
        if (to > 0 && to < cells.size() && (cells[to - 1].attrs & vt::kWide) != 0) {
            cells[to] = Cell{U' ', cells[to].fg, cells[to].bg,
                             static_cast<std::uint16_t>(cells[to].attrs & vt::kStyleMask),
                             cells[to].link};
        }
    }

    // After a cell range moved: halves of wide characters that lost their partner become blank.
    static void repair_edges(std::vector<Cell>& cells) {
        const std::size_t n = cells.size();
        for (std::size_t i = 0; i < n; ++i) {
            Cell& c = cells[i];
            if ((c.attrs & vt::kWide) != 0 &&
                (i + 1 >= n || (cells[i + 1].attrs & vt::kContinuation) == 0)) {
                c.attrs &= static_cast<std::uint16_t>(~vt::kWide);
                c.ch = U' ';
            } else if ((c.attrs & vt::kContinuation) != 0 &&
                       (i == 0 || (cells[i - 1].attrs & vt::kWide) == 0)) {
                c.attrs &= static_cast<std::uint16_t>(~vt::kContinuation);
                c.ch = U' ';
            }
        }
    }

    // Clamps the count so it never moves past the row's end; cells pushed off the right edge are
    // lost. With 10 columns, at 8 and n 5, n becomes 2 and cells 8-9 are just blanked.
    void shift_right(std::vector<Cell>& cells, std::size_t at, std::size_t n) {
        n = std::min(n, cols - at);
        std::move_backward(cells.begin() + static_cast<std::ptrdiff_t>(at),
                           cells.end() - static_cast<std::ptrdiff_t>(n), cells.end());
        fill_cells(cells.data() + at, n, blank());
        repair_edges(cells);
    }

    // Marks the row as continuing before moving down, so store_row keeps its trailing blanks and
    // reflow joins it with the next row.
    [[gnu::noinline]] void wrap() {
        screen()[row].wrapped = true;
        col = 0;
        pending_wrap = false;
        index();
    }

    // ---- scrolling ----

    // Moves rows [from, to] up by n; the rows that leave at the top go to the history when the
    // region is the whole primary screen.
    [[gnu::noinline]] void scroll_up(std::size_t from, std::size_t to, std::size_t n, bool keep) {
        Grid& s = screen();
        const std::size_t height = to - from + 1;
        n = std::min(n, height);
        const bool to_history = keep && !alt_active && from == 0 && to == rows - 1;
        for (std::size_t i = 0; i < n; ++i) {
            Row& r = s[from + i];
            if (to_history) {
                if (StoredLine* slot = history.push()) vt::store_row(r, *slot);
            }
            fill_cells(r.cells, blank());
            r.wrapped = false;
        }
        s.rotate(from, from + n, to + 1);
        for (std::size_t i = from; i <= to; ++i) s[i].gen = gen;
        last_valid = false;
    }

    // The mirror of scroll_up: the bottom n rows are cleared and rotated to the top. For rows 2-5
    // and n 1, row 5 is blanked and rotate(2, 5, 6) makes it row 2. Nothing goes to the history.
    void scroll_down(std::size_t from, std::size_t to, std::size_t n) {
        Grid& s = screen();
        const std::size_t height = to - from + 1;
        n = std::min(n, height);
        for (std::size_t i = 0; i < n; ++i) {
            Row& r = s[to - i];
            fill_cells(r.cells, blank());
            r.wrapped = false;
        }
        s.rotate(from, to + 1 - n, to + 1);
        for (std::size_t i = from; i <= to; ++i) s[i].gen = gen;
        last_valid = false;
    }

    // Scrolls only when the cursor is on the bottom margin. Below the region the cursor moves down
    // until the last row and then stays there without scrolling.
    void index() {
        if (row == bottom) {
            scroll_up(top, bottom, 1, true);
        } else if (row + 1 < rows) {
            ++row;
        }
    }

    // Scrolls only when the cursor is on the top margin. Above the region the cursor moves up
    // until row 0.
    void reverse_index() {
        if (row == top) {
            scroll_down(top, bottom, 1);
        } else if (row > 0) {
            --row;
        }
    }

    // ---- controls ----

    void execute(std::uint8_t control) override {
        last_valid = false;
        // clang-format off
        switch (control) {
            case 0x07: ++bells; break;
            case 0x08:
                if (col > 0) --col;
                pending_wrap = false;
                break;
            case 0x09: tab_forward(1); break;
            case 0x0A:
            case 0x0B:
            case 0x0C:
                pending_wrap = false;
                index();
                if (modes.newline) col = 0;
                break;
            case 0x0D: col = 0; pending_wrap = false; break;
            case 0x0E: charsets.gl = 1; break;
            case 0x0F: charsets.gl = 0; break;
            case 0x84: pending_wrap = false; index(); break;
            case 0x85: pending_wrap = false; col = 0; index(); break;
            case 0x88: tabs[col] = 1; break;
            case 0x8D: pending_wrap = false; reverse_index(); break;
            case 0x8E: charsets.single_shift = 2; break;
            case 0x8F: charsets.single_shift = 3; break;
            default: break;
        }
        // clang-format on
    }

    // Each step moves to the next stop or to the last column, whichever comes first. With the
    // default stops and 80 columns, col 3 and n 2 end at 16.
    void tab_forward(std::size_t n) {
        pending_wrap = false;
        while (n-- > 0 && col + 1 < cols) {
            do {
                ++col;
            } while (col + 1 < cols && tabs[col] == 0);
        }
    }

    // Each step moves to the previous stop or to column 0.
    void tab_backward(std::size_t n) {
        pending_wrap = false;
        while (n-- > 0 && col > 0) {
            do {
                --col;
            } while (col > 0 && tabs[col] == 0);
        }
    }

    // ---- ESC ----

    void esc_dispatch(const ControlSequence& seq) override {
        last_valid = false;
        if (seq.overlong) return;
        const std::uint8_t inter = seq.intermediate_count == 1 ? seq.intermediates[0] : 0;
        if (seq.intermediate_count > 1) return;
        if (inter == 0) {
            // clang-format off
            switch (seq.final) {
                case 'D': pending_wrap = false; index(); break;
                case 'E': pending_wrap = false; col = 0; index(); break;
                case 'H': tabs[col] = 1; break;
                case 'M': pending_wrap = false; reverse_index(); break;
                case '7': save_cursor(); break;
                case '8': restore_cursor(); break;
                case 'c': full_reset(); break;
                case '=': modes.application_keypad = true; break;
                case '>': modes.application_keypad = false; break;
                case 'N': charsets.single_shift = 2; break;
                case 'O': charsets.single_shift = 3; break;
                case 'n': charsets.gl = 2; break;
                case 'o': charsets.gl = 3; break;
                default: break;
            }
            // clang-format on
            return;
        }
        if (inter == '#' && seq.final == '8') {
            decaln();
            return;
        }
        if (inter >= '(' && inter <= '+') {
            std::uint8_t set = kAscii;
            if (seq.final == '0') set = kDecSpecial;
            if (seq.final == 'A') set = kBritish;
            charsets.g[inter - '('] = set;
        }
    }

    // Saves into the active buffer's slot, so a save made on the alternate screen never replaces
    // the primary screen's.
    void save_cursor() {
        buffer().saved = SavedCursor{row, col, pending_wrap, pen, charsets, modes.origin,
                                     modes.autowrap};
    }

    // Clamps to the current size, since a save can predate a resize. A pending wrap is restored
    // only if the cursor still sits on the last column.
    void restore_cursor() {
        const SavedCursor& s = buffer().saved;
        row = std::min(s.row, rows - 1);
        col = std::min(s.col, cols - 1);
        pending_wrap = s.pending_wrap && col == cols - 1;
        pen = s.pen;
        charsets = s.charsets;
        modes.origin = s.origin;
        modes.autowrap = s.autowrap;
    }

    // Fills the whole screen with 'E' in default colours, resets the margins and homes the cursor.
    void decaln() {
        for (Row& r : screen().all()) {
            fill_cells(r.cells, Cell{U'E', 0, 0, 0, 0});
            r.wrapped = false;
        }
        touch_all();
        reset_margins();
        row = 0;
        col = 0;
        pending_wrap = false;
    }

    // Resets modes, pen, character sets, margins and both saved cursors. The screen contents and
    // cursor position stay as they are.
    void soft_reset() {
        cursor_style.visible = true;
        modes.insert = false;
        modes.origin = false;
        modes.autowrap = true;
        modes.application_cursor_keys = false;
        modes.application_keypad = false;
        reset_margins();
        pen = Pen{};
        charsets = Charsets{};
        primary.saved = SavedCursor{};
        alt.saved = SavedCursor{};
        pending_wrap = false;
    }

    // Returns to the primary screen and clears both screens to default cells. The history, bell
    // count, pending replies and the cluster and link tables are left untouched.
    void full_reset() {
        if (alt_active) alt_active = false;
        for (Buffer* b : {&primary, &alt}) {
            for (Row& r : b->rows.all()) {
                fill_cells(r.cells, Cell{});
                r.wrapped = false;
            }
            b->saved = SavedCursor{};
        }
        touch_all();
        modes = TerminalModes{};
        cursor_style = CursorState{};
        pen = Pen{};
        charsets = Charsets{};
        reset_margins();
        reset_tabs(0);
        row = 0;
        col = 0;
        pending_wrap = false;
        title.clear();
        title_stack.clear();
    }

    // ---- CSI ----

    static std::size_t count(const ControlSequence& seq, std::size_t i = 0) {
        return std::max<std::size_t>(seq.param(i), 1);
    }

    // The parser keeps private markers among the intermediates. A first intermediate at 0x3C or
    // above is taken as the marker, after which at most one ordinary intermediate may follow;
    // anything more, or a marker in another position, drops the sequence. Mode-state replies use 1
    // for set, 2 for reset and 0 for unknown.
    void csi_dispatch(const ControlSequence& seq) override {
        last_valid = false;
        if (seq.overlong) return;
        std::uint8_t marker = 0;
        std::uint8_t inter = 0;
        std::size_t k = 0;
        if (seq.intermediate_count > 0 && seq.intermediates[0] >= 0x3C) {
            marker = seq.intermediates[0];
            k = 1;
        }
        if (seq.intermediate_count > k + 1) return;
        if (seq.intermediate_count == k + 1) {
            inter = seq.intermediates[k];
            if (inter >= 0x3C) return;
        }
        if (marker == 0 && inter == 0) {
            csi_plain(seq);
        } else if (marker == '?' && inter == 0) {
            // clang-format off
            switch (seq.final) {
                case 'h': private_modes(seq, true); break;
                case 'l': private_modes(seq, false); break;
                case 'J': erase_display(seq.param(0)); break;
                case 'K': erase_line(seq.param(0)); break;
                case 'n':
                    if (seq.param(0) == 6) {
                        reply("\x1b[?" + std::to_string(report_row()) + ";" +
                              std::to_string(col + 1) + "R");
                    }
                    break;
                default: break;
            }
            // clang-format on
        } else if (marker == '?' && inter == '$' && seq.final == 'p') {
            const unsigned mode = seq.param(0);
            reply("\x1b[?" + std::to_string(mode) + ";" + std::to_string(private_mode_state(mode)) +
                  "$y");
        } else if (marker == 0 && inter == '$' && seq.final == 'p') {
            const unsigned mode = seq.param(0);
            int state = 0;
            if (mode == 4) state = modes.insert ? 1 : 2;
            if (mode == 20) state = modes.newline ? 1 : 2;
            reply("\x1b[" + std::to_string(mode) + ";" + std::to_string(state) + "$y");
        } else if (marker == '>' && inter == 0 && seq.final == 'c' && seq.param(0) == 0) {
            reply("\x1b[>1;10;0c");
        } else if (marker == '>' && inter == 0 && seq.final == 'q' && seq.param(0) == 0) {
            reply("\x1bP>|Remote(1.0)\x1b\\");
        } else if (marker == '=' && inter == 0 && seq.final == 'c' && seq.param(0) == 0) {
            reply("\x1bP!|00000000\x1b\\");
        } else if (marker == 0 && inter == ' ' && seq.final == 'q') {
            set_cursor_style(seq.param(0));
        } else if (marker == 0 && inter == '!' && seq.final == 'p') {
            soft_reset();
        }
    }

    // n is the first parameter with 0 read as 1. Relative moves clamp through move_to, and 'D'
    // subtracts at most col so the column never wraps below 0. 'T' acts only with at most one
    // parameter.
    void csi_plain(const ControlSequence& seq) {
        const std::size_t n = count(seq);
        // clang-format off
        switch (seq.final) {
            case '@': insert_chars(n); break;
            case 'A': cursor_up(n); break;
            case 'B': cursor_down(n); break;
            case 'C': case 'a': move_to(row, col + n); break;
            case 'D': move_to(row, col - std::min(n, col)); break;
            case 'E': cursor_down(n); col = 0; break;
            case 'F': cursor_up(n); col = 0; break;
            case 'G': case '`': move_to(row, n - 1); break;
            case 'H': case 'f': cursor_position(seq.param(0), seq.param(1)); break;
            case 'I': tab_forward(n); break;
            case 'J': erase_display(seq.param(0)); break;
            case 'K': erase_line(seq.param(0)); break;
            case 'L': insert_lines(n); break;
            case 'M': delete_lines(n); break;
            case 'P': delete_chars(n); break;
            case 'S': scroll_up(top, bottom, n, false); break;
            case 'T': if (seq.param_count <= 1) scroll_down(top, bottom, n); break;
            case 'X': erase_chars(n); break;
            case 'Z': tab_backward(n); break;
            case 'b': repeat(n); break;
            case 'c': if (seq.param(0) == 0) reply("\x1b[?62;22c"); break;
            case 'd': line_absolute(n); break;
            // Adds to the row as it is reported, which counts from the top margin in origin mode,
            // and line_absolute maps it back, so the relative move works in both modes.
            case 'e': line_absolute(report_row() + n); break;
            case 'g': clear_tabs(seq.param(0)); break;
            case 'h': ansi_modes(seq, true); break;
            case 'l': ansi_modes(seq, false); break;
            case 'm': sgr(seq); break;
            case 'n': status_report(seq.param(0)); break;
            case 'r': set_margins(seq.param(0), seq.param(1)); break;
            case 's': save_cursor(); break;
            case 'u': restore_cursor(); break;
            case 't': window_ops(seq); break;
            default: break;
        }
        // clang-format on
    }

    // Clamps to the whole screen, not the margins. Each move cancels a pending wrap.
    void move_to(std::size_t r, std::size_t c) {
        row = std::min(r, rows - 1);
        col = std::min(c, cols - 1);
        pending_wrap = false;
    }

    // A cursor at or below the top margin stops at it, and one above the region stops at row 0.
    // With top 5, row 7 and n 10, the limit is 5 and the cursor ends on row 5.
    void cursor_up(std::size_t n) {
        const std::size_t limit = row >= top ? top : 0;
        move_to(row - std::min(n, row - limit), col);
    }

    // A cursor at or above the bottom margin stops at it, and one below the region stops at the
    // last row.
    void cursor_down(std::size_t n) {
        const std::size_t limit = row <= bottom ? bottom : rows - 1;
        move_to(std::min(row + n, limit), col);
    }

    // Parameters are 1-based, with 0 read as 1. In origin mode the row counts from the top margin
    // and is clamped to the bottom margin; the column is never limited by margins.
    void cursor_position(std::size_t r, std::size_t c) {
        r = std::max<std::size_t>(r, 1) - 1;
        c = std::max<std::size_t>(c, 1) - 1;
        if (modes.origin) {
            move_to(std::min(top + r, bottom), c);
        } else {
            move_to(r, c);
        }
    }

    void line_absolute(std::size_t n) {
        if (modes.origin) {
            move_to(std::min(top + n - 1, bottom), col);
        } else {
            move_to(n - 1, col);
        }
    }

    // 1-based. In origin mode it counts from the top margin, and a row above the margin reports 1.
    std::size_t report_row() const { return modes.origin ? row - std::min(row, top) + 1 : row + 1; }

    // `to` is clamped to the row's width, and an empty range changes nothing. The overlap check
    // keeps a wide character cut by the range's edges from leaving half of itself behind.
    void fill(std::size_t r, std::size_t from, std::size_t to) {
        std::vector<Cell>& cells = screen()[r].cells;
        to = std::min(to, cols);
        if (from >= to) return;
        clear_overlap(cells, from, to);
        fill_cells(cells.data() + from, to - from, blank());
        touch(r);
    }

    // 0 erases from the cursor to the end, 1 from the start through the cursor cell, 2 everything,
    // and 3 only the history. Rows erased to their end lose `wrapped`. Mode 1 keeps the cursor
    // row's flag because that row's end remains.
    void erase_display(unsigned mode) {
        switch (mode) {
            case 0:
                fill(row, col, cols);
                screen()[row].wrapped = false;
                for (std::size_t r = row + 1; r < rows; ++r) {
                    fill(r, 0, cols);
                    screen()[r].wrapped = false;
                }
                break;
            case 1:
                for (std::size_t r = 0; r < row; ++r) {
                    fill(r, 0, cols);
                    screen()[r].wrapped = false;
                }
                fill(row, 0, col + 1);
                break;
            case 2:
                for (std::size_t r = 0; r < rows; ++r) {
                    fill(r, 0, cols);
                    screen()[r].wrapped = false;
                }
                break;
            case 3:
                history.clear();
                break;
            default:
                break;
        }
    }

    // 0 erases from the cursor to the end, 1 from the start through the cursor, and 2 the whole
    // row. Only modes that erase to the end of the row clear `wrapped`.
    void erase_line(unsigned mode) {
        switch (mode) {
            case 0:
                fill(row, col, cols);
                screen()[row].wrapped = false;
                break;
            case 1: fill(row, 0, col + 1); break;
            case 2:
                fill(row, 0, cols);
                screen()[row].wrapped = false;
                break;
            default: break;
        }
    }

    // Erases in place without moving other cells, clamped to the row's end.
    void erase_chars(std::size_t n) {
        fill(row, col, col + std::min(n, cols - col));
        pending_wrap = false;
    }

    // Cells pushed past the right edge are lost. The cursor does not move.
    void insert_chars(std::size_t n) {
        pending_wrap = false;
        shift_right(screen()[row].cells, col, n);
        touch(row);
    }

    // Shifts the rest of the row left over the deleted cells and blanks the same number at the
    // right end. repair_edges then removes halves whose partner was deleted.
    void delete_chars(std::size_t n) {
        pending_wrap = false;
        std::vector<Cell>& cells = screen()[row].cells;
        n = std::min(n, cols - col);
        std::move(cells.begin() + static_cast<std::ptrdiff_t>(col + n), cells.end(),
                  cells.begin() + static_cast<std::ptrdiff_t>(col));
        fill_cells(cells.data() + (cols - n), n, blank());
        repair_edges(cells);
        touch(row);
    }

    // Ignored with the cursor outside the scroll region. Lines pushed below the bottom margin are
    // lost, and the cursor returns to column 0.
    void insert_lines(std::size_t n) {
        if (row < top || row > bottom) return;
        scroll_down(row, bottom, n);
        col = 0;
        pending_wrap = false;
    }

    // Lines removed this way never go to the history, since `keep` is false.
    void delete_lines(std::size_t n) {
        if (row < top || row > bottom) return;
        scroll_up(row, bottom, n, false);
        col = 0;
        pending_wrap = false;
    }

    // The count is capped both at kMaxRepeat and at the screen's area, since more copies would
    // only overwrite each other. Each copy goes through place, so it wraps and scrolls like
    // printed text. last_valid is cleared afterwards so a following mark does not join the last
    // copy.
    void repeat(std::size_t n) {
        if (repeat_char == 0) return;
        n = std::min({n, kMaxRepeat, rows * cols});
        const std::uint8_t props =
            repeat_char < 0x80 ? std::uint8_t{1 | kSimple} : props_of(repeat_char);
        const std::size_t width = std::max<std::size_t>(props & 3U, 1);
        for (std::size_t i = 0; i < n; ++i) place(repeat_char, cols < 2 ? 1 : width);
        last_valid = false;
    }

    // 0 clears the stop at the cursor, 3 clears all stops, and other values do nothing.
    void clear_tabs(unsigned mode) {
        if (mode == 0) tabs[col] = 0;
        if (mode == 3) std::fill(tabs.begin(), tabs.end(), 0);
    }

    // Parameters are 1-based. A bottom of 0 means the last row, and a larger one is clamped to it.
    // A region must have at least two rows, or the request is ignored. The cursor then homes to
    // the region's top in origin mode, otherwise to row 0.
    void set_margins(std::size_t t, std::size_t b) {
        t = std::max<std::size_t>(t, 1) - 1;
        b = (b == 0 ? rows : std::min(b, rows)) - 1;
        if (t >= b) return;
        top = t;
        bottom = b;
        move_to(modes.origin ? top : 0, 0);
    }

    // 5 answers that the terminal is OK, and 6 reports the cursor position as row;column, both
    // 1-based.
    void status_report(unsigned what) {
        if (what == 5) reply("\x1b[0n");
        if (what == 6) {
            reply("\x1b[" + std::to_string(report_row()) + ";" + std::to_string(col + 1) + "R");
        }
    }

    // 22 pushes the title and 23 pops it. A full stack drops its oldest entry, so at most 10
    // titles are kept. Requests that target only the icon name (second parameter 1) are ignored.
    void window_ops(const ControlSequence& seq) {
        const unsigned op = seq.param(0);
        const unsigned which = seq.param(1);
        if (which == 1) return;  // the icon name is not kept
        if (op == 22) {
            if (title_stack.size() >= kMaxTitleStack) title_stack.erase(title_stack.begin());
            title_stack.push_back(title);
        } else if (op == 23 && !title_stack.empty()) {
            title = std::move(title_stack.back());
            title_stack.pop_back();
        }
    }

    // 0 and 1 select a blinking block, 2 a steady block, 3/4 an underline and 5/6 a bar. Even
    // numbers are steady. An unknown value returns before touching either the shape or blinking.
    void set_cursor_style(unsigned style) {
        switch (style) {
            case 0:
            case 1: cursor_style.shape = CursorShape::Block; break;
            case 2: cursor_style.shape = CursorShape::Block; break;
            case 3:
            case 4: cursor_style.shape = CursorShape::Underline; break;
            case 5:
            case 6: cursor_style.shape = CursorShape::Bar; break;
            default: return;
        }
        cursor_style.blink = style == 0 || style % 2 == 1;
    }

    // Sub-parameters are skipped. Only insert (4) and newline (20) are recognised.
    void ansi_modes(const ControlSequence& seq, bool on) {
        for (std::size_t i = 0; i < seq.param_count; ++i) {
            if (seq.is_sub(i)) continue;
            if (seq.params[i] == 4) modes.insert = on;
            if (seq.params[i] == 20) modes.newline = on;
        }
    }

    void private_modes(const ControlSequence& seq, bool on) {
        for (std::size_t i = 0; i < seq.param_count; ++i) {
            if (!seq.is_sub(i)) private_mode(seq.params[i], on);
        }
    }

    // Mode 5 restamps every row, since the look of every cell changes. Mode 6 homes the cursor to
    // the region or the screen. 1049 saves the cursor on the primary screen before switching, and
    // after switching back it restores that save. 1047 clears the alternate screen when leaving
    // it. 1048 saves or restores on whichever screen is active.
    void private_mode(unsigned mode, bool on) {
        switch (mode) {
            case 1: modes.application_cursor_keys = on; break;
            case 5:
                if (modes.reverse_video != on) touch_all();
                modes.reverse_video = on;
                break;
            case 6:
                modes.origin = on;
                move_to(on ? top : 0, 0);
                break;
            case 7:
                modes.autowrap = on;
                if (!on) pending_wrap = false;
                break;
            case 12: cursor_style.blink = on; break;
            case 25: cursor_style.visible = on; break;
            case 66: modes.application_keypad = on; break;
            case 1000: set_mouse(MouseTracking::Clicks, on); break;
            case 1002: set_mouse(MouseTracking::Drags, on); break;
            case 1003: set_mouse(MouseTracking::Motion, on); break;
            case 1004: modes.focus_reporting = on; break;
            case 1005: set_encoding(MouseEncoding::Utf8, on); break;
            case 1006: set_encoding(MouseEncoding::Sgr, on); break;
            case 1015: set_encoding(MouseEncoding::Urxvt, on); break;
            case 47:
                switch_screen(on, false);
                break;
            case 1047:
                if (!on && alt_active) clear_alt();
                switch_screen(on, false);
                break;
            case 1048:
                if (on) {
                    save_cursor();
                } else {
                    restore_cursor();
                }
                break;
            case 1049:
                if (on && !alt_active) {
                    save_cursor();
                    switch_screen(true, true);
                } else if (!on && alt_active) {
                    switch_screen(false, false);
                    restore_cursor();
                }
                break;
            case 2004: modes.bracketed_paste = on; break;
            case 2026: modes.synchronized_output = on; break;
            default: break;
        }
    }

    // Answers 1 for set and 2 for reset. 0 means the mode is not recognised.
    int private_mode_state(unsigned mode) const {
        auto st = [](bool v) { return v ? 1 : 2; };
        switch (mode) {
            case 1: return st(modes.application_cursor_keys);
            case 5: return st(modes.reverse_video);
            case 6: return st(modes.origin);
            case 7: return st(modes.autowrap);
            case 12: return st(cursor_style.blink);
            case 25: return st(cursor_style.visible);
            case 66: return st(modes.application_keypad);
            case 1000: return st(modes.mouse == MouseTracking::Clicks);
            case 1002: return st(modes.mouse == MouseTracking::Drags);
            case 1003: return st(modes.mouse == MouseTracking::Motion);
            case 1004: return st(modes.focus_reporting);
            case 1005: return st(modes.mouse_encoding == MouseEncoding::Utf8);
            case 1006: return st(modes.mouse_encoding == MouseEncoding::Sgr);
            case 1015: return st(modes.mouse_encoding == MouseEncoding::Urxvt);
            case 47:
            case 1047:
            case 1049: return st(alt_active);
            case 2004: return st(modes.bracketed_paste);
            case 2026: return st(modes.synchronized_output);
            default: return 0;
        }
    }

    // Turning off any tracking mode switches tracking off entirely, whichever mode was on.
    void set_mouse(MouseTracking m, bool on) {
        if (on) {
            modes.mouse = m;
        } else {
            modes.mouse = MouseTracking::None;
        }
    }

    // Turning off an encoding falls back to X10 only if that encoding is the current one.
    void set_encoding(MouseEncoding e, bool on) {
        if (on) {
            modes.mouse_encoding = e;
        } else if (modes.mouse_encoding == e) {
            modes.mouse_encoding = MouseEncoding::X10;
        }
    }

    // Erases with the pen's background. Rows are stamped by the caller (switch_screen or resize).
    void clear_alt() {
        for (Row& r : alt.rows.all()) {
            fill_cells(r.cells, blank());
            r.wrapped = false;
        }
    }

    // Switching to the screen already shown does nothing. The cursor is not moved here; mode 1049
    // saves and restores it around the switch.
    void switch_screen(bool to_alt, bool clear) {
        if (to_alt == alt_active) return;
        alt_active = to_alt;
        if (to_alt && clear) clear_alt();
        touch_all();
        last_valid = false;
    }

    // ---- SGR ----

    void sgr(const ControlSequence& seq) {
        const std::size_t n = seq.param_count;
        if (n == 0) {
            reset_pen();
            return;
        }
        for (std::size_t i = 0; i < n;) {
            if (seq.is_sub(i)) {
                ++i;
                continue;
            }
            const unsigned v = seq.params[i];
            std::size_t j = i + 1;
            while (j < n && seq.is_sub(j)) ++j;
            const std::size_t subs = j - i - 1;
            std::size_t next = j;
            auto set_attr = [&](std::uint16_t bit, bool on) {
                if (on) {
                    pen.attrs |= bit;
                } else {
                    pen.attrs &= static_cast<std::uint16_t>(~bit);
                }
            };
            auto set_underline = [&](UnderlineStyle s) {
                pen.attrs = static_cast<std::uint16_t>(
                    (pen.attrs & ~vt::kUnderlineMask) |
                    (static_cast<unsigned>(s) << vt::kUnderlineShift));
            };
            if (v == 0) {
                reset_pen();
            } else if (v == 1) {
                set_attr(vt::kBold, true);
            } else if (v == 2) {
                set_attr(vt::kFaint, true);
            } else if (v == 3) {
                set_attr(vt::kItalic, true);
            } else if (v == 4) {
                // The sub-parameter chooses the style: 0 none, 2 double, 3 curly, and any other
                // value single. A plain 4 is single.
                const unsigned style = subs > 0 ? seq.params[i + 1] : 1;
                if (style == 0) {
                    set_underline(UnderlineStyle::None);
                } else if (style == 2) {
                    set_underline(UnderlineStyle::Double);
                } else if (style == 3) {
                    set_underline(UnderlineStyle::Curly);
                } else {
                    set_underline(UnderlineStyle::Single);  // dotted and dashed too
                }
            } else if (v == 5 || v == 6) {
                set_attr(vt::kBlink, true);
            } else if (v == 7) {
                set_attr(vt::kReverse, true);
            } else if (v == 8) {
                set_attr(vt::kInvisible, true);
            } else if (v == 9) {
                set_attr(vt::kStrike, true);
            } else if (v == 21) {
                set_underline(UnderlineStyle::Double);
            } else if (v == 22) {
                // Bold and faint are both cleared by 22.
                set_attr(vt::kBold | vt::kFaint, false);
            } else if (v == 23) {
                set_attr(vt::kItalic, false);
            } else if (v == 24) {
                set_underline(UnderlineStyle::None);
            } else if (v == 25) {
                set_attr(vt::kBlink, false);
            } else if (v == 27) {
                set_attr(vt::kReverse, false);
            } else if (v == 28) {
                set_attr(vt::kInvisible, false);
            } else if (v == 29) {
                set_attr(vt::kStrike, false);
            } else if (v >= 30 && v <= 37) {
                // 30-37 map to indices 0-7, and 90-97 to 8-15; backgrounds follow the same scheme.
                pen.fg = vt::kColorIndexed | (v - 30);
            } else if (v == 39) {
                pen.fg = 0;
            } else if (v >= 40 && v <= 47) {
                pen.bg = vt::kColorIndexed | (v - 40);
            } else if (v == 49) {
                pen.bg = 0;
            } else if (v >= 90 && v <= 97) {
                pen.fg = vt::kColorIndexed | (v - 90 + 8);
            } else if (v >= 100 && v <= 107) {
                pen.bg = vt::kColorIndexed | (v - 100 + 8);
            } else if (v == 38 || v == 48 || v == 58) {
                std::optional<std::uint32_t> color;
                if (subs > 0) {
                    color = extended_color(seq, i + 1, j, true);
                } else {
                    color = extended_color(seq, j, n, false, &next);
                }
                if (color && v == 38) pen.fg = *color;
                if (color && v == 48) pen.bg = *color;
                // 58 (underline colour) is read so its numbers are not taken for attributes
            }
            // Sub-parameters already grouped above are skipped by jumping to `next`.
            i = next;
        }
    }

    // Reads "5;n" / "2;r;g;b" (or their ':' forms, with an optional colour space before r)
    // from params [from, end); `next` gets the index after what a ';' form used.
    static std::optional<std::uint32_t> extended_color(const ControlSequence& seq, std::size_t from,
                                                       std::size_t end, bool colon,
                                                       std::size_t* next = nullptr) {
        if (from >= end) {
            if (next) *next = end;
            return std::nullopt;
        }
        const unsigned kind = seq.params[from];
        if (kind == 5) {
            if (next) *next = std::min(from + 2, end);
            if (from + 1 >= end || seq.params[from + 1] > 255) return std::nullopt;
            return vt::kColorIndexed | seq.params[from + 1];
        }
        if (kind == 2) {
            std::size_t first = from + 1;
            if (colon && end - from >= 5) first = from + 2;  // 2:colourspace:r:g:b
            if (next) *next = std::min(first + 3, end);
            if (first + 3 > end) return std::nullopt;
            const unsigned r = seq.params[first];
            const unsigned g = seq.params[first + 1];
            const unsigned b = seq.params[first + 2];
            if (r > 255 || g > 255 || b > 255) return std::nullopt;
            return vt::kColorRgb | r << 16 | g << 8 | b;
        }
        if (next) *next = from + 1;
        return std::nullopt;
    }

    // Only colours and attributes reset. The link, set by OSC 8, stays.
    void reset_pen() {
        pen.fg = 0;
        pen.bg = 0;
        pen.attrs = 0;  // a hyperlink outlives SGR 0
    }

    // ---- replies ----

    void reply(std::string_view bytes) {
        if (replies.size() + bytes.size() > kMaxReplyBytes) return;
        replies.insert(replies.end(), bytes.begin(), bytes.end());
    }

    // Each 8-bit component is written twice to form the 16-bit-per-channel rgb: form, so 0xCD
    // becomes "cdcd". The reply ends with ESC backslash.
    void color_reply(std::string_view code, std::uint32_t rgb) {
        char buf[64];
        const unsigned r = (rgb >> 16) & 0xFF;
        const unsigned g = (rgb >> 8) & 0xFF;
        const unsigned b = rgb & 0xFF;
        const int len = std::snprintf(buf, sizeof buf, "\x1b]%.*s;rgb:%02x%02x/%02x%02x/%02x%02x\x1b\\",
                                      static_cast<int>(code.size()), code.data(), r, r, g, g, b, b);
        if (len > 0) reply({buf, static_cast<std::size_t>(len)});
    }

    // ---- OSC, DCS ----

    void osc_dispatch(std::span<const std::uint8_t> data, bool truncated) override {
        last_valid = false;
        const std::string_view s = as_view(data);
        const std::size_t semi = s.find(';');
        const auto code = to_number(s.substr(0, semi));
        if (!code) return;
        const std::string_view rest =
            semi == std::string_view::npos ? std::string_view{} : s.substr(semi + 1);
        switch (*code) {
            case 0:
            case 2:
                title = clean_utf8(data.subspan(semi == std::string_view::npos ? s.size() : semi + 1));
                break;
            case 4: {
                const std::vector<std::string_view> f = split_fields(rest, 1024);
                for (std::size_t i = 0; i + 1 < f.size(); i += 2) {
                    const auto index = to_number(f[i]);
                    if (index && *index <= 255 && f[i + 1] == "?") {
                        color_reply("4;" + std::to_string(*index),
                                    palette_rgb(static_cast<std::uint8_t>(*index)));
                    }
                }
                break;
            }
            case 10:
            case 11:
            case 12: {
                const std::vector<std::string_view> f = split_fields(rest, 8);
                for (std::size_t i = 0; i < f.size() && *code + i <= 12; ++i) {
                    if (f[i] != "?") continue;
                    const unsigned which = *code + static_cast<unsigned>(i);
                    color_reply(std::to_string(which),
                                which == 11 ? kDefaultBackground : kDefaultForeground);
                }
                break;
            }
            case 8: {
                if (truncated) break;
                // The hyperlink parameters come before the first ';' of `rest`, and everything
                // after it is the URI. An empty URI ends the current link.
                const std::vector<std::string_view> f = split_fields(rest, 2);
                if (f.size() < 2 || f[1].empty()) {
                    pen.link = 0;
                    break;
                }
                const std::string key = clean_utf8(
                    {reinterpret_cast<const std::uint8_t*>(f[1].data()), f[1].size()});
                pen.link = intern_link(key);
                break;
            }
            case 52: {
                if (truncated) break;
                const std::vector<std::string_view> f = split_fields(rest, 2);
                if (f.size() < 2 || f[1] == "?") break;  // reading the clipboard is never answered
                auto text = decode_base64(f[1]);
                if (!text) break;
                // An empty selection field defaults to "c". Only the latest request is kept until
                // the host takes it.
                clipboard = ClipboardRequest{f[0].empty() ? "c" : std::string(f[0]),
                                             clean_utf8({reinterpret_cast<const std::uint8_t*>(
                                                             text->data()),
                                                         text->size()})};
                break;
            }
            default: break;  // 1 (icon name), 7 (directory), 133 (prompt marks) and the rest
        }
    }

    // DCS strings are accepted and their content is ignored.
    void hook(const ControlSequence&) override { last_valid = false; }
    void put(std::uint8_t) override {}
    void unhook() override {}

    // ---- reading ----

    CellView view_of(const Cell& c) const {
        CellView v;
        if ((c.attrs & vt::kContinuation) != 0) {
            v.width = 0;
        } else {
            v.width = (c.attrs & vt::kWide) != 0 ? 2 : 1;
            if ((c.ch & vt::kGraphemeBit) != 0) {
                v.text = graphemes[c.ch & ~vt::kGraphemeBit];
            } else {
                v.text = std::u32string(1, c.ch);
            }
        }
        v.fg = unpack_color(c.fg);
        v.bg = unpack_color(c.bg);
        v.attrs = unpack_attrs(c.attrs);
        return v;
    }

    // Right halves add nothing, so a wide character is emitted once.
    void append_cell_text(std::string& out, const Cell& c) const {
        if ((c.attrs & vt::kContinuation) != 0) return;
        if ((c.ch & vt::kGraphemeBit) != 0) {
            for (char32_t m : graphemes[c.ch & ~vt::kGraphemeBit]) append_utf8(out, m);
        } else {
            append_utf8(out, c.ch);
        }
    }

    // ---- resize ----

    void resize(std::size_t new_cols, std::size_t new_rows) {
        new_cols = std::max<std::size_t>(new_cols, 1);
        new_rows = std::max<std::size_t>(new_rows, 1);
        if (new_cols == cols && new_rows == rows) return;
        ++gen;
        // The alternate screen is cut or padded: its program redraws after the size change.
        std::vector<Row> alt_rows = alt.rows.take();
        // Rows are dropped or added at the bottom and cells at the right; repair_edges blanks a
        // wide character cut by the new edge.
        alt_rows.resize(new_rows);
        for (Row& r : alt_rows) {
            r.cells.resize(new_cols, Cell{});
            repair_edges(r.cells);
            r.wrapped = false;
            r.gen = gen;
        }
        alt.rows.assign(std::move(alt_rows));
        std::size_t prow = alt_active ? primary.saved.row : row;
        std::size_t pcol = alt_active ? primary.saved.col : col;
        reflow_primary(new_cols, new_rows, prow, pcol);
        if (alt_active) {
            primary.saved.row = prow;
            primary.saved.col = pcol;
            primary.saved.pending_wrap = false;
            row = std::min(row, new_rows - 1);
            col = std::min(col, new_cols - 1);
        } else {
            row = prow;
            col = pcol;
        }
        const std::size_t old_cols = cols;
        cols = new_cols;
        rows = new_rows;
        for (Buffer* b : {&primary, &alt}) {
            b->saved.row = std::min(b->saved.row, rows - 1);
            b->saved.col = std::min(b->saved.col, cols - 1);
        }
        pending_wrap = false;
        last_valid = false;
        tabs.resize(cols);
        if (cols > old_cols) reset_tabs(old_cols);
        reset_margins();
    }

    // Rows below the cursor that are default blank and not wrapped are left out, so a mostly empty
    // screen does not push blank lines into the history. The history and the used rows are
    // reflowed together. The top of the new screen stays on the first line from the old screen,
    // unless more than a screenful follows it, or the old screen was full and the view fills from
    // the bottom. Lines above the new top go back into the history, which keeps only its newest
    // `capacity` lines.
    void reflow_primary(std::size_t new_cols, std::size_t new_rows, std::size_t& crow,
                        std::size_t& ccol) {
        std::vector<Row> screen_rows = primary.rows.take();
        // A cursor saved before an earlier resize may lie outside the screen.
        crow = std::min(crow, screen_rows.size() - 1);
        ccol = std::min(ccol, cols - 1);
        std::size_t used = crow + 1;
        for (std::size_t r = screen_rows.size(); r > used; --r) {
            const Row& line = screen_rows[r - 1];
            const bool blank_row = !line.wrapped &&
                                   std::all_of(line.cells.begin(), line.cells.end(),
                                               [](const Cell& c) { return c == Cell{}; });
            if (!blank_row) {
                used = r;
                break;
            }
        }
        std::vector<StoredLine> lines = history.take_all();
        const std::size_t hist = lines.size();
        lines.reserve(hist + used);
        for (std::size_t r = 0; r < used; ++r) {
            lines.emplace_back();
            vt::store_row(screen_rows[r], lines.back());
        }
        vt::ReflowResult res = vt::reflow(std::move(lines), hist, hist + crow, ccol, new_cols);
        const std::size_t total = res.lines.size();
        std::size_t start = res.first_old_screen;
        // For example, 24 rows, 100 history lines and all rows used, narrowed so that they become
        // 48 lines: total is 148 and first_old_screen is 100. 48 > 24, so start becomes 124.
        if (total - start > new_rows) {
            start = total - new_rows;
        } else if (used == rows) {
            // The screen was full, so it had scrolled: growing brings history back into view.
            start = total > new_rows ? total - new_rows : 0;
        }
        // These two checks keep the cursor's line on screen even when the choice above would leave
        // it off.
        if (res.cursor_line < start) start = res.cursor_line;
        if (res.cursor_line >= start + new_rows) start = res.cursor_line + 1 - new_rows;
        std::vector<StoredLine> kept(std::make_move_iterator(res.lines.begin()),
                                     std::make_move_iterator(res.lines.begin() +
                                                             static_cast<std::ptrdiff_t>(start)));
        history.assign(std::move(kept));
        // Rows past the end of the reflowed text become default blanks.
        screen_rows.assign(new_rows, Row{});
        for (std::size_t r = 0; r < new_rows; ++r) {
            if (start + r < total) {
                vt::load_row(res.lines[start + r], new_cols, screen_rows[r]);
            } else {
                screen_rows[r].cells.assign(new_cols, Cell{});
            }
            screen_rows[r].gen = gen;
        }
        primary.rows.assign(std::move(screen_rows));
        // The last visible row cannot continue on a row that is not there.
        crow = res.cursor_line - start;
        ccol = std::min(res.cursor_col, new_cols - 1);
    }
};

// ---- Terminal ---------------------------------------------------------------------------------

Terminal::Terminal(std::uint16_t cols, std::uint16_t rows, std::size_t scrollback_lines)
    : impl_(std::make_unique<Impl>(cols, rows, scrollback_lines)) {}

Terminal::~Terminal() = default;
Terminal::Terminal(Terminal&&) noexcept = default;
Terminal& Terminal::operator=(Terminal&&) noexcept = default;

// An empty chunk leaves the generation unchanged. Any other chunk bumps it, even if nothing
// changes.
void Terminal::feed(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    ++impl_->gen;
    impl_->parser.feed(bytes, *impl_);
}

void Terminal::resize(std::uint16_t cols, std::uint16_t rows) { impl_->resize(cols, rows); }

std::uint16_t Terminal::cols() const { return static_cast<std::uint16_t>(impl_->cols); }
std::uint16_t Terminal::rows() const { return static_cast<std::uint16_t>(impl_->rows); }

// Out-of-range positions give a single blank with default style instead of failing.
CellView Terminal::cell_view(std::uint16_t row, std::uint16_t col) const {
    if (row >= impl_->rows || col >= impl_->cols) {
        CellView blank;
        blank.text = U" ";
        return blank;
    }
    return impl_->view_of(impl_->screen()[row].cells[col]);
}

CursorState Terminal::cursor() const {
    CursorState c = impl_->cursor_style;
    c.row = static_cast<std::uint16_t>(impl_->row);
    c.col = static_cast<std::uint16_t>(impl_->col);
    return c;
}

bool Terminal::alternate_screen() const { return impl_->alt_active; }
std::size_t Terminal::scrollback_size() const { return impl_->history.size(); }

// Hands over every queued reply and leaves the queue empty.
std::vector<std::uint8_t> Terminal::take_replies() { return std::exchange(impl_->replies, {}); }

// Trailing spaces are trimmed. An all-space row becomes empty, because npos + 1 wraps to 0.
std::string Terminal::row_text(std::uint16_t row) const {
    std::string out;
    if (row >= impl_->rows) return out;
    for (const Cell& c : impl_->screen()[row].cells) impl_->append_cell_text(out, c);
    out.erase(out.find_last_not_of(' ') + 1);
    return out;
}

bool Terminal::row_wrapped(std::uint16_t row) const {
    return row < impl_->rows && impl_->screen()[row].wrapped;
}

// Index 0 is the oldest line. The line is loaded at its stored length, so there is no padding to
// the screen's width.
std::vector<CellView> Terminal::scrollback_line(std::size_t index) const {
    std::vector<CellView> out;
    if (index >= impl_->history.size()) return out;
    const StoredLine& line = impl_->history.at(index);
    Row row;
    vt::load_row(line, line.text.size(), row);
    out.reserve(row.cells.size());
    for (const Cell& c : row.cells) out.push_back(impl_->view_of(c));
    return out;
}

bool Terminal::scrollback_wrapped(std::size_t index) const {
    return index < impl_->history.size() && impl_->history.at(index).wrapped;
}

const std::string& Terminal::title() const { return impl_->title; }
const TerminalModes& Terminal::modes() const { return impl_->modes; }

// Cells without a link have id 0, whose entry is the empty string, so the result is empty.
std::string_view Terminal::hyperlink(std::uint16_t row, std::uint16_t col) const {
    if (row >= impl_->rows || col >= impl_->cols) return {};
    return impl_->links[impl_->screen()[row].cells[col].link];
}

std::optional<ClipboardRequest> Terminal::take_clipboard_request() {
    return std::exchange(impl_->clipboard, std::nullopt);
}

std::size_t Terminal::bell_count() const { return impl_->bells; }
std::uint64_t Terminal::generation() const { return impl_->gen; }

// Compare with a previously seen generation to find rows changed since then. Out-of-range rows
// give 0.
std::uint64_t Terminal::row_generation(std::uint16_t row) const {
    return row < impl_->rows ? impl_->screen()[row].gen : 0;
}

}  // namespace remote
