/*
 * Helpers that build connection profiles and key events, and a fixture that owns a RemoteApp,
 * paints its current screen and overlay into a recording scene, and drives it through click
 * targets, keys, semantic actions and typed text. Every driving call repaints afterwards, because
 * painting is what refills app->click_targets, which target_at and target_rect search. The screen
 * is picked from app->view: List goes to the list painters and handlers, and the form variants go
 * to the form ones.
 */
#include "view_fixture.h"

#include <cstdlib>

#include "app/coordinator.h"
#include "doc/sample_machines.h"
#include "views/screens.h"

namespace remote::testing {

using vorn_ui::AccessNode;
using vorn_ui::Point;
using vorn_ui::Rect;

// Gives each profile a fresh random id and the first auth method allowed for its kind, so front()
// needs allowed_auth(kind) to be non-empty; last_used is fixed text, so any view that shows it
// renders the same way on every run.
ConnectionProfile profile(std::string name, ConnectionKind kind, std::string host,
                          std::uint16_t port) {
    ConnectionProfile p;
    p.id = Uuid::random();
    p.name = std::move(name);
    p.kind = kind;
    p.host = std::move(host);
    p.port = port;
    p.auth = allowed_auth(kind).front();
    p.last_used = "2h ago";
    return p;
}

// at() throws std::out_of_range for an index past the sample devices, so a bad index fails the
// test instead of reading past the end.
std::string device_endpoint(std::size_t index) {
    return sample_devices().at(index).endpoint;
}

vorn_ui::KeyEvent key(vorn_ui::NamedKey named, vorn_ui::Modifiers modifiers) {
    vorn_ui::KeyEvent k;
    k.key = named;
    k.modifiers = modifiers;
    return k;
}

// The key is always the text, but text is filled only when no Control, Super or Alt is held, which
// matches a chord that types nothing; Shift leaves it set. For example, character("a", control())
// gives key "a" with empty text.
vorn_ui::KeyEvent character(std::string text, vorn_ui::Modifiers modifiers) {
    vorn_ui::KeyEvent k;
    k.key = text;
    if (!modifiers.control && !modifiers.super && !modifiers.alt) k.text = text;
    k.modifiers = modifiers;
    return k;
}

vorn_ui::Modifiers control() {
    vorn_ui::Modifiers m;
    m.control = true;
    return m;
}

void ViewTest::SetUp() {
    // Live SSH and VNC sessions allowed, so their rows are ready unless a test says otherwise.
    setenv("REMOTE_LIVE_SESSIONS", "", 1);
}

// Removes the variable so it does not carry over into later tests in the same process.
void ViewTest::TearDown() {
    unsetenv("REMOTE_LIVE_SESSIONS");
}

// Replaces any earlier app. The pointer is parked at (-1000, -1000), outside the 0..width by
// 0..height window, so it lies over no laid-out element. The closing paint fills click_targets
// before the first click. make never creates document, so document.get() stays null unless a test
// sets it.
void ViewTest::make(std::vector<ConnectionProfile> profiles, double width, double height,
                    std::vector<DeviceSuggestion> devices) {
    app = std::make_unique<RemoteApp>(std::move(profiles), std::move(devices));
    app->set_reduced_motion(true);
    app->layout(Rect{0, 0, width, height});
    app->pointer = {-1000, -1000};
    paint();
}

// Targets are cleared first, so only this frame's targets remain; for any view other than List,
// NewForm or EditForm, only the overlay is painted.
vorn_ui::RecordingScene ViewTest::paint() {
    vorn_ui::RecordingScene scene;
    app->click_targets.clear();
    if (std::holds_alternative<view::List>(app->view)) {
        views::paint_list(*app, scene);
    } else if (std::holds_alternative<view::NewForm>(app->view) ||
               std::holds_alternative<view::EditForm>(app->view)) {
        views::paint_form(*app, scene);
    }
    views::paint_overlay(*app, scene);
    return scene;
}

// Searches newest first, because later painting lies on top; the overlay is painted last, so its
// targets win over the screen's.
const ClickTarget* ViewTest::target_at(Point point) const {
    for (auto it = app->click_targets.rbegin(); it != app->click_targets.rend(); ++it) {
        if (it->rect.contains(point)) return &*it;
    }
    return nullptr;
}

std::optional<Rect> ViewTest::target_rect(const AppMessage& message) const {
    for (const ClickTarget& t : app->click_targets) {
        if (t.message == message) return t.rect;
    }
    return std::nullopt;
}

// Aims at the centre of the first rect for the message, but fires whatever target_at finds there,
// so a target covered by a later one gives the click to the cover, as on screen. A failing ASSERT
// returns from this function before the repaint. A FocusInput hit goes to the input as a pointer
// press, so the input handles the press itself instead of the message being applied.
void ViewTest::click(const AppMessage& message) {
    const auto rect = target_rect(message);
    ASSERT_TRUE(rect.has_value()) << "no target for message " << message.index();
    const ClickTarget* hit = target_at(rect->center());
    ASSERT_NE(hit, nullptr);
    if (const auto* focus = std::get_if<msg::FocusInput>(&hit->message)) {
        vorn_ui::PointerButtonEvent press;
        press.position = rect->center();
        views::input_pointer_press(*app, focus->field, press, document.get());
    } else {
        apply_message(*app, hit->message, document.get());
    }
    paint();
}

// Children are the screen's nodes followed by the overlay's, in paint's order; any view that is
// not List is read as a form. The tree is built from current state, without repainting.
AccessNode ViewTest::tree() {
    std::vector<AccessNode> nodes;
    if (std::holds_alternative<view::List>(app->view)) {
        nodes = views::list_access_nodes(*app);
    } else {
        nodes = views::form_access_nodes(*app);
    }
    for (AccessNode& n : views::overlay_access_nodes(*app)) nodes.push_back(std::move(n));
    AccessNode root;
    root.role = vorn_ui::Role::Window;
    return std::move(root).with_children(std::move(nodes));
}

// Returns whether the screen's handler used the key, and repaints either way so the targets match
// the new state.
bool ViewTest::press(const vorn_ui::KeyEvent& k) {
    const bool used = std::holds_alternative<view::List>(app->view)
                          ? views::list_key(*app, k, document.get())
                          : views::form_key(*app, k, document.get());
    paint();
    return used;
}

bool ViewTest::act(std::string_view id, vorn_ui::SemanticEvent event) {
    const bool used = std::holds_alternative<view::List>(app->view)
                          ? views::list_semantic_action(*app, id, event, document.get())
                          : views::form_semantic_action(*app, id, event, document.get());
    paint();
    return used;
}

// The text reaches whichever input has focus as a single IME commit.
void ViewTest::type(std::string_view text) {
    views::focused_input_event(*app, vorn_ui::ImeCommit{std::string(text)});
    paint();
}

// Each label is cut at its first comma; a label with no comma is kept whole, because find returns
// npos and substr then takes everything. With no remote.list node the result is empty.
std::vector<std::string> row_names(const AccessNode& root) {
    std::vector<std::string> names;
    const AccessNode* list = vorn_ui::find_node(root, "remote.list");
    if (!list) return names;
    for (const AccessNode& item : list->children) {
        names.push_back(item.label.substr(0, item.label.find(',')));
    }
    return names;
}

// Only an exact match of the whole run counts, and the first such run in paint order is returned.
std::optional<vorn_ui::TextRun> text_run(const vorn_ui::RecordingScene& scene,
                                         std::string_view text) {
    for (const vorn_ui::TextRun& run : scene.texts()) {
        if (run.text == text) return run;
    }
    return std::nullopt;
}

bool has_text(const vorn_ui::RecordingScene& scene, std::string_view text) {
    return text_run(scene, text).has_value();
}

}  // namespace remote::testing
