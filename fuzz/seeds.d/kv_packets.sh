#!/usr/bin/env bash
# Seeds of the broadcast packet path: a frame of two lenses in two chunks each, repeated and out of
# order, and the same with a Flush between; each datagram behind its length and sender bytes.
set -euo pipefail
d=$1
# header LEN OFFSET SIZE LENS FRAME: a packet header (mark, version, kind 133, sequence 0).
header() {
  printf 'QlKv\x01\x85\x00\x00'
  printf "\\x$(printf %02x $(($1 >> 8)))\\x$(printf %02x $(($1 & 255)))"
  printf '\x00\x00\x00\x00\x00\x01\x00'
  printf "\\x$(printf %02x "$4")"
  printf '\x01\x00\x00\x00\x00'
  printf "\\x$(printf %02x "$2")"
  printf '\x00\x00\x00'
  printf "\\x$(printf %02x "$3")"
  printf '\x00\x00\x00\x00\x00\x00\x00\x00'
  printf "\\x$(printf %02x "$5")"
  printf '\x00\x00\x00'
}
# datagram SENDER OFFSET LENS FRAME: 16 chunk bytes of a 32-byte image.
datagram() {
  printf '\x00\x38'
  printf "\\x$(printf %02x "$1")"
  header 56 "$2" 32 "$3" "$4"
  printf 'ABCDEFGHIJKLMNOP'
}
{ datagram 0 0 0 1; datagram 0 16 0 1; datagram 0 16 1 1; datagram 0 0 1 1; } > "$d/frame"
{ datagram 0 0 0 1; datagram 0 0 0 1; datagram 1 16 0 1; datagram 0 16 0 1; datagram 0 0 1 2; } > "$d/repeats"
{ datagram 0 0 0 1; printf '\x00\x00\xff'; datagram 0 16 0 1; datagram 0 0 0 2; datagram 0 16 0 2; } > "$d/flush"
