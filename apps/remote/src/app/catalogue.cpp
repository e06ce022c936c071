/*
 * Builds the tree of resources and actions offered to other clients: one root resource whose two
 * view actions show the connection list and open the new-connection form. Under the root is one
 * child per profile, then a session child when the open session's profile is still in
 * app.profiles. Fixed actions carry an operation or action that is encoded when the tree is built.
 * Rename and send-text instead hold a closure that captures only the profile id and encodes its
 * argument when invoked. Connect and send-text are checked for availability at build time, so an
 * unusable action stays listed but is marked unavailable with a reason code.
 */
#include "app/catalogue.h"

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "actions/remote_action.h"
#include "actions/remote_operation.h"
#include "app/coordinator.h"
#include "doc/connections.h"
#include "profiles/form.h"
#include "profiles/unicode.h"
#include "ssh/session.h"
#include "vorn/actions/params.h"

namespace remote {
namespace {

using vorn_actions::ActionClass;
using vorn_actions::ActionSpec;
using vorn_actions::EncodedAction;
using vorn_actions::Resource;
using vorn_actions::params::ActionArgs;
using vorn_actions::params::ParamSpec;
using BuildResult = std::expected<EncodedAction, std::string>;

// True for an empty text and for one that trim_unicode reduces to nothing; it decides whether a
// connection is labelled by its host.
bool blank(std::string_view text) {
    return trim_unicode(text).empty();
}

// The operation is encoded right away, so the spec holds the encoded form and not a reference to
// the argument.
ActionSpec view_action(std::string id, std::string label, const RemoteOperation& operation) {
    return ActionSpec(std::move(id), std::move(label), encode_operation(operation))
        .with_class(ActionClass::View);
}

// Takes an already encoded payload because callers mix encode_action (persisted edits) with
// encode_operation (session operations).
ActionSpec effect_action(std::string id, std::string label, EncodedAction encoded) {
    return ActionSpec(std::move(id), std::move(label), std::move(encoded))
        .with_class(ActionClass::Effect);
}

// The description always ends with the availability message, so a reader sees the state even when
// the action is enabled.
ActionSpec connect_action(const ConnectionProfile& profile) {
    const Availability availability = connection_availability(profile);
    const std::string message(availability_message(availability, profile.kind));
    ActionSpec action =
        effect_action("connect", "Connect", encode_operation(RemoteOperation::Connect{profile.id}))
            .with_description("Open a live session to this saved connection. " + message)
            .with_contract({"network", "session"});
    // Only Ready returns the action enabled; every other state marks it unavailable below.
    if (availability == Availability::Ready) return action;
    std::string reason = message;
    // connection_availability chose InvalidProfile because compatibility_issue reported something,
    // so its concrete text replaces the generic message as the reason; if it now reports nothing,
    // the generic message stays.
    if (availability == Availability::InvalidProfile) {
        if (auto issue = compatibility_issue(profile)) reason = *std::move(issue);
    }
    // The reason code comes from availability_reason_code, e.g. CapabilityRequired gives
    // "live_session_capability_required".
    return std::move(action).unavailable(std::string(availability_reason_code(availability)),
                                         std::move(reason));
}

Resource connection_resource(const ConnectionProfile& profile) {
    const Uuid id = profile.id;
    // A name of only whitespace counts as blank, so such a profile is labelled by its host.
    std::string label = blank(profile.name) ? profile.host : profile.name;
    // Built from a closure because the new name only arrives as an argument; the id is captured by
    // value, so the closure does not depend on `profile` outliving this call.
    ActionSpec rename("rename", "Rename connection", std::string(kRemoteActionType),
                      [id](const ActionArgs& args) -> BuildResult {
                          // No argument renames to the empty text; the list then shows the host.
                          return encode_action(
                              RemoteAction::RenameConnection{id, args.text("value").value_or("")});
                      });
    // Actions come in the order open, connect, rename, favourite, delete. The favourite label and
    // payload both follow the current flag: a favourite profile offers SetFavorite{id, false}
    // labelled "Remove from favourites".
    return Resource("remote.connection:" + id.to_string(), "remote.connection", std::move(label))
        .with_action(
            view_action("open", "Open connection settings", RemoteOperation::EditConnection{id}))
        .with_action(connect_action(profile))
        .with_action(
            std::move(rename)
                .with_class(ActionClass::Effect)
                .with_param(
                    ParamSpec::text("value").labelled("New name").with_hint("connection name")))
        .with_action(effect_action(
            "favorite", profile.favorite ? "Remove from favourites" : "Add to favourites",
            encode_action(RemoteAction::SetFavorite{id, !profile.favorite})))
        .with_action(effect_action("delete", "Delete connection",
                                   encode_action(RemoteAction::DeleteConnection{id}))
                         .destructive());
}

// False for an empty slot, for VNC, device and failed sessions, and for an SSH session without a
// handle; otherwise the SSH transport decides.
bool terminal_accepts_input(const RemoteApp& app) {
    const auto* ssh = std::get_if<session::Ssh>(&app.session);
    return ssh != nullptr && ssh->handle && ssh_accepts_input(*ssh->handle);
}

Resource session_resource(const RemoteApp& app, const ConnectionProfile& profile) {
    const Uuid id = profile.id;
    // A missing "text" argument encodes a SendText with empty text instead of failing the build.
    ActionSpec send(
        "send-text", "Send text to session", std::string(kRemoteOperationType),
        [id](const ActionArgs& args) -> BuildResult {
            return encode_operation(RemoteOperation::SendText{id, args.text("text").value_or("")});
        });
    // Class, parameter and contract are attached before the availability check, so an unavailable
    // send-text still advertises its parameter.
    send = std::move(send)
               .with_class(ActionClass::Effect)
               .with_param(ParamSpec::text("text")
                               .described("Text to deliver to the connected SSH terminal")
                               .with_hint("command or text"))
               .with_contract({"remote-input", "session"});
    // Checked at build time: an SSH session that does not yet accept input, or any non-SSH
    // session, gets send-text marked unavailable with "terminal_not_connected".
    if (!terminal_accepts_input(app)) {
        send = std::move(send).unavailable("terminal_not_connected",
                                           "Text input requires a connected SSH terminal");
    }
    // Disconnect is always offered, whatever the session's status.
    Resource resource =
        Resource("remote.session:" + id.to_string(), "remote.session", profile.name + " session")
            .with_action(effect_action("disconnect", "Disconnect session",
                                       encode_operation(RemoteOperation::Disconnect{id}))
                             .with_contract({"network", "session"}))
            .with_action(std::move(send));

    // Only an SSH session of this very profile has a host-key decision to offer.
    const std::optional<HostKeyCheck> observation =
        std::holds_alternative<session::Ssh>(app.session) ? pending_observation(app, id)
                                                          : std::nullopt;
    // With no pending observation the resource keeps only disconnect and send-text.
    if (!observation) return resource;
    // The exact observed algorithm and fingerprint go into both the description and the operation,
    // so the trust action names exactly the key shown to the reader.
    if (const auto* unpinned = std::get_if<HostKeyCheck::Unpinned>(&observation->value)) {
        const HostKeyIdentity& key = unpinned->observed;
        return std::move(resource).with_action(
            effect_action("trust-host-key", "Trust SSH host key",
                          encode_operation(RemoteOperation::TrustSshHostKey{id, key}))
                .with_description("Explicitly trust " + key.algorithm + " " + key.fingerprint +
                                  " for this device only after out-of-band verification.")
                .with_contract({"ssh", "host-key", "device-private"}));
    }
    // A changed key offers only forgetting the pin; no trust action is built for it.
    if (std::holds_alternative<HostKeyCheck::Changed>(observation->value)) {
        return std::move(resource).with_action(
            effect_action("forget-host-key", "Forget SSH host key",
                          encode_operation(RemoteOperation::ForgetSshHostKey{id}))
                .with_description(
                    "Remove this device's stale SSH host-key pin; reconnect to inspect a "
                    "replacement key.")
                .with_contract({"ssh", "host-key", "device-private"}));
    }
    // A pending observation that is neither Unpinned nor Changed adds no host-key action.
    return resource;
}

}  // namespace

// With a document, the connection children follow the profiles loaded from it; without one,
// app.profiles. The session child is always found through app.profiles, so it depends on the
// in-memory list in both cases.
std::vector<Resource> build_catalogue(const RemoteApp& app,
                                      const vorn_ui::doc::Document* document) {
    const std::vector<ConnectionProfile> profiles =
        document != nullptr ? load_profiles(*document) : app.profiles;

    Resource root = Resource("remote.connections", "remote.connection-list", "Remote connections")
                        .with_action(view_action("open", "Show connections",
                                                 RemoteOperation::ShowConnections{}))
                        .with_action(view_action("new", "New connection",
                                                 RemoteOperation::NewConnectionForm{}));
    std::vector<Resource> children;
    // The extra slot is for the session child.
    children.reserve(profiles.size() + 1);
    for (const ConnectionProfile& profile : profiles) {
        children.push_back(connection_resource(profile));
    }
    // session_profile is null when no session is recorded or its profile has left app.profiles;
    // then no session child is added.
    if (const ConnectionProfile* open = session_profile(app)) {
        children.push_back(session_resource(app, *open));
    }
    std::vector<Resource> tree;
    // The result always has exactly one element, the root, with every other resource as its child.
    tree.push_back(std::move(root).with_children(std::move(children)));
    return tree;
}

std::vector<Resource> RemoteApp::resources(const vorn_ui::doc::Document* document) {
    return build_catalogue(*this, document);
}

}  // namespace remote
