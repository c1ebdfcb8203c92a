// The "Qe10" driver through the compression manager: the messages' answers, a sequence compressed
// with ICSeqCompressFrame and decompressed with ICDecompressEx forwards, backwards and by region.
#include "sources/QeltaCodecDriver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <vector>

namespace {

int const kW = 96, kH = 64;
// Rounds the row up to a multiple of 4 bytes, as bitmaps need it. 3 x 96 = 288 already is one, so
// these pictures have no padding.
std::size_t const kRow = (3 * kW + 3) & ~3;

// Smooth colours, 12 levels brighter a frame: a frame's neighbours are below 30 dB of it.
std::vector<std::uint8_t> Source(int frame)
{
    // The brightest value of frame 11 is 20 + 47 + 132 + 47 = 246, so frames 0 to 11 fit in a
    // byte. Frame 12 would reach 258 and wrap, which is why Shows tries 12 frames and no more.
    std::vector<std::uint8_t> s(kRow * kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (int c = 0; c < 3; ++c)
                s[y * kRow + 3 * x + c] = static_cast<std::uint8_t>(20 + x / 2 + 12 * frame + y * (c + 1) / 4);
    return s;
}

// Both buffers must hold n bytes. Equal buffers get 99, since the formula would divide by zero for
// them.
double Psnr(std::uint8_t const *a, std::uint8_t const *b, std::size_t n)
{
    double e = 0;
    for (std::size_t i = 0; i < n; ++i)
        e += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    return e == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * double(n) / e);
}

BITMAPINFOHEADER Header(int w, int h, int bits, DWORD compression = BI_RGB)
{
    BITMAPINFOHEADER b{};
    b.biSize = 40;
    b.biWidth = w;
    b.biHeight = h;
    b.biPlanes = 1;
    b.biBitCount = static_cast<WORD>(bits);
    b.biCompression = compression;
    // Uncompressed rows are rounded up to 4 bytes: 100 pixels of 24 bits take 300 bytes and 80
    // rows 24000, twice the 12000 expected as the largest frame below. A compressed size is not
    // known beforehand and stays 0 until the driver fills it in.
    b.biSizeImage = compression == BI_RGB ? static_cast<DWORD>(((w * bits + 31) / 32) * 4 * h) : 0;
    return b;
}

HIC Open(UINT mode = ICMODE_COMPRESS)
{
    // This runs at each opening, so installing has to succeed when the driver is already there.
    EXPECT_TRUE(InstallQeltaCodecDriver());
    return ICOpen(ICTYPE_VIDEO, kQe10, mode);
}

LRESULT Send(HIC hic, UINT m, void const *p1 = nullptr, LPARAM p2 = 0)
{
    return ICSendMessage(hic, m, reinterpret_cast<DWORD_PTR>(p1), static_cast<DWORD_PTR>(p2));
}

// Frames 0..n-1 coded in the order the driver's encoder takes them (anchors before their B-frames).
struct Stream {
    std::vector<std::uint8_t> header;
    std::map<int, std::vector<std::uint8_t>> frames;
};

Stream Compress(int n, int bFrames, std::vector<int> const &order)
{
    Stream s;
    HIC hic = Open();
    EXPECT_NE(hic, nullptr);
    // The frame range and the number of B-frames determine the coding order, so both are set
    // before the sequence starts.
    EXPECT_EQ(SendQeltaCodecCommand(hic, eSetFrameRange, 0, DWORD_PTR(n - 1)), ICERR_OK);
    EXPECT_EQ(SendQeltaCodecCommand(hic, eSetBFrames, DWORD_PTR(bFrames)), ICERR_OK);
    EXPECT_EQ(SendQeltaCodecCommand(hic, eSetQuality, 8000), ICERR_OK);
    BITMAPINFOHEADER in = Header(kW, kH, 24);
    BITMAPINFOHEADER out = Header(kW, kH, 24, kQe10);
    COMPVARS cv{};
    cv.cbSize = sizeof cv;
    // The flag declares the structure filled in by hand, without the compressor dialog.
    cv.dwFlags = ICMF_COMPVARS_VALID;
    cv.hic = hic;
    cv.fccType = ICTYPE_VIDEO;
    cv.fccHandler = kQe10;
    cv.lpbiOut = reinterpret_cast<LPBITMAPINFO>(&out);
    cv.lKey = 1;
    cv.lQ = 8000;
    EXPECT_TRUE(ICSeqCompressFrameStart(&cv, reinterpret_cast<LPBITMAPINFO>(&in)));
    QeltaCodecCommand answer{};
    EXPECT_EQ(SendQeltaCodecCommand(hic, eGetEncoderHeader, 0, 0, 0, 0, &answer), ICERR_OK);
    // The answer holds the address of the header and its length. The bytes are copied at once,
    // because the instance that supplied them is closed at the end of this function.
    auto const *h = reinterpret_cast<std::uint8_t const *>(answer.value[0]);
    EXPECT_NE(h, nullptr);
    if (h)
        s.header.assign(h, h + answer.value[1]);
    // ICSeqCompressFrame is given no frame number, so order must be the sequence the encoder
    // expects; otherwise the pixels would be coded as another frame.
    for (int f : order) {
        std::vector<std::uint8_t> pixels = Source(f);
        LONG size = 0;
        // Starts as TRUE, so the FALSE expected below must have been written by the call.
        BOOL key = TRUE;
        auto *bytes = static_cast<std::uint8_t *>(ICSeqCompressFrame(&cv, 0, pixels.data(), &key, &size));
        EXPECT_NE(bytes, nullptr) << "frame " << f;
        EXPECT_FALSE(key);  // no key-frame flags are reported
        // The frame is copied because the output buffer belongs to the compression manager, which
        // frees it in ICSeqCompressFrameEnd.
        if (bytes)
            s.frames[f].assign(bytes, bytes + size);
    }
    ICSeqCompressFrameEnd(&cv);
    ICClose(hic);
    return s;
}

struct Decoder {
    HIC hic;
    BITMAPINFOHEADER src = Header(kW, kH, 24, kQe10);
    BITMAPINFOHEADER dst = Header(kW, kH, 24);
    // Filled with 0xEE so that bytes the driver leaves alone can be told from decoded ones; the
    // values of Source(0) end at 114.
    std::vector<std::uint8_t> picture = std::vector<std::uint8_t>(kRow * kH, 0xEE);

    explicit Decoder(Stream const &s) : hic(Open(ICMODE_DECOMPRESS))
    {
        EXPECT_NE(hic, nullptr);
        // The header goes in before the begin, which the driver refuses while it has none, as the
        // last row of the message table shows.
        EXPECT_EQ(SendQeltaCodecCommand(hic, eSetDecoderHeader, reinterpret_cast<DWORD_PTR>(s.header.data()),
                                        s.header.size()),
                  ICERR_OK);
        EXPECT_EQ(ICDecompressExBegin(hic, 0, &src, nullptr, 0, 0, kW, kH, &dst, picture.data(), 0, 0, kW, kH),
                  ICERR_OK);
    }
    ~Decoder()
    {
        ICDecompressExEnd(hic);
        ICClose(hic);
    }
    // Decodes one record into the picture. With null it passes neither header nor data: the driver
    // then draws its current picture again or, after eSetLastFrame, brings out the reference it
    // still holds.
    LRESULT Feed(std::vector<std::uint8_t> const *frame)
    {
        src.biSizeImage = frame ? static_cast<DWORD>(frame->size()) : 0;
        return ICDecompressEx(hic, 0, frame ? &src : nullptr, frame ? const_cast<std::uint8_t *>(frame->data()) : nullptr,
                              0, 0, kW, kH, &dst, picture.data(), 0, 0, kW, kH);
    }
    // The frame the picture shows: the source within 30 dB of it, or -1.
    int Shows() const
    {
        // A neighbour differs by 12 levels, which is about 26.5 dB, so a well decoded picture
        // passes 30 dB for one frame only and the first hit is the answer.
        for (int f = 0; f < 12; ++f)
            if (Psnr(picture.data(), Source(f).data(), picture.size()) > 30)
                return f;
        return -1;
    }
};

}  // namespace

TEST(QeltaCodecDriver, MessagesAnswerAsTheDriverProtocolSays)
{
    HIC hic = Open();
    ASSERT_NE(hic, nullptr);
    DWORD word = 0;
    EXPECT_EQ(Send(hic, ICM_GETDEFAULTQUALITY, &word), ICERR_OK);
    EXPECT_EQ(word, 6400u);  // quantizer 10

    BITMAPINFOHEADER const rgb24 = Header(100, 80, 24), rgb32 = Header(100, 80, 32), rgb16 = Header(100, 80, 16);
    BITMAPINFOHEADER const qe10 = Header(100, 80, 24, kQe10), mjpg = Header(100, 80, 24, mmioFOURCC('M', 'J', 'P', 'G'));
    // The value -1 only asks whether there is a dialog, so none opens here.
    // ICM_COMPRESS_GET_FORMAT without an output pointer asks for the size of the format. The last
    // row is refused although both formats are 100 x 80, because no decoder header has been set.
    struct {
        char const *what;
        UINT message;
        void const *p1;
        void const *p2;
        LRESULT result;
    } const table[] = {
        {"driver configure", DRV_CONFIGURE, nullptr, nullptr, 1},
        {"driver query configure", DRV_QUERYCONFIGURE, nullptr, nullptr, 1},
        {"install", DRV_INSTALL, nullptr, nullptr, 1},
        {"configure, query only", ICM_CONFIGURE, reinterpret_cast<void const *>(-1), nullptr, 0},
        {"about, query only", ICM_ABOUT, reinterpret_cast<void const *>(-1), nullptr, 0},
        {"compress 24 bits", ICM_COMPRESS_QUERY, &rgb24, nullptr, ICERR_OK},
        {"compress 32 bits, no output", ICM_COMPRESS_QUERY, &rgb32, nullptr, ICERR_OK},
        {"compress 32 bits to Qe10", ICM_COMPRESS_QUERY, &rgb32, &qe10, ICERR_OK},
        {"compress 16 bits", ICM_COMPRESS_QUERY, &rgb16, nullptr, ICERR_BADFORMAT},
        {"compress to another FOURCC", ICM_COMPRESS_QUERY, &rgb24, &mjpg, ICERR_BADFORMAT},
        {"compress a compressed input", ICM_COMPRESS_QUERY, &mjpg, nullptr, ICERR_BADFORMAT},
        {"decompress Qe10", ICM_DECOMPRESS_QUERY, &qe10, nullptr, ICERR_OK},
        {"decompress MJPG", ICM_DECOMPRESS_QUERY, &mjpg, nullptr, ICERR_BADFORMAT},
        {"format size", ICM_COMPRESS_GET_FORMAT, &rgb24, nullptr, 44},
        {"largest frame: half the input", ICM_COMPRESS_GET_SIZE, &rgb24, nullptr, 12000},
        {"begin with 16 bits", ICM_COMPRESS_BEGIN, &rgb16, &qe10, ICERR_BADFORMAT},
        {"decompress to another size", ICM_DECOMPRESS_BEGIN, &qe10, &rgb24, ICERR_BADFORMAT},  // no header yet
    };
    for (auto const &t : table)
        EXPECT_EQ(Send(hic, t.message, t.p1, reinterpret_cast<LPARAM>(t.p2)), t.result) << t.what;

    BITMAPINFOHEADER format{};
    // With an output pointer the same message writes the format instead of giving its size. A
    // 32-bit input still yields a 24-bit format.
    EXPECT_EQ(Send(hic, ICM_COMPRESS_GET_FORMAT, &rgb32, reinterpret_cast<LPARAM>(&format)), ICERR_OK);
    EXPECT_EQ(format.biCompression, kQe10);
    EXPECT_EQ(format.biBitCount, 24);
    EXPECT_EQ(format.biWidth, 100);

    ICINFO info{};
    // The return value is the number of bytes filled in: six 4-byte fields and 272 two-byte
    // characters make 568. The buffer of 100 bytes tried below is too small and yields 0.
    EXPECT_EQ(ICGetInfo(hic, &info, sizeof info), 568);
    EXPECT_EQ(info.dwSize, 568u);
    EXPECT_EQ(info.fccType, ICTYPE_VIDEO);
    EXPECT_EQ(info.fccHandler, kQe10);
    EXPECT_EQ(info.dwFlags, 7u);
    EXPECT_EQ(info.dwVersion, 10u);
    EXPECT_EQ(info.dwVersionICM, 0x104u);
    EXPECT_EQ(std::u16string(info.szName), u"Qe10");
    EXPECT_EQ(std::u16string(info.szDescription), u"Qelta MPEG4");
    EXPECT_EQ(ICGetInfo(hic, &info, 100), 0);

    // Quality to quantizer and back: 10000 gives 1, 0 gives 26.
    QeltaCodecCommand a{};
    // Quality is 10400 - 400 x quantizer, so the default of 6400 above is quantizer 10. At the
    // other end 10400 - 26 x 400 is 0, and both limits survive the round trip.
    SendQeltaCodecCommand(hic, eSetQuality, 10000);
    SendQeltaCodecCommand(hic, eGetSettings, 0, 0, 0, 0, &a);
    EXPECT_EQ(a.value[0], 10000u);
    SendQeltaCodecCommand(hic, eSetQuality, 0);
    SendQeltaCodecCommand(hic, eGetSettings, 0, 0, 0, 0, &a);
    EXPECT_EQ(a.value[0], 10400u - 26 * 400);

    // B-frames: the instance and the default of instances opened later.
    SendQeltaCodecCommand(hic, eSetBFrames, 4);
    EXPECT_EQ(Send(hic, ICM_GETDEFAULTKEYFRAMERATE, &word), ICERR_OK);
    EXPECT_EQ(word, 4u);
    // Opened after the change, so it reports 4 although nothing was set on it.
    HIC second = Open();
    EXPECT_EQ(Send(second, ICM_GETDEFAULTKEYFRAMERATE, &word), ICERR_OK);
    EXPECT_EQ(word, 4u);
    // Leaves 9 as the default, so that the 4 does not carry over to instances opened by later
    // tests.
    SendQeltaCodecCommand(second, eSetBFrames, 9);
    ICClose(second);

    // Asks for 6 bytes of user data. The block is a four-byte start code followed by those 6
    // bytes: value[0] points at the code, value[1] at the data 4 bytes further on, and value[2] is
    // the total of 10.
    SendQeltaCodecCommand(hic, eNewUserData, 6, 0, 0, 0, &a);
    auto const *user = reinterpret_cast<std::uint8_t const *>(a.value[0]);
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(std::vector<std::uint8_t>(user, user + 4), (std::vector<std::uint8_t>{0, 0, 1, 0xB2}));
    EXPECT_EQ(a.value[1], a.value[0] + 4);
    EXPECT_EQ(a.value[2], 10u);

    // Blocks that are not the driver's own are refused before they are read.
    QeltaCodecCommand b{};
    // Each step puts right what the one before had wrong, so every answer has a single cause:
    // first the size, then the FOURCC, then an unknown command. That last block is accepted as the
    // driver's own, hence ICERR_UNSUPPORTED instead of ICERR_BADPARAM.
    b.size = 16;
    b.fourcc = kQe10;
    b.command = eSetViewRect;
    EXPECT_EQ(Send(hic, kQeltaCodecMessage, &b, 16), ICERR_BADPARAM);
    b.size = sizeof b;
    b.fourcc = mmioFOURCC('I', 'V', '4', '1');
    EXPECT_EQ(Send(hic, kQeltaCodecMessage, &b, sizeof b), ICERR_BADPARAM);
    b.fourcc = kQe10;
    b.command = 99;
    EXPECT_EQ(Send(hic, kQeltaCodecMessage, &b, sizeof b), ICERR_UNSUPPORTED);
    EXPECT_EQ(Send(hic, kQeltaCodecMessage, nullptr, sizeof b), ICERR_BADPARAM);
    ICClose(hic);

    // Messages that need an instance are refused without one.
    EXPECT_EQ(DriverProc(0, nullptr, ICM_COMPRESS, 0, 0), ICERR_BADFORMAT);
    EXPECT_EQ(DriverProc(0, nullptr, ICM_DECOMPRESSEX, 0, 0), ICERR_BADFORMAT);
    // Loading comes before any instance exists, so this message is answered without one.
    EXPECT_EQ(DriverProc(0, nullptr, DRV_LOAD, 0, 0), 1);
}

TEST(QeltaCodecDriver, SequenceDecodesForwardsBackwardsAndByRegion)
{
    // Seven frames with 2 B-frames: coded 0 3 1 2 6 4 5.
    Stream const s = Compress(7, 2, {0, 3, 1, 2, 6, 4, 5});
    ASSERT_EQ(s.frames.size(), 7u);
    EXPECT_EQ(s.header.size(), 22u);

    {
        Decoder d(s);
        // One picture per record in display order, the reference one record late, the last by a flush.
        struct { int record; int shows; } const forward[] = {{0, -1}, {3, 0}, {1, 1}, {2, 2}, {6, 3}, {4, 4}, {5, 5}};
        // A reference is held back until the next one arrives, so that the B-frames between them
        // can be shown first. Record 0 therefore shows nothing yet, record 3 brings out frame 0,
        // records 1 and 2 show themselves, and record 6 brings out frame 3.
        for (auto const &f : forward) {
            ASSERT_EQ(d.Feed(&s.frames.at(f.record)), ICERR_OK);
            EXPECT_EQ(f.shows < 0 ? -1 : d.Shows(), f.shows) << "record " << f.record;
        }
        // The same picture again without data (a new view), then the held reference by a flush.
        ASSERT_EQ(d.Feed(nullptr), ICERR_OK);
        EXPECT_EQ(d.Shows(), 5);
        // Without this command an empty feed only repeats frame 5; with it the same call brings
        // out frame 6, held since its record was fed.
        ASSERT_EQ(SendQeltaCodecCommand(d.hic, eSetLastFrame), ICERR_OK);
        ASSERT_EQ(d.Feed(nullptr), ICERR_OK);
        EXPECT_EQ(d.Shows(), 6);

        // Backward: 6 3 5 4 0 2 1 and a flush show 6 5 4 3 2 1 0.
        ASSERT_EQ(SendQeltaCodecCommand(d.hic, eSetPlayForward, 0), ICERR_OK);
        struct { int record; int shows; } const backward[] = {{6, -1}, {3, 6}, {5, 5}, {4, 4}, {0, 3}, {2, 2}, {1, 1}};
        for (auto const &f : backward) {
            ASSERT_EQ(d.Feed(&s.frames.at(f.record)), ICERR_OK);
            // Nothing is checked for record 6, since the picture still shows frame 6 from the
            // flush above and a test for -1 would fail.
            if (f.shows >= 0) {
                EXPECT_EQ(d.Shows(), f.shows) << "backward record " << f.record;
            }
        }
        SendQeltaCodecCommand(d.hic, eSetLastFrame);
        ASSERT_EQ(d.Feed(nullptr), ICERR_OK);
        EXPECT_EQ(d.Shows(), 0);
    }
    {
        // A view decodes its rectangle only; the rest of the destination keeps its bytes.
        Decoder d(s);
        // The rectangle is given as x, y, width and height, so it covers columns 16 to 47 and rows
        // 8 to 31.
        ASSERT_EQ(SendQeltaCodecCommand(d.hic, eSetViewRect, 16, 8, 32, 24), ICERR_OK);
        ASSERT_EQ(d.Feed(&s.frames.at(0)), ICERR_OK);
        // Record 0 alone brings out no picture. The second reference releases frame 0, which is
        // why the view is compared with Source(0).
        ASSERT_EQ(d.Feed(&s.frames.at(3)), ICERR_OK);
        std::vector<std::uint8_t> const want = Source(0);
        std::vector<std::uint8_t> inside, expected;
        for (int y = 8; y < 32; ++y)
            for (int x = 16; x < 48; ++x)
                for (int c = 0; c < 3; ++c) {
                    inside.push_back(d.picture[y * kRow + 3 * x + c]);
                    expected.push_back(want[y * kRow + 3 * x + c]);
                }
        EXPECT_GT(Psnr(inside.data(), expected.data(), inside.size()), 30);
        // Two corners and the first pixels past the right and upper edges of the view must still
        // hold the fill. Row 32 counts as above because the rows run bottom-up.
        EXPECT_EQ(d.picture[0], 0xEE);
        EXPECT_EQ(d.picture[(kH - 1) * kRow + 3 * (kW - 1)], 0xEE);
        EXPECT_EQ(d.picture[8 * kRow + 3 * 48], 0xEE);  // the column right of the view
        EXPECT_EQ(d.picture[32 * kRow + 3 * 16], 0xEE); // the row above it
    }
}

TEST(QeltaCodecDriver, RefusesFramesAndDestinationsOfAnotherSize)
{
    Stream const s = Compress(2, 0, {0, 1});
    ASSERT_EQ(s.frames.size(), 2u);
    HIC hic = Open();
    BITMAPINFOHEADER in = Header(kW, kH, 24), other = Header(kW + 4, kH, 24), qe10 = Header(kW, kH, 24, kQe10);
    ASSERT_EQ(Send(hic, ICM_COMPRESS_BEGIN, &in, reinterpret_cast<LPARAM>(&qe10)), ICERR_OK);
    // The output buffer of 96 x 64 x 2 = 12288 bytes has room for the largest frame, which is half
    // of the 18432-byte input.
    std::vector<std::uint8_t> pixels = Source(0), coded(kW * kH * 2);
    DWORD flags = 0;
    ICCOMPRESS c{};
    // The pixels are only 96 wide, so the driver has to refuse the 100-wide format before it reads
    // them.
    c.lpbiInput = &other;
    c.lpInput = pixels.data();
    c.lpbiOutput = &qe10;
    c.lpOutput = coded.data();
    c.lpdwFlags = &flags;
    EXPECT_EQ(Send(hic, ICM_COMPRESS, &c, sizeof c), ICERR_BADFORMAT);
    // Only the input format changes, so success here shows that a refused frame leaves the
    // instance ready for the next one.
    c.lpbiInput = &in;
    EXPECT_EQ(Send(hic, ICM_COMPRESS, &c, sizeof c), ICERR_OK);
    // Header left this field at 0, so the driver must have written the coded size.
    EXPECT_GT(qe10.biSizeImage, 0u);
    Send(hic, ICM_COMPRESS_END);
    ICClose(hic);

    // Sequential compression of 16-bit frames does not start.
    HIC seq = Open();
    BITMAPINFOHEADER rgb16 = Header(kW, kH, 16);
    COMPVARS cv{};
    cv.cbSize = sizeof cv;
    cv.dwFlags = ICMF_COMPVARS_VALID;
    cv.hic = seq;
    cv.lpbiOut = reinterpret_cast<LPBITMAPINFO>(&qe10);
    // No ICSeqCompressFrameEnd follows, since the sequence has not started.
    EXPECT_FALSE(ICSeqCompressFrameStart(&cv, reinterpret_cast<LPBITMAPINFO>(&rgb16)));
    ICClose(seq);

    HIC dec = Open(ICMODE_DECOMPRESS);
    // The Decoder struct does not fit here, as its constructor expects the begin to succeed.
    SendQeltaCodecCommand(dec, eSetDecoderHeader, reinterpret_cast<DWORD_PTR>(s.header.data()), s.header.size());
    std::vector<std::uint8_t> picture(kRow * kH);
    BITMAPINFOHEADER wide = Header(kW * 2, kH, 24), src = Header(kW, kH, 24, kQe10);
    EXPECT_EQ(ICDecompressExBegin(dec, 0, &src, nullptr, 0, 0, kW, kH, &wide, picture.data(), 0, 0, kW, kH),
              ICERR_BADFORMAT);
    // Not begun: a decode is an error, not a picture.
    src.biSizeImage = DWORD(s.frames.at(0).size());
    EXPECT_NE(ICDecompressEx(dec, 0, &src, const_cast<std::uint8_t *>(s.frames.at(0).data()), 0, 0, kW, kH, &wide,
                             picture.data(), 0, 0, kW, kH),
              ICERR_OK);
    // A damaged frame is reported.
    BITMAPINFOHEADER dst = Header(kW, kH, 24);
    // The same instance now begins with a matching destination, so the earlier refusals have not
    // spoiled it, and the junk data is what makes the next decode fail.
    ASSERT_EQ(ICDecompressExBegin(dec, 0, &src, nullptr, 0, 0, kW, kH, &dst, picture.data(), 0, 0, kW, kH), ICERR_OK);
    std::vector<std::uint8_t> junk(64, 0x5A);
    src.biSizeImage = DWORD(junk.size());
    EXPECT_NE(ICDecompressEx(dec, 0, &src, junk.data(), 0, 0, kW, kH, &dst, picture.data(), 0, 0, kW, kH), ICERR_OK);
    ICDecompressExEnd(dec);
    ICClose(dec);
}
