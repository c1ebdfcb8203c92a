/*
 * Checks what a chunk puts on disk, and what it reports through its own methods, while packets and
 * streams are appended, deleted, committed and undone. A file test typically writes a small file,
 * lets the chunk go out of scope, which closes it and writes the index, and then looks at the raw
 * bytes or reopens the file. The offsets rest on a chunk header of 25 bytes, with the index offset
 * at byte 9, and on packet headers of 20 bytes, with the stream ID in bytes 1 and 2. The undo
 * tests stack memory layers on a file chunk: changes stay in the top layer, unchanged packets are
 * read from below, and the pointer to the top stands for the whole stack.
 */
#include "ChunkTestUtil.h"

#include <gtest/gtest.h>

using namespace chunktest;
using namespace Vrix;

namespace {

// Serves both as stream header and as packet payload. Each packet made from it takes 20 + 3 = 23
// bytes in the file, which the offsets below count on.
unsigned char const kHeader[] = {'h', 'd', 'r'};

// The offset fills bytes 9 to 16, hence the minimum of 17. A shorter or missing file gives 0, the
// same value as a header that names no index yet.
std::uint64_t IndexOffsetInFile(std::string const &path)
{
    Bytes b = ReadFile(path);
    return b.size() >= 17 ? GetLE64(b.data() + 9) : 0;
}

// A memory layer as the sequential access makes one.
MemChunk *NewLayer(IVRIXChunk *base)
{
    // Returned as a raw pointer because the layer joins a stack that is freed through its top:
    // deleting the top layer also deletes the base passed in here. The caller must not delete the
    // base as well.
    MemChunk *layer = new MemChunk(eCreateOrTruncate);
    layer->InitChunk(eCreateOrTruncate, nullptr);
    layer->AttachToBase(base);
    return layer;
}

// Makes the position and capacity methods of a memory chunk callable from a test. The constructor
// only passes the mode on, so InitChunk still has to be called before use.
struct LayerProbe : MemChunk
{
    LayerProbe() : MemChunk(eCreateOrTruncate) {}
    using MemChunk::GetCapacity;
    using MemChunk::LowLevelLseek;
    using MemChunk::LowLevelLseekToEnd;
};

} // namespace

TEST(ChunkWrite, PacketOfTwoBuffersIsOneHeaderAndThePayload)
{
    TempDir dir;
    std::string const path = dir.File("w.vrix");
    std::unique_ptr<FileChunk> c = OpenChunk(path, eCreateOrTruncate);
    c->AddStream(3, kHeader, 3);
    // AddStream has already counted the stream header, so the test measures the difference. It
    // comes to 128, the payload alone; the 20 header bytes are not counted.
    std::uint64_t const before = c->GetBytesWrittenToStream(3);
    Bytes a(100, 0xA1), b(28, 0xB2);
    std::uint64_t const end = c->AppendPacket(3, 500, 33, 1, {a.data(), b.data()}, {100, 28});
    EXPECT_EQ(c->GetBytesWrittenToStream(3), before + 128);
    c->CloseChunk();

    Bytes const file = ReadFile(path);
    // 25 + 20 + 3 = 48, so the packet should end at 48 + 20 + 128 = 196, which is the value
    // AppendPacket returns.
    std::uint64_t const at = 25 + 20 + 3;   // behind the header packet of the stream
    EXPECT_EQ(end, at + 20 + 128);
    // Built with the first buffer only, so the length field says 100 at first. After the second
    // buffer is added, the length at byte 3 is set to 128. Byte 15 depends on the length but not
    // on the payload's contents, so it is taken from a packet with 128 zero bytes.
    Bytes expected = Packet(3, 500, 33, 1, a, 2);
    expected.insert(expected.end(), b.begin(), b.end());
    PutLE32(expected.data() + 3, 128);
    expected[15] = Packet(3, 500, 33, 1, Bytes(128), 2)[15];
    ASSERT_GE(file.size(), at + expected.size());
    EXPECT_EQ(Bytes(file.begin() + at, file.begin() + at + expected.size()), expected);
}

TEST(ChunkWrite, AppendErrorsLeaveTheFileAlone)
{
    TempDir dir;
    std::string const path = dir.File("e.vrix");
    std::unique_ptr<FileChunk> c = OpenChunk(path, eCreateOrTruncate);
    unsigned char const d[4] = {1, 2, 3, 4};
    ExpectVrixError([&] { c->AppendPacket(3, 0, 0, 0, d, 4); }, 20, "The stream is inactive");
    c->AddStream(3, kHeader, 3);
    c->AppendPacket(3, 0, 10, 0, d, 4);
    // Small appends can wait in the write buffer. Without this flush, and the one before the
    // second size check, the two sizes would not show what the calls in between had written.
    c->FlushWriteBuffer("test", "flush");
    std::uint64_t const size = ReadFile(path).size();
    ExpectVrixError([&] { c->AppendPacket(3, 0, 10, 0, d, 4); }, 14, "A packet already exists for this presentation time");
    ExpectVrixError([&] { c->AppendPacket(3, 1, 10, 0, {d, d}, {4}); }, 21,
                    "The number of buffers does not match the number of buffer sizes");
    // A payload of more than 4294967295 bytes is refused before anything is written.
    ExpectVrixError([&] { c->AppendPacket(3, 2, 10, 0, {d, d}, {0xFFFFFFFFu, 1}); }, 13);
    ExpectVrixError([&] { c->AppendPacket(254, 2, 10, 0, d, 4, false); }, 17, "Illegal stream ID");
    c->FlushWriteBuffer("test", "flush");
    EXPECT_EQ(ReadFile(path).size(), size);
    // The refused packets at times 0, 1 and 2 left no entry in the index either.
    EXPECT_EQ(c->GetNumSamples(3), 1u);
}

TEST(ChunkWrite, TheIndexStaysNamedUntilCloseWritesANewOne)
{
    TempDir dir;
    std::string const path = dir.File("inv.vrix");
    {
        std::unique_ptr<FileChunk> c = OpenChunk(path, eCreateOrTruncate);
        c->AddStream(1, kHeader, 3);
        c->AppendPacket(1, 0, 40, 0, kHeader, 3);
    }
    // The chunk went out of scope without CloseChunk, and its destructor wrote the index. It lies
    // behind the chunk header, the stream header packet and one sample: 25 + 23 + 23 = 71.
    std::uint64_t const oldIndex = IndexOffsetInFile(path);
    std::uint64_t const oldEnd = ReadFile(path).size();
    ASSERT_NE(oldIndex, 0u);
    {
        std::unique_ptr<FileChunk> c = OpenChunk(path, eModify);
        EXPECT_FALSE(c->CommitRequired());
        // The new packet goes behind the old index instead of over it, so a reader can still use
        // that index until the next one is in place.
        c->AppendPacket(1, 40, 40, 1, kHeader, 3);
        EXPECT_TRUE(c->CommitRequired());
        // Until the new index is written, the file opens as last committed.
        Bytes const now = ReadFile(path);
        EXPECT_EQ(GetLE64(now.data() + 9), oldIndex);
        EXPECT_EQ(now[oldIndex + 1], 0xFE);
        EXPECT_EQ(now[oldIndex + 2], 0x00);
        c->CloseChunk();
    }
    // The old index packet at 71 has 20 header bytes and 28 + 48 payload bytes, so the old file
    // ends at 167. The appended packet takes 23 more, which puts the new index at 190.
    EXPECT_EQ(IndexOffsetInFile(path), oldEnd + 20 + 3);   // behind the appended packet
    EXPECT_EQ(ReadFile(path)[oldIndex + 1], 0xFF);         // old index packet marked deleted
    EXPECT_EQ(ReadFile(path)[oldIndex + 2], 0x00);
    std::unique_ptr<FileChunk> c = OpenChunk(path, eReadOnly);
    EXPECT_EQ(c->GetStreamPresentationTimes(1), (std::vector<std::uint32_t>{0, 40}));
    EXPECT_EQ(c->GetStreamPacketFlags(1), (std::vector<std::uint8_t>{0, 1}));
}

TEST(ChunkWrite, DeleteInPlace)
{
    TempDir dir;
    std::string const path = dir.File("del.vrix");
    {
        std::unique_ptr<FileChunk> c = OpenChunk(path, eCreateOrTruncate);
        c->AddStream(1, kHeader, 3);
        c->AppendPacket(1, 0, 40, 0, kHeader, 3);
        c->AppendPacket(1, 40, 40, 0, kHeader, 3);
    }
    Bytes const before = ReadFile(path);
    std::uint64_t packetAt;
    {
        std::unique_ptr<FileChunk> c = OpenChunk(path, eModify);
        // Taken before the delete, because the index has no entry for this packet afterwards.
        packetAt = c->GetTOC()->GetPacketOffset(1, 40);
        c->DeleteSample(1, 77);   // no such packet: nothing, no error
        EXPECT_FALSE(c->CommitRequired());
        c->DeleteSample(1, 40);
        EXPECT_EQ(c->GetNumSamples(1), 1u);
        EXPECT_FALSE(c->IsPacketAt(1, 40));
        // Stream 254 holds the index itself, so its packet cannot be deleted as a sample.
        ExpectVrixError([&] { c->DeleteSample(254, 0xFFFFFFFFu); }, 17, "Illegal stream ID");
    }
    Bytes const after = ReadFile(path);
    // The 23 bytes are the packet's header and payload. Deleting changes the stream ID in bytes 1
    // and 2 and byte 15, which goes with the header fields; length, times and payload stay, so the
    // file keeps its layout.
    for (std::uint64_t i = packetAt; i < packetAt + 23; ++i) {
        std::uint64_t k = i - packetAt;
        if (k == 1 || k == 2 || k == 15)
            continue;
        EXPECT_EQ(after[i], before[i]) << "byte " << k;
    }
    EXPECT_EQ(after[packetAt + 1], 0xFF);
    std::unique_ptr<FileChunk> c = OpenChunk(path, eReadOnly);
    EXPECT_EQ(c->GetStreamPresentationTimes(1), (std::vector<std::uint32_t>{0}));
    ExpectVrixError([&] { c->DeleteSample(1, 0); }, 18,
                    "Cannot perform the selected action because are not in modify or write mode: Cannot delete sample");
    // In modify mode a missing sample was passed over silently. Here the same kind of call fails
    // with 18, so the mode is checked before the sample is looked up.
    ExpectVrixError([&] { c->DeleteSample(1, 12345); }, 18);
    ExpectVrixError([&] { c->AppendPacket(1, 80, 0, 0, kHeader, 3); }, 18);
}

TEST(ChunkWrite, DeleteStreamAndReopenInModifyMode)
{
    TempDir dir;
    std::string const path = dir.File("ds.vrix");
    {
        std::unique_ptr<FileChunk> c = OpenChunk(path, eCreateNew);
        c->AddStream(1, kHeader, 3);
        c->AddStream(2, kHeader, 3);
        for (std::uint32_t t = 0; t < 5; ++t) {
            c->AppendPacket(1, t * 10, 10, 0, kHeader, 3);
            c->AppendPacket(2, t * 10, 10, 0, kHeader, 3);
        }
        c->DeleteStream(2);
        EXPECT_FALSE(c->IsStreamActive(2));
    }
    {
        std::unique_ptr<FileChunk> c = OpenChunk(path, eModify);
        EXPECT_EQ(c->GetActiveStreams(), (std::vector<std::uint16_t>{1}));
        c->AddStream(2, kHeader, 2);   // the id is free again
        c->AppendPacket(1, 100, 10, 0, kHeader, 3);
    }
    std::unique_ptr<FileChunk> c = OpenChunk(path, eReadOnly);
    EXPECT_EQ(c->GetActiveStreams(), (std::vector<std::uint16_t>{1, 2}));
    EXPECT_EQ(c->GetNumSamples(1), 6u);
    // Two bytes, not three: this is the header given when the ID was used again, not the one of
    // the deleted stream.
    EXPECT_EQ(c->GetStreamHeader(2).size(), 2u);
}

TEST(ChunkWrite, IsRoomForPacket)
{
    TempDir dir;
    std::unique_ptr<FileChunk> c = OpenChunk(dir.File("room.vrix"), eCreateOrTruncate);
    c->AddStream(1, kHeader, 3);
    c->AppendPacket(1, 0, 33, 0, kHeader, 3);
    c->AppendPacket(1, 66, 33, 0, kHeader, 3);
    c->AddStream(2, kHeader, 3);
    c->AppendPacket(2, 100, 0, 0, kHeader, 3);   // no duration
    c->AppendPacket(2, 200, 10, 0, kHeader, 3);
    c->AddStream(3, kHeader, 3);
    // The end of this packet is 0x1FFFFFFE0. Cut to 32 bits it would be 0xFFFFFFE0, and a start at
    // 0xFFFFFFF1 would wrongly look free. In the same way 5 + 0xFFFFFFFE would wrap to 3 and seem
    // to end before this packet.
    c->AppendPacket(3, 0xFFFFFFF0u, 0xFFFFFFF0u, 0, kHeader, 3);   // would wrap in 32 bits
    // A new packet must start after the end of the one before it and end before the start of the
    // next; touching counts as overlap. Stream 1 is taken from 0 to 33 and from 66 to 99. So a
    // start at 33 is refused, 34 + 32 = 66 is refused, 34 + 31 = 65 fits, and after the last
    // packet 100 is the first free time. Stream 7 was never added and has room everywhere.
    struct Case
    {
        std::uint16_t stream;
        std::uint32_t time, duration;
        bool room;
    } const cases[] = {
        {1, 33, 10, false}, {1, 34, 32, false}, {1, 34, 31, true}, {1, 66, 1, false}, {1, 99, 1000, false}, {1, 100, 1000, true},
        {1, 100, 0, true},  {1, 20, 0, false},
        // After a packet without duration the next packet still bounds the new one.
        {2, 150, 10, true}, {2, 150, 50, false}, {2, 150, 49, true}, {2, 211, 5, true},
        {3, 0xFFFFFFF1u, 1, false}, {3, 5, 0xFFFFFFFEu, false}, {7, 5, 5, true},
    };
    for (Case const &k : cases)
        EXPECT_EQ(c->IsRoomForPacket(k.stream, k.time, k.duration), k.room)
            << "stream " << k.stream << " time " << k.time << " duration " << k.duration;
    ExpectVrixError([&] { c->IsRoomForPacket(255, 0, 0); }, 17, "Illegal stream ID");
    // 0xFFFFFFFF is the time that stream header packets carry, so no sample may use it.
    ExpectVrixError([&] { c->IsRoomForPacket(1, 0xFFFFFFFFu, 0); }, 25, "Illegal presentation time");
}

TEST(ChunkUndo, AppendThenPopLeavesFileAndIndexAsBefore)
{
    TempDir dir;
    std::string const path = dir.File("undo.vrix");
    {
        std::unique_ptr<FileChunk> c = OpenChunk(path, eCreateOrTruncate);
        c->AddStream(1, kHeader, 3);
        c->AppendPacket(1, 0, 40, 0, kHeader, 3);
        c->AppendPacket(1, 40, 40, 0, kHeader, 3);
    }
    Bytes const before = ReadFile(path);
    // Ownership leaves the unique_ptr here, since the stack built on this chunk is deleted through
    // its top. The plain pointer stays usable for looking at the file's own view as long as the
    // stack lives.
    FileChunk *file = OpenChunk(path, eModify).release();
    IVRIXChunk *top = file;
    EXPECT_EQ(top->GetUndoDepth(), 1u);
    EXPECT_EQ(top->GetChunkAtDepth(1), nullptr);
    // A chunk with nothing below it cannot be popped: the call returns null and the chunk stays
    // usable.
    EXPECT_EQ(top->PopUndoLevel(), nullptr);

    top = NewLayer(top);
    EXPECT_EQ(top->GetUndoDepth(), 2u);
    EXPECT_FALSE(top->CommitRequired());
    EXPECT_TRUE(top->IsValid());
    unsigned char const d[] = {7, 7};
    top->AppendPacket(1, 80, 40, 0, d, 2);
    top->DeleteSample(1, 0);
    top->AddStream(9, kHeader, 3);
    EXPECT_TRUE(top->CommitRequired());
    // The layer's view merges both levels: the file's 0 and 40, without the deleted 0, with the
    // added 80.
    EXPECT_EQ(top->GetStreamPresentationTimes(1), (std::vector<std::uint32_t>{40, 80}));
    EXPECT_EQ(PayloadOf(top->GetPacketForStream(1, 80)), (Bytes{7, 7}));
    EXPECT_EQ(PayloadOf(top->GetPacketForStream(1, 40)), (Bytes{'h', 'd', 'r'}));   // read from the file below
    EXPECT_EQ(top->GetStreamHeader(1).size(), 3u);
    EXPECT_EQ(file->GetStreamPresentationTimes(1), (std::vector<std::uint32_t>{0, 40}));   // the file's own view
    EXPECT_FALSE(file->IsStreamActive(9));

    top = NewLayer(top);
    EXPECT_EQ(top->GetUndoDepth(), 3u);
    // Depth is counted down from the top, so with two layers on it the file is at 2.
    EXPECT_EQ(top->GetChunkAtDepth(2), file);
    top->DeleteStream(1);
    EXPECT_FALSE(top->IsStreamActive(1));
    // The deleted stream comes back because the deletion was recorded in the popped layer only.
    // The result must be assigned to top, which is now the layer below.
    top = top->PopUndoLevel();
    EXPECT_EQ(top->GetStreamPresentationTimes(1), (std::vector<std::uint32_t>{40, 80}));

    top = top->PopUndoLevel();
    EXPECT_EQ(top, file);
    EXPECT_EQ(top->GetUndoDepth(), 1u);
    EXPECT_FALSE(top->CommitRequired());
    EXPECT_EQ(top->GetStreamPresentationTimes(1), (std::vector<std::uint32_t>{0, 40}));
    EXPECT_FALSE(top->IsStreamActive(9));
    EXPECT_EQ(ReadFile(path), before);
    delete top;
    // Checked again after the delete, since closing is when a chunk with changes would write a new
    // index.
    EXPECT_EQ(ReadFile(path), before);
}

TEST(ChunkUndo, DeletingTheTopDeletesTheStack)
{
    TempDir dir;
    std::string const path = dir.File("stack.vrix");
    {
        std::unique_ptr<FileChunk> c = OpenChunk(path, eCreateOrTruncate);
        c->AddStream(1, kHeader, 3);
    }
    Bytes const before = ReadFile(path);
    IVRIXChunk *top = NewLayer(NewLayer(OpenChunk(path, eModify).release()));
    top->AppendPacket(1, 5, 5, 0, kHeader, 3);
    top->SetStreamCacheMode(1, true);
    // The mode was set on the top layer and is read from the file two levels down, so the setting
    // is passed through the stack.
    EXPECT_TRUE(top->GetChunkAtDepth(2)->GetStreamCacheMode(1));
    delete top;   // the layers' changes are lost; the file is as it was
    EXPECT_EQ(ReadFile(path), before);
}

TEST(ChunkUndo, LayerStatisticsAddUp)
{
    TempDir dir;
    std::unique_ptr<FileChunk> file = OpenChunk(dir.File("st.vrix"), eCreateOrTruncate);
    file->AddStream(1, kHeader, 3);
    // Sets the packet count to zero after AddStream, so that the total of 3 below is one packet in
    // the file and two in the layer. The byte count is not reset and still includes the stream
    // header.
    file->ClearNumPacketsWritten();
    file->AppendPacket(1, 0, 1, 0, kHeader, 3);
    IVRIXChunk *top = NewLayer(file.release());
    top->AppendPacket(1, 10, 1, 0, kHeader, 3);
    top->AppendPacket(1, 20, 1, 0, kHeader, 3);
    EXPECT_EQ(top->GetNumPacketsWritten(), 3u);
    EXPECT_EQ(top->GetBytesWrittenToStream(1), 3u + 3u + 6u);   // header, one packet, two in the layer
    top->ClearNumPacketsWritten();
    // Zero from the top means the clear also reached the file, whose own packet would otherwise
    // still be counted.
    EXPECT_EQ(top->GetNumPacketsWritten(), 0u);
    delete top;
}

TEST(ChunkUndo, MemoryLayerGrowsByEachWrite)
{
    LayerProbe layer;
    layer.InitChunk(eCreateOrTruncate, nullptr);
    EXPECT_EQ(layer.GetCapacity(), 1024u);
    EXPECT_TRUE(layer.IsValid());
    layer.AddStream(1, kHeader, 3);
    Bytes big(2000, 1);
    std::uint32_t const cap = layer.GetCapacity();
    std::uint64_t const end = layer.LowLevelLseekToEnd("end");
    layer.AppendPacket(1, 0, 0, 0, big.data(), 2000);
    // The capacity grows by the whole write, 20 header bytes and 2000 payload bytes, even though
    // part of the first 1024 bytes was still free.
    EXPECT_EQ(layer.GetCapacity(), cap + 2020u);
    EXPECT_EQ(layer.LowLevelLseekToEnd("end"), end + 2020);
    EXPECT_EQ(PayloadOf(layer.GetPacketForStream(1, 0)), big);
    // Seeking to the capacity itself is allowed, so the first refused position is one past it.
    ExpectVrixError([&] { layer.LowLevelLseek(layer.GetCapacity() + 1ull, "ctx"); }, 7,
                    "ctx: Attempt to seek past end of buffer.");
}

TEST(ChunkWrite, CommitWritesTheIndexTheNextCommitReplacesIt)
{
    TempDir dir;
    std::string const path = dir.File("commit.vrix");
    std::unique_ptr<FileChunk> c = OpenChunk(path, eCreateNew);
    c->AddStream(1, kHeader, 3);
    c->AppendPacket(1, 0, 40, 0, kHeader, 3);
    c->CommitChunk();
    EXPECT_FALSE(c->CommitRequired());
    std::uint64_t const first = IndexOffsetInFile(path);
    EXPECT_EQ(first, 25u + 23 + 23);
    // The committed file opens on its own, with the index just written.
    EXPECT_EQ(OpenChunk(path, eReadOnly)->GetNumSamples(1), 1u);
    c->CommitChunk();   // nothing due: nothing written
    EXPECT_EQ(IndexOffsetInFile(path), first);
    c->AppendPacket(1, 40, 40, 0, kHeader, 3);
    // An append alone neither moves the offset in the chunk header nor marks the old index as
    // deleted; both wait for the commit.
    EXPECT_EQ(IndexOffsetInFile(path), first);
    EXPECT_EQ(ReadFile(path)[first + 1], 0xFE);
    c->CommitChunk();
    std::uint64_t const second = IndexOffsetInFile(path);
    EXPECT_GT(second, first);
    EXPECT_EQ(ReadFile(path)[first + 1], 0xFF);
    c->CloseChunk();
    EXPECT_EQ(IndexOffsetInFile(path), second);   // closing after a commit adds nothing
    std::unique_ptr<FileChunk> r = OpenChunk(path, eReadOnly);
    EXPECT_EQ(r->GetStreamPresentationTimes(1), (std::vector<std::uint32_t>{0, 40}));
    EXPECT_EQ(r->GetTOC()->GetPacketOffset(254, 0xFFFFFFFFu), 0u);   // stream 254 has its one entry only
}

TEST(ChunkWrite, AWrongIndexNeverDeletesAnotherPacket)
{
    // A hand-made index that places stream 1's packet at 10 on the header of its packet at 20.
    TempDir dir;
    std::string const path = dir.File("wrongidx.vrix");
    Bytes b = ChunkHeader(0);
    // The packets have one-byte payloads and take 21 bytes each: the header packet is at 25, the
    // sample at 46 and the index at 67.
    std::uint64_t const h = b.size();
    Append(b, Packet(1, 0xFFFFFFFFu, 0, 0, {'h'}, 2));
    std::uint64_t const p20 = b.size();
    Append(b, Packet(1, 20, 1, 0, {'x'}, 2));
    std::uint64_t const idx = b.size();
    // Each entry starts with payload length, time and offset. A group takes 8 bytes and each entry
    // 20, so the index's own group has 28 bytes and that of stream 1 has 48, which together is the
    // length the index gives for itself.
    Append(b, Packet(254, 0xFFFFFFFFu, 0, 0,
                     IndexPayload({{254, {{28 + 48, 0xFFFFFFFFu, idx, 0, 0}}},
                                      {1, {{1, 10, p20, 0, 1}, {1, 0xFFFFFFFFu, h, 0, 0}}}}, 2), 2));
    // The index position is known only now, so the zero written with the chunk header is replaced
    // here.
    PutLE64(b.data() + 9, idx);
    WriteFile(path, b);
    std::unique_ptr<FileChunk> c = OpenChunk(path, eModify);
    ExpectVrixError([&] { c->DeleteSample(1, 10); }, 10, "Deleting packet: the TOC does not match the packet in the file");
    ExpectVrixError([&] { c->GetPacketForStream(1, 10); }, 10);
    // Closes the file first, so that a wrong deletion still waiting in the write buffer would show
    // up in the check below.
    c.reset();
    EXPECT_EQ(ReadFile(path)[p20 + 1], 1);   // the packet at 20 is still live
}
