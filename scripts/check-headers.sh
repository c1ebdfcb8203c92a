#!/usr/bin/env bash
# Every public header compiles on its own (keeps include order honest).
set -euo pipefail
cd "$(dirname "$0")/.."
flags="-std=c++17 -Wall -Wextra -Werror -fsyntax-only -I. $(pkg-config --cflags ACE)"
export flags
# The folders of layers.txt that exist; a folder's subfolders are searched too, so sort -u drops repeats.
dirs=$(grep -v '^#' layers.txt | while read -r d; do [ -n "$d" ] && [ -d "$d" ] && echo "$d"; done; true)
# shellcheck disable=SC2086
find $dirs \( -name '*.h' -o -name '*.inl' \) | sort -u |
  xargs -P "$(nproc)" -I{} sh -c 'echo "#include \"{}\"" | g++ $flags -x c++ - -o /dev/null || { echo "header does not compile alone: {}"; exit 1; }'
echo "headers: each compiles alone"
