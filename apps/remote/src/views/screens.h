#pragma once
// The screens the window shows, each drawn straight from RemoteApp into the scene. While painting,
// every interactive element registers its rectangle and AppMessage in app.click_targets; the same
// elements are published to the accessibility tree. User actions are applied as AppMessages
// (apply_message); the views never change persisted state themselves. UI thread only.
//
// Composition (app/frame.cpp): paint the rail, then the screen of app.view, then the overlay
// (confirmation dialog and notice) last, so its targets win. Keys go through the global rules
// first (session_view.h), then to the screen's own keys below.

#include <string_view>
#include <vector>

#include "app/remote_app.h"
#include "vorn/doc/document.h"
#include "vorn/ui/access.h"
#include "vorn/ui/input.h"
#include "vorn/ui/scene.h"

namespace remote::views {

// The connection list (view::List): header with counts, search, rows.
void paint_list(RemoteApp& app, vorn_ui::Scene& scene);
[[nodiscard]] std::vector<vorn_ui::AccessNode> list_access_nodes(RemoteApp& app);
// True when `element_id` is one of the list's elements and the event was used.
bool list_semantic_action(RemoteApp& app, std::string_view element_id,
                          const vorn_ui::SemanticEvent& event, vorn_ui::doc::Document* document);
// The list's own keys, after the global rules; true when used.
bool list_key(RemoteApp& app, const vorn_ui::KeyEvent& key, vorn_ui::doc::Document* document);
// Wheel scrolling over the list.
bool list_scroll_event(RemoteApp& app, const vorn_ui::InputEvent& event);

// The connection form (view::NewForm, view::EditForm).
void paint_form(RemoteApp& app, vorn_ui::Scene& scene);
[[nodiscard]] std::vector<vorn_ui::AccessNode> form_access_nodes(RemoteApp& app);
bool form_semantic_action(RemoteApp& app, std::string_view element_id,
                          const vorn_ui::SemanticEvent& event, vorn_ui::doc::Document* document);
bool form_key(RemoteApp& app, const vorn_ui::KeyEvent& key, vorn_ui::doc::Document* document);

// The text inputs shared by the list (search) and the form: a key or text event for the focused
// input (true when it took it), and a click on an input's target (focus plus caret placement).
bool focused_input_event(RemoteApp& app, const vorn_ui::InputEvent& event);
bool input_pointer_press(RemoteApp& app, FormField field, const vorn_ui::PointerButtonEvent& press,
                         vorn_ui::doc::Document* document);

// The confirmation dialog over any screen, and the notice box ("Action needs review").
void paint_overlay(RemoteApp& app, vorn_ui::Scene& scene);
// The height the notice box takes at the bottom of the content, margins included; 0 without a
// notice. Screens that scroll keep their last row above it.
[[nodiscard]] double notice_reserved_height(const RemoteApp& app);
[[nodiscard]] std::vector<vorn_ui::AccessNode> overlay_access_nodes(RemoteApp& app);

// The session screen (view::Session): toolbar, surface or status card. Pumps the transport
// (SSH output, newest picture) at the start of every paint.
void paint_session(RemoteApp& app, vorn_ui::Scene& scene);
[[nodiscard]] std::vector<vorn_ui::AccessNode> session_access_nodes(RemoteApp& app);
bool session_semantic_action(RemoteApp& app, std::string_view element_id,
                             const vorn_ui::SemanticEvent& event, vorn_ui::doc::Document* document);
// Pointer events over the session surface (VNC pointer, device pointer); true when used.
bool session_pointer_event(RemoteApp& app, const vorn_ui::InputEvent& event);

}  // namespace remote::views
