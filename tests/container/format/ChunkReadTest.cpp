/*
 * These tests check reading from a chunk file: by time, by ordinal, along a per-stream cursor and
 * in file order. MakeChunk writes a small file through a chunk, closes it and reopens it
 * read-only; other tests assemble the bytes by hand, or append to a chunk and query it directly.
 * The time 0xFFFFFFFF runs through the tests in two roles: it is the time of a stream's header
 * entry, which sorts behind the stream's packets, and it is the answer when there is no matching
 * packet. The file-order position and the stream cursors are state kept in the chunk, so the order
 * of calls within a test matters.
 */
#include "ChunkTestUtil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace chunktest;
using namespace Vrix;

namespace {

// One packet for MakeChunk to append. In the key frame tests flags 0 makes a packet independent
// and flags 1 makes it dependent on earlier ones; the value is passed through to the file as it
// is.
struct Pkt
{
    std::uint16_t stream;
    // A duration of 0 means open-ended: the packet lasts until the next one of its stream starts.
    // The time 0xFFFFFFFF belongs to the stream header, so packets use smaller values.
    std::uint32_t time, duration;
    std::uint8_t flags;
};

// A chunk written by the chunk itself, reopened read-only; every payload is {stream, time & 0xFF}.
// With padding, a 300 KiB packet of stream 9 comes before and after the others, so that tests that
// change the file behind the chunk's back can move its read-ahead away from the packets.
std::unique_ptr<FileChunk> MakeChunk(TempDir const &dir, std::vector<Pkt> const &packets, bool padding = false)
{
    std::string const path = dir.File("read.vrix");
    {
        // The writing chunk lives only in this block. It is destroyed before the file is opened
        // again below, so the reader finds a finished file with its index.
        std::unique_ptr<FileChunk> c = OpenChunk(path, eCreateOrTruncate);
        Bytes const pad(300 * 1024, 0x99);
        if (padding) {
            c->AddStream(9, pad.data(), 1);
            c->AppendPacket(9, 0, 1, 0, pad.data(), static_cast<std::uint32_t>(pad.size()));
        }
        for (Pkt const &p : packets) {
            // AppendPacket needs an active stream, so a stream is added just before its first
            // packet. With several streams, a later stream's header therefore lies between packets
            // in the file, not at the front.
            if (!c->IsStreamActive(p.stream)) {
                unsigned char const h[] = {'H', static_cast<unsigned char>(p.stream)};
                c->AddStream(p.stream, h, 2);
            }
            unsigned char const data[] = {static_cast<unsigned char>(p.stream), static_cast<unsigned char>(p.time)};
            c->AppendPacket(p.stream, p.time, p.duration, p.flags, data, 2);
        }
        // The time is larger than the times the tests use, so a test can fetch this packet by time
        // 1000000 to pull the read position to the far end of the file.
        if (padding)
            c->AppendPacket(9, 1000000, 1, 0, pad.data(), static_cast<std::uint32_t>(pad.size()));
    }
    return OpenChunk(path, eReadOnly);
}

// Three independent packets of stream 1 at 0, 40 and 80. The duration decides what lies between
// them: 40 makes them touch, 10 leaves gaps such as 10 to 40, and 0 lets each run on to the next.
std::vector<Pkt> Regular(std::uint32_t duration)
{
    return {{1, 0, duration, 0}, {1, 40, duration, 0}, {1, 80, duration, 0}};
}

} // namespace

// A seek puts the cursor on the packet that covers the time, or else on the next one to start.
// With duration 40, time 50 lies in 40 to 80 and gives 40. With duration 10 the packet at 40 is
// over by 50, so the cursor goes to 80. At 95 the last packet, 80 to 90, is over and nothing
// follows, which gives 0xFFFFFFFF; with duration 0 the last packet has no end and still covers 95.
TEST(ChunkRead, SeekHonoursDurations)
{
    struct Case
    {
        std::uint32_t duration, seekTo, expectCursor;
    } const cases[] = {
        {40, 50, 40}, {10, 50, 80}, {10, 40, 40}, {40, 0, 0}, {10, 85, 80}, {10, 95, 0xFFFFFFFFu}, {0, 95, 80},
    };
    for (Case const &c : cases) {
        TempDir dir;
        std::unique_ptr<FileChunk> chunk = MakeChunk(dir, Regular(c.duration));
        SCOPED_TRACE(testing::Message() << "duration " << c.duration << " seek " << c.seekTo);
        chunk->SeekStreamToPresentationTime(1, c.seekTo);
        EXPECT_EQ(chunk->PeekNextPacketTimeStream(1), c.expectCursor);
    }
}

// Reading a packet moves the stream's cursor one entry on. From the seek to 50 the cursor stands
// on 40; after that read it stands on 80, which is ordinal 2, and the previous packet is the one
// just read.
TEST(ChunkRead, NextPacketForStreamWalksTheCursor)
{
    TempDir dir;
    std::unique_ptr<FileChunk> c = MakeChunk(dir, Regular(40));
    c->SeekStreamToPresentationTime(1, 50);
    VrixPacketPtr p = c->GetNextPacketForStream(1);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->GetPresentationTime(), 40u);
    EXPECT_EQ(PayloadOf(p), (Bytes{1, 40}));
    EXPECT_EQ(c->PeekNextPacketTimeStream(1), 80u);
    EXPECT_EQ(c->PeekPreviousPacketTimeStream(1), 40u);
    EXPECT_EQ(c->GetStreamIndex(1), 2u);
    EXPECT_TRUE(c->GetNextPacketForStream(1));
    // The cursor stops at the header entry and does not run past it, so reading at the end gives
    // an empty pointer however often it is repeated.
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(c->GetNextPacketForStream(1)) << "after the last packet, repeatedly";
    EXPECT_EQ(c->PeekNextPacketTimeStream(1), 0xFFFFFFFFu);   // on the header entry
}

TEST(ChunkRead, ByTimeAndByOrdinal)
{
    TempDir dir;
    std::unique_ptr<FileChunk> c = MakeChunk(dir, Regular(10));
    // Fetching a packet needs its exact start time. Time 45 lies within the packet at 40, which
    // lasts to 50, and still finds nothing, while GetPacketDetailsAt below accepts any time a
    // packet covers.
    EXPECT_FALSE(c->GetPacketForStream(1, 45));
    std::uint32_t start = 0, dur = 0;
    // Starts at a value the packet does not have, so the 0 expected below shows that the flags
    // were really written.
    std::uint8_t flags = 9;
    EXPECT_FALSE(c->GetPacketDetailsAt(1, 50, &start, &dur, &flags));   // 40 lasts to 50 exclusive
    EXPECT_TRUE(c->GetPacketDetailsAt(1, 49, &start, &dur, &flags));
    EXPECT_EQ(start, 40u);
    EXPECT_EQ(dur, 10u);
    EXPECT_EQ(flags, 0);
    EXPECT_EQ(c->GetPacketTimeForStreamIndex(1, 2), 80u);
    EXPECT_EQ(c->GetPacketTimeForStreamIndex(1, 3), 0xFFFFFFFFu);   // the header
    EXPECT_EQ(c->GetPacketTimeForStreamIndex(1, 4), 0xFFFFFFFFu);
    // Ordinals count in time order from 0, and the header entry comes after the last packet.
    // Ordinal 1 is thus the packet at 40, and ordinal 3 is the header, which is not handed out as
    // a packet.
    EXPECT_EQ(PayloadOf(c->GetPacketForStreamIndex(1, 1)), (Bytes{1, 40}));
    EXPECT_FALSE(c->GetPacketForStreamIndex(1, 3));
    EXPECT_EQ(c->GetStreamPresentationTimes(1), (std::vector<std::uint32_t>{0, 40, 80}));
    EXPECT_EQ(c->GetStreamPacketSizes(1), (std::vector<std::uint32_t>{2, 2, 2}));
    EXPECT_EQ(c->GetStreamLastPacketTime(1), 80u);
    // The duration is the start time of the last packet; that packet's own 10 units are not added,
    // so it is 80 and not 90.
    EXPECT_EQ(c->GetPresentationDuration(), 80u);
    // With a time given, the peeks look strictly after or before it, so the packet at 40 itself is
    // not an answer for 40. They do not depend on the cursor.
    EXPECT_EQ(c->PeekNextPacketTimeStream(1, 40), 80u);
    EXPECT_EQ(c->PeekNextPacketTimeStream(1, 80), 0xFFFFFFFFu);
    EXPECT_EQ(c->PeekPreviousPacketTimeStream(1, 40), 0u);
    EXPECT_EQ(c->PeekPreviousPacketTimeStream(1, 0), 0xFFFFFFFFu);
    EXPECT_TRUE(c->IsPacketAt(1, 40));
    EXPECT_FALSE(c->IsPacketAt(1, 41));
}

TEST(ChunkRead, ZeroDurationCoversUpToTheNextPacket)
{
    TempDir dir;
    std::unique_ptr<FileChunk> c = MakeChunk(dir, Regular(0));
    std::uint32_t start = 0;
    // Time 79 is the last one before the packet at 80 takes over. Outputs the caller does not want
    // may be null.
    EXPECT_TRUE(c->GetPacketDetailsAt(1, 79, &start, nullptr, nullptr));
    EXPECT_EQ(start, 40u);
    EXPECT_TRUE(c->GetPacketDetailsAt(1, 100000, &start, nullptr, nullptr));
    EXPECT_EQ(start, 80u);
}

// Looking back includes the given time, looking forward does not: for 40, the only independent
// packet, the previous one is 40 itself and there is no next. At 39 only the dependent packet at 0
// is left to look back to, so there is none.
TEST(ChunkRead, IndependentFrames)
{
    TempDir dir;
    std::unique_ptr<FileChunk> c = MakeChunk(dir, {{1, 0, 40, 1}, {1, 40, 40, 0}, {1, 80, 40, 1}, {1, 120, 40, 1}});
    EXPECT_EQ(c->GetIndependentPrevious(1, 100), 40u);
    EXPECT_EQ(c->GetIndependentPrevious(1, 40), 40u);
    EXPECT_EQ(c->GetIndependentPrevious(1, 39), 0xFFFFFFFFu);
    EXPECT_EQ(c->GetIndependentNext(1, 40), 0xFFFFFFFFu);
    EXPECT_EQ(c->GetIndependentNext(1, 0), 40u);
    // Flags are looked up by coverage: 90 falls in the packet from 80 to 120.
    EXPECT_EQ(c->GetPacketFlagsAt(1, 90), 1);
    EXPECT_EQ(c->GetStreamPacketFlags(1), (std::vector<std::uint8_t>{1, 0, 1, 1}));
}

// The range is widened so that each stream can be decoded from its start: the start moves back to
// the earliest key frame needed by a stream, the end moves on to a later one. A bound that already
// lies inside a key frame's duration in both streams stays where it is.
TEST(ChunkRead, IndependentFrameTimeRange)
{
    TempDir dir;
    // Stream 1: key frames at 0 and 80; stream 2: key frames at 40 (lasting to 140), 140 and 200.
    std::unique_ptr<FileChunk> c = MakeChunk(
        dir, {{1, 0, 40, 0}, {1, 40, 40, 1}, {1, 80, 40, 0}, {1, 120, 40, 1}, {2, 0, 40, 1}, {2, 40, 100, 0},
              {2, 140, 10, 0}, {2, 150, 10, 1}, {2, 200, 10, 0}});
    std::uint32_t s = 50, e = 100;
    EXPECT_TRUE(c->GetIndependentFrameTimeRange(&s, &e));
    EXPECT_EQ(s, 0u);     // stream 1 is dependent at 50: back to its key frame at 0
    EXPECT_EQ(e, 100u);   // both streams are independent at 100
    // At 155 both streams are inside dependent packets. Stream 1 goes back to 80 and stream 2 to
    // 140, and the smaller one becomes the start. For the end, stream 2 offers 200; stream 1 has
    // no later key frame, and that does not make the call fail.
    s = 155;
    e = 155;
    EXPECT_TRUE(c->GetIndependentFrameTimeRange(&s, &e));
    EXPECT_EQ(s, 80u);
    EXPECT_EQ(e, 200u);
    s = 0;
    e = 80;
    EXPECT_FALSE(c->GetIndependentFrameTimeRange(&s, &e));   // stream 2 has no key frame before 0
    // A failed call leaves the caller's two times as they were.
    EXPECT_EQ(s, 0u);
    EXPECT_EQ(e, 80u);
    // Stream 1 has a key frame at 80 and the one of stream 2 at 40 lasts to 140, so neither bound
    // moves. Start and end stay equal and the result is false, unlike at 155, where the widening
    // made a real range.
    s = 80;
    e = 80;
    EXPECT_FALSE(c->GetIndependentFrameTimeRange(&s, &e));
    ExpectVrixError([&] { c->GetIndependentFrameTimeRange(nullptr, &e); }, 25,
                    "An illegal start or end presentation time was specified");
    // The end still holds the legal 80 here, so the error can only be about the start.
    s = 0xFFFFFFFFu;
    ExpectVrixError([&] { c->GetIndependentFrameTimeRange(&s, &e); }, 25,
                    "An illegal start presentation time was specified");
    s = 0;
    e = 0xFFFFFFFFu;
    ExpectVrixError([&] { c->GetIndependentFrameTimeRange(&s, &e); }, 25,
                    "An illegal end presentation time was specified");
}

// The codes tell the cases apart: 17 for a stream number out of range such as 255, 20 for a stream
// that is not in the chunk, 25 for the time 0xFFFFFFFF, and 29 for a legal time that no packet
// covers.
TEST(ChunkRead, QueryErrors)
{
    TempDir dir;
    std::unique_ptr<FileChunk> c = MakeChunk(dir, Regular(10));
    std::uint32_t const none = 0xFFFFFFFFu;
    ExpectVrixError([&] { c->PeekNextPacketTimeStream(255, 0); }, 17, "Illegal stream ID");
    ExpectVrixError([&] { c->PeekPreviousPacketTimeStream(255); }, 17, "Illegal stream ID");
    ExpectVrixError([&] { c->PeekNextPacketTimeStream(1, none); }, 25, "An illegal presentation time was specified");
    ExpectVrixError([&] { c->PeekNextPacketTimeStream(9); }, 20, "The stream is inactive");
    ExpectVrixError([&] { c->PeekPreviousPacketTimeStream(9, 5); }, 20, "The stream is inactive");
    ExpectVrixError([&] { c->GetPacketForStream(255, 0); }, 17, "Stream ID out of range");
    ExpectVrixError([&] { c->GetPacketForStream(1, none); }, 25, "An illegal presentation time was specified");
    ExpectVrixError([&] { c->GetPacketForStream(9, 0); }, 20, "The stream is inactive");
    ExpectVrixError([&] { c->SeekStreamToPresentationTime(9, 0); }, 20, "The stream is inactive");
    ExpectVrixError([&] { c->SeekStreamToPresentationTime(1, none); }, 25);
    ExpectVrixError([&] { c->GetNumSamples(255); }, 17, "Stream ID out of range");
    ExpectVrixError([&] { c->IsPacketAt(255, 0); }, 17, "Stream ID out of range");
    ExpectVrixError([&] { c->GetPacketDetailsAt(1, none, nullptr, nullptr, nullptr); }, 25);
    ExpectVrixError([&] { c->GetIndependentPrevious(255, 0); }, 17, "Stream ID out of range");
    ExpectVrixError([&] { c->GetIndependentNext(1, none); }, 25);
    ExpectVrixError([&] { c->GetStreamPresentationTimes(255); }, 17, "Stream ID out of range");
    // Packets last 10 here, so 35 falls into the gap between 10 and 40.
    ExpectVrixError([&] { c->GetPacketFlagsAt(1, 35); }, 29,
                    "Attempted to get packet flags for a time at which no packet exits.");
    // Not every query treats an inactive stream as an error: these give false, an empty list or
    // 0xFFFFFFFF for stream 9.
    EXPECT_FALSE(c->IsPacketAt(9, 0));
    EXPECT_TRUE(c->GetStreamPresentationTimes(9).empty());
    EXPECT_EQ(c->GetStreamLastPacketTime(9), none);
    EXPECT_EQ(c->GetIndependentNext(9, 0), none);
}

// The file is built by hand because its order must differ from time order: the packet at 5 lies
// before the one at 2. Between the stream header and these lie a deleted packet, marked by stream
// 255, and an old index packet of stream 254; reading in file order must pass over both.
TEST(ChunkRead, FileOrderSkipsDeletedAndIndexPackets)
{
    TempDir dir;
    std::string const path = dir.File("order.vrix");
    Bytes b = ChunkHeader(0);
    std::uint64_t const h = b.size();
    Append(b, Packet(3, 0xFFFFFFFFu, 0, 0, {'h'}, 2));
    Append(b, Packet(255, 7, 0, 0, {'d', 'e', 'l'}, 2));                   // deleted
    Append(b, Packet(254, 0xFFFFFFFFu, 0, 0, IndexPayload({}, 2), 2));      // a stale index packet
    std::uint64_t const p1 = b.size();
    Append(b, Packet(3, 5, 0, 0, {'a'}, 2));
    std::uint64_t const p2 = b.size();
    Append(b, Packet(3, 2, 0, 0, {'b'}, 1));
    std::uint64_t const idx = b.size();
    // An index entry lists size, time, file offset, flags and duration. Entries of stream 3 are
    // sorted by time, so the offset p2 comes before p1 and the header with its time 0xFFFFFFFF
    // comes last.
    Append(b, Packet(254, 0xFFFFFFFFu, 0, 0,
                     IndexPayload({{254, {{28 + 69, 0xFFFFFFFFu, idx, 0, 0}}},
                                      {3, {{1, 2, p2, 0, 0}, {1, 5, p1, 0, 0}, {1, 0xFFFFFFFFu, h, 0, 0}}}}, 2), 2));
    // Byte 9 of the chunk header takes the offset of the index packet, which is known only once
    // the packets before it are laid out.
    PutLE64(b.data() + 9, idx);
    WriteFile(path, b);

    std::unique_ptr<FileChunk> c = OpenChunk(path, eReadOnly);
    c->ClearNumPacketsRead();
    // Reading starts behind the index packet: at the end.
    ExpectVrixError([&] { c->GetNextPacketSequential(); }, 3);
    c->SeekStreamToPresentationTime(3, 0);
    // Reading the header entry moves the byte stream to the packet behind it.
    EXPECT_EQ(PayloadOf(c->GetNextPacketForStream(3)), (Bytes{'b'}));
    // This read is made for its side effect: the file-order position is now right behind the
    // header, in front of the deleted packet.
    c->GetStreamHeader(3);
    std::vector<Bytes> seen;
    seen.push_back(PayloadOf(c->GetNextPacketSequential()));
    // A look-up by time in between leaves the file-order position alone.
    EXPECT_EQ(PayloadOf(c->GetPacketForStream(3, 2)), (Bytes{'b'}));
    seen.push_back(PayloadOf(c->GetNextPacketSequential()));
    EXPECT_EQ(seen, (std::vector<Bytes>{{'a'}, {'b'}}));
    EXPECT_EQ(c->GetNumPacketsSkipped(), 1u);   // the deleted one, behind the header
    // Behind the last packet only the real index is left. It is not returned either, so the read
    // ends in the same error as at the start.
    ExpectVrixError([&] { c->GetNextPacketSequential(); }, 3);
}

// The index of stream 4 has no entry at 0xFFFFFFFF. Code that takes the last entry for a header
// would lose the packet at 20, so counts, lists, last time and the cursor are checked to include
// both packets.
TEST(ChunkRead, StreamWithoutHeaderCountsEveryPacket)
{
    TempDir dir;
    std::string const path = dir.File("nohdr.vrix");
    Bytes b = ChunkHeader(0);
    std::uint64_t const p1 = b.size();
    Append(b, Packet(4, 10, 5, 0, {1}, 2));
    std::uint64_t const p2 = b.size();
    Append(b, Packet(4, 20, 5, 1, {2}, 2));
    std::uint64_t const idx = b.size();
    Append(b, Packet(254, 0xFFFFFFFFu, 0, 0,
                     IndexPayload({{254, {{28 + 48, 0xFFFFFFFFu, idx, 0, 0}}},
                                      {4, {{1, 10, p1, 0, 5}, {1, 20, p2, 1, 5}}}}, 2), 2));
    PutLE64(b.data() + 9, idx);
    WriteFile(path, b);
    std::unique_ptr<FileChunk> c = OpenChunk(path, eReadOnly);
    EXPECT_EQ(c->GetNumSamples(4), 2u);
    EXPECT_EQ(c->GetStreamPresentationTimes(4), (std::vector<std::uint32_t>{10, 20}));
    EXPECT_EQ(c->GetStreamPacketFlags(4), (std::vector<std::uint8_t>{0, 1}));
    EXPECT_EQ(c->GetStreamLastPacketTime(4), 20u);
    EXPECT_EQ(c->GetPresentationDuration(), 20u);
    // A stream with no header gives an empty one and not an error.
    EXPECT_EQ(c->GetStreamHeader(4).size(), 0u);
    c->SeekStreamToPresentationTime(4, 0);
    EXPECT_TRUE(c->GetNextPacketForStream(4));
    EXPECT_TRUE(c->GetNextPacketForStream(4));
    EXPECT_FALSE(c->GetNextPacketForStream(4));
}

TEST(ChunkRead, CacheModeServesStoredCopies)
{
    TempDir dir;
    std::unique_ptr<FileChunk> c = MakeChunk(dir, Regular(10), true);
    c->SetStreamCacheMode(1, true);
    EXPECT_TRUE(c->GetStreamCacheMode(1));
    // This read stores the copy. The packet is also kept alive to the end, so the pointer
    // comparison below cannot be fooled by a reused address.
    VrixPacketPtr first = c->GetPacketForStream(1, 40);
    std::uint64_t const offset = c->GetTOC()->GetPacketOffset(1, 40);
    // Change the packet's payload behind the chunk's back: the stored copy is served.
    int fd = ::open(dir.File("read.vrix").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    unsigned char const x = 0xEE;
    // The payload starts 20 bytes behind the packet's offset, so this overwrites its first byte,
    // the stream number 1.
    ASSERT_EQ(::pwrite(fd, &x, 1, static_cast<off_t>(offset + 20)), 1);
    ::close(fd);
    VrixPacketPtr again = c->GetPacketForStream(1, 40);
    EXPECT_NE(again.get(), first.get());
    EXPECT_EQ(PayloadOf(again), (Bytes{1, 40}));
    c->SetStreamCacheMode(1, false);
    c->GetPacketForStream(9, 1000000);   // moves the read-ahead away
    // With the cache mode off the stored copy no longer counts, and the changed byte comes from
    // the file.
    EXPECT_EQ(PayloadOf(c->GetPacketForStream(1, 40)), (Bytes{0xEE, 40}));
}

TEST(ChunkRead, IndexThatDisagreesWithTheFileIsAnError)
{
    TempDir dir;
    std::unique_ptr<FileChunk> c = MakeChunk(dir, Regular(10), true);
    std::uint64_t const offset = c->GetTOC()->GetPacketOffset(1, 40);
    int fd = ::open(dir.File("read.vrix").c_str(), O_WRONLY);
    unsigned char const x = 0x00;
    // The index still points to this packet, but the bytes found there no longer carry a valid
    // packet header. Only the read notices that, not the look-up.
    ASSERT_EQ(::pwrite(fd, &x, 1, static_cast<off_t>(offset + 12)), 1);   // break the identifier
    ::close(fd);
    ExpectVrixError([&] { c->GetPacketForStream(1, 40); }, 31, "A bad packet header identifier sequence was detected");
    // The error concerns one packet; the chunk stays usable for others.
    EXPECT_EQ(PayloadOf(c->GetPacketForStream(1, 80)), (Bytes{1, 80}));
}

// The index answers without reading packets. Time lists leave out the header entry that AddStream
// made, and single look-ups need the exact start: the packet at 5 lasts to 12, yet time 6 gives
// size 0.
TEST(ChunkTOC, QueriesThroughTheInterface)
{
    TempDir dir;
    std::unique_ptr<FileChunk> c = MakeChunk(dir, {{2, 5, 7, 3}, {6, 0, 0, 0}});
    IIChunkTOC *toc = c->GetTOC();
    EXPECT_EQ(toc->GetStreamIDs(), (std::vector<std::uint16_t>{2, 6}));
    EXPECT_EQ(toc->GetPresentationTimes(2), (std::vector<std::uint32_t>{5}));
    EXPECT_EQ(toc->GetPacketSize(2, 5), 2u);
    EXPECT_EQ(toc->GetPacketFlags(2, 5), 3);
    EXPECT_EQ(toc->GetPacketDuration(2, 5), 7u);
    EXPECT_EQ(toc->GetPacketSize(2, 6), 0u);
    ExpectVrixError([&] { toc->GetPresentationTimes(255); }, 17, "Stream ID out of range");
}

// Ordinals are asked for in rising and falling order and then across changes, so that a position
// kept from the last look-up must be right in both directions and must not outlive a change of the
// index.
TEST(ChunkRead, OrdinalsForwardsBackwardsAndAfterChanges)
{
    TempDir dir;
    std::unique_ptr<FileChunk> c = OpenChunk(dir.File("ord.vrix"), eCreateOrTruncate);
    unsigned char const d[1] = {0};
    c->AddStream(2, d, 1);
    for (std::uint32_t t = 0; t < 2000; ++t)
        c->AppendPacket(2, t * 2, 1, 0, d, 1);
    for (std::uint32_t i = 0; i < 2000; ++i)
        ASSERT_EQ(c->GetPacketTimeForStreamIndex(2, i), i * 2);
    // The test comes before the decrement, so the body sees 1999 down to 0 and the unsigned
    // counter does not wrap inside it.
    for (std::uint32_t i = 2000; i-- > 0;)
        ASSERT_EQ(c->GetPacketTimeForStreamIndex(2, i), i * 2);
    EXPECT_EQ(c->GetPacketTimeForStreamIndex(2, 1000), 2000u);
    // Time 1 sorts in as ordinal 1 and pushes the later packets up by one, so ordinal 1000 now
    // holds what was ordinal 999, at time 1998. Deleting the packet at 0 below moves them back
    // down, and 1000 gives 2000 again.
    c->AppendPacket(2, 1, 1, 0, d, 1);   // a new entry before the remembered one
    EXPECT_EQ(c->GetPacketTimeForStreamIndex(2, 1000), 1998u);
    c->DeleteSample(2, 0);
    EXPECT_EQ(c->GetPacketTimeForStreamIndex(2, 0), 1u);
    EXPECT_EQ(c->GetPacketTimeForStreamIndex(2, 1000), 2000u);
    EXPECT_EQ(c->GetPacketTimeForStreamIndex(2, 2000), 0xFFFFFFFFu);   // the header
    EXPECT_EQ(c->GetPacketTimeForStreamIndex(2, 2001), 0xFFFFFFFFu);
}

TEST(ChunkRead, PayloadsAroundTheReadAheadBlockReadBackWhole)
{
    // Payloads of exactly the read-ahead block, one byte more, headers across the block's end,
    // empty ones; read in file order and by stream (header and payload in one read).
    TempDir dir;
    std::string const path = dir.File("sizes.vrix");
    std::uint32_t const kBlock = 131072;
    // Sizes are chosen around the packet header's 20 bytes: a payload of kBlock - 20 fills the
    // block exactly together with its header, 131052 + 20 = 131072.
    std::vector<std::uint32_t> const sizes = {0,      1,          kBlock - 20, kBlock, kBlock + 1, 4096 - 45,
                                              4096,   4097,       0,           kBlock * 2 - 7, 65536, 7};
    // The bytes depend on the position and on the packet's number, so a payload that is shifted by
    // a few bytes or taken from a neighbouring packet does not compare equal.
    auto payload = [](std::uint32_t i, std::uint32_t n) {
        Bytes b(n);
        for (std::uint32_t k = 0; k < n; ++k)
            b[k] = static_cast<std::uint8_t>(k * 13 + i * 71);
        return b;
    };
    {
        std::unique_ptr<FileChunk> c = OpenChunk(path, eCreateOrTruncate);
        unsigned char const h[1] = {'h'};
        c->AddStream(0, h, 1);
        c->AddStream(1, h, 1);
        for (std::uint32_t i = 0; i < sizes.size(); ++i) {
            Bytes const p = payload(i, sizes[i]);
            // Even packets go to stream 0 and odd ones to stream 1. Reading one stream must
            // therefore jump over the other's payloads, which the loop below mirrors with its step
            // of 2.
            c->AppendPacket(static_cast<std::uint16_t>(i % 2), i * 10, 10, 0, p.data(), sizes[i]);
        }
    }
    std::unique_ptr<FileChunk> c = OpenChunk(path, eReadOnly);
    for (std::uint16_t s = 0; s < 2; ++s) {
        c->SeekStreamToPresentationTime(s, 0);
        for (std::uint32_t i = s; i < sizes.size(); i += 2) {
            VrixPacketPtr p = c->GetNextPacketForStream(s);
            ASSERT_TRUE(p);
            EXPECT_EQ(p->GetPresentationTime(), i * 10);
            EXPECT_TRUE(PayloadOf(p) == payload(i, sizes[i])) << "packet " << i;
        }
    }
    VrixChunkHeader header;
    // Reading the chunk header leaves the position on the first packet, which sets up the pass in
    // file order after the reads by stream have moved it.
    c->ReadVrixHeader(header);
    c->GetNextPacketSequential();   // the two stream headers
    c->GetNextPacketSequential();
    for (std::uint32_t i = 0; i < sizes.size(); ++i) {
        VrixPacketPtr p = c->GetNextPacketSequential();
        EXPECT_EQ(p->GetPresentationTime(), i * 10);
        EXPECT_TRUE(PayloadOf(p) == payload(i, sizes[i])) << "packet " << i;
    }
    ExpectVrixError([&] { c->GetNextPacketSequential(); }, 3);
}

TEST(ChunkRead, PayloadsAsViewsOfTheReadAheadAreTheBytesAndStayWhileHeld)
{
    // Payloads of many sizes around the view block's size (1 MiB), read in file order with and
    // without views: the same packets. Every packet is kept, so that a block a view holds would
    // show if it were filled again; a deleted packet in between is skipped as before.
    TempDir dir;
    std::string const path = dir.File("views.vrix");
    std::uint32_t const kBlock = 1048576;
    std::vector<std::uint32_t> const sizes = {0,         1,     20,         1000,      65536, kBlock - 40, kBlock,
                                              kBlock + 1, 300000, 4096,     kBlock / 2, 17,   kBlock * 2 + 3, 1};
    std::vector<Bytes> payloads;
    {
        std::unique_ptr<FileChunk> c = OpenChunk(path, eCreateOrTruncate);
        unsigned char const hdr[4] = {1, 2, 3, 4};
        c->AddStream(0, hdr, sizeof hdr);
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            Bytes p(sizes[i]);
            for (std::size_t k = 0; k < p.size(); ++k)
                p[k] = static_cast<std::uint8_t>(k * 31 + i * 7 + k / 4093);
            c->AppendPacket(0, static_cast<std::uint32_t>(i * 10), 10, 0, p.data(), sizes[i]);
            payloads.push_back(p);
        }
        // Time 30 is packet 3, with 1000 bytes. The comparison below leaves out i == 3 for this
        // reason.
        c->DeleteSample(0, 30);
        c->CloseChunk();
    }
    for (bool views : {false, true}) {
        SCOPED_TRACE(views ? "views" : "copies");
        std::unique_ptr<FileChunk> c(new FileChunk(eReadOnly));
        // The mode is chosen before the file is opened, so the chunk is set up by hand here
        // instead of through OpenChunk.
        c->SetReadViews(views);
        c->InitFile(path.c_str(), eReadOnly);
        c->InitChunk(eReadOnly, nullptr);
        VrixChunkHeader header;
        c->ReadVrixHeader(header);
        std::vector<VrixPacketPtr> held;
        try {
            // The loop has no other way out than the error at the end of the file; the code is
            // checked so that a different failure is not taken for the end.
            for (;;)
                held.push_back(c->GetNextPacketSequential());
        } catch (VrixError const &e) {
            EXPECT_EQ(e.m_code, VrixError::eReadPastEnd);
        }
        // 14 sizes, less the deleted packet, plus the stream header make 14 again.
        ASSERT_EQ(held.size(), sizes.size());   // the stream header in, the deleted packet out
        EXPECT_EQ(PayloadOf(held[0]), Bytes({1, 2, 3, 4}));
        // Index 0 is the stream header, so at runs one ahead of i up to packet 2. Skipping packet
        // 3 without moving at makes the two equal from packet 4 on.
        std::size_t at = 1;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            if (i == 3)
                continue;
            SCOPED_TRACE(testing::Message() << "packet " << i << " of " << sizes[i] << " bytes");
            ASSERT_LT(at, held.size());
            EXPECT_EQ(held[at]->GetPresentationTime(), i * 10);
            EXPECT_TRUE(PayloadOf(held[at]) == payloads[i]);
            ++at;
        }
    }
}
