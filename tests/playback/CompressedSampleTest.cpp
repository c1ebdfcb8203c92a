// The compressed test picture: every refusal's line, the Linux outcome (no Indeo compressor),
// and the whole path through a stand-in "IV50" driver that stores the picture as it is.
#include "core/DebugSink.h"
#include "platform/vfw/Vfw.h"
#include "playback/RCBitmap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr FOURCC kIV50 = mmioFOURCC('I', 'V', '5', '0');
// The driver is a plain function with no object behind it, so the test steers it and reads it back
// through these two globals.
bool g_failCompress = false;
int g_closes = 0;

// The meaning of p1 and p2 depends on the message: the format queries pass bitmap headers, while
// ICM_COMPRESS passes an ICCOMPRESS in p1. The early cast to a header is therefore used in the
// query cases alone.
LRESULT StoreProc(DWORD_PTR, HDRVR, UINT message, LPARAM p1, LPARAM p2)
{
    auto *in = reinterpret_cast<BITMAPINFOHEADER *>(p1);
    switch (message) {
    case DRV_LOAD:
    case DRV_ENABLE:
    case DRV_DISABLE:
    case DRV_FREE:
        return 1;
    // The result becomes the driver's instance id; zero would mean that the open failed, so a
    // nonzero number is needed.
    case DRV_OPEN:
        return 5;
    case DRV_CLOSE:
        ++g_closes;
        return 1;
    case ICM_COMPRESS_QUERY:
        return in && in->biCompression == BI_RGB ? ICERR_OK : ICERR_BADFORMAT;
    case ICM_COMPRESS_GET_FORMAT:
        // A null output asks how many bytes the format needs; the caller then comes back with a
        // buffer to fill.
        if (!p2)
            return sizeof(BITMAPINFOHEADER);
        *reinterpret_cast<BITMAPINFOHEADER *>(p2) = *in;
        // Only the compression tag changes, so size and bit depth reach the sample header as they
        // were given.
        reinterpret_cast<BITMAPINFOHEADER *>(p2)->biCompression = kIV50;
        return ICERR_OK;
    case ICM_COMPRESS_GET_SIZE:
        return in->biSizeImage;
    case ICM_COMPRESS_BEGIN:
    case ICM_COMPRESS_END:
        return ICERR_OK;
    case ICM_COMPRESS: {
        if (g_failCompress)
            return ICERR_ERROR;
        auto *c = reinterpret_cast<ICCOMPRESS *>(p1);
        // The copy relies on biSizeImage, the same number ICM_COMPRESS_GET_SIZE reports as the
        // room the output needs.
        std::memcpy(c->lpOutput, c->lpInput, c->lpbiInput->biSizeImage);
        c->lpbiOutput->biSizeImage = c->lpbiInput->biSizeImage;
        return ICERR_OK;
    }
    default:
        return ICERR_UNSUPPORTED;
    }
}

// The debug texts as the console shows them when asked to echo (standard error).
std::string Captured(std::function<void()> body)
{
    local::TheDebugOutput().EchoToConsole(true);
    testing::internal::CaptureStderr();
    body();
    std::string const text = testing::internal::GetCapturedStderr();
    // The echo is process-wide, so it goes off again before the next test.
    local::TheDebugOutput().EchoToConsole(false);
    return text;
}

bool Has(std::string const &log, char const *line)
{
    return log.find(line) != std::string::npos;
}

}  // namespace

TEST(GenerateCompressedSample, RefusalsAndNoIndeoOnLinux)
{
    alignas(COMPVARS) unsigned char state[sizeof(COMPVARS)] = {};
    EXPECT_EQ(GenerateCompressedSample(0, 240, 320, 24, nullptr, true), nullptr);

    // 242 is 4 * 60 + 2, so the height alone is refused here; the next call does the same for the
    // width with 322.
    std::string log = Captured([&] { EXPECT_EQ(GenerateCompressedSample(0, 242, 320, 24, state, true), nullptr); });
    EXPECT_TRUE(Has(log, "ERROR: GenerateCompressedSample():  height or width not both divisible by 4")) << log;
    log = Captured([&] { EXPECT_EQ(GenerateCompressedSample(0, 240, 322, 24, state, true), nullptr); });
    EXPECT_TRUE(Has(log, "not both divisible by 4")) << log;

    // No Indeo encoder exists here: the choice falls back to uncompressed frames and IV50 is not found.
    log = Captured([&] { EXPECT_EQ(GenerateCompressedSample(0, 240, 320, 24, state, true), nullptr); });
    EXPECT_TRUE(Has(log, "ERROR: GenerateCompressedSample():  Can't locate video compressor")) << log;
    // The state is raw bytes, so the record is copied out before its fields are read.
    COMPVARS record;
    std::memcpy(&record, state, sizeof record);
    EXPECT_EQ(record.fccType, ICTYPE_VIDEO);
    EXPECT_EQ(record.hic, nullptr);
    EXPECT_EQ(record.lQ, 8000);
    EXPECT_EQ(record.lKey, 1);
    EXPECT_EQ(record.lDataRate, 256);

    // A record that is none: the choice refuses it.
    unsigned char blank[sizeof(COMPVARS) + 1] = {};
    log = Captured([&] { EXPECT_EQ(GenerateCompressedSample(0, 240, 320, 24, blank + 1, false), nullptr); });
    EXPECT_TRUE(Has(log, "ERROR: GenerateCompressedSample():  Pilot error -- a compressor must be chosen for the "
                         "test code to work"))
        << log;
}

TEST(GenerateCompressedSample, ThroughAnInstalledCompressor)
{
    ASSERT_TRUE(ICInstall(ICTYPE_VIDEO, kIV50, reinterpret_cast<LPARAM>(&StoreProc), nullptr, ICINSTALL_FUNCTION));
    // Unaligned state bytes are fine.
    std::vector<unsigned char> buffer(sizeof(COMPVARS) + 3);
    unsigned char *state = buffer.data() + 3;

    // The last argument is true in the 24-bit round alone; the 8-bit round has to work with the
    // compressor already held in the state.
    for (std::uint16_t depth : {std::uint16_t(24), std::uint16_t(8)}) {
        RCSample *s = GenerateCompressedSample(1234, 16, 20, depth, state, depth == 24);
        ASSERT_NE(s, nullptr);
        // 24 bits give 24 * 16 * 20 / 8 = 960 bytes and 8 bits give 320. The sample is the 40-byte
        // header plus that, with no colour table counted at 8 bits.
        std::size_t const image = std::size_t(depth) * 16 * 20 / 8;
        ASSERT_EQ(s->GetSampleSize(), sizeof(BITMAPINFOHEADER) + image);
        EXPECT_EQ(s->GetEndTime(), 0xFFFFFFFFu);
        BITMAPINFOHEADER h;
        std::memcpy(&h, s->GetSampleBuffer(), sizeof h);
        EXPECT_EQ(h.biCompression, kIV50);
        EXPECT_EQ(h.biWidth, 20);
        EXPECT_EQ(h.biHeight, 16);
        EXPECT_EQ(h.biBitCount, depth);
        EXPECT_EQ(h.biSizeImage, image);
        std::vector<unsigned char> picture(image);
        // The driver stores the pixels unchanged, so drawing the picture again with the same
        // arguments must give the same bytes.
        GenerateUncompressedBitmapData(picture.data(), 1234, 16, 20, depth);
        EXPECT_EQ(std::memcmp(s->GetSampleBuffer() + sizeof h, picture.data(), image), 0);
        s->Release();
    }
    COMPVARS record;
    std::memcpy(&record, state, sizeof record);
    EXPECT_NE(record.hic, nullptr) << "the record keeps the compressor between calls";

    g_failCompress = true;
    std::string log = Captured([&] { EXPECT_EQ(GenerateCompressedSample(0, 16, 20, 24, state, false), nullptr); });
    EXPECT_TRUE(Has(log, "ERROR: GenerateCompressedSample():  ICImageCompress() failed")) << log;
    g_failCompress = false;

    // Counting starts afresh here, so the 1 expected below is the close made by freeing the
    // record.
    g_closes = 0;
    // The copy holds the same handle as the state bytes, so the state must not be used after this.
    ICCompressorFree(&record);
    EXPECT_EQ(g_closes, 1);
    EXPECT_TRUE(ICRemove(ICTYPE_VIDEO, kIV50, 0));
}
