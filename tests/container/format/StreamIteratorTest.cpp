#include "ChunkTestUtil.h"

#include "container/format/StreamIterator.h"
#include "container/format/VRIXFileBase.h"

#include <gtest/gtest.h>

#include <boost/weak_ptr.hpp>

#include <atomic>
#include <iterator>
#include <thread>

using namespace chunktest;
using namespace Vrix;

namespace {

unsigned char const kHdr[] = {'h'};

Bytes PayloadFor(std::uint16_t stream, std::uint32_t time)
{
    Bytes b = {static_cast<std::uint8_t>(stream)};
    le(b, time, 4);
    return b;
}

// Stream 0: 0, 40, 80 (durations 40); stream 1: its header alone; stream 2: 0, 100 (durations 10).
std::string MakeFile(TempDir const &dir)
{
    std::string const path = dir.File("it.vrix");
    CVRIXFile f(path.c_str(), eCreateOrTruncate, nullptr);
    for (std::uint16_t s : {0, 1, 2})
        f.AddStream(s, kHdr, 1);
    auto put = [&](std::uint16_t s, std::uint32_t t, std::uint32_t d) {
        Bytes const p = PayloadFor(s, t);
        f.AppendPacket(s, t, d, 0, p.data(), static_cast<std::uint32_t>(p.size()));
    };
    put(0, 80, 40);
    put(2, 100, 10);
    put(0, 0, 40);
    put(0, 40, 40);
    put(2, 0, 10);
    return path;
}

std::vector<std::uint32_t> Times(VrixStreamIterator it)
{
    std::vector<std::uint32_t> t;
    for (VrixStreamIterator const end = it.make_end(); it != end; ++it) {
        VrixPacketPtr p = *it;
        EXPECT_TRUE(p);
        if (!p)
            break;
        EXPECT_EQ(p->GetPresentationTime(), it.presentation_time());
        EXPECT_EQ(PayloadOf(p), PayloadFor(it.stream(), it.presentation_time()));
        t.push_back(p->GetPresentationTime());
    }
    return t;
}

} // namespace

TEST(StreamIterator, WalksForwardsAndBackwards)
{
    TempDir dir;
    VrixStreamIterator it(MakeFile(dir), 0);
    EXPECT_EQ(Times(it), (std::vector<std::uint32_t>{0, 40, 80}));
    EXPECT_EQ(std::distance(it, it.make_end()), 3);
    EXPECT_EQ(it->GetPresentationTime(), 0u);

    VrixStreamIterator last = it;
    std::advance(last, 2);
    EXPECT_EQ(last.presentation_time(), 80u);
    VrixStreamIterator end = last;
    EXPECT_EQ(end++, last);
    EXPECT_EQ(end, it.make_end());
    EXPECT_EQ(end.index(), 3u);
    ++end;   // at the end already
    EXPECT_EQ(end.index(), 3u);
    EXPECT_FALSE(*end);
    EXPECT_EQ(end.presentation_time(), kNoTime);
    --end;   // back from the end: the last packet
    EXPECT_EQ(end, last);
    EXPECT_EQ(end->GetPresentationTime(), 80u);

    VrixStreamIterator first = it;
    EXPECT_EQ(first--, it);
    EXPECT_EQ(first, it);   // stays at index 0
    EXPECT_EQ(first.presentation_time(), 0u);

    // Another stream of the same file, walked backwards from its end.
    VrixStreamIterator other(it, 2);
    std::vector<std::uint32_t> back;
    for (VrixStreamIterator i = other.make_end(); i != other;) {
        --i;
        back.push_back(i.presentation_time());
    }
    EXPECT_EQ(back, (std::vector<std::uint32_t>{100, 0}));
}

TEST(StreamIterator, EmptyStreamsAndEndsCompareEqual)
{
    TempDir dir;
    boost::shared_ptr<CVRIXFile> file(new CVRIXFile(MakeFile(dir).c_str(), eReadOnly, nullptr));
    VrixStreamIterator empty(file, 1);
    EXPECT_EQ(empty, empty.make_end());
    EXPECT_FALSE(*empty);
    EXPECT_EQ(empty.presentation_time(), kNoTime);

    VrixStreamIterator s0(file, 0), s2(file, 2);
    EXPECT_NE(s0, s2);
    EXPECT_EQ(s0.make_end(), s2.make_end());
    EXPECT_EQ(s0.make_end(), empty);
    // Iterators built apart on one file are the same iterator at the same place.
    EXPECT_EQ(s0, VrixStreamIterator(file, 0));

    VrixStreamIterator none;
    EXPECT_EQ(none.stream(), 255);
    EXPECT_EQ(none, s0.make_end());
    VrixStreamIterator copy = none;
    ++copy;
    --copy;
    EXPECT_EQ(copy, none);
    EXPECT_FALSE(*copy);
    EXPECT_EQ(copy.presentation_time(), kNoTime);
    EXPECT_EQ(none.make_end(), none);
    copy.seek_to(40);
    EXPECT_EQ(copy, none);
    EXPECT_EQ(VrixStreamIterator(none, 0), none);
}

TEST(StreamIterator, SeekToFindsThePacketPresentedAtATime)
{
    TempDir dir;
    VrixStreamIterator s0(MakeFile(dir), 0);
    VrixStreamIterator s2(s0, 2);
    struct Case
    {
        VrixStreamIterator *it;
        std::uint32_t time;
        std::uint32_t expected;   // kNoTime: the end
    } const cases[] = {
        {&s0, 50, 40},    // the packet at 40 lasts past 50
        {&s0, 40, 40},    // exactly at a packet
        {&s0, 119, 80},
        {&s0, 120, kNoTime},
        {&s2, 50, 100},   // the packet at 0 ended at 10
        {&s2, 5, 0},
        {&s2, 200, kNoTime},
        {&s2, 0, 0},
        {&s2, kNoTime, kNoTime},
    };
    for (Case const &c : cases) {
        c.it->seek_to(c.time);
        EXPECT_EQ(c.it->presentation_time(), c.expected) << c.time;
        EXPECT_EQ(*c.it == c.it->make_end(), c.expected == kNoTime) << c.time;
    }
    s2.seek_to(kNoTime);
    --s2;
    EXPECT_EQ(s2.presentation_time(), 100u);
}

TEST(StreamIterator, TheFileStaysOpenUntilTheLastIteratorGoes)
{
    TempDir dir;
    boost::shared_ptr<CVRIXFile> file(new CVRIXFile(MakeFile(dir).c_str(), eReadOnly, nullptr));
    boost::weak_ptr<CVRIXFile> watch = file;
    std::unique_ptr<VrixStreamIterator> a(new VrixStreamIterator(file, 0));
    file.reset();
    VrixStreamIterator b(*a, 2);
    a.reset();
    EXPECT_FALSE(watch.expired());
    EXPECT_EQ(Times(b), (std::vector<std::uint32_t>{0, 100}));
    b = VrixStreamIterator();
    EXPECT_TRUE(watch.expired());
}

TEST(StreamIterator, UnfinishedFileIsWalkedWithoutBeingWritten)
{
    TempDir dir;
    std::string const path = dir.File("cut.vrix");
    Bytes file = ChunkHeader(0);
    Append(file, Packet(3, 0xFFFFFFFFu, 0, 0, {'h'}, 2));
    for (std::uint32_t t : {0u, 33u, 66u})
        Append(file, Packet(3, t, 33, 0, PayloadFor(3, t), 2));
    Bytes const last = Packet(3, 99, 33, 0, PayloadFor(3, 99), 2);
    file.insert(file.end(), last.begin(), last.end() - 2);   // cut inside the last payload
    WriteFile(path, file);
    EXPECT_EQ(Times(VrixStreamIterator(path, 3)), (std::vector<std::uint32_t>{0, 33, 66}));
    EXPECT_EQ(ReadFile(path), file);
}

TEST(StreamIterator, OpeningAMissingFileThrows)
{
    TempDir dir;
    ExpectVrixError([&] { VrixStreamIterator it(dir.File("none"), 0); }, 1);
}

TEST(StreamIterator, ARunGivesWhatDereferencingGivesAndStopsBeforeADamagedPacket)
{
    TempDir dir;
    std::string const path = dir.File("run.vrix");
    std::uint64_t damagedAt = 0;
    {
        CVRIXFile f(path.c_str(), eCreateOrTruncate, nullptr);
        f.AddStream(0, kHdr, 1);
        f.AddStream(1, kHdr, 1);
        for (std::uint32_t t = 0; t < 11; ++t)
            for (std::uint16_t s : {0, 1}) {
                Bytes const p = PayloadFor(s, t * 10);
                std::uint64_t const end =
                    f.AppendPacket(s, t * 10, 0, 0, p.data(), static_cast<std::uint32_t>(p.size()));
                if (s == 0 && t == 6)
                    damagedAt = end;   // where the header of stream 1's packet at 60 starts
            }
    }
    Bytes bytes = ReadFile(path);
    bytes.at(damagedAt + 3) ^= 0x5A;   // within the header: its checksum no longer holds
    WriteFile(path, bytes);

    // Each packet as dereferencing one at a time gives it, up to the end or the first error.
    auto oneByOne = [](VrixStreamIterator it, VrixStreamIterator const &end, int &error) {
        std::vector<Bytes> out;
        error = 0;
        try {
            for (; it != end; ++it)
                out.push_back(PayloadOf(*it));
        } catch (VrixError const &e) {
            error = static_cast<int>(e.m_code);
        }
        return out;
    };
    struct {
        std::uint16_t stream;
        std::uint32_t from, to;   // seek_to times; 0xFFFFFFFF: the end of the stream
        std::size_t count;
    } const cases[] = {{0, 0, 0xFFFFFFFFu, 4}, {0, 20, 70, 4}, {0, 30, 30, 1}, {0, 0, 0xFFFFFFFFu, 100},
                       {1, 0, 0xFFFFFFFFu, 4}, {1, 70, 0xFFFFFFFFu, 3}};
    boost::shared_ptr<CVRIXFile> file(new CVRIXFile(path.c_str(), eReadOnly, nullptr));
    for (auto const &c : cases) {
        VrixStreamIterator it(file, c.stream), end = it.make_end();
        it.seek_to(c.from);
        end.seek_to(c.to);
        int expectedError = 0;
        std::vector<Bytes> const expected = oneByOne(it, end, expectedError);
        std::vector<Bytes> got;
        int error = 0;
        try {
            while (it != end) {
                std::vector<VrixPacketPtr> run;
                it.read_run(end, c.count, run);
                EXPECT_FALSE(run.empty());
                EXPECT_LE(run.size(), c.count);
                for (VrixPacketPtr const &p : run)
                    got.push_back(PayloadOf(p));
            }
        } catch (VrixError const &e) {
            error = static_cast<int>(e.m_code);
        }
        EXPECT_EQ(got, expected) << "stream " << c.stream << " from " << c.from << " to " << c.to;
        EXPECT_EQ(error, expectedError) << "stream " << c.stream << " from " << c.from;
    }
    int error = 0;
    EXPECT_EQ(oneByOne(VrixStreamIterator(file, 1), VrixStreamIterator(file, 1).make_end(), error).size(), 6u);
    EXPECT_NE(error, 0) << "the damaged packet fails";
}

TEST(StreamIteratorThreads, TwoThreadsWalkStreamsOfOneFile)
{
    TempDir dir;
    std::string const path = dir.File("threads.vrix");
    constexpr std::uint32_t n = 300;
    {
        CVRIXFile f(path.c_str(), eCreateOrTruncate, nullptr);
        f.AddStream(0, kHdr, 1);
        f.AddStream(1, kHdr, 1);
        for (std::uint32_t i = 0; i < n; ++i)
            for (std::uint16_t s : {0, 1}) {
                Bytes const p = PayloadFor(s, i * 10 + s);
                f.AppendPacket(s, i * 10 + s, 10, 0, p.data(), static_cast<std::uint32_t>(p.size()));
            }
    }
    boost::shared_ptr<CVRIXFile> file(new CVRIXFile(path.c_str(), eReadOnly, nullptr));
    VrixStreamIterator const first(file, 0);
    // One iterator made from the other, one made from the file on its own: all share one lock.
    VrixStreamIterator const starts[] = {first, VrixStreamIterator(first, 1), VrixStreamIterator(file, 1)};
    file.reset();

    std::atomic<int> bad(0);
    auto walk = [&bad](VrixStreamIterator it) {
        for (int round = 0; round < 3; ++round) {
            std::uint32_t count = 0;
            for (VrixStreamIterator i = it; i != i.make_end(); ++i, ++count) {
                VrixPacketPtr p = *i;
                std::uint32_t const t = i.presentation_time();
                if (!p || p->GetPresentationTime() != t || PayloadOf(p) != PayloadFor(i.stream(), t))
                    ++bad;
            }
            if (count != n)
                ++bad;
            VrixStreamIterator back = it.make_end();
            for (std::uint32_t k = 0; k < n; ++k)
                --back;
            if (back != it)
                ++bad;
            back.seek_to(1500 + it.stream());
            if (back.presentation_time() != 1500u + it.stream() || back.index() != 150)
                ++bad;
        }
    };
    std::vector<std::thread> threads;
    for (VrixStreamIterator const &s : starts)
        threads.emplace_back(walk, s);
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(bad.load(), 0);
}
