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
out=$("$vrix" check "$work/cut.vrix" 2>/dev/null) || fail "check of a cut file: every packet is readable"
grep -q 'index rebuilt in memory' <<<"$out" || fail "check of a cut file: $out"
[ "$(md5sum <"$work/cut.vrix")" = "$cut_before" ] || fail "check wrote to a damaged file"
"$vrix" repair "$work/cut.vrix" 2>/dev/null | grep -q 'index rebuilt and written' || fail "repair"
"$vrix" check "$work/cut.vrix" | grep -q 'index intact' || fail "the repaired file has its index"

# Flips bits in a copy: "header N" is the N-th packet header (its checksum), "length" the chunk
# header's length field.
damage() {
  python3 - "$@" <<'PY'
import sys
path, what = sys.argv[1], sys.argv[2]
b = bytearray(open(path, 'rb').read())
if what == 'length':
    b[5] ^= 0x40
else:
    n, at = int(sys.argv[3]), -1
    for _ in range(n):
        at = b.index(b'\x62\xff\xbb', at + 1)
    b[at - 12 + 15] ^= 0x01
open(path, 'wb').write(b)
PY
}
packets=$((6 * 30 + 2))

# One damaged packet header under an intact index.
cp "$example" "$work/d.vrix"; chmod u+w "$work/d.vrix"
damage "$work/d.vrix" header 20
if out=$("$vrix" check "$work/d.vrix"); then fail "check calls a file with a damaged packet intact: $out"; fi
grep -q 'damaged packet: stream' <<<"$out" || fail "check names the damaged packet: $out"
grep -q "$((packets - 1)) packets readable, 1 damaged" <<<"$out" || fail "check counts: $out"
if "$vrix" list "$work/d.vrix" >"$work/list" 2>"$work/err"; then fail "list hides a damaged packet"; fi
grep -q 'damaged packet at' "$work/err" || fail "list reports the damage on standard error: $(cat "$work/err")"
[ "$(wc -l <"$work/list")" -eq $((1 + packets - 1)) ] || fail "list goes on after the damaged packet"
"$vrix" repair "$work/d.vrix" | grep -q 'index rebuilt and written' || fail "repair of a damaged packet"
out=$("$vrix" check "$work/d.vrix") || fail "the repaired file checks good: $out"
grep -q "$((packets - 1)) packets readable, index intact" <<<"$out" || fail "repaired counts: $out"
[ "$("$vrix" list "$work/d.vrix" | wc -l)" -eq $((1 + packets - 1)) ] || fail "list after repair"

# A damaged header length, with and without an index.
for src in "$example" "$work/cut.vrix"; do
  cp "$src" "$work/h.vrix"; chmod u+w "$work/h.vrix"
  "$vrix" repair "$work/h.vrix" >/dev/null 2>&1 || true
  want=$("$vrix" list "$work/h.vrix" | wc -l)
  damage "$work/h.vrix" length
  if "$vrix" check "$work/h.vrix" >/dev/null 2>&1; then fail "check calls a damaged header length good"; fi
  "$vrix" repair "$work/h.vrix" >/dev/null 2>&1 || fail "repair of the header length"
  [ "$(od -An -tu1 -j5 -N1 "$work/h.vrix" | tr -d ' ')" = 25 ] || fail "repair mends the header length"
  "$vrix" check "$work/h.vrix" | grep -q 'index intact' || fail "header length repaired"
  [ "$("$vrix" list "$work/h.vrix" | wc -l)" -eq "$want" ] || fail "no packet lost to the header length"
done

# A stream header that is no metadata map: the core's diagnostic goes to standard error only.
python3 - "$work/m.vrix" <<'PY'
import struct, sys
h = bytearray(struct.pack('<BHIIB', 2, 0, 2, 0xFFFFFFFF, 0) + b'\x62\xff\xbb\x00' + struct.pack('<I', 0))
h[15] = sum(h[:15] + h[16:]) & 0xFF
chunk = b'xirV' + struct.pack('<BIQB', 1, 25, 0, 0) + bytes(7)
open(sys.argv[1], 'wb').write(chunk + bytes(h) + b'\x00\x09')
PY
"$vrix" info "$work/m.vrix" >"$work/out" 2>"$work/err" || fail "info of a file with an odd stream header"
grep -q 'Unsupported KLV' "$work/err" || fail "the diagnostic reaches standard error: $(cat "$work/err")"
if grep -q 'NEW RUN\|Unsupported' "$work/out"; then fail "diagnostics in the results: $(cat "$work/out")"; fi
grep -q 'stream   0: 0 packets' "$work/out" || fail "info result: $(cat "$work/out")"

echo garbage >"$work/g.vrix"
if "$vrix" info "$work/g.vrix" 2>"$work/err"; then fail "garbage opened"; fi
grep -q 'error 3' "$work/err" || fail "clear error for a short file: $(cat "$work/err")"
if "$vrix" info "$work/none.vrix" 2>/dev/null; then fail "missing file opened"; fi
if "$vrix" bogus "$work/a.vrix" 2>/dev/null; then fail "unknown command accepted"; fi
echo "vrix tool: all checks passed"
