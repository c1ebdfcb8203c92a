#include "tools/VrixEdit.h"

#include "container/file/VrixTools.h"
#include "container/format/VRIXFileBase.h"
#include "container/format/VrixError.h"
#include "core/NoTime.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::atomic<bool> g_interrupted(false);

extern "C" void onInterrupt(int) { g_interrupted = true; }

// Ctrl-C asks the tool to stop; the packets queued are still written and the file closed.
class InterruptGuard
{
public:
    InterruptGuard()
    {
        g_interrupted = false;
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = onInterrupt;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, &m_old);
    }
    ~InterruptGuard() { sigaction(SIGINT, &m_old, nullptr); }

private:
    struct sigaction m_old;
};

bool cancelled() { return g_interrupted.load(); }

// Percent on one line of standard error, written only when the whole number changes.
class Progress
{
public:
    void operator()(float percent)
    {
        int const p = static_cast<int>(percent);
        if (p == m_last)
            return;
        m_last = p;
        std::fprintf(stderr, "\r%3d%%", p);
        std::fflush(stderr);
        m_shown = true;
    }
    ~Progress()
    {
        if (m_shown)
            std::fprintf(stderr, "\n");
    }

private:
    int m_last = -1;
    bool m_shown = false;
};

int editUsage()
{
    std::fprintf(stderr,
                 "usage: vrix copy SRC DEST [--from TIME] [--to TIME] [--codec none|mjpg|fmp4] [--quality N]\n"
                 "       vrix append SRC DEST\n"
                 "       vrix split SRC OUT [--streams ID,...] [--from TIME] [--to TIME]\n"
                 "TIME is hh:mm:ss.mmm (for example 0:01:30.5)\n");
    return 2;
}

bool parseTime(char const *option, char const *text, std::uint32_t &out)
{
    out = Vrix::PresentationTimeFromString(text);
    if (out == local::kNoTime) {
        std::fprintf(stderr, "vrix: %s: not a time: %s (hh:mm:ss.mmm)\n", option, text);
        return false;
    }
    return true;
}

bool parseNumber(char const *text, long low, long high, long &out)
{
    char *end = nullptr;
    errno = 0;
    out = std::strtol(text, &end, 10);
    return *text && !*end && errno == 0 && out >= low && out <= high;
}

bool parseStreams(char const *text, std::vector<unsigned short> &out)
{
    std::string s(text);
    size_t at = 0;
    while (at <= s.size()) {
        size_t comma = s.find(',', at);
        std::string item = s.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        long v = 0;
        if (!parseNumber(item.c_str(), 0, 253, v)) {
            std::fprintf(stderr, "vrix: --streams: not a stream id from 0 to 253: \"%s\"\n", item.c_str());
            return false;
        }
        out.push_back(static_cast<unsigned short>(v));
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }
    return true;
}

int finish(char const *what, bool ok)
{
    if (ok)
        return 0;
    if (cancelled())
        std::fprintf(stderr, "vrix: %s cancelled; what was written so far stays\n", what);
    else
        std::fprintf(stderr, "vrix: %s failed: not everything could be written (the debug log tells why)\n", what);
    return 1;
}

bool refuseSameFile(std::string const &a, std::string const &b)
{
    if (!Vrix::VrixSameFile(a, b))
        return false;
    std::fprintf(stderr, "vrix: %s is the source file itself\n", b.c_str());
    return true;
}

int copyCommand(int argc, char **argv)
{
    if (argc < 4)
        return editUsage();
    std::string const src = argv[2], dst = argv[3];
    std::uint32_t from = 0, to = local::kNoTime;
    Vrix::VrixCompressor_t codec = Vrix::eNoCompression;
    long quality = -1;
    for (int i = 4; i < argc; i += 2) {
        if (i + 1 >= argc)
            return editUsage();
        std::string const opt = argv[i];
        char const *value = argv[i + 1];
        if (opt == "--from") {
            if (!parseTime("--from", value, from))
                return 2;
        } else if (opt == "--to") {
            if (!parseTime("--to", value, to))
                return 2;
        } else if (opt == "--codec") {
            std::string const c = value;
            if (c == "none")
                codec = Vrix::eNoCompression;
            else if (c == "mjpg")
                codec = Vrix::eFFmpegMJPEG;
            else if (c == "fmp4")
                codec = Vrix::eFFmpegMPEG4;
            else {
                std::fprintf(stderr, "vrix: --codec: none, mjpg or fmp4, not %s\n", value);
                return 2;
            }
        } else if (opt == "--quality") {
            if (!parseNumber(value, 0, 100, quality)) {
                std::fprintf(stderr, "vrix: --quality: a number from 0 to 100, not %s\n", value);
                return 2;
            }
        } else {
            return editUsage();
        }
    }
    if (quality < 0)
        quality = codec == Vrix::eFFmpegMPEG4 ? 68 : 80;
    if (refuseSameFile(src, dst))
        return 1;
    if (to != local::kNoTime && from > to) {
        std::fprintf(stderr, "vrix: --from lies after --to\n");
        return 1;
    }
    InterruptGuard interrupt;
    bool ok;
    {
        Progress progress;
        ok = Vrix::CopyVRIX(dst, src, from, to, codec, static_cast<std::uint32_t>(quality), &cancelled,
                            [&progress](float p) { progress(p); });
    }
    return finish("copy", ok);
}

int appendCommand(int argc, char **argv)
{
    if (argc != 4)
        return editUsage();
    std::string const src = argv[2], dst = argv[3];
    if (refuseSameFile(src, dst))
        return 1;
    if (!Vrix::VrixAppendFilesOk(dst, src)) {
        std::fprintf(stderr, "vrix: %s cannot be appended to %s: one cannot be opened, or only one has MPEG-4 "
                             "video\n",
                     src.c_str(), dst.c_str());
        return 1;
    }
    InterruptGuard interrupt;
    bool ok;
    {
        Progress progress;
        ok = Vrix::AppendVRIX(dst, src, &cancelled, [&progress](float p) { progress(p); });
    }
    return finish("append", ok);
}

int splitCommand(int argc, char **argv)
{
    if (argc < 4)
        return editUsage();
    std::string const src = argv[2], out = argv[3];
    std::uint32_t from = 0, to = local::kNoTime;
    std::vector<unsigned short> streams;
    bool chosen = false;
    for (int i = 4; i < argc; i += 2) {
        if (i + 1 >= argc)
            return editUsage();
        std::string const opt = argv[i];
        if (opt == "--from") {
            if (!parseTime("--from", argv[i + 1], from))
                return 2;
        } else if (opt == "--to") {
            if (!parseTime("--to", argv[i + 1], to))
                return 2;
        } else if (opt == "--streams") {
            if (!parseStreams(argv[i + 1], streams))
                return 2;
            chosen = true;
        } else {
            return editUsage();
        }
    }
    if (refuseSameFile(src, out))
        return 1;
    if (to != local::kNoTime && from > to) {
        std::fprintf(stderr, "vrix: --from lies after --to\n");
        return 1;
    }
    if (!chosen) {
        Vrix::CVRIXFile file(src.c_str(), Vrix::eReadOnly, nullptr);
        for (std::uint16_t id : file.GetActiveStreams())
            streams.push_back(id);
    }
    InterruptGuard interrupt;
    bool ok;
    {
        Progress progress;
        ok = Vrix::SplitVRIX(src, out, streams, from, to, &cancelled, [&progress](float p) { progress(p); });
    }
    return finish("split", ok);
}

} // namespace

int RunEditCommand(int argc, char **argv)
{
    if (argc < 2)
        return -1;
    std::string const cmd = argv[1];
    if (cmd != "copy" && cmd != "append" && cmd != "split")
        return -1;
    try {
        if (cmd == "copy")
            return copyCommand(argc, argv);
        if (cmd == "append")
            return appendCommand(argc, argv);
        return splitCommand(argc, argv);
    } catch (Vrix::VrixError const &e) {
        std::fprintf(stderr, "\nvrix: %s: error %d: %s\n", cmd.c_str(), static_cast<int>(e.m_code),
                     e.m_message.c_str());
        return 1;
    } catch (std::exception const &e) {
        std::fprintf(stderr, "\nvrix: %s: %s\n", cmd.c_str(), e.what());
        return 1;
    }
}
