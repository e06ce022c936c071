/*
 * Implements the application object's setup and teardown, layout and drawer state, document and
 * storage-notice hooks, frame scheduling and painting. layout records the content rectangle and
 * the narrow flag, which drawer_target_open, content_left and toggle_nav then read. paint_at
 * advances the drawer flap and the tooltip timer from the time since the previous frame, then
 * repaints. Each paint clears click_targets before drawing, so target_at and update_tooltip only
 * ever see targets from the latest frame. Hooks that change what is shown set needs_redraw_flag,
 * and damage turns it into damage of the whole content rectangle.
 */
#include "app/remote_app.h"

#include <cmath>
#include <limits>
#include <utility>

#include "app/coordinator.h"
#include "device/device_session.h"
#include "doc/connections.h"
#include "profiles/listing.h"

namespace remote {
namespace {

// Moves the field into a local that is destroyed on return, so the field's contents are freed at
// this exact point in the destructor's sequence rather than in declaration order.
template <typename T>
void release(T& field) {
    T dropped(std::move(field));
}

}  // namespace

std::string_view host_placeholder(ConnectionKind kind) {
    // Vorn connections are addressed by an endpoint id, so they get a different host hint from
    // every other kind.
    return kind == ConnectionKind::Vorn ? "certified Vorn endpoint id" : "hostname or IP";
}

std::array<vorn_ui::widget::text_input::TextInput, kFormFieldCount> make_inputs(
    ConnectionKind kind) {
    using vorn_ui::widget::text_input::TextInput;
    // FormField values index into this array, as the constructor's FormField::Port lookup shows,
    // so the order of the entries must match them.
    return {
        TextInput::with_placeholder("Search machines…  ( / )").local(),
        TextInput::with_placeholder("My machine").local(),
        TextInput::with_placeholder(std::string(host_placeholder(kind))).local(),
        TextInput::with_placeholder("Port").local(),
        TextInput::with_placeholder("username").local(),
        TextInput::with_placeholder("group (optional)").local(),
    };
}

RemoteApp::RemoteApp(std::vector<ConnectionProfile> initial_profiles,
                     std::vector<DeviceSuggestion> initial_devices)
    : profiles(std::move(initial_profiles)),
      inputs(make_inputs(ConnectionKind::Ssh)),
      devices(std::move(initial_devices)) {
    // The search string is still empty here, so the first visible profile is selected; with no
    // visible rows, `selected` stays empty.
    const auto rows = visible_profiles(profiles, search);
    if (!rows.empty()) selected = rows.front()->id;
    // The port input mirrors the form's initial text.
    inputs[static_cast<std::size_t>(FormField::Port)].set_text(form.port);
}

RemoteApp::~RemoteApp() {
    // Owning fields go in this order; the session goes before the pictures and the queue it
    // feeds, so its transport stops first.
    release(profiles);
    release(search);
    release(form);
    release(inputs);
    // Assigning monostate destroys whichever session alternative was held, along with anything it
    // owns.
    session = std::monostate{};
    surface_cache.reset();
    release(devices);
    release(device_outbox);
    release(click_targets);
    release(dispatch);
    // Resetting to Idle drops any background operation's state before the notices and tooltip go.
    operation = operation::Idle{};
    pending_confirmation.reset();
    notice.reset();
    tooltips.dismiss();
}

// In the narrow layout, FollowDefault counts as closed and only an explicit Open opens the drawer.
// When wide, FollowDefault follows default_open, so a wide window with default_open true and no
// toggle reports open.
bool RemoteApp::drawer_target_open() const {
    if (narrow) return drawer.open == DrawerOpen::Open;
    if (drawer.open == DrawerOpen::FollowDefault) return drawer.default_open;
    return drawer.open == DrawerOpen::Open;
}

double RemoteApp::content_left() const {
    // Worked example: with a rail of 64 and reveal 0.5 in the wide layout, content starts at x0 +
    // 32; when narrow it is always x0 + 64.
    if (fullscreen && std::holds_alternative<view::Session>(view)) return content_rect.x0;
    if (narrow) return content_rect.x0 + kRailWidth;
    return content_rect.x0 + kRailWidth * drawer.flap.reveal();
}

void RemoteApp::layout(vorn_ui::Rect content) {
    content_rect = content;
    narrow = content.width() < kNarrowWidth;
    // A preview request is honoured once: it forces the drawer state, snaps the flap with no
    // animation, and is then cleared so later layouts leave the drawer alone.
    if (preview_drawer != PreviewDrawer::None) {
        const bool open = preview_drawer == PreviewDrawer::Open;
        drawer.open = open ? DrawerOpen::Open : DrawerOpen::Closed;
        drawer.flap.set_position(open ? 1.0 : 0.0);
        preview_drawer = PreviewDrawer::None;
    }
    const NarrowState now = narrow ? NarrowState::Yes : NarrowState::No;
    // On the first layout the flap jumps straight to its target so the window does not open with
    // the drawer sliding.
    if (drawer.last_narrow == NarrowState::Unknown) {
        drawer.last_narrow = now;
        drawer.flap.set_position(drawer_target_open() ? 1.0 : 0.0);
    } else if (drawer.last_narrow != now) {
        // A drawer toggled in one layout should not stay forced open or shut in the other.
        drawer.last_narrow = now;
        drawer.open = DrawerOpen::FollowDefault;
    }
}

void RemoteApp::toggle_nav() {
    // Works out the current openness the same way drawer_target_open does. In the narrow layout,
    // FollowDefault reads as closed, so the first toggle there opens the drawer.
    const bool open_now = drawer.open == DrawerOpen::FollowDefault
                              ? !narrow && drawer.default_open
                              : drawer.open == DrawerOpen::Open;
    drawer.open = open_now ? DrawerOpen::Closed : DrawerOpen::Open;
    needs_redraw_flag = true;
}

void RemoteApp::close_narrow_drawer() {
    if (narrow && drawer_target_open()) {
        drawer.open = DrawerOpen::Closed;
        needs_redraw_flag = true;
    }
}

void RemoteApp::on_document(vorn_ui::doc::Document& document) {
    SyncOutcome outcome = sync_with_document(
        SyncState{document_loaded, profiles, search, selected, session_connection}, document);
    // Another replica deleted the profile whose session is open.
    if (outcome.disconnect_session) end_session();
    // A forced disconnect always repaints, even when the sync itself reported no visible change.
    if (outcome.redraw || outcome.disconnect_session) needs_redraw_flag = true;
}

void RemoteApp::on_storage_notice(std::string_view text) {
    // Non-empty text always replaces the notice; empty text clears it only if it still shows the
    // previous storage text. storage_notice_ keeps that text for the comparison.
    if (!text.empty()) {
        notice = std::string(text);
    } else if (notice && *notice == storage_notice_) {
        notice.reset();  // the user's own notices stay
    }
    storage_notice_ = std::string(text);
    needs_redraw_flag = true;
}

std::optional<std::vector<vorn_ui::app::ChangeHash>> RemoteApp::take_dispatch_heads() {
    // Hands the heads out once; later calls return nullopt until `dispatch.heads` is set again.
    return std::exchange(dispatch.heads, std::nullopt);
}

void RemoteApp::set_reduced_motion(bool reduced) {
    reduced_motion = reduced;
    // With reduced motion the flap is snapped to its target, because it will not be animated.
    if (reduced) drawer.flap.set_position(drawer_target_open() ? 1.0 : 0.0);
}

bool RemoteApp::wants_frames() const {
    const double target = drawer_target_open() ? 1.0 : 0.0;
    // Frames are requested while the flap is at least 0.001 from its target, while a tooltip is
    // still changing, or while a session is live.
    if (!reduced_motion && std::abs(drawer.flap.position() - target) >= 0.001) return true;
    if (tooltips.present() && !tooltips.settled()) return true;
    const auto status = session_status(session);
    return status && status->is_live();
}

void RemoteApp::damage(std::vector<vorn_ui::Rect>& damaged) {
    // Damage is all or nothing: any pending redraw covers the full content rectangle.
    if (needs_redraw_flag) damaged.push_back(content_rect);
}

void RemoteApp::paint(vorn_ui::Scene& scene) {
    paint_at(scene, Clock::now());
}

void RemoteApp::paint_at(vorn_ui::Scene& scene, Clock::time_point now) {
    // A `now` earlier than the last frame, as a test may pass, counts as zero elapsed time instead
    // of rewinding the animations.
    const auto elapsed = std::max(Clock::duration::zero(), now - frame_clock);
    const Clock::time_point frame_clock_before = frame_clock;
    frame_clock = now;
    drawer.flap.advance(drawer_target_open() ? 1.0 : 0.0, elapsed, reduced_motion);
    // The tooltip delay counts from the later of the last frame and the moment the current target
    // was first hovered.
    tooltips.tick(
        std::max(Clock::duration::zero(), now - std::max(frame_clock_before, tooltip_since_)));
    // Dropped before repainting; hit-testing until the next paint uses only what this paint
    // registers.
    click_targets.clear();

    scene.fill(content_rect, vorn_ui::Colors::dark().background);
    paint_navigation(scene);
    vorn_ui::widget::tooltip::draw_hover_tooltip(scene, tooltips, content_rect);
}

const ClickTarget* RemoteApp::target_at(vorn_ui::Point point) const {
    // Searched from the back, so where targets overlap the one registered last wins.
    for (auto it = click_targets.rbegin(); it != click_targets.rend(); ++it) {
        if (it->rect.contains(point)) return &*it;
    }
    return nullptr;
}

void RemoteApp::update_tooltip(Clock::time_point now) {
    const ClickTarget* target = target_at(pointer);
    if (target && target->tooltip) {
        // The hover start resets only when the rectangle or the text changes; staying on the same
        // target keeps its original start time.
        if (tooltips.target() != target->rect || tooltips.text() != target->tooltip) {
            tooltip_since_ = now;
        }
        tooltips.on_pointer(pointer, target->rect, target->tooltip);
    } else {
        tooltips.on_pointer(pointer, std::nullopt, std::nullopt);
    }
}

}  // namespace remote
