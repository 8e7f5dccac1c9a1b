#!/usr/bin/env python3
"""Writes the default scroll-bar skin: a 100 x 200, 24-bit bitmap of grey bevelled pieces.

usage: scrollbar_skin.py OUTPUT.bmp [OUTPUT.rc]

With a second name, also writes the resource script that compiles the bitmap in as "SBIMG".

The output depends on nothing but this file, so every build writes the same bytes.
"""
import struct
import sys

WIDTH, HEIGHT = 100, 200

BACKGROUND = (160, 160, 160)  # never copied: the space between pieces
FACE = (212, 208, 200)
FACE_PRESSED = (190, 186, 178)
LIGHT = (255, 255, 255)
SHADE = (128, 128, 128)
DARK = (64, 64, 64)
ARROW = (32, 32, 32)
TRACK = (236, 234, 230)
TRACK_DOT = (214, 212, 206)

pixels = [[BACKGROUND] * WIDTH for _ in range(HEIGHT)]


def fill(x, y, w, h, colour):
    for row in range(y, y + h):
        for col in range(x, x + w):
            pixels[row][col] = colour


def bevel(x, y, w, h, pressed, edges="ltrb"):
    """A button face with a two-pixel raised (or one-pixel sunken) border on the given edges."""
    fill(x, y, w, h, FACE_PRESSED if pressed else FACE)
    if pressed:
        if "l" in edges:
            fill(x, y, 1, h, SHADE)
        if "t" in edges:
            fill(x, y, w, 1, SHADE)
        if "r" in edges:
            fill(x + w - 1, y, 1, h, SHADE)
        if "b" in edges:
            fill(x, y + h - 1, w, 1, SHADE)
        return
    if "l" in edges:
        fill(x, y, 1, h, LIGHT)
    if "t" in edges:
        fill(x, y, w, 1, LIGHT)
    if "r" in edges:
        fill(x + w - 1, y, 1, h, DARK)
        fill(x + w - 2, y + ("t" in edges), 1, h - ("t" in edges) - ("b" in edges), SHADE)
    if "b" in edges:
        fill(x, y + h - 1, w, 1, DARK)
        fill(x + ("l" in edges), y + h - 2, w - ("l" in edges) - ("r" in edges), 1, SHADE)


def triangle(x, y, w, h, direction, pressed):
    """A dark triangle centred on the piece, pointing left, right, up or down."""
    shift = 1 if pressed else 0
    cx, cy = x + w // 2 + shift, y + h // 2 + shift
    for step in range(4):
        half = step
        if direction in ("left", "right"):
            col = cx - 2 + step if direction == "left" else cx + 1 - step
            fill(col, cy - half, 1, 2 * half + 1, ARROW)
        else:
            row = cy - 2 + step if direction == "up" else cy + 1 - step
            fill(cx - half, row, 2 * half + 1, 1, ARROW)


def arrow(x, y, w, h, direction, pressed):
    bevel(x, y, w, h, pressed)
    triangle(x, y, w, h, direction, pressed)


def track(x, y, w, h):
    fill(x, y, w, h, TRACK)
    for row in range(y, y + h):
        for col in range(x, x + w):
            if (row + col) % 2 == 0:
                pixels[row][col] = TRACK_DOT


# Arrows, horizontal bar: normal at x 0, pressed at x 38.
for left, pressed in ((0, False), (38, True)):
    arrow(left, 0, 18, 16, "left", pressed)
    arrow(left, 17, 18, 16, "right", pressed)
# Arrows, vertical bar: normal at x 0, pressed at x 34.
for left, pressed in ((0, False), (34, True)):
    arrow(left, 34, 16, 18, "up", pressed)
    arrow(left, 53, 16, 18, "down", pressed)
# Page areas and the size box.
track(0, 72, 16, 16)
track(17, 72, 16, 16)
fill(91, 72, 7, 16, FACE)
# Horizontal thumb: one 19-pixel piece; first cap 0-8, middle 2-8, second cap 10-18.
for left, pressed in ((0, False), (40, True)):
    bevel(left, 89, 19, 16, pressed)
# Vertical thumb: top cap (and middle) in one column, bottom cap in the next.
for left, pressed in ((0, False), (67, True)):
    bevel(left, 106, 16, 9, pressed, "ltr")
    bevel(left + 17, 106, 16, 9, pressed, "lrb")


def bitmap():
    row_bytes = WIDTH * 3  # 300: already a multiple of four
    image = bytearray()
    for row in reversed(pixels):  # bottom-up
        for r, g, b in row:
            image += bytes((b, g, r))
    header = struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 24, 0, row_bytes * HEIGHT, 2835,
                         2835, 0, 0)
    offset = 14 + len(header)
    file_header = struct.pack("<2sIHHI", b"BM", offset + len(image), 0, 0, offset)
    return file_header + header + image


if __name__ == "__main__":
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    with open(sys.argv[1], "wb") as out:
        out.write(bitmap())
    if len(sys.argv) == 3:
        with open(sys.argv[2], "w") as out:
            out.write('SBIMG BITMAP "%s"\n' % sys.argv[1])
