#pragma once
// The system clipboard and, on X11, the primary selection, as plain UTF-8 text. The platform
// installs the real one at start-up; without it a clipboard kept in memory serves, so views and
// their tests run without a toolkit. UI thread only.

#include <memory>
#include <string>
#include <string_view>

namespace vorn_ui {

enum class ClipboardKind : unsigned char {
    Clipboard,  // what copy and paste use
    Selection,  // the primary selection: what is selected, pasted with the middle button
};

class Clipboard {
public:
    virtual ~Clipboard() = default;
    virtual void set_text(ClipboardKind kind, std::string_view text) = 0;
    // Empty when the kind holds no text (or the platform has no primary selection).
    virtual std::string text(ClipboardKind kind) const = 0;
};

// Replaces the process-wide clipboard; the previous one is returned. nullptr restores the one
// kept in memory.
std::shared_ptr<Clipboard> install_clipboard(std::shared_ptr<Clipboard> clipboard);
Clipboard& clipboard();

}  // namespace vorn_ui
