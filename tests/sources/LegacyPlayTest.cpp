// "vrix play" on older files: a capture file laid out from the format's tables and a panorama BMP
// play through the display engine, every lens site showing every frame.
#include "LegacyFixtures.h"

#include "tests/capture/OxcBytes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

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

#endif
