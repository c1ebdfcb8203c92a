#!/usr/bin/env bash
# Seeds for fuzz_lens_record: a selector byte (0x00 first model, 0x80 second model), then the record.
set -euo pipefail
out=$1
mkdir -p "$out"
word() { printf "\\x${1:0:2}\\x${1:2:2}\\x${1:4:2}\\x${1:6:2}"; }
zeros() { head -c "$1" /dev/zero; }
# First model: 1616 x 1216, sigma 0.885, axis (0.2, 0.5), identity matrix, a triangle of extent.
{
  printf '\x00'
  word 00000650; word 000004c0; word 3f628f5c; zeros 20
  word 3e4ccccd; word 3f000000
  word 3f800000; zeros 12; word 3f800000; zeros 12; word 3f800000
  printf '\x02\x03\x06\x03'
  zeros 8; word 00000000; word 3f19999a; word 3f000000; word 3e99999a; zeros 24
} >"$out/first_triangle"
# First model with seven vertices claimed (refused).
{ printf '\x00'; word 00000650; word 000004c0; zeros 68; printf '\x00\x00\x06\x07'; zeros 48; } >"$out/first_seven"
# Second model: 1200 x 1000 fisheye, scale 0.56, centre (600, 500), four corners, radius 480.
{
  printf '\x80'
  word 000004b0; word 000003e8; word 00000000; zeros 4; word 3f0f5c29; zeros 12; zeros 4
  word 00000258; word 000001f4; word 3dcccccd; word bee66666; word 000001e0
  zeros 36; printf '\x01\x02\x06\x04'
  word be4ccccd; word bf4ccccd; word be4ccccd; word 3e4ccccd
  word 3e99999a; word 3e4ccccd; word 3e99999a; word bf4ccccd
  zeros 16
} >"$out/second_fisheye"
# Second model, cubic, with no extent.
{ printf '\x80'; word 00000500; word 00000500; word 00000003; word 3d4ccccd; word 3fc00000; zeros 123; } >"$out/second_cubic"
