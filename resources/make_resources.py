#!/usr/bin/python3
"""Makes the files of resources/ that are drawn from code:

  HAND-M.CUR   the hand pointer shown over the buttons and options: a Windows
               cursor file (an .ico file of type 2 whose directory entry holds
               the hot spot, here the tip of the index finger)
  drag.ico     the pointer shown while a row of the list is dragged: a
               four-way move cross; an icon has no hot spot, so its centre is
               the point that counts, and the cross is centred on it
  icons/hicolor/<N>x<N>/apps/ombrelle.png
               the application icon icons/ombrelle.svg rendered for the desktop

Both pointers are pixel art written out below; the icon sizes come from
rsvg-convert (Debian package librsvg2-bin). Needs python3-pil.
Run from anywhere:  /usr/bin/python3 resources/make_resources.py
"""

import os
import struct
import subprocess

from PIL import Image, ImageDraw

HERE = os.path.dirname(os.path.abspath(__file__))

BLACK = (0, 0, 0, 255)
WHITE = (255, 255, 255, 255)
CLEAR = (0, 0, 0, 0)

# The pointing hand: B outline, W fill, . transparent.
HAND = [
    ".....BB..........",
    "....BWWB.........",
    "....BWWB.........",
    "....BWWB.........",
    "....BWWB.........",
    "....BWWBBB.......",
    "....BWWBWWBBB....",
    "....BWWBWWBWWBB..",
    ".BB.BWWBWWBWWBWB.",
    "BWWBBWWWWWWWWBWWB",
    "BWWWBWWWWWWWWWWWB",
    ".BWWBWWWWWWWWWWWB",
    "..BWWWWWWWWWWWWWB",
    "..BWWWWWWWWWWWWWB",
    "...BWWWWWWWWWWWB.",
    "...BWWWWWWWWWWWB.",
    "....BWWWWWWWWWB..",
    "....BWWWWWWWWWB..",
    ".....BWWWWWWWB...",
    ".....BWWWWWWWB...",
    ".....BBBBBBBBB...",
]
HAND_ORIGIN = (8, 2)  # where the art's top-left corner sits in the 32 x 32 pointer
HAND_HOT_SPOT = (HAND_ORIGIN[0] + 5, HAND_ORIGIN[1] + 1)  # the fingertip


def hand_image():
    image = Image.new("RGBA", (32, 32), CLEAR)
    colours = {"B": BLACK, "W": WHITE}
    for y, row in enumerate(HAND):
        assert len(row) == len(HAND[0]), "ragged row %d" % y
        for x, ch in enumerate(row):
            if ch in colours:
                image.putpixel((HAND_ORIGIN[0] + x, HAND_ORIGIN[1] + y), colours[ch])
    return image


def move_cross_image():
    image = Image.new("RGBA", (32, 32), CLEAR)
    c = 16
    # one arm (the upper one, from the shaft's left edge round its head),
    # turned by a quarter four times
    arm = [(-2, -2), (-2, -8), (-6, -8), (0, -14), (6, -8), (2, -8)]
    points = []
    for quarter in range(4):
        for x, y in arm:
            for _ in range(quarter):
                x, y = -y, x
            points.append((c + x, c + y))
    ImageDraw.Draw(image).polygon(points, fill=WHITE, outline=BLACK)
    return image


def dib(image):
    """The image as an icon entry's bitmap: BITMAPINFOHEADER (double height for
    the mask), 32-bit BGRA rows bottom-up, then the 1-bit AND mask."""
    w, h = image.size
    header = struct.pack("<IiiHHIIiiII", 40, w, 2 * h, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    for y in reversed(range(h)):
        for x in range(w):
            r, g, b, a = image.getpixel((x, y))
            pixels += bytes((b, g, r, a))
    mask = bytearray()
    stride = ((w + 31) // 32) * 4
    for y in reversed(range(h)):
        row = bytearray(stride)
        for x in range(w):
            if image.getpixel((x, y))[3] == 0:
                row[x // 8] |= 0x80 >> (x % 8)
        mask += row
    return header + bytes(pixels) + bytes(mask)


def write_icon_file(path, image, hot_spot=None):
    """An .ico file (type 1) or, given a hot spot, a .cur file (type 2)."""
    w, h = image.size
    data = dib(image)
    kind = 2 if hot_spot else 1
    first, second = hot_spot if hot_spot else (1, 32)  # planes and bit count for an icon
    directory = struct.pack("<HHH", 0, kind, 1)
    entry = struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, first, second, len(data), 6 + 16)
    with open(path, "wb") as f:
        f.write(directory + entry + data)


def render_icons():
    svg = os.path.join(HERE, "icons", "ombrelle.svg")
    for size in (16, 22, 24, 32, 48, 64, 128, 256):
        folder = os.path.join(HERE, "icons", "hicolor", "%dx%d" % (size, size), "apps")
        os.makedirs(folder, exist_ok=True)
        subprocess.run(["rsvg-convert", "--width", str(size), "--height", str(size), "--output",
                        os.path.join(folder, "ombrelle.png"), svg], check=True)


def main():
    hand = hand_image()
    assert hand.getpixel(HAND_HOT_SPOT)[3] == 255, "the hot spot must lie on the finger"
    write_icon_file(os.path.join(HERE, "HAND-M.CUR"), hand, HAND_HOT_SPOT)
    cross = move_cross_image()
    assert cross.getpixel((16, 16))[3] == 255
    write_icon_file(os.path.join(HERE, "drag.ico"), cross)
    render_icons()
    print("hand hot spot", HAND_HOT_SPOT)


if __name__ == "__main__":
    main()
