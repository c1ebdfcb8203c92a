#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build; the targets share one time budget equally.
#   scripts/fuzz.sh BUILD_DIR [TOTAL_SECONDS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; total=${2:-300}
bins=("$dir"/fuzz/fuzz_*)
n=0; for bin in "${bins[@]}"; do [ -x "$bin" ] && n=$((n + 1)); done
[ "$n" -gt 0 ] || { echo "fuzz: no targets in $dir/fuzz"; exit 1; }
secs=$((total / n)); [ "$secs" -ge 5 ] || secs=5
seeds=$dir/fuzz-seeds
rm -rf "$seeds"; bash "$top/fuzz/make_seeds.sh" "$seeds"
status=0
for bin in "${bins[@]}"; do
  [ -x "$bin" ] || continue
  name=$(basename "$bin"); short=${name#fuzz_}
  corpus=$dir/fuzz-corpus/$short; mkdir -p "$corpus"
  [ -d "$seeds/$short" ] && cp -n "$seeds/$short"/* "$corpus"/ 2>/dev/null || true
  # fuzz/<name>.options holds a target's own libFuzzer flags (one line).
  extra=()
  [ -f "$top/fuzz/$name.options" ] && read -r -a extra <"$top/fuzz/$name.options"
  echo "fuzz: $name for ${secs}s"
  if ! "$bin" "${extra[@]}" -artifact_prefix="$dir/" -max_total_time="$secs" -rss_limit_mb=2048 -malloc_limit_mb=1024 -timeout=10 \
       -print_final_stats=0 "$corpus" >"$dir/$name.log" 2>&1; then
    echo "fuzz: $name FAILED; last lines of $dir/$name.log:"; tail -n 40 "$dir/$name.log"; status=1
  else
    grep -E '^#[0-9]+.*DONE' "$dir/$name.log" | tail -n 1 || true
  fi
done
exit $status
