#!/usr/bin/env bash
# Set-up, then the whole test suite on a build with AddressSanitizer and UndefinedBehaviorSanitizer,
# the threaded tests under ThreadSanitizer, then every fuzz target for a short bounded time.
#   FUZZ_SECONDS=N is the fuzzing time shared by all targets (default 300; 0 skips fuzzing).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/setup.sh"
bash "$top/scripts/check-headers.sh"
b=$top/build/asan
bash "$top/scripts/build.sh" "$b" -DCMAKE_BUILD_TYPE=Debug -DQELTA_SANITIZE=ON -DQELTA_BENCH=ON
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd "$b" && ctest --output-on-failure -j"$(nproc)") | tee "$b/ctest.log"
# The threaded tests again under ThreadSanitizer.
t=$top/build/tsan
BUILD_TARGETS=threads_tests bash "$top/scripts/build.sh" "$t" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQELTA_TSAN=ON
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
(cd "$t" && ctest --output-on-failure -j"$(nproc)" -R Threads) | tee "$t/ctest.log"

secs=${FUZZ_SECONDS:-300}
if [ "$secs" != 0 ]; then
  f=$top/build/fuzz
  CC=clang CXX=clang++ bash "$top/scripts/build.sh" "$f" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQELTA_FUZZ=ON -DQELTA_TESTS=OFF
  bash "$top/scripts/fuzz.sh" "$f" "$secs"
fi

# One closing line for the whole run.
count() { sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\2 \1/p' "$1" | tail -n 1; }
read -r all failed < <(count "$b/ctest.log"; echo "0 0")
read -r tall tfailed < <(count "$t/ctest.log"; echo "0 0")
echo "tests: $((all + tall - failed - tfailed)) passed, $((failed + tfailed)) failed"
