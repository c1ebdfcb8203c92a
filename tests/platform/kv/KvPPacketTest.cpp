// The wire format against bytes laid out here from its table, the chunking of images, and the
// assembler's answer to every kind of hostile packet while a good stream goes on.
#include "KvTestClient.h"

#include "platform/kv/KvPAssembler.h"
#include "platform/kv/KvPBroadcaster.h"
#include "platform/kv/KvPPacket.h"

#include <arpa/inet.h>

#include <functional>

#include <gtest/gtest.h>

using namespace local;
using namespace kvtest;

namespace {

// The header of the table, byte by byte.
Bytes TableHeader(std::uint16_t seq, std::uint16_t length, std::uint32_t camera, std::uint8_t plane,
                  std::uint8_t lens, std::uint8_t slice, std::uint32_t offset, std::uint32_t size, std::uint32_t frame)
{
    Bytes b(40, 0);
    b[0] = 'Q', b[1] = 'l', b[2] = 'K', b[3] = 'v', b[4] = 1, b[5] = 133;
    b[6] = seq >> 8, b[7] = seq & 0xFF;
    b[8] = length >> 8, b[9] = length & 0xFF;
    b[12] = camera >> 24, b[13] = (camera >> 16) & 0xFF, b[14] = (camera >> 8) & 0xFF, b[15] = camera & 0xFF;
    b[16] = plane, b[17] = lens, b[18] = slice;
    b[20] = offset >> 24, b[21] = (offset >> 16) & 0xFF, b[22] = (offset >> 8) & 0xFF, b[23] = offset & 0xFF;
    b[24] = size >> 24, b[25] = (size >> 16) & 0xFF, b[26] = (size >> 8) & 0xFF, b[27] = size & 0xFF;
    b[36] = frame & 0xFF, b[37] = (frame >> 8) & 0xFF, b[38] = (frame >> 16) & 0xFF, b[39] = frame >> 24;
    return b;
}

Bytes Packet(Bytes header, Bytes const &chunk)
{
    header.insert(header.end(), chunk.begin(), chunk.end());
    return header;
}

}  // namespace

TEST(KvPPacket, HeaderIsTheTableByteForByte)
{
    KvPPacketHeader h;
    h.sequence = 0x1234;
    h.length = 40 + 300;
    h.cameraId = 0xA1B2C3D4;
    h.plane = 3;
    h.lens = 5;
    h.slice = 1;
    h.offset = 0x00010203;
    h.imageSize = 0x00070809;
    h.frameId = 0x11223344;
    unsigned char out[40];
    EncodeKvPHeader(h, out);
    Bytes const want = TableHeader(0x1234, 340, 0xA1B2C3D4, 3, 5, 1, 0x00010203, 0x00070809, 0x11223344);
    EXPECT_EQ(Bytes(out, out + 40), want);

    Bytes p = Packet(want, Bytes(300, 7));
    p[24] = p[25] = 0, p[26] = 0x10, p[27] = 0;  // an image of 4096 bytes
    p[20] = p[21] = p[22] = 0, p[23] = 100;
    KvPPacketHeader back;
    ASSERT_EQ(DecodeKvPPacket(p.data(), p.size(), 6, back), eKvPOk);
    EXPECT_EQ(back.sequence, 0x1234);
    EXPECT_EQ(back.cameraId, 0xA1B2C3D4u);
    EXPECT_EQ(back.plane, 3);
    EXPECT_EQ(back.lens, 5);
    EXPECT_EQ(back.offset, 100u);
    EXPECT_EQ(back.imageSize, 4096u);
    EXPECT_EQ(back.frameId, 0x11223344u);
    EXPECT_EQ(back.ChunkSize(), 300u);
}

TEST(KvPPacket, ChunkingOfImages)
{
    struct Case {
        std::uint32_t size, chunk, count;
    } const cases[] = {
        {1, 1, 1},
        {8192, 8192, 1},
        {409600, 8192, 50},
        {524288, 10486, 50},  // 64 chunks of 8192 would not fit a receiver's 50
        {524289, 0, 0},
        {0, 0, 0},
    };
    for (Case const &c : cases) {
        std::unique_ptr<KeepingTransport> keep(new KeepingTransport);
        KeepingTransport *sent = keep.get();
        CKvPBroadcaster b(std::move(keep), 8192);
        ASSERT_TRUE(b.OpenChannel());
        Bytes image = Pattern(c.size, c.size);
        // Three pieces, to cross piece boundaries inside chunks.
        std::uint32_t s1 = c.size / 3, s2 = c.size / 2 - s1;
        unsigned char const *pieces[3] = {image.data(), image.data() + s1, image.data() + s1 + s2};
        std::uint32_t sizes[3] = {s1, s2, c.size - s1 - s2};
        bool ok = b.BroadcastSliceMultichunk(pieces, sizes, 3, 77, 2, 1, 9, 4, 133);
        EXPECT_EQ(ok, c.count > 0) << c.size;
        ASSERT_EQ(sent->packets.size(), c.count) << c.size;
        Bytes joined;
        for (std::size_t i = 0; i < sent->packets.size(); ++i) {
            Bytes const &p = sent->packets[i];
            std::uint32_t len = std::min<std::uint32_t>(c.chunk, c.size - std::uint32_t(i) * c.chunk);
            ASSERT_EQ(p.size(), 40 + len) << c.size;
            EXPECT_EQ(Bytes(p.begin(), p.begin() + 40),
                      TableHeader(std::uint16_t(i), std::uint16_t(40 + len), 77, 4, 2, 1, std::uint32_t(i) * c.chunk,
                                  c.size, 9))
                << c.size << " packet " << i;
            joined.insert(joined.end(), p.begin() + 40, p.end());
        }
        if (c.count) {
            EXPECT_EQ(joined, image) << c.size;
        }
    }
}

TEST(KvPPacket, BroadcasterRefusesWhatItCannotCarry)
{
    std::unique_ptr<KeepingTransport> keep(new KeepingTransport);
    KeepingTransport *sent = keep.get();
    CKvPBroadcaster b(std::move(keep), 8192);
    Bytes image(100, 1);
    unsigned char const *piece = image.data();
    std::uint32_t size = 100;
    EXPECT_FALSE(b.BroadcastSliceMultichunk(&piece, &size, 1, 1, 0, 1, 1, 0, 133));  // not open
    ASSERT_TRUE(b.OpenChannel());
    EXPECT_FALSE(b.BroadcastSliceMultichunk(&piece, &size, 1, 1, 0, 1, 1, 0, 134));
    EXPECT_FALSE(b.BroadcastSliceMultichunk(&piece, &size, 1, 1, 256, 1, 1, 0, 133));
    EXPECT_FALSE(b.BroadcastSliceMultichunk(&piece, &size, 1, 1, 0, 0, 1, 0, 133));
    EXPECT_FALSE(b.BroadcastSliceMultichunk(&piece, &size, 1, 1, 0, 1, 1, 6, 133));
    EXPECT_TRUE(sent->packets.empty());
    EXPECT_TRUE(b.BroadcastSliceMultichunk(&piece, &size, 1, 1, 0, 1, 1, 0, 133));
    EXPECT_EQ(sent->packets.size(), 1u);
}

// Each row: a packet (made from a good one) or a sequence of them, what the assembler counts, and
// that the good frames around it are delivered whole.
TEST(KvPPacket, HostilePacketsAreCountedAndDropped)
{
    std::uint32_t const good = htonl(0x0A000001), other = htonl(0x0A000002);
    auto chunkOf = [](std::uint32_t frame, std::uint8_t lens, std::uint32_t offset, std::uint32_t len,
                      std::uint32_t size) {
        Bytes const image = Pattern(size, frame * 8 + lens);
        return Packet(TableHeader(0, std::uint16_t(40 + len), 1, 0, lens, 1, offset, size, frame),
                      Bytes(image.begin() + offset, image.begin() + offset + len));
    };
    auto edited = [&](std::function<void(Bytes &)> edit) {
        Bytes p = chunkOf(500, 1, 0, 100, 200);
        edit(p);
        return std::vector<Bytes>{p};
    };
    struct Row {
        char const *what;
        std::vector<Bytes> packets;
        std::uint32_t from;
        int status;  // the invalid status reported, -1 none
        std::uint64_t KvPReceiverStats::*counter;
    };
    std::vector<Row> rows = {
        {"short", edited([](Bytes &p) { p.resize(40); }), good, eKvPShort, &KvPReceiverStats::invalid},
        {"mark", edited([](Bytes &p) { p[1] = 'x'; }), good, eKvPBadMark, &KvPReceiverStats::invalid},
        {"version", edited([](Bytes &p) { p[4] = 2; }), good, eKvPBadMark, &KvPReceiverStats::invalid},
        {"length", edited([](Bytes &p) { p[9] += 1; }), good, eKvPBadLength, &KvPReceiverStats::invalid},
        {"lens", edited([](Bytes &p) { p[17] = 6; }), good, eKvPBadLens, &KvPReceiverStats::invalid},
        {"plane", edited([](Bytes &p) { p[16] = 6; }), good, eKvPBadPlane, &KvPReceiverStats::invalid},
        {"slice 0", edited([](Bytes &p) { p[18] = 0; }), good, eKvPBadSlice, &KvPReceiverStats::invalid},
        {"image 0", edited([](Bytes &p) { p[27] = 0, p[26] = 0; }), good, eKvPBadImageSize, &KvPReceiverStats::invalid},
        {"image too big", edited([](Bytes &p) { p[25] = 0x08, p[26] = 0, p[27] = 1; }), good, eKvPBadImageSize,
         &KvPReceiverStats::invalid},
        {"past the image", edited([](Bytes &p) { p[23] = 150; }), good, eKvPOutsideImage, &KvPReceiverStats::invalid},
        {"offset wraps", edited([](Bytes &p) { p[20] = p[21] = p[22] = p[23] = 0xFF; }), good, eKvPOutsideImage,
         &KvPReceiverStats::invalid},
        {"overlap", {chunkOf(500, 1, 0, 100, 200), chunkOf(500, 1, 50, 100, 200)}, good, eKvPOverlap,
         &KvPReceiverStats::invalid},
        {"size changed", {chunkOf(500, 1, 0, 100, 200), chunkOf(500, 1, 100, 100, 300)}, good, eKvPSizeChanged,
         &KvPReceiverStats::invalid},
        {"repeat", {chunkOf(500, 1, 0, 100, 200), chunkOf(500, 1, 0, 100, 200)}, good, -1,
         &KvPReceiverStats::duplicates},
        {"foreign sender", {chunkOf(500, 1, 0, 200, 200)}, other, -1, &KvPReceiverStats::foreign},
        {"stale frame", {chunkOf(1, 1, 0, 200, 200)}, good, -1, &KvPReceiverStats::stale},
    };
    std::vector<Bytes> fiftyOne;
    for (std::uint32_t k = 0; k < 51; ++k)
        fiftyOne.push_back(chunkOf(500, 2, k * 10, 10, 1000));
    rows.push_back({"51 chunks", fiftyOne, good, -1, &KvPReceiverStats::tooManyChunks});

    for (Row const &row : rows) {
        RecordingClient client;
        std::vector<Bytes> wanted;
        {
            KvPAssembler a(&client, 6, {});
            auto frame = [&](std::uint32_t f) {
                for (std::uint8_t lens = 0; lens < 6; ++lens) {
                    a.Take(chunkOf(f, lens, 0, 150, 300).data(), 190, good);
                    a.Take(chunkOf(f, lens, 150, 150, 300).data(), 190, good);
                    wanted.push_back(Pattern(300, f * 8 + lens));
                }
            };
            for (std::uint32_t f = 1; f <= 12; ++f)  // frame 1 leaves the window
                frame(f);
            KvPReceiverStats before = a.Stats();
            for (Bytes const &p : row.packets)
                a.Take(p.data(), p.size(), row.from);
            frame(13);
            KvPReceiverStats after = a.Stats();
            EXPECT_GE(after.*row.counter, before.*row.counter + 1) << row.what;
            EXPECT_EQ(after.completed, 13u * 6) << row.what;
        }
        EXPECT_EQ(client.images, wanted) << row.what;
        if (row.status >= 0) {
            ASSERT_EQ(client.invalid.size(), 1u) << row.what;
            EXPECT_EQ(client.invalid[0], row.status) << row.what;
        } else {
            EXPECT_TRUE(client.invalid.empty()) << row.what;
        }
        if (row.counter == &KvPReceiverStats::tooManyChunks) {
            EXPECT_EQ(client.slicesDropped, 1) << row.what;
        }
        EXPECT_EQ(client.Outstanding(), 0u) << row.what;
        EXPECT_EQ(client.unknownBuffers, 0) << row.what;
    }
}

TEST(KvPPacket, BuffersThatCannotHoldTheImage)
{
    std::uint32_t const from = htonl(0x7F000001);
    Bytes p = Packet(TableHeader(0, 140, 1, 0, 0, 1, 0, 100, 3), Bytes(100, 9));
    {
        RecordingClient small(99);
        KvPAssembler a(&small, 6, {});
        EXPECT_FALSE(a.Take(p.data(), p.size(), from));
        ASSERT_EQ(small.overflows, std::vector<int>{100});
        EXPECT_EQ(small.abandoned, 1);
        EXPECT_FALSE(a.Take(p.data(), p.size(), from));  // the image stays refused
        EXPECT_EQ(small.Images(), 0u);
    }
    RecordingClient none;
    none.refuseBuffers = true;
    KvPAssembler a(&none, 6, {});
    EXPECT_FALSE(a.Take(p.data(), p.size(), from));
    EXPECT_EQ(a.Stats().dropped, 1u);
}

TEST(KvPPacket, SendersLockedListedAndFlushed)
{
    std::uint32_t const first = htonl(0x0A000001), second = htonl(0x0A000002);
    auto image = [](std::uint32_t frame) { return Packet(TableHeader(0, 50, 1, 0, 0, 1, 0, 10, frame), Bytes(10, 1)); };
    RecordingClient client;
    KvPAssembler locked(&client, 6, {});
    Bytes bad = image(1);
    bad[0] = 0;
    EXPECT_FALSE(locked.Take(bad.data(), bad.size(), second));  // noise does not take the stream
    EXPECT_TRUE(locked.Take(image(1).data(), 50, first));
    EXPECT_FALSE(locked.Take(image(2).data(), 50, second));
    EXPECT_EQ(locked.Stats().foreign, 1u);
    locked.Flush();
    EXPECT_TRUE(locked.Take(image(3).data(), 50, second));
    EXPECT_FALSE(locked.Take(image(4).data(), 50, first));

    KvPAssembler listed(&client, 6, {first, second});
    EXPECT_TRUE(listed.Take(image(1).data(), 50, first));
    EXPECT_TRUE(listed.Take(image(2).data(), 50, second));
    EXPECT_FALSE(listed.Take(image(3).data(), 50, htonl(0x0A000003)));
    EXPECT_EQ(listed.Stats().foreign, 1u);
}
