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
open(out + '/j4', 'wb').write(b'\x01' + bytes([1, 4]) + struct.pack('<I', len(huge)) + huge)
info = struct.pack('<IiiHHIIiiII', 40, 16, 16, 1, 24, 0, 0, 0, 0, 0, 0)
frame = bytes([1, 4]) + struct.pack('<I', 8) + b'\x00\x00\x01\xb6\x10\x00\x00\x00'
open(out + '/m1', 'wb').write(b'\x03' + info + struct.pack('>I', len(frame) << 8) + frame)
PY
