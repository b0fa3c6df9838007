#!/usr/bin/env python3
"""Draws the Brenvo mark (a white "B" on a red rounded square) into the icon
set and the page's icons. Plain zlib + struct, so it runs on any Python 3.

    python3 tools/draw-icons.py    # from the repository root
"""
import os
import struct
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SAMPLES = 4  # per axis, for smooth edges


def in_round_rect(x, y, x0, y0, x1, y1, r):
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r and x0 <= x <= x1 and y0 <= y <= y1


def in_d(x, y, y0, y1, left, right, r):
    """A "D": a box from left to right, closed by a half disc of radius r."""
    cy = (y0 + y1) / 2
    if left <= x <= right and y0 <= y <= y1:
        return True
    return x > right and (x - right) ** 2 + (y - cy) ** 2 <= r * r


def in_b(x, y):
    stem = 0.30 <= x <= 0.42 and 0.22 <= y <= 0.78
    upper = in_d(x, y, 0.22, 0.50, 0.30, 0.50, 0.14) and not in_d(x, y, 0.32, 0.40, 0.36, 0.50, 0.04)
    lower = in_d(x, y, 0.48, 0.78, 0.30, 0.52, 0.15) and not in_d(x, y, 0.58, 0.68, 0.36, 0.52, 0.05)
    return stem or upper or lower


def pixel(px, py, size):
    bg = fg = 0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            x = (px + (sx + 0.5) / SAMPLES) / size
            y = (py + (sy + 0.5) / SAMPLES) / size
            if in_round_rect(x, y, 0.04, 0.04, 0.96, 0.96, 0.22):
                bg += 1
                if in_b(x, y):
                    fg += 1
    n = SAMPLES * SAMPLES
    if bg == 0:
        return (0, 0, 0, 0)
    # Red with a faint vertical gradient, white where the letter is.
    t = py / max(size - 1, 1)
    red = (int(232 - 40 * t), int(48 - 16 * t), int(64 - 16 * t))
    a = fg / bg
    rgb = tuple(int(round(c * (1 - a) + 255 * a)) for c in red)
    return rgb + (int(round(255 * bg / n)),)


def png(size):
    rows = []
    for py in range(size):
        row = bytearray([0])
        for px in range(size):
            row.extend(pixel(px, py, size))
        rows.append(bytes(row))
    raw = b"".join(rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


def ico(images):
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return head + entries + b"".join(d for _, d in images)


def write(rel, data):
    path = os.path.join(ROOT, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".tmp-draw"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def main():
    cache = {}

    def get(size):
        if size not in cache:
            cache[size] = png(size)
        return cache[size]

    ico_sizes = [32, 16, 24, 48, 64, 256]
    set_ico = ico([(s, get(s)) for s in ico_sizes])
    write("icons/32x32.png", get(32))
    write("icons/128x128.png", get(128))
    write("icons/256x256.png", get(256))
    write("icons/icon.ico", set_ico)
    write("ui/public/favicon.png", get(32))
    write("ui/public/favicon.ico", set_ico)
    write("ui/src/assets/brenvo-mark.png", get(256))


if __name__ == "__main__":
    main()
