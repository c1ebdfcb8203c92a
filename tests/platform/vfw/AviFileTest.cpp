// AVI files written through the stream calls, checked byte by byte and by ffprobe/ffmpeg.
#include "platform/vfw/AviFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kW = 8, kH = 4;

std::string TempPath(char const *name)
{
    return std::string(::testing::TempDir()) + "/avi_" + std::to_string(::getpid()) + "_" + name;
}

std::vector<unsigned char> ReadAll(std::string const &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

std::uint32_t Le32(std::vector<unsigned char> const &b, std::size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

std::size_t Find(std::vector<unsigned char> const &b, char const *fourcc)
{
    for (std::size_t i = 0; i + 4 <= b.size(); ++i)
        if (std::memcmp(&b[i], fourcc, 4) == 0)
            return i;
    return std::string::npos;
}

std::string Capture(std::string const &command)
{
    std::string out;
    if (std::FILE *p = ::popen(command.c_str(), "r")) {
        char buffer[512];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
            out.append(buffer, n);
        ::pclose(p);
    }
    return out;
}

bool HaveFFprobe() { return std::system("ffprobe -version >/dev/null 2>&1") == 0; }

BITMAPINFOHEADER Dib()
{
    BITMAPINFOHEADER bi{};
    bi.biSize = sizeof bi;
    bi.biWidth = kW;
    bi.biHeight = kH;
    bi.biPlanes = 1;
    bi.biBitCount = 24;
    bi.biSizeImage = kW * kH * 3;
    return bi;
}

// Bottom-up BGR rows; the frame number codes blue, the row green, the column red.
std::vector<unsigned char> Frame(int n)
{
    std::vector<unsigned char> p(kW * kH * 3);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            unsigned char *px = &p[((kH - 1 - y) * kW + x) * 3];
            px[0] = static_cast<unsigned char>(40 * n + 10);
            px[1] = static_cast<unsigned char>(50 * y);
            px[2] = static_cast<unsigned char>(30 * x);
        }
    return p;
}

struct Writer {
    PAVIFILE file = nullptr;
    PAVISTREAM stream = nullptr;
    explicit Writer(std::string const &path, DWORD rate = 25)
    {
        AVIFileInit();
        EXPECT_EQ(AVIERR_OK, AVIFileOpen(&file, path.c_str(), OF_WRITE | OF_CREATE, nullptr));
        AVISTREAMINFOA info{};
        info.fccType = streamtypeVIDEO;
        info.fccHandler = ICHANDLER_UNCOMPRESSED;
        info.dwScale = 1;
        info.dwRate = rate;
        info.rcFrame = {0, 0, kW, kH};
        std::strcpy(info.szName, "view");
        EXPECT_EQ(AVIERR_OK, AVIFileCreateStream(file, &stream, &info));
        BITMAPINFOHEADER bi = Dib();
        EXPECT_EQ(AVIERR_OK, AVIStreamSetFormat(stream, 0, &bi, sizeof bi));
    }
    HRESULT Write(int n, LONG at = -1)
    {
        std::vector<unsigned char> f = Frame(n);
        return AVIStreamWrite(stream, at, 1, f.data(), static_cast<LONG>(f.size()), AVIIF_KEYFRAME, nullptr,
                              nullptr);
    }
    void Close()
    {
        if (stream)
            AVIStreamRelease(stream);
        if (file)
            AVIFileRelease(file);
        stream = nullptr;
        file = nullptr;
        AVIFileExit();
    }
    ~Writer() { Close(); }
};

TEST(AviFile, LayoutOfThreeRawFrames)
{
    std::string path = TempPath("layout.avi");
    {
        Writer w(path);
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(AVIERR_OK, w.Write(i));
        EXPECT_EQ(3, AVIStreamLength(w.stream));
    }
    std::vector<unsigned char> b = ReadAll(path);
    ASSERT_GT(b.size(), 300u);
    EXPECT_EQ(0, std::memcmp(b.data(), "RIFF", 4));
    EXPECT_EQ(b.size() - 8, Le32(b, 4));
    EXPECT_EQ(0, std::memcmp(&b[8], "AVI LIST", 8));
    std::size_t avih = Find(b, "avih");
    ASSERT_NE(std::string::npos, avih);
    EXPECT_EQ(56u, Le32(b, avih + 4));
    EXPECT_EQ(40000u, Le32(b, avih + 8));  // microseconds per frame
    EXPECT_EQ(3u, Le32(b, avih + 8 + 16)); // total frames
    EXPECT_EQ(1u, Le32(b, avih + 8 + 24)); // streams
    EXPECT_EQ(static_cast<std::uint32_t>(kW), Le32(b, avih + 8 + 32));
    EXPECT_EQ(static_cast<std::uint32_t>(kH), Le32(b, avih + 8 + 36));
    std::size_t strh = Find(b, "strh");
    ASSERT_NE(std::string::npos, strh);
    EXPECT_EQ(0, std::memcmp(&b[strh + 8], "vidsDIB ", 8));
    EXPECT_EQ(3u, Le32(b, strh + 8 + 32)); // length
    std::size_t movi = Find(b, "movi");
    ASSERT_NE(std::string::npos, movi);
    EXPECT_EQ(0, std::memcmp(&b[movi + 4], "00db", 4));
    EXPECT_EQ(static_cast<std::uint32_t>(kW * kH * 3), Le32(b, movi + 8));
    EXPECT_EQ(Frame(0), std::vector<unsigned char>(b.begin() + movi + 12, b.begin() + movi + 12 + kW * kH * 3));
    std::size_t idx = Find(b, "idx1");
    ASSERT_NE(std::string::npos, idx);
    EXPECT_EQ(3u * 16u, Le32(b, idx + 4));
    EXPECT_EQ(idx + 8 + 48, b.size());
    EXPECT_EQ(0, std::memcmp(&b[idx + 8], "00db", 4));
    EXPECT_EQ(AVIIF_KEYFRAME, Le32(b, idx + 12));
    EXPECT_EQ(4u, Le32(b, idx + 16)); // offset from the 'movi' type
    EXPECT_EQ(4u + 8 + kW * kH * 3, Le32(b, idx + 16 + 16));
    std::remove(path.c_str());
}

TEST(AviFile, FFprobeAndFFmpegReadTheFrames)
{
    if (!HaveFFprobe())
        GTEST_SKIP() << "ffprobe not installed";
    std::string path = TempPath("probe.avi");
    {
        Writer w(path, 10);
        for (int i = 0; i < 5; ++i)
            ASSERT_EQ(AVIERR_OK, w.Write(i));
    }
    std::string probe = Capture("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                            "stream=codec_name,width,height,r_frame_rate,nb_read_frames -of default=nw=1 '" +
                            path + "'");
    EXPECT_NE(std::string::npos, probe.find("codec_name=rawvideo")) << probe;
    EXPECT_NE(std::string::npos, probe.find("width=8")) << probe;
    EXPECT_NE(std::string::npos, probe.find("height=4")) << probe;
    EXPECT_NE(std::string::npos, probe.find("r_frame_rate=10/1")) << probe;
    EXPECT_NE(std::string::npos, probe.find("nb_read_frames=5")) << probe;
    // Frame 3 decoded by ffmpeg, top row first, equals what was written.
    std::string raw = Capture("ffmpeg -v error -i '" + path +
                          "' -vf 'select=eq(n\\,3)' -frames:v 1 -f rawvideo -pix_fmt bgr24 -");
    ASSERT_EQ(static_cast<std::size_t>(kW * kH * 3), raw.size());
    std::vector<unsigned char> want = Frame(3);
    for (int y = 0; y < kH; ++y)
        EXPECT_EQ(0, std::memcmp(raw.data() + y * kW * 3, &want[(kH - 1 - y) * kW * 3], kW * 3)) << "row " << y;
    std::remove(path.c_str());
}

TEST(AviFile, GapLeavesEmptyChunksAndCountsThem)
{
    std::string path = TempPath("gap.avi");
    {
        Writer w(path);
        ASSERT_EQ(AVIERR_OK, w.Write(0));
        ASSERT_EQ(AVIERR_OK, w.Write(1, 3));
        EXPECT_EQ(4, AVIStreamLength(w.stream));
    }
    std::vector<unsigned char> b = ReadAll(path);
    std::size_t idx = Find(b, "idx1");
    ASSERT_NE(std::string::npos, idx);
    ASSERT_EQ(4u * 16u, Le32(b, idx + 4));
    EXPECT_EQ(0u, Le32(b, idx + 8 + 16 + 12)); // frames 1 and 2 are empty
    EXPECT_EQ(0u, Le32(b, idx + 8 + 32 + 12));
    EXPECT_EQ(static_cast<std::uint32_t>(kW * kH * 3), Le32(b, idx + 8 + 48 + 12));
    if (HaveFFprobe()) {
        std::string probe = Capture("ffprobe -v error -show_entries stream=duration_ts -of default=nw=1 '" + path + "'");
        EXPECT_NE(std::string::npos, probe.find("duration_ts=4")) << probe;
    }
    std::remove(path.c_str());
}

TEST(AviFile, RefusalsTable)
{
    std::string path = TempPath("refuse.avi");
    PAVIFILE file = reinterpret_cast<PAVIFILE>(1);
    EXPECT_EQ(AVIERR_UNSUPPORTED, AVIFileOpen(&file, path.c_str(), OF_READ, nullptr));
    EXPECT_EQ(nullptr, file);
    EXPECT_EQ(AVIERR_FILEOPEN, AVIFileOpen(&file, "/nonexistent-dir/x.avi", OF_WRITE | OF_CREATE, nullptr));
    EXPECT_EQ(AVIERR_BADPARAM, AVIFileOpen(&file, nullptr, OF_WRITE, nullptr));

    ASSERT_EQ(AVIERR_OK, AVIFileOpen(&file, path.c_str(), OF_WRITE | OF_CREATE, nullptr));
    AVISTREAMINFOA info{};
    info.fccType = streamtypeVIDEO;
    PAVISTREAM stream = nullptr;
    EXPECT_EQ(AVIERR_BADPARAM, AVIFileCreateStream(file, &stream, &info)) << "no rate";
    info.dwScale = 1;
    info.dwRate = 25;
    ASSERT_EQ(AVIERR_OK, AVIFileCreateStream(file, &stream, &info));
    std::vector<unsigned char> f = Frame(0);
    LONG size = static_cast<LONG>(f.size());
    EXPECT_EQ(AVIERR_BADFORMAT, AVIStreamWrite(stream, 0, 1, f.data(), size, 0, nullptr, nullptr)) << "no format";
    unsigned char shortFormat[8] = {};
    EXPECT_EQ(AVIERR_BADFORMAT, AVIStreamSetFormat(stream, 0, shortFormat, sizeof shortFormat));
    BITMAPINFOHEADER bi = Dib();
    ASSERT_EQ(AVIERR_OK, AVIStreamSetFormat(stream, 0, &bi, sizeof bi));
    EXPECT_EQ(AVIERR_BADPARAM, AVIStreamWrite(stream, 0, 1, nullptr, size, 0, nullptr, nullptr));
    LONG samples = -1, bytes = -1;
    ASSERT_EQ(AVIERR_OK, AVIStreamWrite(stream, 0, 1, f.data(), size, AVIIF_KEYFRAME, &samples, &bytes));
    EXPECT_EQ(1, samples);
    EXPECT_EQ(size, bytes);
    EXPECT_EQ(AVIERR_UNSUPPORTED, AVIStreamWrite(stream, 0, 1, f.data(), size, 0, nullptr, nullptr)) << "rewrite";
    EXPECT_EQ(AVIERR_UNSUPPORTED, AVIStreamSetFormat(stream, 0, &bi, sizeof bi)) << "format after samples";
    PAVISTREAM late = nullptr;
    EXPECT_EQ(AVIERR_UNSUPPORTED, AVIFileCreateStream(file, &late, &info)) << "stream after samples";
    EXPECT_EQ(nullptr, late);
    // The stream holds the file: releasing the file first leaves it open until the stream goes.
    EXPECT_EQ(1u, AVIFileRelease(file));
    ASSERT_EQ(AVIERR_OK, AVIStreamWrite(stream, -1, 1, f.data(), size, 0, nullptr, nullptr));
    EXPECT_EQ(0u, AVIStreamRelease(stream));
    std::vector<unsigned char> b = ReadAll(path);
    std::size_t idx = Find(b, "idx1");
    ASSERT_NE(std::string::npos, idx);
    EXPECT_EQ(32u, Le32(b, idx + 4));
    EXPECT_EQ(b.size() - 8, Le32(b, 4));
    std::remove(path.c_str());
}

// A file stops at its size limit: the write that would pass it is refused and so is every later
// one, however small, so that no frame is left out in the middle; the file is whole and within the
// limit. A limit met exactly still takes the frame.
TEST(AviFile, SizeLimitRefusesTheWriteThatPassesItAndEveryLaterOne)
{
    std::string path = TempPath("limit.avi");
    {
        Writer w(path);
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(AVIERR_OK, w.Write(i));
    }
    std::uint64_t const threeFrames = ReadAll(path).size();
    struct Case
    {
        std::uint64_t limit;
        LONG frames;
    } const cases[] = {{threeFrames, 3}, {threeFrames - 1, 2}, {threeFrames + kW * kH * 3 + 23, 3}};
    for (Case const &c : cases) {
        SCOPED_TRACE(c.limit);
        AVIFileSetSizeLimitForTests(c.limit);
        {
            Writer w(path);
            AVIFileSetSizeLimitForTests(0); // the open file keeps its limit
            for (int i = 0; i < c.frames; ++i)
                ASSERT_EQ(AVIERR_OK, w.Write(i));
            EXPECT_EQ(AVIERR_FILEWRITE, w.Write(c.frames));
            unsigned char tiny[2] = {1, 2};
            EXPECT_EQ(AVIERR_FILEWRITE, AVIStreamWrite(w.stream, -1, 1, tiny, 2, 0, nullptr, nullptr)) << "later";
            EXPECT_EQ(AVIERR_FILEWRITE, AVIStreamWrite(w.stream, c.frames + 2, 1, tiny, 2, 0, nullptr, nullptr));
            EXPECT_EQ(c.frames, AVIStreamLength(w.stream));
        }
        std::vector<unsigned char> b = ReadAll(path);
        EXPECT_LE(b.size(), c.limit);
        EXPECT_EQ(b.size() - 8, Le32(b, 4));
        std::size_t avih = Find(b, "avih"), idx = Find(b, "idx1");
        ASSERT_NE(std::string::npos, avih);
        ASSERT_NE(std::string::npos, idx);
        EXPECT_EQ(static_cast<std::uint32_t>(c.frames), Le32(b, avih + 8 + 16));
        EXPECT_EQ(16u * c.frames, Le32(b, idx + 4));
        EXPECT_EQ(b.size(), idx + 8 + 16u * c.frames) << "the index ends the file";
    }
    std::remove(path.c_str());
}

TEST(AviFile, FileWithoutSamplesIsStillWhole)
{
    std::string path = TempPath("empty.avi");
    {
        Writer w(path);
    }
    std::vector<unsigned char> b = ReadAll(path);
    ASSERT_GT(b.size(), 12u);
    EXPECT_EQ(b.size() - 8, Le32(b, 4));
    std::size_t idx = Find(b, "idx1");
    ASSERT_NE(std::string::npos, idx);
    EXPECT_EQ(0u, Le32(b, idx + 4));
    if (HaveFFprobe()) {
        std::string probe = Capture("ffprobe -v error -show_entries stream=width -of default=nw=1 '" + path + "'");
        EXPECT_NE(std::string::npos, probe.find("width=8")) << probe;
    }
    std::remove(path.c_str());
}

}  // namespace
