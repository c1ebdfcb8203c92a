#!/usr/bin/env bash
# The layers of layers.txt hold: a file of a listed folder includes only headers of its own folder
# and of folders before it (tests/, bench/ and fuzz/ are not listed and may include anything; tools/
# comes last), and no library links one that links it back, read from CMake's link graph of a
# scratch configuration of the tree.
set -euo pipefail
cd "$(dirname "$0")/.."
layers=$(grep -v '^#' layers.txt | sed 's/[[:space:]]*$//' | grep .)
dirs=$(for d in $layers; do [ -d "$d" ] && echo "$d"; done; true)
status=0

# A file belongs to the longest listed folder its path starts with (imaging/jpeg/ is not imaging/);
# a quoted include is looked up beside the file first, then from the tree's root, as the compiler
# does with -I. at the root; one found in neither place is a system header.
# shellcheck disable=SC2086
find $dirs -type f \( -name '*.h' -o -name '*.inl' -o -name '*.cpp' -o -name '*.c' \) | sort -u |
  { xargs grep -H '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' /dev/null || true; } |
  awk -v layers="$layers" '
    BEGIN { n = split(layers, L, "\n"); for (i = 1; i <= n; i++) rank[L[i]] = i }
    function folder(path,   best, i) {
      best = ""
      for (i = 1; i <= n; i++)
        if (index(path, L[i] "/") == 1 && length(L[i]) > length(best)) best = L[i]
      return best
    }
    function exists(p,   line, r) { r = (getline line < p); close(p); return r >= 0 }
    function norm(p,   parts, k, i, m, out) {
      k = split(p, parts, "/"); m = 0
      for (i = 1; i <= k; i++) {
        if (parts[i] == "." || parts[i] == "") continue
        if (parts[i] == "..") { if (m > 0) m--; continue }
        out[++m] = parts[i]
      }
      p = out[1]
      for (i = 2; i <= m; i++) p = p "/" out[i]
      return p
    }
    {
      file = $0; sub(/:.*/, "", file)
      inc = $0; sub(/^[^"]*"/, "", inc); sub(/".*/, "", inc)
      dir = file; sub(/\/[^\/]*$/, "", dir)
      if (exists(dir "/" inc)) target = norm(dir "/" inc)
      else if (exists(inc)) target = norm(inc)
      else next
      from = folder(file); to = folder(target)
      if (to == "") {
        printf "%s: #include \"%s\": %s includes a file of no folder in layers.txt\n", file, inc, from
        bad = 1
      } else if (rank[to] > rank[from]) {
        printf "%s: #include \"%s\": %s includes %s, which is above it in layers.txt\n", file, inc, from, to
        bad = 1
      }
    }
    END { exit bad }' || status=1

# The link graph: CMake's own, so that links made through variables and conditions count too.
# CMake refuses a loop through a shared library itself; a loop of static libraries it accepts.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
printf 'set(GRAPHVIZ_GENERATE_PER_TARGET FALSE)\nset(GRAPHVIZ_GENERATE_DEPENDERS FALSE)\n' \
  > "$scratch/CMakeGraphVizOptions.cmake"
if ! cmake -S . -B "$scratch" -G Ninja -DQELTA_TESTS=OFF --graphviz="$scratch/links.dot" \
     > "$scratch/cmake.log" 2>&1; then
  grep -A12 'CMake Error' "$scratch/cmake.log" || tail -n 20 "$scratch/cmake.log"
  echo "layers: the tree does not configure, so its link graph cannot be read"
  exit 1
fi
# Edges as "from<TAB>to", by target name.
awk '/^ *"node[0-9]+" \[ label = "/ {
       l = $0; sub(/^[^"]*"[^"]*" \[ label = "/, "", l); sub(/".*/, "", l); name[$1] = l; next
     }
     /^ *"node[0-9]+" -> "node[0-9]+"/ { printf "%s\t%s\n", name[$1], name[$3] }' "$scratch/links.dot" \
  > "$scratch/edges"
mutual=0
awk -F'\t' '{ e[$1 FS $2] = 1 }
  END {
    for (k in e) {
      split(k, p, FS)
      if (p[1] < p[2] && ((p[2] FS p[1]) in e)) { printf "layers: %s and %s link each other\n", p[1], p[2]; bad = 1 }
    }
    exit bad
  }' "$scratch/edges" || { mutual=1; status=1; }
# Longer loops (a links b links c links a): tsort names the targets of each loop it meets.
if [ "$mutual" = 0 ] && ! tr ' \t' '_ ' < "$scratch/edges" | tsort > /dev/null 2> "$scratch/loops"; then
  awk '/input contains a loop/ { if (l) print l; l = "layers: a link loop through"; next }
       { sub(/^tsort: /, ""); l = l " " $0 } END { if (l) print l }' "$scratch/loops"
  status=1
fi

[ "$status" = 0 ] && echo "layers: no include from a folder above, no link loop"
exit "$status"
