// Two devices, each with its own data and state directories, whose logs travel between them only
// by file copies (some cut short), with crashes, power cuts and odd files in the folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <set>
#include <thread>

#include "vorn/doc/persist.h"
#include "vorn/doc/tests/dump.h"
#include "vorn/doc/tests/sync_copy.h"

namespace vorn_ui::persist {
namespace {

namespace fs = std::filesystem;
using doc::ObjId;
using doc::testing::dump;
using testing::copy_logs;
using testing::file_bytes;
using testing::TempDir;

// A simulated device: one temp folder holding its own data and state folders, every warning its
// stores reported, and at most one open store. The warnings vector is never cleared, so it gathers
// warnings from every open. A store must be open before doc(), put() or crash() is called.
struct Device {
    TempDir dir;
    std::vector<std::string> warnings;
    std::unique_ptr<Store> store;

    // The data and state folders are siblings under the device's temp folder, so two devices never
    // share either one.
    Location location() const { return {dir.path() / "data", dir.path() / "state"}; }
    fs::path data() const { return location().data_dir; }
    // Replaces any store already held, which first destroys the old one.
    Store& open() {
        auto s =
            Store::open_at(location(), [this](std::string_view w) { warnings.emplace_back(w); });
        EXPECT_TRUE(s.has_value()) << s.error();
        store = std::move(*s);
        return *store;
    }
    doc::Document& doc() { return store->document(); }
    // Each put is saved at once, so the key is in the log before the next step. A failing ASSERT
    // here returns only from this helper, not from the test.
    void put(const std::string& key, const std::string& value) {
        ASSERT_TRUE(doc().put(ObjId::root(), key, value).has_value());
        ASSERT_TRUE(store->save().has_value());
    }
    void close() { store.reset(); }
    // Ends like a crash after the last write: nothing marks the log as closed.
    void crash() {
        store.reset();
        // The store is already destroyed here; removing every ".closed" file in the state folder
        // makes the next open treat the last close as unclean.
        for (const auto& e : fs::directory_iterator(location().state_dir)) {
            if (e.path().extension() == ".closed") fs::remove(e.path());
        }
    }
    // Treats any warning about a sequence number or about waiting as a change the store held back;
    // the sync tests expect none.
    bool refused_anything() const {
        for (const auto& w : warnings) {
            if (w.find("sequence number") != std::string::npos ||
                w.find("wait for") != std::string::npos || w.find("waits") != std::string::npos) {
                return true;
            }
        }
        return false;
    }
};

// Comparing as a sorted set makes the checks ignore key order.
std::set<std::string> root_keys(doc::Document& d) {
    auto keys = d.keys(ObjId::root()).value();
    return {keys.begin(), keys.end()};
}

// Copies a's logs to b first, then b's to a, so each side ends up with the other's logs.
void sync_both_ways(Device& a, Device& b) {
    copy_logs(a.data(), b.data());
    copy_logs(b.data(), a.data());
}

TEST(PersistSync, ADamagedStartOfItsOwnLogIsKeptAndPeersTakeWhatFollows) {
    struct Row {
        const char* name;
        std::size_t at;  // byte to change
        std::uint8_t x;  // what to xor it with
    };
    // Header 8 bytes, then each record: u32 length, u32 checksum, payload.
    for (const Row& row : {Row{"header", 2, 0x20}, Row{"checksum of the first record", 12, 0x01},
                           Row{"length claiming more than the file holds", 9, 0x01},
                           Row{"payload of the first record", 20, 0x80}}) {
        // With the 8-byte header, the first record's length is at bytes 8–11, its checksum at
        // 12–15 and its payload from 16. So byte 9 lies inside the length, byte 12 inside the
        // checksum, and byte 20 is the fifth payload byte.
        SCOPED_TRACE(row.name);
        Device a, b;
        a.open();
        for (std::string k : {"one", "two", "three"}) a.put(k, k);
        fs::path old_log = a.store->log_path();
        doc::ActorId old_actor = a.doc().actor_id();
        a.close();
        // b gets the intact log before the damage, so b keeps records that a can no longer read.
        copy_logs(a.data(), b.data());

        auto bytes = file_bytes(old_log);
        bytes[row.at] = static_cast<char>(bytes[row.at] ^ row.x);
        testing::put_file(old_log, bytes);

        a.open();
        // Damage at the start of its own log makes a move to a new actor rather than append after
        // records it cannot read.
        EXPECT_NE(a.doc().actor_id(), old_actor);
        a.put("four", "4");
        a.close();
        EXPECT_EQ(file_bytes(old_log), bytes);  // never cut back or rewritten

        b.open();
        copy_logs(a.data(), b.data());
        ASSERT_TRUE(b.store->refresh().has_value());
        // b already held one, two and three from its intact copy. After the refresh it must also
        // take "four" from a's new log without refusing anything.
        EXPECT_EQ(root_keys(b.doc()), (std::set<std::string>{"four", "one", "three", "two"}));
        EXPECT_FALSE(b.refused_anything());
    }
}

TEST(PersistSync, AfterAPowerCutTheRestartedDeviceNeverReusesASequenceNumber) {
    Device a, b;
    a.open();
    for (std::string k : {"k1", "k2", "k3"}) a.put(k, k);
    fs::path own = a.store->log_path();
    // The log's size after three saves stands for what reached the disk before the cut.
    auto flushed = fs::file_size(own);
    a.put("k4", "written but not yet on the disk");
    copy_logs(a.data(), b.data());  // the sync tool read it from the page cache
    a.crash();
    // The cut drops k4's record from a, while b still holds it from the earlier copy.
    fs::resize_file(own, flushed);  // the power cut loses what was not flushed

    a.open();
    // A restart after an unclean end writes to a new log, so k5 cannot reuse the sequence number
    // that k4 had under the old actor.
    EXPECT_NE(a.store->log_path(), own);
    a.put("k5", "after the restart");
    a.close();
    b.open();
    b.put("b1", "on the other device");
    b.close();
    sync_both_ways(a, b);

    a.open();
    b.open();
    EXPECT_EQ(dump(a.doc()), dump(b.doc()));
    // k4 comes back to a only through b's copy of the old log.
    EXPECT_EQ(root_keys(a.doc()), (std::set<std::string>{"b1", "k1", "k2", "k3", "k4", "k5"}));
    EXPECT_FALSE(a.refused_anything());
    EXPECT_FALSE(b.refused_anything());
}

TEST(PersistSync, ACleanCloseKeepsTheActorAndAnUncleanOneMovesOn) {
    Device a;
    a.open();
    a.put("k", "v");
    doc::ActorId first = a.doc().actor_id();
    a.close();
    a.open();
    // Reopening after a clean close continues with the same actor.
    EXPECT_EQ(a.doc().actor_id(), first);
    a.crash();
    a.open();
    // After a crash the actor changes, but the content stays and nothing is warned.
    EXPECT_NE(a.doc().actor_id(), first);
    EXPECT_EQ(root_keys(a.doc()), (std::set<std::string>{"k"}));
    EXPECT_TRUE(a.warnings.empty());
}

// Reads every byte a child process writes to `fd` until it closes it or `limit` passes.
std::string read_all(int fd, std::chrono::milliseconds limit) {
    std::string out;
    // The deadline is fixed once. The time left is recomputed on each pass, so `limit` bounds the
    // whole read, not each read call.
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        // A timeout or a poll error ends the read with whatever has arrived.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buf[4096];
        ssize_t n = ::read(fd, buf, sizeof buf);
        // A read of 0 means every write end is closed; this happens once the child has died and
        // the parent has closed its own copy.
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

TEST(PersistSync, KilledWhileWritingLosesNoAcknowledgedEdit) {
    Device a, b;
    // A fixed seed makes the kill delays the same on every run.
    std::mt19937 rng(1307);
    // `acknowledged` holds every key whose save some device returned. `made_on_a` holds only the
    // keys written into a's folder.
    std::set<std::string> acknowledged, made_on_a;
    std::size_t by_children = 0;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        int acks[2];
        ASSERT_EQ(::pipe(acks), 0);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child writes a key to the pipe only after save() returns, so every line on the pipe
        // is an edit the store has acknowledged. `_exit` skips destructors, so the child's store
        // never closes cleanly.
        if (pid == 0) {
            ::close(acks[0]);
            auto s = Store::open_at(a.location(), [](std::string_view) {});
            if (!s) ::_exit(2);
            // 100000 edits take far longer than the kill window; the WIFSIGNALED check fails the
            // round if the writer finishes first.
            for (int i = 0; i < 100000; ++i) {
                std::string key = "r" + std::to_string(round) + "-" + std::to_string(i);
                // Value lengths vary with i % 97, for example 3 x's at i = 100, so the records
                // differ in size.
                if (!(*s)->document().put(ObjId::root(), key, std::string(i % 97, 'x'))) _exit(3);
                if (!(*s)->save()) ::_exit(4);
                key += "\n";
                if (::write(acks[1], key.data(), key.size()) < 0) ::_exit(5);
            }
            ::_exit(0);
        }
        ::close(acks[1]);
        // The kill lands at a random moment once the writer is under way.
        std::string text;
        char first = 0;
        pollfd started{acks[0], POLLIN, 0};
        // The parent waits up to 20 s for the first acknowledged byte before timing the kill. That
        // byte starts the first key, so it is kept.
        if (::poll(&started, 1, 20'000) == 1 && ::read(acks[0], &first, 1) == 1) text += first;
        // The delay is 0 to 39 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 40));
        copy_logs(a.data(), b.data());  // often catches a record half written
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended on its own: " << status;
        text += read_all(acks[0], std::chrono::seconds(5));
        ::close(acks[0]);
        // Only lines ending in a newline count, so a key cut off mid-write on the pipe is not
        // taken as acknowledged.
        std::size_t from = 0;
        for (std::size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1) {
            acknowledged.insert(text.substr(from, nl - from));
            made_on_a.insert(text.substr(from, nl - from));
            ++by_children;
        }

        a.open();
        auto keys = root_keys(a.doc());
        // Each key acknowledged in this round and in every earlier round must survive the reopen.
        for (const auto& k : made_on_a) ASSERT_TRUE(keys.contains(k)) << k;
        a.put("a" + std::to_string(round), "after the restart");
        acknowledged.insert("a" + std::to_string(round));
        made_on_a.insert("a" + std::to_string(round));
        a.close();
        b.open();
        b.put("b" + std::to_string(round), "meanwhile");
        acknowledged.insert("b" + std::to_string(round));
        b.close();
        // Syncing only on odd rounds lets the crashed logs of two rounds pile up before each sync.
        if (round % 2) sync_both_ways(a, b);
    }
    ASSERT_GT(by_children, 0u);
    sync_both_ways(a, b);
    a.open();
    b.open();
    EXPECT_EQ(dump(a.doc()), dump(b.doc()));
    auto keys = root_keys(a.doc());
    for (const auto& k : acknowledged) EXPECT_TRUE(keys.contains(k)) << k;
    EXPECT_FALSE(a.refused_anything());
    EXPECT_FALSE(b.refused_anything());
}

TEST(PersistSync, ChangesWaitingForMissingHistoryAreReportedOnceAndNamed) {
    Device a, b, c;
    a.open();
    a.put("a1", "1");
    // This is the log's size after its first record, which later becomes the length copied to b.
    auto after_first = fs::file_size(a.store->log_path());
    a.put("a2", "2");
    a.put("a3", "3");
    a.close();
    copy_logs(a.data(), c.data());
    c.open();
    c.put("c1", "made after a3");
    c.put("c2", "and another");
    fs::path c_log = c.store->log_path();
    c.close();
    // b holds a's log only up to its first record, and c's whole log.
    copy_logs(a.data(), b.data(), [&](std::size_t, std::size_t) { return after_first; });
    testing::put_file(b.data() / c_log.filename(), file_bytes(c_log));

    b.open();
    // c's edits were made after a3, which b lacks, so b shows only a1.
    EXPECT_EQ(root_keys(b.doc()), (std::set<std::string>{"a1"}));
    ASSERT_EQ(b.warnings.size(), 1u);
    // The two changes waiting are c1 and c2.
    EXPECT_TRUE(b.warnings[0].starts_with("2 changes in document log ")) << b.warnings[0];
    EXPECT_NE(b.warnings[0].find(c_log.filename().string()), std::string::npos) << b.warnings[0];
    EXPECT_EQ(b.store->unreadable_files(), (std::vector<std::string>{c_log.filename().string()}));
    EXPECT_NE(b.store->unreadable_notice().value_or("").find(c_log.filename().string()),
              std::string::npos);
    ASSERT_TRUE(b.store->refresh().has_value());
    ASSERT_TRUE(b.store->refresh().has_value());
    EXPECT_EQ(b.warnings.size(), 1u);  // once, not at every refresh

    // Once a's whole log arrives, the waiting changes apply, the refresh reports a change, and the
    // unreadable list and notice clear.
    copy_logs(a.data(), b.data());
    EXPECT_TRUE(b.store->refresh().value());
    EXPECT_EQ(root_keys(b.doc()), (std::set<std::string>{"a1", "a2", "a3", "c1", "c2"}));
    EXPECT_TRUE(b.store->unreadable_files().empty());
    EXPECT_FALSE(b.store->unreadable_notice().has_value());
}

// The damaged folder: one odd item of each kind next to a good log. Opening it must not block,
// must keep every item as it is, and must warn once about each.
TEST(PersistSync, ADamagedFolderOpensKeepsEverythingAndWarnsOncePerItem) {
    Device good_dev, b;
    good_dev.open();
    for (std::string k : {"g1", "g2", "g3", "g4"}) good_dev.put(k, k);
    std::string good_content = dump(good_dev.doc());
    fs::path good_log = good_dev.store->log_path();
    good_dev.close();
    auto good = file_bytes(good_log);
    fs::create_directories(b.data());
    copy_logs(good_dev.data(), b.data());

    // For example, name('1') is 32 '1' characters followed by ".log", which looks like a log file
    // name.
    auto name = [](char c) { return std::string(32, c) + ".log"; };
    struct Item {
        std::string file;
        bool in_notice;  // its content is (partly) missing from the document
    };
    std::vector<Item> items;
    // Other devices' logs with the good log's records; the document dedupes them.
    {
        auto cut = good;
        // Cutting 7 bytes ends the file partway through its last record.
        cut.resize(cut.size() - 7);
        testing::put_file(b.data() / name('1'), cut);
        items.push_back({name('1'), false});  // truncated record: likely still being copied
        auto flipped = good;
        flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x55);
        testing::put_file(b.data() / name('2'), flipped);
        items.push_back({name('2'), true});
        // An empty file warns but stays out of the notice.
        testing::put_file(b.data() / name('3'), {});
        items.push_back({name('3'), false});
        fs::create_directory(b.data() / name('4'));
        items.push_back({name('4'), true});
        fs::create_symlink(b.data() / "nowhere", b.data() / name('5'));
        items.push_back({name('5'), true});
        // A FIFO is a file whose plain open for reading waits for a writer.
        ASSERT_EQ(::mkfifo((b.data() / name('6')).c_str(), 0600), 0);
        items.push_back({name('6'), true});
        testing::put_file(b.data() / name('7'), good);
        ::chmod((b.data() / name('7')).c_str(), 0);
        items.push_back({name('7'), true});
    }
    fs::create_directories(b.location().state_dir);
    // Unreadable only for someone else than root: the store runs as nobody in a child.
    bool as_nobody = ::geteuid() == 0;
    if (as_nobody) {
        for (const auto& p :
             {b.dir.path(), b.data().parent_path(), b.data(), b.location().state_dir}) {
            // 65534 is the id the child switches to, so the store can use the folders after
            // dropping root.
            ASSERT_EQ(::lchown(p.c_str(), 65534, 65534), 0);
        }
        for (const auto& e : fs::directory_iterator(b.data())) {
            // Item 7 stays owned by root with mode 0, so nobody cannot read it.
            if (e.path().filename() != name('7')) ::lchown(e.path().c_str(), 65534, 65534);
        }
    }

    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The store runs in a child so that a hang can be killed. Failures come back through the pipe
    // as lines starting with FAIL.
    if (pid == 0) {
        ::close(report[0]);
        std::string failures;
        auto fail = [&](const std::string& why) { failures += "FAIL " + why + "\n"; };
        // The group id is dropped first, because after setuid the process can no longer change its
        // group.
        if (as_nobody && (::setgid(65534) != 0 || ::setuid(65534) != 0)) fail("cannot be nobody");
        std::vector<std::string> warnings;
        auto s =
            Store::open_at(b.location(), [&](std::string_view w) { warnings.emplace_back(w); });
        if (!s) {
            fail("open failed: " + s.error());
        } else {
            Store& store = **s;
            if (dump(store.document()) != good_content) fail("the good log's content is missing");
            (void)store.refresh();
            // Made while running: the next refresh must not block on it either.
            if (::mkfifo((b.data() / name('8')).c_str(), 0600) != 0) fail("mkfifo");
            (void)store.refresh();
            (void)store.refresh();
            std::vector<std::string> expect_unreadable;
            auto all = items;
            all.push_back({name('8'), true});
            for (const Item& item : all) {
                int n = 0;
                // Each item, including the FIFO made after opening, must be named in exactly one
                // warning across all three refreshes.
                for (const auto& w : warnings) n += w.find(item.file) != std::string::npos;
                if (n != 1) {
                    fail(item.file + " warned " + std::to_string(n) + " times");
                }
                if (item.in_notice) expect_unreadable.push_back(item.file);
            }
            // The total must equal the number of items, so the good log itself adds no warning.
            if (warnings.size() != all.size()) fail(std::to_string(warnings.size()) + " warnings");
            if (store.unreadable_files() != expect_unreadable) fail("wrong unreadable list");
            if (!store.unreadable_notice()) fail("no notice");
            // The warnings are sent back so the parent can check that the child reported
            // something.
            for (const auto& w : warnings) failures += "  warning: " + w + "\n";
        }
        if (::write(report[1], failures.data(), failures.size()) < 0) ::_exit(3);
        ::_exit(0);
    }
    ::close(report[1]);
    std::string failures = read_all(report[0], std::chrono::seconds(20));
    ::close(report[0]);
    int status = 0;
    bool ended = false;
    // After the pipe read, the parent waits up to 200 × 50 ms = 10 s for the child to exit.
    for (int i = 0; i < 200 && !ended; ++i) {
        ended = ::waitpid(pid, &status, WNOHANG) == pid;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!ended) {
        ::kill(pid, SIGKILL);  // blocked on something: the failure is the hang itself
        ::waitpid(pid, &status, 0);
        FAIL() << "opening the damaged folder hung; it reported: " << failures;
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(failures.find("FAIL"), std::string::npos) << failures;
    EXPECT_NE(failures.find("warning"), std::string::npos) << "the child reported nothing";

    // Everything is still there as it was.
    struct stat st {};
    // Each item must still be there with its kind and size as before the open.
    EXPECT_EQ(file_bytes(b.data() / name('2')).size(), good.size());
    EXPECT_EQ(file_bytes(b.data() / name('1')).size(), good.size() - 7);
    EXPECT_EQ(fs::file_size(b.data() / name('3')), 0u);
    EXPECT_TRUE(fs::is_directory(b.data() / name('4')));
    EXPECT_TRUE(fs::is_symlink(b.data() / name('5')));
    ASSERT_EQ(::lstat((b.data() / name('6')).c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ::chmod((b.data() / name('7')).c_str(), 0600);
    EXPECT_EQ(file_bytes(b.data() / name('7')), good);
}

}  // namespace
}  // namespace vorn_ui::persist
