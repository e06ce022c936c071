/*
 * Supplies the shared drawing and form-state helpers behind the declarations in draw_util.h. The
 * text helpers measure with a TextRenderer: draw_centered_text centres one measured line, and
 * wrap_text breaks text into lines that draw_wrapped stacks downward. Each FormField has a model
 * string in RemoteApp, reached through model_text, and an entry in app.inputs at the same index.
 * load_unfocused_inputs copies model strings into the inputs, and store_field_text writes edited
 * text back into the model. input_rect finds where paint code last pushed a FocusInput click
 * target for a field.
 */
#include "views/draw_util.h"

#include <array>
#include <utility>

#include "views/list_model.h"
#include "vorn/ui/colors.h"
#include "vorn/ui/text.h"

namespace remote::views {
namespace {

using vorn_ui::Color;
using vorn_ui::Colors;
using vorn_ui::Rect;
using vorn_ui::RoundedRect;

// Indexed by the FormField value cast to size_t, so the order must match the enumerators: Search
// is 0 and Group is 5.
constexpr std::array<std::string_view, kFormFieldCount> kFieldKeys = {"search", "name", "host",
                                                                      "port",   "user", "group"};

// Drops every byte outside '0'..'9', so "22a" becomes "22" and text with no digits becomes an
// empty string.
std::string digits_only(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c >= '0' && c <= '9') out.push_back(c);
    }
    return out;
}

// Each enumerator maps to the one model string its input mirrors: the search text or one of the
// form's fields.
std::string* model_text(RemoteApp& app, FormField field) {
    switch (field) {
        case FormField::Search:
            return &app.search;
        case FormField::Name:
            return &app.form.name;
        case FormField::Host:
            return &app.form.host;
        case FormField::Port:
            return &app.form.port;
        case FormField::User:
            return &app.form.user;
        case FormField::Group:
            return &app.form.group;
    }
    return nullptr;
}

}  // namespace

vorn_ui::AccessNode access_node(std::string id, vorn_ui::Role role, std::string_view label,
                                std::optional<Rect> bounds) {
    vorn_ui::AccessNode node;
    node.id = std::move(id);
    node.role = role;
    node.label = label;
    node.bounds = bounds;
    return node;
}

// Measures the text's width and line height and starts it half of each before the box's centre.
// For example, text 40 wide in a box centred at x 100 starts at x 80.
void draw_centered_text(vorn_ui::Scene& scene, std::string_view text, const Rect& box, Color color,
                        double size_pt, int weight) {
    const vorn_ui::TextRenderer renderer;
    const double w = renderer.measure_weighted(text, size_pt, weight);
    const double h = renderer.line_height(size_pt);
    renderer.draw_text_weighted(scene, text, {box.center().x - w / 2, box.center().y - h / 2},
                                color, size_pt, weight);
}

// Greedy: words join the current line while the joined text still fits; a word that does not fit
// closes the line and starts the next one.
std::vector<std::string> wrap_text(std::string_view text, double size_pt, int weight, double width,
                                   const vorn_ui::TextRenderer& renderer) {
    const auto fits = [&](std::string_view s) {
        return renderer.measure_weighted(s, size_pt, weight) <= width;
    };
    std::vector<std::string> lines;
    std::string line;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t space = text.find(' ', pos);
        const std::size_t end = space == std::string_view::npos ? text.size() : space;
        std::string_view word = text.substr(pos, end - pos);
        // Steps past the space that ended the word, or stops at the end of the text. Repeated or
        // leading spaces give empty words, which are skipped.
        pos = end == text.size() ? end : end + 1;
        if (word.empty()) continue;
        std::string candidate = line.empty() ? std::string(word) : line + " " + std::string(word);
        if (fits(candidate)) {
            line = std::move(candidate);
            continue;
        }
        if (!line.empty()) lines.push_back(std::exchange(line, std::string()));
        // Break a word wider than the whole line at character boundaries.
        while (!fits(word)) {
            std::size_t cut = 0;
            for (std::size_t i = 1; i <= word.size(); ++i) {
                // A byte whose top two bits are 10 is a UTF-8 continuation byte. Trying cuts only
                // before other bytes means a multi-byte character is never split, and cut ends up
                // as the longest prefix of whole characters that fits.
                if (i < word.size() && (static_cast<unsigned char>(word[i]) & 0xC0) == 0x80)
                    continue;
                if (!fits(word.substr(0, i))) break;
                cut = i;
            }
            if (cut == 0) {  // not even one character fits: give it a line anyway
                cut = 1;
                // Extends the forced cut over the first character's continuation bytes, so each
                // pass removes at least one whole character and the loop always ends.
                while (cut < word.size() && (static_cast<unsigned char>(word[cut]) & 0xC0) == 0x80)
                    ++cut;
            }
            lines.emplace_back(word.substr(0, cut));
            word.remove_prefix(cut);
        }
        // The remaining piece fits, so it becomes the open line and the next words may still join
        // it.
        line = std::string(word);
    }
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

double draw_wrapped(vorn_ui::Scene& scene, std::string_view text, vorn_ui::Point origin,
                    double width, Color color, double size_pt, int weight) {
    const vorn_ui::TextRenderer renderer;
    // Two units of leading between lines. The height returned is the line count times this, so
    // text with no words returns 0.
    const double line_height = renderer.line_height(size_pt) + 2;
    double y = origin.y;
    for (const std::string& line : wrap_text(text, size_pt, weight, width)) {
        renderer.draw_text_weighted(scene, line, {origin.x, y}, color, size_pt, weight);
        y += line_height;
    }
    return y - origin.y;
}

void paint_input(RemoteApp& app, vorn_ui::Scene& scene, FormField field, const Rect& box) {
    const Colors& colors = Colors::dark();
    // A focused input gets a 1.5-wide accent outline; otherwise a 1-wide outline that is muted
    // under the pointer and border-coloured elsewhere.
    const bool focused = app.focused_input == field;
    scene.fill(RoundedRect{box, 8}, colors.field);
    if (focused) {
        scene.stroke(RoundedRect{box, 8}, colors.accent, 1.5);
    } else {
        scene.stroke(RoundedRect{box, 8},
                     box.contains(app.pointer) ? colors.text_muted : colors.border, 1);
    }
    const vorn_ui::widget::text_input::Style style{
        .size_pt = 14,
        .text = colors.text,
        .placeholder = colors.text_muted,
        .caret = colors.accent,
        .selection = colors.accent.with_opacity(0.35),
        .padding_x = 12,
    };
    app.inputs[static_cast<std::size_t>(field)].draw(scene, box, focused, style);
}

std::optional<Rect> input_rect(const RemoteApp& app, FormField field) {
    // Searches from the newest target backwards, so the last rectangle pushed for the field wins
    // if it was painted more than once.
    for (auto it = app.click_targets.rbegin(); it != app.click_targets.rend(); ++it) {
        const auto* focus = std::get_if<msg::FocusInput>(&it->message);
        if (focus && focus->field == field) return it->rect;
    }
    return std::nullopt;
}

void load_unfocused_inputs(RemoteApp& app) {
    for (std::size_t i = 0; i < kFormFieldCount; ++i) {
        const auto field = static_cast<FormField>(i);
        // The focused input keeps its own text, so an edit in progress is not overwritten by the
        // model's copy.
        if (app.focused_input == field) continue;
        const std::string& text = *model_text(app, field);
        if (app.inputs[i].text() != text) app.inputs[i].set_text(text);
    }
}

std::string store_field_text(RemoteApp& app, FormField field, std::string_view text) {
    std::string stored = field == FormField::Port ? digits_only(text) : std::string(text);
    std::string& target = *model_text(app, field);
    // Unchanged text returns at once, without resetting the list or asking for a redraw.
    if (target == stored) return stored;
    target = stored;
    // A new search text changes which rows are visible, so the selection moves to the first
    // visible row and the list scrolls to the top.
    if (field == FormField::Search) {
        app.selected = first_visible(app);
        app.list_scroll = 0;
    }
    app.needs_redraw_flag = true;
    return stored;
}

std::string_view field_key(FormField field) {
    return kFieldKeys[static_cast<std::size_t>(field)];
}

std::optional<FormField> field_from_key(std::string_view key) {
    for (std::size_t i = 0; i < kFieldKeys.size(); ++i) {
        if (kFieldKeys[i] == key) return static_cast<FormField>(i);
    }
    return std::nullopt;
}

bool is_form_view(const RemoteApp& app) {
    return std::holds_alternative<view::NewForm>(app.view) ||
           std::holds_alternative<view::EditForm>(app.view);
}

}  // namespace remote::views
