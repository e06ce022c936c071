// apply_message: every click, key and accessibility activation, as one message, and the
// confirmations that stand between a click and a live session, a deletion or a host-key decision.

#include <optional>
#include <string>
#include <utility>

#include "app/coordinator.h"
#include "profiles/form.h"
#include "profiles/listing.h"
#include "vorn/ui/log.h"

namespace remote {
namespace {

// Turns each UI message into a change of the RemoteApp model. apply_message sets the redraw flag,
// then visits the message variant and either edits fields directly or calls one of the helpers
// below. Connect, delete, trust and forget take two steps: a request_* helper checks the profile
// and stores a PendingConfirmation holding the profile's target fingerprint, and confirm later
// takes that entry, rechecks the profile, and only then acts. Persisted edits reach the document
// through persist once it is open. confirmation_texts builds the dialog wording for a pending
// entry, and trust_ssh_host_key and forget_ssh_host_key run the host-key steps without a dialog,
// returning error text instead of setting a notice.
const ConnectionProfile* find_profile(const RemoteApp& app, const Uuid& id) {
    for (const ConnectionProfile& p : app.profiles) {
        if (p.id == id) return &p;
    }
    return nullptr;
}

// True for both the new and the edit form views; save_form and leave_focus act on form state only
// when this holds.
bool form_open(const RemoteApp& app) {
    return std::holds_alternative<view::NewForm>(app.view) ||
           std::holds_alternative<view::EditForm>(app.view);
}

// A freshly opened form starts with no field touched and not submitted, so none of its validation
// messages show until a field is left or Save fails.
void clear_form_flags(RemoteApp& app) {
    app.form_submitted = false;
    app.touched_name = false;
    app.touched_host = false;
    app.touched_port = false;
}

// The inputs show the model's texts again; the host placeholder follows the form's kind.
void refresh_inputs(RemoteApp& app) {
    // The inputs are rebuilt from the form's current kind and then refilled from the model, so
    // SetKind and PickDevice must call this after changing the kind. The search text is refilled
    // too, because the rebuilt set also holds the search box.
    app.inputs = make_inputs(app.form.kind);
    auto set = [&](FormField field, const std::string& text) {
        // The FormField value is used directly as the index into inputs, so FormField's values
        // must match the positions make_inputs builds.
        app.inputs[static_cast<std::size_t>(field)].set_text(text);
    };
    set(FormField::Search, app.search);
    set(FormField::Name, app.form.name);
    set(FormField::Host, app.form.host);
    set(FormField::Port, app.form.port);
    set(FormField::User, app.form.user);
    set(FormField::Group, app.form.group);
}

// Leaving a form field marks it touched, so its validation message may show.
void leave_focus(RemoteApp& app) {
    // Only Name, Host and Port have touched flags. Leaving any other field, or leaving while no
    // form is open, only clears focus.
    if (app.focused_input && form_open(app)) {
        switch (*app.focused_input) {
            case FormField::Name:
                app.touched_name = true;
                break;
            case FormField::Host:
                app.touched_host = true;
                break;
            case FormField::Port:
                app.touched_port = true;
                break;
            default:
                break;
        }
    }
    app.focused_input.reset();
}

// The form model in app.form is left as it is; the next NewConnection or EditConnection overwrites
// it.
void show_list(RemoteApp& app) {
    app.view = view::List{};
    app.focused_input.reset();
    app.close_narrow_drawer();
}

// After this the selection is either a row the current search shows or empty, for example when the
// search hides every profile.
void select_first_visible(RemoteApp& app) {
    const auto rows = visible_profiles(app.profiles, app.search);
    app.selected = rows.empty() ? std::nullopt : std::optional<Uuid>(rows.front()->id);
}

// Persisted edits need the document; before it is open there is nothing to write them to, and
// the first reconciliation decides what the list holds.
void persist(RemoteApp& app, vorn_ui::doc::Document* document, const RemoteAction& action) {
    // The caller has already changed the in-memory list; only the write is skipped, so the change
    // lasts until the document's first reconciliation.
    if (!document) {
        vorn_ui::log::warn("action dispatch failed: the connections document is not open yet (" +
                           std::string(kRemoteActionType) + ")");
        return;
    }
    dispatch_persisted(app, *document, action);
}

// Shared by the connect and delete requests when the id matches no saved profile.
constexpr std::string_view kNoLongerExists = "That saved connection no longer exists.";

// A missing id only sets a notice; any confirmation already pending is left in place.
void request_connect(RemoteApp& app, const Uuid& id) {
    const ConnectionProfile* profile = find_profile(app, id);
    if (!profile) {
        app.notice = std::string(kNoLongerExists);
        return;
    }
    // Nothing to confirm when the session cannot open: the session screen says why.
    if (connection_availability(*profile) != Availability::Ready) {
        connect(app, id);
        return;
    }
    app.notice.reset();
    // The target fingerprint taken now lets confirm refuse to act if the profile was edited while
    // the dialog was open. Any earlier notice is cleared so it does not sit beside the dialog.
    app.pending_confirmation =
        PendingConfirmation{ConfirmKind::Connect, target_fingerprint(*profile), id, std::nullopt};
    app.focused_input.reset();
}

// Unlike a connect request, a delete is always confirmed once the profile exists, whatever its
// availability.
void request_delete(RemoteApp& app, const Uuid& id) {
    const ConnectionProfile* profile = find_profile(app, id);
    if (!profile) {
        app.notice = std::string(kNoLongerExists);
        return;
    }
    app.notice.reset();
    app.pending_confirmation =
        PendingConfirmation{ConfirmKind::Delete, target_fingerprint(*profile), id, std::nullopt};
    app.focused_input.reset();
}

// A missing profile returns silently here, with no notice, unlike connect and delete requests.
void request_trust(RemoteApp& app, const Uuid& id) {
    const ConnectionProfile* profile = find_profile(app, id);
    if (!profile) return;
    const auto observation = pending_observation(app, id);
    const auto* unpinned =
        observation ? std::get_if<HostKeyCheck::Unpinned>(&observation->value) : nullptr;
    if (!unpinned) {
        app.notice =
            "No new SSH host key is waiting for trust. Changed keys must be forgotten before "
            "they can be reviewed again.";
        return;
    }
    // The observed key is copied into the confirmation, so confirm_trust can pin exactly the key
    // the dialog showed and refuse if the observation has moved on.
    app.pending_confirmation = PendingConfirmation{
        ConfirmKind::TrustHostKey, target_fingerprint(*profile), id, unpinned->observed};
    app.focused_input.reset();
}

// Only a Changed observation can be forgotten. No key is stored, because forget_host_key works by
// host and port alone.
void request_forget(RemoteApp& app, const Uuid& id) {
    const ConnectionProfile* profile = find_profile(app, id);
    if (!profile) return;
    const auto observation = pending_observation(app, id);
    if (!observation || !std::holds_alternative<HostKeyCheck::Changed>(observation->value)) {
        app.notice =
            "Only a currently changed SSH host key can be forgotten. Reconnect to revalidate "
            "this target first.";
        return;
    }
    app.pending_confirmation = PendingConfirmation{ConfirmKind::ForgetHostKey,
                                                   target_fingerprint(*profile), id, std::nullopt};
    app.focused_input.reset();
}

// Rechecks the pending observation, which may have changed since the dialog opened: it must still
// be Unpinned with exactly the confirmed key. Then it resolves the store, pins the key, and only
// after a successful pin calls connect. A failure at any step sets a notice and returns without
// connecting.
void confirm_trust(RemoteApp& app, const ConnectionProfile& profile,
                   const HostKeyIdentity& confirmed) {
    const auto observation = pending_observation(app, profile.id);
    const auto* unpinned =
        observation ? std::get_if<HostKeyCheck::Unpinned>(&observation->value) : nullptr;
    if (!unpinned || unpinned->observed != confirmed) {
        app.notice = "The observed SSH host key changed before it was trusted. Review it again.";
        return;
    }
    auto store = resolve_store_path();
    if (!store) {
        app.notice = "Could not use private SSH host-key storage: " + store.error();
        return;
    }
    if (auto pinned = pin_host_key(*store, profile.host, profile.port, confirmed); !pinned) {
        app.notice = "Could not save SSH host-key trust: " + pinned.error();
        return;
    }
    connect(app, profile.id);
}

// Requires that the observation is still Changed, then removes the pin for the profile's host and
// port. forget_host_key's result carries three cases: an error sets a failure notice, false means
// no pin was stored for this target, and true means the pin is gone, after which the session is
// ended.
void confirm_forget(RemoteApp& app, const ConnectionProfile& profile) {
    const auto observation = pending_observation(app, profile.id);
    if (!observation || !std::holds_alternative<HostKeyCheck::Changed>(observation->value)) {
        app.notice =
            "The SSH host key is no longer the changed key you approved for removal. Reconnect "
            "to review it again.";
        return;
    }
    auto store = resolve_store_path();
    if (!store) {
        app.notice = "Could not use private SSH host-key storage: " + store.error();
        return;
    }
    auto removed = forget_host_key(*store, profile.host, profile.port);
    if (!removed) {
        app.notice = "Could not forget SSH host-key trust: " + removed.error();
        return;
    }
    if (!*removed) {
        app.notice = "No local SSH host-key pin was found for this target.";
        return;
    }
    app.notice =
        "Forgot the local SSH host-key pin. Reconnect to review the next key before trusting it.";
    app.end_session();
}

// std::exchange takes the pending entry and clears it in one step, so every Confirm closes the
// dialog even when a check below fails. A second Confirm finds nothing and returns.
void confirm(RemoteApp& app, vorn_ui::doc::Document* document) {
    std::optional<PendingConfirmation> pending = std::exchange(app.pending_confirmation, {});
    if (!pending) return;
    const ConnectionProfile* found = find_profile(app, pending->connection_id);
    if (!found) {
        app.notice = "The saved connection was removed before confirmation.";
        return;
    }
    // Example: if the profile was edited so that target_fingerprint now returns a different value
    // than the one stored at request time, nothing runs and the user must request the action
    // again.
    if (target_fingerprint(*found) != pending->target) {
        app.notice =
            "This connection changed while confirmation was open. Review the current profile, "
            "then try again.";
        return;
    }
    const ConnectionProfile profile = *found;  // the branches below may change the list
    switch (pending->kind) {
        case ConfirmKind::Connect:
            connect(app, profile.id);
            break;
        case ConfirmKind::Delete: {
            // The row leaves the in-memory list first and is then persisted. With no document
            // open, the row still disappears here but nothing is written.
            std::erase_if(app.profiles,
                          [&](const ConnectionProfile& p) { return p.id == profile.id; });
            persist(app, document, RemoteAction::DeleteConnection{profile.id});
            // The selection is moved only when the deleted profile was the selected one.
            if (app.selected == profile.id) select_first_visible(app);
            // The form of a deleted profile would save it back under the same id.
            if (const auto* edit = std::get_if<view::EditForm>(&app.view);
                edit && edit->id == profile.id) {
                show_list(app);
            }
            break;
        }
        case ConfirmKind::TrustHostKey:
            // A trust confirmation without an observed key is handled as a stale key rather than
            // pinning anything.
            if (pending->observed) {
                confirm_trust(app, profile, *pending->observed);
            } else {
                app.notice =
                    "The observed SSH host key changed before it was trusted. Review it again.";
            }
            break;
        case ConfirmKind::ForgetHostKey:
            confirm_forget(app, profile);
            break;
    }
}

// prepare_save validates the form against the edited id (empty for a new form) and the saved
// profiles. On failure the form is marked submitted and focus moves to the field the error names,
// if it names one.
void save_form(RemoteApp& app, vorn_ui::doc::Document* document) {
    // A late Save (a key or a reader's action after the form closed) has no form to save.
    if (!form_open(app)) return;
    std::optional<Uuid> edited;
    if (const auto* edit = std::get_if<view::EditForm>(&app.view)) edited = edit->id;
    auto prepared = prepare_save(app.form, edited, app.profiles);
    if (!prepared) {
        app.form_submitted = true;
        if (prepared.error().focus) {
            switch (*prepared.error().focus) {
                case SaveFocus::Name:
                    app.focused_input = FormField::Name;
                    break;
                case SaveFocus::Host:
                    app.focused_input = FormField::Host;
                    break;
                case SaveFocus::Port:
                    app.focused_input = FormField::Port;
                    break;
            }
        }
        return;
    }
    ConnectionProfile profile = std::move(*prepared);
    // The action is built before the profile is moved into the list, because the moved-from
    // profile's fields can no longer be read.
    const RemoteAction action =
        RemoteAction::UpsertConnection{profile.id,   profile.name, profile.host, profile.port,
                                       profile.user, profile.kind, profile.auth, profile.group};
    const Uuid id = profile.id;
    store_saved_profile(app.profiles, std::move(profile));
    persist(app, document, action);
    // After a successful save the list opens with the saved row selected; the form model itself is
    // not cleared.
    app.selected = id;
    app.view = view::List{};
    app.focused_input.reset();
}

}  // namespace

// Every message sets the redraw flag, even one that changes nothing, such as EditConnection for a
// missing id. Each message type goes to its own if constexpr branch, and a type matched by no
// branch changes nothing else.
void apply_message(RemoteApp& app, const AppMessage& message, vorn_ui::doc::Document* document) {
    app.needs_redraw_flag = true;
    std::visit(
        [&](const auto& m) {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, msg::ShowList> || std::is_same_v<M, msg::CloseForm>) {
                show_list(app);
            } else if constexpr (std::is_same_v<M, msg::NewConnection>) {
                app.form = new_form();
                clear_form_flags(app);
                app.view = view::NewForm{};
                refresh_inputs(app);
                // A new form opens with focus on Name, and the narrow drawer is closed.
                app.focused_input = FormField::Name;
                app.close_narrow_drawer();
            } else if constexpr (std::is_same_v<M, msg::EditConnection>) {
                const ConnectionProfile* profile = find_profile(app, m.id);
                // Returning leaves the visitor, so the current view and form stay as they were.
                if (!profile) return;
                app.form = form_from_profile(*profile);
                clear_form_flags(app);
                app.view = view::EditForm{m.id};
                refresh_inputs(app);
                app.focused_input = FormField::Name;
            } else if constexpr (std::is_same_v<M, msg::Connect>) {
                // Connect goes straight to a session, while RequestConnect may open a confirmation
                // first.
                connect(app, m.id);
            } else if constexpr (std::is_same_v<M, msg::RequestConnect>) {
                request_connect(app, m.id);
            } else if constexpr (std::is_same_v<M, msg::SelectConnection>) {
                app.selected = m.id;
            } else if constexpr (std::is_same_v<M, msg::ToggleFavorite>) {
                // The flag is flipped in memory and only its new value is persisted. An unknown id
                // changes nothing and writes nothing.
                for (ConnectionProfile& p : app.profiles) {
                    if (p.id != m.id) continue;
                    p.favorite = !p.favorite;
                    persist(app, document, RemoteAction::SetFavorite{p.id, p.favorite});
                    break;
                }
            } else if constexpr (std::is_same_v<M, msg::RequestDelete>) {
                request_delete(app, m.id);
            } else if constexpr (std::is_same_v<M, msg::RequestTrustHostKey>) {
                request_trust(app, m.id);
            } else if constexpr (std::is_same_v<M, msg::RequestForgetHostKey>) {
                request_forget(app, m.id);
            } else if constexpr (std::is_same_v<M, msg::Confirm>) {
                confirm(app, document);
            } else if constexpr (std::is_same_v<M, msg::Cancel>) {
                // The notice is set even when no confirmation was pending.
                app.pending_confirmation.reset();
                app.notice = "Action cancelled. No connection or profile was changed.";
            } else if constexpr (std::is_same_v<M, msg::FocusInput>) {
                // The previous field gets its touched flag before focus moves to the new one.
                leave_focus(app);
                app.focused_input = m.field;
            } else if constexpr (std::is_same_v<M, msg::SetKind>) {
                // The inputs are rebuilt so they show whatever change_form_kind changed, including
                // the kind-specific host placeholder.
                change_form_kind(app.form, m.kind);
                refresh_inputs(app);
            } else if constexpr (std::is_same_v<M, msg::SetAuth>) {
                // The inputs are not rebuilt after an auth change.
                change_form_auth(app.form, m.auth);
            } else if constexpr (std::is_same_v<M, msg::SaveForm>) {
                save_form(app, document);
            } else if constexpr (std::is_same_v<M, msg::ToggleScale>) {
                app.scale_to_fit = !app.scale_to_fit;
            } else if constexpr (std::is_same_v<M, msg::ToggleFullscreen>) {
                app.fullscreen = !app.fullscreen;
            } else if constexpr (std::is_same_v<M, msg::Disconnect>) {
                app.end_session();
            } else if constexpr (std::is_same_v<M, msg::PickDevice>) {
                // An index past the end of the device list is ignored. A valid pick fills name and
                // host, sets a Vorn connection with device identity and clears the port; user and
                // group keep what was typed.
                if (m.index >= app.devices.size()) return;
                const DeviceSuggestion& device = app.devices[m.index];
                app.form.name = device.name;
                app.form.host = device.endpoint;
                app.form.kind = ConnectionKind::Vorn;
                app.form.auth = AuthMethod::DeviceIdentity;
                app.form.port.clear();
                refresh_inputs(app);
                app.focused_input = FormField::Name;
            } else if constexpr (std::is_same_v<M, msg::ToggleNav>) {
                app.toggle_nav();
            } else if constexpr (std::is_same_v<M, msg::DismissNotice>) {
                app.notice.reset();
            }
        },
        message);
}

// When the profile is gone, the dialog still renders, using a generic name in place of the
// profile's name. Each case returns four strings: a title, a body, a shorter text and a button
// label.
ConfirmationTexts confirmation_texts(const RemoteApp& app, const PendingConfirmation& pending) {
    const ConnectionProfile* profile = find_profile(app, pending.connection_id);
    const std::string name = profile ? profile->name : "this saved connection";
    switch (pending.kind) {
        case ConfirmKind::Connect:
            return {"Connect to " + name + "?",
                    "This opens a live remote session. Remote will recheck the saved target and "
                    "access before anything is sent.",
                    "The target and access are rechecked before a remote session opens.",
                    "Connect"};
        case ConfirmKind::Delete:
            return {"Delete " + name + "?",
                    "This removes the shared saved profile from Remote. It does not modify the "
                    "remote machine.",
                    "This removes the shared saved profile, not the remote machine.", "Delete"};
        case ConfirmKind::TrustHostKey: {
            const HostKeyIdentity key = pending.observed.value_or(HostKeyIdentity{});
            const std::string identity = key.algorithm + " " + key.fingerprint;
            return {"Trust SSH key for " + name + "?",
                    "Verify this out of band before trusting: " + identity +
                        ". This pin is private to this device.",
                    "Verify " + identity +
                        " out of band. This device-private trust is checked again before "
                        "connecting.",
                    "Trust key"};
        }
        case ConfirmKind::ForgetHostKey:
            return {"Forget SSH key for " + name + "?",
                    "This removes only this device's saved host-key pin. Reconnect to inspect and "
                    "explicitly trust a replacement key.",
                    "Remove this device-private pin, then reconnect to inspect a replacement key "
                    "before trusting it.",
                    "Forget key"};
    }
    // Reached only if kind holds a value outside the enumerators; it returns empty texts.
    return {};
}

// Runs the same steps as confirm_trust without a dialog or a fingerprint check. It returns nullopt
// after pinning and starting connect, and error text otherwise. The profile is copied so its host
// and port stay readable after the later calls.
std::optional<std::string> trust_ssh_host_key(RemoteApp& app, const Uuid& id,
                                              const HostKeyIdentity& observed) {
    const ConnectionProfile* found = find_profile(app, id);
    if (!found) return "saved connection no longer exists";
    const ConnectionProfile profile = *found;
    const auto observation = pending_observation(app, id);
    const auto* unpinned =
        observation ? std::get_if<HostKeyCheck::Unpinned>(&observation->value) : nullptr;
    if (!unpinned || unpinned->observed != observed) {
        return "the observed SSH host key is stale; reconnect to inspect the current key";
    }
    auto store = resolve_store_path();
    if (!store) return "private SSH host-key storage is unavailable: " + store.error();
    if (auto pinned = pin_host_key(*store, profile.host, profile.port, observed); !pinned) {
        return "could not save SSH host-key trust: " + pinned.error();
    }
    connect(app, id);
    return std::nullopt;
}

// Unlike confirm_forget, a successful call that finds no stored pin is not reported: every success
// ends the session.
std::optional<std::string> forget_ssh_host_key(RemoteApp& app, const Uuid& id) {
    const ConnectionProfile* found = find_profile(app, id);
    if (!found) return "saved connection no longer exists";
    const ConnectionProfile profile = *found;
    const auto observation = pending_observation(app, id);
    if (!observation || !std::holds_alternative<HostKeyCheck::Changed>(observation->value)) {
        return "only the currently observed changed SSH host key can be forgotten";
    }
    auto store = resolve_store_path();
    if (!store) return "private SSH host-key storage is unavailable: " + store.error();
    if (auto removed = forget_host_key(*store, profile.host, profile.port); !removed) {
        return "could not forget SSH host-key trust: " + removed.error();
    }
    app.end_session();
    return std::nullopt;
}

}  // namespace remote
