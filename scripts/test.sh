#!/usr/bin/env bash
# Set-up, then the whole test suite on a build with AddressSanitizer and UndefinedBehaviorSanitizer,
# then every fuzz target for a short bounded time.
#   FUZZ_SECONDS=N sets the time per fuzz target (default 30; 0 skips fuzzing).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/setup.sh"
b=$top/build/asan
bash "$top/scripts/build.sh" "$b" -DCMAKE_BUILD_TYPE=Debug -DQELTA_SANITIZE=ON
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd "$b" && ctest --output-on-failure -j"$(nproc)")
secs=${FUZZ_SECONDS:-30}
if [ "$secs" != 0 ]; then
  f=$top/build/fuzz
  CC=clang CXX=clang++ bash "$top/scripts/build.sh" "$f" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQELTA_FUZZ=ON -DQELTA_TESTS=OFF
  bash "$top/scripts/fuzz.sh" "$f" "$secs"
fi
