/*
 * Tests the replicated document type by driving one or more replicas through edits and then
 * comparing them through `dump`, heads and reads. The cases cover round trips of every scalar
 * kind, how concurrent puts, deletes, counters and text inserts resolve, diffed text splices,
 * transaction rollback, changes that wait on missing dependencies, rejection of malformed changes,
 * and the change encoding. Randomised tests check convergence: `random_edit` makes one arbitrary
 * edit, and replicas swap random, shuffled subsets of their changes before a final full exchange.
 * The checkpoint tests also check that a saved state, together with per-actor change logs gathered
 * through the commit observer, rebuilds the same document.
 */
#include "vorn/doc/document.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

#include "vorn/doc/tests/dump.h"

namespace vorn_ui::doc {
namespace {

using testing::dump;

// Every byte of the id is `n`. The conflict test relies on `actor(2)` beating `actor(1)` when a
// tie is broken on the actor bytes.
ActorId actor(std::uint8_t n) {
    ActorId a{};
    a.fill(n);
    return a;
}

// Merges both ways, so each replica ends up holding the other's changes. A failed ASSERT here
// returns only from this helper, and the calling test goes on.
void sync(Document& a, Document& b) {
    ASSERT_TRUE(a.merge(b).has_value());
    ASSERT_TRUE(b.merge(a).has_value());
}

// Returns "<absent>" for a key with no value. `value()` throws when the read itself fails, and
// `std::get` throws when the value is not a string scalar.
std::string str_at(const Document& d, const ObjId& map, std::string_view key) {
    auto v = d.get(map, key).value();
    if (!v) return "<absent>";
    return std::get<std::string>(std::get<ScalarValue>(*v));
}

TEST(Document, ScalarsObjectsAndReadsOfEveryKind) {
    Document d(actor(1));
    const ObjId root = ObjId::root();
    // One key per scalar kind, including the largest uint64 and a multi-byte UTF-8 string, so the
    // round trip below covers every variant alternative.
    std::vector<std::pair<std::string, ScalarValue>> cases = {
        {"null", Null{}},
        {"bool", true},
        {"int", std::int64_t{-5}},
        {"uint", std::uint64_t{18446744073709551615ull}},
        {"float", 22.9},
        {"str", std::string("héllo")},
        {"bytes", Bytes{{0, 1, 255}}},
        {"time", Timestamp{1700000000000}},
        {"counter", Counter{7}},
    };
    // The key is streamed into the failure message so a failing kind can be told apart from the
    // others.
    for (auto& [k, v] : cases) ASSERT_TRUE(d.put(root, k, v).has_value()) << k;
    auto m = d.put_object(root, "m", ObjType::Map).value();
    auto t = d.put_object(m, "t", ObjType::Text).value();
    // The three characters take 1, 3 and 4 UTF-8 bytes (8 bytes in all), so the length check at
    // the end must count characters and gives 3.
    ASSERT_TRUE(d.splice_text(t, 0, 0, "a€😀").has_value());

    // Survives a round trip through another replica's change log, types intact.
    Document e(actor(2));
    // Replays d's whole change list into an empty replica with a different actor. The values must
    // come back with their variant alternatives unchanged.
    ASSERT_TRUE(e.apply_changes(d.get_changes()).has_value());
    for (auto& [k, v] : cases) {
        auto got = e.get(root, k).value();
        ASSERT_TRUE(got.has_value()) << k;
        EXPECT_EQ(std::get<ScalarValue>(*got), v) << k;
    }
    EXPECT_EQ(e.text(t).value(), "a€😀");
    EXPECT_EQ(e.text_length(t).value(), 3u);
    EXPECT_EQ(std::get<ObjectRef>(*e.get(m, "t").value()).type, ObjType::Text);
    // Equal heads show that e applied exactly d's history and nothing more.
    EXPECT_EQ(e.get_heads(), d.get_heads());

    // Reads on the wrong kind of object fail rather than guess.
    EXPECT_FALSE(d.get(t, "x").has_value());
    // Reading text from a map is an error, not an empty string.
    EXPECT_FALSE(d.text(m).has_value());
    // An id that no operation ever created (counter 99 of actor 9) is refused.
    EXPECT_FALSE(d.keys(ObjId{OpId{99, actor(9)}}).has_value());
    // A missing key reads successfully as an empty optional, which is different from a failed
    // read.
    EXPECT_FALSE(d.get(root, "missing").value().has_value());
    // Deleting a key that does not exist is an error, unlike reading it.
    EXPECT_FALSE(d.delete_key(root, "missing").has_value());
    // The text holds 3 characters, so position 4 is out of range. Splices may start at most at the
    // length.
    EXPECT_FALSE(d.splice_text(t, 4, 0, "x").has_value());
    // Inserted text must be valid UTF-8, otherwise the splice is refused.
    EXPECT_FALSE(d.splice_text(t, 0, 0, "\xC0\x80").has_value());
    // `increment` applies only to counters. A plain int64 under the key makes it fail.
    EXPECT_FALSE(d.increment(root, "int", 1).has_value());
    // Keys come back sorted, and object-valued keys such as "m" are listed along with scalar ones.
    EXPECT_EQ(d.keys(root).value(),
              (std::vector<std::string>{"bool", "bytes", "counter", "float", "int", "m", "null",
                                        "str", "time", "uint"}));

    // Replacing an object with a scalar and deleting keys.
    ASSERT_TRUE(d.put(root, "m", std::string("flat")).has_value());
    ASSERT_TRUE(d.delete_key(root, "null").has_value());
    // The map object that stood at "m" has been replaced by a plain string.
    EXPECT_EQ(str_at(d, root, "m"), "flat");
    EXPECT_FALSE(d.get(root, "null").value().has_value());
}

TEST(Document, ConcurrentPutsPickTheHighestIdAndKeepTheLoserAsConflict) {
    Document a(actor(1)), b(actor(2));
    const ObjId root = ObjId::root();
    ASSERT_TRUE(a.put(root, "k", std::string("base")).has_value());
    sync(a, b);
    ASSERT_TRUE(a.put(root, "k", std::string("from a")).has_value());
    ASSERT_TRUE(b.put(root, "k", std::string("from b")).has_value());
    sync(a, b);
    // Same counter on both sides; the actor bytes break the tie, so b wins everywhere.
    EXPECT_EQ(str_at(a, root, "k"), "from b");
    EXPECT_EQ(dump(a), dump(b));
    // Both concurrent values stay visible through `get_all`, even though `get` shows only the
    // winner.
    EXPECT_EQ(a.get_all(root, "k").value().size(), 2u);
    // A later write that saw both resolves the conflict.
    ASSERT_TRUE(a.put(root, "k", std::string("settled")).has_value());
    sync(a, b);
    // A put made after seeing both values supersedes both, so the conflict collapses to one value
    // on every replica.
    EXPECT_EQ(b.get_all(root, "k").value().size(), 1u);
    EXPECT_EQ(str_at(b, root, "k"), "settled");
}

// A delete removes only the values it saw. b's put was concurrent with it, so the put stays.
TEST(Document, PutUnseenByAConcurrentDeleteSurvives) {
    Document a(actor(1)), b(actor(2));
    const ObjId root = ObjId::root();
    ASSERT_TRUE(a.put(root, "k", std::int64_t{1}).has_value());
    sync(a, b);
    ASSERT_TRUE(a.delete_key(root, "k").has_value());
    ASSERT_TRUE(b.put(root, "k", std::int64_t{2}).has_value());
    sync(a, b);
    EXPECT_EQ(std::get<std::int64_t>(std::get<ScalarValue>(*a.get(root, "k").value())), 2);
    EXPECT_EQ(dump(a), dump(b));
}

TEST(Document, ConcurrentIncrementsAddUp) {
    Document a(actor(1)), b(actor(2));
    const ObjId root = ObjId::root();
    ASSERT_TRUE(a.put(root, "c", Counter{10}).has_value());
    sync(a, b);
    ASSERT_TRUE(a.increment(root, "c", 5).has_value());
    ASSERT_TRUE(b.increment(root, "c", -3).has_value());
    sync(a, b);
    for (Document* d : {&a, &b}) {
        // Concurrent increments add up on both replicas: 10 + 5 - 3 = 12.
        EXPECT_EQ(std::get<Counter>(std::get<ScalarValue>(*d->get(root, "c").value())).value, 12);
    }
}

TEST(Document, ConcurrentTextInsertsInterleaveTheSameWayEverywhere) {
    Document a(actor(1)), b(actor(2)), c(actor(3));
    auto t = a.put_object(ObjId::root(), "t", ObjType::Text).value();
    // Every replica starts from "ac" before the concurrent edits.
    ASSERT_TRUE(a.splice_text(t, 0, 0, "ac").has_value());
    sync(a, b);
    sync(a, c);
    // a and b both insert two characters right after 'a', while c deletes the 'c'. The result is 2
    // + 2 + 2 - 1 = 5 characters.
    ASSERT_TRUE(a.splice_text(t, 1, 0, "XY").has_value());
    ASSERT_TRUE(b.splice_text(t, 1, 0, "12").has_value());
    ASSERT_TRUE(c.splice_text(t, 1, 1, "").has_value());  // deletes 'c'
    // Deliver in different orders to each replica.
    ASSERT_TRUE(a.merge(c).has_value());
    ASSERT_TRUE(a.merge(b).has_value());
    ASSERT_TRUE(b.merge(a).has_value());
    ASSERT_TRUE(c.merge(b).has_value());
    ASSERT_TRUE(c.merge(a).has_value());
    std::string ta = a.text(t).value();
    EXPECT_EQ(ta.size(), 5u);
    // Each run stays whole: no character of one insert lands inside the other.
    EXPECT_TRUE(ta == "a12XY" || ta == "aXY12") << ta;
    EXPECT_EQ(b.text(t).value(), ta);
    EXPECT_EQ(c.text(t).value(), ta);
    // Equal heads show that a and c ended with the same set of changes, not just the same text.
    EXPECT_EQ(a.get_heads(), c.get_heads());
}

TEST(Document, SpliceTextDiffedTouchesOnlyTheMiddle) {
    struct Row {
        std::string from, to;
        std::size_t ops;  // removals + insertions the edit should cost
    };
    // The ops count is in characters, not bytes. For example, "" to "Név ☃" inserts 5 characters,
    // and "héllo" to "hallo" removes 'é' and inserts 'a', which is 2.
    std::vector<Row> rows = {
        {"Build Box", "Build Boxes", 2},
        {"Build Box", "Bild Box", 1},
        {"Build Box", "Build Box", 0},
        {"", "Név ☃", 5},
        {"aaa", "aa", 1},
        {"héllo", "hallo", 2},
        {"abc", "", 3},
    };
    for (const Row& r : rows) {
        Document d(actor(1));
        auto t = d.put_object(ObjId::root(), "t", ObjType::Text).value();
        ASSERT_TRUE(d.splice_text(t, 0, 0, r.from).has_value());
        auto before = d.get_heads();
        ASSERT_TRUE(splice_text_diffed(d, t, r.to).has_value()) << r.from;
        EXPECT_EQ(d.text(t).value(), r.to);
        // Only edits made after the initial insert are counted, because they are taken from the
        // heads captured before the diffed splice.
        auto changes = d.get_changes_since(before);
        // An identical text produces no change at all, which is counted as 0 operations.
        std::size_t ops = changes.empty() ? 0 : changes[0].ops.size();
        EXPECT_EQ(ops, r.ops) << r.from << " -> " << r.to;
    }
}

TEST(Document, TransactRollsBackEverythingOnFailure) {
    Document d(actor(1));
    const ObjId root = ObjId::root();
    ASSERT_TRUE(d.put(root, "keep", std::string("yes")).has_value());
    auto heads = d.get_heads();
    std::string before = dump(d);
    // The handler replaces "keep" with a map, builds a text inside it and adds "other", then
    // fails. All of it must be undone.
    auto r = d.transact([](Document& doc) -> std::expected<void, std::string> {
        auto m = doc.put_object(ObjId::root(), "keep", ObjType::Map);
        if (!m) return std::unexpected(m.error());
        auto t = doc.put_object(*m, "t", ObjType::Text).value();
        (void)doc.splice_text(t, 0, 0, "abc");
        (void)doc.put(ObjId::root(), "other", true);
        return std::unexpected("handler refused");
    });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "handler refused");
    // Content, heads and transaction state all match the state before the failed transaction.
    EXPECT_EQ(dump(d), before);
    EXPECT_EQ(d.get_heads(), heads);
    EXPECT_FALSE(d.in_transaction());

    // A successful transaction is exactly one change, and ids continue without a gap.
    ASSERT_TRUE(d.transact([](Document& doc) -> std::expected<void, std::string> {
                     (void)doc.put(ObjId::root(), "a", std::int64_t{1});
                     return doc.put(ObjId::root(), "b", std::int64_t{2});
                 }).has_value());
    // Only changes after the first put are listed, so this is the successful transaction alone.
    auto changes = d.get_changes_since(heads);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].ops.size(), 2u);
    // The first put was change 1 and used op 1, so the next change is seq 2 starting at op 2. The
    // rolled-back operations consumed no ids.
    EXPECT_EQ(changes[0].seq, 2u);
    EXPECT_EQ(changes[0].start_op, 2u);
    EXPECT_EQ(changes[0].deps, heads);
}

TEST(Document, ChangesWaitForMissingDependenciesAndDuplicatesAreSkipped) {
    Document a(actor(1));
    const ObjId root = ObjId::root();
    // Each put is committed separately, so each becomes its own change depending on the previous
    // one.
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(a.put(root, "k" + std::to_string(i), std::int64_t{i}).has_value());
        a.commit();
    }
    auto changes = a.get_changes();
    ASSERT_EQ(changes.size(), 5u);
    // Reversed, the first four entries are the later changes 5 to 2, each missing its predecessor.
    std::reverse(changes.begin(), changes.end());
    Document b(actor(2));
    // The change with no dependencies is left out, so nothing can be applied yet.
    ASSERT_TRUE(b.apply_changes(std::span(changes).first(4)).has_value());
    EXPECT_EQ(b.pending_changes(), 4u);  // all wait for the first one
    EXPECT_TRUE(b.keys(root).value().empty());
    // The full set now includes the root of the chain, which releases all the waiting changes.
    ASSERT_TRUE(b.apply_changes(changes).has_value());
    EXPECT_EQ(b.pending_changes(), 0u);
    EXPECT_EQ(dump(a), dump(b));
    EXPECT_EQ(a.get_heads(), b.get_heads());
    // A single head, because the history is linear.
    EXPECT_EQ(b.get_heads().size(), 1u);
    // Already-known changes change nothing.
    ASSERT_TRUE(b.apply_changes(changes).has_value());
    EXPECT_EQ(b.get_changes().size(), 5u);
}

TEST(Document, MalformedChangesAreRejectedWithoutPartialEffects) {
    Document a(actor(1));
    auto t = a.put_object(ObjId::root(), "t", ObjType::Text).value();
    ASSERT_TRUE(a.splice_text(t, 0, 0, "ok").has_value());
    auto good = a.get_changes();
    Document b(actor(2));
    ASSERT_TRUE(b.apply_changes(good).has_value());
    std::string before = dump(b);

    // A fresh actor with seq 1 and deps on b's current heads, so each bad change below fails only
    // because of its op.
    Change base;
    base.actor = actor(3);
    base.seq = 1;
    base.start_op = 100;
    base.deps = b.get_heads();
    Op fine;
    fine.action = Op::Action::Put;
    fine.obj = ObjId::root();
    fine.key = "fine";
    fine.value = std::int64_t{1};

    // Each entry breaks one rule the applier checks: op kind against object type, a known
    // reference element, a valid character, a known target object.
    std::vector<std::pair<std::string, Op>> bad;
    {
        Op op;  // map op on a text
        op.action = Op::Action::Put;
        op.obj = t;
        op.key = "x";
        bad.emplace_back("map op on text", op);
    }
    {
        Op op;  // insert after a character nobody made
        op.action = Op::Action::Insert;
        op.obj = t;
        op.elem = OpId{50, actor(9)};
        op.value = std::uint64_t{'x'};
        bad.emplace_back("unknown reference", op);
    }
    {
        Op op;  // a surrogate is not a character
        op.action = Op::Action::Insert;
        op.obj = t;
        op.value = std::uint64_t{0xD800};
        bad.emplace_back("surrogate", op);
    }
    {
        Op op;
        op.action = Op::Action::Put;
        op.obj = ObjId{OpId{77, actor(9)}};
        op.key = "x";
        bad.emplace_back("unknown object", op);
    }
    for (auto& [name, op] : bad) {
        Change c = base;
        c.ops = {fine, op};  // the first op is valid and must be undone too
        // The whole change must be refused, including the valid first op, leaving b exactly as it
        // was.
        auto r = b.apply_changes(std::span(&c, 1));
        EXPECT_FALSE(r.has_value()) << name;
        EXPECT_EQ(dump(b), before) << name;
    }
    // Operation ids near the counter's end would make the next local id wrap around to zero.
    Change far = base;
    far.start_op = std::numeric_limits<std::uint64_t>::max() - 1;
    far.ops = {fine};
    EXPECT_FALSE(b.apply_changes(std::span(&far, 1)).has_value());
    EXPECT_EQ(dump(b), before);
    // A local edit still works after the refusal. The rollback discards it so the comparison below
    // checks only the duplicate case.
    ASSERT_TRUE(b.put(ObjId::root(), "local", std::int64_t{1}).has_value());
    b.rollback();
    // A second change claiming an actor's used sequence number is refused.
    Change dup = good[0];
    // Same actor and seq as an applied change but with different content, so the change is
    // different but claims a sequence number already used.
    dup.time_millis += 1;
    EXPECT_FALSE(b.apply_changes(std::span(&dup, 1)).has_value());
    EXPECT_EQ(dump(b), before);
}

TEST(Document, EncodingRoundTripsAndDecoderRefusesEveryTruncation) {
    Document a(actor(1)), b(actor(2));
    auto m = a.put_object(ObjId::root(), "m", ObjType::Map).value();
    ASSERT_TRUE(a.put(m, "x", 1.5).has_value());
    sync(a, b);
    ASSERT_TRUE(b.put(m, "x", Bytes{{1, 2}}).has_value());  // pred names a's op: actor table
    auto t = b.put_object(m, "t", ObjType::Text).value();
    ASSERT_TRUE(b.splice_text(t, 0, 0, "hé").has_value());
    // The test requires b's three edits since the merge to form one change.
    auto changes = b.get_changes_since(a.get_heads());
    ASSERT_EQ(changes.size(), 1u);
    auto bytes = encode_change(changes[0]);
    auto back = decode_change(bytes);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, changes[0]);
    // Re-encoding the decoded change reproduces bytes whose hash is b's head, so the encoding is
    // stable and the hash identifies the change.
    EXPECT_EQ(hash_of(encode_change(*back)), b.get_heads()[0]);
    // Every strict prefix, including the empty one, must fail to decode.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        EXPECT_FALSE(decode_change(std::span(bytes).first(n)).has_value()) << n;
    }
    // One trailing byte after a valid encoding is also refused.
    auto longer = bytes;
    longer.push_back(0);
    EXPECT_FALSE(decode_change(longer).has_value());
}

// Long texts (past the point where positions are indexed) against a plain string model, with
// rolled-back edits in between and a replica following change by change.
TEST(Document, LongTextsMatchAPlainStringModel) {
    // Fixed seed, so a failing round can be reproduced.
    std::mt19937 rng(7);
    // Uniform pick in [0, n-1]. Callers pass counts of at least 1.
    auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    };
    Document a(actor(1)), b(actor(2));
    auto t = a.put_object(ObjId::root(), "t", ObjType::Text).value();
    std::u32string model;
    auto utf8_of = [](const std::u32string& u) {
        std::string out;
        for (char32_t c : u) {
            if (c < 0x80) {
                out.push_back(static_cast<char>(c));
            } else {  // the test only uses U+00E9
                out.push_back(static_cast<char>(0xC3));
                out.push_back(static_cast<char>(0xA9));
            }
        }
        return out;
    };
    for (int round = 0; round < 300; ++round) {
        // pos may equal the size, which means appending at the end.
        std::size_t pos = pick(model.size() + 1);
        // Deletes at most 40 characters and never past the end of the model.
        std::size_t del = pick(std::min<std::size_t>(model.size() - pos, 40) + 1);
        std::u32string ins;
        // Inserts 0 to 119 characters. About one in five is é, so byte and character positions
        // diverge.
        for (std::size_t k = pick(120); k > 0; --k)
            ins.push_back(pick(5) == 0 ? U'é' : U'a' + pick(26));
        // Rounds 3, 10, 17 and so on run the edit inside a failing transaction and leave the model
        // unchanged.
        if (round % 7 == 3) {
            // A failing transaction after a big edit leaves the text as it was.
            auto r = a.transact([&](Document& d) -> std::expected<void, std::string> {
                (void)d.splice_text(t, pos, del, utf8_of(ins));
                return std::unexpected("no");
            });
            ASSERT_FALSE(r.has_value());
        } else {
            ASSERT_TRUE(a.splice_text(t, pos, del, utf8_of(ins)).has_value());
            model.replace(pos, del, ins);
        }
        ASSERT_EQ(a.text(t).value(), utf8_of(model)) << "round " << round;
        ASSERT_EQ(a.text_length(t).value(), model.size());
        // b merges after every round, so it follows a's history one change at a time.
        ASSERT_TRUE(b.merge(a).has_value());
        ASSERT_EQ(b.text(t).value(), utf8_of(model)) << "round " << round;
    }
    // Confirms the text grew long enough to exercise the long-text case described above the test.
    EXPECT_GT(model.size(), 64u);

    // Both replicas edit the long text at once, each moving characters the other's next edit
    // refers to; they converge whenever they have exchanged everything.
    for (int round = 0; round < 120; ++round) {
        for (Document* d : {&a, &b}) {
            std::size_t len = d->text_length(t).value();
            std::size_t pos = pick(len + 1);
            // Each replica deletes up to 5 characters and inserts 0 to 5 'x', so concurrent edits
            // often touch the same characters.
            std::size_t del = pick(std::min<std::size_t>(len - pos, 5) + 1);
            ASSERT_TRUE(d->splice_text(t, pos, del, std::string(pick(6), 'x')).has_value());
        }
        // Rounds 4, 9, 14 and so on do a full two-way exchange, and only then must the texts
        // match.
        if (round % 5 == 4) {
            ASSERT_TRUE(a.merge(b).has_value());
            ASSERT_TRUE(b.merge(a).has_value());
            ASSERT_EQ(a.text(t).value(), b.text(t).value()) << "round " << round;
        }
    }
}

// Three replicas edit at random for many rounds and exchange random subsets of their changes in
// random orders; after a final full exchange they must hold identical content and heads.
// One random edit of a random kind somewhere in `d`: puts of every scalar kind, counters, deletes,
// new maps and texts, and splices into texts.
void random_edit(Document& d, std::mt19937& rng) {
    auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    };
    // A small key set, so edits on different replicas collide often.
    static const std::vector<std::string> keys = {"a", "b", "c", "d"};
    static const std::vector<std::string> words = {"", "x", "hé", "€€", "wörd", "😀z"};
    // Pick a live map: the root or an object reachable from it.
    std::vector<ObjId> maps{ObjId::root()};
    std::vector<ObjId> texts;
    // Breadth-first over maps found so far. `maps` grows during the loop, and the cap of 8 limits
    // how many maps are scanned.
    for (std::size_t i = 0; i < maps.size() && i < 8; ++i) {
        const auto map_keys = d.keys(maps[i]).value();
        for (const auto& k : map_keys) {
            const std::optional<Value> v = d.get(maps[i], k).value();
            if (!v) continue;  // listed keys hold values; an empty answer is not an object
            if (const auto* o = std::get_if<ObjectRef>(&*v)) {
                (o->type == ObjType::Map ? maps : texts).push_back(o->id);
            }
        }
    }
    const std::string& key = keys[pick(keys.size())];
    // Cases 0 to 4, 6 and 7 are handled explicitly. The default branch is reached only by 5 and
    // does the text splice.
    switch (pick(8)) {
        case 0:
            (void)d.put(maps[pick(maps.size())], key, std::int64_t(pick(100)));
            break;
        case 6:
            (void)d.put(maps[pick(maps.size())], key, Counter{std::int64_t(pick(10))});
            break;
        case 7:  // fails unless the key holds a counter, which is fine
            (void)d.increment(maps[pick(maps.size())], key, std::int64_t(pick(7)) - 3);
            break;
        case 1:
            (void)d.put(maps[pick(maps.size())], key, words[pick(words.size())]);
            break;
        case 2:
            (void)d.delete_key(maps[pick(maps.size())], key);
            break;
        case 3:
            (void)d.put_object(maps[pick(maps.size())], key, ObjType::Map);
            break;
        case 4:
            (void)d.put_object(maps[pick(maps.size())], key, ObjType::Text);
            break;
        default: {
            // With no reachable text the edit is skipped, and the round simply makes fewer edits.
            if (texts.empty()) break;
            ObjId t = texts[pick(texts.size())];
            std::size_t len = d.text_length(t).value();
            std::size_t pos = pick(len + 1);
            std::size_t del = pick(len - pos + 1);
            // Deletes any number of characters from pos up to the end, then inserts one word. It
            // must always succeed, since pos and del are in range.
            ASSERT_TRUE(d.splice_text(t, pos, del, words[pick(words.size())]).has_value());
        }
    }
}

TEST(Document, RandomConcurrentEditsConverge) {
    for (std::uint32_t seed : {1u, 2u, 3u, 4u}) {
        std::mt19937 rng(seed);
        auto pick = [&](std::size_t n) {
            return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
        };
        std::vector<Document> docs;
        // Actors 1 to 3, so conflicts are settled by the same tie-break on every replica.
        for (std::uint8_t i = 1; i <= 3; ++i) docs.emplace_back(actor(i));

        for (int round = 0; round < 60; ++round) {
            for (auto& d : docs) {
                // Zero to three edits per replica per round, each batch committed as one change.
                for (std::size_t e = pick(4); e > 0; --e) random_edit(d, rng);
                d.commit();
            }
            // Random partial gossip: a random subset of one replica's changes, shuffled.
            for (int g = 0; g < 2; ++g) {
                // Two gossip attempts per round. An attempt is skipped when it picks the same
                // replica twice.
                std::size_t from = pick(3), to = pick(3);
                if (from == to) continue;
                auto changes = docs[from].get_changes();
                std::shuffle(changes.begin(), changes.end(), rng);
                // Keeps a random prefix of the shuffled list, so changes often arrive before their
                // dependencies. They must wait, not fail.
                changes.resize(pick(changes.size() + 1));
                ASSERT_TRUE(docs[to].apply_changes(changes).has_value());
            }
        }
        // The first row completes docs[0] with both others' changes, so each later merge from
        // docs[0] completes the replica that takes it.
        for (std::size_t i = 0; i < 3; ++i) {
            for (std::size_t j = 0; j < 3; ++j) {
                if (i != j) {
                    ASSERT_TRUE(docs[i].merge(docs[j]).has_value());
                }
            }
        }
        EXPECT_EQ(docs[0].pending_changes(), 0u);
        for (std::size_t i = 1; i < 3; ++i) {
            EXPECT_EQ(dump(docs[i]), dump(docs[0])) << "seed " << seed;
            EXPECT_EQ(docs[i].get_heads(), docs[0].get_heads()) << "seed " << seed;
        }
        // A fresh replica built from the change log alone agrees as well.
        Document fresh(actor(9));
        ASSERT_TRUE(fresh.apply_changes(docs[0].get_changes()).has_value());
        EXPECT_EQ(dump(fresh), dump(docs[0]));
    }
}

// A replica restarted from its checkpoint at random moments goes on converging with replicas that
// never were, taking changes from every actor's full log: the logs hold, as changes, what a
// checkpoint keeps only as state.
TEST(DocumentCheckpoint, RestartsFromCheckpointsConvergeWithTheFullLogs) {
    for (std::uint32_t seed : {5u, 6u, 7u}) {
        std::mt19937 rng(seed);
        auto pick = [&](std::size_t n) {
            return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
        };
        // One log per actor, filled by the commit observer with every change that replica commits.
        std::vector<std::vector<Change>> logs(3);
        std::vector<Document> docs;
        // Captures the logs by reference and the index by value, so one replica's observer always
        // appends to its own log.
        auto keep_log = [&](Document& d, std::size_t i) {
            d.set_commit_observer([&logs, i](const Change& c, std::span<const std::uint8_t>,
                                             const ChangeHash&) { logs[i].push_back(c); });
        };
        for (std::uint8_t i = 0; i < 3; ++i) {
            docs.emplace_back(actor(static_cast<std::uint8_t>(i + 1)));
            keep_log(docs.back(), i);
        }
        int restarts = 0;
        for (int round = 0; round < 80; ++round) {
            for (auto& d : docs) {
                for (std::size_t e = pick(4); e > 0; --e) random_edit(d, rng);
                d.commit();
            }
            // What a sync tool delivers: part of every log, in any order, some of it again.
            std::size_t to = pick(3);
            std::vector<Change> delivered;
            // Every log's changes, shuffled and cut to a random prefix, with repeats of
            // already-delivered changes possible.
            for (const auto& log : logs) delivered.insert(delivered.end(), log.begin(), log.end());
            std::shuffle(delivered.begin(), delivered.end(), rng);
            delivered.resize(pick(delivered.size() + 1));
            ASSERT_TRUE(docs[to].apply_changes(delivered).has_value());

            // A restart happens in about one round in four.
            if (pick(4) != 0) continue;
            std::size_t i = pick(3);
            auto bytes = docs[i].save_checkpoint();
            // The restarted replica keeps its actor, so it continues the same actor's sequence.
            Document back(actor(static_cast<std::uint8_t>(i + 1)));
            ASSERT_TRUE(back.load_checkpoint(bytes).has_value()) << "seed " << seed;
            EXPECT_EQ(dump(back), dump(docs[i])) << "seed " << seed;
            EXPECT_EQ(back.get_heads(), docs[i].get_heads());
            // Changes still waiting for dependencies survive the checkpoint.
            EXPECT_EQ(back.waiting_changes(), docs[i].waiting_changes());
            EXPECT_EQ(back.save_checkpoint(), bytes) << "a checkpoint has one byte form";
            EXPECT_TRUE(back.get_changes().empty()) << "changes before a checkpoint are not kept";
            // A change made after the load is reported on its own, as a dispatched action's is.
            auto before = back.get_heads();
            ASSERT_TRUE(back.put(ObjId::root(), "restarted", std::int64_t{restarts}).has_value());
            // The observer is set before the commit so this change reaches `logs[i]`. Without it
            // the full logs would lack it and the final rebuild would diverge.
            keep_log(back, i);
            back.commit();
            EXPECT_EQ(back.get_changes_since(before).size(), 1u);
            docs[i] = std::move(back);
            ++restarts;
        }
        // Around 20 restarts are expected over 80 rounds. More than 10 shows that restarts were
        // really exercised.
        EXPECT_GT(restarts, 10);
        std::vector<Change> all;
        for (const auto& log : logs) all.insert(all.end(), log.begin(), log.end());
        Document fresh(actor(9));
        ASSERT_TRUE(fresh.apply_changes(all).has_value());
        EXPECT_EQ(fresh.pending_changes(), 0u);
        for (auto& d : docs) {
            // Each replica takes in the full logs, so changes it received only as checkpoint state
            // or never saw must now line up.
            ASSERT_TRUE(d.apply_changes(all).has_value());
            EXPECT_EQ(d.pending_changes(), 0u) << "seed " << seed;
            EXPECT_EQ(dump(d), dump(fresh)) << "seed " << seed;
            EXPECT_EQ(d.get_heads(), fresh.get_heads()) << "seed " << seed;
        }
    }
}

TEST(DocumentCheckpoint, EveryKindOfValueRoundTripsAndBadBytesChangeNothing) {
    Document d(actor(1));
    const ObjId root = ObjId::root();
    ASSERT_TRUE(d.put(root, "null", Null{}).has_value());
    ASSERT_TRUE(d.put(root, "bool", true).has_value());
    ASSERT_TRUE(d.put(root, "int", std::int64_t{-42}).has_value());
    ASSERT_TRUE(d.put(root, "uint", std::uint64_t{1} << 63).has_value());
    ASSERT_TRUE(d.put(root, "double", -0.25).has_value());
    ASSERT_TRUE(d.put(root, "bytes", Bytes{{0, 255, 7}}).has_value());
    ASSERT_TRUE(d.put(root, "time", Timestamp{1'700'000'000'000}).has_value());
    ASSERT_TRUE(d.put(root, "count", Counter{5}).has_value());
    ObjId inner = d.put_object(root, "inner", ObjType::Map).value();
    ObjId text = d.put_object(inner, "text", ObjType::Text).value();
    // Deleting the first 6 characters later turns "gone, kept 😀" into "kept 😀".
    ASSERT_TRUE(d.splice_text(text, 0, 0, "gone, kept 😀").has_value());
    d.commit();
    // The count goes from 5 to 7 here. The increment after loading makes it 8.
    ASSERT_TRUE(d.increment(root, "count", 2).has_value());
    ASSERT_TRUE(d.splice_text(text, 0, 6, "").has_value());
    d.commit();
    // A conflict, and a change that waits for one that never arrived.
    Document other(actor(2));
    ASSERT_TRUE(other.apply_changes(d.get_changes()).has_value());
    // other and d each put "int" concurrently (7 and 8), leaving two values after the exchange.
    ASSERT_TRUE(other.put(root, "int", std::int64_t{7}).has_value());
    ASSERT_TRUE(d.put(root, "int", std::int64_t{8}).has_value());
    d.commit();
    auto theirs = other.get_changes_since(d.get_heads());
    ASSERT_TRUE(d.apply_changes(theirs).has_value());
    Change orphan = theirs.back();
    // Seq 5 depending on a hash no change has. It waits for good, so exactly one change is
    // pending.
    orphan.seq = 5;
    orphan.deps = {ChangeHash{1}};
    ASSERT_TRUE(d.apply_changes(std::vector<Change>{orphan}).has_value());
    ASSERT_EQ(d.pending_changes(), 1u);

    const auto bytes = d.save_checkpoint();
    Document back(actor(3));
    ASSERT_TRUE(back.load_checkpoint(bytes).has_value());
    EXPECT_EQ(dump(back), dump(d));
    EXPECT_EQ(back.text(text).value(), "kept 😀");
    // The conflict survives the checkpoint with both values.
    EXPECT_EQ(back.get_all(root, "int").value().size(), 2u);
    EXPECT_EQ(back.waiting_changes(), d.waiting_changes());
    ASSERT_TRUE(back.increment(root, "count", 1).has_value());
    EXPECT_EQ(std::get<Counter>(std::get<ScalarValue>(*back.get(root, "count").value())).value, 8);
    // A checkpoint loads only into a document that is still empty.
    EXPECT_FALSE(back.load_checkpoint(bytes).has_value()) << "only into an empty document";

    // Every cut of the bytes, and a damaged magic, is refused and leaves the document usable.
    auto damaged = bytes;
    // Flips the first byte. Every prefix of the valid bytes is added below.
    damaged[0] ^= 0xFF;
    std::vector<std::span<const std::uint8_t>> bad{damaged};
    for (std::size_t n = 0; n < bytes.size(); ++n) bad.emplace_back(bytes.data(), n);
    for (auto b : bad) {
        Document fresh(actor(4));
        EXPECT_FALSE(fresh.load_checkpoint(b).has_value()) << b.size() << " bytes";
        ASSERT_TRUE(fresh.put(root, "k", std::int64_t{1}).has_value());
        // The dump matches a document holding only "k", so the failed load left nothing behind.
        EXPECT_EQ(dump(fresh), "{k:s2=1|,}");
    }
}

}  // namespace
}  // namespace vorn_ui::doc
