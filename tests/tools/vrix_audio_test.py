#!/usr/bin/env python3
# "vrix audio" on a test device: a wave file captured through the audio input comes out with its
# format and its samples, checked by Python's wave module and ffprobe; the command line's refusals.
import os, shutil, subprocess, sys, tempfile, wave

vrix = sys.argv[1]
failures = 0

def check(ok, what):
    global failures
    if not ok:
        failures += 1
        print("FAILED:", what)

def run(args, env):
    return subprocess.run([vrix] + args, capture_output=True, text=True, timeout=60, env=env)

with tempfile.TemporaryDirectory() as d:
    src = os.path.join(d, "source.wav")
    samples = bytes((i * 37 + (i >> 5)) & 0xFF for i in range(12000))
    with wave.open(src, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(1)
        w.setframerate(8000)
        w.writeframes(samples)
    env = dict(os.environ, QELTA_AUDIO_SIM="wav:" + src)
    device = "wav:" + src

    p = run(["audio", "list"], env)
    check(p.returncode == 0 and p.stdout == device + "\n", "list shows the test device alone: %r" % p.stdout)

    out = os.path.join(d, "out.wav")
    p = run(["audio", "record", out, "--device", device, "--seconds", "2"], env)
    check(p.returncode == 0, "record: %d %s" % (p.returncode, p.stderr))
    with wave.open(out, "rb") as w:
        check((w.getnchannels(), w.getsampwidth(), w.getframerate()) == (1, 1, 8000), "format")
        got = w.readframes(w.getnframes())
    check(len(got) == 16000, "exactly two seconds: %d bytes" % len(got))
    check(got[:12000] == samples, "the file's samples first")
    check(got[12000:] == b"\x80" * (len(got) - 12000), "then silence")
    if shutil.which("ffprobe"):
        probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries",
                                "stream=codec_name,sample_rate,channels,duration", "-of", "default=nw=1", out],
                               capture_output=True, text=True).stdout
        for want in ("codec_name=pcm_u8", "sample_rate=8000", "channels=1", "duration=2.000000"):
            check(want in probe, "ffprobe: %s in %r" % (want, probe))

    refusals = [
        (["audio", "record", out, "--device", device], 2, "exists"),
        (["audio", "record", os.path.join(d, "a.wav")], 2, "--device"),
        (["audio", "record", os.path.join(d, "a.wav"), "--device", device, "--format", "8000,12,1"], 2, "--format"),
        (["audio", "record", os.path.join(d, "a.wav"), "--device", device, "--voice", "2"], 2, "--voice"),
        (["audio", "record", os.path.join(d, "a.wav"), "--device", "nothing", "--seconds", "1"], 1,
         "Audio Device not found!"),
        (["audio", "record", os.path.join(d, "a.wav"), "--device", device, "--format", "44100,16,2",
          "--seconds", "1"], 1, "Unable to initialize DirectSound Capture."),
        (["audio", "play"], 2, "list or record"),
    ]
    for args, status, text in refusals:
        p = run(args, env)
        check(p.returncode == status and text in p.stderr, "%s: %d %r" % (args, p.returncode, p.stderr))
    check(not os.path.exists(os.path.join(d, "a.wav")), "nothing left behind by a refused or failed record")

sys.exit(1 if failures else 0)
