// The compressed encodings (Hextile, ZRLE) and the pseudo-encodings over in-memory server bytes:
// pictures encoded here by a plain reference encoder must decode to the same pixels, the ZRLE
// zlib stream must carry its dictionary across rectangles, and hostile data must fail with a
// clear text before it costs memory.

#include <gtest/gtest.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "rfb/messages.h"
#include "rfb/update.h"
#include "rfb_test_util.h"

namespace remote::test {
namespace {

using Rgba = std::array<std::uint8_t, 4>;

// A picture the tests encode, row-major RGB.
struct Picture {
    std::uint32_t w, h;
    std::vector<Rgba> px;
    Rgba at(std::uint32_t x, std::uint32_t y) const { return px[y * w + x]; }
};

// Blocks of three colours with noise, so that tiles have runs, palettes and odd pixels.
Picture make_picture(std::uint32_t w, std::uint32_t h, unsigned seed) {
    std::mt19937 rng(seed);
    const Rgba colours[3] = {{200, 30, 40, 255}, {10, 220, 90, 255}, {5, 6, 250, 255}};
    Picture p{w, h, std::vector<Rgba>(std::size_t{w} * h)};
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            unsigned c = ((x / 7) + (y / 5)) % 3;
            if (rng() % 13 == 0) c = rng() % 3;
            p.px[y * w + x] = colours[c];
        }
    }
    return p;
}

// A deflate stream that lives across rectangles, as a server's does.
struct Deflater {
    z_stream z{};
    Deflater() { deflateInit(&z, 6); }
    ~Deflater() { deflateEnd(&z); }
    Bytes compress(const Bytes& in) {
        Bytes out(in.size() + in.size() / 8 + 64);
        z.next_in = const_cast<Bytef*>(in.data());
        z.avail_in = static_cast<uInt>(in.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, Z_SYNC_FLUSH);
        // A copy rather than a shrinking resize, which g++ 12 misreads as an overflow.
        return Bytes(out.data(), z.next_out);
    }
};

void cpixel(Bytes& b, const Rgba& c) {  // compact client pixel: blue, green, red
    b.push_back(c[2]);
    b.push_back(c[1]);
    b.push_back(c[0]);
}

void run(Bytes& b, std::uint32_t n) {
    for (n -= 1; n >= 255; n -= 255) b.push_back(255);
    b.push_back(static_cast<std::uint8_t>(n));
}

// ZRLE tiles of a rectangle of the picture, cycling through raw, packed palette, plain RLE and
// palette RLE so that each kind is used.
Bytes zrle_tiles(const Picture& p, std::uint32_t rx, std::uint32_t ry, std::uint32_t rw,
                 std::uint32_t rh) {
    Bytes b;
    unsigned kind = 0;
    for (std::uint32_t ty = 0; ty < rh; ty += 64) {
        for (std::uint32_t tx = 0; tx < rw; tx += 64, ++kind) {
            const std::uint32_t tw = std::min(64u, rw - tx), th = std::min(64u, rh - ty);
            std::vector<Rgba> tile;
            for (std::uint32_t y = 0; y < th; ++y) {
                for (std::uint32_t x = 0; x < tw; ++x) tile.push_back(p.at(rx + tx + x, ry + ty + y));
            }
            std::vector<Rgba> palette;
            for (const auto& c : tile) {
                if (std::find(palette.begin(), palette.end(), c) == palette.end()) palette.push_back(c);
            }
            auto index = [&](const Rgba& c) {
                return static_cast<std::uint8_t>(std::find(palette.begin(), palette.end(), c) - palette.begin());
            };
            switch (palette.size() == 1 ? 4 : kind % 4) {
                case 0:
                    b.push_back(0);
                    for (const auto& c : tile) cpixel(b, c);
                    break;
                case 1: {  // palette of 3 or 4: two bits an index
                    b.push_back(static_cast<std::uint8_t>(palette.size()));
                    for (const auto& c : palette) cpixel(b, c);
                    const unsigned bits = palette.size() == 2 ? 1 : palette.size() <= 4 ? 2 : 4;
                    for (std::uint32_t y = 0; y < th; ++y) {
                        std::uint32_t acc = 0, used = 0;
                        for (std::uint32_t x = 0; x < tw; ++x) {
                            acc = (acc << bits) | index(tile[y * tw + x]);
                            used += bits;
                            if (used == 8) {
                                b.push_back(static_cast<std::uint8_t>(acc));
                                acc = used = 0;
                            }
                        }
                        if (used > 0) b.push_back(static_cast<std::uint8_t>(acc << (8 - used)));
                    }
                    break;
                }
                case 2:
                case 3:
                    b.push_back(kind % 4 == 2 ? 128 : static_cast<std::uint8_t>(128 + palette.size()));
                    if (kind % 4 == 3) {
                        for (const auto& c : palette) cpixel(b, c);
                    }
                    for (std::size_t i = 0; i < tile.size();) {
                        std::size_t j = i;
                        while (j < tile.size() && tile[j] == tile[i]) ++j;
                        if (kind % 4 == 2) {
                            cpixel(b, tile[i]);
                            run(b, static_cast<std::uint32_t>(j - i));
                        } else if (j - i == 1) {
                            b.push_back(index(tile[i]));
                        } else {
                            b.push_back(0x80 | index(tile[i]));
                            run(b, static_cast<std::uint32_t>(j - i));
                        }
                        i = j;
                    }
                    break;
                case 4:
                    b.push_back(1);
                    cpixel(b, palette[0]);
                    break;
            }
        }
    }
    return b;
}

// Hextile tiles, cycling through raw, background with coloured subrectangles, an inherited
// background, and background with foreground where a tile has two colours.
Bytes hextile_tiles(const Picture& p, std::uint32_t rx, std::uint32_t ry, std::uint32_t rw,
                    std::uint32_t rh) {
    Wire w;
    unsigned kind = 0;
    Rgba bg{};
    bool have_bg = false;
    for (std::uint32_t ty = 0; ty < rh; ty += 16) {
        for (std::uint32_t tx = 0; tx < rw; tx += 16, ++kind) {
            const std::uint32_t tw = std::min(16u, rw - tx), th = std::min(16u, rh - ty);
            auto px = [&](std::uint32_t x, std::uint32_t y) { return p.at(rx + tx + x, ry + ty + y); };
            std::vector<Rgba> colours;
            for (std::uint32_t y = 0; y < th; ++y) {
                for (std::uint32_t x = 0; x < tw; ++x) {
                    if (std::find(colours.begin(), colours.end(), px(x, y)) == colours.end()) {
                        colours.push_back(px(x, y));
                    }
                }
            }
            unsigned mode = kind % 4;
            if (mode == 2 && !have_bg) mode = 1;
            if (mode == 3 && colours.size() != 2) mode = 1;
            if (mode == 0) {
                w.u8(1);
                for (std::uint32_t y = 0; y < th; ++y) {
                    for (std::uint32_t x = 0; x < tw; ++x) w.pixel(px(x, y)[0], px(x, y)[1], px(x, y)[2]);
                }
                have_bg = false;  // a raw tile leaves the background undefined
                continue;
            }
            Rgba fg{};
            std::uint8_t flags = 8;
            if (mode != 2) {
                bg = colours[0];
                flags |= 2;
            }
            if (mode == 3) {
                fg = colours[1];
                flags |= 4;
            } else {
                flags |= 16;
            }
            // One subrectangle per horizontal run that differs from the background.
            Wire subs;
            unsigned count = 0;
            for (std::uint32_t y = 0; y < th; ++y) {
                for (std::uint32_t x = 0; x < tw;) {
                    std::uint32_t e = x;
                    while (e < tw && px(e, y) == px(x, y)) ++e;
                    if (px(x, y) != bg) {
                        if (mode != 3) subs.pixel(px(x, y)[0], px(x, y)[1], px(x, y)[2]);
                        subs.u8((x << 4) | y).u8(((e - x - 1) << 4) | 0);
                        ++count;
                    }
                    x = e;
                }
            }
            if (count > 255) {  // too busy for subrectangles: raw after all
                w.u8(1);
                for (std::uint32_t y = 0; y < th; ++y) {
                    for (std::uint32_t x = 0; x < tw; ++x) w.pixel(px(x, y)[0], px(x, y)[1], px(x, y)[2]);
                }
                have_bg = false;
                continue;
            }
            w.u8(flags);
            if (flags & 2) w.pixel(bg[0], bg[1], bg[2]);
            if (flags & 4) w.pixel(fg[0], fg[1], fg[2]);
            w.u8(count).raw(subs.b);
            have_bg = true;
        }
    }
    return w.b;
}

struct Fixture {
    Framebuffer fb;
    DecodeContext context{kClientEncodings};
    Fixture(std::uint16_t w, std::uint16_t h) : fb(w, h) {}
    // Applies one update (bytes after the type byte); the result and the bytes left unread.
    std::pair<RfbResult<std::uint16_t>, std::size_t> apply(const Bytes& b) {
        MemoryStream stream(b);
        RfbReader in(stream, 64);
        auto r = apply_update(in, fb, kClientPixelFormat, context);
        return {r, stream.remaining() + in.buffered()};
    }
    Rgba at(std::uint32_t x, std::uint32_t y) const {
        Rgba c;
        std::memcpy(c.data(), fb.row(y) + x * 4, 4);
        return c;
    }
    // The framebuffer shows the picture's rectangle at (dx, dy).
    ::testing::AssertionResult shows(const Picture& p, std::uint32_t dx, std::uint32_t dy) const {
        for (std::uint32_t y = 0; y < p.h && dy + y < fb.height(); ++y) {
            for (std::uint32_t x = 0; x < p.w && dx + x < fb.width(); ++x) {
                if (at(dx + x, dy + y) != p.at(x, y)) {
                    return ::testing::AssertionFailure() << "pixel " << x << "," << y << " differs";
                }
            }
        }
        return ::testing::AssertionSuccess();
    }
};

TEST(RfbEncodings, ZrlePicturesDecodeExactlyWithOneStreamAcrossRectangles) {
    // Two rectangles in two updates, the second compressed with the first's dictionary: it only
    // decodes when the client kept the stream. Sizes leave partial tiles at the edges, and the
    // second rectangle hangs over the framebuffer's edge (clipped).
    const Picture a = make_picture(150, 70, 1), b = make_picture(90, 100, 2);
    Fixture f(200, 120);
    Deflater z;
    for (const auto& [pic, x, y] : {std::tuple{&a, 3u, 5u}, std::tuple{&b, 160u, 40u}}) {
        Bytes data = z.compress(zrle_tiles(*pic, 0, 0, pic->w, pic->h));
        Wire u = Wire{}.u8(0).u16(1).rect(x, y, pic->w, pic->h, 16).u32(data.size()).raw(data);
        auto [r, unread] = f.apply(u.b);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(unread, 0u);
        EXPECT_TRUE(f.shows(*pic, x, y));
    }
    EXPECT_EQ(f.fb.generation(), 2u);
}

TEST(RfbEncodings, HextilePicturesDecodeExactly) {
    const Picture p = make_picture(75, 50, 3);
    Fixture f(100, 60);
    Wire u = Wire{}.u8(0).u16(2).rect(10, 4, p.w, p.h, 5).raw(hextile_tiles(p, 0, 0, p.w, p.h));
    // A second rectangle past the right edge: its data is consumed, only the inside drawn.
    const Picture q = make_picture(20, 20, 4);
    u.rect(90, 40, q.w, q.h, 5).raw(hextile_tiles(q, 0, 0, q.w, q.h));
    auto [r, unread] = f.apply(u.b);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(unread, 0u);
    EXPECT_TRUE(f.shows(p, 10, 4));
    EXPECT_TRUE(f.shows(q, 90, 40));
}

Bytes deflated(const Bytes& b) { return Deflater{}.compress(b); }

Wire zrle_rect(const Bytes& inflated, std::uint16_t w = 4, std::uint16_t h = 4) {
    Bytes data = deflated(inflated);
    return Wire{}.u8(0).u16(1).rect(0, 0, w, h, 16).u32(data.size()).raw(data);
}

TEST(RfbEncodings, HostileDataFailsWithAClearText) {
    // A tile of 4 × 4: 16 pixels.
    Bytes bomb(10 * 1024 * 1024, 0);  // 10 MiB of zeros (10 KiB deflated) for 64 × 64 pixels
    Bytes bad_packed{3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 0xFF, 0, 0, 0};  // index 3 of a 3-colour palette
    Bytes bad_prle{130, 1, 1, 1, 2, 2, 2, 5};                     // index 5 of 2
    Bytes long_run{128, 1, 2, 3, 16};                              // a run of 17 in 16 pixels
    Bytes endless_run{128, 1, 2, 3};
    endless_run.insert(endless_run.end(), 300, 255);
    Bytes short_raw{0, 1, 2, 3};
    struct Case {
        const char* name;
        Bytes update;
        const char* text;
    } cases[] = {
        {"zlib bomb", zrle_rect(bomb, 64, 64).b, "ZRLE rectangle data inflates beyond its size limit"},
        {"packed palette index", zrle_rect(bad_packed).b, "ZRLE palette index is out of range"},
        {"palette RLE index", zrle_rect(bad_prle).b, "ZRLE palette index is out of range"},
        {"run past the tile", zrle_rect(long_run).b, "ZRLE run is longer than its tile"},
        {"endless run", zrle_rect(endless_run).b, "ZRLE run is longer than its tile"},
        {"unknown tile kind", zrle_rect({17}).b, "ZRLE tile has the unknown sub-encoding 17"},
        {"short tile", zrle_rect(short_raw).b, "ZRLE data ends inside a tile"},
        {"not zlib", Wire{}.u8(0).u16(1).rect(0, 0, 4, 4, 16).u32(4).u32(0xDEADBEEF).b,
         "ZRLE rectangle data is not valid zlib data"},
        {"compressed length beyond need", Wire{}.u8(0).u16(1).rect(0, 0, 1, 1, 16).u32(0x7FFFFFFF).b,
         "ZRLE rectangle's compressed data is larger than its pixels could need"},
        {"ZRLE area", Wire{}.u8(0).u16(1).rect(0, 0, 4097, 4096, 16).u32(10).b,
         "RFB ZRLE rectangle is too large"},
        {"Hextile subrectangle outside its tile",
         Wire{}.u8(0).u16(1).rect(0, 0, 8, 8, 5).u8(2 | 8).pixel(1, 2, 3).u8(1).u8(0x70).u8(0x10).b,
         "Hextile subrectangle lies outside its tile"},
        {"Hextile area", Wire{}.u8(0).u16(1).rect(0, 0, 4097, 4096, 5).b,
         "RFB Hextile rectangle is too large"},
        {"cursor too wide", Wire{}.u8(0).u16(1).rect(0, 0, 257, 1, -239).b,
         "RFB cursor shape is larger than 256 × 256 pixels"},
        {"X cursor too tall", Wire{}.u8(0).u16(1).rect(0, 0, 1, 257, -240).b,
         "RFB cursor shape is larger than 256 × 256 pixels"},
        {"desktop of zero size", Wire{}.u8(0).u16(1).rect(0, 0, 0, 600, -223).b,
         "RFB framebuffer dimensions exceed the 16 megapixel limit"},
        {"desktop too large", Wire{}.u8(0).u16(1).rect(0, 0, 4097, 4096, -308).u32(0).b,
         "RFB framebuffer dimensions exceed the 16 megapixel limit"},
        {"encoding not asked for", Wire{}.u8(0).u16(1).rect(0, 0, 1, 1, 6).b,
         "unsupported RFB encoding 6"},
        {"LastRect without end", Wire{}.u8(0).u16(0xFFFF).b, "the VNC server closed the connection"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(16, 16);
        auto [r, unread] = f.apply(c.update);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, c.text);
        EXPECT_EQ(f.fb.generation(), 0u);
        EXPECT_EQ(f.fb.width(), 16);
    }
}


// Tight's length prefix: 7 bits a byte, up to three bytes.
void compact_length(Wire& w, std::size_t n) {
    if (n < 0x80) {
        w.u8(n);
    } else if (n < 0x4000) {
        w.u8(0x80 | (n & 0x7F)).u8(n >> 7);
    } else {
        w.u8(0x80 | (n & 0x7F)).u8(0x80 | ((n >> 7) & 0x7F)).u8(n >> 14);
    }
}

void tpixel(Bytes& b, const Rgba& c) {  // Tight's pixel for the client format: red, green, blue
    b.insert(b.end(), {c[0], c[1], c[2]});
}

// One Tight rectangle of basic compression: control byte, filter, then data (zlib through the
// given stream when 12 bytes or more).
void tight_basic(Wire& w, std::array<Deflater, 4>& streams, unsigned stream, int filter,
                 const Bytes& head, const Bytes& data) {
    w.u8(((filter >= 0 ? 4 : 0) | stream) << 4);
    if (filter >= 0) w.u8(filter);
    w.raw(head);
    if (data.size() < 12) {
        w.raw(data);
        return;
    }
    Bytes z = streams[stream].compress(data);
    compact_length(w, z.size());
    w.raw(z);
}

TEST(RfbEncodings, TightMethodsDecodeExactly) {
    const Picture p = make_picture(40, 30, 5);
    Fixture f(200, 100);
    std::array<Deflater, 4> streams;
    Wire u = Wire{}.u8(0).u16(6);

    // Copy filter, implicit, stream 0; and the same picture again through stream 0, which only
    // decodes with the dictionary kept.
    Bytes plain;
    for (const auto& c : p.px) tpixel(plain, c);
    u.rect(0, 0, p.w, p.h, 7);
    tight_basic(u, streams, 0, -1, {}, plain);
    u.rect(40, 0, p.w, p.h, 7);
    tight_basic(u, streams, 0, 0, {}, plain);

    // Gradient filter through stream 3.
    Bytes grad = plain;
    const std::size_t stride = p.w * 3;
    for (std::size_t y = p.h; y-- > 0;) {
        for (std::size_t i = stride; i-- > 0;) {
            const int left = i >= 3 ? plain[y * stride + i - 3] : 0;
            const int up = y > 0 ? plain[(y - 1) * stride + i] : 0;
            const int corner = y > 0 && i >= 3 ? plain[(y - 1) * stride + i - 3] : 0;
            grad[y * stride + i] =
                static_cast<std::uint8_t>(plain[y * stride + i] - std::clamp(left + up - corner, 0, 255));
        }
    }
    u.rect(80, 0, p.w, p.h, 7);
    tight_basic(u, streams, 3, 2, {}, grad);

    // Palette filter with three colours (a byte an index) through stream 1.
    const Rgba palette[3] = {{200, 30, 40, 255}, {10, 220, 90, 255}, {5, 6, 250, 255}};
    Bytes head{2}, indices;
    for (const auto& c : palette) tpixel(head, c);
    for (const auto& c : p.px) indices.push_back(static_cast<std::uint8_t>(std::find(palette, palette + 3, c) - palette));
    u.rect(120, 0, p.w, p.h, 7);
    tight_basic(u, streams, 1, 1, head, indices);

    // Two colours: a bit a pixel, 9 pixels a row pad to two bytes; sent raw when short.
    Bytes two{1};
    tpixel(two, palette[0]);
    tpixel(two, palette[2]);
    u.rect(160, 0, 9, 2, 7);
    tight_basic(u, streams, 2, 1, two, {0b10000000, 0b10000000, 0b01000000, 0});

    // Fill.
    u.rect(0, 40, 10, 10, 7).u8(0x80).u8(9).u8(8).u8(7);
    auto [r, unread] = f.apply(u.b);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(unread, 0u);
    for (std::uint32_t x : {0u, 40u, 80u, 120u}) {
        SCOPED_TRACE(x);
        EXPECT_TRUE(f.shows(p, x, 0));
    }
    EXPECT_EQ(f.at(160, 0), palette[2]);
    EXPECT_EQ(f.at(161, 0), palette[0]);
    EXPECT_EQ(f.at(168, 0), palette[2]);
    EXPECT_EQ(f.at(161, 1), palette[2]);
    EXPECT_EQ(f.at(9, 49), (Rgba{9, 8, 7, 255}));

    // A reset bit starts stream 0 afresh: data from a new compressor decodes.
    Deflater fresh;
    Bytes z = fresh.compress(plain);
    Wire again = Wire{}.u8(0).u16(1).rect(0, 0, p.w, p.h, 7).u8(0x01);
    compact_length(again, z.size());
    again.raw(z);
    auto [r2, unread2] = f.apply(again.b);
    ASSERT_TRUE(r2) << r2.error().message;
    EXPECT_TRUE(f.shows(p, 0, 0));
}

Bytes jpeg_of(const Picture& p, int quality) {
    Bytes rgb;
    for (const auto& c : p.px) rgb.insert(rgb.end(), {c[0], c[1], c[2]});
    tjhandle h = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(h, rgb.data(), static_cast<int>(p.w), 0, static_cast<int>(p.h), TJPF_RGB, &out,
                &size, TJSAMP_444, quality, 0);
    Bytes jpeg(out, out + size);
    tjFree(out);
    tjDestroy(h);
    return jpeg;
}

TEST(RfbEncodings, TightJpegDecodesCloseToThePicture) {
    Picture p{64, 32, {}};
    for (std::uint32_t y = 0; y < p.h; ++y) {
        for (std::uint32_t x = 0; x < p.w; ++x) {
            p.px.push_back({static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(y * 8), 128, 255});
        }
    }
    Bytes jpeg = jpeg_of(p, 95);
    Wire u = Wire{}.u8(0).u16(1).rect(4, 4, p.w, p.h, 7).u8(0x90);
    compact_length(u, jpeg.size());
    u.raw(jpeg);
    Fixture f(80, 40);
    auto [r, unread] = f.apply(u.b);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(unread, 0u);
    long error = 0;
    for (std::uint32_t y = 0; y < p.h; ++y) {
        for (std::uint32_t x = 0; x < p.w; ++x) {
            for (int i = 0; i < 3; ++i) error += std::abs(f.at(4 + x, 4 + y)[i] - p.at(x, y)[i]);
            ASSERT_EQ(f.at(4 + x, 4 + y)[3], 255);
        }
    }
    EXPECT_LT(double(error) / (p.w * p.h * 3), 2.0) << "mean error per channel";
}

TEST(RfbEncodings, TightHostileDataFailsWithAClearText) {
    const Picture small = make_picture(8, 8, 6);
    Bytes good_jpeg = jpeg_of(small, 80);
    auto with_jpeg = [](const Bytes& j, std::uint16_t w, std::uint16_t h) {
        Wire u = Wire{}.u8(0).u16(1).rect(0, 0, w, h, 7).u8(0x90);
        compact_length(u, j.size());
        return u.raw(j).b;
    };
    Bytes broken = good_jpeg;
    broken.resize(broken.size() / 2);
    std::array<Deflater, 4> streams;
    Wire bomb = Wire{}.u8(0).u16(1).rect(0, 0, 8, 8, 7);
    tight_basic(bomb, streams, 0, -1, {}, Bytes(1 << 20, 0));
    Wire shortish = Wire{}.u8(0).u16(1).rect(0, 0, 8, 8, 7);
    tight_basic(shortish, streams, 1, -1, {}, Bytes(100, 0));
    Wire index = Wire{}.u8(0).u16(1).rect(0, 0, 4, 4, 7);  // index 3 of three colours
    tight_basic(index, streams, 2, 1, Bytes{2, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                Bytes{0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3});
    struct Case {
        const char* name;
        Bytes update;
        const char* text;
    } cases[] = {
        {"JPEG cut short", with_jpeg(broken, 8, 8), "Tight JPEG picture could not be decoded"},
        {"not a JPEG", with_jpeg(Bytes(50, 7), 8, 8), "Tight JPEG picture could not be decoded"},
        {"JPEG of another size", with_jpeg(good_jpeg, 16, 8),
         "Tight JPEG picture does not match its rectangle"},
        {"zlib bomb", bomb.b, "Tight rectangle data inflates beyond its size limit"},
        {"data ends early", shortish.b, "Tight rectangle data ends early"},
        {"palette index", index.b, "Tight palette index is out of range"},
        {"unknown compression", Wire{}.u8(0).u16(1).rect(0, 0, 1, 1, 7).u8(0xA0).b,
         "Tight rectangle has the unknown compression 10"},
        {"unknown filter", Wire{}.u8(0).u16(1).rect(0, 0, 1, 1, 7).u8(0x40).u8(3).b,
         "Tight rectangle has the unknown filter 3"},
        {"area", Wire{}.u8(0).u16(1).rect(0, 0, 4097, 4096, 7).u8(0x80).b,
         "RFB Tight rectangle is too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(16, 16);
        auto [r, unread] = f.apply(c.update);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, c.text);
        EXPECT_EQ(f.fb.generation(), 0u);
    }
}

// Rectangles with no width or no height carry no pixels in any encoding and draw nothing.
TEST(RfbEncodings, EmptyRectanglesDrawNothing) {
    Fixture f(8, 8);
    Wire u = Wire{}.u8(0).u16(5);
    u.rect(0, 0, 0, 5, 7).u8(0x00);                 // Tight, copy filter: no data
    u.rect(0, 0, 5, 0, 7).u8(0x40).u8(1).u8(1).fill(6, 9);  // Tight, two-colour palette
    u.rect(2, 2, 0, 3, 16).u32(0);                  // ZRLE with no data
    u.rect(2, 2, 3, 0, 5);                          // Hextile: no tiles
    u.rect(1, 1, 0, 0, 7).u8(0x80).u8(1).u8(2).u8(3);  // Tight fill of nothing
    auto [r, unread] = f.apply(u.b);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(unread, 0u);
    for (std::uint32_t y = 0; y < 8; ++y) {
        for (std::uint32_t x = 0; x < 8; ++x) ASSERT_EQ(f.at(x, y), (Rgba{0, 0, 0, 0}));
    }
}

TEST(RfbEncodings, LastRectEndsAnUpdateAndCountsStayBounded) {
    Fixture f(8, 8);
    Wire u = Wire{}.u8(0).u16(0xFFFF).rect(0, 0, 1, 1, 0).pixel(9, 8, 7).rect(0, 0, 0, 0, -224).u8(2);
    auto [r, unread] = f.apply(u.b);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, 1);
    EXPECT_EQ(unread, 1u) << "the byte after LastRect belongs to the next message";
    EXPECT_EQ(f.at(0, 0), (Rgba{9, 8, 7, 255}));

    Wire many = Wire{}.u8(0).u16(0xFFFF);
    for (int i = 0; i < 4097; ++i) many.rect(0, 0, 0, 0, 0);
    auto [m, left] = f.apply(many.b);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().message, "RFB update has too many rectangles");
}

TEST(RfbEncodings, DesktopSizeResizesAndKeepsWhatBothSizesShare) {
    Fixture f(4, 4);
    auto [r0, u0] = f.apply(Wire{}.u8(0).u16(1).rect(0, 0, 4, 4, 0).fill(64, 0x40).b);
    ASSERT_TRUE(r0);
    FrameSlot slot;
    publish(f.fb, slot);
    // DesktopSize then a pixel in the new area, in one update.
    auto [r1, u1] = f.apply(Wire{}.u8(0).u16(2).rect(0, 0, 6, 3, -223).rect(5, 2, 1, 1, 0).pixel(1, 2, 3).b);
    ASSERT_TRUE(r1) << r1.error().message;
    EXPECT_EQ(f.fb.width(), 6);
    EXPECT_EQ(f.fb.height(), 3);
    EXPECT_EQ(f.at(3, 2), (Rgba{0x40, 0x40, 0x40, 255}));
    EXPECT_EQ(f.at(4, 0), (Rgba{0, 0, 0, 0}));
    EXPECT_EQ(f.at(5, 2), (Rgba{1, 2, 3, 255}));
    EXPECT_EQ(frame_size(slot), (std::pair<std::uint16_t, std::uint16_t>(4, 4)))
        << "a published picture keeps its size";
    EXPECT_EQ(slot.get()->pixels->size(), 64u);
    publish(f.fb, slot);
    EXPECT_EQ(frame_size(slot), (std::pair<std::uint16_t, std::uint16_t>(6, 3)));

    // ExtendedDesktopSize with two screens; a non-zero status leaves the size alone.
    Wire ext = Wire{}.u8(0).u16(1).rect(0, 0, 10, 7, -308).u8(2).fill(3, 0).fill(32, 0);
    ASSERT_TRUE(f.apply(ext.b).first);
    EXPECT_EQ(f.fb.width(), 10);
    EXPECT_EQ(f.fb.height(), 7);
    Wire refused = Wire{}.u8(0).u16(1).rect(1, 3, 20, 20, -308).u8(1).fill(3, 0).fill(16, 0);
    auto [r2, u2] = f.apply(refused.b);
    ASSERT_TRUE(r2);
    EXPECT_EQ(u2, 0u);
    EXPECT_EQ(f.fb.width(), 10);
}

TEST(RfbEncodings, CursorShapes) {
    Fixture f(8, 8);
    // A 3 × 2 cursor with its hot spot at (1, 1); the mask hides the middle of the first row.
    Wire cur = Wire{}.u8(0).u16(1).rect(1, 1, 3, 2, -239);
    for (int i = 0; i < 6; ++i) cur.pixel(10 * i, 1, 2);
    cur.u8(0b10100000).u8(0b11100000);
    ASSERT_TRUE(f.apply(cur.b).first);
    auto c = f.context.take_cursor();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->width, 3);
    EXPECT_EQ(c->hot_x, 1);
    EXPECT_EQ(c->hot_y, 1);
    const auto& px = *c->rgba;
    EXPECT_EQ((Rgba{px[0], px[1], px[2], px[3]}), (Rgba{0, 1, 2, 255}));
    EXPECT_EQ((Rgba{px[4], px[5], px[6], px[7]}), (Rgba{0, 0, 0, 0}));
    EXPECT_EQ((Rgba{px[20], px[21], px[22], px[23]}), (Rgba{50, 1, 2, 255}));
    EXPECT_FALSE(f.context.take_cursor()) << "taken once";
    EXPECT_EQ(f.fb.generation(), 1u);
    EXPECT_EQ(f.at(1, 1), (Rgba{0, 0, 0, 0})) << "the cursor is not drawn into the picture";

    // X Cursor: bitmap picks foreground or background, mask the opacity; hot spot clamped.
    Wire x = Wire{}.u8(0).u16(1).rect(9, 0, 2, 1, -240).u8(255).u8(0).u8(0).u8(0).u8(0).u8(255);
    x.u8(0b10000000).u8(0b01000000);
    ASSERT_TRUE(f.apply(x.b).first);
    c = f.context.take_cursor();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->hot_x, 1);
    EXPECT_EQ((Rgba{(*c->rgba)[0], (*c->rgba)[1], (*c->rgba)[2], (*c->rgba)[3]}), (Rgba{0, 0, 0, 0}))
        << "a transparent pixel is all zero";
    EXPECT_EQ((Rgba{(*c->rgba)[4], (*c->rgba)[5], (*c->rgba)[6], (*c->rgba)[7]}), (Rgba{0, 0, 255, 255}));

    // An empty X Cursor hides the pointer and carries no colours.
    auto [r, unread] = f.apply(Wire{}.u8(0).u16(1).rect(0, 0, 0, 0, -240).b);
    ASSERT_TRUE(r);
    EXPECT_EQ(unread, 0u);
    EXPECT_EQ(f.context.take_cursor()->width, 0);
}

}  // namespace
}  // namespace remote::test
