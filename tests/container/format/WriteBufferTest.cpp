// The delayed-write buffer starting anywhere within a page: full pieces, pieces that no longer
// fit, and the buffer refilled after each write-out.
#include "ChunkTestUtil.h"

#include "container/format/VrixIO.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

using namespace chunktest;
using namespace Vrix;

namespace {

struct FileIO : VrixFileIO
{
    using VrixFileIO::LowLevelLseek;
    void Write(unsigned char const *p, std::uint32_t n) { LowLevelWrite({p}, {n}, "test write"); }
};

Bytes ReadWhole(std::string const &path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    Bytes b(static_cast<std::size_t>(std::max<std::streamoff>(0, in.tellg())));
    in.seekg(0);
    in.read(reinterpret_cast<char *>(b.data()), static_cast<std::streamsize>(b.size()));
    return b;
}

} // namespace

TEST(WriteBuffer, StartsAnywhereInAPageAndHoldsAFull16MiB)
{
    TempDir dir;
    std::uint32_t const kFull = 16777216;
    Bytes data(kFull + 3 * 4096 + 5);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 131 + (i >> 12));
    // Where the buffer starts, then the pieces written from there.
    struct Case
    {
        std::uint64_t start;
        std::vector<std::uint32_t> pieces;
    } const cases[] = {
        {0, {kFull}},                     // exactly full
        {4095, {kFull}},                  // full from the last byte of a page
        {4097, {kFull - 1, 2, 4096}},     // one byte of room left: the next piece goes out behind
        {1, {kFull + 1}},                 // larger than the buffer
        {2048, {100, 4096, kFull - 4196, 1, 3}},
    };
    for (Case const &c : cases) {
        SCOPED_TRACE(c.start);
        std::string const path = dir.File("w" + std::to_string(c.start));
        Bytes want(c.start, 0);
        {
            FileIO f;
            f.InitFile(path.c_str(), eCreateOrTruncate);
            if (c.start) {
                f.Write(data.data(), 1);
                f.LowLevelLseek(c.start, "test seek");   // writes the byte out; the buffer empties
                want[0] = data[0];
            }
            std::size_t at = 0;
            for (std::uint32_t n : c.pieces) {
                f.Write(data.data() + at, n);
                want.insert(want.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                            data.begin() + static_cast<std::ptrdiff_t>(at + n));
                at += n;
            }
        }
        Bytes const got = ReadWhole(path);
        ASSERT_EQ(got.size(), want.size());
        EXPECT_TRUE(got == want);
    }
}
