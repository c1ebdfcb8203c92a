#!/usr/bin/env bash
# Set-up, a release build, then the bundled example opened in the desktop viewer Quillon when there is
# a display (without one, played through the display engine by vrix play: every frame at all six lens
# sites, in order, then backwards from a seek), and the container tool on it: what the recording
# holds, its first packets, and the recovery of a copy that was cut off mid-write.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/setup.sh"
b=$top/build/release
mkdir -p "$top/build"
echo "building (log in build/release.log) ..."
if ! bash "$top/scripts/build.sh" "$b" -DCMAKE_BUILD_TYPE=Release -DQELTA_TESTS=OFF >"$top/build/release.log" 2>&1; then
  tail -n 40 "$top/build/release.log"; exit 1
fi
vrix=$b/tools/vrix
example=$top/examples/example.vrix

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "== quillon examples/example.vrix (close its window to go on; its messages go to build/play.log)"
  "$b/viewer/quillon" "$example" 2>"$top/build/play.log" || echo "quillon ended with status $?"
else
  echo "== no display (DISPLAY is not set): the viewer cannot open a window, so vrix play plays the example instead"
  echo "== vrix play examples/example.vrix (the engine's console messages go to build/play.log)"
  "$vrix" play "$example" 2>"$top/build/play.log"
  echo "== vrix play examples/example.vrix --seek-frame 12 --reverse --frames 5"
  "$vrix" play "$example" --seek-frame 12 --reverse --frames 5 2>>"$top/build/play.log"
fi
echo "== vrix info examples/example.vrix"
"$vrix" info "$example"
echo "== vrix list examples/example.vrix (first packets)"
"$vrix" list "$example" | sed -n 1,12p
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c 60000 "$example" >"$work/cut.vrix"
echo "== a copy cut off after 60000 bytes, as by a crash while recording"
"$vrix" check "$work/cut.vrix"
"$vrix" repair "$work/cut.vrix"
"$vrix" info "$work/cut.vrix"
