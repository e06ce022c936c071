/*
 * Keeps the process-wide clipboard in one function-local shared pointer that starts as an
 * in-memory clipboard; install_clipboard swaps it, and clipboard() dereferences whatever is
 * installed at that moment.
 */
#include "vorn/ui/clipboard.h"

#include <array>
#include <utility>

namespace vorn_ui {

namespace {

class MemoryClipboard final : public Clipboard {
public:
    void set_text(ClipboardKind kind, std::string_view text) override {
        // The enum value is the array index: Clipboard uses slot 0 and Selection slot 1.
        texts_[static_cast<std::size_t>(kind)] = std::string(text);
    }
    std::string text(ClipboardKind kind) const override {
        return texts_[static_cast<std::size_t>(kind)];
    }

private:
    std::array<std::string, 2> texts_;
};

std::shared_ptr<Clipboard>& slot() {
    static std::shared_ptr<Clipboard> installed = std::make_shared<MemoryClipboard>();
    return installed;
}

}  // namespace

std::shared_ptr<Clipboard> install_clipboard(std::shared_ptr<Clipboard> clipboard) {
    // A null argument installs a fresh, empty in-memory clipboard, not the one the process started
    // with.
    if (!clipboard) clipboard = std::make_shared<MemoryClipboard>();
    return std::exchange(slot(), std::move(clipboard));
}

Clipboard& clipboard() {
    return *slot();
}

}  // namespace vorn_ui
