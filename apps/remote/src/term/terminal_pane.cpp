#include "term/terminal_pane.h"

#include <algorithm>
#include <string>

namespace remote::term {

bool TerminalPane::zoom_key(const vorn_ui::KeyEvent& key) {
    const std::string* character = key.character();
    const vorn_ui::Modifiers& m = key.modifiers;
    if (!key.pressed || !character || !m.control || m.alt || m.super) return false;
    double wanted = font_size_;
    if (*character == "=" || *character == "+") {
        wanted = font_size_ + 1;
    } else if (*character == "-") {
        wanted = font_size_ - 1;
    } else if (*character == "0") {
        wanted = kTerminalFontSize;
    } else {
        return false;
    }
    font_size_ = std::clamp(wanted, kMinFontSize, kMaxFontSize);
    return true;
}

}  // namespace remote::term
