#!/usr/bin/env python3
"""Writes the spin button's arrow glyphs "FlatUp2" and "FlatDown2": 5 x 5, 16 colours, a black
triangle on olive (the bottom-left pixel, which the button treats as transparent).

usage: spin_glyphs.py UP.bmp DOWN.bmp OUTPUT.rc

The output depends on nothing but this file, so every build writes the same bytes.
"""
import struct
import sys

# The 16 colours of the standard palette, as (red, green, blue).
PALETTE = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
           (0, 128, 128), (128, 128, 128), (192, 192, 192), (255, 0, 0), (0, 255, 0),
           (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255)]
BLACK, OLIVE = 0, 3

# Rows from the top: "#" black, "." olive.
UP = [".....",
      "..#..",
      ".###.",
      "#####",
      "....."]
DOWN = list(reversed(UP))


def bitmap(rows):
    width, height = len(rows[0]), len(rows)
    row_bytes = ((width * 4 + 31) // 32) * 4
    image = bytearray()
    for row in reversed(rows):  # bottom-up
        indexes = [BLACK if c == "#" else OLIVE for c in row] + [0]
        packed = bytes((indexes[i] << 4) | indexes[i + 1] for i in range(0, width, 2))
        image += packed + bytes(row_bytes - len(packed))
    palette = b"".join(bytes((b, g, r, 0)) for r, g, b in PALETTE)
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 4, 0, len(image), 2835, 2835,
                         16, 0)
    offset = 14 + len(header) + len(palette)
    file_header = struct.pack("<2sIHHI", b"BM", offset + len(image), 0, 0, offset)
    return file_header + header + palette + image


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    for name, rows in ((sys.argv[1], UP), (sys.argv[2], DOWN)):
        with open(name, "wb") as out:
            out.write(bitmap(rows))
    with open(sys.argv[3], "w") as out:
        out.write('FlatUp2 BITMAP "%s"\nFlatDown2 BITMAP "%s"\n' % (sys.argv[1], sys.argv[2]))
