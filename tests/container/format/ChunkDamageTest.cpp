/*
 * Damages chunk images at known or pseudo-random bytes and checks that opening, reading, index
 * checking and rescanning report the damage as a VrixError or a listed fault. The random test
 * loads its images into memory chunks and puts them through Exercise; the others rewrite a file
 * made by IndexedTwoStreams and open it again. Those take the offset of the packet to damage from
 * the index of the intact file, so it must be fetched before the bytes are changed. Reseal
 * separates header fields that are wrong from a checksum that is wrong.
 */
#include "ChunkTestUtil.h"

#include "container/format/VRIXFileBase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace chunktest;
using namespace Vrix;

namespace {

struct LoadedMemChunk : MemChunk
{
    LoadedMemChunk(ReadWriteFlag mode, Bytes const &bytes) : MemChunk(mode)
    {
        LowLevelWrite({bytes.data()}, {static_cast<std::uint32_t>(bytes.size())}, "load");
        // InitChunk reads from the current position, so the image has to stand at its first byte
        // again after the write.
        LowLevelLseek(0, "load");
    }
};

// Everything a player or editor does with a chunk, bounded.
void Exercise(IVRIXChunk &c)
{
    for (std::uint16_t s : c.GetActiveStreams()) {
        // One try block for each stream, so an error in one does not keep the others from being
        // read.
        try {
            c.GetStreamHeader(s);
            c.SeekStreamToPresentationTime(s, 0);
            for (int i = 0; i < 64 && c.GetNextPacketForStream(s); ++i) {
            }
        } catch (VrixError const &) {
        }
        // These calls stand outside the try block: a VrixError from them ends Exercise and reaches
        // the caller's catch.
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
            // The intact chunk has only streams 0 and 3, but damage to a stream number can make 8
            // active already.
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
        // Even t goes to stream 0 and odd t to stream 3, with sizes from 30 to 41 bytes, within
        // the 50-byte payload.
        for (std::uint32_t t = 0; t < 12; ++t)
            c->AppendPacket(t % 2 ? 3 : 0, t * 10, 10, t % 3 ? 1 : 0, payload.data(), 30 + t);
        // Time 20 is the packet of t = 2, so the image also holds a deleted packet.
        c->DeleteSample(0, 20);
    }
    Bytes const good = ReadFile(path);
    // A fixed seed gives the same damage on every run, so a failing round can be repeated.
    std::uint32_t rng = 99;
    auto next = [&](std::uint32_t n) {
        // The low bits of such a generator repeat after short periods, hence the shift by 8. The
        // result lies in 0 to n - 1, and n must not be 0.
        rng = rng * 1103515245u + 12345u;
        return (rng >> 8) % n;
    };
    int opened = 0;
    for (int round = 0; round < 600; ++round) {
        Bytes b = good;
        switch (round % 4) {
        case 0:
            // The bound is drawn anew before each pass: the first pass always runs and a fifth
            // never does, so one to four bytes are overwritten.
            for (int k = 0; k < 1 + static_cast<int>(next(4)); ++k)
                b[next(static_cast<std::uint32_t>(b.size()))] = static_cast<std::uint8_t>(next(256));
            break;
        case 1:
            // Cuts off at least one byte and may leave an empty image.
            b.resize(next(static_cast<std::uint32_t>(b.size())));
            break;
        case 2: {
            std::size_t at = next(static_cast<std::uint32_t>(b.size()));
            // Up to 39 equal bytes push everything behind them back, so stored offsets no longer
            // match. A draw of 0 leaves the image whole.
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
                // Counted before Exercise, so a chunk that opens and fails later still counts as
                // opened.
                ++opened;
                Exercise(c);
            } catch (VrixError const &e) {
                EXPECT_FALSE(e.m_message.empty());
            }
        }
    }
    // Without this the test would pass even if every opening threw and Exercise never ran.
    EXPECT_GT(opened, 0);
}

namespace {

// Stream 0: header and packets at 0, 40 ... 200; stream 3: header and packets at 0, 80, 160; indexed.
Bytes IndexedTwoStreams(std::string const &path)
{
    {
        std::unique_ptr<FileChunk> c = OpenChunk(path, eCreateOrTruncate);
        unsigned char const h[3] = {'h', 'd', 'r'};
        c->AddStream(0, h, 3);
        c->AddStream(3, h, 3);
        for (std::uint32_t t = 0; t <= 200; t += 40) {
            Bytes payload(300, static_cast<std::uint8_t>(t));
            c->AppendPacket(0, t, 40, t ? 1 : 0, payload.data(), 300);
            // Stream 3's packet lies directly behind stream 0's packet of the same time, an order
            // the scan results below depend on.
            if (t % 80 == 0)
                c->AppendPacket(3, t, 80, 0, payload.data(), 50);
        }
    }
    return ReadFile(path);
}

// Rewrites the checksum of the header at `at` after a change to it.
void Reseal(Bytes &b, std::size_t at)
{
    unsigned sum = 0;
    // The checksum is the sum of the 20 header bytes without byte 15, which holds it, cut to 8
    // bits: a sum of 0x1A3 is stored as 0xA3.
    for (std::size_t i = 0; i < 20; ++i)
        if (i != 15)
            sum += b[at + i];
    b[at + 15] = static_cast<std::uint8_t>(sum);
}

} // namespace

TEST(ChunkDamage, DamagedIndexedPacketIsNamedAndPassedOver)
{
    TempDir dir;
    std::string const path = dir.File("two.vrix");
    Bytes const good = IndexedTwoStreams(path);
    std::uint64_t at;
    {
        std::unique_ptr<FileChunk> c = OpenChunk(path, eReadOnly);
        EXPECT_TRUE(c->CheckIndexedPackets().empty());
        at = c->GetTOC()->GetPacketOffset(0, 80);
    }
    struct Case
    {
        char const *what;
        std::function<void(Bytes &)> damage;
        int code;
        std::vector<std::uint32_t> scanned;   // stream 0 as the scan finds it
    };
    std::vector<std::uint32_t> const without80 = {0, 40, 120, 160, 200};
    // The identifier and version cases leave the checksum stale too, yet expect their own codes
    // and not 30, so those checks have to win over the checksum. The last three are resealed, so
    // only the comparison with the index can find them.
    Case const cases[] = {
        {"checksum", [&](Bytes &b) { b[at + 15] ^= 1; }, 30, without80},
        {"identifier", [&](Bytes &b) { b[at + 13] = 0; }, 31, without80},
        {"version", [&](Bytes &b) { b[at] = 7; }, 11, without80},
        // A good header that disagrees with the index: the scan takes it as it stands.
        {"time", [&](Bytes &b) { PutLE32(b.data() + at + 7, 81); Reseal(b, at); }, 10, {0, 40, 81, 120, 160, 200}},
        {"stream", [&](Bytes &b) { b[at + 1] = 3; Reseal(b, at); }, 10, without80},
        {"length", [&](Bytes &b) { PutLE32(b.data() + at + 3, 299); Reseal(b, at); }, 10, {0, 40, 80, 120, 160, 200}},
    };
    for (Case const &k : cases) {
        SCOPED_TRACE(k.what);
        // Each case starts from the intact bytes, so damages do not add up.
        Bytes b = good;
        k.damage(b);
        WriteFile(path, b);
        std::unique_ptr<FileChunk> c = OpenChunk(path, eReadOnly);
        std::vector<IndexedPacketFault> const faults = c->CheckIndexedPackets();
        ASSERT_EQ(faults.size(), 1u);
        EXPECT_EQ(faults[0].stream, 0);
        EXPECT_EQ(faults[0].time, 80u);
        EXPECT_EQ(faults[0].offset, at);
        EXPECT_EQ(static_cast<int>(faults[0].code), k.code);

        // Reading by stream reports the packet and goes on after it.
        std::vector<std::uint32_t> read;
        int failures = 0;
        c->SeekStreamToPresentationTime(0, 0);
        // Seven calls are enough: five packets, one error and the null at the end. A reader stuck
        // on the damaged packet would use up the ten calls with eight failures.
        for (int i = 0; i < 10; ++i) {
            try {
                VrixPacketPtr p = c->GetNextPacketForStream(0);
                if (!p)
                    break;
                read.push_back(p->GetPresentationTime());
            } catch (VrixError const &e) {
                EXPECT_EQ(static_cast<int>(e.m_code), k.code);
                ++failures;
            }
        }
        EXPECT_EQ(read, (std::vector<std::uint32_t>{0, 40, 120, 160, 200}));
        EXPECT_EQ(failures, 1);

        // The scan finds every other packet.
        c->RebuildIndexByScan(nullptr);
        EXPECT_EQ(c->GetStreamPresentationTimes(0), k.scanned);
        // In the stream case the relabelled packet lies in front of stream 3's own packet at 80,
        // so it is the one kept and the count stays 3.
        EXPECT_EQ(c->GetNumSamples(3), 3u) << "stream 3 has a packet at 80 already: the first one found stays";
        EXPECT_TRUE(c->CheckIndexedPackets().empty());
        EXPECT_EQ(ReadFile(path), b) << "a read-only chunk writes nothing";
    }
}

TEST(ChunkDamage, RebuildInModifyModeWritesTheScannedIndex)
{
    TempDir dir;
    std::string const path = dir.File("two.vrix");
    Bytes b = IndexedTwoStreams(path);
    // Bytes 9 to 16 of the chunk header hold the offset of the index packet. It is read here
    // because the rebuild replaces it.
    std::uint64_t const oldIndex = GetLE64(b.data() + 9);
    std::uint64_t at;
    {
        std::unique_ptr<FileChunk> c = OpenChunk(path, eReadOnly);
        at = c->GetTOC()->GetPacketOffset(3, 80);
    }
    b[at + 15] ^= 0x10;
    WriteFile(path, b);
    {
        std::unique_ptr<FileChunk> c = OpenChunk(path, eModify);
        c->RebuildIndexByScan(nullptr);
        c->CloseChunk();
    }
    Bytes const after = ReadFile(path);
    // Byte 1 of a packet header is the low byte of its stream number, and 255 there marks a
    // deleted packet.
    EXPECT_EQ(after[oldIndex + 1], 255) << "the old index packet is marked deleted";
    EXPECT_EQ(GetLE64(after.data() + 9), b.size()) << "the new index follows the old end";
    std::unique_ptr<FileChunk> c = OpenChunk(path, eReadOnly);
    EXPECT_TRUE(c->CheckIndexedPackets().empty());
    // The packet at 80 failed its checksum in the scan, so the new index leaves it out.
    EXPECT_EQ(c->GetStreamPresentationTimes(3), (std::vector<std::uint32_t>{0, 160}));
    EXPECT_EQ(c->GetNumSamples(0), 6u);
}

TEST(ChunkDamage, MergedReadingGoesOnPastADamagedPacket)
{
    TempDir dir;
    std::string const path = dir.File("two.vrix");
    Bytes b = IndexedTwoStreams(path);
    std::uint64_t at;
    {
        std::unique_ptr<FileChunk> c = OpenChunk(path, eReadOnly);
        at = c->GetTOC()->GetPacketOffset(0, 40);
    }
    b[at + 15] ^= 1;
    WriteFile(path, b);
    CVRIXFile file(path.c_str(), eReadOnly, nullptr);
    std::vector<std::pair<std::uint16_t, std::uint32_t>> read;
    int failures = 0;
    // Neither an error nor a null packet ends the loop, so it finishes only if the file moves on
    // past the damaged packet after throwing.
    while (!file.EndOfPresentation()) {
        try {
            VrixPacketPtr p = file.GetNextPacket();
            if (p)
                read.emplace_back(p->GetStreamID(), p->GetPresentationTime());
        } catch (VrixError const &e) {
            EXPECT_EQ(static_cast<int>(e.m_code), 30);
            ++failures;
        }
    }
    EXPECT_EQ(failures, 1);
    // Stream 0 gives five of its six packets, and stream 3, which has none at time 40, gives all
    // three.
    EXPECT_EQ(read.size(), 5u + 3u);
    EXPECT_EQ(std::count(read.begin(), read.end(), std::make_pair<std::uint16_t, std::uint32_t>(0, 40)), 0);
}
