#include "vorn/doc/persist.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>

#include "vorn/doc/bound_dispatch.h"
#include "vorn/doc/tests/dump.h"

namespace vorn_ui::persist {
namespace {

namespace fs = std::filesystem;
using doc::ObjId;
using doc::ObjType;
using doc::testing::dump;

class TempDir {
  public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "vorn-doc-XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data());
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }
    Location location() const { return {path_ / "data" / "connections", path_ / "state"}; }

  private:
    fs::path path_;
};

struct Collected {
    std::vector<std::string> warnings;
    Store::WarningSink sink() {
        return [this](std::string_view w) { warnings.emplace_back(w); };
    }
};

std::unique_ptr<Store> open_store(const Location& loc, Collected& c) {
    auto s = Store::open_at(loc, c.sink());
    EXPECT_TRUE(s.has_value()) << s.error();
    return std::move(*s);
}

std::vector<std::uint8_t> read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& p, std::span<const std::uint8_t> bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

void put_str(doc::Document& d, std::string_view key, std::string value) {
    ASSERT_TRUE(d.put(ObjId::root(), key, std::move(value)).has_value());
}

TEST(Persist, ReopenGivesTheSameContentHeadsAndActorInPrivateFiles) {
    TempDir tmp;
    Collected c;
    std::string content;
    std::vector<doc::ChangeHash> heads;
    doc::ActorId actor{};
    fs::path log;
    {
        auto s = open_store(tmp.location(), c);
        auto& d = s->document();
        auto t = d.put_object(ObjId::root(), "name", ObjType::Text).value();
        ASSERT_TRUE(d.splice_text(t, 0, 0, "Build Box").has_value());
        d.commit();
        put_str(d, "host", "build.lab.example");
        ASSERT_TRUE(s->save().has_value());
        ASSERT_TRUE(doc::splice_text_diffed(d, t, "Build Boxes").has_value());
        ASSERT_TRUE(s->save().has_value());
        content = dump(d);
        heads = d.get_heads();
        actor = d.actor_id();
        log = s->log_path();
    }
    EXPECT_EQ(fs::status(tmp.location().data_dir).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(tmp.location().state_dir).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(log).permissions(), fs::perms::owner_read | fs::perms::owner_write);

    auto s = open_store(tmp.location(), c);
    EXPECT_EQ(dump(s->document()), content);
    EXPECT_EQ(s->document().get_heads(), heads);
    EXPECT_EQ(s->document().actor_id(), actor);  // the device keeps its actor across restarts
    EXPECT_TRUE(c.warnings.empty());
    // Continuing the same actor's log after a restart works and survives another reopen.
    put_str(s->document(), "user", "admin");
    ASSERT_TRUE(s->save().has_value());
    content = dump(s->document());
    s.reset();
    EXPECT_EQ(dump(open_store(tmp.location(), c)->document()), content);

    // The same state directory on another machine (restored from a backup) must not reuse this
    // device's actor, or two devices would append to one log.
    std::string moved = doc::to_hex(actor) + " 0123456789abcdef0123456789abcdef\n";
    write_file(tmp.location().state_dir / "actor-0",
               std::span(reinterpret_cast<const std::uint8_t*>(moved.data()), moved.size()));
    auto elsewhere = open_store(tmp.location(), c);
    EXPECT_NE(elsewhere->document().actor_id(), actor);
    EXPECT_EQ(dump(elsewhere->document()), content);
}

TEST(Persist, ATornOrCorruptTailIsSkippedWithAWarning) {
    TempDir tmp;
    Collected c;
    fs::path log;
    std::string after_two;
    {
        auto s = open_store(tmp.location(), c);
        for (std::string v : {"one", "two", "three"}) {
            put_str(s->document(), v, v);
            ASSERT_TRUE(s->save().has_value());
            if (v == "two") after_two = dump(s->document());
        }
        log = s->log_path();
    }
    auto bytes = read_file(log);
    auto whole = bytes;

    // Cut in the middle of the last record: the first two survive and the file stays as it is
    // (another device may hold the whole record); new edits go to a new actor's log, where the
    // next open finds them.
    bytes.resize(bytes.size() - 5);
    write_file(log, bytes);
    {
        auto s = open_store(tmp.location(), c);
        EXPECT_EQ(dump(s->document()), after_two);
        EXPECT_NE(s->log_path(), log);
        ASSERT_EQ(c.warnings.size(), 1u);
        EXPECT_NE(c.warnings[0].find("incomplete record"), std::string::npos) << c.warnings[0];
        put_str(s->document(), "four", "four");
        ASSERT_TRUE(s->save().has_value());
    }
    EXPECT_EQ(read_file(log), bytes);
    c.warnings.clear();
    {
        auto s = open_store(tmp.location(), c);
        ASSERT_EQ(c.warnings.size(), 1u);  // the old log is still cut short
        EXPECT_EQ(s->document().keys(ObjId::root()).value(),
                  (std::vector<std::string>{"four", "one", "two"}));
    }

    // Another actor's log with a flipped byte in its last record: the good records apply.
    c.warnings.clear();
    whole[whole.size() - 2] ^= 0x40;
    std::string other_name = std::string(32, 'a') + ".log";
    // Rewrite the bytes under another actor's name: the records name their own actor, so the
    // file name does not matter to the document.
    TempDir tmp2;
    fs::create_directories(tmp2.location().data_dir);
    write_file(tmp2.location().data_dir / other_name, whole);
    auto s = open_store(tmp2.location(), c);
    EXPECT_EQ(dump(s->document()), after_two);
    ASSERT_EQ(c.warnings.size(), 1u);
    EXPECT_NE(c.warnings[0].find("checksum"), std::string::npos) << c.warnings[0];
    // A refresh does not warn about the same damage again.
    EXPECT_FALSE(s->refresh().value());
    EXPECT_EQ(c.warnings.size(), 1u);
}

TEST(Persist, ADamagedRecordInItsOwnLogMovesTheDeviceToANewActor) {
    TempDir tmp;
    Collected c;
    fs::path log;
    doc::ActorId old_actor{};
    std::string after_one;
    {
        auto s = open_store(tmp.location(), c);
        put_str(s->document(), "one", "1");
        ASSERT_TRUE(s->save().has_value());
        after_one = dump(s->document());
        put_str(s->document(), "two", "2");
        ASSERT_TRUE(s->save().has_value());
        log = s->log_path();
        old_actor = s->document().actor_id();
    }
    auto bytes = read_file(log);
    bytes[bytes.size() - 3] ^= 0x01;  // inside the last, once complete, record
    write_file(log, bytes);
    std::string after_three;
    {
        auto s = open_store(tmp.location(), c);
        EXPECT_EQ(dump(s->document()), after_one);
        EXPECT_NE(s->document().actor_id(), old_actor);
        EXPECT_FALSE(c.warnings.empty());
        put_str(s->document(), "three", "3");
        ASSERT_TRUE(s->save().has_value());
        after_three = dump(s->document());
    }
    EXPECT_EQ(read_file(log), bytes);  // the damaged log is left for whoever already read it
    auto s = open_store(tmp.location(), c);
    EXPECT_EQ(dump(s->document()), after_three);
}

TEST(Persist, TwoDocumentsOnOneDirectorySeeEachOthersEdits) {
    TempDir tmp;
    Collected c;
    auto a = open_store(tmp.location(), c);
    auto b = open_store(tmp.location(), c);  // a second instance: it must take its own actor
    ASSERT_NE(a->document().actor_id(), b->document().actor_id());
    ASSERT_NE(a->log_path(), b->log_path());
    ASSERT_GE(b->watch_fd(), 0);
    EXPECT_FALSE(b->refresh().value());

    put_str(a->document(), "from_a", "1");
    ASSERT_TRUE(a->save().has_value());
    pollfd p{b->watch_fd(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 1000), 1);  // the event loop would wake
    EXPECT_TRUE(b->refresh().value());
    EXPECT_TRUE(b->document().get(ObjId::root(), "from_a").value().has_value());
    EXPECT_FALSE(b->refresh().value());
    EXPECT_EQ(::poll(&p, 1, 0), 0);  // refresh drained the notifications

    // Concurrent edits on both sides converge through the directory.
    put_str(a->document(), "k", "a");
    put_str(b->document(), "k", "b");
    ASSERT_TRUE(a->save().has_value());
    ASSERT_TRUE(b->save().has_value());
    EXPECT_TRUE(a->refresh().value());
    EXPECT_TRUE(b->refresh().value());
    EXPECT_EQ(dump(a->document()), dump(b->document()));
    EXPECT_EQ(a->document().get_heads(), b->document().get_heads());

    // A third opener sees everything both wrote.
    auto third = open_store(tmp.location(), c);
    EXPECT_EQ(dump(third->document()), dump(a->document()));
    EXPECT_TRUE(c.warnings.empty());
}

TEST(Persist, LogsReplacedOrRemovedBySyncToolsLoseNothing) {
    TempDir tmp;
    Collected c;
    auto a = open_store(tmp.location(), c);
    auto b = open_store(tmp.location(), c);
    put_str(a->document(), "one", "1");
    ASSERT_TRUE(a->save().has_value());
    ASSERT_TRUE(b->refresh().value());

    // A sync tool delivers a newer copy of a's log by writing a new file and renaming it over
    // the old one: b notices the new file and reads it from the start.
    put_str(a->document(), "two", "2");
    ASSERT_TRUE(a->save().has_value());
    auto bytes = read_file(a->log_path());
    fs::path staged = tmp.path() / "staged";
    write_file(staged, bytes);
    fs::rename(staged, a->log_path());
    EXPECT_TRUE(b->refresh().value());
    EXPECT_EQ(dump(b->document()), dump(a->document()));

    // a's own log is deleted while it runs: the next change rewrites it whole.
    fs::remove(a->log_path());
    put_str(a->document(), "three", "3");
    ASSERT_TRUE(a->save().has_value());
    ASSERT_EQ(c.warnings.size(), 1u);
    EXPECT_NE(c.warnings[0].find("rewrote"), std::string::npos) << c.warnings[0];
    std::string content = dump(a->document());
    a.reset();
    EXPECT_TRUE(b->refresh().value());
    EXPECT_EQ(dump(b->document()), content);
    EXPECT_EQ(dump(open_store(tmp.location(), c)->document()), content);
}

// What a start without a checkpoint shows for the logs in `data`: they are copied to a fresh
// folder with a fresh state folder and replayed from their first record.
std::string replayed(const fs::path& data) {
    TempDir elsewhere;
    Location loc = elsewhere.location();
    fs::create_directories(loc.data_dir);
    for (const auto& f : fs::directory_iterator(data)) {
        if (f.path().extension() == ".log")
            fs::copy_file(f.path(), loc.data_dir / f.path().filename());
    }
    Collected quiet;
    return dump(open_store(loc, quiet)->document());
}

fs::path checkpoint_file(const Location& loc) {
    return loc.state_dir / "actor-0.checkpoint";
}

bool warned(const Collected& c, std::string_view what) {
    return std::any_of(c.warnings.begin(), c.warnings.end(),
                       [&](const std::string& w) { return w.find(what) != std::string::npos; });
}

// Two devices' folders, with a's log carried to b and b's to a by file copies.
TEST(Persist, AStartFromTheCheckpointReadsOnlyWhatTheLogsGainedAndMergesWithFullLogs) {
    TempDir da, db;
    Collected c;
    const Location a = da.location(), b = db.location();
    fs::path b_log;
    auto carry = [](const fs::path& log, const Location& to) {
        auto staged = to.data_dir / "staged";
        write_file(staged, read_file(log));
        fs::rename(staged, to.data_dir / log.filename());  // a new file, as sync tools write
    };
    {
        auto sa = open_store(a, c);
        put_str(sa->document(), "one", "1");
        put_str(sa->document(), "two", "2");
        ASSERT_TRUE(sa->save().has_value());
        auto sb = open_store(b, c);
        carry(sa->log_path(), b);
        ASSERT_TRUE(sb->refresh().value());
        put_str(sb->document(), "three", "3");
        ASSERT_TRUE(sb->save().has_value());
        put_str(sb->document(), "thrice", "3");
        ASSERT_TRUE(sb->save().has_value());
        b_log = sb->log_path();
    }
    ASSERT_TRUE(fs::exists(checkpoint_file(a))) << "a clean close leaves a checkpoint";
    carry(b_log, a);
    {
        auto sa = open_store(a, c);  // b's log is new to the checkpoint: read whole
        EXPECT_EQ(sa->document().keys(ObjId::root()).value(),
                  (std::vector<std::string>{"one", "three", "thrice", "two"}));
    }
    {
        auto sb = open_store(b, c);
        put_str(sb->document(), "four", "4");
        ASSERT_TRUE(sb->save().has_value());
    }
    carry(b_log, a);  // b's full log again, longer, as a new file
    // Damage in the part of b's log a has read already (its first record's checksum): a start
    // from the checkpoint does not read it again, so it neither warns nor loses what it held.
    auto bytes = read_file(a.data_dir / b_log.filename());
    bytes[12] ^= 0x01;
    write_file(a.data_dir / b_log.filename(), bytes);
    std::string content;
    {
        auto sa = open_store(a, c);
        content = dump(sa->document());
        EXPECT_EQ(sa->document().keys(ObjId::root()).value(),
                  (std::vector<std::string>{"four", "one", "three", "thrice", "two"}));
        EXPECT_TRUE(c.warnings.empty()) << c.warnings.front();
        // The own log, removed while running, is rewritten whole: also the records the
        // checkpoint held as state only.
        fs::remove(sa->log_path());
        put_str(sa->document(), "five", "5");
        ASSERT_TRUE(sa->save().has_value());
        content = dump(sa->document());
    }
    bytes[12] ^= 0x01;
    write_file(a.data_dir / b_log.filename(), bytes);
    EXPECT_EQ(replayed(a.data_dir), content);
}

TEST(Persist, ACheckpointTheFolderNoLongerMatchesIsIgnored) {
    struct Row {
        const char* name;
        std::function<void(const Location&, const fs::path& other_log)> spoil;
        const char* warning;  // nullptr: ignored without a word
    };
    const std::vector<Row> rows = {
        {"damaged checkpoint",
         [](const Location& loc, const fs::path&) {
             auto bytes = read_file(checkpoint_file(loc));
             bytes[bytes.size() / 2] ^= 0x40;
             write_file(checkpoint_file(loc), bytes);
         },
         "ignored the document checkpoint"},
        {"not a checkpoint",
         [](const Location& loc, const fs::path&) {
             write_file(checkpoint_file(loc), std::vector<std::uint8_t>{'x'});
         },
         "ignored the document checkpoint"},
        {"another device's log cut short (a power cut there)",
         [](const Location&, const fs::path& other) {
             fs::resize_file(other, fs::file_size(other) - 30);
         },
         nullptr},
        {"another device's log removed",
         [](const Location&, const fs::path& other) { fs::remove(other); }, nullptr},
        {"another device's log rewritten with other records",
         [](const Location&, const fs::path& other) {
             doc::Document forked;
             EXPECT_TRUE(forked.put(ObjId::root(), "forked", std::string("y")).has_value());
             auto bytes = log_header();
             for (const auto& ch : forked.get_changes()) {
                 auto rec = log_record(doc::encode_change(ch));
                 bytes.insert(bytes.end(), rec.begin(), rec.end());
             }
             write_file(other, bytes);
         },
         nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir tmp;
        Collected c;
        const Location loc = tmp.location();
        fs::path other;
        {
            auto writer = open_store(loc, c);
            auto reader = open_store(loc, c);  // another slot: another device's log to read
            for (int i = 0; i < 5; ++i) put_str(writer->document(), "k" + std::to_string(i), "v");
            ASSERT_TRUE(writer->save().has_value());
            ASSERT_TRUE(reader->refresh().value());
            put_str(reader->document(), "own", "o");
            ASSERT_TRUE(reader->save().has_value());
            other = writer->log_path();
            writer.reset();
        }
        ASSERT_TRUE(fs::exists(checkpoint_file(loc)));
        row.spoil(loc, other);
        const std::string want = replayed(loc.data_dir);
        c.warnings.clear();
        auto s = open_store(loc, c);
        EXPECT_EQ(dump(s->document()), want);
        EXPECT_EQ(warned(c, "checkpoint"), row.warning != nullptr);
        if (row.warning) {
            EXPECT_TRUE(warned(c, row.warning));
        }
    }
}

// A program ended without closing (a crash, kill -9) after a long first start still leaves
// the checkpoint that spares the next start the replay: it is written once the window is up.
TEST(Persist, AStartThatReplayedALotLeavesACheckpointBeforeItCloses) {
    TempDir tmp;
    const Location loc = tmp.location();
    fs::create_directories(loc.data_dir);
    doc::Document other;
    auto bytes = log_header();
    for (int i = 0; i < 2100; ++i) {
        put_str(other, "k" + std::to_string(i % 50), std::to_string(i));
        other.commit();
    }
    for (const auto& ch : other.get_changes()) {
        auto rec = log_record(doc::encode_change(ch));
        bytes.insert(bytes.end(), rec.begin(), rec.end());
    }
    const fs::path log = loc.data_dir / (doc::to_hex(other.actor_id()) + ".log");
    write_file(log, bytes);

    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        auto s = Store::open_at(loc, [](std::string_view) {});
        if (!s) ::_exit(2);
        if (fs::exists(checkpoint_file(loc))) ::_exit(3);  // not while the window is made
        (*s)->maintain();
        ::_exit(fs::exists(checkpoint_file(loc)) ? 0 : 4);  // no destructor, no clean close
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    // Damage early in the log: a start from the checkpoint does not read that part again.
    bytes[8 + 8 + 3] ^= 0x10;
    write_file(log, bytes);
    Collected c;
    auto s = open_store(loc, c);
    EXPECT_TRUE(c.warnings.empty()) << c.warnings.front();
    EXPECT_EQ(dump(s->document()), dump(other));
}

TEST(Persist, DefaultLocationFollowsTheXdgVariables) {
    struct Row {
        const char* home;
        const char* data;
        const char* state;
        std::string want_data, want_state;  // empty: an error
    };
    std::vector<Row> rows = {
        {"/h", "/d", "/s", "/d/vorn/remote/connections", "/s/vorn/remote"},
        {"/h", nullptr, nullptr, "/h/.local/share/vorn/remote/connections",
         "/h/.local/state/vorn/remote"},
        {"/h", "relative", "", "/h/.local/share/vorn/remote/connections",
         "/h/.local/state/vorn/remote"},
        {nullptr, "/d", "/s", "/d/vorn/remote/connections", "/s/vorn/remote"},
        {nullptr, nullptr, "/s", "", ""},
    };
    auto set = [](const char* name, const char* v) {
        if (v)
            ::setenv(name, v, 1);
        else
            ::unsetenv(name);
    };
    std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    for (const Row& r : rows) {
        set("HOME", r.home);
        set("XDG_DATA_HOME", r.data);
        set("XDG_STATE_HOME", r.state);
        auto loc = default_location();
        if (r.want_data.empty()) {
            EXPECT_FALSE(loc.has_value());
        } else {
            ASSERT_TRUE(loc.has_value()) << loc.error();
            EXPECT_EQ(loc->data_dir, r.want_data);
            EXPECT_EQ(loc->state_dir, r.want_state);
        }
    }
    set("HOME", saved_home.empty() ? nullptr : saved_home.c_str());
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_STATE_HOME");
}

TEST(BoundDispatch, ReportsExactlyTheChangesOfTheAction) {
    doc::Document d;
    put_str(d, "x", "1");
    d.commit();
    auto before = bound_dispatch::typed_action_before(d);
    ASSERT_TRUE(before.has_value());
    ASSERT_TRUE(d.transact([](doc::Document& doc) -> std::expected<void, std::string> {
                     (void)doc.put(ObjId::root(), "y", std::int64_t{2});
                     return doc.put(ObjId::root(), "z", std::int64_t{3});
                 }).has_value());
    auto after = d.get_heads();
    put_str(d, "later", "not the action's");
    d.commit();
    auto report = bound_dispatch::report_typed_action(d, *before, after);
    EXPECT_TRUE(report.changed);
    EXPECT_EQ(report.changes, after);
    EXPECT_EQ(report.operations, 2u);
    EXPECT_EQ(report.before, before->heads);

    // An unchanged document reports nothing; an open transaction gives no before-state.
    auto idle = bound_dispatch::typed_action_before(d);
    auto none = bound_dispatch::report_typed_action(d, *idle, d.get_heads());
    EXPECT_FALSE(none.changed);
    put_str(d, "open", "tx");
    EXPECT_FALSE(bound_dispatch::typed_action_before(d).has_value());
}

}  // namespace
}  // namespace vorn_ui::persist
