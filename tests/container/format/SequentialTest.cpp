#include "ChunkTestUtil.h"

#include "container/format/VRIXFileBase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <utility>

using namespace chunktest;
using namespace Vrix;

namespace {

struct P
{
    std::uint16_t stream;
    std::uint32_t time, duration;
    std::uint8_t flags;
};

// Every packet's payload names it: stream, then time (little-endian).
Bytes PayloadFor(std::uint16_t stream, std::uint32_t time)
{
    Bytes b = {static_cast<std::uint8_t>(stream)};
    le(b, time, 4);
    return b;
}

// A finished chunk written byte by byte from the layout tables: header, stream header packets,
// the packets in the order given, and a version-2 index packet that the header points to.
Bytes HandMadeChunk(std::vector<std::uint16_t> const &streams, std::vector<P> const &packets)
{
    Bytes file = ChunkHeader(0);
    std::map<std::uint16_t, std::map<std::uint32_t, Entry> > entries;
    auto add = [&](std::uint16_t s, std::uint32_t t, std::uint32_t d, std::uint8_t f, Bytes const &payload) {
        entries[s][t] = Entry{static_cast<std::uint32_t>(payload.size()), t, file.size(), f, d};
        Append(file, Packet(s, t, d, f, payload, 2));
    };
    for (std::uint16_t s : streams)
        add(s, 0xFFFFFFFFu, 0, 0, Bytes{'h', static_cast<std::uint8_t>(s)});
    for (P const &p : packets)
        add(p.stream, p.time, p.duration, p.flags, PayloadFor(p.stream, p.time));

    std::uint64_t const indexAt = file.size();
    std::uint32_t size = 28;
    for (auto const &s : entries)
        size += 6 + 21 * static_cast<std::uint32_t>(s.second.size());
    std::vector<Group> groups = {{254, {{size, 0xFFFFFFFFu, indexAt, 0, 0}}}};
    for (auto const &s : entries) {
        Group g{s.first, {}};
        for (auto const &e : s.second)
            g.entries.push_back(e.second);
        groups.push_back(g);
    }
    Bytes const index = IndexPayload(groups, 2);
    EXPECT_EQ(index.size(), size);
    Append(file, Packet(254, 0xFFFFFFFFu, 0, 0, index, 2));
    PutLE64(file.data() + 9, indexAt);
    return file;
}

typedef std::vector<std::pair<std::uint32_t, std::uint16_t> > Order;

Order ReadAll(CVRIXChunkSequential &f)
{
    Order got;
    while (!f.EndOfPresentation()) {
        VrixPacketPtr p = f.GetNextPacket();
        if (!p)
            break;
        EXPECT_EQ(PayloadOf(p), PayloadFor(p->GetStreamID(), p->GetPresentationTime()));
        got.emplace_back(p->GetPresentationTime(), p->GetStreamID());
    }
    return got;
}

// Stream 0 at 0, 40, 80; stream 1 at 0, 33, 66; stream 2 at 0; in the file out of time order.
std::vector<P> const kThreeStreams = {{1, 66, 33, 1}, {0, 0, 40, 0}, {1, 0, 33, 0}, {2, 0, 0, 0},
                                      {0, 80, 40, 1}, {1, 33, 33, 1}, {0, 40, 40, 1}};

class Sequential : public ::testing::Test
{
protected:
    std::string WriteThreeStreams()
    {
        std::string const path = dir.File("three.vrix");
        WriteFile(path, HandMadeChunk({0, 1, 2}, kThreeStreams));
        return path;
    }
    std::unique_ptr<CVRIXFile> Open(std::string const &path, ReadWriteFlag mode)
    {
        return std::unique_ptr<CVRIXFile>(new CVRIXFile(path.c_str(), mode, nullptr));
    }
    TempDir dir;
};

unsigned char const kHdr[] = {'s', 't', 'r'};

} // namespace

TEST_F(Sequential, MergedTimeOrderWithPriorities)
{
    struct Case
    {
        char const *name;
        std::vector<std::pair<std::uint16_t, std::uint8_t> > priorities;
        Order expected;
    } const cases[] = {
        {"default priorities, lower id first", {}, {{0, 0}, {0, 1}, {0, 2}, {33, 1}, {40, 0}, {66, 1}, {80, 0}}},
        {"stream 1 first at equal times", {{1, 10}}, {{0, 1}, {0, 0}, {0, 2}, {33, 1}, {40, 0}, {66, 1}, {80, 0}}},
        {"stream 0 last at equal times", {{0, 200}}, {{0, 1}, {0, 2}, {0, 0}, {33, 1}, {40, 0}, {66, 1}, {80, 0}}},
    };
    std::string const path = WriteThreeStreams();
    for (Case const &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<CVRIXFile> f = Open(path, eReadOnly);
        for (auto const &p : c.priorities)
            f->SetStreamPriority(p.first, p.second);
        f->SeekToPresentationTime(0, false);
        EXPECT_EQ(ReadAll(*f), c.expected);
    }
}

TEST_F(Sequential, OpeningStandsAtTimeZeroAndTheEndIsAnError)
{
    std::unique_ptr<CVRIXFile> f = Open(WriteThreeStreams(), eReadOnly);
    EXPECT_EQ(f->PeekNextPacketTime(), 0u);
    EXPECT_TRUE(f->BeginOfPresentation());
    EXPECT_EQ(ReadAll(*f).size(), 7u);
    EXPECT_TRUE(f->EndOfPresentation());
    EXPECT_EQ(f->PeekNextPacketTime(), kNoTime);
    ExpectVrixError([&] { f->GetNextPacket(); }, 3, "Read past end of file");
    ExpectVrixError([&] { f->GetNextPacket(); }, 3, "Read past end of file");
    // A priority changed now applies once the entries are queued again. At 33 the packet of
    // stream 0 at 0 still lasts and stream 2's, without duration, covers every later time.
    f->SetStreamPriority(2, 0);
    f->SeekToPresentationTime(33, false);
    EXPECT_EQ(ReadAll(*f), (Order{{0, 2}, {0, 0}, {33, 1}, {40, 0}, {66, 1}, {80, 0}}));
}

TEST_F(Sequential, SeekingBetweenPacketsHonoursDurations)
{
    std::unique_ptr<CVRIXFile> f = Open(WriteThreeStreams(), eReadOnly);
    // At 50 the packets at 40 (stream 0) and 33 (stream 1) still last; stream 2's has no duration
    // and so covers every later time.
    f->SeekToPresentationTime(50, false);
    EXPECT_EQ(ReadAll(*f), (Order{{0, 2}, {33, 1}, {40, 0}, {66, 1}, {80, 0}}));
    // At 85 the packets at 80 and 66 last; at 121 only stream 2's is left.
    f->SeekToPresentationTime(85, false);
    EXPECT_EQ(ReadAll(*f), (Order{{0, 2}, {66, 1}, {80, 0}}));
    f->SeekToPresentationTime(121, false);
    EXPECT_EQ(ReadAll(*f), (Order{{0, 2}}));
}

TEST_F(Sequential, StreamTakenOutOfTheMergeStaysReadableByItself)
{
    std::unique_ptr<CVRIXFile> f = Open(WriteThreeStreams(), eReadOnly);
    f->SetStreamSequentialAccess(1, false);
    // Takes effect at the next seek.
    EXPECT_EQ(f->PeekNextPacketTime(), 0u);
    f->SeekToPresentationTime(0, false);
    EXPECT_EQ(ReadAll(*f), (Order{{0, 0}, {0, 2}, {40, 0}, {80, 0}}));
    EXPECT_EQ(f->PeekPreviousPacketTime(), 80u);
    VrixPacketPtr p = f->GetPreviousPacket();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->GetStreamID(), 0);
    EXPECT_EQ(f->PeekPreviousPacketTime(), 40u);

    VrixPacketPtr own = f->GetPacketForStream(1, 33);
    ASSERT_TRUE(own);
    EXPECT_EQ(PayloadOf(own), PayloadFor(1, 33));
    EXPECT_EQ(f->GetStreamPresentationTimes(1), (std::vector<std::uint32_t>{0, 33, 66}));

    f->SetStreamSequentialAccess(1, true);
    f->SeekToPresentationTime(85, false);
    EXPECT_EQ(ReadAll(*f), (Order{{0, 2}, {66, 1}, {80, 0}}));
}

TEST_F(Sequential, BackwardsAndForwardsAgain)
{
    std::unique_ptr<CVRIXFile> f = Open(WriteThreeStreams(), eReadOnly);
    EXPECT_FALSE(f->GetPreviousPacket());
    Order const forward = ReadAll(*f);
    ASSERT_EQ(forward.size(), 7u);

    // Backwards from the end gives the forward order reversed.
    Order backward;
    while (!f->BeginOfPresentation()) {
        std::uint32_t const peek = f->PeekPreviousPacketTime();
        VrixPacketPtr p = f->GetPreviousPacket();
        ASSERT_TRUE(p);
        EXPECT_EQ(p->GetPresentationTime(), peek);
        backward.emplace_back(p->GetPresentationTime(), p->GetStreamID());
        ASSERT_LE(backward.size(), 7u);
    }
    EXPECT_EQ(Order(backward.rbegin(), backward.rend()), forward);
    EXPECT_FALSE(f->GetPreviousPacket());
    // Entries queued again by the steps back keep the order in which they were queued.
    EXPECT_EQ(ReadAll(*f), (Order{{0, 2}, {0, 1}, {0, 0}, {33, 1}, {40, 0}, {66, 1}, {80, 0}}));

    // A step back followed by a step forward gives the same packet twice.
    f->SeekToPresentationTime(0, false);
    for (int i = 0; i < 4; ++i)
        f->GetNextPacket();
    VrixPacketPtr const back = f->GetPreviousPacket();
    ASSERT_TRUE(back);
    EXPECT_EQ(std::make_pair(back->GetPresentationTime(), back->GetStreamID()), std::make_pair(33u, std::uint16_t(1)));
    EXPECT_EQ(f->PeekNextPacketTime(), 33u);
    VrixPacketPtr const again = f->GetNextPacket();
    ASSERT_TRUE(again);
    EXPECT_EQ(PayloadOf(again), PayloadOf(back));
    EXPECT_EQ(ReadAll(*f), (Order{{40, 0}, {66, 1}, {80, 0}}));
}

TEST_F(Sequential, WritesThroughAReadOnlyFileAreRefusedAndChangeNothing)
{
    std::string const path = WriteThreeStreams();
    Bytes const before = ReadFile(path);
    {
        std::unique_ptr<CVRIXFile> f = Open(path, eReadOnly);
        EXPECT_TRUE(f->IsChunkReadOnly());
        EXPECT_FALSE(f->IsChunkWriteable());
        f->GetNextPacket();
        unsigned char const d[2] = {1, 2};
        ExpectVrixError([&] { f->AddStream(7, kHdr, 3); }, 26,
                        "A non-sequential operation was attempted: Adding a stream to a non-write file");
        ExpectVrixError([&] { f->AppendPacket(0, 500, 0, 0, d, 2); }, 26,
                        "A non-sequential operation was attempted: Appending a packet to a non-write file");
        ExpectVrixError([&] { f->AppendPacket(0, 500, 0, 0, {d, d}, {1, 1}); }, 26,
                        "A non-sequential operation was attempted: Appending a packet to a non-write file");
        // The form without an id has no guard of its own; the chunk refuses it.
        EXPECT_THROW(f->AddStream(kHdr, 3), VrixError);
        ExpectVrixError([&] { f->DeleteSample(0, 40); }, 18);
        // The merged reading goes on where it stood.
        EXPECT_EQ(ReadAll(*f), (Order{{0, 1}, {0, 2}, {33, 1}, {40, 0}, {66, 1}, {80, 0}}));
    }
    EXPECT_EQ(ReadFile(path), before);
}

TEST_F(Sequential, AppendAfterReadingRebuildsTheMergeAtTheStoredTime)
{
    std::string const path = WriteThreeStreams();
    std::unique_ptr<CVRIXFile> f = Open(path, eModify);
    EXPECT_EQ(ReadAll(*f).size(), 7u);
    f->SeekToPresentationTime(0, false);
    f->GetNextPacket();
    f->GetNextPacket();
    ASSERT_EQ(f->PeekNextPacketTime(), 0u);   // stream 2 next
    f->GetNextPacket();
    ASSERT_EQ(f->PeekNextPacketTime(), 33u);

    // A new stream and a packet of it ahead of the reading position join the merge.
    f->AddStream(5, kHdr, 3);
    Bytes const payload = PayloadFor(5, 50);
    f->AppendPacket(5, 50, 10, 0, payload.data(), static_cast<std::uint32_t>(payload.size()));
    // Behind the position: not delivered.
    Bytes const late = PayloadFor(5, 20);
    f->AppendPacket(5, 20, 10, 0, late.data(), static_cast<std::uint32_t>(late.size()));
    EXPECT_EQ(f->PeekNextPacketTime(), 33u);   // a peek does not rebuild
    // The rebuild is a seek to 33: the packets that last over it come again.
    EXPECT_EQ(ReadAll(*f), (Order{{0, 0}, {0, 2}, {33, 1}, {40, 0}, {50, 5}, {66, 1}, {80, 0}}));
    f.reset();

    // The packets are in the file and in its new index.
    f = Open(path, eReadOnly);
    EXPECT_EQ(f->GetStreamPresentationTimes(5), (std::vector<std::uint32_t>{20, 50}));
    EXPECT_EQ(ReadAll(*f).size(), 9u);
}

TEST_F(Sequential, AddStreamTakesTheNextIdAfterTheLargest)
{
    struct Case
    {
        std::vector<std::uint16_t> existing;
        std::uint16_t expected;
    } const cases[] = {{{}, 0}, {{0, 5}, 6}, {{3}, 4}, {{252}, 253}, {{253}, 255}, {{0, 253}, 255}};
    for (Case const &c : cases) {
        std::string const path = dir.File("ids.vrix");
        std::unique_ptr<CVRIXFile> f = Open(path, eCreateOrTruncate);
        for (std::uint16_t s : c.existing)
            f->AddStream(s, kHdr, 3);
        EXPECT_EQ(f->AddStream(kHdr, 3), c.expected);
        std::vector<std::uint16_t> active = c.existing;
        if (c.expected != 255)
            active.push_back(c.expected);
        EXPECT_EQ(f->GetActiveStreams(), active);
        if (c.expected != 255) {
            ManagedBufferPtrType const h = f->GetStreamHeader(c.expected);
            EXPECT_EQ(Bytes(h.get(), h.get() + h.size()), Bytes(kHdr, kHdr + 3));
        }
    }
}

TEST_F(Sequential, AllStreamIdsInUseLeaveNoIdToAdd)
{
    std::unique_ptr<CVRIXFile> f = Open(dir.File("full.vrix"), eCreateOrTruncate);
    for (std::uint16_t s = 0; s <= 253; ++s)
        f->AddStream(s, kHdr, 3);
    std::uint32_t const written = f->GetNumPacketsWritten();
    EXPECT_EQ(f->AddStream(kHdr, 3), 255);
    EXPECT_EQ(f->GetNumPacketsWritten(), written);
    EXPECT_EQ(f->GetActiveStreams().size(), 254u);
    ExpectVrixError([&] { f->AddStream(254, kHdr, 3); }, 16, "Stream creation error: Illegal stream ID");
}

TEST_F(Sequential, StatisticsAreTheChunksCounters)
{
    std::string const path = dir.File("stats.vrix");
    {
        std::unique_ptr<CVRIXFile> f = Open(path, eCreateOrTruncate);
        EXPECT_TRUE(f->IsChunkWriteable());
        f->AddStream(0, kHdr, 3);
        EXPECT_EQ(f->GetNumPacketsWritten(), 1u);
        EXPECT_EQ(f->GetBytesWrittenToStream(0), 3u);
        f->ClearNumPacketsWritten();
        f->ClearBytesWrittenToStream(0);
        Bytes const d(100, 7);
        for (std::uint32_t t = 0; t < 3; ++t)
            f->AppendPacket(0, t * 10, 10, 0, d.data(), 100);
        EXPECT_EQ(f->GetNumPacketsWritten(), 3u);
        EXPECT_EQ(f->GetBytesWrittenToStream(0), 300u);
        f->DeleteSample(0, 10);
        // Undo layers add their own counts.
        f->SetUndoPoint();
        f->AppendPacket(0, 100, 10, 0, d.data(), 50);
        EXPECT_EQ(f->GetNumPacketsWritten(), 4u);
        EXPECT_EQ(f->GetBytesWrittenToStream(0), 350u);
        f->ClearNumPacketsWritten();
        EXPECT_EQ(f->GetNumPacketsWritten(), 0u);
        f->PopUndoPoint();
        EXPECT_EQ(f->GetNumPacketsWritten(), 0u);
    }
    std::unique_ptr<CVRIXFile> f = Open(path, eReadOnly);
    f->ClearNumPacketsRead();
    f->GetNextPacket();
    f->GetNextPacket();
    EXPECT_EQ(f->GetNumPacketsRead(), 2u);
    f->ClearNumPacketsRead();
    EXPECT_EQ(f->GetNumPacketsRead(), 0u);
    // File order from behind the packet at 0: the deleted packet is skipped and counted.
    f->SeekStreamToPresentationTime(0, 0);
    f->GetNextPacketForStream(0);
    f->ClearNumPacketsSkipped();
    VrixPacketPtr const next = f->GetNextPacketSequential();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->GetPresentationTime(), 20u);
    EXPECT_EQ(f->GetNumPacketsSkipped(), 1u);
    ExpectVrixError([&] {
        for (int i = 0; i < 100; ++i)
            f->GetNextPacketSequential();
    }, 3);
    EXPECT_EQ(f->GetNumPacketsSkipped(), 1u);
}

TEST_F(Sequential, PoppedUndoPointLeavesFileAndReadingAsBefore)
{
    std::string const path = WriteThreeStreams();
    Bytes const before = ReadFile(path);
    {
        std::unique_ptr<CVRIXFile> f = Open(path, eModify);
        // Nothing to undo or commit: nothing happens.
        f->PopUndoPoint();
        f->CommitChanges();
        EXPECT_FALSE(f->CommitRequired());
        f->GetNextPacket();
        f->GetNextPacket();
        ASSERT_EQ(f->PeekNextPacketTime(), 0u);

        f->SetUndoPoint();
        EXPECT_FALSE(f->CommitRequired());
        f->GetNextPacket();   // (0, s2), read through the layer
        f->AddStream(9, kHdr, 3);
        Bytes const d = PayloadFor(9, 35);
        f->AppendPacket(9, 35, 1, 0, d.data(), 5);
        f->DeleteSample(0, 80);
        f->SetChunkHeaderFlags(1, 1);
        EXPECT_TRUE(f->CommitRequired());
        EXPECT_EQ(f->GetActiveStreams(), (std::vector<std::uint16_t>{0, 1, 2, 9}));
        EXPECT_EQ(f->GetChunkHeaderFlags(), 1);

        f->PopUndoPoint();
        EXPECT_FALSE(f->CommitRequired());
        EXPECT_EQ(f->GetActiveStreams(), (std::vector<std::uint16_t>{0, 1, 2}));
        EXPECT_EQ(f->GetStreamPresentationTimes(0), (std::vector<std::uint32_t>{0, 40, 80}));
        EXPECT_EQ(f->GetChunkHeaderFlags(), 0);
        // The writes stored the reading position (33): the reading is rebuilt there, without the
        // layer's packets.
        EXPECT_EQ(ReadAll(*f), (Order{{0, 0}, {0, 2}, {33, 1}, {40, 0}, {66, 1}, {80, 0}}));
    }
    EXPECT_EQ(ReadFile(path), before);
}

TEST_F(Sequential, ReadingThroughAPoppedUndoPointStaysInTimeOrder)
{
    std::unique_ptr<CVRIXFile> f = Open(WriteThreeStreams(), eReadOnly);
    f->GetNextPacket();   // (0, s0)
    f->SetUndoPoint();
    for (int i = 0; i < 3; ++i)
        f->GetNextPacket();   // (0, s1), (0, s2), (33, s1): the layer's cursors move, not the file's
    ASSERT_EQ(f->PeekNextPacketTime(), 40u);
    f->PopUndoPoint();
    // Rebuilt at 40, as a seek there: nothing before stream 1's packet at 33 that lasts over it.
    EXPECT_EQ(f->PeekNextPacketTime(), 40u);
    EXPECT_EQ(ReadAll(*f), (Order{{0, 2}, {33, 1}, {40, 0}, {66, 1}, {80, 0}}));
}

TEST_F(Sequential, BadOpenModeFailsTheSequentialSetUp)
{
    struct Probe : CVRIXChunkSequential
    {
        Probe() : CVRIXChunkSequential(eCreateOrTruncate) {}
        using CVRIXChunkSequential::InitSequentialChunk;
    } probe;
    ExpectVrixError([&] { probe.InitSequentialChunk(ReadWriteFlag(4)); }, 1, "Opening the specified Vrix file failed.");
    probe.InitSequentialChunk(eCreateNew);
    EXPECT_TRUE(probe.EndOfPresentation());
}

TEST_F(Sequential, StreamTablesRefuseIdsBeyondThem)
{
    std::unique_ptr<CVRIXFile> f = Open(WriteThreeStreams(), eReadOnly);
    ExpectVrixError([&] { f->SetStreamPriority(255, 1); }, 17, "Illegal stream ID");
    ExpectVrixError([&] { f->SetStreamSequentialAccess(1000, false); }, 17, "Illegal stream ID");
    f->SetStreamPriority(254, 1);
    f->SeekToPresentationTime(0, false);
    EXPECT_EQ(ReadAll(*f).size(), 7u);
}

TEST_F(Sequential, CommittedUndoPointReachesTheFile)
{
    std::string const path = WriteThreeStreams();
    Bytes const before = ReadFile(path);
    Bytes const victim = Packet(1, 33, 33, 1, PayloadFor(1, 33), 2);
    std::size_t const victimAt =
        static_cast<std::size_t>(std::search(before.begin(), before.end(), victim.begin(), victim.end()) - before.begin());
    ASSERT_LT(victimAt, before.size());
    {
        std::unique_ptr<CVRIXFile> f = Open(path, eModify);
        f->SetUndoPoint();
        f->SetUndoPoint();
        for (std::uint32_t t : {100u, 200u, 300u}) {
            Bytes const d = PayloadFor(2, t);
            f->AppendPacket(2, t, 10, 0, d.data(), static_cast<std::uint32_t>(d.size()));
        }
        f->DeleteSample(1, 33);
        EXPECT_EQ(ReadFile(path), before);   // held in the layers so far
        f->CommitChanges();
        EXPECT_FALSE(f->CommitRequired());
        // The commit itself wrote the new index: the header names an index packet at the end.
        Bytes const committed = ReadFile(path);
        std::uint64_t const index = GetLE64(committed.data() + 9);
        ASSERT_GT(index, before.size());
        ASSERT_LT(index + 20, committed.size());
        EXPECT_EQ(GetLE16(committed.data() + index + 1), 254);
        EXPECT_EQ(GetLE32(committed.data() + index + 7), 0xFFFFFFFFu);
        EXPECT_EQ(index + 20 + GetLE32(committed.data() + index + 3), committed.size());
        f->CommitChanges();   // nothing left to merge
        f->PopUndoPoint();
        EXPECT_EQ(f->GetStreamPresentationTimes(2), (std::vector<std::uint32_t>{0, 100, 200, 300}));
    }
    Bytes const after = ReadFile(path);
    ASSERT_GT(after.size(), before.size() + 3 * (20 + 5));
    // The deleted packet differs from the live one only in its stream id and checksum.
    Bytes deleted = victim;
    PutLE16(deleted.data() + 1, 255);
    deleted[15] = static_cast<std::uint8_t>(victim[15] + 255 - 1);
    EXPECT_EQ(Bytes(after.begin() + victimAt, after.begin() + victimAt + victim.size()), deleted);
    // The appended packets follow the old end in time order.
    std::size_t at = before.size();
    for (std::uint32_t t : {100u, 200u, 300u}) {
        Bytes const p = Packet(2, t, 10, 0, PayloadFor(2, t), 2);
        EXPECT_EQ(Bytes(after.begin() + at, after.begin() + at + p.size()), p) << t;
        at += p.size();
    }
    std::unique_ptr<CVRIXFile> f = Open(path, eReadOnly);
    EXPECT_NE(GetLE64(after.data() + 9), 0u);
    EXPECT_EQ(f->GetStreamPresentationTimes(1), (std::vector<std::uint32_t>{0, 66}));
    EXPECT_EQ(ReadAll(*f), (Order{{0, 0}, {0, 1}, {0, 2}, {40, 0}, {66, 1}, {80, 0}, {100, 2}, {200, 2}, {300, 2}}));
}

TEST_F(Sequential, DeletingAPacketAheadOfTheReadingPositionKeepsTheOrder)
{
    std::unique_ptr<CVRIXFile> f = Open(WriteThreeStreams(), eModify);
    f->GetNextPacket();   // (0, s0); stream 0's packet at 40 is queued next for it
    f->DeleteSample(0, 40);
    // Rebuilt at 0 as a seek there: stream 0's packet at 80 must not take the place of its 40.
    EXPECT_EQ(ReadAll(*f), (Order{{0, 0}, {0, 1}, {0, 2}, {33, 1}, {66, 1}, {80, 0}}));
}
