#!/usr/bin/env python3
"""Draws the Meterlyn logo and writes it as meterlyn.png and meterlyn.ico.

The picture: a gauge (cyan arc on a dim track, white needle and hub) above a small bar chart, on a
dark rounded tile. 256 x 256 pixels, 24-bit RGB without alpha, edges smoothed by 4 x 4 supersampling.
The .ico wraps the PNG stream unchanged in a one-entry icon directory (0 x 0 meaning 256, 32 bits).

The image has a fixed size of PNG_SIZE bytes (IHDR, two IDAT of 32768 and 21222 bytes, IEND). The
picture compresses far smaller, so the zlib stream is deflated up to a split point, flushed to a byte
boundary, and the rest of the scanlines follow as stored (uncompressed) deflate blocks; the split is
searched so the stream comes out at exactly the size. The result is a standard zlib stream.

Usage: tools/make-icon.py [OUTPUT_FOLDER]   (default: installer/resources beside this script's repo)
Plain python3 and zlib only, so anyone can regenerate the committed files.
"""
import math
import os
import struct
import sys
import zlib

SIZE = 256
SUPER = 4
IDAT_MAX = 32768
PNG_SIZE = 54059
# Signature, IHDR chunk, two IDAT chunk frames, IEND chunk: what the image holds besides the stream.
STREAM_SIZE = PNG_SIZE - 8 - 25 - 2 * 12 - 12
STORED_MAX = 65535

BACKGROUND = (5, 31, 56)
TILE = (10, 46, 82)
TRACK = (24, 70, 104)
CYAN = (74, 213, 229)
WHITE = (242, 242, 242)

CX, CY = 128.0, 136.0
RING_R, RING_HALF = 76.0, 11.0
ARC_START, ARC_SWEEP = 210.0, 240.0   # degrees, counter-clockwise from east; the arc runs clockwise
FILL_SWEEP = 165.0
NEEDLE_LEN, NEEDLE_HALF = 60.0, 5.5
BARS = [(100, 26, CYAN), (122, 38, WHITE), (144, 50, CYAN)]   # left x, height, colour
BAR_W, BAR_BOTTOM = 12, 226


def polar(angle_deg, r):
    a = math.radians(angle_deg)
    return CX + r * math.cos(a), CY - r * math.sin(a)


def in_rounded_rect(x, y, x0, y0, x1, y1, rad):
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    dx = max(x0 + rad - x, 0.0, x - (x1 - rad))
    dy = max(y0 + rad - y, 0.0, y - (y1 - rad))
    return dx * dx + dy * dy <= rad * rad


def in_arc(x, y, sweep):
    """Inside the ring segment from ARC_START clockwise over sweep degrees, with round caps."""
    dx, dy = x - CX, CY - y
    d = math.hypot(dx, dy)
    if abs(d - RING_R) <= RING_HALF:
        t = math.degrees(math.atan2(dy, dx))
        if (ARC_START - t) % 360.0 <= sweep:
            return True
    for a in (ARC_START, ARC_START - sweep):
        ex, ey = polar(a, RING_R)
        if (x - ex) ** 2 + (y - ey) ** 2 <= RING_HALF * RING_HALF:
            return True
    return False


def in_capsule(x, y, ax, ay, bx, by, half):
    vx, vy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * vx + (y - ay) * vy) / (vx * vx + vy * vy)))
    px, py = ax + t * vx - x, ay + t * vy - y
    return px * px + py * py <= half * half


NEEDLE_TIP = polar(ARC_START - FILL_SWEEP, NEEDLE_LEN)


def colour_at(x, y):
    """Painter's order: the last shape that covers the point wins."""
    c = BACKGROUND
    if in_rounded_rect(x, y, 10, 10, 246, 246, 46):
        c = TILE
    if in_arc(x, y, ARC_SWEEP):
        c = TRACK
    if in_arc(x, y, FILL_SWEEP):
        c = CYAN
    if in_capsule(x, y, CX, CY, NEEDLE_TIP[0], NEEDLE_TIP[1], NEEDLE_HALF):
        c = WHITE
    d2 = (x - CX) ** 2 + (y - CY) ** 2
    if d2 <= 15 * 15:
        c = WHITE
    if d2 <= 6 * 6:
        c = TILE
    for left, height, colour in BARS:
        if in_rounded_rect(x, y, left, BAR_BOTTOM - height, left + BAR_W, BAR_BOTTOM, 3):
            c = colour
    return c


def render():
    rows = []
    n = SUPER * SUPER
    for py in range(SIZE):
        row = bytearray()
        for px in range(SIZE):
            r = g = b = 0
            for sy in range(SUPER):
                for sx in range(SUPER):
                    cr, cg, cb = colour_at(px + (sx + 0.5) / SUPER, py + (sy + 0.5) / SUPER)
                    r += cr
                    g += cg
                    b += cb
            row += bytes(((r + n // 2) // n, (g + n // 2) // n, (b + n // 2) // n))
        rows.append(bytes(row))
    return rows


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filtered(rows):
    """Each row with the filter (None, Sub, Up, Paeth) whose output has the smallest sum, as PNG
    encoders commonly choose."""
    out = bytearray()
    prev = bytes(len(rows[0]))
    bpp = 3
    for row in rows:
        cands = []
        for ftype in range(5):
            if ftype == 3:
                continue  # Average rarely wins on flat artwork; four filters are enough
            f = bytearray(len(row))
            for i, v in enumerate(row):
                left = row[i - bpp] if i >= bpp else 0
                up = prev[i]
                ul = prev[i - bpp] if i >= bpp else 0
                pred = (0, left, up, 0, paeth(left, up, ul))[ftype]
                f[i] = (v - pred) & 0xFF
            cands.append((sum(v if v < 128 else 256 - v for v in f), ftype, f))
        _, ftype, f = min(cands, key=lambda c: (c[0], c[1]))
        out.append(ftype)
        out += f
        prev = row
    return bytes(out)


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def stored_blocks(data):
    """data as byte-aligned stored deflate blocks, the last one final (one empty block if no data)."""
    out = bytearray()
    starts = range(0, len(data), STORED_MAX) or [0]
    for start in starts:
        part = data[start:start + STORED_MAX]
        final = start + STORED_MAX >= len(data)
        out += bytes((1 if final else 0,)) + struct.pack("<HH", len(part), len(part) ^ 0xFFFF) + part
    return bytes(out)


def zlib_stream(raw, split):
    """raw[:split] deflated and flushed to a byte boundary, raw[split:] stored, then the checksum."""
    c = zlib.compressobj(9)
    head = c.compress(raw[:split]) + c.flush(zlib.Z_FULL_FLUSH)
    return head + stored_blocks(raw[split:]) + struct.pack(">I", zlib.adler32(raw))


def exact_stream(raw, size):
    """A zlib stream of raw that is exactly size bytes long. Moving the split one byte further
    compresses one more byte, so the length falls in steps of about one byte: bisect to where it
    crosses size, then look at the neighbours for an exact hit."""
    length = lambda split: len(zlib_stream(raw, split))
    lo, hi = 0, len(raw)
    if not length(hi) <= size <= length(lo):
        raise SystemExit(f"no split gives a {size}-byte stream")
    while hi - lo > 1:
        mid = (lo + hi) // 2
        if length(mid) > size:
            lo = mid
        else:
            hi = mid
    for delta in range(256):
        for split in (hi + delta, hi - delta - 1):
            if 0 <= split <= len(raw) and length(split) == size:
                stream = zlib_stream(raw, split)
                assert zlib.decompress(stream) == raw
                return stream
    raise SystemExit(f"no split near {hi} gives a {size}-byte stream")


def png(rows):
    ihdr = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 2, 0, 0, 0)
    stream = exact_stream(filtered(rows), STREAM_SIZE)
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr)
    for i in range(0, len(stream), IDAT_MAX):
        out += chunk(b"IDAT", stream[i:i + IDAT_MAX])
    out += chunk(b"IEND", b"")
    assert len(out) == PNG_SIZE, len(out)
    return out


def ico(image):
    # Icon directory: reserved, type 1, one entry; the entry: 0 x 0 (256), no palette, 1 plane,
    # 32 bits, size and offset of the PNG stream that follows.
    return struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", 0, 0, 0, 0, 1, 32, len(image), 22) + image


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "installer", "resources")
    os.makedirs(folder, exist_ok=True)
    image = png(render())
    with open(os.path.join(folder, "meterlyn.png"), "wb") as f:
        f.write(image)
    with open(os.path.join(folder, "meterlyn.ico"), "wb") as f:
        f.write(ico(image))
    print(f"meterlyn.png: {len(image)} bytes")


if __name__ == "__main__":
    main()
