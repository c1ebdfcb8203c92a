#!/usr/bin/env bash
# Seeds for fuzz_frame: camera frames (current and version-5 headers before a cjpeg stream without
# its SOI) for the wrappers, four-plane JPEG lens frames for both decoders, and an MPEG-4 header.
# The first byte picks the path (see fuzz_frame.cpp).
set -euo pipefail
out=$1
mkdir -p "$out"
command -v cjpeg >/dev/null && command -v python3 >/dev/null ||
  { echo "frame seeds: cjpeg or python3 missing, none written" >&2; exit 0; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
{ printf 'P5\n16 16\n255\n'; for i in $(seq 0 255); do printf "\\$(printf '%03o' $(( (i * 7) % 256 )))"; done; } >"$tmp/g.pgm"
cjpeg -grayscale -quality 80 "$tmp/g.pgm" >"$tmp/g.jpg"
python3 - "$tmp/g.jpg" "$out" <<'PY'
import struct, sys
jpg = open(sys.argv[1], 'rb').read()
out = sys.argv[2]
def header(version, size, code=0x544D):
    h = bytearray(size)
    h[0:4] = b'\xff\xd8\xff\xe0'
    h[4:6] = struct.pack('>H', size - 4)
    h[8:10] = struct.pack('>H', code)
    h[14] = version
    h[96:104] = struct.pack('>4H', 0, 0, 608, 608) if size > 104 else b''
    return h
v9 = header(9, 299)
v9[129] = 1; v9[130] = 1
v9[131:179] = struct.pack('>12f', 1216, 1216, 0.5, 1, 2, 3, 4, 5, 1200, 10, 16, 1190)
open(out + '/w9', 'wb').write(b'\x00' + bytes(v9) + jpg[2:])
v5 = header(5, 259)
v5[129] = 1; v5[130] = 0
v5[131:155] = struct.pack('>6f', 10, 20, 30, 180, 1.5, 2.5)
open(out + '/w5', 'wb').write(b'\x00' + bytes(v5) + jpg[2:])
vh = header(ord('H'), 60, 0x4243)
open(out + '/wh', 'wb').write(b'\x00' + bytes(vh) + jpg[2:])
planes = b''.join(bytes([i]) + struct.pack('<I', len(jpg)) for i in range(4))
payload = bytes([4]) + planes + jpg * 4
open(out + '/j1', 'wb').write(b'\x01' + payload)
open(out + '/j2', 'wb').write(b'\x02' + payload)
one = bytes([1, 4]) + struct.pack('<I', len(jpg)) + jpg
open(out + '/j3', 'wb').write(b'\x01' + one)
# A header naming 40000 x 40000 pixels before the 16 x 16 picture's data: refused unallocated.
sof = jpg.index(b'\xff\xc0')
huge = jpg[:sof + 5] + struct.pack('>HH', 40000, 40000) + jpg[sof + 9:]
# (bit 2 of the first byte: large pictures reach the decoder)
open(out + '/j4', 'wb').write(b'\x05' + bytes([1, 4]) + struct.pack('<I', len(huge)) + huge)
info = struct.pack('<IiiHHIIiiII', 40, 16, 16, 1, 24, 0, 0, 0, 0, 0, 0)
frame = bytes([1, 4]) + struct.pack('<I', 8) + b'\x00\x00\x01\xb6\x10\x00\x00\x00'
open(out + '/m1', 'wb').write(b'\x03' + info + struct.pack('>I', len(frame) << 8) + frame)
PY
# Lens frames of 64 x 64 planes (within the target's small pictures, up to 404 x 304; seeds of that
# full size cost 40-60 ms an input in the sanitizer build against 9-12 ms): four grey planes through
# both decoders; MPEG-4 frames of that size written by ffmpeg, cut at their VOPs.
python3 - "$tmp" <<'PY'
import sys
d = sys.argv[1]
for w, h in ((64, 64),):
    g = bytes(((x * 5 + y * 3 + (x // 8 + y // 8) % 2 * 60) % 256) for y in range(h) for x in range(w))
    open('%s/p%dx%d.pgm' % (d, w, h), 'wb').write(b'P5\n%d %d\n255\n' % (w, h) + g)
PY
for size in 64x64; do cjpeg -grayscale -quality 75 "$tmp/p$size.pgm" >"$tmp/p$size.jpg"; done
if command -v ffmpeg >/dev/null; then
  for size in 64x64; do
    ffmpeg -v error -f lavfi -i "testsrc=size=$size:rate=25" -frames:v 3 -c:v mpeg4 -g 2 -f m4v -y "$tmp/v$size.m4v" ||
      rm -f "$tmp/v$size.m4v"
  done
fi
python3 - "$tmp" "$out" <<'PY'
import os, struct, sys
tmp, out = sys.argv[1], sys.argv[2]
for w, h in ((64, 64),):
    jpg = open('%s/p%dx%d.jpg' % (tmp, w, h), 'rb').read()
    payload = bytes([4]) + b''.join(bytes([i]) + struct.pack('<I', len(jpg)) for i in range(4)) + jpg * 4
    open('%s/j%dx%d_own' % (out, w, h), 'wb').write(b'\x01' + payload)
    open('%s/j%dx%d_ffmpeg' % (out, w, h), 'wb').write(b'\x02' + payload)
    m4v = '%s/v%dx%d.m4v' % (tmp, w, h)
    if not os.path.exists(m4v):
        continue
    stream = open(m4v, 'rb').read()
    # Each frame ends before the next VOP start code; the first holds the VOL header too.
    starts = [i for i in range(len(stream) - 3) if stream[i:i + 4] == b'\x00\x00\x01\xb6']
    cuts = starts[1:] + [len(stream)]
    frames, at = [], 0
    for cut in cuts:
        frames.append(stream[at:cut])
        at = cut
    info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 24, 0, 0, 0, 0, 0, 0)
    data = b'\x03' + info
    for n, f in enumerate(frames[:4]):
        lens = bytes([1, 4]) + struct.pack('<I', len(f)) + f
        data += struct.pack('>I', len(lens) << 8 | (1 if n == 0 else 0)) + lens
    open('%s/m%dx%d' % (out, w, h), 'wb').write(data)
PY
