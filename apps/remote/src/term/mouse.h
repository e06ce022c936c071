#pragma once
// Mouse reports for a program that turned on mouse tracking, in the encoding it chose. A pure
// function; safe on any thread.

#include <cstdint>
#include <optional>
#include <string>

#include "vorn/ui/input.h"
#include "vt/terminal.h"

namespace remote::term {

enum class MouseAction : std::uint8_t { Press, Release, Motion, WheelUp, WheelDown };

struct MouseEvent {
    MouseAction action = MouseAction::Press;
    // The button pressed or released, or held during motion (nothing held: none).
    std::optional<vorn_ui::PointerButton> button;
    std::uint16_t row = 0, col = 0;  // the screen's cell, from 0
    vorn_ui::Modifiers modifiers;
};

// The bytes that report `event` under `modes`, or nothing when the program did not ask for this
// kind of event (motion without a button under click tracking, for instance) or the legacy
// encoding cannot express the cell.
[[nodiscard]] std::optional<std::string> mouse_report(const MouseEvent& event,
                                                      const TerminalModes& modes);

}  // namespace remote::term
