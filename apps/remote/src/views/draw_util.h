#pragma once
// Pieces the list, the form and the overlay share: accessibility nodes, centred and wrapped text,
// text-input boxes, and keeping the six inputs and the model's texts in step. UI thread only.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/remote_app.h"
#include "vorn/ui/access.h"
#include "vorn/ui/scene.h"
#include "vorn/ui/text.h"

namespace remote::views {

[[nodiscard]] vorn_ui::AccessNode access_node(std::string id, vorn_ui::Role role,
                                              std::string_view label,
                                              std::optional<vorn_ui::Rect> bounds = std::nullopt);

// `text` centred horizontally and vertically in `box`.
void draw_centered_text(vorn_ui::Scene& scene, std::string_view text, const vorn_ui::Rect& box,
                        vorn_ui::Color color, double size_pt, int weight);
// Greedy word wrap to `width`, measured with `renderer`; a word longer than the width (a key
// fingerprint, an endpoint id) is broken between characters.
[[nodiscard]] std::vector<std::string> wrap_text(std::string_view text, double size_pt, int weight,
                                                 double width,
                                                 const vorn_ui::TextRenderer& renderer = vorn_ui::TextRenderer());
// Draws wrapped lines from `origin` down; returns the height used.
double draw_wrapped(vorn_ui::Scene& scene, std::string_view text, vorn_ui::Point origin,
                    double width, vorn_ui::Color color, double size_pt, int weight = 0);

// A text input's box (field fill, outline, accent outline when focused) and its text.
void paint_input(RemoteApp& app, vorn_ui::Scene& scene, FormField field, const vorn_ui::Rect& box);

// Where an input was painted last (the rectangle of its click target), if it was.
[[nodiscard]] std::optional<vorn_ui::Rect> input_rect(const RemoteApp& app, FormField field);

// Shows the model's texts (search and the form's fields) in the inputs that do not have the focus.
void load_unfocused_inputs(RemoteApp& app);
// Stores a field's new text in the model: the port keeps only its ASCII digits, the search text
// re-selects the first visible row and scrolls to the top. Returns the text actually stored.
std::string store_field_text(RemoteApp& app, FormField field, std::string_view text);

[[nodiscard]] std::string_view field_key(FormField field);  // "search", "name", …
[[nodiscard]] std::optional<FormField> field_from_key(std::string_view key);

[[nodiscard]] bool is_form_view(const RemoteApp& app);

}  // namespace remote::views
