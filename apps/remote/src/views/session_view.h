#pragma once
// The session screen's geometry and the keyboard rules that send keys to a live session. The
// frame asks these in its fixed order (confirmation, device, shortcuts, fullscreen Escape, the
// session, then the screen). UI thread only.

#include "app/remote_app.h"
#include "vorn/doc/document.h"
#include "vorn/ui/geometry.h"
#include "vorn/ui/input.h"

namespace remote::views {

inline constexpr double kSessionToolbarHeight = 48;

// Where a picture of `width` × `height` pixels is drawn in `surface`. Fit scales it to the
// largest size that fits, keeping its aspect; 1:1 gives each picture pixel one device pixel
// (`device_pixel_ratio` device pixels per view unit), squeezed into the surface in a direction in
// which it is larger. Centred, never rounded. Sizes below one pixel count as one.
[[nodiscard]] vorn_ui::Rect picture_rect(const vorn_ui::Rect& surface, double width, double height,
                                         bool fit, double device_pixel_ratio = 1);

// The surface of the session screen: below the toolbar, or the whole content in fullscreen.
[[nodiscard]] vorn_ui::Rect session_surface(const RemoteApp& app);

// Whether a live session has the keyboard: a connected SSH shell or VNC desktop on the session
// screen, or a connected device on any screen. Its programs use Control with N, F and W
// themselves, so there the window's own shortcuts take Control+Shift instead.
[[nodiscard]] bool session_owns_keyboard(RemoteApp& app);

// A connected device session takes every key (press and release) by its physical code, except
// Escape while fullscreen, whichever screen is shown. True when the key was the device's.
bool device_key(RemoteApp& app, const vorn_ui::KeyEvent& key);

// On the session screen, a press for a connected SSH shell (terminal bytes) or VNC desktop
// (keysyms). True when the session took it; keys without bytes or keysym are left to the screen.
bool session_key(RemoteApp& app, const vorn_ui::KeyEvent& key);
// The wheel over a connected SSH terminal scrolls its history.
bool session_wheel(RemoteApp& app, const vorn_ui::PointerWheel& wheel);
// Control with =, + , - or 0 zooms an SSH terminal on the session screen; the window keeps these
// keys even while the shell has the keyboard (no shell program uses them).
bool terminal_zoom_key(RemoteApp& app, const vorn_ui::KeyEvent& key);
// Committed input-method text for a connected SSH shell on the session screen.
bool session_text(RemoteApp& app, const vorn_ui::ImeCommit& commit);

// The session screen's own keys: Escape closes an open narrow drawer or returns to the list
// (the session keeps running); Enter does nothing.
bool session_screen_key(RemoteApp& app, const vorn_ui::KeyEvent& key,
                        vorn_ui::doc::Document* document);

}  // namespace remote::views
