/*
 * Checks the sample classes one at a time against values worked out by hand: buffers, metadata
 * maps, bitmap sizes, clipping and blending, lens samples built from planes, path interpolation,
 * region hints, requests and stream headers. Counted objects start with one reference, which a
 * Held gives back at the end of its scope or the test releases itself. Where a call returns a
 * ZEB::ErrorPtr, an empty one means success, so EXPECT_FALSE on it is the good case. The tests
 * share no objects; the TZ variable, which is process-wide, is put back by the test that changes
 * it.
 */
#include "playback/MetadataSamples.h"
#include "playback/QeltaException.h"
#include "playback/RCBitmap.h"
#include "playback/RCLensSample.h"
#include "playback/RCPCMAudio.h"
#include "playback/RCPartialDecodeHint.h"
#include "playback/SampleRequest.h"
#include "playback/StreamHeader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

// Releases a counted object at the end of a scope.
template <class T>
struct Held
{
    // Takes over the reference that came with new, without an AddRef, and may be null. A Held must
    // not be copied: a copy adds no reference, yet both would release.
    T *p;
    explicit Held(T *object) : p(object) {}
    ~Held()
    {
        if (p)
            p->Release();
    }
    T *operator->() const { return p; }
};

// Returns the count as it was before the call. AddRef comes first, so the Release here cannot be
// the last one.
std::int32_t CountOf(RefCountedObject *object)
{
    object->AddRef();
    return static_cast<std::int32_t>(object->Release());
}

std::string Dump(void (*write)(FILE *, void *), void *what)
{
    char *text = nullptr;
    std::size_t size = 0;
    // The stream writes into memory that it allocates itself. text and size are settled only by
    // fclose, so they are read after it, and the buffer has to be given back with free.
    FILE *f = open_memstream(&text, &size);
    write(f, what);
    std::fclose(f);
    std::string result(text, size);
    std::free(text);
    return result;
}

TEST(RCSample, SizesTimesAndResizing)
{
    Held<RCSample> empty(new RCSample(0, 77));
    EXPECT_EQ(0u, empty->GetSampleSize());
    EXPECT_EQ(0u, empty->GetStartTime());
    EXPECT_EQ(77u, empty->GetEndTime());
    EXPECT_NE(nullptr, empty->GetSampleBuffer());

    Held<RCSample> s(new RCSample(10, 0));
    for (int i = 0; i < 10; ++i)
        s->GetSampleBuffer()[i] = static_cast<unsigned char>(i + 1);
    s->ResizeSample(20);
    EXPECT_EQ(20u, s->GetSampleSize());
    EXPECT_EQ(20u, s->GetCapacity());
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(i + 1, s->GetSampleBuffer()[i]);
    for (int i = 10; i < 20; ++i)
        s->GetSampleBuffer()[i] = 0xEE;
    unsigned char *buffer = s->GetSampleBuffer();
    s->ResizeSample(5);
    // 15 is within the capacity of 20, so this growth only changes the size: byte 5 still holds 5
    // + 1 = 6 and byte 14 the 0xEE written above.
    s->ResizeSample(15);
    EXPECT_EQ(buffer, s->GetSampleBuffer()) << "a shrink keeps the buffer";
    EXPECT_EQ(20u, s->GetCapacity());
    EXPECT_EQ(15u, s->GetSampleSize());
    EXPECT_EQ(6, s->GetSampleBuffer()[5]) << "bytes 5 to 14 are not cleared";
    EXPECT_EQ(0xEE, s->GetSampleBuffer()[14]);
    s->GetISample()->SetStartTime(40);
    s->GetISample()->ResetEndTime(50);
    EXPECT_EQ(40u, s->GetStartTime());
    EXPECT_EQ(50u, s->GetEndTime());
}

TEST(SampleMetadata, MapsKeepOnePerClass)
{
    MapOfMetadata map;
    // The map owns an object once the add has returned true; on false it stays the caller's, which
    // is why second can be offered again below.
    auto *first = new SliceMetadata(1, 2, 3, 4);
    auto *second = new SliceMetadata(5, 6, 7, 8);
    EXPECT_TRUE(map.AddMetadataObjectInstance(first, false));
    EXPECT_FALSE(map.AddMetadataObjectInstance(second, false)) << "the caller keeps the second";
    SampleMetadata const *found = nullptr;
    ASSERT_TRUE(map.GetMetadataObject(SliceMetadata::GetStaticTypeName(), &found));
    EXPECT_EQ(first, found);
    // From here first and the old value of found point to a deleted object, hence the new lookup
    // before found is used.
    EXPECT_TRUE(map.AddMetadataObjectInstance(second, true)) << "replaces and deletes the first";
    ASSERT_TRUE(map.GetMetadataObject(SliceMetadata::m_Typename, &found));
    EXPECT_EQ(5u, static_cast<SliceMetadata const *>(found)->GetXPosition());
    EXPECT_FALSE(map.AddMetadataObjectInstance(nullptr, true));

    // Looked up by the class's own text, not by the same characters elsewhere.
    char const copy[] = "SliceMetadata";
    EXPECT_FALSE(map.GetMetadataObject(copy, &found));

    // AddInstances moves what the target takes and leaves the rest.
    MapOfMetadata source;
    source.AddMetadataObjectInstance(new SliceMetadata(9, 9, 9, 9), false);
    source.AddMetadataObjectInstance(new MirrorMetadata(), false);
    // map already has a SliceMetadata and replacing is off, so only the MirrorMetadata moves: map
    // goes from 1 to 2, source from 2 to 1.
    map.AddInstances(source, false);
    EXPECT_EQ(2u, map.size());
    EXPECT_EQ(1u, source.size());
    EXPECT_TRUE(source.GetMetadataObject(SliceMetadata::m_Typename, &found));
    ASSERT_TRUE(map.GetMetadataObject(MirrorMetadata::m_Typename, &found));
    auto const *mirror = static_cast<MirrorMetadata const *>(found);
    EXPECT_TRUE(mirror->IsMirrored());
    EXPECT_TRUE(mirror->IsRotating());

    MapOfMetadata assigned;
    assigned.AddMetadataObjectInstance(new IFrameMetadata(1, 2, true), false);
    // Assignment replaces rather than merges: the IFrameMetadata is gone and the two entries of
    // map are there, so the size is 2, not 3.
    assigned = map;
    EXPECT_EQ(2u, assigned.size());
    EXPECT_FALSE(assigned.GetMetadataObject(IFrameMetadata::m_Typename, &found));
    ASSERT_TRUE(assigned.GetMetadataObject(SliceMetadata::m_Typename, &found));
    EXPECT_EQ(5u, static_cast<SliceMetadata const *>(found)->GetXPosition());
}

TEST(SampleMetadata, SamplesCopyAndDump)
{
    Held<RCSample> sample(new RCSample(0, 0));
    SliceMetadata slice(10, 20, 30, 40);
    EXPECT_TRUE(sample->GetISample()->AddMetadataObject(slice));
    SliceMetadata other(1, 1, 1, 1);
    EXPECT_FALSE(sample->AddMetadataObject(other)) << "the first stays";
    SampleMetadata const *found = nullptr;
    ASSERT_TRUE(sample->GetMetadataObject(SliceMetadata::m_Typename, &found));
    EXPECT_NE(&slice, found) << "a copy is stored";
    EXPECT_EQ(10u, static_cast<SliceMetadata const *>(found)->GetXPosition());
    EXPECT_FALSE(sample->GetMetadataObject(ColorBalanceMetadata::m_Typename, &found));

    ColorBalanceMetadata balance(3, 4);
    sample->AddMetadataObject(balance);
    std::string const dump = Dump([](FILE *f, void *s) { static_cast<RCSample *>(s)->DumpMetadata(f); }, sample.p);
    char head[64];
    std::snprintf(head, sizeof head, "<RCSample this=\"0x%08lx\">\n",
                  static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(sample.p)));
    EXPECT_EQ(0u, dump.find(head));
    // Each entry is searched for by itself, so the test does not fix the order in which a map
    // writes its entries.
    EXPECT_NE(std::string::npos, dump.find("m_Typename=\"SliceMetadata\" m_XPosition=\"10\" m_YPosition=\"20\" "
                                           "m_Width=\"30\" m_Height=\"40\" />\n"));
    EXPECT_NE(std::string::npos, dump.find("m_Typename=\"ColorBalanceMetadata\" m_base=\"3\" m_range=\"4\" />\n"));
    EXPECT_NE(std::string::npos, dump.find("</ MapOfMetadata>\n</ RCSample>\n"));

    MapOfMetadata target;
    sample->CopyMetadataMap(target);
    EXPECT_EQ(2u, target.size());
}

TEST(SampleMetadata, TimeStringInAFixedZone)
{
    char const *old = std::getenv("TZ");
    // Copied at once, as setenv may invalidate the text that getenv returned; after this, old
    // serves only to tell an unset variable from a set one.
    std::string const saved = old ? old : "";
    setenv("TZ", "UTC0", 1);
    tzset();
    // The fraction is hundredths, cut and not rounded: 12345 / 10000 gives 01 and 999999 / 10000
    // gives 99. Second -1 falls before 1970 and must still come out as a date.
    struct Case
    {
        std::int32_t sec;
        std::int32_t usec;
        char const *text;
    } const cases[] = {
        {0, 12345, "1970/01/01 00:00:00.01 UTC"},
        {1700000000, 999999, "2023/11/14 22:13:20.99 UTC"},
        {-1, 0, "1969/12/31 23:59:59.00 UTC"},
    };
    for (Case const &c : cases) {
        SampleAttributesMetadata attributes(SampleAttributesMetadata::TimeVal{c.sec, c.usec}, 17);
        EXPECT_STREQ(c.text, attributes.getTimeString());
        EXPECT_EQ(17u, attributes.getSeqNumber());
        std::unique_ptr<SampleMetadata> copy(attributes.Replicate());
        EXPECT_STREQ(c.text, static_cast<SampleAttributesMetadata *>(copy.get())->getTimeString());
    }
    setenv("TZ", "XYZ-5", 1);  // a zone five hours east, named XYZ
    tzset();
    SampleAttributesMetadata east(SampleAttributesMetadata::TimeVal{0, 0}, 0);
    EXPECT_STREQ("1970/01/01 05:00:00.00 XYZ", east.getTimeString());
    std::string const dump = Dump([](FILE *f, void *m) { static_cast<SampleAttributesMetadata *>(m)->DumpMetadata(f); },
                                  &east);
    EXPECT_NE(std::string::npos, dump.find("m_string=\"1970/01/01 05:00:00.00 XYZ\" m_tv.tv_sec=\"0\" "
                                           "m_tv.tv_usec=\"0\" />\n"));
    // An unset TZ is not the same as an empty one, so it is removed again rather than set to
    // saved. The tzset after it makes the C library take up the old zone for later tests.
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(RCBitmap, SizesAndPadding)
{
    // Rows are rounded up to a multiple of 4 bytes. Width 3 at 24 bits is 9 bytes, padded by 3 to
    // 12, so two rows take 24. With height 0 the size is 0, but the padding from 21 to 24 is still
    // 3.
    struct Case
    {
        std::uint32_t height, width;
        std::uint16_t bpp;
        std::uint32_t size;
        std::uint16_t padding;
    } const cases[] = {
        {2, 3, 24, 24, 3}, {2, 4, 24, 24, 0}, {1, 1, 8, 4, 3}, {3, 5, 32, 60, 0}, {240, 320, 24, 230400, 0},
        {0, 7, 24, 0, 3},
    };
    for (Case const &c : cases) {
        EXPECT_EQ(c.size, RCBitmap::ComputeBitmapSizeInMemory(c.height, c.width, c.bpp));
        Held<RCBitmap> b(new RCBitmap(c.height, c.width, c.bpp, 0, 5));
        EXPECT_EQ(c.size + 5, b->GetSampleSize());
        EXPECT_EQ(c.padding, b->GetScanlinePadding());
        EXPECT_EQ((ZEB::ImageRect{0, 0, c.width, c.height}), b->GetValidRect());
        EXPECT_EQ(c.width, b->GetUseableWidth());
    }
    // 70000 x 70000 x 4 is 19,600,000,000 and does not fit in 32 bits. The size function answers
    // with the largest value instead of a wrapped one, and the constructor throws rather than make
    // a buffer that is too small.
    EXPECT_EQ(0xFFFFFFFFu, RCBitmap::ComputeBitmapSizeInMemory(70000, 70000, 32));
    EXPECT_THROW(new RCBitmap(70000, 70000, 32, 0, 0), std::bad_alloc);
}

TEST(RCBitmap, ValidRectangleIsClipped)
{
    Held<RCBitmap> b(new RCBitmap(10, 20, 24, 0, 0));
    struct Case
    {
        // Fields are top, left, width, height. On this bitmap, 10 high and 20 wide, {8, 15, 10,
        // 10} keeps 20 - 15 = 5 of its width and 10 - 8 = 2 of its height. An origin on the far
        // edge keeps its place with no extent; one beyond it gives all zeros. In the last case
        // left + width would wrap to 0x10 and look as if it fitted.
        ZEB::ImageRect in, out;
    } const cases[] = {
        {{0, 0, 100, 100}, {0, 0, 20, 10}},
        {{0, 0, 5, 6}, {0, 0, 5, 6}},
        {{8, 15, 10, 10}, {8, 15, 5, 2}},
        {{10, 20, 4, 4}, {10, 20, 0, 0}},  // touching: empty but not zeroed
        {{11, 0, 4, 4}, {0, 0, 0, 0}},
        {{0, 0xFFFFFFF0u, 0x20, 4}, {0, 0, 0, 0}},  // would wrap in 32 bits
    };
    for (Case const &c : cases) {
        ZEB::ImageRect r = c.in;
        b->SetValidRect(r);
        EXPECT_EQ(c.out, b->GetValidRect()) << c.in.top << "," << c.in.left;
    }
}

// Returns a bitmap with one reference, the caller's. pixels is laid out as in the buffer, padding
// included; the copy stops at the shorter of the two, so bytes not given, such as the padding
// after a single 24-bit pixel, are not set here.
RCBitmap *Filled(std::uint32_t h, std::uint32_t w, std::uint16_t bpp, std::vector<unsigned char> const &pixels)
{
    auto *b = new RCBitmap(h, w, bpp, 0, 0);
    std::memcpy(b->GetSampleBuffer(), pixels.data(), std::min<std::size_t>(pixels.size(), b->GetSampleSize()));
    return b;
}

TEST(RCBitmap, AlphaBlendsOfOnePixel)
{
    // Byte 0 of a 32-bit pixel is alpha. Each colour byte becomes (colour x alpha + destination x
    // (255 - alpha)) / 255, cut to a whole number: for 128, 200 and 100 that is (25600 + 12700) /
    // 255 = 150. Alpha 0 leaves the destination, 255 gives the source.
    struct Case
    {
        unsigned char alpha, colour, destination, expected;
    } const cases[] = {
        {0, 200, 100, 100}, {255, 200, 100, 200}, {128, 200, 100, 150}, {1, 255, 0, 1}, {254, 0, 255, 1},
    };
    for (Case const &c : cases) {
        Held<RCBitmap> src(Filled(1, 1, 32, {c.alpha, c.colour, c.colour, c.colour}));
        Held<RCBitmap> dst(Filled(1, 1, 32, {77, c.destination, c.destination, c.destination}));
        // The arguments are left, top, width, height of the source and then the same of the
        // destination: left comes first here, unlike in ImageRect.
        dst->Composite(src.p, 0, 0, 1, 1, 0, 0, 1, 1);
        unsigned char const *p = dst->GetSampleBuffer();
        EXPECT_EQ(77, p[0]) << "the destination's alpha is kept";
        EXPECT_EQ(c.expected, p[1]) << int(c.alpha);
        EXPECT_EQ(c.expected, p[3]);
    }
    // Into 24 bits the three colour bytes land in the pixel's three bytes.
    Held<RCBitmap> src(Filled(1, 1, 32, {128, 200, 10, 0}));
    Held<RCBitmap> dst(Filled(1, 1, 24, {100, 100, 100}));
    dst->Composite(src.p, 0, 0, 1, 1, 0, 0, 1, 1);
    EXPECT_EQ(150, dst->GetSampleBuffer()[0]);
    EXPECT_EQ((10 * 128 + 100 * 127) / 255, dst->GetSampleBuffer()[1]);
    EXPECT_EQ((100 * 127) / 255, dst->GetSampleBuffer()[2]);
}

TEST(RCBitmap, ScalingAndClipping)
{
    // A 2 x 2 grey source scaled onto 4 x 4 repeats each pixel twice each way.
    Held<RCBitmap> src(Filled(2, 2, 8, {1, 2, 0, 0, 3, 4, 0, 0}));
    Held<RCBitmap> dst(new RCBitmap(4, 4, 8, 0, 0));
    dst->SetPixelsBlack();
    dst->Composite(src.p, 0, 0, 2, 2, 0, 0, 4, 4);
    unsigned char const expected[16] = {1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4};
    EXPECT_EQ(0, std::memcmp(expected, dst->GetSampleBuffer(), 16));

    // Past the right edge: cut, and the source narrowed in proportion (4 wide onto 2 of 4).
    Held<RCBitmap> wide(Filled(1, 4, 8, {10, 20, 30, 40}));
    Held<RCBitmap> row(new RCBitmap(1, 4, 8, 0, 0));
    row->SetPixelsBlack();
    // Only 2 of the 4 destination columns fit, so the source width is cut to 4 x 2 / 4 = 2:
    // columns 2 and 3 get 10 and 20 at the old scale, not all four pixels squeezed in.
    row->Composite(wide.p, 0, 0, 4, 1, 2, 0, 4, 1);
    unsigned char const cut[4] = {0, 0, 10, 20};
    EXPECT_EQ(0, std::memcmp(cut, row->GetSampleBuffer(), 4));

    // The valid rectangle's width bounds the alpha composite, the bitmap width the other.
    ZEB::ImageRect narrow{0, 0, 1, 1};
    // The valid width of 1 cuts the source to 1 of its 4 pixels, so only the 10 is drawn, although
    // the bitmap has room for all four.
    row->SetValidRect(narrow);
    row->SetPixelsBlack();
    row->Composite(wide.p, 0, 0, 4, 1, 0, 0, 4, 1);
    unsigned char const one[4] = {10, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(one, row->GetSampleBuffer(), 4));

    // Nothing for empty or outside rectangles; huge ones do not wrap past the clip.
    Held<RCBitmap> g(new RCBitmap(4, 4, 8, 0, 0));
    g->SetPixelsBlack();
    g->Composite(src.p, 0, 0, 2, 2, 5, 0, 2, 2);
    g->Composite(src.p, 3, 0, 2, 2, 0, 0, 2, 2);
    g->Composite(src.p, 0, 0, 0, 2, 0, 0, 2, 2);
    g->Composite(src.p, 0, 0, 2, 2, 2, 1, 0xFFFFFFFFu, 2);  // 2 + width wraps to 1 in 32 bits
    unsigned char const firstRow[4] = {0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(firstRow, g->GetSampleBuffer(), 4));
    for (std::uint32_t i = 0; i < g->GetSampleSize(); ++i)
        EXPECT_EQ(0, g->GetSampleBuffer()[i]) << "the huge width narrows the source to nothing, nothing is drawn";
}

TEST(RCBitmap, RefusalsAreErrorCodeThree)
{
    Held<RCBitmap> big(new RCBitmap(10, 10000, 32, 0, 0));
    Held<RCBitmap> src(Filled(1, 1, 32, {255, 1, 2, 3}));
    try {
        big->Composite(src.p, 0, 0, 1, 1, 8192, 0, 10, 1);  // 4 x 8192 passes 32767
        ADD_FAILURE() << "no exception";
    } catch (QeltaException const &e) {
        EXPECT_EQ(ZEB::IZEBError::ZEB_E_BITMAPNOTCOMPOSITABLE, e.GetErrorCode());
    }
    big->Composite(src.p, 0, 0, 1, 1, 8190, 0, 1, 1);  // 4 x 8191 = 32764: fine

    Held<RCBitmap> grey(new RCBitmap(2, 2, 8, 0, 0));
    EXPECT_THROW(grey->Composite(src.p, 0, 0, 1, 1, 0, 0, 1, 1), QeltaException) << "4 bytes into 1";
    Held<RCBitmap> rgb(new RCBitmap(2, 2, 24, 0, 0));
    EXPECT_THROW(rgb->Composite(grey.p, 0, 0, 1, 1, 0, 0, 1, 1, 128), QeltaException) << "8 bits at an opacity";
    Held<RCBitmap> odd(new RCBitmap(2, 2, 16, 0, 0));
    EXPECT_THROW(rgb->Composite(odd.p, 0, 0, 1, 1, 0, 0, 1, 1), QeltaException);

    // Through the interface the refusal is the error result.
    ZEB::ErrorPtr error = big->GetIBitmapSample()->SetRegionToGrayscale(5, 9000, 0, 10, 1);
    ASSERT_TRUE(error);
    EXPECT_EQ(ZEB::IZEBError::ZEB_E_BITMAPNOTCOMPOSITABLE, error->GetErrorCode());
    EXPECT_TRUE(odd->GetIBitmapSample()->SetRegionToGrayscale(5, 0, 0, 1, 1));
    EXPECT_FALSE(rgb->GetIBitmapSample()->SetRegionToGrayscale(5, 0, 0, 1, 1));
}

TEST(RCBitmap, ConstantOpacity)
{
    Held<RCBitmap> src(Filled(1, 1, 24, {200, 0, 255}));
    Held<RCBitmap> dst(Filled(1, 1, 24, {100, 255, 0}));
    // The last argument is an opacity for the whole source and takes the place of a pixel's alpha:
    // (25600 + 12700) / 255 = 150 for the first byte, 127 and 128 for the others.
    dst->Composite(src.p, 0, 0, 1, 1, 0, 0, 1, 1, 128);
    unsigned char const *p = dst->GetSampleBuffer();
    EXPECT_EQ((200 * 128 + 100 * 127) / 255, p[0]);
    EXPECT_EQ((255 * 127) / 255, p[1]);
    EXPECT_EQ((255 * 128) / 255, p[2]);

    Held<RCBitmap> src32(Filled(1, 1, 32, {128, 200, 200, 200}));
    Held<RCBitmap> dst32(Filled(1, 1, 32, {9, 100, 100, 100}));
    dst32->Composite(src32.p, 0, 0, 1, 1, 0, 0, 1, 1, 128);
    // Pixel alpha and opacity multiply: 128 x 128 / 255 = 64, cut before the blend. The colour is
    // then (200 x 64 + 100 x 191) / 255 = 125.
    unsigned const a = 128u * 128u / 255u;
    EXPECT_EQ((200 * a + 100 * (255 - a)) / 255, dst32->GetSampleBuffer()[1]);
    EXPECT_EQ(9, dst32->GetSampleBuffer()[0]);
}

TEST(RCBitmap, TransparencyAndFills)
{
    Held<RCBitmap> rgb(new RCBitmap(2, 2, 24, 0, 0));
    rgb->SetPixelsBlack();
    rgb->SetTransparency(200);
    for (std::uint32_t i = 0; i < rgb->GetSampleSize(); ++i)
        EXPECT_EQ(0, rgb->GetSampleBuffer()[i]) << "24 bits has no alpha";

    Held<RCBitmap> b(new RCBitmap(3, 3, 32, 0, 0));
    b->SetPixelsBlack();
    b->SetTransparency(7, 1, 1, 100, 100);  // clipped to the bitmap
    auto alpha = [&](int r, int c) { return b->GetSampleBuffer()[r * 12 + c * 4]; };
    EXPECT_EQ(0, alpha(0, 0));
    EXPECT_EQ(7, alpha(1, 1));
    EXPECT_EQ(7, alpha(2, 2));
    b->SetTransparency(9, 4, 0, 1, 1);  // off the bitmap: nothing
    EXPECT_EQ(0, alpha(0, 0));
    unsigned char const half = 128;
    // Red, green and blue are passed in that order but stored after the alpha as blue, green, red.
    // The region is 2 wide and 1 high, so bytes 0 to 7 change and byte 8 keeps its alpha of 0.
    EXPECT_FALSE(b->GetIBitmapSample()->SetRegionToColorAndTransparency(10, 20, 30, half, 0, 0, 2, 1));
    unsigned char const *p = b->GetSampleBuffer();
    EXPECT_EQ(128, p[0]);
    EXPECT_EQ(30, p[1]);  // blue
    EXPECT_EQ(20, p[2]);
    EXPECT_EQ(10, p[3]);  // red
    EXPECT_EQ(128, p[4]);
    EXPECT_EQ(0, p[8]) << "the third pixel is outside the region";

    Held<RCBitmap> grey(new RCBitmap(2, 3, 8, 0, 0));
    grey->SetPixelsBlack();
    EXPECT_FALSE(grey->GetIBitmapSample()->SetRegionToGrayscale(99, 1, 0, 2, 2));
    unsigned char const rows[8] = {0, 99, 99, 0, 0, 99, 99, 0};
    EXPECT_EQ(0, std::memcmp(rows, grey->GetSampleBuffer(), 8));
}

TEST(RCBitmap, TestPictures)
{
    Held<RCBitmap> picture(GenerateUncompressedBitmap(250, 240, 320, 24));
    ASSERT_NE(nullptr, picture.p);
    EXPECT_EQ(0xFFFFFFFFu, picture->GetEndTime());
    unsigned char const *p = picture->GetSampleBuffer();
    // m is the time divided by 100, so 250 gives 2. In row 7 the second byte is 7 + 2 = 9, and the
    // third comes from the column, 300 % 256 = 44. A row is 320 x 3 = 960 bytes.
    std::size_t const at = 7 * 960 + 300 * 3;  // row 7, pixel 300; m = 2
    EXPECT_EQ(128, p[at]);
    EXPECT_EQ(9, p[at + 1]);
    EXPECT_EQ(300 % 256, p[at + 2]);

    Held<RCBitmap> grey(GenerateUncompressedBitmap(1000, 4, 200, 8));
    EXPECT_EQ(((10 + 3) % 128 + (10 + 150) % 128) % 256, grey->GetSampleBuffer()[3 * 200 + 150]);
    // The size passes 32 bits here too, but this call answers null where the RCBitmap constructor
    // throws.
    EXPECT_EQ(nullptr, GenerateUncompressedSample(0, 70000, 70000, 32));
}

// A plane sample that reports its release.
class PlaneSample : public RCSample
{
public:
    explicit PlaneSample(int *releases) : RCSample(4, 0), m_releases(releases) {}
    std::uint32_t Release() const override
    {
        ++*m_releases;
        return RCSample::Release();
    }

private:
    int *m_releases;
};

TEST(RCLensSample, AssembledPlaneByPlane)
{
    int releases = 0;
    PlaneSample *planes[4];
    for (auto &p : planes)
        p = new PlaneSample(&releases);
    SliceMetadata slice(1, 2, 3, 4);
    // Only the plane that is added first, as eGreen2, carries metadata. The lens must later answer
    // with it, so it goes by arrival and not by plane index 0.
    planes[2]->AddMetadataObject(slice);

    auto *lens = new RCLensSample(500);
    ZEB::ILensSample *proxy = lens->GetILensSample();
    local::tagColorPlaneIdType const order[4] = {local::eGreen2, local::eRed, local::eBlue, local::eGreen1};
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(lens->IsComplete());
        // The first plane fixes the timecode 1234 and the decoded flag false; later planes must
        // match both. Arrival order is free: the planes come in as 2, 0, 3, 1.
        EXPECT_TRUE(proxy->AddSample(planes[order[i]]->GetISample(), order[i], 1234, false));
        // With two planes in and eGreen1 still free, each call below differs from an acceptable
        // one in a single point, so that point is the only ground for its refusal.
        if (i == 1) {
            EXPECT_FALSE(lens->AddSample(planes[3]->GetISample(), local::eGreen1, 999, false)) << "other timecode";
            EXPECT_FALSE(lens->AddSample(planes[3]->GetISample(), local::eGreen1, 1234, true)) << "other decoded flag";
            EXPECT_FALSE(lens->AddSample(planes[3]->GetISample(), local::eGray, 1234, false)) << "not a plane 0-3";
            EXPECT_FALSE(lens->AddSample(planes[0]->GetISample(), local::eRed, 1234, false)) << "present already";
            EXPECT_FALSE(lens->AddSample(nullptr, local::eGreen1, 1234, false));
        }
    }
    EXPECT_TRUE(lens->IsComplete());
    EXPECT_TRUE(lens->Is4Plane());
    EXPECT_EQ(4, proxy->NumSamples());
    EXPECT_EQ(1234u, proxy->Timecode());
    EXPECT_EQ(local::eRed, lens->GetColor(0));
    EXPECT_EQ(local::eBlue, lens->GetColor(3));
    EXPECT_EQ(ZEB::eNoColorPlane, lens->GetColor(4));
    EXPECT_EQ(planes[1]->GetISample(), lens->GetSample(1u));
    EXPECT_EQ(planes[3]->GetISample(), lens->GetSample(local::eBlue));
    EXPECT_EQ(nullptr, lens->GetSample(4u));
    EXPECT_EQ(nullptr, lens->GetDecodedSample(0u)) << "a plain sample is not a bitmap";
    SampleMetadata const *found = nullptr;
    EXPECT_TRUE(lens->GetMetadataObject(SliceMetadata::m_Typename, &found)) << "the first plane's metadata";
    EXPECT_FALSE(lens->AddSample(planes[0]->GetISample(), local::eRed, 1234, false)) << "complete";

    // One reference is the test's, one the lens's. The refused adds above used planes 0 and 3, so
    // a count of 3 there would mean that a refusal kept a reference.
    for (auto &p : planes)
        EXPECT_EQ(2, CountOf(p));
    // Started afresh, so that it covers the lens's own releases and not those made by CountOf.
    releases = 0;
    lens->Release();
    EXPECT_EQ(4, releases) << "each plane released once";
    for (auto &p : planes)
        p->Release();
}

TEST(RCLensSample, GreyRgbAndRefusedFirstPlanes)
{
    Held<RCBitmap> bitmap(new RCBitmap(2, 2, 8, 0, 0));
    Held<RCLensSample> grey(new RCLensSample(1));
    EXPECT_TRUE(grey->AddSample(bitmap->GetISample(), local::eGray, 5, true));
    EXPECT_TRUE(grey->IsComplete());
    EXPECT_TRUE(grey->IsVadi());
    EXPECT_TRUE(grey->IsDecoded());
    EXPECT_EQ(bitmap->GetIBitmapSample(), grey->GetDecodedSample(local::eGray));
    EXPECT_EQ(bitmap->GetIBitmapSample(), grey->GetDecodedSample(0u));
    EXPECT_EQ(nullptr, grey->GetDecodedSample(local::eRGB));
    EXPECT_FALSE(grey->AddSample(bitmap->GetISample(), local::eRed, 5, true));

    Held<RCLensSample> rgb(new RCLensSample(1));
    EXPECT_TRUE(rgb->AddSample(bitmap->GetISample(), local::eRGB, 5, true));
    EXPECT_TRUE(rgb->IsRGB());
    EXPECT_TRUE(rgb->IsComplete());

    Held<RCLensSample> refused(new RCLensSample(1));
    EXPECT_FALSE(refused->AddSample(bitmap->GetISample(), static_cast<local::tagColorPlaneIdType>(7), 5, true));
    EXPECT_EQ(0, refused->NumSamples());
    // A refused first plane must leave nothing behind: had it fixed timecode 5, this add with 9
    // would fail.
    EXPECT_TRUE(refused->AddSample(bitmap->GetISample(), local::eGray, 9, true)) << "still not started";

    Held<RCLensSample> same(new RCLensSample(1));
    // Same bitmap, colour, timecode and flag as grey, so the two are equal though they are
    // different objects; rgb was filled like grey except for the colour.
    same->AddSample(bitmap->GetISample(), local::eGray, 5, true);
    EXPECT_TRUE(*grey.p == *same.p);
    EXPECT_TRUE(*grey.p != *rgb.p);
    EXPECT_TRUE(*grey.p != *refused.p) << "another timecode";
}

TEST(MetadataSamples, ValuesAndEmptyBuffers)
{
    Held<RCGPSSample> gps(new RCGPSSample(1, 2, 3, 4, 5, 6, 700));
    EXPECT_EQ(0u, gps->GetSampleSize());
    EXPECT_EQ(700u, gps->GetEndTime());
    EXPECT_EQ(0u, gps->GetStartTime());
    EXPECT_EQ(1, gps->GetLatitude());
    EXPECT_EQ(6, gps->GetMagVariation());
    Held<RCAttitudeSample> attitude(new RCAttitudeSample(10, 20, 30, 1));
    EXPECT_EQ(30, attitude->GetBank());
    Held<RCDateTimeSample> date(new RCDateTimeSample(12.5, 2));
    EXPECT_EQ(12.5, date->GetDateTime());
    ZEB::IPtr<ZEB::IUnknown> out;
    EXPECT_FALSE(attitude->QueryInterface(ZEB::IID_ISample, &out));
    EXPECT_EQ(attitude->GetISample(), out.get());
}

TEST(RCViewportPathSample, InterpolatesTheShortWayAcrossTheSeam)
{
    struct Case
    {
        // The difference end - start is turned by 360 if it passes 180 either way, then scaled by
        // the elapsed fraction: -170 - 170 = -340 becomes 20, and half of it added to 170 is 180.
        // The result is left as it falls, so the end of that path reads 190, not -170.
        float startH, startV, endH, endV;
        std::uint32_t t;
        double h, v;
    };
    // Path from 1000 ms to 2000 ms; width 60 to 100 and roll 0 to 10 ride along.
    Case const cases[] = {
        {170, 0, -170, 0, 1500, 180, 0},      // across +180: difference 20, not -340
        {-170, 0, 170, 0, 1500, -180, 0},     // across -180
        {-170, 0, 170, 0, 1250, -175, 0},     // not brought back into range
        {10, -80, 350, 80, 1500, 0, 0},       // both centres wrap
        {0, 0, 180, 0, 1500, 90, 0},          // exactly 180 stays as it is
        {0, 0, -180, 0, 1500, -90, 0},        // exactly -180 too
        {170, 5, -170, 15, 1000, 170, 5},     // at the start: the start coordinate
        {170, 5, -170, 15, 2000, 190, 15},    // at the end: the end one, the short way
    };
    for (Case const &c : cases) {
        SCOPED_TRACE(c.t);
        Held<RCViewportPathSample> s(
            new RCViewportPathSample(local::CViewportPath(c.startH, c.startV, 0, 60, c.endH, c.endV, 10, 100), 2000));
        s->SetStartTime(1000);
        EXPECT_EQ(0u, s->GetSampleSize());
        double h = -1, v = -1, r = -1, w = -1;
        ASSERT_TRUE(s->GetInterpolatedCoord(c.t, h, v, r, w));
        double const f = (c.t - 1000) / 1000.0;
        EXPECT_NEAR(c.h, h, 1e-4);
        EXPECT_NEAR(c.v, v, 1e-4);
        EXPECT_NEAR(10 * f, r, 1e-4);
        EXPECT_NEAR(60 + 40 * f, w, 1e-4);
    }
}

TEST(RCViewportPathSample, OutsideItsTimesAndEqualTimes)
{
    Held<RCViewportPathSample> s(new RCViewportPathSample(local::CViewportPath(170, 0, 0, 90, -170, 0, 0, 90), 2000));
    s->SetStartTime(1000);
    // Four different marks: a false return must leave all outputs as they were. 999 and 2001 are
    // each one past the range, whose ends themselves are valid.
    double h = 7, v = 8, r = 9, w = 10;
    EXPECT_FALSE(s->GetInterpolatedCoord(999, h, v, r, w));
    EXPECT_FALSE(s->GetInterpolatedCoord(2001, h, v, r, w));
    EXPECT_EQ(7, h);
    EXPECT_EQ(8, v);
    EXPECT_EQ(9, r);
    EXPECT_EQ(10, w);
    // Start and end equal: the start view rather than 0/0.
    s->SetStartTime(2000);
    ASSERT_TRUE(s->GetInterpolatedCoord(2000, h, v, r, w));
    EXPECT_EQ(170, h);
    EXPECT_EQ(90, w);
    ZEB::IPtr<ZEB::IUnknown> out;
    EXPECT_FALSE(s->QueryInterface(ZEB::IID_ISample, &out));
    EXPECT_EQ(s->GetISample(), out.get());
}

TEST(RCPartialDecodeHint, BoundsAndRegionTests)
{
    Held<RCPartialDecodeHint> hint(new RCPartialDecodeHint);
    std::uint32_t o1, o2, e2, e1;
    // The outputs come as both origins, then extent 2 before extent 1; AddRegion and TestRegion
    // take their values in the same order.
    hint->GetBoundingRegion(o1, o2, e2, e1);
    EXPECT_EQ(0xFFFFFFFFu, o1);
    EXPECT_EQ(0xFFFFFFFFu, o2);
    EXPECT_EQ(0u, e1);
    EXPECT_EQ(0u, e2);
    EXPECT_FALSE(hint->TestRegion(0, 0, 100, 100)) << "an empty hint matches nothing";

    // Covers 10 to 13 in the first coordinate and 20 to 24 in the second; the next region covers
    // 12 and 18 to 27. Together that is 10 to 13 and 18 to 27, so the bounds start at 10 and 18
    // with extents 4 and 10.
    hint->AddRegion(10, 20, 5, 4);
    hint->AddRegion(12, 18, 10, 1);
    hint->GetBoundingRegion(o1, o2, e2, e1);
    EXPECT_EQ(10u, o1);
    EXPECT_EQ(18u, o2);
    EXPECT_EQ(10u, e2);
    EXPECT_EQ(4u, e1);

    struct Case
    {
        std::uint32_t a1, a2, b2, b1;
        bool hit;
    } const cases[] = {
        {13, 24, 5, 3, true},    // shares only the corner pixel (13, 24) of the first region
        {12, 0, 19, 1, true},    // shares the edge pixel (12, 18) of the second
        {12, 0, 18, 1, false},   // ends one pixel before the second
        {0, 0, 20, 10, false},   // ends at first coordinate 9, one before both
        {14, 0, 100, 5, false},  // past both
        {12, 18, 0, 1, false},   // zero extent
    };
    for (Case const &c : cases)
        EXPECT_EQ(c.hit, hint->TestRegion(c.a1, c.a2, c.b2, c.b1)) << c.a1 << "," << c.a2 << "," << c.b2 << "," << c.b1;
    hint->AddRegion(0, 0, 0, 0);
    EXPECT_FALSE(hint->TestRegion(0, 0, 1, 1)) << "a zero-extent region never matches";
    hint->GetBoundingRegion(o1, o2, e2, e1);
    EXPECT_EQ(0u, o1) << "but it enters the bounds";
    RCPartialDecodeHint::HintRegion r = hint->getRegion(1);
    EXPECT_EQ(12u, r.origin1);
    EXPECT_EQ(1u, r.extent1);
    // Three regions are in, so 3 is one past the last index; the answer is an all-zero region
    // rather than an error. Joining the four fields with | gives 0 only if each is 0.
    r = hint->getRegion(3);
    EXPECT_EQ(0u, r.origin1 | r.origin2 | r.extent1 | r.extent2);
    EXPECT_EQ(3u, hint->getNumOfRegions());
}

TEST(SampleRequest, FieldsStatesAndAgeOfACopy)
{
    SampleRequest request(5, 12000, 3);
    EXPECT_EQ(5u, request.getStreamId());
    EXPECT_EQ(12000u, request.getRequestedTime());
    EXPECT_EQ(3, request.getAmount());
    EXPECT_TRUE(request.IsOpen());
    EXPECT_TRUE(request.unitsAreSamples());
    EXPECT_FALSE(request.deliverReverse());
    EXPECT_LT(request.Age(), 0.5f);
    EXPECT_GE(request.Age(), 0.0f);

    request.CancelRequest();
    EXPECT_FALSE(request.IsOpen());
    EXPECT_TRUE(request.IsCanceled());
    request.OpenRequest();
    EXPECT_TRUE(request.IsOpen());
    request.FillRequest();
    EXPECT_TRUE(request.IsFilled());
    request.setUnits(ZEB::ISampleRequest::eSeconds);
    EXPECT_TRUE(request.unitsAreSeconds());
    EXPECT_FALSE(request.unitsAreSamples());
    request.setDeliverInReverse(true);
    request.setStreamId(0xFFFFFFFFu);

    // Long enough to tell a copy that keeps the original's start, about 0.2 s old, from one that
    // starts anew at 0; 0.19 leaves room for rounding.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    SampleRequest copy(request);
    EXPECT_GE(copy.Age(), 0.19f) << "a copy is as old as its original";
    EXPECT_NEAR(request.Age(), copy.Age(), 0.05f);
    EXPECT_TRUE(copy.IsFilled());
    EXPECT_TRUE(copy.deliverReverse());
    EXPECT_EQ(0xFFFFFFFFu, copy.getStreamId());
    SampleRequest assigned(1, 1, 1);
    assigned = request;
    EXPECT_GE(assigned.Age(), 0.19f);
    EXPECT_EQ(12000u, assigned.getRequestedTime());
}

// A stream control that counts its references.
class CountingControl : public ZEB::IStreamControl
{
public:
    ZEB::ErrorPtr QueryInterface(ZEB::ZEB_GUID const &, ZEB::IPtr<ZEB::IUnknown> *) override { return {}; }
    std::uint32_t AddRef() const override { return ++m_count; }
    // Only counts down and deletes nothing, so the object can live on the stack and m_count can be
    // read after the last Release.
    std::uint32_t Release() const override { return --m_count; }
    operator ZEB::IUnknown *() override { return this; }
    ZEB::ErrorPtr DisableStream() override { return {}; }
    ZEB::ErrorPtr EnableStream(unsigned long) override { return {}; }
    ZEB::ErrorPtr RequestStreamData(boost::shared_ptr<ZEB::ISampleRequest>) override { return {}; }
    ZEB::ErrorPtr EnableStreamNoSeek() override { return {}; }
    ZEB::ErrorPtr ClearUndeliveredSampleQueue() override { return {}; }
    mutable std::uint32_t m_count = 1;
};

TEST(StreamHeader, CopiesOwnTheirBuffers)
{
    CountingControl control;
    auto *bitmapHeader = new BITMAPINFOHEADER{};
    bitmapHeader->biSize = 40;
    bitmapHeader->biWidth = 640;
    unsigned char codec[3] = {1, 2, 3};
    auto *header = new VideoStreamHeader(7, &control, "lens 1", ZEB::sLensSampleStream + "::extra", "rv", 480, 640,
                                         30.0f, 9, bitmapHeader, codec, 3, 60000, 5);
    codec[0] = 99;
    EXPECT_EQ(2u, control.m_count);
    EXPECT_EQ(1, header->getCodecHeader()[0]) << "the codec header is copied";
    EXPECT_EQ(bitmapHeader, header->getBitmapHeader()) << "the bitmap header is taken over";
    // A copy takes its own reference on the control and its own copies of both buffers, so
    // deleting one header must not touch the other's.
    auto *copy = new VideoStreamHeader(*header);
    EXPECT_EQ(3u, control.m_count);
    EXPECT_NE(header->getBitmapHeader(), copy->getBitmapHeader());
    EXPECT_NE(header->getCodecHeader(), copy->getCodecHeader());
    EXPECT_EQ(640, copy->getBitmapHeader()->biWidth);
    EXPECT_EQ(3, copy->getCodecHeaderSize());
    delete copy;
    EXPECT_EQ(640, header->getBitmapHeader()->biWidth) << "the original is intact";
    EXPECT_EQ(2u, control.m_count);
    EXPECT_EQ(7u, header->getStreamId());
    EXPECT_EQ(60000u, header->getEndTime());
    EXPECT_EQ("rv", header->getRendezvousName());
    EXPECT_EQ(nullptr, header->getControlFlags());
    delete header;
    EXPECT_EQ(1u, control.m_count);

    auto *flags = new std::map<std::string, bool>{{"a", true}};
    // Takes over flags and accepts a null control. Its copy gets a map of its own with the same
    // entries.
    ControlStreamHeader controlHeader(1, nullptr, "control", ZEB::sControl, "", flags, 0, 0);
    ControlStreamHeader controlCopy(controlHeader);
    ASSERT_NE(nullptr, controlCopy.getControlFlags());
    EXPECT_NE(flags, controlCopy.getControlFlags());
    EXPECT_TRUE(controlCopy.getControlFlags()->at("a"));

    SimpleVideoStreamHeader simple(2, nullptr, "s", ZEB::sUncompressedBitmap, 15.0f, 0, 0);
    EXPECT_EQ("", simple.getRendezvousName());
    // A size of 10 goes with a null codec pointer here; the size then reads 0, so it does not
    // promise bytes that are not there. The copy below has to cope with both null buffers.
    VideoStreamHeader noCodec(3, nullptr, "v", ZEB::sJpegVideo, "", 1, 1, 1.0f, 0, nullptr, nullptr, 10, 0, 0);
    EXPECT_EQ(0, noCodec.getCodecHeaderSize());
    VideoStreamHeader noCodecCopy(noCodec);
    EXPECT_EQ(nullptr, noCodecCopy.getBitmapHeader());
}

// The names are compared whole, spelling and case included. They serve as data to which a further
// part can be added after the separator, as the first VideoStreamHeader above does with ::extra.
TEST(StreamHeader, TypeNames)
{
    EXPECT_EQ("::", StreamHeader::getsTypenamePartSeparator());
    EXPECT_EQ("stream type: TestBitmap", StreamHeader::getsTestBitmap());
    EXPECT_EQ("stream type: uncompressed bitmap", StreamHeader::getsUncompressedBitmap());
    EXPECT_EQ("stream type: PAN format audiovideo", StreamHeader::getsPANAudioVideo());
    EXPECT_EQ("stream type: PAN format panoramic audiovideo", StreamHeader::getsPANPanoramicAudioVideo());
    EXPECT_EQ("stream type: Compressed audio", StreamHeader::getsAudio());
    EXPECT_EQ("stream type: control stream", StreamHeader::getsControl());
    EXPECT_EQ("stream type: slider control", StreamHeader::getsSliderControl());
    EXPECT_EQ("stream type: JPEG video", ZEB::sJpegVideo);
    EXPECT_EQ("stream type: JPEG Compresses Lens Sample", StreamHeader::getsLensSampleStream());
    EXPECT_EQ("stream type: Pass Through Sample", ZEB::sPassThroughSampleProcessor);
}

}  // namespace
