#!/usr/bin/env python3
"""Draws the application's icons: the outlined isometric cube mark (a hexagon with three inner edges)
in light strokes on a dark rounded square. Writes icons/32x32.png, 128x128.png, 128x128@2x.png and
icon.ico (PNG-compressed entries). Standard library only; run it when the mark changes:

    python3 tools/icons/draw_icons.py icons
"""
import math
import struct
import sys
import zlib
from pathlib import Path

BACKGROUND = (0x14, 0x16, 0x1C)
STROKE = (0xF2, 0xF0, 0xEA)
SAMPLES = 4  # per axis, for anti-aliasing


def cube_segments():
    """The mark in a unit square: hexagon corners and the three inner edges to the centre."""
    centre = (0.5, 0.5)
    radius = 0.30
    corners = []
    for index in range(6):
        angle = math.radians(90 + 60 * index)
        corners.append((centre[0] + radius * math.cos(angle), centre[1] - radius * math.sin(angle)))
    segments = [(corners[i], corners[(i + 1) % 6]) for i in range(6)]
    # corners 1, 3 and 5 are upper-left, bottom and upper-right: the edges of the near corner.
    for index in (1, 3, 5):
        segments.append((centre, corners[index]))
    return segments


def distance_to_segment(px, py, a, b):
    ax, ay = a
    bx, by = b
    dx, dy = bx - ax, by - ay
    length = dx * dx + dy * dy
    t = 0.0 if length == 0 else max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / length))
    cx, cy = ax + t * dx, ay + t * dy
    return math.hypot(px - cx, py - cy)


def inside_rounded_square(px, py, radius):
    qx = max(abs(px - 0.5) - (0.5 - radius), 0.0)
    qy = max(abs(py - 0.5) - (0.5 - radius), 0.0)
    return qx * qx + qy * qy <= radius * radius


def draw(size):
    segments = cube_segments()
    half_width = max(0.034, 1.3 / size)
    corner = 0.22
    pixels = bytearray()
    for y in range(size):
        pixels.append(0)  # PNG filter: none
        for x in range(size):
            back = 0
            stroke = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    px = (x + (sx + 0.5) / SAMPLES) / size
                    py = (y + (sy + 0.5) / SAMPLES) / size
                    if not inside_rounded_square(px, py, corner):
                        continue
                    back += 1
                    if min(distance_to_segment(px, py, a, b) for a, b in segments) <= half_width:
                        stroke += 1
            total = SAMPLES * SAMPLES
            alpha = back / total
            mix = stroke / back if back else 0.0
            colour = [round(BACKGROUND[i] * (1 - mix) + STROKE[i] * mix) for i in range(3)]
            pixels.extend(colour + [round(alpha * 255)])
    return png(size, bytes(pixels))


def png(size, raw):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def ico(images):
    """An ICO file whose entries are PNG images, smallest first."""
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    data = b""
    for size, image in images:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset + len(data))
        data += image
    return header + entries + data


def main():
    folder = Path(sys.argv[1] if len(sys.argv) > 1 else "icons")
    folder.mkdir(parents=True, exist_ok=True)
    images = {size: draw(size) for size in (32, 128, 256)}
    (folder / "32x32.png").write_bytes(images[32])
    (folder / "128x128.png").write_bytes(images[128])
    (folder / "128x128@2x.png").write_bytes(images[256])
    (folder / "icon.ico").write_bytes(ico([(32, images[32]), (128, images[128]), (256, images[256])]))


if __name__ == "__main__":
    main()
