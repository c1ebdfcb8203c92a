#!/usr/bin/env bash
# Writes the seed corpora of the fuzz targets into DIR (default: fuzz/seeds beside this script).
# Each seed is a small hand-made input in the file layouts the targets parse.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here/seeds}
mkdir -p "$out"
for gen in "$here"/seeds.d/*.sh; do
  [ -e "$gen" ] || continue
  name=$(basename "$gen" .sh)
  mkdir -p "$out/$name"
  bash "$gen" "$out/$name"
done
