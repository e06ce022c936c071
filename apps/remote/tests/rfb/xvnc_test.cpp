// The session against a real TigerVNC Xvnc on loopback: the picture drawn on the X display must
// arrive pixel for pixel, with security None and with VNC Authentication.

#include <gtest/gtest.h>

#include <unistd.h>

#include <bit>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <thread>

#include "rfb/session_state.h"
#include "rfb_test_util.h"
#include "xvnc_fixture.h"

namespace remote::test {
namespace {

using namespace std::chrono_literals;

// Skips the test when Xvnc is missing, and otherwise fails it with the fixture's reason when the
// server does not start. The token-pasted why_ variable keeps each server's reason beside it, so
// two servers can share one scope. GTEST_SKIP and ASSERT_TRUE return from the enclosing function,
// so the macro only fits a test body or another function returning void.
#define START_XVNC(var, options)                                             \
    if (!XvncServer::available()) GTEST_SKIP() << "Xvnc is not installed (tigervnc-standalone-server)"; \
    std::string why_##var;                                                   \
    auto var = XvncServer::start(options, why_##var);                        \
    ASSERT_TRUE(var) << why_##var

// Waits until the session's newest picture is entirely `rgb`; returns whether it was.
bool picture_becomes(VncSession& session, std::array<std::uint8_t, 3> rgb) {
    // take_new_frame yields each picture only once, so the newest one seen is kept here to be
    // checked again and, on timeout, reported.
    std::optional<FrameSnapshot> last;
    // Pixels are four bytes each; the fourth byte must be 255 as well, so only the colour channels
    // may vary among pictures that count as uniform.
    auto uniform = [&](const FrameSnapshot& s) {
        const auto& px = *s.pixels;
        for (std::size_t i = 0; i < px.size(); i += 4) {
            if (px[i] != rgb[0] || px[i + 1] != rgb[1] || px[i + 2] != rgb[2] || px[i + 3] != 255) {
                return false;
            }
        }
        return true;
    };
    const bool ok = wait_until([&] {
        if (auto s = take_new_frame(session)) last = s;
        return last && uniform(*last);
    }, 15s);
    // On timeout only the first differing pixel is reported, by its pixel index (byte offset
    // divided by four), with the session status to tell a dropped session from a wrong picture.
    if (!ok && last) {
        const auto& px = *last->pixels;
        for (std::size_t i = 0; i < px.size(); i += 4) {
            if (px[i] != rgb[0] || px[i + 1] != rgb[1] || px[i + 2] != rgb[2] || px[i + 3] != 255) {
                ADD_FAILURE() << "pixel " << i / 4 << " is " << int(px[i]) << "," << int(px[i + 1]) << ","
                              << int(px[i + 2]) << "," << int(px[i + 3]) << "; status "
                              << vnc_status(session).text;
                break;
            }
        }
    }
    return ok;
}

TEST(XvncPeer, PictureArrivesAndFollowsTheScreen) {
    START_XVNC(server, XvncServer::Options{});
    // The root is painted before the session starts, so the first full picture must already be
    // red.
    ASSERT_TRUE(server->run_client({"xsetroot", "-solid", "#ff0000"}));
    auto session = start_vnc_session("127.0.0.1", server->port(), std::nullopt);
    ASSERT_TRUE(session);
    EXPECT_TRUE(picture_becomes(*session, {255, 0, 0})) << vnc_status(*session).text;
    EXPECT_EQ(vnc_status(*session), SessionStatus::connected());
    // Checks the size that a server started with default options has.
    EXPECT_EQ(frame_size(*session), (std::pair<std::uint16_t, std::uint16_t>(320, 240)));

    // Incremental updates follow the screen.
    ASSERT_TRUE(server->run_client({"xsetroot", "-solid", "#2040c0"}));
    EXPECT_TRUE(picture_becomes(*session, {0x20, 0x40, 0xc0}));

    // Pointer and keys are accepted by the server (it would drop us on a malformed message).
    ASSERT_TRUE(send_vnc_input(*session, {VncInput::Pointer{0, 10, 10}}));
    ASSERT_TRUE(send_vnc_input(*session, {VncInput::Key{true, 'a'}}));
    ASSERT_TRUE(send_vnc_input(*session, {VncInput::Key{false, 'a'}}));
    // A colour change after the input still arriving shows the server kept the connection after
    // reading the pointer and key messages.
    ASSERT_TRUE(server->run_client({"xsetroot", "-solid", "#00ff00"}));
    EXPECT_TRUE(picture_becomes(*session, {0, 255, 0}));
    EXPECT_EQ(vnc_status(*session), SessionStatus::connected());
}

// The server's screen as `xwd -root` writes it, as RGB per pixel.
struct Screen {
    std::uint32_t w = 0, h = 0;
    std::vector<std::array<std::uint8_t, 3>> px;
};

// Dumps the root with xwd into `file` and decodes the XWD header, whose fields are 32-bit
// big-endian words: 4 and 5 give width and height, 7 the pixel byte order (0 for least significant
// first), 11 bits per pixel, 12 bytes per line, 14 to 16 the red, green and blue masks, and 19 the
// number of 12-byte colour entries between the header and the pixels. Only 32-bit pixels are
// decoded; anything else yields nullopt.
std::optional<Screen> capture(const XvncServer& server, const std::string& file) {
    if (!server.run_client({"xwd", "-root", "-silent", "-out", file})) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto field = [&](int i) {
        const std::uint8_t* p = b.data() + 4 * i;
        return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
    };
    // A file shorter than 100 bytes cannot hold the header words read below; the last one, word
    // 19, ends at byte 80.
    if (b.size() < 100) return std::nullopt;
    const std::uint32_t header = field(0), w = field(4), h = field(5), lsb = field(7) == 0;
    const std::uint32_t bpp = field(11), stride = field(12), masks[3] = {field(14), field(15), field(16)};
    const std::uint32_t colours = field(19);
    // Pixels start after the header, whose size is word 0, and after the colour entries at 12
    // bytes each. For example, a 104-byte header with 256 entries puts them at 104 + 3072 = 3176.
    const std::size_t start = header + std::size_t{colours} * 12;
    // The file must hold `h` full rows of `stride` bytes. Stride can exceed 4 × w when rows are
    // padded, which is why each row below is addressed by stride.
    if (bpp != 32 || b.size() < start + std::size_t{stride} * h) return std::nullopt;
    Screen s{w, h, {}};
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint8_t* p = b.data() + start + std::size_t{y} * stride + x * 4;
            // The byte order within a pixel follows the header, so the masks below apply to the
            // same 32-bit value either way.
            std::uint32_t v = lsb ? (p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24))
                                  : ((std::uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3]);
            std::array<std::uint8_t, 3> rgb{};
            for (int c = 0; c < 3; ++c) {
                const std::uint32_t m = masks[c];
                // Each channel is cut out by its mask and scaled to 0–255 by the mask's own
                // maximum. With mask 0xff0000, a value of 0x7f shifts down by 16 and stays 127 (×
                // 255 / 255). With a 5-bit mask 0xf800, the top value 31 becomes 31 × 255 / 31 =
                // 255.
                rgb[c] = static_cast<std::uint8_t>(((v & m) >> std::countr_zero(m)) * 255 / (m >> std::countr_zero(m)));
            }
            s.px.push_back(rgb);
        }
    }
    return s;
}

// How many pixels of the picture differ from the screen by more than `tolerance` in a channel.
std::size_t differing(const FrameSnapshot& f, const Screen& s, int tolerance) {
    // A size mismatch returns SIZE_MAX, which never equals the zero callers wait for, so a picture
    // at the wrong size is never taken as equal.
    if (f.width != s.w || f.height != s.h) return SIZE_MAX;
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.px.size(); ++i) {
        for (int c = 0; c < 3; ++c) {
            // A pixel is counted once however many of its channels differ, since the break stops
            // at the first. The frame's fourth byte is not compared.
            if (std::abs(int((*f.pixels)[i * 4 + c]) - int(s.px[i][c])) > tolerance) {
                ++n;
                break;
            }
        }
    }
    return n;
}

// A busy two-colour pattern over the whole root window, which every encoding must carry: runs,
// single pixels and edges that cross tile boundaries.
bool draw_pattern(const XvncServer& server, const std::string& dir) {
    const std::string xbm = dir + "/pattern.xbm";
    std::ofstream out(xbm);
    // 37 and 23 are odd, so the copies of the bitmap tiled across the root fall at shifting
    // offsets against any power-of-two tile grid.
    const int w = 37, h = 23;
    out << "#define p_width " << w << "\n#define p_height " << h << "\nstatic unsigned char p_bits[] = {\n";
    for (int y = 0; y < h; ++y) {
        // XBM rows are padded to whole bytes: (37 + 7) / 8 = 5 bytes per row, with bits beyond x =
        // 36 left zero. Bit 0 of each byte is the leftmost of its eight pixels.
        for (int byte = 0; byte < (w + 7) / 8; ++byte) {
            unsigned v = 0;
            for (int bit = 0; bit < 8; ++bit) {
                const int x = byte * 8 + bit;
                // Set pixels follow (x² + 3y) mod 7 < 3, which mixes runs with lone pixels, plus a
                // solid block right of x = 20 and below y = 10. For example, x = 0, y = 0 gives 0
                // and is set; x = 2, y = 0 gives 4 and is not.
                if (x < w && ((x * x + 3 * y) % 7 < 3 || (x > 20 && y > 10))) v |= 1u << bit;
            }
            // A separator precedes every byte but the first, since y + byte is zero only there.
            // The stream is put back to decimal after each hex byte.
            out << (y + byte ? ",\n" : "") << "0x" << std::hex << std::setw(2) << std::setfill('0') << v
                << std::dec;
        }
    }
    out << "};\n";
    out.close();
    // xsetroot tiles the bitmap over the whole root, with the two colours as foreground and
    // background.
    return server.run_client({"xsetroot", "-bitmap", xbm, "-fg", "#c03020", "-bg", "#20a0e0"});
}

// Runs the protocol asking for `encodings` only, on a thread of the test, until `shared` is
// dropped (cancel) or the server ends it.
class Client {
public:
    // The thread starts in the constructor body, after encodings_ and shared_ exist, and reaches
    // both through `this`. The protocol's outcome, good or bad, is handed to finish_vnc_session
    // when it returns.
    Client(std::uint16_t port, std::vector<std::int32_t> encodings) : encodings_(std::move(encodings)) {
        thread_ = std::thread([this, port] {
            auto socket = connect_tcp("127.0.0.1", port, &shared_.cancel);
            RfbResult<void> outcome = socket ? run_vnc_protocol(**socket, std::nullopt, shared_, encodings_)
                                             : RfbResult<void>(std::unexpected(socket.error()));
            finish_vnc_session(shared_, outcome);
        });
    }
    // Input is closed and cancel set before the wake, so the woken protocol loop sees the request
    // to stop. The join has to happen here, before shared_ and encodings_ are destroyed under the
    // running thread.
    ~Client() {
        {
            std::lock_guard lock(shared_.input_mutex);
            shared_.input_closed = true;
        }
        shared_.cancel = true;
        shared_.wake();
        thread_.join();
    }
    VncShared& shared() { return shared_; }

private:
    std::vector<std::int32_t> encodings_;
    VncShared shared_;
    std::thread thread_;
};

TEST(XvncPeer, EachEncodingCarriesThePictureExactly) {
    START_XVNC(server, (XvncServer::Options{.width = 300, .height = 200, .password = {}, .extra_args = {}}));
    // A directory named after the process id keeps concurrent runs from overwriting each other's
    // xbm and xwd files.
    const std::string dir = std::filesystem::temp_directory_path() / ("rfb-xwd-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(draw_pattern(*server, dir));
    auto screen = capture(*server, dir + "/screen.xwd");
    ASSERT_TRUE(screen);
    ASSERT_EQ(screen->w, 300u);
    struct Case {
        const char* name;
        std::vector<std::int32_t> encodings;
    } cases[] = {
        {"Tight", {7, -254, -24}}, {"ZRLE", {16}}, {"Hextile", {5}}, {"RRE", {2}}, {"Raw", {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Client client(server->port(), c.encodings);
        std::optional<std::uint64_t> taken;
        // Starts at SIZE_MAX, so a case that never receives a frame reports that value instead of
        // zero.
        std::size_t last = SIZE_MAX;
        const bool same = wait_until([&] {
            // The slot overload with its `taken` marker hands out each new frame once. Every fresh
            // frame is compared with tolerance 0, and the wait ends at the first one with no
            // differing pixel.
            if (auto f = take_new_frame(client.shared().slot, taken)) last = differing(*f, *screen, 0);
            return last == 0;
        }, 15s);
        EXPECT_TRUE(same) << last << " pixels differ; status " << client.shared().status.text;
    }
    std::filesystem::remove_all(dir);
}

TEST(XvncPeer, DesktopResizeIsFollowed) {
    START_XVNC(server, (XvncServer::Options{.width = 320, .height = 240, .password = {}, .extra_args = {}}));
    ASSERT_TRUE(server->run_client({"xsetroot", "-solid", "#336699"}));
    auto session = start_vnc_session("127.0.0.1", server->port(), std::nullopt);
    ASSERT_TRUE(session);
    ASSERT_TRUE(picture_becomes(*session, {0x33, 0x66, 0x99})) << vnc_status(*session).text;
    // Tries to enlarge the framebuffer first and falls back to a mode switch. The || runs the
    // second command only when the first fails, and the size check below accepts either result.
    ASSERT_TRUE(server->run_client({"xrandr", "--fb", "400x300"}) ||
                server->run_client({"xrandr", "-s", "640x480"}));
    using Size = std::pair<std::uint16_t, std::uint16_t>;
    // Any size other than the starting one counts, so the wait ends at the first resize the
    // session reports.
    EXPECT_TRUE(wait_until([&] {
        auto s = frame_size(*session);
        return s && *s != Size(320, 240);
    }, 15s));
    const auto size = frame_size(*session);
    ASSERT_TRUE(size);
    EXPECT_TRUE(*size == Size(400, 300) || *size == Size(640, 480)) << size->first << "x" << size->second;
    // The session goes on at the new size: a new colour fills the whole new picture.
    ASSERT_TRUE(server->run_client({"xsetroot", "-solid", "#996633"}));
    EXPECT_TRUE(picture_becomes(*session, {0x99, 0x66, 0x33}));
    EXPECT_EQ(vnc_status(*session), SessionStatus::connected());
}

TEST(XvncPeer, CursorShapeArrives) {
    START_XVNC(server, XvncServer::Options{});
    auto session = start_vnc_session("127.0.0.1", server->port(), std::nullopt);
    ASSERT_TRUE(session);
    // One frame is awaited first, so the session is known to be up before waiting for the cursor.
    ASSERT_TRUE(wait_until([&] { return take_new_frame(*session).has_value(); }));
    // Xvnc sends the root window's cursor once the client asks for cursor shapes.
    ASSERT_TRUE(wait_until([&] { return vnc_cursor(*session).has_value(); }, 15s));
    auto c = vnc_cursor(*session);
    EXPECT_LE(c->width, 256);
    EXPECT_EQ(c->rgba->size(), std::size_t{c->width} * c->height * 4);
}

TEST(XvncPeer, ServerShutdownClosesTheSession) {
    // The session lives outside the inner block so it outlasts the server. START_XVNC declares the
    // server inside the block, and it is destroyed at the closing brace.
    std::optional<VncSession> session;
    {
        START_XVNC(server, XvncServer::Options{});
        auto s = start_vnc_session("127.0.0.1", server->port(), std::nullopt);
        ASSERT_TRUE(s);
        session.emplace(std::move(*s));
        ASSERT_TRUE(wait_until([&] { return take_new_frame(*session).has_value(); }));
    }  // the server stops here
    auto end = wait_for_end(*session);
    // Xvnc closes its clients on exit; a reset instead of a clean close is reported by its text.
    EXPECT_TRUE(end == SessionStatus::closed() || end.kind == SessionStatus::Kind::Failed)
        << end.text;
}

TEST(XvncPeer, VncAuthentication) {
    XvncServer::Options options;
    options.password = "s3cr3t-pw";  // longer than 8 bytes: both sides cut it
    START_XVNC(server, options);
    ASSERT_TRUE(server->run_client({"xsetroot", "-solid", "#808080"}));

    // 's3cr3t-p' is the configured password without its ninth character, so connecting here shows
    // only the first eight count.
    auto good = start_vnc_session("127.0.0.1", server->port(), "s3cr3t-p");
    ASSERT_TRUE(good);
    EXPECT_TRUE(picture_becomes(*good, {0x80, 0x80, 0x80})) << vnc_status(*good).text;

    // The session object is created even though authentication will fail. The refusal shows only
    // in how the session ends, which is awaited for up to 20 seconds.
    auto bad = start_vnc_session("127.0.0.1", server->port(), "wrong");
    ASSERT_TRUE(bad);
    auto end = wait_for_end(*bad, 20s);
    EXPECT_EQ(end.kind, SessionStatus::Kind::Failed);
    // TigerVNC explains the refusal; a server that just closes gives our own text.
    EXPECT_TRUE(end.text == "Authentication failure" || end.text == "authentication failed")
        << end.text;

    // Without a password the client cannot pass the authentication this server requires, so this
    // session also ends Failed.
    auto none = start_vnc_session("127.0.0.1", server->port(), std::nullopt);
    ASSERT_TRUE(none);
    EXPECT_EQ(wait_for_end(*none, 20s).kind, SessionStatus::Kind::Failed);
}

}  // namespace
}  // namespace remote::test
