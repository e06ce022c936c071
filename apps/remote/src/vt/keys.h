#pragma once
// Key presses as the bytes a remote program expects from an xterm: cursor keys in the normal or
// application form the program chose, the editing and function keys with xterm's modifier
// parameter, Control chords as control bytes, Alt as an ESC prefix, everything else as its text.
// A pure function; safe on any thread.

#include <cstdint>
#include <optional>
#include <vector>

#include "vorn/ui/input.h"
#include "vt/terminal.h"

namespace remote {

// The bytes for a key press under `modes` (cursor-key, keypad and newline modes), or nothing
// when the terminal has no use for the event (a release, a lone modifier, or a key without bytes,
// which then belongs to the view).
[[nodiscard]] std::optional<std::vector<std::uint8_t>> encode_key(
    const vorn_ui::KeyEvent& event, const TerminalModes& modes = {});

}  // namespace remote
