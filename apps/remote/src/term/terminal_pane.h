#pragma once
// The SSH terminal as the window shows it: the font size the user zoomed to, and from it the
// cells and the grid that fills the session's surface. UI thread only.

#include "vorn/ui/geometry.h"
#include "vorn/ui/input.h"
#include "vt/terminal_view.h"

namespace remote::term {

inline constexpr double kMinFontSize = 8;
inline constexpr double kMaxFontSize = 32;

class TerminalPane {
  public:
    [[nodiscard]] double font_size() const { return font_size_; }
    // Measured on every call: the platform installs the real font metrics after start-up.
    [[nodiscard]] TerminalCells cells() const { return terminal_cells(font_size_); }
    [[nodiscard]] TerminalGrid grid_for(const vorn_ui::Rect& surface) const {
        return terminal_grid(surface, cells());
    }

    // Control with = or + (larger), - (smaller) or 0 (the default size), one point a step within
    // 8 to 32 points. True when the key is one of these, also at a limit, so that it never
    // reaches the shell either way.
    bool zoom_key(const vorn_ui::KeyEvent& key);

  private:
    double font_size_ = kTerminalFontSize;
};

}  // namespace remote::term
