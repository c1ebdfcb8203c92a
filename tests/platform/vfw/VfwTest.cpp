// The compression manager with test drivers installed as procedures: the driver protocol,
// locating by FOURCC, single-image compression and the choice without a dialog.
#include "platform/vfw/Vfw.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

constexpr FOURCC kPack = mmioFOURCC('P', 'a', 'c', 'k');
constexpr FOURCC kGrey = mmioFOURCC('G', 'R', 'E', 'Y');

struct Log {
    std::vector<UINT> messages;
    int opens = 0;
    int closes = 0;
    bool refuseOpen = false;
    bool fail = false;
};
Log g_pack, g_grey;

// Run-length bytes (count, value) of 24-bit input; output header 'Pack'.
LRESULT PackProc(DWORD_PTR id, HDRVR, UINT message, LPARAM p1, LPARAM p2)
{
    Log &log = g_pack;
    log.messages.push_back(message);
    auto *in = reinterpret_cast<BITMAPINFOHEADER *>(p1);
    switch (message) {
    case DRV_LOAD:
    case DRV_ENABLE:
    case DRV_DISABLE:
    case DRV_FREE:
        return 1;
    case DRV_OPEN: {
        auto *open = reinterpret_cast<ICOPEN *>(p2);
        if (log.refuseOpen || !open || open->fccType != ICTYPE_VIDEO)
            return 0;
        ++log.opens;
        return 42;
    }
    case DRV_CLOSE:
        ++log.closes;
        return id == 42;
    case ICM_GETDEFAULTQUALITY:
        *reinterpret_cast<LONG *>(p1) = 7500;
        return ICERR_OK;
    case ICM_COMPRESS_QUERY:
        return in && in->biBitCount == 24 && in->biCompression == BI_RGB ? ICERR_OK : ICERR_BADFORMAT;
    case ICM_COMPRESS_GET_FORMAT:
        if (!p2)
            return sizeof(BITMAPINFOHEADER);
        *reinterpret_cast<BITMAPINFOHEADER *>(p2) = *in;
        reinterpret_cast<BITMAPINFOHEADER *>(p2)->biCompression = kPack;
        return ICERR_OK;
    case ICM_COMPRESS_GET_SIZE:
        return 2 * LRESULT(in->biSizeImage) + 2;
    case ICM_COMPRESS_BEGIN:
    case ICM_COMPRESS_END:
        return ICERR_OK;
    case ICM_COMPRESS: {
        if (log.fail)
            return ICERR_ERROR;
        auto *c = reinterpret_cast<ICCOMPRESS *>(p1);
        auto const *src = static_cast<unsigned char const *>(c->lpInput);
        auto *dst = static_cast<unsigned char *>(c->lpOutput);
        DWORD n = 0;
        for (DWORD i = 0; i < c->lpbiInput->biSizeImage;) {
            DWORD run = 1;
            while (i + run < c->lpbiInput->biSizeImage && run < 255 && src[i + run] == src[i])
                ++run;
            dst[n++] = static_cast<unsigned char>(run);
            dst[n++] = src[i];
            i += run;
        }
        c->lpbiOutput->biSizeImage = n;
        *c->lpdwFlags = AVIIF_KEYFRAME;
        return ICERR_OK;
    }
    default:
        return ICERR_UNSUPPORTED;
    }
}

// Accepts only 8-bit input.
LRESULT GreyProc(DWORD_PTR, HDRVR, UINT message, LPARAM p1, LPARAM)
{
    g_grey.messages.push_back(message);
    switch (message) {
    case DRV_LOAD:
    case DRV_ENABLE:
    case DRV_DISABLE:
    case DRV_FREE:
    case DRV_CLOSE:
        return 1;
    case DRV_OPEN:
        ++g_grey.opens;
        return 7;
    case ICM_COMPRESS_QUERY: {
        auto *in = reinterpret_cast<BITMAPINFOHEADER *>(p1);
        return in && in->biBitCount == 8 ? ICERR_OK : ICERR_BADFORMAT;
    }
    default:
        return ICERR_UNSUPPORTED;
    }
}

BITMAPINFOHEADER Rgb(LONG w, LONG h)
{
    BITMAPINFOHEADER b{};
    b.biSize = sizeof b;
    b.biWidth = w;
    b.biHeight = h;
    b.biPlanes = 1;
    b.biBitCount = 24;
    b.biCompression = BI_RGB;
    b.biSizeImage = DWORD(3 * w * h);
    return b;
}

struct Vfw : ::testing::Test
{
    void SetUp() override
    {
        g_pack = Log();
        g_grey = Log();
        ASSERT_TRUE(ICInstall(ICTYPE_VIDEO, kPack, reinterpret_cast<LPARAM>(&PackProc), nullptr, ICINSTALL_FUNCTION));
        ASSERT_TRUE(ICInstall(ICTYPE_VIDEO, kGrey, reinterpret_cast<LPARAM>(&GreyProc), nullptr, ICINSTALL_FUNCTION));
    }
    void TearDown() override
    {
        ICRemove(ICTYPE_VIDEO, kPack, 0);
        ICRemove(ICTYPE_VIDEO, kGrey, 0);
    }
};

}  // namespace

TEST_F(Vfw, InstallOpenCloseAndBadHandles)
{
    EXPECT_FALSE(ICInstall(ICTYPE_VIDEO, mmioFOURCC('p', 'A', 'C', 'K'), reinterpret_cast<LPARAM>(&GreyProc),
                           nullptr, ICINSTALL_FUNCTION))
        << "handlers compare without case";
    EXPECT_FALSE(ICInstall(ICTYPE_VIDEO, mmioFOURCC('N', 'o', 'n', 'e'), 0, nullptr, ICINSTALL_FUNCTION));
    EXPECT_FALSE(ICInstall(ICTYPE_VIDEO, mmioFOURCC('F', 'i', 'l', 'e'), reinterpret_cast<LPARAM>(&GreyProc),
                           nullptr, ICINSTALL_DRIVER))
        << "no drivers from files";

    HIC hic = ICOpen(ICTYPE_VIDEO, mmioFOURCC('p', 'a', 'c', 'k'), ICMODE_COMPRESS);
    ASSERT_NE(hic, nullptr);
    EXPECT_EQ(g_pack.messages[0], DRV_LOAD);
    EXPECT_EQ(g_pack.messages[1], DRV_ENABLE);
    EXPECT_EQ(g_pack.messages[2], DRV_OPEN);
    HIC second = ICOpen(ICTYPE_VIDEO, kPack, ICMODE_QUERY);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(g_pack.messages.size(), 4u) << "loaded once";
    LONG q = 0;
    EXPECT_EQ(ICSendMessage(hic, ICM_GETDEFAULTQUALITY, reinterpret_cast<DWORD_PTR>(&q), 0), ICERR_OK);
    EXPECT_EQ(q, 7500);
    EXPECT_EQ(ICClose(hic), ICERR_OK);
    EXPECT_EQ(ICClose(hic), ICERR_BADHANDLE);
    EXPECT_EQ(ICSendMessage(hic, ICM_GETDEFAULTQUALITY, 0, 0), ICERR_BADHANDLE);
    EXPECT_EQ(ICSendMessage(nullptr, ICM_GETDEFAULTQUALITY, 0, 0), ICERR_BADHANDLE);
    EXPECT_EQ(ICClose(second), ICERR_OK);
    EXPECT_EQ(g_pack.closes, 2);

    EXPECT_EQ(ICOpen(ICTYPE_VIDEO, mmioFOURCC('I', 'V', '5', '0'), ICMODE_COMPRESS), nullptr);
    EXPECT_EQ(ICOpen(ICTYPE_AUDIO, kPack, ICMODE_COMPRESS), nullptr);
    g_pack.refuseOpen = true;
    EXPECT_EQ(ICOpen(ICTYPE_VIDEO, kPack, ICMODE_COMPRESS), nullptr);

    EXPECT_TRUE(ICRemove(ICTYPE_VIDEO, kPack, 0));
    EXPECT_EQ(g_pack.messages.back(), DRV_FREE);
    EXPECT_FALSE(ICRemove(ICTYPE_VIDEO, kPack, 0));
}

TEST_F(Vfw, LocateByFourccThenAnyThatAccepts)
{
    BITMAPINFOHEADER rgb = Rgb(8, 4);
    BITMAPINFOHEADER grey = rgb;
    grey.biBitCount = 8;
    struct Case {
        FOURCC handler;
        BITMAPINFOHEADER *format;
        WORD mode;
        int packOpens, greyOpens;  // opened (and kept or closed) while locating
        bool found;
    } const cases[] = {
        {kPack, &rgb, ICMODE_COMPRESS, 1, 0, true},
        {kGrey, &rgb, ICMODE_COMPRESS, 1, 1, true},    // Grey refuses 24 bits; Pack takes it
        {kGrey, &grey, ICMODE_COMPRESS, 0, 1, true},
        {mmioFOURCC('I', 'V', '5', '0'), &rgb, ICMODE_COMPRESS, 1, 0, true},  // the first installed that takes it
        {0, &rgb, ICMODE_DECOMPRESS, 1, 1, false},     // neither decompresses
        {kPack, &rgb, ICMODE_DRAW, 0, 0, false},
    };
    for (Case const &c : cases) {
        g_pack.opens = g_grey.opens = 0;
        HIC hic = ICLocate(ICTYPE_VIDEO, c.handler, c.format, nullptr, c.mode);
        EXPECT_EQ(hic != nullptr, c.found);
        EXPECT_EQ(g_pack.opens, c.packOpens);
        EXPECT_EQ(g_grey.opens, c.greyOpens);
        if (hic)
            ICClose(hic);
    }
    ICRemove(ICTYPE_VIDEO, kPack, 0);
    EXPECT_EQ(ICLocate(ICTYPE_VIDEO, mmioFOURCC('I', 'V', '5', '0'), &rgb, nullptr, ICMODE_COMPRESS), nullptr)
        << "no Indeo here, nothing else takes 24 bits";
}

TEST_F(Vfw, ImageCompressPacksHeaderAndData)
{
    BITMAPINFO in{};
    in.bmiHeader = Rgb(8, 4);
    std::vector<unsigned char> pixels(in.bmiHeader.biSizeImage, 9);
    pixels[5] = 1;
    HIC hic = ICOpen(ICTYPE_VIDEO, kPack, ICMODE_COMPRESS);
    ASSERT_NE(hic, nullptr);
    LONG size = LONG(in.bmiHeader.biSizeImage);
    HANDLE packed = ICImageCompress(hic, 0, &in, pixels.data(), nullptr, 8000, &size);
    ASSERT_NE(packed, nullptr);
    EXPECT_EQ(size, 6);  // runs 5x9, 1x1, 90x9
    auto const *base = static_cast<unsigned char const *>(GlobalLock(packed));
    ASSERT_NE(base, nullptr);
    auto const *header = reinterpret_cast<BITMAPINFOHEADER const *>(base);
    EXPECT_EQ(header->biCompression, kPack);
    EXPECT_EQ(header->biSizeImage, 6u);
    EXPECT_GE(GlobalSize(packed), sizeof(BITMAPINFOHEADER) + 6);
    unsigned char const expected[] = {5, 9, 1, 1, 90, 9};
    EXPECT_EQ(std::memcmp(base + sizeof(BITMAPINFOHEADER), expected, 6), 0);
    GlobalUnlock(packed);
    EXPECT_EQ(GlobalFree(packed), nullptr);

    // Over the size limit, a failing compressor, a format it refuses, a closed handle.
    size = 5;
    EXPECT_EQ(ICImageCompress(hic, 0, &in, pixels.data(), nullptr, 8000, &size), nullptr);
    g_pack.fail = true;
    EXPECT_EQ(ICImageCompress(hic, 0, &in, pixels.data(), nullptr, 8000, nullptr), nullptr);
    g_pack.fail = false;
    BITMAPINFO grey = in;
    grey.bmiHeader.biBitCount = 8;
    EXPECT_EQ(ICImageCompress(hic, 0, &grey, pixels.data(), nullptr, 8000, nullptr), nullptr);
    EXPECT_EQ(ICImageCompress(hic, 0, &in, nullptr, nullptr, 8000, nullptr), nullptr);
    ICClose(hic);
    EXPECT_EQ(ICImageCompress(hic, 0, &in, pixels.data(), nullptr, 8000, nullptr), nullptr);

    int local = 0;
    EXPECT_EQ(GlobalFree(&local), &local) << "not one of ours";
    EXPECT_EQ(GlobalLock(nullptr), nullptr);
}

TEST_F(Vfw, ChoiceWithoutDialog)
{
    BITMAPINFOHEADER rgb = Rgb(8, 4);
    COMPVARS cv{};
    EXPECT_FALSE(ICCompressorChoose(nullptr, 7, &rgb, nullptr, &cv, nullptr)) << "size not set";
    EXPECT_FALSE(ICCompressorChoose(nullptr, 7, &rgb, nullptr, nullptr, nullptr));

    struct Case {
        FOURCC preset;
        BITMAPINFOHEADER format;
        UINT flags;
        FOURCC chosen;
        bool open;
    } const cases[] = {
        {kPack, rgb, 7, kPack, true},
        {kGrey, rgb, 7, kPack, true},  // the preset refuses the input: the first that takes it
        {kGrey, rgb, 7 | ICMF_CHOOSE_ALLCOMPRESSORS, kGrey, true},
        {mmioFOURCC('I', 'V', '5', '0'), rgb, 7, kPack, true},
    };
    for (Case const &c : cases) {
        COMPVARS v{};
        v.cbSize = sizeof v;
        v.fccType = ICTYPE_VIDEO;
        v.fccHandler = c.preset;
        v.lQ = ICQUALITY_DEFAULT;
        BITMAPINFOHEADER f = c.format;
        ASSERT_TRUE(ICCompressorChoose(nullptr, c.flags, &f, nullptr, &v, nullptr));
        EXPECT_EQ(v.fccHandler, c.chosen);
        EXPECT_EQ(v.hic != nullptr, c.open);
        EXPECT_TRUE(v.dwFlags & ICMF_COMPVARS_VALID);
        if (c.chosen == kPack) {
            EXPECT_EQ(v.lQ, 7500) << "the compressor's default quality";
        }
        ICCompressorFree(&v);
        EXPECT_EQ(v.hic, nullptr);
    }

    // Nothing installed takes it: "Full Frames (Uncompressed)", as the dialog's first entry.
    ICRemove(ICTYPE_VIDEO, kPack, 0);
    COMPVARS v{};
    v.cbSize = sizeof v;
    v.fccHandler = mmioFOURCC('I', 'V', '5', '0');
    ASSERT_TRUE(ICCompressorChoose(nullptr, 7, &rgb, nullptr, &v, nullptr));
    EXPECT_EQ(v.fccHandler, ICHANDLER_UNCOMPRESSED);
    EXPECT_EQ(v.fccType, ICTYPE_VIDEO);
    EXPECT_EQ(v.hic, nullptr);
    ICCompressorFree(&v);
}
