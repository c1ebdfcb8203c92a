#!/usr/bin/env bash
# Seeds for fuzz_wave_file: small PCM wave files of 8 and 16 bits, one with an odd chunk before
# its format, one with a format of extra bytes, one cut short inside its data.
set -euo pipefail
out=$1
mkdir -p "$out"
command -v python3 >/dev/null || { echo "wave_file seeds: python3 missing, none written" >&2; exit 0; }
python3 - "$out" <<'PY'
import struct, sys
out = sys.argv[1]
def chunk(cid, body):
    return cid + struct.pack('<I', len(body)) + body + (b'\0' if len(body) % 2 else b'')
def fmt(tag, ch, rate, bits, extra=None):
    align = ch * bits // 8
    b = struct.pack('<HHIIHH', tag, ch, rate, rate * align, align, bits)
    if extra is not None:
        b += struct.pack('<H', len(extra)) + extra
    return chunk(b'fmt ', b)
def riff(*chunks):
    return chunk(b'RIFF', b'WAVE' + b''.join(chunks))
data8 = bytes((i * 7) & 0xFF for i in range(300))
seeds = {
    'pcm8': riff(fmt(1, 1, 8000, 8), chunk(b'fact', struct.pack('<I', 0)), chunk(b'data', data8)),
    'pcm16': riff(fmt(1, 2, 48000, 16), chunk(b'data', data8[:296])),
    'odd': riff(chunk(b'junk', b'abc'), fmt(1, 1, 11025, 8), chunk(b'data', data8[:77])),
    'extra': riff(fmt(0xFFFE, 1, 16000, 24, bytes(22)), chunk(b'data', data8[:99])),
    'cut': riff(fmt(1, 1, 8000, 8), chunk(b'data', data8))[:200],
}
for name, b in seeds.items():
    open(f'{out}/{name}.wav', 'wb').write(b)
PY
