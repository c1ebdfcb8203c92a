#!/usr/bin/env bash
# Decompressor runs: flags (bit 0 Qe10, else FMP4; bit 1 a cut codec header), seven dependency
# bytes (bits 0-2 previous I-frame, 3-5 next, 6 a B-frame, 7 no metadata), a damage count with
# its (frame, offset / 4, xor) triples, a hint region, then requests (bits 0-2 frame, 3 the hint).
set -euo pipefail
out=$1
# I0 B1..B5 I6 as the streams are made, requested forwards, backwards and by jumps.
deps='\x30\x70\x70\x70\x70\x70\x3e'
printf "\\x01${deps}\\x00\\x04\\x04\\x10\\x10\\x00\\x01\\x02\\x03\\x04\\x05\\x06" >"$out/qe10-forwards"
printf "\\x00${deps}\\x00\\x04\\x04\\x10\\x10\\x06\\x05\\x04\\x03\\x02\\x01\\x00" >"$out/fmp4-backwards"
printf "\\x01${deps}\\x02\\x06\\x05\\x33\\x03\\x40\\x00\\x00\\x00\\x20\\x20\\x0c\\x09\\x06\\x0d\\x02\\x00" >"$out/qe10-damaged"
printf "\\x02${deps}\\x00\\x00\\x00\\x08\\x08\\x03\\x0b\\x01\\x09\\x06" >"$out/fmp4-cut-header"
