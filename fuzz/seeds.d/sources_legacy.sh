#!/usr/bin/env bash
# Seeds for fuzz_sources_legacy: older panorama files (a BMP chunk with GPS, "ATTD", " ROT" and
# "HSPT" chunks; a JPEG chunk; a compressed stream with a B-frame), a bare BMP and a bare JPEG.
set -euo pipefail
out=$1
mkdir -p "$out"
command -v cjpeg >/dev/null && command -v python3 >/dev/null ||
  { echo "sources_legacy seeds: cjpeg or python3 missing, none written" >&2; exit 0; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
{ printf 'P6\n8 8\n255\n'; for i in $(seq 0 191); do printf "\\$(printf '%03o' $(( (i * 7) % 256 )))"; done; } >"$tmp/c.ppm"
cjpeg -quality 50 "$tmp/c.ppm" >"$tmp/c.jpg"
python3 - "$tmp/c.jpg" "$out" <<'PY'
import struct, sys
jpg = open(sys.argv[1], 'rb').read()
out = sys.argv[2]
def bmp(w, h, bits, top=False):
    row = (w * bits + 31) // 32 * 4
    px = bytes((i * 13) & 0xFF for i in range(row * h))
    info = struct.pack('<IiiHHIIiiII', 40, w, -h if top else h, 1, bits, 0, 0, 0, 0, 0, 0)
    return b'BM' + struct.pack('<IHHI', 54 + len(px), 0, 0, 54) + info + px
def pan(chunks):
    n = len(chunks)
    at = 16 + 16 * n
    table, body = b'', b''
    for tag, data in chunks:
        table += tag + struct.pack('<IIHH', at + len(body), len(data), 0, 0)
        body += data
    total = 16 + len(table) + len(body)
    return struct.pack('<IIII', 0x4D535049, total, n, 0) + table + body
rmc = b'$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A'
gps = b' GPS' + struct.pack('<III', 2, 0, 0) + struct.pack('<III', 0, 0, len(rmc)) + \
      struct.pack('<III', 5, len(rmc), len(rmc)) + rmc + rmc
att = b'ATTD' + struct.pack('<IdI', 0, 1.5, 2) + struct.pack('<Ifff', 0, 10, 20, 30) + struct.pack('<Ifff', 4, 1, 2, 3)
rot = b' ROT' + struct.pack('<I', 1) + struct.pack('<Ifff', 2, 200, 5, 6)
spot = struct.pack('<H', 3) + b'\0\0' + bytes([2]) + struct.pack('<ffff', 1, 2, 3, 4) + b'door\0'
hspt = bytes([0]) + struct.pack('<II', 0, 1) + spot
def stream(frames):
    head = bytearray(64)
    table = b''
    data = b''
    base = 64 + 4 * len(frames)
    for flag, payload in frames:
        table += struct.pack('<I', (base + len(data)) | (0x80000000 if flag else 0))
        data += payload
    struct.pack_into('<IIIIHH', head, 0, 0x53565049, base + len(data), 0x30316551, 0, len(frames), 15)
    struct.pack_into('<HH', head, 26, 32, 16)
    return bytes(head) + table + data
seeds = {
    'bmp_tables.pan': pan([(b'BTMP', bmp(5, 3, 24)), (b' GPS', gps), (b'ATTD', att), (b' ROT', rot), (b'HSPT', hspt)]),
    'jpeg.pan': pan([(b'BTMP', jpg), (b' ROT', rot)]),
    'stream.pan': pan([(b'BTMP', stream([(0, b'\1' * 9), (1, b'\2' * 5), (0, b'\3' * 7)]))]),
    'top.bmp': bmp(7, 2, 32, True),
    'bare.jpg': jpg,
}
for name, data in seeds.items():
    open(out + '/' + name, 'wb').write(data)
PY
