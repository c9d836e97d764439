#!/usr/bin/env python3
"""Writes the window icon as an ICO file (16, 32 and 48 pixels, 32-bit colour): a rounded square in the
brand's blue with a white ring. Usage: make_icon.py OUTPUT"""

import struct
import sys


def pixel(size, x, y):
    centre = (size - 1) / 2
    dx, dy = x - centre, y - centre
    corner = size * 0.22
    inner = size / 2 - corner
    qx, qy = max(abs(dx) - inner, 0), max(abs(dy) - inner, 0)
    if (qx * qx + qy * qy) ** 0.5 > corner:
        return (0, 0, 0, 0)
    radius = (dx * dx + dy * dy) ** 0.5
    if size * 0.22 <= radius <= size * 0.34 or (dx > size * 0.12 and dy > size * 0.12 and abs(dx - dy) < size * 0.08):
        return (255, 255, 255, 255)
    return (0xD9, 0x5A, 0x1E, 255)  # blue, green, red, alpha


def image(size):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = b"".join(bytes(c for x in range(size) for c in pixel(size, x, y)) for y in reversed(range(size)))
    mask = b"\0" * (((size + 31) // 32) * 4 * size)
    return header + rows + mask


def main():
    sizes = [16, 32, 48]
    images = [image(size) for size in sizes]
    offset = 6 + 16 * len(sizes)
    out = struct.pack("<HHH", 0, 1, len(sizes))
    for size, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(sys.argv[1], "wb") as icon:
        icon.write(out + b"".join(images))


if __name__ == "__main__":
    main()
