/*
 * Drives the client side of the RFB opening exchange over a reader and a byte sink. It reads the
 * server's 12-byte version, answers with 3.3, 3.7 or 3.8, settles on None or VNC Authentication,
 * and sends a shared ClientInit. It then reads ServerInit with limits on name length and
 * framebuffer area, and finally sends SetPixelFormat and SetEncodings. Every step returns an
 * RfbResult, and the first error stops the exchange and is passed up, either as it is or as a text
 * error. The UTF-8 scanner serves both the version check and the lossy decoding of server reasons
 * and the desktop name.
 */
#include "rfb/handshake.h"

#include <openssl/des.h>

#include <algorithm>
#include <charconv>
#include <vector>

namespace remote {
namespace {

// Checked before the name buffer is allocated, so a claimed length above 16 KiB fails instead of
// taking memory.
constexpr std::uint32_t kMaxNameBytes = 16 * 1024;
// 16 × 1024 × 1024 = 16,777,216 pixels, so 4096 × 4096 just passes and 4097 × 4096 fails.
constexpr std::uint64_t kMaxFramebufferPixels = 16ull * 1024 * 1024;

RfbError fail(std::string text) { return RfbError::other(std::move(text)); }

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0 with `bad` set to the
// length of its maximal ill-formed prefix (at least 1), which becomes one U+FFFD.
std::size_t utf8_sequence(std::span<const std::uint8_t> s, std::size_t& bad) {
    // The span must not be empty; both callers loop only while bytes remain.
    std::uint8_t b0 = s[0];
    std::size_t need;
    // lo and hi bound only the second byte; later continuation bytes use the plain 0x80–0xBF
    // range.
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (b0 < 0x80) return 1;
    // 0xC0 and 0xC1 are left out because they could only start overlong two-byte forms.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 3;
        // Narrower second-byte ranges reject overlong three-byte forms (E0 80…E0 9F) and UTF-16
        // surrogates (ED A0…ED BF).
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 4;
        // The same for four bytes: F0 excludes overlong forms, F4 stops code points above
        // U+10FFFF, and F5 and up fall to the invalid branch.
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        bad = 1;
        return 0;
    }
    for (std::size_t i = 1; i < need; ++i) {
        std::uint8_t lo_i = i == 1 ? lo : 0x80, hi_i = i == 1 ? hi : 0xBF;
        // A truncated or out-of-range byte at position i makes the first i bytes the bad prefix.
        // For example, E2 82 followed by 41 gives bad = 2, so one U+FFFD replaces E2 82 and 41 is
        // read next.
        if (i >= s.size() || s[i] < lo_i || s[i] > hi_i) {
            bad = i;
            return 0;
        }
    }
    return need;
}

bool valid_utf8(std::span<const std::uint8_t> s) {
    while (!s.empty()) {
        std::size_t bad = 0, n = utf8_sequence(s, bad);
        if (n == 0) return false;
        s = s.subspan(n);
    }
    return true;
}

// Parses the whole string as a decimal: "003" gives 3, while "", "3a", "-1" and "256" give
// nullopt.
std::optional<std::uint8_t> parse_u8(std::string_view s) {
    if (s.empty()) return std::nullopt;
    unsigned v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || end != s.data() + s.size() || v > 255) return std::nullopt;
    return static_cast<std::uint8_t>(v);
}

struct Version {
    std::uint8_t major, minor;
};

// Example: "RFB 003.008\n" loses its prefix and its trailing newline, leaving "003.008", which
// splits at the dot into 3 and 8. Only trailing whitespace is trimmed, so a space right after "RFB
// " makes the major part fail to parse.
std::optional<Version> parse_version(std::span<const std::uint8_t, 12> bytes) {
    if (!valid_utf8(bytes)) return std::nullopt;
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!text.starts_with("RFB ")) return std::nullopt;
    text.remove_prefix(4);
    while (!text.empty() && std::string_view(" \t\n\v\f\r").find(text.back()) != text.npos) {
        text.remove_suffix(1);
    }
    auto dot = text.find('.');
    if (dot == text.npos) return std::nullopt;
    auto major = parse_u8(text.substr(0, dot));
    auto minor = parse_u8(text.substr(dot + 1));
    if (!major || !minor) return std::nullopt;
    return Version{*major, *minor};
}

// Picks the highest version both sides speak. That is 3.8 for any 3.x with x ≥ 8 and for majors
// above 3, 3.7 only for exactly 3.7, and 3.3 for everything else; for example, 3.5 or 2.9 gives 3.
std::uint8_t choose_minor(Version v) {
    if (v.major < 3) return 3;
    if (v.major > 3) return 8;
    if (v.minor >= 8) return 8;
    if (v.minor == 7) return 7;
    return 3;
}

// A 32-bit length and that many bytes. At most kMaxReasonBytes are read; the rest is left in the
// stream, which is about to be closed anyway.
RfbResult<std::string> read_reason(RfbReader& in) {
    auto len = in.u32();
    if (!len) return std::unexpected(len.error());
    // An over-long reason keeps its first kMaxReasonBytes bytes and gets an ellipsis appended. A
    // cut through a multi-byte sequence comes out of the lossy decode as U+FFFD.
    std::size_t keep = std::min<std::size_t>(*len, kMaxReasonBytes);
    std::vector<std::uint8_t> bytes(keep);
    if (auto r = in.read_exact(bytes); !r) return std::unexpected(r.error());
    std::string text = decode_utf8_lossy(bytes);
    if (keep < *len) text += "…";
    return text;
}

// A zero word means success; any other value is a failure, and the server's reason text, if it
// sends one, becomes the error message.
RfbResult<void> read_security_result(RfbReader& in) {
    auto word = in.u32();
    if (!word) return std::unexpected(word.error());
    if (*word == 0) return {};
    // 3.8 servers explain the failure; older ones close the connection instead.
    auto reason = read_reason(in);
    // When the reason cannot be read, the read error is dropped and the generic text is returned
    // instead.
    if (!reason) return std::unexpected(fail("authentication failed"));
    return std::unexpected(fail(std::move(*reason)));
}

// Reads the 16-byte challenge, answers it and then reads the SecurityResult, whatever version was
// negotiated.
RfbResult<void> vnc_authenticate(RfbReader& in, ByteSource& out,
                                 const std::optional<std::string>& password) {
    std::array<std::uint8_t, 16> challenge{};
    if (auto r = in.read_exact(challenge); !r) return r;
    // An absent password is answered as the empty password.
    auto response = vnc_auth_response(challenge, password.value_or(std::string{}));
    if (auto r = out.write_all(response); !r) return r;
    return read_security_result(in);
}

RfbResult<void> negotiate_security(RfbReader& in, ByteSource& out, std::uint8_t minor,
                                   const std::optional<std::string>& password) {
    std::uint8_t chosen;
    // In 3.3 the server alone picks the type and sends it as a 32-bit word, and the client sends
    // nothing back. Word 0, the 3.3 failure case, ends here as unhandled type 0.
    if (minor == 3) {
        auto word = in.u32();
        if (!word) return std::unexpected(word.error());
        chosen = static_cast<std::uint8_t>(*word & 0xFF);
        if (chosen != 1 && chosen != 2) {
            return std::unexpected(fail("unhandled security type " + std::to_string(chosen)));
        }
    } else {
        // In 3.7 and 3.8 the server lists its types after a count byte and the client answers with
        // a single byte.
        auto count = in.u8();
        if (!count) return std::unexpected(count.error());
        // A count of zero means the server refuses the connection and follows with a reason.
        if (*count == 0) {
            auto reason = read_reason(in);
            if (!reason) return std::unexpected(reason.error());
            return std::unexpected(fail(std::move(*reason)));
        }
        std::vector<std::uint8_t> types(*count);
        if (auto r = in.read_exact(types); !r) return r;
        auto offered = [&](std::uint8_t t) { return std::ranges::find(types, t) != types.end(); };
        // None (1) is preferred over VNC Authentication (2) whenever both are offered, and the
        // password then goes unused.
        if (offered(1)) {
            chosen = 1;
        } else if (offered(2)) {
            chosen = 2;
        } else {
            return std::unexpected(fail("no supported VNC security type"));
        }
        std::array<std::uint8_t, 1> reply{chosen};
        if (auto r = out.write_all(reply); !r) return r;
    }
    // VNC Authentication reads its own SecurityResult. After None only 3.8 sends one, so 3.3 and
    // 3.7 go straight on.
    if (chosen == 2) return vnc_authenticate(in, out, password);
    if (minor == 8) return read_security_result(in);
    return {};
}

}  // namespace

// Copies each well-formed sequence unchanged and replaces each maximal bad prefix with the three
// bytes of U+FFFD, so valid input comes back byte for byte.
std::string decode_utf8_lossy(std::span<const std::uint8_t> s) {
    std::string out;
    out.reserve(s.size());
    while (!s.empty()) {
        std::size_t bad = 0, n = utf8_sequence(s, bad);
        if (n > 0) {
            out.append(reinterpret_cast<const char*>(s.data()), n);
            s = s.subspan(n);
        } else {
            out += "\xEF\xBF\xBD";
            s = s.subspan(bad);
        }
    }
    return out;
}

std::array<std::uint8_t, 16> vnc_auth_response(std::span<const std::uint8_t, 16> challenge,
                                               std::string_view password) {
    // The key is the first 8 password bytes, zero-padded, each with its bit order reversed: the
    // historic VNC quirk every server expects.
    DES_cblock key{};
    // Bytes past the eighth are ignored. Example: 'a' (0x61, bits 0, 5 and 6) reversed becomes
    // 0x86 (bits 7, 2 and 1).
    for (std::size_t i = 0; i < 8 && i < password.size(); ++i) {
        auto b = static_cast<std::uint8_t>(password[i]);
        std::uint8_t r = 0;
        for (int bit = 0; bit < 8; ++bit) {
            if (b & (1u << bit)) r = static_cast<std::uint8_t>(r | (0x80u >> bit));
        }
        key[i] = r;
    }
    std::array<std::uint8_t, 16> response{};
    // The low-level DES API is deprecated in OpenSSL 3 but, unlike DES through EVP, needs no
    // legacy provider to be present on the user's machine.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    DES_key_schedule schedule;
    // The unchecked setter skips the parity and weak-key checks, so any eight bytes are accepted
    // as a key.
    DES_set_key_unchecked(&key, &schedule);
    // The two 8-byte halves of the challenge are encrypted independently in ECB mode, each into
    // the matching half of the response.
    for (std::size_t block = 0; block < 2; ++block) {
        DES_cblock in, out;
        std::copy_n(challenge.data() + 8 * block, 8, in);
        DES_ecb_encrypt(&in, &out, &schedule, DES_ENCRYPT);
        std::copy_n(out, 8, response.data() + 8 * block);
    }
#pragma GCC diagnostic pop
    return response;
}

RfbResult<ServerInit> run_handshake(RfbReader& in, ByteSource& out,
                                    const std::optional<std::string>& password,
                                    std::span<const std::int32_t> encodings) {
    std::array<std::uint8_t, 12> version_bytes{};
    if (auto r = in.read_exact(version_bytes); !r) return std::unexpected(r.error());
    auto version = parse_version(version_bytes);
    if (!version) return std::unexpected(fail("bad ProtocolVersion"));
    ServerInit init;
    init.minor = choose_minor(*version);
    // For minor 8 this sends "RFB 003.008\n", the same 12-byte form the server used.
    std::string reply = "RFB 003.00" + std::to_string(init.minor) + "\n";
    if (auto r = out.write_all(std::span(reinterpret_cast<const std::uint8_t*>(reply.data()),
                                         reply.size()));
        !r) {
        return std::unexpected(r.error());
    }

    if (auto r = negotiate_security(in, out, init.minor, password); !r) {
        return std::unexpected(r.error());
    }

    // Shared: other viewers of the same desktop stay connected.
    std::array<std::uint8_t, 1> client_init{1};
    if (auto r = out.write_all(client_init); !r) return std::unexpected(r.error());

    // ServerInit's fixed part holds width and height (big-endian, 16 bits each), the server's
    // 16-byte pixel format and a 32-bit name length. The pixel format (bytes 4–19) is not read,
    // because the client sets its own below.
    std::array<std::uint8_t, 24> head{};
    if (auto r = in.read_exact(head); !r) return std::unexpected(r.error());
    init.width = static_cast<std::uint16_t>((head[0] << 8) | head[1]);
    init.height = static_cast<std::uint16_t>((head[2] << 8) | head[3]);
    std::uint32_t name_len = (std::uint32_t{head[20]} << 24) | (std::uint32_t{head[21]} << 16) |
                             (std::uint32_t{head[22]} << 8) | std::uint32_t{head[23]};
    // Both limits are checked before the name is read or any buffer is sized from the header.
    if (name_len > kMaxNameBytes) {
        return std::unexpected(fail("RFB server name exceeds the 16 KiB limit"));
    }
    std::uint64_t area = std::uint64_t{init.width} * init.height;
    // A zero width or height is rejected too, under the same message.
    if (area == 0 || area > kMaxFramebufferPixels) {
        return std::unexpected(fail("RFB framebuffer dimensions exceed the 16 megapixel limit"));
    }
    std::vector<std::uint8_t> name(name_len);
    if (auto r = in.read_exact(name); !r) return std::unexpected(r.error());
    init.name = decode_utf8_lossy(name);

    // The client format replaces the server's, so the returned format is the one later updates are
    // decoded with.
    init.format = kClientPixelFormat;
    if (auto r = out.write_all(encode_set_pixel_format(init.format)); !r) {
        return std::unexpected(r.error());
    }
    if (auto r = out.write_all(encode_set_encodings(encodings)); !r) {
        return std::unexpected(r.error());
    }
    return init;
}

}  // namespace remote
