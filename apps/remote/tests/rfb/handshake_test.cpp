// The handshake against scripted servers: version table, security choices, VNC Authentication,
// SecurityResult, ServerInit limits and the exact bytes the client sends.

#include <gtest/gtest.h>

#include "rfb/handshake.h"
#include "rfb_test_util.h"

namespace remote::test {
namespace {

// Reads the string two characters at a time as base-16 bytes, so "b8" gives 0xB8; a trailing odd
// character is dropped by the `i + 1 < h.size()` bound, and a pair that is not hex makes std::stoi
// throw.
Bytes hex(std::string_view h) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Status text for a server that hangs up early; the version table expects it once its script stops
// after the version exchange, and the cut handshake expects it too.
constexpr const char* kClosed = "the VNC server closed the connection";

// Each server string is exactly 12 bytes. When a reply is expected, the script reads the client's
// 12-byte answer and then stops, so the session still fails, only with kClosed. The table shows
// 003.005 answered with 003.003, 004.001 and 003.255 answered with 003.008, and 003.889 refused.
TEST(RfbHandshake, VersionTable) {
    struct Case {
        const char* server;
        const char* reply;  // nullptr: refused with "bad ProtocolVersion"
    } cases[] = {
        {"RFB 003.008\n", "RFB 003.008\n"}, {"RFB 003.007\n", "RFB 003.007\n"},
        {"RFB 003.005\n", "RFB 003.003\n"}, {"RFB 003.003\n", "RFB 003.003\n"},
        {"RFB 004.001\n", "RFB 003.008\n"}, {"RFB 002.009\n", "RFB 003.003\n"},
        {"RFB 003.255\n", "RFB 003.008\n"}, {"RFB 003.889\n", nullptr},
        {"RFX 003.008\n", nullptr},         {"RFB 003-008\n", nullptr},
        {"RFB 003.\xff\xfe\n", nullptr},    {"RFB .008    ", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server);
        std::optional<Bytes> reply;
        ScriptedServer server([&](ServerConn& conn) {
            // A fixed length of 12 sends the version field whole, even for cases with bytes that
            // are not digits or with no newline.
            conn.send(Wire{}.text(std::string_view(c.server, 12)));
            if (c.reply) reply = conn.recv(12);
        });
        auto session = start_vnc_session("127.0.0.1", server.port(), std::nullopt);
        ASSERT_TRUE(session);
        auto end = wait_for_end(*session);
        // The server thread writes `reply`, so it is joined before `reply` is read.
        server.join();
        EXPECT_EQ(end.kind, SessionStatus::Kind::Failed);
        if (c.reply) {
            ASSERT_TRUE(reply);
            EXPECT_EQ(*reply, text_bytes(c.reply));
            EXPECT_EQ(end.text, kClosed);  // the script ends after the version exchange
        } else {
            EXPECT_EQ(end.text, "bad ProtocolVersion");
        }
    }
}

// Security negotiation up to the end of the security phase; the script then hands over to a
// normal initialisation so that success shows as a connected (then closed) session.
TEST(RfbHandshake, SecurityChoices) {
    // Static, so the pointer from c_str() in the table stays valid. The server announces
    // 0xFFFFFFFF bytes but sends only kMaxReasonBytes + 10. The status can match only when the
    // client stops at the limit instead of waiting for the rest.
    static const std::string kept_reason = std::string(kMaxReasonBytes, 'r') + "…";
    struct Case {
        const char* name;
        const char* version;
        Bytes offer;                      // what the server sends after the version
        // Empty for 3.3, where the server names the type as a u32 and the client answers nothing,
        // and for unusable offers.
        std::optional<std::uint8_t> choice;  // the byte the client must send (3.7/3.8)
        bool auth;                        // VNC Authentication follows
        bool result;                      // the server sends a SecurityResult
        const char* failure;              // expected status text, nullptr when it connects
    } cases[] = {
        {"3.8 [2,1] picks None", "RFB 003.008\n", {2, 2, 1}, 1, false, true, nullptr},
        {"3.8 [2] picks auth", "RFB 003.008\n", {1, 2}, 2, true, true, nullptr},
        {"3.8 [16,18] unsupported", "RFB 003.008\n", {2, 16, 18}, std::nullopt, false, false,
         "no supported VNC security type"},
        {"3.7 None has no result", "RFB 003.007\n", {1, 1}, 1, false, false, nullptr},
        {"3.3 None", "RFB 003.003\n", Wire{}.u32(1).b, std::nullopt, false, false, nullptr},
        {"3.3 auth", "RFB 003.003\n", Wire{}.u32(2).b, std::nullopt, true, true, nullptr},
        {"3.3 type 0", "RFB 003.003\n", Wire{}.u32(0).b, std::nullopt, false, false,
         "unhandled security type 0"},
        {"3.3 low byte decides", "RFB 003.003\n", Wire{}.u32(0x0301).b, std::nullopt, false,
         false, nullptr},
        {"3.3 type 16", "RFB 003.003\n", Wire{}.u32(16).b, std::nullopt, false, false,
         "unhandled security type 16"},
        {"no types, reason", "RFB 003.008\n", Wire{}.u8(0).u32(9).text("go away \xff").b,
         std::nullopt, false, false, "go away \xEF\xBF\xBD"},
        {"no types, empty reason", "RFB 003.007\n", Wire{}.u8(0).u32(0).b, std::nullopt, false,
         false, ""},
        {"no types, 4 GiB reason kept bounded", "RFB 003.008\n",
         Wire{}.u8(0).u32(0xFFFFFFFF).fill(kMaxReasonBytes + 10, 'r').b, std::nullopt, false, false,
         kept_reason.c_str()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<Bytes> choice, response;
        bool closed_early = false;
        ScriptedServer server([&](ServerConn& conn) {
            conn.send(Wire{}.text(c.version));
            if (!conn.recv(12)) return;
            conn.send(c.offer);
            // For an unusable offer the client must close without sending anything. The script
            // waits up to 5 s for the close and records whether it came.
            if (c.failure) {
                closed_early = conn.wait_closed(std::chrono::seconds(5));
                return;
            }
            if (c.choice) choice = conn.recv(1);
            if (c.auth) {
                conn.send(Wire{}.fill(16, 7));
                response = conn.recv(16);
            }
            // A SecurityResult of 0 is success. 3.7 with None sends none, while 3.3 with VNC
            // Authentication does, and the table follows that.
            if (c.result) conn.send(Wire{}.u32(0));
            // The next byte must be ClientInit: a missing or extra SecurityResult shifts it.
            auto init = conn.recv(1);
            // ClientInit's byte is checked for 1. If the client read a SecurityResult that was
            // never sent, or skipped one, this byte is misplaced, the script stops, and the
            // session cannot end as closed().
            if (!init || (*init)[0] != 1) return;
            conn.send(Wire{}.server_init(8, 8));
            conn.recv(46);
        });
        auto session = start_vnc_session("127.0.0.1", server.port(), std::nullopt);
        ASSERT_TRUE(session);
        auto end = wait_for_end(*session);
        server.join();
        if (c.failure) {
            EXPECT_EQ(end, SessionStatus::failed(c.failure));
            EXPECT_TRUE(closed_early) << "nothing is sent after an unusable offer";
            continue;
        }
        // A connected session ends as closed() because the script ends after ServerInit.
        EXPECT_EQ(end, SessionStatus::closed());
        if (c.choice) {
            ASSERT_TRUE(choice);
            EXPECT_EQ((*choice)[0], *c.choice);
        }
        if (c.auth) {
            ASSERT_TRUE(response);
            std::array<std::uint8_t, 16> challenge;
            challenge.fill(7);
            // The session was started with no password, so the response the client sent must equal
            // the one computed with an empty password for the same challenge of sixteen 7s.
            auto expected = vnc_auth_response(challenge, "");
            EXPECT_EQ(*response, Bytes(expected.begin(), expected.end()));
        }
    }
}

// The challenge is the bytes 0 to 15, and the expected responses come from an independent DES
// computation.
TEST(RfbHandshake, VncAuthResponseMatchesDes) {
    std::array<std::uint8_t, 16> challenge;
    for (std::size_t i = 0; i < 16; ++i) challenge[i] = static_cast<std::uint8_t>(i);
    // Computed independently with a DES command-line tool and the bit-reversed key.
    auto r = vnc_auth_response(challenge, "password");
    EXPECT_EQ(Bytes(r.begin(), r.end()), hex("b866924125c8eebb9debc1db61c538e2"));
    auto empty = vnc_auth_response(challenge, "");
    EXPECT_EQ(Bytes(empty.begin(), empty.end()), hex("491e890de9ace932838a49792f2213f3"));
    // Only the first 8 bytes count, even when the cut falls inside a character.
    EXPECT_EQ(vnc_auth_response(challenge, "password123"), r);
    // Cutting "passwor\xc3\xa9" at 8 bytes keeps only the first byte of the two-byte character, so
    // it must equal "passwor\xc3".
    EXPECT_EQ(vnc_auth_response(challenge, "passwor\xc3\xa9"),
              vnc_auth_response(challenge, "passwor\xc3"));
    // "passwore" differs from "password" only in its eighth byte, which shows that the eighth byte
    // still counts.
    EXPECT_NE(vnc_auth_response(challenge, "passwore"), r);
}

// The server always offers only VNC Authentication and the client holds the password "secret".
// What follows the 16-byte response decides the status: a 3.8 reason is shown, and 3.3, 3.7 or a
// reason cut short (50 announced, 5 sent) fall back to "authentication failed".
TEST(RfbHandshake, SecurityResultFailures) {
    struct Case {
        const char* name;
        const char* version;
        Bytes after_response;  // SecurityResult and whatever follows, then the server closes
        std::string failure;
    } cases[] = {
        {"3.8 with reason", "RFB 003.008\n", Wire{}.u32(1).u32(14).text("Wrong password").b,
         "Wrong password"},
        {"3.3 closes", "RFB 003.003\n", Wire{}.u32(1).b, "authentication failed"},
        {"3.7 closes", "RFB 003.007\n", Wire{}.u32(2).b, "authentication failed"},
        {"reason cut short", "RFB 003.008\n", Wire{}.u32(1).u32(50).text("short").b,
         "authentication failed"},
        {"huge reason kept bounded", "RFB 003.008\n",
         Wire{}.u32(1).u32(0xFFFFFFFF).fill(kMaxReasonBytes + 100, 'x').b,
         std::string(kMaxReasonBytes, 'x') + "…"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server([&](ServerConn& conn) {
            conn.send(Wire{}.text(c.version));
            conn.recv(12);
            // 3.3 names the security type as a u32 and expects no choice. Later versions send a
            // list of one type and read the client's choice byte.
            if (std::string_view(c.version) == "RFB 003.003\n") {
                conn.send(Wire{}.u32(2));
            } else {
                conn.send(Wire{}.u8(1).u8(2));
                conn.recv(1);
            }
            conn.send(Wire{}.fill(16, 1));
            conn.recv(16);
            conn.send(c.after_response);
        });
        auto session = start_vnc_session("127.0.0.1", server.port(), "secret");
        ASSERT_TRUE(session);
        EXPECT_EQ(wait_for_end(*session), SessionStatus::failed(c.failure));
    }
}

// ServerInit is u16 width, u16 height, 16 bytes of pixel format, a u32 name length and the name.
// The limit is on area: 4096 × 4096 = 16,777,216 passes, 4097 × 4096 = 16,781,312 fails, and 65535
// × 256 = 16,776,960 passes even though one side is large. A zero side fails. With name_sent 0 the
// refused names are never read, and a 16385-byte name is reported even when the size is also bad.
TEST(RfbHandshake, ServerInitLimits) {
    struct Case {
        const char* name;
        std::uint16_t w, h;
        std::uint32_t name_len;
        std::size_t name_sent;  // bytes of name actually sent
        const char* failure;
    } cases[] = {
        {"name 16384", 8, 8, 16384, 16384, nullptr},
        {"name 16385 refused unread", 8, 8, 16385, 0, "RFB server name exceeds the 16 KiB limit"},
        {"name 4 GiB", 8, 8, 0xFFFFFFFF, 0, "RFB server name exceeds the 16 KiB limit"},
        {"name checked before size", 0, 0, 16385, 0, "RFB server name exceeds the 16 KiB limit"},
        {"4096x4096", 4096, 4096, 0, 0, nullptr},
        {"4097x4096", 4097, 4096, 0, 0,
         "RFB framebuffer dimensions exceed the 16 megapixel limit"},
        {"0x600", 0, 600, 0, 0, "RFB framebuffer dimensions exceed the 16 megapixel limit"},
        {"65535x65535", 65535, 65535, 0, 0,
         "RFB framebuffer dimensions exceed the 16 megapixel limit"},
        {"65535x256", 65535, 256, 0, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server([&](ServerConn& conn) {
            if (!conn.send(Wire{}.text("RFB 003.008\n")) || !conn.recv(12)) return;
            // Offers only None, and then sends the SecurityResult that 3.8 expects even for None.
            conn.send(Wire{}.u8(1).u8(1));
            conn.recv(1);
            conn.send(Wire{}.u32(0));
            conn.recv(1);
            Wire init;
            init.u16(c.w).u16(c.h).fill(16, 0).u32(c.name_len).fill(c.name_sent, 'n');
            conn.send(init);
            if (!c.failure) conn.recv(46);
        });
        auto session = start_vnc_session("127.0.0.1", server.port(), std::nullopt);
        ASSERT_TRUE(session);
        auto end = wait_for_end(*session);
        if (c.failure) {
            EXPECT_EQ(end, SessionStatus::failed(c.failure));
        } else {
            EXPECT_EQ(end, SessionStatus::closed());
            // After the session closes, the size announced in ServerInit is still reported.
            auto size = frame_size(*session);
            ASSERT_TRUE(size);
            EXPECT_EQ(*size, std::pair(c.w, c.h));
        }
    }
}

// `sent` collects ClientInit, then SetPixelFormat (20 bytes), the SetEncodings header (4) with 13
// four-byte encodings, and one FramebufferUpdateRequest (10). The script reads exactly that many
// bytes.
TEST(RfbHandshake, ClientSendsExactInitialMessages) {
    std::optional<Bytes> sent;
    ScriptedServer server([&](ServerConn& conn) {
        conn.send(Wire{}.text("RFB 003.008\n"));
        conn.recv(12);
        conn.send(Wire{}.u8(1).u8(1));
        conn.recv(1);
        conn.send(Wire{}.u32(0));
        sent = conn.recv(1);  // ClientInit
        conn.send(Wire{}.server_init(640, 480));
        auto rest = conn.recv(20 + 4 + 4 * 13 + 10);
        if (sent && rest) sent->insert(sent->end(), rest->begin(), rest->end());
    });
    auto session = start_vnc_session("127.0.0.1", server.port(), std::nullopt);
    ASSERT_TRUE(session);
    // The server thread fills `sent`, so it is joined before `sent` is read; the session itself is
    // not waited on.
    server.join();
    ASSERT_TRUE(sent);
    // Compressed encodings first, then the plain ones, then the pseudo-encodings: Cursor, X
    // Cursor, DesktopSize, ExtendedDesktopSize, LastRect, compression level 2, JPEG quality 8.
    Wire encodings = Wire{}.u8(2).u8(0).u16(13);
    for (std::int32_t e : {7, 16, 5, 1, 2, 0, -239, -240, -223, -308, -224, -254, -24}) {
        encodings.s32(e);
    }
    Bytes expected = hex("01" "0000000020180001" "00ff00ff00ff100800000000");
    expected.insert(expected.end(), encodings.b.begin(), encodings.b.end());
    Bytes request = hex("0300" "0000" "0000" "0280" "01e0");
    expected.insert(expected.end(), request.begin(), request.end());
    EXPECT_EQ(*sent, expected);
}

TEST(RfbHandshake, ConnectionFailures) {
    // Nothing listens on unused_port(), so the connection is refused and the system's error text
    // becomes the status.
    auto refused = start_vnc_session("127.0.0.1", unused_port(), std::nullopt);
    ASSERT_TRUE(refused);
    EXPECT_EQ(wait_for_end(*refused), SessionStatus::failed("Connection refused"));

    // The .invalid domain never resolves. Only a failure with some text is checked, because the
    // resolver's message and delay vary; hence the 30 s wait.
    auto unresolvable = start_vnc_session("no-such-host.invalid", 5900, std::nullopt);
    ASSERT_TRUE(unresolvable);
    auto end = wait_for_end(*unresolvable, std::chrono::seconds(30));
    EXPECT_EQ(end.kind, SessionStatus::Kind::Failed);
    EXPECT_FALSE(end.text.empty());

    // The server goes away in the middle of the handshake.
    ScriptedServer server([](ServerConn& conn) { conn.send(Wire{}.text("RFB 003.0")); });
    auto cut = start_vnc_session("127.0.0.1", server.port(), std::nullopt);
    ASSERT_TRUE(cut);
    EXPECT_EQ(wait_for_end(*cut), SessionStatus::failed(kClosed));
}

// Each invalid byte, or each truncated sequence, becomes U+FFFD ("\xEF\xBF\xBD"). E2 82 followed
// by 'x' gives one replacement and keeps 'x'. The encoded surrogate ED A0 80 gives three
// replacements, one per byte. A lone C3 at the end gives one replacement, and a valid 4-byte
// sequence passes through unchanged.
TEST(RfbHandshake, Utf8Replacement) {
    struct Case {
        Bytes in;
        std::string out;
    } cases[] = {
        {text_bytes("plain"), "plain"},
        {{0xC3, 0xA9}, "é"},
        {{0xFF, 'a'}, "\xEF\xBF\xBD" "a"},
        {{0xE2, 0x82, 'x'}, "\xEF\xBF\xBD" "x"},       // truncated sequence is one replacement
        {{0xED, 0xA0, 0x80}, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {{0xF0, 0x9F, 0x98, 0x80}, "\xF0\x9F\x98\x80"},
        {{0xC3}, "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_utf8_lossy(c.in), c.out);
}

}  // namespace
}  // namespace remote::test
