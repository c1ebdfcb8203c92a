// Chunk opening and index loading over arbitrary bytes. The first input byte chooses the open
// mode (bit 0: modify instead of read) and the byte stream (bit 1: a temporary file instead of
// memory); the rest is the chunk. A file opened to modify is read again once closed (with the
// index it then has). Work per input is bounded by the caps below.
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

// From the first packet on, in file order and then stream by stream, as a player reads on: the
// packets behind the current one come together when the index names them.
template <class Chunk>
void ReadOn(Chunk &c)
{
    try {
        Vrix::VrixChunkHeader header;
        c.ReadVrixHeader(header);
        for (std::uint32_t i = 0; i < kMaxSequentialPackets; ++i) {
            try {
                c.GetNextPacketSequential();
            } catch (Vrix::VrixError const &e) {
                if (e.m_code == Vrix::VrixError::eReadPastEnd)
                    break;
            }
        }
        for (std::uint16_t s : c.GetActiveStreams()) {
            c.SeekStreamToPresentationTime(s, 0);
            for (std::uint32_t i = 0; i < kMaxPacketsPerStream; ++i) {
                try {
                    if (!c.GetNextPacketForStream(s))
                        break;
                } catch (Vrix::VrixError const &) {
                }
            }
        }
    } catch (Vrix::VrixError const &) {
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
                    ReadOn(c);
                    Exercise(c, modify);
                } catch (Vrix::VrixError const &) {
                }
                if (modify) {
                    // Closed with an index of its own now: read again as a player would.
                    try {
                        Vrix::CVRIXLevel1Chunk<Vrix::VrixFileIO> c(Vrix::eReadOnly);
                        c.InitFile(path.c_str(), Vrix::eReadOnly);
                        c.InitChunk(Vrix::eReadOnly, nullptr);
                        ReadOn(c);
                    } catch (Vrix::VrixError const &) {
                    }
                }
            }
            ::unlink(path.c_str());
        } else {
            MemChunk c(mode);
            c.Fill(data, size);
            c.InitChunk(mode, nullptr);
            ReadOn(c);
            Exercise(c, modify);
        }
    } catch (Vrix::VrixError const &) {
    }
    return 0;
}
