#!/usr/bin/env bash
# BMP comment blocks: the record's seven big-endian fields, a 304-byte header area, the image.
set -euo pipefail
out=$1
be32() { printf "\\x$(printf %02x $(($1 >> 24 & 255)))\\x$(printf %02x $(($1 >> 16 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))\\x$(printf %02x $(($1 & 255)))"; }
block() {  # name width height planes bpp imagebytes
  { be32 1; be32 32; be32 336; be32 "$2"; be32 "$3"; be32 "$4"; be32 "$5"; be32 0
    # an empty current frame header: JPEG lead-in, then its size 299
    printf '\xff\xd8\xff\xe0\x01\x2b'; head -c 298 /dev/zero
    head -c "$6" /dev/zero | tr '\0' '\x80'; } >"$out/$1"
}
block gray8 8 4 1 8 32
block rgb24 4 4 1 24 48
block planes 2 2 4 8 16
block empty 0 0 0 0 0
block wraps 65536 65536 1 8 0
