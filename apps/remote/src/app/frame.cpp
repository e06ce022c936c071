// The window frame every screen shares: the navigation rail with its two buttons (in the narrow
// layout the scrim and the menu button that opens and closes the drawer), the composition of the
// screens under it and the overlay above, and the routing of keys, pointer events and readers'
// actions to them.

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/coordinator.h"
#include "app/remote_app.h"
#include "views/screens.h"
#include "views/session_view.h"
#include "vorn/ui/colors.h"
#include "vorn/ui/text.h"

namespace remote {
namespace {

using vorn_ui::Color;
using vorn_ui::Colors;
using vorn_ui::Point;
using vorn_ui::Rect;
using vorn_ui::RoundedRect;

constexpr double kRailButton = 32;
constexpr double kMenuButton = 40;
constexpr double kMenuInset = 12;
constexpr double kScrimOpacity = 0.26;

Rect menu_button_rect(const Rect& content) {
    return {content.x0 + kMenuInset, content.y0 + kMenuInset, content.x0 + kMenuInset + kMenuButton,
            content.y0 + kMenuInset + kMenuButton};
}

// Where the rail and its two buttons ("≡" then "+") are for a drawer slid in by `slide`.
struct RailGeometry {
    Rect rail;
    Rect list_button;
    Rect new_button;
};

RailGeometry rail_geometry(const Rect& content, bool narrow, double slide) {
    const double left = content.x0 - (1 - slide) * kRailWidth;
    // Below the menu button when there is one.
    const double top = content.y0 + (narrow ? kMenuInset + kMenuButton + 12 : 16);
    const double x = left + (kRailWidth - kRailButton) / 2;
    return {
        {left, content.y0, left + kRailWidth, content.y1},
        {x, top, x + kRailButton, top + kRailButton},
        {x, top + kRailButton + 8, x + kRailButton, top + 2 * kRailButton + 8},
    };
}

vorn_ui::AccessNode access_node(std::string id, vorn_ui::Role role, std::string_view label,
                                std::optional<Rect> bounds) {
    vorn_ui::AccessNode node;
    node.id = std::move(id);
    node.role = role;
    node.label = label;
    node.bounds = bounds;
    return node;
}

std::string_view menu_label(bool open) {
    return open ? "Close navigation" : "Open navigation";
}

void draw_centered_glyph(vorn_ui::Scene& scene, std::string_view glyph, const Rect& box,
                         Color color, double size_pt, int weight) {
    const vorn_ui::TextRenderer text;
    const double w = text.measure_weighted(glyph, size_pt, weight);
    const double h = text.line_height(size_pt);
    text.draw_text_weighted(scene, glyph, {box.center().x - w / 2, box.center().y - h / 2}, color,
                            size_pt, weight);
}

// The narrow drawer's scrim dims the screen beside the rail; it is drawn after the screen.
void paint_scrim(const RemoteApp& app, vorn_ui::Scene& scene) {
    const double reveal = app.drawer.flap.reveal();
    if (!app.narrow || reveal <= 0.001) return;
    const Rect& c = app.content_rect;
    const Rect rail = rail_geometry(c, app.narrow, app.drawer.flap.slide()).rail;
    scene.fill(Rect{std::max(rail.x1, c.x0), c.y0, c.x1, c.y1},
               Color{0, 0, 0, 255}.with_opacity(kScrimOpacity * reveal));
}

void paint_rail(RemoteApp& app, vorn_ui::Scene& scene) {
    const Colors& colors = Colors::dark();
    const Rect& c = app.content_rect;
    const double reveal = app.drawer.flap.reveal();

    if (reveal > 0.001) {
        const RailGeometry g = rail_geometry(c, app.narrow, app.drawer.flap.slide());
        scene.fill(g.rail, colors.surface);
        scene.fill(Rect{g.rail.x1 - 1, g.rail.y0, g.rail.x1, g.rail.y1}, colors.border);
        struct RailButton {
            Rect box;
            std::string_view glyph;
            AppMessage message;
            const char* tooltip;
            bool highlighted;
        };
        const RailButton buttons[] = {
            {g.list_button, "≡", msg::ShowList{}, "Connections",
             std::holds_alternative<view::List>(app.view)},
            {g.new_button, "+", msg::NewConnection{}, "Add connection (Ctrl+N)", false},
        };
        for (const RailButton& b : buttons) {
            if (b.highlighted) {
                scene.fill(RoundedRect{b.box, 8}, colors.accent.with_opacity(0.18));
            } else if (b.box.contains(app.pointer)) {
                scene.fill(RoundedRect{b.box, 8}, colors.hover);
            }
            draw_centered_glyph(scene, b.glyph, b.box, b.highlighted ? colors.accent : colors.text,
                                18, 2);
            app.click_targets.push_back({b.message, b.box, std::string(b.tooltip)});
        }
    }

    if (app.narrow) {
        const Rect box = menu_button_rect(c);
        const bool open = app.drawer_target_open();
        scene.fill(RoundedRect{box, 8}, box.contains(app.pointer) ? colors.hover : colors.surface);
        scene.stroke(RoundedRect{box, 8}, colors.border, 1);
        if (open) {
            draw_centered_glyph(scene, "‹", box, colors.text, 22, 3);
        } else {
            const Point m = box.center();
            for (double dy : {-6.0, 0.0, 6.0}) {
                scene.fill(RoundedRect{{m.x - 9, m.y + dy - 1, m.x + 9, m.y + dy + 1}, 1},
                           colors.text);
            }
        }
        app.click_targets.push_back({msg::ToggleNav{}, box, std::string(menu_label(open))});
    }
}

bool on_session(const RemoteApp& app) {
    return std::holds_alternative<view::Session>(app.view);
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// N, F and W with Control or Super: new connection, search, disconnect. While a live session has
// the keyboard, plain Control+W, Control+N and Control+F belong to the programs there (word
// erase in a shell, a window prefix in an editor …) and ending the session on them would lose
// the remote side's unsaved work; the window takes Control+Shift with these letters instead, as
// desktop terminals do. Super never reaches a remote program, so it works everywhere.
bool shortcut(RemoteApp& app, const vorn_ui::KeyEvent& key, vorn_ui::doc::Document* document,
              bool session_has_keyboard) {
    const std::string* character = key.character();
    const vorn_ui::Modifiers& m = key.modifiers;
    const bool chord = session_has_keyboard ? (m.control && m.shift) || m.super
                                            : m.control || m.super;
    if (!character || !chord) return false;
    const std::string letter = ascii_lower(*character);
    if (letter == "n") {
        apply_message(app, msg::NewConnection{}, document);
        return true;
    }
    if (letter == "f") {
        apply_message(app, msg::FocusInput{FormField::Search}, document);
        if (!std::holds_alternative<view::List>(app.view)) {
            apply_message(app, msg::ShowList{}, document);
            apply_message(app, msg::FocusInput{FormField::Search}, document);
        }
        return true;
    }
    if (letter == "w" && on_session(app)) {
        apply_message(app, msg::Disconnect{}, document);
        return true;
    }
    return false;
}

bool is_named(const vorn_ui::KeyEvent& key, vorn_ui::NamedKey name) {
    const auto* named = key.named();
    return named && *named == name;
}

// Every key goes through these rules in this order; the first that takes it ends the walk.
bool route_key(RemoteApp& app, const vorn_ui::KeyEvent& key, vorn_ui::doc::Document* document) {
    // A pending confirmation answers Enter and Escape; nothing reaches a session meanwhile.
    if (app.pending_confirmation) {
        if (!key.pressed) return false;
        if (is_named(key, vorn_ui::NamedKey::Enter)) {
            apply_message(app, msg::Confirm{}, document);
        } else if (is_named(key, vorn_ui::NamedKey::Escape)) {
            apply_message(app, msg::Cancel{}, document);
        } else {
            views::focused_input_event(app, key);
        }
        return true;
    }
    if (key.pressed && shortcut(app, key, document, views::session_owns_keyboard(app))) {
        return true;
    }
    if (views::terminal_zoom_key(app, key)) return true;
    // A connected device takes presses and releases alike, whatever the screen.
    if (views::device_key(app, key)) return true;
    if (!key.pressed) return false;
    if (app.fullscreen && is_named(key, vorn_ui::NamedKey::Escape)) {
        if (app.narrow && app.drawer_target_open()) {
            app.close_narrow_drawer();
            return true;
        }
        if (on_session(app)) {
            app.fullscreen = false;
            app.needs_redraw_flag = true;
            return true;
        }
    }
    if (views::session_key(app, key)) return true;

    if (is_named(key, vorn_ui::NamedKey::Escape) && app.narrow && app.drawer_target_open()) {
        app.close_narrow_drawer();
        return true;
    }
    bool used = false;
    if (std::holds_alternative<view::List>(app.view)) {
        used = views::list_key(app, key, document);
    } else if (on_session(app)) {
        used = views::session_screen_key(app, key, document);
    } else {
        used = views::form_key(app, key, document);
    }
    if (!used && app.focused_input) used = views::focused_input_event(app, key);
    return used;
}

}  // namespace

// The rail first, then the current screen beside it and the narrow drawer's scrim over that, then
// the confirmation and notice over everything, so the targets registered last, which win a click,
// are the ones on top.
void RemoteApp::paint_navigation(vorn_ui::Scene& scene) {
    // A fullscreen session hides the rail; only a narrow drawer opened over it still shows.
    const bool rail = !(fullscreen && on_session(*this)) || (narrow && drawer_target_open());
    if (rail) paint_rail(*this, scene);
    if (std::holds_alternative<view::List>(view)) {
        views::paint_list(*this, scene);
    } else if (on_session(*this)) {
        views::paint_session(*this, scene);
    } else {
        views::paint_form(*this, scene);
    }
    if (rail) paint_scrim(*this, scene);
    views::paint_overlay(*this, scene);
}

std::vector<vorn_ui::AccessNode> RemoteApp::navigation_access_nodes() const {
    using vorn_ui::AccessNode;
    using vorn_ui::Role;
    std::vector<AccessNode> nodes;
    if (narrow) {
        AccessNode toggle =
            access_node("remote.nav.toggle", Role::Button, menu_label(drawer_target_open()),
                        menu_button_rect(content_rect));
        toggle.description = "Show Connections and Add connection";
        nodes.push_back(std::move(toggle));
    }
    // A closed narrow drawer hides its buttons from readers as it does from the eye.
    if (!narrow || drawer_target_open()) {
        const RailGeometry g = rail_geometry(content_rect, narrow, drawer.flap.slide());
        AccessNode list =
            access_node("remote.nav.list", Role::Button, "Connections", g.list_button);
        list.selected = std::holds_alternative<view::List>(view);
        AccessNode add =
            access_node("remote.connection.new", Role::Button, "Add connection", g.new_button);
        nodes.push_back(std::move(list));
        nodes.push_back(std::move(add));
    }
    AccessNode group = access_node("", Role::Navigation, "Remote navigation",
                                   rail_geometry(content_rect, narrow, drawer.flap.slide()).rail);
    return {std::move(group).with_children(std::move(nodes))};
}

vorn_ui::AccessNode RemoteApp::accessibility_tree() {
    vorn_ui::AccessNode root = access_node("", vorn_ui::Role::Window, "Remote", content_rect);
    std::vector<vorn_ui::AccessNode> children = navigation_access_nodes();
    std::vector<vorn_ui::AccessNode> screen;
    if (std::holds_alternative<view::List>(view)) {
        screen = views::list_access_nodes(*this);
    } else if (on_session(*this)) {
        screen = views::session_access_nodes(*this);
    } else {
        screen = views::form_access_nodes(*this);
    }
    for (auto& node : screen) children.push_back(std::move(node));
    for (auto& node : views::overlay_access_nodes(*this)) children.push_back(std::move(node));
    return std::move(root).with_children(std::move(children));
}

bool RemoteApp::handle_semantic_action(std::string_view element_id,
                                       const vorn_ui::SemanticEvent& event,
                                       vorn_ui::doc::Document* document) {
    const bool click = event.kind == vorn_ui::SemanticEvent::Kind::Click;
    if (pending_confirmation) {
        // Only the dialog's own two buttons act while it is open.
        if (!click) return false;
        if (element_id == "remote.confirmation.confirm") {
            apply_message(*this, msg::Confirm{}, document);
            return true;
        }
        if (element_id == "remote.confirmation.cancel") {
            apply_message(*this, msg::Cancel{}, document);
            return true;
        }
        return false;
    }
    if (click && element_id == "remote.action.notice.dismiss" && notice) {
        apply_message(*this, msg::DismissNotice{}, document);
        return true;
    }
    if (click && element_id == "remote.nav.toggle") {
        toggle_nav();
        return true;
    }
    if (click && element_id == "remote.nav.list") {
        apply_message(*this, msg::ShowList{}, document);
        return true;
    }
    if (click && element_id == "remote.connection.new") {
        apply_message(*this, msg::NewConnection{}, document);
        return true;
    }
    if (std::holds_alternative<view::List>(view)) {
        return views::list_semantic_action(*this, element_id, event, document);
    }
    if (on_session(*this)) {
        return views::session_semantic_action(*this, element_id, event, document);
    }
    return views::form_semantic_action(*this, element_id, event, document);
}

bool RemoteApp::handle_input_at(const vorn_ui::InputEvent& event, vorn_ui::doc::Document* document,
                                Clock::time_point now) {
    if (const auto* move = std::get_if<vorn_ui::PointerMove>(&event)) {
        const ClickTarget* before = target_at(pointer);
        pointer = move->position;
        const ClickTarget* after = target_at(pointer);
        if (before != after) needs_redraw_flag = true;  // hover looks change
        update_tooltip(now);
        // A drag that began in a text input selects text in it.
        if (focused_input && !pending_confirmation && views::focused_input_event(*this, event)) {
            needs_redraw_flag = true;
        }
        views::session_pointer_event(*this, event);
        return true;
    }
    if (std::holds_alternative<vorn_ui::PointerLeave>(event)) {
        pointer = {-1e9, -1e9};
        tooltips.dismiss();
        needs_redraw_flag = true;
        return true;
    }
    if (const auto* button = std::get_if<vorn_ui::PointerButtonEvent>(&event)) {
        pointer = button->position;
        const bool primary_press =
            button->pressed && button->button == vorn_ui::PointerButton::Primary;
        const ClickTarget* target = target_at(pointer);
        if (pending_confirmation) {
            // Only the dialog's buttons react; nothing reaches the session.
            if (primary_press && target &&
                (std::holds_alternative<msg::Confirm>(target->message) ||
                 std::holds_alternative<msg::Cancel>(target->message))) {
                apply_message(*this, target->message, document);
            }
            return true;
        }
        if (!button->pressed && button->button == vorn_ui::PointerButton::Primary &&
            focused_input) {
            views::focused_input_event(*this, event);  // ends a drag selection, if any
        }
        if (primary_press) {
            const bool on_rail =
                pointer.x >= content_rect.x0 && pointer.x < content_rect.x0 + kRailWidth;
            if (narrow && drawer_target_open() && !on_rail &&
                !menu_button_rect(content_rect).contains(pointer)) {
                // A click beside the open narrow drawer only closes it.
                close_narrow_drawer();
                return true;
            }
        }
        if (target && primary_press) {
            tooltips.dismiss();
            if (std::holds_alternative<msg::ToggleNav>(target->message)) {
                toggle_nav();
            } else if (const auto* focus = std::get_if<msg::FocusInput>(&target->message)) {
                views::input_pointer_press(*this, focus->field, *button, document);
            } else {
                // Applying may repaint nothing yet: copy the message off the targets first.
                const AppMessage message = target->message;
                apply_message(*this, message, document);
            }
            needs_redraw_flag = true;
            return true;
        }
        // Other buttons do nothing on the view's own controls; releases still reach the session,
        // so a drag that ends over a control lets go of the remote button.
        if (target && button->pressed) return false;
        if (views::session_pointer_event(*this, event)) return true;
        if (primary_press) {
            if (focused_input) needs_redraw_flag = true;
            focused_input.reset();
            return true;
        }
        return false;
    }
    if (const auto* wheel = std::get_if<vorn_ui::PointerWheel>(&event)) {
        // The wheel scrolls the list and an SSH terminal's history; nothing on other screens.
        if (views::session_wheel(*this, *wheel)) return true;
        if (pending_confirmation || !std::holds_alternative<view::List>(view)) return false;
        return views::list_scroll_event(*this, event);
    }
    if (const auto* key = std::get_if<vorn_ui::KeyEvent>(&event)) {
        return route_key(*this, *key, document);
    }
    if (const auto* commit = std::get_if<vorn_ui::ImeCommit>(&event)) {
        if (!pending_confirmation && views::session_text(*this, *commit)) return true;
        return views::focused_input_event(*this, event);
    }
    return false;
}

}  // namespace remote
