#!/usr/bin/python3
"""Draws Ombrelle's example GIFs into this folder.

Every picture is painted here from code (Pillow, Debian package python3-pil);
nothing is photographed or taken from elsewhere. A fixed seed makes the output
repeatable. Run it from anywhere:  /usr/bin/python3 samples/make_samples.py

The set covers the kinds of GIF the converter meets:
  harbour-at-dusk.gif       a photograph-like scene, 256 colours, Floyd-Steinberg dithered
  rain-on-umbrella.gif      an animation (12 frames; the converter keeps the first)
  umbrella-sticker.gif      a transparent background (converted, it turns white)
  interlaced-rosette.gif    an interlaced picture
  tiny-umbrella-16.gif      a 16 x 16 icon
  mountain-panorama-large.gif  one large picture (4800 x 2700)
  sales-chart.gif           a flat-colour diagram with a small palette
"""

import math
import os
import random
import struct

from PIL import Image, ImageDraw, ImageFilter

HERE = os.path.dirname(os.path.abspath(__file__))
SEED = 20261212


def lerp(a, b, t):
    return a + (b - a) * t


def mix(c1, c2, t):
    return tuple(int(round(lerp(x, y, t))) for x, y in zip(c1, c2))


def save(image, name, **options):
    options.setdefault("interlace", False)
    path = os.path.join(HERE, name)
    image.save(path, "GIF", optimize=False, **options)
    return path


def harbour_at_dusk(rng):
    """Sky gradient, a low sun with a glow, hills, a rippled sea, boats, grain."""
    w, h = 640, 427
    horizon = 265
    sky_top, sky_low = (38, 52, 110), (250, 160, 92)
    img = Image.new("RGB", (w, h))
    px = img.load()
    sun = (410, horizon - 38)
    for y in range(h):
        for x in range(w):
            if y < horizon:
                t = (y / horizon) ** 1.4
                c = mix(sky_top, sky_low, t)
                d = math.hypot(x - sun[0], y - sun[1])
                glow = max(0.0, 1.0 - d / 260.0) ** 2
                c = mix(c, (255, 220, 150), glow * 0.85)
            else:
                t = (y - horizon) / (h - horizon)
                c = mix((120, 80, 90), (18, 30, 58), t ** 0.7)
                # the sun's reflection, broken up by ripples
                ripple = math.sin(y * 0.9 + math.sin(x * 0.05) * 3.0)
                spread = 20 + 90 * t
                if abs(x - sun[0]) < spread and ripple > 0.2:
                    c = mix(c, (255, 200, 120), (1 - abs(x - sun[0]) / spread) * 0.8)
            px[x, y] = c
    draw = ImageDraw.Draw(img)
    draw.ellipse([sun[0] - 26, sun[1] - 26, sun[0] + 26, sun[1] + 26], fill=(255, 236, 190))
    # two ranges of hills on the far shore
    for layer, colour, base, amp in ((0, (92, 70, 104), horizon - 4, 46), (1, (56, 44, 72), horizon, 28)):
        pts = [(0, horizon)]
        phase = rng.random() * 6
        for x in range(0, w + 8, 8):
            y = base - amp * (0.6 + 0.4 * math.sin(x / (90 + 40 * layer) + phase)) * (0.7 + 0.3 * math.sin(x / 23.0))
            pts.append((x, y))
        pts.append((w, horizon))
        draw.polygon(pts, fill=colour)
    # a jetty and a few boats in silhouette
    draw.rectangle([0, horizon + 40, 230, horizon + 47], fill=(30, 22, 34))
    for x in range(10, 230, 28):
        draw.rectangle([x, horizon + 47, x + 4, horizon + 75], fill=(30, 22, 34))
    for bx, by, s in ((300, horizon + 30, 1.0), (520, horizon + 60, 1.4), (160, horizon + 110, 1.9)):
        draw.polygon([(bx - 30 * s, by), (bx + 30 * s, by), (bx + 20 * s, by + 10 * s), (bx - 22 * s, by + 10 * s)],
                     fill=(24, 20, 30))
        draw.line([(bx, by), (bx, by - 48 * s)], fill=(24, 20, 30), width=max(1, int(2 * s)))
        draw.polygon([(bx + 2, by - 46 * s), (bx + 2, by - 6 * s), (bx + 26 * s, by - 8 * s)], fill=(235, 210, 190))
    img = img.filter(ImageFilter.GaussianBlur(0.6))
    # film grain
    px = img.load()
    for y in range(h):
        for x in range(w):
            n = int(rng.gauss(0, 7))
            r, g, b = px[x, y]
            px[x, y] = (min(255, max(0, r + n)), min(255, max(0, g + n)), min(255, max(0, b + n)))
    palette = img.quantize(colors=256, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE)
    return img.quantize(palette=palette, dither=Image.Dither.FLOYDSTEINBERG)


def umbrella(draw, cx, cy, r, canopy, stripe, handle, outline=None):
    """A striped umbrella seen from the side: canopy, tip, shaft and hook."""
    draw.pieslice([cx - r, cy - r, cx + r, cy + r], 180, 360, fill=canopy, outline=outline)
    for i in range(1, 6, 2):
        a0, a1 = 180 + i * 30, 180 + (i + 1) * 30
        draw.pieslice([cx - r, cy - r, cx + r, cy + r], a0, a1, fill=stripe)
    shaft = max(1, r // 14)
    draw.line([(cx, cy - r - r // 8), (cx, cy - r)], fill=handle, width=shaft)  # the tip above the canopy
    draw.line([(cx, cy), (cx, cy + r * 0.9)], fill=handle, width=shaft)
    hook = r // 5
    draw.arc([cx - 2 * hook, cy + r * 0.9 - hook, cx, cy + r * 0.9 + hook], 0, 180, fill=handle, width=shaft)


def rain_on_umbrella(rng):
    w, h = 200, 200
    drops = [(rng.randrange(w), rng.randrange(h), rng.randrange(6, 12)) for _ in range(70)]
    frames = []
    for f in range(12):
        img = Image.new("RGB", (w, h), (70, 84, 104))
        d = ImageDraw.Draw(img)
        d.rectangle([0, 170, w, h], fill=(52, 60, 72))
        umbrella(d, 100, 110, 70, (220, 60, 60), (245, 235, 220), (40, 30, 30))
        for x, y, speed in drops:
            yy = (y + f * speed * 2) % h
            xx = (x - f * 2) % w
            if 40 < yy < 112 and abs(xx - 100) < 70:
                continue  # the umbrella keeps this one off
            d.line([(xx, yy), (xx - 2, yy + 7)], fill=(190, 205, 230), width=1)
        # splashes on the ground move with the frame number
        for i in range(5):
            sx = (i * 43 + f * 17) % w
            d.arc([sx - 6, 172, sx + 6, 180], 180, 360, fill=(190, 205, 230))
        # a frame counter in the corner shows that the first frame is the one kept
        for i in range(f + 1):
            d.rectangle([6 + i * 6, 6, 9 + i * 6, 9], fill=(250, 240, 160))
        frames.append(img.quantize(colors=64, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE))
    return frames


def umbrella_sticker():
    """Palette index 0 is transparent; the umbrella sits on nothing."""
    w, h = 240, 240
    img = Image.new("P", (w, h), 0)
    palette = [255, 0, 255,  # 0: transparent
               35, 120, 200, 250, 250, 245, 30, 30, 40, 255, 200, 40, 0, 0, 0]
    img.putpalette(palette + [0] * (768 - len(palette)))
    d = ImageDraw.Draw(img)
    umbrella(d, 120, 120, 100, 1, 2, 3, outline=3)
    d.ellipse([170, 20, 220, 70], fill=4, outline=3)  # a sun behind it
    # a hole in the middle of the sun, also transparent
    d.ellipse([188, 38, 202, 52], fill=0)
    return img


def interlaced_rosette():
    w, h = 360, 360
    img = Image.new("RGB", (w, h), (255, 255, 255))
    px = img.load()
    for y in range(h):
        for x in range(w):
            dx, dy = x - w / 2, y - h / 2
            r = math.hypot(dx, dy)
            a = math.atan2(dy, dx)
            v = math.sin(8 * a + r / 9.0) * 0.5 + 0.5
            ring = (math.sin(r / 6.0) * 0.5 + 0.5)
            px[x, y] = (int(255 * v), int(255 * ring * (1 - v) + 60), int(180 + 75 * math.cos(a * 3)))
    d = ImageDraw.Draw(img)
    # horizontal bands make a badly de-interlaced picture easy to spot
    for i in range(0, h, 24):
        d.line([(0, i), (18, i)], fill=(0, 0, 0), width=3)
        d.line([(w - 18, i), (w, i)], fill=(0, 0, 0), width=3)
    return img.quantize(colors=128, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE)


def tiny_umbrella():
    rows = [
        "......###.......",
        "....#######.....",
        "..##rrwwrrr##...",
        ".#rrrwwwrrrrr#..",
        "#rrrrwwwrrrrrr#.",
        "#rrrrwwwrrrrrr#.",
        "#.#.#.#|#.#.#.#.",
        ".......|........",
        ".......|........",
        ".......|........",
        ".......|........",
        ".......|........",
        ".......|........",
        "....|..|........",
        ".....||.........",
        "................",
    ]
    colours = {".": (255, 255, 255), "#": (30, 30, 50), "r": (210, 50, 60), "w": (245, 240, 230), "|": (90, 60, 40)}
    img = Image.new("RGB", (16, 16))
    for y, row in enumerate(rows):
        for x, ch in enumerate(row):
            img.putpixel((x, y), colours[ch])
    return img.quantize(colors=8, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE)


def ridge(rng, width, rough, base, amp):
    """Midpoint displacement: a mountain skyline across the whole width."""
    n = 1
    while n < width:
        n *= 2
    pts = [0.0] * (n + 1)
    pts[0], pts[n] = rng.uniform(-1, 1), rng.uniform(-1, 1)
    step, scale = n, 1.0
    while step > 1:
        half = step // 2
        for i in range(half, n, step):
            pts[i] = (pts[i - half] + pts[i + half]) / 2 + rng.uniform(-1, 1) * scale
        step, scale = half, scale * rough
    return [base - amp * pts[int(x * n / width)] for x in range(width)]


def mountain_panorama(rng):
    """Large but cheap to store: flat layers of colour, no dithering."""
    w, h = 4800, 2700
    img = Image.new("P", (w, h))
    sky = [mix((120, 170, 225), (245, 215, 190), i / 11) for i in range(12)]
    layers = [mix((150, 160, 190), (30, 45, 60), i / 7) for i in range(8)]
    palette = []
    for c in sky + layers + [(255, 255, 255), (250, 245, 230)]:
        palette += list(c)
    img.putpalette(palette + [0] * (768 - len(palette)))
    d = ImageDraw.Draw(img)
    band = h * 0.55 / len(sky)
    for i in range(len(sky)):
        d.rectangle([0, int(i * band), w, int((i + 1) * band) + 1], fill=i)
    d.rectangle([0, int(len(sky) * band), w, h], fill=len(sky) - 1)
    d.ellipse([3300, 700, 3560, 960], fill=len(sky) + len(layers) + 1)
    for i in range(len(layers)):
        base = h * (0.42 + i * 0.075)
        line = ridge(rng, w // 4, 0.55, base, h * (0.16 - i * 0.012))
        pts = [(x * 4, y) for x, y in enumerate(line)] + [(w, h), (0, h)]
        d.polygon(pts, fill=len(sky) + i)
        if i == 0:  # snow on the highest range
            snow = [(x * 4, y) for x, y in enumerate(line) if y < base - h * 0.07]
            for x, y in snow:
                d.line([(x, y), (x, y + 30)], fill=len(sky) + len(layers), width=4)
    return img


def sales_chart():
    w, h = 480, 320
    img = Image.new("P", (w, h), 0)
    palette = [255, 255, 255, 40, 40, 40, 200, 200, 200, 46, 134, 193, 231, 111, 81, 88, 178, 110]
    img.putpalette(palette + [0] * (768 - len(palette)))
    d = ImageDraw.Draw(img)
    for y in range(40, 281, 40):
        d.line([(50, y), (460, y)], fill=2)
    d.line([(50, 20), (50, 280), (460, 280)], fill=1, width=2)
    values = [120, 180, 150, 220, 90, 200, 240, 170]
    for i, v in enumerate(values):
        x = 65 + i * 50
        d.rectangle([x, 280 - v, x + 30, 279], fill=3 + i % 3, outline=1)
    for i, month in enumerate(("Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug")):
        d.text((70 + i * 50, 290), month, fill=1)
    return img


def interlace_flags(path):
    """The interlace bit of every image descriptor in a GIF file."""
    data = open(path, "rb").read()
    pos = 13
    flags = data[10]
    if flags & 0x80:
        pos += 3 * (2 << (flags & 7))
    found = []
    while pos < len(data):
        block = data[pos]
        if block == 0x3B:
            break
        if block == 0x21:
            pos += 2
        elif block == 0x2C:
            packed = data[pos + 9]
            found.append(bool(packed & 0x40))
            pos += 10
            if packed & 0x80:
                pos += 3 * (2 << (packed & 7))
            pos += 1  # LZW minimum code size
        else:
            raise ValueError("unexpected block %#x in %s" % (block, path))
        while data[pos]:
            pos += data[pos] + 1
        pos += 1
    return found


def main():
    rng = random.Random(SEED)
    made = {}
    made["harbour-at-dusk.gif"] = save(harbour_at_dusk(rng), "harbour-at-dusk.gif")
    frames = rain_on_umbrella(rng)
    made["rain-on-umbrella.gif"] = save(frames[0], "rain-on-umbrella.gif", save_all=True, append_images=frames[1:],
                                        duration=90, loop=0, disposal=1)
    made["umbrella-sticker.gif"] = save(umbrella_sticker(), "umbrella-sticker.gif", transparency=0)
    made["interlaced-rosette.gif"] = save(interlaced_rosette(), "interlaced-rosette.gif", interlace=True)
    made["tiny-umbrella-16.gif"] = save(tiny_umbrella(), "tiny-umbrella-16.gif")
    made["mountain-panorama-large.gif"] = save(mountain_panorama(rng), "mountain-panorama-large.gif")
    made["sales-chart.gif"] = save(sales_chart(), "sales-chart.gif")

    # Check that each file is what it claims to be.
    for name, path in made.items():
        with Image.open(path) as im:
            frames_in_file = getattr(im, "n_frames", 1)
            info = "%s: %dx%d, %d frame(s), interlaced %s, transparency %s, %d bytes" % (
                name, im.width, im.height, frames_in_file, interlace_flags(path),
                "transparency" in im.info, os.path.getsize(path))
            print(info)
    assert all(interlace_flags(made["interlaced-rosette.gif"]))
    assert not any(interlace_flags(made["harbour-at-dusk.gif"]))
    with Image.open(made["rain-on-umbrella.gif"]) as im:
        assert im.n_frames == 12
    with Image.open(made["umbrella-sticker.gif"]) as im:
        assert im.info.get("transparency") == 0
    total = sum(os.path.getsize(p) for p in made.values())
    print("total %d bytes" % total)
    assert total < 3_000_000, "keep the samples small"


if __name__ == "__main__":
    main()
