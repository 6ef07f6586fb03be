#!/bin/sh
# How long ombrelle-batch takes to end once it is told to stop: each picture
# below is converted with one job and with two, SIGTERM comes two seconds into
# the run, and the time from the signal to the process gone is printed; and
# the time and peak memory of converting the 13000 x 13000 screen that holds
# one pixel.
#
#   bench/stop-times.sh BUILD_DIR [WORK_DIR]
#
# BUILD_DIR holds ombrelle-batch (and its readers/ module); WORK_DIR (a fresh
# temporary folder by default) receives the pictures, about 1.3 GB.
set -eu
build=${1:?usage: stop-times.sh BUILD_DIR [WORK_DIR]}
work=${2:-$(mktemp -d)}
batch="$build/ombrelle-batch"
mkdir -p "$work/in" "$work/out"

python3 - "$work/in" <<'PY'
import struct, sys, zlib, os
folder = sys.argv[1]

def gif(name, screen, frame_at, frame_size, extension_bytes=0):
    path = os.path.join(folder, name)
    if os.path.exists(path):
        return
    with open(path, 'wb') as out:
        out.write(b'GIF89a' + struct.pack('<HHBBB', screen[0], screen[1], 0x80, 0, 0))
        out.write(b'\xff\xff\xff\x00\x00\x00')  # a global table of two colours
        if extension_bytes:
            out.write(b'!\xfe')  # a comment of one-byte sub-blocks
            chunk = b'\x01A' * (1 << 20)
            for _ in range(extension_bytes // len(chunk)):
                out.write(chunk)
            out.write(b'\x00')
        w, h = frame_size
        out.write(b',' + struct.pack('<HHHHB', frame_at[0], frame_at[1], w, h, 0))
        # Literal codes of 3 bits (code size 2), a clear code first, every pixel index 1.
        bits, count, data = 0, 0, bytearray()
        codes = [4] + [1] * (w * h) + [5]
        for code in codes:
            bits |= code << count
            count += 3
            while count >= 8:
                data.append(bits & 0xFF)
                bits >>= 8
                count -= 8
        if count:
            data.append(bits)
        out.write(b'\x02')
        for i in range(0, len(data), 255):
            block = data[i:i + 255]
            out.write(bytes([len(block)]) + block)
        out.write(b'\x00;')

def png(name, width, height):
    path = os.path.join(folder, name)
    if os.path.exists(path):
        return
    def chunk(kind, body):
        return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))
    compressor = zlib.compressobj(1)
    parts = []
    for y in range(height):
        row = bytes([(y * 7) & 0xFF, 90, 200]) * width
        parts.append(compressor.compress(b'\x00' + row))
    parts.append(compressor.flush())
    with open(path, 'wb') as out:
        out.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0)))
        out.write(chunk(b'IDAT', b''.join(parts)) + chunk(b'IEND', b''))

gif('screen.gif', (13000, 13000), (6500, 6500), (1, 1))
gif('extensions.gif', (64, 64), (0, 0), (64, 64), extension_bytes=1 << 30)
png('large.png', 13000, 13000)
PY
# The same large picture as a JPEG: the 13000 x 13000 white screen converted.
if [ ! -f "$work/in/large.jpg" ]; then
    "$batch" --quiet -o "$work/out" "$work/in/screen.gif" >/dev/null 2>&1 || true
    cp "$work/out/screen.jpg" "$work/in/large.jpg"
fi

# The screen with one pixel: seconds and peak resident kilobytes.
rm -f "$work/out/screen.jpg"
/usr/bin/time -f 'screen 13000x13000, 1x1 frame: %e s, peak %M kB' "$batch" --quiet -o "$work/out" "$work/in/screen.gif"

now() { date +%s.%N; }
for picture in large.png large.jpg extensions.gif; do
    for jobs in 1 2; do
        rm -rf "$work/out/stop"
        mkdir -p "$work/out/stop"
        # Two of the picture, so that a second row waits behind the first.
        "$batch" --quiet -j "$jobs" -o "$work/out/stop" "$work/in/$picture" "$work/in/$picture" >/dev/null 2>&1 &
        pid=$!
        sleep 2
        signalled=$(now)
        kill -TERM "$pid" 2>/dev/null || true
        status=0
        wait "$pid" || status=$?
        ended=$(now)
        echo "$picture -j $jobs: stopped in $(echo "$ended - $signalled" | bc) s (exit status $status)"
    done
done
