#!/usr/bin/env python3
"""vrix play of the example re-compressed to "Qe10" and to "FMP4": the frames come in order
forwards and backwards from --seek-frame 29, every lens image is near the original's, and a frame
shows the same picture in both directions.

usage: vrix_play_mpeg4_test.py VRIX EXAMPLE
"""
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

vrix, example = sys.argv[1], sys.argv[2]
failures = []
LENSES = 6
# Under load the display may skip a frame to keep time; at least this many of 30 are shown.
AT_LEAST = 24


def fail(text):
    failures.append(text)
    print("FAIL: " + text)


def run(args, timeout=120):
    env = dict(os.environ, LP_NUM_THREADS="2")
    return subprocess.run([vrix] + args, capture_output=True, text=True, timeout=timeout, env=env)


def read_bmp(path):
    """The picture as a list of (r, g, b), rows as stored."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] != b"BM":
        raise ValueError(path + ": not a BMP")
    offset = struct.unpack_from("<I", data, 10)[0]
    header = struct.unpack_from("<I", data, 14)[0]
    width, height = struct.unpack_from("<ii", data, 18)
    bits = struct.unpack_from("<H", data, 28)[0]
    height = abs(height)
    row = (width * bits // 8 + 3) & ~3
    pixels = []
    palette = []
    if bits == 8:
        for i in range(256):
            b, g, r, _ = data[14 + header + 4 * i:14 + header + 4 * i + 4]
            palette.append((r, g, b))
    for y in range(height):
        start = offset + y * row
        for x in range(width):
            if bits == 8:
                pixels.append(palette[data[start + x]])
            elif bits == 24:
                b, g, r = data[start + 3 * x:start + 3 * x + 3]
                pixels.append((r, g, b))
            else:
                raise ValueError(path + ": %d bits" % bits)
    return width, height, pixels


def psnr(a, b):
    if a[0] != b[0] or a[1] != b[1]:
        return -1.0
    se = sum((p - q) ** 2 for pa, pb in zip(a[2], b[2]) for p, q in zip(pa, pb))
    if se == 0:
        return float("inf")
    return 10 * math.log10(255.0 ** 2 / (se / (3.0 * len(a[2]))))


def play(path, folder, extra):
    # A run that skipped frames to keep time on a loaded machine is tried again, and the run that
    # showed the most frames is kept (its pictures stay in its own folder): the order and the
    # pictures are checked here, not the speed.
    best = None
    for attempt in range(4):
        run_folder = "%s.%d" % (folder, attempt)
        shutil.rmtree(run_folder, ignore_errors=True)
        os.mkdir(run_folder)
        r = run(["play", path, "--frames", "30", "--bmp", run_folder] + extra)
        if r.returncode != 0:
            fail("vrix play %s %s: exit %d: %s" % (path, " ".join(extra), r.returncode, r.stderr.strip()))
            return []
        frames = [int(m.group(1)) for m in re.finditer(r"^frame (\d+) \d+$", r.stdout, re.M)]
        if best is None or len(frames) > len(best[1]):
            best = (run_folder, frames)
        if "skipped to keep time" not in r.stderr:
            break
    shutil.rmtree(folder, ignore_errors=True)
    os.rename(best[0], folder)
    return best[1]


def images(folder, frame):
    return [os.path.join(folder, "frame%05d_lens%d.bmp" % (frame, lens)) for lens in range(LENSES)]


def check_order(what, frames, first, step):
    if len(frames) < AT_LEAST or frames[0] != first:
        fail("%s: frames %s" % (what, frames))
        return
    if any((b - a) * step <= 0 for a, b in zip(frames, frames[1:])):
        fail("%s: out of order: %s" % (what, frames))


with tempfile.TemporaryDirectory() as work:
    original = play(example, os.path.join(work, "original"), [])
    check_order("the example", original, 0, 1)
    for codec, copy_args, bound in (("qe10", ["--quality", "80"], 30.0), ("fmp4", [], 30.0)):
        copy = os.path.join(work, codec + ".vrix")
        r = run(["copy", example, copy, "--codec", codec] + copy_args)
        if r.returncode != 0:
            fail("vrix copy --codec %s: %s" % (codec, r.stderr.strip()))
            continue
        forwards = play(copy, os.path.join(work, codec + "-fw"), [])
        backwards = play(copy, os.path.join(work, codec + "-rv"), ["--seek-frame", "29", "--reverse"])
        check_order(codec + " forwards", forwards, 0, 1)
        check_order(codec + " backwards", backwards, 29, -1)
        worst = float("inf")
        for folder, frames in ((codec + "-fw", forwards), (codec + "-rv", backwards)):
            for frame in frames:
                for path in images(os.path.join(work, folder), frame):
                    if not os.path.exists(path):
                        fail("%s: no %s" % (codec, os.path.basename(path)))
        for frame in set(forwards) & set(original):
            for got, want in zip(images(os.path.join(work, codec + "-fw"), frame),
                                 images(os.path.join(work, "original"), frame)):
                p = psnr(read_bmp(got), read_bmp(want))
                worst = min(worst, p)
                if p < bound:
                    fail("%s %s: %.1f dB against the original's" % (codec, os.path.basename(got), p))
        same = float("inf")
        for frame in set(forwards) & set(backwards):
            for a, b in zip(images(os.path.join(work, codec + "-fw"), frame),
                            images(os.path.join(work, codec + "-rv"), frame)):
                p = psnr(read_bmp(a), read_bmp(b))
                same = min(same, p)
                if p < 50.0:
                    fail("%s %s: %.1f dB between the two directions" % (codec, os.path.basename(a), p))
        print("%s: %d frames forwards, %d backwards; worst %.1f dB against the original, %.1f dB between "
              "directions" % (codec, len(forwards), len(backwards), worst, same))

if failures:
    print("%d passed, %d failed" % (0, len(failures)))
    sys.exit(1)
print("vrix play of Qe10 and FMP4 copies: all checks passed")
