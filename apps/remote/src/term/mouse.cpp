/*
 * Turns one pointer event into the bytes a terminal program asked for. The tracking mode first
 * decides whether the event is reported at all. The action, button and modifiers then make an
 * xterm-style button code. That code and the 1-based cell are written in the program's chosen
 * encoding. Nothing is returned for filtered events, for an Other button, or for a cell the legacy
 * encodings cannot hold.
 */
#include "term/mouse.h"

#include "vt/utf8.h"

namespace remote::term {

std::optional<std::string> mouse_report(const MouseEvent& event, const TerminalModes& modes) {
    if (modes.mouse == MouseTracking::None) return std::nullopt;
    // Clicks tracking reports no motion, and Drags reports motion only while a button is held; any
    // tracking mode reports presses, releases and wheel turns.
    if (event.action == MouseAction::Motion) {
        if (modes.mouse == MouseTracking::Clicks) return std::nullopt;
        if (modes.mouse == MouseTracking::Drags && !event.button) return std::nullopt;
    }
    unsigned code = 0;
    switch (event.action) {
        case MouseAction::WheelUp: code = 64; break;
        case MouseAction::WheelDown: code = 65; break;
        default:
            if (!event.button) {
                code = 3;  // motion with no button held
            } else {
                switch (*event.button) {
                    case vorn_ui::PointerButton::Primary: code = 0; break;
                    case vorn_ui::PointerButton::Middle: code = 1; break;
                    case vorn_ui::PointerButton::Secondary: code = 2; break;
                    case vorn_ui::PointerButton::Other: return std::nullopt;
                }
            }
            break;
    }
    // Motion and modifiers add bit flags to the base code, so a Primary drag with Shift and
    // Control gives 0 + 32 + 4 + 16 = 52.
    if (event.action == MouseAction::Motion) code += 32;
    if (event.modifiers.shift) code += 4;
    if (event.modifiers.alt) code += 8;
    if (event.modifiers.control) code += 16;
    const bool release = event.action == MouseAction::Release;
    // Reports count cells from 1, so the top-left cell (row 0, col 0) is sent as 1;1.
    const unsigned x = event.col + 1u;
    const unsigned y = event.row + 1u;

    switch (modes.mouse_encoding) {
        case MouseEncoding::Sgr:
            // The button stays named on release; the final letter tells press from release.
            return "\x1b[<" + std::to_string(code) + ";" + std::to_string(x) + ";" +
                   std::to_string(y) + (release ? "m" : "M");
        case MouseEncoding::Urxvt:
            // A release sets the low two bits to 3, keeping the modifier and motion bits; a Middle
            // release with Control goes from 17 to 19 and is sent as the decimal 51.
            if (release) code = (code & ~3u) | 3u;
            return "\x1b[" + std::to_string(code + 32) + ";" + std::to_string(x) + ";" +
                   std::to_string(y) + "M";
        case MouseEncoding::X10:
        case MouseEncoding::Utf8: {
            if (release) code = (code & ~3u) | 3u;  // a release does not say which button
            // Each coordinate is sent as 32 plus its value, so a single byte stops at 223 (255 -
            // 32), and UTF-8 mode stops at 2015 so that 32 + x stays within two-byte UTF-8 (at
            // most 2047).
            const unsigned limit = modes.mouse_encoding == MouseEncoding::Utf8 ? 2015 : 223;
            if (x > limit || y > limit) return std::nullopt;  // not expressible
            std::string out = "\x1b[M";
            // The largest code here is a wheel with all three modifiers, 65 + 28 = 93, so this
            // byte never goes past 125.
            out += static_cast<char>(32 + code);
            if (modes.mouse_encoding == MouseEncoding::Utf8) {
                append_utf8(out, static_cast<char32_t>(32 + x));
                append_utf8(out, static_cast<char32_t>(32 + y));
            } else {
                out += static_cast<char>(32 + x);
                out += static_cast<char>(32 + y);
            }
            return out;
        }
    }
    // Reached only for an encoding value outside the enumerators handled above.
    return std::nullopt;
}

}  // namespace remote::term
