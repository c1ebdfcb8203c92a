/*
 * Runs the commands that write recordings. Copy, append and split first refuse a destination that
 * is the source itself and a source that does not open, then hand the work to the container tools
 * with a cancel callback and a Progress. Copy, split and make-example write through WriteNewFile,
 * whose callback gets the path to write and answers whether it worked. Append changes its
 * destination in place, so it does its own cancel handling and picks its own exit status.
 */
#include "tools/VrixEdit.h"

#include "container/format/MetadataMap.h"
#include "container/format/VRIXFileBase.h"
#include "container/format/VrixError.h"
#include "container/tools/VrixTools.h"
#include "core/DebugOutput.h"
#include "core/NoTime.h"
#include "tools/Cancel.h"
#include "tools/PendingOutput.h"
#include "tools/VrixExample.h"
#include "tools/VrixMessages.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using vrixtool::kExitFailed;
using vrixtool::kExitUsage;
using vrixtool::ParsedArgs;
using vrixtool::Refuse;

namespace {

constexpr std::uint32_t kToTheEnd = local::kNoTime;  // a range to the end of the recording

// Percent on one line of standard error, written only when the whole number changes.
class Progress
{
public:
    void operator()(float percent)
    {
        // The fraction is cut off, so 41.2 and 41.9 print 41 once. The carriage return below
        // overwrites the same line.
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
        // Ends the percent line so that the next message starts on a line of its own. A Progress
        // must therefore be destroyed before its command reports a result.
        if (m_shown)
            std::fprintf(stderr, "\n");
    }

private:
    int m_last = -1;
    bool m_shown = false;
};

// A plain function, so that its address can be passed to the container tools as their cancel
// callback.
bool cancelled() { return vrixtool::Cancelled(); }

// --from and --to; false after the refusal was said.
bool parseRange(ParsedArgs const &a, std::uint32_t &from, std::uint32_t &to, int &status)
{
    // The defaults cover the whole recording, so an option that is not given needs no handling
    // later.
    from = 0;
    to = kToTheEnd;
    for (char const *name : {"from", "to"}) {
        if (!a.Has(name))
            continue;
        // The first letter picks the target: "from" fills from, and a name with another initial
        // fills to.
        if (!vrixtool::ParseTime(a.Value(name), name[0] == 'f' ? from : to)) {
            status = Refuse(a, "--%s: not a time (h:mm:ss or h:mm:ss.mmm): \"%s\"", name, a.Value(name).c_str());
            return false;
        }
    }
    // Equal times pass. Without --to there is no order to check.
    if (to != kToTheEnd && from > to) {
        status = Refuse(a, "--from lies after --to");
        return false;
    }
    return true;
}

// True means refused and already reported, the opposite sense of readable and parseRange.
bool refuseSameFile(ParsedArgs const &a, std::string const &src, std::string const &dst)
{
    if (!Vrix::VrixSameFile(src, dst))
        return false;
    std::fprintf(stderr, "vrix %s: %s is the source file itself\n", a.command->name, dst.c_str());
    return true;
}

// Says why a source cannot be read; true when it can.
bool readable(ParsedArgs const &a, std::string const &path)
{
    // The probe is opened only to see whether the constructor throws, and is closed again at once.
    try {
        Vrix::CVRIXFile probe(path.c_str(), Vrix::eReadOnly, nullptr);
        return true;
    } catch (Vrix::VrixError const &e) {
        std::fprintf(stderr, "vrix %s: %s %s (error %d)\n", a.command->name, path.c_str(),
                     VrixErrorWords(static_cast<int>(e.m_code)).c_str(), static_cast<int>(e.m_code));
        return false;
    }
}

// The copy leaves out a stream whose header does not read; the user hears of it here.
void tellMalformedHeaders(ParsedArgs const &a, std::string const &path)
{
    Vrix::CVRIXFile file(path.c_str(), Vrix::eReadOnly, nullptr);
    for (std::uint16_t id : file.GetActiveStreams()) {
        ManagedBufferPtrType const header = file.GetStreamHeader(id);
        // The try stands inside the loop so that one malformed header does not hide those of later
        // streams.
        try {
            // The map is built only for the error its parsing throws. An empty header does not
            // count as malformed.
            if (!header.empty())
                Vrix::MetadataMap map(header);
        } catch (Vrix::VrixError const &) {
            std::fprintf(stderr, "vrix %s: stream %u of %s has a malformed header; it is left out\n", a.command->name,
                         id, path.c_str());
        }
    }
}

bool parseStreams(ParsedArgs const &a, std::vector<unsigned short> &out, int &status)
{
    std::string const &s = a.Value("streams");
    std::size_t at = 0;
    // The <= lets a trailing comma count: "3," yields "3" and then an empty item, which goes to
    // ParseNumber and is not dropped silently. Repeated ids are kept in the order given.
    while (at <= s.size()) {
        std::size_t const comma = s.find(',', at);
        std::string const item = s.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        long v = 0;
        if (!vrixtool::ParseNumber(item, 0, 253, v)) {
            status = Refuse(a, "--streams: not a stream id from 0 to 253: \"%s\"", item.c_str());
            return false;
        }
        out.push_back(static_cast<unsigned short>(v));
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }
    return true;
}

}  // namespace

int CopyCommand(ParsedArgs const &a)
{
    std::string const &src = a.operands[0], &dst = a.operands[1];
    int status = kExitUsage;
    std::uint32_t from, to;
    if (!parseRange(a, from, to, status))
        return status;
    Vrix::VrixCompressor_t codec = Vrix::eNoCompression;
    if (a.Has("codec")) {
        std::string const &c = a.Value("codec");
        if (c == "mjpg")
            codec = Vrix::eFFmpegMJPEG;
        else if (c == "qe10")
            codec = Vrix::eQeltaMPEG4;
        else if (c == "fmp4")
            codec = Vrix::eFFmpegMPEG4;
        else if (c != "none")
            return Refuse(a, "--codec: none, mjpg, fmp4 or qe10, not \"%s\"", c.c_str());
    }
    // The default depends on the codec, so it is set after --codec was read. ParseNumber keeps a
    // given value within 0 to 100, which makes the later cast to unsigned harmless.
    long quality = codec == Vrix::eFFmpegMPEG4 ? 68 : 80;
    if (a.Has("quality") && !vrixtool::ParseNumber(a.Value("quality"), 0, 100, quality))
        return Refuse(a, "--quality: a number from 0 to 100, not \"%s\"", a.Value("quality").c_str());
    if (refuseSameFile(a, src, dst))
        return kExitFailed;
    // This must come before tellMalformedHeaders, which opens the source again and does not catch
    // the error of a failed open.
    if (!readable(a, src))
        return kExitFailed;
    tellMalformedHeaders(a, src);
    return vrixtool::WriteNewFile(a, dst, [&](std::string const &temp) {
        // Living inside the callback, the Progress ends its line before WriteNewFile gets the
        // answer.
        Progress progress;
        return Vrix::CopyVRIX(temp, src, from, to, codec, static_cast<std::uint32_t>(quality), &cancelled,
                              [&progress](float p) { progress(p); });
    });
}

int AppendCommand(ParsedArgs const &a)
{
    std::string const &src = a.operands[0], &dst = a.operands[1];
    if (refuseSameFile(a, src, dst))
        return kExitFailed;
    if (!readable(a, src) || !readable(a, dst))
        return kExitFailed;
    // Both with MPEG-4 video or both without it pass; a mixed pair is turned away before the
    // destination is touched.
    if (Vrix::VrixIsVideoCompressed(src) != Vrix::VrixIsVideoCompressed(dst)) {
        std::fprintf(stderr, "vrix append: only one of %s and %s has MPEG-4 video; %s is left as it was\n",
                     src.c_str(), dst.c_str(), dst.c_str());
        return kExitFailed;
    }
    vrixtool::CancelGuard guard;
    bool ok;
    {
        // The inner block destroys the Progress, and so ends its line, before the messages below.
        Progress progress;
        ok = Vrix::AppendVRIX(dst, src, &cancelled, [&progress](float p) { progress(p); });
    }
    // Asked before ok, so a cancelled run is reported as cancelled whatever AppendVRIX returned.
    if (vrixtool::Cancelled()) {
        std::fprintf(stderr, "vrix append: cancelled; the packets appended so far stay in %s\n", dst.c_str());
        return vrixtool::CancelExitStatus();
    }
    if (!ok) {
        std::fprintf(stderr, "vrix append: failed, not everything could be appended to %s (the debug log tells why)\n",
                     dst.c_str());
        return kExitFailed;
    }
    return 0;
}

int SplitCommand(ParsedArgs const &a)
{
    std::string const &src = a.operands[0], &out = a.operands[1];
    int status = kExitUsage;
    std::uint32_t from, to;
    if (!parseRange(a, from, to, status))
        return status;
    std::vector<unsigned short> streams;
    if (a.Has("streams") && !parseStreams(a, streams, status))
        return status;
    if (refuseSameFile(a, src, out))
        return kExitFailed;
    if (!readable(a, src))
        return kExitFailed;
    // Without --streams the active streams of the source are listed one by one, since SplitVRIX is
    // given explicit ids. The open relies on readable having passed.
    if (!a.Has("streams")) {
        Vrix::CVRIXFile file(src.c_str(), Vrix::eReadOnly, nullptr);
        for (std::uint16_t id : file.GetActiveStreams())
            streams.push_back(id);
    }
    return vrixtool::WriteNewFile(a, out, [&](std::string const &temp) {
        Progress progress;
        return Vrix::SplitVRIX(src, temp, streams, from, to, &cancelled, [&progress](float p) { progress(p); });
    });
}

int MakeExampleCommand(ParsedArgs const &a)
{
    // WriteExampleRecording answers 0 for success, while the callback must answer true.
    int const status = vrixtool::WriteNewFile(
        a, a.operands[0], [](std::string const &temp) { return WriteExampleRecording(temp.c_str()) == 0; });
    // Prints the name as CompleteFileName completes it, which can differ from the operand typed.
    if (status == 0)
        std::printf("wrote %s\n", Vrix::CVRIXFile::CompleteFileName(a.operands[0].c_str()).c_str());
    return status;
}
