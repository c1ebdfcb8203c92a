// Copy without re-compression, append and split on recordings written byte by byte; the result
// is read back packet by packet through the container core.
#include "../file/RecordingFixture.h"

#include "container/format/StreamIterator.h"
#include "container/tools/VrixTools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace cfiletest;

namespace {

// One packet as the tests compare it. The stream id is not part of it, because a copy may number
// its streams differently.
struct Stored {
    std::uint32_t time, duration;
    std::uint8_t flags;
    Bytes payload;
    bool operator==(Stored const &o) const
    {
        return time == o.time && duration == o.duration && flags == o.flags && payload == o.payload;
    }
};

std::vector<Stored> StreamPackets(std::string const &path, std::uint16_t id)
{
    std::vector<Stored> out;
    Vrix::VrixStreamIterator it(path, id);
    for (Vrix::VrixStreamIterator end = it.make_end(); it != end; ++it) {
        Vrix::VrixPacketPtr p = *it;
        out.push_back(Stored{p->GetPresentationTime(), p->GetDuration(), p->GetPacketFlags(),
                             Bytes(p->GetPayloadData(), p->GetPayloadData() + p->GetPayloadSize())});
    }
    return out;
}

std::vector<std::uint32_t> StreamTimes(std::string const &path, std::uint16_t id)
{
    std::vector<std::uint32_t> t;
    for (Stored const &s : StreamPackets(path, id))
        t.push_back(s.time);
    return t;
}

// Both vectors run in step: headers[i] belongs to streams[i]. The headers are copied into Bytes,
// so they outlive the file object that StreamsOf opens and closes.
struct Info {
    std::vector<std::uint16_t> streams;
    std::vector<Bytes> headers;
};

Info StreamsOf(std::string const &path)
{
    Vrix::CVRIXFile f(path.c_str(), Vrix::eReadOnly, nullptr);
    Info i;
    i.streams = f.GetActiveStreams();
    for (std::uint16_t id : i.streams) {
        ManagedBufferPtrType h = f.GetStreamHeader(id);
        i.headers.push_back(Bytes(h.get(), h.get() + h.size()));
    }
    return i;
}

// For each source stream, the destination stream with the same header (255 when there is none).
std::vector<std::uint16_t> CopiedStreams(std::string const &source, std::string const &copy)
{
    // The result is indexed by the position in the source's stream list, which equals the stream
    // id only while the ids run from 0 without gaps. The first match wins, so two source streams
    // with byte-equal headers give the same destination.
    Info s = StreamsOf(source), d = StreamsOf(copy);
    std::vector<std::uint16_t> out;
    for (Bytes const &h : s.headers) {
        std::uint16_t found = 255;
        for (size_t j = 0; j < d.headers.size(); ++j)
            if (d.headers[j] == h && found == 255)
                found = d.streams[j];
        out.push_back(found);
    }
    return out;
}

// A recording of one stream per header, each with packets at the times given.
void WriteSimple(std::string const &path, std::vector<std::pair<Klv, std::vector<std::uint32_t> > > const &streams,
                 std::uint32_t duration = 0)
{
    // Stream ids are the positions in the list. The payload is the stream and the low 16 bits of
    // the time, low byte first, so a packet still tells its old time after a tool has re-stamped
    // it: time 5000 (0x1388) on stream 0 is stored as 00 88 13.
    Writer w(path);
    for (size_t s = 0; s < streams.size(); ++s)
        w.stream(static_cast<std::uint16_t>(s), streams[s].first);
    for (size_t s = 0; s < streams.size(); ++s)
        for (std::uint32_t t : streams[s].second)
            w.packet(static_cast<std::uint16_t>(s), t, Bytes{std::uint8_t(s), std::uint8_t(t), std::uint8_t(t >> 8)},
                     0, duration);
    w.file().CommitChanges();
}

} // namespace

TEST(CopyTool, WholeRecordingEqualPacketForPacket)
{
    TempDir dir;
    std::string const src = dir.file("s.vrix"), dst = dir.file("d.vrix");
    WriteStandard(src);
    std::vector<float> progress;
    ASSERT_TRUE(Vrix::CopyVRIX(dst, src, 0, 0xFFFFFFFFu, Vrix::eNoCompression, 0, Vrix::VrixCancelFunction(),
                               [&progress](float p) { progress.push_back(p); }));
    Info s = StreamsOf(src);
    std::vector<std::uint16_t> copied = CopiedStreams(src, dst);
    // A source stream has one of three outcomes: it is left out when it has no packets, its
    // packets go to stream 0 when it is the file metadata, or it becomes a stream of its own that
    // is found by its header.
    for (size_t i = 0; i < s.streams.size(); ++i) {
        if (s.streams[i] == kInteractivity) {
            EXPECT_EQ(copied[i], 255) << "a stream without packets is not copied";
            continue;
        }
        if (s.streams[i] == kFileMeta) {
            // The copy's own file metadata stream carries the source's packets in place of its own.
            EXPECT_TRUE(StreamPackets(dst, 0) == StreamPackets(src, kFileMeta));
            continue;
        }
        ASSERT_NE(copied[i], 255) << "stream " << s.streams[i] << " is in the copy";
        EXPECT_TRUE(StreamPackets(dst, copied[i]) == StreamPackets(src, s.streams[i]))
            << "stream " << s.streams[i] << ": payload, duration and flags, the last packets included";
    }
    EXPECT_EQ(StreamsOf(dst).streams.size(), s.streams.size() - 1) << "one file metadata stream and 13 copied";
    ASSERT_FALSE(progress.empty());
    EXPECT_FLOAT_EQ(progress.back(), 100.0f);
    for (size_t i = 1; i < progress.size(); ++i)
        EXPECT_LE(progress[i - 1], progress[i]) << "written in time order";

    // A cancel that answers true only at the end still gives false.
    std::atomic<bool> done(false);
    EXPECT_FALSE(Vrix::CopyVRIX(dir.file("c.vrix"), src, 0, 0xFFFFFFFFu, Vrix::eNoCompression, 0,
                                [&done] { return done.load(); }, [&done](float p) { done = done || p >= 100.0f; }));
    EXPECT_EQ(StreamTimes(dir.file("c.vrix"), CopiedStreams(src, dir.file("c.vrix"))[1]).size(), 10u)
        << "everything was copied";
}

TEST(CopyTool, ACopyHoldsOneFileMetadataStreamAndAppendsWhole)
{
    TempDir dir;
    std::string const src = dir.file("s.vrix"), copy = dir.file("c.vrix"), copy2 = dir.file("c2.vrix"),
                      dst = dir.file("d.vrix");
    WriteStandard(src);
    ASSERT_TRUE(Vrix::CopyVRIX(copy, src, 0, 0xFFFFFFFFu, Vrix::eNoCompression, 0, {}, {}));
    // A copy of a copy: the second pass has to replace the metadata stream that the first pass
    // made, not add another beside it.
    ASSERT_TRUE(Vrix::CopyVRIX(copy2, copy, 0, 0xFFFFFFFFu, Vrix::eNoCompression, 0, {}, {}));
    for (std::string const &f : {copy, copy2}) {
        Vrix::CVRIX v(f.c_str(), false, false, nullptr);
        int fileMetadata = 0;
        for (auto const &e : v.GetMetadataStreams()) {
            std::string type;
            e.second.FindEntry("metadata type").ExtractValue(type);
            fileMetadata += type == "File metadata";
        }
        EXPECT_EQ(fileMetadata, 1) << f;
        EXPECT_EQ(StreamPackets(f, 0), StreamPackets(src, kFileMeta)) << f;
    }
    // Two such streams, byte-equal, once mapped onto one stream of the destination and stopped the
    // append at the second packet at one time.
    ASSERT_TRUE(Vrix::CopyVRIX(dst, src, 0, 0xFFFFFFFFu, Vrix::eNoCompression, 0, {}, {}));
    // The streams of copy2 are matched to those of dst by their headers, so stream 1 doubles
    // instead of a new stream appearing. Stream 0 ends with two packets, one from the first copy
    // and one appended.
    std::size_t const before = StreamPackets(dst, 1).size();
    ASSERT_TRUE(Vrix::AppendVRIX(dst, copy2, {}, {}));
    EXPECT_EQ(StreamPackets(dst, 1).size(), 2 * before);
    EXPECT_EQ(StreamPackets(dst, 0).size(), 2u);
}

TEST(CopyTool, AStreamWithAMalformedHeaderIsLeftOut)
{
    TempDir dir;
    std::string const src = dir.file("s.vrix"), dst = dir.file("d.vrix");
    {
        Writer w(src);
        w.stream(0, MetaHeader("File metadata"));
        w.stream(1, MetaHeader("GPS metadata"));
        w.stream(2, Bytes{0x00, 0x01, 0x05, 'b', 'r', 'o'});  // a map cut off in its first key
        w.stream(3, MetaHeader("Attitude metadata"));
        for (std::uint16_t s : {0, 1, 2, 3})
            w.packet(s, 0, Bytes{std::uint8_t(s)});
        w.file().CommitChanges();
    }
    ASSERT_TRUE(Vrix::CopyVRIX(dst, src, 0, 0xFFFFFFFFu, Vrix::eNoCompression, 0, {}, {}));
    // The copy numbers its streams without gaps: GPS keeps 1, the broken stream 2 drops out and
    // Attitude moves from 3 to 2. Source stream 0 maps to 255 because the copy's own file metadata
    // header is not byte-equal to it, although its packet does arrive there.
    EXPECT_EQ(StreamsOf(dst).streams, (std::vector<std::uint16_t>{0, 1, 2}));
    EXPECT_EQ(CopiedStreams(src, dst), (std::vector<std::uint16_t>{255, 1, 255, 2})) << "file metadata in its own";
    EXPECT_EQ(StreamPackets(dst, 0), StreamPackets(src, 0));
    EXPECT_EQ(StreamPackets(dst, 2), StreamPackets(src, 3));
}

TEST(CopyTool, TimeRanges)
{
    TempDir dir;
    std::string const src = dir.file("s.vrix");
    WriteStandard(src);
    // Times are re-stamped relative to the start. For 120..280 the lens frames at 120, 160, 200
    // and 240 become 0, 40, 80 and 120. The end is judged per stream by the packet current at that
    // time, which stays out: at 280 that is the GPS packet at 200, so just the one at 0 remains.
    // It lies before the start, and 0 - 120 is clamped to 0.
    struct Case {
        std::uint32_t start, end;
        std::vector<std::uint32_t> lens, gps;
    } const cases[] = {
        {120, 280, {0, 40, 80, 120}, {0}},  // the one presented at 280 (for GPS the one at 200) stays out
        {200, 200, {0}, {0}},                   // start and end on a frame: exactly that frame
        {0, 0xFFFFFFFFu, {0, 40, 80, 120, 160, 200, 240, 280, 320, 360}, {0, 200}},
        {300, 100, {}, {}},                     // a start after the end copies nothing
    };
    for (Case const &c : cases) {
        std::string const dst = dir.file("r" + std::to_string(c.start) + "-" + std::to_string(c.end) + ".vrix");
        ASSERT_TRUE(Vrix::CopyVRIX(dst, src, c.start, c.end, Vrix::eNoCompression, 0, Vrix::VrixCancelFunction(),
                                   Vrix::VrixProgressFunction()));
        Info d = StreamsOf(dst);
        // A reversed range still succeeds and leaves a readable file. There are no copied streams
        // to look up in it, so the checks below are skipped.
        if (c.lens.empty()) {
            EXPECT_EQ(d.streams.size(), 1u) << "only the copy's own file metadata";
            continue;
        }
        std::vector<std::uint16_t> copied = CopiedStreams(src, dst);
        // Positions 1 to 6 of the source's stream list are the lens streams, and all of them must
        // be cut at the same frames.
        for (int lens = 0; lens < 6; ++lens)
            EXPECT_EQ(StreamTimes(dst, copied[1 + lens]), c.lens) << c.start << ".." << c.end << " lens " << lens;
        EXPECT_EQ(StreamTimes(dst, copied[kGPS]), c.gps) << c.start << ".." << c.end;
        EXPECT_EQ(StreamTimes(dst, copied[kAttitude]), std::vector<std::uint32_t>{0}) << "current at the start";
    }
}

TEST(CopyTool, ADestinationThatIsTheSourceIsRefused)
{
    TempDir dir;
    std::string const src = dir.file("s.vrix");
    WriteStandard(src);
    // Taken before the first call and compared again only after the objects in the block below are
    // closed, so a write made on closing would show too.
    Bytes const before = ReadAll(src);
    ASSERT_EQ(0, ::symlink(src.c_str(), dir.file("link.vrix").c_str()));
    // Four spellings of one file: the plain path, one with ./ in it, one without the extension and
    // a symbolic link. A comparison of the path strings would catch the first alone, and the tool
    // would then write over the recording it is reading.
    for (std::string const &spelling : {src, dir.file("./s.vrix"), dir.file("s"), dir.file("link.vrix")})
        EXPECT_FALSE(Vrix::CopyVRIX(spelling, src, 0, 0xFFFFFFFFu, Vrix::eNoCompression, 0,
                                    Vrix::VrixCancelFunction(), Vrix::VrixProgressFunction()))
            << spelling;
    // The split also completes its output name with .vrix, so this name leads through link.vrix to
    // the source.
    EXPECT_FALSE(Vrix::SplitVRIX(src, dir.file("link"), {1}, 0, 0xFFFFFFFFu, Vrix::VrixCancelFunction(),
                                 Vrix::VrixProgressFunction()));
    EXPECT_FALSE(Vrix::AppendVRIX(dir.file("link.vrix"), src, Vrix::VrixCancelFunction(),
                                  Vrix::VrixProgressFunction()));
    {
        // Open objects bring two more cases: one object passed as both sides, and two objects
        // whose paths differ but lead to the same file.
        Vrix::CVRIX a(src.c_str(), false, true, nullptr);
        Vrix::CVRIX b(dir.file("link.vrix").c_str(), true, true, nullptr);
        EXPECT_FALSE(Vrix::CopyVRIX(a, a, 0, 0xFFFFFFFFu, Vrix::eNoCompression, 0, Vrix::VrixCancelFunction(),
                                    Vrix::VrixProgressFunction()));
        EXPECT_FALSE(Vrix::CopyVRIX(b, a, 0, 0xFFFFFFFFu, Vrix::eNoCompression, 0, Vrix::VrixCancelFunction(),
                                    Vrix::VrixProgressFunction()))
            << "a second object on the same file";
        EXPECT_FALSE(Vrix::AppendVRIX(b, a, Vrix::VrixCancelFunction(), Vrix::VrixProgressFunction()));
        EXPECT_FALSE(Vrix::AppendVRIX(a, a, Vrix::VrixCancelFunction(), Vrix::VrixProgressFunction()));
    }
    EXPECT_EQ(ReadAll(src), before) << "the source is untouched";
}

TEST(AppendTool, PartsExamples)
{
    TempDir dir;
    std::string const dst = dir.file("d.vrix"), src = dir.file("s.vrix");
    WriteSimple(dst, {{VideoHeader(0), {0, 10000, 20000, 30000, 40000, 50000, 60000}}});
    WriteSimple(src, {{VideoHeader(0), {0, 5000, 10000}}, {MetaHeader("GPS metadata"), {0, 10000}}});
    EXPECT_TRUE(Vrix::VrixAppendFilesOk(dst, src));
    EXPECT_FALSE(Vrix::VrixAppendFilesOk(dst, dir.file("missing.vrix"))) << "a file that cannot be opened";
    std::vector<float> progress;
    ASSERT_TRUE(Vrix::AppendVRIX(dst, src, Vrix::VrixCancelFunction(), [&](float p) { progress.push_back(p); }));
    Info d = StreamsOf(dst);
    ASSERT_EQ(d.streams.size(), 2u) << "the matching stream is reused, the GPS stream added";
    // The source is moved to begin 133 after the destination's last packet: 60000 + 133 = 60133,
    // then 65133 and 70133. The GPS stream is new in the destination but gets the same offset, so
    // the streams stay in step with each other.
    EXPECT_EQ(StreamTimes(dst, 0),
              (std::vector<std::uint32_t>{0, 10000, 20000, 30000, 40000, 50000, 60000, 60133, 65133, 70133}));
    EXPECT_EQ(StreamTimes(dst, 1), (std::vector<std::uint32_t>{60133, 70133}));
    EXPECT_EQ(StreamPackets(dst, 0)[7].payload, StreamPackets(src, 0)[0].payload);
    ASSERT_FALSE(progress.empty());
    // Progress counts from the destination's old end at 60000 over the source's length of 10000.
    // The first packet, at 60133, therefore reports 1.33 percent and not 0.
    EXPECT_FLOAT_EQ(progress.front(), 100.0f * 133 / 10000);

    // MPEG-4 video onto JPEG-only video: refused, nothing changes.
    std::string const mpeg = dir.file("m.vrix");
    WriteSimple(mpeg, {{VideoHeader(0, 0x464D5034u, 1), {0, 40}}});
    EXPECT_TRUE(Vrix::VrixIsVideoCompressed(mpeg));
    EXPECT_FALSE(Vrix::VrixIsVideoCompressed(dst));
    EXPECT_FALSE(Vrix::VrixAppendFilesOk(dst, mpeg));
    // The bytes are read here and not at the top, because the first append has already changed the
    // destination.
    Bytes const before = ReadAll(dst);
    EXPECT_FALSE(Vrix::AppendVRIX(dst, mpeg, Vrix::VrixCancelFunction(), Vrix::VrixProgressFunction()));
    EXPECT_EQ(ReadAll(dst), before);
    // Cancelled: false.
    EXPECT_FALSE(Vrix::AppendVRIX(dst, src, [] { return true; }, Vrix::VrixProgressFunction()));
}

TEST(SplitTool, PartsExamplesAndEmptyRanges)
{
    TempDir dir;
    std::string const src = dir.file("s.vrix");
    WriteSimple(src, {{VideoHeader(0), {0, 33, 66, 100}}, {VideoHeader(1), {0, 33, 66, 100}},
                      {MetaHeader("GPS metadata"), {0, 90}}});
    // The expected times are those of output stream 0, less the start and never below 0: from 50,
    // the frames at 33, 66 and 100 become 0, 16 and 50. Stream 9 does not exist and is passed
    // over. The end is compared with the packet's own time, so 33..67 keeps the frame at 66, while
    // 0..66 drops it. Unlike a copy, a split adds no file metadata stream, so the stream count is
    // that of the chosen streams that exist.
    struct Case {
        std::vector<unsigned short> streams;
        std::uint32_t start, end;
        size_t outStreams;
        std::vector<std::uint32_t> first;
    } const cases[] = {
        {{0, 2}, 0, 0xFFFFFFFFu, 2, {0, 33, 66, 100}},  // to the end: the last packet too
        {{2, 0, 9}, 50, 0xFFFFFFFFu, 2, {0, 16, 50}},   // from 50: the frame at 33 first, at 0
        {{1}, 0, 66, 1, {0, 33}},                       // up to, not including, the one at 66
        {{1}, 33, 67, 1, {0, 33}},
        {{}, 0, 0xFFFFFFFFu, 0, {}},                    // no stream chosen: no stream written
        {{0}, 0, 0, 1, {}},                             // end 0 writes no packet
        {{0}, 80, 20, 1, {}},                           // nor does a start after the end
    };
    int n = 0;
    for (Case const &c : cases) {
        std::string const out = dir.file("o" + std::to_string(n++));
        ASSERT_TRUE(Vrix::SplitVRIX(src, out, c.streams, c.start, c.end, Vrix::VrixCancelFunction(),
                                    Vrix::VrixProgressFunction()));
        Info o = StreamsOf(out + ".vrix");
        ASSERT_EQ(o.streams.size(), c.outStreams) << n;
        // With no stream chosen there is no stream 0 to read, so the times are compared only when
        // one was written.
        if (c.outStreams) {
            EXPECT_EQ(StreamTimes(out + ".vrix", 0), c.first) << "case " << n;
        }
    }
    // o1 comes from the second case, which names stream 2 before stream 0. The video header in
    // first place shows that the output follows the order of the source, not that of the list.
    Info o = StreamsOf(dir.file("o1.vrix"));
    EXPECT_EQ(o.headers[0], StreamsOf(src).headers[0]);
    EXPECT_EQ(StreamTimes(dir.file("o1.vrix"), 1), (std::vector<std::uint32_t>{0, 40})) << "GPS: the one current at 50, then 90 at 40";
    EXPECT_FALSE(Vrix::SplitVRIX(src, dir.file("x"), {0}, 0, 0xFFFFFFFFu, [] { return true; },
                                 Vrix::VrixProgressFunction()));
}

TEST(AppendTool, AFailedCancelledOrKilledAppendLeavesTheDestinationAsItWas)
{
    TempDir dir;
    std::string const dst = dir.file("d.vrix"), src = dir.file("s.vrix");
    WriteSimple(dst, {{VideoHeader(0), {0, 10000, 20000}}});
    WriteSimple(src, {{VideoHeader(0), {0, 40, 80, 120}}, {MetaHeader("GPS metadata"), {0, 80}}});
    // Both video streams go to the destination's one: their packets at one time collide there,
    // after a stream was added and packets were written.
    std::string const clash = dir.file("clash.vrix");
    // Both video headers are equal, so both streams map to the destination's stream 0, and their
    // first packets both land at 20000 + 133 = 20133. The GPS stream comes first and has no match,
    // which makes the append add a stream before it fails.
    WriteSimple(clash, {{MetaHeader("GPS metadata"), {0}}, {VideoHeader(0), {0, 40}}, {VideoHeader(0), {0, 40}}});
    Bytes const before = ReadAll(dst);
    std::vector<std::uint32_t> const times{0, 10000, 20000};

    // The failure may be reported by a false result or by the exception, and the test accepts
    // both. An exception has to carry the duplicate packet code.
    bool appended = true;
    try {
        appended = Vrix::AppendVRIX(dst, clash, Vrix::VrixCancelFunction(), Vrix::VrixProgressFunction());
    } catch (Vrix::VrixError const &e) {
        appended = false;
        EXPECT_EQ(e.m_code, Vrix::VrixError::eDuplicatePacket) << e.m_message;
    }
    EXPECT_FALSE(appended);
    EXPECT_EQ(ReadAll(dst), before) << "a failed append";

    {
        // Cancelled after a few packets, then appended whole through the same open objects.
        Vrix::CVRIX d(dst.c_str(), true, true, nullptr);
        Vrix::CVRIX s(src.c_str(), false, true, nullptr);
        std::atomic<int> asked(0);
        // The first three questions are answered with false and the fourth with true, so the
        // append is stopped after it has begun.
        EXPECT_FALSE(Vrix::AppendVRIX(d, s, [&asked] { return ++asked > 3; }, Vrix::VrixProgressFunction()));
        EXPECT_EQ(ReadAll(dst), before) << "a cancelled append";
        // Using the same objects again shows that the cancel also restored their state in memory:
        // a leftover stream or last time would shift the times checked below, which start at
        // 20133.
        EXPECT_TRUE(Vrix::AppendVRIX(d, s, Vrix::VrixCancelFunction(), Vrix::VrixProgressFunction()));
    }
    EXPECT_EQ(StreamTimes(dst, 0), (std::vector<std::uint32_t>{0, 10000, 20000, 20133, 20173, 20213, 20253}));
    EXPECT_EQ(StreamTimes(dst, 1), (std::vector<std::uint32_t>{20133, 20213}));

    // Killed in the middle (before the third packet is written): the file opens as it was.
    Bytes const appendedOnce = ReadAll(dst);
    // The append runs in a child process so that it can die without taking the test with it.
    pid_t const child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int written = 0;
        try {
            Vrix::AppendVRIX(dst, src, Vrix::VrixCancelFunction(), [&written](float) {
                // SIGKILL cannot be caught, so no destructor or catch block gets to undo the
                // append. What is on disk at this moment is all that the next open has to work
                // with.
                if (++written == 3)
                    ::raise(SIGKILL);
            });
        } catch (...) {
        }
        ::_exit(1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // If the signal was not raised, the child reaches _exit(1) and this check fails. _exit also
    // skips the child's destructors, which keeps its copy of TempDir from acting on the folder the
    // parent still uses.
    ASSERT_TRUE(WIFSIGNALED(status));
    Bytes const killed = ReadAll(dst);
    // The file may have grown, but its old bytes must be unchanged at the front, and opening it
    // must ignore the unfinished tail. The size is checked first because std::equal reads as many
    // bytes from killed as appendedOnce holds.
    ASSERT_GE(killed.size(), appendedOnce.size());
    EXPECT_TRUE(std::equal(appendedOnce.begin(), appendedOnce.end(), killed.begin()));
    EXPECT_EQ(StreamTimes(dst, 0), (std::vector<std::uint32_t>{0, 10000, 20000, 20133, 20173, 20213, 20253}));
    EXPECT_EQ(StreamTimes(dst, 1), (std::vector<std::uint32_t>{20133, 20213}));
}
