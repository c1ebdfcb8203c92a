// Reading on in file order with the index loaded: packets read together behind the current one
// give exactly what reading them one by one gives (an in-memory chunk of the same bytes, which
// always reads one by one, is the reference), at the edges of the read budget, on damage and on
// changes between reads.
#include "ChunkTestUtil.h"

#include "container/format/ReadRing.h"

#include <gtest/gtest.h>

#include <map>
#include <sys/wait.h>
#include <unistd.h>

using namespace chunktest;
using namespace Vrix;

namespace {

const std::uint32_t kStreamHeaderPacket = 20 + 2;   // the stream header packet of Write()
const std::uint32_t kNoTime = 0xFFFFFFFFu;

struct ProbeChunk : FileChunk
{
    static constexpr std::uint32_t kBudget = m_scFileOrderBudget;
    explicit ProbeChunk(ReadWriteFlag mode) : FileChunk(mode) {}
    // Packets read ahead and not yet handed out.
    std::size_t Held() const { return m_batch.size() - m_batchNext; }
    // Whether every packet held belongs to the stream.
    bool HoldsOnly(std::uint16_t stream) const
    {
        for (std::size_t i = m_batchNext; i < m_batch.size(); ++i)
            if (m_batch[i].stream != stream)
                return false;
        return true;
    }
    std::uint64_t Tell() { return LowLevelLtell("test"); }
    void Seek(std::uint64_t at) { LowLevelLseek(at, "test"); }
};

struct LoadedMemChunk : MemChunk
{
    explicit LoadedMemChunk(Bytes const &bytes) : MemChunk(eReadOnly)
    {
        LowLevelWrite({bytes.data()}, {static_cast<std::uint32_t>(bytes.size())}, "load");
        LowLevelLseek(0, "load");
    }
};

Bytes PayloadBytes(std::size_t i, std::uint32_t size)
{
    Bytes p(size);
    for (std::uint32_t k = 0; k < size; ++k)
        p[k] = static_cast<std::uint8_t>(k * 13 + i * 101 + k / 251);
    return p;
}

// Stream 0 (a 2-byte header) with packets of these sizes at times 0, 10, ...; every third packet
// goes to stream 1 when `twoStreams`.
void Write(std::string const &path, std::vector<std::uint32_t> const &sizes, bool twoStreams = false)
{
    std::unique_ptr<FileChunk> c = OpenChunk(path, eCreateOrTruncate);
    unsigned char const h[2] = {'H', '0'};
    c->AddStream(0, h, 2);
    if (twoStreams)
        c->AddStream(1, h, 2);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        Bytes const p = PayloadBytes(i, sizes[i]);
        std::uint16_t const stream = twoStreams && i % 3 == 2 ? 1 : 0;
        c->AppendPacket(stream, static_cast<std::uint32_t>(i * 10), 10, static_cast<std::uint8_t>(i & 1), p.data(),
                        sizes[i]);
    }
    c->CloseChunk();
}

const std::uint32_t kBudget = ProbeChunk::kBudget;

std::unique_ptr<ProbeChunk> OpenProbe(std::string const &path, ReadWriteFlag mode = eReadOnly)
{
    std::unique_ptr<ProbeChunk> c(new ProbeChunk(mode));
    c->InitFile(path.c_str(), mode);
    c->InitChunk(mode, nullptr);
    VrixChunkHeader header;
    c->ReadVrixHeader(header);   // the byte stream stands at the first packet
    return c;
}

// What a run of reads gave: each packet in full, or the error.
struct Step
{
    bool packet;
    std::uint16_t stream = 0;
    std::uint32_t time = 0, duration = 0;
    std::uint8_t flags = 0;
    Bytes payload;
    int code = 0;
    std::string message;
    bool operator==(Step const &o) const
    {
        return packet == o.packet && stream == o.stream && time == o.time && duration == o.duration &&
               flags == o.flags && payload == o.payload && code == o.code && message == o.message;
    }
};

template <class Read>
std::vector<Step> Trace(Read read, int calls)
{
    std::vector<Step> steps;
    for (int i = 0; i < calls; ++i) {
        Step s;
        try {
            VrixPacketPtr p = read();
            if (!p)
                break;
            s.packet = true;
            s.stream = p->GetStreamID();
            s.time = p->GetPresentationTime();
            s.duration = p->GetDuration();
            s.flags = p->GetPacketFlags();
            s.payload = PayloadOf(p);
        } catch (VrixError const &e) {
            s.packet = false;
            s.code = e.m_code;
            s.message = e.m_message;
        }
        steps.push_back(s);
        if (!s.packet && s.code == VrixError::eReadPastEnd)
            break;
    }
    return steps;
}

std::vector<Step> FileOrder(IVRIXChunk &c, int calls)
{
    return Trace([&] { return c.GetNextPacketSequential(); }, calls);
}

std::vector<Step> ByStream(IVRIXChunk &c, std::uint16_t stream, int calls)
{
    c.SeekStreamToPresentationTime(stream, 0);
    return Trace([&] { return c.GetNextPacketForStream(stream); }, calls);
}

// The file read in file order and stream by stream gives what the reference gives, with the
// counts of packets read and skipped.
void ExpectSameAsReference(std::string const &path, int calls = 64)
{
    Bytes const bytes = ReadFile(path);
    for (bool byStream : {false, true}) {
        SCOPED_TRACE(byStream ? "by stream" : "file order");
        std::unique_ptr<ProbeChunk> c = OpenProbe(path);
        LoadedMemChunk ref(bytes);
        ref.InitChunk(eReadOnly, nullptr);
        VrixChunkHeader header;
        ref.ReadVrixHeader(header);
        std::vector<Step> got, want;
        if (byStream) {
            for (std::uint16_t s : ref.GetActiveStreams()) {
                std::vector<Step> a = ByStream(*c, s, calls), b = ByStream(ref, s, calls);
                got.insert(got.end(), a.begin(), a.end());
                want.insert(want.end(), b.begin(), b.end());
            }
        } else {
            got = FileOrder(*c, calls);
            want = FileOrder(ref, calls);
        }
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_TRUE(got[i] == want[i]) << "step " << i << (got[i].packet ? "" : ": " + got[i].message) << " vs "
                                           << (want[i].packet ? "a packet" : want[i].message);
        EXPECT_EQ(c->GetNumPacketsRead(), ref.GetNumPacketsRead());
        EXPECT_EQ(c->GetNumPacketsSkipped(), ref.GetNumPacketsSkipped());
    }
}

// Just under the size that gets a block of its own, down to one byte, with larger ones between.
std::vector<std::uint32_t> SmallSizes()
{
    std::uint32_t const cycle[] = {4095, 4096, 256, 255, 1, 3000, 0, 2048};
    std::vector<std::uint32_t> sizes;
    for (std::size_t i = 0; i < 400; ++i)
        sizes.push_back(cycle[i % 8]);
    return sizes;
}

TEST(ChunkFileOrder, BatchEndsAtTheBudgetAndLargeOrEmptyPayloadsReadWhole)
{
    // From the stream header packet on: exactly the budget, then one byte more.
    std::uint32_t const exact = kBudget - kStreamHeaderPacket - (20 + 1000) - 20;
    struct Case
    {
        char const *name;
        std::vector<std::uint32_t> sizes;
        std::size_t heldAfterFirst;
    } const cases[] = {
        {"exactly the budget", {1000, exact, 100, 5}, 2},
        {"one byte more", {1000, exact + 1, 100, 5}, 1},
        {"payload larger than the budget", {100, kBudget + 7, 50, 2 * kBudget, 0}, 1},
        {"empty payloads", {0, 5, 0, 0, 7, 0}, 7},   // and the index packet
        {"many small packets", std::vector<std::uint32_t>(3000, 3), 511},
        {"two streams", {4000, 70000, 0, 1, 300000, 2000, 900000, 12, 65536}, 7},
        {"small payloads over several shared blocks",
         [] {
             std::vector<std::uint32_t> sizes = SmallSizes();
             sizes.resize(200);   // within the budget
             return sizes;
         }(),
         201},
    };
    for (Case const &k : cases) {
        SCOPED_TRACE(k.name);
        TempDir dir;
        std::string const path = dir.File("order.vrix");
        Write(path, k.sizes, std::string(k.name) == "two streams");
        std::unique_ptr<ProbeChunk> c = OpenProbe(path);
        c->GetNextPacketSequential();   // the stream header
        EXPECT_EQ(c->Held(), k.heldAfterFirst);
        ExpectSameAsReference(path, 4000);
    }
}

// Small payloads read together share memory: packets kept while reading on, and after the chunk is
// gone, still hold their own bytes.
TEST(ChunkFileOrder, PacketsKeptWhileReadingOnKeepTheirBytes)
{
    TempDir dir;
    std::string const path = dir.File("kept.vrix");
    std::vector<std::uint32_t> const sizes = SmallSizes();
    Write(path, sizes, true);
    std::vector<VrixPacketPtr> kept;
    {
        std::unique_ptr<ProbeChunk> c = OpenProbe(path);
        c->GetNextPacketSequential();   // the stream headers
        c->GetNextPacketSequential();
        for (std::size_t i = 0; i < sizes.size(); ++i)
            kept.push_back(c->GetNextPacketSequential());
    }
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        ASSERT_EQ(kept[i]->GetPresentationTime(), i * 10);
        ASSERT_EQ(PayloadOf(kept[i]), PayloadBytes(i, sizes[i])) << "packet " << i;
    }
}

TEST(ChunkFileOrder, StreamReadByItselfReadsOnAcrossSmallPacketsOnly)
{
    // Stream 0: 20000-byte packets; stream 1: every third packet, 10 bytes. Stream 0 read by
    // itself reads on across stream 1's packets; stream 1 read by itself is far from its last
    // packet each time and reads its packets alone.
    TempDir dir;
    std::string const path = dir.File("streams.vrix");
    std::vector<std::uint32_t> sizes(60, 20000);
    for (std::size_t i = 2; i < sizes.size(); i += 3)
        sizes[i] = 10;
    Write(path, sizes, true);
    for (std::uint16_t stream : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "stream " << stream);
        std::unique_ptr<ProbeChunk> c = OpenProbe(path);
        c->SeekStreamToPresentationTime(stream, 0);
        ASSERT_TRUE(c->GetNextPacketForStream(stream));   // away from the position: alone
        ASSERT_TRUE(c->GetNextPacketForStream(stream));
        EXPECT_EQ(c->Held() > 0, stream == 0);
    }
    ExpectSameAsReference(path);
}

// One damage of a packet header each.
struct Damage
{
    char const *name;
    std::size_t at;   // byte of the header
    std::uint8_t xorWith;
} const kDamages[] = {{"checksum", 15, 0x01}, {"identifier", 13, 0x10}, {"time", 7, 0x01},
                      {"version", 0, 0x03},   {"length", 3, 0x40},     {"stream", 1, 0x01}};

TEST(ChunkFileOrder, DamagedHeaderInsideABatchGivesTheSameErrorAsReadingOneByOne)
{
    // The third packet's header.
    for (Damage const &d : kDamages) {
        SCOPED_TRACE(d.name);
        TempDir dir;
        std::string const path = dir.File("damaged.vrix");
        Write(path, {10, 20, 30, 40, 50});
        std::uint64_t offset;
        {
            std::unique_ptr<FileChunk> c = OpenChunk(path, eReadOnly);
            offset = c->GetTOC()->GetPacketOffset(0, 20);
        }
        Bytes b = ReadFile(path);
        b[offset + d.at] ^= d.xorWith;
        WriteFile(path, b);
        std::unique_ptr<ProbeChunk> c = OpenProbe(path);
        c->GetNextPacketSequential();
        EXPECT_EQ(c->Held(), 2u);   // the packets in front of the damaged one
        ExpectSameAsReference(path);
    }
}

TEST(ChunkFileOrder, PacketDeletedOrAppendedBetweenReadsIsSeen)
{
    TempDir dir;
    std::string const path = dir.File("changed.vrix");
    Write(path, {100, 200, 300, 400, 500});
    std::unique_ptr<ProbeChunk> c = OpenProbe(path, eModify);
    c->GetNextPacketSequential();   // the stream header
    EXPECT_EQ(c->GetNextPacketSequential()->GetPresentationTime(), 0u);
    ASSERT_GT(c->Held(), 2u);
    std::uint64_t at = c->Tell();
    c->DeleteSample(0, 20);
    Bytes const extra = PayloadBytes(9, 77);
    c->AppendPacket(0, 1000, 10, 0, extra.data(), 77);
    c->Seek(at);
    std::vector<std::uint32_t> times;
    std::vector<Bytes> payloads;
    try {
        for (int i = 0; i < 10; ++i) {
            VrixPacketPtr p = c->GetNextPacketSequential();
            times.push_back(p->GetPresentationTime());
            payloads.push_back(PayloadOf(p));
        }
    } catch (VrixError const &e) {
        EXPECT_EQ(e.m_code, VrixError::eReadPastEnd);
    }
    EXPECT_EQ(times, (std::vector<std::uint32_t>{10, 30, 40, 1000}));
    ASSERT_EQ(payloads.size(), 4u);
    EXPECT_EQ(payloads[1], PayloadBytes(3, 400));
    EXPECT_EQ(payloads[3], extra);
    EXPECT_GE(c->GetNumPacketsSkipped(), 1u);
}

TEST(ChunkFileOrder, HandMadeChunksReadAsOneByOne)
{
    // Bytes from the layout tables: version-1 headers among version-2 ones, a deleted packet, a
    // packet the index gives another time, one it gives another length, and a hole of bytes that
    // are no packet; each against the reference, in file order and by stream.
    using vrixbytes::Append;
    using vrixbytes::IndexEntry;
    using vrixbytes::IndexPayload;
    using vrixbytes::Packet;
    struct Made
    {
        std::uint16_t stream;
        std::uint32_t time;
        std::uint32_t size;
        std::uint8_t version;
        std::uint32_t indexedTime, indexedSize;   // what the index says
    };
    std::vector<std::vector<Made>> const layouts = {
        {{0, 0, 100, 2, 0, 100}, {0, 10, 0, 2, 10, 0}, {1, 10, 5000, 1, 10, 5000}, {0, 20, 70000, 2, 20, 70000},
         {255, 30, 40, 2, 0, 0}, {0, 40, 3, 2, 40, 3}, {1, 40, 12, 2, 40, 12}},
        {{0, 0, 10, 2, 0, 10}, {0, 10, 10, 2, 11, 10}, {0, 20, 10, 2, 20, 10}, {0, 30, 10, 2, 30, 9},
         {0, 40, 10, 2, 40, 10}},
        {{0, 0, 300000, 2, 0, 300000}, {9999, 0, 777, 2, 0, 0}, {0, 10, 300000, 2, 10, 300000},
         {1, 10, 1, 1, 10, 1}, {0, 20, 0, 2, 20, 0}},
    };
    for (std::size_t l = 0; l < layouts.size(); ++l) {
        SCOPED_TRACE(testing::Message() << "layout " << l);
        Bytes b = vrixbytes::ChunkHeader(0);
        std::map<std::uint16_t, std::vector<IndexEntry>> groups;
        for (std::uint16_t s : {0, 1}) {
            groups[s].push_back(IndexEntry{2, kNoTime, b.size(), 0, 0});
            Append(b, Packet(s, kNoTime, 0, 0, {'S', static_cast<std::uint8_t>('0' + s)}, 2));
        }
        for (std::size_t i = 0; i < layouts[l].size(); ++i) {
            Made const &m = layouts[l][i];
            if (m.stream == 9999) {
                b.insert(b.end(), m.size, 0xA7);   // no packet
                continue;
            }
            if (m.stream != 255)
                groups[m.stream].push_back(IndexEntry{m.indexedSize, m.indexedTime, b.size(), 0, 10});
            Append(b, Packet(m.stream, m.time, 10, 0, PayloadBytes(i, m.size), m.version));
        }
        std::vector<vrixbytes::IndexGroup> list;
        for (auto const &g : groups)
            list.push_back(vrixbytes::IndexGroup{g.first, g.second});
        std::uint64_t const idx = b.size();
        std::vector<vrixbytes::IndexGroup> withIndex = list;
        withIndex.push_back(vrixbytes::IndexGroup{254, {IndexEntry{0, kNoTime, idx, 0, 0}}});
        withIndex.back().entries[0].length = static_cast<std::uint32_t>(IndexPayload(withIndex).size());
        Append(b, Packet(254, kNoTime, 0, 0, IndexPayload(withIndex), 2));
        Bytes const header = vrixbytes::ChunkHeader(idx);
        std::copy(header.begin(), header.end(), b.begin());
        TempDir dir;
        std::string const path = dir.File("made.vrix");
        WriteFile(path, b);
        {
            std::unique_ptr<ProbeChunk> c = OpenProbe(path);
            c->GetNextPacketSequential();
            EXPECT_GE(c->Held(), 2u);   // read together up to the first packet the index misnames
        }
        ExpectSameAsReference(path);
    }
}

TEST(ChunkFileOrder, FileCutBehindTheReaderEndsInsideABatch)
{
    TempDir dir;
    std::string const path = dir.File("cut.vrix");
    // Large enough that the read-ahead of opening holds none of the packets cut off.
    Write(path, std::vector<std::uint32_t>(20, 100000));
    std::unique_ptr<ProbeChunk> c = OpenProbe(path);
    std::uint64_t const cut = c->GetTOC()->GetPacketOffset(0, 100) + 500;   // inside the eleventh packet
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(cut)), 0);
    std::vector<Step> const steps = FileOrder(*c, 40);
    ASSERT_EQ(steps.size(), 1u + 10u + 1u);
    for (std::size_t i = 1; i <= 10; ++i) {
        ASSERT_TRUE(steps[i].packet);
        EXPECT_EQ(steps[i].payload, PayloadBytes(i - 1, 100000));
    }
    EXPECT_FALSE(steps.back().packet);
    EXPECT_EQ(steps.back().code, VrixError::eReadPastEnd);
}

// A sparse stream: stream 0's packets of 20000 bytes, and every third packet stream 1's, small.
void WriteSparse(std::string const &path, std::size_t packets = 300)
{
    std::vector<std::uint32_t> sizes(packets, 20000);
    for (std::size_t i = 2; i < sizes.size(); i += 3)
        sizes[i] = static_cast<std::uint32_t>(1 + (i * 37) % 1500);
    Write(path, sizes, true);
}

// What reading the stream one packet at a time gives: the same chunk with the reads made one by
// one, as where the system does not take them together.
std::vector<Step> ByStreamOneByOne(std::string const &path, std::uint16_t stream, int calls)
{
    Vrix::ReadRing::SetDisabled(true);
    std::unique_ptr<ProbeChunk> c = OpenProbe(path);
    std::vector<Step> steps = ByStream(*c, stream, calls);
    Vrix::ReadRing::SetDisabled(false);
    return steps;
}

void ExpectSameSteps(std::vector<Step> const &got, std::vector<Step> const &want)
{
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_TRUE(got[i] == want[i]) << "step " << i << (got[i].packet ? "" : ": " + got[i].message) << " vs "
                                       << (want[i].packet ? "a packet" : want[i].message);
}

bool RingReady()
{
    Vrix::ReadRing probe;
    return probe.Ready();
}

TEST(ChunkStreamRun, SparseStreamReadOnReadsAheadAsFarAsItWasReadSoFar)
{
    if (!RingReady())
        GTEST_SKIP() << "the system does not take reads together here";
    TempDir dir;
    std::string const path = dir.File("sparse.vrix");
    WriteSparse(path);
    std::unique_ptr<ProbeChunk> c = OpenProbe(path);
    std::uint32_t const before = c->GetNumPacketsRead();
    c->SeekStreamToPresentationTime(1, 0);
    // Held after each call: none for the first two, then runs of 2, 4, 8, ... up to 32.
    std::vector<std::size_t> held;
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(c->GetNextPacketForStream(1));
        held.push_back(c->Held());
    }
    std::vector<std::size_t> const want = {0, 0, 1, 0, 3, 2, 1, 0, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12,
                                           11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 31, 30, 29, 28, 27, 26, 25, 24};
    EXPECT_EQ(held, want);
    // A seek starts afresh: the third packet behind it is the first read ahead, and only one.
    for (std::uint32_t t : {2000u, 50u, 1400u}) {
        c->SeekStreamToPresentationTime(1, t);
        for (std::uint32_t k = 0; k < 3; ++k)
            ASSERT_EQ(c->GetNextPacketForStream(1)->GetPresentationTime(), t + 30 * k);
        EXPECT_EQ(c->Held(), 1u) << "after a seek to " << t;
    }
    // Another stream read between two of this one's packets starts it afresh every time.
    c->SeekStreamToPresentationTime(1, 0);
    c->SeekStreamToPresentationTime(0, 0);
    for (std::uint32_t i = 0; i < 6; ++i) {
        ASSERT_EQ(c->GetNextPacketForStream(1)->GetPresentationTime(), 20 + 30 * i);
        ASSERT_EQ(c->GetNextPacketForStream(0)->GetPresentationTime(), (i / 2 * 3 + i % 2) * 10);
    }
    EXPECT_EQ(c->GetNumPacketsRead() - before, 40u + 9u + 12u);
    ExpectSameAsReference(path, 400);
    ExpectSameSteps(ByStream(*OpenProbe(path), 1, 400), ByStreamOneByOne(path, 1, 400));
}

TEST(ChunkStreamRun, DamageInsideARunGivesWhatReadingOneByOneGives)
{
    for (Damage const &d : kDamages) {
        SCOPED_TRACE(d.name);
        TempDir dir;
        std::string const path = dir.File("damaged.vrix");
        WriteSparse(path, 120);
        // Stream 1's twelfth packet: inside the run of 8 that starts at its ninth.
        std::uint64_t offset;
        {
            std::unique_ptr<FileChunk> c = OpenChunk(path, eReadOnly);
            offset = c->GetTOC()->GetPacketOffset(1, (2 + 11 * 3) * 10);
        }
        Bytes b = ReadFile(path);
        b[offset + d.at] ^= d.xorWith;
        WriteFile(path, b);
        std::vector<Step> const got = ByStream(*OpenProbe(path), 1, 100);
        ExpectSameSteps(got, ByStreamOneByOne(path, 1, 100));
        ASSERT_GT(got.size(), 12u);
        EXPECT_FALSE(got[11].packet);
        EXPECT_TRUE(got[12].packet);   // the stream plays on behind the damaged packet
        ExpectSameAsReference(path, 200);
    }
}

// Reads of the two streams in turns of these lengths (0 to the end), from where each stands.
std::vector<Step> Turns(IVRIXChunk &c, std::vector<std::pair<std::uint16_t, int>> const &turns)
{
    c.SeekStreamToPresentationTime(0, 0);
    c.SeekStreamToPresentationTime(1, 0);
    std::vector<Step> steps;
    for (auto const &t : turns) {
        std::vector<Step> const a =
            Trace([&] { return c.GetNextPacketForStream(t.first); }, t.second ? t.second : 1000);
        steps.insert(steps.end(), a.begin(), a.end());
    }
    return steps;
}

TEST(ChunkFileOrder, StreamReadByItselfReadsPastOthersAndTheyReadRightAfterwards)
{
    // Stream 1's small packets lie between stream 0's: read by itself for long, stream 0 holds
    // none of them; turning to stream 1 at any point, or taking turns, gives what reading one by
    // one gives, also with one of stream 1's headers damaged where stream 0 read past it.
    // Batches end at the read budget, a few dozen packets each; from the second one on, stream
    // 0 is read by itself.
    std::vector<std::uint32_t> sizes(300, 8000);
    for (std::size_t i = 2; i < sizes.size(); i += 3)
        sizes[i] = static_cast<std::uint32_t>(1 + i % 200);
    std::vector<std::pair<std::uint16_t, int>> const turns = {
        {0, 140}, {1, 5}, {0, 30}, {1, 1}, {0, 1}, {1, 1}, {0, 1}, {1, 2}, {0, 20}, {1, 30}, {0, 0}, {1, 0}};
    Damage const none = {"none", 0, 0};
    std::vector<Damage> damages(std::begin(kDamages), std::end(kDamages));
    damages.insert(damages.begin(), none);
    for (Damage const &d : damages) {
        SCOPED_TRACE(d.name);
        TempDir dir;
        std::string const path = dir.File("turns.vrix");
        Write(path, sizes, true);
        if (d.xorWith) {
            std::uint64_t offset;
            {
                std::unique_ptr<FileChunk> c = OpenChunk(path, eReadOnly);
                offset = c->GetTOC()->GetPacketOffset(1, 2120);   // inside the second batch
            }
            Bytes b = ReadFile(path);
            b[offset + d.at] ^= d.xorWith;
            WriteFile(path, b);
        }
        {
            std::unique_ptr<ProbeChunk> c = OpenProbe(path);
            c->SeekStreamToPresentationTime(0, 0);
            for (int i = 0; i < 140; ++i)
                ASSERT_TRUE(c->GetNextPacketForStream(0));
            std::size_t const held = c->Held();
            EXPECT_GT(held, 0u);
            EXPECT_TRUE(c->HoldsOnly(0));
            // The packet read past just behind the last one taken, asked for: read alone, and
            // the batch is kept.
            c->SeekStreamToPresentationTime(1, 2090);
            VrixPacketPtr const p = c->GetNextPacketForStream(1);
            ASSERT_TRUE(p);
            EXPECT_EQ(p->GetPresentationTime(), 2090u);
            EXPECT_EQ(PayloadOf(p), PayloadBytes(209, sizes[209]));
            EXPECT_EQ(c->Held(), held);
            ASSERT_TRUE(c->GetNextPacketForStream(0));
            EXPECT_EQ(c->Held(), held - 1);
        }
        std::unique_ptr<ProbeChunk> c = OpenProbe(path);
        Bytes const bytes = ReadFile(path);
        LoadedMemChunk ref(bytes);
        ref.InitChunk(eReadOnly, nullptr);
        ExpectSameSteps(Turns(*c, turns), Turns(ref, turns));
        EXPECT_EQ(c->GetNumPacketsRead(), ref.GetNumPacketsRead());
        if (!d.xorWith)
            ExpectSameAsReference(path, 400);
    }
}

TEST(ChunkStreamRun, FileCutOrAppendedToWhileReadingOn)
{
    TempDir dir;
    std::string const path = dir.File("changing.vrix");
    WriteSparse(path, 150);
    {
        SCOPED_TRACE("cut inside stream 1's twentieth packet, behind the reader");
        std::unique_ptr<ProbeChunk> c = OpenProbe(path);
        c->SeekStreamToPresentationTime(1, 0);
        std::vector<Step> steps = Trace([&] { return c->GetNextPacketForStream(1); }, 10);
        std::uint64_t const cut = c->GetTOC()->GetPacketOffset(1, (2 + 19 * 3) * 10) + 30;
        Bytes const whole = ReadFile(path);
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(cut)), 0);
        std::vector<Step> const rest = Trace([&] { return c->GetNextPacketForStream(1); }, 40);
        steps.insert(steps.end(), rest.begin(), rest.end());
        ASSERT_EQ(steps.size(), 20u);
        for (std::size_t i = 0; i < 19; ++i) {
            ASSERT_TRUE(steps[i].packet) << "step " << i;
            EXPECT_EQ(steps[i].payload, PayloadBytes(2 + i * 3, 1 + ((2 + i * 3) * 37) % 1500));
        }
        EXPECT_FALSE(steps[19].packet);
        EXPECT_EQ(steps[19].code, VrixError::eReadPastEnd);
        WriteFile(path, whole);
    }
    {
        SCOPED_TRACE("appended to between reads");
        std::unique_ptr<ProbeChunk> c = OpenProbe(path, eModify);
        c->SeekStreamToPresentationTime(1, 0);
        std::vector<std::uint32_t> times;
        for (int i = 0; i < 12; ++i)
            times.push_back(c->GetNextPacketForStream(1)->GetPresentationTime());
        ASSERT_GT(c->Held(), 0u);
        Bytes const extra = PayloadBytes(77, 500);
        c->AppendPacket(1, 5000, 10, 0, extra.data(), 500);
        Bytes last;
        while (VrixPacketPtr p = c->GetNextPacketForStream(1)) {
            times.push_back(p->GetPresentationTime());
            last = PayloadOf(p);
        }
        ASSERT_EQ(times.size(), 50u + 1u);
        for (std::size_t i = 0; i < 50; ++i)
            EXPECT_EQ(times[i], (2 + i * 3) * 10);
        EXPECT_EQ(times.back(), 5000u);
        EXPECT_EQ(last, extra);
    }
}

TEST(ChunkStreamRun, AChildAfterForkReadsOnWithItsOwnRing)
{
    if (!RingReady())
        GTEST_SKIP() << "the system does not take reads together here";
    TempDir dir;
    std::string const path = dir.File("forked.vrix");
    WriteSparse(path, 300);
    std::vector<Step> const want = ByStreamOneByOne(path, 1, 200);
    std::unique_ptr<ProbeChunk> c = OpenProbe(path);
    c->SeekStreamToPresentationTime(1, 0);
    std::vector<Step> head = Trace([&] { return c->GetNextPacketForStream(1); }, 40);
    ASSERT_GT(c->Held(), 0u);
    pid_t const child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::vector<Step> steps = head;
        std::vector<Step> const rest = Trace([&] { return c->GetNextPacketForStream(1); }, 200);
        steps.insert(steps.end(), rest.begin(), rest.end());
        ::_exit(steps.size() == want.size() && std::equal(steps.begin(), steps.end(), want.begin()) ? 0 : 1);
    }
    std::vector<Step> const rest = Trace([&] { return c->GetNextPacketForStream(1); }, 200);
    head.insert(head.end(), rest.begin(), rest.end());
    ExpectSameSteps(head, want);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

} // namespace
