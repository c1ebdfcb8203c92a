#!/usr/bin/env bash
# Seeds for fuzz_sources_planes: a one-plane and a four-plane camera JPEG frame (current header
# before a cjpeg stream without its SOI, with and without slice size), an FMP4 frame with its
# 40-byte codec header, and a Qe10 frame. The first two bytes are codec and flags, and the codec
# header's length (see fuzz_sources_planes.cpp).
set -euo pipefail
out=$1
mkdir -p "$out"
command -v cjpeg >/dev/null && command -v python3 >/dev/null ||
  { echo "sources_planes seeds: cjpeg or python3 missing, none written" >&2; exit 0; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
{ printf 'P5\n16 16\n255\n'; for i in $(seq 0 255); do printf "\\$(printf '%03o' $(( (i * 5) % 256 )))"; done; } >"$tmp/g.pgm"
cjpeg -grayscale -quality 80 "$tmp/g.pgm" >"$tmp/g.jpg"
python3 - "$tmp/g.jpg" "$out" <<'PY'
import struct, sys
jpg = open(sys.argv[1], 'rb').read()
out = sys.argv[2]
def camera(lens, plane, slice_size):
    h = bytearray(299)
    h[0:4] = b'\xff\xd8\xff\xe0'
    h[4:6] = struct.pack('>H', 295)
    h[8:10] = struct.pack('>H', 0x4356)  # the Curvo camera
    h[14] = 9
    h[96:104] = struct.pack('>4H', 0, 0, slice_size, slice_size)
    return bytes(h) + jpg[2:]
def frame(planes):
    table = b''.join(bytes([pid]) + struct.pack('<I', len(p)) for pid, p in planes)
    return bytes([len(planes)]) + table + b''.join(p for _, p in planes)
one = frame([(5, camera(0, 5, 16))])
open(out + '/jpeg1', 'wb').write(b'\x00\x00' + one)
open(out + '/jpeg1noslice', 'wb').write(b'\x00\x00' + frame([(5, camera(1, 5, 0))]))
four = frame([(i, camera(2, i, 16)) for i in range(4)])
open(out + '/jpeg4', 'wb').write(b'\x00\x00' + four)
info = struct.pack('<IiiHHIIiiII', 40, 16, 16, 1, 24, 0, 0, 0, 0, 0, 0)
mpeg = frame([(0, b'\x00\x00\x01\xb6\x10\x00\x00\x00' * 4)])
open(out + '/fmp4b', 'wb').write(bytes([1 | (3 << 2), 40]) + info + mpeg)
qe10 = frame([(0, struct.pack('<III', 40, 176, 144) + bytes(40))])
open(out + '/qe10', 'wb').write(bytes([2, 0]) + qe10)
PY
