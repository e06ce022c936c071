// The connection form: protocol selector, the legacy RDP note, the device picker, the text inputs
// of the kind, the authentication choice, the validation line and Save / Cancel / Delete, for the
// eye and for readers.

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/coordinator.h"
#include "profiles/form.h"
#include "profiles/listing.h"
#include "views/draw_util.h"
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

// Vertical spacing of the form: a section label, its controls 22 below it, and the next label 56
// below the controls' top.
constexpr double kSection = 56;     // from one row of controls to the next section
constexpr double kLabelToRow = 22;  // from a section label to its controls
constexpr double kControl = 40;     // height of inputs, segments and buttons
// Device rows are 36 high, one every 44, which leaves a gap of 8 between rows.
constexpr double kDeviceRow = 36;
constexpr double kDevicePitch = 44;
constexpr double kValidationSize = 12.5;

constexpr std::string_view kRdpNoteTitle = "Legacy RDP profile";
constexpr std::string_view kRdpNoteText =
    "RDP has no client backend here. Select SSH, VNC, or Vorn to migrate this profile.";
constexpr std::string_view kVornAuthNote =
    "Authenticated by Vorn device identity over the P2P fabric — no password needed.";
constexpr std::string_view kHint = "Enter a name and target to save this connection.";

// A section label and the y at which it is drawn. form_layout records these and paint_form draws
// them.
struct Section {
    std::string_view label;
    double y = 0;
};

// Every element of the form for the current kind, placed.
struct FormLayout {
    Point heading;
    double left = 0;
    double right = 0;
    std::vector<Section> sections;
    std::vector<std::pair<ConnectionKind, Rect>> kinds;
    std::optional<Rect> rdp_note;
    std::vector<Rect> devices;
    std::optional<Rect> no_devices;  // the line shown when none were discovered
    std::array<std::optional<Rect>, kFormFieldCount> fields;
    std::vector<std::pair<AuthMethod, Rect>> auths;
    std::optional<Rect> vorn_note;
    Rect validation;
    std::vector<std::string> validation_lines;
    Rect save;
    Rect cancel;
    std::optional<Rect> remove;
};

// Only the edit view has an id. Its presence decides the heading, the Delete button and the delete
// accessibility id.
std::optional<Uuid> edited_id(const RemoteApp& app) {
    if (const auto* edit = std::get_if<view::EditForm>(&app.view)) return edit->id;
    return std::nullopt;
}

// The submitted and touched flags that visible_messages uses to decide which validation messages
// to show yet.
FormFlags form_flags(const RemoteApp& app) {
    return {app.form_submitted, app.touched_name, app.touched_host, app.touched_port};
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (const std::string& part : parts) {
        if (!out.empty()) out += separator;
        out += part;
    }
    return out;
}

// Equal segments across [left, right] at `top`.
template <typename T>
std::vector<std::pair<T, Rect>> segments(std::span<const T> values, double left, double right,
                                         double top) {
    std::vector<std::pair<T, Rect>> out;
    // Divides by at least 1, so an empty list gives no segments instead of a division by zero. For
    // example, three values across 560 make segments about 186.7 wide.
    const double w = (right - left) / static_cast<double>(std::max<std::size_t>(values.size(), 1));
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double x = left + w * static_cast<double>(i);
        out.push_back({values[i], Rect{x, top, x + w, top + kControl}});
    }
    return out;
}

// Paint, accessibility and semantic actions each rebuild this layout from the app state, so they
// agree on every rectangle without storing one.
FormLayout form_layout(const RemoteApp& app) {
    FormLayout l;
    const Rect& c = app.content_rect;
    const double content_left = app.content_left();
    const double content_width = c.x1 - content_left;
    // The column is at most 560 wide, keeps 24 clear on each side, and is never negative. For
    // example, a 700-wide content area gives 560, starting 70 from content_left.
    const double column = std::max(std::min(content_width - 48, 560.0), 0.0);
    l.left = content_left + (content_width - column) / 2;
    l.right = l.left + column;
    l.heading = {content_left + 24, c.y0 + 18};
    const ConnectionKind kind = app.form.kind;

    double y = c.y0 + 72;
    // Records the label at the running y and returns the top of its controls. Each caller then
    // moves y to that top plus kSection.
    auto section = [&](std::string_view label) {
        l.sections.push_back({label, y});
        return y + kLabelToRow;  // the controls' top
    };

    double row = section("Protocol");
    l.kinds = segments<ConnectionKind>(kChooserKinds, l.left, l.right, row);
    y = row + kSection;
    // The legacy note is 54 high and takes 66 of height, leaving 12 before the next section.
    if (kind == ConnectionKind::Rdp) {
        l.rdp_note = Rect{l.left, y, l.right, y + 54};
        y += 66;
    }
    if (kind == ConnectionKind::Vorn) {
        row = section("Discovered Vorn devices");
        for (std::size_t i = 0; i < app.devices.size(); ++i) {
            const double top = row + kDevicePitch * static_cast<double>(i);
            l.devices.push_back({l.left, top, l.right, top + kDeviceRow});
        }
        // With no devices, a single message line takes the place of the rows. Otherwise the next
        // section starts 56 below the last row's top.
        if (app.devices.empty()) {
            l.no_devices = Rect{l.left, row, l.right, row + kDeviceRow};
            y = row + kSection;
        } else {
            y = l.devices.back().y0 + kSection;
        }
    }
    auto field = [&](FormField f) -> std::optional<Rect>& {
        return l.fields[static_cast<std::size_t>(f)];
    };

    row = section("Name");
    field(FormField::Name) = Rect{l.left, row, l.right, row + kControl};
    y = row + kSection;

    // Vorn profiles use the whole row for the device node and have no port field. Other kinds
    // split the row: the host ends 130 before the right edge, and the port, 118 wide, starts 12
    // after it.
    row = section(kind == ConnectionKind::Vorn ? "Device node" : "Host");
    if (kind == ConnectionKind::Vorn) {
        field(FormField::Host) = Rect{l.left, row, l.right, row + kControl};
    } else {
        field(FormField::Host) = Rect{l.left, row, l.right - 130, row + kControl};
        field(FormField::Port) = Rect{l.right - 118, row, l.right, row + kControl};
    }
    y = row + kSection;

    if (kind == ConnectionKind::Ssh || kind == ConnectionKind::Rdp) {
        row = section("User");
        // User and group share the row with a gap of 12. For example, a 560 column gives two
        // inputs 274 wide.
        const double half = (column - 12) / 2;
        field(FormField::User) = Rect{l.left, row, l.left + half, row + kControl};
        field(FormField::Group) = Rect{l.left + half + 12, row, l.right, row + kControl};
        y = row + kSection;
    } else if (kind == ConnectionKind::Vnc) {
        row = section("Group");
        field(FormField::Group) = Rect{l.left, row, l.right, row + kControl};
        y = row + kSection;
    }

    row = section("Authentication");
    if (kind == ConnectionKind::Vorn) {
        l.vorn_note = Rect{l.left, row, l.right, row + kControl};
    } else {
        l.auths = segments<AuthMethod>(allowed_auth(kind), l.left, l.right, row);
    }

    // A validation line is always shown: the visible messages joined by " · ", or the hint when
    // there are none.
    const double validation_top = row + kSection;
    const auto messages = visible_messages(app.form, form_flags(app));
    l.validation_lines = wrap_text(messages.empty() ? std::string(kHint) : join(messages, " · "),
                                   kValidationSize, 0, column);
    const double line = vorn_ui::TextRenderer().line_height(kValidationSize) + 2;
    // Each wrapped line past the first adds one line height. For example, three lines add two
    // lines' worth.
    const double extra =
        line * static_cast<double>(std::max<std::size_t>(l.validation_lines.size(), 1) - 1);
    l.validation = {l.left, validation_top, l.right, validation_top + line + extra};
    // A wrapped validation line pushes the buttons down instead of running under them.
    const double buttons = validation_top + 28 + extra;
    l.save = {l.right - 120, buttons, l.right, buttons + kControl};
    l.cancel = {l.save.x0 - 110, buttons, l.save.x0 - 12, buttons + kControl};
    if (edited_id(app)) l.remove = Rect{l.left, buttons, l.left + 120, buttons + kControl};
    return l;
}

// Vorn is labelled "Vorn"; other kinds use their short name.
std::string_view segment_label(ConnectionKind kind) {
    return kind == ConnectionKind::Vorn ? "Vorn" : kind_short_name(kind);
}

// Draws one outlined strip behind all the parts. The selected part gets an accent fill and outline
// with heavier text, and an unselected part under the pointer gets a hover fill.
void paint_segments(RemoteApp& app, vorn_ui::Scene& scene, const Rect& box,
                    const std::vector<std::pair<Rect, std::string_view>>& parts,
                    std::optional<std::size_t> selected) {
    const Colors& colors = Colors::dark();
    scene.fill(RoundedRect{box, 8}, colors.field);
    scene.stroke(RoundedRect{box, 8}, colors.border, 1);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto& [r, label] = parts[i];
        const Rect inner = r.inset(3);
        if (selected == i) {
            scene.fill(RoundedRect{inner, 6}, colors.accent.with_opacity(0.22));
            scene.stroke(RoundedRect{inner, 6}, colors.accent, 1.2);
            draw_centered_text(scene, label, r, colors.text, 13, 2);
        } else {
            if (r.contains(app.pointer)) scene.fill(RoundedRect{inner, 6}, colors.hover);
            draw_centered_text(scene, label, r, colors.text_muted, 13, 1);
        }
    }
}

void paint_device_row(RemoteApp& app, vorn_ui::Scene& scene, const Rect& r,
                      const DeviceSuggestion& device) {
    const Colors& colors = Colors::dark();
    const vorn_ui::TextRenderer text;
    // A device counts as picked when its endpoint equals the host field's text, so typing that
    // endpoint by hand also highlights the row.
    const bool picked = device.endpoint == app.form.host;
    if (picked) {
        scene.fill(RoundedRect{r, 8}, colors.accent.with_opacity(0.16));
        scene.stroke(RoundedRect{r, 8}, colors.accent, 1);
    } else {
        scene.fill(RoundedRect{r, 8}, r.contains(app.pointer) ? colors.hover : colors.field);
        scene.stroke(RoundedRect{r, 8}, colors.border, 1);
    }
    const double mid = (r.y0 + r.y1) / 2;
    scene.fill(vorn_ui::Circle{{r.x0 + 16, mid}, 4},
               device.online ? colors.success : colors.offline);
    text.draw_text_weighted(scene, device.name, {r.x0 + 30, mid - 8}, colors.text, 13, 1);
    text.draw_text(scene, short_endpoint_id(device.endpoint), {r.x1 - 160, mid - 7},
                   colors.text_muted, 12);
}

// The tone box of the RDP note and the device-identity note.
void paint_note_box(vorn_ui::Scene& scene, const Rect& r, Color tone, double fill, bool outline) {
    scene.fill(RoundedRect{r, 8}, tone.with_opacity(fill));
    if (outline) scene.stroke(RoundedRect{r, 8}, tone.with_opacity(0.75), 1);
}

// Spoken label for a device row: its name, whether it is online, and the short endpoint id that
// the row also draws.
std::string device_label(const DeviceSuggestion& device) {
    return device.name + ", " + (device.online ? "online" : "offline") + ", " +
           short_endpoint_id(device.endpoint);
}

std::string_view field_label(FormField field, ConnectionKind kind) {
    switch (field) {
        case FormField::Search:
            return "Search saved connections";
        case FormField::Name:
            return "Connection name";
        case FormField::Host:
            return kind == ConnectionKind::Vorn ? "Device node" : "Host name or IP address";
        case FormField::Port:
            return "Port";
        case FormField::User:
            return "User name";
        case FormField::Group:
            return "Group";
    }
    return "";
}

// The fields Tab visits for each kind, in order. These are the same fields form_layout places for
// that kind; SSH and RDP fall through to all five.
std::vector<FormField> tab_cycle(ConnectionKind kind) {
    switch (kind) {
        case ConnectionKind::Vnc:
            return {FormField::Name, FormField::Host, FormField::Port, FormField::Group};
        case ConnectionKind::Vorn:
            return {FormField::Name, FormField::Host};
        case ConnectionKind::Ssh:
        case ConnectionKind::Rdp:
            break;
    }
    return {FormField::Name, FormField::Host, FormField::Port, FormField::User, FormField::Group};
}

// Accepts only a whole string of decimal digits, at most nine of them, so "3x", "" and values too
// long for nine digits give nothing.
std::optional<std::size_t> parse_index(std::string_view text) {
    std::size_t value = 0;
    if (text.empty() || text.size() > 9) return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

// Painting also registers each control's click target in app.click_targets, and input_rect reads
// those targets later.
void paint_form(RemoteApp& app, vorn_ui::Scene& scene) {
    const Colors& colors = Colors::dark();
    const vorn_ui::TextRenderer text;
    const FormLayout l = form_layout(app);
    const ConnectionKind kind = app.form.kind;

    text.draw_text_weighted(scene, edited_id(app) ? "Edit connection" : "New connection", l.heading,
                            colors.text, 22, 3);
    for (const Section& s : l.sections) {
        text.draw_text_weighted(scene, s.label, {l.left, s.y}, colors.text_muted, 12, 2);
    }

    std::vector<std::pair<Rect, std::string_view>> kind_parts;
    std::optional<std::size_t> kind_selected;
    for (std::size_t i = 0; i < l.kinds.size(); ++i) {
        kind_parts.push_back({l.kinds[i].second, segment_label(l.kinds[i].first)});
        if (l.kinds[i].first == kind) kind_selected = i;
    }
    // One strip spans from the first segment to the last. This relies on kChooserKinds not being
    // empty.
    paint_segments(app, scene, l.kinds.front().second.united(l.kinds.back().second), kind_parts,
                   kind_selected);
    for (const auto& [k, r] : l.kinds) app.click_targets.push_back({msg::SetKind{k}, r, {}});

    if (l.rdp_note) {
        const Rect& r = *l.rdp_note;
        paint_note_box(scene, r, colors.warning, 0.12, true);
        text.draw_text_weighted(scene, kRdpNoteTitle, {r.x0 + 12, r.y0 + 9}, colors.warning, 12, 2);
        draw_wrapped(scene, kRdpNoteText, {r.x0 + 12, r.y0 + 29}, r.width() - 24, colors.text,
                     11.5);
    }

    // form_layout built one rectangle per entry of app.devices, so index i pairs a row with its
    // device.
    for (std::size_t i = 0; i < l.devices.size(); ++i) {
        paint_device_row(app, scene, l.devices[i], app.devices[i]);
        app.click_targets.push_back({msg::PickDevice{i}, l.devices[i], {}});
    }
    if (l.no_devices) {
        text.draw_text(scene, "No Vorn devices discovered nearby.",
                       {l.no_devices->x0, l.no_devices->y0 + 9}, colors.text_muted, 13);
    }

    // Starts at 1 to skip Search, which belongs to the list view. Fields the kind does not show
    // are left unset in the layout and are skipped.
    for (std::size_t i = 1; i < kFormFieldCount; ++i) {
        if (!l.fields[i]) continue;
        const auto field = static_cast<FormField>(i);
        paint_input(app, scene, field, *l.fields[i]);
        app.click_targets.push_back({msg::FocusInput{field}, *l.fields[i], {}});
    }

    if (l.vorn_note) {
        const Rect& r = *l.vorn_note;
        paint_note_box(scene, r, colors.accent, 0.1, false);
        const auto lines = wrap_text(kVornAuthNote, 12.5, 0, r.width() - 24);
        const double lh = text.line_height(12.5) + 2;
        // Centres the wrapped block in the note box: half the block's height above the box's
        // middle, plus one.
        double y = (r.y0 + r.y1) / 2 - lh * static_cast<double>(lines.size()) / 2 + 1;
        for (const std::string& line : lines) {
            text.draw_text(scene, line, {r.x0 + 12, y}, colors.text, 12.5);
            y += lh;
        }
    } else if (!l.auths.empty()) {
        std::vector<std::pair<Rect, std::string_view>> parts;
        std::optional<std::size_t> selected;
        for (std::size_t i = 0; i < l.auths.size(); ++i) {
            parts.push_back({l.auths[i].second, auth_label(l.auths[i].first)});
            if (l.auths[i].first == app.form.auth) selected = i;
        }
        paint_segments(app, scene, l.auths.front().second.united(l.auths.back().second), parts,
                       selected);
        for (const auto& [a, r] : l.auths) app.click_targets.push_back({msg::SetAuth{a}, r, {}});
    }

    // Lines are drawn in the danger colour only when there are messages; the hint stays muted.
    const bool problems = !visible_messages(app.form, form_flags(app)).empty();
    double y = l.validation.y0;
    for (const std::string& line : l.validation_lines) {
        text.draw_text(scene, line, {l.left, y}, problems ? colors.danger : colors.text_muted,
                       kValidationSize);
        y += text.line_height(kValidationSize) + 2;
    }

    Button::paint(scene, l.cancel, "Cancel", Button::Kind::Secondary,
                  l.cancel.contains(app.pointer));
    app.click_targets.push_back({msg::CloseForm{}, l.cancel, {}});
    Button::paint(scene, l.save, "Save", Button::Kind::Primary, l.save.contains(app.pointer));
    app.click_targets.push_back({msg::SaveForm{}, l.save, {}});
    if (l.remove) {
        const Rect& r = *l.remove;
        if (r.contains(app.pointer))
            scene.fill(RoundedRect{r, 8}, colors.danger.with_opacity(0.15));
        scene.stroke(RoundedRect{r, 8}, colors.danger, 1);
        draw_centered_text(scene, "Delete", r, colors.danger, 13, 2);
        app.click_targets.push_back({msg::RequestDelete{*edited_id(app)}, r, {}});
    }
}

// Builds the same parts as paint_form, in the same layout, for accessibility clients. Element ids
// here are the ones form_semantic_action parses.
std::vector<AccessNode> form_access_nodes(RemoteApp& app) {
    const FormLayout l = form_layout(app);
    const ConnectionKind kind = app.form.kind;
    std::vector<AccessNode> nodes;
    nodes.push_back(access_node("remote.form.heading", Role::Heading,
                                edited_id(app) ? "Edit connection" : "New connection"));

    std::vector<AccessNode> kinds;
    for (const auto& [k, r] : l.kinds) {
        AccessNode choice = access_node(kind_chooser_id(k), Role::RadioButton, segment_label(k), r);
        // Radio choices set both checked and selected to mark the current kind.
        choice.checked = k == kind;
        choice.selected = k == kind;
        kinds.push_back(std::move(choice));
    }
    nodes.push_back(access_node("remote.form.protocol", Role::Group, "Protocol")
                        .with_children(std::move(kinds)));

    if (l.rdp_note) {
        nodes.push_back(access_node("remote.form.legacy-rdp", Role::Label,
                                    "Legacy RDP profile. RDP has no client backend in this build; "
                                    "select SSH, VNC, or Vorn to migrate this profile.",
                                    l.rdp_note));
    }
    if (kind == ConnectionKind::Vorn) {
        std::vector<AccessNode> devices;
        for (std::size_t i = 0; i < l.devices.size(); ++i) {
            AccessNode item = access_node("remote.device:" + std::to_string(i), Role::ListItem,
                                          device_label(app.devices[i]), l.devices[i]);
            // Uses the same rule as the painted highlight: the device whose endpoint equals the
            // host text.
            item.selected = app.devices[i].endpoint == app.form.host;
            devices.push_back(std::move(item));
        }
        nodes.push_back(access_node("remote.form.devices", Role::List, "Discovered Vorn devices")
                            .with_children(std::move(devices)));
    }

    for (std::size_t i = 1; i < kFormFieldCount; ++i) {
        if (!l.fields[i]) continue;
        const auto field = static_cast<FormField>(i);
        AccessNode node = access_node("remote.field:" + std::string(field_key(field)),
                                      Role::TextInput, field_label(field, kind), l.fields[i]);
        node.value = app.inputs[i].text();
        node.focused = app.focused_input == field;
        nodes.push_back(std::move(node));
    }

    if (l.vorn_note) {
        nodes.push_back(access_node("remote.form.vorn-authentication", Role::Label,
                                    "Authentication: Vorn device identity. No password is stored "
                                    "or requested.",
                                    l.vorn_note));
    } else {
        std::vector<AccessNode> auths;
        for (const auto& [a, r] : l.auths) {
            AccessNode choice =
                access_node(auth_chooser_id(a), Role::RadioButton, auth_label(a), r);
            choice.checked = a == app.form.auth;
            choice.selected = a == app.form.auth;
            auths.push_back(std::move(choice));
        }
        nodes.push_back(access_node("remote.form.authentication", Role::Group, "Authentication")
                            .with_children(std::move(auths)));
    }

    const auto messages = visible_messages(app.form, form_flags(app));
    if (!messages.empty()) {
        nodes.push_back(
            access_node("remote.form.problems", Role::Alert, join(messages, ". "), l.validation));
    }

    std::vector<AccessNode> actions;
    actions.push_back(access_node("remote.form.cancel", Role::Button, "Cancel", l.cancel));
    actions.push_back(access_node("remote.form.save", Role::Button, "Save connection", l.save));
    // The delete id embeds the profile's id. form_semantic_action rebuilds this string to match
    // the element.
    if (const auto id = edited_id(app)) {
        actions.push_back(access_node("remote.connection:" + id->to_string() + ":delete",
                                      Role::Button, "Delete connection", l.remove));
    }
    nodes.push_back(access_node("remote.form.actions", Role::Group, "Form actions")
                        .with_children(std::move(actions)));
    return nodes;
}

bool form_semantic_action(RemoteApp& app, std::string_view element_id,
                          const vorn_ui::SemanticEvent& event, vorn_ui::doc::Document* document) {
    using Kind = vorn_ui::SemanticEvent::Kind;
    // Ignored while a confirmation is pending or when no form is showing, so actions cannot reach
    // a form that is hidden or waiting.
    if (app.pending_confirmation || !is_form_view(app)) return false;
    const bool click = event.kind == Kind::Click;

    if (element_id.starts_with("remote.kind:")) {
        if (!click) return false;
        // Offsets 12, 12, 14 and 13 below are the lengths of each "remote.…:" prefix, so the rest
        // is the key or index.
        const auto parsed = kind_from_short_name(element_id.substr(12));
        // The chooser offers no RDP; anything it does not offer means SSH.
        const bool offered =
            parsed && std::ranges::find(kChooserKinds, *parsed) != std::end(kChooserKinds);
        apply_message(app, msg::SetKind{offered ? *parsed : ConnectionKind::Ssh}, document);
        return true;
    }
    if (element_id.starts_with("remote.auth:")) {
        if (!click) return false;
        // An unknown key reads as Password, and a method the current kind does not allow is
        // refused.
        const AuthMethod auth = auth_from_key(element_id.substr(12)).value_or(AuthMethod::Password);
        if (!auth_allowed(app.form.kind, auth)) return false;
        apply_message(app, msg::SetAuth{auth}, document);
        return true;
    }
    if (element_id.starts_with("remote.device:")) {
        const auto index = parse_index(element_id.substr(14));
        // A device action is taken only on a click with a valid number. For example,
        // "remote.device:2" picks index 2.
        if (!click || !index) return false;
        apply_message(app, msg::PickDevice{*index}, document);
        return true;
    }
    if (element_id.starts_with("remote.field:")) {
        const auto field = field_from_key(element_id.substr(13));
        if (!field || *field == FormField::Search) return false;
        // Refuses fields the current kind does not lay out, such as the port on a Vorn profile.
        if (!form_layout(app).fields[static_cast<std::size_t>(*field)]) return false;
        if (event.kind == Kind::SetText) {
            const std::string stored = store_field_text(app, *field, event.text);
            // Pushes the stored text back into the input, so a port entered as "22a" shows "22".
            app.inputs[static_cast<std::size_t>(*field)].set_text(stored);
        } else if (event.kind != Kind::Focus) {
            return false;
        }
        // Both text and focus events leave the field focused, sending FocusInput only when it is
        // not focused already.
        if (app.focused_input != *field) apply_message(app, msg::FocusInput{*field}, document);
        app.needs_redraw_flag = true;
        return true;
    }
    if (!click) return false;
    if (element_id == "remote.form.save") {
        apply_message(app, msg::SaveForm{}, document);
        return true;
    }
    if (element_id == "remote.form.cancel") {
        apply_message(app, msg::CloseForm{}, document);
        return true;
    }
    if (const auto id = edited_id(app);
        id && element_id == "remote.connection:" + id->to_string() + ":delete") {
        apply_message(app, msg::RequestDelete{*id}, document);
        return true;
    }
    return false;
}

bool form_key(RemoteApp& app, const vorn_ui::KeyEvent& key, vorn_ui::doc::Document* document) {
    using vorn_ui::NamedKey;
    // Only presses are handled; releases return false.
    if (!key.pressed) return false;
    const NamedKey* named = key.named();
    // Tab without Control or Alt moves focus to the field after the current one, wrapping from the
    // last to the first, and starts at the first field when none is focused.
    if (named && *named == NamedKey::Tab && !key.modifiers.control && !key.modifiers.alt) {
        const auto cycle = tab_cycle(app.form.kind);
        FormField next = cycle.front();
        if (app.focused_input) {
            const auto at = std::ranges::find(cycle, *app.focused_input);
            next = at == cycle.end() ? cycle[1] : at + 1 == cycle.end() ? cycle.front() : *(at + 1);
        }
        apply_message(app, msg::FocusInput{next}, document);
        app.needs_redraw_flag = true;
        return true;
    }
    // Enter with no modifiers saves, which runs the same path as the Save button.
    if (named && *named == NamedKey::Enter && !key.modifiers.any()) {
        apply_message(app, msg::SaveForm{}, document);
        return true;
    }
    if (named && *named == NamedKey::Escape) {
        // On a narrow layout with the drawer open, Escape closes the drawer first; a second Escape
        // closes the form.
        if (app.narrow && app.drawer_target_open()) {
            app.close_narrow_drawer();
        } else {
            apply_message(app, msg::CloseForm{}, document);
        }
        return true;
    }
    // Any other key goes to the focused input, which decides whether it was taken.
    return focused_input_event(app, key);
}

}  // namespace remote::views
