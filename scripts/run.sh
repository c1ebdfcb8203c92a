#!/usr/bin/env bash
# Set-up, a release build, then the suite's demonstration on the bundled example.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/setup.sh"
b=$top/build/release
bash "$top/scripts/build.sh" "$b" -DCMAKE_BUILD_TYPE=Release -DQELTA_TESTS=OFF
exec "$b/tools/qelta-demo" "$top/examples"
