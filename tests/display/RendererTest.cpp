/*
 * Drives the display renderer without a screen and reads the results back through getters, the
 * list of recorded uploads or a written bitmap file. Lens images take a fixed path:
 * GetStreamRenderer gives the renderer of a site, UpdateSample hands it an image, and Paint turns
 * that image into a recorded upload. Overlays come into being through UpdateViewPortSample and are
 * kept in paint order. The view tests set angles or a viewport size and check the limited or
 * derived values. Each test builds its own renderer, so no state passes from one to the next.
 */
#include "display/render/headless/HeadlessDisplayRenderer.h"

#include "DisplayTestSupport.h"
#include "playback/MetadataSamples.h"
#include "playback/RCBitmap.h"
#include "playback/RCInteractivitySample.h"
#include "playback/RCLensSample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using local::HeadlessDisplayRenderer;
using local::HeadlessUpload;
using namespace displaytest;

namespace {

// Heading wraps by whole turns, while pitch and field of view stop at their limits: 725 - 2 * 360
// gives 5, a pitch of 95 becomes 90 and a view of 200 degrees becomes 179.9. Both 0 and 360 come
// back as they went in, so a full turn is not folded to 0.
TEST(AbsDisplayRenderer, HeadingPitchAndFieldOfViewLimits)
{
    struct Case {
        float heading, pitch, hfov;
        float wantHeading, wantPitch, wantHfov;
    } const cases[] = {
        {-30.0f, 0.0f, 90.0f, 330.0f, 0.0f, 90.0f},
        {725.0f, 0.0f, 90.0f, 5.0f, 0.0f, 90.0f},
        {360.0f, 0.0f, 90.0f, 360.0f, 0.0f, 90.0f},
        {0.0f, 95.0f, 90.0f, 0.0f, 90.0f, 90.0f},
        {0.0f, -95.0f, 90.0f, 0.0f, -90.0f, 90.0f},
        {0.0f, 0.0f, 0.5f, 0.0f, 0.0f, 1.0f},
        {0.0f, 0.0f, 200.0f, 0.0f, 0.0f, 179.9f},
        {0.0f, 0.0f, 179.95f, 0.0f, 0.0f, 179.9f},
    };
    for (auto const &c : cases) {
        HeadlessDisplayRenderer r;
        // The bank of 7 accompanies every row and must come back unchanged, so limiting the other
        // angles may not disturb it.
        r.setHeadingPitchBankFieldofview(c.heading, c.pitch, 7.0f, c.hfov, c.hfov, 0.0f, 0.0f, false);
        float h, p, b, hf, vf, x, y;
        r.getHeadingPitchBankFieldofview(h, p, b, hf, vf, x, y);
        EXPECT_NEAR(c.wantHeading, h, 1e-3) << c.heading;
        EXPECT_FLOAT_EQ(c.wantPitch, p) << c.pitch;
        EXPECT_FLOAT_EQ(7.0f, b);
        EXPECT_NEAR(c.wantHfov, hf, 1e-4) << c.hfov;
    }
}

// The vertical angle follows from the horizontal one through the tangent of the half angle: with
// 90 degrees across and an aspect of 2, 2 * atan(tan(45) / 2) is 53.13 degrees. Simply halving 90
// would give 45.
TEST(AbsDisplayRenderer, AspectRuleAndResize)
{
    HeadlessDisplayRenderer r;
    r.setFieldOfViewAspectRatio(2.0f);
    float h, v;
    r.getFieldOfView(h, v);
    EXPECT_FLOAT_EQ(90.0f, h);
    EXPECT_NEAR(53.13, v, 0.01);

    // A zero height is taken as 1: the aspect becomes the width.
    r.ReSize(640, 0);
    EXPECT_EQ(640, r.ViewportWidth());
    EXPECT_EQ(1, r.ViewportHeight());
    EXPECT_FLOAT_EQ(640.0f, r.GetAspect());

    // 400 / 200 restores the aspect of 2 after the extreme 640, and the same 53.13 returns. The
    // horizontal angle is the one kept over a resize; the vertical one is worked out anew.
    r.ReSize(400, 200);
    r.getFieldOfView(h, v);
    EXPECT_FLOAT_EQ(90.0f, h);
    EXPECT_NEAR(53.13, v, 0.01);

    // An unchanged field of view without force leaves the view alone.
    r.setFieldOfView(60.0f, 60.0f);
    // A view of 60 by 60 does not fit an aspect of 2, which would need about 32.2 degrees of
    // height. The vertical angle staying at 60 therefore proves that nothing was recalculated.
    r.setFieldOfViewHorizontalPreserveAspect(60.0f, false);
    r.getFieldOfView(h, v);
    EXPECT_FLOAT_EQ(60.0f, v);
}

TEST(AbsDisplayRenderer, ClientLimitsTheTranslation)
{
    // Keeps the angles it is called with and limits the translation by writing through the
    // references: x to at most 0.25, y to at least -0.25.
    struct Limiter : local::AbsDisplayRendererClient {
        float seenH = 0, seenV = 0;
        void setAndLimitXYTranslation(float hfov, float vfov, float &x, float &y) override
        {
            seenH = hfov;
            seenV = vfov;
            x = std::fmin(x, 0.25f);
            y = std::fmax(y, -0.25f);
        }
    } limiter;
    // Declared after the limiter, so it is destroyed first and its client pointer stays valid for
    // its whole life.
    HeadlessDisplayRenderer r;
    r.SetAbsDRCPtr(&limiter);
    // The horizontal angle of 300 is out of range on purpose. The client must see 179.9, which
    // means the angles are limited before the client is asked about the translation.
    r.setHeadingPitchBankFieldofview(10, 20, 0, 300, 45, 0.9f, -0.9f, false);
    float h, p, b, hf, vf, x, y;
    r.getHeadingPitchBankFieldofview(h, p, b, hf, vf, x, y);
    EXPECT_FLOAT_EQ(179.9f, limiter.seenH);
    EXPECT_FLOAT_EQ(45.0f, limiter.seenV);
    EXPECT_FLOAT_EQ(0.25f, x);
    EXPECT_FLOAT_EQ(-0.25f, y);

    // The raw view reports the azimuth within -180..180.
    r.setHeading(270.0f);
    // A heading of 270 reads as 270 - 360 = -90 here. The pitch of 20 is still the one set before,
    // since setHeading changes the heading alone.
    r.getRawHeadingPitchBankFieldofview(h, p, b, hf, vf, x, y);
    EXPECT_FLOAT_EQ(-90.0f, h);
    EXPECT_FLOAT_EQ(20.0f, p);
}

TEST(AbsDisplayRenderer, LensImagesUploadOnPaintOncePerNewSample)
{
    HeadlessDisplayRenderer r;
    Geometry geometry(0);
    // The first two numbers are the start and end time, the next two the width and height; all
    // four are found again in the upload below.
    Counted<RCLensSample> first(MakeRGBLensSample(100, 200, 8, 6, 0x10));
    // Incomplete samples get no renderer.
    Counted<RCLensSample> empty(new RCLensSample(5));
    EXPECT_FALSE(r.GetStreamRenderer(0, empty.get(), geometry.get()));

    auto lens = r.GetStreamRenderer(0, first.get(), geometry.get());
    ASSERT_TRUE(lens);
    lens->UpdateSample(first.get(), geometry.get(), 150);
    lens->UpdateSample(first.get(), geometry.get(), 160); // the same sample again: no new upload
    r.LensUpdated(0);
    EXPECT_TRUE(r.IsLensUpdated(0));
    r.Paint();
    // The second pass finds no new image. It still counts as a painted frame, hence one upload but
    // two frames.
    r.Paint();
    std::vector<HeadlessUpload> uploads = r.Uploads();
    ASSERT_EQ(1u, uploads.size());
    EXPECT_EQ(0u, uploads[0].site);
    // The time belongs to the first UpdateSample. The repeat at 160 with the same sample did not
    // replace it.
    EXPECT_EQ(150u, uploads[0].time);
    EXPECT_EQ(100u, uploads[0].startTime);
    EXPECT_EQ(200u, uploads[0].endTime);
    EXPECT_EQ(8u, uploads[0].width);
    EXPECT_EQ(6u, uploads[0].height);
    EXPECT_EQ(24u, uploads[0].bitsPerPixel);
    EXPECT_EQ(geometry.get()->getNumberOfPolygons(), uploads[0].polygons);
    EXPECT_EQ(2u, r.FramesPainted());
    r.ClearLensUpdated();
    EXPECT_FALSE(r.IsLensUpdated(0));

    // The same renderer takes the next compatible image of the site.
    Counted<RCLensSample> second(MakeRGBLensSample(200, 300, 8, 6, 0x20));
    // Same size and pixel layout, so the existing renderer is kept and only its image changes; the
    // times play no part in the match.
    EXPECT_EQ(lens, r.GetStreamRenderer(0, second.get(), geometry.get()));
    lens->UpdateSample(second.get(), geometry.get(), 250);
    r.Paint();
    HeadlessUpload last;
    ASSERT_TRUE(r.LastUpload(0, last));
    EXPECT_EQ(250u, last.time);
    // Site 3 was never given a renderer, so there is no upload to find.
    EXPECT_FALSE(r.LastUpload(3, last));

    // Dropping the image uploads nothing; marking dirty uploads the held image again.
    EXPECT_FALSE(r.SetLensDirty(4));
    // The third upload is the image of time 250 once more. Site 4 has no renderer, so marking it
    // fails.
    EXPECT_TRUE(r.SetLensDirty(0));
    r.Paint();
    EXPECT_EQ(3u, r.Uploads().size());
    // After this the renderer holds no image, so the next pass leaves the count at 3.
    lens->RefreshSample();
    r.Paint();
    EXPECT_EQ(3u, r.Uploads().size());
    EXPECT_FALSE(r.WriteLensImage(0, "/nonexistent/x.bmp"));
}

TEST(AbsDisplayRenderer, ChangedDrawOrderOrLayoutReplacesTheLensRenderer)
{
    HeadlessDisplayRenderer r;
    Geometry geometry(1);
    Counted<RCLensSample> rgb(MakeRGBLensSample(0, 10, 4, 4, 1));
    auto first = r.GetStreamRenderer(1, rgb.get(), geometry.get());
    ASSERT_TRUE(first);
    EXPECT_EQ(first, r.FindStreamRenderer(1));

    // The geometry is changed after the first renderer was made from it. A new renderer must
    // follow, because the order is compared again at each GetStreamRenderer call.
    geometry.get()->setDrawOrder(geometry.get()->getDrawOrder() + 1);
    auto second = r.GetStreamRenderer(1, rgb.get(), geometry.get());
    ASSERT_TRUE(second);
    EXPECT_NE(first, second);
    EXPECT_EQ(geometry.get()->getDrawOrder(), second->GetDrawOrder());

    // Size and times equal those of the colour sample; the pixel layout alone forces the change.
    Counted<RCLensSample> grey(MakeGreyLensSample(0, 10, 4, 4, 1));
    auto third = r.GetStreamRenderer(1, grey.get(), geometry.get());
    EXPECT_NE(second, third);
    // A replacement takes the place of the old renderer, so the site is listed once after three
    // renderers.
    EXPECT_EQ(std::vector<unsigned>{1}, r.GetListOfStreams());

    r.ClearAll();
    EXPECT_FALSE(r.FindStreamRenderer(1));
    EXPECT_TRUE(r.GetListOfStreams().empty());
}

TEST(AbsDisplayRenderer, OverlaysByKindOrderAndHitTest)
{
    HeadlessDisplayRenderer r;
    Counted<RCSample> gps(new RCGPSSample(1, 2, 3, 4, 5, 6, 100));
    Counted<RCSample> attitude(new RCAttitudeSample(10, 20, 30, 100));
    Counted<RCSample> plain(new RCSample(0, 100));

    r.UpdateViewPortSample("gps", nullptr, gps.get(), 0, 0, 0, 100);
    r.UpdateViewPortSample("attitude", nullptr, attitude.get(), 0, 0, 0, 100);
    r.UpdateViewPortSample("gps2", nullptr, gps.get(), 0, 0, 0, 100);
    // The type of the sample decides the kind of overlay, not the name. A plain RCSample and a
    // null one fit no kind and create nothing, so neither name appears in the list.
    r.UpdateViewPortSample("bogus", nullptr, plain.get(), 0, 0, 0, 100);
    r.UpdateViewPortSample("none", nullptr, nullptr, 0, 0, 0, 100);

    std::vector<std::string> names;
    for (auto const &o : r.GetOverlays())
        names.push_back(o->GetName());
    // Equal orders keep creation order; the attitude overlay paints last.
    EXPECT_EQ((std::vector<std::string>{"gps", "gps2", "attitude"}), names);

    // The raw pointer lives on the reference held in the renderer's list. It must not be used once
    // the overlay has been removed.
    auto *gpsOverlay = dynamic_cast<local::HeadlessOverlayRenderer *>(r.FindViewPortOverlayRender("gps").get());
    ASSERT_NE(nullptr, gpsOverlay);
    EXPECT_EQ(local::eGPSOverlay, gpsOverlay->Kind());
    EXPECT_TRUE(gpsOverlay->HasSample());
    // Takes away the sample but leaves the overlay in place, so gps still counts among the two
    // left after gps2 is removed.
    r.ClearViewportSample("gps");
    EXPECT_FALSE(gpsOverlay->HasSample());
    auto *att = dynamic_cast<local::HeadlessOverlayRenderer *>(r.FindViewPortOverlayRender("attitude").get());
    ASSERT_NE(nullptr, att);
    EXPECT_EQ(local::eAttitudeOverlay, att->Kind());
    EXPECT_EQ(0xFFFFFFFFul, att->GetPaintOrder());

    r.Paint();
    EXPECT_EQ(1u, att->PaintCount());
    r.RemoveViewPortOverlayRenderer("gps2");
    EXPECT_EQ(2u, r.GetOverlays().size());

    // A figure in viewport space paints on top of everything.
    local::CInteractivity figure;
    figure.SetCoordinateSpace(local::CInteractivity::eViewport);
    Counted<RCSample> viewFigure(new local::RCInteractivitySample(0, 100, figure));
    r.UpdateViewPortSample("figure", nullptr, viewFigure.get(), 0, 0, 0, 100);
    auto overlay = r.FindViewPortOverlayRender("figure");
    ASSERT_TRUE(overlay);
    EXPECT_EQ(0xFFFFFFFFul, overlay->GetPaintOrder());
    EXPECT_EQ(0xFFFFFFFFul, static_cast<local::RCInteractivitySample *>(viewFigure.get())->GetDrawOrder());
    // The attitude overlay has the same highest order. The figure comes last because it was
    // created later.
    EXPECT_EQ("figure", r.GetOverlays().back()->GetName());

    bool hit = false;
    EXPECT_FALSE(r.InteractivityHit(1, 1, hit));
}

TEST(AbsDisplayRenderer, AttitudeSetsTheHorizonWhileHorizonModeIsOn)
{
    HeadlessDisplayRenderer r;
    Counted<RCSample> attitude(new RCAttitudeSample(10, 20, 30, 100));
    r.UpdateViewPortControl("attitude", nullptr, attitude.get(), 100);
    float h, p, b;
    r.GetHorizon(h, p, b);
    EXPECT_FLOAT_EQ(10.0f, h);
    EXPECT_FLOAT_EQ(20.0f, p);
    EXPECT_FLOAT_EQ(30.0f, b);
    r.EnableHorizonMode(false);
    r.GetHorizon(h, p, b);
    EXPECT_FLOAT_EQ(0.0f, h);
    Counted<RCSample> later(new RCAttitudeSample(1, 2, 3, 200));
    // Arrives while the mode is off, so the horizon stays at 0. Its heading of 1 appears once the
    // mode is on again: the sample is remembered, only its use is held back.
    r.UpdateViewPortControl("attitude", nullptr, later.get(), 200);
    r.GetHorizon(h, p, b);
    EXPECT_FLOAT_EQ(0.0f, h);
    r.EnableHorizonMode(true);
    r.GetHorizon(h, p, b);
    EXPECT_FLOAT_EQ(1.0f, h);
}

// A .bmp file from a 3 x 2 24-bit picture, checked byte by byte: 54-byte header, rows of 12
// bytes (9 + 3 padding), bottom row first.
TEST(HeadlessDisplayRenderer, WritesLensImagesAsBmp)
{
    HeadlessDisplayRenderer r;
    Geometry geometry(2);
    Counted<RCLensSample> sample(MakeRGBLensSample(0, 10, 3, 2, 0));
    // The packed 24-bit picture lies under plane id 4; the Bayer test below fills ids 0 to 3
    // instead.
    RCBitmap *plane = static_cast<RCBitmap *>(sample.get()->GetDecodedSample(local::tagColorPlaneIdType(4))->GetRCSample());
    unsigned char *px = plane->GetSampleBuffer();
    // Rows in memory may be longer than the 9 bytes of pixels, so addresses go by this length.
    std::uint32_t const row = plane->GetRowBytes();
    for (unsigned y = 0; y < 2; ++y)
        for (unsigned x = 0; x < 9; ++x)
            px[y * row + x] = static_cast<unsigned char>(10 * y + x);
    auto lens = r.GetStreamRenderer(2, sample.get(), geometry.get());
    ASSERT_TRUE(lens);
    lens->UpdateSample(sample.get(), geometry.get(), 0);

    std::string path = ScratchPath("lens2.bmp");
    ASSERT_TRUE(r.WriteLensImage(2, path));
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(54u + 24u, bytes.size());
    EXPECT_EQ('B', bytes[0]);
    EXPECT_EQ('M', bytes[1]);
    // The header numbers are little-endian and below 256 here, so checking the lowest byte of each
    // is enough. The file size is 54 + 2 * 12 = 78.
    EXPECT_EQ(78u, bytes[2]);
    EXPECT_EQ(54u, bytes[10]);
    EXPECT_EQ(40u, bytes[14]);
    EXPECT_EQ(3u, bytes[18]);
    EXPECT_EQ(2u, bytes[22]);
    EXPECT_EQ(1u, bytes[26]);
    EXPECT_EQ(24u, bytes[28]);
    EXPECT_EQ(24u, bytes[34]);
    for (unsigned x = 0; x < 9; ++x) {
        EXPECT_EQ(10 + x, bytes[54 + x]) << x;      // second row first
        EXPECT_EQ(x, bytes[54 + 12 + x]) << x;
    }
    // The first padding byte after the 9 pixel bytes must be zero.
    EXPECT_EQ(0u, bytes[54 + 9]);
    std::remove(path.c_str());
    EXPECT_FALSE(r.WriteLensImage(5, path));
}

// A Bayer lens is written as the colour image of its four planes (red, green 1, green 2, blue),
// twice their size, not as its first plane.
TEST(HeadlessDisplayRenderer, WritesBayerLensImagesInColour)
{
    struct Row {
        const char *name;
        unsigned lastPlaneWidth;
        bool written;
    } const rows[] = {{"four planes of one size", 4, true}, {"one plane narrower", 3, false}};
    for (Row const &row : rows) {
        HeadlessDisplayRenderer r;
        Geometry geometry(1);
        Counted<RCLensSample> sample(new RCLensSample(10));
        unsigned char const level[4] = {200, 100, 60, 20};
        for (int id = 0; id < 4; ++id) {
            // Height comes before width: each plane is 3 rows of 4 pixels, which gives the 8 x 6
            // picture checked below.
            RCBitmap *bitmap = new RCBitmap(3, id == 3 ? row.lastPlaneWidth : 4, 8, 10, 0);
            std::memset(bitmap->GetSampleBuffer(), level[id], bitmap->GetSampleSize());
            ASSERT_TRUE(sample.get()->AddSample(bitmap->GetISample(), local::tagColorPlaneIdType(id), 10, true));
            // The lens sample holds the bitmap from here on, and the test gives up its own
            // reference.
            bitmap->Release();
        }
        // Holds for the row with the narrow plane too. That mismatch stops the writing of the
        // file, not the making of the renderer.
        ASSERT_TRUE(sample.get()->Is4Plane());
        auto lens = r.GetStreamRenderer(1, sample.get(), geometry.get());
        ASSERT_TRUE(lens) << row.name;
        lens->UpdateSample(sample.get(), geometry.get(), 0);
        std::string const path = ScratchPath("bayer.bmp");
        // Removes what an earlier run may have left, so the bytes read below come from this write.
        std::remove(path.c_str());
        ASSERT_EQ(row.written, r.WriteLensImage(1, path)) << row.name;
        if (!row.written)
            continue;
        std::ifstream in(path, std::ios::binary);
        std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_EQ(54u + 6u * 24u, bytes.size()); // 8 x 6, rows of 24 bytes
        EXPECT_EQ(8u, bytes[18]);
        EXPECT_EQ(6u, bytes[22]);
        EXPECT_EQ(24u, bytes[28]);
        // Rows of 8 * 3 = 24 bytes need no padding, so steps of 3 meet every pixel. The green
        // value is (100 + 60) / 2 = 80.
        for (std::size_t i = 54; i < bytes.size(); i += 3) {
            EXPECT_EQ(20u, bytes[i]) << i;      // blue
            EXPECT_EQ(80u, bytes[i + 1]) << i;  // mean of the greens
            EXPECT_EQ(200u, bytes[i + 2]) << i; // red
        }
        std::remove(path.c_str());
    }
}

}  // namespace
