#!/usr/bin/env bash
# Names as desktops and users hand them to the viewer (first byte 0), and view-state records
# (first byte 1): frame, four doubles, extent and the source string.
set -euo pipefail
out=$1
printf '\0qeltafile:/m/a.vrix#120' >"$out/file-frame"
printf '\0qeltafile:#12' >"$out/file-hash"
printf '\0QELTAKV://eth0:239.253.1.0:50100' >"$out/broadcast"
printf '\0file:///m/with%%20space.vrix' >"$out/file-uri"
printf '\0"../m/./a.vrix"' >"$out/quoted"
printf '\0--register\0/m/a.vrix\0--\0-x' >"$out/command-line"
printf '\0# list\r\nfile:///m/a.vrix\r\nqeltaLogo:\r\n' >"$out/uri-list"
printf '\1\x39\0\0\0\0\0\0\0\0\0\x25\x40\0\0\0\0\0\0\x34\xc0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x44\x40\x2c\x01\0\0\x2c\x01\0\0\x09/m/a.vrix' >"$out/record"
printf '\1\x39\0\0\0\0\0\0\0\0\0\x25\x40\0\0\0\0\0\0\x34\xc0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x44\x40\x2c\x01\0\0\x2c\x01\0\0\xff\xfe\xff\x02/\0\xe9\0' >"$out/record-wide"
