#!/usr/bin/env bash
# Seeds for fuzz_sources_videostream: uncompressed streams of one and two streams (versions 0 and
# 2, with audio, with the wrap flag), a "Qe10" stream written by the suite and one whose codec header
# and records are short.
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
# A "Qe10" stream of five 16x16 frames (2 B-frames) with 8-byte audio blocks, as our writer made it.
qe10_real = bytes.fromhex(
    '495056538a03000051653130c000000005000f0002000000000010001000000001000000000000000000000000000000'
    '02000800401f0000000000000000000054000000b40100804e02008014010000ed02000000000101000001200000f402'
    '1008047f000001b2000128000000100000001000000001001800516531307a0000000000000000000000000000000000'
    '0000000001b300100f000001b610c1ada7d4e9d7cadcf5ef19060f7ed5e5e725543b66a3ea0e2d7afeb30b819dd51cd5'
    '208bff750dcf2b1e3331744bdd916534eaddacf40b6496292d034d5e50e22b1d305a32a5361f7d48a9795adfcbd8dd04'
    '4f7f10725543d620bbabd3b0660b1280cd7e22467f28463001e193df0102030405060700280000001000000010000000'
    '01001800516531307000000000000000000000000000000000000000000001b613c1a9a7c1c7376b7ffceafd1e8e1758'
    '1912b489e22376aebce3d65d9063599de6dd044f692dcf2b1e30a46322052e5d424f40322037b783783ce7aa12cac274'
    'dd29d8822d8750060f55ae067deb8a71ba0a7df69407c3d66ae8fbc50b232288aa0bca6d6a33ca88965287c701020304'
    '0506070328000000100000001000000001001800516531306a00000000000000000000000000000000000000000001b6'
    '91c1a99fb1d2ba0cd83726cd12bf2f849b1be179717a88560a8ae52ae2a83c9efafee2b2ffa45625c55ff830583afffb'
    '681e557d6f80f554ad5d5a179717aad2e2b02cf51ff781b810bd07bf1d2b2e120783d2f512d53ff299b9d69a63d21f58'
    '3f2a0fc18d3f010203040506070128000000100000001000000001001800516531306f00000000000000000000000000'
    '000000000000000001b692c1ad1ff05160301b67d01875e03e3e125556c76ad45f5c68748bf61b52ae97d5122a033ed8'
    '5c3e98c4f8fe2af41cb60100733a5f40c81c2eaa87ea95c600ffe2bf2b5493c843351fffe021042f51e7aa8f8f848daa'
    '8b94dddff87b7194f40c53a08c1b30c8640e0d0dbf010203040506070228000000100000001000000001001800516531'
    '306d00000000000000000000000000000000000000000001b614c1a9c5dc614a88dde831b0fd5a23420891f5032e7485'
    '62c2d5dbd6bd973b14512b7eba0df36c26b8b23e95cab5c26526aa55c1c165646c5b03ec6754d1b032c25b50d4e4c9de'
    '4474ea058af576441f4eafea0ca73f61b9be6d2fa0cfb56ab227e2f0700e4619f5d10102030405060704')
seeds = {
    'qe10-real': qe10_real,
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
