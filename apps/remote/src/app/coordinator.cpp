// The session coordinator: whether a profile may connect, replacing the one session by a new one,
// its status, and the persisted dispatch of profile edits.

#include "app/coordinator.h"

#include <cstdlib>
#include <limits>
#include <memory>
#include <utility>

#include "device/device_session.h"
#include "doc/connections.h"
#include "profiles/form.h"
#include "rfb/session.h"
#include "ssh/credentials.h"
#include "ssh/session.h"
#include "vorn/actions/context.h"
#include "vorn/actions/executor.h"
#include "vorn/doc/bound_dispatch.h"
#include "vorn/doc/utf8.h"
#include "vorn/ui/log.h"

namespace remote {
namespace {

// Reported as the action source of every persisted dispatch.
constexpr std::string_view kApplicationId = "dev.vorn.Remote";

// An unset variable and a value that is not valid UTF-8 both give nullopt, so callers cannot tell
// them apart; a set but empty variable gives an empty string.
std::optional<std::string> utf8_environment(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    std::string text(value);
    if (!vorn_ui::doc::utf8::decode(text)) return std::nullopt;
    return text;
}

// The profile's user wins; otherwise a non-empty valid USER; otherwise "root". E.g. an empty
// profile user with USER unset gives "root".
std::string login_name(const ConnectionProfile& profile) {
    if (!profile.user.empty()) return profile.user;
    if (auto user = utf8_environment("USER"); user && !user->empty()) return *user;
    return "root";
}

// Every failing step turns into StartFailed carrying its error text, so the session slot always
// holds something the session card can show. The host-key store is resolved before credentials are
// loaded, so missing trust storage is reported first.
ActiveSession start_ssh(const ConnectionProfile& profile) {
    auto store = resolve_store_path();
    if (!store) return session::StartFailed{"SSH host-key trust is unavailable: " + store.error()};
    // Any auth method other than PublicKey loads password credentials.
    auto credentials = load_ssh_credentials(
        profile.auth == AuthMethod::PublicKey ? AuthMethod::PublicKey : AuthMethod::Password);
    if (!credentials) return session::StartFailed{credentials.error()};
    SshStartParams params;
    params.host = profile.host;
    params.port = profile.port;
    params.login = login_name(profile);
    params.credentials = std::move(*credentials);
    params.store_path = std::move(*store);
    auto started = start_ssh_session(std::move(params));
    if (!started) return session::StartFailed{started.error()};
    // own_handle wraps the started session so the slot holds it.
    return session::Ssh{own_handle(std::move(*started))};
}

// The VNC password comes from the environment, not from the profile.
ActiveSession start_vnc(const ConnectionProfile& profile) {
    auto started = start_vnc_session(profile.host, profile.port, vnc_password_from_environment());
    if (!started) return session::StartFailed{started.error()};
    return session::Vnc{own_handle(std::make_unique<VncSession>(std::move(*started)))};
}

// Unlike the other starters it needs the app itself, for next_device_stream and device_outbox.
ActiveSession start_device(RemoteApp& app, const ConnectionProfile& profile) {
    auto opened = DeviceSession::open(profile.host, app.next_device_stream, app.device_outbox);
    if (!opened) return session::StartFailed{opened.error()};
    return session::Device{own_handle(std::make_unique<DeviceSession>(std::move(*opened)))};
}

// The variant name of an action's JSON form: the single key of its object, or the string itself.
std::string action_variant_name(const RemoteAction& action) {
    // Any other JSON shape gives the empty name, which dispatch_persisted turns into the summary
    // "Update".
    const nlohmann::ordered_json value = action_json_value(action);
    if (value.is_string()) return value.get<std::string>();
    if (value.is_object() && value.size() == 1) return value.begin().key();
    return {};
}

}  // namespace

bool live_sessions_granted() {
    return utf8_environment("REMOTE_LIVE_SESSIONS").has_value();
}

// The order matters: RDP is always BackendUnavailable, SSH and VNC need the live grant first, and
// Vorn skips it. Only after that is the profile validated, so an invalid SSH profile without the
// grant reports CapabilityRequired, not InvalidProfile.
Availability connection_availability(const ConnectionProfile& profile) {
    switch (profile.kind) {
        case ConnectionKind::Rdp:
            return Availability::BackendUnavailable;
        case ConnectionKind::Ssh:
        case ConnectionKind::Vnc:
            if (!live_sessions_granted()) return Availability::CapabilityRequired;
            break;
        case ConnectionKind::Vorn:
            break;
    }
    return compatibility_issue(profile) ? Availability::InvalidProfile : Availability::Ready;
}

// CapabilityRequired for a kind other than SSH or VNC gets the generic text, as does any value
// outside the switch.
std::string_view availability_message(Availability availability, ConnectionKind kind) {
    switch (availability) {
        case Availability::Ready:
            return "This transport is ready to connect.";
        case Availability::CapabilityRequired:
            if (kind == ConnectionKind::Ssh) {
                return "SSH is installed, but this build has not been granted live network "
                       "access.";
            }
            if (kind == ConnectionKind::Vnc) {
                return "VNC is installed, but this build has not been granted live network "
                       "access.";
            }
            return "This transport needs a capability before it can connect.";
        case Availability::BackendUnavailable:
            return "RDP profiles are preserved, but this Vorn build has no RDP client backend.";
        case Availability::InvalidProfile:
            return "This saved connection has incompatible target or authentication settings.";
    }
    return "This transport needs a capability before it can connect.";
}

// Ready has an empty code, as does any value outside the switch.
std::string_view availability_reason_code(Availability availability) {
    switch (availability) {
        case Availability::Ready:
            return "";
        case Availability::CapabilityRequired:
            return "live_session_capability_required";
        case Availability::BackendUnavailable:
            return "transport_backend_unavailable";
        case Availability::InvalidProfile:
            return "invalid_connection_profile";
    }
    return "";
}

// An empty slot gives nothing, and so does a transport variant whose handle is null. StartFailed
// and NotAvailable build a status from their stored text or availability, and Preview returns its
// stored status unchanged.
std::optional<SessionStatus> session_status(const ActiveSession& session) {
    struct Visitor {
        std::optional<SessionStatus> operator()(const std::monostate&) const {
            return std::nullopt;
        }
        std::optional<SessionStatus> operator()(const session::Ssh& s) const {
            return s.handle ? std::optional(ssh_status(*s.handle)) : std::nullopt;
        }
        std::optional<SessionStatus> operator()(const session::Vnc& s) const {
            return s.handle ? std::optional(vnc_status(*s.handle)) : std::nullopt;
        }
        std::optional<SessionStatus> operator()(const session::Device& s) const {
            return s.handle ? std::optional(s.handle->status()) : std::nullopt;
        }
        std::optional<SessionStatus> operator()(const session::StartFailed& s) const {
            return SessionStatus::failed(s.text);
        }
        std::optional<SessionStatus> operator()(const session::NotAvailable& s) const {
            return SessionStatus::unavailable(
                std::string(availability_message(s.availability, s.kind)));
        }
        std::optional<SessionStatus> operator()(const session::Preview& s) const {
            return s.status;
        }
    };
    return std::visit(Visitor{}, session);
}

// Looked up by id on each call, so after the profile is deleted this returns null even while the
// session slot is still occupied.
const ConnectionProfile* session_profile(const RemoteApp& app) {
    if (!app.session_connection) return nullptr;
    for (const ConnectionProfile& p : app.profiles) {
        if (p.id == *app.session_connection) return &p;
    }
    return nullptr;
}

// The profile is copied, so the last_used writes into app.profiles below cannot disturb it; if ids
// repeat, the last match wins.
void connect(RemoteApp& app, const Uuid& id) {
    std::optional<ConnectionProfile> found;
    for (const ConnectionProfile& p : app.profiles) {
        if (p.id == id) found = p;
    }
    if (!found) return;
    const ConnectionProfile& profile = *found;
    app.needs_redraw_flag = true;

    // At the maximum the identity cannot advance without wrapping, so the slot is overwritten with
    // a failure telling the user to restart, and no transport is started.
    if (app.session_identity == std::numeric_limits<std::uint64_t>::max()) {
        app.session_connection = id;
        app.session =
            session::StartFailed{"remote session identity exhausted; restart the application"};
        app.view = view::Session{id};
        return;
    }
    // A fresh identity on each connect lets later event handling tell this session from the one it
    // replaces.
    ++app.session_identity;
    app.session_connection = id;
    // View state tied to the previous picture (fullscreen, cached surface, held pointer buttons)
    // is cleared before the new session starts.
    app.fullscreen = false;
    app.surface_cache.reset();
    app.surface_rect.reset();
    app.pointer_buttons = 0;
    // The old transport stops as its handle goes. A replaced device stream gets no close
    // command: its late events no longer match the session and are ignored.
    app.session = std::monostate{};

    const Availability availability = connection_availability(profile);
    // A profile that is not Ready gets NotAvailable and no transport is attempted; the view still
    // switches to the session screen so its card can explain why.
    if (availability != Availability::Ready) {
        app.session = session::NotAvailable{availability, profile.kind};
    } else {
        switch (profile.kind) {
            case ConnectionKind::Ssh:
                app.session = start_ssh(profile);
                break;
            case ConnectionKind::Vnc:
                app.session = start_vnc(profile);
                break;
            // Not reached while RDP always maps to BackendUnavailable; it still leaves an explicit
            // state for the enum value.
            case ConnectionKind::Rdp:
                app.session =
                    session::NotAvailable{Availability::BackendUnavailable, ConnectionKind::Rdp};
                break;
            case ConnectionKind::Vorn:
                app.session = start_device(app, profile);
                break;
        }
    }

    // Every profile carrying the id is stamped.
    for (ConnectionProfile& p : app.profiles) {
        if (p.id == id) p.last_used = "just now";  // in memory only; never persisted
    }
    // The session screen is shown even when starting failed, so the failure card is visible.
    app.view = view::Session{id};
}

// Only a device session gets an explicit close command before the slot is cleared. The identity
// advances unless it is already at the maximum, which leaves connect refusing until restart.
void RemoteApp::end_session() {
    if (auto* device = std::get_if<session::Device>(&session); device && device->handle) {
        device->handle->close(device_outbox);
    }
    session = std::monostate{};
    surface_cache.reset();
    surface_rect.reset();
    pointer_buttons = 0;  // a button held over the ended picture is not held over the next
    session_connection.reset();
    if (session_identity != std::numeric_limits<std::uint64_t>::max()) ++session_identity;
    fullscreen = false;
    view = view::List{};
    needs_redraw_flag = true;
}

// Builds a context whose summary is the humanized variant name and whose source is this
// application, then dispatches through the typed executor.
void dispatch_persisted(RemoteApp& app, vorn_ui::doc::Document& document,
                        const RemoteAction& action) {
    vorn_actions::EncodedAction encoded = encode_action(action);
    vorn_actions::ActionContext context;
    const std::string variant = action_variant_name(action);
    context.summary = variant.empty() ? std::string("Update")
                                      : vorn_actions::context::humanize_identifier(variant);
    context.source = vorn_actions::ActionSource{std::string(kApplicationId), "Remote"};

    // The heads recorded are those of the typed-action snapshot when bound dispatch took one, else
    // the document's current heads.
    const auto before = vorn_ui::bound_dispatch::typed_action_before(document);
    const std::vector<vorn_ui::doc::ChangeHash> heads_before =
        before ? before->heads : document.get_heads();
    const auto& actor = document.actor_id();
    const vorn_actions::ActionHandler handler = handle_remote_action;

    auto result = vorn_actions::executor::dispatch_by_with_context(document, handler, encoded,
                                                                   actor, context);
    // On failure only a warning with the action type is logged; nothing is reported and
    // app.dispatch.heads is left unchanged.
    if (!result) {
        vorn_ui::log::warn("action dispatch failed: " + result.error().display() + " (" +
                           encoded.action_type + ")");
        return;
    }
    // The typed action is reported only when a snapshot existed before dispatch.
    if (before) {
        const auto heads_after = document.get_heads();
        vorn_ui::bound_dispatch::report_typed_action(document, *before, heads_after);
    }
    // Set only while empty, so across several edits the heads from before the first one are kept.
    if (!app.dispatch.heads) {
        app.dispatch.heads =
            std::vector<vorn_ui::app::ChangeHash>(heads_before.begin(), heads_before.end());
    }
}

// Any change of kind, host, port, user or auth method changes the string; the name, favourite flag
// and last_used do not take part.
std::string target_fingerprint(const ConnectionProfile& profile) {
    std::string out(kind_short_name(profile.kind));
    out += '|';
    out += profile.host;
    out += '|';
    out += std::to_string(profile.port);
    out += '|';
    out += profile.user;
    out += '|';
    out += auth_label(profile.auth);
    return out;
}

// Nothing unless the slot holds an SSH session with a handle that belongs to this id; otherwise
// the transport's observation is passed through as is.
std::optional<HostKeyCheck> pending_observation(const RemoteApp& app, const Uuid& id) {
    const auto* ssh = std::get_if<session::Ssh>(&app.session);
    if (!ssh || !ssh->handle || app.session_connection != id) return std::nullopt;
    return ssh_observation(*ssh->handle);
}

SessionCard session_card(const std::optional<SessionStatus>& status, ConnectionKind kind) {
    using Kind = SessionStatus::Kind;
    // A missing status (empty slot or null handle) gives a generic "Not connected" card.
    if (!status) {
        return {"Not connected",
                {"This transport is unavailable in this build.",
                 "Your saved connection is unchanged."}};
    }
    switch (status->kind) {
        case Kind::Connecting:
            if (kind == ConnectionKind::Vorn) {
                return {"Waiting for consent…",
                        {"Opening an authenticated route to the exact target, then waiting for it "
                         "to share a workspace surface…"}};
            }
            return {"Connecting…", {"Negotiating the transport and authenticating…"}};
        case Kind::Connected:
            // Connected gives an empty heading and no lines.
            return {};
        case Kind::Closed:
            return {"Session ended", {"The remote closed the session."}};
        case Kind::Failed:
            // The transport's own error text comes first, unchanged.
            return {"Connection failed",
                    {status->text, "This is the real error — nothing is simulated."}};
        // The status text is followed by advice chosen by kind, e.g. an RDP profile is told to
        // switch to SSH, VNC or Vorn device control.
        case Kind::Unavailable: {
            std::string explanation;
            switch (kind) {
                case ConnectionKind::Ssh:
                case ConnectionKind::Vnc:
                    explanation =
                        "Use Vorn device control now, or install Remote with live network and "
                        "host-key trust access.";
                    break;
                case ConnectionKind::Rdp:
                    explanation =
                        "Edit this saved profile to use SSH, VNC, or Vorn device control.";
                    break;
                case ConnectionKind::Vorn:
                    explanation = "No connection was attempted.";
                    break;
            }
            return {"Connection not available", {status->text, explanation}};
        }
    }
    // Reached only for a status kind outside the switch; it gives an empty card.
    return {};
}

}  // namespace remote
