// The six text inputs as the screens use them: events for the focused input, clicks into an input,
// and copying what was typed into the model (the port keeps only its digits).

#include <string>

#include "app/coordinator.h"
#include "views/draw_util.h"
#include "views/screens.h"

namespace remote::views {
namespace {

// After the input took an event: the model follows its text; a port that lost characters to the
// digit filter shows the filtered text with the caret at its end.
void copy_back(RemoteApp& app, FormField field, const std::string& before) {
    auto& input = app.inputs[static_cast<std::size_t>(field)];
    if (input.text() == before) return;
    const std::string stored = store_field_text(app, field, input.text());
    if (stored != input.text()) input.set_text(stored);
    app.needs_redraw_flag = true;
}

}  // namespace

bool focused_input_event(RemoteApp& app, const vorn_ui::InputEvent& event) {
    if (!app.focused_input) return false;
    const FormField field = *app.focused_input;
    auto& input = app.inputs[static_cast<std::size_t>(field)];
    const std::string before = input.text();
    const std::size_t caret = input.cursor_pos();
    const std::size_t anchor = input.selection_anchor();
    const vorn_ui::Rect bounds = input_rect(app, field).value_or(vorn_ui::Rect{});
    const bool used = input.handle_event(event, bounds);
    if (used && (input.cursor_pos() != caret || input.selection_anchor() != anchor)) {
        app.needs_redraw_flag = true;
    }
    copy_back(app, field, before);
    return used;
}

bool input_pointer_press(RemoteApp& app, FormField field, const vorn_ui::PointerButtonEvent& press,
                         vorn_ui::doc::Document* document) {
    if (app.focused_input != field) apply_message(app, msg::FocusInput{field}, document);
    auto& input = app.inputs[static_cast<std::size_t>(field)];
    const std::string before = input.text();
    const vorn_ui::Rect bounds = input_rect(app, field).value_or(vorn_ui::Rect{});
    const bool used = input.handle_event(press, bounds);
    copy_back(app, field, before);
    app.needs_redraw_flag = true;
    return used || app.focused_input == field;
}

}  // namespace remote::views
