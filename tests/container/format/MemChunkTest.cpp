// The chunk over memory: the same bytes as on disk, in a growable array.
#include "container/format/VRIXLevel1Chunk.h"
#include "tests/container/format/RecoveryFixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace recovery_fixtures;

namespace {

typedef Vrix::CVRIXLevel1Chunk<Vrix::VrixFileIO> FileChunk;
typedef Vrix::CVRIXLevel1Chunk<Vrix::VrixMemIO> MemChunk;

// Opens the byte stream to the test.
struct MemProbe : MemChunk
{
    explicit MemProbe(Vrix::ReadWriteFlag mode = Vrix::eCreateOrTruncate) : MemChunk(mode) {}
    Bytes Image() const
    {
        return Bytes(GetBytes(), GetBytes() + LowLevelSize("image"));
    }
    void Load(Bytes const &b)
    {
        std::vector<unsigned char const *> buffers{b.data()};
        std::vector<std::uint32_t> sizes{static_cast<std::uint32_t>(b.size())};
        // Going back to the start lets InitChunk read the loaded bytes like an existing file, so
        // Load has to come before it.
        LowLevelWrite(buffers, sizes, "load");
        LowLevelLseek(0, "load");
    }
    using MemChunk::GetCapacity;
    using MemChunk::LowLevelLseek;
    using MemChunk::LowLevelRead;
};

void ExpectError(std::function<void()> const &f, int code, std::string const &text)
{
    try {
        f();
        ADD_FAILURE() << "no error";
    } catch (Vrix::VrixError const &e) {
        EXPECT_EQ(e.m_code, code);
        EXPECT_EQ(e.m_message, text);
    }
}

} // namespace

// What a layer writes is byte for byte what a file chunk writes.
TEST(MemChunk, ImageIsTheFileLayout)
{
    MemProbe layer;
    layer.InitChunk(Vrix::eCreateOrTruncate, nullptr);
    EXPECT_EQ(layer.Image(), ChunkHeader(0)) << "a fresh header, index offset 0 until closed";
    EXPECT_EQ(layer.GetCapacity(), 1024u);

    Bytes const header = {'h', 'd', 'r'};
    layer.AddStream(4, header.data(), 3);
    Bytes const big = Payload(4, 0, 2000);
    // 48 bytes are used by now (25 + 20 + 3), so 2020 more don't fit in 1024. The array grows by
    // the whole write to 3044, not by the 1044 that are lacking.
    layer.AppendPacket(4, 0, 33, 1, big.data(), 2000);
    EXPECT_EQ(layer.GetCapacity(), 1024u + 2020u) << "grown by the whole write, header and payload";
    layer.SetChunkHeaderFlags(1, 1);
    layer.CloseChunk();

    Bytes expected = ChunkHeader(0, 1);
    std::uint64_t const headerAt = expected.size();
    Append(expected, Packet(4, kNoTime, 0, 0, header));
    std::uint64_t const packetAt = expected.size();
    Append(expected, Packet(4, 0, 33, 1, big));
    std::uint64_t const indexAt = expected.size();
    // 28 bytes cover the index's own entry, and 6 + 21 * 2 cover stream 4 with its packet and its
    // header: 76 in all.
    std::uint32_t const indexSize = 28 + 6 + 21 * 2;
    Append(expected, Packet(254, kNoTime, 0, 0,
                            IndexPayload({{254, {{indexSize, kNoTime, indexAt, 0, 0}}},
                                          {4, {{2000, 0, packetAt, 1, 33}, {3, kNoTime, headerAt, 0, 0}}}})));
    // The index offset at bytes 9 to 16 is filled in last, as it is known once the packets before
    // the index are laid out.
    for (int i = 0; i < 8; ++i)
        expected[9 + i] = static_cast<std::uint8_t>(indexAt >> (8 * i));
    EXPECT_EQ(layer.Image(), expected);
}

TEST(MemChunk, SeeksAndReadsStayInTheArray)
{
    MemProbe layer;
    layer.InitChunk(Vrix::eCreateOrTruncate, nullptr);
    std::uint64_t const capacity = layer.GetCapacity();
    // The capacity itself is the last position allowed. 1 << 32 would turn into 0 if the position
    // were cut to 32 bits, and the seek would wrongly succeed.
    EXPECT_EQ(layer.LowLevelLseek(capacity, "ctx"), capacity);
    ExpectError([&] { layer.LowLevelLseek(capacity + 1, "ctx"); }, 7, "ctx: Attempt to seek past end of buffer.");
    ExpectError([&] { layer.LowLevelLseek(1ull << 32, "ctx"); }, 7, "ctx: Attempt to seek past end of buffer.");
    // Reads end where the data ends, as a file's do, not at the capacity.
    unsigned char b[16];
    layer.LowLevelLseek(20, "ctx");
    // The array holds 25 bytes of data, so five are left from position 20, and the next read
    // returns 0 without an error.
    EXPECT_EQ(layer.LowLevelRead(b, 16, "ctx"), 5);
    EXPECT_EQ(layer.LowLevelRead(b, 16, "ctx"), 0);
}

TEST(MemChunk, ValidWhileItsArrayAndTheChunkBelowAre)
{
    TempFile f;
    {
        std::unique_ptr<FileChunk> c(new FileChunk(Vrix::eCreateOrTruncate));
        c->InitFile(f.c_str(), Vrix::eCreateOrTruncate);
        c->InitChunk(Vrix::eCreateOrTruncate, nullptr);
    }
    FileChunk *file = new FileChunk(Vrix::eModify);
    file->InitFile(f.c_str(), Vrix::eModify);
    file->InitChunk(Vrix::eModify, nullptr);
    MemProbe *layer = new MemProbe;
    layer->InitChunk(Vrix::eCreateOrTruncate, nullptr);
    EXPECT_TRUE(layer->IsValid());
    layer->AttachToBase(file);
    EXPECT_TRUE(layer->IsValid());
    // Closing the file makes the layer invalid too, though its own array is untouched, because a
    // layer also shows packets held by the chunk below.
    file->CloseChunk();
    file->CloseFile();
    EXPECT_FALSE(layer->IsValid());
    delete layer;
}

// The repair scan runs over memory as over a file.
TEST(MemChunk, ScanOfAnImageWithoutIndex)
{
    Bytes image = ChunkHeader(0);
    Append(image, Packet(0, kNoTime, 0, 0, Payload(0, kNoTime, 8)));
    Append(image, Packet(0, 0, 40, 0, Payload(0, 0, 50)));
    // The marker bytes 0x62 0xFF 0xBB stand here without a header around them; in a header they
    // are at bytes 12 to 14. The scan has to pass over them and find the next packet at 25 + 28 +
    // 70 + 6 = 129.
    Append(image, Bytes{9, 9, 0x62, 0xFF, 0xBB, 9});
    std::uint64_t const after = image.size();
    Append(image, Packet(0, 40, 40, 0, Payload(0, 40, 50)));
    Append(image, Packet(254, kNoTime, 0, 0, Bytes(28, 0)));
    Bytes cut = Packet(0, 80, 40, 0, Payload(0, 80, 50));
    // The last packet keeps its 20-byte header but just 10 of its 50 payload bytes, so time 80
    // must be missing from the result.
    cut.resize(30);
    Append(image, cut);

    MemProbe chunk(Vrix::eModify);
    chunk.Load(image);
    chunk.InitChunk(Vrix::eModify, nullptr);
    EXPECT_EQ(chunk.GetStreamPresentationTimes(0), (std::vector<std::uint32_t>{0, 40}));
    EXPECT_EQ(chunk.GetTOC()->GetPacketOffset(0, 40), after);
    EXPECT_EQ(chunk.GetPacketForStream(0, 40)->GetPayloadSize(), 50u);
    // The header's index offset is 0, so a commit is still needed to write an index for what the
    // scan found.
    EXPECT_TRUE(chunk.CommitRequired());
}
