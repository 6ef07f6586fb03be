#!/usr/bin/python3
"""Copies a libFuzzer corpus of GIF inputs into the saved corpus, leaving out
the inputs that the replay would decode onto a huge canvas.

    fuzz/filter-gif-corpus.py FROM_FOLDER fuzz/gif-differential-corpus

The fuzzing build refuses pictures of more than 4 megapixels; the replay runs
with the program's own limit (178,956,970 pixels), under which such an input
would fill a canvas of hundreds of megabytes twice (once per decoder)."""
import os
import shutil
import struct
import sys

FUZZ_LIMIT = 4_000_000
PROGRAM_LIMIT = 178_956_970


def canvas_pixels(data):
    """The canvas the decoders would allocate for this input, in pixels, or 0."""
    if len(data) < 13 or data[:3] != b"GIF":
        return 0
    screen_w, screen_h = struct.unpack_from("<HH", data, 6)
    at = 13
    if data[10] & 0x80:
        at += 3 * (2 << (data[10] & 7))
    while at < len(data):
        if data[at] == 0x2C:
            if at + 10 > len(data):
                return 0
            frame_w, frame_h = struct.unpack_from("<HH", data, at + 5)
            if frame_w * frame_h == 0 or frame_w * frame_h > PROGRAM_LIMIT:
                return 0
            if screen_w == 0 or screen_h == 0:
                return frame_w * frame_h
            return screen_w * screen_h if screen_w * screen_h <= PROGRAM_LIMIT else 0
        if data[at] != 0x21:
            return 0
        at += 2
        while at < len(data) and data[at] > 0:
            at += data[at] + 1
        at += 1
    return 0


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    source, target = sys.argv[1], sys.argv[2]
    os.makedirs(target, exist_ok=True)
    kept = left_out = 0
    for name in sorted(os.listdir(source)):
        path = os.path.join(source, name)
        with open(path, "rb") as file:
            data = file.read()
        if canvas_pixels(data) > FUZZ_LIMIT:
            left_out += 1
            continue
        shutil.copyfile(path, os.path.join(target, name))
        kept += 1
    print(f"kept {kept}, left out {left_out}")


if __name__ == "__main__":
    main()
