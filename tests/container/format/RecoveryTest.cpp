// The repair scan: chunks without a valid index, damaged in the ways real files are damaged
// (cut short, garbage between packets, a header written over, a writer killed mid-recording,
// stale index packets) and in hostile ways; the open events callback.
#include "container/format/VRIXLevel1Chunk.h"
#include "container/format/VRIXLevel1Chunk_Recover.inl"
#include "tests/container/format/RecoveryFixtures.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <sys/time.h>
#include <sys/wait.h>
#include <tuple>

using namespace recovery_fixtures;

namespace {

// The chunk class on real files, so these tests also see what reaches the disk.
typedef Vrix::CVRIXLevel1Chunk<Vrix::VrixFileIO> FileChunk;

// InitFile has to come before InitChunk, which takes the callback and does the scan when there is
// no usable index. If either throws, the unique_ptr still destroys the chunk.
std::unique_ptr<FileChunk> Open(TempFile const &file, Vrix::ReadWriteFlag mode,
                                COpenFileEventsCallback *callback = nullptr)
{
    std::unique_ptr<FileChunk> chunk(new FileChunk(mode));
    chunk->InitFile(file.c_str(), mode);
    chunk->InitChunk(mode, callback);
    return chunk;
}

// A chunk written byte by byte, remembering where each packet went.
struct Layout
{
    struct Placed
    {
        std::uint16_t stream;
        std::uint32_t time;
        std::uint64_t offset;
        Bytes payload;
    };
    // The index offset in this header is 0, which marks a chunk without an index and so makes each
    // open scan. The header is 25 bytes long, so the first packet starts at offset 25.
    Bytes bytes = ChunkHeader(0);
    std::vector<Placed> packets;

    // The offset is taken before the packet is appended, so it is where the packet starts. The
    // returned reference is valid only until the next Add, which may move the vector; callers copy
    // what they need at once.
    Placed &Add(std::uint16_t stream, std::uint32_t time, std::uint32_t size, std::uint32_t duration = 40,
                std::uint8_t flags = 0, std::uint8_t version = 2)
    {
        Bytes payload = Payload(stream, time, size);
        packets.push_back(Placed{stream, time, bytes.size(), payload});
        Append(bytes, Packet(stream, time, duration, flags, payload, version));
        return packets.back();
    }
    // A stream header is an ordinary packet whose time is kNoTime, so it appears in the index
    // under that time.
    Placed &Header(std::uint16_t stream, std::uint32_t size = 12) { return Add(stream, kNoTime, size, 0, 0); }
    // Bytes added this way are not recorded in packets, so Expected leaves them out. That is why
    // deleted packets are added through here too: the scan must not index them.
    void Garbage(Bytes const &junk) { Append(bytes, junk); }
};

typedef std::tuple<std::uint16_t, std::uint32_t, std::uint64_t> Found;   // stream, time, offset

// Every live packet the chunk's index shows, header entries included.
std::vector<Found> Indexed(FileChunk &chunk)
{
    // Stream 254 holds index packets and is walked without being listed; 255 marks deleted packets
    // and is not looked at. Sorting lets the result be compared with Expected, which starts from
    // file order.
    std::vector<Found> out;
    for (std::uint16_t s = 0; s <= 254; ++s) {
        Vrix::StreamTOC const &toc = chunk.GetChunkTOC()[s];
        for (Vrix::TOCMap::iterator it = toc.Begin(); it != toc.End(); ++it)
            if (s != 254)
                out.emplace_back(s, it->first, it->second.m_offset);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Leaves out streams 254 and up, to match what Indexed lists.
std::vector<Found> Expected(std::vector<Layout::Placed> const &placed)
{
    std::vector<Found> out;
    for (auto const &p : placed)
        if (p.stream < 254)
            out.emplace_back(p.stream, p.time, p.offset);
    std::sort(out.begin(), out.end());
    return out;
}

// The payloads read back through the index are the ones written.
void ExpectPayloads(FileChunk &chunk, std::vector<Layout::Placed> const &placed)
{
    // An ASSERT in here ends only this function; the calling test goes on.
    for (auto const &p : placed) {
        if (p.stream >= 254)
            continue;
        // Header packets have no time to look them up by, so they are fetched through
        // GetStreamHeader.
        if (p.time == kNoTime) {
            ManagedBufferPtrType h = chunk.GetStreamHeader(p.stream);
            ASSERT_EQ(Bytes(h.get(), h.get() + h.size()), p.payload) << "header of stream " << p.stream;
            continue;
        }
        Vrix::VrixPacketPtr got = chunk.GetPacketForStream(p.stream, p.time);
        ASSERT_TRUE(got) << "stream " << p.stream << " time " << p.time;
        EXPECT_EQ(Bytes(got->GetPayloadData(), got->GetPayloadData() + got->GetPayloadSize()), p.payload);
    }
}

// Reads the eight bytes at offset 9 of the chunk header, lowest byte first: 10 01 followed by
// zeros gives 0x110, or 272. The file must hold at least 17 bytes.
std::uint64_t HeaderIndexOffset(Bytes const &file)
{
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v |= static_cast<std::uint64_t>(file[9 + i]) << (8 * i);
    return v;
}

// Records what the repair asks and reports, and answers as the test sets it: confirm = false
// refuses the repair before it starts, progress = false stops it at the first report.
struct Events : COpenFileEventsCallback
{
    bool confirm = true;
    bool progress = true;
    int confirms = 0;
    std::uint32_t estimate = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> reports;
    bool ConfirmRepair(std::uint32_t seconds) override
    {
        ++confirms;
        estimate = seconds;
        return confirm;
    }
    bool ReportRepairProgress(std::uint32_t done, std::uint32_t total) override
    {
        reports.emplace_back(done, total);
        return progress;
    }
};

// Two streams with headers, a deleted packet, a stale index packet and a version-1 packet.
Layout IntactLayout()
{
    // Some tests rely on the order of these packets: the index packet is number 9 in the list,
    // after two headers, two packets for each of the first three rounds and the stream 0 packet of
    // the fourth. The deleted packet does not count, since it goes in as garbage.
    Layout l;
    l.Header(0);
    l.Header(3);
    for (std::uint32_t i = 0; i < 6; ++i) {
        l.Add(0, i * 40, 100 + i * 37, 40, i % 3 ? 1 : 0);
        if (i == 2) {
            Bytes dead = Packet(255, 999, 40, 0, Payload(0, 999, 50));
            l.Garbage(dead);   // a deleted packet: skipped, not indexed
        }
        if (i == 3)
            l.Add(254, kNoTime, 28, 0, 0);   // an old index packet (payload never read by the scan)
        l.Add(3, i * 100, 20, 100, 0, i == 4 ? 1 : 2);
    }
    return l;
}

} // namespace

TEST(Recovery, IntactChunkWithoutIndexReadOnlyIsIndexedInMemory)
{
    Layout l = IntactLayout();
    TempFile f;
    f.Write(l.bytes);
    Events events;
    std::unique_ptr<FileChunk> chunk = Open(f, Vrix::eReadOnly, &events);
    EXPECT_EQ(events.confirms, 1);
    EXPECT_EQ(Indexed(*chunk), Expected(l.packets));
    ExpectPayloads(*chunk, l.packets);
    EXPECT_EQ(chunk->GetNumSamples(0), 6u);
    EXPECT_EQ(chunk->GetNumSamples(3), 6u);
    EXPECT_EQ(chunk->GetActiveStreams(), (std::vector<std::uint16_t>{0, 3}));
    // The fifth packet was written as version 1, and its duration reads back as 0 although 100 was
    // passed in.
    EXPECT_EQ(chunk->GetStreamDurations(3), std::vector<std::uint32_t>({100, 100, 100, 100, 0, 100}));
    EXPECT_FALSE(chunk->CommitRequired());
    // The chunk is closed and destroyed before the file is read, so a write made at either point
    // would show up in the comparison.
    chunk->CloseChunk();
    chunk.reset();
    EXPECT_EQ(f.Read(), l.bytes) << "a read-only open writes nothing";
}

TEST(Recovery, IntactChunkWithoutIndexModifyModeWritesAFreshIndex)
{
    Layout l = IntactLayout();
    std::uint64_t const stale = l.packets[9].offset;
    ASSERT_EQ(l.packets[9].stream, 254);
    TempFile f;
    f.Write(l.bytes);
    {
        std::unique_ptr<FileChunk> chunk = Open(f, Vrix::eModify);
        EXPECT_EQ(Indexed(*chunk), Expected(l.packets));
        EXPECT_TRUE(chunk->CommitRequired());
        // Read while the chunk is still open: by now the old index packet has been marked on disk,
        // but the new index has not been written.
        Bytes now = f.Read();
        // The stale index packet differs only in bytes 1, 2 and 15 of its header.
        Bytes expected = l.bytes;
        // Bytes 1 and 2 hold the stream number, lowest byte first, and go from 254 to 255, which
        // marks a deleted packet. Byte 15 is the sum of the other 19 header bytes modulo 256, so
        // it has to rise by the same 1 for the header to stay valid.
        expected[stale + 1] = 0xFF;
        expected[stale + 2] = 0x00;
        expected[stale + 15] = static_cast<std::uint8_t>(expected[stale + 15] + 0xFF - 254);
        EXPECT_EQ(now, expected);
        chunk->CloseChunk();
    }
    Bytes closed = f.Read();
    // The new index is appended, so the header points to the length the file had before.
    EXPECT_EQ(HeaderIndexOffset(closed), l.bytes.size()) << "the new index follows the old end";

    Events events;
    std::unique_ptr<FileChunk> again = Open(f, Vrix::eReadOnly, &events);
    EXPECT_EQ(events.confirms, 0) << "opened from its index, no scan";
    EXPECT_EQ(Indexed(*again), Expected(l.packets));
    ExpectPayloads(*again, l.packets);
}

TEST(Recovery, EveryStaleIndexPacketIsMarkedDeleted)
{
    Layout l;
    l.Header(1);
    std::vector<std::uint64_t> stale;
    // Index packets are spread between live ones, so marking only the first or the last of them
    // would not pass.
    for (std::uint32_t i = 0; i < 3; ++i) {
        l.Add(1, i, 10);
        stale.push_back(l.Add(254, kNoTime, 28, 0, 0).offset);
    }
    TempFile f;
    f.Write(l.bytes);
    // The temporary chunk is destroyed at the end of this statement, so the file is complete when
    // it is read next.
    Open(f, Vrix::eModify)->CloseChunk();
    Bytes now = f.Read();
    for (std::uint64_t o : stale)
        EXPECT_EQ(now[o + 1], 0xFF) << "index packet at " << o;
    std::unique_ptr<FileChunk> again = Open(f, Vrix::eReadOnly);
    EXPECT_EQ(again->GetStreamPresentationTimes(1), std::vector<std::uint32_t>({0, 1, 2}));
}

// Damage of one kind each; what must be found afterwards.
struct DamageCase
{
    char const *name;
    // Gives the damaged chunk. Its packets list holds what the scan must still find, while lost
    // receives the packets it must not find. The table's lambdas capture nothing, which lets them
    // convert to this plain function pointer.
    Layout (*make)(std::vector<Layout::Placed> &lost);
};

// Keeps only the first keep bytes of the last packet, which is 20 bytes of header and 300 of
// payload. So 9 cuts into the header, 20 leaves the header alone, 200 leaves 180 payload bytes and
// 319 lacks a single byte.
Layout CutInMidPacket(std::vector<Layout::Placed> &lost, std::size_t keep)
{
    Layout l;
    l.Header(0);
    for (std::uint32_t i = 0; i < 4; ++i)
        l.Add(0, i * 40, 300);
    std::uint64_t const last = l.packets.back().offset;
    l.bytes.resize(last + keep);
    lost.push_back(l.packets.back());
    l.packets.pop_back();
    return l;
}

DamageCase const kDamage[] = {
    {"cut inside the last header", [](std::vector<Layout::Placed> &lost) { return CutInMidPacket(lost, 9); }},
    {"cut just after the last header", [](std::vector<Layout::Placed> &lost) { return CutInMidPacket(lost, 20); }},
    {"cut inside the last payload", [](std::vector<Layout::Placed> &lost) { return CutInMidPacket(lost, 200); }},
    {"cut one byte short", [](std::vector<Layout::Placed> &lost) { return CutInMidPacket(lost, 319); }},
    {"a recording: a small packet's header written over between frames",
     [](std::vector<Layout::Placed> &lost) {
         // Frames larger than the scan's small reads, each followed by two small packets whose
         // headers share one read with the next frame's; damage inside such a read.
         Layout l;
         l.Header(0);
         l.Header(1);
         l.Header(2);
         for (std::uint32_t t = 0; t < 12 * 40; t += 40) {
             l.Add(0, t, 9000 + t * 13);
             // The index is taken before the stream 1 packet is added, so it names that packet. It
             // is needed below because another packet follows before the damage is done.
             std::size_t const audio = l.packets.size();
             l.Add(1, t, 4096);
             // In the round after the damaged one this packet has no payload, so its header is
             // directly followed by the next frame's header.
             l.Add(2, t, t == 200 ? 0 : 200);
             if (t == 160) {
                 l.bytes[l.packets[audio].offset + 12] ^= 0xFF;   // identifier gone
                 // Copied before the erase, which removes it from the packets that must be found.
                 lost.push_back(l.packets[audio]);
                 l.packets.erase(l.packets.begin() + static_cast<std::ptrdiff_t>(audio));
             }
         }
         return l;
     }},
    {"ten garbage bytes between packets",
     [](std::vector<Layout::Placed> &) {
         Layout l;
         l.Header(0);
         l.Add(0, 0, 64);
         l.Garbage(Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
         l.Add(0, 40, 64);
         l.Add(0, 80, 64);
         return l;
     }},
    {"garbage full of near-miss headers",
     [](std::vector<Layout::Placed> &) {
         Layout l;
         l.Header(0);
         l.Add(0, 0, 64);
         Bytes junk;
         for (int i = 0; i < 40; ++i) {
             Bytes fake = Packet(0, 1000 + i, 40, 0, Bytes(8, 0x62));
             // The value runs from 1 to 7 and is never 0, so each checksum really is wrong. A scan
             // that skipped the checksum would index times 1000 to 1039, which Expected does not
             // have.
             fake[15] ^= static_cast<std::uint8_t>(1 + i % 7);   // checksum off
             Append(junk, fake);
             Append(junk, Bytes{0x62, 0xFF, 0xBB, 0x62, 0xFF});
         }
         l.Garbage(junk);
         l.Add(0, 40, 64);
         return l;
     }},
    {"a header written over",
     [](std::vector<Layout::Placed> &lost) {
         Layout l;
         l.Header(0);
         l.Add(0, 0, 64);
         l.Add(0, 40, 64);
         std::uint64_t const o = l.packets.back().offset;
         // Overwrites bytes 3 to 12, which takes in the payload length from byte 3 on and part of
         // the identifier at byte 12. The scan can neither recognise this header nor use its
         // length to reach the next packet.
         std::memset(&l.bytes[o + 3], 0xEE, 10);
         lost.push_back(l.packets.back());
         l.packets.pop_back();
         l.Add(0, 80, 64);
         l.Add(0, 120, 64);
         return l;
     }},
    {"a payload longer than the file",
     [](std::vector<Layout::Placed> &lost) {
         Layout l;
         l.Header(0);
         l.Add(0, 0, 64);
         Bytes liar = Packet(0, 40, 40, 0, Payload(0, 40, 16));
         // The length is stored lowest byte first, so three bytes of 0xFF claim at least 16777215
         // bytes, far beyond the end of this file.
         liar[3] = 0xFF;
         liar[4] = 0xFF;
         liar[5] = 0xFF;
         // The checksum is worked out again over the other 19 bytes, so the header is valid and
         // only its length gives it away.
         liar[15] = 0;
         unsigned sum = 0;
         for (int i = 0; i < 20; ++i)
             if (i != 15)
                 sum += liar[i];
         liar[15] = static_cast<std::uint8_t>(sum);
         lost.push_back(Layout::Placed{0, 40, l.bytes.size(), {}});
         l.Garbage(liar);
         l.Add(0, 80, 64);
         l.Add(0, 120, 64);
         return l;
     }},
    {"a packet cut short, then more packets written after it",
     [](std::vector<Layout::Placed> &lost) {
         // A writer stopped in mid-packet; the file was later reopened and appended to, so the
         // cut packet's length runs over the packets that follow it.
         Layout l;
         l.Header(0);
         l.Add(0, 0, 64);
         l.Add(0, 40, 1000);
         std::uint64_t const cut = l.packets.back().offset;
         // The header still promises 1000 bytes but 100 remain. The missing 900 run over the
         // packets that follow, 170 bytes each, and end 50 bytes into the sixth. All ten must
         // still be found, so a length that fits the file is not enough to accept a packet.
         l.bytes.resize(cut + 20 + 100);
         lost.push_back(l.packets.back());
         l.packets.pop_back();
         for (std::uint32_t i = 2; i < 12; ++i)
             l.Add(0, i * 40, 150);
         return l;
     }},
    {"a deleted packet before damage, a packet after it",
     [](std::vector<Layout::Placed> &) {
         Layout l;
         l.Header(0);
         // A deleted packet is well formed and must be stepped over without being indexed, both in
         // intact data and right before damage.
         l.Garbage(Packet(255, 0, 40, 0, Payload(0, 0, 30)));
         l.Add(0, 40, 30);
         l.Garbage(Packet(255, 80, 40, 0, Payload(0, 80, 30)));
         l.Garbage(Bytes(7, 0x62));
         l.Add(0, 120, 30);
         return l;
     }},
};

TEST(Recovery, DamageTable)
{
    for (DamageCase const &c : kDamage) {
        SCOPED_TRACE(c.name);
        std::vector<Layout::Placed> lost;
        Layout l = c.make(lost);
        TempFile f;
        f.Write(l.bytes);
        // Read-only has to come first: the modify open writes an index, after which a later open
        // would no longer scan.
        for (Vrix::ReadWriteFlag mode : {Vrix::eReadOnly, Vrix::eModify}) {
            SCOPED_TRACE(mode == Vrix::eReadOnly ? "read-only" : "modify");
            // Nothing calls CloseChunk here. The index that the reopening below relies on has to
            // be written when this chunk is destroyed at the end of the loop body.
            std::unique_ptr<FileChunk> chunk = Open(f, mode);
            EXPECT_EQ(Indexed(*chunk), Expected(l.packets));
            ExpectPayloads(*chunk, l.packets);
            for (auto const &p : lost)
                EXPECT_FALSE(chunk->IsPacketAt(p.stream, p.time)) << "damaged packet at " << p.time;
        }
        // After the modify-mode open was closed, its index serves the next open.
        Events events;
        std::unique_ptr<FileChunk> reopened = Open(f, Vrix::eReadOnly, &events);
        // Zero questions show that the index was used; a second scan could find the same packets
        // and hide a missing index.
        EXPECT_EQ(events.confirms, 0);
        EXPECT_EQ(Indexed(*reopened), Expected(l.packets));
    }
}

TEST(Recovery, StreamWhoseHeaderWasLostCountsEveryPacket)
{
    Layout l;
    l.Header(0);
    // The offset is copied out at once, because the next Add may move the vector that the
    // reference points into.
    std::uint64_t const header = l.Header(1).offset;
    l.Add(0, 0, 10);
    l.Add(1, 5, 10);
    l.Header(2);
    l.bytes[header + 13] = 0;   // stream 1's header packet is damaged
    l.packets.erase(l.packets.begin() + 1);
    TempFile f;
    f.Write(l.bytes);
    std::unique_ptr<FileChunk> chunk = Open(f, Vrix::eReadOnly);
    EXPECT_TRUE(chunk->IsStreamActive(1));
    EXPECT_FALSE(chunk->IsStreamEmpty(1));
    // Normally the header entry is left out of the count. This stream has none, so taking one off
    // regardless would give 0 here and hide its only packet. Stream 2 below is the opposite case:
    // a header and no packets, which must count as 0 and empty.
    EXPECT_EQ(chunk->GetNumSamples(1), 1u);
    EXPECT_EQ(chunk->GetStreamPresentationTimes(1), std::vector<std::uint32_t>{5});
    EXPECT_EQ(chunk->GetStreamLastPacketTime(1), 5u);
    EXPECT_EQ(chunk->GetPacketTimeForStreamIndex(1, 0), 5u);
    EXPECT_TRUE(chunk->GetPacketForStreamIndex(1, 0));
    EXPECT_EQ(chunk->GetTOC()->GetPresentationTimes(1), std::vector<std::uint32_t>{5});
    EXPECT_EQ(chunk->GetTOC()->GetPacketSize(1, 5), 10u);
    EXPECT_EQ(chunk->GetNumSamples(2), 0u);
    EXPECT_TRUE(chunk->IsStreamEmpty(2));
}

// Inputs made to trap a scan that goes back or trusts lengths; each must end, quickly.
TEST(Recovery, AdversarialInputsEnd)
{
    std::vector<std::pair<char const *, Bytes>> inputs;
    {
        // Valid headers one byte apart, each claiming the rest of the file.
        Bytes b = ChunkHeader(0);
        Bytes run;
        for (int i = 0; i < 2000; ++i)
            run.push_back(0x62);
        // Headers lie 21 bytes apart and each claims 6 payload bytes. The first packet would run
        // from 0 to 26 and so end 5 bytes into the header at 21, and the same holds for each
        // header that has another after it.
        for (std::size_t at = 0; at + 20 <= run.size(); at += 21) {
            Bytes h = Packet(0, static_cast<std::uint32_t>(at), 0, 0, {});
            std::uint32_t rest = 6;   // ends inside the next header
            h[3] = static_cast<std::uint8_t>(rest);
            h[4] = static_cast<std::uint8_t>(rest >> 8);
            // The length bytes were changed, so byte 15 is cleared and set to the new sum;
            // otherwise the checksum alone would rule these headers out.
            h[15] = 0;
            unsigned sum = 0;
            for (int i = 0; i < 20; ++i)
                if (i != 15)
                    sum += h[i];
            h[15] = static_cast<std::uint8_t>(sum);
            std::copy(h.begin(), h.end(), run.begin() + static_cast<long>(at));
        }
        Append(b, run);
        inputs.emplace_back("nested lengths", b);
    }
    {
        // An identifier at the very start, so that a candidate would begin before the packets.
        Bytes b = ChunkHeader(0);
        // The identifier is not at the front of a packet header, since byte 12 is part of it. A
        // header matching these first bytes would have to begin inside the 25-byte chunk header,
        // where the scan must not go.
        Append(b, Bytes{0x62, 0xFF, 0xBB, 0x62, 0xFF, 0xBB});
        Append(b, Bytes(3, 0x62));
        inputs.emplace_back("identifier before the first packet", b);
    }
    {
        Bytes b = ChunkHeader(0);
        // Work that restarts for each candidate and runs to the end of the file would grow with
        // the square of this size.
        Append(b, Bytes(1 << 20, 0x62));
        inputs.emplace_back("a mebibyte of candidates", b);
    }
    inputs.emplace_back("nothing after the header", ChunkHeader(0));
    for (auto const &in : inputs) {
        SCOPED_TRACE(in.first);
        TempFile f;
        f.Write(in.second);
        for (Vrix::ReadWriteFlag mode : {Vrix::eReadOnly, Vrix::eModify}) {
            std::unique_ptr<FileChunk> chunk = Open(f, mode);
            // Which packets turn up is left open here; the rule is that whatever the index lists
            // can also be read.
            for (std::uint16_t s : chunk->GetActiveStreams())
                for (std::uint32_t t : chunk->GetStreamPresentationTimes(s))
                    EXPECT_TRUE(chunk->GetPacketForStream(s, t));
        }
    }
}

TEST(Recovery, WriterKilledWhileRecording)
{
    TempFile f;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit or is killed, so it never runs the parent's destructors,
    // among them the one that removes the file.
    if (child == 0) {
        ::close(ready[0]);
        try {
            FileChunk chunk(Vrix::eCreateOrTruncate);
            chunk.InitFile(f.c_str(), Vrix::eCreateOrTruncate);
            chunk.InitChunk(Vrix::eCreateOrTruncate, nullptr);
            Bytes h = Payload(0, kNoTime, 12);
            chunk.AddStream(0, h.data(), 12);
            for (std::uint32_t i = 0;; ++i) {
                Bytes p = Payload(0, i * 40, 100 + (i * 53) % 3000);
                chunk.AppendPacket(0, i * 40, 40, i % 10 ? 1 : 0, p.data(), static_cast<std::uint32_t>(p.size()));
                // The count is sent only after the flush, so the parent knows that at least this
                // many packets are in the file. The writer does not wait for the parent and may
                // get further before it is killed.
                if (i % 50 == 49) {
                    chunk.FlushWriteBuffer("test", "test");
                    std::uint32_t done = i + 1;
                    if (::write(ready[1], &done, sizeof done) != sizeof done)
                        ::_exit(2);
                }
            }
        } catch (...) {
        }
        ::_exit(1);
    }
    ::close(ready[1]);
    std::uint32_t flushed = 0;
    // Counts arrive in steps of 50, so the fourth one ends the wait. The parent has closed its own
    // write end, so if the child dies early, read returns 0 and the assertion fails instead of
    // blocking.
    while (flushed < 200)
        ASSERT_EQ(::read(ready[0], &flushed, sizeof flushed), static_cast<ssize_t>(sizeof flushed));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(ready[0]);
    // Makes sure that the signal ended the child and that it did not leave through one of its own
    // exits, which would mean that writing had failed.
    ASSERT_TRUE(WIFSIGNALED(status));

    Bytes crashed = f.Read();
    EXPECT_EQ(HeaderIndexOffset(crashed), 0u) << "no index after a crash";
    // Sizes, times and flags must be worked out exactly as the child does it. More packets than
    // flushed may be there, but none may be missing in between: entry i has time i * 40. An ASSERT
    // in here ends only the lambda.
    auto check = [&](FileChunk &chunk) {
        std::vector<std::uint32_t> times = chunk.GetStreamPresentationTimes(0);
        ASSERT_GE(times.size(), flushed);
        for (std::uint32_t i = 0; i < times.size(); ++i) {
            ASSERT_EQ(times[i], i * 40) << "every packet up to the last one on disk";
            Vrix::VrixPacketPtr p = chunk.GetPacketForStream(0, times[i]);
            ASSERT_TRUE(p);
            Bytes expected = Payload(0, i * 40, 100 + (i * 53) % 3000);
            ASSERT_EQ(Bytes(p->GetPayloadData(), p->GetPayloadData() + p->GetPayloadSize()), expected);
            ASSERT_EQ(p->GetPacketFlags(), i % 10 ? 1 : 0);
        }
        ManagedBufferPtrType h = chunk.GetStreamHeader(0);
        EXPECT_EQ(Bytes(h.get(), h.get() + h.size()), Payload(0, kNoTime, 12));
    };
    std::vector<std::uint32_t> readOnlyTimes;
    {
        std::unique_ptr<FileChunk> chunk = Open(f, Vrix::eReadOnly);
        check(*chunk);
        readOnlyTimes = chunk->GetStreamPresentationTimes(0);
    }
    EXPECT_EQ(f.Read(), crashed);
    {
        std::unique_ptr<FileChunk> chunk = Open(f, Vrix::eModify);
        check(*chunk);
        Bytes more = Payload(0, 1, 5);
        // The time 1 << 30 is 1073741824, which the child's steps of 40 reach only after some 26.8
        // million packets. The new packet therefore sorts last, and the times found before stay an
        // unchanged beginning of the list.
        chunk->AppendPacket(0, 1u << 30, 40, 0, more.data(), 5);   // recording goes on after the repair
        chunk->CloseChunk();
    }
    std::unique_ptr<FileChunk> chunk = Open(f, Vrix::eReadOnly);
    std::vector<std::uint32_t> times = chunk->GetStreamPresentationTimes(0);
    ASSERT_EQ(times.size(), readOnlyTimes.size() + 1);
    EXPECT_TRUE(std::equal(readOnlyTimes.begin(), readOnlyTimes.end(), times.begin()));
}

TEST(RecoveryEvents, EstimateIsOneMinutePerGiB)
{
    // Fractions are dropped: 1000 MiB gives 1000 * 60 / 1024 = 58.6, so 58, and one byte less than
    // 1 GiB gives 59 rather than 60.
    struct Case
    {
        std::uint64_t size;
        std::uint32_t estimate;
    } const cases[] = {
        {10ull << 30, 600}, {1000ull << 20, 58}, {(1ull << 30) - 1, 59}, {(1ull << 20) - 1, 0}, {1ull << 30, 60}, {4000, 0}};
    for (Case const &c : cases) {
        SCOPED_TRACE(c.size);
        TempFile f;
        f.Write(ChunkHeader(0));
        ASSERT_EQ(::truncate(f.c_str(), static_cast<off_t>(c.size)), 0);   // sparse
        Events events;
        // Refusing ends the open before any scanning, so even the 10 GiB case costs next to
        // nothing.
        events.confirm = false;
        try {
            Open(f, Vrix::eModify, &events);
            ADD_FAILURE() << "refusing the repair must fail the open";
        } catch (Vrix::VrixError const &e) {
            EXPECT_EQ(e.m_code, Vrix::VrixError::eRepairRefused);
            EXPECT_EQ(e.m_message, "File TOC needs to be recreated:");
        }
        EXPECT_EQ(events.estimate, c.estimate);
        EXPECT_TRUE(events.reports.empty());
        // Reads only the 25 header bytes; the whole file may be 10 GiB of zeros.
        Bytes head = f.Read(25);
        EXPECT_EQ(head, ChunkHeader(0)) << "nothing written when refused";
    }
}

namespace {

// Stalls the scanning thread once, so that the scan outlasts the 250 ms report interval
// without a large file.
void StallOnce(int)
{
    // Sleeps 300 ms, longer than the report interval. nanosleep is among the calls that POSIX
    // allows in a signal handler.
    timespec t = {0, 300 * 1000 * 1000};
    ::nanosleep(&t, nullptr);
}

struct StallingEvents : Events
{
    // The question comes just before the scan, so a timer started here fires 2 ms into it. The
    // interval is left at zero, so the signal comes only once.
    bool ConfirmRepair(std::uint32_t seconds) override
    {
        itimerval once = {};
        once.it_value.tv_usec = 2000;
        ::setitimer(ITIMER_REAL, &once, nullptr);
        return Events::ConfirmRepair(seconds);
    }
};

} // namespace

TEST(RecoveryEvents, ProgressIsReportedAndCanCancel)
{
    // Candidates at every byte: a scan that takes long enough for the stall to land in it.
    Layout l;
    l.Header(0);
    l.Add(0, 0, 10);
    l.Garbage(Bytes(1 << 20, 0x62));
    l.Add(0, 40, 10);
    TempFile f;
    f.Write(l.bytes);
    // Progress is counted in KiB: the file has 25 + 32 + 30 + 1048576 + 30 = 1048693 bytes, which
    // gives 1024.
    std::uint32_t const total = static_cast<std::uint32_t>(l.bytes.size() >> 10);

    struct sigaction sa = {}, old = {};
    sa.sa_handler = StallOnce;
    // SA_RESTART lets a file read that the signal interrupts carry on instead of failing with
    // EINTR. The previous handler is kept in old and put back at the end of the test.
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGALRM, &sa, &old);
    {
        StallingEvents events;
        std::unique_ptr<FileChunk> chunk = Open(f, Vrix::eReadOnly, &events);
        EXPECT_EQ(Indexed(*chunk), Expected(l.packets));
        ASSERT_FALSE(events.reports.empty());
        for (auto const &r : events.reports) {
            EXPECT_EQ(r.second, total);
            EXPECT_LE(r.first, total);
        }
    }
    {
        StallingEvents events;
        events.progress = false;
        try {
            Open(f, Vrix::eModify, &events);
            ADD_FAILURE() << "cancelling the repair must fail the open";
        } catch (Vrix::VrixError const &e) {
            EXPECT_EQ(e.m_code, Vrix::VrixError::eRepairRefused);
            EXPECT_EQ(e.m_message, "File TOC needs to be recreated:");
        }
        // Exactly one report: the scan must stop at the first answer of false and not ask again.
        EXPECT_EQ(events.reports.size(), 1u);
        EXPECT_EQ(f.Read(), l.bytes) << "a cancelled repair writes nothing";
    }
    ::sigaction(SIGALRM, &old, nullptr);
}

TEST(RecoveryEvents, NoCallbackScansUnasked)
{
    Layout l = IntactLayout();
    TempFile f;
    f.Write(l.bytes);
    // The temporary chunk lives until the whole statement has ended, so Indexed may work on a
    // reference to it.
    EXPECT_EQ(Indexed(*Open(f, Vrix::eReadOnly)), Expected(l.packets));
}

namespace {

// Makes two members of the chunk class callable from the test, so that the sequential reader can
// be driven one packet at a time.
struct RobustReader : FileChunk
{
    RobustReader() : FileChunk(Vrix::eReadOnly) {}
    using FileChunk::LowLevelLseek;
    using FileChunk::RobustScan_GetNextPacketSequentialInternal;
    // Opening the file has already scanned it, so the remembered resume position must be cleared
    // along with the seek, or the walk would start with state from that scan.
    void Restart(std::uint64_t at)
    {
        m_scanResumeOffset = 0;
        LowLevelLseek(at, "restart");
    }
};

} // namespace

// The robust reader on its own: packets in file order, deleted ones skipped, damage skipped and
// reported, and the end of the file as code 3.
TEST(Recovery, RobustReaderWalksPastDamage)
{
    Layout l;
    l.Header(0);
    l.Add(0, 0, 30);
    l.Garbage(Packet(255, 5, 0, 0, Payload(0, 5, 9)));
    l.Add(0, 40, 30);
    l.Garbage(Bytes{0x62, 0xFF, 0xBB, 1, 2, 3});
    l.Add(0, 80, 30);
    Bytes cut = Packet(0, 120, 40, 0, Payload(0, 120, 30));
    // Keeps the 20 header bytes and 5 of the 30 payload bytes, so the last packet looks valid
    // until its payload is needed.
    cut.resize(25);
    l.Garbage(cut);
    TempFile f;
    f.Write(l.bytes);
    RobustReader reader;
    reader.InitFile(f.c_str(), Vrix::eReadOnly);
    reader.InitChunk(Vrix::eReadOnly, nullptr);
    // Offset 25 is the first byte after the chunk header.
    reader.Restart(25);
    struct Step
    {
        std::uint32_t time;
        // True only for a packet that was reached by searching past damage. The deleted packet
        // before time 40 is stepped over normally and does not set it, while the six stray bytes
        // before time 80 do.
        bool resynchronised;
    } const steps[] = {{kNoTime, false}, {0, false}, {40, false}, {80, true}};
    for (std::size_t i = 0; i < 4; ++i) {
        Vrix::VrixPacketPtr p;
        std::uint64_t offset = 0;
        bool resynchronised = false;
        reader.RobustScan_GetNextPacketSequentialInternal(p, offset, resynchronised);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->GetPresentationTime(), steps[i].time);
        EXPECT_EQ(offset, l.packets[i].offset);
        EXPECT_EQ(resynchronised, steps[i].resynchronised);
        EXPECT_EQ(Bytes(p->GetPayloadData(), p->GetPayloadData() + p->GetPayloadSize()), l.packets[i].payload);
    }
    try {
        Vrix::VrixPacketPtr p;
        std::uint64_t offset = 0;
        bool resynchronised = false;
        reader.RobustScan_GetNextPacketSequentialInternal(p, offset, resynchronised);
        ADD_FAILURE() << "a cut packet is not a packet";
    } catch (Vrix::VrixError const &e) {
        EXPECT_EQ(e.m_code, Vrix::VrixError::eReadPastEnd);
    }
}

// How the scan reads an intact stream: runs of small packets in blocks, packets of 4 KiB and
// more header by header, and a recording's audio and metadata with the next frame's header in
// one read. The packets found are the same whatever it reads.
TEST(Recovery, ScanReadsAsLittleAsThePacketSizesCall)
{
    struct Case
    {
        char const *name;
        std::vector<std::uint32_t> payloads;   // repeated until the stream holds 300 packets
        // Both limits are upper bounds with some room. In the recording case a round of three
        // packets takes two reads: the 20-byte header of the second packet, then the small packet
        // with the next frame's header, 20 + 200 + 20 = 240 bytes. With 100 rounds that is 200
        // reads, plus a few at the ends.
        std::size_t mostReads;
        std::size_t mostBytesRead;
    };
    std::vector<Case> const cases = {
        {"500-byte packets", {500}, 10, 300 * 520 + 65536},
        // Only the header of each.
        {"4 KiB packets", {4096 - 20}, 300, 300 * 20},
        // A frame, then the audio packet's header, then the small packet with the next frame's header.
        {"recording", {100000, 4096, 200}, 200 + 4, 100 * (20 + 20 + 240) + 4 * 20},
    };
    for (Case const &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes stream;
        for (std::uint32_t i = 0; i < 300; ++i) {
            // The packet number serves as its time, so the callback below can check that packets
            // arrive in order and that none is missing or repeated. This stream has no chunk
            // header, so offsets start at 0.
            std::uint32_t const length = c.payloads[i % c.payloads.size()];
            vrixbytes::Append(stream, vrixbytes::Packet(static_cast<std::uint16_t>(i % c.payloads.size()), i, 1, 0,
                                                        Bytes(length, static_cast<std::uint8_t>(i))));
        }
        std::size_t reads = 0, bytesRead = 0;
        auto readAt = [&](std::uint64_t pos, std::uint8_t *to, std::uint32_t n) {
            // Stops a read beyond the stream before the copy: the scanner was given the size and
            // has to keep within it.
            ASSERT_LE(pos + n, stream.size());
            std::memcpy(to, stream.data() + pos, n);
            ++reads;
            bytesRead += n;
        };
        auto scanner = Vrix::recover_detail::MakeScanner(readAt, [](std::uint64_t) {}, stream.size());
        std::uint64_t floor = 0;
        std::size_t found = 0;
        Vrix::recover_detail::FindPackets(scanner, 0, floor,
                                          [&](Vrix::recover_detail::ScannedPacket const &p,
                                              Vrix::recover_detail::FoundHeader const *) {
                                              EXPECT_FALSE(p.resynchronised);
                                              EXPECT_EQ(p.found.header.presentationTime, found);
                                              ++found;
                                          });
        EXPECT_EQ(found, 300u);
        EXPECT_LE(reads, c.mostReads);
        EXPECT_LE(bytesRead, c.mostBytesRead);
    }
}
