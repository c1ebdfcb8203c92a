// Chunk opening and index loading over arbitrary bytes. The first input byte chooses the open
// mode (bit 0: modify instead of read) and the byte stream (bit 1: a temporary file instead of
// memory); the rest is the chunk. Work per input is bounded by the caps below.
#include "container/format/VRIXLevel1Chunk.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

const std::uint32_t kMaxPacketsPerStream = 256;
const std::uint32_t kMaxSequentialPackets = 256;

struct MemChunk : Vrix::CVRIXLevel1Chunk<Vrix::VrixMemIO>
{
    explicit MemChunk(Vrix::ReadWriteFlag mode) : Vrix::CVRIXLevel1Chunk<Vrix::VrixMemIO>(mode) {}
    void Fill(std::uint8_t const *data, std::size_t size)
    {
        LowLevelWrite({data}, {static_cast<std::uint32_t>(size)}, "fuzz");
        LowLevelLseek(0, "fuzz");
    }
};

void Exercise(Vrix::IVRIXChunk &c, bool modify)
{
    std::vector<std::uint16_t> streams = c.GetActiveStreams();
    for (std::uint16_t s : streams) {
        try {
            c.GetStreamHeader(s);
        } catch (Vrix::VrixError const &) {
        }
        c.GetNumSamples(s);
        c.GetStreamLastPacketTime(s);
        c.GetStreamPresentationTimes(s);
        c.IsRoomForPacket(s, 17, 5);
        c.GetIndependentPrevious(s, 1000);
        c.GetIndependentNext(s, 0);
        try {
            c.SeekStreamToPresentationTime(s, 0);
            for (std::uint32_t i = 0; i < kMaxPacketsPerStream && c.GetNextPacketForStream(s); ++i) {
            }
        } catch (Vrix::VrixError const &) {
        }
    }
    std::uint32_t start = 10, end = 20;
    try {
        c.GetIndependentFrameTimeRange(&start, &end);
    } catch (Vrix::VrixError const &) {
    }
    c.GetPresentationDuration();
    try {
        for (std::uint32_t i = 0; i < kMaxSequentialPackets; ++i)
            c.GetNextPacketSequential();
    } catch (Vrix::VrixError const &) {
    }
    if (modify) {
        try {
            unsigned char const bytes[3] = {1, 2, 3};
            if (!c.IsStreamActive(7))
                c.AddStream(7, bytes, 3);
            c.AppendPacket(7, 1234, 10, 0, bytes, 3);
            if (!streams.empty())
                c.DeleteSample(streams.front(), c.GetPacketTimeForStreamIndex(streams.front(), 0));
            c.CloseChunk();
        } catch (Vrix::VrixError const &) {
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const *data, std::size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    bool const modify = data[0] & 1;
    bool const onDisk = data[0] & 2;
    Vrix::ReadWriteFlag const mode = modify ? Vrix::eModify : Vrix::eReadOnly;
    ++data;
    --size;
    try {
        if (onDisk) {
            char const *tmp = std::getenv("TMPDIR");
            std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz_chunk.XXXXXX";
            int fd = ::mkstemp(&path[0]);
            if (fd < 0)
                return 0;
            bool ok = size == 0 || ::write(fd, data, size) == static_cast<ssize_t>(size);
            ::close(fd);
            if (ok) {
                try {
                    Vrix::CVRIXLevel1Chunk<Vrix::VrixFileIO> c(mode);
                    c.InitFile(path.c_str(), mode);
                    c.InitChunk(mode, nullptr);
                    Exercise(c, modify);
                } catch (Vrix::VrixError const &) {
                }
            }
            ::unlink(path.c_str());
        } else {
            MemChunk c(mode);
            c.Fill(data, size);
            c.InitChunk(mode, nullptr);
            Exercise(c, modify);
        }
    } catch (Vrix::VrixError const &) {
    }
    return 0;
}
