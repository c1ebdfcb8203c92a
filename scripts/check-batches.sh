#!/usr/bin/env bash
# The files of a test program are compiled in batches, one translation unit each. A helper that
# two files of one program define apart (in the file or in a test header it includes) would then be
# a redefinition or, worse, an overload that a call in the other file silently picks. Each such name
# must have one definition within a program's batched files: rename one, or list the file in
# tests/compile-alone.txt.   scripts/check-batches.sh [--fix] (--fix lists the files itself)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
python3 - "$@" <<'PY'
import os, re, sys, collections
fix = '--fix' in sys.argv
listing = 'tests/compile-alone.txt'
alone = {l.strip() for l in open(listing) if l.strip() and not l.startswith('#')}
keywords = {'if', 'for', 'while', 'switch', 'return', 'TEST', 'TEST_F', 'TEST_P', 'TYPED_TEST',
            'INSTANTIATE_TEST_SUITE_P', 'sizeof', 'catch', 'namespace', 'decltype', 'static_assert',
            'main', 'operator'}
# A definition at the start of a line (helpers are not indented): a type with a name, or a
# function's return type, name and parameters; declarations ending in ';' are not definitions.
define = re.compile(r'^(?:template\s*<[^>]*>\s*)?(?:struct|class|union|enum(?:\s+class)?)\s+(\w+)\s*(?:final\s*)?(?:[:{].*)?$'
                    r'|^(?:static\s+|inline\s+|constexpr\s+|template\s*<[^>]*>\s*)*(?!\s)[\w:<>,*& ]+?[\s*&](\w+)\s*\('
                    r'|^#define\s+(\w+)')
include = re.compile(r'^#include\s+"(tests/[^"]+\.h)"')
cache = {}
def names(path):
    if path not in cache:
        found = set()
        for line in open(path, encoding='utf-8', errors='replace'):
            m = define.match(line)
            if m and not line.rstrip().endswith(';'):
                n = m.group(1) or m.group(2) or m.group(3)
                if n and n not in keywords:
                    found.add(n)
        cache[path] = found
    return cache[path]
def sources(path):
    # the file and the test headers it includes, each a place where a name can be defined
    places = [path]
    for line in open(path, encoding='utf-8', errors='replace'):
        m = include.match(line)
        if m and os.path.exists(m.group(1)):
            places.append(m.group(1))
    return places
bad, moved = [], []
for d, _, files in sorted(os.walk('tests')):
    if 'CMakeLists.txt' not in files:
        continue
    # a test program's own folder holds its sources; headers shared between folders count too
    srcs = sorted(os.path.join(d, f) for f in files if f.endswith('.cpp'))
    where = collections.defaultdict(set)   # name -> places defining it
    users = collections.defaultdict(set)   # place -> batched files that see it
    for f in srcs:
        if f in alone:
            continue
        for p in sources(f):
            users[p].add(f)
            for n in names(p):
                where[n].add(p)
    for n, places in sorted(where.items()):
        if len(places) < 2:
            continue
        ordered = sorted(places, key=lambda p: (-len(users[p]), p))
        bad.append(f'{d}: "{n}" is defined apart in ' + ', '.join(ordered))
        for p in ordered[1:]:
            for f in users[p]:
                if f not in alone:
                    alone.add(f); moved.append(f)
if fix and moved:
    head = [l for l in open(listing) if l.startswith('#')]
    body = sorted(l.strip() for l in open(listing) if l.strip() and not l.startswith('#'))
    open(listing, 'w').write(''.join(head) + '\n'.join(sorted(set(body) | set(moved))) + '\n')
    print(f'batches: {len(set(moved))} files listed in {listing}')
    sys.exit(0)
if bad:
    print('\n'.join(bad))
    print(f'batches: rename the helpers, or list the files in {listing}')
    sys.exit(1)
print('batches: every file-level name has one definition in each test program')
PY
