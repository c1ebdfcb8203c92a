#!/usr/bin/env bash
# Pictures of each format a figure shows, small: BMP (24 and 8 bits), PNG and JPEG, made by
# ImageMagick when it is there, and a BMP header alone.
set -euo pipefail
out=$1
if command -v convert >/dev/null 2>&1; then
  convert -size 5x3 gradient:red-blue "$out/gradient.bmp"
  convert -size 4x4 xc:green -type palette "BMP3:$out/palette.bmp"
  convert -size 6x2 gradient:white-black -alpha set "$out/alpha.png"
  convert -size 9x7 plasma:fractal -quality 80 "$out/plasma.jpg"
fi
printf 'BM\x46\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00\x28\x00\x00\x00\x02\x00\x00\x00\x02\x00\x00\x00\x01\x00\x18\x00\x00\x00\x00\x00' >"$out/header.bmp"
head -c 22 /dev/zero >>"$out/header.bmp"
