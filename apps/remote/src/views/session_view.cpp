// The session screen: the toolbar, the live surface (terminal or remote picture) and, while the
// session is not connected, the status card; the pumps that bring the transports' output to the
// screen; pointer and keyboard input for the session.

#include "views/session_view.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/coordinator.h"
#include "device/device_session.h"
#include "profiles/listing.h"
#include "rfb/input.h"
#include "rfb/session.h"
#include "ssh/session.h"
#include "views/screens.h"
#include "term/mouse.h"
#include "vorn/ui/clipboard.h"
#include "vorn/ui/colors.h"
#include "vorn/ui/text.h"
#include "vorn/ui/widgets/button.h"
#include "vt/keys.h"
#include "vt/terminal_view.h"

namespace remote::views {
namespace {

using vorn_ui::AccessNode;
using vorn_ui::Color;
using vorn_ui::Colors;
using vorn_ui::Point;
using vorn_ui::Rect;
using vorn_ui::Role;
using vorn_ui::RoundedRect;
using vorn_ui::widget::Button;

// Status-card buttons are 104 wide and start every 116, leaving a 12 gap; the Back to list button
// is 132 wide. Card text lines are 22 apart.
constexpr double kCardButtonHeight = 38;
constexpr double kCardButtonWidth = 104;
constexpr double kCardButtonPitch = 116;
constexpr double kBackButtonWidth = 132;
constexpr double kCardLinePitch = 22;

// The profile the session screen shows, if it still exists.
const ConnectionProfile* shown_profile(const RemoteApp& app) {
    // Null unless the view is a Session, and also null once no profile has that id; paint_session
    // then shows only a message.
    const auto* shown = std::get_if<view::Session>(&app.view);
    if (!shown) return nullptr;
    for (const ConnectionProfile& p : app.profiles) {
        if (p.id == shown->id) return &p;
    }
    return nullptr;
}

// The session's status for the screen of `id`; a session of another profile is none of its
// business.
std::optional<SessionStatus> status_for(const RemoteApp& app, const Uuid& id) {
    // When the live session belongs to another profile this gives no status, so this screen shows
    // its card as not connected.
    if (app.session_connection != id) return std::nullopt;
    return session_status(app.session);
}

// Looks only at app.session and not at which profile's screen is shown; the input handlers pair it
// with on_session_screen where the screen matters.
bool connected(const RemoteApp& app) {
    const auto status = session_status(app.session);
    return status && status->kind == SessionStatus::Kind::Connected;
}

// Each handle accessor is non-null only for its own alternative of the app.session variant, so at
// most one of the three is non-null at a time.
SshSession* ssh_handle(RemoteApp& app) {
    auto* s = std::get_if<session::Ssh>(&app.session);
    return s ? s->handle.get() : nullptr;
}
VncSession* vnc_handle(RemoteApp& app) {
    auto* s = std::get_if<session::Vnc>(&app.session);
    return s ? s->handle.get() : nullptr;
}
DeviceSession* device_handle(RemoteApp& app) {
    auto* s = std::get_if<session::Device>(&app.session);
    return s ? s->handle.get() : nullptr;
}

bool on_session_screen(const RemoteApp& app) {
    return std::holds_alternative<view::Session>(app.view);
}

// The pumps: SSH output into the terminal, the newest VNC or device picture into the cache.
// Pictures are handed over by sharing their pixels, never copied.
void pump(RemoteApp& app) {
    bool took = false;
    if (SshSession* ssh = ssh_handle(app)) {
        // The grid fills the surface at the zoomed size; a change reaches the server as one
        // window-change request per settled size, coalesced by the session.
        const TerminalGrid grid = app.terminal_pane.grid_for(session_surface(app));
        resize_ssh_terminal(*ssh, grid.cols, grid.rows);
        took = pump_ssh_output(*ssh);
        app.terminal_pane.follow(ssh->terminal(), app.frame_clock);
    }
    if (VncSession* vnc = vnc_handle(app)) {
        if (auto frame = take_new_frame(*vnc); frame && frame->pixels) {
            vorn_ui::Image image;
            image.width = frame->width;
            image.height = frame->height;
            image.bytes = frame->pixels->size();
            // The aliasing shared_ptr constructor shares ownership of the frame's pixel vector
            // while pointing at its first byte, so the image keeps that buffer alive without
            // copying it.
            image.shared =
                std::shared_ptr<const std::uint8_t>(frame->pixels, frame->pixels->data());
            // VNC pictures keep the generation their frame carries.
            app.surface_cache = SurfaceCache{std::move(image), frame->generation};
            took = true;
        }
    }
    if (DeviceSession* device = device_handle(app)) {
        if (auto frame = device->take_decoded_frame()) {
            // Device frames carry no generation, so one is derived: one past the cached picture's,
            // or 1 when nothing is cached. A cache at generation 7 makes this frame 8.
            const std::uint64_t generation =
                app.surface_cache ? app.surface_cache->generation + 1 : 1;
            vorn_ui::Image image;
            image.width = static_cast<int>(frame->width);
            image.height = static_cast<int>(frame->height);
            // The decoded pixels are moved into a shared vector, so the frame's buffer is handed
            // over rather than copied.
            image.rgba =
                std::make_shared<const std::vector<std::uint8_t>>(std::move(frame->pixels));
            app.surface_cache = SurfaceCache{std::move(image), generation};
            took = true;
        }
    }
    if (took) app.needs_redraw_flag = true;
}

// One interactive element of the screen: drawn, clickable and published to readers alike.
struct Element {
    std::string id;
    Role role = Role::Button;
    std::string label;  // for readers
    std::string text;   // on screen
    Rect rect;
    AppMessage message;
    Button::Kind kind = Button::Kind::Secondary;
    // Set only for toggle buttons; element_node passes it on as the reader node's checked state.
    std::optional<bool> checked;
};

struct Toolbar {
    Rect bar;
    std::vector<Element> buttons;
};

// Picture kinds get the scale and fullscreen buttons and the fullscreen hint; SSH gets neither.
bool picture_kind(ConnectionKind kind) {
    return kind == ConnectionKind::Vnc || kind == ConnectionKind::Vorn;
}

// Rdp, like any kind not listed, shows the target details alone.
std::string subtitle(const ConnectionProfile& profile) {
    const std::string details = target_label(profile);
    switch (profile.kind) {
        case ConnectionKind::Ssh:
            return details + " · shell";
        case ConnectionKind::Vnc:
            return details + " · framebuffer";
        case ConnectionKind::Vorn:
            return details + " · workspace stream";
        case ConnectionKind::Rdp:
            break;
    }
    return details;
}

// Lays out the bar right to left: Disconnect 110 wide and 12 from the right edge, Fullscreen 10 to
// its left, Scale 8 further left; all are 32 high and centred in the bar. The vector order is
// scale, fullscreen, disconnect, with disconnect always present.
Toolbar toolbar_layout(const RemoteApp& app, const ConnectionProfile& profile) {
    const double left = app.content_left();
    const double x1 = app.content_rect.x1;
    const double y0 = app.content_rect.y0;
    Toolbar t{{left, y0, x1, y0 + kSessionToolbarHeight}, {}};
    const double top = y0 + (kSessionToolbarHeight - 32) / 2;
    const Rect disconnect{x1 - 122, top, x1 - 12, top + 32};
    if (picture_kind(profile.kind)) {
        const vorn_ui::TextRenderer text;
        const std::string scale = app.scale_to_fit ? "Scale: Fit" : "Scale: 1:1";
        const double full_w = text.measure("Fullscreen", 13) + 28;
        const Rect full{disconnect.x0 - 10 - full_w, top, disconnect.x0 - 10, top + 32};
        // Measured on "Scale: 1:1" whatever the current label is, so toggling the scale does not
        // resize the button or shift the others.
        const double scale_w = text.measure("Scale: 1:1", 13) + 28;
        const Rect scale_rect{full.x0 - 8 - scale_w, top, full.x0 - 8, top + 32};
        Element s{"remote.session.scale",
                  Role::ToggleButton,
                  "Scale remote desktop to fit",
                  scale,
                  scale_rect,
                  msg::ToggleScale{},
                  Button::Kind::Secondary,
                  app.scale_to_fit};
        // The reader label follows the state ("Exit" or "Enter") while the visible text stays
        // "Fullscreen".
        Element f{"remote.session.fullscreen",
                  Role::Button,
                  app.fullscreen ? "Exit fullscreen" : "Enter fullscreen",
                  "Fullscreen",
                  full,
                  msg::ToggleFullscreen{},
                  Button::Kind::Secondary,
                  std::nullopt};
        t.buttons.push_back(std::move(s));
        t.buttons.push_back(std::move(f));
    }
    t.buttons.push_back({"remote.session.disconnect", Role::Button, "Disconnect", "Disconnect",
                         disconnect, msg::Disconnect{}, Button::Kind::Danger, std::nullopt});
    return t;
}

// The status card: texts and buttons for a session that is not connected (or absent).
struct Card {
    std::string title;
    std::vector<std::string> lines;
    std::vector<Element> buttons;  // left to right; rects filled in by card_geometry
    Rect box;
    Point title_at;
    Point icon_center;
    Rect pill;
    double details_y = 0;
    double lines_y = 0;
};

// The status text read out for the session screen; no status reads as "Not connected", and
// Unavailable and Failed append the status's own text.
std::string status_label(const std::optional<SessionStatus>& status) {
    if (!status) return "Not connected";
    switch (status->kind) {
        case SessionStatus::Kind::Connecting:
            return "Connecting";
        case SessionStatus::Kind::Connected:
            return "Connected";
        case SessionStatus::Kind::Closed:
            return "Session ended";
        case SessionStatus::Kind::Unavailable:
            return "Not available: " + status->text;
        case SessionStatus::Kind::Failed:
            return "Connection failed: " + status->text;
    }
    return "Not connected";
}

// Chooses the buttons, then lays out the card. A host-key button (Trust for an unpinned key,
// Forget for a changed one) exists only for SSH with a status and a pending observation. It takes
// Retry's place; Unavailable adds Edit; Back to list always comes last, so the row is never empty.
Card card_for(const RemoteApp& app, const ConnectionProfile& profile,
              const std::optional<SessionStatus>& status) {
    SessionCard texts = session_card(status, profile.kind);
    Card card{std::move(texts.heading), std::move(texts.lines), {}, {}, {}, {}, {}, 0, 0};
    const std::string id = profile.id.to_string();

    std::optional<Element> host_key;
    if (profile.kind == ConnectionKind::Ssh && status) {
        if (const auto observation = pending_observation(app, profile.id)) {
            if (std::holds_alternative<HostKeyCheck::Unpinned>(observation->value)) {
                host_key = Element{"remote.session.trust-host-key",
                                   Role::Button,
                                   "Trust SSH host key",
                                   "Trust key",
                                   {},
                                   msg::RequestTrustHostKey{profile.id},
                                   Button::Kind::Primary,
                                   std::nullopt};
            } else if (std::holds_alternative<HostKeyCheck::Changed>(observation->value)) {
                host_key = Element{"remote.session.forget-host-key",
                                   Role::Button,
                                   "Forget SSH host key",
                                   "Forget key",
                                   {},
                                   msg::RequestForgetHostKey{profile.id},
                                   Button::Kind::Danger,
                                   std::nullopt};
            }
        }
    }
    // A device connection that is still connecting gets only Back to list.
    const bool device_connecting = status && status->kind == SessionStatus::Kind::Connecting &&
                                   profile.kind == ConnectionKind::Vorn;
    if (status && !device_connecting) {
        if (host_key) {
            card.buttons.push_back(std::move(*host_key));
        } else if (status->kind == SessionStatus::Kind::Failed) {
            card.buttons.push_back({"remote.connection:" + id + ":connect",
                                    Role::Button,
                                    "Retry connection",
                                    "Retry",
                                    {},
                                    msg::RequestConnect{profile.id},
                                    Button::Kind::Primary,
                                    std::nullopt});
        }
        if (status->kind == SessionStatus::Kind::Unavailable) {
            card.buttons.push_back({"remote.connection:" + id + ":edit",
                                    Role::Button,
                                    "Edit connection",
                                    "Edit profile",
                                    {},
                                    msg::EditConnection{profile.id},
                                    Button::Kind::Secondary,
                                    std::nullopt});
        }
    }
    card.buttons.push_back({"remote.session.disconnect",
                            Role::Button,
                            "Back to list",
                            "Back to list",
                            {},
                            msg::Disconnect{},
                            Button::Kind::Secondary,
                            std::nullopt});

    // Geometry: centred in the content, top to bottom icon, title, details, pill, lines, buttons.
    const vorn_ui::TextRenderer text;
    const double left = app.content_left();
    const Rect& c = app.content_rect;
    // Row width is the sum of button widths plus a 12 gap between neighbours. Retry and Back to
    // list: 104 + 132 + 12 = 248. The size() - 1 never wraps, since Back to list is always
    // present.
    double row_width = 0;
    for (const Element& b : card.buttons) {
        row_width += (b.text == "Back to list" ? kBackButtonWidth : kCardButtonWidth);
    }
    row_width +=
        (kCardButtonPitch - kCardButtonWidth) * static_cast<double>(card.buttons.size() - 1);
    double widest = std::max(row_width, text.measure_weighted(card.title, 20, 3));
    for (const std::string& line : card.lines) widest = std::max(widest, text.measure(line, 13));
    // Needs widest + 64, at least 440, but never more than the content width less 32, itself at
    // least 200; the cap wins, so in a 300-wide content the card is 268 wide however long its
    // text.
    const double width = std::min(std::max(widest + 64, 440.0), std::max(c.x1 - left - 32, 200.0));
    // Top padding 32, icon 48, 16, title 28, 8, details 20, 10, pill 24, 16, the lines, 18,
    // buttons, bottom padding 32. With no lines the card is 290 high.
    const double height = 32 + 48 + 16 + 28 + 8 + 20 + 10 + 24 + 16 +
                          kCardLinePitch * static_cast<double>(card.lines.size()) + 18 +
                          kCardButtonHeight + 32;
    const double cx = (left + c.x1) / 2;
    // Centred vertically, but the top never rises above c.y0 + 24.
    const double top = std::max(c.y0 + 24, (c.y0 + c.y1) / 2 - height / 2);
    card.box = {cx - width / 2, top, cx + width / 2, top + height};
    card.icon_center = {cx, top + 32 + 24};
    const double title_y = top + 32 + 48 + 16;
    card.title_at = {cx - text.measure_weighted(card.title, 20, 3) / 2, title_y};
    card.details_y = title_y + 28 + 8;
    const double pill_y = card.details_y + 20 + 10;
    const double pill_w = text.measure_weighted(kind_label(profile.kind), 13, 2) + 24;
    card.pill = {cx - pill_w / 2, pill_y, cx + pill_w / 2, pill_y + 24};
    card.lines_y = pill_y + 24 + 16;
    double x = cx - row_width / 2;
    const double buttons_y =
        card.lines_y + kCardLinePitch * static_cast<double>(card.lines.size()) + 18;
    for (Element& b : card.buttons) {
        // The wider button is recognised by its visible text, as in the row-width loop above; both
        // tests must stay the same or the row will not be centred.
        const double w = b.text == "Back to list" ? kBackButtonWidth : kCardButtonWidth;
        b.rect = {x, buttons_y, x + w, buttons_y + kCardButtonHeight};
        x += w + (kCardButtonPitch - kCardButtonWidth);
    }
    return card;
}

// Every toolbar and card button goes through here: drawn with its hover state from app.pointer and
// registered as a click target without a label.
void paint_button(RemoteApp& app, vorn_ui::Scene& scene, const Element& e) {
    Button::paint(scene, e.rect, e.text, e.kind, e.rect.contains(app.pointer), false, 13, 8);
    app.click_targets.push_back({e.message, e.rect, std::nullopt});
}

void draw_centered(vorn_ui::Scene& scene, std::string_view s, double cx, double y, Color color,
                   double size, int weight = 0) {
    const vorn_ui::TextRenderer text;
    text.draw_text_weighted(scene, s, {cx - text.measure_weighted(s, size, weight) / 2, y}, color,
                            size, weight);
}

void paint_card(RemoteApp& app, vorn_ui::Scene& scene, const ConnectionProfile& profile,
                const Card& card, const std::optional<SessionStatus>& status) {
    const Colors& colors = Colors::dark();
    const double cx = card.box.center().x;
    scene.fill(RoundedRect{card.box, 14}, colors.card);
    scene.stroke(RoundedRect{card.box, 14}, colors.border, 1);

    // The icon: a ring in the status's colour with a mark inside.
    Color tone = colors.accent;
    // Later assignments win: Failed is danger and Unavailable warning, while no status or Closed
    // is muted; anything else keeps the accent.
    if (status && status->kind == SessionStatus::Kind::Failed) tone = colors.danger;
    if (status && status->kind == SessionStatus::Kind::Unavailable) tone = colors.warning;
    if (!status || status->kind == SessionStatus::Kind::Closed) tone = colors.text_muted;
    scene.fill(vorn_ui::Circle{card.icon_center, 24}, tone.with_opacity(0.14));
    scene.stroke(vorn_ui::Circle{card.icon_center, 24}, tone, 2);
    const bool waiting = status && status->kind == SessionStatus::Kind::Connecting;
    // Connecting shows an ellipsis, a muted ring shows a dash, and every other tone shows an
    // exclamation mark.
    const std::string_view glyph = waiting ? "…" : (tone == colors.text_muted ? "–" : "!");
    const vorn_ui::TextRenderer text;
    // Raising the text by half a 20-pt line height centres the glyph on the ring.
    draw_centered(scene, glyph, cx, card.icon_center.y - text.line_height(20) / 2, tone, 20, 3);

    text.draw_text_weighted(scene, card.title, card.title_at, colors.text, 20, 3);
    draw_centered(scene, target_label(profile), cx, card.details_y, colors.text_muted, 13);
    scene.fill(RoundedRect{card.pill, 12}, colors.accent.with_opacity(0.18));
    draw_centered(scene, kind_label(profile.kind), cx, card.pill.y0 + 3, colors.accent, 13, 2);
    double y = card.lines_y;
    for (const std::string& line : card.lines) {
        draw_centered(scene, line, cx, y, colors.text, 13);
        y += kCardLinePitch;
    }
    for (const Element& b : card.buttons) paint_button(app, scene, b);
}

void paint_toolbar(RemoteApp& app, vorn_ui::Scene& scene, const ConnectionProfile& profile,
                   const Toolbar& toolbar) {
    const Colors& colors = Colors::dark();
    const Rect& bar = toolbar.bar;
    scene.fill(bar, colors.surface);
    scene.fill(Rect{bar.x0, bar.y1 - 1, bar.x1, bar.y1}, colors.border);
    const double middle = bar.center().y;
    scene.fill(vorn_ui::Circle{{bar.x0 + 18, middle}, 5}, colors.success);
    // Long names and details give way to the buttons in a narrow window.
    double texts_end = bar.x1;
    for (const Element& b : toolbar.buttons) texts_end = std::min(texts_end, b.rect.x0 - 12);
    scene.push_layer(Rect{bar.x0, bar.y0, std::max(texts_end, bar.x0), bar.y1});
    const vorn_ui::TextRenderer text;
    text.draw_text_weighted(scene, profile.name, {bar.x0 + 32, middle - 9}, colors.text, 14, 2);
    const double name_w = text.measure_weighted(profile.name, 14, 2);
    // The running program's title follows the name; the subtitle makes room for it.
    std::string title;
    // Only an SSH profile with a live SSH handle has a program title.
    if (SshSession* ssh = profile.kind == ConnectionKind::Ssh ? ssh_handle(app) : nullptr) {
        title = term::display_title(ssh->terminal().title());
    }
    // Text starts at 32; the 8 extra leaves a gap after the name.
    double after = bar.x0 + 40 + name_w;
    if (!title.empty()) {
        text.draw_text(scene, title, {after, middle - 8}, colors.text, 13);
        after += text.measure(title, 13) + 12;
    }
    text.draw_text(scene, subtitle(profile), {after, middle - 7}, colors.text_muted, 12);
    scene.pop_layer();
    // The flash tints the bar after its texts but before the buttons, so the buttons are drawn
    // untinted over it.
    if (app.terminal_pane.bell_flashing(app.frame_clock)) {
        scene.fill(bar, colors.accent.with_opacity(0.25));  // the bell, seen instead of heard
    }
    for (const Element& b : toolbar.buttons) paint_button(app, scene, b);
}

// The multi-line paste prompt: a box at the top of the terminal with the first lines and two
// buttons, Paste and Cancel (Enter and Escape do the same).
struct PastePrompt {
    Rect box;
    std::string question;
    Rect paste;
    Rect cancel;
};

// Recomputed for painting, for hit-testing clicks in terminal_pointer and for reader nodes, so all
// three agree. Height is 16 + 24 + 20 per preview line + 12 + 34 + 16: four preview lines give
// 182. Width is at most 560 and at least 200.
PastePrompt paste_prompt(const RemoteApp& app, const ConnectionProfile& profile,
                         const term::PendingPaste& pending) {
    const Rect surface = session_surface(app);
    PastePrompt p;
    p.question = "Paste " + std::to_string(pending.lines) + " lines into " + profile.name + "?";
    const double width = std::min(560.0, std::max(surface.width() - 32, 200.0));
    const double height = 16 + 24 + 20.0 * static_cast<double>(pending.preview.size()) + 12 + 34 + 16;
    const double x0 = surface.center().x - width / 2;
    const double y0 = surface.y0 + 24;
    p.box = {x0, y0, x0 + width, y0 + height};
    // Buttons are 34 high and sit 16 above the box's bottom; Paste is 96 wide and right-aligned 16
    // in, Cancel is 96 wide and 10 to its left.
    const double by = p.box.y1 - 16 - 34;
    p.paste = {p.box.x1 - 16 - 96, by, p.box.x1 - 16, by + 34};
    p.cancel = {p.paste.x0 - 10 - 96, by, p.paste.x0 - 10, by + 34};
    return p;
}

void paint_paste_prompt(vorn_ui::Scene& scene, const RemoteApp& app, const PastePrompt& p,
                        const term::PendingPaste& pending) {
    const Colors& colors = Colors::dark();
    scene.fill(RoundedRect{p.box, 12}, colors.card);
    scene.stroke(RoundedRect{p.box, 12}, colors.border, 1);
    // The clip keeps long question and preview lines inside the box.
    scene.push_layer(p.box);
    vorn_ui::TextRenderer().draw_text_weighted(scene, p.question, {p.box.x0 + 16, p.box.y0 + 14},
                                               colors.text, 14, 2);
    double y = p.box.y0 + 16 + 24;
    for (const std::string& line : pending.preview) {
        vorn_ui::TextRenderer::mono().draw_text(scene, line, {p.box.x0 + 16, y}, colors.text_muted,
                                                13);
        y += 20;
    }
    scene.pop_layer();
    // No click targets are registered for these buttons; clicks reach them through
    // terminal_pointer, which hit-tests paste_prompt's rects.
    Button::paint(scene, p.cancel, "Cancel", Button::Kind::Secondary, p.cancel.contains(app.pointer),
                  false, 13, 8);
    Button::paint(scene, p.paste, "Paste", Button::Kind::Primary, p.paste.contains(app.pointer),
                  false, 13, 8);
}

// Once the VNC server sends its pointer shape it leaves the pointer out of the picture: the shape
// is drawn here, at the pointer's position on the remote desktop, scaled like the picture.
void paint_vnc_cursor(vorn_ui::Scene& scene, const VncSession& vnc, const Rect& drawn,
                      const vorn_ui::Image& picture) {
    auto shape = vnc_cursor(vnc);
    auto at = vnc_pointer_position(vnc);
    if (!shape || !at || shape->width == 0 || shape->height == 0 || !shape->rgba) return;
    if (picture.width <= 0 || picture.height <= 0) return;
    const double sx = drawn.width() / picture.width, sy = drawn.height() / picture.height;
    const double x = drawn.x0 + (double(at->first) - shape->hot_x) * sx;
    const double y = drawn.y0 + (double(at->second) - shape->hot_y) * sy;
    vorn_ui::Image image;
    image.width = shape->width;
    image.height = shape->height;
    image.rgba = shape->rgba;
    scene.draw_image(image, Rect{x, y, x + shape->width * sx, y + shape->height * sy},
                     sx != 1.0 || sy != 1.0);
}

void paint_surface(RemoteApp& app, vorn_ui::Scene& scene, const ConnectionProfile& profile,
                   const Rect& surface) {
    // SSH surfaces return here: the terminal pane with any paste prompt over it, or a plain
    // background fill when no SSH handle exists.
    if (profile.kind == ConnectionKind::Ssh) {
        if (SshSession* ssh = ssh_handle(app)) {
            app.terminal_pane.draw(scene, surface, ssh->terminal(), app.frame_clock);
            if (const auto& pending = app.terminal_pane.pending_paste) {
                paint_paste_prompt(scene, app, paste_prompt(app, profile, *pending), *pending);
            }
        } else {
            scene.fill(surface, vorn_ui::TerminalPalette::dark().background);
        }
        return;
    }
    scene.fill(surface, Color{0, 0, 0, 255});
    // Until a picture with data is cached, a waiting message is drawn in its place.
    if (!app.surface_cache || !app.surface_cache->image.data()) {
        vorn_ui::TextRenderer().draw_text(
            scene, "Connected — waiting for the first framebuffer update…",
            {surface.x0 + 24, surface.y0 + 24}, Colors::dark().text, 13);
        return;
    }
    const vorn_ui::Image& image = app.surface_cache->image;
    // A scene reporting a ratio of 0 or less is treated as 1.
    const double dpr = scene.device_pixel_ratio() > 0 ? scene.device_pixel_ratio() : 1.0;
    const Rect drawn = picture_rect(surface, image.width, image.height, app.scale_to_fit, dpr);
    // A picture shown pixel for device pixel needs no filtering; any other scale is smoothed.
    const bool exact = std::abs(drawn.width() * dpr - image.width) < 1e-9 &&
                       std::abs(drawn.height() * dpr - image.height) < 1e-9;
    scene.draw_image(image, drawn, !exact);
    // Remembered for mapping pointer events onto the picture; it is set only here, once a picture
    // is drawn.
    app.surface_rect = drawn;
    if (VncSession* vnc = vnc_handle(app)) paint_vnc_cursor(scene, *vnc, drawn, image);
}

void paint_hint(vorn_ui::Scene& scene, const Rect& surface) {
    vorn_ui::TextRenderer().draw_text(scene, "Esc to exit fullscreen",
                                      {surface.x1 - 170, surface.y0 + 12},
                                      Colors::dark().text_muted, 12);
}

AccessNode node(std::string id, Role role, std::string label, std::optional<Rect> bounds) {
    AccessNode n;
    n.id = std::move(id);
    n.role = role;
    n.label = std::move(label);
    n.bounds = bounds;
    return n;
}

AccessNode element_node(const Element& e) {
    AccessNode n = node(e.id, e.role, e.label, e.rect);
    n.checked = e.checked;
    return n;
}

// The elements readers may activate on the screen as it is now.
std::vector<Element> active_elements(const RemoteApp& app) {
    const ConnectionProfile* profile = shown_profile(app);
    if (!profile) return {};
    const auto status = status_for(app, profile->id);
    if (status && status->kind == SessionStatus::Kind::Connected) {
        Toolbar t = toolbar_layout(app, *profile);
        return std::move(t.buttons);
    }
    return std::move(card_for(app, *profile, status).buttons);
}

// 1:1 pointer events for VNC: the mapped framebuffer position, if the point is on the picture.
std::optional<std::pair<std::uint16_t, std::uint16_t>> vnc_position(RemoteApp& app, Point p) {
    VncSession* vnc = vnc_handle(app);
    if (!vnc || !app.surface_rect) return std::nullopt;
    const Rect& r = *app.surface_rect;
    return map_pointer(p.x, p.y, SurfaceRect{r.x0, r.y0, r.x1, r.y1}, frame_size(*vnc));
}

// The point of `r` closest to `p`; the right and bottom edges themselves are outside.
Point nearest_inside(const Rect& r, Point p) {
    // nextafter toward the near edge gives the largest value below x1 (or y1). With r spanning 0
    // to 100, a point at 150 maps to just under 100.
    return {std::clamp(p.x, r.x0, std::nextafter(r.x1, r.x0)),
            std::clamp(p.y, r.y0, std::nextafter(r.y1, r.y0))};
}

void send_vnc(RemoteApp& app, VncInput input) {
    if (VncSession* vnc = vnc_handle(app)) {
        // A refused event (full or closed queue) is dropped: input never waits.
        (void)send_vnc_input(*vnc, input);
    }
}

// Sends pasted bytes in pieces the input queue takes; a refused piece ends the paste.
void send_pasted(SshSession& ssh, std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size(); at += kSshMaxInputBytes) {
        const std::string_view piece = bytes.substr(at, kSshMaxInputBytes);
        const auto* data = reinterpret_cast<const std::uint8_t*>(piece.data());
        if (!send_ssh_input(ssh, std::span<const std::uint8_t>(data, piece.size()))) return;
    }
}

// A paste into the shell: straight in when the program brackets pastes or the text is one line,
// otherwise only after the user says yes.
void paste_text(RemoteApp& app, SshSession& ssh, const std::string& text) {
    if (text.empty()) return;
    const bool bracketed = ssh.terminal().modes().bracketed_paste;
    std::string bytes = term::paste_bytes(text, bracketed);
    if (bytes.empty()) return;
    app.terminal_pane.typed(RemoteApp::Clock::now());
    const std::size_t lines = term::paste_lines(text);
    if (!bracketed && lines > 1) {
        // The preview holds at most three lines, each cut to 72 bytes with control characters
        // below 0x20, tabs among them, removed. Lines end at CR or LF.
        term::PendingPaste pending{std::move(bytes), lines, {}};
        std::size_t from = 0;
        while (pending.preview.size() < 3 && from < text.size()) {
            std::size_t end = text.find_first_of("\r\n", from);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(from, std::min<std::size_t>(end - from, 72));
            std::erase_if(line, [](char c) { return static_cast<unsigned char>(c) < 0x20; });
            pending.preview.push_back(std::move(line));
            from = end + 1;
            // A CR LF pair ends one line only: for "a\r\nb", end is 1, from moves to 2 and then
            // past the LF to 3.
            if (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n') ++from;
        }
        // Example: five lines show three preview lines and then "…".
        if (lines > pending.preview.size()) pending.preview.push_back("…");
        app.terminal_pane.pending_paste = std::move(pending);
    } else {
        send_pasted(ssh, bytes);
    }
    app.needs_redraw_flag = true;
}

// std::exchange clears the prompt before anything is sent, so it is gone whatever the answer;
// bytes go out only on yes and only while an SSH session still exists.
void answer_paste(RemoteApp& app, bool yes) {
    auto pending = std::exchange(app.terminal_pane.pending_paste, std::nullopt);
    if (yes && pending) {
        if (SshSession* ssh = ssh_handle(app)) send_pasted(*ssh, pending->bytes);
    }
    app.needs_redraw_flag = true;
}

// The selection goes to both the clipboard and the primary selection; an empty selection leaves
// both untouched.
void copy_selection(RemoteApp& app, const SshSession& ssh) {
    const std::string text = app.terminal_pane.selected_text(ssh.terminal());
    if (text.empty()) return;
    vorn_ui::clipboard().set_text(vorn_ui::ClipboardKind::Clipboard, text);
    vorn_ui::clipboard().set_text(vorn_ui::ClipboardKind::Selection, text);
}

// mouse_report gives nothing when the terminal's modes ask for no report, and then nothing is
// sent; a refused send is dropped.
void send_mouse(SshSession& ssh, const term::MouseEvent& event) {
    if (const auto bytes = term::mouse_report(event, ssh.terminal().modes())) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
        (void)send_ssh_input(ssh, std::span<const std::uint8_t>(data, bytes->size()));
    }
}

// Pointer input for an SSH terminal: the paste prompt's buttons, selection with the primary
// button, the primary selection pasted with the middle one.
bool terminal_pointer(RemoteApp& app, SshSession& ssh, const vorn_ui::InputEvent& event) {
    const Rect surface = session_surface(app);
    const Terminal& terminal = ssh.terminal();
    if (const auto* move = std::get_if<vorn_ui::PointerMove>(&event)) {
        // Motion is reported only while the program tracks the mouse and no local selection is
        // under way. A move within the same cell is taken but not reported again.
        if (terminal.modes().mouse != MouseTracking::None && !app.terminal_pane.selecting()) {
            const bool held = app.terminal_pane.mouse_held.has_value();
            const auto cell = app.terminal_pane.screen_cell(move->position, surface, terminal, held);
            if (!cell || cell == app.terminal_pane.mouse_last_cell) return cell.has_value();
            app.terminal_pane.mouse_last_cell = cell;
            send_mouse(ssh, {term::MouseAction::Motion, app.terminal_pane.mouse_held, cell->first,
                             cell->second, {}});
            return true;
        }
        // Otherwise the move extends a local selection, if the pane has one under way.
        if (!app.terminal_pane.drag(move->position, surface, terminal)) return false;
        app.needs_redraw_flag = true;
        return true;
    }
    const auto* button = std::get_if<vorn_ui::PointerButtonEvent>(&event);
    if (!button) return false;
    // While the prompt is up every button event is taken; only a primary press is hit-tested
    // against Paste and Cancel.
    if (app.terminal_pane.pending_paste) {
        if (!button->pressed || button->button != vorn_ui::PointerButton::Primary) return true;
        if (const ConnectionProfile* profile = shown_profile(app)) {
            const PastePrompt p = paste_prompt(app, *profile, *app.terminal_pane.pending_paste);
            if (p.paste.contains(button->position)) answer_paste(app, true);
            if (p.cancel.contains(button->position)) answer_paste(app, false);
        }
        return true;  // the prompt is modal over the terminal
    }
    // A program that tracks the mouse gets the clicks; Shift keeps them for local selection.
    if (terminal.modes().mouse != MouseTracking::None && !app.terminal_pane.selecting() &&
        (!button->modifiers.shift || !button->pressed)) {
        // A press off the surface is not taken; a release counts only for the button the program
        // last saw pressed.
        if (button->pressed && !surface.contains(button->position)) return false;
        if (!button->pressed && app.terminal_pane.mouse_held != button->button) return false;
        const auto cell = app.terminal_pane.screen_cell(button->position, surface, terminal, true);
        term::MouseEvent report{button->pressed ? term::MouseAction::Press
                                                : term::MouseAction::Release,
                                button->button, cell->first, cell->second, button->modifiers};
        send_mouse(ssh, report);
        // Recording the pressed button lets motion reports carry it and lets only the matching
        // release reach the program.
        app.terminal_pane.mouse_held =
            button->pressed ? std::optional(button->button) : std::nullopt;
        return true;
    }
    // A middle press pastes the primary selection through paste_text, so a multi-line selection
    // may still need confirming.
    if (button->button == vorn_ui::PointerButton::Middle) {
        if (!button->pressed || !surface.contains(button->position)) return false;
        paste_text(app, ssh, vorn_ui::clipboard().text(vorn_ui::ClipboardKind::Selection));
        return true;
    }
    // A primary press starts a selection in the pane; the release finishes it and copies the text
    // to the primary selection.
    if (button->pressed) {
        if (!app.terminal_pane.press(*button, surface, terminal)) return false;
        app.needs_redraw_flag = true;
        return true;
    }
    if (!app.terminal_pane.selecting()) return false;
    if (auto text = app.terminal_pane.release(terminal)) {
        vorn_ui::clipboard().set_text(vorn_ui::ClipboardKind::Selection, *text);
    }
    app.needs_redraw_flag = true;
    return true;
}

}  // namespace

// Both sides are raised to at least 1, keeping the divisions off zero. Fit scales uniformly,
// possibly up: a 1920 × 1080 picture in a 1000 × 600 surface gives s of about 0.52 and a 1000 ×
// 562.5 rect, 18.75 from the top. At 1:1 each side is the picture's size over the ratio, capped at
// the surface's. The rect is always centred.
Rect picture_rect(const Rect& surface, double width, double height, bool fit,
                  double device_pixel_ratio) {
    const double w = std::max(width, 1.0);
    const double h = std::max(height, 1.0);
    const double a = surface.width();
    const double b = surface.height();
    double dw = 0;
    double dh = 0;
    if (fit) {
        const double s = std::min(a / w, b / h);
        dw = s * w;
        dh = s * h;
    } else {
        const double dpr = device_pixel_ratio > 0 ? device_pixel_ratio : 1.0;
        dw = std::min(w / dpr, a);
        dh = std::min(h / dpr, b);
    }
    const double left = (surface.x0 + surface.x1) / 2 - dw / 2;
    const double top = (surface.y0 + surface.y1) / 2 - dh / 2;
    return {left, top, left + dw, top + dh};
}

// The surface sits below the toolbar except in fullscreen, where it takes the whole content.
Rect session_surface(const RemoteApp& app) {
    const Rect& c = app.content_rect;
    const double top = app.fullscreen ? c.y0 : c.y0 + kSessionToolbarHeight;
    return {app.content_left(), top, c.x1, c.y1};
}

// The pump runs before anything is drawn, so each paint shows the newest output or picture. Until
// this profile's own session is Connected, only the status card is drawn.
void paint_session(RemoteApp& app, vorn_ui::Scene& scene) {
    if (!on_session_screen(app)) return;
    pump(app);
    const ConnectionProfile* profile = shown_profile(app);
    if (!profile) {
        vorn_ui::TextRenderer().draw_text(scene, "Connection no longer exists.",
                                          {app.content_left() + 24, app.content_rect.y0 + 24},
                                          Colors::dark().text, 14);
        return;
    }
    const auto status = status_for(app, profile->id);
    if (!status || status->kind != SessionStatus::Kind::Connected) {
        paint_card(app, scene, *profile, card_for(app, *profile, status), status);
        return;
    }
    const Rect surface = session_surface(app);
    paint_surface(app, scene, *profile, surface);
    // In fullscreen the toolbar is not drawn, and picture sessions show the Esc hint instead.
    if (app.fullscreen) {
        if (picture_kind(profile->kind)) paint_hint(scene, surface);
    } else {
        paint_toolbar(app, scene, *profile, toolbar_layout(app, *profile));
    }
}

// Everything sits in one Group: heading and status placed on the toolbar bar, the card, or in
// fullscreen the surface; the live surface; any paste dialog; then the active buttons. A vanished
// profile yields only a heading and a status line.
std::vector<AccessNode> session_access_nodes(RemoteApp& app) {
    if (!on_session_screen(app)) return {};
    const ConnectionProfile* profile = shown_profile(app);
    const Rect& c = app.content_rect;
    const Rect content{app.content_left(), c.y0, c.x1, c.y1};
    std::vector<AccessNode> nodes;
    if (!profile) {
        const Rect line{content.x0 + 24, c.y0 + 24, content.x1, c.y0 + 44};
        nodes.push_back(node("remote.session.heading", Role::Heading, "Remote session", line));
        nodes.push_back(
            node("remote.session.status", Role::Label, "Connection no longer exists.", line));
        return {node("remote.session", Role::Group, "Remote session", content)
                    .with_children(std::move(nodes))};
    }
    const auto status = status_for(app, profile->id);
    const bool live = status && status->kind == SessionStatus::Kind::Connected;
    // Heading and status sit where the eye finds them: the toolbar, or the card.
    Rect where = live ? toolbar_layout(app, *profile).bar : card_for(app, *profile, status).box;
    if (live && app.fullscreen) where = session_surface(app);
    nodes.push_back(node("remote.session.heading", Role::Heading, profile->name, where));
    nodes.push_back(node("remote.session.status", Role::Label, status_label(status), where));
    if (live) {
        const bool ssh = profile->kind == ConnectionKind::Ssh;
        AccessNode surface = node("remote.session.surface", ssh ? Role::Terminal : Role::Image,
                                  ssh ? "Interactive SSH terminal" : "Interactive remote desktop",
                                  session_surface(app));
        surface.description = "Keyboard and pointer input are sent to the remote machine";
        // The surface reports focus unless the confirmation dialog is up or a text input has
        // focus.
        surface.focused = !app.pending_confirmation && !app.focused_input;
        if (SshSession* shell = ssh ? ssh_handle(app) : nullptr) {
            // For SSH the terminal's text becomes the node's value; a picture surface has none.
            surface.value = terminal_text(shell->terminal());
        }
        nodes.push_back(std::move(surface));
    }
    if (live && app.terminal_pane.pending_paste) {
        const PastePrompt p = paste_prompt(app, *profile, *app.terminal_pane.pending_paste);
        AccessNode dialog = node("remote.session.paste", Role::Dialog, p.question, p.box);
        std::string preview;
        for (const std::string& line : app.terminal_pane.pending_paste->preview) preview += line + "\n";
        dialog.description = preview;
        dialog.children.push_back(
            node("remote.session.paste.cancel", Role::Button, "Cancel paste", p.cancel));
        dialog.children.push_back(node("remote.session.paste.confirm", Role::Button, "Paste", p.paste));
        nodes.push_back(std::move(dialog));
    }
    // In fullscreen the toolbar's buttons are not drawn, but readers can still reach them.
    for (const Element& e : active_elements(app)) nodes.push_back(element_node(e));
    return {node("remote.session", Role::Group, profile->name + " session", content)
                .with_children(std::move(nodes))};
}

bool session_semantic_action(RemoteApp& app, std::string_view element_id,
                             const vorn_ui::SemanticEvent& event,
                             vorn_ui::doc::Document* document) {
    // Only clicks are handled. The paste ids count only while a prompt is pending; any other id
    // must match an active element.
    if (!on_session_screen(app) || event.kind != vorn_ui::SemanticEvent::Kind::Click) return false;
    if (app.terminal_pane.pending_paste && (element_id == "remote.session.paste.confirm" ||
                                            element_id == "remote.session.paste.cancel")) {
        answer_paste(app, element_id == "remote.session.paste.confirm");
        return true;
    }
    for (Element& e : active_elements(app)) {
        if (e.id == element_id) {
            apply_message(app, e.message, document);
            return true;
        }
    }
    return false;
}

bool session_pointer_event(RemoteApp& app, const vorn_ui::InputEvent& event) {
    // Nothing while the confirmation dialog is up or the session is not connected. SSH input goes
    // to terminal_pointer; VNC moves send the current button mask, and a move off the picture is
    // not taken.
    if (!on_session_screen(app) || app.pending_confirmation || !connected(app)) return false;
    if (SshSession* ssh = ssh_handle(app)) return terminal_pointer(app, *ssh, event);
    if (const auto* move = std::get_if<vorn_ui::PointerMove>(&event)) {
        if (vnc_handle(app)) {
            if (auto at = vnc_position(app, move->position)) {
                send_vnc(app, {VncInput::Pointer{app.pointer_buttons, at->first, at->second}});
                return true;
            }
            return false;
        }
        if (DeviceSession* device = device_handle(app)) {
            return device->send_pointer_move(move->position, app.surface_rect, app.device_outbox);
        }
        return false;
    }
    const auto* button = std::get_if<vorn_ui::PointerButtonEvent>(&event);
    if (!button) return false;  // the wheel does nothing here
    const std::uint8_t before = app.pointer_buttons;
    // held_release is a release that changes the button mask while a picture has been drawn.
    const std::uint8_t after = update_button_mask(before, button->button, button->pressed);
    // A drag that ends outside the picture still lets go of the button on the remote side, at the
    // nearest point of the picture, instead of leaving it held down there.
    const bool held_release = !button->pressed && after != before && app.surface_rect;
    if (vnc_handle(app)) {
        auto at = vnc_position(app, button->position);
        if (!at && held_release)
            at = vnc_position(app, nearest_inside(*app.surface_rect, button->position));
        if (!at) return false;
        // The mask is stored only once the event is sent or accepted, so a click that misses the
        // picture never leaves a button recorded as held.
        app.pointer_buttons = after;
        send_vnc(app, {VncInput::Pointer{after, at->first, at->second}});
        return true;
    }
    if (DeviceSession* device = device_handle(app)) {
        Point at = button->position;
        if (!device->map_pointer(at, app.surface_rect)) {
            if (!held_release) return false;
            at = nearest_inside(*app.surface_rect, at);
        }
        if (!device->send_pointer_button(at, app.surface_rect, button->button, button->pressed,
                                         app.device_outbox)) {
            return false;
        }
        app.pointer_buttons = after;
        return true;
    }
    return false;
}

// A connected device session takes the keyboard on any screen; SSH and VNC only on the session
// screen.
bool session_owns_keyboard(RemoteApp& app) {
    if (!connected(app)) return false;
    if (device_handle(app)) return true;
    return on_session_screen(app) && (ssh_handle(app) || vnc_handle(app));
}

bool device_key(RemoteApp& app, const vorn_ui::KeyEvent& key) {
    DeviceSession* device = device_handle(app);
    if (!device || !connected(app)) return false;
    const auto* named = key.named();
    // Escape in fullscreen is left for the app, to leave fullscreen.
    if (app.fullscreen && named && *named == vorn_ui::NamedKey::Escape) return false;
    // Keys without a code are dropped, but still belong to the device.
    (void)device->send_key(key, app.device_outbox);
    return true;
}

// Handled in order: the paste prompt, Ctrl+Shift+C copy, Shift+Insert or Ctrl+Shift+V paste, local
// scroll keys, then key encoding. These shortcuts never reach the shell, and releases are ignored.
bool session_key(RemoteApp& app, const vorn_ui::KeyEvent& key) {
    if (!on_session_screen(app) || !key.pressed || !connected(app)) return false;
    if (SshSession* ssh = ssh_handle(app)) {
        const vorn_ui::NamedKey* named = key.named();
        if (app.terminal_pane.pending_paste) {
            // The paste prompt has the keyboard: Enter pastes, Escape cancels, the rest waits.
            if (named && *named == vorn_ui::NamedKey::Enter) answer_paste(app, true);
            if (named && *named == vorn_ui::NamedKey::Escape) answer_paste(app, false);
            return true;
        }
        const vorn_ui::Modifiers& m = key.modifiers;
        const std::string* character = key.character();
        const bool control_shift = m.control && m.shift && !m.alt && !m.super;
        // Both cases match, since with Shift held the reported character may be either.
        if (control_shift && character && (*character == "C" || *character == "c")) {
            copy_selection(app, *ssh);
            return true;
        }
        const bool shift_insert = named && *named == vorn_ui::NamedKey::Insert && m.shift &&
                                  !m.control && !m.alt && !m.super;
        if (shift_insert || (control_shift && character && (*character == "V" || *character == "v"))) {
            paste_text(app, *ssh, vorn_ui::clipboard().text(vorn_ui::ClipboardKind::Clipboard));
            return true;
        }
        if (app.terminal_pane.scroll_key(key, ssh->terminal())) {
            app.needs_redraw_flag = true;
            return true;
        }
        const auto bytes = encode_key(key, ssh->terminal().modes());
        // A key the encoder cannot express is not taken, so other handlers may still use it.
        if (!bytes || bytes->empty()) return false;
        app.terminal_pane.typed(RemoteApp::Clock::now());
        // A refused key press is lost without a word, as a terminal would drop it.
        (void)send_ssh_input(*ssh, *bytes);
        app.needs_redraw_flag = true;
        return true;
    }
    if (vnc_handle(app)) {
        // A key may map to several VNC inputs; all are sent in order. A key with none is not
        // taken.
        const std::vector<VncInput> inputs = inputs_for_key(key);
        if (inputs.empty()) return false;
        for (const VncInput& input : inputs) send_vnc(app, input);
        app.needs_redraw_flag = true;
        return true;
    }
    return false;
}

// Only SSH terminals use the wheel. Without mouse tracking, or with Shift held, the pane scrolls
// its scrollback instead.
bool session_wheel(RemoteApp& app, const vorn_ui::PointerWheel& wheel) {
    if (!on_session_screen(app) || app.pending_confirmation || !connected(app)) return false;
    SshSession* ssh = ssh_handle(app);
    if (!ssh || !session_surface(app).contains(wheel.position)) return false;
    if (ssh->terminal().modes().mouse != MouseTracking::None && !wheel.modifiers.shift &&
        wheel.dy != 0) {
        // One report a line (at most five an event) to the program that tracks the mouse.
        const auto cell =
            app.terminal_pane.screen_cell(wheel.position, session_surface(app), ssh->terminal());
        // Pixel deltas are turned into lines by the cell height: dy = -48 with 16-high cells gives
        // 3 WheelUp reports; 0.2 lines still sends one.
        const double lines = wheel.unit == vorn_ui::PointerWheel::Unit::Lines
                                 ? std::abs(wheel.dy)
                                 : std::abs(wheel.dy) / app.terminal_pane.cells().height;
        const int count = std::clamp(static_cast<int>(std::lround(lines)), 1, 5);
        for (int i = 0; i < count; ++i) {
            send_mouse(*ssh, {wheel.dy < 0 ? term::MouseAction::WheelUp
                                           : term::MouseAction::WheelDown,
                              std::nullopt, cell->first, cell->second, wheel.modifiers});
        }
        return true;
    }
    if (!app.terminal_pane.wheel(wheel, ssh->terminal())) return false;
    app.needs_redraw_flag = true;
    return true;
}

bool terminal_zoom_key(RemoteApp& app, const vorn_ui::KeyEvent& key) {
    if (!on_session_screen(app) || !ssh_handle(app)) return false;
    // Only keys the pane treats as zoom keys are taken.
    if (!app.terminal_pane.zoom_key(key)) return false;
    app.needs_redraw_flag = true;  // the next paint resizes the grid and the pty
    return true;
}

bool session_text(RemoteApp& app, const vorn_ui::ImeCommit& commit) {
    if (!on_session_screen(app) || !connected(app) || commit.text.empty()) return false;
    SshSession* ssh = ssh_handle(app);
    // A commit longer than one input piece is refused rather than split.
    if (!ssh || commit.text.size() > kSshMaxInputBytes) return false;
    const auto* data = reinterpret_cast<const std::uint8_t*>(commit.text.data());
    app.terminal_pane.typed(RemoteApp::Clock::now());
    (void)send_ssh_input(*ssh, std::span<const std::uint8_t>(data, commit.text.size()));
    app.needs_redraw_flag = true;
    return true;
}

bool session_screen_key(RemoteApp& app, const vorn_ui::KeyEvent& key,
                        vorn_ui::doc::Document* document) {
    if (!on_session_screen(app) || !key.pressed) return false;
    const auto* named = key.named();
    if (!named) return false;
    // Escape closes the narrow drawer when it is open, and otherwise sends CloseForm.
    if (*named == vorn_ui::NamedKey::Escape) {
        if (app.narrow && app.drawer_target_open()) {
            app.close_narrow_drawer();
        } else {
            apply_message(app, msg::CloseForm{}, document);
        }
        return true;
    }
    return *named == vorn_ui::NamedKey::Enter;  // taken, and nothing happens
}

}  // namespace remote::views
