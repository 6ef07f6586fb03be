#!/usr/bin/python3
"""Times the fallback converter the way the program runs it, for one or more
builds of it (for example the one before its confinement and the one after):

    bench/converter-bench.py WORK_FOLDER CONVERTER [CONVERTER ...] [--runs N]

WORK_FOLDER/converter-corpus is made on the first run with ImageMagick's
`convert` (plasma fractals with fixed seeds): one 8000 x 6000 RGB TIFF and 50
PNGs of 160 x 120 to 320 x 240. Each converter converts the TIFF, then the 50 PNGs one process
each, N times (3 if not given), the builds taking turns so that a change in the
machine's load falls on all of them. A converter that knows --confinement
takes the picture on its standard input and writes the GIF to its standard
output, as the program hands it over; an older one gets the file names
(-o OUTPUT INPUT). Printed per converter and set: the median wall time, the
median CPU time (user + system of the children) and the peak memory; and
whether every converter wrote the same GIF bytes for every file.
"""
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

SEED = 20
ARGUMENTS = ["-out", "gif", "-i", "-dither", "-colors", "256"]


def make_corpus(folder):
    os.makedirs(folder, exist_ok=True)
    big = os.path.join(folder, "big.tif")
    if not os.path.exists(big):
        subprocess.run(["convert", "-seed", str(SEED), "-size", "8000x6000", "plasma:fractal", "-depth", "8",
                        "-compress", "None", "tiff:" + big + ".part"], check=True)
        os.rename(big + ".part", big)
    smalls = []
    for index in range(50):
        path = os.path.join(folder, f"small-{index:02d}.png")
        if not os.path.exists(path):
            width = 160 + (index * 37) % 161
            height = 120 + (index * 53) % 121
            subprocess.run(["convert", "-seed", str(SEED + index), "-size", f"{width}x{height}",
                            "plasma:fractal", "png:" + path + ".part"], check=True)
            os.rename(path + ".part", path)
        smalls.append(path)
    return {"tiff 8000x6000": [big], "50 small PNGs": smalls}


def takes_descriptors(converter):
    return subprocess.run([converter, "--confinement"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


def convert(converter, descriptors, source, output):
    """One conversion; returns (wall seconds, cpu seconds, peak KiB)."""
    start = time.monotonic()
    if descriptors:
        with open(source, "rb") as picture, open(output, "wb") as gif:
            child = subprocess.Popen([converter] + ARGUMENTS + ["-o", "-", "-"], stdin=picture, stdout=gif,
                                     stderr=subprocess.PIPE)
    else:
        child = subprocess.Popen([converter] + ARGUMENTS + ["-o", output, source], stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit(f"{converter} failed on {source}: {child.stderr.read().decode(errors='replace')}")
    child.stderr.close()
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def main():
    arguments = sys.argv[1:]
    runs = 3
    if "--runs" in arguments:
        at = arguments.index("--runs")
        runs = int(arguments[at + 1])
        del arguments[at:at + 2]
    if len(arguments) < 2:
        sys.exit(__doc__)
    work, converters = arguments[0], [os.path.abspath(c) for c in arguments[1:]]
    sets = make_corpus(os.path.join(work, "converter-corpus"))
    modes = {c: takes_descriptors(c) for c in converters}
    results = {(c, name): [] for c in converters for name in sets}
    outputs = tempfile.mkdtemp(prefix="converter-bench-", dir=work)
    same = True
    for run in range(runs):
        for name, files in sets.items():
            for index, converter in enumerate(converters):
                wall = cpu = peak = 0
                for source in files:
                    output = os.path.join(outputs, f"{index}-{os.path.basename(source)}.gif")
                    w, c, p = convert(converter, modes[converter], source, output)
                    wall, cpu, peak = wall + w, cpu + c, max(peak, p)
                results[(converter, name)].append((wall, cpu, peak))
                if index > 0:
                    for source in files:
                        base = os.path.basename(source)
                        with open(os.path.join(outputs, f"0-{base}.gif"), "rb") as a, \
                                open(os.path.join(outputs, f"{index}-{base}.gif"), "rb") as b:
                            same = same and a.read() == b.read()
    print(f"{runs} runs; median wall time, median CPU time, peak memory of one process")
    for name in sets:
        for converter in converters:
            figures = results[(converter, name)]
            mode = "descriptors" if modes[converter] else "file names"
            print(f"  {name:15} {converter} ({mode}): wall {statistics.median(f[0] for f in figures):7.3f} s, "
                  f"cpu {statistics.median(f[1] for f in figures):7.3f} s, "
                  f"peak {max(f[2] for f in figures) / 1024:7.1f} MiB")
    if len(converters) > 1:
        print("same GIF bytes from every converter:", "yes" if same else "NO")
    for entry in os.listdir(outputs):
        os.remove(os.path.join(outputs, entry))
    os.rmdir(outputs)


if __name__ == "__main__":
    main()
