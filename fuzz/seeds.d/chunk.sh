#!/usr/bin/env bash
# Seeds for fuzz_chunk: a selector byte (bit 0 modify, bit 1 on disk), then a chunk.
set -euo pipefail
out=$1
hdr() { printf '\x78\x69\x72\x56\x01\x19\x00\x00\x00'"$1"'\x00\x00\x00\x00\x00\x00\x00\x00'; }
# The 73-byte empty chunk: header (index at 25), index packet of stream 254.
empty() {
  hdr '\x19\x00\x00\x00\x00\x00\x00\x00'
  printf '\x02\xfe\x00\x1c\x00\x00\x00\xff\xff\xff\xff\x00\x62\xff\xbb\x34\x00\x00\x00\x00'
  printf '\x02\xfe\x00\x01\x00\x00\x00\x1c\x00\x00\x00\xff\xff\xff\xff\x19\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00'
}
{ printf '\x00'; empty; } > "$out/empty-read"
{ printf '\x01'; empty; } > "$out/empty-modify"
{ printf '\x03'; empty; } > "$out/empty-modify-file"
# A chunk without index: stream 1 header packet "ab" and a packet at time 0 holding "c".
noindex() {
  hdr '\x00\x00\x00\x00\x00\x00\x00\x00'
  printf '\x02\x01\x00\x02\x00\x00\x00\xff\xff\xff\xff\x00\x62\xff\xbb\x1d\x00\x00\x00\x00ab'
  printf '\x02\x01\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x62\xff\xbb\x48\x28\x00\x00\x00c'
}
{ printf '\x01'; noindex; } > "$out/noindex-modify"
{ printf '\x00'; noindex; } > "$out/noindex-read"
# Version-0 header (17 bytes) with nothing behind it.
printf '\x00\x78\x69\x72\x56\x00\x11\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00' > "$out/v0-empty"
# Long chunks without index (about 120 and 200 KiB): read-only in memory, modify mode on disk.
. "$(dirname "$0")/bigpackets.inc"
{ printf '\x00'; hdr '\x00\x00\x00\x00\x00\x00\x00\x00'; recording 120000; } > "$out/long-read"
{ printf '\x03'; hdr '\x00\x00\x00\x00\x00\x00\x00\x00'; recording 200000; } > "$out/long-modify-file"
# The same read-only from a file (its packets are then read together in file order).
{ printf '\x02'; hdr '\x00\x00\x00\x00\x00\x00\x00\x00'; recording 150000; } > "$out/long-read-file"
