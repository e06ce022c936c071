// Decoding speed over generated server bytes (full-screen Raw, RRE with many subrectangles,
// CopyRect scrolls, and a desktop-like picture in ZRLE, Hextile and Tight) against a plain memcpy
// of one 1920x1080 picture, the delay of a key event to the socket, and end-to-end figures
// against a real Xvnc on loopback for our client and for libvncclient.

#include <X11/Xlib.h>
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "../../tests/rfb/rfb_test_util.h"
#include "../../tests/rfb/xvnc_fixture.h"
#include "libvnc_client.h"
#include "rfb/messages.h"
#include "rfb/session.h"
#include "rfb/update.h"

namespace remote::bench {
namespace {

using test::Wire;
// The rate counters below count one whole 1920x1080 picture, 2,073,600 pixels, per iteration, even
// when an update repaints only part of the screen, as the scroll does.
constexpr std::uint16_t W = 1920, H = 1080;
constexpr double kPixels = double(W) * H;

// Baseline for the decoders: one copy of a full picture at 4 bytes per pixel, 8,294,400 bytes,
// with DoNotOptimize and ClobberMemory keeping the compiler from dropping the copy.
void BM_Memcpy1080p(benchmark::State& state) {
    std::vector<std::uint8_t> src(std::size_t{W} * H * 4, 1), dst(src.size(), 2);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    // kIsIterationInvariantRate multiplies the value by the iteration count and divides by the
    // elapsed time, so this reads as millions of pixels per second.
    state.counters["Mpx/s"] = benchmark::Counter(kPixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Memcpy1080p)->Unit(benchmark::kMicrosecond);

// Applies `update` (without its type byte) over and over, publishing each picture; with
// `view_holds`, the reader keeps the newest picture as a painting view does.
void run_decode(benchmark::State& state, const test::Bytes& update, bool view_holds) {
    // Publishing once before the loop means the slot already holds a picture when the first timed
    // publish runs.
    Framebuffer fb(W, H);
    FrameSlot slot;
    publish(fb, slot);
    MemoryStream stream(update);
    // The reader is built once and the stream rewound each pass, so every iteration decodes the
    // same bytes from their start; the bytes begin with the padding byte and the rectangle count.
    RfbReader in(stream);
    std::optional<FrameSnapshot> held;
    for (auto _ : state) {
        stream.rewind();
        auto r = apply_update(in, fb, kClientPixelFormat);
        if (!r) {
            state.SkipWithError(r.error().message.c_str());
            return;
        }
        publish(fb, slot);
        // The held snapshot stays alive across the next apply_update and publish, which is the one
        // difference between the two view_holds cases.
        if (view_holds) held = slot.get();
    }
    state.counters["Mpx/s"] = benchmark::Counter(kPixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

test::Bytes raw_update() {
    // The last argument of rect is the RFB encoding number: 0 Raw here, 1 CopyRect, 2 RRE, 5
    // Hextile, 7 Tight and 16 ZRLE below.
    Wire w = Wire{}.u8(0).u16(1).rect(0, 0, W, H, 0);
    for (std::uint32_t i = 0; i < std::uint32_t{W} * H; ++i) w.pixel(i * 7, i >> 5, i >> 11);
    return w.b;
}

test::Bytes rre_update() {
    // A full-screen background and 10,000 16x16 subrectangles, like a tiled desktop.
    Wire w = Wire{}.u8(0).u16(1).rect(0, 0, W, H, 2).u32(10000).pixel(30, 30, 30);
    for (int i = 0; i < 10000; ++i) {
        // Taking positions modulo W-16 and H-16 keeps each 16x16 square on screen: x is at most
        // 1903, so it ends by 1919; for i = 100, x = 3700 % 1904 = 1796 and y = 1100 % 1064 = 36.
        w.pixel(i, i * 3, 200).u16((i * 37) % (W - 16)).u16((i * 11) % (H - 16)).u16(16).u16(16);
    }
    return w.b;
}

test::Bytes scroll_update() {
    // Scroll up by 20 rows, then the newly exposed strip as Raw.
    Wire w = Wire{}.u8(0).u16(2).rect(0, 0, W, H - 20, 1).u16(0).u16(20);
    w.rect(0, H - 20, W, 20, 0);
    for (int i = 0; i < W * 20; ++i) w.pixel(i, 0, 0);
    return w.b;
}

void BM_RawFullScreen(benchmark::State& state) {
    static const auto bytes = raw_update();
    run_decode(state, bytes, state.range(0) != 0);
}
BENCHMARK(BM_RawFullScreen)->Arg(0)->Arg(1)->ArgName("view_holds")->Unit(benchmark::kMicrosecond);

void BM_RreManySubrects(benchmark::State& state) {
    static const auto bytes = rre_update();
    run_decode(state, bytes, true);
    state.counters["subrects/s"] = benchmark::Counter(10000, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_RreManySubrects)->Unit(benchmark::kMicrosecond);

void BM_CopyRectScroll(benchmark::State& state) {
    static const auto bytes = scroll_update();
    run_decode(state, bytes, true);
}
BENCHMARK(BM_CopyRectScroll)->Unit(benchmark::kMicrosecond);

// ---- compressed encodings ----

// A desktop-like picture: flat panels with "text" (short runs of dark pixels) and a photo-like
// gradient strip, as RGB.
std::vector<std::array<std::uint8_t, 3>> desktop_picture() {
    std::vector<std::array<std::uint8_t, 3>> px(std::size_t{W} * H);
    // The fixed seed and linear congruential step make every run build the same picture, so wire
    // sizes and timings compare across runs.
    std::uint32_t seed = 12345;
    for (std::uint32_t y = 0; y < H; ++y) {
        for (std::uint32_t x = 0; x < W; ++x) {
            seed = seed * 1103515245 + 12345;
            std::array<std::uint8_t, 3> c{240, 240, 236};
            if (x < 300) c = {40, 44, 52};
            // Later assignments win: the top bar covers the left panel, and the gradient replaces
            // both from row 800 down.
            if (y < 30) c = {60, 60, 70};
            // At most 239, 215 and (1919+1079)/12 = 249, so each channel fits in a byte without
            // wrapping.
            if (y >= 800) c = {std::uint8_t(x / 8), std::uint8_t(y / 5), std::uint8_t((x + y) / 12)};
            // Text rows are 12 of every 18 between rows 40 and 779, so they never reach the
            // gradient; about one pixel in five on them turns dark.
            const bool text_line = y % 18 < 12 && y >= 40 && y < 780 && x >= 320 && x < 1800;
            if (text_line && (seed >> 16) % 5 == 0) c = {20, 20, 20};
            px[std::size_t{y} * W + x] = c;
        }
    }
    return px;
}

test::Bytes deflate_all(const test::Bytes& in) {
    z_stream z{};
    // Level 2 matches the compressLevel asked of the real server in libvncclient_run.
    deflateInit(&z, 2);
    // An output buffer of compressBound plus slack lets a single deflate call take all the input.
    test::Bytes out(compressBound(static_cast<uLong>(in.size())) + 64);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    // A sync flush ends on a byte boundary without finishing the stream, as a server's long-lived
    // zlib stream looks after one update.
    deflate(&z, Z_SYNC_FLUSH);
    test::Bytes result(out.data(), z.next_out);
    deflateEnd(&z);
    return result;
}

// ZRLE: one colour where a tile is flat, runs otherwise; one full-screen rectangle.
test::Bytes zrle_update() {
    const auto px = desktop_picture();
    test::Bytes tiles;
    for (std::uint32_t ty = 0; ty < H; ty += 64) {
        for (std::uint32_t tx = 0; tx < W; tx += 64) {
            // 1920 splits into 30 whole tiles; the last tile row is 1080-1024 = 56 rows tall.
            const std::uint32_t tw = std::min(64u, W - tx), th = std::min(64u, H - ty);
            std::vector<std::array<std::uint8_t, 3>> tile;
            for (std::uint32_t y = 0; y < th; ++y) {
                for (std::uint32_t x = 0; x < tw; ++x) tile.push_back(px[std::size_t{ty + y} * W + tx + x]);
            }
            // Subencoding 128 is plain RLE: every run is written as a pixel followed by its
            // length.
            tiles.push_back(128);
            for (std::size_t i = 0; i < tile.size();) {
                std::size_t j = i;
                while (j < tile.size() && tile[j] == tile[i]) ++j;
                // The three colour bytes are written in reverse of the array's order, blue first.
                tiles.insert(tiles.end(), {tile[i][2], tile[i][1], tile[i][0]});
                std::size_t n = j - i - 1;
                // The length is stored as run length minus one in 255 steps: a run of 600 gives n
                // = 599, written as 255, 255, 89.
                for (; n >= 255; n -= 255) tiles.push_back(255);
                tiles.push_back(static_cast<std::uint8_t>(n));
                i = j;
            }
        }
    }
    const test::Bytes z = deflate_all(tiles);
    // One rectangle covers the screen; its body is the compressed length as u32, then the zlib
    // bytes of every tile.
    return Wire{}.u8(0).u16(1).rect(0, 0, W, H, 16).u32(static_cast<std::uint32_t>(z.size())).raw(z).b;
}

// Hextile: flat tiles as a background only, the rest raw.
test::Bytes hextile_update() {
    const auto px = desktop_picture();
    Wire w = Wire{}.u8(0).u16(1).rect(0, 0, W, H, 5);
    // 1920 splits into 120 tiles across; the last tile row is 8 rows tall.
    for (std::uint32_t ty = 0; ty < H; ty += 16) {
        for (std::uint32_t tx = 0; tx < W; tx += 16) {
            const std::uint32_t tw = std::min(16u, W - tx), th = std::min(16u, H - ty);
            const auto first = px[std::size_t{ty} * W + tx];
            bool flat = true;
            for (std::uint32_t y = 0; y < th && flat; ++y) {
                // The flat test stops at the first pixel that differs from the tile's first pixel.
                for (std::uint32_t x = 0; x < tw && flat; ++x) flat = px[std::size_t{ty + y} * W + tx + x] == first;
            }
            if (flat) {
                // Subencoding 2 sends only a background colour, which fills the whole tile.
                w.u8(2).pixel(first[0], first[1], first[2]);
                continue;
            }
            // Subencoding 1 is Raw: every pixel of the tile follows, tw by th of them.
            w.u8(1);
            for (std::uint32_t y = 0; y < th; ++y) {
                for (std::uint32_t x = 0; x < tw; ++x) {
                    const auto& c = px[std::size_t{ty + y} * W + tx + x];
                    w.pixel(c[0], c[1], c[2]);
                }
            }
        }
    }
    return w.b;
}

// Tight: 256 x 256 rectangles through stream 0 with the copy filter, one compressor for all.
test::Bytes tight_update() {
    const auto px = desktop_picture();
    const std::uint32_t side = 256;
    // Rounding up gives 8 by 5 = 40 rectangles; the last column is 128 wide and the last row 56
    // tall.
    const std::uint32_t across = (W + side - 1) / side, down = (H + side - 1) / side;
    Wire w = Wire{}.u8(0).u16(across * down);
    z_stream z{};
    deflateInit(&z, 2);
    // One z_stream serves every rectangle, so each compressed block can refer back to earlier ones
    // and the decoder must read them in order.
    for (std::uint32_t ry = 0; ry < H; ry += side) {
        for (std::uint32_t rx = 0; rx < W; rx += side) {
            const std::uint32_t rw = std::min(side, W - rx), rh = std::min(side, H - ry);
            test::Bytes plain;
            for (std::uint32_t y = 0; y < rh; ++y) {
                for (std::uint32_t x = 0; x < rw; ++x) {
                    const auto& c = px[std::size_t{ry + y} * W + rx + x];
                    plain.insert(plain.end(), c.begin(), c.end());
                }
            }
            // A buffer of compressBound plus slack lets one deflate call take the whole rectangle.
            test::Bytes out(compressBound(static_cast<uLong>(plain.size())) + 64);
            z.next_in = plain.data();
            z.avail_in = static_cast<uInt>(plain.size());
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            deflate(&z, Z_SYNC_FLUSH);
            const std::size_t n = static_cast<std::size_t>(z.next_out - out.data());
            // Control byte 0x00 picks basic compression on stream 0 with no stream reset and no
            // explicit filter, that is, the copy filter.
            w.rect(rx, ry, rw, rh, 7).u8(0x00);
            // The compact length is always written as three 7-bit groups, low first, with the high
            // bit set on the first two: n = 1000 gives 0xE8, 0x87, 0x00.
            w.u8(0x80 | (n & 0x7F)).u8(0x80 | ((n >> 7) & 0x7F)).u8(n >> 14);
            w.b.insert(w.b.end(), out.data(), out.data() + n);
        }
    }
    deflateEnd(&z);
    return w.b;
}

// Each run starts the client's zlib streams afresh, as the data was compressed from scratch.
void run_compressed(benchmark::State& state, const test::Bytes& update) {
    Framebuffer fb(W, H);
    FrameSlot slot;
    publish(fb, slot);
    MemoryStream stream(update);
    std::optional<FrameSnapshot> held;
    for (auto _ : state) {
        stream.rewind();
        // A fresh reader and DecodeContext per iteration give the decoder new zlib streams,
        // matching data that was compressed from a new stream each time.
        RfbReader in(stream);
        DecodeContext context(kClientEncodings);
        auto r = apply_update(in, fb, kClientPixelFormat, context);
        if (!r) {
            state.SkipWithError(r.error().message.c_str());
            return;
        }
        publish(fb, slot);
        held = slot.get();
    }
    state.counters["Mpx/s"] = benchmark::Counter(kPixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    // Output rate at 4 bytes per decoded pixel, next to wire_bytes, the size of the update that
    // was read.
    state.counters["MB/s_decoded"] =
        benchmark::Counter(kPixels * 4 / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["wire_bytes"] = double(update.size());
}

void BM_ZrleDesktop(benchmark::State& state) {
    static const auto bytes = zrle_update();
    run_compressed(state, bytes);
}
BENCHMARK(BM_ZrleDesktop)->Unit(benchmark::kMillisecond);

void BM_HextileDesktop(benchmark::State& state) {
    static const auto bytes = hextile_update();
    run_compressed(state, bytes);
}
BENCHMARK(BM_HextileDesktop)->Unit(benchmark::kMillisecond);

void BM_TightDesktop(benchmark::State& state) {
    static const auto bytes = tight_update();
    run_compressed(state, bytes);
}
BENCHMARK(BM_TightDesktop)->Unit(benchmark::kMillisecond);

// ---- input latency ----

// A key event from the view's call to the scripted server's socket, with the session idle
// (waiting for the server). Reported as the median and the worst of 200 events.
void BM_KeyToSocket(benchmark::State& state) {
    constexpr int kEvents = 200;
    std::vector<double> us;
    for (auto _ : state) {
        std::atomic<bool> ready{false};
        std::vector<std::chrono::steady_clock::time_point> arrived;
        // The server thread stamps each 8-byte client message as it arrives; arrived is read only
        // after join, which orders those writes before the reads.
        test::ScriptedServer server([&](test::ServerConn& conn) {
            if (!conn.handshake(64, 64)) return;
            ready = true;
            for (int i = 0; i < kEvents; ++i) {
                if (!conn.recv(8)) return;
                arrived.push_back(std::chrono::steady_clock::now());
            }
        });
        auto session = start_vnc_session("127.0.0.1", server.port(), std::nullopt);
        if (!session || !test::wait_until([&] { return ready.load(); })) {
            state.SkipWithError("the scripted server did not connect");
            return;
        }
        // A short pause after the handshake lets the session settle before the first timed event.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::vector<std::chrono::steady_clock::time_point> sent;
        for (int i = 0; i < kEvents; ++i) {
            // Events alternate press and release, and the i-th stamp is paired with the i-th
            // arrival.
            sent.push_back(std::chrono::steady_clock::now());
            (void)send_vnc_input(*session, {VncInput::Key{(i & 1) == 0, 'a'}});
            // Spaced out, so every event meets an idle session thread.
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
        server.join();
        // If the server stopped early, arrived is shorter and only the events that came are
        // counted.
        for (std::size_t i = 0; i < arrived.size(); ++i) {
            us.push_back(std::chrono::duration<double, std::micro>(arrived[i] - sent[i]).count());
        }
    }
    if (us.empty()) return;
    std::sort(us.begin(), us.end());
    state.counters["median_us"] = us[us.size() / 2];
    // With 200 events the index is 198, the second-largest value.
    state.counters["p99_us"] = us[us.size() * 99 / 100];
    state.counters["max_us"] = us.back();
}
BENCHMARK(BM_KeyToSocket)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- end to end against Xvnc ----

constexpr double kMeasureSeconds = 3.0;

// Keeps the whole screen changing: the root window is filled with alternating colours at a
// steady pace, leaving the server CPU to encode and the clients CPU to decode (two cores here).
class Painter {
public:
    // At 250 fills per second the period is 4,000 microseconds.
    explicit Painter(const std::string& display, int fills_per_second = 250) {
        thread_ = std::thread([this, display, fills_per_second] {
            Display* d = XOpenDisplay(display.c_str());
            // Without a display the thread ends at once and fills stays 0.
            if (!d) return;
            Window root = DefaultRootWindow(d);
            GC gc = XCreateGC(d, root, 0, nullptr);
            auto next = std::chrono::steady_clock::now();
            const auto period = std::chrono::microseconds(1'000'000 / fills_per_second);
            for (unsigned long i = 0; !stop_; ++i) {
                // Alternating two colours changes every pixel on every fill, so the server always
                // has a full screen to send.
                XSetForeground(d, gc, (i & 1) ? 0x3070b0 : 0xc08020);
                XFillRectangle(d, root, gc, 0, 0, W, H);
                // XSync waits until the server has taken the fill, so fills_ counts fills the
                // server has processed.
                XSync(d, False);
                fills_ = i + 1;
                // Adding to the previous deadline instead of to now keeps the pace from drifting;
                // a late fill makes sleep_until return at once so the count catches up.
                next += period;
                std::this_thread::sleep_until(next);
            }
            XFreeGC(d, gc);
            XCloseDisplay(d);
        });
    }
    ~Painter() {
        // The loop checks stop_ once per fill, so the join waits at most about one period plus one
        // fill.
        stop_ = true;
        thread_.join();
    }
    std::uint64_t fills() const { return fills_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> fills_{0};
    std::thread thread_;
};

EndToEnd our_run(std::uint16_t port, double seconds) {
    using Clock = std::chrono::steady_clock;
    EndToEnd out;
    auto start = Clock::now();
    auto session = start_vnc_session("127.0.0.1", port, std::nullopt);
    if (!session) return out;
    std::optional<FrameSnapshot> frame;
    // Waits for the first picture with a nonzero generation, giving up as soon as the session
    // stops being live.
    while (!(frame = take_new_frame(*session)) || frame->generation == 0) {
        if (!vnc_status(*session).is_live()) return out;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    out.connect_to_first_picture_ms =
        std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::uint64_t first = frame->generation;
    auto measure = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    auto last = take_new_frame(*session);
    double elapsed = std::chrono::duration<double>(Clock::now() - measure).count();
    std::uint64_t gen = last ? last->generation : first;
    // The generation difference is taken as the number of pictures published during the window;
    // with no new frame at the end, the rate is 0.
    out.updates_per_second = double(gen - first) / elapsed;
    out.ok = vnc_status(*session) == SessionStatus::connected();
    return out;
}

test::XvncServer* shared_server(std::string& why) {
    // The static makes one server serve every end-to-end benchmark in the process.
    static std::optional<test::XvncServer> server = [&] {
        test::XvncServer::Options o;
        o.width = W;
        o.height = H;
        o.extra_args = {"-FrameRate", "1000"};
        auto started = test::XvncServer::start(o, why);
        if (started) {
            // The server's first clients pay for its own warm-up; neither measured client should.
            our_run(started->port(), 0.2);
            libvncclient_run(started->port(), 0.2);
        }
        return started;
    }();
    return server ? &*server : nullptr;
}

void report(benchmark::State& state, EndToEnd (*run)(std::uint16_t, double)) {
    std::string why;
    auto* server = shared_server(why);
    if (!server) {
        state.SkipWithError((std::string("Xvnc: ") + why).c_str());
        return;
    }
    EndToEnd r;
    std::uint64_t fills = 0;
    for (auto _ : state) {
        // Each iteration starts its own painter and lets it run 200 ms, so the screen is already
        // changing when the client connects.
        Painter painter(server->display());
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::uint64_t before = painter.fills();
        r = run(server->port(), kMeasureSeconds);
        // Only fills made during the client's run are reported, to show how much change the client
        // could have seen.
        fills = painter.fills() - before;
    }
    if (!r.ok) {
        state.SkipWithError("the client did not stay connected");
        return;
    }
    state.counters["connect_to_first_picture_ms"] = r.connect_to_first_picture_ms;
    state.counters["updates_per_s"] = r.updates_per_second;
    state.counters["screen_fills"] = double(fills);
}

void BM_EndToEnd_Ours(benchmark::State& state) { report(state, our_run); }
void BM_EndToEnd_Libvncclient(benchmark::State& state) { report(state, libvncclient_run); }
BENCHMARK(BM_EndToEnd_Ours)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EndToEnd_Libvncclient)->Iterations(1)->Unit(benchmark::kMillisecond);
// Each client is registered a second time under another name, so each is also measured after the
// other one has run.
BENCHMARK(BM_EndToEnd_Ours)->Name("BM_EndToEnd_Ours/again")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EndToEnd_Libvncclient)->Name("BM_EndToEnd_Libvncclient/again")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace remote::bench

BENCHMARK_MAIN();
