#!/usr/bin/env bash
# Seeds for fuzz_container_file: the first byte is the stream count, then one header choice per
# stream, then packets (stream, time, flags, duration, kind and payload).
set -euo pipefail
out=$1
mkdir -p "$out"
# Two JPEG lens streams (CCD 0 and 1, four planes) and one frame of two planes each.
printf '\x01\x00\x00\x47\x45\x50\x4a\x01\x00\x04\x00\x00\x00\x47\x45\x50\x4a\x01\x01\x04''\x00\x00\x00\x00\x00\x01\x02\x00\x04\x01\x04aaaa\x08\x00''\x01\x00\x00\x00\x00\x01\x02\x00\x04\x01\x04bbbb\x08\x00' >"$out/two_lenses"
# GPS metadata, audio (8000 Hz, 8 bits, 1 channel), user data; one packet each.
printf '\x02\x01\x01\x00\x02\x01\x00\x40\x1f\x08\x01\x03''\x00\x00\x00\x00\x00\x00\x01\x00\x01\x0d\x04$GPS''\x01\x00\x00\x00\x00\x00\x00\x00\x10\x00''\x02\x00\x00\x00\x00\x00\x00\x00\x03\x00' >"$out/meta_audio_user"
# Interactivity and viewport path streams with payloads from the key table; a raw header.
printf '\x03\x01\x09\x00\x01\x08\x00\x06\x05\x00\x04\x00\x01\x02\x03''\x00\x01\x00\x00\x00\x00\x05\x00\x0d\x04abcd\x0e\x0b\x04\x00\x00\x00\x00''\x01\x0a\x00\x00\x00\x00\x05\x09\x0c\x08\x00\x00\x00\x00\x00\x00\x00\x00' >"$out/figures"
# A figure whose type lies beyond the named ones (it must come back as it is, not end the reader).
printf '\x03\x01\x09\x00\x01\x08\x00\x06\x05\x00\x04\x00\x01\x02\x03\x10\x01\x00\x00\x00\x5c\x05\x00\x0d\x04\x63\x6f\x64\x65\x63\x00\x61\x90\x00\x00\x0c\xe5\xff\xff\x04\x0b\xff\x0e\xff\x5d\x0a\x00\x00\x00\x00\x00\x00\x61\x90\x00\x00\x0c\xe5\x0e\x0b\x04\x00\x05\x09\x0c\x08\x00\x00\x00' >"$out/figure_type_beyond_names"
# A file table of contents (stream 0) and embedded files (stream 1): two records at 0 and 1 whose
# base names try to leave the extraction folder, and the two files' bytes.
python3 - "$out/files" <<'PY'
import sys
def rec(name_choice, guid_byte, location, path_choice, pathtype, embedded_bytes=None):
    # omit 0; basename from the table; filehandle well formed; location type 2; path; pathtype; version 0
    return bytes([0xFF - 0xF0 + 0x0F, 0x00, 0x01, name_choice, guid_byte, 0x01, 0x01, location, path_choice, pathtype, 0x01])
data = bytes([0x01, 0x04, 0x00, 0x04, 0x01])
# packet: stream, time (u16, x10), flags, duration flag + value, payload kind (even = Payload)
def packet(stream, time, payload):
    return bytes([stream, time & 0xFF, time >> 8, 0, 1, 1, 0]) + payload
data += packet(0, 0, bytes([0x0F]) + bytes([0x00, 0x01, 1, 0x41, 0x01, 0x01, 0x01, 0x00, 0x00, 0x01, 0x01]))
data += packet(1, 0, bytes([0x00, 0x05, 0x00]) + b"hello")
data += packet(0, 1, bytes([0x0F]) + bytes([0x00, 0x01, 0, 0x42, 0x01, 0x01, 0x01, 0x00, 0x00, 0x01, 0x01]))
data += packet(1, 1, bytes([0x00, 0x03, 0x00]) + b"abc")
open(sys.argv[1], "wb").write(data)
PY
# Real recordings, as they lie on disk (the target writes an input that starts with "xirV" as the
# file): the example recording made by our own tools (six JPEG lens streams, calibration, attitude,
# capture time and GPS; 150 KiB), the same cut inside a packet, and with garbage across a packet.
example=$(dirname "$0")/../../examples/example.vrix
if [ -f "$example" ]; then
  cp "$example" "$out/recording"
  head -c 100000 "$example" >"$out/recording_cut"
  { head -c 60000 "$example"; printf 'garbage\x62\xff\xbb\x02'; tail -c +60013 "$example"; } >"$out/recording_damaged"
fi
