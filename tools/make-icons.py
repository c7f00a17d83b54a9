#!/usr/bin/env python3
"""Draws the program's icon (the title bar's brand mark: a yellow disc with the K stroke) as PNG
files under apps/desktop/page/public/icons/, which the page build embeds; the window and the tray
take their icon from there. Standard library only; run it again after changing the mark."""
import math
import struct
import zlib
from pathlib import Path

DISC = (0xF6, 0xDE, 0x8D)
INK = (0x3A, 0x30, 0x09)
# The mark's strokes in its 14-unit view box, as in the title bar.
STROKES = [((3.5, 2.5), (3.5, 11.5)), ((10.5, 2.5), (5.2, 7.0)), ((5.2, 7.0), (10.5, 11.5))]
STROKE_WIDTH = 1.9


def seg_distance(p, a, b):
    (px, py), (ax, ay), (bx, by) = p, a, b
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def draw(size):
    mark = size * 20 / 32  # the 20 px drawing inside the 32 px disc
    offset = (size - mark) / 2
    scale = mark / 14
    n = 4  # samples per pixel side
    rows = []
    for y in range(size):
        row = bytearray([0])
        for x in range(size):
            disc = ink = 0
            for sy in range(n):
                for sx in range(n):
                    fx, fy = x + (sx + 0.5) / n, y + (sy + 0.5) / n
                    if math.hypot(fx - size / 2, fy - size / 2) <= size / 2:
                        disc += 1
                        u, v = (fx - offset) / scale, (fy - offset) / scale
                        if min(seg_distance((u, v), a, b) for a, b in STROKES) <= STROKE_WIDTH / 2:
                            ink += 1
            total = n * n
            if disc == 0:
                row += bytes(4)
                continue
            f = ink / disc
            rgb = [round(DISC[i] * (1 - f) + INK[i] * f) for i in range(3)]
            row += bytes(rgb + [round(255 * disc / total)])
        rows.append(bytes(row))
    raw = b"".join(rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


out = Path(__file__).resolve().parent.parent / "apps/desktop/page/public/icons"
out.mkdir(parents=True, exist_ok=True)
for name, size in [("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256)]:
    (out / name).write_bytes(draw(size))
