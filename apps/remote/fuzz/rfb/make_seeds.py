#!/usr/bin/env python3
"""Writes the seed inputs of the RFB fuzz target for the compressed encodings and the
pseudo-encodings: each is byte 0 (password flag), a 3.8 handshake with security None and a
64 x 48 desktop, then one or more FramebufferUpdates."""
import ctypes
import os
import struct
import zlib

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
W, H = 64, 48


def handshake():
    name = b"fuzz"
    init = struct.pack(">HHBBBBHHHBBB3xI", W, H, 32, 24, 0, 1, 255, 255, 255, 16, 8, 0, len(name))
    return b"\x00" + b"RFB 003.008\n" + b"\x01\x01" + struct.pack(">I", 0) + init + name


def update(*rects, count=None):
    n = len(rects) if count is None else count
    return b"\x00\x00" + struct.pack(">H", n) + b"".join(rects)


def rect(x, y, w, h, enc, body=b""):
    return struct.pack(">HHHHi", x, y, w, h, enc) + body


def cpixel(r, g, b):  # ZRLE: the pixel's bytes without the unused one (blue, green, red)
    return bytes([b, g, r])


def pixel(r, g, b):
    return bytes([b, g, r, 0])


def compact(n):
    out = bytes([n & 0x7F | (0x80 if n > 0x7F else 0)])
    if n > 0x7F:
        out += bytes([(n >> 7) & 0x7F | (0x80 if n > 0x3FFF else 0)])
    if n > 0x3FFF:
        out += bytes([n >> 14])
    return out


def hextile():
    tiles = b""
    # raw tile, then background + foreground + mono subrects, then coloured subrects
    tiles += b"\x01" + pixel(1, 2, 3) * 256
    tiles += b"\x0e" + pixel(9, 9, 9) + pixel(200, 0, 0) + b"\x02" + b"\x00\x33" + b"\x88\x11"
    tiles += b"\x18\x02" + pixel(0, 200, 0) + b"\x11\x22" + pixel(0, 0, 200) + b"\xff\x00"
    tiles += b"\x00"
    return update(rect(0, 0, 32, 32, 5, tiles))


def zrle():
    z = zlib.compressobj()

    def rect16(x, tile):
        data = z.compress(tile) + z.flush(zlib.Z_SYNC_FLUSH)
        return rect(x, 0, 16, 16, 16, struct.pack(">I", len(data)) + data)

    palette3 = cpixel(1, 0, 0) + cpixel(0, 1, 0) + cpixel(0, 0, 1)
    return update(
        rect16(0, b"\x01" + cpixel(5, 6, 7)),                                  # one colour
        rect16(16, b"\x03" + palette3 + bytes([0b00011000]) * 64),             # packed palette
        rect16(32, b"\x80" + cpixel(9, 9, 9) + b"\xff\x00"),                    # one run of 256
        rect16(48, b"\x82" + cpixel(1, 1, 1) + cpixel(2, 2, 2) + b"\x81\xfe\x00"),  # palette runs
    ) + update(rect(60, 44, 4, 4, 16, zrle_raw(z)))


def zrle_raw(z):
    data = z.compress(b"\x00" + cpixel(3, 3, 3) * 16) + z.flush(zlib.Z_SYNC_FLUSH)
    return struct.pack(">I", len(data)) + data


def tight():
    zs = [zlib.compressobj() for _ in range(4)]

    def basic(stream, filt, head, data):
        ctl = bytes([((4 if filt is not None else 0) | stream) << 4])
        body = ctl + (bytes([filt]) if filt is not None else b"") + head
        if len(data) < 12:
            return body + data
        c = zs[stream].compress(data) + zs[stream].flush(zlib.Z_SYNC_FLUSH)
        return body + compact(len(c)) + c

    rgb = bytes((x * 7 + y) & 0xFF for y in range(16) for x in range(16 * 3))
    rects = [
        rect(0, 0, 16, 16, 7, basic(0, None, b"", rgb)),
        rect(16, 0, 16, 16, 7, basic(1, 2, b"", rgb)),
        rect(32, 0, 16, 16, 7, basic(2, 1, b"\x02" + bytes(9), bytes(i % 3 for i in range(256)))),
        rect(48, 0, 9, 2, 7, basic(3, 1, b"\x01" + bytes(6), b"\x80\x80\x40\x00")),
        rect(0, 16, 8, 8, 7, b"\x80\x10\x20\x30"),
    ]
    jpeg = make_jpeg(8, 8)
    if jpeg:
        rects.append(rect(8, 16, 8, 8, 7, b"\x90" + compact(len(jpeg)) + jpeg))
    return update(*rects)


def make_jpeg(w, h):
    try:
        tj = ctypes.CDLL("libturbojpeg.so.0")
    except OSError:
        return None
    tj.tjInitCompress.restype = ctypes.c_void_p
    handle = tj.tjInitCompress()
    src = bytes((x * 30 + y * 3) & 0xFF for y in range(h) for x in range(w * 3))
    out = ctypes.POINTER(ctypes.c_ubyte)()
    size = ctypes.c_ulong(0)
    tj.tjCompress2(ctypes.c_void_p(handle), src, w, 0, h, 0, ctypes.byref(out), ctypes.byref(size), 0, 75, 0)
    data = ctypes.string_at(out, size.value)
    tj.tjFree(out)
    tj.tjDestroy(ctypes.c_void_p(handle))
    return data


def pseudo():
    cursor = rect(2, 3, 4, 4, -239, pixel(255, 0, 0) * 16 + b"\xf0\x90\x90\xf0")
    xcursor = rect(1, 1, 9, 2, -240, b"\xff\x00\x00\x00\x00\xff" + b"\xff\x80\x00\x00" + b"\xff\x80\xff\x80")
    desktop = rect(0, 0, 80, 40, -223)
    extended = rect(0, 0, 32, 32, -308, b"\x01\x00\x00\x00" + struct.pack(">IHHHHI", 1, 0, 0, 32, 32, 0))
    last = update(rect(0, 0, 1, 1, 0, pixel(1, 2, 3)), rect(0, 0, 0, 0, -224), count=0xFFFF)
    return update(cursor, xcursor) + update(desktop) + update(extended) + last


SEEDS = {
    "hextile": hextile,
    "zrle": zrle,
    "tight": tight,
    "pseudo_encodings": pseudo,
}

if __name__ == "__main__":
    for name, make in SEEDS.items():
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(handshake() + make())
