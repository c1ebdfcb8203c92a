#!/usr/bin/env bash
# Presentation-time texts: plain, blank-spaced, the limits and near misses.
set -euo pipefail
out=$1
printf '01:02:03.250' >"$out/plain"
printf '  1 : 2 : 3.25 rest' >"$out/blanks"
printf '1193:02:47.294' >"$out/last"
printf '1193:02:47.295' >"$out/past"
printf -- '-1:00:00' >"$out/negative"
printf '1:2' >"$out/two"
printf 'INVALID PRESENTATION TIME' >"$out/invalid"
printf '0:0:1e3' >"$out/exponent"
