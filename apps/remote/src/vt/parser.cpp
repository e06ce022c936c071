/*
 * Turns terminal output bytes into print, execute and dispatch calls through a state machine whose
 * state, partial UTF-8 character and collected sequence persist across feed calls, so a sequence
 * may be split between chunks. feed tries three fast paths from ground (runs of printable ASCII,
 * complete CSI sequences, runs of valid multi-byte UTF-8) and hands every other byte to step. step
 * lets ground decode UTF-8 itself; other states first try the transitions of anywhere, then their
 * own handler. transition runs the exit action of the old state (OSC dispatch, DCS unhook) before
 * the entry action of the new one (clearing seq_, resetting the OSC buffer, hook). Parameters,
 * intermediates and OSC text go into fixed-size storage; overflow is flagged rather than grown.
 */
#include "vt/parser.h"

#include <algorithm>

namespace remote {

namespace {

// CAN and SUB abort a sequence and ESC starts a new one, from any state.
constexpr std::uint8_t kCan = 0x18;
constexpr std::uint8_t kSub = 0x1A;
constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kBel = 0x07;
constexpr std::uint8_t kDel = 0x7F;
constexpr char32_t kReplacement = 0xFFFD;

constexpr bool in(std::uint8_t b, std::uint8_t lo, std::uint8_t hi) {
    return b >= lo && b <= hi;
}

// C0 controls that are executed (or ignored) in place; CAN, SUB and ESC are handled by the
// transitions that apply in every state.
constexpr bool is_c0(std::uint8_t b) {
    return b <= 0x17 || b == 0x19 || in(b, 0x1C, 0x1F);
}

// Space through '~'; DEL is excluded, so it never takes the ASCII fast path.
constexpr bool is_printable_ascii(std::uint8_t b) {
    return in(b, 0x20, 0x7E);
}

}  // namespace

// Counts only parameters that is_sub does not mark, and returns 0 past the end. For "38:2:1;5m"
// params are 38, 2, 1, 5 with 2 and 1 marked, so index 0 gives 38 and index 1 gives 5.
std::uint16_t ControlSequence::param_with_subs(std::size_t index) const {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < param_count; ++i) {
        if (is_sub(i)) continue;
        if (seen == index) return params[i];
        ++seen;
    }
    return 0;
}

void Parser::feed(std::span<const std::uint8_t> bytes, ParserActions& actions) {
    const std::uint8_t* p = bytes.data();
    const std::uint8_t* const end = p + bytes.size();
    while (p != end) {
        // Fast paths start a sequence or character from scratch, so they run only when none is
        // half-read.
        if (state_ == State::Ground && utf8_need_ == 0) {
            // Most output is plain text: hand whole runs of printable ASCII over in one call.
            if (is_printable_ascii(*p)) {
                const std::uint8_t* run = p;
                do {
                    ++p;
                } while (p != end && is_printable_ascii(*p));
                actions.print_ascii({run, p});
                continue;
            }
            // At least one byte must follow "ESC [". When fast_csi gives up, ESC goes through
            // step, and entering Escape clears seq_, so the fast path's partial writes are
            // discarded before the slow path reads the same bytes again.
            if (*p == kEsc && end - p > 2 && p[1] == '[') {
                if (const std::uint8_t* next = fast_csi(p + 2, end, actions)) {
                    p = next;
                    continue;
                }
            } else if (*p >= 0xC2) {
                if (const std::uint8_t* next = fast_utf8(p, end, actions)) {
                    p = next;
                    continue;
                }
            }
        }
        step(*p++, actions);
    }
}

// A complete, well-formed CSI sequence (as the state machine would collect it without entering
// CsiIgnore and without overflowing) is read in one loop.
const std::uint8_t* Parser::fast_csi(const std::uint8_t* p, const std::uint8_t* end,
                                     ParserActions& a) {
    // Resets the same fields as clear; final is set just before dispatch.
    ControlSequence& s = seq_;
    s.sub_mask = 0;
    s.param_count = 0;
    s.intermediate_count = 0;
    s.overlong = false;
    // Only one private marker (one of < = > ?) is accepted, and only straight after '['.
    if (in(*p, 0x3C, 0x3F)) s.intermediates[s.intermediate_count++] = *p++;
    unsigned value = 0;
    bool pending = false;  // a parameter has begun (digits, or a separator before it)
    bool sub = false;      // that parameter follows ':'
    while (p != end) {
        const std::uint8_t b = *p;
        if (in(b, '0', '9')) {
            // Saturates at kMaxParamValue, so the cast to uint16_t below never wraps.
            value = std::min<unsigned>(value * 10 + (b - '0'), ControlSequence::kMaxParamValue);
            pending = true;
        } else if (b == ';' || b == ':') {
            // One slot stays free for the parameter after the last separator, so the store after
            // the loop always fits; a longer list goes to the slow path, which flags it overlong.
            if (s.param_count >= ControlSequence::kMaxParams - 1) return nullptr;
            // The mark belongs to the parameter being closed: it is a subparameter when the
            // separator before it was ':'.
            if (sub) s.sub_mask |= 1U << s.param_count;
            s.params[s.param_count++] = static_cast<std::uint16_t>(value);
            value = 0;
            // A separator makes a following parameter exist even with no digits: "1;m" yields 1
            // and 0, as close_params does on the slow path.
            pending = true;
            sub = b == ':';
        } else {
            break;
        }
        ++p;
    }
    while (p != end && in(*p, 0x20, 0x2F)) {
        if (s.intermediate_count == ControlSequence::kMaxIntermediates) return nullptr;
        s.intermediates[s.intermediate_count++] = *p++;
    }
    // A marker after parameters, a control byte, a C1 byte or the chunk's end lands here, and the
    // state machine then decides.
    if (p == end || !in(*p, 0x40, 0x7E)) return nullptr;
    // With no digits or separators, e.g. "ESC [ H", the sequence dispatches with no parameters.
    if (pending) {
        if (sub) s.sub_mask |= 1U << s.param_count;
        s.params[s.param_count++] = static_cast<std::uint16_t>(value);
    }
    s.final = *p;
    a.csi_dispatch(s);
    return p + 1;
}

// A run of complete UTF-8 characters (no C1 controls among them) goes over in one call.
const std::uint8_t* Parser::fast_utf8(const std::uint8_t* p, const std::uint8_t* end,
                                      ParserActions& a) {
    // Bounded by the stack array; a longer run continues on feed's next loop iteration.
    constexpr std::size_t kBatch = 64;
    char32_t out[kBatch];
    std::size_t n = 0;
    auto cont = [](std::uint8_t b) { return (b & 0xC0U) == 0x80; };
    while (p != end && n < kBatch && *p >= 0xC2) {
        const std::uint8_t b = *p;
        const auto left = end - p;
        char32_t cp = 0;
        int len = 0;
        if (b <= 0xDF) {
            if (left < 2 || !cont(p[1])) break;
            cp = (b & 0x1FU) << 6 | (p[1] & 0x3FU);
            // The lead byte is at least 0xC2, so this range is 0x80 to 0x9F, which the slow path
            // turns into C1 controls.
            if (cp < 0xA0) break;  // a C1 control
            len = 2;
        } else if (b <= 0xEF) {
            if (left < 3 || !cont(p[1]) || !cont(p[2])) break;
            cp = (b & 0x0FU) << 12 | (p[1] & 0x3FU) << 6 | (p[2] & 0x3FU);
            // Overlong forms and surrogates stop the batch; step then prints a replacement for
            // them.
            if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) break;
            len = 3;
        } else if (b <= 0xF4) {
            if (left < 4 || !cont(p[1]) || !cont(p[2]) || !cont(p[3])) break;
            cp = (b & 0x07U) << 18 | (p[1] & 0x3FU) << 12 | (p[2] & 0x3FU) << 6 | (p[3] & 0x3FU);
            if (cp < 0x10000 || cp > 0x10FFFF) break;
            len = 4;
        } else {
            break;
        }
        out[n++] = cp;
        p += len;
    }
    // No complete character at the start: feed falls back to step for this byte.
    if (n == 0) return nullptr;
    a.print_text({out, n});
    return p;
}

void Parser::step(std::uint8_t b, ParserActions& a) {
    if (state_ == State::Ground) {
        ground(b, a);
        return;
    }
    if (anywhere(b, a)) return;
    // clang-format off
    switch (state_) {
        // Never reached, because ground returns above; it keeps the switch exhaustive.
        case State::Ground: break;
        case State::Escape: escape(b, a); break;
        case State::EscapeIntermediate: escape_intermediate(b, a); break;
        case State::CsiEntry: csi_entry(b, a); break;
        case State::CsiParam: csi_param(b, a); break;
        case State::CsiIntermediate: csi_intermediate(b, a); break;
        case State::CsiIgnore: csi_ignore(b, a); break;
        case State::DcsEntry: dcs_entry(b, a); break;
        case State::DcsParam: dcs_param(b, a); break;
        case State::DcsIntermediate: dcs_intermediate(b, a); break;
        case State::DcsPassthrough: dcs_passthrough(b, a); break;
        case State::DcsIgnore: dcs_ignore(b, a); break;
        case State::OscString: osc_string(b, a); break;
        case State::SosPmApcString: sos_pm_apc_string(b, a); break;
    }
    // clang-format on
}

// Transitions taken from every state but ground (which decodes UTF-8 first and handles these
// itself). Raw C1 bytes count only inside control sequences: in the string states a byte
// 0x80-0x9F is part of UTF-8 text (a title, say) and must not end the string.
bool Parser::anywhere(std::uint8_t b, ParserActions& a) {
    // Leaving the state runs its exit action, so an OSC string cut off by CAN or SUB is still
    // dispatched with what it had.
    if (b == kCan || b == kSub) {
        transition(State::Ground, a);
        a.execute(b);
        return true;
    }
    if (b == kEsc) {
        transition(State::Escape, a);
        return true;
    }
    const bool string_state = state_ == State::OscString || state_ == State::DcsPassthrough ||
                              state_ == State::DcsIgnore || state_ == State::SosPmApcString;
    if (!string_state && in(b, 0x80, 0x9F)) {
        c1(b, a);
        return true;
    }
    return false;
}

// A C1 control, from a raw byte inside a sequence or decoded from UTF-8 in ground.
void Parser::c1(std::uint8_t c, ParserActions& a) {
    // clang-format off
    switch (c) {
        // 0x90, 0x9B and 0x9D open DCS, CSI and OSC; 0x98, 0x9E and 0x9F open strings whose
        // content is discarded.
        case 0x90: transition(State::DcsEntry, a); break;
        case 0x9B: transition(State::CsiEntry, a); break;
        case 0x9D: transition(State::OscString, a); break;
        case 0x98:
        case 0x9E:
        case 0x9F: transition(State::SosPmApcString, a); break;
        case 0x9C: transition(State::Ground, a); break;  // ST with nothing to terminate
        // Any other C1 control returns to ground and is executed.
        default:
            transition(State::Ground, a);
            a.execute(c);
            break;
    }
    // clang-format on
}

// The exit action runs before state_ changes, so the OSC buffer is dispatched before an entry
// action can reset it.
void Parser::transition(State next, ParserActions& a) {
    // exit action of the state being left
    if (state_ == State::OscString) {
        a.osc_dispatch({osc_.data(), osc_len_}, osc_truncated_);
    } else if (state_ == State::DcsPassthrough) {
        a.unhook();
    }
    state_ = next;
    // entry action of the state entered
    // clang-format off
    switch (next) {
        case State::Escape:
        case State::CsiEntry:
        // Each new escape, CSI or DCS starts with an empty seq_; intermediates collected after ESC
        // are not carried into a CSI.
        case State::DcsEntry: clear(); break;
        case State::OscString:
            osc_len_ = 0;
            osc_truncated_ = false;
            break;
        // hook receives the header's parameters, intermediates and final byte.
        case State::DcsPassthrough: a.hook(seq_); break;
        default: break;
    }
    // clang-format on
}

// ---- ground -------------------------------------------------------------------------------

void Parser::ground(std::uint8_t b, ParserActions& a) {
    // utf8_lo_ and utf8_hi_ hold the range the next continuation byte must fall in.
    if (utf8_need_ != 0) {
        if (in(b, utf8_lo_, utf8_hi_)) {
            utf8(b, a);
            return;
        }
        // The character was cut short: it shows as one replacement, and this byte starts afresh.
        utf8_need_ = 0;
        a.print(kReplacement);
    }
    if (b == kEsc) {
        transition(State::Escape, a);
    } else if (b < 0x20) {
        a.execute(b);  // every C0 control, CAN and SUB included, is executed in ground
    } else if (b < kDel) {
        // A single printable byte goes out through the same call as the fast path's runs.
        const std::uint8_t one[1] = {b};
        a.print_ascii(one);
    } else if (b == kDel) {
        // DEL is padding, not a character
    } else {
        // A raw byte 0x80 to 0x9F reaches utf8 with nothing pending and prints a replacement; only
        // the encoded forms C2 80 to C2 9F act as C1 controls here.
        utf8(b, a);
    }
}

void Parser::utf8(std::uint8_t b, ParserActions& a) {
    if (utf8_need_ != 0) {
        // After the first continuation byte, the narrower ranges set for E0, ED, F0 and F4 no
        // longer apply.
        utf8_cp_ = (utf8_cp_ << 6) | (b & 0x3FU);
        utf8_lo_ = 0x80;
        utf8_hi_ = 0xBF;
        if (--utf8_need_ != 0) return;
        // C2 85, for example, decodes to 0x85 and is executed through c1 instead of printed.
        if (utf8_cp_ >= 0x80 && utf8_cp_ <= 0x9F) {
            c1(static_cast<std::uint8_t>(utf8_cp_), a);
        } else {
            a.print(utf8_cp_);
        }
        return;
    }
    utf8_lo_ = 0x80;
    utf8_hi_ = 0xBF;
    if (in(b, 0xC2, 0xDF)) {
        utf8_need_ = 1;
        utf8_cp_ = b & 0x1FU;
    } else if (in(b, 0xE0, 0xEF)) {
        utf8_need_ = 2;
        utf8_cp_ = b & 0x0FU;
        // E0 80 80 would encode U+0000 in three bytes; requiring 0xA0 or more after E0 rejects it.
        if (b == 0xE0) utf8_lo_ = 0xA0;  // no overlong forms
        if (b == 0xED) utf8_hi_ = 0x9F;  // no surrogates
    } else if (in(b, 0xF0, 0xF4)) {
        utf8_need_ = 3;
        utf8_cp_ = b & 0x07U;
        if (b == 0xF0) utf8_lo_ = 0x90;  // no overlong forms
        if (b == 0xF4) utf8_hi_ = 0x8F;  // nothing past U+10FFFF
    } else {
        // 0xC0, 0xC1 and 0xF5 to 0xFF never start a character.
        a.print(kReplacement);  // a stray continuation byte or a byte that never starts one
    }
}

// ---- escape -------------------------------------------------------------------------------

void Parser::escape(std::uint8_t b, ParserActions& a) {
    // 0xDB, for instance, acts as '['.
    b &= 0x7F;  // bytes 0xA0-0xFF act as their 7-bit counterparts inside a sequence
    // A C0 control inside a sequence is executed without abandoning the sequence.
    if (is_c0(b)) {
        a.execute(b);
    } else if (in(b, 0x20, 0x2F)) {
        collect(b);
        transition(State::EscapeIntermediate, a);
    } else if (b == '[') {
        transition(State::CsiEntry, a);
    } else if (b == ']') {
        transition(State::OscString, a);
    } else if (b == 'P') {
        transition(State::DcsEntry, a);
    } else if (b == 'X' || b == '^' || b == '_') {
        transition(State::SosPmApcString, a);
    } else if (b != kDel) {
        // Any other final byte, from 0x30 to 0x7E, completes a two-byte escape sequence.
        esc_dispatch(b, a);
    }
}

void Parser::escape_intermediate(std::uint8_t b, ParserActions& a) {
    b &= 0x7F;
    if (is_c0(b)) {
        a.execute(b);
    } else if (in(b, 0x20, 0x2F)) {
        collect(b);
    } else if (b != kDel) {
        esc_dispatch(b, a);
    }
}

// ---- CSI ----------------------------------------------------------------------------------

void Parser::csi_entry(std::uint8_t b, ParserActions& a) {
    b &= 0x7F;
    if (is_c0(b)) {
        a.execute(b);
    } else if (in(b, 0x20, 0x2F)) {
        collect(b);
        transition(State::CsiIntermediate, a);
    } else if (in(b, '0', '9')) {
        param_digit(b);
        transition(State::CsiParam, a);
    } else if (b == ';' || b == ':') {
        param_separator(b);
        transition(State::CsiParam, a);
    } else if (in(b, 0x3C, 0x3F)) {
        collect(b);  // private marker
        transition(State::CsiParam, a);
    } else if (b != kDel) {
        csi_dispatch(b, a);
    }
}

void Parser::csi_param(std::uint8_t b, ParserActions& a) {
    b &= 0x7F;
    if (is_c0(b)) {
        a.execute(b);
    } else if (in(b, '0', '9')) {
        param_digit(b);
    } else if (b == ';' || b == ':') {
        param_separator(b);
    } else if (in(b, 0x3C, 0x3F)) {
        // The sequence is swallowed up to its final byte and never dispatched.
        transition(State::CsiIgnore, a);  // a marker after parameters is malformed
    } else if (in(b, 0x20, 0x2F)) {
        collect(b);
        transition(State::CsiIntermediate, a);
    } else if (b != kDel) {
        csi_dispatch(b, a);
    }
}

void Parser::csi_intermediate(std::uint8_t b, ParserActions& a) {
    b &= 0x7F;
    if (is_c0(b)) {
        a.execute(b);
    } else if (in(b, 0x20, 0x2F)) {
        collect(b);
    } else if (in(b, 0x30, 0x3F)) {
        // A parameter byte after an intermediate is likewise malformed.
        transition(State::CsiIgnore, a);
    } else if (b != kDel) {
        csi_dispatch(b, a);
    }
}

// Only a final byte ends the ignored sequence; nothing is dispatched for it.
void Parser::csi_ignore(std::uint8_t b, ParserActions& a) {
    b &= 0x7F;
    if (is_c0(b)) {
        a.execute(b);
    } else if (in(b, 0x40, 0x7E)) {
        transition(State::Ground, a);
    }
}

// ---- DCS ----------------------------------------------------------------------------------

void Parser::dcs_entry(std::uint8_t b, ParserActions& a) {
    b &= 0x7F;
    if (in(b, 0x20, 0x2F)) {
        collect(b);
        transition(State::DcsIntermediate, a);
    } else if (in(b, '0', '9')) {
        param_digit(b);
        transition(State::DcsParam, a);
    } else if (b == ';' || b == ':') {
        param_separator(b);
        transition(State::DcsParam, a);
    } else if (in(b, 0x3C, 0x3F)) {
        collect(b);
        transition(State::DcsParam, a);
    } else if (in(b, 0x40, 0x7E)) {
        // Closing first makes a trailing separator count, as it does for CSI.
        close_params();
        seq_.final = b;
        transition(State::DcsPassthrough, a);
    }
    // C0 controls and DEL are ignored while the DCS header is read
}

void Parser::dcs_param(std::uint8_t b, ParserActions& a) {
    b &= 0x7F;
    if (in(b, '0', '9')) {
        param_digit(b);
    } else if (b == ';' || b == ':') {
        param_separator(b);
    } else if (in(b, 0x3C, 0x3F)) {
        transition(State::DcsIgnore, a);
    } else if (in(b, 0x20, 0x2F)) {
        collect(b);
        transition(State::DcsIntermediate, a);
    } else if (in(b, 0x40, 0x7E)) {
        close_params();
        seq_.final = b;
        transition(State::DcsPassthrough, a);
    }
}

void Parser::dcs_intermediate(std::uint8_t b, ParserActions& a) {
    b &= 0x7F;
    if (in(b, 0x20, 0x2F)) {
        collect(b);
    } else if (in(b, 0x30, 0x3F)) {
        transition(State::DcsIgnore, a);
    } else if (in(b, 0x40, 0x7E)) {
        close_params();
        seq_.final = b;
        transition(State::DcsPassthrough, a);
    }
}

void Parser::dcs_passthrough(std::uint8_t b, ParserActions& a) {
    // Bytes go through unmasked, C1 bytes included; only ESC, CAN or SUB end passthrough, since
    // anywhere skips C1 handling in string states.
    if (b != kDel) a.put(b);
}

// Discards everything until ESC, CAN or SUB ends the string.
void Parser::dcs_ignore(std::uint8_t, ParserActions&) {}

// ---- strings ------------------------------------------------------------------------------

void Parser::osc_string(std::uint8_t b, ParserActions& a) {
    if (b == kBel) {
        transition(State::Ground, a);  // BEL ends an OSC string as ST does
    } else if (b >= 0x20 && b != kDel) {
        if (osc_len_ < osc_.size()) {
            osc_[osc_len_++] = b;
        } else {
            // Text past the buffer is dropped, and osc_dispatch is told it was truncated.
            osc_truncated_ = true;
        }
    }
}

// SOS, PM and APC content is consumed and discarded.
void Parser::sos_pm_apc_string(std::uint8_t, ParserActions&) {}

// ---- collecting ---------------------------------------------------------------------------

void Parser::clear() {
    seq_.sub_mask = 0;
    seq_.param_count = 0;
    seq_.intermediate_count = 0;
    seq_.overlong = false;
    seq_.final = 0;
    in_param_ = false;
    param_kept_ = false;
    separator_pending_ = false;
    next_is_sub_ = false;
}

// Intermediates past the array's capacity are dropped, and the sequence is flagged overlong.
void Parser::collect(std::uint8_t b) {
    if (seq_.intermediate_count < seq_.intermediates.size()) {
        seq_.intermediates[seq_.intermediate_count++] = b;
    } else {
        seq_.overlong = true;
    }
}

// A new parameter starts at 0 and takes the subparameter mark from the separator before it. When
// the array is full, param_kept_ turns false, so the parameter's digits are ignored.
void Parser::open_param() {
    if (seq_.param_count < seq_.params.size()) {
        seq_.params[seq_.param_count] = 0;
        if (next_is_sub_) seq_.sub_mask |= 1U << seq_.param_count;
        ++seq_.param_count;
        param_kept_ = true;
    } else {
        seq_.overlong = true;
        param_kept_ = false;
    }
    in_param_ = true;
    separator_pending_ = false;
    next_is_sub_ = false;
}

// Digits accumulate left to right: "12" goes 0, 1, 12, saturating at kMaxParamValue.
void Parser::param_digit(std::uint8_t b) {
    if (!in_param_) open_param();
    if (!param_kept_) return;
    std::uint16_t& v = seq_.params[seq_.param_count - 1];
    const unsigned next = v * 10U + (b - '0');
    v = static_cast<std::uint16_t>(std::min<unsigned>(next, ControlSequence::kMaxParamValue));
}

// For ";5", the separator first opens an empty parameter 0, then the 5 opens a second.
void Parser::param_separator(std::uint8_t b) {
    if (!in_param_) open_param();  // the parameter before the separator was empty
    in_param_ = false;
    separator_pending_ = true;
    next_is_sub_ = b == ':';
}

// A separator with nothing after it still ends an (empty) parameter: "1;" is two parameters.
void Parser::close_params() {
    if (separator_pending_) open_param();
    in_param_ = false;
}

// The parser is back in ground before the action runs; entering ground does not clear seq_, so the
// action still sees the whole sequence.
void Parser::csi_dispatch(std::uint8_t final, ParserActions& a) {
    close_params();
    seq_.final = final;
    transition(State::Ground, a);
    a.csi_dispatch(seq_);
}

// Only the final byte and any intermediates matter to an escape sequence; it carries no
// parameters.
void Parser::esc_dispatch(std::uint8_t final, ParserActions& a) {
    seq_.final = final;
    transition(State::Ground, a);
    a.esc_dispatch(seq_);
}

}  // namespace remote
