// vrix: looks into, checks, repairs and makes ".vrix" container files.
#include "container/format/MetadataMap.h"
#include "container/format/OpenFileEvents.h"
#include "container/format/VRIXFileBase.h"
#include "container/format/VrixError.h"
#include "container/format/VrixPacket.h"
#include "tools/VrixDirectory.h"
#include "tools/VrixExample.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

const std::uint32_t kNoTime = 0xFFFFFFFFu;

int usage()
{
    std::fprintf(stderr,
                 "usage: vrix info [--json] FILE   streams, packet counts, times and the stream directory\n"
                 "       vrix list FILE [STREAM]   packets in presentation order\n"
                 "       vrix check FILE           opens read-only; a damaged index is rebuilt in memory\n"
                 "       vrix repair FILE          rebuilds a damaged file's index and writes it\n"
                 "       vrix make-example FILE    writes a small example recording\n");
    return 2;
}

// Prints repair progress on one line; never refuses.
class ConsoleRepair : public COpenFileEventsCallback
{
public:
    bool ConfirmRepair(std::uint32_t seconds) override
    {
        std::printf("the file has no valid index: scanning it (estimate %u s)\n", seconds);
        m_asked = true;
        return true;
    }
    bool ReportRepairProgress(std::uint32_t done, std::uint32_t total) override
    {
        std::printf("\r  %u of %u KiB", done, total);
        std::fflush(stdout);
        m_reported = true;
        return true;
    }
    void EndLine() const
    {
        if (m_reported)
            std::printf("\n");
    }
    bool m_asked = false;
    bool m_reported = false;
};

std::string describeHeader(ManagedBufferPtrType const &header)
{
    if (header.m_size == 0)
        return "(no header)";
    try {
        Vrix::MetadataMap map(header);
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
    for (std::uint16_t s : file.GetActiveStreams()) {
        std::vector<std::uint32_t> times = file.GetStreamPresentationTimes(s);
        std::vector<std::uint32_t> sizes = file.GetStreamPacketSizes(s);
        std::vector<std::uint8_t> flags = file.GetStreamPacketFlags(s);
        std::uint64_t bytes = 0;
        std::size_t independent = 0;
        for (std::size_t i = 0; i < sizes.size() && i < times.size(); ++i)
            if (times[i] != kNoTime)
                bytes += sizes[i];
        for (std::size_t i = 0; i < flags.size() && i < times.size(); ++i)
            if (times[i] != kNoTime && flags[i] == 0)
                ++independent;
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

int list(char const *path, int onlyStream)
{
    Vrix::CVRIXFile file(path, Vrix::eReadOnly, nullptr);
    std::printf("%6s %12s %8s %5s %9s\n", "stream", "time", "duration", "flags", "bytes");
    while (!file.EndOfPresentation()) {
        Vrix::VrixPacketPtr p = file.GetNextPacket();
        if (!p)
            continue;
        if (onlyStream >= 0 && p->GetStreamID() != onlyStream)
            continue;
        std::printf("%6u %12s %8u %5u %9u\n", p->GetStreamID(), timeText(p->GetPresentationTime()).c_str(),
                    p->GetDuration(), p->GetPacketFlags(), p->GetPayloadSize());
    }
    return 0;
}

int check(char const *path)
{
    ConsoleRepair repair;
    Vrix::CVRIXFile file(path, Vrix::eReadOnly, &repair);
    repair.EndLine();
    std::uint32_t packets = 0;
    for (std::uint16_t s : file.GetActiveStreams())
        packets += file.GetNumSamples(s);
    std::printf("%s: %zu streams, %u packets readable%s\n", file.GetFilename().c_str(),
                file.GetActiveStreams().size(), packets,
                repair.m_asked ? " (index rebuilt in memory; 'vrix repair' writes it)" : ", index intact");
    return 0;
}

int repairFile(char const *path)
{
    ConsoleRepair repair;
    {
        Vrix::CVRIXFile file(path, Vrix::eModify, &repair);
        repair.EndLine();
        file.CommitChanges();
    }
    std::printf("%s\n", repair.m_asked ? "index rebuilt and written" : "index intact; nothing to do");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return usage();
    std::string cmd = argv[1];
    char const *path = argv[2];
    try {
        if (cmd == "info" && argc == 3)
            return info(path, nullptr);
        if (cmd == "info" && argc == 4 && std::strcmp(argv[2], "--json") == 0)
            return PrintVrixInfoJson(argv[3]);
        if (cmd == "list" && (argc == 3 || argc == 4)) {
            int stream = -1;
            if (argc == 4) {
                char *end = nullptr;
                long v = std::strtol(argv[3], &end, 10);
                if (!*argv[3] || *end || v < 0 || v > 253) {
                    std::fprintf(stderr, "vrix: stream must be a number from 0 to 253\n");
                    return 2;
                }
                stream = static_cast<int>(v);
            }
            return list(path, stream);
        }
        if (cmd == "check" && argc == 3)
            return check(path);
        if (cmd == "repair" && argc == 3)
            return repairFile(path);
        if (cmd == "make-example" && argc == 3)
            return WriteExampleRecording(path);
    } catch (Vrix::VrixError const &e) {
        std::fprintf(stderr, "vrix: %s: error %d: %s\n", path, static_cast<int>(e.m_code), e.m_message.c_str());
        return 1;
    }
    return usage();
}
