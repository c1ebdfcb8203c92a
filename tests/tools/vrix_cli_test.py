#!/usr/bin/env python3
"""The vrix command line as a user meets it: each row a command line, its exit status, what its
standard output holds and the first line of its standard error."""
import os, re, shutil, subprocess, sys, tempfile

vrix, example = sys.argv[1], sys.argv[2]
work = tempfile.mkdtemp()
shutil.copy(example, f"{work}/exists.vrix")
open(f"{work}/g.vrix", "wb").write(b"garbage")
ex, w = example, work
ANY = None

# (command line, exit status, standard output (regex or ANY; "" for empty), first line of standard error (regex; "" for none))
rows = [
    (["--version"], 0, r"^vrix \d+\.\d+\n$", ""),
    (["--help"], 0, r"^usage: vrix COMMAND", ""),
    ([], 2, "", r"^usage: vrix COMMAND"),
    (["bogus"], 2, "", r'^vrix: unknown command "bogus"'),
    (["info", "--help"], 0, r"^usage: vrix info \[OPTION\.\.\.\] FILE", ""),
    (["copy", "--help"], 0, r"--force", ""),
    (["info", "--bogus", ex], 2, "", r"^vrix info: unknown option --bogus"),
    (["info"], 2, "", r"^vrix info: missing operands: FILE"),
    (["info", ex, ex], 2, "", r"^vrix info: too many operands"),
    (["info", f"{w}/g.vrix"], 1, "", r"^vrix info: .*g\.vrix is not a recording.*\(error 3\)$"),
    (["info", "--json", f"{w}/g.vrix"], 1, "", r"g\.vrix is not a recording"),
    (["info", f"{w}/none.vrix"], 1, "", r"none\.vrix cannot be opened"),
    (["list", ex, "254"], 2, "", r'^vrix list: STREAM: a stream id from 0 to 253, not "254"'),
    (["check", ex], 0, r"index intact", ""),
    (["info", "-v", f"{w}/g.vrix"], 1, "", r"^\*+$|^\d{4}/\d\d/\d\d "),  # the debug output, echoed
    (["copy", ex, f"{w}/x.vrix", "--from", "0:00:00,500"], 2, "", r'^vrix copy: --from: not a time .*"0:00:00,500"'),
    (["copy", ex, f"{w}/x.vrix", "--from", "1:2"], 2, "", r"--from: not a time"),
    (["copy", ex, f"{w}/x.vrix", "--to", "0:60:00"], 2, "", r"--to: not a time"),
    (["copy", ex, f"{w}/x.vrix", "--from", "0:0:2", "--to", "0:0:1"], 2, "", r"--from lies after --to"),
    (["copy", ex, f"{w}/x.vrix", "--from"], 2, "", r"^vrix copy: --from needs a value"),
    (["copy", ex, f"{w}/x.vrix", "--codec", "h264"], 2, "", r'--codec: none, mjpg, fmp4 or qe10, not "h264"'),
    (["copy", ex, f"{w}/x.vrix", "--quality", "101"], 2, "", r"--quality: a number from 0 to 100"),
    (["copy", ex, f"{w}/exists.vrix"], 2, "", r"^vrix copy: .*exists\.vrix exists; --force \(-y\) replaces it"),
    (["copy", f"{w}/g.vrix", f"{w}/y.vrix"], 1, "", r"g\.vrix is not a recording"),
    (["copy", ex, ex], 1, "", r"is the source file itself"),
    (["split", ex, f"{w}/x.vrix", "--streams", "1,300"], 2, "", r'--streams: not a stream id from 0 to 253: "300"'),
    (["split", ex, f"{w}/exists"], 2, "", r"exists\.vrix exists; --force"),
    (["append", f"{w}/g.vrix", f"{w}/exists.vrix"], 1, "", r"^vrix append: .*g\.vrix is not a recording"),
    (["append", ex, f"{w}/none.vrix"], 1, "", r"^vrix append: .*none\.vrix cannot be opened"),
    (["make-example", f"{w}/exists.vrix"], 2, "", r"exists; --force"),
    (["play", ex, "--frames", "0"], 2, "", r'^vrix play: --frames: a count from 1, not "0"'),
    (["play", ex, "--frames", "x"], 2, "", r"--frames: a count from 1"),
    (["play", ex, "--seek-frame", "99"], 2, "", r"^vrix play: --seek-frame 99: the recording's frames are 0 to 29"),
    (["play", ex, "--bmp", f"{w}/no-folder"], 2, "", r'^vrix play: --bmp: ".*no-folder" is not a folder that can be written'),
    (["play", ex, "--reverse", "--bogus"], 2, "", r"^vrix play: unknown option --bogus"),
    (["play", ex, "--capture", f"{w}/no-folder"], 2, "", r'^vrix play: --capture: ".*no-folder" is not a folder that can be written'),
    (["play", ex, "--capture", w, "--bmp", w], 2, "", r"^vrix play: --capture and --bmp do not go together"),
    (["play", "qeltakv://lo:239.1.2.3:5000", "--capture", w], 2, "", r"^vrix play: --capture applies to a recording"),
    (["play", ex, "--avi-codec", "raw"], 2, "", r"^vrix play: --avi-codec applies to --avi"),
    (["play", ex, "--avi", f"{w}/x.avi", "--avi-codec", "xvid"], 2, "", r'^vrix play: --avi-codec: raw or mjpg, not "xvid"'),
    (["play", ex, "--avi", f"{w}/x.avi", "--reverse"], 2, "", r"^vrix play: --avi does not go with --capture, --bmp or --reverse"),
    (["play", ex, "--avi", ex], 2, "", r"^vrix play: --avi: .* is the recording itself"),
    (["play", "qeltakv://lo:239.1.2.3:5000", "--avi", f"{w}/x.avi"], 2, "", r"^vrix play: --avi applies to a recording"),
]

failed = 0
before = open(f"{w}/exists.vrix", "rb").read()
for args, status, out, err in rows:
    p = subprocess.run([vrix] + args, capture_output=True, text=True, timeout=60)
    # Without -v nothing but the tool's own lines reaches standard error.
    lines = [l for l in p.stderr.splitlines() if l.strip()]
    first = lines[0] if lines else ""
    problems = []
    if p.returncode != status:
        problems.append(f"exit {p.returncode}, not {status}")
    if out == "" and p.stdout:
        problems.append(f"standard output not empty: {p.stdout[:200]!r}")
    elif out and not re.search(out, p.stdout, re.S):
        problems.append(f"standard output {p.stdout[:200]!r} does not match {out!r}")
    if err == "" and first:
        problems.append(f"unexpected standard error: {first!r}")
    elif err and not re.search(err, first):
        problems.append(f"first line of standard error {first!r} does not match {err!r}")
    if problems:
        failed += 1
        print("FAIL: vrix " + " ".join(args) + ": " + "; ".join(problems))
if os.path.exists(f"{w}/--help.vrix") or os.path.exists("--help.vrix"):
    failed += 1
    print("FAIL: 'info --help' opened a file named --help")
if open(f"{w}/exists.vrix", "rb").read() != before:
    failed += 1
    print("FAIL: a refused command changed an existing file")
left = sorted(f for f in os.listdir(w) if f not in ("exists.vrix", "g.vrix"))
if left:
    failed += 1
    print(f"FAIL: refused or failed commands left files: {left}")

# Text in the JSON document: UTF-8 as it is, other bytes as Latin-1 code points.
import json, struct
def packet(stream, time, payload):
    h = bytearray(struct.pack("<BHIIB", 2, stream, len(payload), time, 0) + b"\x62\xff\xbb\x00" + struct.pack("<I", 0))
    h[15] = sum(b for k, b in enumerate(h) if k != 15) & 0xFF
    return bytes(h) + payload
def klv(entries):
    return b"\x00\x01" + b"".join(bytes([len(k)]) + k + b"\x0d" + struct.pack("<I", len(v)) + v for k, v in entries)
data = b"\x78\x69\x72\x56\x01" + struct.pack("<IQ", 25, 0) + bytes(8)
data += packet(3, 0xFFFFFFFF, klv([(b"stream type", b"metadata"), (b"metadata type", b"User"),
                                   (b"title", "caf\u00e9".encode()), (b"old", b"caf\xe9"), (b"bad", b"\xc3")]))
open(f"{w}/text.vrix", "wb").write(data)
p = subprocess.run([vrix, "info", "--json", f"{w}/text.vrix"], capture_output=True, timeout=60)
try:
    header = json.loads(p.stdout.decode("utf-8"))["streams"][0]["header"]
    if (header["title"], header["old"], header["bad"]) != ("caf\u00e9", "caf\u00e9", "\u00c3"):
        raise ValueError(header)
except Exception as e:
    failed += 1
    print(f"FAIL: info --json text: {e!r}: {p.stdout[:300]!r}")
os.unlink(f"{w}/text.vrix")
shutil.rmtree(work)
print(f"vrix command lines: {len(rows) - failed} of {len(rows)} rows as expected")
sys.exit(1 if failed else 0)
