// The published catalogue: what other clients see for each state of the document and the
// session, and what invoking its actions does to the document and the application.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "actions/remote_action.h"
#include "actions/remote_operation.h"
#include "app/catalogue.h"
#include "app/coordinator.h"
#include "app/remote_app.h"
#include "doc/connections.h"
#include "profiles/form.h"
#include "vorn/actions/executor.h"
#include "vorn/ui/endpoint_id.h"
#include "../scoped_env.h"

namespace remote {
namespace {

using vorn_actions::ActionArgs;
using vorn_actions::ActionClass;
using vorn_actions::ActionSpec;
using vorn_actions::Resource;

// REMOTE_LIVE_SESSIONS granted or not for one scope, restored afterwards.
class LiveSessions {
  public:
    // Presence of the variable is what grants: when granted it is set to the empty string, and the
    // coordinator tests show "" reaching Ready just as "yes" does; when not granted, nullopt keeps
    // the variable absent for this scope.
    explicit LiveSessions(bool granted)
        : env_{{"REMOTE_LIVE_SESSIONS", granted ? testing::ScopedEnv::Value("") : std::nullopt}} {}

  private:
    // The override lasts only as long as this member, so a LiveSessions must stay alive across
    // every availability check it is meant to govern, as the per-case object in the connect loop
    // does.
    testing::ScopedEnv env_;
};

// Each call draws a fresh random id, so two profiles built with the same arguments are still
// distinct connections in the document; the port defaults to 22 when not given.
ConnectionProfile profile(std::string name, ConnectionKind kind, std::string host,
                          std::uint16_t port = 22) {
    ConnectionProfile p;
    p.id = Uuid::random();
    p.name = std::move(name);
    p.host = std::move(host);
    p.port = port;
    p.kind = kind;
    // Vorn profiles authenticate by device identity and every other kind by password, so the
    // helper never produces an auth method that mismatches its kind.
    p.auth = kind == ConnectionKind::Vorn ? AuthMethod::DeviceIdentity : AuthMethod::Password;
    return p;
}

// A fixed seed makes every call return the same endpoint string, and that string parses as an
// endpoint, unlike the "not-an-endpoint" host used for the invalid device.
std::string device_endpoint() {
    vorn_ui::fabric::EndpointId::Bytes seed{};
    seed[0] = 7;
    return vorn_ui::fabric::endpoint_from_seed(seed).to_string();
}

// A document holding `profiles` and an application reconciled with it.
struct World {
    vorn_ui::doc::Document document;
    // Built with empty lists: the application learns its profiles only from on_document, so the
    // document is the single source for the catalogue under test.
    RemoteApp app{{}, {}};

    // Profiles are written first and the application is reconciled once afterwards; reversing the
    // order would leave app.profiles empty while the document already held the connections.
    explicit World(const std::vector<ConnectionProfile>& profiles) {
        for (const ConnectionProfile& p : profiles) write_profile(document, p);
        app.on_document(document);
    }
    // The document pointer is passed so the catalogue can read connections from it directly rather
    // than from the in-memory list.
    std::vector<Resource> tree() { return app.resources(&document); }
    // Copies: every rebuild replaces the tree a reference would point into.
    Resource connection(const Uuid& id) {
        const std::vector<Resource> now = tree();
        // Resources are found by the id "remote.connection:" plus the profile's uuid text; a
        // missing one throws so the test fails at the lookup instead of dereferencing null.
        const Resource* r = vorn_actions::find_resource(now, "remote.connection:" + id.to_string());
        if (r == nullptr) throw std::runtime_error("no resource for " + id.to_string());
        return *r;
    }
    std::optional<Resource> session(const Uuid& id) {
        const std::vector<Resource> now = tree();
        // Unlike connection, absence is an expected outcome here, so it is reported as nullopt for
        // tests that assert a session resource is gone.
        const Resource* r = vorn_actions::find_resource(now, "remote.session:" + id.to_string());
        if (r == nullptr) return std::nullopt;
        return *r;
    }
    // Runs an action as the platform does with a document edit.
    void apply(const ActionSpec& action, const ActionArgs& args = {}) {
        // invoke turns the arguments into the encoded action and rejects arguments of the wrong
        // type, as the rename test shows with a number.
        auto encoded = action.invoke(args);
        ASSERT_TRUE(encoded.has_value()) << encoded.error();
        // Only remote document actions are dispatched here; operations such as Connect would not
        // be handled by handle_remote_action.
        ASSERT_EQ(encoded->action_type, kRemoteActionType);
        // The edit is applied under the document's own actor id, as a local edit would be.
        auto receipt = vorn_actions::executor::dispatch_by(document, handle_remote_action, *encoded,
                                                           document.actor_id());
        ASSERT_TRUE(receipt.has_value()) << receipt.error().display();
        // Reconciling after every edit keeps app.profiles in step with the document, which later
        // assertions on app.profiles rely on.
        app.on_document(document);
    }
};

// Ids come back in published order, and the tests index actions by position (connect at 1, rename
// at 2, favourite at 3), so this order is part of what is checked.
std::vector<std::string> action_ids(const Resource& r) {
    std::vector<std::string> ids;
    for (const ActionSpec& a : r.actions()) ids.push_back(a.id());
    return ids;
}

TEST(CatalogueTest, EmptyDocumentHasOnlyTheRootAndItsViewActions) {
    World world({});
    const std::vector<Resource> tree = world.tree();
    ASSERT_EQ(tree.size(), 1u);
    const Resource& root = tree[0];
    EXPECT_EQ(root.id(), "remote.connections");
    EXPECT_EQ(root.kind(), "remote.connection-list");
    EXPECT_EQ(root.label(), "Remote connections");
    EXPECT_TRUE(root.children().empty());
    // The root publishes exactly two actions, "open" first and "new" second; the payload checks
    // below depend on that order.
    ASSERT_EQ(action_ids(root), (std::vector<std::string>{"open", "new"}));
    EXPECT_EQ(root.actions()[0].label(), "Show connections");
    EXPECT_EQ(root.actions()[1].label(), "New connection");
    for (const ActionSpec& a : root.actions()) EXPECT_EQ(a.action_class(), ActionClass::View);
    // Each view payload is the JSON string of its operation's name, with its quotes.
    EXPECT_EQ(root.actions()[0].encoded()->payload, "\"ShowConnections\"");
    EXPECT_EQ(root.actions()[1].encoded()->payload, "\"NewConnectionForm\"");
}

TEST(CatalogueTest, ConnectionResourcesFollowTheDocumentWithTheirFiveActions) {
    ConnectionProfile named = profile("Lab router", ConnectionKind::Ssh, "10.0.0.1");
    // A name of only spaces, a no-break space and a tab counts as blank, so this resource is
    // labelled by its host "nas.local" instead.
    ConnectionProfile blank = profile(" \u00a0\t", ConnectionKind::Vnc, "nas.local", 5900);
    World world({named, blank});
    // The in-memory list may lag behind; the catalogue reads the document afresh.
    world.app.profiles.clear();
    // The tree is built after the in-memory list was emptied, yet both connections appear, which
    // shows the catalogue reads the document rather than app.profiles.
    const std::vector<Resource> tree = world.tree();
    const auto& children = tree[0].children();
    ASSERT_EQ(children.size(), 2u);
    const std::vector<ConnectionProfile> stored = load_profiles(world.document);
    // Children follow the order in which load_profiles returns the stored profiles.
    for (std::size_t i = 0; i < stored.size(); ++i) {
        EXPECT_EQ(children[i].id(), "remote.connection:" + stored[i].id.to_string());
    }

    const Resource lab = world.connection(named.id);
    EXPECT_EQ(lab.kind(), "remote.connection");
    EXPECT_EQ(lab.label(), "Lab router");
    EXPECT_EQ(world.connection(blank.id).label(), "nas.local");
    ASSERT_EQ(action_ids(lab),
              (std::vector<std::string>{"open", "connect", "rename", "favorite", "delete"}));
    const auto& a = lab.actions();
    EXPECT_EQ(a[0].label(), "Open connection settings");
    EXPECT_EQ(a[0].action_class(), ActionClass::View);
    // "open" carries the EditConnection operation, while "delete" below carries a document action,
    // so the two are dispatched along different paths.
    EXPECT_EQ(*a[0].encoded(), encode_operation(RemoteOperation::EditConnection{named.id}));
    EXPECT_EQ(*a[1].encoded(), encode_operation(RemoteOperation::Connect{named.id}));
    EXPECT_EQ(a[1].contract_tags(), (std::vector<std::string>{"network", "session"}));
    EXPECT_EQ(a[2].label(), "Rename connection");
    ASSERT_EQ(a[2].params().size(), 1u);
    EXPECT_EQ(a[2].params()[0].name, "value");
    EXPECT_EQ(a[2].params()[0].label, "New name");
    EXPECT_EQ(a[2].params()[0].hint, "connection name");
    EXPECT_EQ(a[4].label(), "Delete connection");
    EXPECT_TRUE(a[4].is_destructive());
    EXPECT_EQ(*a[4].encoded(), encode_action(RemoteAction::DeleteConnection{named.id}));
    // Index 0 is the view action checked above; every later action is an effect, only "delete" is
    // destructive and only "connect" may carry a description.
    for (std::size_t i = 1; i < a.size(); ++i) {
        EXPECT_EQ(a[i].action_class(), ActionClass::Effect) << a[i].id();
        EXPECT_EQ(a[i].is_destructive(), i == 4) << a[i].id();
        EXPECT_FALSE(a[i].description().has_value() && i != 1) << a[i].id();
    }
}

TEST(CatalogueTest, ConnectAvailabilityFollowsKindProfileAndEnvironment) {
    ConnectionProfile ssh = profile("ssh", ConnectionKind::Ssh, "10.0.0.1");
    ConnectionProfile vnc = profile("vnc", ConnectionKind::Vnc, "10.0.0.2", 5900);
    ConnectionProfile rdp = profile("rdp", ConnectionKind::Rdp, "10.0.0.3", 3389);
    ConnectionProfile device = profile("device", ConnectionKind::Vorn, device_endpoint(), 0);
    ConnectionProfile bad_device = profile("bad", ConnectionKind::Vorn, "not-an-endpoint", 0);
    World world({ssh, vnc, rdp, device, bad_device});

    struct Case {
        const ConnectionProfile& p;
        bool granted;
        std::string reason;  // empty: available
        std::string message;
    };
    // The fallback "(none)" marks a profile with no compatibility issue; the assertion after the
    // case list makes sure bad_text is a real message before cases compare against it.
    const std::string bad_text = compatibility_issue(bad_device).value_or("(none)");
    // The device opens without the grant, RDP stays unavailable whether granted or not, and the
    // malformed device endpoint is invalid even when granted.
    const std::vector<Case> cases = {
        {ssh, false, "live_session_capability_required",
         std::string(availability_message(Availability::CapabilityRequired, ConnectionKind::Ssh))},
        {vnc, false, "live_session_capability_required",
         std::string(availability_message(Availability::CapabilityRequired, ConnectionKind::Vnc))},
        {device, false, "", ""},
        {ssh, true, "", ""},
        {vnc, true, "", ""},
        {rdp, false, "transport_backend_unavailable",
         std::string(availability_message(Availability::BackendUnavailable, ConnectionKind::Rdp))},
        {rdp, true, "transport_backend_unavailable",
         std::string(availability_message(Availability::BackendUnavailable, ConnectionKind::Rdp))},
        {bad_device, true, "invalid_connection_profile", bad_text},
    };
    ASSERT_NE(bad_text, "(none)");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.p.name + (c.granted ? " granted" : " not granted"));
        // Setting the environment inside the loop and rebuilding the tree on the next line shows
        // that connect's availability is computed at each build, not cached from when the World
        // was created.
        LiveSessions live(c.granted);
        const ActionSpec connect = world.connection(c.p.id).actions()[1];
        ASSERT_EQ(connect.id(), "connect");
        // Availability is computed independently here; the description is always the fixed
        // sentence followed by the matching availability message, ready or not.
        const Availability availability = connection_availability(c.p);
        EXPECT_EQ(connect.description(),
                  "Open a live session to this saved connection. " +
                      std::string(availability_message(availability, c.p.kind)));
        if (c.reason.empty()) {
            EXPECT_FALSE(connect.unavailability().has_value());
        } else {
            ASSERT_TRUE(connect.unavailability().has_value());
            EXPECT_EQ(connect.unavailability()->reason_code, c.reason);
            EXPECT_EQ(connect.unavailability()->message, c.message);
        }
    }
}

TEST(CatalogueTest, FavouriteAndRenameGoThroughTheDocument) {
    ConnectionProfile p = profile("Lab", ConnectionKind::Ssh, "lab.example");
    World world({p});

    EXPECT_EQ(world.connection(p.id).actions()[3].label(), "Add to favourites");
    // Applying the favourite action toggles the flag in the document; the next build then offers
    // the opposite label.
    world.apply(world.connection(p.id).actions()[3]);
    EXPECT_TRUE(load_profiles(world.document)[0].favorite);
    const ActionSpec flipped = world.connection(p.id).actions()[3];
    EXPECT_EQ(flipped.label(), "Remove from favourites");
    // After the flip the encoded action asks for favorite=false, so each build encodes the target
    // state rather than a toggle.
    EXPECT_EQ(*flipped.encoded(), encode_action(RemoteAction::SetFavorite{p.id, false}));
    world.apply(flipped);
    EXPECT_FALSE(load_profiles(world.document)[0].favorite);
    EXPECT_EQ(world.connection(p.id).actions()[3].label(), "Add to favourites");

    ActionArgs named;
    named.set("value", "Lab 2");
    world.apply(world.connection(p.id).actions()[2], named);
    EXPECT_EQ(load_profiles(world.document)[0].name, "Lab 2");
    // The in-memory list changes too, because apply reconciles the application after each edit.
    EXPECT_EQ(world.app.profiles[0].name, "Lab 2");

    // No argument renames to the empty text; the resource is then labelled by its host.
    world.apply(world.connection(p.id).actions()[2]);
    EXPECT_EQ(load_profiles(world.document)[0].name, "");
    EXPECT_EQ(world.connection(p.id).label(), "lab.example");

    ActionArgs wrong;
    // A number where text is expected is rejected by invoke itself, before anything reaches the
    // document.
    wrong.set("value", 42);
    auto refused = world.connection(p.id).actions()[2].invoke(wrong);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "parameter `value` must be text");
}

TEST(CatalogueTest, SessionResourceFollowsTheOpenSession) {
    // Granted for the whole test so SSH and VNC connections are ready alongside the device.
    LiveSessions live(true);
    ConnectionProfile ssh = profile("", ConnectionKind::Ssh, "10.0.0.1");
    ConnectionProfile vnc = profile("Desk", ConnectionKind::Vnc, "127.0.0.1", 1);
    ConnectionProfile device = profile("Studio", ConnectionKind::Vorn, device_endpoint(), 0);
    World world({ssh, vnc, device});
    EXPECT_EQ(world.tree()[0].children().size(), 3u);

    // A session that is not SSH lists send-text, unavailable, and no host-key action.
    for (const ConnectionProfile* p : {&vnc, &device}) {
        SCOPED_TRACE(p->name);
        // Opening a session records its profile in session_connection, which the session resource
        // is keyed by.
        connect(world.app, p->id);
        ASSERT_EQ(world.app.session_connection, p->id);
        const std::optional<Resource> s = world.session(p->id);
        ASSERT_TRUE(s.has_value());
        // The session resource is added after the connection resources, as the last child of the
        // root.
        EXPECT_EQ(world.tree()[0].children().back().id(), s->id());
        EXPECT_EQ(s->kind(), "remote.session");
        EXPECT_EQ(s->label(), p->name + " session");
        ASSERT_EQ(action_ids(*s), (std::vector<std::string>{"disconnect", "send-text"}));
        EXPECT_EQ(s->actions()[0].label(), "Disconnect session");
        EXPECT_EQ(*s->actions()[0].encoded(), encode_operation(RemoteOperation::Disconnect{p->id}));
        const ActionSpec& send = s->actions()[1];
        EXPECT_EQ(send.contract_tags(), (std::vector<std::string>{"remote-input", "session"}));
        ASSERT_TRUE(send.unavailability().has_value());
        // Send-text is published but marked unavailable for non-SSH sessions, yet invoking it
        // still encodes a SendText operation, as checked below.
        EXPECT_EQ(send.unavailability()->reason_code, "terminal_not_connected");
        EXPECT_EQ(send.unavailability()->message, "Text input requires a connected SSH terminal");
        ASSERT_EQ(send.params().size(), 1u);
        EXPECT_EQ(send.params()[0].description, "Text to deliver to the connected SSH terminal");
        EXPECT_EQ(send.params()[0].hint, "command or text");
        ActionArgs text;
        text.set("text", "ls\n");
        auto encoded = send.invoke(text);
        ASSERT_TRUE(encoded.has_value());
        EXPECT_EQ(*encoded, encode_operation(RemoteOperation::SendText{p->id, "ls\n"}));
        // Ending the session before the next iteration makes each connect start from no session.
        world.app.end_session();
    }

    // A blank name keeps its empty text before " session".
    world.app.session = session::Preview{SessionStatus::connected()};
    world.app.session_connection = ssh.id;
    const std::optional<Resource> s = world.session(ssh.id);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->label(), " session");

    // A session whose profile left the in-memory list has no resource.
    world.app.profiles.clear();
    EXPECT_FALSE(world.session(ssh.id).has_value());
    EXPECT_EQ(world.tree()[0].children().size(), 3u);
}

TEST(CatalogueTest, OperationsCarryTheirClassToTheHooks) {
    LiveSessions live(false);
    ConnectionProfile rdp = profile("Old", ConnectionKind::Rdp, "10.0.0.3", 3389);
    World world({rdp});
    const Resource r = world.connection(rdp.id);

    const ActionSpec& open = r.actions()[0];
    // The action class is passed to the hook as its integer value together with the encoded type
    // and payload, as a platform caller would.
    auto outcome =
        world.app.execute_operation(static_cast<int>(open.action_class()),
                                    open.encoded()->action_type, open.encoded()->payload);
    // The view operation completes at once and moves the application to the edit form for that
    // profile.
    EXPECT_TRUE(std::holds_alternative<vorn_ui::app::Done>(outcome));
    EXPECT_EQ(world.app.view, ViewMode(view::EditForm{rdp.id}));

    // The same payload under the other class is refused.
    auto refused =
        world.app.execute_operation(static_cast<int>(ActionClass::Effect),
                                    open.encoded()->action_type, open.encoded()->payload);
    ASSERT_TRUE(std::holds_alternative<vorn_ui::app::OperationFailed>(refused));
    EXPECT_EQ(std::get<vorn_ui::app::OperationFailed>(refused).text,
              "remote operation kind does not match its declared contract");

    const ActionSpec& connect_action = r.actions()[1];
    // Without the live grant, the RDP connect fails at begin_operation with exactly the message
    // published as the action's unavailability, so clients see the same reason either way.
    auto begun = world.app.begin_operation({}, static_cast<int>(connect_action.action_class()),
                                           connect_action.encoded()->action_type,
                                           connect_action.encoded()->payload);
    ASSERT_TRUE(std::holds_alternative<vorn_ui::app::OperationFailed>(begun));
    EXPECT_EQ(std::get<vorn_ui::app::OperationFailed>(begun).text,
              connect_action.unavailability()->message);
}

}  // namespace
}  // namespace remote
