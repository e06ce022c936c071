// Messages, the session coordinator, confirmations and operations through their public entry
// points, without a network: availability, RDP and device sessions, confirmations rechecked
// against another replica's edits, session numbers, and bad input of every kind.

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

#include "actions/remote_operation.h"
#include "app/coordinator.h"
#include "app/remote_app.h"
#include "app/startup.h"
#include "device/device_session.h"
#include "doc/connections.h"
#include "doc/sample_machines.h"
#include "vorn/doc/document.h"
#include "../scoped_env.h"

namespace {

using namespace remote;
using remote::testing::ScopedEnv;
using vorn_ui::app::BeginOutcome;
using vorn_ui::app::ExecuteOutcome;
using vorn_ui::app::OperationToken;


ConnectionProfile profile(ConnectionKind kind, std::string name, std::string host,
                          std::uint16_t port = 22) {
    ConnectionProfile p;
    p.id = Uuid::random();
    p.name = std::move(name);
    p.host = std::move(host);
    p.port = port;
    p.kind = kind;
    p.auth = allowed_auth(kind).front();
    if (kind == ConnectionKind::Ssh) p.user = "admin";
    return p;
}

// A device endpoint id that parses (one of the sample devices').
std::string device_endpoint() {
    // Taken from the sample devices so the host parses as an endpoint and Vorn profiles built with
    // it count as Ready.
    return sample_devices().front().endpoint;
}

// An app whose list is also in a document, reconciled once, as after a normal start.
struct Fixture {
    vorn_ui::doc::Document document;
    std::unique_ptr<RemoteApp> app;

    explicit Fixture(std::vector<ConnectionProfile> profiles) {
        // The single device suggestion "Studio" is what PickDevice{0} fills the form from in the
        // form test.
        app = std::make_unique<RemoteApp>(
            std::move(profiles),
            std::vector<DeviceSuggestion>{{"Studio", device_endpoint(), true}});
        // After this, the document holds the constructor's profiles, so load_profiles on it agrees
        // with app->profiles.
        app->on_document(document);  // seeds the empty document
    }
    // Messages are applied with the document so that saves, deletes and favourites are written to
    // it; a null document would leave them in memory.
    void send(const AppMessage& message) { apply_message(*app, message, &document); }
    // at() makes an out-of-range row throw instead of reading past the list.
    ConnectionProfile& row(std::size_t i) { return app->profiles.at(i); }
};

// Only the first byte differs between tokens, so token(1) and token(2) are distinct and the same n
// always gives an equal token.
OperationToken token(std::uint8_t n) {
    OperationToken t{};
    t[0] = n;
    return t;
}

// Only the payload is kept; the tests pass the type "remote.operation" separately, as the hooks
// take them.
std::string op_json(const RemoteOperation& op) {
    return encode_operation(op).payload;
}

TEST(Availability, MatrixFollowsTheEnvironmentAtEveryCheck) {
    const ConnectionProfile ssh = profile(ConnectionKind::Ssh, "a", "h");
    const ConnectionProfile vnc = profile(ConnectionKind::Vnc, "b", "h", 5900);
    const ConnectionProfile rdp = profile(ConnectionKind::Rdp, "c", "h", 3389);
    ConnectionProfile vorn = profile(ConnectionKind::Vorn, "d", device_endpoint(), 0);
    ConnectionProfile bad_vorn = profile(ConnectionKind::Vorn, "e", "not-an-endpoint", 0);
    struct Row {
        const char* variable;
        Availability ssh, vnc, rdp, vorn, bad_vorn;
    };
    // nullptr stands for an absent variable; "" and "yes" give the same results, so presence
    // rather than value grants SSH and VNC, while RDP, the device and the malformed device never
    // depend on it.
    const Row rows[] = {
        {nullptr, Availability::CapabilityRequired, Availability::CapabilityRequired,
         Availability::BackendUnavailable, Availability::Ready, Availability::InvalidProfile},
        {"", Availability::Ready, Availability::Ready, Availability::BackendUnavailable,
         Availability::Ready, Availability::InvalidProfile},
        {"yes", Availability::Ready, Availability::Ready, Availability::BackendUnavailable,
         Availability::Ready, Availability::InvalidProfile},
    };
    for (const Row& row : rows) {
        // The scoped variable is recreated per row, so each row's checks see only that row's
        // environment.
        ScopedEnv env{{"REMOTE_LIVE_SESSIONS", row.variable ? ScopedEnv::Value(row.variable) : std::nullopt}};
        const std::string label = row.variable ? row.variable : "(absent)";
        EXPECT_EQ(connection_availability(ssh), row.ssh) << label;
        EXPECT_EQ(connection_availability(vnc), row.vnc) << label;
        EXPECT_EQ(connection_availability(rdp), row.rdp) << label;
        EXPECT_EQ(connection_availability(vorn), row.vorn) << label;
        EXPECT_EQ(connection_availability(bad_vorn), row.bad_vorn) << label;
    }
    EXPECT_EQ(availability_message(Availability::CapabilityRequired, ConnectionKind::Vnc),
              "VNC is installed, but this build has not been granted live network access.");
    EXPECT_EQ(availability_reason_code(Availability::BackendUnavailable),
              "transport_backend_unavailable");
}

TEST(Connect, WithoutLiveSessionsSshAndVncShowWhyButADeviceOpens) {
    ScopedEnv env{{"REMOTE_LIVE_SESSIONS", std::nullopt}};
    Fixture f({profile(ConnectionKind::Ssh, "ssh", "127.0.0.1"),
               profile(ConnectionKind::Vorn, "dev", device_endpoint(), 0)});
    // Without the grant, SSH still opens the session screen with an Unavailable status, marks the
    // profile used and takes session number 1.
    f.send(msg::Connect{f.row(0).id});
    auto status = session_status(f.app->session);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->kind, SessionStatus::Kind::Unavailable);
    EXPECT_EQ(status->text,
              "SSH is installed, but this build has not been granted live network access.");
    EXPECT_EQ(f.app->view, ViewMode(view::Session{f.row(0).id}));
    EXPECT_EQ(f.row(0).last_used, "just now");
    EXPECT_EQ(f.app->session_identity, 1u);

    f.send(msg::Connect{f.row(1).id});
    // A device session starts Connecting and asks for frames while its open command waits in the
    // outbox.
    ASSERT_TRUE(std::holds_alternative<session::Device>(f.app->session));
    EXPECT_EQ(session_status(f.app->session)->kind, SessionStatus::Kind::Connecting);
    EXPECT_TRUE(f.app->wants_frames());
    // take_outbox drains the queue: the first call returns the open command and the second finds
    // nothing.
    auto outbox = f.app->take_outbox();
    ASSERT_EQ(outbox.size(), 1u);  // the open command
    EXPECT_TRUE(f.app->take_outbox().empty());

    // Ending a device session queues its close command, exactly once.
    f.send(msg::Disconnect{});
    // Ending a device session queues its close command; the session is then gone and the view
    // returns to the list.
    EXPECT_EQ(f.app->take_outbox().size(), 1u);
    EXPECT_FALSE(session_status(f.app->session));
    EXPECT_EQ(f.app->view, ViewMode(view::List{}));
    // Numbers advance on each session change: the SSH session took 1, the device session 2, and
    // ending it 3.
    EXPECT_EQ(f.app->session_identity, 3u);
    // "just now" stays in memory: the document still says what it said.
    EXPECT_EQ(load_profiles(f.document).at(0).last_used, "Never");
}

TEST(Connect, RdpOpensTheSessionScreenAtOnceWithItsExplanation) {
    Fixture f({profile(ConnectionKind::Rdp, "win", "10.0.0.5", 3389)});
    // RDP needs no confirmation, because there is nothing it could connect to; the session screen
    // opens immediately with its explanation.
    f.send(msg::RequestConnect{f.row(0).id});
    EXPECT_FALSE(f.app->pending_confirmation);  // nothing to confirm
    const auto status = session_status(f.app->session);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->kind, SessionStatus::Kind::Unavailable);
    EXPECT_EQ(status->text,
              "RDP profiles are preserved, but this Vorn build has no RDP client backend.");
    // The card for an RDP status ends with advice to switch the profile's kind.
    const SessionCard card = session_card(status, ConnectionKind::Rdp);
    EXPECT_EQ(card.heading, "Connection not available");
    EXPECT_EQ(card.lines.back(),
              "Edit this saved profile to use SSH, VNC, or Vorn device control.");
}

TEST(Connect, BadDeviceEndpointFailsToStartAndReplacingADeviceSendsNoClose) {
    ScopedEnv env{{"REMOTE_LIVE_SESSIONS", std::nullopt}};
    ConnectionProfile good = profile(ConnectionKind::Vorn, "dev", device_endpoint(), 0);
    Fixture f({good});
    f.send(msg::Connect{good.id});
    EXPECT_EQ(f.app->take_outbox().size(), 1u);
    // After the first device connect the next stream number is 2.
    EXPECT_EQ(f.app->next_device_stream, 2u);
    // A second connect replaces the stream: no close command, a new stream number.
    f.send(msg::Connect{good.id});
    // Replacing a device session queues only the new open command, never a close for the old
    // stream, and the stream number moves to 3.
    const auto commands = f.app->take_outbox();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(f.app->next_device_stream, 3u);

    // The profile's host no longer parses as an endpoint (edited on another replica): the
    // profile is invalid, so nothing is attempted and nothing is queued.
    f.row(0).host = "xyz";
    f.send(msg::Connect{good.id});
    const auto status = session_status(f.app->session);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->kind, SessionStatus::Kind::Unavailable);
    EXPECT_EQ(status->text,
              "This saved connection has incompatible target or authentication settings.");
    EXPECT_TRUE(f.app->take_outbox().empty());
}

TEST(Connect, SessionNumbersNeverWrap) {
    Fixture f({profile(ConnectionKind::Rdp, "win", "h", 3389)});
    // Starting from the largest value, one more session cannot be numbered without wrapping to
    // zero.
    f.app->session_identity = std::numeric_limits<std::uint64_t>::max();
    f.send(msg::Connect{f.row(0).id});
    const auto status = session_status(f.app->session);
    ASSERT_TRUE(status);
    // The connect reports exhaustion instead of reusing a number, and neither it nor end_session
    // moves the counter.
    EXPECT_EQ(status->text, "remote session identity exhausted; restart the application");
    EXPECT_EQ(f.app->session_identity, std::numeric_limits<std::uint64_t>::max());
    f.app->end_session();
    EXPECT_EQ(f.app->session_identity, std::numeric_limits<std::uint64_t>::max());
}

TEST(Messages, FormFlowsSaveIntoTheDocument) {
    Fixture f({});
    f.send(msg::NewConnection{});
    EXPECT_EQ(f.app->view, ViewMode(view::NewForm{}));
    EXPECT_EQ(f.app->focused_input, FormField::Name);
    // Leaving name and port marks them touched; search and user never do.
    f.send(msg::FocusInput{FormField::Port});
    f.send(msg::FocusInput{FormField::User});
    f.send(msg::FocusInput{FormField::Search});
    EXPECT_TRUE(f.app->touched_name);
    EXPECT_TRUE(f.app->touched_port);
    EXPECT_FALSE(f.app->touched_host);

    // An empty form refuses to save and points at the name.
    f.send(msg::SaveForm{});
    // A failed save marks the form submitted and returns focus to the name, leaving the view and
    // the document unchanged.
    EXPECT_TRUE(f.app->form_submitted);
    EXPECT_EQ(f.app->focused_input, FormField::Name);
    EXPECT_EQ(f.app->view, ViewMode(view::NewForm{}));
    EXPECT_TRUE(load_profiles(f.document).empty());

    f.send(msg::SetKind{ConnectionKind::Vorn});
    // Choosing the Vorn kind changes the host field's placeholder text.
    EXPECT_EQ(f.app->inputs[static_cast<std::size_t>(FormField::Host)].placeholder(),
              "certified Vorn endpoint id");
    // An index equal to the device count is out of range and ignored, so the form stays empty.
    f.send(msg::PickDevice{f.app->devices.size()});  // one past the end: nothing
    EXPECT_TRUE(f.app->form.name.empty());
    f.send(msg::PickDevice{0});
    // Picking a device fills the name and device-identity auth in the form and also in the visible
    // input text.
    EXPECT_EQ(f.app->form.name, "Studio");
    EXPECT_EQ(f.app->form.auth, AuthMethod::DeviceIdentity);
    EXPECT_EQ(f.app->inputs[static_cast<std::size_t>(FormField::Name)].text(), "Studio");
    f.send(msg::SaveForm{});
    // A valid save returns to the list and selects the new profile.
    EXPECT_EQ(f.app->view, ViewMode(view::List{}));
    ASSERT_EQ(f.app->profiles.size(), 1u);
    EXPECT_EQ(f.app->selected, f.app->profiles[0].id);
    const auto stored = load_profiles(f.document);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].host, device_endpoint());
    EXPECT_EQ(stored[0].kind, ConnectionKind::Vorn);
    // Heads from before the first edit are handed out once; a second call finds none.
    EXPECT_TRUE(f.app->take_dispatch_heads().has_value());  // heads before the first edit
    EXPECT_FALSE(f.app->take_dispatch_heads().has_value());

    // Editing keeps the id; the favourite flag travels as its own edit.
    const Uuid id = f.app->profiles[0].id;
    // Favouriting before the edit shows that saving the form does not reset a flag set by its own
    // edit.
    f.send(msg::ToggleFavorite{id});
    f.send(msg::EditConnection{id});
    EXPECT_EQ(f.app->view, ViewMode(view::EditForm{id}));
    f.app->form.name = "Studio Mac";
    f.send(msg::SaveForm{});
    const auto edited = load_profiles(f.document);
    ASSERT_EQ(edited.size(), 1u);
    EXPECT_EQ(edited[0].name, "Studio Mac");
    EXPECT_TRUE(edited[0].favorite);
}

TEST(Messages, IdsThatNoLongerExistChangeNothing) {
    Fixture f({profile(ConnectionKind::Ssh, "a", "h")});
    // Unchanged heads at the end prove none of the messages below wrote to the document.
    const auto heads = f.document.get_heads();
    const Uuid ghost = Uuid::random();
    const std::vector<ConnectionProfile> before = f.app->profiles;
    for (const AppMessage& m :
         {AppMessage(msg::EditConnection{ghost}), AppMessage(msg::Connect{ghost}),
          AppMessage(msg::ToggleFavorite{ghost}), AppMessage(msg::RequestTrustHostKey{ghost}),
          AppMessage(msg::RequestForgetHostKey{ghost}), AppMessage(msg::Confirm{})}) {
        f.send(m);
    }
    EXPECT_EQ(f.app->profiles, before);
    EXPECT_EQ(f.document.get_heads(), heads);
    EXPECT_EQ(f.app->view, ViewMode(view::List{}));
    // Delete and connect requests for an unknown id leave a notice instead of opening a
    // confirmation.
    f.send(msg::RequestDelete{ghost});
    EXPECT_EQ(f.app->notice, "That saved connection no longer exists.");
    f.send(msg::RequestConnect{ghost});
    EXPECT_EQ(f.app->notice, "That saved connection no longer exists.");
    EXPECT_FALSE(f.app->pending_confirmation);
}

TEST(Confirmations, RecheckTheTargetAgainstAnotherReplicasEdits) {
    // The empty value grants live sessions, so SSH connects go through a confirmation.
    ScopedEnv env{{"REMOTE_LIVE_SESSIONS", ""}};
    Fixture f({profile(ConnectionKind::Ssh, "router", "10.0.0.1"),
               profile(ConnectionKind::Ssh, "nas", "10.0.0.2")});
    const Uuid router = f.row(0).id;
    EXPECT_EQ(target_fingerprint(f.row(0)), "SSH|10.0.0.1|22|admin|Password");

    // Another device holds the same document and edits it.
    vorn_ui::doc::Document other;
    // The other replica starts from a merge of the current document, so both share the same
    // profiles before either edits.
    ASSERT_TRUE(other.merge(f.document));
    // Merging back and reconciling is how another replica's edits reach this application.
    auto sync_from_other = [&] {
        ASSERT_TRUE(f.document.merge(other));
        f.app->on_document(f.document);
    };

    f.send(msg::RequestDelete{router});
    ASSERT_TRUE(f.app->pending_confirmation);
    rename_profile(other, router, "edge router");
    sync_from_other();
    ASSERT_TRUE(f.app->pending_confirmation);  // a document change leaves it pending
    // The title is built from the current profile, so the rename on the other replica shows up
    // while the delete is still pending.
    EXPECT_EQ(confirmation_texts(*f.app, *f.app->pending_confirmation).title,
              "Delete edge router?");
    f.send(msg::Confirm{});
    EXPECT_EQ(f.app->profiles.size(), 1u);
    EXPECT_EQ(load_profiles(f.document).size(), 1u);

    // With the router deleted, row 0 is now the nas profile.
    const Uuid nas = f.row(0).id;
    f.send(msg::RequestConnect{nas});
    ASSERT_TRUE(f.app->pending_confirmation);
    // Opening a confirmation clears input focus.
    EXPECT_EQ(f.app->focused_input, std::nullopt);
    // Merging again lets the other replica see the delete before it writes its edit.
    ASSERT_TRUE(other.merge(f.document));
    ConnectionProfile moved = f.row(0);
    // Changing the host changes the target fingerprint, so Confirm refuses to connect and asks for
    // a review instead of opening a session.
    moved.host = "10.0.0.99";
    write_profile(other, moved);
    sync_from_other();
    f.send(msg::Confirm{});
    EXPECT_EQ(f.app->notice,
              "This connection changed while confirmation was open. Review the current profile, "
              "then try again.");
    EXPECT_FALSE(session_status(f.app->session));
    EXPECT_FALSE(f.app->pending_confirmation);

    f.send(msg::RequestConnect{nas});
    // The profile disappears while the confirmation is open, so Confirm reports the removal.
    delete_profile(other, nas);
    sync_from_other();
    f.send(msg::Confirm{});
    EXPECT_EQ(f.app->notice, "The saved connection was removed before confirmation.");

    // Cancel with nothing pending still says so; a newer request replaces an older one.
    f.send(msg::Cancel{});
    EXPECT_EQ(f.app->notice, "Action cancelled. No connection or profile was changed.");
}

TEST(Confirmations, DeletingTheProfileBeingEditedLeavesItsForm) {
    Fixture f({profile(ConnectionKind::Ssh, "router", "10.0.0.1")});
    const Uuid id = f.row(0).id;
    f.send(msg::EditConnection{id});
    f.send(msg::RequestDelete{id});
    f.send(msg::Confirm{});
    // Deleting the profile open in the edit form returns the view to the list.
    EXPECT_EQ(f.app->view, ViewMode(view::List{}));
    // Nothing is left that Save could write back.
    f.send(msg::SaveForm{});
    EXPECT_TRUE(load_profiles(f.document).empty());
}

TEST(Confirmations, HostKeyRequestsWithoutAnSshSessionExplainThemselves) {
    Fixture f({profile(ConnectionKind::Vnc, "desk", "h", 5900)});
    // A VNC profile has no SSH host key, so both requests leave a notice and open no confirmation.
    f.send(msg::RequestTrustHostKey{f.row(0).id});
    EXPECT_EQ(f.app->notice,
              "No new SSH host key is waiting for trust. Changed keys must be forgotten before "
              "they can be reviewed again.");
    f.send(msg::RequestForgetHostKey{f.row(0).id});
    EXPECT_EQ(f.app->notice,
              "Only a currently changed SSH host key can be forgotten. Reconnect to revalidate "
              "this target first.");
    EXPECT_FALSE(f.app->pending_confirmation);
}

TEST(Operations, ClassesTypesAndPayloadsAreChecked) {
    Fixture f({profile(ConnectionKind::Ssh, "a", "h")});
    const Uuid id = f.row(0).id;
    auto text_of = [](const ExecuteOutcome& o) {
        const auto* failed = std::get_if<vorn_ui::app::OperationFailed>(&o);
        return failed ? failed->text : std::string("(not a failure)");
    };
    const std::string show = op_json(RemoteOperation::ShowConnections{});
    // Class 0 is not handled at all, nor is any type other than "remote.operation", whatever the
    // payload.
    EXPECT_TRUE(std::holds_alternative<vorn_ui::app::NotHandled>(
        f.app->execute_operation(0, "remote.operation", show)));
    EXPECT_TRUE(std::holds_alternative<vorn_ui::app::NotHandled>(
        f.app->execute_operation(2, "other.operation", show)));
    // A view payload under class 1 is refused by the class check, while under class 2 the
    // NewConnectionForm operation completes and opens the form.
    EXPECT_EQ(text_of(f.app->execute_operation(1, "remote.operation", show)),
              "remote operation kind does not match its declared contract");
    EXPECT_TRUE(std::holds_alternative<vorn_ui::app::Done>(f.app->execute_operation(
        2, "remote.operation", op_json(RemoteOperation::NewConnectionForm{}))));
    EXPECT_EQ(f.app->view, ViewMode(view::NewForm{}));
    // A truncated payload fails to decode; only the presence of some failure text is checked.
    EXPECT_NE(text_of(f.app->execute_operation(1, "remote.operation", "{\"Connect\":")),
              "(not a failure)");
    const Uuid ghost = Uuid::random();
    // Each effect is refused with its own text: a missing profile, no active session for
    // Disconnect and SendText, and no host key observed for trust or forget.
    EXPECT_EQ(text_of(f.app->execute_operation(1, "remote.operation",
                                               op_json(RemoteOperation::Connect{ghost}))),
              "saved connection no longer exists");
    EXPECT_EQ(text_of(f.app->execute_operation(1, "remote.operation",
                                               op_json(RemoteOperation::Disconnect{id}))),
              "that remote session is no longer active");
    EXPECT_EQ(text_of(f.app->execute_operation(1, "remote.operation",
                                               op_json(RemoteOperation::SendText{id, "ls\n"}))),
              "that remote session is no longer active");
    EXPECT_EQ(text_of(f.app->execute_operation(
                  1, "remote.operation",
                  op_json(RemoteOperation::TrustSshHostKey{id, {"ssh-ed25519", "SHA256:x"}}))),
              "the observed SSH host key is stale; reconnect to inspect the current key");
    EXPECT_EQ(text_of(f.app->execute_operation(1, "remote.operation",
                                               op_json(RemoteOperation::ForgetSshHostKey{id}))),
              "only the currently observed changed SSH host key can be forgotten");

    // View operations are not handled by begin_operation under their own class, and are refused
    // when declared as effects.
    const auto begun = f.app->begin_operation(token(1), 2, "remote.operation",
                                              op_json(RemoteOperation::EditConnection{id}));
    EXPECT_TRUE(std::holds_alternative<vorn_ui::app::NotHandled>(begun));
    const auto view_op = f.app->begin_operation(token(1), 1, "remote.operation",
                                                op_json(RemoteOperation::EditConnection{id}));
    ASSERT_TRUE(std::holds_alternative<vorn_ui::app::OperationFailed>(view_op));
    EXPECT_EQ(std::get<vorn_ui::app::OperationFailed>(view_op).text,
              "view operations do not start background work");
    // Polling a token that was never started reports nothing.
    EXPECT_FALSE(f.app->poll_operation(token(9), false));
}

TEST(Operations, RdpConnectFailsInTheBackgroundButReplacesTheSessionAtOnce) {
    Fixture f({profile(ConnectionKind::Rdp, "win", "h", 3389),
               profile(ConnectionKind::Vorn, "dev", device_endpoint(), 0)});
    // A device session is opened first so the test can show what an RDP connect does or does not
    // replace.
    f.send(msg::Connect{f.row(1).id});
    const std::uint64_t identity = f.app->session_identity;
    const auto begun = f.app->begin_operation(token(1), 1, "remote.operation",
                                              op_json(RemoteOperation::Connect{f.row(0).id}));
    // Started in the background, the RDP connect fails at once and leaves the session number and
    // the device session untouched.
    ASSERT_TRUE(std::holds_alternative<vorn_ui::app::OperationFailed>(begun));
    EXPECT_EQ(std::get<vorn_ui::app::OperationFailed>(begun).text,
              "RDP profiles are preserved, but this Vorn build has no RDP client backend.");
    EXPECT_EQ(f.app->session_identity, identity);  // the device session is untouched
    EXPECT_TRUE(std::holds_alternative<session::Device>(f.app->session));

    // Executed directly, the same connect reports Done and replaces the device session with the
    // unavailable RDP session.
    const auto done = f.app->execute_operation(1, "remote.operation",
                                               op_json(RemoteOperation::Connect{f.row(0).id}));
    EXPECT_TRUE(std::holds_alternative<vorn_ui::app::Done>(done));
    EXPECT_TRUE(std::holds_alternative<session::NotAvailable>(f.app->session));
}

TEST(Operations, BackgroundConnectIsSupersededCancelledOrPolledByItsToken) {
    Fixture f({profile(ConnectionKind::Vorn, "dev", device_endpoint(), 0),
               profile(ConnectionKind::Rdp, "win", "h", 3389)});
    const Uuid dev = f.row(0).id;
    const std::string connect = op_json(RemoteOperation::Connect{dev});

    // A device stays Connecting until its stream starts: the operation is started.
    auto begun = f.app->begin_operation(token(1), 1, "remote.operation", connect);
    // A device connect stays Connecting until its stream starts, so it begins as a running
    // operation and polls return nothing yet.
    ASSERT_TRUE(std::holds_alternative<vorn_ui::app::Started>(begun));
    EXPECT_FALSE(f.app->poll_operation(token(1), false));  // still connecting
    EXPECT_FALSE(f.app->poll_operation(token(2), false));  // another token: nothing
    // Only one operation runs at a time; a second begin is refused while the first is pending.
    const auto second = f.app->begin_operation(token(2), 1, "remote.operation", connect);
    ASSERT_TRUE(std::holds_alternative<vorn_ui::app::OperationFailed>(second));
    EXPECT_EQ(std::get<vorn_ui::app::OperationFailed>(second).text,
              "another remote operation is still running");

    // A Disconnect while it is pending: the next poll reports the replaced session.
    f.send(msg::Disconnect{});
    // Once the pending session has been replaced, the next poll reports the failure once and the
    // token then returns to idle.
    auto polled = f.app->poll_operation(token(1), false);
    ASSERT_TRUE(polled);
    const auto* replaced = std::get_if<vorn_ui::app::PollFailed>(&*polled);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->event_id, "remote.session_replaced");
    EXPECT_EQ(replaced->text, "the connection attempt was superseded by a newer session");
    EXPECT_FALSE(f.app->poll_operation(token(1), false));  // back to idle

    // Cancelling after the user opened another session leaves that session running.
    begun = f.app->begin_operation(token(3), 1, "remote.operation", connect);
    ASSERT_TRUE(std::holds_alternative<vorn_ui::app::Started>(begun));
    // The user opens the RDP session while attempt 3 is pending; cancelling that attempt reports
    // the cancellation but leaves the RDP session in place.
    f.send(msg::Connect{f.row(1).id});
    polled = f.app->poll_operation(token(3), true);
    ASSERT_TRUE(polled);
    ASSERT_TRUE(std::holds_alternative<vorn_ui::app::PollCancelled>(*polled));
    EXPECT_EQ(std::get<vorn_ui::app::PollCancelled>(*polled).text,
              "remote connection attempt cancelled");
    EXPECT_TRUE(std::holds_alternative<session::NotAvailable>(f.app->session));

    // Cancelling the current attempt ends it.
    begun = f.app->begin_operation(token(4), 1, "remote.operation", connect);
    ASSERT_TRUE(std::holds_alternative<vorn_ui::app::Started>(begun));
    // Cancelling while the attempt is still the current session ends that session and returns to
    // the list.
    polled = f.app->poll_operation(token(4), true);
    ASSERT_TRUE(polled);
    EXPECT_FALSE(session_status(f.app->session));
    EXPECT_EQ(f.app->view, ViewMode(view::List{}));
}

TEST(Notices, UnreadableSyncedDataIsShownUntilItCanBeReadAgain) {
    Fixture f({});
    f.app->on_storage_notice("Some synced data could not be read: a.log");
    EXPECT_EQ(f.app->notice, "Some synced data could not be read: a.log");
    // An empty storage notice clears a notice that came from storage.
    f.app->on_storage_notice("");
    EXPECT_FALSE(f.app->notice);
    // A notice of the user's own is not taken away when the files become readable.
    f.app->on_storage_notice("Some synced data could not be read: a.log");
    // Cancel replaces the storage notice with one of its own, which the empty storage notice then
    // leaves alone.
    f.send(msg::Cancel{});
    f.app->on_storage_notice("");
    EXPECT_EQ(f.app->notice, "Action cancelled. No connection or profile was changed.");
}

TEST(Previews, SampleStatesActThroughMessagesAndNeverTouchTheDocument) {
    struct Row {
        const char* name;
        bool session;
        std::optional<SessionStatus::Kind> status;
        std::optional<ConfirmKind> confirm;
    };
    // Each row names a sample state and what it should show: whether the session screen is open,
    // the session status kind and any pending confirmation kind.
    const Row rows[] = {
        {"session-rdp", true, SessionStatus::Kind::Unavailable, std::nullopt},
        {"session-vorn", true, SessionStatus::Kind::Connecting, std::nullopt},
        {"session-connecting", true, SessionStatus::Kind::Connecting, std::nullopt},
        {"session-failed", true, SessionStatus::Kind::Failed, std::nullopt},
        {"confirm-connect", false, std::nullopt, ConfirmKind::Connect},
        {"confirm-delete", false, std::nullopt, ConfirmKind::Delete},
        {"confirm-ssh-trust", false, std::nullopt, ConfirmKind::TrustHostKey},
    };
    for (const Row& row : rows) {
        auto app = make_app(LaunchMode::Sample, row.name);
        EXPECT_EQ(std::holds_alternative<view::Session>(app->view), row.session) << row.name;
        const auto status = session_status(app->session);
        EXPECT_EQ(status ? std::optional(status->kind) : std::nullopt, row.status) << row.name;
        EXPECT_EQ(app->pending_confirmation ? std::optional(app->pending_confirmation->kind)
                                            : std::nullopt,
                  row.confirm)
            << row.name;
        // No sample state hands out dispatch heads, so none of them has written to a document.
        EXPECT_FALSE(app->take_dispatch_heads()) << row.name;
    }
    auto deleting = make_app(LaunchMode::Sample, "confirm-delete");
    // The delete sample targets the first profile in its list.
    EXPECT_EQ(deleting->pending_confirmation->connection_id, deleting->profiles.front().id);
    auto failed = make_app(LaunchMode::Sample, "session-failed");
    EXPECT_EQ(session_status(failed->session)->text, "Connection refused");
    auto vorn_form = make_app(LaunchMode::Sample, "form-vorn");
    EXPECT_EQ(vorn_form->form.kind, ConnectionKind::Vorn);
    // In normal launch mode the sample name is not applied, so the app opens on the list.
    auto normal = make_app(LaunchMode::Normal, "form");
    EXPECT_EQ(normal->view, ViewMode(view::List{}));
}

}  // namespace
