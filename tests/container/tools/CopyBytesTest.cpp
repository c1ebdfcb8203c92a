// A copy without re-compression writes the same bytes however its producer threads read and hand
// over: each case's copy is compared with the digest of the bytes the copy has always written.
#include "../file/RecordingFixture.h"

#include "container/tools/VrixTools.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace cfiletest;

namespace {

std::uint64_t Digest(Bytes const &b)
{
    std::uint64_t h = 1469598103934665603ull;
    for (std::uint8_t c : b)
        h = (h ^ c) * 1099511628211ull;
    return h ^ b.size();
}

// A byte flipped in the header of the packet written right behind a stream's packet of a frame
// (an append gives the offset where its packet ends).
struct Damage
{
    std::uint16_t stream;
    int frame;
    std::size_t at;   // byte within that header
};

// Six lenses with payloads from a few bytes to 9 KiB, GPS every fifth frame, and a stream written
// after all the others, so that file order and time order disagree; a deleted packet leaves a gap.
void WriteMixed(std::string const &path, std::vector<Damage> const &damage)
{
    std::vector<std::pair<std::size_t, std::size_t> > bad;
    {
        Writer w(path);
        w.stream(kFileMeta, MetaHeader("File metadata"));
        for (int ccd = 0; ccd < 6; ++ccd)
            w.stream(static_cast<std::uint16_t>(1 + ccd), VideoHeader(ccd));
        w.stream(kGPS, MetaHeader("GPS metadata"));
        w.stream(kUserData, Klv().str("stream type", "userdata").str("userdata type", "notes"));
        w.packet(kFileMeta, 0, Klv().str("version", "2").i32("nCameraID", 12).f32("framerate", 25.0f));
        auto const endOf = [&](std::uint16_t stream, int frame, std::uint64_t end) {
            for (Damage const &d : damage)
                if (d.stream == stream && d.frame == frame)
                    bad.push_back({static_cast<std::size_t>(end), d.at});
        };
        for (int f = 0; f < 40; ++f) {
            std::uint32_t const t = static_cast<std::uint32_t>(f) * 40;
            for (std::uint16_t s = 1; s <= 6; ++s) {
                Bytes payload((f * 997 + s * 131) % 9000 + s, static_cast<std::uint8_t>(f * 7 + s));
                endOf(s, f, w.file().AppendPacket(s, t, 0, static_cast<std::uint8_t>(f % 3), payload.data(),
                                                     static_cast<std::uint32_t>(payload.size())));
            }
            if (f % 5 == 0)
                w.packet(kGPS, t, Klv().str("gps sentence", "$GPGGA," + std::to_string(t)), 0, 200);
        }
        for (int f = 0; f < 40; f += 3)
            w.packet(kUserData, static_cast<std::uint32_t>(f) * 40 + 5, Bytes(100 + f, 0xA5));
        w.file().DeleteSample(3, 400);
        w.file().CommitChanges();
    }
    Bytes bytes = ReadAll(path);
    for (auto const &b : bad)
        bytes.at(b.first + b.second) ^= 0x5A;
    WriteAll(path, bytes);
}

} // namespace

TEST(CopyToolThreads, CopiesAreTheBytesTheyWereForEveryRecordingAndRange)
{
    std::vector<Damage> const clean;
    // A flipped byte in a packet's header: its stream ends before it, the others are whole, and
    // the copy answers false.
    std::vector<Damage> const oneStream{{2, 17, 3}};
    std::vector<Damage> const twoStreams{{1, 0, 5}, {5, 33, 1}};
    struct Case
    {
        char const *name;
        std::vector<Damage> const &damage;
        std::uint32_t from, to;
        bool result;
        std::uint64_t digest;
    } const cases[] = {
        {"whole", clean, 0, 0xFFFFFFFFu, true, 0x562ecbebf5811361ull},
        {"range", clean, 120, 1000, true, 0x405cb24112fa9be4ull},
        {"one frame", clean, 400, 400, true, 0x8b4d5dab0c1fcbe3ull},
        {"from the middle on", clean, 777, 0xFFFFFFFFu, true, 0x8011ee467bd05642ull},
        {"start after end", clean, 1200, 300, true, 0xb3af489e8349f75dull},
        {"damaged stream", oneStream, 0, 0xFFFFFFFFu, false, 0xa1a742ef0e0b98eaull},
        {"damaged stream, range", oneStream, 520, 1400, false, 0x6f54e8be97940ec7ull},
        {"two damaged streams", twoStreams, 0, 0xFFFFFFFFu, false, 0x5f5339c0b7c6dde7ull},
    };
    TempDir dir;
    std::vector<Damage> const *written = nullptr;
    for (Case const &c : cases) {
        std::string const src = dir.file("src.vrix"), dst = dir.file("dst.vrix");
        if (written != &c.damage)
            WriteMixed(src, c.damage);
        written = &c.damage;
        EXPECT_EQ(Vrix::CopyVRIX(dst, src, c.from, c.to, Vrix::eNoCompression, 0, Vrix::VrixCancelFunction(),
                                 Vrix::VrixProgressFunction()),
                  c.result)
            << c.name;
        std::uint64_t const digest = Digest(ReadAll(dst));
        EXPECT_EQ(digest, c.digest) << c.name << ": 0x" << std::hex << digest;
        std::remove(dst.c_str());
    }
}
