#include "ChunkTestUtil.h"

#include <gtest/gtest.h>

using namespace chunktest;
using namespace Vrix;

namespace {

struct LoadedMemChunk : MemChunk
{
    LoadedMemChunk(ReadWriteFlag mode, Bytes const &bytes) : MemChunk(mode)
    {
        LowLevelWrite({bytes.data()}, {static_cast<std::uint32_t>(bytes.size())}, "load");
        LowLevelLseek(0, "load");
    }
};

// Everything a player or editor does with a chunk, bounded.
void Exercise(IVRIXChunk &c)
{
    for (std::uint16_t s : c.GetActiveStreams()) {
        try {
            c.GetStreamHeader(s);
            c.SeekStreamToPresentationTime(s, 0);
            for (int i = 0; i < 64 && c.GetNextPacketForStream(s); ++i) {
            }
        } catch (VrixError const &) {
        }
        c.GetNumSamples(s);
        c.GetStreamLastPacketTime(s);
        c.IsRoomForPacket(s, 3, 3);
    }
    try {
        for (int i = 0; i < 64; ++i)
            c.GetNextPacketSequential();
    } catch (VrixError const &) {
    }
    if (c.IsChunkWriteable()) {
        try {
            unsigned char const b[2] = {1, 2};
            if (!c.IsStreamActive(8))
                c.AddStream(8, b, 2);
            c.AppendPacket(8, 77, 1, 0, b, 2);
            c.CloseChunk();
        } catch (VrixError const &) {
        }
    }
}

} // namespace

TEST(ChunkDamage, RandomlyDamagedChunksFailCleanly)
{
    // A valid chunk, written by the chunk itself, then damaged byte by byte: every opening either
    // succeeds or throws a VrixError; the sanitizers watch for everything else.
    TempDir dir;
    std::string const path = dir.File("good.vrix");
    {
        std::unique_ptr<FileChunk> c = OpenChunk(path, eCreateOrTruncate);
        unsigned char const h[4] = {9, 9, 9, 9};
        c->AddStream(0, h, 4);
        c->AddStream(3, h, 4);
        Bytes payload(50, 0x62);   // full of identifier bytes, to tempt a resynchronising reader
        for (std::uint32_t t = 0; t < 12; ++t)
            c->AppendPacket(t % 2 ? 3 : 0, t * 10, 10, t % 3 ? 1 : 0, payload.data(), 30 + t);
        c->DeleteSample(0, 20);
    }
    Bytes const good = ReadFile(path);
    std::uint32_t rng = 99;
    auto next = [&](std::uint32_t n) {
        rng = rng * 1103515245u + 12345u;
        return (rng >> 8) % n;
    };
    int opened = 0;
    for (int round = 0; round < 600; ++round) {
        Bytes b = good;
        switch (round % 4) {
        case 0:
            for (int k = 0; k < 1 + static_cast<int>(next(4)); ++k)
                b[next(static_cast<std::uint32_t>(b.size()))] = static_cast<std::uint8_t>(next(256));
            break;
        case 1:
            b.resize(next(static_cast<std::uint32_t>(b.size())));
            break;
        case 2: {
            std::size_t at = next(static_cast<std::uint32_t>(b.size()));
            b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), next(40), static_cast<std::uint8_t>(next(256)));
            break;
        }
        default:
            // A huge length or count where one is stored.
            PutLE32(b.data() + 25 + 20 + 4 + 3 + next(3), 0xFFFFFFF0u);
            break;
        }
        for (ReadWriteFlag mode : {eReadOnly, eModify}) {
            try {
                LoadedMemChunk c(mode, b);
                c.InitChunk(mode, nullptr);
                ++opened;
                Exercise(c);
            } catch (VrixError const &e) {
                EXPECT_FALSE(e.m_message.empty());
            }
        }
    }
    EXPECT_GT(opened, 0);
}
