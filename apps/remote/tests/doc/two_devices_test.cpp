// Saved connections on two devices, each with its own data and state directories, whose logs
// travel only by file copies (some cut short), with restarts, crashes and reinstalls between.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "doc/connections.h"
#include "vorn/doc/persist.h"
#include "vorn/doc/tests/sync_copy.h"

namespace remote {
namespace {

namespace fs = std::filesystem;
using vorn_ui::doc::Document;
using vorn_ui::persist::Location;
using vorn_ui::persist::Store;
using vorn_ui::persist::testing::copy_logs;
using vorn_ui::persist::testing::TempDir;

ConnectionProfile machine(std::string name) {
    ConnectionProfile p;
    p.id = Uuid::random();
    p.name = std::move(name);
    p.host = "host.lan";
    p.port = 22;
    p.user = "admin";
    return p;
}

struct Device {
    TempDir dir;
    std::unique_ptr<Store> store;
    std::vector<std::string> warnings;

    Location location() const { return {dir.path() / "data", dir.path() / "state"}; }
    fs::path data() const { return location().data_dir; }
    Document& doc() {
        if (!store) {
            auto s = Store::open_at(location(),
                                    [this](std::string_view w) { warnings.emplace_back(w); });
            EXPECT_TRUE(s.has_value()) << s.error();
            store = std::move(*s);
        }
        return store->document();
    }
    void save() { ASSERT_TRUE(store->save().has_value()); }
    void write(const ConnectionProfile& p) {
        write_profile(doc(), p);
        save();
    }
    // The profiles as the list shows them after reading what the folder holds now.
    std::vector<ConnectionProfile> profiles() {
        doc();
        EXPECT_TRUE(store->refresh().has_value());
        auto list = load_profiles(doc());
        std::sort(list.begin(), list.end(),
                  [](const auto& a, const auto& b) { return a.id.to_string() < b.id.to_string(); });
        return list;
    }
    void close() { store.reset(); }
    void crash() {
        close();
        for (const auto& e : fs::directory_iterator(location().state_dir)) {
            if (e.path().extension() == ".closed") fs::remove(e.path());
        }
    }
    // A new installation: both of its directories start empty.
    void reinstall() {
        close();
        fs::remove_all(data());
        fs::remove_all(location().state_dir);
    }
    // A change refused because its actor's sequence was already taken by another change.
    bool refused_anything() const {
        return std::any_of(warnings.begin(), warnings.end(), [](const std::string& w) {
            return w.find("sequence number") != std::string::npos;
        });
    }
};

void sync_both_ways(Device& a, Device& b) {
    copy_logs(a.data(), b.data());
    copy_logs(b.data(), a.data());
}

std::set<std::string> names(const std::vector<ConnectionProfile>& list) {
    std::set<std::string> out;
    for (const auto& p : list) out.insert(p.name);
    return out;
}

// Which of two concurrent connections maps wins depends on the random actor ids, so each shape
// runs often enough to meet both orders.
TEST(TwoDevices, WritesMadeBeforeTheFirstSyncAreAllKept) {
    for (int trial = 0; trial < 8; ++trial) {
        SCOPED_TRACE(trial);
        {
            SCOPED_TRACE("both devices fresh");
            Device a, b;
            a.write(machine("P"));
            b.write(machine("Q"));
            a.close();
            b.close();
            sync_both_ways(a, b);
            EXPECT_EQ(names(a.profiles()), (std::set<std::string>{"P", "Q"}));
            EXPECT_EQ(a.profiles(), b.profiles());
        }
        {
            SCOPED_TRACE("a reinstalled device writes before its first sync");
            Device a, b;
            a.write(machine("P"));
            a.write(machine("R"));
            sync_both_ways(a, b);
            EXPECT_EQ(names(b.profiles()), (std::set<std::string>{"P", "R"}));
            b.reinstall();
            b.write(machine("Q"));
            sync_both_ways(a, b);
            EXPECT_EQ(names(a.profiles()), (std::set<std::string>{"P", "Q", "R"}));
            EXPECT_EQ(a.profiles(), b.profiles());
        }
        {
            SCOPED_TRACE("a write that changes nothing on an empty device");
            Device a, b;
            ConnectionProfile p = machine("P");
            a.write(p);
            rename_profile(b.doc(), p.id, "renamed before it arrived");
            set_favorite_in_document(b.doc(), p.id, true);
            delete_profile(b.doc(), Uuid::random());
            b.save();
            EXPECT_TRUE(b.doc().get_heads().empty());  // nothing was recorded
            sync_both_ways(a, b);
            EXPECT_EQ(a.profiles(), std::vector<ConnectionProfile>{p});
            EXPECT_EQ(b.profiles(), std::vector<ConnectionProfile>{p});
        }
    }
}

// Two documents that each made their own connections map, and their own connection map for one
// id, before they met.
TEST(TwoDevices, EveryConcurrentMapIsReadAndEditedWhereItsEntriesLive) {
    for (int trial = 0; trial < 8; ++trial) {
        Document a, b;
        ConnectionProfile p = machine("P"), q = machine("Q");
        ConnectionProfile shared_a = machine("Shared on a");
        ConnectionProfile shared_b = shared_a;
        shared_a.host = "a.lan";
        shared_b.name = "Shared on b";
        shared_b.host = "b.lan";
        shared_b.favorite = true;
        write_profile(a, p);
        write_profile(a, shared_a);
        write_profile(b, q);
        write_profile(b, shared_b);
        ASSERT_TRUE(a.merge(b).has_value());
        ASSERT_TRUE(b.merge(a).has_value());
        auto list = load_profiles(a);
        ASSERT_EQ(list.size(), 3u);
        EXPECT_EQ(list, load_profiles(b));
        // The shared id is one profile: one device's fields, as both devices see them.
        auto shared = std::find_if(list.begin(), list.end(),
                                   [&](const auto& x) { return x.id == shared_a.id; });
        ASSERT_NE(shared, list.end());
        EXPECT_TRUE(*shared == shared_a || *shared == shared_b);

        // Edits reach every entry, whichever map holds it, and show on both devices.
        rename_profile(a, p.id, "P2");
        rename_profile(b, q.id, "Q2");
        set_favorite_in_document(a, q.id, true);
        rename_profile(b, shared_a.id, "Shared");
        ConnectionProfile edited = *shared;
        edited.name = "Shared";
        edited.user = "root";
        write_profile(a, edited);
        ConnectionProfile fresh = machine("New");
        write_profile(b, fresh);
        ASSERT_TRUE(a.merge(b).has_value());
        ASSERT_TRUE(b.merge(a).has_value());
        list = load_profiles(a);
        EXPECT_EQ(list, load_profiles(b));
        std::set<std::string> got;
        for (const auto& x : list) got.insert(x.name + (x.favorite ? "*" : ""));
        EXPECT_EQ(got, (std::set<std::string>{"P2", "Q2*", "New",
                                              edited.favorite ? "Shared*" : "Shared"}));

        // A delete removes every entry of the id, in every map.
        delete_profile(a, shared_a.id);
        delete_profile(b, q.id);
        ASSERT_TRUE(a.merge(b).has_value());
        ASSERT_TRUE(b.merge(a).has_value());
        EXPECT_EQ(names(load_profiles(a)), (std::set<std::string>{"P2", "New"}));
        EXPECT_EQ(load_profiles(a), load_profiles(b));
    }
}

// Random edits on both devices, copies both ways at random moments (some cut inside a record),
// restarts, crashes and reinstalls; in the end both list the same profiles, and none that was
// made and never deleted is missing.
TEST(TwoDevices, RandomEditsCopiesAndRestartsConverge) {
    for (std::uint32_t seed : {11u, 29u, 4242u}) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
        Device dev[2];
        std::set<Uuid> created, deleted;
        int cuts = 0;
        for (int step = 0; step < 160; ++step) {
            Device& d = dev[pick(2)];
            Device& other = &d == &dev[0] ? dev[1] : dev[0];
            auto visible = load_profiles(d.doc());
            const ConnectionProfile* some =
                visible.empty() ? nullptr : &visible[pick(visible.size())];
            std::size_t r = pick(100);
            if (r < 18) {
                ConnectionProfile p = machine("m" + std::to_string(step));
                d.write(p);
                created.insert(p.id);
            } else if (r < 30 && some) {
                rename_profile(d.doc(), some->id, some->name + "+" + std::to_string(step));
                d.save();
            } else if (r < 38 && some) {
                set_favorite_in_document(d.doc(), some->id, !some->favorite);
                d.save();
            } else if (r < 44 && some) {
                delete_profile(d.doc(), some->id);
                deleted.insert(some->id);
                d.save();
            } else if (r < 56 && some) {
                RemoteAction::UpsertConnection up{some->id,
                                                  some->name,
                                                  "h" + std::to_string(step) + ".lan",
                                                  some->port,
                                                  some->user,
                                                  ConnectionKind::Vnc,
                                                  AuthMethod::Password,
                                                  "g"};
                ASSERT_TRUE(apply_remote_action(up, d.doc()).has_value());
                d.save();
            } else if (r < 76) {
                bool cut = pick(3) == 0;
                copy_logs(d.data(), other.data(),
                          [&](std::size_t from, std::size_t held) -> std::optional<std::size_t> {
                              if (!cut || from <= held + 1) return std::nullopt;
                              ++cuts;
                              return held + 1 + pick(from - held - 1);
                          });
            } else if (r < 84) {
                d.close();
            } else if (r < 90) {
                d.crash();
            } else if (r < 93) {
                // Whatever it had went to the other device first, as a user's sync would do.
                d.close();
                copy_logs(d.data(), other.data());
                d.reinstall();
            } else {
                if (d.store) {
                    ASSERT_TRUE(d.store->refresh().has_value());
                }
            }
        }
        EXPECT_GT(cuts, 0);
        sync_both_ways(dev[0], dev[1]);
        auto first = dev[0].profiles();
        EXPECT_EQ(first, dev[1].profiles());
        dev[0].close();
        EXPECT_EQ(first, dev[0].profiles());  // and after a restart
        std::set<Uuid> listed;
        for (const auto& p : first) listed.insert(p.id);
        for (const Uuid& id : created) {
            if (!deleted.contains(id)) {
                EXPECT_TRUE(listed.contains(id)) << id.to_string();
            }
        }
        EXPECT_FALSE(dev[0].refused_anything());
        EXPECT_FALSE(dev[1].refused_anything());
        // Nothing read is left waiting for history once every copy is whole.
        dev[1].profiles();
        EXPECT_TRUE(dev[0].store->unreadable_files().empty());
        EXPECT_TRUE(dev[1].store->unreadable_files().empty());
    }
}

}  // namespace
}  // namespace remote
