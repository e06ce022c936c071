// The connection list: order, filtering, counts, layouts, rows, keys, wheel, clicks, empty states
// and the reader's tree.

#include <algorithm>

#include "app/coordinator.h"
#include "view_fixture.h"
#include "views/draw_util.h"
#include "views/screens.h"

namespace remote::testing {
namespace {

using vorn_ui::AccessNode;
using vorn_ui::NamedKey;
using vorn_ui::Point;
using vorn_ui::Rect;
using vorn_ui::SemanticEvent;

using ListView = ViewTest;

// Five profiles of four kinds, each given one distinguishing field (a user, a group, a presence)
// so that each search case below matches through a different field; the fifth is a VNC profile
// whose name contains "ssh".
std::vector<ConnectionProfile> mixed() {
    std::vector<ConnectionProfile> p = {
        profile("Build Box", ConnectionKind::Ssh, "build-01.lab.lan"),
        profile("Office NAS", ConnectionKind::Vnc, "10.0.0.20", 5900),
        profile("Win Workstation", ConnectionKind::Rdp, "10.0.0.31", 3389),
        profile("Studio", ConnectionKind::Vorn, device_endpoint(0), 0),
        profile("Sshfs mirror", ConnectionKind::Vnc, "mirror.lan", 5901),
    };
    p[0].user = "admin";
    p[1].group = "home";
    p[2].presence = Presence::Offline;
    p[3].presence = Presence::Online;
    p[4].group = "backups";
    return p;
}

// A row is recognised by its SelectConnection click target, so this counts rows of exactly
// `height`. For example, mixed() at 1280 wide gives 5 targets of height 72.
std::size_t count_rows_high(const RemoteApp& app, double height) {
    return static_cast<std::size_t>(std::ranges::count_if(app.click_targets, [&](const auto& t) {
        return std::holds_alternative<msg::SelectConnection>(t.message) &&
               t.rect.height() == height;
    }));
}

// The favourite "c" leads even though its name sorts last; the others follow by name.
TEST_F(ListView, FavouritesFirstThenNamesCaseInsensitively) {
    auto b = profile("b"), a = profile("A"), c = profile("c");
    c.favorite = true;
    make({b, a, c});
    EXPECT_EQ(row_names(tree()), (std::vector<std::string>{"c", "A", "b"}));
    // Rows are painted in the same order, top to bottom.
    auto scene = paint();
    // Smaller y is higher on screen, so these two checks prove the painted order matches the
    // reader tree's order.
    EXPECT_LT(text_run(scene, "c")->origin.y, text_run(scene, "A")->origin.y);
    EXPECT_LT(text_run(scene, "A")->origin.y, text_run(scene, "b")->origin.y);
}

// The list is recomputed from `app->profiles` at every tree() and paint(), so direct edits of the
// vector below show without any message.
TEST_F(ListView, RowsFollowEveryChangeOfTheProfiles) {
    make({profile("alpha"), profile("beta")});
    EXPECT_EQ(row_names(tree()), (std::vector<std::string>{"alpha", "beta"}));
    // Renamed in place (as a document reconciliation does): the order follows.
    app->profiles[0].name = "zulu";
    EXPECT_EQ(row_names(tree()), (std::vector<std::string>{"beta", "zulu"}));
    // Replaced by as many other profiles, likely in the same storage.
    app->profiles = {profile("gamma"), profile("delta")};
    EXPECT_EQ(row_names(tree()), (std::vector<std::string>{"delta", "gamma"}));
    EXPECT_TRUE(has_text(paint(), "gamma"));
    // A profile whose kind changes moves in and out of a kind search.
    app->search = "vnc";
    EXPECT_TRUE(row_names(tree()).empty());
    // Changing only the kind of "delta" brings it into the "vnc" search.
    app->profiles[1].kind = ConnectionKind::Vnc;
    EXPECT_EQ(row_names(tree()), (std::vector<std::string>{"delta"}));
    // The grant of live sessions changes what is ready.
    app->search.clear();
    EXPECT_TRUE(has_text(paint(), "2 saved · 0 online"));
    // With the live-session variable unset, neither profile counts as connectable, so the counts
    // line gains its third part.
    unsetenv("REMOTE_LIVE_SESSIONS");
    EXPECT_TRUE(has_text(paint(), "2 saved · 0 online · 0 connectable here"));
}

// Each query is trimmed and lower-cased before matching name, group, user, host and kind short
// name. " SSH " matches Build Box by kind and the VNC "Sshfs mirror" by name.
TEST_F(ListView, SearchFiltersByTrimmedLowerCasedFieldsAndKind) {
    make(mixed());
    struct Case {
        std::string_view query;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        // The SSH kind, and a name that contains "ssh".
        {" SSH ", {"Build Box", "Sshfs mirror"}},
        {"home", {"Office NAS"}},  // group
        {"ADMIN", {"Build Box"}},  // user
        {"10.0.0", {"Office NAS", "Win Workstation"}},
        {"vorn", {"Studio"}},  // kind short name
        {"ago", {}},           // the last-used text is not searched
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(
            act("remote.field:search", {SemanticEvent::Kind::SetText, std::string(c.query)}));
        EXPECT_EQ(row_names(tree()), c.rows) << c.query;
        // The stored search keeps the query as typed, spaces and case included; only the matching
        // trims it.
        EXPECT_EQ(app->search, c.query);
    }
}

// Three SSH profiles, all ready, give no third part; replacing one with an RDP profile leaves 2 of
// 3 connectable, so "2 connectable here" appears.
TEST_F(ListView, CountsLineHasThirdPartOnlyWhenSomethingIsNotReady) {
    auto one = profile("one"), two = profile("two"), three = profile("three");
    one.presence = Presence::Online;
    make({one, two, three});
    EXPECT_TRUE(has_text(paint(), "3 saved · 1 online"));
    make({one, two, profile("rdp", ConnectionKind::Rdp, "10.0.0.3", 3389)});
    const auto scene = paint();
    const auto run = text_run(scene, "3 saved · 1 online · 2 connectable here");
    ASSERT_TRUE(run.has_value());
    // The counts text starts at the content left 64 plus the 24 padding, at y 40.
    EXPECT_EQ(run->origin, (Point{64 + 24, 40}));
    // Counts are over all profiles, not only those the search shows.
    act("remote.field:search", {SemanticEvent::Kind::SetText, "one"});
    EXPECT_TRUE(has_text(paint(), "3 saved · 1 online · 2 connectable here"));
    // Without the live-session grant SSH rows need access.
    unsetenv("REMOTE_LIVE_SESSIONS");
    EXPECT_TRUE(has_text(paint(), "3 saved · 1 online · 0 connectable here"));
}

// 720 wide still uses the wide layout; only 600 switches to the short title, short button and
// 116-high rows.
TEST_F(ListView, WideAndNarrowLayouts) {
    struct Case {
        double width;
        std::string_view title;
        std::string_view button;
        double row_height;
        double left;  // content left
    };
    const Case cases[] = {
        {1280, "Remote Machines", "+ New connection", 72, 64},
        {720, "Remote Machines", "+ New connection", 72, 64},
        {600, "Remote", "+ New", 116, 64},  // narrow: beside the menu button
    };
    for (const Case& c : cases) {
        make(mixed(), c.width);
        const auto scene = paint();
        const auto title = text_run(scene, c.title);
        ASSERT_TRUE(title.has_value()) << c.width;
        EXPECT_EQ(title->origin, (Point{c.left + 24, 14})) << c.width;
        EXPECT_EQ(title->size_pt, 22);
        EXPECT_TRUE(has_text(scene, c.button)) << c.width;
        const auto button = target_rect(msg::NewConnection{});
        ASSERT_TRUE(button.has_value());
        EXPECT_EQ(button->x1, c.width - 24);
        // The button width follows the label: the 16-character "+ New connection" gets 150, the
        // 5-character "+ New" gets 88.
        EXPECT_EQ(button->width(), c.button.size() > 6 ? 150 : 88);
        // The search input spans the content width less 24 on each side, from y 68 to 104, at
        // every width.
        EXPECT_EQ(*target_rect(msg::FocusInput{FormField::Search}),
                  (Rect{c.left + 24, 68, c.width - 24, 104}));
        EXPECT_EQ(count_rows_high(*app, c.row_height), 5u) << c.width;
        // The first row starts at the list top, 24 in from both sides.
        const auto first = target_rect(msg::SelectConnection{app->selected.value()});
        // Rows begin at y 120, right under the search input, whatever the row height.
        EXPECT_EQ(*first, (Rect{c.left + 24, 120, c.width - 24, 120 + c.row_height})) << c.width;
        // The heading's reader label stays whole even when the title is short.
        EXPECT_EQ(vorn_ui::find_node(tree(), "remote.list.heading")->label, "Remote Machines");
    }
}

// In a 72-high row, Connect (100 × 32) sits 20 from the top, so it is vertically centred; in a
// 116-high row it (96 × 32) sits on the lower band, 12 above the row's bottom.
TEST_F(ListView, RowButtonsPlacedByRowHeight) {
    for (double width : {1280.0, 600.0}) {
        make({profile("Only")}, width);
        const Uuid id = app->profiles[0].id;
        const Rect row = *target_rect(msg::SelectConnection{id});
        const Rect connect = *target_rect(msg::RequestConnect{id});
        const Rect edit = *target_rect(msg::EditConnection{id});
        if (width == 1280) {
            EXPECT_EQ(connect, (Rect{row.x1 - 116, row.y0 + 20, row.x1 - 16, row.y0 + 52}));
        } else {
            EXPECT_EQ(connect, (Rect{row.x1 - 108, row.y0 + 72, row.x1 - 12, row.y0 + 104}));
        }
        // Edit is 76 wide, 10 left of Connect, and shares its vertical extent in both layouts.
        EXPECT_EQ(edit, (Rect{connect.x0 - 86, connect.y0, connect.x0 - 10, connect.y1}));
        // The star sits 16 right of the name's end, at ry + 21.
        const Rect star = *target_rect(msg::ToggleFavorite{id});
        EXPECT_EQ(star.height(), 22);
        EXPECT_EQ(star.center().y, row.y0 + 21);
        const auto scene = paint();
        EXPECT_TRUE(has_text(scene, "2h ago")) << width;
        if (width == 600) {
            // In the narrow layout the last-used text moves to the lower band: 44 in from the
            // row's left, 81 below its top.
            EXPECT_EQ(text_run(scene, "2h ago")->origin, (Point{row.x0 + 44, row.y0 + 81}));
        }
    }
}

// RDP rows get a "Not supported" pill and no Connect target or reader node, but keep Edit and the
// star.
TEST_F(ListView, RdpRowHasPillButNoConnect) {
    auto rdp = profile("Win", ConnectionKind::Rdp, "10.0.0.31", 3389);
    make({profile("Box"), rdp});
    const auto scene = paint();
    EXPECT_TRUE(has_text(scene, "Not supported"));
    EXPECT_FALSE(target_rect(msg::RequestConnect{rdp.id}).has_value());
    EXPECT_TRUE(target_rect(msg::EditConnection{rdp.id}).has_value());
    EXPECT_TRUE(target_rect(msg::ToggleFavorite{rdp.id}).has_value());
    // The SSH row beside it keeps its Connect, so the missing button is per kind, not per list.
    EXPECT_TRUE(target_rect(msg::RequestConnect{app->profiles[0].id}).has_value());
    const AccessNode root = tree();
    const std::string prefix = "remote.connection:" + rdp.id.to_string();
    EXPECT_EQ(vorn_ui::find_node(root, prefix + ":connect"), nullptr);
    ASSERT_NE(vorn_ui::find_node(root, prefix + ":edit"), nullptr);
    const AccessNode* row = vorn_ui::find_node(root, prefix + ":select");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(
        row->label,
        "Win, RDP, status unknown, RDP profiles are preserved, but this Vorn build has no RDP "
        "client backend., last used 2h ago");
    // The reader value is host and port joined by a colon.
    EXPECT_EQ(row->value, "10.0.0.31:3389");
    // The row still selects and toggles its star through readers.
    EXPECT_TRUE(act(prefix + ":select", {}));
    EXPECT_EQ(app->selected, rdp.id);
    EXPECT_TRUE(act(prefix + ":favorite", {}));
    EXPECT_TRUE(app->profiles[1].favorite);
    // With no connect node, the reader action reports that it did nothing.
    EXPECT_FALSE(act(prefix + ":connect", {}));
}

// Without the grant, an online SSH profile shows "Needs access"; a Vorn profile whose endpoint
// does not parse shows "Fix profile".
TEST_F(ListView, AvailabilityPillsAndReaderLabels) {
    auto ssh = profile("Box", ConnectionKind::Ssh, "box.lan");
    ssh.user = "me";
    ssh.presence = Presence::Online;
    auto broken = profile("Bad device", ConnectionKind::Vorn, "not-an-endpoint", 0);
    make({ssh, broken});
    unsetenv("REMOTE_LIVE_SESSIONS");
    const auto scene = paint();
    EXPECT_TRUE(has_text(scene, "Needs access"));
    EXPECT_TRUE(has_text(scene, "Fix profile"));
    EXPECT_TRUE(has_text(scene, "me@box.lan:22"));
    // A long endpoint is cut and ends in an ellipsis to fit the row.
    EXPECT_TRUE(has_text(scene, "Vorn device not-an-endpo…"));
    const AccessNode root = tree();
    const AccessNode* row =
        vorn_ui::find_node(root, "remote.connection:" + ssh.id.to_string() + ":select");
    EXPECT_EQ(row->label,
              "Box, SSH, online, SSH is installed, but this build has not been granted live "
              "network access., last used 2h ago");
    const AccessNode* bad =
        vorn_ui::find_node(root, "remote.connection:" + broken.id.to_string() + ":select");
    EXPECT_TRUE(bad->label.starts_with("Bad device, Vorn device, status unknown, "));
    // A broken profile is never described as ready, even in part of its label.
    EXPECT_EQ(bad->label.find("ready to connect"), std::string::npos);
}

TEST_F(ListView, ArrowsSelectFromTheTopAndClampAtTheEnds) {
    make({profile("a"), profile("b"), profile("c")});
    const auto ids = [&] {
        std::vector<Uuid> out;
        for (const auto& p : app->profiles) out.push_back(p.id);
        return out;
    }();
    struct Step {
        NamedKey key;
        std::optional<std::size_t> selected_before;
        std::size_t after;
    };
    // Each step sets the selection before the key, so steps do not depend on each other. With
    // nothing selected, ArrowDown acts as if the first row were selected and moves to row 1;
    // ArrowUp lands on row 0.
    const Step steps[] = {
        {NamedKey::ArrowDown, std::nullopt, 1},  // nothing selected counts as the first row
        {NamedKey::ArrowUp, std::nullopt, 0},
        {NamedKey::ArrowDown, 2, 2},  // the last row stays
        {NamedKey::ArrowUp, 0, 0},    // the first row stays
        {NamedKey::ArrowUp, 2, 1},
    };
    for (const Step& s : steps) {
        app->selected = s.selected_before ? std::optional(ids[*s.selected_before]) : std::nullopt;
        EXPECT_TRUE(press(key(s.key)));
        EXPECT_EQ(app->selected, ids[s.after]);
    }
    // A selection hidden by the search counts as no selection.
    app->selected = ids[2];
    // Only "a" contains the letter a, so rows b and c are filtered out.
    act("remote.field:search", {SemanticEvent::Kind::SetText, "a"});
    // The search action focuses the input; clearing the focus sends the arrow key to the list
    // rather than the text field.
    app->focused_input.reset();
    app->selected = ids[2];
    // The selected "c" is hidden, which counts as no selection, so ArrowDown goes to the first
    // visible row.
    EXPECT_TRUE(press(key(NamedKey::ArrowDown)));
    EXPECT_EQ(app->selected, ids[0]);
}

TEST_F(ListView, KeyboardSelectionScrollsIntoViewAndWheelClamps) {
    std::vector<ConnectionProfile> many;
    for (int i = 0; i < 30; ++i) many.push_back(profile("row " + std::to_string(100 + i)));
    make(many, 1280, 800);
    // 30 rows of 82 less the last gap, in a 680-high list area.
    EXPECT_EQ(app->list_scroll_max, 30 * 82 - 10 - 680);
    for (int i = 0; i < 29; ++i) press(key(NamedKey::ArrowDown));
    EXPECT_EQ(app->selected, app->profiles[29].id);
    // Scrolled to the end, where the last row is whole.
    EXPECT_EQ(app->list_scroll, app->list_scroll_max);
    const Rect last = *target_rect(msg::SelectConnection{app->profiles[29].id});
    EXPECT_EQ(last.height(), 72);  // wholly in the list area
    for (int i = 0; i < 29; ++i) press(key(NamedKey::ArrowUp));
    EXPECT_EQ(app->list_scroll, 0);

    vorn_ui::PointerWheel wheel;
    // In line units one step is 48, so two lines scroll 96.
    wheel.dy = 2;  // two lines toward the user
    EXPECT_TRUE(views::list_scroll_event(*app, wheel));
    EXPECT_EQ(app->list_scroll, 96);
    wheel.unit = vorn_ui::PointerWheel::Unit::Pixels;
    wheel.dy = -60;
    wheel.scale_factor = 2;
    // Pixel deltas are divided by the scale factor: −60 / 2 = −30, so 96 becomes 66.
    views::list_scroll_event(*app, wheel);
    EXPECT_EQ(app->list_scroll, 66);
    wheel.dy = 1e6;
    app->needs_redraw_flag = false;
    views::list_scroll_event(*app, wheel);
    EXPECT_EQ(app->list_scroll, app->list_scroll_max);
    // Reaching the clamp from below changes the scroll, so a redraw is requested.
    EXPECT_TRUE(app->needs_redraw());
    app->needs_redraw_flag = false;
    views::list_scroll_event(*app, wheel);  // already at the end: nothing to repaint
    EXPECT_FALSE(app->needs_redraw());
    // Rows scrolled under the header are not clickable there.
    paint();
    for (const ClickTarget& t : app->click_targets) {
        if (std::holds_alternative<msg::SelectConnection>(t.message)) {
            // Rows scrolled above the list top are clipped so that their targets never reach into
            // the header above y 120.
            EXPECT_GE(t.rect.y0, 120);
        }
    }
}

// All 30 names ("row 100" to "row 129") contain "row 1", so typing keeps every row and selects the
// first.
TEST_F(ListView, EscapeInSearchClearsButKeepsScrollAndSelection) {
    std::vector<ConnectionProfile> many;
    for (int i = 0; i < 30; ++i) many.push_back(profile("row " + std::to_string(100 + i)));
    make(many);
    click(msg::FocusInput{FormField::Search});
    ASSERT_EQ(app->focused_input, FormField::Search);
    type("row 1");
    EXPECT_EQ(app->search, "row 1");
    EXPECT_EQ(app->selected, app->profiles[0].id);
    app->selected = app->profiles[20].id;
    app->list_scroll = 500;
    // Escape clears the search text and the input's own text and drops the focus, but leaves the
    // selection and scroll as they were.
    EXPECT_TRUE(press(key(NamedKey::Escape)));
    EXPECT_EQ(app->search, "");
    EXPECT_EQ(app->inputs[0].text(), "");
    EXPECT_FALSE(app->focused_input.has_value());
    EXPECT_EQ(app->selected, app->profiles[20].id);
    EXPECT_EQ(app->list_scroll, 500);
    // Escape with no input focused does nothing here.
    EXPECT_FALSE(press(key(NamedKey::Escape)));
}

TEST_F(ListView, TypingInSearchReselectsAndSlashFocuses) {
    auto web = profile("web"), db = profile("db");
    make({web, db});
    app->list_scroll = 0;
    // With no input focused, "/" is a shortcut that focuses the search.
    EXPECT_TRUE(press(character("/")));
    EXPECT_EQ(app->focused_input, FormField::Search);
    type("w");
    EXPECT_EQ(app->selected, web.id);
    EXPECT_EQ(row_names(tree()), (std::vector<std::string>{"web"}));
    // Keys now go to the input, and "/" is typed.
    EXPECT_TRUE(press(character("/")));
    EXPECT_EQ(app->search, "w/");
    // "w/" matches nothing, so the selection is cleared; Backspace restores the match and selects
    // "web" again.
    EXPECT_FALSE(app->selected.has_value());
    EXPECT_TRUE(has_text(paint(), "No machines match your search."));
    press(key(NamedKey::Backspace));
    EXPECT_EQ(app->search, "w");
    EXPECT_EQ(app->selected, web.id);
}

TEST_F(ListView, EnterRequestsConnectForTheSelectionEvenFromSearch) {
    auto box = profile("Box");
    make({box});
    click(msg::FocusInput{FormField::Search});
    // Enter in the search input is not consumed by the text field: it asks to connect to the
    // selected row, which opens a Connect confirmation.
    EXPECT_TRUE(press(key(NamedKey::Enter)));
    ASSERT_TRUE(app->pending_confirmation.has_value());
    EXPECT_EQ(app->pending_confirmation->kind, ConfirmKind::Connect);
    EXPECT_EQ(app->pending_confirmation->connection_id, box.id);
}

// The star, Connect and Edit targets lie inside their row's target; target_at returns the control,
// not the row.
TEST_F(ListView, StarOfUnselectedRowWinsOverTheRowAndKeepsSelection) {
    auto a = profile("a"), b = profile("b");
    make({a, b});
    ASSERT_EQ(app->selected, a.id);
    const Rect star = *target_rect(msg::ToggleFavorite{b.id});
    const ClickTarget* hit = target_at(star.center());
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->message, AppMessage(msg::ToggleFavorite{b.id}));
    EXPECT_EQ(hit->tooltip, "Add to favourites");
    click(msg::ToggleFavorite{b.id});
    EXPECT_TRUE(app->profiles[1].favorite);
    // Toggling the star of row b does not move the selection to b.
    EXPECT_EQ(app->selected, a.id);
    // Becoming a favourite moves "b" above "a".
    EXPECT_EQ(row_names(tree()), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(target_at(target_rect(msg::ToggleFavorite{b.id})->center())->tooltip,
              "Remove from favourites");
    // Connect and Edit also win over their row; the row itself selects.
    EXPECT_EQ(target_at(target_rect(msg::RequestConnect{a.id})->center())->message,
              AppMessage(msg::RequestConnect{a.id}));
    EXPECT_EQ(target_at(target_rect(msg::EditConnection{a.id})->center())->message,
              AppMessage(msg::EditConnection{a.id}));
    click(msg::SelectConnection{b.id});
    EXPECT_EQ(app->selected, b.id);
}

// Star shapes are the only Path fills and strokes counted here, so one filled path and one stroked
// path mean one filled star for "fav" and one outline for "plain".
TEST_F(ListView, FavouriteStarDrawnFilledOnlyForFavourites) {
    auto fav = profile("fav");
    fav.favorite = true;
    make({fav, profile("plain")});
    const auto scene = paint();
    int filled = 0, outlined = 0;
    for (const auto& item : scene.items) {
        if (const auto* f = std::get_if<vorn_ui::RecordingScene::Fill>(&item)) {
            if (std::holds_alternative<vorn_ui::Path>(f->shape)) ++filled;
        }
        if (const auto* s = std::get_if<vorn_ui::RecordingScene::Stroke>(&item)) {
            if (std::holds_alternative<vorn_ui::Path>(s->shape)) ++outlined;
        }
    }
    EXPECT_EQ(filled, 1);
    EXPECT_EQ(outlined, 1);
}

TEST_F(ListView, EmptyStates) {
    make({});
    auto scene = paint();
    EXPECT_TRUE(has_text(scene, "No machines yet"));
    EXPECT_TRUE(has_text(scene, "Add one to reach it over SSH, VNC, or the Vorn relay."));
    EXPECT_TRUE(has_text(scene, "0 saved · 0 online"));
    // The empty-list button is the last registered "new connection" target, centred.
    const auto last = std::ranges::find_if(
        app->click_targets.rbegin(), app->click_targets.rend(),
        [](const ClickTarget& t) { return t.message == AppMessage(msg::NewConnection{}); });
    ASSERT_NE(last, app->click_targets.rend());
    EXPECT_EQ(last->rect.width(), 168);
    EXPECT_EQ(last->rect.height(), 40);
    // Centred in the content area from 64 to 1280: (64 + 1280) / 2 = 672.
    EXPECT_EQ(last->rect.center().x, (64 + 1280) / 2.0);
    AccessNode root = tree();
    EXPECT_EQ(vorn_ui::find_node(root, "remote.list.empty")->label,
              "No machines yet. Add a connection to reach it over SSH, VNC, or the Vorn relay.");
    EXPECT_NE(vorn_ui::find_node(root, "remote.list.empty.new"), nullptr);
    EXPECT_TRUE(act("remote.list.empty.new", {}));
    // The reader action on the empty-state button opens the new-connection form.
    EXPECT_TRUE(std::holds_alternative<view::NewForm>(app->view));

    make({profile("web")});
    app->list_scroll = 40;
    act("remote.field:search", {SemanticEvent::Kind::SetText, "zzz"});
    scene = paint();
    EXPECT_TRUE(has_text(scene, "No machines match your search."));
    EXPECT_FALSE(has_text(scene, "No machines yet"));
    // With no matching rows there is nothing to scroll, so the maximum drops to 0 although the
    // scroll was set to 40.
    EXPECT_EQ(app->list_scroll_max, 0);
    root = tree();
    EXPECT_EQ(vorn_ui::find_node(root, "remote.list.empty")->label,
              "No machines match your search.");
    // A search without a match offers no "new connection" button in its empty state.
    EXPECT_EQ(vorn_ui::find_node(root, "remote.list.empty.new"), nullptr);
}

TEST_F(ListView, ReaderTreeAndActions) {
    auto a = profile("Alpha"), b = profile("Beta");
    a.presence = Presence::Online;
    make({a, b});
    AccessNode root = tree();
    const AccessNode* search = vorn_ui::find_node(root, "remote.field:search");
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(search->label, "Search saved connections");
    EXPECT_EQ(search->description, "Shortcut: slash or Control F");
    EXPECT_EQ(search->role, vorn_ui::Role::TextInput);
    EXPECT_EQ(vorn_ui::find_node(root, "remote.list")->label, "Saved connections");
    const std::string ida = "remote.connection:" + a.id.to_string();
    const AccessNode* row = vorn_ui::find_node(root, ida + ":select");
    EXPECT_EQ(row->label, "Alpha, SSH, online, ready to connect, last used 2h ago");
    EXPECT_TRUE(row->selected);
    EXPECT_EQ(vorn_ui::find_node(root, ida + ":favorite")->label, "Add to favourites");
    EXPECT_EQ(vorn_ui::find_node(root, ida + ":favorite")->checked, false);
    EXPECT_EQ(vorn_ui::find_node(root, ida + ":edit")->label, "Edit connection");
    EXPECT_EQ(vorn_ui::find_node(root, ida + ":connect")->label, "Connect");
    // Every clickable control is reachable by readers: the new button, the search input (text
    // and focus) and per row the row, star, Connect and Edit.
    EXPECT_EQ(vorn_ui::semantic_action_bindings(root).size(), 1u + 2 + 2 * 4);

    // Setting the search text filters, focuses and selects the first row.
    app->list_scroll = 30;
    EXPECT_TRUE(act("remote.field:search", {SemanticEvent::Kind::SetText, "beta"}));
    EXPECT_EQ(app->selected, b.id);
    EXPECT_EQ(app->focused_input, FormField::Search);
    EXPECT_EQ(app->inputs[0].text(), "beta");
    // Setting the search text resets the scroll from 30 to 0, so the first match shows.
    EXPECT_EQ(app->list_scroll, 0);
    EXPECT_EQ(vorn_ui::find_node(tree(), "remote.field:search")->value, "beta");

    // Unknown or malformed ids are ignored.
    EXPECT_FALSE(act("remote.connection:not-a-uuid:select", {}));
    EXPECT_FALSE(act(ida + ":explode", {}));
    EXPECT_FALSE(act("remote.elsewhere", {}));

    // Connect through the reader asks for confirmation; then the list ignores everything else.
    EXPECT_TRUE(act(ida + ":connect", {}));
    ASSERT_TRUE(app->pending_confirmation.has_value());
    // While a confirmation is pending, the list's reader actions are all refused and the search
    // stays "beta".
    EXPECT_FALSE(act(ida + ":edit", {}));
    EXPECT_FALSE(act("remote.field:search", {SemanticEvent::Kind::SetText, "x"}));
    EXPECT_EQ(app->search, "beta");
}

TEST_F(ListView, ReaderFocusOnRowSelectsAndScrollsWithoutMessage) {
    std::vector<ConnectionProfile> many;
    for (int i = 0; i < 20; ++i) many.push_back(profile("row " + std::to_string(100 + i)));
    make(many);
    const std::string id = "remote.connection:" + many[15].id.to_string() + ":select";
    EXPECT_TRUE(act(id, {SemanticEvent::Kind::Focus, {}}));
    EXPECT_EQ(app->selected, many[15].id);
    // Focus selects row 15 and scrolls just enough to show it: its bottom is 15 × 82 + 72 = 1302
    // in list coordinates, and scrolling 626 puts it at 120 + 1302 − 626 = 796.
    EXPECT_EQ(app->list_scroll, 15 * 82 + 72 - (800 - 124));
    // A focus event selects only; it never asks to connect.
    EXPECT_FALSE(app->pending_confirmation.has_value());
}

TEST_F(ListView, HoverAndSelectionLooks) {
    auto a = profile("a"), b = profile("b");
    make({a, b});
    const vorn_ui::Colors& colors = vorn_ui::Colors::dark();
    const Rect row_b = *target_rect(msg::SelectConnection{b.id});
    // Returns the colour of the last rounded-rect fill whose rect equals `r` exactly, or nothing
    // if the row was not filled with that shape.
    auto fill_of = [](const vorn_ui::RecordingScene& scene, const Rect& r) {
        std::optional<vorn_ui::Color> color;
        for (const auto& item : scene.items) {
            const auto* f = std::get_if<vorn_ui::RecordingScene::Fill>(&item);
            const auto* rr = f ? std::get_if<vorn_ui::RoundedRect>(&f->shape) : nullptr;
            if (rr && rr->rect == r) color = f->color;
        }
        return color;
    };
    EXPECT_EQ(fill_of(paint(), row_b), colors.card);
    app->pointer = {row_b.x0 + 5, row_b.center().y};
    // The pointer over the unselected row b turns its card to the hover colour.
    EXPECT_EQ(fill_of(paint(), row_b), colors.hover);
    const Rect row_a = *target_rect(msg::SelectConnection{a.id});
    // The selected row uses the accent at 14% opacity instead of the card colour.
    EXPECT_EQ(fill_of(paint(), row_a), colors.accent.with_opacity(0.14));
}

TEST_F(ListView, DraggingInTheSearchFieldSelectsThroughTheWindow) {
    make({});
    paint();
    const auto field = target_rect(msg::FocusInput{FormField::Search});
    ASSERT_TRUE(field.has_value());
    auto& input = app->inputs[static_cast<std::size_t>(FormField::Search)];
    input.set_text("lab router");
    const double y = field->center().y;
    // Events go through the application's own input handling with the document, as the window
    // would deliver them.
    auto event = [&](vorn_ui::InputEvent e) { app->handle_input(e, document.get()); };
    auto button = [](vorn_ui::Point at, bool pressed) {
        vorn_ui::PointerButtonEvent b;
        b.position = at;
        b.pressed = pressed;
        return b;
    };
    // A press near the field's left edge focuses the search input and places the caret there.
    event(button({field->x0 + 14, y}, true));
    ASSERT_EQ(app->focused_input, FormField::Search);
    event(vorn_ui::PointerMove{{field->x1 - 4, y}});
    event(button({field->x1 - 4, y}, false));
    // Moving while pressed extends the selection, so caret and anchor differ after the release.
    EXPECT_NE(input.cursor_pos(), input.selection_anchor());
    // After the release, moving the pointer changes nothing.
    const std::size_t caret = input.cursor_pos();
    event(vorn_ui::PointerMove{{field->x0 + 20, y}});
    EXPECT_EQ(input.cursor_pos(), caret);
}

// A mono renderer at size 12 with a 300-wide line; the 64-character id cannot fit on one line, so
// it has to break inside the word.
TEST(Wrap, WordsWiderThanTheLineBreakBetweenCharacters) {
    const vorn_ui::TextRenderer mono = vorn_ui::TextRenderer::mono();
    const std::string id(64, 'a');
    const std::string text = "Target: Vorn|" + id + "|0||Device identity";
    const double width = 300;
    const auto lines = views::wrap_text(text, 12, 0, width, mono);
    std::string joined;
    for (const std::string& line : lines) {
        // Every line, including the pieces of the long word, fits the width.
        EXPECT_LE(mono.measure_weighted(line, 12, 0), width) << line;
        joined += line;
    }
    // Nothing is lost but the spaces the breaks took.
    std::string without_spaces = text;
    std::erase(without_spaces, ' ');
    std::erase(joined, ' ');
    // Comparing with spaces removed shows that the breaks drop only spaces and never any other
    // characters.
    EXPECT_EQ(joined, without_spaces);
    // Multi-byte characters are never split.
    for (const std::string& line : views::wrap_text(std::string(40, 'x') + "é", 12, 0, 20, mono)) {
        EXPECT_FALSE(line.ends_with("\xc3")) << line;
    }
}

}  // namespace
}  // namespace remote::testing
