#!/usr/bin/env bash
# The files of a test program, a library or a program are compiled in batches, one translation unit
# each. A name that two files of one target define apart (in the file or in a test header it
# includes) would then be a redefinition or, worse, an overload that a call in the other file
# silently picks; a macro a file leaves defined, or a file-scope "using namespace", reaches the files
# after it. Each such name must have one definition within a target's batched files: rename one, or
# list the file in compile-alone.txt.   scripts/check-batches.sh [--fix] (--fix lists the files itself)
# A test program is its folder under tests/; a library's or program's files are those of the folder
# with its CMakeLists.txt and the folders below without one, and the files it names elsewhere.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
python3 - "$@" <<'PY'
import os, re, sys, collections
fix = '--fix' in sys.argv
listing = 'compile-alone.txt'
alone = {l.strip() for l in open(listing) if l.strip() and not l.startswith('#')}
bad, moved = [], []

def list_alone(f):
    if f not in alone:
        alone.add(f); moved.append(f)

# ---- test programs: helpers at the start of a line, in the file and the test headers it includes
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
                list_alone(f)

# ---- libraries and programs: the names a file defines at namespace scope, read from its tokens
token = re.compile(r'[A-Za-z_]\w*|\d[\w.]*|::|->|[^\s\w]')
def strip(text):
    # comments, strings and characters out; preprocessor lines apart
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith('//', i):
            j = text.find('\n', i); i = n if j < 0 else j
        elif text.startswith('/*', i):
            j = text.find('*/', i + 2); out.append(' '); i = n if j < 0 else j + 2
        elif c == 'R' and text.startswith('R"', i) and (i == 0 or not (text[i-1].isalnum() or text[i-1] == '_')):
            k = text.find('(', i)
            delim = ')' + text[i+2:k] + '"'
            j = text.find(delim, k); out.append('""'); i = n if j < 0 else j + len(delim)
        elif c in '"\'' and not (c == "'" and i and text[i-1].isalnum()):   # 1'000 is a number
            j = i + 1
            while j < n and text[j] != c and text[j] != '\n':
                j += 2 if text[j] == '\\' else 1
            out.append(c + c); i = j + 1
        else:
            out.append(c); i += 1
    return ''.join(out)

class Unit:
    def __init__(self, path):
        self.header = path.endswith(('.h', '.hpp'))
        raw = open(path, encoding='utf-8', errors='replace').read().replace('\\\n', ' ')
        text = strip(raw)
        self.defined = {}       # name -> (kind, internal linkage, text), defined at namespace scope
        self.macros = set()     # macros left defined at the end of the file
        self.early = []         # macros defined before an #include: headers of an earlier file miss them
        self.using = []         # file-scope using-directives
        self.qualified = {}     # namespace::name -> kind
        self.includes = []      # the project's headers it includes
        self.system = set()     # system headers it includes
        self.words = set()      # identifiers the file uses, in code and in #if lines
        for line in raw.split('\n'):   # the names of headers are strings, gone from text
            q = re.match(r'\s*#\s*include\s*"([^"]+)"', line)
            if q:
                for cand in (q.group(1), os.path.join(os.path.dirname(path), q.group(1))):
                    if os.path.isfile(cand):
                        self.includes.append(os.path.normpath(cand)); break
            q = re.match(r'\s*#\s*include\s*<([^>]+)>', line)
            if q: self.system.add(q.group(1))
        code, seen_define, tested = [], [], set()
        for line in text.split('\n'):
            s = line.strip()
            if s.startswith('#'):
                m = re.match(r'#\s*(define|undef|include)\s*(\w*)', s)
                if m and m.group(1) == 'define':
                    self.macros.add(m.group(2)); seen_define.append(m.group(2))
                elif m and m.group(1) == 'undef':
                    self.macros.discard(m.group(2))
                elif re.match(r'#\s*(el)?if', s):
                    tested.update(re.findall(r'[A-Za-z_]\w*', s))
                    self.words.update(re.findall(r'[A-Za-z_]\w*', s))
                elif m and m.group(1) == 'include':
                    self.early.extend(x for x in seen_define if x in self.macros and x not in self.early)
                code.append('')
            else:
                code.append(line)
        self.early = [x for x in self.early if x not in tested]
        toks = token.findall('\n'.join(code))
        self.words |= {t for t in toks if t[0].isalpha() or t[0] == '_'}
        self.scan(toks)

    def record(self, name, kind, internal, text):
        if name and name not in ('operator', 'main') and not name.startswith('__'):
            self.defined.setdefault(name, (kind, internal, text))
            where = '::'.join(x for x in self.stack if x and x != 'anon')
            self.qualified.setdefault(where + '::' + name, kind)

    def scan(self, toks):
        stack = []              # the namespaces open at this point, 'anon' for an anonymous one
        self.stack = stack
        stmt = []
        i, n = 0, len(toks)
        def skip_block(i):      # toks[i] == '{': the index after its match
            depth = 0
            while i < n:
                if toks[i] == '{': depth += 1
                elif toks[i] == '}':
                    depth -= 1
                    if depth == 0: return i + 1
                i += 1
            return n
        while i < n:
            t = toks[i]
            if t == '}':
                if stack: stack.pop()
                stmt = []; i += 1; continue
            if t == ';':
                self.declaration(stmt, 'anon' in stack)
                stmt = []; i += 1; continue
            if t != '{':
                stmt.append(t); i += 1; continue
            head = self.head(stmt)
            if head and head[0] in ('namespace', 'inline') and 'namespace' in head:
                stack.append(''.join(head[head.index('namespace') + 1:]) if head[-1] != 'namespace' else 'anon')
                stmt = []; i += 1; continue
            if head and head[0] == 'extern' and len(head) <= 3:
                stack.append(''); stmt = []; i += 1; continue
            anon = 'anon' in stack
            kind = self.classify(head)
            j = skip_block(i)
            if kind == 'function':
                name = self.function_name(head)
                internal = anon or 'static' in head[:Unit.paren(head) or 0]
                if name: self.record(name, 'function', internal, ' '.join(head))
                stmt = []; i = j; continue
            if kind == 'type':
                name, scoped = self.type_name(head)
                self.record(name, 'type', True, ' '.join(head))
                if head[0] == 'enum' and not scoped:
                    for k, e in enumerate(toks[i+1:j-1]):
                        prev = toks[i + k]
                        if prev in ('{', ',') and re.match(r'[A-Za-z_]', e):
                            self.record(e, 'enumerator', True, e)
                stmt = ['__type__'] ; i = j; continue
            # an initialiser in braces: the variable is recorded at its ';'
            stmt.append('__init__'); i = j
        return

    @staticmethod
    def head(stmt):
        # the statement without its template heads and attributes, and without a leading macro call
        s = list(stmt)
        while s and s[0] == 'template' and len(s) > 1 and s[1] == '<':
            depth, k = 0, 1
            while k < len(s):
                if s[k] == '<': depth += 1
                elif s[k] == '>':
                    depth -= 1
                    if depth == 0: break
                k += 1
            s = s[k+1:]
        while len(s) > 1 and re.fullmatch(r'[A-Z][A-Z0-9_]+', s[0]) and s[1] == '(':
            depth, k = 0, 1
            while k < len(s):
                if s[k] == '(': depth += 1
                elif s[k] == ')':
                    depth -= 1
                    if depth == 0: break
                k += 1
            rest = s[k+1:]
            if rest and re.match(r'[A-Za-z_]', rest[0]) and rest[0] not in ('const', 'noexcept', 'override', 'final'):
                s = rest
            else:
                break
        return s

    @staticmethod
    def paren(head):
        # the first '(' outside template arguments, or None
        angle = 0
        for k, t in enumerate(head):
            if t == '<' and k and re.match(r'[A-Za-z_]', head[k-1]) and head[k-1] != 'operator': angle += 1
            elif t == '>' and angle: angle -= 1
            elif t == '(' and not angle: return k
        return None

    @staticmethod
    def classify(head):
        if not head: return 'block'
        if head[0] in ('struct', 'class', 'union', 'enum') or (head[0] in ('typedef',) and len(head) > 1 and head[1] in ('struct', 'class', 'union', 'enum')):
            if '(' not in head or head.index('(') > 3:
                return 'type'
        depth, eq = 0, False
        for t in head:
            if t in '([': depth += 1
            elif t in ')]': depth -= 1
            elif t == '=' and depth == 0: eq = True
        if eq or Unit.paren(head) is None:
            return 'init'
        return 'function'

    @staticmethod
    def function_name(head):
        k = Unit.paren(head)
        if not k: return None
        name = head[k-1]
        if k >= 2 and head[k-2] in ('::', 'operator', '~'): return None
        if not re.match(r'[A-Za-z_]', name) or name in ('operator', 'if', 'while', 'for', 'switch', 'decltype', 'sizeof', 'alignof', 'static_assert'):
            return None
        return name

    @staticmethod
    def type_name(head):
        s = [t for t in head if t not in ('typedef',)]
        scoped = len(s) > 1 and s[1] in ('class', 'struct')
        k = 2 if scoped else 1
        while k < len(s) and s[k] in ('[', ']', 'alignas') or (k < len(s) and s[k] == '['):
            k += 1
        if k < len(s) and re.match(r'[A-Za-z_]', s[k]) and s[k] not in ('final',):
            if k + 1 < len(s) and s[k+1] == '::':
                return None, scoped
            return s[k], scoped
        return None, scoped

    def declaration(self, stmt, anon):
        s = self.head(stmt)
        if not s: return
        if s[0] == 'using':
            if len(s) > 1 and s[1] == 'namespace':
                self.using.append(''.join(s[2:]))
            elif len(s) > 2 and s[2] == '=':
                self.record(s[1], 'alias', True, ' '.join(s))
            else:
                self.record(s[-1], 'using', True, ' '.join(s))
            return
        if s[0] == 'typedef':
            names = [t for t in s if re.match(r'[A-Za-z_]', t)]
            if '__type__' in s or '(' not in s:
                self.record(names[-1] if names else None, 'alias', True, ' '.join(s))
            return
        if s[0] in ('namespace',):
            if '=' in s: self.record(s[1], 'alias', True, ' '.join(s))
            return
        if s[0] in ('extern', 'friend', 'static_assert', 'template', 'class', 'struct', 'union', 'enum') and '__type__' not in s:
            return
        if '__type__' in s:
            # a type defined with a variable of it: struct X {...} x;
            after = [t for t in s[s.index('__type__') + 1:] if t not in ('const', 'volatile', '*', '&')]
            if after and re.match(r'[A-Za-z_]', after[0]):
                self.record(after[0], 'variable', True, ' '.join(s))
            return
        # a variable: the name before its initialiser or array bounds
        depth, end = 0, len(s)
        for k, t in enumerate(s):
            if t in '([' and depth == 0 and k and t == '(' and '=' not in s[:k] and '__init__' not in s[:k]:
                # a function's declaration, or a variable made with parentheses
                end = k; break
            if t in '([': depth += 1
            elif t in ')]': depth -= 1
            if depth == 0 and t in ('=', '__init__'):
                end = k; break
            if depth == 0 and t == '[':
                end = k; break
        if end < len(s) and s[end] == '(' and '=' not in s and '__init__' not in s:
            # a function's declaration: in a header, a name every file including it sees
            if self.header and end and re.match(r'[A-Za-z_]', s[end-1]) and (end < 2 or s[end-2] != '::'):
                self.record(s[end-1], 'function', False, ' '.join(s))
            return
        while end > 0 and s[end-1] == ']':
            end = s[:end].index('[') if '[' in s[:end] else end - 1
        if end == 0: return
        name = s[end-1]
        if end >= 2 and s[end-2] == '::': return
        if not re.match(r'[A-Za-z_]', name): return
        internal = anon or any(t in ('static', 'const', 'constexpr') for t in s[:end])
        self.record(name, 'variable', internal, ' '.join(s))

def library_programs():
    # folder with a CMakeLists.txt outside tests/, fuzz/ and bench/ -> its sources
    roots = set()
    for d, dirs, files in os.walk('.'):
        d = os.path.normpath(d)
        dirs[:] = [x for x in dirs if not x.startswith('.') and not (d == '.' and x in ('tests', 'fuzz', 'bench', 'build', 'examples'))]
        if 'CMakeLists.txt' in files and d != '.':
            roots.add(d)
    progs = {}
    for r in sorted(roots):
        srcs = []
        for d, dirs, files in os.walk(r):
            dirs[:] = [x for x in dirs if os.path.normpath(os.path.join(d, x)) not in roots]
            srcs += [os.path.normpath(os.path.join(d, f)) for f in files if f.endswith(('.cpp', '.c'))]
        cm = open(os.path.join(r, 'CMakeLists.txt')).read()
        for m in re.finditer(r'\$\{PROJECT_SOURCE_DIR\}/([\w/.-]+\.(?:cpp|c))', cm):
            if not m.group(1).startswith('tests/'):
                srcs.append(m.group(1))
        progs[r] = sorted(set(srcs))
    return progs

units = {}
def unit(f):
    if f not in units: units[f] = Unit(f)
    return units[f]
closures = {}
def reach(f):
    # the project's headers a file includes, directly or through others
    if f not in closures:
        closures[f] = set()
        seen, todo = set(), list(unit(f).includes)
        while todo:
            h = todo.pop()
            if h in seen: continue
            seen.add(h); todo += unit(h).includes
        closures[f] = seen
    return closures[f]
# system headers whose macros and types take common names (Font, Window, None, Bool ...)
polluting = re.compile(r'^X11/')
for prog, srcs in library_programs().items():
    batched = [f for f in srcs if f not in alone]
    for f in batched:
        u = unit(f)
        if u.using:
            bad.append(f'{prog}: {f} has "using namespace {u.using[0]}" at file scope, which reaches the files after it')
            list_alone(f)
        elif u.early:
            bad.append(f'{prog}: {f} defines {u.early[0]} before an #include, which a header an earlier file included misses')
            list_alone(f)
    for f in batched:
        if f in alone: continue
        sysh = set(unit(f).system).union(*(unit(h).system for h in reach(f)))
        hit = sorted(x for x in sysh if polluting.match(x))
        if hit:
            bad.append(f'{prog}: {f} includes <{hit[0]}>, whose names reach the files after it')
            list_alone(f)
    batched = [f for f in batched if f not in alone]
    # the project's headers the batched files reach: a file's own name that a header another file
    # brings declares in the same namespace, or two headers' types of one name, meet in a batch
    users = collections.defaultdict(set)
    for f in batched:
        for h in reach(f): users[h].add(f)
    declared = collections.defaultdict(set)
    for h in users:
        for q, kind in unit(h).qualified.items(): declared[q].add(h)
    for q, hs in sorted(declared.items()):
        types = sorted(h for h in hs if unit(h).qualified[q] == 'type')
        if len(types) > 1:
            ordered = sorted(types, key=lambda h: (-len(users[h]), h))
            bad.append(f'{prog}: "{q}" is defined apart in ' + ', '.join(ordered))
            for h in ordered[1:]:
                for f in users[h]: list_alone(f)
    batched = [f for f in batched if f not in alone]
    for f in batched:
        u = unit(f)
        for q, kind in u.qualified.items():
            if not u.defined.get(q.split('::')[-1], (0, False))[1]: continue
            others = sorted(g for h in declared.get(q, ()) for g in users[h] if g != f and h not in reach(f))
            if others:
                bad.append(f'{prog}: "{q}" of {f} is declared apart in a header that {others[0]} includes')
                list_alone(f)
                break
    batched = [f for f in batched if f not in alone]
    where = collections.defaultdict(list)
    for f in batched:
        for name, (kind, internal, text) in unit(f).defined.items():
            where[name].append((f, kind, internal, text))
    for name, places in sorted(where.items()):
        if len(places) < 2 or not any(p[2] for p in places):
            continue
        if all(p[1] == 'using' for p in places) and len({p[3] for p in places}) == 1:
            continue
        files = [p[0] for p in places]
        bad.append(f'{prog}: "{name}" is defined apart in ' + ', '.join(files))
        for f in files[1:]:
            list_alone(f)
    # a macro a file leaves defined reaches the files after it that use the name
    for f in batched:
        if f in alone: continue
        for m in sorted(unit(f).macros):
            users = [g for g in batched if g != f and g not in alone and (m in unit(g).words or m in unit(g).macros)]
            if users:
                bad.append(f'{prog}: {f} leaves the macro {m} defined, and {", ".join(users)} use the name')
                list_alone(f)
                break

if fix and moved:
    head = [l for l in open(listing) if l.startswith('#')]
    body = sorted(l.strip() for l in open(listing) if l.strip() and not l.startswith('#'))
    open(listing, 'w').write(''.join(head) + '\n'.join(sorted(set(body) | set(moved))) + '\n')
    print(f'batches: {len(set(moved))} files listed in {listing}')
    sys.exit(0)
if bad:
    print('\n'.join(bad))
    print(f'batches: rename the names, or list the files in {listing}')
    sys.exit(1)
print('batches: every file-level name has one definition in each target')
PY
