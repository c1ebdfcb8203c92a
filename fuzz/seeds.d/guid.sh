#!/usr/bin/env bash
# GUID texts: valid in both cases, the nil GUID, and near misses.
set -euo pipefail
out=$1
printf '0123abcd-ef01-2345-6789-abcdef012345' >"$out/lower"
printf '0123ABCD-EF01-2345-6789-ABCDEF012345' >"$out/upper"
printf '00000000-0000-0000-0000-000000000000' >"$out/nil"
printf '{0123abcd-ef01-2345-6789-abcdef012345}' >"$out/braces"
printf '0123abcd-ef01-2345-6789-abcdef01234' >"$out/short"
