#!/usr/bin/env bash
# Queue memory laid over a fresh queue of 64 blocks of 128 bytes: a sound header, one with
# a message in its used list, and damaged ones.
set -euo pipefail
out=$1
w() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))\\x$(printf %02x $((($1 >> 16) & 255)))\\x$(printf %02x $((($1 >> 24) & 255)))"; }
header() { # free count, used count, free head, free tail, used head, used tail
  w 128; w 104; w 65; w 64; w "$1"; w "$2"; w 0; w 1; w 0; w 0; w 0; w 0; w 0; w 1; w "$3"; w "$4"; w "$5"; w "$6"
  for _ in $(seq 18 31); do w 0; done
}
none=4294967295
header 64 0 0 63 $none $none >"$out/sound"
{ header 62 2 2 63 0 1
  w 0; w $none; w 1; w 7; w $((104 | 2147483648)); w 1; for _ in $(seq 1 26); do w 0; done
  w 1; w 0; w $none; w 7; w 3; w 1; printf 'abc'; for _ in $(seq 1 101); do printf '\x00'; done
} >"$out/message"
{ header 62 2 2 63 0 1
  w 0; w $none; w 1; w 7; w $((104 | 2147483648)); w 1; for _ in $(seq 1 26); do w 0; done
  w 1; w 0; w 0; w 7; w $((104 | 2147483648)); w 1; for _ in $(seq 1 26); do w 0; done
} >"$out/loop"
{ w 2147483648; w 2147483624; w 65; w 64; } >"$out/huge-blocks"
printf '' >"$out/empty"
