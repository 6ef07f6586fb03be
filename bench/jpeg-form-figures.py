#!/usr/bin/python3
"""Sums up jpeg_form_bench's CSV: the JPEG form's rule (picture/JpegForm.h)
against today's 4:2:0 sequential files, by set, and what each form costs.

    build/bench/jpeg_form_bench -q 75 SET_FOLDER... > forms.csv
    bench/jpeg-form-figures.py forms.csv [--sweep]

A picture's set is the folder it is in. For each set: the pictures, the bytes of the rule's files against the
4:2:0 sequential ones, their SSIM and PSNR, and "equal-SSIM bytes": the bytes
of the rule's files against those 4:2:0 needs for the same SSIM, read off its
curve over the qualities around (linear between the two qualities that
bracket it). Then the CPU time of each form and of the rule's look at the
picture. --sweep also tries the rule's thresholds and prints the best.
"""
import csv
import os
import sys


def curve_of(text, row):
    points = [(75, int(row["s420_bytes"]), float(row["s420_ssim"]))]
    for item in text.split(";"):
        if item:
            q, b, s, _ = item.split(":")
            points.append((int(q), int(b), float(s)))
    return sorted(points)


def bytes_for_ssim(curve, ssim):
    """The bytes 4:2:0 needs for ssim, along its curve (clamped at its ends)."""
    if ssim <= curve[0][2]:
        return curve[0][1] * max(0.0, ssim) / max(curve[0][2], 1e-9) if ssim < curve[0][2] else curve[0][1]
    for (q0, b0, s0), (q1, b1, s1) in zip(curve, curve[1:]):
        if s0 <= ssim <= s1 and s1 > s0:
            return b0 + (b1 - b0) * (ssim - s0) / (s1 - s0)
    return curve[-1][1]


def load(path):
    with open(path, newline="") as f:
        rows = list(csv.DictReader(f))
    for r in rows:
        r["set"] = os.path.basename(os.path.dirname(os.path.abspath(r["path"])))
        r["curve"] = curve_of(r["curve420"], r)
        for k in ("pixels",):
            r[k] = int(r[k])
        for k in ("equal_pairs", "chroma_change", "luma_change", "trait_ms"):
            r[k] = float(r[k])
    return rows


def rule(r, small=4096, flat=0.8, colour=0.5, progressive_pixels=65536, progressive_luma=3.0):
    """JpegForm.cpp's rule with its thresholds, or others to try."""
    full = r["pixels"] <= small or (r["equal_pairs"] >= flat and r["chroma_change"] >= colour * r["luma_change"])
    return full, r["pixels"] >= progressive_pixels and r["luma_change"] >= progressive_luma


def form_key(full, prog):
    return ("p" if prog else "s") + ("444" if full else "420")


def summarise(rows, choose):
    sets = {}
    for r in rows:
        full, prog = choose(r)
        k = form_key(full, prog)
        s = sets.setdefault(r["set"], dict(n=0, base=0, auto=0, equal=0.0, ssim0=0.0, ssim1=0.0, psnr0=0.0,
                                            psnr1=0.0, full=0, prog=0))
        s["n"] += 1
        s["full"] += full
        s["prog"] += prog
        s["base"] += int(r["s420_bytes"])
        s["auto"] += int(r[k + "_bytes"])
        s["equal"] += bytes_for_ssim(r["curve"], float(r[k + "_ssim"]))
        s["ssim0"] += float(r["s420_ssim"])
        s["ssim1"] += float(r[k + "_ssim"])
        s["psnr0"] += float(r["s420_psnr"])
        s["psnr1"] += float(r[k + "_psnr"])
    total = dict(n=0, base=0, auto=0, equal=0.0, ssim0=0.0, ssim1=0.0, psnr0=0.0, psnr1=0.0, full=0, prog=0)
    for s in sets.values():
        for k in total:
            total[k] += s[k]
    sets["ALL"] = total
    return sets


def print_sets(sets):
    print(f"{'set':<18}{'pics':>5}{'444':>5}{'prog':>5}{'4:2:0 B':>11}{'auto B':>11}{'bytes':>8}"
          f"{'eq-SSIM':>9}{'SSIM 420':>10}{'SSIM auto':>10}{'PSNR 420':>9}{'PSNR auto':>10}")
    for name, s in sorted(sets.items(), key=lambda kv: (kv[0] == "ALL", kv[0])):
        n = s["n"]
        print(f"{name:<18}{n:>5}{s['full']:>5}{s['prog']:>5}{s['base']:>11}{s['auto']:>11}"
              f"{100 * (s['auto'] / s['base'] - 1):>+7.1f}%{100 * (s['auto'] / s['equal'] - 1):>+8.1f}%"
              f"{s['ssim0'] / n:>10.4f}{s['ssim1'] / n:>10.4f}{s['psnr0'] / n:>9.2f}{s['psnr1'] / n:>10.2f}")


def print_times(rows):
    print()
    print("CPU time per picture (ms, mean), by set:")
    print(f"{'set':<18}{'420':>9}{'420 prog':>10}{'444':>9}{'444 prog':>10}{'look':>8}")
    sets = {}
    for r in rows:
        s = sets.setdefault(r["set"], [0, 0.0, 0.0, 0.0, 0.0, 0.0])
        s[0] += 1
        for i, k in enumerate(("s420_ms", "p420_ms", "s444_ms", "p444_ms", "trait_ms")):
            s[i + 1] += float(r[k])
    for name, s in sorted(sets.items()):
        n = s[0]
        print(f"{name:<18}{s[1] / n:>9.2f}{s[2] / n:>10.2f}{s[3] / n:>9.2f}{s[4] / n:>10.2f}{s[5] / n:>8.3f}")


def main():
    rows = load(sys.argv[1])
    print("The rule (JpegForm.cpp), against 4:2:0 sequential at the same quality:")
    print_sets(summarise(rows, rule))
    for name, choose in (("4:4:4 everywhere", lambda r: (True, False)),
                         ("progressive everywhere", lambda r: (False, True)),
                         ("4:4:4 progressive everywhere", lambda r: (True, True))):
        print()
        print(f"{name}:")
        print_sets(summarise(rows, choose))
    print_times(rows)
    if "--sweep" in sys.argv:
        best = None
        for small in (0, 1024, 2048, 4096, 8192, 16384):
            for flat in (0.5, 0.6, 0.7, 0.75, 0.8, 0.85, 0.9, 0.95, 2):
                for colour in (0.25, 0.5, 0.75, 1.0, 1.5, 2.0):
                    sets = summarise(rows, lambda r: (rule(r, small, flat, colour, 1 << 62)[0], False))
                    a = sets["ALL"]
                    score = a["auto"] / a["equal"]
                    if best is None or score < best[0]:
                        best = (score, small, flat, colour)
        print()
        print("best chroma thresholds (small, flat, colour) by equal-SSIM bytes:", best)
        bestp = None
        for pp in (0, 4096, 16384, 32768, 65536, 131072, 262144, 1 << 62):
            for luma in (0, 1, 2, 3, 4, 6):
                sets = summarise(rows, lambda r: (False, r["pixels"] >= pp and r["luma_change"] >= luma))
                a = sets["ALL"]
                if bestp is None or a["auto"] < bestp[0]:
                    bestp = (a["auto"], pp, luma)
        print("best progressive thresholds (pixels, luma change) by bytes:", bestp)


if __name__ == "__main__":
    main()
