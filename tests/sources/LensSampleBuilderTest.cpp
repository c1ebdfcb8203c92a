// Lens samples built from planes as a source receives them, without a file: what is taken, what
// is stamped on the copy only, and which colour balance and lens each plane gets.
#include "sources/LensSampleBuilder.h"

#include "imaging/JPEGWrapper.h"
#include "playback/RCLensSample.h"
#include "tests/support/CameraRecording.h"

#include <gtest/gtest.h>

#include <vector>

using testsupport::Bytes;

namespace {

template <class M>
M const *Meta(RCSample &s)
{
    SampleMetadata const *m = nullptr;
    if (!s.GetMetadataObject(M::GetStaticTypeName(), &m))
        return nullptr;
    return static_cast<M const *>(m);
}

RCSample *Plane(RCLensSample &sample, local::tagColorPlaneIdType color)
{
    ZEB::ISample *plane = sample.GetSample(color);
    return plane ? static_cast<RCSample *>(plane->GetRCSample()) : nullptr;
}

Bytes Grey(int lens, unsigned short sliceWidth, unsigned short sliceHeight)
{
    testsupport::CameraPlaneSpec spec;
    spec.lens = lens;
    spec.sliceWidth = sliceWidth;
    spec.sliceHeight = sliceHeight;
    return testsupport::CameraPlane(spec, [](int x, int y) { return (x + y) & 0xFF; });
}

local::CameraJpegPlane Received(Bytes const &b, local::tagColorPlaneIdType color = local::eGray)
{
    return local::CameraJpegPlane{b.empty() ? nullptr : b.data(), static_cast<unsigned long>(b.size()), color};
}

}  // namespace

// Missing and headerless planes are left out; the first valid plane names the lens, is the one
// handed back for its header, and a header without a slice is stamped on the copy, never on
// the received bytes.
TEST(LensSampleBuilder, TakesValidPlanesAndStampsTheCopyOnly)
{
    local::LensSampleBuilder builder(4);
    Bytes const noSlice = Grey(3, 0, 0);
    ASSERT_FALSE(noSlice.empty());
    Bytes const received = noSlice;
    Bytes const junk(400, 0x5A);
    std::vector<local::CameraJpegPlane> planes = {Received(Bytes()), Received(junk), Received(noSlice)};

    local::LensSampleBuilder::Built built = builder.Build(1, 80, 120, planes);
    ASSERT_TRUE(built.sample);
    EXPECT_EQ(3, built.lens);
    EXPECT_TRUE(built.sample->IsComplete());
    EXPECT_EQ(1, built.sample->NumSamples());
    RCSample *plane = Plane(*built.sample, local::eGray);
    ASSERT_TRUE(plane);
    EXPECT_EQ(plane, built.first.get());
    EXPECT_EQ(120u, plane->GetEndTime());
    ASSERT_EQ(noSlice.size(), plane->GetSampleSize());
    EXPECT_NE(noSlice.data(), plane->GetSampleBuffer());
    EXPECT_EQ(received, noSlice);

    SliceMetadata const *slice = Meta<SliceMetadata>(*plane);
    ASSERT_TRUE(slice);
    EXPECT_EQ(64u, slice->GetWidth());
    EXPECT_EQ(48u, slice->GetHeight());
    unsigned short x = 1, y = 1, w = 0, h = 0;
    local::CJPEGWrapper(plane->GetSampleBuffer(), plane->GetSampleSize()).GetSliceInfo(&x, &y, &w, &h);
    EXPECT_EQ(0, x);
    EXPECT_EQ(0, y);
    EXPECT_EQ(64, w);
    EXPECT_EQ(48, h);

    // A lens past the builder's count is not stamped; nothing valid hands back no first plane.
    Bytes const beyond = Grey(7, 0, 0);
    built = builder.Build(2, 80, 120, {Received(beyond)});
    ASSERT_TRUE(built.sample->GetSample(local::eGray));
    slice = Meta<SliceMetadata>(*Plane(*built.sample, local::eGray));
    ASSERT_TRUE(slice);
    EXPECT_EQ(0u, slice->GetWidth());
    built = builder.Build(2, 80, 120, {Received(junk), Received(Bytes())});
    EXPECT_FALSE(built.first);
    EXPECT_EQ(2, built.lens);
    EXPECT_EQ(0, built.sample->NumSamples());
}

// Each plane gets its lens's balance once the balance's time is reached, an empty one before
// and for other lenses; a newer balance replaces the older.
TEST(LensSampleBuilder, ColourBalanceByLensFromItsTimeOn)
{
    local::LensSampleBuilder builder(4);
    builder.SetColorBalance(2, 100, ColorBalanceMetadata(11, 22));
    Bytes const lens2 = Grey(2, 64, 48), lens1 = Grey(1, 64, 48);
    struct Case
    {
        Bytes const *plane;
        std::uint32_t time;
        std::uint32_t base, range;
    } const cases[] = {{&lens2, 99, 0, 0}, {&lens2, 100, 11, 22}, {&lens2, 500, 11, 22}, {&lens1, 500, 0, 0}};
    for (Case const &c : cases) {
        local::LensSampleBuilder::Built built = builder.Build(0, c.time, c.time + 40, {Received(*c.plane)});
        ASSERT_TRUE(built.first) << c.time;
        ColorBalanceMetadata const *balance = Meta<ColorBalanceMetadata>(*built.first);
        ASSERT_TRUE(balance) << c.time;
        EXPECT_EQ(c.base, balance->GetBase()) << c.time;
        EXPECT_EQ(c.range, balance->GetRange()) << c.time;
    }
    builder.SetColorBalance(2, 600, ColorBalanceMetadata(33, 44));
    EXPECT_EQ(0u, Meta<ColorBalanceMetadata>(*builder.Build(0, 500, 540, {Received(lens2)}).first)->GetBase());
}
