#include "vt/keys.h"

#include <string>
#include <string_view>

namespace remote {

namespace {

using Bytes = std::vector<std::uint8_t>;
using vorn_ui::NamedKey;

constexpr std::uint8_t kEsc = 0x1B;

Bytes bytes(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// xterm's modifier parameter: 1 plus Shift 1, Alt 2, Control 4; 1 alone means none. Super never
// reaches the remote side's keys.
int modifier_parameter(const vorn_ui::Modifiers& m) {
    return 1 + (m.shift ? 1 : 0) + (m.alt ? 2 : 0) + (m.control ? 4 : 0);
}

// Cursor keys, Home and End: SS3 X in application cursor mode, CSI X otherwise; with modifiers
// CSI 1 ; m X in either mode.
Bytes cursor_key(char final, int modifiers, bool application) {
    if (modifiers > 1) return bytes("\x1b[1;" + std::to_string(modifiers) + final);
    return Bytes{kEsc, static_cast<std::uint8_t>(application ? 'O' : '['),
                 static_cast<std::uint8_t>(final)};
}

// F1 to F4: SS3 P..S, with modifiers CSI 1 ; m P..S.
Bytes pf_key(char final, int modifiers) {
    if (modifiers > 1) return bytes("\x1b[1;" + std::to_string(modifiers) + final);
    return Bytes{kEsc, 'O', static_cast<std::uint8_t>(final)};
}

// Editing keys and F5 to F12: CSI n ~, with modifiers CSI n ; m ~.
Bytes tilde_key(int number, int modifiers) {
    std::string s = "\x1b[" + std::to_string(number);
    if (modifiers > 1) s += ";" + std::to_string(modifiers);
    s += '~';
    return bytes(s);
}

Bytes with_alt(Bytes b, bool alt) {
    if (alt) b.insert(b.begin(), kEsc);
    return b;
}

std::optional<Bytes> encode_named(const vorn_ui::KeyEvent& event, NamedKey key,
                                  const TerminalModes& modes) {
    const vorn_ui::Modifiers& m = event.modifiers;
    const int mods = modifier_parameter(m);
    const bool app_cursor = modes.application_cursor_keys;
    switch (key) {
        case NamedKey::Enter:
            // The keypad's Enter in application keypad mode is SS3 M; otherwise CR (CR LF in
            // newline mode), which the pty turns into a newline.
            if (modes.application_keypad && event.code == "NumpadEnter" && !m.alt) {
                return Bytes{kEsc, 'O', 'M'};
            }
            return with_alt(modes.newline ? Bytes{0x0D, 0x0A} : Bytes{0x0D}, m.alt);
        case NamedKey::Tab:
            if (m.shift) return bytes("\x1b[Z");  // back-tab
            return with_alt(Bytes{0x09}, m.alt);
        case NamedKey::Space:
            return with_alt(Bytes{static_cast<std::uint8_t>(m.control ? 0x00 : 0x20)}, m.alt);
        case NamedKey::Backspace:
            // DEL, what shells bind to erasing a character; Control+Backspace is BS, which
            // many programs bind to erasing a word.
            return with_alt(Bytes{static_cast<std::uint8_t>(m.control ? 0x08 : 0x7F)}, m.alt);
        case NamedKey::Escape: return with_alt(Bytes{kEsc}, m.alt);
        case NamedKey::ArrowUp: return cursor_key('A', mods, app_cursor);
        case NamedKey::ArrowDown: return cursor_key('B', mods, app_cursor);
        case NamedKey::ArrowRight: return cursor_key('C', mods, app_cursor);
        case NamedKey::ArrowLeft: return cursor_key('D', mods, app_cursor);
        case NamedKey::Home: return cursor_key('H', mods, app_cursor);
        case NamedKey::End: return cursor_key('F', mods, app_cursor);
        case NamedKey::Insert: return tilde_key(2, mods);
        case NamedKey::Delete: return tilde_key(3, mods);
        case NamedKey::PageUp: return tilde_key(5, mods);
        case NamedKey::PageDown: return tilde_key(6, mods);
        case NamedKey::F1: return pf_key('P', mods);
        case NamedKey::F2: return pf_key('Q', mods);
        case NamedKey::F3: return pf_key('R', mods);
        case NamedKey::F4: return pf_key('S', mods);
        case NamedKey::F5: return tilde_key(15, mods);
        case NamedKey::F6: return tilde_key(17, mods);
        case NamedKey::F7: return tilde_key(18, mods);
        case NamedKey::F8: return tilde_key(19, mods);
        case NamedKey::F9: return tilde_key(20, mods);
        case NamedKey::F10: return tilde_key(21, mods);
        case NamedKey::F11: return tilde_key(23, mods);
        case NamedKey::F12: return tilde_key(24, mods);
        default: break;
    }
    // Lone modifiers, locks and the like have no bytes; anything else sends its text.
    if (event.text.empty()) return std::nullopt;
    return with_alt(bytes(event.text), m.alt);
}

// Control with a character, as xterm maps it: a letter (with or without Shift) is its control
// byte, and so are @ [ \ ] ^ _ ? and the digits 2 to 8 that stand for them on a keyboard.
std::optional<std::uint8_t> control_byte(const std::string& key) {
    if (key.size() != 1) return std::nullopt;
    const char c = key.front();
    if (c >= 'a' && c <= 'z') return static_cast<std::uint8_t>(c - 'a' + 1);
    if (c >= 'A' && c <= 'Z') return static_cast<std::uint8_t>(c - 'A' + 1);
    switch (c) {
        case '@': case '2': case ' ': return 0x00;
        case '[': case '3': return 0x1B;
        case '\\': case '4': return 0x1C;
        case ']': case '5': return 0x1D;
        case '^': case '6': case '~': return 0x1E;
        case '_': case '7': case '/': return 0x1F;
        case '?': case '8': return 0x7F;
        default: return std::nullopt;
    }
}

// Control chords become control bytes; other characters send their text (the key string when
// the platform gave none). Alt puts ESC in front.
std::optional<Bytes> encode_character(const std::string& key, const std::string& text,
                                      const vorn_ui::Modifiers& m) {
    if (m.control) {
        if (key.empty()) return std::nullopt;
        if (const auto byte = control_byte(key)) return with_alt(Bytes{*byte}, m.alt);
    }
    // With Control held, text that is a control byte comes from a chord mapped above or none.
    const bool control_text = m.control && !text.empty() && static_cast<unsigned char>(text[0]) < 0x20;
    const std::string& chosen = text.empty() || control_text ? key : text;
    if (chosen.empty()) return std::nullopt;
    return with_alt(bytes(chosen), m.alt);
}

}  // namespace

std::optional<std::vector<std::uint8_t>> encode_key(const vorn_ui::KeyEvent& event,
                                                    const TerminalModes& modes) {
    if (!event.pressed) return std::nullopt;
    if (const NamedKey* named = event.named()) return encode_named(event, *named, modes);
    return encode_character(*event.character(), event.text, event.modifiers);
}

}  // namespace remote
