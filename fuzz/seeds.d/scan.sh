#!/usr/bin/env bash
# Seeds for fuzz_scan: the bytes that follow a chunk header whose index offset is 0.
# Packet header (version 2): version, stream u16, length u32, time u32, flags, 62 FF BB, checksum,
# duration u32; the checksum is the byte sum of the other 19 bytes.
set -euo pipefail
out=$1
# stream 0 header packet (time FFFFFFFF, 2-byte payload "hd"), checksum 0x1C
hdr='\x02\x00\x00\x02\x00\x00\x00\xff\xff\xff\xff\x00\x62\xff\xbb\x1c\x00\x00\x00\x00hd'
# stream 0, time 0, duration 40, 4-byte payload "abcd", checksum 0x4A
p0='\x02\x00\x00\x04\x00\x00\x00\x00\x00\x00\x00\x00\x62\xff\xbb\x4a\x28\x00\x00\x00abcd'
# stream 0, time 40, duration 40, flags 1, payload "efgh", checksum 0x73
p1='\x02\x00\x00\x04\x00\x00\x00\x28\x00\x00\x00\x01\x62\xff\xbb\x73\x28\x00\x00\x00efgh'
printf "$hdr$p0$p1" >"$out/intact"
printf "$hdr$p0" >"$out/cut"; printf 'abc' >>"$out/cut"; printf "$p1" | head -c 13 >>"$out/cut"
printf "$hdr\x62\xff\xbb\x62\x00garbage\x62$p0$p1" >"$out/garbage"
# a deleted packet (stream 255) between two live ones, checksum 0x49
printf "$hdr\x02\xff\x00\x04\x00\x00\x00\x00\x00\x00\x00\x00\x62\xff\xbb\x49\x28\x00\x00\x00abcd$p1" >"$out/deleted"
# Long recordings (about 150 and 280 KiB): intact, with garbage across the 64 KiB window's edges,
# and cut in a payload.
. "$(dirname "$0")/bigpackets.inc"
recording 150000 >"$out/long-intact"
recording 280000 >"$out/long-damaged.tmp"
part() { dd if="$out/long-damaged.tmp" iflag=skip_bytes,count_bytes skip="$1" count="$2" status=none; }
{ part 0 65530; printf 'garbage\x62\xff\xbb'; part 65530 70000; printf '\x62\xff\xbb\x62'; part 135530 120000; } \
  >"$out/long-damaged"
rm -f "$out/long-damaged.tmp"
