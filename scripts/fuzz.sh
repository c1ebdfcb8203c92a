#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build; each target fuzzes TOTAL_SECONDS / targets seconds on a
# core of its own, as many at once as there are cores (FUZZ_JOBS=N to change).
#   scripts/fuzz.sh BUILD_DIR [TOTAL_SECONDS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; total=${2:-300}
jobs=${FUZZ_JOBS:-$(nproc)}
bins=()
for bin in "$dir"/fuzz/fuzz_*; do [ -x "$bin" ] && bins+=("$bin"); done
n=${#bins[@]}
[ "$n" -gt 0 ] || { echo "fuzz: no targets in $dir/fuzz"; exit 1; }
secs=$((total / n)); [ "$secs" -ge 5 ] || secs=5
seeds=$dir/fuzz-seeds
rm -rf "$seeds"; bash "$top/fuzz/make_seeds.sh" "$seeds"

# One target; its outcome goes to $dir/<name>.status for the report below.
fuzz_one() {
  local bin=$1 name short corpus extra=()
  name=$(basename "$bin"); short=${name#fuzz_}
  corpus=$dir/fuzz-corpus/$short; mkdir -p "$corpus"
  [ -d "$seeds/$short" ] && cp -n "$seeds/$short"/* "$corpus"/ 2>/dev/null || true
  # fuzz/<name>.options holds a target's own libFuzzer flags (one line).
  [ -f "$top/fuzz/$name.options" ] && read -r -a extra <"$top/fuzz/$name.options"
  if "$bin" "${extra[@]}" -artifact_prefix="$dir/$name-" -max_total_time="$secs" -rss_limit_mb=2048 \
       -malloc_limit_mb=1024 -timeout=10 -print_final_stats=0 "$corpus" >"$dir/$name.log" 2>&1; then
    echo ok >"$dir/$name.status"
  else
    echo failed >"$dir/$name.status"
  fi
}

echo "fuzz: $n targets for ${secs}s each, $jobs at a time"
running=0
for bin in "${bins[@]}"; do
  rm -f "$dir/$(basename "$bin").status"
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  fuzz_one "$bin" &
  running=$((running + 1))
done
wait || true

status=0
for bin in "${bins[@]}"; do
  name=$(basename "$bin")
  if [ "$(cat "$dir/$name.status" 2>/dev/null)" = ok ]; then
    echo "fuzz: $name: $(grep -E '^#[0-9]+.*DONE' "$dir/$name.log" | tail -n 1 || true)"
  else
    echo "fuzz: $name FAILED; last lines of $dir/$name.log:"; tail -n 40 "$dir/$name.log"; status=1
  fi
done
exit $status
