// vrix: looks into, checks, repairs and makes ".vrix" container files.
#include "container/format/MetadataMap.h"
#include "container/format/OpenFileEvents.h"
#include "container/format/VRIXFileBase.h"
#include "container/format/VRIXLevel1Chunk.h"
#include "container/format/VrixError.h"
#include "container/format/VrixPacket.h"
#include "core/DebugOutput.h"
#include "core/DebugSink.h"
#include "core/NoTime.h"
#include "tools/VrixAudio.h"
#include "tools/VrixBroadcast.h"
#if QELTA_VRIX_CAMERA
#include "tools/VrixCamera.h"
#endif
#if QELTA_VRIX_CAPTURE
#include "tools/VrixCapture.h"
#endif
#include "tools/VrixDirectory.h"
#include "tools/VrixEdit.h"
#include "tools/ToolOptions.h"
#include "tools/VrixExample.h"
#include "tools/VrixMessages.h"
#include "tools/VrixPlay.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using local::kNoTime;

// Tells of the scan and its progress on standard error (standard output holds the results);
// never refuses.
class ConsoleRepair : public COpenFileEventsCallback
{
public:
    // With quiet set, both texts are held back but the flags are still recorded. repairFile relies
    // on this: its first, read-only pass stays silent, and a scan of a file without an index is
    // announced once, by the second open.
    explicit ConsoleRepair(bool quiet = false) : m_quiet(quiet) {}
    bool ConfirmRepair(std::uint32_t seconds) override
    {
        if (!m_quiet)
            std::fprintf(stderr, "the file has no valid index: scanning it (estimate %u s)\n", seconds);
        // Set even when quiet, because check and repairFile read it after opening as the sign that
        // the file had no valid index.
        m_asked = true;
        return true;
    }
    bool ReportRepairProgress(std::uint32_t done, std::uint32_t total) override
    {
        // The carriage return makes each report overwrite the one before, so the cursor stays on
        // that line until EndLine ends it.
        if (!m_quiet)
            std::fprintf(stderr, "\r  %u of %u KiB", done, total);
        m_reported = true;
        return true;
    }
    // Call it once the scan is over and before printing anything else, or the next text runs on
    // from the progress line. It prints nothing when no progress was shown, so it may be called
    // after every open.
    void EndLine() const
    {
        if (m_reported && !m_quiet)
            std::fprintf(stderr, "\n");
    }
    bool m_quiet;
    bool m_asked = false;
    bool m_reported = false;
};

typedef Vrix::CVRIXLevel1Chunk<Vrix::VrixFileIO> FileChunk;

// The chunk of a container file, opened as the container file would open it.
std::unique_ptr<FileChunk> openChunk(char const *path, Vrix::ReadWriteFlag mode, COpenFileEventsCallback *events)
{
    // The name is completed by the same function the container class offers, so a path typed in
    // short form leads to the same file here as there.
    std::string const name = Vrix::CVRIXFile::CompleteFileName(path);
    // The chunk is owned before the two init calls, so an exception from either of them frees it.
    std::unique_ptr<FileChunk> chunk(new FileChunk(mode));
    chunk->InitFile(name.c_str(), mode);
    // The callback is handed over only here, so the question about a missing index comes after
    // InitFile has been given the file. Callers look at m_asked as soon as openChunk returns.
    chunk->InitChunk(mode, events);
    return chunk;
}

// What the index of an opened chunk lets a reader have.
struct Health
{
    std::vector<Vrix::IndexedPacketFault> faults;
    bool headerLengthWrong = false;
    std::uint32_t readable = 0;   // packets other than stream headers that read as indexed
    std::size_t streams = 0;

    // A missing index does not count as damage; that is known only from ConsoleRepair::m_asked,
    // and callers must look at both.
    bool Damaged() const { return headerLengthWrong || !faults.empty(); }
};

// Starts from the sample counts the index claims for the active streams and takes off one for each
// faulty packet among them. It judges whatever index the chunk holds at the moment, so repairFile
// can call it before and after a rebuild and compare the two results.
Health examine(FileChunk &chunk)
{
    Health h;
    h.faults = chunk.CheckIndexedPackets();
    h.headerLengthWrong = chunk.HeaderLengthIsWrong();
    std::vector<std::uint16_t> const streams = chunk.GetActiveStreams();
    h.streams = streams.size();
    for (std::uint16_t s : streams)
        h.readable += chunk.GetNumSamples(s);
    // Only a fault with a time, in a stream up to 253, lowers the count; others stay in faults and
    // still mean damage. With streams of 100 and 40 samples, one fault at 2000 ms in stream 3 and
    // one in stream 254, readable is 139. The test for more than 0 keeps the unsigned count from
    // wrapping round to 4294967295.
    for (Vrix::IndexedPacketFault const &f : h.faults)
        if (f.stream <= 253 && f.time != kNoTime && h.readable > 0)
            --h.readable;
    return h;
}

// Tries the header as a metadata map and gives "key=value" pairs joined by commas; a value that is
// not a string shows only its length, as in "key=4 bytes". A header that does not parse is no
// error here: the VrixError is caught and the size is given instead.
std::string describeHeader(ManagedBufferPtrType const &header)
{
    if (header.m_size == 0)
        return "(no header)";
    try {
        Vrix::MetadataMap map(header);
        // Lives inside the try block, so text gathered before a later entry throws is dropped and
        // the result is either the whole map or the plain size.
        std::string out;
        for (auto const &entry : map) {
            std::string text;
            if (entry.second.GetValueType() == Vrix::KLVValue::eString) {
                entry.second.ExtractValue(text);
            } else {
                text = std::to_string(entry.second.GetLength()) + " bytes";
            }
            if (!out.empty())
                out += ", ";
            out += entry.first + "=" + text;
        }
        return out.empty() ? "(empty map)" : out;
    } catch (Vrix::VrixError const &) {
        return std::to_string(header.m_size) + " bytes";
    }
}

// Splits milliseconds into seconds and a fraction padded to three digits: 90500 gives "90.500 s"
// and 61005 gives "61.005 s". The padding matters, since 61005 would otherwise read "61.5 s".
// kNoTime is tested first so that it does not print as a huge time.
std::string timeText(std::uint32_t ms)
{
    if (ms == kNoTime)
        return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%u.%03u s", ms / 1000, ms % 1000);
    return buf;
}

int info(char const *path, COpenFileEventsCallback *repair)
{
    Vrix::CVRIXFile file(path, Vrix::eReadOnly, repair);
    std::printf("%s\n", file.GetFilename().c_str());
    std::printf("  duration %s, header flag %u\n", timeText(file.GetPresentationDuration()).c_str(),
                file.GetChunkHeaderFlags());
    // The times, sizes and flags of a stream are parallel arrays: the same position in each means
    // the same packet. Entries whose time is kNoTime are left out of the byte total, the
    // independent count and the first time.
    for (std::uint16_t s : file.GetActiveStreams()) {
        std::vector<std::uint32_t> times = file.GetStreamPresentationTimes(s);
        std::vector<std::uint32_t> sizes = file.GetStreamPacketSizes(s);
        std::vector<std::uint8_t> flags = file.GetStreamPacketFlags(s);
        std::uint64_t bytes = 0;
        std::size_t independent = 0;
        // Bounded by the shorter array, so lists of unequal length are never read past their end.
        for (std::size_t i = 0; i < sizes.size() && i < times.size(); ++i)
            if (times[i] != kNoTime)
                bytes += sizes[i];
        // A packet counts as independent when its flags are exactly 0.
        for (std::size_t i = 0; i < flags.size() && i < times.size(); ++i)
            if (times[i] != kNoTime && flags[i] == 0)
                ++independent;
        // Searches for the smallest time instead of taking the first entry, which may have no
        // time. kNoTime also stands for "none found yet", so a stream without timed packets prints
        // "-".
        std::uint32_t first = kNoTime;
        for (std::uint32_t t : times)
            if (t != kNoTime && (first == kNoTime || t < first))
                first = t;
        std::printf("  stream %3u: %u packets (%zu independent), %" PRIu64 " bytes, %s to %s; %s\n", s,
                    file.GetNumSamples(s), independent, bytes, timeText(first).c_str(),
                    timeText(file.GetStreamLastPacketTime(s)).c_str(),
                    describeHeader(file.GetStreamHeader(s)).c_str());
    }
    PrintVrixDirectory(path, stdout);
    return 0;
}

// A negative onlyStream lists every stream. Damaged packets go to standard error and the rest are
// still listed, but a single one makes the exit status 1.
int list(char const *path, int onlyStream)
{
    Vrix::CVRIXFile file(path, Vrix::eReadOnly, nullptr);
    if (onlyStream >= 0) {
        // Switches sequential reading on for the wanted stream and off for the other active ones;
        // an id the file does not have leaves them all off.
        for (std::uint16_t s : file.GetActiveStreams())
            file.SetStreamSequentialAccess(s, s == onlyStream);
        // Goes back to the start after the selection has changed, so the listing begins at time 0
        // under the new choice.
        file.SeekToPresentationTime(0, false);
    }
    std::printf("%6s %12s %8s %5s %9s\n", "stream", "time", "duration", "flags", "bytes");
    std::uint32_t damaged = 0;
    while (!file.EndOfPresentation()) {
        // Taken before the read, because when GetNextPacket throws there is no packet left to ask
        // for its time.
        std::uint32_t const time = file.PeekNextPacketTime();
        Vrix::VrixPacketPtr p;
        try {
            p = file.GetNextPacket();
        } catch (Vrix::VrixError const &e) {
            // The packet is passed over; the listing goes on with the next one.
            std::fprintf(stderr, "vrix: %s: damaged packet at %s: error %d: %s\n", file.GetFilename().c_str(),
                         timeText(time).c_str(), static_cast<int>(e.m_code), e.m_message.c_str());
            ++damaged;
            continue;
        }
        // An empty pointer is not counted as damage; the loop simply asks again whether the
        // presentation has ended.
        if (!p)
            continue;
        std::printf("%6u %12s %8u %5u %9u\n", p->GetStreamID(), timeText(p->GetPresentationTime()).c_str(),
                    p->GetDuration(), p->GetPacketFlags(), p->GetPayloadSize());
    }
    return damaged ? 1 : 0;
}

// Exit 1 when an indexed packet or the header length is damaged; a missing index, rebuilt in
// memory, is reported in the text (the packets are all there: 'vrix repair' writes the index).
int check(char const *path)
{
    ConsoleRepair repair;
    std::unique_ptr<FileChunk> chunk = openChunk(path, Vrix::eReadOnly, &repair);
    // Must come before the results, so that they start on a line of their own on a terminal
    // showing both outputs.
    repair.EndLine();
    Health const h = examine(*chunk);
    std::string const name = chunk->GetIOFileName();
    for (Vrix::IndexedPacketFault const &f : h.faults)
        std::printf("  damaged packet: stream %u, time %s, offset %" PRIu64 ": error %d: %s\n", f.stream,
                    timeText(f.time).c_str(), f.offset, static_cast<int>(f.code), f.message.c_str());
    if (h.headerLengthWrong)
        std::printf("  damaged chunk header: the header length does not lead to the first packet\n");
    // The first case that holds gives the text: after a rebuild in memory the verdict speaks of
    // the rebuild even if packets are damaged, while the exit status follows Damaged() alone. A
    // wrong header length counts as one more item, so two faulty packets and a wrong length give
    // ", 3 damaged".
    std::string verdict;
    if (repair.m_asked)
        verdict = " (index rebuilt in memory; 'vrix repair' writes it)";
    else if (h.Damaged())
        verdict = ", " + std::to_string(h.faults.size() + (h.headerLengthWrong ? 1 : 0)) +
                  " damaged ('vrix repair' rebuilds the index)";
    else
        verdict = ", index intact";
    std::printf("%s: %zu streams, %u packets readable%s\n", name.c_str(), h.streams, h.readable, verdict.c_str());
    return h.Damaged() ? 1 : 0;
}

// Rebuilds the index by the scan when it is missing or names a damaged packet; never writes one
// that finds fewer readable packets than the index had.
int repairFile(char const *path)
{
    // Works in two passes. The first opens read-only and tries the rebuild in memory, so a result
    // worse than the present index is refused before the file is opened for writing. The second
    // opens for modification and does the work again for good.
    ConsoleRepair quiet(true);
    Health before;
    {
        // The inner block ends this chunk's life before the same file is opened again for
        // modification below.
        std::unique_ptr<FileChunk> chunk = openChunk(path, Vrix::eReadOnly, &quiet);
        // Not asked means the file had an index, which can be judged and compared. When it had
        // none, there is nothing to lose and the code goes straight to the second pass.
        if (!quiet.m_asked) {
            before = examine(*chunk);
            if (!before.Damaged()) {
                std::printf("index intact; nothing to do\n");
                return 0;
            }
            // Replaces the index of this read-only chunk, which is why the old state was stored in
            // before first.
            chunk->RebuildIndexByScan(nullptr);
            Health const scanned = examine(*chunk);
            // The scan must find at least as many readable packets as the old index gave, and none
            // of them faulty. If the index gave 500, a scan with 500 passes and one with 499 is
            // refused with exit status 1. The header length is not part of this test.
            if (scanned.readable < before.readable || !scanned.faults.empty()) {
                std::fprintf(stderr,
                             "vrix: %s: the scan finds %u readable packets, the index %u: the index is left as it "
                             "is\n",
                             chunk->GetIOFileName().c_str(), scanned.readable, before.readable);
                return 1;
            }
        }
    }
    ConsoleRepair repair;
    std::unique_ptr<FileChunk> chunk = openChunk(path, Vrix::eModify, &repair);
    // If the question was asked, opening has already scanned the file, and a second scan would
    // only repeat the work. The explicit rebuild is for an index that is there but damaged.
    if (!repair.m_asked)
        chunk->RebuildIndexByScan(nullptr);
    repair.EndLine();
    // Closed by hand and not left to the destructor, so that an exception from closing reaches
    // main before success is reported.
    chunk->CloseChunk();
    std::printf("index rebuilt and written\n");
    return 0;
}

// Takes the first operand without checking, as the other handlers here do: the operand counts in
// the command table are what guarantee it, through ParseCommandLine.
int infoCommand(vrixtool::ParsedArgs const &a)
{
    char const *path = a.operands[0].c_str();
    if (a.Has("json"))
        return PrintVrixInfoJson(path);
    return info(path, nullptr);
}

int listCommand(vrixtool::ParsedArgs const &a)
{
    // Stays -1 when no STREAM is given, which list takes as all streams. ParseNumber is given the
    // limits 0 and 253, so the cast to int loses nothing; "254" is refused.
    long stream = -1;
    if (a.operands.size() == 2 && !vrixtool::ParseNumber(a.operands[1], 0, 253, stream))
        return vrixtool::Refuse(a, "STREAM: a stream id from 0 to 253, not \"%s\"", a.operands[1].c_str());
    return list(a.operands[0].c_str(), static_cast<int>(stream));
}

int checkCommand(vrixtool::ParsedArgs const &a) { return check(a.operands[0].c_str()); }
int repairCommand(vrixtool::ParsedArgs const &a) { return repairFile(a.operands[0].c_str()); }

using vrixtool::CommandSpec;
using vrixtool::OptionSpec;

// Shared by the commands that write a new file, so the option has the same name, letter and help
// in each of them. An option row holds the long name, the short letter or 0, the name of its value
// or null for a plain switch, and the help text.
OptionSpec const kForce = {"force", 'y', nullptr, "replaces an existing output file"};
OptionSpec const kFrom = {"from", 0, "TIME", "where the range starts (default the start)"};
OptionSpec const kTo = {"to", 0, "TIME", "where the range ends (default the end)"};

// The single list behind both the help text and the lookup in main. It is built at the first call
// and lives until the program ends, so main may keep a pointer into it.
std::vector<CommandSpec> const &Commands()
{
    // A row holds the name, the operands as shown in the help, the least and greatest number of
    // operands, the summary, the options and the handler. A row left out by its #if is missing
    // from the help and is refused as an unknown command.
    static std::vector<CommandSpec> const commands = {
        {"info", "FILE", 1, 1, "streams, packet counts, times and the stream directory",
         {{"json", 0, nullptr, "as one JSON document"}}, infoCommand},
        {"list", "FILE [STREAM]", 1, 2, "packets in presentation order, of every stream or of one", {},
         listCommand},
        {"check", "FILE", 1, 1, "opens read-only; exits 1 when a packet or the header is damaged", {}, checkCommand},
        {"repair", "FILE", 1, 1, "rebuilds a damaged file's index and writes it", {}, repairCommand},
        {"make-example", "FILE", 1, 1, "writes a small example recording", {kForce}, MakeExampleCommand},
        {"copy", "SRC DEST", 2, 2, "copies a time range, re-compressing the lens video if asked",
         {kFrom, kTo, {"codec", 0, "none|mjpg|fmp4|qe10", "re-compresses the lens video (default none)"},
          {"quality", 0, "N", "quality of the re-compression, 0 to 100"}, kForce},
         CopyCommand},
        {"append", "SRC DEST", 2, 2, "appends SRC's packets after the end of DEST", {}, AppendCommand},
        {"split", "SRC OUT", 2, 2, "writes a time range of chosen streams to a new file",
         {{"streams", 0, "ID,...", "the streams to keep (default all)"}, kFrom, kTo, kForce}, SplitCommand},
        {"broadcast", "FILE GROUP:PORT", 2, 2, "sends the lens images live on a multicast group at the frame rate",
         {{"adapter", 0, "NAME", "the interface or local address to send from (default the host's)"},
          {"loop", 0, nullptr, "starts over at the end, numbering on; until Ctrl-C"}},
         BroadcastCommand},
#if QELTA_VRIX_CAMERA
        {"camera", "list | grab DIR", 1, 2,
         "list: a line \"KIND INDEX present|absent [SERIAL]\" per camera the camera library found "
         "(HOTLINK, FIREWIRELITE, FIREWIREPRO); grab: writes what the first newer camera delivers into DIR: every "
         "lens image, header included, as frameNNNNN_lensL_planeP.jpg, and the head's calibration as "
         "calibration.txt; a line \"frame SEQ MS\" per frame",
         {{"frames", 0, "N", "frames to grab (default 1)"}},
         CameraCommand},
#endif
#if QELTA_VRIX_AUDIO
        {"audio", "list | record OUT", 1, 2,
         "lists the sound capture devices, or records one into a wave file until Ctrl-C or --seconds",
         {{"device", 0, "NAME", "the device to record, as list shows it"},
          {"format", 0, "RATE,BITS,CHANNELS", "the capture format (default 8000,8,1)"},
          {"seconds", 0, "S", "stops after S seconds of sound"},
          {"voice", 0, "SQUELCH", "writes only stretches of voice, by the voice filter at that squelch (3 to 10)"},
          kForce},
         AudioCommand},
#endif
#if QELTA_VRIX_CAPTURE
        {"capture", "OUT", 1, 1,
         "records the camera (or an older capture file) into OUT, a .vrix or .oxc file; a line \"frame N MS\" once a "
         "frame is in the file",
         {{"camera", 0, "pro|hotlink|firewire|oxc:FILE", "the camera to record (default pro)"},
          {"frames", 0, "N", "stops after N frames (default: until Ctrl-C)"},
          {"gps", 0, "LAT,LON", "the position written with every frame"},
          {"attitude", 0, "H,P,B", "the attitude written with every frame"},
          {"preview", 0, "DIR", "writes every eighth frame's preview view into DIR as previewNNNNN.bmp"},
          {"log", 0, "FILE", "the log of an .oxc recording"},
          {"audio", 0, nullptr, "records the voice of the first sound capture device beside the frames (.vrix)"}},
         CaptureCommand},
#endif
#if QELTA_VRIX_PLAY
        {"play", "FILE|URL", 1, 1,
         "plays a file or a qeltakv://ADAPTER:GROUP:PORT broadcast through the display engine, a line \"frame N MS\" "
         "per frame shown",
         {{"seek-frame", 0, "N", "the frame to start from (default 0)"},
          {"reverse", 0, nullptr, "plays backwards"},
          {"frames", 0, "N", "stops after N frames (at least 1)"},
          {"bmp", 0, "DIR", "writes every lens image shown into DIR as .bmp"},
          {"capture", 0, "DIR", "draws the view through Direct3D off the screen and writes each frame's as .png into DIR"},
          {"avi", 0, "OUT", "draws the view through Direct3D off the screen and writes the frames after the sought one into the AVI movie OUT"},
          {"avi-codec", 0, "raw|mjpg", "the movie's codec: uncompressed or Motion JPEG at 80 (default mjpg)"}},
         PlayCommand},
#endif
    };
    return commands;
}

// The caller picks the stream: standard output when help was asked for, standard error when the
// command is missing.
void usage(std::FILE *out)
{
    std::fprintf(out, "usage: vrix COMMAND [OPTION...] OPERAND...\n"
                      "       vrix --help | --version | COMMAND --help\n"
                      "Looks into, checks, repairs, edits and plays \".vrix\" container files.\n\n");
    for (CommandSpec const &c : Commands())
        std::fprintf(out, "  %-12s %-16s %s\n", c.name, c.operands, c.summary);
    std::fprintf(out, "\nTIME is h:mm:ss with an optional fraction (0:01:30.5). Results go to standard output,\n"
                      "progress and messages to standard error. Ctrl-C (or SIGTERM, SIGHUP) cancels.\n"
                      "Exit status: 0 done, 1 failed, 2 command line refused, 128+N cancelled by signal N.\n");
}

} // namespace

// Handles the calls that need no command first, then finds the table row, parses the rest against
// it and runs the handler. The handler's return value becomes the exit status, so check can report
// damage with 1 without throwing.
int main(int argc, char **argv)
{
    if (argc < 2) {
        usage(stderr);
        return vrixtool::kExitUsage;
    }
    std::string const cmd = argv[1];
    if (cmd == "--help" || cmd == "-h") {
        usage(stdout);
        return 0;
    }
    if (cmd == "--version") {
        std::printf("vrix %s\n", QELTA_VERSION);
        return 0;
    }
    CommandSpec const *command = nullptr;
    for (CommandSpec const &c : Commands())
        if (cmd == c.name)
            command = &c;
    if (!command) {
        std::fprintf(stderr, "vrix: unknown command \"%s\" (see 'vrix --help')\n", cmd.c_str());
        return vrixtool::kExitUsage;
    }
    vrixtool::ParsedArgs args;
    // Shifted by one so that the command name takes the place of the program name: "vrix list
    // a.vrix 3" is passed on as the three words "list", "a.vrix" and "3". A result of 0 or more is
    // an exit status and ends the program here; a negative one means the command should run.
    int const parsed = vrixtool::ParseCommandLine(*command, argc - 1, argv + 1, args);
    if (parsed >= 0)
        return parsed;
    SetVerbose(args.Has("verbose"));
    try {
        // Errors that end a command arrive here as exceptions. Those that should not end it are
        // caught further down, such as a damaged packet in list or an unreadable header in
        // describeHeader.
        return command->run(args);
    } catch (Vrix::VrixError const &e) {
        // The error's own text goes to the log; the user reads what failed in words.
        displayDebugString("vrix %s: VrixError %d: %s\n", cmd.c_str(), static_cast<int>(e.m_code),
                           e.m_message.c_str());
        std::fprintf(stderr, "vrix %s: %s\n", cmd.c_str(), DescribeVrixError(e, args).c_str());
        return vrixtool::kExitFailed;
    } catch (std::exception const &e) {
        std::fprintf(stderr, "vrix %s: %s\n", cmd.c_str(), e.what());
        return vrixtool::kExitFailed;
    }
}
