#!/usr/bin/env bash
# The command-line tool on the bundled example and on damaged copies of it.
set -euo pipefail
vrix=$1; example=$2
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

out=$("$vrix" info "$example")
[ "$(grep -c 'packets' <<<"$out")" -eq 11 ] || fail "info lists 11 streams: $out"
grep -q 'stream   1: 30 packets (30 independent)' <<<"$out" || fail "lens stream counts: $out"
grep -q 'metadata type=GPS metadata' <<<"$out" || fail "stream header map: $out"
grep -q 'metadata stream 10: Calibration metadata' <<<"$out" || fail "the example's calibration: $out"
[ "$("$vrix" list "$example" | wc -l)" -eq $((1 + 1 + 6 * 30 + 2 + 30 + 30 + 1)) ] || fail "list gives every packet"
[ "$("$vrix" list "$example" 7 | wc -l)" -eq 3 ] || fail "list of one stream"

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
packets=$("$vrix" check "$example" | sed -n 's/.* \([0-9]*\) packets readable.*/\1/p')
[ -n "$packets" ] || fail "check of the example names its packet count"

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
# A recording written byte by byte (chunk header, stream header packets from the stream-header
# table, packets; no index, so the reader scans it): the directory in text and as JSON.
python3 - "$work/dir.vrix" <<'PY'
import struct, sys
def klv(entries):
    out = b"\x00\x01"
    for key, code, value in entries:
        out += bytes([len(key)]) + key.encode() + bytes([code]) + struct.pack("<I", len(value)) + value
    return out
def s(t): return t.encode()
def i32(v): return struct.pack("<i", v)
def packet(stream, time, payload, flags=0, duration=0):
    h = bytearray(struct.pack("<BHIIB", 2, stream, len(payload), time, flags) + b"\x62\xff\xbb\x00" + struct.pack("<I", duration))
    h[15] = sum(b for k, b in enumerate(h) if k != 15) & 0xFF
    return bytes(h) + payload
data = b"\x78\x69\x72\x56\x01" + struct.pack("<IQ", 25, 0) + bytes(8)
for ccd in range(6):
    data += packet(1 + ccd, 0xFFFFFFFF, klv([("stream type", 13, s("video")), ("codec", 15, struct.pack("<I", 0x4A504547)),
        ("packaging", 4, struct.pack("<H", 0)), ("CCD", 5, i32(ccd)), ("nColorPlanes", 5, i32(4)), ("nComponents", 5, i32(1))]))
meta = [(0, "File metadata"), (7, "GPS metadata"), (8, "Attitude metadata")]
for sid, kind in meta:
    data += packet(sid, 0xFFFFFFFF, klv([("stream type", 13, s("metadata")), ("metadata type", 13, s(kind)), ("version", 13, s("0"))]))
data += packet(9, 0xFFFFFFFF, klv([("stream type", 13, s("audiodata")), ("audiostream name", 13, s("default")),
    ("audio format", 13, s("PCM")), ("sample rate", 5, i32(8000)), ("sample size", 5, i32(8)), ("audio channels", 5, i32(1))]))
data += packet(0, 0, klv([("version", 13, s("2")), ("nCameraID", 5, i32(12)), ("framerate", 11, struct.pack("<f", 15.0))]))
for f in range(3):
    for ccd in range(6):
        data += packet(1 + ccd, f * 40, b"\x01\x00\x04\x00\x00\x00" + bytes([ccd]) * 4)
data += packet(7, 0, klv([("gps sentence", 13, s("$GPGGA,1"))]))
open(sys.argv[1], "wb").write(data)
PY
out=$("$vrix" info "$work/dir.vrix")
grep -q 'directory: camera 12, 15.000 frames/s, 6 lenses' <<<"$out" || fail "directory summary: $out"
grep -q 'lens CCD 5: stream 6, codec JPEG, 4 colour planes, 1 components, packaging 0' <<<"$out" || fail "lens entry: $out"
grep -q 'metadata stream 7: GPS metadata' <<<"$out" || fail "metadata entry: $out"
grep -q 'audio stream 9: default (PCM, 8000 Hz, 8 bits, 1 channels)' <<<"$out" || fail "audio entry: $out"
"$vrix" info --json "$work/dir.vrix" >"$work/info.json" 2>/dev/null || fail "info --json"
python3 - "$work/info.json" <<'PY' || fail "JSON document: $(cat "$work/info.json")"
import json, sys
d = json.load(open(sys.argv[1]))
dr = d["directory"]
assert dr["initialized"] and dr["camera_id"] == 12 and dr["frame_rate"] == 15.0, dr
assert [l["ccd"] for l in dr["lenses"]] == list(range(6)) and dr["lenses"][0]["codec"] == "JPEG", dr["lenses"]
assert [m["type"] for m in dr["metadata"]] == ["File metadata", "GPS metadata", "Attitude metadata"], dr["metadata"]
assert dr["audio"][0]["sample_rate"] == 8000
s = {x["id"]: x for x in d["streams"]}
assert s[1]["kind"] == "Video Lens 0" and s[1]["packets"] == 3 and s[1]["header"]["CCD"] == 0, s[1]
assert s[7]["kind"] == "GPS metadata" and s[7]["header"]["metadata type"] == "GPS metadata"
assert d["duration_ms"] == 80
PY
"$vrix" info --json "$example" | python3 -c 'import json,sys; d=json.load(sys.stdin); assert len(d["streams"]) == 11 and len(d["directory"]["lenses"]) == 6' \
  || fail "JSON of the example"
if "$vrix" info --json "$work/g.vrix" >"$work/out" 2>/dev/null; then fail "garbage opened as JSON"; fi
[ ! -s "$work/out" ] || fail "nothing on standard output for a bad file"
if "$vrix" info "$work/none.vrix" 2>/dev/null; then fail "missing file opened"; fi
if "$vrix" bogus "$work/a.vrix" 2>/dev/null; then fail "unknown command accepted"; fi
echo "vrix tool: all checks passed"

# copy, append, split. "list" without its first column (the stream id) compares streams.
body() { "$vrix" list "$1" "$2" | awk 'NR > 1 { $1 = ""; print }'; }
cp "$example" "$work/src.vrix"; chmod u+w "$work/src.vrix"
src_sum=$(md5sum <"$work/src.vrix")
"$vrix" copy "$work/src.vrix" "$work/whole.vrix" 2>"$work/err" || fail "copy: $(cat "$work/err")"
grep -q '100%' "$work/err" || fail "copy shows its progress"
[ "$(grep -o $'\r' "$work/err" | wc -l)" -ge 2 ] || fail "progress rewrites one line"
# The copy's own file metadata stream takes the source's packets: every stream keeps its id.
for s in 0 1 2 3 4 5 6 7 8 9; do
  [ "$(body "$work/whole.vrix" "$s")" = "$(body "$work/src.vrix" "$s")" ] || fail "copy of stream $s, to its last packet"
done
"$vrix" copy "$work/src.vrix" "$work/part" --from 0:0:0.5 --to 0:0:1 2>/dev/null || fail "copy of a range"
[ "$("$vrix" list "$work/part.vrix" 1 | awk 'NR > 1' | wc -l)" -eq 13 ] || fail "frames from 0.5 s up to 1 s (the one at 0.48 s covers 0.5 s)"
[ "$("$vrix" list "$work/part.vrix" 1 | awk 'NR == 2 { print $2 }')" = "0.000" ] || fail "the range starts at 0"
ln -s "$work/src.vrix" "$work/alias.vrix"
for d in "$work/src.vrix" "$work/./src" "$work/alias.vrix"; do
  if "$vrix" copy "$work/src.vrix" "$d" 2>"$work/err"; then fail "copy onto its source ($d)"; fi
  grep -q 'is the source file itself' "$work/err" || fail "copy onto its source says why: $(cat "$work/err")"
  if "$vrix" split "$work/src.vrix" "$d" 2>/dev/null; then fail "split onto its source ($d)"; fi
done
[ "$(md5sum <"$work/src.vrix")" = "$src_sum" ] || fail "the source is left whole"
set +e
"$vrix" copy "$work/src.vrix" "$work/x.vrix" --from 1:2 2>/dev/null; [ $? -eq 2 ] || fail "a bad time is a usage error"
"$vrix" copy "$work/src.vrix" "$work/x.vrix" --codec h264 2>/dev/null; [ $? -eq 2 ] || fail "an unknown codec"
"$vrix" copy "$work/src.vrix" "$work/x.vrix" --quality 101 2>/dev/null; [ $? -eq 2 ] || fail "quality above 100"
"$vrix" split "$work/src.vrix" "$work/x.vrix" --streams 1,300 2>/dev/null; [ $? -eq 2 ] || fail "a stream id above 253"
set -e
"$vrix" copy "$work/src.vrix" "$work/mj.vrix" --codec mjpg 2>/dev/null || fail "copy to Motion JPEG"

cp "$work/src.vrix" "$work/dst.vrix"
"$vrix" append "$work/src.vrix" "$work/dst.vrix" 2>/dev/null || fail "append"
n=$("$vrix" list "$work/src.vrix" 1 | awk 'NR > 1' | wc -l)
[ "$("$vrix" list "$work/dst.vrix" 1 | awk 'NR > 1' | wc -l)" -eq $((2 * n)) ] || fail "append doubles the lens stream"
# The source's first frame lands 133 ms after the destination's duration (1.160 s).
"$vrix" list "$work/dst.vrix" 1 | awk 'NR > 1 { print $2 }' | grep -qx '1.293' || fail "append re-stamps after the end"
"$vrix" check "$work/dst.vrix" >/dev/null || fail "the appended file checks good"
if "$vrix" append "$work/src.vrix" "$work/alias.vrix" 2>/dev/null; then fail "append onto itself"; fi

"$vrix" split "$work/src.vrix" "$work/sp" --streams 2,1 --to 0:0:1 2>/dev/null || fail "split"
out=$("$vrix" info "$work/sp.vrix")
[ "$(grep -c 'packets' <<<"$out")" -eq 2 ] || fail "split holds the two chosen streams: $out"
[ "$(body "$work/sp.vrix" 0 | wc -l)" -eq 25 ] || fail "frames up to, not including, 1 s"
"$vrix" split "$work/src.vrix" "$work/all" 2>/dev/null || fail "split of every stream"
for s in 1 6 7; do
  [ "$(body "$work/all.vrix" "$s")" = "$(body "$work/src.vrix" "$s")" ] || fail "split to the end, stream $s"
done
echo "vrix copy, append, split: all checks passed"

# The example plays: every frame at all six lens sites, in order, forwards and backwards from a seek.
usage=$("$vrix" 2>&1 || true)
if grep -q '^  play ' <<<"$usage"; then
  seq0() { for ((i = $1; i != $2; i += $3)); do echo "frame $i $((i * 40))"; done; }
  # Lines "frame N N*40", N rising (falling with --reverse) from the first to the last wanted; a
  # pipeline slowed down (a sanitizer, a loaded machine) may drop a frame to keep time, never more
  # than a few.
  in_order() {
    python3 -c '
import sys
first, last, step, least = map(int, sys.argv[1:5])  # last -1: any
got = [l.split() for l in sys.stdin.read().splitlines()]
ok = all(len(g) == 3 and g[0] == "frame" and int(g[2]) == int(g[1]) * 40 for g in got)
n = [int(g[1]) for g in got] if ok else []
ok = ok and n[:1] == [first] and (last < 0 or n[-1:] == [last]) and len(n) >= least
ok = ok and all((b - a) * step > 0 for a, b in zip(n, n[1:]))
sys.exit(0 if ok else 1)' "$@"
  }
  out=$(timeout 60 "$vrix" play "$example" 2>/dev/null)
  [ "$out" = "$(seq0 0 30 1)" ] || in_order 0 29 1 24 <<<"$out" || fail "play of the example: $out"
  out=$(timeout 60 "$vrix" play "$example" --seek-frame 12 --reverse --frames 5 2>/dev/null)
  [ "$out" = "$(seq0 12 7 -1)" ] || in_order 12 -1 -1 5 <<<"$out" || fail "reverse play from a seek: $out"
  "$vrix" play "$example" --bmp "$work" --frames 1 >/dev/null 2>&1 || fail "play writing images"
  [ "$(ls "$work"/frame00000_lens*.bmp | wc -l)" -eq 6 ] || fail "an image of every lens"
  if "$vrix" play "$work/none.vrix" >/dev/null 2>&1; then fail "play of a missing file"; fi
  # Drawn through Direct3D off the screen: every frame's view as a picture, grey at the levels the
  # example's lenses carry (16 + 32 lens) and its bar (240) under the red texts of its overlays,
  # the picture changing as the bar moves.
  if command -v identify >/dev/null && command -v convert >/dev/null; then
    mkdir -p "$work/views"
    out=$(LP_NUM_THREADS=2 timeout 120 "$vrix" play "$example" --capture "$work/views" 2>"$work/views.err")
    status=$?
    if grep -q 'no OpenGL device' "$work/views.err"; then
      echo "vrix play --capture: skipped, no OpenGL here"
    else
      [ $status -eq 0 ] || fail "play with --capture: $(cat "$work/views.err")"
      [ "$out" = "$(seq0 0 30 1)" ] || fail "play with --capture skipped frames: $out"
      [ "$(ls "$work/views"/frame000[0-2][0-9].png | wc -l)" -eq 30 ] || fail "a view of every frame"
      [ "$(identify -format '%m %w %h' "$work/views/frame00007.png")" = "PNG 320 240" ] || fail "views are 320x240 PNG"
      python3 - "$work/views" <<'PY' || fail "the views' levels"
import subprocess, sys
views = sys.argv[1]
def pixels(n):
    return subprocess.run(["convert", f"{views}/frame{n:05d}.png", "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
levels = {16 + 32 * lens for lens in range(6)} | {240, 127}
seen = set()
for n in (0, 5, 10):
    p = pixels(n)
    # The overlays' red texts (capture time, compass heading) over grey views.
    rgb = [p[i:i + 3] for i in range(0, len(p), 3)]
    red = [c for c in rgb if c[0] > c[1] and c[1] == c[2]]
    view = [c for c in rgb if c[0] == c[1] == c[2]]
    grey = len(red) + len(view) == len(rgb) and 0 < len(red) < 0.1 * len(rgb)
    near = sum(1 for c in view if min(abs(c[0] - l) for l in levels) <= 2) / len(view)
    if not grey or near < 0.9:
        sys.exit(f"frame {n}: grey {grey} ({len(red)} overlay pixels), {near:.2f} of the view at a lens or bar level")
    seen.add(p)
sys.exit(0 if len(seen) == 3 else "the bar does not move")
PY
      echo "vrix play --capture: all checks passed"
      # The same views as a movie, in each codec: frame k of the file is the view --capture drew of
      # the line's frame N = k + 1, or under load of an earlier one (the engine's export can write
      # a step's frame before that step's images arrived).
      if command -v ffprobe >/dev/null && command -v ffmpeg >/dev/null; then
        for codec in raw mjpg; do
          out=$(LP_NUM_THREADS=2 timeout 120 "$vrix" play "$example" --avi "$work/views.$codec.avi" --avi-codec $codec 2>"$work/avi.err")
          [ $? -eq 0 ] || fail "play with --avi $codec: $(cat "$work/avi.err")"
          [ "$out" = "$(seq0 1 30 1)" ] || fail "play with --avi $codec: $out"
          want="codec_name=$([ $codec = raw ] && echo rawvideo || echo mjpeg) width=320 height=240 r_frame_rate=25/1 nb_read_frames=29"
          got=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=codec_name,width,height,r_frame_rate,nb_read_frames \
                -of default=nw=1 "$work/views.$codec.avi" | tr '\n' ' ')
          [ "$got" = "$want " ] || fail "--avi $codec read by ffprobe: $got"
          python3 - "$work/views" "$work/views.$codec.avi" $codec <<'PY' || fail "--avi $codec frames against the captured views"
import math, subprocess, sys
views, movie, codec = sys.argv[1:4]
def frame(k):
    return subprocess.run(["ffmpeg", "-v", "error", "-i", movie, "-vf", f"select=eq(n\\,{k})", "-frames:v", "1",
                           "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], capture_output=True, check=True).stdout
def view(n):
    return subprocess.run(["convert", f"{views}/frame{n:05d}.png", "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
for k in (0, 6, 28):
    f = frame(k)
    scores = []
    for n in range(k + 1, -1, -1):
        v = view(n)
        if len(v) != len(f):
            sys.exit(f"frame {k}: {len(f)} bytes, the view {len(v)}")
        largest = max(abs(a - b) for a, b in zip(f, v))
        mse = sum((a - b) ** 2 for a, b in zip(f, v)) / len(f)
        psnr = 99 if mse == 0 else 10 * math.log10(255 * 255 / mse)
        scores.append((n, largest, round(psnr, 1)))
        if (codec == "raw" and largest <= 2) or (codec == "mjpg" and psnr >= 30):
            break
    else:
        sys.exit(f"frame {k}: {scores}")
PY
        done
        if "$vrix" play "$example" --avi "$work/x.avi" --capture "$work/views" >/dev/null 2>&1; then fail "--avi with --capture"; fi
        if "$vrix" play "$example" --avi "$example" >/dev/null 2>&1; then fail "--avi onto the recording"; fi
        if "$vrix" play "$example" --avi "$work/x.avi" --avi-codec xvid >/dev/null 2>&1; then fail "--avi-codec xvid"; fi
        if "$vrix" play "$example" --avi "$work/x.avi" --seek-frame 29 >/dev/null 2>&1; then fail "--avi after the last frame"; fi
        echo "vrix play --avi: all checks passed"
      fi
    fi
  fi
  head -c 60000 "$example" >"$work/cutplay.vrix"
  cut_before=$(md5sum <"$work/cutplay.vrix")
  timeout 60 "$vrix" play "$work/cutplay.vrix" --frames 3 >/dev/null 2>&1 || fail "play of a file without an index"
  [ "$(md5sum <"$work/cutplay.vrix")" = "$cut_before" ] || fail "play wrote to the file it played"
  # Damage that costs one stream or one packet: the rest plays, and standard error says what was not shown.
  python3 - "$example" "$work" <<'PY'
import struct, sys
src, work = sys.argv[1], sys.argv[2]
def each(b):
    i = 25
    while i + 20 <= len(b) and b[i + 12:i + 15] == b"\x62\xff\xbb":
        st, ln, t = struct.unpack_from("<H", b, i + 1)[0], struct.unpack_from("<I", b, i + 3)[0], struct.unpack_from("<I", b, i + 7)[0]
        yield i, st, ln, t
        i += 20 + ln
b = bytearray(open(src, "rb").read())
for i, st, ln, t in list(each(b)):
    if st == 3 and t != 0xFFFFFFFF:      # lens CCD 2: no plane decodes
        b[i + 20 + 64:i + 20 + ln] = bytes(ln - 64)
open(work + "/lens2.vrix", "wb").write(b)
b = bytearray(open(src, "rb").read())
for i, st, ln, t in list(each(b)):
    if st == 0 and t != 0xFFFFFFFF:      # the file metadata packet's checksum
        b[i + 15] ^= 1
open(work + "/meta.vrix", "wb").write(b)
PY
  out=$(timeout 60 "$vrix" play "$work/lens2.vrix" --frames 5 2>"$work/err") || fail "play with one dead lens: $(grep '^vrix' "$work/err")"
  in_order 0 -1 1 4 <<<"$out" || fail "the other lenses play: $out"
  grep -q '^vrix play: lens sites that never showed an image: 2$' "$work/err" || fail "the dead site is named: $(grep '^vrix' "$work/err")"
  out=$(timeout 60 "$vrix" play "$work/meta.vrix" --frames 5 2>"$work/err") || fail "play without file metadata: $(grep '^vrix' "$work/err")"
  in_order 0 -1 1 4 <<<"$out" || fail "frames numbered at the lens packets' rate: $out"
  grep -q 'names no frame rate; 25 frames/s from its lens packets' "$work/err" || fail "the rate's origin: $(grep '^vrix' "$work/err")"
  out=$(timeout 60 "$vrix" play "$example" --seek-frame 27 --frames 10 2>"$work/err") || fail "a count past the end plays to the end"
  grep -q 'shown.*; the end of the recording was reached' "$work/err" || fail "why play stopped: $(grep '^vrix' "$work/err")"
  echo "vrix play: all checks passed"
fi
