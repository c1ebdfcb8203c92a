#!/usr/bin/env bash
# The command-line tool on the bundled example and on damaged copies of it.
set -euo pipefail
vrix=$1; example=$2
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

out=$("$vrix" info "$example")
[ "$(grep -c 'packets' <<<"$out")" -eq 7 ] || fail "info lists 7 streams: $out"
grep -q 'stream   0: 30 packets (6 independent)' <<<"$out" || fail "lens stream counts: $out"
grep -q 'Name=GPS' <<<"$out" || fail "stream header map: $out"
[ "$("$vrix" list "$example" | wc -l)" -eq $((1 + 6 * 30 + 2)) ] || fail "list gives every packet"
[ "$("$vrix" list "$example" 10 | wc -l)" -eq 3 ] || fail "list of one stream"

cp "$example" "$work/a.vrix"; chmod u+w "$work/a.vrix"
before=$(md5sum <"$work/a.vrix")
"$vrix" check "$work/a.vrix" | grep -q 'index intact' || fail "check of an intact file"
[ "$(md5sum <"$work/a.vrix")" = "$before" ] || fail "check changed an intact file"

head -c 60000 "$example" >"$work/cut.vrix"
cut_before=$(md5sum <"$work/cut.vrix")
"$vrix" check "$work/cut.vrix" | grep -q 'index rebuilt in memory' || fail "check of a cut file"
[ "$(md5sum <"$work/cut.vrix")" = "$cut_before" ] || fail "check wrote to a damaged file"
"$vrix" repair "$work/cut.vrix" | grep -q 'index rebuilt and written' || fail "repair"
"$vrix" check "$work/cut.vrix" | grep -q 'index intact' || fail "the repaired file has its index"

echo garbage >"$work/g.vrix"
if "$vrix" info "$work/g.vrix" 2>"$work/err"; then fail "garbage opened"; fi
grep -q 'error 3' "$work/err" || fail "clear error for a short file: $(cat "$work/err")"
if "$vrix" info "$work/none.vrix" 2>/dev/null; then fail "missing file opened"; fi
if "$vrix" bogus "$work/a.vrix" 2>/dev/null; then fail "unknown command accepted"; fi
echo "vrix tool: all checks passed"
