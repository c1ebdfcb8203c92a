#!/usr/bin/env bash
# Composite placements: flags (bit 0 constant opacity, bits 1-2 source depth, 3-4 target
# depth, 5 raw values, 6 a valid rectangle), opacity, four sizes, then eight 32-bit values.
set -euo pipefail
out=$1
le() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))\\x$(printf %02x $((($1 >> 16) & 255)))\\x$(printf %02x $((($1 >> 24) & 255)))"; }
{ printf '\x14\x00\x10\x10\x08\x08'; for v in 0 0 8 8 2 2 12 12; do le $v; done; } >"$out/scaled32"
{ printf '\x03\x80\x10\x10\x08\x08'; for v in 0 0 8 8 4 4 8 8; do le $v; done; } >"$out/opacity24"
{ printf '\x20\x00\x04\x04\x02\x02'; for v in 0 0 2 2 2 1 4294967295 2; do le $v; done; } >"$out/wrapping"
{ printf '\x54\x00\x20\x20\x10\x10'; for v in 0 0 16 16 0 0 32 32 5 5; do le $v; done; } >"$out/validrect"
