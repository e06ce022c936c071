#pragma once
// The clipboard service on QClipboard: its Clipboard and Selection modes. Needs a running
// QGuiApplication; UI thread only.

#include "vorn/ui/clipboard.h"

namespace vorn_ui::qt {

class QtClipboard final : public Clipboard {
public:
    void set_text(ClipboardKind kind, std::string_view text) override;
    std::string text(ClipboardKind kind) const override;
};

}  // namespace vorn_ui::qt
