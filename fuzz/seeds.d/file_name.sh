#!/usr/bin/env bash
# Output file names in both forms, with each kind of suffix and a part.
set -euo pipefail
out=$1
printf 'C:\\Captures\\Street-7.vrix' >"$out/number"
printf 'C:\\Captures\\Street-20080102;030405_part002.vrix' >"$out/stamp"
printf 'C:\\My Captures\\a\\\\b\\x.vrix' >"$out/blanks"
printf '/data/Captures/Street-7.vrix' >"$out/posix"
printf 'C:\\my_dir\\x.vrix' >"$out/partial"
