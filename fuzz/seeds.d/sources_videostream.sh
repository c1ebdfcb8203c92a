#!/usr/bin/env bash
# Seeds for fuzz_sources_videostream: uncompressed streams of one and two streams (versions 0 and
# 2, with audio, with the wrap flag) and a "Qe10" stream whose codec header and records are short.
set -euo pipefail
out=$1
mkdir -p "$out"
command -v python3 >/dev/null || { echo "sources_videostream seeds: python3 missing, none written" >&2; exit 0; }
python3 - "$out" <<'PY'
import struct, sys
out = sys.argv[1]
def stream(frames, version=2, flags=0, streams=1, audio=0, fourcc=0, payload=None, largest=0):
    head = 32 if version == 0 else 64
    n = frames * streams
    w, h = 8, 4
    records = []
    for r in range(n):
        data = payload(r) if payload else bytes((r * 50 + i) & 0xFF for i in range(w * h * 3))
        bih = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 24, fourcc, len(data), 0, 0, 0, 0)
        records.append(bih + data + bytes(range(audio)))
    at = head + 4 * n
    table = b''
    body = b''
    for rec in records:
        table += struct.pack('<I', at + len(body))
        body += rec
    length = head + len(table) + len(body)
    big = largest or max(len(r) for r in records)
    hdr = struct.pack('<IIIIHHHHBBHHHHHHHIIHHHBBII', 0x53565049, length, fourcc, big, n, 15, version, flags,
                      0, 0, w, h, 24, streams, 0, 0, 0, 0, 0, 2, audio, 8000, 0, 0, 0, 0)
    return hdr[:head] + table + body
seeds = {
    'plain': stream(3),
    'v0': stream(2, version=0),
    'audio-wrap': stream(3, flags=1, audio=4),
    'two-streams': stream(2, streams=2),
    'qe10': stream(3, fourcc=0x30316551, payload=lambda r: b'\x00\x00\x01\xb0\x01\x00\x00\x01\xb2\x00' * 3 +
                   b'\x00\x00\x01\xb6' + bytes([r * 64]) + b'\x55' * 20),
}
for name, data in seeds.items():
    open(f'{out}/{name}', 'wb').write(data)
PY
