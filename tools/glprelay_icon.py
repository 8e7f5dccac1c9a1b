#!/usr/bin/env python3
"""Writes the relay's icon: 16, 32 and 48 pixel images of a blue disc with two white arrows
passing each other (lines in, replies out).

usage: glprelay_icon.py OUTPUT.ico [OUTPUT.rc]

With a second name, also writes the resource script that compiles the icon in as "MAINICON".
The output depends on nothing but this file, so every build writes the same bytes.
"""
import math
import struct
import sys

SIZES = (16, 32, 48)
RIM = (16, 52, 112)
DISC_TOP = (66, 142, 230)
DISC_BOTTOM = (24, 84, 176)
ARROW = (255, 255, 255)


def arrow_cover(u, v, y_centre, pointing_right):
    """How much of the pixel at unit coordinates (u, v) an arrow covers (0 or 1)."""
    half_shaft, head_len, half_head = 0.055, 0.2, 0.14
    x = u if pointing_right else 1.0 - u
    left, tip = 0.24, 0.78
    dy = abs(v - y_centre)
    if left <= x <= tip - head_len and dy <= half_shaft:
        return 1.0
    if tip - head_len <= x <= tip and dy <= half_head * (tip - x) / head_len:
        return 1.0
    return 0.0


def image(size):
    """Rows of (b, g, r, a) from the top, supersampled 4 x 4."""
    rows = []
    samples = 4
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(samples):
                for sx in range(samples):
                    u = (px + (sx + 0.5) / samples) / size
                    v = (py + (sy + 0.5) / samples) / size
                    r = math.hypot(u - 0.5, v - 0.5)
                    if r > 0.48:
                        continue
                    if r > 0.43:
                        colour = RIM
                    else:
                        t = v
                        colour = tuple(a + (b - a) * t for a, b in zip(DISC_TOP, DISC_BOTTOM))
                        if arrow_cover(u, v, 0.37, True) or arrow_cover(u, v, 0.63, False):
                            colour = ARROW
                    acc[0] += colour[2]
                    acc[1] += colour[1]
                    acc[2] += colour[0]
                    acc[3] += 255
            n = samples * samples
            alpha = acc[3] / n
            if alpha == 0:
                row.append((0, 0, 0, 0))
            else:
                k = 255.0 / acc[3]
                row.append(tuple(int(round(c * k)) for c in acc[:3]) + (int(round(alpha)),))
        rows.append(row)
    return rows


def dib(size):
    rows = image(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    xor = b"".join(bytes(c for p in row for c in p) for row in reversed(rows))
    stride = ((size + 31) // 32) * 4
    mask = b""
    for row in reversed(rows):
        bits = bytearray(stride)
        for x, p in enumerate(row):
            if p[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(bits)
    return header + xor + mask


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    images = [dib(s) for s in SIZES]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip(SIZES, images):
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(images)
    with open(sys.argv[1], "wb") as f:
        f.write(out)
    if len(sys.argv) == 3:
        with open(sys.argv[2], "w") as f:
            f.write('MAINICON ICON "%s"\n' % sys.argv[1].replace("\\", "/"))


if __name__ == "__main__":
    main()
