/*
 * Builds the application at launch from an environment switch and the launch context's preview
 * name. Normal mode starts with no profiles or devices and honours only the drawer previews.
 * Sample mode loads the sample machines, then applies the drawer preview followed by the sample
 * preview. Sample previews either send the same app messages a user action would, against a
 * throwaway document, or set the session or confirmation fields directly.
 */
#include "app/startup.h"

#include <cstdlib>
#include <vector>

#include "app/coordinator.h"
#include "doc/sample_machines.h"
#include "vorn/doc/document.h"

namespace remote {
namespace {

std::vector<DeviceSuggestion> sample_suggestions() {
    std::vector<DeviceSuggestion> out;
    for (SampleDevice& device : sample_devices()) {
        // Name and endpoint are moved out of each sample device into the suggestion; the online
        // flag is copied.
        out.push_back({std::move(device.name), std::move(device.endpoint), device.online});
    }
    return out;
}

// "narrow" and "narrow-open" only ask the next layout to place the drawer; they are honoured in
// both modes.
void apply_drawer_preview(RemoteApp& app, std::string_view preview) {
    // Any other name leaves preview_drawer unchanged, so the next layout places the drawer
    // normally.
    if (preview == "narrow") app.preview_drawer = PreviewDrawer::Closed;
    if (preview == "narrow-open") app.preview_drawer = PreviewDrawer::Open;
}

// Returns the first matching profile in list order, or null when there is none.
const ConnectionProfile* first_of_kind(const RemoteApp& app, ConnectionKind kind) {
    for (const ConnectionProfile& p : app.profiles) {
        if (p.kind == kind) return &p;
    }
    return nullptr;
}

// A session screen that shows a fixed status, with no transport behind it.
void show_preview_session(RemoteApp& app, ConnectionKind kind, SessionStatus status) {
    const ConnectionProfile* profile = first_of_kind(app, kind);
    // With no profile of that kind nothing changes and the list stays on screen.
    if (!profile) return;
    app.session = session::Preview{std::move(status)};
    app.session_connection = profile->id;
    app.view = view::Session{profile->id};
}

// The sample-mode preview states. Those that stand for user actions send the same messages, on
// a throwaway document, so a preview never writes to the user's saved connections.
void apply_sample_preview(RemoteApp& app, std::string_view preview) {
    // Messages sent here write only to this local document, which is discarded when the function
    // returns.
    vorn_ui::doc::Document scratch;
    auto send = [&](const AppMessage& message) { apply_message(app, message, &scratch); };
    auto connect_first = [&](ConnectionKind kind) {
        if (const ConnectionProfile* p = first_of_kind(app, kind)) send(msg::Connect{p->id});
    };
    // An unrecognised preview name matches no branch and leaves the app as it was built.
    if (preview == "form") {
        send(msg::NewConnection{});
    } else if (preview == "form-vorn") {
        send(msg::NewConnection{});
        send(msg::SetKind{ConnectionKind::Vorn});
    } else if (preview == "session-ssh") {
        connect_first(ConnectionKind::Ssh);
    } else if (preview == "session-vnc") {
        connect_first(ConnectionKind::Vnc);
    } else if (preview == "session-rdp") {
        show_preview_session(app, ConnectionKind::Rdp,
                             SessionStatus::unavailable("RDP profiles are preserved, but this Vorn "
                                                        "build has no RDP client backend."));
    } else if (preview == "session-vorn") {
        show_preview_session(app, ConnectionKind::Vorn, SessionStatus::connecting());
    } else if (preview == "session-connecting") {
        show_preview_session(app, ConnectionKind::Ssh, SessionStatus::connecting());
    } else if (preview == "session-failed") {
        show_preview_session(app, ConnectionKind::Vnc, SessionStatus::failed("Connection refused"));
    } else if (preview == "confirm-connect") {
        if (const ConnectionProfile* p = first_of_kind(app, ConnectionKind::Vorn)) {
            send(msg::RequestConnect{p->id});
        }
    } else if (preview == "confirm-delete") {
        // Asks to delete the first profile in list order, provided the list is not empty.
        if (!app.profiles.empty()) send(msg::RequestDelete{app.profiles.front().id});
    } else if (preview == "confirm-ssh-trust") {
        if (const ConnectionProfile* p = first_of_kind(app, ConnectionKind::Ssh)) {
            // This confirmation is set directly rather than through a message, so the redraw flag
            // has to be raised by hand.
            app.pending_confirmation = PendingConfirmation{
                ConfirmKind::TrustHostKey, target_fingerprint(*p), p->id,
                HostKeyIdentity{"ssh-ed25519", "SHA256:DemoFingerprintForVisualReviewOnly"}};
            app.needs_redraw_flag = true;
        }
    }
}

}  // namespace

LaunchMode launch_mode(std::optional<std::string_view> sample_variable) {
    // Only the exact value "1" selects sample mode; an unset, empty or any other value starts
    // normally.
    return sample_variable == "1" ? LaunchMode::Sample : LaunchMode::Normal;
}

LaunchMode launch_mode_from_environment() {
    // getenv returns null when the variable is unset, and that maps to nullopt.
    const char* value = std::getenv("VORN_REMOTE_SAMPLE");
    return launch_mode(value ? std::optional<std::string_view>(value) : std::nullopt);
}

std::unique_ptr<RemoteApp> make_plain_app() {
    return std::make_unique<RemoteApp>(std::vector<ConnectionProfile>{},
                                       std::vector<DeviceSuggestion>{});
}

std::unique_ptr<RemoteApp> make_app(LaunchMode mode, std::string_view preview) {
    if (mode == LaunchMode::Normal) {
        auto app = make_plain_app();
        apply_drawer_preview(*app, preview);  // every other preview name is ignored here
        return app;
    }
    auto app = std::make_unique<RemoteApp>(sample_profiles(), sample_suggestions());
    apply_drawer_preview(*app, preview);
    apply_sample_preview(*app, preview);
    return app;
}

std::unique_ptr<vorn_ui::app::Application> main_factory(
    const vorn_ui::app::LaunchContext& context) {
    // The mode is read from the environment on each call; the preview name always comes from the
    // launch context.
    return make_app(launch_mode_from_environment(), context.preview);
}

}  // namespace remote
