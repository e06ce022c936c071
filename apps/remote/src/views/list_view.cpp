// The connection list: header with the counts, the search input, the rows in list order with
// their star and buttons, the empty states, and the same elements for readers.

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "app/coordinator.h"
#include "profiles/form.h"
#include "profiles/listing.h"
#include "views/draw_util.h"
#include "views/list_model.h"
#include "views/screens.h"
#include "vorn/ui/colors.h"
#include "vorn/ui/text.h"
#include "vorn/ui/widgets/button.h"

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

// kMargin insets the title, the buttons, the search input and the rows from both sides. kListTop
// puts the list 120 below content.y0, under the header (title at 14, counts at 40, button 16..48)
// and the search input (68..104).
constexpr double kMargin = 24;
constexpr double kListTop = 120;
constexpr double kRowGap = 10;
// Pixels scrolled per wheel line when the wheel reports lines rather than pixels; see
// list_scroll_event.
constexpr double kWheelLine = 48;

// Where the header, the search input and the list area go for the current layout.
struct ListGeometry {
    // Taken from app.content_left(), not from content.x0, so the rows and header start to the
    // right of whatever sits at the content's left edge.
    double left = 0;  // content left
    double width = 0;
    Rect content;
    Rect list_area;
    // Overwritten by list_geometry: 116 when the content is under 620 wide, else 72. row_parts and
    // paint_row switch to the two-band layout whenever row_height > 72.
    double row_height = 72;
    bool compact = false;  // short title and button labels
};

// Recomputed from the app on every call. paint_list, list_access_nodes and scroll_row_into_view
// each call it, so they agree only while the content rect and the notice height stay the same
// between them.
ListGeometry list_geometry(const RemoteApp& app) {
    ListGeometry g;
    g.content = app.content_rect;
    g.left = app.content_left();
    g.width = g.content.x1 - g.left;
    // The notice box floats over the bottom of the content: the list ends above it, so its last
    // row can always be scrolled into view.
    const double bottom = g.content.y1 - notice_reserved_height(app);
    // The bottom is clamped to the list top, so the height is never negative. When the notice
    // covers everything below the header, the list area is empty and paint_list draws no rows.
    g.list_area = {g.left, g.content.y0 + kListTop, g.content.x1,
                   std::max(bottom, g.content.y0 + kListTop)};
    g.row_height = g.width < 620 ? 116 : 72;
    // Measured between the side margins: a 600-wide window (536 beside the menu button) is short
    // of room for "Remote Machines" beside "+ New connection" once the margins are taken.
    g.compact = g.width - 2 * kMargin < 520;
    return g;
}

Rect new_button_rect(const ListGeometry& g) {
    // 88 wide for "+ New" in compact layout, 150 for "+ New connection". Right-aligned at the
    // margin, 32 tall at y 16..48.
    const double w = g.compact ? 88 : 150;
    return {g.content.x1 - kMargin - w, g.content.y0 + 16, g.content.x1 - kMargin,
            g.content.y0 + 48};
}

Rect search_rect(const ListGeometry& g) {
    // Spans margin to margin at y 68..104, ending 16 above the list top at 120.
    return {g.left + kMargin, g.content.y0 + 68, g.content.x1 - kMargin, g.content.y0 + 104};
}

Rect row_rect(const ListGeometry& g, double scroll, std::size_t index) {
    // Row top is the list top minus the scroll plus index × pitch. Example: a 72 row gives a pitch
    // of 82; row 3 at scroll 100 starts at list_area.y0 + 146.
    const double top =
        g.list_area.y0 - scroll + static_cast<double>(index) * (g.row_height + kRowGap);
    return {g.left + kMargin, top, g.content.x1 - kMargin, top + g.row_height};
}

double scroll_max(const ListGeometry& g, std::size_t rows, double viewport) {
    if (rows == 0) return 0;
    const double pitch = g.row_height + kRowGap;
    // The content is rows × pitch minus the trailing gap. Example: 5 rows of 72 give 5×82−10 =
    // 400; in a 300 viewport the maximum scroll is 100. It is 0 whenever the rows fit.
    return std::max(pitch * static_cast<double>(rows) - kRowGap - viewport, 0.0);
}

// The parts of one row that can be clicked.
struct RowParts {
    Rect row;
    Rect star;
    Point star_center;
    Rect action;  // Connect button or status pill
    Rect edit;
};

// The star follows the measured name, which starts at x0+44. Its centre is 16 past the name's end
// and 21 below the row top, with a 22×22 hit box. Each call measures text, which is why
// list_access_nodes skips this for rows out of sight.
RowParts row_parts(const ListGeometry& g, const Rect& row, const ConnectionProfile& profile) {
    const vorn_ui::TextRenderer text;
    RowParts parts;
    parts.row = row;
    const double name_end = row.x0 + 44 + text.measure_weighted(profile.name, 16, 2);
    parts.star_center = {name_end + 16, row.y0 + 21};
    parts.star = {parts.star_center.x - 11, parts.star_center.y - 11, parts.star_center.x + 11,
                  parts.star_center.y + 11};
    if (g.row_height > 72) {
        // Tall rows put the 96-wide action in a lower band at y0+72..104, under the name and
        // badge.
        parts.action = {row.x1 - 108, row.y0 + 72, row.x1 - 12, row.y0 + 104};
    } else {
        const double mid = (row.y0 + row.y1) / 2;
        // Short rows centre a 100-wide action vertically, 16 in from the row's right edge.
        parts.action = {row.x1 - 116, mid - 16, row.x1 - 16, mid + 16};
    }
    // Edit is 76 wide and sits 10 to the left of the action, sharing its top and bottom.
    parts.edit = {parts.action.x0 - 86, parts.action.y0, parts.action.x0 - 10, parts.action.y1};
    return parts;
}

// Ten vertices alternate between the outer and inner radius at 36° steps (π/5). They start at
// −π/2, so vertex 0 is the top tip; vertex 1 lies at −54° on the inner radius.
vorn_ui::Path star_path(Point c, double outer, double inner) {
    vorn_ui::Path path;
    for (int k = 0; k < 10; ++k) {
        const double angle = -std::numbers::pi / 2 + k * std::numbers::pi / 5;
        const double r = k % 2 == 0 ? outer : inner;
        const Point p{c.x + r * std::cos(angle), c.y + r * std::sin(angle)};
        if (k == 0) {
            path.move_to(p);
        } else {
            path.line_to(p);
        }
    }
    path.close();
    return path;
}

// Always uses the dark palette. The return after the switch covers values outside the three
// enumerators.
Color presence_color(Presence presence) {
    const Colors& c = Colors::dark();
    switch (presence) {
        case Presence::Online:
            return c.success;
        case Presence::Offline:
            return c.offline;
        case Presence::Unknown:
            return c.unknown;
    }
    return c.unknown;
}

std::string_view presence_words(Presence presence) {
    switch (presence) {
        case Presence::Online:
            return "online";
        case Presence::Offline:
            return "offline";
        case Presence::Unknown:
            return "status unknown";
    }
    return "status unknown";
}

// One badge colour per connection kind, dark palette; any value outside the enumerators falls back
// to the accent.
Color kind_color(ConnectionKind kind) {
    const Colors& c = Colors::dark();
    switch (kind) {
        case ConnectionKind::Ssh:
            return c.accent;
        case ConnectionKind::Vnc:
            return c.success;
        case ConnectionKind::Rdp:
            return c.unknown;  // kept, but not connectable: the quiet colour
        case ConnectionKind::Vorn:
            return c.favorite;
    }
    return c.accent;
}

// Ready has no pill text. paint_row only calls this for rows that are not Ready, so the empty
// string is never drawn.
std::string_view pill_text(Availability availability) {
    switch (availability) {
        case Availability::CapabilityRequired:
            return "Needs access";
        case Availability::BackendUnavailable:
            return "Not supported";
        case Availability::InvalidProfile:
            return "Fix profile";
        case Availability::Ready:
            break;
    }
    return "";
}

Color pill_color(Availability availability) {
    const Colors& c = Colors::dark();
    // Invalid profiles are danger-coloured and unsupported backends muted. CapabilityRequired,
    // like any remaining value, gets the warning colour.
    return availability == Availability::InvalidProfile       ? c.danger
           : availability == Availability::BackendUnavailable ? c.text_muted
                                                              : c.warning;
}

// What readers hear for a profile's availability.
std::string availability_words(const ConnectionProfile& profile, Availability availability) {
    if (availability == Availability::Ready) return "ready to connect";
    // For an invalid profile, readers hear the first form validation message. If there is none,
    // they hear the compatibility issue. Only after both does the text fall back to the generic
    // availability message.
    if (availability == Availability::InvalidProfile) {
        const auto messages = validate_form(form_from_profile(profile));
        if (!messages.empty()) return messages.front();
        if (auto issue = compatibility_issue(profile)) return *issue;
    }
    return std::string(availability_message(availability, profile.kind));
}

std::string_view title_text(const ListGeometry& g) {
    return g.compact ? "Remote" : "Remote Machines";
}

std::string_view empty_text(const RemoteApp& app) {
    // Readers only: paint_empty_state draws its own texts. This tells an empty store apart from a
    // search that matches nothing.
    return app.profiles.empty() ? "No machines yet. Add a connection to reach it over SSH, VNC, "
                                  "or the Vorn relay."
                                : "No machines match your search.";
}

// The empty-list button of the first start, or nothing when the list is not empty of profiles.
std::optional<Rect> empty_button_rect(const RemoteApp& app, const ListGeometry& g) {
    // Only the first-start state has a button; the no-match state shows just a line of text.
    if (!app.profiles.empty()) return std::nullopt;
    const double list_height = g.list_area.height();
    // Must stay in step with paint_empty_state, which uses the same top, so the reader node and
    // the painted button coincide.
    const double top = g.list_area.y0 + std::max(0.3 * list_height, 24.0);
    const double mid = (g.left + g.content.x1) / 2;
    // This is top+160, below the title band (top+96, 24 tall) and the subtitle (top+126, 18 tall).
    // Example: a 400-high list gives top = y0+120 and a 168×40 button at y0+280.
    const double y = top + 96 + 30 + 34;
    return Rect{mid - 84, y, mid + 84, y + 40};
}

void paint_row(RemoteApp& app, vorn_ui::Scene& scene, const ListGeometry& g, const RowParts& parts,
               const ConnectionProfile& profile, Availability availability) {
    const Colors& colors = Colors::dark();
    const vorn_ui::TextRenderer text;
    const Rect& row = parts.row;
    // Gives 12 for both the 72 and the 116 row heights.
    const double radius = std::min(g.row_height / 2, 12.0);
    const bool selected = app.selected == profile.id;
    // The row may extend past the list area, where drawing is clipped, so the pointer must be
    // inside both. A pending confirmation suppresses hover.
    const bool hovered =
        row.contains(app.pointer) && g.list_area.contains(app.pointer) && !app.pending_confirmation;
    if (selected) {
        scene.fill(RoundedRect{row, radius}, colors.accent.with_opacity(0.14));
        scene.stroke(RoundedRect{row, radius}, colors.accent, 1.5);
    } else {
        scene.fill(RoundedRect{row, radius}, hovered ? colors.hover : colors.card);
        scene.stroke(RoundedRect{row, radius}, colors.border, 1.0);
    }

    const Point dot{row.x0 + 22, (row.y0 + row.y1) / 2};
    const Color presence = presence_color(profile.presence);
    // Only online machines get the soft halo around the dot.
    if (profile.presence == Presence::Online) {
        scene.fill(vorn_ui::Circle{dot, 9}, presence.with_opacity(0.25));
    }
    scene.fill(vorn_ui::Circle{dot, 5}, presence);

    text.draw_text_weighted(scene, profile.name, {row.x0 + 44, row.y0 + 13}, colors.text, 16, 2);

    const vorn_ui::Path star = star_path(parts.star_center, 7, 2.94);
    if (profile.favorite) {
        scene.fill(star, colors.favorite);
    } else {
        // An unfilled star brightens when the pointer is over its 22×22 hit box from row_parts.
        scene.stroke(star, parts.star.contains(app.pointer) ? colors.text : colors.text_muted, 1.2);
    }

    const std::string_view kind = kind_short_name(profile.kind);
    const double badge_text = text.measure_weighted(kind, 11, 2);
    // The badge is the kind's text width plus 16 of padding, 18 tall, under the name.
    const Rect badge{row.x0 + 44, row.y0 + 38, row.x0 + 44 + badge_text + 16, row.y0 + 56};
    const Color kc = kind_color(profile.kind);
    scene.fill(RoundedRect{badge, std::min(badge.height() / 2, 9.0)}, kc.with_opacity(0.18));
    draw_centered_text(scene, kind, badge, kc, 11, 2);

    const std::string details = target_label(profile);
    // The details text is vertically centred on the badge and starts 12 after it.
    const double details_y = (badge.y0 + badge.y1) / 2 - text.line_height(13) / 2;
    text.draw_text(scene, details, {badge.x1 + 12, details_y}, colors.text_muted, 13);
    // Only short rows append the group after the details; tall rows leave it out.
    if (g.row_height <= 72 && !profile.group.empty()) {
        const double x = badge.x1 + 12 + text.measure(details, 13) + 8;
        text.draw_text(scene, "· " + profile.group,
                       {x, (badge.y0 + badge.y1) / 2 - text.line_height(12) / 2}, colors.text_muted,
                       12);
    }

    // Ready rows get a Connect button. Other rows get a pill naming the reason, which paint_list
    // does not register as a click target.
    if (availability == Availability::Ready) {
        Button::paint(scene, parts.action, "Connect", Button::Kind::Primary,
                      parts.action.contains(app.pointer));
    } else {
        const Color pc = pill_color(availability);
        const RoundedRect pill{parts.action, std::min(parts.action.height() / 2, 8.0)};
        scene.fill(pill, pc.with_opacity(0.12));
        scene.stroke(pill, pc.with_opacity(0.75), 1);
        draw_centered_text(scene, pill_text(availability), parts.action, pc, 11.5, 2);
    }
    Button::paint(scene, parts.edit, "Edit", Button::Kind::Secondary,
                  parts.edit.contains(app.pointer));

    // Tall rows show last-used under the badge at y0+81. Short rows right-align it 20 left of the
    // Edit button.
    if (g.row_height > 72) {
        text.draw_text(scene, profile.last_used, {row.x0 + 44, row.y0 + 81}, colors.text_muted, 12);
    } else {
        const double w = text.measure(profile.last_used, 12);
        text.draw_text(scene, profile.last_used,
                       {parts.edit.x0 - 20 - w, (row.y0 + row.y1) / 2 - 7}, colors.text_muted, 12);
    }
}

// Registers a click target clipped to the list area; nothing when it is scrolled out.
void add_clipped_target(RemoteApp& app, const ListGeometry& g, AppMessage message, const Rect& r,
                        std::optional<std::string> tooltip = std::nullopt) {
    // Clipping to the list area stops a partly scrolled row from catching clicks over the search
    // input or the notice.
    const Rect visible = r.intersect(g.list_area);
    if (visible.empty()) return;
    app.click_targets.push_back({std::move(message), visible, std::move(tooltip)});
}

void paint_empty_state(RemoteApp& app, vorn_ui::Scene& scene, const ListGeometry& g) {
    const Colors& colors = Colors::dark();
    const double mid = (g.left + g.content.x1) / 2;
    if (!app.profiles.empty()) {
        const Rect line{g.left, g.list_area.y0 + 48, g.content.x1, g.list_area.y0 + 48};
        const vorn_ui::TextRenderer text;
        const double w = text.measure("No machines match your search.", 14);
        text.draw_text(scene, "No machines match your search.", {mid - w / 2, line.y0},
                       colors.text_muted, 14);
        return;
    }
    const double top = g.list_area.y0 + std::max(0.3 * g.list_area.height(), 24.0);
    const Point c{mid, top + 36};
    scene.fill(vorn_ui::Circle{c, 36}, colors.accent.with_opacity(0.12));
    scene.stroke(vorn_ui::Circle{c, 36}, colors.accent, 2.0);
    // Two thin bars draw a plus sign inside the 36-radius circle.
    scene.fill(Rect{c.x - 12, c.y - 1.3, c.x + 12, c.y + 1.3}, colors.accent);
    scene.fill(Rect{c.x - 1.3, c.y - 12, c.x + 1.3, c.y + 12}, colors.accent);
    draw_centered_text(scene, "No machines yet", {mid - 200, top + 96, mid + 200, top + 96 + 24},
                       colors.text, 19, 3);
    draw_centered_text(scene, "Add one to reach it over SSH, VNC, or the Vorn relay.",
                       {mid - 300, top + 126, mid + 300, top + 126 + 18}, colors.text_muted, 13.5,
                       0);
    // The optional always holds a value here, because the early return above leaves only the case
    // with no profiles.
    const Rect button = *empty_button_rect(app, g);
    Button::paint(scene, button, "+ New connection", Button::Kind::Primary,
                  button.contains(app.pointer));
    app.click_targets.push_back({msg::NewConnection{}, button, std::nullopt});
}

// Scrolls so that row `index` of `count` visible rows is fully in view.
void scroll_row_into_view(RemoteApp& app, std::size_t index, std::size_t count) {
    const ListGeometry g = list_geometry(app);
    // list_area.y0 is content.y0+120, so this is the list height minus 4. It is never less than
    // one row, so a tiny list still fits the row it reveals.
    const double viewport = std::max(g.list_area.y1 - g.content.y0 - 124, g.row_height);
    const double pitch = g.row_height + kRowGap;
    const double top = pitch * static_cast<double>(index);
    double scroll = app.list_scroll;
    // Example: pitch 82, index 5 gives top 410. From scroll 0 in a 296 viewport the row end at 482
    // is past 296, so scroll becomes 186.
    if (top < scroll) {
        scroll = top;
    } else if (top + g.row_height > scroll + viewport) {
        scroll = top + g.row_height - viewport;
    }
    // The maximum is set here from this viewport and is recomputed from the full list height by
    // the next paint_list.
    app.list_scroll_max = scroll_max(g, count, viewport);
    app.list_scroll = std::clamp(scroll, 0.0, app.list_scroll_max);
    app.needs_redraw_flag = true;
}

void select_and_reveal(RemoteApp& app, const std::vector<ListRow>& rows, std::size_t index) {
    // index must be below rows.size().
    app.selected = rows[index].profile->id;
    scroll_row_into_view(app, index, rows.size());
}

// "remote.connection:{id}:{suffix}" split into the id and the suffix.
std::optional<std::pair<Uuid, std::string_view>> parse_connection_element(std::string_view id) {
    constexpr std::string_view prefix = "remote.connection:";
    if (!id.starts_with(prefix)) return std::nullopt;
    id.remove_prefix(prefix.size());
    // rfind splits at the last colon, so the suffix never contains one. Example:
    // "remote.connection:<uuid>:edit" gives the suffix "edit".
    const std::size_t colon = id.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    // An id text that Uuid::parse rejects makes the whole element unknown.
    auto uuid = Uuid::parse(id.substr(0, colon));
    if (!uuid) return std::nullopt;
    return std::pair{*uuid, id.substr(colon + 1)};
}

const ConnectionProfile* find_profile(const RemoteApp& app, const Uuid& id) {
    // Linear search over all profiles, not only the visible ones; returns nullptr when absent.
    for (const ConnectionProfile& p : app.profiles) {
        if (p.id == id) return &p;
    }
    return nullptr;
}

}  // namespace

// Paints the header, the search input and the visible rows. It also pushes each frame's click
// targets into app.click_targets: the new button, the search input, then per row the row, star,
// action and edit.
void paint_list(RemoteApp& app, vorn_ui::Scene& scene) {
    const Colors& colors = Colors::dark();
    const vorn_ui::TextRenderer text;
    const ListGeometry g = list_geometry(app);

    text.draw_text_weighted(scene, title_text(g), {g.left + kMargin, g.content.y0 + 14},
                            colors.text, 22, 3);
    const ListRows& list = list_rows(app);
    text.draw_text(scene, list.counts, {g.left + kMargin, g.content.y0 + 40}, colors.text_muted,
                   13);
    const Rect new_button = new_button_rect(g);
    Button::paint(scene, new_button, g.compact ? "+ New" : "+ New connection",
                  Button::Kind::Primary, new_button.contains(app.pointer));
    // Not clipped: the header is never scrolled.
    app.click_targets.push_back({msg::NewConnection{}, new_button, std::nullopt});

    const Rect search = search_rect(g);
    paint_input(app, scene, FormField::Search, search);
    app.click_targets.push_back({msg::FocusInput{FormField::Search}, search, std::nullopt});

    const std::vector<ListRow>& rows = list.rows;
    if (rows.empty()) {
        // Resetting here makes a list that reappears start at its top.
        app.list_scroll = 0;
        app.list_scroll_max = 0;
        paint_empty_state(app, scene, g);
        return;
    }
    // Clamped every frame, because the row count, the row height or the window can change between
    // frames.
    app.list_scroll_max = scroll_max(g, rows.size(), g.list_area.height());
    app.list_scroll = std::clamp(app.list_scroll, 0.0, app.list_scroll_max);

    const double pitch = g.row_height + kRowGap;
    // Only the rows that reach into the list area are laid out at all.
    const auto first = static_cast<std::size_t>(std::max(0.0, std::floor(app.list_scroll / pitch)));
    // Clips the drawing so partly scrolled rows are cut at the list top and bottom.
    scene.push_layer(g.list_area);
    for (std::size_t i = first; i < rows.size(); ++i) {
        const Rect row = row_rect(g, app.list_scroll, i);
        // Later rows lie lower still, so the loop can stop at the first row starting at or below
        // the bottom.
        if (row.y0 >= g.list_area.y1) break;
        if (row.y1 <= g.list_area.y0) continue;
        const ConnectionProfile& profile = *rows[i].profile;
        const RowParts parts = row_parts(g, row, profile);
        paint_row(app, scene, g, parts, profile, rows[i].availability);
        add_clipped_target(app, g, msg::SelectConnection{profile.id}, row);
        add_clipped_target(
            app, g, msg::ToggleFavorite{profile.id}, parts.star,
            std::string(profile.favorite ? "Remove from favourites" : "Add to favourites"));
        if (rows[i].availability == Availability::Ready) {
            add_clipped_target(app, g, msg::RequestConnect{profile.id}, parts.action);
        }
        add_clipped_target(app, g, msg::EditConnection{profile.id}, parts.edit);
    }
    scene.pop_layer();
}

// Builds the reader tree: heading with the counts, new button, search field, then a list holding
// one item per visible row with its star, connect and edit controls. The empty-state label and
// button come last when there are no rows.
std::vector<AccessNode> list_access_nodes(RemoteApp& app) {
    const ListGeometry g = list_geometry(app);
    std::vector<AccessNode> nodes;

    // The label is always the full title even in compact layout. The heading's box ends where the
    // new button begins.
    AccessNode heading = access_node(
        "remote.list.heading", Role::Heading, "Remote Machines",
        Rect{g.left + kMargin, g.content.y0 + 14, new_button_rect(g).x0, g.content.y0 + 40});
    const ListRows& list = list_rows(app);
    heading.description = list.counts;
    nodes.push_back(std::move(heading));
    nodes.push_back(
        access_node("remote.list.new", Role::Button, "New connection", new_button_rect(g)));

    AccessNode search = access_node("remote.field:search", Role::TextInput,
                                    "Search saved connections", search_rect(g));
    search.description = "Shortcut: slash or Control F";
    search.value = app.search;
    search.focused = app.focused_input == FormField::Search;
    nodes.push_back(std::move(search));

    const std::vector<ListRow>& rows = list.rows;
    std::vector<AccessNode> items;
    items.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ConnectionProfile& p = *rows[i].profile;
        const std::string id = p.id.to_string();
        const Rect row = row_rect(g, app.list_scroll, i);
        // Rows scrolled out of sight keep their place, but their buttons are not measured out:
        // that costs a text measurement per row, and nobody can point at them there.
        const bool in_sight = !row.intersect(g.list_area).empty();
        // Out-of-sight rows keep the row rect but get empty parts. place then gives their controls
        // no bounds at all.
        const RowParts parts = in_sight ? row_parts(g, row, p) : RowParts{row, {}, {}, {}, {}};
        auto place = [&](const Rect& r) {
            return in_sight ? std::optional<Rect>(r) : std::nullopt;
        };
        const Availability availability = rows[i].availability;

        // Example: "<name>, <kind label>, online, ready to connect, last used <last_used>".
        std::string label = p.name;
        label.append(", ").append(kind_label(p.kind));
        label.append(", ").append(presence_words(p.presence));
        label.append(", ").append(availability_words(p, availability));
        label.append(", last used ").append(p.last_used);
        AccessNode item =
            access_node("remote.connection:" + id + ":select", Role::ListItem, label, row);
        item.value = target_label(p);
        item.selected = app.selected == p.id;

        std::vector<AccessNode> controls;
        AccessNode star = access_node("remote.connection:" + id + ":favorite", Role::ToggleButton,
                                      p.favorite ? "Remove from favourites" : "Add to favourites",
                                      place(parts.star));
        star.checked = p.favorite;
        controls.push_back(std::move(star));
        if (availability == Availability::Ready) {
            controls.push_back(access_node("remote.connection:" + id + ":connect", Role::Button,
                                           "Connect", place(parts.action)));
        }
        controls.push_back(access_node("remote.connection:" + id + ":edit", Role::Button,
                                       "Edit connection", place(parts.edit)));
        items.push_back(std::move(item).with_children(std::move(controls)));
    }
    nodes.push_back(access_node("remote.list", Role::List, "Saved connections", g.list_area)
                        .with_children(std::move(items)));
    if (rows.empty()) {
        nodes.push_back(
            access_node("remote.list.empty", Role::Label, empty_text(app), g.list_area));
        // Only present when there are no profiles at all; a search with no match gets the label
        // alone.
        if (auto button = empty_button_rect(app, g)) {
            nodes.push_back(
                access_node("remote.list.empty.new", Role::Button, "New connection", *button));
        }
    }
    return nodes;
}

// Returns true when the event was handled. Nothing is handled while a confirmation is pending.
bool list_semantic_action(RemoteApp& app, std::string_view element_id,
                          const vorn_ui::SemanticEvent& event, vorn_ui::doc::Document* document) {
    using Kind = vorn_ui::SemanticEvent::Kind;
    if (app.pending_confirmation) return false;
    if (element_id == "remote.list.new" || element_id == "remote.list.empty.new") {
        if (event.kind != Kind::Click) return false;
        apply_message(app, msg::NewConnection{}, document);
        return true;
    }
    if (element_id == "remote.field:search") {
        if (event.kind == Kind::SetText) {
            // The input is then reloaded from app.search, so the field shows what was stored.
            store_field_text(app, FormField::Search, event.text);
            app.inputs[static_cast<std::size_t>(FormField::Search)].set_text(app.search);
            // Setting the text replaces the filter even when it was the same text.
            app.selected = first_visible(app);
            app.list_scroll = 0;
        }
        // SetText and Focus both focus the search field when it is not already focused; other
        // kinds are not handled.
        if (event.kind != Kind::SetText && event.kind != Kind::Focus) return false;
        if (app.focused_input != FormField::Search) {
            apply_message(app, msg::FocusInput{FormField::Search}, document);
        }
        app.needs_redraw_flag = true;
        return true;
    }
    const auto parsed = parse_connection_element(element_id);
    if (!parsed) return false;
    const auto& [id, suffix] = *parsed;
    if (suffix == "select") {
        // Focus on an item selects it and scrolls it into view directly, without a
        // SelectConnection message. An id filtered out of the visible rows is not handled.
        if (event.kind == Kind::Focus) {
            const std::vector<ListRow>& rows = list_rows(app).rows;
            for (std::size_t i = 0; i < rows.size(); ++i) {
                if (rows[i].profile->id == id) {
                    select_and_reveal(app, rows, i);
                    return true;
                }
            }
            return false;
        }
        if (event.kind != Kind::Click) return false;
        apply_message(app, msg::SelectConnection{id}, document);
        return true;
    }
    // Star, edit and connect respond to clicks only.
    if (event.kind != Kind::Click) return false;
    if (suffix == "favorite") {
        apply_message(app, msg::ToggleFavorite{id}, document);
    } else if (suffix == "edit") {
        apply_message(app, msg::EditConnection{id}, document);
    } else if (suffix == "connect") {
        const ConnectionProfile* profile = find_profile(app, id);
        // The element exists only for a profile that is ready; a stale one does nothing here.
        if (profile && connection_availability(*profile) != Availability::Ready) return false;
        apply_message(app, msg::RequestConnect{id}, document);
    } else {
        return false;
    }
    return true;
}

// The order matters. Escape and Enter are checked before keys go to a focused input, so Escape
// clears the search and Enter connects even while typing. Released keys are ignored.
bool list_key(RemoteApp& app, const vorn_ui::KeyEvent& key, vorn_ui::doc::Document* document) {
    using vorn_ui::NamedKey;
    if (!key.pressed) return false;
    const NamedKey* named = key.named();
    if (named && *named == NamedKey::Escape) {
        // Closing the narrow drawer takes precedence over clearing the search.
        if (app.narrow && app.drawer_target_open()) {
            app.close_narrow_drawer();
            return true;
        }
        if (app.focused_input != FormField::Search) return false;
        // The filter goes, but the place in the list and the selection stay.
        app.search.clear();
        app.focused_input.reset();
        load_unfocused_inputs(app);
        app.needs_redraw_flag = true;
        return true;
    }
    if (named && *named == NamedKey::Enter && !key.modifiers.any()) {
        // Enter without a selection is left to other handlers.
        if (!app.selected) return false;
        apply_message(app, msg::RequestConnect{*app.selected}, document);
        return true;
    }
    // Every other key goes to the focused input, so "/" and the arrows edit the field there.
    if (app.focused_input) return focused_input_event(app, key);

    // Shift is not checked, so a "/" typed with Shift still opens the search.
    const bool plain = !key.modifiers.control && !key.modifiers.super && !key.modifiers.alt;
    if (plain && key.text == "/") {
        apply_message(app, msg::FocusInput{FormField::Search}, document);
        app.needs_redraw_flag = true;
        return true;
    }
    if (named && (*named == NamedKey::ArrowDown || *named == NamedKey::ArrowUp)) {
        const std::vector<ListRow>& rows = list_rows(app).rows;
        if (rows.empty()) return false;
        std::size_t index = 0;
        // A selection that is not among the visible rows leaves index at 0.
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].profile->id == app.selected) index = i;
        }
        if (*named == NamedKey::ArrowDown) {
            // The index stops at the ends. Example: with 3 rows, ArrowDown on row 2 stays on 2,
            // and ArrowUp on row 0 stays on 0.
            index = std::min(index + 1, rows.size() - 1);
        } else {
            index = index == 0 ? 0 : index - 1;
        }
        select_and_reveal(app, rows, index);
        return true;
    }
    return false;
}

bool list_scroll_event(RemoteApp& app, const vorn_ui::InputEvent& event) {
    const auto* wheel = std::get_if<vorn_ui::PointerWheel>(&event);
    // Only wheel events in the list view with no pending confirmation are handled.
    if (!wheel || app.pending_confirmation || !std::holds_alternative<view::List>(app.view)) {
        return false;
    }
    // Line deltas become 48 pixels each; 3 lines give 144. Pixel deltas are divided by the scale
    // factor, with 1 used when that factor is not positive.
    const double delta = wheel->unit == vorn_ui::PointerWheel::Unit::Lines
                             ? wheel->dy * kWheelLine
                             : wheel->dy / (wheel->scale_factor > 0 ? wheel->scale_factor : 1.0);
    // Clamped against the maximum left by the last paint_list or scroll_row_into_view.
    const double next = std::clamp(app.list_scroll + delta, 0.0, app.list_scroll_max);
    if (next != app.list_scroll) {
        app.list_scroll = next;
        app.needs_redraw_flag = true;
    }
    // The event is consumed even at a scroll limit; a redraw is requested only when the position
    // moved.
    return true;
}

}  // namespace remote::views
