/*
 * Wraps libvterm as a reference screen and compares a Terminal with it cell by cell.
 * VtermReference owns a VTerm together with its screen and state layers. Fed bytes go through
 * vterm_input_write, the static callbacks record cursor visibility, alternate screen, screen-wide
 * reverse mode, a bounded scrollback and any replies, and cell() turns libvterm's cells into
 * CellViews. compare_screens walks both grids row by row, stops at the first differing cell, then
 * checks cursor, screen in use and reverse video in that order, and on failure prints both screens
 * row by row.
 */
#include "vterm_reference.h"

#include <vterm.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "vt/utf8.h"

namespace remote::vt_testing {
namespace {

// Upper bound on the scrollback deque; sb_pushline drops the oldest line once a push takes it past
// this count.
constexpr std::size_t kScrollbackLines = 10000;
constexpr std::uint32_t kWideContinuation = 0xFFFFFFFFu;  // libvterm's right half of a wide cell

// libvterm marks default foreground and background separately, so `foreground` picks which default
// test applies; a default colour becomes the value-initialized TermColor.
TermColor color_of(const VTermColor& c, bool foreground) {
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return {};
    if (VTERM_COLOR_IS_INDEXED(&c)) return {ColorKind::Indexed, c.indexed.idx, 0, 0, 0};
    return {ColorKind::Rgb, 0, c.rgb.red, c.rgb.green, c.rgb.blue};
}


// Readable colour for failure messages, e.g. an indexed colour 4 reads "index 4" and red 255, 0, 0
// reads "rgb(255,0,0)".
std::string color_text(const TermColor& c) {
    switch (c.kind) {
        case ColorKind::Default:
            return "default";
        case ColorKind::Indexed:
            return "index " + std::to_string(c.index);
        case ColorKind::Rgb:
            return "rgb(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," +
                   std::to_string(c.b) + ")";
    }
    // Reached only when `kind` holds a value outside the three enumerators.
    return "?";
}

// Describes a cell for a failure message: the text, its code points, width, colours and each
// attribute that is set, e.g. "\"é\" (U+00E9) width 1, fg default, bg default, bold".
std::string cell_text(const CellView& c) {
    std::string out = "\"";
    for (char32_t ch : c.text) append_utf8(out, ch);
    out += "\" (";
    for (std::size_t i = 0; i < c.text.size(); ++i) {
        char hex[16];
        // The space goes only between code points, so a base with a combining mark reads "U+0065
        // U+0301"; %04X pads to at least four hex digits.
        std::snprintf(hex, sizeof hex, "%sU+%04X", i ? " " : "", static_cast<unsigned>(c.text[i]));
        out += hex;
    }
    out += ") width " + std::to_string(c.width) + ", fg " + color_text(c.fg) + ", bg " +
           color_text(c.bg);
    const CellAttrs& a = c.attrs;
    // Underline is one enum value, so at most one of the three underline names can be printed.
    const std::pair<bool, const char*> flags[] = {
        {a.bold, "bold"},       {a.faint, "faint"},         {a.italic, "italic"},
        {a.blink, "blink"},     {a.reverse, "reverse"},     {a.invisible, "invisible"},
        {a.strike, "strike"},   {a.underline == UnderlineStyle::Single, "underline"},
        {a.underline == UnderlineStyle::Double, "double-underline"},
        {a.underline == UnderlineStyle::Curly, "curly-underline"},
    };
    for (const auto& [on, name] : flags) {
        if (on) out += std::string(", ") + name;
    }
    return out;
}

std::string cursor_text(const CursorState& c) {
    return "row " + std::to_string(c.row) + " col " + std::to_string(c.col) +
           (c.visible ? " visible" : " hidden");
}

// DEC special graphics as xterm maps them (0x5F blank, 0x79 and 0x7A less/greater than or
// equal) beside libvterm's choices (an underscore, the slanted forms).
bool same_glyph(const CellView& ours, const CellView& ref) {
    // Each pair is (ours, libvterm), and only that direction matches: ours showing U+2A7D where
    // libvterm shows U+2264 still counts as a difference.
    static constexpr std::pair<char32_t, char32_t> kPairs[] = {
        {U'\u00A0', U'_'}, {U'\u2264', U'\u2A7D'}, {U'\u2265', U'\u2A7E'}};
    for (const auto& [x, v] : kPairs) {
        if (ours.text == std::u32string(1, x) && ref.text == std::u32string(1, v)) return true;
    }
    return false;
}

// Whether the two cells differ in what the comparison looks at; names the first such field.
const char* cell_difference(const CellView& ours, const CellView& ref, bool ref_erased,
                            std::span<const Skip> skips) {
    // Linear search; skip lists hold a handful of entries.
    auto skipped = [&](Skip s) { return std::find(skips.begin(), skips.end(), s) != skips.end(); };
    // Returns before any other check, so a U+FFFD cell of ours passes whatever libvterm holds
    // there, width and attributes included.
    if (skipped(Skip::InvalidUtf8) && ours.text == U"\uFFFD") return nullptr;
    // Text is compared first, so a glyph mismatch is named even when width or colours also differ.
    if (ours.text != ref.text && !(skipped(Skip::DecGraphicsGlyphs) && same_glyph(ours, ref))) {
        return "character";
    }
    if (ours.width != ref.width) return "width";
    if (ref.width == 0) return nullptr;  // the right half of a wide character has nothing else
    if (ours.bg != ref.bg) return "background";
    // An erased cell still has its background compared above; only the foreground and attributes
    // after this point are waived.
    if (ref_erased && skipped(Skip::ErasedCellPen)) return nullptr;
    if (ours.fg != ref.fg) return "foreground";
    const CellAttrs& a = ours.attrs;
    const CellAttrs& b = ref.attrs;
    if (a.bold != b.bold) return "bold";
    // Faint and invisible are compared only when the test has not listed them as skipped.
    if (!skipped(Skip::Faint) && a.faint != b.faint) return "faint";
    if (a.italic != b.italic) return "italic";
    if (a.blink != b.blink) return "blink";
    if (a.reverse != b.reverse) return "reverse";
    if (!skipped(Skip::Invisible) && a.invisible != b.invisible) return "invisible";
    if (a.strike != b.strike) return "strike";
    if (a.underline != b.underline) return "underline";
    return nullptr;
}

// Returns a parameter fragment that begins with ';', to be appended after "\x1b[0"; e.g. indexed
// foreground 196 gives ";38;5;196", RGB background 10, 20, 30 gives ";48;2;10;20;30".
std::string color_sgr(const VTermColor& c, bool foreground) {
    const char* base = foreground ? "38" : "48";
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) {
        return foreground ? ";39" : ";49";
    }
    if (VTERM_COLOR_IS_INDEXED(&c)) {
        return std::string(";") + base + ";5;" + std::to_string(c.indexed.idx);
    }
    return std::string(";") + base + ";2;" + std::to_string(c.rgb.red) + ";" +
           std::to_string(c.rgb.green) + ";" + std::to_string(c.rgb.blue);
}

// The SGR sequence that sets libvterm's pen back to what it is now.
std::string pen_sgr(const VTermState* state) {
    // Reads one pen attribute into a zeroed VTermValue.
    auto get = [&](VTermAttr attr) {
        VTermValue v{};
        vterm_state_get_penattr(state, attr, &v);
        return v;
    };
    // The leading 0 resets everything first, so replaying the sequence sets exactly the captured
    // pen and nothing left over.
    std::string sgr = "\x1b[0";
    if (get(VTERM_ATTR_BOLD).boolean) sgr += ";1";
    switch (get(VTERM_ATTR_UNDERLINE).number) {
        case VTERM_UNDERLINE_SINGLE:
            sgr += ";4";
            break;
        case VTERM_UNDERLINE_DOUBLE:
            sgr += ";21";
            break;
        case VTERM_UNDERLINE_CURLY:
            // The colon subparameter 4:3 selects the curly underline style.
            sgr += ";4:3";
            break;
        default:
            break;
    }
    if (get(VTERM_ATTR_ITALIC).boolean) sgr += ";3";
    if (get(VTERM_ATTR_BLINK).boolean) sgr += ";5";
    if (get(VTERM_ATTR_REVERSE).boolean) sgr += ";7";
    if (get(VTERM_ATTR_STRIKE).boolean) sgr += ";9";
    // Alternate font n maps to SGR 10+n, e.g. font 2 gives ";12"; font 0 needs nothing because the
    // reset already selects it.
    if (const int f = get(VTERM_ATTR_FONT).number; f > 0) sgr += ";" + std::to_string(10 + f);
    sgr += color_sgr(get(VTERM_ATTR_FOREGROUND).color, true);
    sgr += color_sgr(get(VTERM_ATTR_BACKGROUND).color, false);
    return sgr + "m";
}

}  // namespace

// Static functions with the C signatures libvterm calls; `user` is the VtermReference registered
// in the constructor, and nesting the struct lets them write its private members.
struct VtermReference::Callbacks {
    static int settermprop(VTermProp prop, VTermValue* val, void* user) {
        auto* self = static_cast<VtermReference*>(user);
        switch (prop) {
            case VTERM_PROP_CURSORVISIBLE:
                self->cursor_visible_ = val->boolean != 0;
                break;
            case VTERM_PROP_ALTSCREEN:
                self->altscreen_ = val->boolean != 0;
                break;
            case VTERM_PROP_REVERSE:
                self->reverse_ = val->boolean != 0;
                break;
            default:
                break;
        }
        return 1;
    }
    // Lines scrolled off the top are kept, and come back when the screen grows taller, as xterm
    // shows them.
    static int sb_pushline(int cols, const VTermScreenCell* cells, void* user) {
        auto* self = static_cast<VtermReference*>(user);
        // Cells are stored as raw bytes, so sb_popline can restore them with memcpy.
        const auto* raw = reinterpret_cast<const std::uint8_t*>(cells);
        self->scrollback_.emplace_back(raw, raw + sizeof(VTermScreenCell) * cols);
        if (self->scrollback_.size() > kScrollbackLines) self->scrollback_.pop_front();
        return 1;
    }
    static int sb_popline(int cols, VTermScreenCell* cells, void* user) {
        auto* self = static_cast<VtermReference*>(user);
        if (self->scrollback_.empty()) return 0;
        const std::vector<std::uint8_t>& line = self->scrollback_.back();
        // A stored line can be narrower or wider than the current width: saved at 80 and restored
        // at 100 columns, 80 cells are copied and 20 are blank in the default colours; a wider
        // line is cut off at `cols`.
        const std::size_t have = line.size() / sizeof(VTermScreenCell);
        VTermScreenCell blank{};
        blank.width = 1;
        vterm_state_get_default_colors(self->state_, &blank.fg, &blank.bg);
        for (int i = 0; i < cols; ++i) {
            if (static_cast<std::size_t>(i) < have) {
                std::memcpy(&cells[i], line.data() + i * sizeof(VTermScreenCell),
                            sizeof(VTermScreenCell));
            } else {
                cells[i] = blank;
            }
        }
        // Taken from the back, so the most recently pushed line returns first, the reverse of the
        // push order.
        self->scrollback_.pop_back();
        return 1;
    }
    static void output(const char* s, std::size_t len, void* user) {
        // Accumulates until take_replies empties it.
        static_cast<VtermReference*>(user)->replies_.append(s, len);
    }
};

VtermReference::VtermReference(std::uint16_t cols, std::uint16_t rows)
    : cols_(cols), rows_(rows) {
    // libvterm takes rows before columns.
    vt_ = vterm_new(rows, cols);
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(vt_, &Callbacks::output, this);
    screen_ = vterm_obtain_screen(vt_);
    state_ = vterm_obtain_state(vt_);
    // Static and shared by every instance; per-instance state travels through the `this` user
    // pointer, which stays valid because the class cannot be copied.
    static const VTermScreenCallbacks callbacks = {
        .damage = nullptr,
        .moverect = nullptr,
        .movecursor = nullptr,
        .settermprop = &Callbacks::settermprop,
        .bell = nullptr,
        .resize = nullptr,
        .sb_pushline = &Callbacks::sb_pushline,
        .sb_popline = &Callbacks::sb_popline,
    };
    vterm_screen_set_callbacks(screen_, &callbacks, this);
    // The alternate screen is enabled before the hard reset so the reset starts from a state that
    // includes it.
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);
}

// The screen and state layers are owned by vt_, so freeing it releases all three.
VtermReference::~VtermReference() { vterm_free(vt_); }

void VtermReference::feed(std::span<const std::uint8_t> bytes) {
    vterm_input_write(vt_, reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void VtermReference::resize(std::uint16_t cols, std::uint16_t rows) {
    // Order matters: capture the pen, reset it with SGR 0, resize so new cells take default
    // colours, then replay the captured pen.
    const std::string pen = pen_sgr(state_);
    feed_text("\x1b[m");
    cols_ = cols;
    rows_ = rows;
    vterm_set_size(vt_, rows, cols);
    feed_text(pen);
}

void VtermReference::feed_text(std::string_view text) {
    vterm_input_write(vt_, text.data(), text.size());
}

CursorState VtermReference::cursor() const {
    VTermPos pos;
    vterm_state_get_cursorpos(state_, &pos);
    CursorState c;
    c.row = static_cast<std::uint16_t>(pos.row);
    // A column past the last one reads as the last, e.g. col 80 on an 80-column screen reports 79.
    c.col = static_cast<std::uint16_t>(std::min<int>(pos.col, cols_ - 1));
    c.visible = cursor_visible_;
    return c;
}

// `erased` must point at a bool; it is written on every call.
CellView VtermReference::cell(std::uint16_t row, std::uint16_t col, bool* erased) const {
    VTermScreenCell raw{};
    vterm_screen_get_cell(screen_, VTermPos{row, col}, &raw);
    CellView c;
    *erased = raw.chars[0] == 0;
    // The right half of a wide character: width 0 and empty text, nothing else filled in.
    if (raw.chars[0] == kWideContinuation) {
        c.width = 0;
        return c;
    }
    // A cell holding no character reads as a single space, matching how an erased cell looks.
    if (raw.chars[0] == 0) {
        c.text = U" ";
    } else {
        // Copies the base character and any combining characters up to the first zero or the
        // per-cell limit.
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && raw.chars[i] != 0; ++i) {
            c.text += static_cast<char32_t>(raw.chars[i]);
        }
    }
    // Any width other than 2 is treated as 1.
    c.width = raw.width == 2 ? 2 : 1;
    c.fg = color_of(raw.fg, true);
    c.bg = color_of(raw.bg, false);
    c.attrs.bold = raw.attrs.bold;
    c.attrs.italic = raw.attrs.italic;
    c.attrs.blink = raw.attrs.blink;
    // libvterm folds the screen-wide reverse mode (DECSCNM) into every cell it hands out; the
    // mode is compared on its own, the cell keeps its own attribute.
    c.attrs.reverse = (raw.attrs.reverse != 0) != reverse_;
    c.attrs.strike = raw.attrs.strike;
    c.attrs.underline = static_cast<UnderlineStyle>(raw.attrs.underline);
    return c;
}

std::string VtermReference::row_text(std::uint16_t row) const {
    std::string out;
    for (std::uint16_t col = 0; col < cols_; ++col) {
        bool erased = false;
        // The erased flag is not needed here; erased cells contribute their space like any other.
        for (char32_t ch : cell(row, col, &erased).text) append_utf8(out, ch);
    }
    // On an all-space row find_last_not_of returns npos, npos + 1 wraps to 0, and the whole string
    // is erased.
    out.erase(out.find_last_not_of(' ') + 1);
    return out;
}

// Hands back everything collected so far and leaves the buffer empty.
std::string VtermReference::take_replies() { return std::exchange(replies_, {}); }

std::string compare_screens(const Terminal& ours, const VtermReference& reference,
                            std::span<const Skip> skips, std::span<const std::uint16_t> skipped_rows) {
    std::string problem;
    // A size mismatch sets `problem`, which stops the cell loop and all later checks, so only the
    // size is reported before the dumps.
    if (ours.cols() != reference.cols() || ours.rows() != reference.rows()) {
        problem = "size: ours " + std::to_string(ours.cols()) + "x" + std::to_string(ours.rows()) +
                  ", libvterm " + std::to_string(reference.cols()) + "x" +
                  std::to_string(reference.rows());
    }
    // Only the area both screens share is compared.
    const std::uint16_t rows = std::min(ours.rows(), reference.rows());
    const std::uint16_t cols = std::min(ours.cols(), reference.cols());
    // The inner break ends the row and the non-empty `problem` ends the outer loop, so only the
    // first differing cell is reported.
    for (std::uint16_t r = 0; r < rows && problem.empty(); ++r) {
        if (std::find(skipped_rows.begin(), skipped_rows.end(), r) != skipped_rows.end()) continue;
        for (std::uint16_t c = 0; c < cols; ++c) {
            bool erased = false;
            const CellView ref = reference.cell(r, c, &erased);
            const CellView mine = ours.cell_view(r, c);
            if (const char* what = cell_difference(mine, ref, erased, skips)) {
                problem = std::string("first differing cell: row ") + std::to_string(r) +
                          " col " + std::to_string(c) + " (" + what + ")\n  ours:    " +
                          cell_text(mine) + "\n  libvterm: " + cell_text(ref) +
                          (erased ? " (erased)" : "");
                break;
            }
        }
    }
    // Both cursors are read even after a difference, because the dump headers below show them.
    const CursorState a = ours.cursor();
    const CursorState b = reference.cursor();
    const bool cursor_skipped = std::find(skips.begin(), skips.end(), Skip::Cursor) != skips.end();
    // Each later check runs only while nothing has been found, so at most one problem is reported.
    if (problem.empty() && !cursor_skipped &&
        (a.row != b.row || a.col != b.col || a.visible != b.visible)) {
        problem = "cursor: ours " + cursor_text(a) + ", libvterm " + cursor_text(b);
    }
    if (problem.empty() && ours.alternate_screen() != reference.alternate_screen()) {
        problem = std::string("screen in use: ours ") +
                  (ours.alternate_screen() ? "alternate" : "primary") + ", libvterm " +
                  (reference.alternate_screen() ? "alternate" : "primary");
    }
    if (problem.empty() && ours.modes().reverse_video != reference.reverse_video()) {
        problem = std::string("reverse video (DECSCNM): ours ") +
                  (ours.modes().reverse_video ? "on" : "off") + ", libvterm " +
                  (reference.reverse_video() ? "on" : "off");
    }
    // An empty string means the screens agree.
    if (problem.empty()) return {};

    std::string out = problem + "\n  ours (cursor " + cursor_text(a) + "):\n";
    for (std::uint16_t r = 0; r < ours.rows(); ++r) {
        char num[8];
        // Row numbers are right-aligned in three characters, so row 5 prints as "     5|" followed
        // by the row text.
        std::snprintf(num, sizeof num, "%3u", static_cast<unsigned>(r));
        out += std::string("   ") + num + "|" + ours.row_text(r) + "\n";
    }
    out += "  libvterm (cursor " + cursor_text(b) + "):\n";
    // Each screen is dumped at its own row count, so a size mismatch still shows every row of
    // both.
    for (std::uint16_t r = 0; r < reference.rows(); ++r) {
        char num[8];
        std::snprintf(num, sizeof num, "%3u", static_cast<unsigned>(r));
        out += std::string("   ") + num + "|" + reference.row_text(r) + "\n";
    }
    return out;
}

}  // namespace remote::vt_testing
