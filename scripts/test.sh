#!/usr/bin/env bash
# Set-up, then the whole test suite on the Release build, again on a clang build with AddressSanitizer and
# UndefinedBehaviorSanitizer, the threaded tests under ThreadSanitizer (GCC), then every fuzz target
# of the clang build for a short bounded time.
#   FUZZ_SECONDS=N is the fuzzing time of all targets together (default 300; 0 skips fuzzing);
#   scripts/fuzz.sh runs them on every core at once, each for its share of N.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# llvmpipe starts a rendering thread per core in every GL test program ctest runs at once otherwise.
export LP_NUM_THREADS=2
bash "$top/scripts/setup.sh"
bash "$top/scripts/check-headers.sh"
bash "$top/scripts/check-layers.sh"
bash "$top/scripts/check-batches.sh"

# The Release build that scripts/run.sh and users build (the same folder, so nothing is compiled
# twice), with its tests: a fault that only the optimiser shows is a fault. The test programs only
# drive the libraries and are compiled at -O0.
r=$top/build/release
bash "$top/scripts/build.sh" "$r" -DCMAKE_BUILD_TYPE=Release -DQELTA_TESTS=ON -DQELTA_TEST_COMPILE_OPTIONS="-O0"
seed_costs() { mkdir -p "$1/Testing/Temporary"; cp "$top/.ci/ctest-costs.txt" "$1/Testing/Temporary/CTestCostData.txt"; }
seed_costs "$r"
# The live-broadcast tests stream in real time through network namespaces: they run after the
# others, one at a time, where no other test takes their cores.
live='Namespace\.'
suite() { ctest --output-on-failure -j"$(nproc)" -E "$live" "$@" && ctest --output-on-failure -R "$live" "$@"; }
(cd "$r" && suite) | tee "$r/ctest.log"

# One build serves the tests and the fuzz targets: the libraries are compiled once, at -O2 for the
# fuzzers' speed (clang takes no longer for it than for -O1; assertions stay on), the test programs
# at -O0 without coverage, which halves their compile time. Line tables are all the sanitizers'
# reports need, and a fifth cheaper to compile than full debug information. The benchmarks, which
# no test runs, are left to their own Release tree (README).
b=$top/build/asan
CC=clang CXX=clang++ bash "$top/scripts/build.sh" "$b" -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_FLAGS_DEBUG="-O2 -gline-tables-only" -DCMAKE_CXX_FLAGS_DEBUG="-O2 -gline-tables-only" \
  -DQELTA_TEST_COMPILE_OPTIONS="-O0;-fno-sanitize=fuzzer-no-link" \
  -DQELTA_SANITIZE=ON -DQELTA_FUZZ=ON
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Longest tests first: ctest orders by the costs it finds there (.ci/ctest-costs.txt, refreshed from
# a run's Testing/Temporary/CTestCostData.txt, tests of half a second or more).
seed_costs "$b"
(cd "$b" && suite) | tee "$b/ctest.log"

# The threaded tests again under ThreadSanitizer: the libraries at -O1 (a quarter less compile time
# than -O2), the test programs at -O0 like the other builds'.
t=$top/build/tsan
BUILD_TARGETS=threads_tests bash "$top/scripts/build.sh" "$t" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  -DQELTA_TEST_COMPILE_OPTIONS="-O0" -DQELTA_TSAN=ON
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
seed_costs "$t"
(cd "$t" && ctest --output-on-failure -j"$(nproc)" -R Threads) | tee "$t/ctest.log"

secs=${FUZZ_SECONDS:-300}
if [ "$secs" != 0 ]; then
  bash "$top/scripts/fuzz.sh" "$b" "$secs"
fi

# One closing line for the whole run.
count() { sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\2 \1/p' "$1" |
  awk '{all += $1; failed += $2} END {print all + 0, failed + 0}'; }
read -r rall rfailed < <(count "$r/ctest.log"; echo "0 0")
read -r all failed < <(count "$b/ctest.log"; echo "0 0")
read -r tall tfailed < <(count "$t/ctest.log"; echo "0 0")
echo "tests: $((rall + all + tall - rfailed - failed - tfailed)) passed, $((rfailed + failed + tfailed)) failed"
