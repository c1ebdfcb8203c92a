#!/usr/bin/env bash
# Seeds for fuzz_klv: metadata maps in the current and the legacy encoding.
set -euo pipefail
out=$1
mkdir -p "$out"
# Empty map.
printf '\x00\x01' >"$out/empty"
# "A" = unsigned short 0x0102, "B" = int -2, "a" = text "xy".
printf '\x00\x01\x01A\x04\x02\x00\x00\x00\x02\x01\x01B\x05\x04\x00\x00\x00\xfe\xff\xff\xff\x01a\x0d\x02\x00\x00\x00xy' >"$out/v1_three"
# "d" = double -2.5, "b" = bool true, "ul2" = unsigned long (second code), "o" = opaque block.
printf '\x00\x01\x01b\x10\x01\x00\x00\x00\x01\x01d\x0c\x08\x00\x00\x00\x00\x00\x00\x00\x00\x00\x04\xc0\x01o\x0e\x03\x00\x00\x00\x00\xff\x10\x03ul2\x0f\x04\x00\x00\x00\xef\xcd\xab\x89' >"$out/v1_types"
# Legacy: "key" = "hi", "n" = 5 (untyped).
printf '\x03\x00key\x02\x00\x00\x00hi\x01\x00n\x04\x00\x00\x00\x05\x00\x00\x00' >"$out/legacy_two"
# Truncated current entry and an unknown encoding version.
printf '\x00\x01\x01k\x0e\xff\xff\xff\xff\x01' >"$out/v1_truncated"
printf '\x00\x02\x01k' >"$out/version2"
