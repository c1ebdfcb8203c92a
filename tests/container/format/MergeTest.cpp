// Committing undo layers: every change held in memory layers reaches the chunk below them.
#include "container/format/VRIXLevel1Chunk.h"
#include "tests/container/format/RecoveryFixtures.h"

#include <gtest/gtest.h>

#include <memory>

using namespace recovery_fixtures;

namespace {

typedef Vrix::CVRIXLevel1Chunk<Vrix::VrixFileIO> FileChunk;
typedef Vrix::CVRIXLevel1Chunk<Vrix::VrixMemIO> MemChunk;

FileChunk *OpenFile(TempFile const &file, Vrix::ReadWriteFlag mode)
{
    // The unique_ptr frees the chunk if one of the two steps throws; after release() the caller
    // owns it.
    std::unique_ptr<FileChunk> chunk(new FileChunk(mode));
    chunk->InitFile(file.c_str(), mode);
    chunk->InitChunk(mode, nullptr);
    return chunk.release();
}

// An undo point, as the sequential access sets one.
Vrix::IVRIXChunk *UndoPoint(Vrix::IVRIXChunk *top)
{
    // The new layer starts as an empty chunk of its own and is then put over the old top. Further
    // changes must go through the returned layer to stay out of the chunk below.
    MemChunk *layer = new MemChunk(Vrix::eCreateOrTruncate);
    layer->InitChunk(Vrix::eCreateOrTruncate, nullptr);
    layer->AttachToBase(top);
    return layer;
}

// The commit of the sequential access: merge everything into the chunk on disk, then commit it.
Vrix::IVRIXChunk *Commit(Vrix::IVRIXChunk *top)
{
    // Depth counts the chunk on disk too. At depth 1 there is nothing to merge, and MergeChunk(0)
    // would throw; at depth 3, merging 2 deep reaches the file. The returned chunk replaces top.
    if (top->GetUndoDepth() > 1)
        top = top->MergeChunk(top->GetUndoDepth() - 1);
    top->CommitChunk();
    return top;
}

Bytes PayloadOf(Vrix::VrixPacketPtr const &p)
{
    // A missing packet gives empty bytes, so a comparison fails instead of reading through a null
    // pointer.
    return p ? Bytes(p->GetPayloadData(), p->GetPayloadData() + p->GetPayloadSize()) : Bytes();
}

Bytes HeaderOf(Vrix::IVRIXChunk &chunk, std::uint16_t stream)
{
    ManagedBufferPtrType h = chunk.GetStreamHeader(stream);
    return Bytes(h.get(), h.get() + h.size());
}

void AppendBytes(Vrix::IVRIXChunk &chunk, std::uint16_t stream, std::uint32_t time, Bytes const &b,
                 std::uint8_t flags = 0)
{
    chunk.AppendPacket(stream, time, 40, flags, b.data(), static_cast<std::uint32_t>(b.size()));
}

std::uint64_t LE64(Bytes const &b, std::size_t at)
{
    // Little-endian, lowest byte first; read at byte 9 of a file it gives the index offset from
    // the chunk header.
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v |= static_cast<std::uint64_t>(b[at + i]) << (8 * i);
    return v;
}

// A chunk on disk with streams 1 (header, 0, 40, 80) and 2 (header, 0), closed with its index.
void MakeBase(TempFile const &f)
{
    // The chunk is destroyed at the end of this function, so the file is let go before a test
    // opens it again.
    std::unique_ptr<FileChunk> c(OpenFile(f, Vrix::eCreateOrTruncate));
    Bytes h1 = Payload(1, kNoTime, 5), h2 = Payload(2, kNoTime, 6);
    c->AddStream(1, h1.data(), 5);
    c->AddStream(2, h2.data(), 6);
    for (std::uint32_t t : {0u, 40u, 80u})
        AppendBytes(*c, 1, t, Payload(1, t, 30));
    AppendBytes(*c, 2, 0, Payload(2, 0, 30));
    c->CloseChunk();
}

} // namespace

TEST(Merge, DepthErrors)
{
    TempFile f;
    MakeBase(f);
    // Two chunks are stacked here, so 1 is the one valid merge depth; 0 and 2 are both refused.
    Vrix::IVRIXChunk *top = UndoPoint(OpenFile(f, Vrix::eModify));
    try {
        top->MergeChunk(0);
        ADD_FAILURE();
    } catch (Vrix::VrixError const &e) {
        EXPECT_EQ(e.m_code, Vrix::VrixError::eBadMergeDepth);
        EXPECT_EQ(e.m_message, "Illegal Chunk merge operation, the to(0) parameter must be greater than 0.");
    }
    try {
        top->MergeChunk(2);   // only one chunk lies below
        ADD_FAILURE();
    } catch (Vrix::VrixError const &e) {
        EXPECT_EQ(e.m_code, Vrix::VrixError::eBadMergeDepth);
    }
    EXPECT_EQ(top->GetUndoDepth(), 2u) << "a refused merge changes nothing";
    delete top;
}

// Three packets appended to stream 2 and one packet of stream 1 deleted above the file.
TEST(Merge, CommitWritesAppendsDeletesAndANewIndex)
{
    TempFile f;
    MakeBase(f);
    Bytes const before = f.Read();
    std::uint64_t const oldIndex = LE64(before, 9);
    FileChunk *file = OpenFile(f, Vrix::eModify);
    Vrix::IVRIXChunk *top = UndoPoint(file);
    // Looked up before the deletion, since the offset is needed later to find the packet's bytes
    // in the file.
    std::uint64_t const deletedAt = file->GetTOC()->GetPacketOffset(1, 40);
    // The times come out of order, with payloads of 13, 11 and 12 bytes; the file must get them
    // sorted by time.
    for (std::uint32_t t : {300u, 100u, 200u})
        AppendBytes(*top, 2, t, Payload(2, t, 10 + t / 100));
    top->DeleteSample(1, 40);
    EXPECT_EQ(f.Read(), before) << "nothing reaches the file before the commit";

    top = Commit(top);
    EXPECT_EQ(top, file) << "the merge's result is the chunk on disk";
    EXPECT_EQ(top->GetUndoDepth(), 1u);
    EXPECT_FALSE(top->CommitRequired());

    Bytes const after = f.Read();
    ASSERT_GT(after.size(), before.size());
    // The old bytes are unchanged but for the header, the old index and the deleted packet.
    for (std::size_t i = 25; i < before.size(); ++i) {
        // Bytes 1 and 2 hold the stream id and byte 15 the checksum, the parts of a packet header
        // that a deletion rewrites. The loop starts at 25 because the chunk header gets the new
        // index offset.
        bool const marked = (i >= deletedAt && (i - deletedAt == 1 || i - deletedAt == 2 || i - deletedAt == 15)) ||
                            (i >= oldIndex && (i - oldIndex == 1 || i - oldIndex == 2 || i - oldIndex == 15));
        if (!marked) {
            ASSERT_EQ(after[i], before[i]) << "byte " << i;
        }
    }
    EXPECT_EQ(after[deletedAt + 1], 0xFF);
    EXPECT_EQ(after[oldIndex + 1], 0xFF);
    // The three packets follow the old end in time order, then the new index packet.
    std::size_t at = before.size();
    for (std::uint32_t t : {100u, 200u, 300u}) {
        // The packets take 31, 32 and 33 bytes (20 for the header + 11, 12, 13), so the new index
        // packet starts 96 bytes after the old end, and the chunk header must point there.
        Bytes const expected = Packet(2, t, 40, 0, Payload(2, t, 10 + t / 100));
        ASSERT_EQ(Bytes(after.begin() + static_cast<long>(at), after.begin() + static_cast<long>(at + expected.size())),
                  expected)
            << "time " << t;
        at += expected.size();
    }
    EXPECT_EQ(LE64(after, 9), at);
    EXPECT_EQ(after[at + 1], 254);
    delete top;

    // A fresh read-only chunk shows what is on disk, not what the merged chunk still held in
    // memory.
    std::unique_ptr<FileChunk> again(OpenFile(f, Vrix::eReadOnly));
    EXPECT_EQ(again->GetStreamPresentationTimes(1), (std::vector<std::uint32_t>{0, 80}));
    EXPECT_EQ(again->GetStreamPresentationTimes(2), (std::vector<std::uint32_t>{0, 100, 200, 300}));
    EXPECT_EQ(PayloadOf(again->GetPacketForStream(2, 200)), Payload(2, 200, 12));
}

// Changes spread over two layers: replaced packets and headers, a stream gone, a stream new.
TEST(Merge, TwoLayersIntoTheFile)
{
    TempFile f;
    MakeBase(f);
    Vrix::IVRIXChunk *top = UndoPoint(OpenFile(f, Vrix::eModify));
    AppendBytes(*top, 1, 120, Payload(1, 120, 9));
    // The delete hides the file's packet at time 0, and the append then puts a new one at the same
    // time. The merge has to carry over both, or the old payload would come back.
    top->DeleteSample(1, 0);
    AppendBytes(*top, 1, 0, Bytes{'n', 'e', 'w'}, 1);   // packet at 0 replaced
    top = UndoPoint(top);
    top->DeleteStream(2);
    Bytes const h5 = {'f', 'i', 'v', 'e'};
    top->AddStream(5, h5.data(), 4);
    AppendBytes(*top, 5, 7, Payload(5, 7, 20));
    Bytes const h1 = {'h', 'e', 'a', 'd', 'e', 'r'};
    top->DeleteSample(1, kNoTime);
    top->AddStream(1, h1.data(), static_cast<std::uint32_t>(h1.size()));   // header replaced
    // Time 120 exists in the middle layer and not in the file, so after the merge it must not
    // appear among the stream's times.
    top->DeleteSample(1, 120);                                               // written in the layer below
    top->SetChunkHeaderFlags(1, 1);
    EXPECT_EQ(top->GetUndoDepth(), 3u);

    top = Commit(top);
    EXPECT_EQ(top->GetUndoDepth(), 1u);
    // The same checks run on the merged chunk and on the file opened anew, which tells a fault in
    // the merge from one in the writing.
    auto check = [&](Vrix::IVRIXChunk &c) {
        EXPECT_EQ(c.GetActiveStreams(), (std::vector<std::uint16_t>{1, 5}));
        EXPECT_EQ(HeaderOf(c, 1), h1);
        EXPECT_EQ(HeaderOf(c, 5), h5);
        EXPECT_EQ(c.GetStreamPresentationTimes(1), (std::vector<std::uint32_t>{0, 40, 80}));
        EXPECT_EQ(PayloadOf(c.GetPacketForStream(1, 0)), (Bytes{'n', 'e', 'w'}));
        EXPECT_EQ(c.GetPacketFlagsAt(1, 0), 1);
        EXPECT_EQ(PayloadOf(c.GetPacketForStream(1, 40)), Payload(1, 40, 30));
        EXPECT_EQ(PayloadOf(c.GetPacketForStream(5, 7)), Payload(5, 7, 20));
        EXPECT_EQ(c.GetChunkHeaderFlags(), 1);
    };
    check(*top);
    delete top;
    std::unique_ptr<FileChunk> again(OpenFile(f, Vrix::eReadOnly));
    check(*again);
}

// Merging the top layer into the layer below it leaves the file alone; popping that layer then
// drops both layers' changes.
TEST(Merge, IntoAnUndoLayer)
{
    TempFile f;
    MakeBase(f);
    Bytes const before = f.Read();
    FileChunk *file = OpenFile(f, Vrix::eModify);
    Vrix::IVRIXChunk *middle = UndoPoint(file);
    AppendBytes(*middle, 1, 500, Payload(1, 500, 4));
    Vrix::IVRIXChunk *top = UndoPoint(middle);
    AppendBytes(*top, 1, 600, Payload(1, 600, 4));
    top->DeleteSample(1, 0);

    // A depth of 1 stops at the middle layer, which then holds both layers' changes. The file
    // chunk's own view still has time 0, though the top layer deleted it.
    Vrix::IVRIXChunk *merged = top->MergeChunk(1);
    EXPECT_EQ(merged, middle);
    EXPECT_EQ(merged->GetUndoDepth(), 2u);
    EXPECT_EQ(merged->GetStreamPresentationTimes(1), (std::vector<std::uint32_t>{40, 80, 500, 600}));
    EXPECT_EQ(PayloadOf(merged->GetPacketForStream(1, 600)), Payload(1, 600, 4));
    EXPECT_EQ(file->GetStreamPresentationTimes(1), (std::vector<std::uint32_t>{0, 40, 80}));
    EXPECT_EQ(f.Read(), before);

    Vrix::IVRIXChunk *bottom = merged->PopUndoLevel();
    EXPECT_EQ(bottom, file);
    EXPECT_EQ(bottom->GetStreamPresentationTimes(1), (std::vector<std::uint32_t>{0, 40, 80}));
    EXPECT_FALSE(bottom->CommitRequired());
    delete bottom;
    EXPECT_EQ(f.Read(), before);
}

TEST(Merge, FlagByteKeepsItsOtherBits)
{
    TempFile f;
    MakeBase(f);
    {
        Bytes b = f.Read();
        // Byte 17 holds the chunk flags. 6 is binary 110, and setting the lowest bit must give 7;
        // writing the byte as a whole would leave 1 and lose the other two bits.
        b[17] = 6;
        f.Write(b);
    }
    Vrix::IVRIXChunk *top = UndoPoint(OpenFile(f, Vrix::eModify));
    top->SetChunkHeaderFlags(1, 1);
    top = Commit(top);
    delete top;
    EXPECT_EQ(f.Read()[17], 7);
}
