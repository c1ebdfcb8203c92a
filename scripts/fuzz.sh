#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a bounded time each.
#   scripts/fuzz.sh BUILD_DIR [SECONDS_EACH]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; secs=${2:-30}
seeds=$dir/fuzz-seeds
rm -rf "$seeds"; bash "$top/fuzz/make_seeds.sh" "$seeds"
status=0
for bin in "$dir"/fuzz/fuzz_*; do
  [ -x "$bin" ] || continue
  name=$(basename "$bin"); short=${name#fuzz_}
  corpus=$dir/fuzz-corpus/$short; mkdir -p "$corpus"
  [ -d "$seeds/$short" ] && cp -n "$seeds/$short"/* "$corpus"/ 2>/dev/null || true
  echo "fuzz: $name for ${secs}s"
  if ! "$bin" -max_total_time="$secs" -rss_limit_mb=2048 -malloc_limit_mb=1024 -timeout=10 \
       -print_final_stats=0 "$corpus" >"$dir/$name.log" 2>&1; then
    echo "fuzz: $name FAILED; last lines of $dir/$name.log:"; tail -n 40 "$dir/$name.log"; status=1
  else
    grep -E '^#[0-9]+.*DONE' "$dir/$name.log" | tail -n 1 || true
  fi
done
exit $status
