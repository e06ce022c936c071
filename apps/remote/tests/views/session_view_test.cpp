// The session screen through the window's own hooks: painted frames into a recording scene,
// synthetic keys and pointer events, and readers' actions. Device sessions run for real with a
// scripted decoder; VNC sessions against a scripted RFB server on loopback.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/coordinator.h"
#include "app/remote_app.h"
#include "apps/remote/tests/rfb/rfb_test_util.h"
#include "device/device_session.h"
#include "doc/sample_machines.h"
#include "rfb/session.h"
#include "views/session_view.h"
#include "vorn/ui/access.h"
#include "vorn/ui/scene.h"

namespace remote {
namespace {

using namespace std::chrono_literals;
using vorn_ui::AccessNode;
using vorn_ui::KeyEvent;
using vorn_ui::NamedKey;
using vorn_ui::Point;
using vorn_ui::PointerButton;
using vorn_ui::PointerButtonEvent;
using vorn_ui::RecordingScene;
using vorn_ui::Rect;
namespace fabric = vorn_ui::fabric;

// Builds a profile with a fresh random id, so two profiles made with the same name and host are
// still distinct; the tests compare messages and accessibility ids by this id. It assumes
// allowed_auth returns at least one method for every kind used here, since front() is taken
// unchecked.
ConnectionProfile make_profile(std::string name, ConnectionKind kind, std::string host,
                               std::uint16_t port) {
    ConnectionProfile p;
    p.id = Uuid::random();
    p.name = std::move(name);
    p.kind = kind;
    p.host = std::move(host);
    p.port = port;
    p.auth = allowed_auth(kind).front();
    return p;
}

// Named keys get their code string from named_key_name, so the window sees the same code for a key
// whether it was pressed or released; callers flip `pressed` to make the release.
KeyEvent named(NamedKey k, bool pressed = true) {
    KeyEvent e;
    e.key = k;
    e.pressed = pressed;
    e.code = std::string(vorn_ui::named_key_name(k));
    return e;
}

// With control set, the event carries no text, only the key and the physical code, the way a chord
// arrives from the platform. The device tests rely on this: `code` is what a device session maps,
// and the text is what a VNC session sends.
KeyEvent chr(std::string s, std::string code, bool control = false) {
    KeyEvent e;
    e.key = s;
    if (!control) e.text = s;
    e.modifiers.control = control;
    e.code = std::move(code);
    return e;
}

// One aggregate serves both press and release; pass down = false to build the matching release at
// the same point.
PointerButtonEvent press(Point p, PointerButton b = PointerButton::Primary, bool down = true) {
    return {p, b, down, 1, {}};
}

// Decodes every frame into a flat picture of the size the test chose.
class SizedDecoder final : public FrameDecoder {
  public:
    // Width and height are fixed at construction, so every decoded frame has the same size
    // whatever bytes arrive. A one-byte payload is enough to produce a full picture.
    SizedDecoder(std::uint32_t w, std::uint32_t h) : w_(w), h_(h) {}
    std::expected<std::optional<DecodedFrame>, std::string> decode(
        std::span<const std::uint8_t>) override {
        // The input bytes are ignored and the frame is never empty, so the first fabric Frame
        // always yields a picture for the view to cache.
        DecodedFrame f;
        f.width = w_;
        f.height = h_;
        // Four bytes per pixel, all 200. Widening to size_t before multiplying keeps 1920 × 1080 ×
        // 4 from being computed in 32-bit arithmetic.
        f.pixels.assign(std::size_t{w_} * h_ * 4, 200);
        return f;
    }

  private:
    std::uint32_t w_, h_;
};

// Fixture that drives one RemoteApp directly. paint() must run before any test reads click_targets
// or surface_rect, because those are filled during painting. input() and act() share `document`,
// which is passed to every handler.
class SessionScreen : public ::testing::Test {
  protected:
    // The variable is set to an empty value for every test and removed again in TearDown, so its
    // state does not carry over into other suites in the same process.
    void SetUp() override { setenv("REMOTE_LIVE_SESSIONS", "", 1); }
    void TearDown() override {
        // The app, and any session it owns, is destroyed while the variable is still set, before
        // it is removed.
        app.reset();
        unsetenv("REMOTE_LIVE_SESSIONS");
    }

    // Reduced motion is turned on so a single paint shows the final state with no animation frames
    // in between. Every test lays out at 1280 × 800 unless it says otherwise.
    void make(std::vector<ConnectionProfile> profiles, double w = 1280, double h = 800) {
        app = std::make_unique<RemoteApp>(std::move(profiles), std::vector<DeviceSuggestion>{});
        app->set_reduced_motion(true);
        app->layout(Rect{0, 0, w, h});
        // The pointer is parked far outside the window so that it rests over nothing when the
        // first frame is painted.
        app->pointer = {-1000, -1000};
    }

    // Each call returns a fresh scene, so tests can compare two paints such as fit and 1:1 side by
    // side. Painting also refreshes click_targets, surface_rect and surface_cache.
    RecordingScene paint() {
        RecordingScene scene;
        app->paint_at(scene, RemoteApp::Clock::now());
        return scene;
    }
    bool input(const vorn_ui::InputEvent& e) {
        return app->handle_input_at(e, &document, RemoteApp::Clock::now());
    }
    bool act(const std::string& id) { return app->handle_semantic_action(id, {}, &document); }
    AccessNode tree() { return app->accessibility_tree(); }
    const AccessNode* node(const AccessNode& root, std::string_view id) {
        return vorn_ui::find_node(root, id);
    }

    // Shows a fixed status for `p` as the preview states do.
    void show(const ConnectionProfile& p, SessionStatus status) {
        // A Preview session holds only a fixed status and opens no transport, so cards and
        // toolbars can be checked without a network.
        app->session = session::Preview{std::move(status)};
        app->session_connection = p.id;
        app->view = view::Session{p.id};
    }

    // A device session of `p` that has started streaming a `w` × `h` picture; the picture is on
    // the screen after one paint.
    std::uint64_t open_device(const ConnectionProfile& p, std::uint32_t w, std::uint32_t h) {
        // open() gets a factory rather than a decoder, so the session builds its own SizedDecoder
        // for the requested size.
        DeviceSessionOptions options;
        options.make_decoder = [w, h] { return std::make_unique<SizedDecoder>(w, h); };
        auto opened = DeviceSession::open(p.host, app->next_device_stream, app->device_outbox,
                                          std::move(options));
        EXPECT_TRUE(opened.has_value());
        // The stream id is read before `opened` is moved into the handle; after the move the
        // optional is no longer used.
        const std::uint64_t stream = opened->stream();
        app->session =
            session::Device{own_handle(std::make_unique<DeviceSession>(std::move(*opened)))};
        app->session_connection = p.id;
        app->view = view::Session{p.id};
        // The app sees a StreamStarted and then one Frame on the same stream, the order a real
        // device would produce. Without the start event the frame would arrive on a stream that
        // had not been announced.
        app->on_fabric_event(fabric::StreamStarted{stream, w, h});
        app->on_fabric_event(fabric::Frame{
            stream,
            std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1})});
        // Decoding finishes asynchronously, so the loop polls for up to 500 paints with a 2 ms
        // sleep between them, about a second in all, until a paint has cached the picture.
        for (int i = 0; i < 500 && !app->surface_cache; ++i) {
            paint();
            if (!app->surface_cache) std::this_thread::sleep_for(2ms);
        }
        EXPECT_TRUE(app->surface_cache.has_value());
        // Whatever opening and streaming queued is dropped here, so sent() later returns only the
        // input that the test itself caused.
        app->device_outbox.clear();
        return stream;
    }
    // Reports whether a device session is still held. The control-key test uses it to reopen the
    // session after a case that closed it.
    bool device_handle_for_test() const {
        return std::holds_alternative<session::Device>(app->session);
    }
    // Keeps only SendInput commands, skipping other fabric commands such as CloseStream. It drains
    // the outbox, so each call sees only input queued since the previous call.
    std::vector<fabric::DeviceInput> sent() {
        std::vector<fabric::DeviceInput> out;
        for (auto& c : app->device_outbox) {
            if (auto* s = std::get_if<fabric::SendInput>(&c)) out.push_back(s->input);
        }
        app->device_outbox.clear();
        return out;
    }
    bool has_text(const RecordingScene& scene, std::string_view text) {
        for (const auto& t : scene.texts()) {
            if (t.text == text) return true;
        }
        return false;
    }
    // Returns the rect of the first click target carrying message `m` from the last paint; nullopt
    // means the button was not drawn.
    std::optional<Rect> target(const AppMessage& m) {
        for (const ClickTarget& t : app->click_targets) {
            if (t.message == m) return t.rect;
        }
        return std::nullopt;
    }

    std::unique_ptr<RemoteApp> app;
    vorn_ui::doc::Document document;
};

// Worked cases: fit scales by the smaller ratio, so 1920 × 1080 in 960 × 600 becomes 960 × 540,
// centred 30 down. At 1:1 each side is clamped to the surface separately, so 800 × 600 in 1000 ×
// 500 keeps its width, centred at 100, and is cut to 500 high. A device-pixel ratio of 2 halves
// 1920 × 1080 to 960 × 540, giving {160, 90}. A ratio of 1.5 turns 900 × 600 into 600 × 400. A 0 ×
// 0 picture becomes a 1 × 1 square around the centre, (50, 50).
TEST(PictureRect, FitAndOneToOneFollowTheSurface) {
    struct Case {
        const char* name;
        Rect surface;
        double w, h;
        bool fit;
        double dpr;
        Rect expected;
    };
    const double fit_w = 800.0 * 700.0 / 600.0;  // 933.33…, not rounded
    const Case cases[] = {
        {"1080p fit in 960x600", {0, 0, 960, 600}, 1920, 1080, true, 1, {0, 30, 960, 570}},
        {"1080p 1:1 squeezed both ways", {0, 0, 960, 600}, 1920, 1080, false, 1, {0, 0, 960, 600}},
        {"800x600 fit in 1200x700",
         {0, 0, 1200, 700},
         800,
         600,
         true,
         1,
         {600 - fit_w / 2, 0, 600 + fit_w / 2, 700}},
        {"800x600 1:1 centred", {0, 0, 1200, 700}, 800, 600, false, 1, {200, 50, 1000, 650}},
        {"offset surface", {100, 48, 1300, 748}, 800, 600, false, 1, {300, 98, 1100, 698}},
        {"1:1 squeezed in one direction",
         {0, 0, 1000, 500},
         800,
         600,
         false,
         1,
         {100, 0, 900, 500}},
        {"1:1 at ratio 2 is one pixel a device pixel",
         {0, 0, 1280, 720},
         1920,
         1080,
         false,
         2,
         {160, 90, 1120, 630}},
        {"1:1 at ratio 1.5", {0, 0, 1200, 700}, 900, 600, false, 1.5, {300, 150, 900, 550}},
        {"fit ignores the ratio", {0, 0, 960, 600}, 1920, 1080, true, 2, {0, 30, 960, 570}},
        {"empty picture counts as one pixel",
         {0, 0, 100, 100},
         0,
         0,
         false,
         1,
         {49.5, 49.5, 50.5, 50.5}},
    };
    for (const Case& c : cases) {
        // The offset-surface case shows that centring happens inside the surface's own origin: 800
        // × 600 in a 1200 × 700 surface at (100, 48) starts at 100 + 200 and 48 + 50.
        const Rect r = views::picture_rect(c.surface, c.w, c.h, c.fit, c.dpr);
        EXPECT_DOUBLE_EQ(r.x0, c.expected.x0) << c.name;
        EXPECT_DOUBLE_EQ(r.y0, c.expected.y0) << c.name;
        EXPECT_DOUBLE_EQ(r.x1, c.expected.x1) << c.name;
        EXPECT_DOUBLE_EQ(r.y1, c.expected.y1) << c.name;
    }
}

TEST_F(SessionScreen, DevicePictureIsDrawnAtItsRectangleAndKeptForThePointer) {
    // Profiles of kind Vorn use a sample device endpoint as their host; the port is 0 because the
    // device session opens by endpoint only.
    const auto p = make_profile("Studio", ConnectionKind::Vorn, sample_devices()[0].endpoint, 0);
    make({p});
    open_device(p, 1920, 1080);
    for (bool fit : {true, false}) {
        app->scale_to_fit = fit;
        const RecordingScene scene = paint();
        const Rect surface = views::session_surface(*app);
        // The surface starts 48 units down, below the toolbar, in both scale modes.
        EXPECT_EQ(surface.y0, 48);
        const Rect expected = views::picture_rect(surface, 1920, 1080, fit);
        std::optional<RecordingScene::DrawImage> drawn;
        bool black_first = false;
        // `drawn` keeps the last image in the scene. A black fill of exactly the surface rect
        // counts only while no image has been seen yet, so the check holds only if the surface is
        // cleared to black before the picture is drawn.
        for (const auto& item : scene.items) {
            if (const auto* f = std::get_if<RecordingScene::Fill>(&item)) {
                const auto* r = std::get_if<Rect>(&f->shape);
                if (r && *r == surface && !drawn)
                    black_first = f->color == vorn_ui::Color{0, 0, 0, 255};
            }
            if (const auto* d = std::get_if<RecordingScene::DrawImage>(&item)) drawn = *d;
        }
        ASSERT_TRUE(drawn) << fit;
        EXPECT_TRUE(black_first) << fit;
        EXPECT_EQ(drawn->dest, expected) << fit;
        EXPECT_EQ(drawn->image.width, 1920);
        // surface_rect is saved during paint and must equal the drawn rectangle, because pointer
        // mapping later reads it to turn window points into picture pixels.
        EXPECT_EQ(app->surface_rect, expected) << fit;
    }
}

TEST_F(SessionScreen, OneToOneThatFitsIsDrawnUnfilteredAndSqueezedIsSmoothed) {
    const auto p = make_profile("Studio", ConnectionKind::Vorn, sample_devices()[0].endpoint, 0);
    make({p});
    // A 640 × 480 picture fits inside the 1280 × 752 surface at 1:1, so it is drawn at its own
    // size. Fit scales it up, and a scaled picture is smoothed.
    open_device(p, 640, 480);
    app->scale_to_fit = false;
    const RecordingScene one = paint();
    app->scale_to_fit = true;
    const RecordingScene fit = paint();
    int images = 0;
    for (const auto& item : one.items) {
        if (const auto* d = std::get_if<RecordingScene::DrawImage>(&item)) {
            EXPECT_FALSE(d->smooth);
            EXPECT_EQ(d->dest.width(), 640);
            ++images;
        }
    }
    for (const auto& item : fit.items) {
        if (const auto* d = std::get_if<RecordingScene::DrawImage>(&item)) {
            EXPECT_TRUE(d->smooth);
            ++images;
        }
    }
    // Across both paints there are two images in total, one for each scale mode.
    EXPECT_EQ(images, 2);
}

TEST_F(SessionScreen, ToolbarButtonsByKind) {
    const auto ssh = make_profile("Build box", ConnectionKind::Ssh, "10.0.0.2", 22);
    const auto vnc = make_profile("Desk", ConnectionKind::Vnc, "10.0.0.3", 5900);
    make({ssh, vnc});
    struct Case {
        const ConnectionProfile& profile;
        bool picture;
        const char* subtitle;
    };
    // The subtitle is host:port followed by a word for the transport. Only the framebuffer kind
    // gets Fullscreen and Scale, both as drawn text and as click targets and reader nodes.
    const Case cases[] = {{ssh, false, "10.0.0.2:22 · shell"},
                          {vnc, true, "10.0.0.3:5900 · framebuffer"}};
    for (const Case& c : cases) {
        show(c.profile, SessionStatus::connected());
        const RecordingScene scene = paint();
        EXPECT_TRUE(has_text(scene, c.profile.name));
        EXPECT_TRUE(has_text(scene, c.subtitle)) << c.subtitle;
        EXPECT_TRUE(has_text(scene, "Disconnect"));
        EXPECT_EQ(has_text(scene, "Fullscreen"), c.picture) << c.profile.name;
        EXPECT_EQ(has_text(scene, "Scale: Fit"), c.picture) << c.profile.name;
        EXPECT_EQ(target(msg::ToggleScale{}).has_value(), c.picture);
        EXPECT_EQ(target(msg::ToggleFullscreen{}).has_value(), c.picture);
        const Rect d = target(msg::Disconnect{}).value();
        // Disconnect sits 12 units from the right edge, 110 wide and 32 high, at y 8 to 40 inside
        // the 48-unit toolbar.
        EXPECT_EQ(d, (Rect{1280 - 122, 8, 1280 - 12, 40}));
        const AccessNode root = tree();
        EXPECT_EQ(node(root, "remote.session.scale") != nullptr, c.picture);
        EXPECT_EQ(node(root, "remote.session.fullscreen") != nullptr, c.picture);
        EXPECT_EQ(node(root, "remote.session.disconnect")->label, "Disconnect");
        EXPECT_EQ(node(root, "remote.session.surface")->label,
                  c.picture ? "Interactive remote desktop" : "Interactive SSH terminal");
        // A picture session waits for its first picture.
        EXPECT_EQ(has_text(scene, "Connected — waiting for the first framebuffer update…"),
                  c.picture);
    }
}

TEST_F(SessionScreen, FullscreenHidesTheToolbarAndShowsTheHintOnlyForPictures) {
    const auto ssh = make_profile("Build box", ConnectionKind::Ssh, "10.0.0.2", 22);
    const auto vnc = make_profile("Desk", ConnectionKind::Vnc, "10.0.0.3", 5900);
    make({ssh, vnc});
    app->fullscreen = true;
    for (const auto* p : {&ssh, &vnc}) {
        show(*p, SessionStatus::connected());
        const RecordingScene scene = paint();
        EXPECT_FALSE(has_text(scene, "Disconnect"));
        // With fullscreen set, the toolbar disappears for both kinds, but the exit hint is painted
        // only over a picture session.
        EXPECT_EQ(has_text(scene, "Esc to exit fullscreen"), p == &vnc);
        // In fullscreen the surface covers the whole window; neither the toolbar nor the rail
        // takes space from it.
        EXPECT_EQ(views::session_surface(*app), (Rect{0, 0, 1280, 800}));
        EXPECT_FALSE(target(msg::ShowList{}).has_value()) << "the rail is hidden";
    }
}

TEST_F(SessionScreen, CardsShowTheirTitleLinesAndButtons) {
    const auto ssh = make_profile("Build box", ConnectionKind::Ssh, "10.0.0.2", 22);
    const auto vnc = make_profile("Desk", ConnectionKind::Vnc, "10.0.0.3", 5900);
    const auto rdp = make_profile("Office", ConnectionKind::Rdp, "10.0.0.4", 3389);
    const auto dev = make_profile("Studio", ConnectionKind::Vorn, sample_devices()[0].endpoint, 0);
    make({ssh, vnc, rdp, dev});
    struct Case {
        const ConnectionProfile& profile;
        SessionStatus status;
        std::vector<std::string> texts;
        std::vector<std::string> buttons;
        std::string status_label;
    };
    // The same Connecting status reads differently by kind: a shell session negotiates, while a
    // device session waits for consent on the device.
    const Case cases[] = {
        {ssh,
         SessionStatus::connecting(),
         {"Connecting…", "Negotiating the transport and authenticating…"},
         {"Back to list"},
         "Connecting"},
        {dev,
         SessionStatus::connecting(),
         {"Waiting for consent…"},
         {"Back to list"},
         "Connecting"},
        {ssh,
         SessionStatus::closed(),
         {"Session ended", "The remote closed the session."},
         {"Back to list"},
         "Session ended"},
        {vnc,
         SessionStatus::failed("Connection refused"),
         {"Connection failed", "Connection refused",
          "This is the real error — nothing is simulated."},
         {"Retry", "Back to list"},
         "Connection failed: Connection refused"},
        {rdp,
         SessionStatus::unavailable("no RDP"),
         {"Connection not available", "no RDP",
          "Edit this saved profile to use SSH, VNC, or Vorn device control."},
         {"Edit profile", "Back to list"},
         "Not available: no RDP"},
    };
    for (const Case& c : cases) {
        show(c.profile, c.status);
        const RecordingScene scene = paint();
        for (const auto& t : c.texts) EXPECT_TRUE(has_text(scene, t)) << t;
        for (const auto& b : c.buttons) EXPECT_TRUE(has_text(scene, b)) << b;
        EXPECT_FALSE(has_text(scene, "Disconnect")) << "no toolbar on a card";
        // Retry appears only on a failed status; the other cards offer only Back to list, or Edit
        // profile when the session is unavailable.
        EXPECT_EQ(has_text(scene, "Retry"), c.status.kind == SessionStatus::Kind::Failed);
        const AccessNode root = tree();
        EXPECT_EQ(node(root, "remote.session.status")->label, c.status_label);
        EXPECT_EQ(node(root, "remote.session.disconnect")->label, "Back to list");
        // Cards have no interactive surface node; only a connected session exposes one.
        EXPECT_EQ(node(root, "remote.session.surface"), nullptr);
        const std::string id = c.profile.id.to_string();
        EXPECT_EQ(node(root, "remote.connection:" + id + ":connect") != nullptr,
                  c.status.kind == SessionStatus::Kind::Failed);
        EXPECT_EQ(node(root, "remote.connection:" + id + ":edit") != nullptr,
                  c.status.kind == SessionStatus::Kind::Unavailable);
        // Card buttons: 38 high, 104 wide, Back to list 132 wide, 116 apart.
        const Rect back = target(msg::Disconnect{}).value();
        EXPECT_EQ(back.height(), 38);
        EXPECT_EQ(back.width(), 132);
        // The first of two buttons sends RequestConnect on failure and EditConnection otherwise.
        // It is checked only on cards that have two buttons.
        const auto first = c.status.kind == SessionStatus::Kind::Failed
                               ? target(msg::RequestConnect{c.profile.id})
                               : target(msg::EditConnection{c.profile.id});
        if (c.buttons.size() == 2) {
            ASSERT_TRUE(first.has_value());
            EXPECT_EQ(first->width(), 104);
            EXPECT_EQ(first->height(), 38);
            // A 116 gap between left edges is the 104-unit first button plus a 12-unit space
            // before Back to list.
            EXPECT_EQ(back.x0 - first->x0, 116);
        }
    }
}

TEST_F(SessionScreen, CardButtonsSendTheirMessages) {
    const auto vnc = make_profile("Desk", ConnectionKind::Vnc, "10.0.0.3", 5900);
    const auto rdp = make_profile("Office", ConnectionKind::Rdp, "10.0.0.4", 3389);
    make({vnc, rdp});
    show(vnc, SessionStatus::failed("Connection refused"));
    paint();
    // Retry does not reconnect straight away: it raises the same confirmation that a connect from
    // the list would.
    input(press(target(msg::RequestConnect{vnc.id}).value().center()));
    ASSERT_TRUE(app->pending_confirmation.has_value()) << "Retry asks to connect again";
    EXPECT_EQ(app->pending_confirmation->connection_id, vnc.id);
    input(named(NamedKey::Escape));  // cancels the dialog, nothing else
    EXPECT_FALSE(app->pending_confirmation);
    EXPECT_TRUE(std::holds_alternative<view::Session>(app->view));

    show(rdp, SessionStatus::unavailable("no RDP"));
    paint();
    // The reader action for edit is found by the profile id in the node id and switches the view
    // to the edit form for that profile.
    EXPECT_TRUE(act("remote.connection:" + rdp.id.to_string() + ":edit"));
    EXPECT_EQ(app->view, ViewMode(view::EditForm{rdp.id}));

    show(rdp, SessionStatus::unavailable("no RDP"));
    paint();
    // Back to list sends Disconnect, which drops the session as well as leaving the view.
    input(press(target(msg::Disconnect{}).value().center()));
    EXPECT_TRUE(std::holds_alternative<view::List>(app->view));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(app->session));
}

TEST_F(SessionScreen, NoSessionAndDeletedProfile) {
    const auto ssh = make_profile("Build box", ConnectionKind::Ssh, "10.0.0.2", 22);
    make({ssh});
    // The view points at a session while app->session is still empty, which gives the Not
    // connected card.
    app->view = view::Session{ssh.id};
    RecordingScene scene = paint();
    EXPECT_TRUE(has_text(scene, "Not connected"));
    EXPECT_TRUE(has_text(scene, "This transport is unavailable in this build."));
    EXPECT_TRUE(has_text(scene, "Your saved connection is unchanged."));

    show(ssh, SessionStatus::connected());
    app->profiles.clear();  // another replica deleted it
    scene = paint();
    ASSERT_TRUE(has_text(scene, "Connection no longer exists."));
    for (const auto& t : scene.texts()) {
        if (t.text == "Connection no longer exists.") {
            EXPECT_EQ(t.size_pt, 14);
            // The message for a deleted profile is drawn at 14 pt, 24 units into the content and
            // 24 from the top, at the spot where a heading would go; the reader heading falls back
            // to a generic name.
            EXPECT_EQ(t.origin, (Point{app->content_left() + 24, 24}));
        }
    }
    EXPECT_EQ(node(tree(), "remote.session.heading")->label, "Remote session");
}

TEST_F(SessionScreen, EscapeOnCardsReturnsToTheListAndInFullscreenOnlyLeavesIt) {
    const auto vnc = make_profile("Desk", ConnectionKind::Vnc, "10.0.0.3", 5900);
    make({vnc});
    show(vnc, SessionStatus::failed("Connection refused"));
    paint();
    // On a card, Escape only leaves the view. The session object remains, so returning to it shows
    // the same status.
    EXPECT_TRUE(input(named(NamedKey::Escape)));
    EXPECT_TRUE(std::holds_alternative<view::List>(app->view));
    EXPECT_FALSE(std::holds_alternative<std::monostate>(app->session)) << "the session stays";

    show(vnc, SessionStatus::connected());
    app->fullscreen = true;
    paint();
    // In fullscreen, Escape is used up by leaving fullscreen, and the view stays on the session.
    EXPECT_TRUE(input(named(NamedKey::Escape)));
    EXPECT_FALSE(app->fullscreen);
    EXPECT_TRUE(std::holds_alternative<view::Session>(app->view));
}

// A preview SSH session does not take the keyboard, so the window keeps its Control shortcuts.
// Each case shows the session again because the previous shortcut left the view.
TEST_F(SessionScreen, ShortcutsWorkOnTheSessionScreen) {
    const auto ssh = make_profile("Build box", ConnectionKind::Ssh, "10.0.0.2", 22);
    make({ssh});
    show(ssh, SessionStatus::connected());
    paint();
    // Control+F leaves the session view for the list and puts focus in the search field.
    EXPECT_TRUE(input(chr("F", "KeyF", true)));
    EXPECT_TRUE(std::holds_alternative<view::List>(app->view));
    EXPECT_EQ(app->focused_input, FormField::Search);

    show(ssh, SessionStatus::connected());
    paint();
    EXPECT_TRUE(input(chr("n", "KeyN", true)));
    EXPECT_TRUE(std::holds_alternative<view::NewForm>(app->view));

    show(ssh, SessionStatus::connected());
    paint();
    // Control+W closes the session as well as leaving the view, unlike Escape on a card.
    EXPECT_TRUE(input(chr("w", "KeyW", true)));
    EXPECT_TRUE(std::holds_alternative<view::List>(app->view));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(app->session));
}

TEST_F(SessionScreen, DeviceKeysGoByPhysicalCodeOnEveryScreen) {
    const auto p = make_profile("Studio", ConnectionKind::Vorn, sample_devices()[0].endpoint, 0);
    make({p});
    // A tiny picture is enough here; only the key mapping is checked.
    open_device(p, 64, 48);
    using fabric::KeyInput;
    struct Case {
        KeyEvent key;
        std::optional<std::uint32_t> code;
    };
    const Case cases[] = {
        {chr("a", "KeyA"), 30},
        {chr("q", "KeyQ"), 16},
        {chr("w", "KeyW", true), 17},  // Control+W belongs to the device, not the window
        {named(NamedKey::Escape), 1},
        {named(NamedKey::ArrowLeft), 105},
        {named(NamedKey::F1), std::nullopt},
        {named(NamedKey::Delete), std::nullopt},
        {chr(",", "Comma"), std::nullopt},
    };
    // Key input goes to the device session whether the window shows the session or the list, as
    // long as a device session is held.
    for (bool on_list : {false, true}) {
        app->view = on_list ? ViewMode(view::List{}) : ViewMode(view::Session{p.id});
        for (const Case& c : cases) {
            for (bool down : {true, false}) {
                KeyEvent k = c.key;
                k.pressed = down;
                // input() reports every key as handled, even the ones with no device code (F1,
                // Delete, Comma), and those send nothing.
                EXPECT_TRUE(input(k)) << k.code;
                const auto inputs = sent();
                if (!c.code) {
                    EXPECT_TRUE(inputs.empty()) << k.code;
                    continue;
                }
                ASSERT_EQ(inputs.size(), 1u) << k.code;
                const auto* key = std::get_if<KeyInput>(&inputs[0]);
                ASSERT_NE(key, nullptr);
                // The sent code depends on the physical code, not the text: chr("q", "KeyQ") maps
                // by KeyQ. A Control chord sends only its letter's code.
                EXPECT_EQ(key->key, *c.code);
                EXPECT_EQ(key->pressed, down);
                EXPECT_EQ(key->reserved, 0u);
            }
        }
    }
    // Control+W was sent to the device, so the window did not close the session.
    EXPECT_FALSE(std::holds_alternative<std::monostate>(app->session)) << "Control+W went on";

    // In fullscreen, Escape leaves fullscreen instead.
    app->view = view::Session{p.id};
    app->fullscreen = true;
    // Fullscreen takes priority: Escape leaves fullscreen and nothing goes to the device.
    EXPECT_TRUE(input(named(NamedKey::Escape)));
    EXPECT_TRUE(sent().empty());
    EXPECT_FALSE(app->fullscreen);
}

TEST_F(SessionScreen, ASessionWithTheKeyboardKeepsControlLettersAndTheWindowTakesControlShift) {
    const auto p = make_profile("Studio", ConnectionKind::Vorn, sample_devices()[0].endpoint, 0);
    make({p});
    auto control_shift = [](std::string letter, std::string code) {
        KeyEvent k = chr(std::move(letter), std::move(code), true);
        k.modifiers.shift = true;
        return k;
    };
    struct Case {
        KeyEvent key;
        std::optional<std::uint32_t> device_code;  // sent to the device, or the window's
        std::function<bool(const RemoteApp&)> window_did;
    };
    // Plain Control letters go to the device; adding Shift gives the window its shortcut. The
    // order matters: Control+Shift+W comes last because it ends the session.
    const std::vector<Case> cases = {
        {chr("w", "KeyW", true), 17, nullptr},
        {chr("n", "KeyN", true), 49, nullptr},
        {chr("f", "KeyF", true), 33, nullptr},
        {control_shift("N", "KeyN"), std::nullopt,
         [](const RemoteApp& a) { return std::holds_alternative<view::NewForm>(a.view); }},
        {control_shift("F", "KeyF"), std::nullopt,
         [](const RemoteApp& a) { return a.focused_input == FormField::Search; }},
        {control_shift("W", "KeyW"), std::nullopt,
         [](const RemoteApp& a) { return std::holds_alternative<std::monostate>(a.session); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.code + (c.key.modifiers.shift ? " with Shift" : ""));
        // Reopens a device session whenever an earlier case left none, so that every case starts
        // with a live session.
        if (!device_handle_for_test()) open_device(p, 64, 48);
        app->view = view::Session{p.id};
        // Focus is cleared so that the Control+Shift+F case proves the shortcut set it.
        app->focused_input.reset();
        EXPECT_TRUE(input(c.key));
        const auto inputs = sent();
        if (c.device_code) {
            ASSERT_EQ(inputs.size(), 1u);
            const auto* key = std::get_if<fabric::KeyInput>(&inputs[0]);
            ASSERT_NE(key, nullptr);
            EXPECT_EQ(key->key, *c.device_code);
            EXPECT_TRUE(std::holds_alternative<view::Session>(app->view));
        } else {
            EXPECT_TRUE(inputs.empty());
            EXPECT_TRUE(c.window_did(*app));
        }
    }
    // Without a live session the plain Control letters are the window's again.
    ASSERT_TRUE(std::holds_alternative<std::monostate>(app->session));
    app->view = view::List{};
    EXPECT_TRUE(input(chr("n", "KeyN", true)));
    EXPECT_TRUE(std::holds_alternative<view::NewForm>(app->view));
}

TEST_F(SessionScreen, DevicePointerMapsInsideThePictureOnly) {
    const auto p = make_profile("Studio", ConnectionKind::Vorn, sample_devices()[0].endpoint, 0);
    make({p});
    open_device(p, 1920, 1080);
    // With fit on, the 1920 × 1080 picture is scaled into the surface; surface_rect is valid only
    // after the paint that follows.
    app->scale_to_fit = true;
    paint();
    const Rect r = app->surface_rect.value();

    input(vorn_ui::PointerMove{{r.center().x, r.center().y}});
    auto inputs = sent();
    ASSERT_EQ(inputs.size(), 1u);
    const auto* move = std::get_if<fabric::PointerMotion>(&inputs[0]);
    ASSERT_NE(move, nullptr);
    // The centre of the drawn rect maps to the picture's centre, half of 1920 × 1080, whatever the
    // scale factor.
    EXPECT_DOUBLE_EQ(move->x, 960);
    EXPECT_DOUBLE_EQ(move->y, 540);

    // Exactly on the right edge is outside: nothing is sent, not even the button.
    input(vorn_ui::PointerMove{{r.x1, r.center().y}});
    // The press and release on the excluded edge produce nothing, because the button is dropped
    // along with the motion.
    input(press({r.x1, r.center().y}));
    input(press({r.x1, r.center().y}, PointerButton::Primary, false));
    EXPECT_TRUE(sent().empty());

    // A primary press inside: the focus request first, then the button.
    input(press(r.center()));
    inputs = sent();
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<fabric::FocusRequest>(inputs[0]));
    const auto* down = std::get_if<fabric::PointerButton>(&inputs[1]);
    ASSERT_NE(down, nullptr);
    EXPECT_EQ(down->button, 0x110u);
    EXPECT_TRUE(down->pressed);
    // A second press while the primary button is still down sends only the button, with no further
    // focus request.
    input(press(r.center(), PointerButton::Secondary));
    inputs = sent();
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(std::get<fabric::PointerButton>(inputs[0]).button, 0x111u);

    input(press(r.center(), PointerButton::Secondary, false));
    input(press(r.center(), PointerButton::Primary, false));
    // Each release inside the picture sends one button event.
    EXPECT_EQ(sent().size(), 2u);

    // A drag that ends beyond the picture (here over the toolbar) lets go at its nearest point.
    input(press({r.x0 + 10, r.y0 + 10}));
    // Discards the press so that only the release is inspected.
    sent();
    // Released at y 20, over the toolbar and outside the picture, the button is still let go on
    // the device, and the app's pressed-button mask returns to 0, so no button stays stuck down.
    input(press({r.x0 + 10, 20}, PointerButton::Primary, false));
    inputs = sent();
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_FALSE(std::get<fabric::PointerButton>(inputs[0]).pressed);
    EXPECT_EQ(app->pointer_buttons, 0);

    // The wheel does nothing.
    input(vorn_ui::PointerWheel{r.center(), vorn_ui::PointerWheel::Unit::Lines, 0, 3, 1, {}});
    EXPECT_TRUE(sent().empty());

    // A click on the toolbar is the view's own.
    input(press(target(msg::ToggleScale{}).value().center()));
    EXPECT_TRUE(sent().empty());
    // Scale was on, so the toolbar click turns it off and sends nothing to the device.
    EXPECT_FALSE(app->scale_to_fit);
}

TEST_F(SessionScreen, APendingConfirmationKeepsInputFromTheSession) {
    const auto p = make_profile("Studio", ConnectionKind::Vorn, sample_devices()[0].endpoint, 0);
    const auto other = make_profile("Desk", ConnectionKind::Vnc, "10.0.0.3", 5900);
    make({p, other});
    open_device(p, 640, 480);
    // Asking to delete another profile raises a confirmation while the device session stays open
    // behind it.
    apply_message(*app, msg::RequestDelete{other.id}, &document);
    ASSERT_TRUE(app->pending_confirmation);
    paint();
    const Rect r = app->surface_rect.value();
    input(chr("a", "KeyA"));
    input(vorn_ui::PointerMove{r.center()});
    input(press(r.center()));
    EXPECT_TRUE(sent().empty());
    // While the dialog is open, the disconnect action is refused and the session survives; only
    // the dialog's own actions work.
    EXPECT_FALSE(act("remote.session.disconnect"));
    EXPECT_FALSE(std::holds_alternative<std::monostate>(app->session));
    EXPECT_TRUE(act("remote.confirmation.cancel"));
    EXPECT_FALSE(app->pending_confirmation);
    EXPECT_EQ(app->notice, "Action cancelled. No connection or profile was changed.");

    apply_message(*app, msg::RequestDelete{other.id}, &document);
    // Enter confirms the pending delete, leaving one of the two profiles.
    EXPECT_TRUE(input(named(NamedKey::Enter)));
    EXPECT_FALSE(app->pending_confirmation);
    EXPECT_EQ(app->profiles.size(), 1u) << "Enter confirmed the delete";
}

TEST_F(SessionScreen, ReadersToggleScaleAndFullscreenAndDisconnect) {
    const auto p = make_profile("Studio", ConnectionKind::Vorn, sample_devices()[0].endpoint, 0);
    make({p});
    open_device(p, 640, 480);
    paint();
    AccessNode root = tree();
    EXPECT_EQ(node(root, "remote.session.heading")->label, "Studio");
    EXPECT_EQ(node(root, "remote.session.status")->label, "Connected");
    // Fit starts on, so the scale node is checked until the action turns it off.
    EXPECT_EQ(node(root, "remote.session.scale")->checked, std::optional<bool>(true));
    EXPECT_EQ(node(root, "remote.session.fullscreen")->label, "Enter fullscreen");
    EXPECT_EQ(node(root, "remote.session.surface")->description,
              "Keyboard and pointer input are sent to the remote machine");
    EXPECT_TRUE(act("remote.session.scale"));
    EXPECT_TRUE(act("remote.session.fullscreen"));
    root = tree();
    EXPECT_EQ(node(root, "remote.session.scale")->checked, std::optional<bool>(false));
    EXPECT_EQ(node(root, "remote.session.fullscreen")->label, "Exit fullscreen");
    // The connect action for this profile exists only on a failed card, so on a live session it is
    // not handled.
    EXPECT_FALSE(act("remote.connection:" + p.id.to_string() + ":connect")) << "only after failure";
    EXPECT_TRUE(act("remote.session.disconnect"));
    EXPECT_TRUE(std::holds_alternative<view::List>(app->view));
    ASSERT_FALSE(app->device_outbox.empty());
    // Disconnecting a device session queues CloseStream as the last fabric command.
    EXPECT_TRUE(std::holds_alternative<fabric::CloseStream>(app->device_outbox.back()));
}

// A VNC session against a scripted server: what the view sends arrives as RFB messages.
TEST_F(SessionScreen, VncPointerAndKeysArriveAtTheMappedPosition) {
    std::promise<std::vector<VncInput>> got;
    auto result = got.get_future();
    // The server runs the handshake for a 400 × 300 framebuffer, then reads client messages until
    // it has five inputs, an error occurs, or a message type it does not read arrives. It always
    // fulfils the promise, even after a failed handshake, so the test never waits past its
    // timeout.
    test::ScriptedServer server([&](test::ServerConn& conn) {
        std::vector<VncInput> events;
        if (!conn.handshake(400, 300)) {
            got.set_value(events);
            return;
        }
        test::Wire update;
        // One update with a one-pixel rectangle is enough for the client to build its surface and
        // set surface_cache.
        update.update(1).rect(0, 0, 1, 1, 0).pixel(255, 0, 0);
        conn.send(update);
        // Pointer move, press, release; one key press and release.
        while (events.size() < 5) {
            auto type = conn.recv(1);
            if (!type) break;
            if ((*type)[0] == 3) {  // FramebufferUpdateRequest
                // The rest of a FramebufferUpdateRequest is 9 bytes; it is read and discarded.
                if (!conn.recv(9)) break;
            } else if ((*type)[0] == 5) {
                // An RFB PointerEvent: a one-byte button mask, then x and y as big-endian 16-bit
                // values.
                auto b = conn.recv(5);
                if (!b) break;
                events.push_back({VncInput::Pointer{(*b)[0], std::uint16_t((*b)[1] << 8 | (*b)[2]),
                                                    std::uint16_t((*b)[3] << 8 | (*b)[4])}});
            } else if ((*type)[0] == 4) {
                // An RFB KeyEvent: a down flag, two padding bytes, then the key as a big-endian
                // 32-bit value.
                auto b = conn.recv(7);
                if (!b) break;
                events.push_back(
                    {VncInput::Key{(*b)[0] != 0, std::uint32_t((*b)[3]) << 24 | (*b)[4] << 16 |
                                                     (*b)[5] << 8 | (*b)[6]}});
            } else {
                // An unexpected message type ends the loop, and the promise receives whatever
                // events were read so far.
                break;
            }
        }
        got.set_value(events);
    });
    const auto p = make_profile("Desk", ConnectionKind::Vnc, "127.0.0.1", server.port());
    make({p});
    auto session = start_vnc_session("127.0.0.1", server.port(), std::nullopt);
    ASSERT_TRUE(session.has_value());
    app->session = session::Vnc{own_handle(std::make_unique<VncSession>(std::move(*session)))};
    app->session_connection = p.id;
    app->view = view::Session{p.id};
    // At 1:1 the 400-wide framebuffer is drawn at its own size, so window offsets from r.x0 equal
    // framebuffer pixels.
    app->scale_to_fit = false;
    // Polls for up to 1000 paints with 5 ms sleeps while the session connects and delivers the
    // first update.
    for (int i = 0; i < 1000 && !app->surface_cache; ++i) {
        paint();
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(app->surface_cache.has_value());
    paint();
    const Rect r = app->surface_rect.value();
    EXPECT_EQ(r.width(), 400);
    // Fractions are cut, not rounded: 10.5 and 20.9 become pixel (10, 20), sent with an empty
    // button mask.
    input(vorn_ui::PointerMove{{r.x0 + 10.5, r.y0 + 20.9}});
    input(vorn_ui::PointerMove{{r.x1, r.y0 + 5}});  // the right edge: nothing
    // (399, 299) is the last pixel inside. The press arrives as a pointer event with mask 1 at
    // that spot and the release with mask 0, with no separate move message.
    input(press({r.x0 + 399, r.y0 + 299}));
    input(press({r.x0 + 399, r.y0 + 299}, PointerButton::Primary, false));
    // The key uses the typed text, not the physical code: 0xE9 is the Unicode value of é, while
    // KeyE is ignored. Device sessions map keys the other way round.
    input(chr("é", "KeyE"));
    // The wait lasts up to 10 s for the server thread to collect all five inputs or give up.
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    const std::vector<VncInput> expected = {
        {VncInput::Pointer{0, 10, 20}},   {VncInput::Pointer{1, 399, 299}},
        {VncInput::Pointer{0, 399, 299}}, {VncInput::Key{true, 0xE9}},
        {VncInput::Key{false, 0xE9}},
    };
    EXPECT_EQ(result.get(), expected);
}

}  // namespace
}  // namespace remote
