#!/usr/bin/python3
"""Writes the fuzz target's starting corpus into corpus/: tiny pictures made
here, one per feature the loader handles. Run once; the fuzzer's finds are
added to the same folder by hand (see README.md)."""
import io
import os
import struct

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus")


def lzw_uncompressed(indices, min_code_size):
    """LZW data that never uses the dictionary: a clear code before the table
    would grow, so every code is a literal at min_code_size + 1 bits."""
    clear, end = 1 << min_code_size, (1 << min_code_size) + 1
    width = min_code_size + 1
    codes = []
    room = (1 << width) - (end + 1) - 1
    for i, index in enumerate(indices):
        if i % room == 0:
            codes.append(clear)
        codes.append(index)
    codes.append(end)
    bits, nbits, data = 0, 0, bytearray()
    for code in codes:
        bits |= code << nbits
        nbits += width
        while nbits >= 8:
            data.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8
    if nbits:
        data.append(bits & 0xFF)
    blocks = bytearray([min_code_size])
    for start in range(0, len(data), 255):
        chunk = data[start:start + 255]
        blocks += bytes([len(chunk)]) + chunk
    return bytes(blocks + b"\x00")


def gif(screen, frame, indices, global_table=None, local_table=None, interlaced=False, transparent=None):
    sw, sh = screen
    left, top, fw, fh = frame
    out = bytearray(b"GIF89a" + struct.pack("<HH", sw, sh))
    if global_table:
        out += bytes([0x80 | (len(global_table).bit_length() - 2), 0, 0]) + b"".join(bytes(c) for c in global_table)
    else:
        out += b"\x00\x00\x00"
    if transparent is not None:
        out += b"\x21\xf9\x04\x01\x00\x00" + bytes([transparent]) + b"\x00"
    flags = 0x40 if interlaced else 0
    if local_table:
        flags |= 0x80 | (len(local_table).bit_length() - 2)
    out += b"\x2c" + struct.pack("<HHHH", left, top, fw, fh) + bytes([flags])
    if local_table:
        out += b"".join(bytes(c) for c in local_table)
    out += lzw_uncompressed(indices, 2) + b"\x3b"
    return bytes(out)


FOUR = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0)]


def pillow(image, fmt, **options):
    buffer = io.BytesIO()
    image.save(buffer, fmt, **options)
    return buffer.getvalue()


def main():
    os.makedirs(OUT, exist_ok=True)
    ramp = Image.linear_gradient("L").resize((24, 16)).convert("RGB")
    seeds = {
        "plain.gif": gif((4, 3), (0, 0, 4, 3), [0, 1, 2, 3] * 3, global_table=FOUR),
        "offset-frame.gif": gif((6, 5), (2, 1, 3, 2), [0, 1, 2, 3, 0, 1], global_table=FOUR),
        "out-of-bounds.gif": gif((2, 2), (1, 1, 3, 3), [1] * 9, global_table=FOUR),
        "interlaced.gif": gif((3, 9), (0, 0, 3, 9), list(range(4)) * 6 + [0, 1, 2], global_table=FOUR, interlaced=True),
        "local-table.gif": gif((2, 2), (0, 0, 2, 2), [0, 1, 2, 3], local_table=FOUR[::-1]),
        "no-table.gif": gif((2, 2), (0, 0, 2, 2), [0, 1, 2, 3]),
        "transparent.gif": gif((2, 2), (0, 0, 2, 2), [0, 1, 2, 3], global_table=FOUR, transparent=2),
        "beyond-table.gif": gif((2, 2), (0, 0, 2, 2), [0, 1, 2, 3], global_table=FOUR[:2]),
        "zero-screen.gif": gif((0, 0), (0, 0, 2, 2), [0, 1, 2, 3], global_table=FOUR),
        "pillow-animated.gif": pillow(ramp.convert("P"), "GIF", save_all=True,
                                      append_images=[ramp.rotate(90).convert("P")], interlace=True),
        "ramp.png": pillow(ramp, "PNG"),
        "ramp-alpha.png": pillow(ramp.convert("RGBA"), "PNG"),
        "ramp.bmp": pillow(ramp, "BMP"),
        "ramp.jpg": pillow(ramp, "JPEG", quality=50),
        "ramp.ppm": pillow(ramp, "PPM"),
    }
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
