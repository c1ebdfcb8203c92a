#!/usr/bin/env bash
# Configures and builds one build tree.
#   scripts/build.sh DIR [cmake options...]
# ccache is used when it is installed (CCACHE_BASEDIR lets clones in other folders share hits).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
export CCACHE_BASEDIR=$top
cmake -S "$top" -B "$dir" -G Ninja "$@" >/dev/null
# BUILD_TARGETS="a b" builds only those targets.
targets=()
for t in ${BUILD_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$dir" "${targets[@]}" -- -j"$(nproc)"
