// Figures and overlays drawn through the Direct3D renderer on an off-screen window and read back;
// positions are worked out from the view's own definition, not from golden pictures.
#include "DXRendererSupport.h"
#include "FigureSupport.h"
#include "display/render/d3d/InteractivityRenderer.h"
#include "display/render/d3d/Overlays.h"
#include "playback/MetadataSamples.h"

#include <cmath>

using namespace dxtest;
using figtest::FakeClient;
using figtest::Record;

namespace {

// The limits leave room for blended edges: red at half strength over the grey view is about (191,
// 64, 64) and still counts, while the plain grey of 128 does not.
bool Reddish(std::uint32_t p) { return Channel(p, 16) > 150 && Channel(p, 8) < 90 && Channel(p, 0) < 90; }
// The colour expected where nothing is painted: 128 in each channel, give or take 2.
bool Grey(std::uint32_t p)
{
    return std::abs(Channel(p, 16) - 128) <= 2 && std::abs(Channel(p, 8) - 128) <= 2 && std::abs(Channel(p, 0) - 128) <= 2;
}

class Figures : public DXFixture
{
protected:
    // A skip here returns before the view is set, and GoogleTest then leaves out the test body, so
    // the tests can take a started renderer for granted.
    void SetUp() override
    {
        DXFixture::SetUp();
        if (!Start())
            GTEST_SKIP() << "no OpenGL here";
        // Looking straight ahead with 90 degrees both ways makes the tangent of the half angle 1,
        // which is why Project needs no scale factor.
        renderer->setHeadingPitchBankFieldofview(0, 0, 0, 90, 90, 0, 0, false);
    }

    // Gives up the caller's reference after the update. A test that uses the sample again must
    // call AddRef before this.
    void Show(std::string const &name, local::RCInteractivitySample *sample, unsigned time)
    {
        renderer->UpdateViewPortSample(name, &client, sample, sample->GetDrawOrder(), 0, 0, time);
        sample->Release();
    }

    // Where a direction shows in the straight-ahead view (hfov = vfov = 90).
    local::FPoint Project(local::CartesianVector const &d) const
    {
        // Only ratios to z count, so the direction need not have unit length, but z must be
        // positive. (0, 0, 1) lands in the middle and x = z on the right edge; y is turned round
        // because pixel rows grow downwards.
        return local::FPoint(float(width / 2.0 * (1 + d.xComponent() / d.zComponent())),
                             float(height / 2.0 * (1 - d.yComponent() / d.zComponent())));
    }

    // Tests a square of pixels around p, 3 x 3 for radius 1 and a single one for radius 0. Pixels
    // off the picture are passed over, so an area wholly outside gives false.
    bool AnyNear(std::vector<std::uint32_t> const &px, local::FPoint p, bool (*test)(std::uint32_t), int radius = 1)
    {
        for (int dy = -radius; dy <= radius; ++dy)
            for (int dx = -radius; dx <= radius; ++dx) {
                int const x = int(std::floor(p.x())) + dx, y = int(std::floor(p.y())) + dy;
                if (x >= 0 && y >= 0 && x < int(width) && y < int(height) && test(px[y * width + x]))
                    return true;
            }
        return false;
    }

    FakeClient client;
};

}  // namespace

TEST_F(Figures, SphericalRectangleBorderLiesWhereTheViewProjectsIt)
{
    Record r;
    r.start = r.end = local::CInteractivity::CCoord(20, 10, 20, 16, 0);
    local::RCInteractivitySample *sample = r.Sample();
    // Show releases one reference and the sample is handed over again further down, so the test
    // keeps one of its own.
    sample->AddRef();
    Show("figures", sample, 500);
    std::vector<std::uint32_t> const px = Frame();
    ASSERT_FALSE(px.empty());

    boost::shared_ptr<local::SphericalPolygon> const poly = r.start.GetSphericalPoly();
    local::CartesianVector corner[4];
    for (unsigned i = 0; i < 4; ++i)
        corner[i] = local::CartesianVector(poly->GetCartesianPoint(i));
    // Pitch comes first here and heading second, the reverse of the CCoord above.
    local::CartesianVector const centre(local::SphericalVector(local::RadianAngle(local::DegreeAngle(10.0)),
                                                               local::RadianAngle(local::DegreeAngle(20.0))));
    local::FPoint const c = Project(centre);
    EXPECT_TRUE(Grey(px[int(c.y()) * width + int(c.x())])) << "the inside is not filled";
    for (unsigned i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        for (float f : {0.25f, 0.5f, 0.75f}) {
            // A point on the straight chord between two corners projects onto the great-circle arc
            // between them, since both lie in one plane through the eye. So no normalising is
            // needed before Project.
            local::CartesianVector const on = corner[i].scalarProduct(1 - f).sum(corner[(i + 1) % 4].scalarProduct(f));
            local::FPoint const p = Project(on);
            EXPECT_TRUE(AnyNear(px, p, Reddish)) << p.x() << "," << p.y();
            // Four pixels towards the centre the view is untouched.
            float const dx = c.x() - p.x(), dy = c.y() - p.y(), l = std::sqrt(dx * dx + dy * dy);
            local::FPoint const in(p.x() + 4 * dx / l, p.y() + 4 * dy / l);
            // Radius 0 looks at this one pixel; a wider square would reach back towards the line.
            EXPECT_FALSE(AnyNear(px, in, Reddish, 0)) << in.x() << "," << in.y();
        }
    }

    // The same record at a time outside its range is not painted, though its figures stay.
    renderer->UpdateViewPortSample("figures", &client, sample, sample->GetDrawOrder(), 0, 0, 2000);
    sample->Release();
    std::vector<std::uint32_t> const later = Frame();
    EXPECT_EQ(0, std::count_if(later.begin(), later.end(), Reddish));
    auto overlay = boost::dynamic_pointer_cast<local::CInteractivityRenderer>(renderer->FindViewPortOverlayRender("figures"));
    ASSERT_TRUE(overlay);
    // Being out of range only stops the painting; the overlay must keep its figures for when the
    // time comes back into range.
    EXPECT_EQ(2u, overlay->GetFigures().size());
}

TEST_F(Figures, ViewportImageCoversItsThousandths)
{
    Record r;
    r.space = local::CInteractivity::eViewport;
    r.picture = local::GUID::CGUID::generate();
    // Stored before Show, so that the bytes are there whenever the texture asks the client for
    // them.
    client.files[r.picture.string()] = figtest::SolidBmp(8, 8, 0x0000FF);
    // Centre (250, 750), 100 x 50 thousandths of the width: 16 x 8 pixels around (40, 90).
    r.start = r.end = local::CInteractivity::CCoord(250, 750, 100, 50, 0);
    Show("viewport", r.Sample(), 500);
    std::vector<std::uint32_t> const px = Frame();
    ASSERT_FALSE(px.empty());
    int wrong = 0;
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x) {
            std::uint32_t const p = px[y * width + x];
            // The ranges are half open: 40 - 8 = 32 up to 48 across, and 90 - 4 = 86 up to 94
            // down.
            bool const inside = x >= 32 && x < 48 && y >= 86 && y < 94;
            bool const blue = Channel(p, 0) > 250 && Channel(p, 16) < 5 && Channel(p, 8) < 5;
            if (inside != blue && !(inside ? Grey(p) : false))
                ++wrong;
            if (inside && !blue)
                ++wrong;
        }
    // Zero means that every pixel in the box is blue and none outside it is.
    EXPECT_EQ(0, wrong);
}

TEST_F(Figures, EditBorderIsDashedAndHalfTransparent)
{
    Record r;
    // The record has no outline of its own, so the lit pixels found below belong to the edit
    // border.
    r.figure = local::CInteractivity::eNoOutline;
    r.start = r.end = local::CInteractivity::CCoord(0, 0, 40, 30, 0);
    Show("edit interactivity", r.Sample(), 500);
    std::vector<std::uint32_t> const px = Frame();
    ASSERT_FALSE(px.empty());
    boost::shared_ptr<local::SphericalPolygon> const poly = r.start.GetSphericalPoly();
    local::CartesianVector const a(poly->GetCartesianPoint(3)), b(poly->GetCartesianPoint(2));
    // Along the top edge: white at alpha 180 over grey (180 + 75 * 128 / 255 = 218), and gaps.
    int runs = 0, lit = 0, gaps = 0;
    // Starts as a gap, so the first dash counts as a change too.
    bool last = false;
    for (int i = 0; i <= 200; ++i) {
        // Runs from 0.05 to 0.95 of the edge, clear of the corners, where the side borders would
        // add light of their own.
        float const f = 0.05f + 0.9f * i / 200;
        local::FPoint const p = Project(a.scalarProduct(1 - f).sum(b.scalarProduct(f)));
        int best = 0;
        // The line is thin and its projected row is rounded, so the brightest of five rows in the
        // column decides.
        for (int dy = -2; dy <= 2; ++dy) {
            int const y = int(p.y()) + dy;
            if (y >= 0 && y < int(height))
                best = std::max(best, Channel(px[y * width + int(p.x())], 8));
        }
        // 200 lies between the 128 of a gap and the 218 of a dash.
        bool const on = best > 200;
        if (on) {
            ++lit;
            EXPECT_NEAR(218, best, 4);
        } else {
            EXPECT_NEAR(128, best, 3);
            ++gaps;
        }
        if (on != last)
            ++runs;
        last = on;
    }
    EXPECT_GT(lit, 40);
    EXPECT_GT(gaps, 40);
    // Changes are counted both ways, so six of them mean three dashes with gaps between.
    EXPECT_GE(runs, 6) << "dashes, not a solid line";
}

TEST_F(Figures, FrameRateTextIsDrawnInsideItsFigure)
{
    renderer->ToggleDisplayDebugOverlays();
    // A rate needs the interval between two paints, so the picture that is checked is the second.
    Frame();
    std::vector<std::uint32_t> const px = Frame();
    auto overlay = boost::dynamic_pointer_cast<local::CInteractivityRenderer>(renderer->FindViewPortOverlayRender("FPSOverlay"));
    ASSERT_TRUE(overlay);
    auto figures = overlay->GetFigures();
    ASSERT_EQ(1u, figures.size());
    auto text = boost::dynamic_pointer_cast<local::CViewText>(figures.front());
    ASSERT_TRUE(text);
    EXPECT_EQ(0u, text->GetText().find("fps "));
    // Centred on (200, 100) thousandths: (32, 12); the digits may change from frame to frame.
    float const pw = text->GetPixelWidth(), ph = text->GetPixelHeight();
    EXPECT_GT(pw, 40);
    int lit = 0, outside = 0;
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x)
            if (Reddish(px[y * width + x])) {
                ++lit;
                // Measured from the pixel's centre, with two pixels of room for soft edges. For a
                // width of 60, column 63 (31.5 away) is still inside and column 65 (33.5 away) is
                // outside.
                if (std::fabs(x + 0.5f - 32) > pw / 2 + 2 || std::fabs(y + 0.5f - 12) > ph / 2 + 2)
                    ++outside;
            }
    // Without this, a picture with no text at all would pass the check for stray pixels.
    EXPECT_GT(lit, 20);
    EXPECT_EQ(0, outside);
}

TEST_F(Figures, EdgeCasesOfTheFigures)
{
    local::CInteractivity::CCoord const ten(30, 5, 10, 10, 0);
    local::CSphericalRectangle rect(1, local::CColor(), "Border", &client, ten, false);
    EXPECT_FLOAT_EQ(1.0f, rect.GetScaleX());
    EXPECT_FLOAT_EQ(1.0f, rect.GetScaleY());
    EXPECT_FLOAT_EQ(30.0f, rect.GetHeading());
    EXPECT_FLOAT_EQ(5.0f, rect.GetPitch());
    EXPECT_EQ(4u, rect.GetSegmentCount());

    // The arrowhead adds two strokes to the single segment of the line.
    struct Lines {
        bool arrowhead;
        unsigned segments;
    } const lines[] = {{false, 1}, {true, 3}};
    for (Lines const &l : lines) {
        local::CSphericalLine line(local::CColor(), ten, "Line Drawing", &client, 1, l.arrowhead);
        EXPECT_EQ(l.segments, line.GetSegmentCount()) << l.arrowhead;
        // A line has one size for both directions: setting the height moves the width with it, so
        // the two scales stay equal.
        line.SetHeight(20);
        EXPECT_FLOAT_EQ(20, line.GetWidth());
        EXPECT_FLOAT_EQ(line.GetScaleX(), line.GetScaleY());
    }
    local::CSphericalEllipse ellipse(local::CColor(), ten, "Line Drawing", &client, 1);
    EXPECT_EQ(36u, ellipse.GetSegmentCount());

    // The counts show the modes: 0 joins the points and closes the shape (3 points, 3 segments,
    // though 2 points give just 1), 1 leaves the path open (3 points, 2 segments), and 2 fits
    // separate pairs (4 points, 2 segments). A single point is refused.
    struct Polygons {
        unsigned points;
        int mode;
        bool built;
        unsigned segments;
    } const polygons[] = {{1, 0, false, 0}, {2, 0, true, 1}, {3, 0, true, 3}, {3, 1, true, 2}, {4, 2, true, 2}};
    for (Polygons const &p : polygons) {
        local::SphericalPolygon poly;
        for (unsigned i = 0; i < p.points; ++i)
            poly.addVertex(local::SphericalVector(local::RadianAngle(0.01f * i), local::RadianAngle(0.02f * i)));
        local::CSphericalDrawing drawing(1, local::CColor(), "Line Drawing", &client, false);
        EXPECT_EQ(p.built, drawing.Build(poly, 0, 0, p.mode)) << p.points << " " << p.mode;
        if (p.built) {
            EXPECT_EQ(p.segments, drawing.GetSegmentCount()) << p.points << " " << p.mode;
        }
    }

    // Line widths by index; a scale change within 20 percent keeps the geometry.
    float const widths[][2] = {{0, 0.005f}, {1, 0.01f}, {2, 0.02f}, {3, 0.04f}, {4, 0.003f}, {5, 0.01f}, {-1, 0.01f}};
    // Indexes outside 0 to 4 fall back to the width of index 1, as 5 and -1 show.
    for (auto const &w : widths)
        EXPECT_FLOAT_EQ(w[1], local::CSphericalDrawing::WidthOf(int(w[0])));
    // GetScaleX is what remains to be applied on top of the scale the geometry was built at. Here
    // the geometry stays at 1, so the whole 1.15 remains.
    rect.SetScale(1.15f, 0.9f);
    EXPECT_FLOAT_EQ(1.15f, rect.GetScaleXEffective());
    EXPECT_FLOAT_EQ(1.15f, rect.GetScaleX()) << "built scale still 1";
    // Too far from the built scale: the geometry is made anew at 2, which leaves a factor of 1
    // while the effective scale reads 2.
    rect.SetScale(2.0f, 2.0f);
    EXPECT_FLOAT_EQ(2.0f, rect.GetScaleXEffective());
    EXPECT_FLOAT_EQ(1.0f, rect.GetScaleX()) << "rebuilt at the new scale";

    // Text sizes: 3 and above give an empty quad; viewport text factors.
    float const spherical[][2] = {{0, 0.045714285f}, {1, 0.09142857f}, {2, 0.18285714f}, {-4, 0.09142857f}, {3, 0}, {9, 0}};
    // Each size doubles the one before. Negative sizes fall back to size 1, but sizes from 3 up
    // give 0 instead of a fallback.
    for (auto const &s : spherical)
        EXPECT_FLOAT_EQ(s[1], local::CSphericalText::FactorOf(int(s[0])));
    float const viewport[][2] = {{0, 0.55f}, {1, 0.75f}, {2, 1.0f}, {-1, 0.75f}, {3, 0}};
    for (auto const &s : viewport)
        EXPECT_FLOAT_EQ(s[1], local::CViewText::FactorOf(int(s[0])));

    // A text of one line with box hints 0 keeps its natural width; size 2 draws at it, size 0 at 0.55.
    local::CViewText big("t", &client, 1, local::CInteractivity::CCoord(500, 500, 0, 0, 0), "Label", local::CColor(), 2);
    local::CViewText small("t", &client, 1, local::CInteractivity::CCoord(500, 500, 0, 0, 0), "Label", local::CColor(), 0);
    RECT const layout = big.GetTextTexture()->GetLayoutRect();
    EXPECT_NEAR(35, layout.bottom, 2) << "one line";
    EXPECT_FLOAT_EQ(float(layout.right), big.GetPixelWidth());
    EXPECT_FLOAT_EQ(0.55f * layout.right, small.GetPixelWidth());

    // The present icon on a 1000 x 500 back buffer is 35 x 35 pixels and stays put.
    Stop();
    // At a width of 1000 a thousandth of the width is exactly one pixel, so the icon's 35 can be
    // read off directly.
    ASSERT_TRUE(Start(nullptr, 1000, 500));
    local::CViewImage icon("PresentIcon", &client, 1, local::CInteractivity::CCoord(25, 35, 35, 35, 0), true,
                           local::GUID::HOTSPOT_IMAGE_GUID);
    EXPECT_FLOAT_EQ(35, icon.GetPixelWidth());
    EXPECT_FLOAT_EQ(35, icon.GetPixelHeight());
    // The icon ignores this new place, so the centre must still be the one it was made with.
    icon.SetCoord(local::CInteractivity::CCoord(600, 600, 10, 10, 0));
    EXPECT_FLOAT_EQ(25, icon.GetCenterX());
    // 35 and not 17.5: the icon's vertical place is not taken as thousandths of the 500-pixel
    // height.
    EXPECT_FLOAT_EQ(35, icon.GetCenterY());
    // A tray image of size 0 takes its picture's own pixel size.
    local::GUID::CGUID const pic = local::GUID::CGUID::generate();
    client.files[pic.string()] = figtest::SolidBmp(24, 12, 0x00FF00);
    local::CViewImage tray("tray", &client, 2, local::CInteractivity::CCoord(100, 900, 0, 0, 0), false, pic);
    // With size 0 the dimensions come from the picture, so it has to be loaded before they are
    // read.
    tray.GetImageTexture()->Load();
    EXPECT_FLOAT_EQ(24, tray.GetPixelWidth());
    EXPECT_FLOAT_EQ(12, tray.GetPixelHeight());
}

TEST_F(Figures, PicturesScaleAndTakeTheirAlpha)
{
    // Large pictures come down to 1024 on the longer side with their proportions kept; small ones
    // keep their size. Alpha 255 stays 0xFF, where 255 * 255 / 256 would give 0xFE, so full
    // opacity is a case of its own. The colour bytes are not multiplied by alpha: they survive
    // even alpha 0.
    struct Case {
        int w, h;
        unsigned char alpha;
        unsigned imageW, imageH;
        std::uint32_t texel;
    } const cases[] = {
        {2048, 512, 255, 1024, 256, 0xFF204060u},
        {512, 2048, 255, 256, 1024, 0xFF204060u},
        {30, 20, 128, 30, 20, 0x7F204060u},  // 255 * 128 / 256 rounded down
        {30, 20, 0, 30, 20, 0x00204060u},
    };
    for (Case const &c : cases) {
        local::GUID::CGUID const pic = local::GUID::CGUID::generate();
        client.files[pic.string()] = figtest::SolidBmp(c.w, c.h, 0x204060);
        local::CImageTexture t(&client, local::CColor(0, 0, 0, c.alpha), pic);
        EXPECT_TRUE(t.Load());
        EXPECT_EQ(c.imageW, t.GetImageWidth()) << c.w;
        EXPECT_EQ(c.imageH, t.GetImageHeight()) << c.w;
        // Stops the test before the lock below would go through a null texture.
        ASSERT_TRUE(t.GetTexture());
        D3DLOCKED_RECT locked{};
        ASSERT_EQ(D3D_OK, t.GetTexture()->LockRect(0, &locked, nullptr, D3DLOCK_READONLY));
        // The picture has one colour, so its first texel stands for the rest.
        EXPECT_EQ(c.texel, *static_cast<std::uint32_t *>(locked.pBits)) << c.w;
        t.GetTexture()->UnlockRect(0);
    }
    // No picture and no "not found" picture: the texture stays empty, and loading still succeeds.
    local::CImageTexture none(&client, local::CColor(), local::GUID::CGUID::generate());
    // Success from Load does not promise a texture; users of it have to check GetTexture for null.
    EXPECT_TRUE(none.Load());
    EXPECT_EQ(nullptr, none.GetTexture());
    // Damaged bytes are refused.
    std::vector<std::uint8_t> junk(100, 0x42);
    // 0x42 is the letter B, so the first signature byte of a BMP fits and the second does not.
    EXPECT_FALSE(none.UpdateTexture(junk.data(), 100));
}

TEST(Overlays, CompassEntriesAndTexts)
{
    // Angles snap to the nearest 45 degrees. Ties go down at 22.5 and 67.5 but up at 337.5, where
    // the last entry takes over. That entry is 359.999 rather than 0, so its text reads 360.
    // Numbers are padded to three places, and the two escaped bytes are the degree sign in UTF-8.
    struct Case {
        double angle, entry;
        char const *text;
    } const cases[] = {
        {20, 0, "  0\xC2\xB0"},   {23, 45, " 45\xC2\xB0"}, {22.5, 0, "  0\xC2\xB0"}, {67.5, 45, " 45\xC2\xB0"},
        {200, 180, "180\xC2\xB0"}, {338, 359.999, "360\xC2\xB0"}, {337.4, 315, "315\xC2\xB0"}, {337.5, 359.999, "360\xC2\xB0"}, {359.9, 359.999, "360\xC2\xB0"},
    };
    for (Case const &c : cases) {
        EXPECT_DOUBLE_EQ(c.entry, local::AttitudeOverlayRenderer::CompassEntry(c.angle)) << c.angle;
        EXPECT_EQ(c.text, local::AttitudeOverlayRenderer::CompassText(c.entry)) << c.angle;
    }
}

TEST(Overlays, FrameRateText)
{
    std::set<unsigned> const updated = {0, 5};
    // The rate is 1000000 / microseconds: 20000 gives 50.00. After the count come slots of two
    // characters from lens 0 up to the highest listed lens, holding the digit if the lens is in
    // the updated set and blanks if not. So the list {1} prints 0, which was updated though not
    // listed, then a blank slot for 1, and never reaches 5.
    struct Case {
        double microseconds;
        bool managed;
        std::vector<unsigned> lenses;
        char const *text;
    } const cases[] = {
        {20000, true, {0, 2, 5}, "fps 50.00 M r#3 0         5 \n"},
        {0, false, {0, 2, 5}, "fps 0.00 D r#3 0         5 \n"},  // no interval: no division
        {1000000, false, {}, "fps 1.00 D r#0 \n"},
        {3000, true, {1}, "fps 333.33 M r#1 0   \n"},
    };
    for (Case const &c : cases)
        EXPECT_EQ(c.text, local::DXDisplayRenderer::FrameRateText(c.microseconds, c.managed, c.lenses, updated));
}

TEST(Overlays, GPSFixIsValidOnlyInsideItsRange)
{
    // Declared outside the block so that it outlives the overlay, whose destructor reports to it.
    FakeClient client;
    {
        local::GPSOverlayRenderer gps("gps", 1, &client);
        RCGPSSample *fix = new RCGPSSample(51.5, -0.1, 20, 1, 90, 0, 1000);
        fix->SetStartTime(100);
        gps.UpdateSample(fix, 500);
        // UpdateSample only takes the fix and the time; the report reaches the client from Paint.
        gps.Paint();
        EXPECT_TRUE(client.gpsValid);
        EXPECT_DOUBLE_EQ(51.5, client.gpsLatitude);
        // The same fix at a time past its range: the next paint has to withdraw it.
        gps.UpdateSample(fix, 2000);
        gps.Paint();
        EXPECT_FALSE(client.gpsValid);
        gps.Paint();
        EXPECT_FALSE(client.gpsValid) << "once cleared it stays cleared";
        // A refresh must not bring the expired fix back.
        gps.Refresh();
        gps.Paint();
        EXPECT_FALSE(client.gpsValid);
        fix->Release();
        // Set by hand, so that only the overlay's end at the closing brace can turn it false
        // again.
        client.gpsValid = true;
    }
    EXPECT_FALSE(client.gpsValid) << "an overlay that goes reports the fix invalid";
    // Latitude -1000 goes with a report that the fix is invalid; it lies far outside real
    // latitudes.
    EXPECT_DOUBLE_EQ(-1000.0, client.gpsLatitude);
}

TEST_F(Figures, AttitudeReportsTheCompassEvenWhenItsTextIsHidden)
{
    RCAttitudeSample *attitude = new RCAttitudeSample(30, 0, 0, 1000);
    // 350 and the sample's 30 add up to 380, which is 20 after a full turn, and 20 snaps to
    // compass entry 0, the value expected below.
    client.azimuth = 350;
    renderer->UpdateViewPortSample("attitude", &client, attitude, 0, 100, 100, 500);
    auto overlay = boost::dynamic_pointer_cast<local::AttitudeOverlayRenderer>(renderer->FindViewPortOverlayRender("attitude"));
    ASSERT_TRUE(overlay);
    std::vector<std::uint32_t> px = Frame();
    EXPECT_TRUE(client.compassValid);
    EXPECT_DOUBLE_EQ(0, client.compass);
    EXPECT_GT(std::count_if(px.begin(), px.end(), Reddish), 10) << "the heading text is drawn";
    client.visibility.SetViewportVisibility(false);
    // Cleared so that the count covers the next frame alone: hiding the text must neither stop the
    // report nor repeat it.
    client.compassReports = 0;
    px = Frame();
    EXPECT_EQ(1, client.compassReports);
    EXPECT_EQ(0, std::count_if(px.begin(), px.end(), Reddish));
    attitude->Release();
}
