#!/usr/bin/env bash
# Seeds for fuzz_jpeg: streams written by libjpeg-turbo's cjpeg from small generated pictures, each
# after a first byte that picks the decoder's path (see fuzz_jpeg.cpp).
set -euo pipefail
out=$1
mkdir -p "$out"
command -v cjpeg >/dev/null || { echo "jpeg seeds: cjpeg not installed, none written" >&2; exit 0; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# A 24x20 grey and a 20x18 colour picture with edges and gradients.
{ printf 'P5\n24 20\n255\n'; for y in $(seq 0 19); do for x in $(seq 0 23); do
    printf "\\$(printf '%03o' $(( (x * 11 + y * 7 + (x / 5 + y / 4) % 2 * 90) % 256 )))"; done; done; } >"$tmp/g.pgm"
{ printf 'P6\n20 18\n255\n'; for y in $(seq 0 17); do for x in $(seq 0 19); do
    printf "\\$(printf '%03o' $(( (x * 13) % 256 )))\\$(printf '%03o' $(( (y * 14) % 256 )))\\$(printf '%03o' $(( (x * y) % 256 )))"; done; done; } >"$tmp/c.ppm"
i=0
seed() { # mode-byte cjpeg-options... input
  local mode=$1; shift
  i=$((i + 1))
  { printf "\\$(printf '%03o' "$mode")"; cjpeg "$@"; } >"$out/s$i"
}
seed 4 -grayscale -quality 80 "$tmp/g.pgm"
seed 5 -grayscale -quality 50 -restart 1B "$tmp/g.pgm"
seed 6 -grayscale -quality 95 "$tmp/g.pgm"
seed 12 -quality 80 -sample 2x2 "$tmp/c.ppm"
seed 13 -quality 90 -sample 1x1 -restart 1B "$tmp/c.ppm"
seed 20 -quality 75 -sample 2x1 "$tmp/c.ppm"
seed 4 -grayscale -progressive "$tmp/g.pgm"
seed 28 -quality 60 -sample 2x2 -restart 2B "$tmp/c.ppm"
# Larger pictures, 64 x 64 and 200 x 152, grey and colour, within the target's small budget (a
# lens plane's 404 x 304). Seeds of that full size cost 120-190 ms an input in the sanitizer build
# against 1-30 ms for these, and drew the run's time to them.
command -v python3 >/dev/null || exit 0
python3 - "$tmp" <<'PY'
import sys
d = sys.argv[1]
for w, h in ((64, 64), (200, 152)):
    g = bytes(((x * 7 + y * 3 + (x // 16 + y // 16) % 2 * 80) % 256) for y in range(h) for x in range(w))
    open('%s/g%dx%d.pgm' % (d, w, h), 'wb').write(b'P5\n%d %d\n255\n' % (w, h) + g)
    c = bytes(v for y in range(h) for x in range(w) for v in ((x * 5) % 256, (y * 3) % 256, ((x ^ y) * 2) % 256))
    open('%s/c%dx%d.ppm' % (d, w, h), 'wb').write(b'P6\n%d %d\n255\n' % (w, h) + c)
PY
seed 4 -grayscale -quality 80 "$tmp/g64x64.pgm"
seed 13 -quality 85 -sample 1x1 -restart 2 "$tmp/c64x64.ppm"
seed 12 -quality 75 -sample 2x2 "$tmp/c200x152.ppm"
seed 5 -grayscale -quality 70 -restart 4 "$tmp/g200x152.pgm"
seed 44 -quality 80 -sample 2x1 "$tmp/c64x64.ppm" # bit 5: the large budget
