#!/usr/bin/python3
"""Generates the bench corpus with fixed seeds, so every run sees the same files.

    bench/make-corpus.py OUTPUT_FOLDER          (for example build-core/corpus)
    bench/make-corpus.py --huge OUTPUT_FOLDER   only OUTPUT_FOLDER/huge, below

OUTPUT_FOLDER/small   2,000 GIFs of 64 to 256 pixels a side: dithered photo crops,
                      flat drawings, transparency, interlace, animations, and first
                      frames at an offset on a larger screen
OUTPUT_FOLDER/photos  100 dithered photo-like GIFs of 1 to 2 megapixels
OUTPUT_FOLDER/large   3 dithered photo-like GIFs of about 8000 x 6000

OUTPUT_FOLDER/huge    3 GIFs of 16000 x 11000 in one colour each (about 130 KB on
                      disk, 528 MB decoded): a list of pictures each larger than
                      the conversion engine's memory budget

Photo-like sources are ImageMagick plasma fractals (seeded), blurred and
sharpened into photographic texture; Pillow reduces them to 256 colours with
Floyd-Steinberg dithering; gifsicle moves first frames to an offset.
Needs: ImageMagick (convert), Pillow, gifsicle (Debian: imagemagick, python3-pil,
gifsicle); the huge set needs nothing.
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile

try:
    from PIL import Image, ImageDraw, ImageFilter, ImageEnhance
except ImportError:  # the huge set is written without it
    Image = None

SEED = 20261212


def plasma(path, width, height, seed):
    subprocess.run(["convert", "-seed", str(seed), "-size", f"{width}x{height}", "plasma:fractal",
                    "-blur", "0x1.2", "-unsharp", "0x2+1.2+0", path], check=True)
    return Image.open(path).convert("RGB")


def dithered(image):
    return image.quantize(256, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.FLOYDSTEINBERG)


def photo_source(base, rng, width, height):
    """A crop of a plasma base, rotated, recoloured and with some grain."""
    left = rng.randrange(0, max(1, base.width - width))
    top = rng.randrange(0, max(1, base.height - height))
    crop = base.crop((left, top, left + min(width, base.width), top + min(height, base.height)))
    if crop.size != (width, height):
        crop = crop.resize((width, height), Image.Resampling.BICUBIC)
    if rng.random() < 0.5:
        crop = crop.transpose(Image.Transpose.ROTATE_180)
    crop = ImageEnhance.Color(crop).enhance(rng.uniform(0.5, 1.4))
    grain = Image.effect_noise((width, height), rng.uniform(8, 24)).convert("RGB")
    return Image.blend(crop, grain, 0.08)


def drawing(rng, width, height):
    colours = [tuple(rng.randrange(256) for _ in range(3)) for _ in range(rng.randrange(3, 12))]
    image = Image.new("RGB", (width, height), colours[0])
    draw = ImageDraw.Draw(image)
    for _ in range(rng.randrange(3, 15)):
        box = sorted(rng.randrange(width) for _ in range(2)), sorted(rng.randrange(height) for _ in range(2))
        xy = [box[0][0], box[1][0], box[0][1], box[1][1]]
        shape = rng.choice(["rectangle", "ellipse", "line"])
        colour = rng.choice(colours)
        if shape == "line":
            draw.line(xy, fill=colour, width=rng.randrange(1, 6))
        else:
            getattr(draw, shape)(xy, fill=colour, outline=rng.choice(colours))
    return image.quantize(len(colours) + 1, dither=Image.Dither.NONE)


def save_small(index, rng, bases, folder, work):
    width, height = rng.randrange(64, 257), rng.randrange(64, 257)
    kind = index % 6
    path = os.path.join(folder, f"small-{index:04d}.gif")
    if kind == 0:  # dithered photo crop
        dithered(photo_source(rng.choice(bases), rng, width, height)).save(path)
    elif kind == 1:  # flat drawing
        drawing(rng, width, height).save(path)
    elif kind == 2:  # transparency
        picture = drawing(rng, width, height)
        picture.save(path, transparency=rng.randrange(0, 3))
    elif kind == 3:  # interlaced photo crop
        dithered(photo_source(rng.choice(bases), rng, width, height)).save(path, interlace=True)
    elif kind == 4:  # animation
        frames = [dithered(photo_source(rng.choice(bases), rng, width, height)) for _ in range(rng.randrange(2, 6))]
        frames[0].save(path, save_all=True, append_images=frames[1:], duration=80, loop=0)
    else:  # first frame at an offset on a larger screen
        inner = os.path.join(work, "inner.gif")
        frame_w, frame_h = max(16, width * 2 // 3), max(16, height * 2 // 3)
        picture = drawing(rng, frame_w, frame_h) if rng.random() < 0.5 else \
            dithered(photo_source(rng.choice(bases), rng, frame_w, frame_h))
        picture.save(inner)
        x, y = rng.randrange(0, width - frame_w + 1), rng.randrange(0, height - frame_h + 1)
        subprocess.run(["gifsicle", "--no-warnings", f"--logical-screen={width}x{height}", f"--position={x},{y}",
                        inner, "-o", path], check=True)


def one_colour_gif(path, width, height, rgb):
    """A GIF of one colour, its LZW data written directly, code for code as
    giflib's encoder writes it: on a constant run the codes stand for runs of
    1, 2, 3, ... pixels, so the file is small and quick to write however large
    the picture."""
    clear, end = 4, 5  # minimum code size 2
    out = bytearray()
    state = {"bits": 0, "count": 0, "width": 3, "next": 6}

    def output(code):
        state["bits"] |= code << state["count"]
        state["count"] += state["width"]
        while state["count"] >= 8:
            out.append(state["bits"] & 0xff)
            state["bits"] >>= 8
            state["count"] -= 8
        if state["next"] >= (1 << state["width"]) and code <= 4095:
            state["width"] += 1

    def run_code(length):
        return 0 if length == 1 else 4 + length

    left = width * height
    output(clear)
    run = 1
    while left > 0:
        if left <= run:
            output(run_code(left))
            break
        output(run_code(run))
        left -= run
        if state["next"] >= 4095:
            output(clear)
            state["next"], state["width"], run = 6, 3, 1
        else:
            state["next"] += 1
            run += 1
    output(end)
    if state["count"]:
        out.append(state["bits"] & 0xff)
    data = bytearray([2])
    for i in range(0, len(out), 255):
        chunk = out[i:i + 255]
        data.append(len(chunk))
        data += chunk
    data.append(0)
    header = b"GIF89a" + width.to_bytes(2, "little") + height.to_bytes(2, "little") + bytes([0x81, 0, 0])
    palette = bytes(rgb) + bytes([255, 255, 255]) + bytes(6)
    descriptor = b"," + bytes(4) + width.to_bytes(2, "little") + height.to_bytes(2, "little") + bytes(1)
    with open(path, "wb") as f:
        f.write(header + palette + descriptor + bytes(data) + b";")


def make_huge(root):
    huge = os.path.join(root, "huge")
    os.makedirs(huge, exist_ok=True)
    for index, rgb in enumerate([(200, 60, 40), (40, 160, 90), (50, 90, 200)]):
        one_colour_gif(os.path.join(huge, f"huge-{index}.gif"), 16000, 11000, rgb)
    print("huge: 3 files", flush=True)


# What the small, photo and large sets need, with the Debian package that has it.
NEEDS = [
    ("Pillow (the Python module PIL)", "python3-pil", lambda: Image is not None),
    ("ImageMagick's convert", "imagemagick", lambda: shutil.which("convert") is not None),
    ("gifsicle", "gifsicle", lambda: shutil.which("gifsicle") is not None),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter,
                                     usage="%(prog)s [--huge] OUTPUT_FOLDER")
    parser.add_argument("--huge", action="store_true", help="write only OUTPUT_FOLDER/huge")
    parser.add_argument("output", metavar="OUTPUT_FOLDER", help="where the sets go (made if missing)")
    arguments = parser.parse_args()
    if arguments.huge:
        make_huge(arguments.output)
        return
    missing = [(what, package) for what, package, present in NEEDS if not present()]
    if missing:
        sys.exit(f"{parser.prog}: needs " + ", ".join(what for what, _ in missing) +
                 " (Debian: apt-get install " + " ".join(package for _, package in missing) + ")")
    root = arguments.output
    rng = random.Random(SEED)
    with tempfile.TemporaryDirectory() as work:
        bases = [plasma(os.path.join(work, f"base{i}.png"), 1600, 1200, SEED + i) for i in range(6)]
        small = os.path.join(root, "small")
        os.makedirs(small, exist_ok=True)
        for index in range(2000):
            save_small(index, rng, bases, small, work)
        print("small: 2000 files", flush=True)

        photos = os.path.join(root, "photos")
        os.makedirs(photos, exist_ok=True)
        for index in range(100):
            megapixels = rng.uniform(1.0, 2.0)
            aspect = rng.choice([4 / 3, 3 / 2, 16 / 9, 3 / 4, 2 / 3, 1.0])
            width = int((megapixels * 1e6 * aspect) ** 0.5)
            height = int(megapixels * 1e6 / width)
            source = photo_source(rng.choice(bases), rng, width, height).filter(ImageFilter.DETAIL)
            dithered(source).save(os.path.join(photos, f"photo-{index:03d}.gif"), interlace=index % 4 == 0)
        print("photos: 100 files", flush=True)

        large = os.path.join(root, "large")
        os.makedirs(large, exist_ok=True)
        for index in range(3):
            base = plasma(os.path.join(work, "large.png"), 2000, 1500, SEED + 100 + index)
            source = base.resize((8000, 6000), Image.Resampling.BICUBIC)
            grain = Image.effect_noise((8000, 6000), 20).convert("RGB")
            source = Image.blend(source, grain, 0.1)
            source.quantize(256, method=Image.Quantize.FASTOCTREE, dither=Image.Dither.FLOYDSTEINBERG).save(
                os.path.join(large, f"large-{index}.gif"))
            del source, grain, base
        print("large: 3 files", flush=True)


if __name__ == "__main__":
    main()
