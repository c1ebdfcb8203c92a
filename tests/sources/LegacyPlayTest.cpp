// "vrix play" on older files: a capture file laid out from the format's tables and a panorama BMP
// play through the display engine, every lens site showing every frame; compressed panoramas of
// both codecs show every frame forwards and backwards, each near its source picture.
#include "PanVideoFixtures.h"

#include "sources/PANFile.h"
#include "tests/capture/OxcBytes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#ifdef QELTA_VRIX

using namespace srctest;

namespace {

// The command's standard output and error, and its exit status.
int RunCommand(std::string const &command, std::string &out)
{
    out.clear();
    std::FILE *p = popen((command + " 2>&1").c_str(), "r");
    if (!p)
        return -1;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p))
        out += buf;
    return pclose(p);
}

int Count(std::string const &text, std::string const &part)
{
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

std::size_t Files(std::string const &dir)
{
    std::size_t n = 0;
    for (auto const &e : std::filesystem::directory_iterator(dir))
        n += e.path().extension() == ".bmp";
    return n;
}

}  // namespace

TEST(LegacyPlay, VrixPlaysOlderCaptureAndPanoramaFiles)
{
    TempFolder dir;
    oxcbytes::Layout l;
    l.planes = 4;
    l.frameRate = 10.0f;
    l.frames = oxcbytes::Frames(4, 3);
    std::string const oxc = dir.File("rec.oxc");
    ASSERT_TRUE(oxcbytes::WriteFile(oxc, oxcbytes::Build(l).bytes));
    std::string const pan = dir.File("still.pan");
    ASSERT_TRUE(WriteBytes(pan, PanFile({{"BTMP", Bmp(64, 32, 24)}})));
    struct Case {
        std::string path;
        int frames, sites;
    } const cases[] = {{oxc, 3, 6}, {pan, 1, 1}};
    for (Case const &c : cases) {
        std::string const bmp = dir.File("bmp" + std::to_string(c.sites));
        std::filesystem::create_directory(bmp);
        std::string out;
        int const status = RunCommand(std::string(QELTA_VRIX) + " play --bmp " + bmp + " " + c.path, out);
        EXPECT_EQ(status, 0) << out;
        EXPECT_EQ(Count(out, "\nframe ") + (out.compare(0, 6, "frame ") == 0), c.frames) << out;
        EXPECT_EQ(Files(bmp), std::size_t(c.frames * c.sites)) << out;
    }
    std::string out;
    EXPECT_NE(RunCommand(std::string(QELTA_VRIX) + " play " + dir.File("none.oxc"), out), 0);
    EXPECT_NE(out.find("cannot be opened as an older capture file"), std::string::npos) << out;
}

namespace {

// The pixels of a 24-bit lens image file, rows from the top, packed.
Bytes ShownPicture(std::string const &path)
{
    BITMAPINFOHEADER h;
    if (!LoadBMPFile(path.c_str(), &h, nullptr, nullptr, 0, 0) || h.biBitCount != 24 || h.biWidth <= 0)
        return Bytes();
    std::uint32_t const width = std::uint32_t(h.biWidth), height = std::uint32_t(h.biHeight < 0 ? -h.biHeight : h.biHeight);
    std::size_t const row = (std::size_t(width) * 3 + 3) & ~std::size_t(3);
    Bytes rows(row * height);
    if (!LoadBMPFile(path.c_str(), nullptr, nullptr, rows.data(), std::uint32_t(rows.size()), 0))
        return Bytes();
    Bytes out;
    for (std::uint32_t r = 0; r < height; ++r) {
        std::uint8_t const *from = rows.data() + row * (height - 1 - r);
        out.insert(out.end(), from, from + std::size_t(width) * 3);
    }
    return out;
}

}  // namespace

TEST(LegacyPlay, CompressedPanoramasShowEveryFrameInBothDirections)
{
    constexpr std::size_t n = 14;
    constexpr std::uint32_t w = 64, h = 48;
    struct Case {
        char const *name;
        PanStream stream;
    } const cases[] = {{"qe10", Qe10Frames(n, w, h)}, {"fmp4", Fmp4Frames(n, w, h)}};
    for (Case const &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.stream.order.size(), n);
        TempFolder dir;
        std::string const pan = dir.File(std::string(c.name) + ".pan");
        ASSERT_TRUE(WriteBytes(pan, PanFile({{"BTMP", StreamChunk(c.stream, 25)}})));
        std::string const forwards = dir.File("forwards"), backwards = dir.File("backwards");
        std::filesystem::create_directory(forwards);
        std::filesystem::create_directory(backwards);
        // Real-time playback drops a frame when a loaded machine falls behind; only a run that kept
        // up shows every frame, so a run that skipped is tried again.
        auto const play = [](std::string const &args, std::string &out) {
            int status = 0;
            for (int attempt = 0; attempt < 4; ++attempt) {
                status = RunCommand(std::string(QELTA_VRIX) + " play " + args, out);
                if (status != 0 || out.find("skipped to keep time") == std::string::npos)
                    break;
            }
            return status;
        };
        std::string out;
        ASSERT_EQ(play("--bmp " + forwards + " " + pan, out), 0) << out;
        EXPECT_EQ(Count(out, "\nframe ") + (out.compare(0, 6, "frame ") == 0), int(n)) << out;
        ASSERT_EQ(play("--seek-frame 13 --reverse --bmp " + backwards + " " + pan, out), 0) << out;
        EXPECT_EQ(Count(out, "\nframe ") + (out.compare(0, 6, "frame ") == 0), int(n)) << out;
        EXPECT_EQ(out.compare(0, 9, "frame 13 "), 0) << out;
        for (std::size_t f = 0; f < n; ++f) {
            char name[32];
            std::snprintf(name, sizeof name, "/frame%05zu_lens0.bmp", f);
            Bytes const shown = ShownPicture(forwards + name), back = ShownPicture(backwards + name);
            EXPECT_GE(Psnr(shown, TestPicture(f, w, h)), 30.0) << "frame " << f;
            EXPECT_GE(Psnr(back, shown), 50.0) << "frame " << f << ": the same picture in both directions";
        }
    }
}

// A panorama at 15 frames/s stamps its frames n x 66 ms, the period cut to whole milliseconds: the
// player numbers each by its own stamp, from the start and far into the file, where the exact
// period's count has drifted a frame and more, and a seek there shows the frame asked for.
TEST(LegacyPlay, PanoramaFramesAreNumberedByTheirOwnStampsAt15FramesASecond)
{
    constexpr std::size_t n = 104;
    constexpr std::uint32_t w = 64, h = 48;
    PanStream const stream = Qe10Frames(n, w, h);
    ASSERT_EQ(stream.order.size(), n);
    TempFolder dir;
    std::string const pan = dir.File("fifteen.pan");
    ASSERT_TRUE(WriteBytes(pan, PanFile({{"BTMP", StreamChunk(stream, 15)}})));
    struct Case {
        char const *args;
        std::size_t first, count;
    } const cases[] = {{"--frames 16", 0, 16}, {"--seek-frame 101 --frames 3", 101, 3}};
    for (Case const &c : cases) {
        SCOPED_TRACE(c.args);
        std::string const bmp = dir.File("bmp" + std::to_string(c.first));
        std::filesystem::create_directory(bmp);
        std::string out;
        ASSERT_EQ(RunCommand(std::string(QELTA_VRIX) + " play " + c.args + " --bmp " + bmp + " " + pan, out), 0) << out;
        // Every frame printed is the one of its number and stamp; a loaded machine (a sanitizer)
        // may skip one to keep time.
        std::vector<std::size_t> printed;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            std::size_t f = 0;
            unsigned long ms = 0;
            if (std::sscanf(line.c_str(), "frame %zu %lu", &f, &ms) != 2)
                continue;
            printed.push_back(f);
            EXPECT_EQ(ms, f * 66) << line;
        }
        ASSERT_GE(printed.size(), c.count - 2) << out;
        EXPECT_EQ(c.first, printed.front()) << out;
        for (std::size_t i = 1; i < printed.size(); ++i)
            EXPECT_GT(printed[i], printed[i - 1]) << out;
        for (std::size_t f : printed) {
            char name[32];
            std::snprintf(name, sizeof name, "/frame%05zu_lens0.bmp", f);
            Bytes const shown = ShownPicture(bmp + name);
            double const own = Psnr(shown, TestPicture(f, w, h));
            EXPECT_GE(own, 30.0) << "frame " << f;
            EXPECT_GT(own, Psnr(shown, TestPicture(f + 1, w, h))) << "frame " << f << " shows the next one";
        }
    }
}

#endif
