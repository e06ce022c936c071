// The connection form (fields by kind, Tab cycle, port filter, choosers, devices, validation,
// Save / Cancel / Delete), the confirmation dialog and notice over the screens, and the text
// inputs' editing as the form uses them.

#include <algorithm>

#include "app/coordinator.h"
#include "view_fixture.h"
#include "views/screens.h"
#include "vorn/ui/widgets/text_input.h"

namespace remote::testing {
namespace {

using vorn_ui::AccessNode;
using vorn_ui::NamedKey;
using vorn_ui::Rect;
using vorn_ui::SemanticEvent;

using FormView = ViewTest;
using Overlay = ViewTest;

// Two suggestions used by the Vorn form tests. Picking index 1 ("Garage Pi") fills the host with
// device_endpoint(3).
std::vector<DeviceSuggestion> devices() {
    return {{"Studio Node", device_endpoint(0), true}, {"Garage Pi", device_endpoint(3), false}};
}

// Collects the ids of the root's direct children that start with "remote.field:", without the
// 13-character prefix, so "remote.field:host" becomes "host". Deeper nodes are not searched.
std::vector<std::string> field_ids(const AccessNode& root) {
    std::vector<std::string> out;
    for (const AccessNode& n : root.children) {
        if (n.id.starts_with("remote.field:")) out.push_back(n.id.substr(13));
    }
    return out;
}

// Presses Tab `steps` times and records the focused field after each press. value() throws if a
// press leaves nothing focused.
std::vector<FormField> tab_walk(ViewTest& t, int steps) {
    std::vector<FormField> out;
    for (int i = 0; i < steps; ++i) {
        t.press(key(NamedKey::Tab));
        out.push_back(t.app->focused_input.value());
    }
    return out;
}

// Each kind shows its own fields, and Tab cycles only through those, wrapping back to Name. Vorn
// has two fields, so three presses go Host, Name, Host.
TEST_F(FormView, FieldsAndTabCycleFollowTheKind) {
    using F = FormField;
    struct Case {
        ConnectionKind kind;
        std::vector<std::string> fields;
        std::vector<FormField> tabs;  // from the name field
    };
    const Case cases[] = {
        {ConnectionKind::Ssh,
         {"name", "host", "port", "user", "group"},
         {F::Host, F::Port, F::User, F::Group, F::Name}},
        {ConnectionKind::Vnc,
         {"name", "host", "port", "group"},
         {F::Host, F::Port, F::Group, F::Name}},
        {ConnectionKind::Vorn, {"name", "host"}, {F::Host, F::Name, F::Host}},
    };
    // The fixture is rebuilt for every kind, so focus and form state do not carry over between
    // cases.
    for (const Case& c : cases) {
        make({}, 1280, 800, devices());
        apply_message(*app, msg::NewConnection{}, nullptr);
        apply_message(*app, msg::SetKind{c.kind}, nullptr);
        paint();
        const AccessNode root = tree();
        EXPECT_EQ(field_ids(root), c.fields) << kind_label(c.kind);
        EXPECT_EQ(app->focused_input, FormField::Name);
        EXPECT_EQ(tab_walk(*this, static_cast<int>(c.tabs.size())), c.tabs) << kind_label(c.kind);
        // Shift does not reverse the cycle.
        app->focused_input = FormField::Name;
        press(key(NamedKey::Tab, {.shift = true}));
        EXPECT_EQ(app->focused_input, FormField::Host);
        // The form's own inputs have click targets; hidden ones have none.
        for (std::size_t i = 1; i < kFormFieldCount; ++i) {
            const bool shown = std::ranges::count(c.fields, std::string(i == 1   ? "name"
                                                                        : i == 2 ? "host"
                                                                        : i == 3 ? "port"
                                                                        : i == 4 ? "user"
                                                                                 : "group")) == 1;
            EXPECT_EQ(target_rect(msg::FocusInput{static_cast<FormField>(i)}).has_value(), shown)
                << i;
        }
    }
}

// With nothing focused, Tab goes to Name. From User, which VNC does not show, Tab goes to Host.
TEST_F(FormView, TabFromNoFocusOrAFieldOutsideTheCycle) {
    make({});
    apply_message(*app, msg::NewConnection{}, nullptr);
    apply_message(*app, msg::SetKind{ConnectionKind::Vnc}, nullptr);
    app->focused_input.reset();
    press(key(NamedKey::Tab));
    EXPECT_EQ(app->focused_input, FormField::Name);
    app->focused_input = FormField::User;  // not shown for VNC
    press(key(NamedKey::Tab));
    EXPECT_EQ(app->focused_input, FormField::Host);
}

// The form column is min(content - 48, 560), centred in the area right of content_left(). With
// 1000 units of content, for example, the column is 560 and starts at left + 220. Host ends 130
// before the column edge, and Port fills the last 118, leaving a 12 gap. User and Group split the
// column minus a 12 gap.
TEST_F(FormView, SshLayoutAtEveryWidth) {
    for (double width : {1280.0, 720.0, 600.0, 400.0}) {
        make({}, width);
        apply_message(*app, msg::NewConnection{}, nullptr);
        const auto scene = paint();
        const double left = app->content_left();
        const double content = width - left;
        const double column = std::min(content - 48, 560.0);
        const double col_left = left + (content - column) / 2;
        const Rect name = *target_rect(msg::FocusInput{FormField::Name});
        EXPECT_EQ(name.x0, col_left) << width;
        EXPECT_EQ(name.width(), column) << width;
        EXPECT_EQ(name.height(), 40);
        const Rect host = *target_rect(msg::FocusInput{FormField::Host});
        const Rect port = *target_rect(msg::FocusInput{FormField::Port});
        EXPECT_EQ(host.x1, col_left + column - 130) << width;
        EXPECT_EQ(port, (Rect{col_left + column - 118, host.y0, col_left + column, host.y1}));
        // Name and Host tops are 56 + 22 = 78 apart.
        EXPECT_EQ(host.y0 - name.y0, 56 + 22) << width;  // one section apart
        const Rect user = *target_rect(msg::FocusInput{FormField::User});
        const Rect group = *target_rect(msg::FocusInput{FormField::Group});
        EXPECT_EQ(user.width(), (column - 12) / 2);
        EXPECT_EQ(group.x0, user.x1 + 12);
        EXPECT_EQ(group.x1, col_left + column);
        const Rect save = *target_rect(msg::SaveForm{});
        const Rect cancel = *target_rect(msg::CloseForm{});
        // Save is 120 wide and 40 high at the column's right edge. Cancel is 98 wide (110 - 12)
        // and ends 12 before Save.
        EXPECT_EQ(save, (Rect{col_left + column - 120, save.y0, col_left + column, save.y0 + 40}));
        EXPECT_EQ(cancel.x1, save.x0 - 12);
        EXPECT_EQ(cancel.x0, save.x0 - 110);
        const auto heading = text_run(scene, "New connection");
        ASSERT_TRUE(heading.has_value());
        EXPECT_EQ(heading->origin, (vorn_ui::Point{left + 24, 18}));
        EXPECT_TRUE(has_text(scene, "Protocol"));
        // Three protocol segments, no RDP.
        EXPECT_TRUE(target_rect(msg::SetKind{ConnectionKind::Vorn}).has_value());
        EXPECT_FALSE(target_rect(msg::SetKind{ConnectionKind::Rdp}).has_value());
        EXPECT_NEAR(target_rect(msg::SetKind{ConnectionKind::Ssh})->width(), column / 3, 1e-9);
    }
}

// The port keeps only digits however its text arrives. Typed "22a2" becomes "222" with the cursor
// after the last digit. A pasted "x" leaves it empty. A reader's SetText of " 80 80x" becomes
// "8080".
TEST_F(FormView, PortKeepsOnlyDigitsWhetherTypedPastedOrSetByReaders) {
    make({});
    apply_message(*app, msg::NewConnection{}, nullptr);
    paint();
    click(msg::FocusInput{FormField::Port});
    // Both the widget text and form.port are cleared, so typing starts from an empty port.
    auto& port = app->inputs[static_cast<std::size_t>(FormField::Port)];
    port.set_text("");
    app->form.port.clear();
    type("22a2");
    EXPECT_EQ(app->form.port, "222");
    EXPECT_EQ(port.text(), "222");
    EXPECT_EQ(port.cursor_pos(), 3u);
    // Through the clipboard.
    port.set_text("");
    app->form.port.clear();
    vorn_ui::widget::text_input::install_clipboard(nullptr);
    // inputs[1] is the Name input. Home, Control+A and Control+C copy its "x", and the paste into
    // Port then has no digits to keep.
    app->inputs[1].set_text("x");
    app->focused_input = FormField::Name;
    press(key(NamedKey::Home));
    press(character("a", control()));
    press(character("c", control()));  // copies "x" to the process clipboard
    app->focused_input = FormField::Port;
    press(character("v", control()));
    EXPECT_EQ(app->form.port, "");
    EXPECT_EQ(port.text(), "");
    EXPECT_TRUE(act("remote.field:port", {SemanticEvent::Kind::SetText, " 80 80x"}));
    EXPECT_EQ(app->form.port, "8080");
    // The accessibility node shows the filtered value, not the raw one.
    EXPECT_EQ(vorn_ui::find_node(tree(), "remote.field:port")->value, "8080");
    // Other fields store text as typed.
    EXPECT_TRUE(act("remote.field:name", {SemanticEvent::Kind::SetText, "  Zoë's box "}));
    EXPECT_EQ(app->form.name, "  Zoë's box ");
    EXPECT_EQ(app->focused_input, FormField::Name);
    // Fields the kind does not show are not set.
    apply_message(*app, msg::SetKind{ConnectionKind::Vorn}, nullptr);
    EXPECT_FALSE(act("remote.field:user", {SemanticEvent::Kind::SetText, "root"}));
    EXPECT_EQ(app->form.user, "");
}

// Before any field is touched, the form shows a general hint and no problems node. Tabbing away
// from the empty Name makes that field's message visible. The touch flags passed to
// visible_messages are the ones that Tab is expected to set.
TEST_F(FormView, ValidationShowsAfterTouchOrSave) {
    make({});
    apply_message(*app, msg::NewConnection{}, nullptr);
    auto scene = paint();
    EXPECT_TRUE(has_text(scene, "Enter a name and target to save this connection."));
    EXPECT_EQ(vorn_ui::find_node(tree(), "remote.form.problems"), nullptr);
    // Leaving the empty name makes its message visible.
    press(key(NamedKey::Tab));
    const auto visible = visible_messages(app->form, {false, true, false, false});
    ASSERT_FALSE(visible.empty());
    scene = paint();
    EXPECT_FALSE(has_text(scene, "Enter a name and target to save this connection."));
    const AccessNode touched = tree();
    const AccessNode* problems = vorn_ui::find_node(touched, "remote.form.problems");
    ASSERT_NE(problems, nullptr);
    EXPECT_EQ(problems->label, visible.front());
    // Enter tries to save: everything shows and the form stays.
    EXPECT_TRUE(press(key(NamedKey::Enter)));
    EXPECT_TRUE(app->form_submitted);
    EXPECT_TRUE(std::holds_alternative<view::NewForm>(app->view));
    const auto all = validate_form(app->form);
    ASSERT_GE(all.size(), 2u);
    std::string joined = all[0];
    // The accessible label joins all messages with ". ".
    for (std::size_t i = 1; i < all.size(); ++i) joined += ". " + all[i];
    EXPECT_EQ(vorn_ui::find_node(tree(), "remote.form.problems")->label, joined);
    // Drawn in one or more lines that together hold every message, joined with " · ".
    std::string drawn;
    for (const auto& run : paint().texts()) {
        // Danger-coloured runs are joined with a space, so a message the drawing wrapped onto two
        // lines still reads as one string. The drawing itself separates messages with " · ".
        if (run.color == vorn_ui::Colors::dark().danger)
            drawn += (drawn.empty() ? "" : " ") + run.text;
    }
    EXPECT_NE(drawn.find(all[0] + " · " + all[1]), std::string::npos) << drawn;
    // Buttons never sit on the validation text.
    const Rect save = *target_rect(msg::SaveForm{});
    for (const auto& run : paint().texts()) {
        if (run.color == vorn_ui::Colors::dark().danger) {
            // origin.y + 14 stands for the bottom of a text line, which must stay above Save's top
            // edge.
            EXPECT_LT(run.origin.y + 14, save.y0);
        }
    }
}

// Name has focus when the form opens, and each Tab moves to the next field. End and two Backspaces
// clear the prefilled port before "2222" is typed. Enter then saves, returns to the List, and
// stores the port as the integer 2222.
TEST_F(FormView, SaveWithEnterAddsTheRowAndCancelWithEscape) {
    make({});
    apply_message(*app, msg::NewConnection{}, nullptr);
    paint();
    type("Lab box");
    press(key(NamedKey::Tab));
    type("127.0.0.1");
    press(key(NamedKey::Tab));
    EXPECT_EQ(app->focused_input, FormField::Port);
    press(key(NamedKey::End));
    press(key(NamedKey::Backspace));
    press(key(NamedKey::Backspace));
    type("2222");
    EXPECT_EQ(app->form.port, "2222");
    EXPECT_TRUE(press(key(NamedKey::Enter)));
    ASSERT_TRUE(std::holds_alternative<view::List>(app->view));
    ASSERT_EQ(app->profiles.size(), 1u);
    EXPECT_EQ(app->profiles[0].name, "Lab box");
    EXPECT_EQ(app->profiles[0].port, 2222);
    EXPECT_EQ(row_names(tree()), (std::vector<std::string>{"Lab box"}));

    apply_message(*app, msg::NewConnection{}, nullptr);
    paint();
    type("half-typed");
    // Escape discards the half-typed form without adding a profile.
    EXPECT_TRUE(press(key(NamedKey::Escape)));
    EXPECT_TRUE(std::holds_alternative<view::List>(app->view));
    EXPECT_EQ(app->profiles.size(), 1u);
}

// At width 600 the navigation drawer can be open over the form. The first Escape closes only the
// drawer, and the second closes the form.
TEST_F(FormView, EscapeClosesTheNarrowDrawerFirst) {
    make({}, 600);
    apply_message(*app, msg::NewConnection{}, nullptr);
    app->toggle_nav();
    ASSERT_TRUE(app->drawer_target_open());
    EXPECT_TRUE(press(key(NamedKey::Escape)));
    EXPECT_FALSE(app->drawer_target_open());
    EXPECT_TRUE(std::holds_alternative<view::NewForm>(app->view));
    press(key(NamedKey::Escape));
    EXPECT_TRUE(std::holds_alternative<view::List>(app->view));
}

TEST_F(FormView, KindAndAuthChoosersThroughClicksAndReaders) {
    make({});
    apply_message(*app, msg::NewConnection{}, nullptr);
    paint();
    // The authentication group has two choices, and the clicked one is the only one marked
    // checked.
    click(msg::SetAuth{AuthMethod::PublicKey});
    EXPECT_EQ(app->form.auth, AuthMethod::PublicKey);
    AccessNode root = tree();
    EXPECT_EQ(vorn_ui::find_node(root, "remote.auth:public-key")->checked, true);
    EXPECT_EQ(vorn_ui::find_node(root, "remote.auth:password")->checked, false);
    EXPECT_EQ(vorn_ui::find_node(root, "remote.form.authentication")->children.size(), 2u);
    // VNC allows only passwords: switching there changes the auth.
    EXPECT_TRUE(act("remote.kind:VNC", {}));
    EXPECT_EQ(app->form.kind, ConnectionKind::Vnc);
    EXPECT_EQ(app->form.auth, AuthMethod::Password);
    EXPECT_FALSE(act("remote.auth:public-key", {}));
    EXPECT_EQ(app->form.auth, AuthMethod::Password);
    // Unknown kinds, and RDP which the chooser does not offer, mean SSH.
    EXPECT_TRUE(act("remote.kind:Gopher", {}));
    EXPECT_EQ(app->form.kind, ConnectionKind::Ssh);
    // Switching to VNC first means the RDP activation visibly changes the kind back to SSH.
    act("remote.kind:VNC", {});
    EXPECT_TRUE(act("remote.kind:RDP", {}));
    EXPECT_EQ(app->form.kind, ConnectionKind::Ssh);
    root = tree();
    EXPECT_EQ(vorn_ui::find_node(root, "remote.kind:SSH")->checked, true);
    EXPECT_EQ(vorn_ui::find_node(root, "remote.form.protocol")->label, "Protocol");
}

// The Vorn kind swaps the authentication chooser for a list of discovered devices. The rows are 36
// high and start 44 apart, which leaves an 8-unit gap.
TEST_F(FormView, VornFormWithDeviceSuggestions) {
    make({}, 1280, 800, devices());
    apply_message(*app, msg::NewConnection{}, nullptr);
    apply_message(*app, msg::SetKind{ConnectionKind::Vorn}, nullptr);
    auto scene = paint();
    EXPECT_TRUE(has_text(scene, "Discovered Vorn devices"));
    EXPECT_TRUE(has_text(scene, "Device node"));
    EXPECT_FALSE(has_text(scene, "Authentication") && has_text(scene, "Password"));
    EXPECT_EQ(app->inputs[2].placeholder(), "certified Vorn endpoint id");
    const Rect first = *target_rect(msg::PickDevice{0});
    const Rect second = *target_rect(msg::PickDevice{1});
    EXPECT_EQ(first.height(), 36);
    EXPECT_EQ(second.y0 - first.y0, 44);
    AccessNode root = tree();
    EXPECT_EQ(vorn_ui::find_node(root, "remote.form.devices")->children.size(), 2u);
    EXPECT_NE(vorn_ui::find_node(root, "remote.form.vorn-authentication"), nullptr);
    EXPECT_EQ(vorn_ui::find_node(root, "remote.form.authentication"), nullptr);
    EXPECT_FALSE(vorn_ui::find_node(root, "remote.device:1")->selected);

    // Picking a device copies its endpoint into the host and its label into the name, then moves
    // focus to Name.
    app->focused_input = FormField::Host;
    click(msg::PickDevice{1});
    EXPECT_EQ(app->form.host, device_endpoint(3));
    EXPECT_EQ(app->form.name, "Garage Pi");
    EXPECT_EQ(app->focused_input, FormField::Name);
    EXPECT_TRUE(vorn_ui::find_node(tree(), "remote.device:1")->selected);
    // The picked row is highlighted; picking it again keeps it so and focuses the name.
    app->focused_input = FormField::Host;
    EXPECT_TRUE(act("remote.device:1", {}));
    EXPECT_EQ(app->focused_input, FormField::Name);
    scene = paint();
    bool highlighted = false;
    // The loop keeps the result for the last rounded rect that matches the second row. The row
    // counts as highlighted when that fill is the accent colour at 0.16 opacity.
    for (const auto& item : scene.items) {
        const auto* f = std::get_if<vorn_ui::RecordingScene::Fill>(&item);
        const auto* rr = f ? std::get_if<vorn_ui::RoundedRect>(&f->shape) : nullptr;
        if (rr && rr->rect == second) {
            highlighted = f->color == vorn_ui::Colors::dark().accent.with_opacity(0.16);
        }
    }
    EXPECT_TRUE(highlighted);
    // Device ids with a non-numeric or empty index are rejected.
    EXPECT_FALSE(act("remote.device:x1", {}));
    EXPECT_FALSE(act("remote.device:", {}));
}

// Editing an RDP profile shows a legacy note, and none of the three offered kinds is checked.
TEST_F(FormView, EditingAnRdpProfileShowsTheLegacyNoteAndDelete) {
    auto rdp = profile("Win", ConnectionKind::Rdp, "10.0.0.31", 3389);
    make({rdp});
    click(msg::EditConnection{rdp.id});
    ASSERT_TRUE(std::holds_alternative<view::EditForm>(app->view));
    const auto scene = paint();
    EXPECT_TRUE(has_text(scene, "Edit connection"));
    EXPECT_TRUE(has_text(scene, "Legacy RDP profile"));
    AccessNode root = tree();
    ASSERT_NE(vorn_ui::find_node(root, "remote.form.legacy-rdp"), nullptr);
    for (const char* id : {"remote.kind:SSH", "remote.kind:VNC", "remote.kind:Vorn"}) {
        EXPECT_EQ(vorn_ui::find_node(root, id)->checked, false) << id;
    }
    // The note pushes the name field down by 66.
    const Rect name = *target_rect(msg::FocusInput{FormField::Name});
    const Rect selector = *target_rect(msg::SetKind{ConnectionKind::Ssh});
    // The note adds 66 to the usual 56 + 22 gap between the protocol selector and the name field.
    EXPECT_EQ(name.y0 - selector.y0, 56 + 66 + 22);
    // The delete node's id combines the profile id with a ":delete" suffix. Activating it only
    // opens a Delete confirmation; the profile is not removed yet.
    const std::string delete_id = "remote.connection:" + rdp.id.to_string() + ":delete";
    EXPECT_EQ(vorn_ui::find_node(root, delete_id)->label, "Delete connection");
    EXPECT_EQ(target_rect(msg::RequestDelete{rdp.id})->width(), 120);
    EXPECT_TRUE(act(delete_id, {}));
    ASSERT_TRUE(app->pending_confirmation.has_value());
    EXPECT_EQ(app->pending_confirmation->kind, ConfirmKind::Delete);
}

// A new form's action group has just Cancel and Save, with Save second. Activating the cancel node
// returns to the List.
TEST_F(FormView, NewFormHasNoDelete) {
    make({});
    apply_message(*app, msg::NewConnection{}, nullptr);
    paint();
    const AccessNode root = tree();
    const AccessNode* actions = vorn_ui::find_node(root, "remote.form.actions");
    ASSERT_NE(actions, nullptr);
    ASSERT_EQ(actions->children.size(), 2u);
    EXPECT_EQ(actions->children[1].label, "Save connection");
    EXPECT_EQ(vorn_ui::find_node(root, "remote.form.heading")->label, "New connection");
    EXPECT_TRUE(act("remote.form.cancel", {}));
    EXPECT_TRUE(std::holds_alternative<view::List>(app->view));
}

// The dialog is painted last, so its targets are last in click_targets, and target_at at Confirm's
// centre hits the dialog rather than a row beneath it.
TEST_F(Overlay, ConfirmationDialogOverTheListTakesTheClicks) {
    auto box = profile("Box");
    make({box});
    click(msg::RequestConnect{box.id});
    ASSERT_TRUE(app->pending_confirmation.has_value());
    const auto scene = paint();
    EXPECT_TRUE(has_text(scene, "Connect to Box?"));
    EXPECT_TRUE(has_text(scene, "Target: " + target_fingerprint(app->profiles[0])));
    const Rect confirm = *target_rect(msg::Confirm{});
    const Rect cancel = *target_rect(msg::Cancel{});
    EXPECT_LT(cancel.x1, confirm.x0);
    // Painted last, the dialog's buttons win over the rows beneath.
    EXPECT_EQ(app->click_targets.back().message, AppMessage(msg::Confirm{}));
    EXPECT_EQ(target_at(confirm.center())->message, AppMessage(msg::Confirm{}));
    const AccessNode root = tree();
    const AccessNode* dialog = vorn_ui::find_node(root, "remote.confirmation");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->role, vorn_ui::Role::Dialog);
    EXPECT_EQ(dialog->label, "Connect to Box?");
    EXPECT_EQ(dialog->description,
              "The target and access are rechecked before a remote session opens.");
    EXPECT_EQ(vorn_ui::find_node(root, "remote.confirmation.confirm")->label, "Connect");
    EXPECT_EQ(vorn_ui::find_node(root, "remote.confirmation.cancel")->label, "Cancel");
    // Cancel leaves the notice, drawn under its heading.
    apply_message(*app, msg::Cancel{}, nullptr);
    const auto after = paint();
    EXPECT_TRUE(has_text(after, "Action needs review"));
    EXPECT_TRUE(has_text(after, "Action cancelled. No connection or profile was changed."));
    const AccessNode cancelled = tree();
    const AccessNode* notice = vorn_ui::find_node(cancelled, "remote.action.notice");
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->description, "Action cancelled. No connection or profile was changed.");
    EXPECT_FALSE(target_rect(msg::Confirm{}).has_value());
}

// With thirty rows the list scrolls. A notice raises list_scroll_max so that, scrolled to the end,
// the last row ends above the notice's dismiss button.
TEST_F(Overlay, NoticeIsDismissedAndNeverHidesTheLastRow) {
    std::vector<ConnectionProfile> many;
    for (int i = 0; i < 30; ++i) many.push_back(profile("Machine " + std::to_string(i)));
    make(many);
    paint();
    const double plain_max = app->list_scroll_max;
    app->notice = "Action cancelled. No connection or profile was changed.";
    paint();
    // Scrolled to the end, the last row ends above the notice box.
    EXPECT_GT(app->list_scroll_max, plain_max);
    app->list_scroll = app->list_scroll_max;
    paint();
    const Rect dismiss = *target_rect(msg::DismissNotice{});
    const Rect last = *target_rect(msg::SelectConnection{app->profiles.back().id});
    EXPECT_LT(last.y1, dismiss.y0);
    EXPECT_EQ(target_at(dismiss.center())->message, AppMessage(msg::DismissNotice{}));

    const AccessNode root = tree();
    const AccessNode* button = vorn_ui::find_node(root, "remote.action.notice.dismiss");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->role, vorn_ui::Role::Button);
    EXPECT_EQ(button->label, "Dismiss notice");
    // Readers reach it through the window's own semantic actions, as on every screen.
    EXPECT_TRUE(app->handle_semantic_action("remote.action.notice.dismiss", {}, nullptr));
    EXPECT_FALSE(app->notice.has_value());
    paint();
    EXPECT_FALSE(target_rect(msg::DismissNotice{}).has_value());
    EXPECT_EQ(vorn_ui::find_node(tree(), "remote.action.notice"), nullptr);
}

// At width 420 the dialog's buttons stay inside the window. Confirming the delete removes the only
// profile.
TEST_F(Overlay, DeleteDialogOverTheFormAtNarrowWidth) {
    auto box = profile("A rather long machine name for a narrow dialog");
    make({box}, 420);
    apply_message(*app, msg::EditConnection{box.id}, nullptr);
    apply_message(*app, msg::RequestDelete{box.id}, nullptr);
    const auto scene = paint();
    const Rect confirm = *target_rect(msg::Confirm{});
    const Rect cancel = *target_rect(msg::Cancel{});
    // The dialog fits the window.
    EXPECT_GE(cancel.x0, 0);
    EXPECT_LE(confirm.x1, 420);
    EXPECT_TRUE(has_text(scene, "Delete"));
    EXPECT_EQ(vorn_ui::find_node(tree(), "remote.confirmation.confirm")->label, "Delete");
    apply_message(*app, msg::Confirm{}, nullptr);
    EXPECT_TRUE(app->profiles.empty());
}

TEST_F(FormView, InputEditingDoubleAndTripleClick) {
    make({});
    apply_message(*app, msg::NewConnection{}, nullptr);
    paint();
    type("alpha beta gamma");
    const Rect name = *target_rect(msg::FocusInput{FormField::Name});
    auto& input = app->inputs[1];
    vorn_ui::PointerButtonEvent press;
    // 12 + 60 from the left edge lands inside "beta" with the default font.
    press.position = {name.x0 + 12 + 60, name.center().y};  // inside "beta" with the default font
    press.click_count = 2;
    views::input_pointer_press(*app, FormField::Name, press, nullptr);
    // Cursor and anchor may be in either order, so the min and max give the selected range. A
    // double click selects the word under the pointer, and a triple click selects the whole text.
    const auto lo = std::min(input.cursor_pos(), input.selection_anchor());
    const auto hi = std::max(input.cursor_pos(), input.selection_anchor());
    EXPECT_EQ(input.text().substr(lo, hi - lo), "beta");
    press.click_count = 3;
    views::input_pointer_press(*app, FormField::Name, press, nullptr);
    EXPECT_EQ(std::min(input.cursor_pos(), input.selection_anchor()), 0u);
    EXPECT_EQ(std::max(input.cursor_pos(), input.selection_anchor()), input.text().size());
}

}  // namespace
}  // namespace remote::testing
