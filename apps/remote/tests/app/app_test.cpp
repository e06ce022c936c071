// RemoteApp's start-up, initial state, layout and drawer, redraw protocol and the window frame
// (rail, scrim, menu button, tooltips), painted into a recording scene.

#include <gtest/gtest.h>

#include <algorithm>

#include "app/remote_app.h"
#include "app/startup.h"
#include "doc/connections.h"
#include "vorn/doc/document.h"
#include "profiles/listing.h"
#include "vorn/ui/scene.h"

namespace {

using namespace remote;
using namespace std::chrono_literals;
using vorn_ui::RecordingScene;
using vorn_ui::Rect;

// A window rectangle at the origin, 800 units tall unless a height is given.
Rect window(double width, double height = 800) {
    return {0, 0, width, height};
}

// Only the exact string "1" selects Sample mode. An absent variable, an empty string, padded or
// spelled-out values and every other byte sequence give Normal.
TEST(Startup, SampleModeOnlyForExactlyOne) {
    const std::pair<std::optional<std::string_view>, LaunchMode> cases[] = {
        {"1", LaunchMode::Sample},  {std::nullopt, LaunchMode::Normal}, {"", LaunchMode::Normal},
        {"1 ", LaunchMode::Normal}, {"true", LaunchMode::Normal},       {"01", LaunchMode::Normal},
        {" 1", LaunchMode::Normal}, {"\xff", LaunchMode::Normal},
    };
    for (const auto& [value, mode] : cases) {
        // Each failure names its input, with "(absent)" standing for nullopt.
        EXPECT_EQ(launch_mode(value), mode) << (value ? std::string(*value) : "(absent)");
    }
}

TEST(Startup, ModeFromEnvironmentDecidesTheStartingRows) {
    // The variable is process-wide state, so the test clears it at its start and end to keep other
    // tests independent of it.
    unsetenv("VORN_REMOTE_SAMPLE");
    EXPECT_EQ(launch_mode_from_environment(), LaunchMode::Normal);
    setenv("VORN_REMOTE_SAMPLE", "1", 1);
    EXPECT_EQ(launch_mode_from_environment(), LaunchMode::Sample);
    // The sample app starts with eight profiles and four devices.
    auto sample = main_factory({});
    auto& app = static_cast<RemoteApp&>(sample->as_any());
    EXPECT_EQ(app.profiles.size(), 8u);
    EXPECT_EQ(app.devices.size(), 4u);
    // The initial selection is the first row of the sorted list.
    ASSERT_TRUE(app.selected.has_value());
    const auto rows = visible_profiles(app.profiles, "");
    EXPECT_EQ(app.selected, rows.front()->id);
    // "true" is not "1", so the app starts in Normal mode. The "form" preview is then ignored and
    // the view stays on the list.
    setenv("VORN_REMOTE_SAMPLE", "true", 1);
    auto normal = main_factory({.preview = "form"});
    auto& plain = static_cast<RemoteApp&>(normal->as_any());
    EXPECT_TRUE(plain.profiles.empty());
    EXPECT_TRUE(plain.devices.empty());
    EXPECT_TRUE(std::holds_alternative<view::List>(plain.view));
    unsetenv("VORN_REMOTE_SAMPLE");
}

TEST(Startup, PreviewStatesInOrder) {
    ASSERT_EQ(kPreviewStates.size(), 13u);
    EXPECT_EQ(kPreviewStates.front(), "narrow");
    EXPECT_EQ(kPreviewStates[2], "form");
    EXPECT_EQ(kPreviewStates.back(), "confirm-ssh-trust");
}

// The drawer previews apply in both modes, while other previews, such as "form", are ignored in
// Normal mode. Matching is case-sensitive, so "Narrow" is ignored. At width 600, FollowDefault
// resolves to closed, which puts the flap at position 0.
TEST(Startup, DrawerPreviewsHonouredInBothModesOthersIgnoredInNormal) {
    struct Case {
        LaunchMode mode;
        std::string_view preview;
        DrawerOpen open;
        double position;
    };
    const Case cases[] = {
        {LaunchMode::Normal, "narrow-open", DrawerOpen::Open, 1.0},
        {LaunchMode::Sample, "narrow-open", DrawerOpen::Open, 1.0},
        {LaunchMode::Normal, "narrow", DrawerOpen::Closed, 0.0},
        {LaunchMode::Sample, "narrow", DrawerOpen::Closed, 0.0},
        {LaunchMode::Normal, "form", DrawerOpen::FollowDefault, 0.0},
        {LaunchMode::Normal, "Narrow", DrawerOpen::FollowDefault, 0.0},
        {LaunchMode::Normal, "", DrawerOpen::FollowDefault, 0.0},
    };
    for (const Case& c : cases) {
        auto app = make_app(c.mode, c.preview);
        EXPECT_TRUE(std::holds_alternative<view::List>(app->view)) << c.preview;
        EXPECT_EQ(app->profiles.empty(), c.mode == LaunchMode::Normal) << c.preview;
        app->layout(window(600));
        EXPECT_EQ(app->drawer.open, c.open) << c.preview;
        EXPECT_EQ(app->drawer.flap.position(), c.position) << c.preview;
        EXPECT_EQ(app->preview_drawer, PreviewDrawer::None) << c.preview;  // consumed
    }
}

// Before any layout, the drawer reads fully open (position 1) and follows its default. A redraw is
// already pending.
TEST(RemoteAppState, InitialValues) {
    auto app = make_plain_app();
    EXPECT_EQ(app->type_name(), "RemoteApp");
    EXPECT_EQ(&app->as_any(), app.get());
    EXPECT_EQ(app->form, new_form());
    EXPECT_FALSE(app->selected.has_value());
    EXPECT_EQ(app->drawer.flap.position(), 1.0);
    EXPECT_EQ(app->drawer.open, DrawerOpen::FollowDefault);
    EXPECT_EQ(app->drawer.last_narrow, NarrowState::Unknown);
    EXPECT_TRUE(app->drawer.default_open);
    EXPECT_EQ(app->tooltips.delay(), 500ms);
    EXPECT_FALSE(app->tooltips.present());
    EXPECT_TRUE(app->scale_to_fit);
    EXPECT_TRUE(app->needs_redraw());
    EXPECT_TRUE(std::holds_alternative<std::monostate>(app->session));
    EXPECT_TRUE(std::holds_alternative<operation::Idle>(app->operation));
    EXPECT_EQ(app->next_device_stream, 1u);
    const std::string_view placeholders[] = {
        "Search machines…  ( / )", "My machine", "hostname or IP", "Port", "username",
        "group (optional)"};
    // The placeholders are listed in FormField order, so the check also fixes each input's index.
    for (std::size_t i = 0; i < kFormFieldCount; ++i) {
        EXPECT_EQ(app->inputs[i].placeholder(), placeholders[i]);
        EXPECT_TRUE(app->inputs[i].is_local());
    }
    EXPECT_EQ(app->inputs[static_cast<std::size_t>(FormField::Port)].text(), "22");
    EXPECT_EQ(host_placeholder(ConnectionKind::Vorn), "certified Vorn endpoint id");
}

// A static counter tracks live Probes. Moving the handle must not destroy the object, and leaving
// scope must destroy it exactly once, bringing the count from 1 back to 0.
TEST(RemoteAppState, OwnedHandleDeletesOnceWhenDropped) {
    static int alive = 0;
    struct Probe {
        Probe() { ++alive; }
        ~Probe() { --alive; }
    };
    {
        OwnedHandle<Probe> handle = own_handle(std::make_unique<Probe>());
        EXPECT_EQ(alive, 1);
        OwnedHandle<Probe> moved = std::move(handle);
        EXPECT_EQ(alive, 1);
    }
    EXPECT_EQ(alive, 0);
}

// Without a favourite, "A" sorts ahead of "b". With one, the favourite "z" outranks both names.
TEST(RemoteAppState, InitialSelectionIsFirstSortedRow) {
    ConnectionProfile b, a, fav;
    b.id = Uuid::random(), b.name = "b";
    a.id = Uuid::random(), a.name = "A";
    fav.id = Uuid::random(), fav.name = "z", fav.favorite = true;
    RemoteApp plain({b, a}, {});
    EXPECT_EQ(plain.selected, a.id);
    RemoteApp with_favourite({b, a, fav}, {});
    EXPECT_EQ(with_favourite.selected, fav.id);
}

TEST(Layout, NarrowBelow720) {
    // The threshold is strict: 720 counts as wide, while 719.5 and 0 count as narrow.
    const std::pair<double, bool> cases[] = {{720, false}, {719.5, true}, {1280, false}, {0, true}};
    for (const auto& [width, narrow] : cases) {
        auto app = make_plain_app();
        app->layout({100, 50, 100 + width, 850});
        EXPECT_EQ(app->narrow, narrow) << width;
        // The content area is the whole rectangle given to layout, including its non-zero origin.
        EXPECT_EQ(app->content_area(), (Rect{100, 50, 100 + width, 850}));
        // The first layout places the drawer at once: open when wide, closed when narrow.
        EXPECT_EQ(app->drawer.flap.position(), narrow ? 0.0 : 1.0) << width;
        // The first layout snaps the drawer to its place, so no animation frames are requested.
        EXPECT_FALSE(app->wants_frames()) << width;
    }
}

// A toggle holds only while the width stays on the same side of 720. Crossing the threshold in
// either direction returns the drawer to FollowDefault.
TEST(Layout, CrossingThresholdResetsToggledDrawer) {
    auto app = make_plain_app();
    app->layout(window(1280));
    app->toggle_nav();  // close the wide drawer
    EXPECT_EQ(app->drawer.open, DrawerOpen::Closed);
    EXPECT_FALSE(app->drawer_target_open());
    app->layout(window(700));
    EXPECT_EQ(app->drawer.open, DrawerOpen::FollowDefault);
    EXPECT_FALSE(app->drawer_target_open());  // follow default when narrow: closed
    app->toggle_nav();
    EXPECT_TRUE(app->drawer_target_open());
    app->layout(window(710));  // still narrow: the toggle holds
    EXPECT_TRUE(app->drawer_target_open());
    app->layout(window(900));
    EXPECT_EQ(app->drawer.open, DrawerOpen::FollowDefault);
    EXPECT_TRUE(app->drawer_target_open());  // follow default when wide: open
}

// Toggling from FollowDefault inverts what is currently shown: a wide (open) drawer closes and a
// narrow (closed) drawer opens. The second toggle restores the original state.
TEST(Layout, ToggleFromFollowDefaultFlipsWhatTheUserSees) {
    struct Case {
        double width;
        bool opened_after_toggle;
    };
    for (const Case c : {Case{1280, false}, Case{600, true}}) {
        auto app = make_plain_app();
        app->layout(window(c.width));
        // The flag is cleared first, so the following check sees only the redraw that toggle_nav
        // requests.
        app->needs_redraw_flag = false;
        app->toggle_nav();
        EXPECT_EQ(app->drawer_target_open(), c.opened_after_toggle) << c.width;
        EXPECT_TRUE(app->needs_redraw()) << c.width;
        app->toggle_nav();
        EXPECT_EQ(app->drawer_target_open(), !c.opened_after_toggle) << c.width;
    }
}

// Closing the drawer takes frames: after 50 ms the flap sits strictly between 0 and 1, and after a
// further second it rests at 0 and frames stop. Enabling reduced motion mid-animation snaps the
// flap to its target. Later toggles take effect by the next paint without requesting frames.
TEST(Layout, DrawerAnimatesUnlessReducedMotion) {
    auto app = make_plain_app();
    app->layout(window(1280));
    RecordingScene scene;
    auto t = app->frame_clock;
    app->toggle_nav();
    EXPECT_TRUE(app->wants_frames());
    app->paint_at(scene, t += 50ms);
    const double midway = app->drawer.flap.position();
    EXPECT_GT(midway, 0.0);
    EXPECT_LT(midway, 1.0);
    EXPECT_TRUE(app->wants_frames());
    app->paint_at(scene, t += 1s);
    EXPECT_EQ(app->drawer.flap.position(), 0.0);
    EXPECT_FALSE(app->wants_frames());

    app->toggle_nav();
    app->set_reduced_motion(true);  // snaps at once
    EXPECT_EQ(app->drawer.flap.position(), 1.0);
    EXPECT_FALSE(app->wants_frames());
    app->toggle_nav();
    EXPECT_FALSE(app->wants_frames());  // reduced motion never animates
    app->paint_at(scene, t += 1ms);
    EXPECT_EQ(app->drawer.flap.position(), 0.0);
}

// Layout starts at x 46, so an open wide drawer puts content at 46 + 64 = 110 and a closed one at
// 46. A narrow window keeps content at 110 whether its drawer is open or closed. A fullscreen
// session starts at 46. Reduced motion keeps every case at its settled position.
TEST(Layout, ContentLeft) {
    struct Case {
        const char* what;
        double width;
        bool toggle;
        bool fullscreen_session;
        double left;
    };
    const Case cases[] = {
        {"wide, drawer open", 1280, false, false, 110},
        {"wide, drawer closed", 1280, true, false, 46},
        {"narrow, drawer closed", 600, false, false, 110},
        {"narrow, drawer open", 600, true, false, 110},
        {"fullscreen session", 1280, false, true, 46},
    };
    for (const Case& c : cases) {
        auto app = make_plain_app();
        app->set_reduced_motion(true);
        app->layout({46, 0, 46 + c.width, 800});
        if (c.toggle) app->toggle_nav();
        app->set_reduced_motion(true);
        if (c.fullscreen_session) {
            app->view = view::Session{Uuid::random()};
            app->fullscreen = true;
        }
        EXPECT_DOUBLE_EQ(app->content_left(), c.left) << c.what;
    }
}

// While a redraw is pending, damage reports the whole laid-out rectangle. After clear_redraw it
// adds nothing.
TEST(Redraw, DamageOnlyWhileRedrawNeeded) {
    auto app = make_plain_app();
    app->layout({0, 0, 800, 600});
    std::vector<Rect> damaged;
    app->damage(damaged);
    EXPECT_EQ(damaged, (std::vector<Rect>{{0, 0, 800, 600}}));
    app->clear_redraw();
    EXPECT_FALSE(app->needs_redraw());
    damaged.clear();
    app->damage(damaged);
    EXPECT_TRUE(damaged.empty());
}

// What the frame painted, read back from the recording.
struct Painted {
    bool scrim = false;
    std::optional<Rect> scrim_rect;
    std::optional<Rect> rail;
    std::vector<std::string> texts;
    int bars = 0;  // the closed menu icon's 18 x 2 bars
};

// A Painted summary is built from the recorded fills. A black fill with alpha 66 (255 × 0.26,
// rounded) marks the scrim. A rectangle of rail width in the dark surface colour marks the rail,
// and each 18 × 2 rounded rectangle counts as one menu-icon bar.
Painted inspect(const RecordingScene& scene) {
    Painted p;
    for (const auto& item : scene.items) {
        const auto* fill = std::get_if<RecordingScene::Fill>(&item);
        if (!fill) continue;
        if (const auto* r = std::get_if<Rect>(&fill->shape)) {
            if (fill->color.r == 0 && fill->color.g == 0 && fill->color.b == 0 &&
                fill->color.a == static_cast<std::uint8_t>(255 * 0.26 + 0.5)) {
                p.scrim = true;
                p.scrim_rect = *r;
            }
            if (r->width() == kRailWidth && fill->color == vorn_ui::Colors::dark().surface)
                p.rail = *r;
        }
        if (const auto* rr = std::get_if<vorn_ui::RoundedRect>(&fill->shape)) {
            if (rr->rect.width() == 18 && rr->rect.height() == 2) ++p.bars;
        }
    }
    for (const auto& run : scene.texts()) p.texts.push_back(run.text);
    return p;
}

// The frame is painted first; the screen's own elements follow it.
std::vector<std::string> first_texts(const Painted& p, std::size_t n) {
    return {p.texts.begin(), p.texts.begin() + static_cast<std::ptrdiff_t>(std::min(n, p.texts.size()))};
}

// Returns the first click target that sends `message` and has a tooltip, or null when there is
// none.
const ClickTarget* target_for(const RemoteApp& app, const AppMessage& message) {
    for (const ClickTarget& t : app.click_targets) {
        if (t.message == message && t.tooltip) return &t;
    }
    return nullptr;
}

// In a wide window, the rail spans the full height at x 0–64. Its two buttons are the first things
// painted, and the menu toggle has no tooltip target.
TEST(Frame, WideShowsRailWithoutScrimOrMenu) {
    auto app = make_plain_app();
    app->layout(window(1280));
    RecordingScene scene;
    app->paint_at(scene, app->frame_clock);
    const Painted p = inspect(scene);
    ASSERT_TRUE(p.rail.has_value());
    EXPECT_EQ(*p.rail, (Rect{0, 0, 64, 800}));
    EXPECT_FALSE(p.scrim);
    EXPECT_EQ(first_texts(p, 2), (std::vector<std::string>{"≡", "+"}));
    ASSERT_GE(app->click_targets.size(), 2u);
    EXPECT_EQ(app->click_targets[0].message, AppMessage{msg::ShowList{}});
    EXPECT_EQ(app->click_targets[1].message, AppMessage{msg::NewConnection{}});
    EXPECT_EQ(app->click_targets[0].tooltip, "Connections");
    EXPECT_EQ(app->click_targets[1].tooltip, "Add connection (Ctrl+N)");
    EXPECT_FALSE(target_for(*app, msg::ToggleNav{}));
}

// When the narrow drawer is open, the three-bar icon is replaced by "‹". The menu button is a
// 40-unit square inset 12 units from the corner.
TEST(Frame, NarrowOpenShowsRailOverScrimAndCloseButton) {
    auto app = make_app(LaunchMode::Normal, "narrow-open");
    app->layout(window(600));
    RecordingScene scene;
    app->paint_at(scene, app->frame_clock);
    const Painted p = inspect(scene);
    EXPECT_TRUE(p.scrim);
    ASSERT_TRUE(p.rail.has_value());
    EXPECT_EQ(p.bars, 0);
    EXPECT_EQ(first_texts(p, 2), (std::vector<std::string>{"≡", "+"}));
    EXPECT_NE(std::ranges::find(p.texts, "‹"), p.texts.end());
    const ClickTarget* menu = target_for(*app, msg::ToggleNav{});
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->rect, (Rect{12, 12, 52, 52}));
    EXPECT_EQ(menu->tooltip, "Close navigation");
    // The scrim dims the screen beside the rail, never the rail itself.
    ASSERT_TRUE(p.scrim_rect.has_value());
    EXPECT_GE(p.scrim_rect->x0, p.rail->x1);
}

// When the narrow drawer is closed, only the three-bar menu icon shows: no rail, no "≡" text and
// no Connections target.
TEST(Frame, NarrowClosedShowsOnlyTheMenuButton) {
    auto app = make_app(LaunchMode::Normal, "narrow");
    app->layout(window(600));
    RecordingScene scene;
    app->paint_at(scene, app->frame_clock);
    const Painted p = inspect(scene);
    EXPECT_FALSE(p.scrim);
    EXPECT_FALSE(p.rail.has_value());
    EXPECT_EQ(p.bars, 3);
    EXPECT_EQ(std::ranges::find(p.texts, "≡"), p.texts.end());
    const ClickTarget* menu = target_for(*app, msg::ToggleNav{});
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->tooltip, "Open navigation");
    EXPECT_FALSE(target_for(*app, msg::ShowList{}));
}

TEST(Frame, MenuClickTogglesAndOutsideClickClosesNarrowDrawer) {
    auto app = make_app(LaunchMode::Normal, "narrow");
    app->layout(window(600));
    RecordingScene scene;
    auto t = app->frame_clock;
    app->paint_at(scene, t);
    // A pointer press at a position, with all other fields left at their defaults. handle_input
    // returns whether the press was consumed.
    const auto click = [&](double x, double y) {
        vorn_ui::PointerButtonEvent press;
        press.position = {x, y};
        return app->handle_input(press, nullptr);
    };
    // The sequence runs as follows. (30, 30) opens the drawer, a press on the rail keeps it open,
    // and a press beside it closes it while still being consumed. The drawer then reopens and
    // Escape closes it.
    EXPECT_TRUE(click(30, 30));
    EXPECT_TRUE(app->drawer_target_open());
    app->paint_at(scene, t += 1s);
    EXPECT_EQ(app->drawer.flap.position(), 1.0);
    EXPECT_TRUE(click(40, 300));  // on the rail, beside its buttons: stays open
    EXPECT_TRUE(app->drawer_target_open());
    EXPECT_TRUE(click(300, 300));  // beside the drawer: only closes it
    EXPECT_FALSE(app->drawer_target_open());
    EXPECT_TRUE(click(30, 30));
    EXPECT_TRUE(app->drawer_target_open());
    vorn_ui::KeyEvent escape;
    escape.key = vorn_ui::NamedKey::Escape;
    EXPECT_TRUE(app->handle_input(escape, nullptr));
    EXPECT_FALSE(app->drawer_target_open());
}

// Hovering the "+" button makes the tooltip present at once, but it stays hidden until the 500 ms
// delay passes. It is still hidden at 400 ms and visible by 1.4 s, after which frames stop. Moving
// away removes the tooltip.
TEST(Frame, HoverDrivesTooltipUntilSettled) {
    auto app = make_plain_app();
    app->layout(window(1280));
    RecordingScene scene;
    auto t = app->frame_clock;
    app->paint_at(scene, t);
    const Rect plus = app->click_targets[1].rect;
    app->clear_redraw();
    app->handle_input_at(vorn_ui::PointerMove{plus.center()}, nullptr, t);
    EXPECT_TRUE(app->needs_redraw());
    ASSERT_TRUE(app->tooltips.present());
    EXPECT_EQ(app->tooltips.text(), "Add connection (Ctrl+N)");
    EXPECT_TRUE(app->wants_frames());
    // Resetting the scene keeps each paint's recording separate, so the later inspect reads only
    // the final frame.
    app->paint_at(scene = {}, t += 400ms);
    EXPECT_FALSE(app->tooltips.visible());
    app->paint_at(scene = {}, t += 1s);
    EXPECT_TRUE(app->tooltips.visible());
    EXPECT_FALSE(app->wants_frames());
    const auto texts = inspect(scene).texts;
    EXPECT_NE(std::ranges::find(texts, "Add connection (Ctrl+N)"), texts.end());
    app->handle_input_at(vorn_ui::PointerMove{{600, 400}}, nullptr, t);
    EXPECT_FALSE(app->tooltips.present());
}

// The hover begins 10 s after the last paint. The tooltip is hidden 100 ms later and shown at 550
// ms, past the 500 ms delay, so the delay is counted from the hover.
TEST(Frame, TooltipDelayCountsFromHoverNotFromTheLastFrame) {
    auto app = make_plain_app();
    app->layout(window(1280));
    RecordingScene scene;
    auto t = app->frame_clock;
    app->paint_at(scene, t);
    const Rect list = app->click_targets[0].rect;
    t += 10s;  // idle: no frames
    app->handle_input_at(vorn_ui::PointerMove{list.center()}, nullptr, t);
    app->paint_at(scene, t += 100ms);
    EXPECT_TRUE(app->tooltips.present());
    EXPECT_FALSE(app->tooltips.visible());
    app->paint_at(scene, t += 450ms);
    EXPECT_TRUE(app->tooltips.visible());
    EXPECT_EQ(app->tooltips.text(), "Connections");
}

// The accessibility tree opens with the navigation group, whose children depend on width and
// drawer state. action_bindings must list the same ids first, in the same order.
TEST(Frame, NavigationInTheAccessibilityTree) {
    struct Case {
        const char* preview;
        double width;
        std::vector<std::string> ids;
        std::string toggle_label;
    };
    const Case cases[] = {
        {"", 1280, {"remote.nav.list", "remote.connection.new"}, ""},
        {"narrow", 600, {"remote.nav.toggle"}, "Open navigation"},
        {"narrow-open",
         600,
         {"remote.nav.toggle", "remote.nav.list", "remote.connection.new"},
         "Close navigation"},
    };
    for (const Case& c : cases) {
        auto app = make_app(LaunchMode::Normal, c.preview);
        app->layout(window(c.width));
        const vorn_ui::AccessNode tree = app->accessibility_tree();
        // The navigation group comes first; the screen's elements follow it.
        ASSERT_GE(tree.children.size(), 1u) << c.preview;
        const vorn_ui::AccessNode& group = tree.children[0];
        EXPECT_EQ(group.label, "Remote navigation");
        std::vector<std::string> ids;
        for (const auto& node : group.children) ids.push_back(node.id);
        EXPECT_EQ(ids, c.ids) << c.preview;
        std::vector<std::string> bound;
        for (const auto& b : app->action_bindings()) bound.push_back(b.element_id);
        ASSERT_GE(bound.size(), c.ids.size()) << c.preview;
        // Only the leading bindings are compared, because the screen's own bindings follow them.
        bound.resize(c.ids.size());
        EXPECT_EQ(bound, c.ids) << c.preview;
        if (const auto* toggle = vorn_ui::find_node(tree, "remote.nav.toggle")) {
            EXPECT_EQ(toggle->label, c.toggle_label);
            EXPECT_EQ(toggle->description, "Show Connections and Add connection");
        }
        if (const auto* list = vorn_ui::find_node(tree, "remote.nav.list")) {
            EXPECT_EQ(list->label, "Connections");
            EXPECT_TRUE(list->selected);
            EXPECT_EQ(vorn_ui::find_node(tree, "remote.connection.new")->label, "Add connection");
        }
    }
}

// A known id toggles the drawer and an unknown id returns false. While a confirmation is pending,
// even the known id returns false and the drawer keeps its state.
TEST(Frame, ReaderTogglesTheDrawerUnlessAConfirmationIsPending) {
    auto app = make_app(LaunchMode::Normal, "narrow");
    app->layout(window(600));
    const vorn_ui::SemanticEvent click{};
    EXPECT_TRUE(app->handle_semantic_action("remote.nav.toggle", click, nullptr));
    EXPECT_TRUE(app->drawer_target_open());
    EXPECT_FALSE(app->handle_semantic_action("remote.nav.unknown", click, nullptr));
    app->pending_confirmation = PendingConfirmation{};
    EXPECT_FALSE(app->handle_semantic_action("remote.nav.toggle", click, nullptr));
    EXPECT_TRUE(app->drawer_target_open());
}

}  // namespace

namespace {

// The sample app writes its profiles into the empty document on its first reconciliation, and then
// stops asking for the document.
TEST(Document, FirstReconciliationSeedsAnEmptyDocumentThenTheDocumentRules) {
    vorn_ui::doc::Document doc;
    auto sample = make_app(LaunchMode::Sample, "");
    ASSERT_FALSE(sample->profiles.empty());
    EXPECT_TRUE(sample->document_wanted());
    sample->on_document(doc);
    EXPECT_FALSE(sample->document_wanted());
    EXPECT_EQ(load_profiles(doc).size(), sample->profiles.size());

    // A second device starting from the same document takes the document's rows, whatever it
    // held before, and keeps a selection among them.
    auto normal = make_app(LaunchMode::Normal, "");
    ASSERT_TRUE(normal->profiles.empty());
    normal->on_document(doc);
    EXPECT_EQ(normal->profiles.size(), sample->profiles.size());
    EXPECT_TRUE(normal->selected.has_value());
}

// When another writer deletes the profile of the open session, the session ends: its connection is
// cleared, its identity advances by exactly one, the view returns to the list and a redraw is
// requested.
TEST(Document, DeletingTheOpenSessionsProfileElsewhereEndsTheSession) {
    vorn_ui::doc::Document doc;
    auto app = make_app(LaunchMode::Sample, "");
    app->on_document(doc);
    const Uuid id = app->profiles.front().id;
    app->session = session::Preview{SessionStatus::connected()};
    app->session_connection = id;
    app->view = view::Session{id};
    const auto identity = app->session_identity;

    delete_profile(doc, id);
    // The flag is cleared so the final check sees the redraw that on_document itself requests.
    app->needs_redraw_flag = false;
    app->on_document(doc);

    EXPECT_TRUE(std::holds_alternative<std::monostate>(app->session));
    EXPECT_FALSE(app->session_connection.has_value());
    EXPECT_EQ(app->session_identity, identity + 1);
    EXPECT_TRUE(std::holds_alternative<view::List>(app->view));
    EXPECT_TRUE(app->needs_redraw_flag);
}

// take_dispatch_heads hands the stored heads out once. The next call returns nullopt until new
// heads are set.
TEST(Document, DispatchHeadsAreHandedOverOnce) {
    auto app = make_app(LaunchMode::Normal, "");
    EXPECT_FALSE(app->take_dispatch_heads().has_value());
    app->dispatch.heads = std::vector<vorn_ui::app::ChangeHash>{vorn_ui::app::ChangeHash{}};
    EXPECT_EQ(app->take_dispatch_heads()->size(), 1u);
    EXPECT_FALSE(app->take_dispatch_heads().has_value());
}

}  // namespace
