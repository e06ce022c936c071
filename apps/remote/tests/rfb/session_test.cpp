// The session thread against scripted servers (message loop, pacing of requests, input queue,
// end-of-session status, dropping the handle) and the pure input helpers.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <cstring>

#include "rfb/input.h"
#include "rfb/session_state.h"
#include "rfb_test_util.h"

namespace remote::test {
namespace {

using namespace std::chrono_literals;

// Resident memory now, in KiB. Sampled while a test runs, so that a peak left behind by an
// earlier test in the same process cannot hide growth.
long resident_kib() {
    // The second field of statm is the resident page count, and the last line converts it to KiB.
    // Gives 0 if the file cannot be read or parsed.
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// A FramebufferUpdateRequest (type 3) with the incremental flag set, covering the whole 8 by 8
// framebuffer that handshake(8, 8) announces: 10 bytes in all.
const Bytes kIncrementalRequest = Wire{}.u8(3).u8(1).u16(0).u16(0).u16(8).u16(8).b;

// Each non-update message must be consumed without ending the session. The million bytes of cut
// text must be skipped exactly, so the update after it still parses and draws its red pixel.
TEST(VncSession, ServerMessagesKeepTheSessionGoing) {
    std::optional<Bytes> after_update;
    ScriptedServer server([&](ServerConn& conn) {
        if (!conn.handshake(8, 8)) return;
        Wire w;
        w.u8(2);                                                // Bell
        // First colour 0 and a count of 3. At 6 bytes per colour that is 18 bytes.
        w.u8(1).u8(0).u16(0).u16(3).fill(18, 0xAB);             // SetColourMapEntries, 3 colours
        // Type, 3 padding bytes, a 32-bit length, then the text itself.
        w.u8(3).fill(3, 0).u32(1'000'000).fill(1'000'000, 'c');  // ServerCutText
        w.update(1).rect(0, 0, 1, 1, 0).pixel(255, 0, 0);       // FramebufferUpdate
        conn.send(w);
        after_update = conn.recv(10);
    });
    auto session = start_vnc_session("127.0.0.1", server.port(), std::nullopt);
    ASSERT_TRUE(session);
    // Joining first makes the server thread's write to after_update visible here.
    server.join();
    EXPECT_EQ(wait_for_end(*session), SessionStatus::closed());
    ASSERT_TRUE(after_update);
    EXPECT_EQ(*after_update, kIncrementalRequest);
    auto frame = take_new_frame(*session);
    ASSERT_TRUE(frame);
    // Generation 1 means only the FramebufferUpdate produced a new frame.
    EXPECT_EQ(frame->generation, 1u) << "Bell, colour map and cut text change nothing";
    EXPECT_EQ((*frame->pixels)[0], 255);
    // The frame was already taken, so nothing new is left.
    EXPECT_FALSE(take_new_frame(*session));
}

// After each case's bytes, ScriptedServer shuts down its side, so the client sees EOF. A clean
// EOF, even in the middle of an update, gives closed(). A message the client cannot handle gives
// failed() with its text.
TEST(VncSession, EndsWithTheRightStatus) {
    struct Case {
        const char* name;
        Bytes after_handshake;  // then the server closes
        SessionStatus expected;
    } cases[] = {
        {"close after connected", {}, SessionStatus::closed()},
        {"unknown message 4", {4}, SessionStatus::failed("unknown server message 4")},
        {"unknown message 255", {255}, SessionStatus::failed("unknown server message 255")},
        {"encoding never asked for", Wire{}.update(1).rect(0, 0, 1, 1, 6).b,
         SessionStatus::failed("unsupported RFB encoding 6")},
        {"hostile RRE count", Wire{}.update(1).rect(0, 0, 1, 1, 2).u32(0x20000001).b,
         SessionStatus::failed("RFB RRE update has too many subrectangles")},
        {"close inside an update", Wire{}.update(1).rect(0, 0, 8, 8, 0).fill(10, 0).b,
         SessionStatus::closed()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The script captures c by reference, which is valid because server is joined and
        // destroyed at the end of each iteration.
        ScriptedServer server([&](ServerConn& conn) {
            if (conn.handshake(8, 8)) conn.send(c.after_handshake);
        });
        auto session = start_vnc_session("127.0.0.1", server.port(), std::nullopt);
        ASSERT_TRUE(session);
        EXPECT_EQ(wait_for_end(*session), c.expected);
    }
}

// The client's first request is already consumed inside handshake(), so times[0] marks the start.
// Each of the next three requests must arrive 480 to 1500 ms after the previous one, all of them
// incremental.
TEST(VncSession, QuietServerGetsARequestEvery500ms) {
    std::vector<std::chrono::steady_clock::time_point> times;
    bool all_incremental = true;
    ScriptedServer server([&](ServerConn& conn) {
        if (!conn.handshake(8, 8)) return;
        times.push_back(std::chrono::steady_clock::now());
        for (int i = 0; i < 3; ++i) {
            auto r = conn.recv(10);
            if (!r) return;
            all_incremental = all_incremental && *r == kIncrementalRequest;
            times.push_back(std::chrono::steady_clock::now());
        }
    });
    auto session = start_vnc_session("127.0.0.1", server.port(), std::nullopt);
    ASSERT_TRUE(session);
    server.join();
    // One timestamp for the handshake plus one for each of the three requests.
    ASSERT_EQ(times.size(), 4u);
    EXPECT_TRUE(all_incremental);
    for (std::size_t i = 1; i < times.size(); ++i) {
        auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(times[i] - times[i - 1]);
        EXPECT_GE(gap.count(), 480) << "request " << i;
        EXPECT_LE(gap.count(), 1500) << "request " << i;
    }
}

// Keys (which are never merged) while the thread is inside a long update: the queue takes 256,
// refuses the rest, and sends the queued ones in order before it reads the next message.
TEST(VncSession, InputQueueIsBoundedAndDrainedInOrderBeforeReading) {
    std::optional<Bytes> received;
    std::atomic<bool> update_started{false}, input_queued{false};
    ScriptedServer server([&](ServerConn& conn) {
        if (!conn.handshake(8, 8)) return;
        // Half an update: the session thread is now inside it, reading.
        Wire head = Wire{}.update(1).rect(0, 0, 8, 8, 0).fill(100, 0);
        conn.send(head);
        update_started = true;
        wait_until([&] { return input_queued.load(); });
        // The remaining 156 bytes complete the update. The Bell is the next message, which the
        // queue must be drained ahead of.
        conn.send(Wire{}.fill(8 * 8 * 4 - 100, 0).u8(2));  // the rest, then a Bell
        // The incremental request (10 bytes), then 256 key events of 8 bytes each: type, down
        // flag, 2 padding bytes and a 32-bit keysym.
        received = conn.recv(10 + 256 * 8);
    });
    auto session = start_vnc_session("127.0.0.1", server.port(), std::nullopt);
    ASSERT_TRUE(session);
    ASSERT_TRUE(wait_until([&] { return update_started.load(); }));
    std::this_thread::sleep_for(300ms);  // let the thread pick up the message type
    int accepted = 0;
    std::vector<std::string> refusals;
    // 300 keys alternating press and release, with keysyms 0x61 + i. The first 256 fill the queue
    // and the other 44 are refused.
    for (int i = 0; i < 300; ++i) {
        auto r = send_vnc_input(*session, {VncInput::Key{(i & 1) == 0, std::uint32_t(0x61 + i)}});
        if (r) {
            ++accepted;
        } else {
            refusals.push_back(r.error());
        }
    }
    // The server is held until every send has been tried, so all of them meet a full queue and
    // none is drained early.
    input_queued = true;
    server.join();
    EXPECT_EQ(accepted, 256);
    ASSERT_EQ(refusals.size(), 44u);
    EXPECT_EQ(refusals[0], "VNC input is busy; wait for the remote desktop to catch up");
    ASSERT_TRUE(received);
    Bytes expected = kIncrementalRequest;
    for (int i = 0; i < 256; ++i) {
        // Byte for byte the expected event: type 4, down flag 1 for even i, padding, then the
        // keysym.
        Wire k = Wire{}.u8(4).u8((i & 1) == 0 ? 1 : 0).u16(0).u32(0x61 + i);
        expected.insert(expected.end(), k.b.begin(), k.b.end());
    }
    EXPECT_EQ(*received, expected);
}

// While the thread is busy, pointer moves with unchanged buttons collapse into the latest one;
// a button change, and everything around it, keeps its place and order.
TEST(VncSession, PointerMovesWaitingInTheQueueCollapseToTheLatest) {
    // Pointer events are 6 bytes (type 5, button mask, x, y). Here that is 10 bytes of request
    // plus 4 pointer events plus one 8-byte key.
    std::optional<Bytes> received;
    std::atomic<bool> update_started{false}, input_queued{false};
    ScriptedServer server([&](ServerConn& conn) {
        if (!conn.handshake(8, 8)) return;
        conn.send(Wire{}.update(1).rect(0, 0, 8, 8, 0).fill(100, 0));
        update_started = true;
        wait_until([&] { return input_queued.load(); });
        conn.send(Wire{}.fill(8 * 8 * 4 - 100, 0));
        received = conn.recv(10 + 4 * 6 + 8);
    });
    auto session = start_vnc_session("127.0.0.1", server.port(), std::nullopt);
    ASSERT_TRUE(session);
    ASSERT_TRUE(wait_until([&] { return update_started.load(); }));
    std::this_thread::sleep_for(300ms);
    // Same mask 0 throughout, so all 500 collapse into the last one at (499, 1) no matter how many
    // are sent.
    for (int i = 0; i < 500; ++i) {  // far beyond the queue's capacity: all merge into one
        ASSERT_TRUE(send_vnc_input(*session, {VncInput::Pointer{0, std::uint16_t(i), 1}}));
    }
    // The mask changes from 0 to 1, so this is queued after the collapsed move and not merged into
    // it.
    ASSERT_TRUE(send_vnc_input(*session, {VncInput::Pointer{1, 499, 1}}));  // press
    ASSERT_TRUE(send_vnc_input(*session, {VncInput::Pointer{1, 600, 2}}));  // drag
    // Same mask as the press, so this replaces the drag at (600, 2). The press itself stays
    // because its mask differed from the move before it.
    ASSERT_TRUE(send_vnc_input(*session, {VncInput::Pointer{1, 700, 3}}));
    ASSERT_TRUE(send_vnc_input(*session, {VncInput::Key{true, 'x'}}));
    // Coming after a key and with a new mask, the release keeps its own place.
    ASSERT_TRUE(send_vnc_input(*session, {VncInput::Pointer{0, 700, 3}}));  // release
    // The position follows the latest queued pointer event even before anything has been sent.
    EXPECT_EQ(vnc_pointer_position(*session), (std::pair<std::uint16_t, std::uint16_t>(700, 3)))
        << "where the view draws the server's cursor shape";
    input_queued = true;
    server.join();
    ASSERT_TRUE(received);
    Bytes expected = kIncrementalRequest;
    Wire w;
    // The expected wire order: collapsed move, press, collapsed drag, key x, release.
    w.u8(5).u8(0).u16(499).u16(1);
    w.u8(5).u8(1).u16(499).u16(1);
    w.u8(5).u8(1).u16(700).u16(3);
    w.u8(4).u8(1).u16(0).u32('x');
    w.u8(5).u8(0).u16(700).u16(3);
    expected.insert(expected.end(), w.b.begin(), w.b.end());
    EXPECT_EQ(*received, expected);
}

// Ctrl+Enter produces a press and a release with keysym 0xFF0D. The control modifier adds no event
// of its own, so exactly 16 bytes arrive.
TEST(VncSession, KeysAreSentAsPressThenRelease) {
    std::optional<Bytes> received;
    ScriptedServer server([&](ServerConn& conn) {
        if (conn.handshake(8, 8)) received = conn.recv(16);
    });
    auto session = start_vnc_session("127.0.0.1", server.port(), std::nullopt);
    ASSERT_TRUE(session);
    ASSERT_TRUE(wait_until([&] { return vnc_status(*session) == SessionStatus::connected(); }));
    bool named_thread = false;
    // Each entry in /proc/self/task is a thread of this process, and its comm file holds that
    // thread's name.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        named_thread = named_thread || name == "remote-vnc";
    }
    EXPECT_TRUE(named_thread) << "the session thread is called remote-vnc";
    vorn_ui::KeyEvent enter;
    enter.key = vorn_ui::NamedKey::Enter;
    enter.modifiers.control = true;
    for (const auto& e : inputs_for_key(enter)) ASSERT_TRUE(send_vnc_input(*session, e));
    server.join();
    ASSERT_TRUE(received);
    EXPECT_EQ(*received, (Wire{}.u8(4).u8(1).u16(0).u32(0xFF0D).u8(4).u8(0).u16(0).u32(0xFF0D).b));
}

TEST(VncSession, InputAfterTheEndIsRefusedAndStatusExplains) {
    // Nobody listens on this port, so the connection attempt fails and the session thread ends.
    auto session = start_vnc_session("127.0.0.1", unused_port(), std::nullopt);
    ASSERT_TRUE(session);
    ASSERT_TRUE(wait_until([&] {
        // The first call checks that input is refused. The second checks the refusal's text, which
        // changes to the closed message only once the thread has ended.
        return !send_vnc_input(*session, {VncInput::Key{true, 'a'}}).has_value() &&
               send_vnc_input(*session, {VncInput::Key{true, 'a'}}).error() ==
                   "VNC session input channel is closed";
    }));
    EXPECT_EQ(vnc_status(*session), SessionStatus::failed("Connection refused"));
}

// In both cases the server must see the client's socket close within 1000 ms of the handle going
// out of scope. In the silent case the client is still waiting for the server's first bytes when
// it is dropped.
TEST(VncSession, DroppingTheHandleEndsTheThreadPromptly) {
    struct Case {
        const char* name;
        bool handshake;  // false: the server never says anything
    } cases[] = {{"idle connected session", true}, {"silent server during handshake", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> ready{false}, closed{false};
        std::chrono::steady_clock::time_point dropped;
        std::chrono::milliseconds took{};
        ScriptedServer server([&](ServerConn& conn) {
            if (c.handshake && !conn.handshake(8, 8)) return;
            ready = true;
            // Blocks until the client closes. took is measured from dropped, which the test thread
            // sets just before the handle's scope ends.
            closed = conn.wait_closed(5s);
            took = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - dropped);
        });
        {
            auto session = start_vnc_session("127.0.0.1", server.port(), std::nullopt);
            ASSERT_TRUE(session);
            ASSERT_TRUE(wait_until([&] { return ready.load(); }));
            // Gives the session time to settle into waiting before the drop.
            std::this_thread::sleep_for(50ms);
            dropped = std::chrono::steady_clock::now();
        }
        server.join();
        EXPECT_TRUE(closed);
        EXPECT_LT(took.count(), 1000) << "the thread closes its socket soon after the drop";
    }
}

TEST(VncSession, HostileStreamsKeepMemoryFlat) {
    // 0xFFFFFFFF bytes of cut text announced, 200 MiB actually sent, then the server closes:
    // the text is drained, never held.
    const long baseline = resident_kib();
    ScriptedServer server([&](ServerConn& conn) {
        if (!conn.handshake(8, 8)) return;
        // A length of 0xFFFFFFFF with no text after it yet. Only 200 chunks of 1 MiB follow before
        // the server closes.
        conn.send(Wire{}.u8(3).fill(3, 0).u32(0xFFFFFFFF));
        Bytes chunk(1 << 20, 'z');
        for (int i = 0; i < 200; ++i) {
            if (!conn.send(chunk)) return;
        }
    });
    auto session = start_vnc_session("127.0.0.1", server.port(), std::nullopt);
    ASSERT_TRUE(session);
    long peak = baseline;
    // Resident memory is sampled on every 5 ms poll until the session ends, for up to 60 s.
    wait_until([&] {
        peak = std::max(peak, resident_kib());
        return !vnc_status(*session).is_live();
    }, 60s);
    EXPECT_EQ(vnc_status(*session), SessionStatus::closed());
    // Growth must stay under 32 MiB while 200 MiB of announced text streams through.
    EXPECT_LT(peak - baseline, 32 * 1024) << "resident memory growth in KiB";
}

// A server that talks for ever from a few canned messages: the handshake, then full-screen Raw,
// scrolling CopyRect and busy RRE updates in turn, until `limit` bytes have been produced.
class EndlessServer final : public ByteSource {
public:
    // Stands in for a server as a ByteSource: writes are dropped and it is always readable. It
    // serves the handshake once, then cycles through Raw, scroll and RRE updates.
    explicit EndlessServer(std::uint64_t limit) : limit_(limit) {
        // The whole server side of the handshake as one stream. The client's replies are never
        // read.
        handshake_ = Wire{}.text("RFB 003.008\n").u8(1).u8(1).u32(0).server_init(640, 480).b;
        Wire raw = Wire{}.update(1).rect(0, 0, 640, 480, 0);
        for (int i = 0; i < 640 * 480; ++i) raw.pixel(i, i >> 8, i >> 16);
        // Two rectangles: a CopyRect (encoding 1) of 640 by 470 copied from (0, 10), then the
        // bottom 10 rows sent as Raw.
        Wire scroll = Wire{}.update(2).rect(0, 0, 640, 470, 1).u16(0).u16(10);
        scroll.rect(0, 470, 640, 10, 0).fill(640 * 10 * 4, 0x5A);
        // An RRE header with 5000 subrectangles and a background pixel. Each subrectangle adds a
        // pixel plus x, y, w and h.
        Wire rre = Wire{}.update(1).rect(0, 0, 640, 480, 2).u32(5000).pixel(1, 2, 3);
        for (int i = 0; i < 5000; ++i) rre.pixel(i, 0, 0).u16(i % 600).u16(i % 470).u16(40).u16(10);
        updates_ = {raw.b, scroll.b, rre.b};
    }
    RfbResult<std::size_t> read_some(std::span<std::uint8_t> into) override {
        const Bytes& cur = current();
        // EndOfStream is returned only at a message boundary after the handshake, so the client
        // sees a clean close and never a cut message.
        if (produced_ >= limit_ && pos_ == 0 && !in_handshake_) {
            return std::unexpected(RfbError{RfbError::Kind::EndOfStream, "the VNC server closed the connection"});
        }
        // Gives back whatever fits, so one message may span many reads.
        std::size_t n = std::min(into.size(), cur.size() - pos_);
        std::memcpy(into.data(), cur.data() + pos_, n);
        pos_ += n;
        produced_ += n;
        // At the end of a message, move on: the handshake happens once, then the updates cycle,
        // each one counted.
        if (pos_ == cur.size()) {
            pos_ = 0;
            if (in_handshake_) {
                in_handshake_ = false;
            } else {
                next_ = (next_ + 1) % updates_.size();
                ++updates_sent_;
            }
        }
        return n;
    }
    RfbResult<bool> wait_readable(std::chrono::milliseconds, int) override { return true; }
    RfbResult<void> write_all(std::span<const std::uint8_t>) override { return {}; }
    std::uint64_t updates_sent() const { return updates_sent_; }

private:
    const Bytes& current() const { return in_handshake_ ? handshake_ : updates_[next_]; }
    std::uint64_t limit_, produced_ = 0, updates_sent_ = 0;
    Bytes handshake_;
    std::vector<Bytes> updates_;
    std::size_t next_ = 0, pos_ = 0;
    bool in_handshake_ = true;
};

TEST(VncSession, LongStreamOfUpdatesRunsInFlatMemory) {
    // A limit of 256 MiB.
    EndlessServer server(256ull << 20);
    VncShared shared;
    const long baseline = resident_kib();
    long peak = baseline;
    std::atomic<bool> done{false};
    std::thread thread([&] {
        // The protocol runs directly on this thread against EndlessServer and shared, with no
        // socket involved.
        finish_vnc_session(shared, run_vnc_protocol(server, std::nullopt, shared));
        done = true;
    });
    // The view meanwhile takes pictures and holds on to some, as a painting view does.
    std::optional<std::uint64_t> taken;
    std::optional<FrameSnapshot> held;
    std::uint64_t frames = 0;
    // About once a millisecond, takes any new frame and holds the last one, as a painting view
    // would, while sampling resident memory.
    while (!done) {
        if (auto s = take_new_frame(shared.slot, taken)) {
            ++frames;
            held = std::move(s);
        }
        peak = std::max(peak, resident_kib());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    thread.join();
    EXPECT_EQ(shared.status, SessionStatus::closed());
    auto last = shared.slot.get();
    ASSERT_TRUE(last);
    // Each finished update adds one to the generation, so the last frame's generation must equal
    // the count of updates sent.
    EXPECT_EQ(last->generation, server.updates_sent());
    // One cycle is about 1.31 MB (about 1.23 MB of Raw, 26 KB of scroll, 60 KB of RRE), so 256 MiB
    // yields roughly 600 updates.
    EXPECT_GT(server.updates_sent(), 300u);
    EXPECT_GT(frames, 0u);
    // Three 1.2 MB pictures at most are alive at once; 256 MB went through.
    EXPECT_LT(peak - baseline, 48 * 1024) << "resident memory growth in KiB";
}

// Named keys map to fixed keysyms, and those with no mapping give nullopt. Character keys use the
// first code point of text, not key, so empty text or invalid UTF-8 gives nullopt. Ctrl+Enter
// still maps because named keys need no text.
TEST(VncInputHelpers, KeysToKeysyms) {
    using vorn_ui::NamedKey;
    struct Case {
        const char* name;
        vorn_ui::KeyEvent key;
        std::optional<std::uint32_t> keysym;
    };
    auto named = [](NamedKey k, std::string text = {}, bool ctrl = false) {
        vorn_ui::KeyEvent e;
        e.key = k;
        e.text = std::move(text);
        e.modifiers.control = ctrl;
        return e;
    };
    auto chr = [](std::string key, std::string text) {
        vorn_ui::KeyEvent e;
        e.key = std::move(key);
        e.text = std::move(text);
        return e;
    };
    Case cases[] = {
        {"Enter", named(NamedKey::Enter, "\r"), 0xFF0D},
        {"Ctrl+Enter", named(NamedKey::Enter, "", true), 0xFF0D},
        {"Tab", named(NamedKey::Tab, "\t"), 0xFF09},
        {"Space", named(NamedKey::Space, " "), 0x20},
        {"Backspace", named(NamedKey::Backspace), 0xFF08},
        {"Delete", named(NamedKey::Delete), 0xFFFF},
        {"Escape", named(NamedKey::Escape), 0xFF1B},
        {"ArrowLeft", named(NamedKey::ArrowLeft), 0xFF51},
        {"ArrowUp", named(NamedKey::ArrowUp), 0xFF52},
        {"ArrowRight", named(NamedKey::ArrowRight), 0xFF53},
        {"ArrowDown", named(NamedKey::ArrowDown), 0xFF54},
        {"Home", named(NamedKey::Home), std::nullopt},
        {"End", named(NamedKey::End), std::nullopt},
        {"F5", named(NamedKey::F5), std::nullopt},
        {"Shift", named(NamedKey::Shift), std::nullopt},
        {"a", chr("a", "a"), 'a'},
        {"é", chr("é", "é"), 0xE9},
        {"first character only", chr("€", "€uro"), 0x20AC},
        {"astral", chr("😀", "😀"), 0x1F600},
        {"Ctrl+a without text", chr("a", ""), std::nullopt},
        {"malformed text", chr("x", "\xff"), std::nullopt},
        {"cut sequence", chr("x", "\xc3"), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(keysym_for_key(c.key), c.keysym) << c.name;

    // A press yields a press and a release. A release event, or a key with no keysym, yields
    // nothing.
    auto e_acute = chr("é", "é");
    EXPECT_EQ(inputs_for_key(e_acute), (std::vector<VncInput>{{VncInput::Key{true, 0xE9}},
                                                               {VncInput::Key{false, 0xE9}}}));
    e_acute.pressed = false;
    EXPECT_TRUE(inputs_for_key(e_acute).empty()) << "releases send nothing";
    EXPECT_TRUE(inputs_for_key(named(NamedKey::Home)).empty());
}

// Unset gives nullopt, a UTF-8 value is returned as is, and invalid UTF-8 gives nullopt. The
// variable is unset again at the end.
TEST(VncInputHelpers, PasswordFromEnvironment) {
    ::unsetenv("REMOTE_VNC_PASSWORD");
    EXPECT_EQ(vnc_password_from_environment(), std::nullopt);
    ::setenv("REMOTE_VNC_PASSWORD", "pässword", 1);
    EXPECT_EQ(vnc_password_from_environment(), "pässword");
    ::setenv("REMOTE_VNC_PASSWORD", "bad\xff", 1);
    EXPECT_EQ(vnc_password_from_environment(), std::nullopt);
    ::unsetenv("REMOTE_VNC_PASSWORD");
}

TEST(VncInputHelpers, PointerMapping) {
    using Pos = std::optional<std::pair<std::uint16_t, std::uint16_t>>;
    const std::pair<std::uint16_t, std::uint16_t> fb{800, 600};
    // An 800 by 600 framebuffer drawn from (100, 50) to (500, 350), so 400 by 300 on screen, at
    // half size.
    const SurfaceRect r{100, 50, 500, 350};  // drawn at half size
    struct Case {
        const char* name;
        double px, py;
        SurfaceRect surface;
        std::optional<std::pair<std::uint16_t, std::uint16_t>> frame;
        Pos expected;
    } cases[] = {
        {"top left", 100, 50, r, fb, Pos{{0, 0}}},
        {"middle", 300, 200, r, fb, Pos{{400, 300}}},
        {"just inside", 499.99, 349.99, r, fb, Pos{{799, 599}}},
        {"right edge", 500, 200, r, fb, std::nullopt},
        {"bottom edge", 300, 350, r, fb, std::nullopt},
        {"left of picture", 99.5, 200, r, fb, std::nullopt},
        {"no picture", 300, 200, r, std::nullopt, std::nullopt},
        {"empty picture", 300, 200, r, std::pair<std::uint16_t, std::uint16_t>{0, 600}, std::nullopt},
        {"empty surface", 100, 50, SurfaceRect{100, 50, 100, 350}, fb, std::nullopt},
        {"fractional", 100.75, 50.75, SurfaceRect{100, 50, 101, 51}, fb, Pos{{600, 450}}},
    };
    for (const auto& c : cases) EXPECT_EQ(map_pointer(c.px, c.py, c.surface, c.frame), c.expected) << c.name;
}

// Primary sets bit 1, Middle bit 2 and Secondary bit 4, while Other changes nothing. Releasing a
// button that is already up leaves the mask as it is: 1, 5, 5, 7, 6, 6.
TEST(VncInputHelpers, ButtonMask) {
    std::uint8_t m = 0;
    m = update_button_mask(m, vorn_ui::PointerButton::Primary, true);
    EXPECT_EQ(m, 1);
    m = update_button_mask(m, vorn_ui::PointerButton::Secondary, true);
    EXPECT_EQ(m, 5);
    m = update_button_mask(m, vorn_ui::PointerButton::Other, true);
    EXPECT_EQ(m, 5);
    m = update_button_mask(m, vorn_ui::PointerButton::Middle, true);
    EXPECT_EQ(m, 7);
    m = update_button_mask(m, vorn_ui::PointerButton::Primary, false);
    EXPECT_EQ(m, 6);
    m = update_button_mask(m, vorn_ui::PointerButton::Primary, false);
    EXPECT_EQ(m, 6);
}

}  // namespace
}  // namespace remote::test
