// The OpenGL renderer (WGL over EGL, llvmpipe): its texture sizes and renderer choice, and its
// pictures of smooth grey and four-plane lens images against the Direct3D renderer's.
#include "tests/display/render/DXRendererSupport.h"

#include "display/render/gl/GLDisplayRenderer.h"
#include "display/render/gl/LensRendererGL.h"
#include "tests/display/DisplayTestSupport.h"

#include "playback/SampleMetadata.h"

#include <GL/gl.h>

#include <functional>
#include <vector>

namespace {

using namespace dxtest;
using local::GLDisplayRenderer;

// No window is needed here: a renderer that cannot take a context still chooses a lens renderer by
// the sample it is given.
TEST(GLRenderer, TextureSizesAndRendererChoice)
{
    unsigned tw = 0, th = 0;
    double s = 0, t = 0;
    // Both texture sides are powers of two that hold the image, and both scales are the shorter
    // image side over the texture side: for 1000 x 700 the width scale is 700 / 1024 too, not 1000
    // / 1024.
    VadiLensRenderer::ImageSize(1000, 700, tw, th, s, t);
    EXPECT_EQ(1024u, tw);
    EXPECT_EQ(1024u, th);
    EXPECT_DOUBLE_EQ(700.0 / 1024, s);
    EXPECT_DOUBLE_EQ(700.0 / 1024, t);
    VadiLensRenderer::ImageSize(1216, 1600, tw, th, s, t);
    EXPECT_EQ(2048u, tw);
    EXPECT_EQ(2048u, th);
    EXPECT_DOUBLE_EQ(1216.0 / 2048, s);
    // The longer side of a plane is 1600 / 2 = 800, which needs a 1024 texture, and the shorter is
    // 1216 / 2 = 608, hence 608 / 1024.
    EXPECT_DOUBLE_EQ(608.0 / 1024, FourPlaneLensRenderer::ImageScale(1600, 1216)) << "planes of half the image";

    GLDisplayRenderer renderer;
    EXPECT_FALSE(renderer.TakeContext()) << "no window";
    EXPECT_EQ("UNKNOWN", renderer.GetRendererString());
    displaytest::Counted<RCLensSample> rgb(displaytest::MakeRGBLensSample(0, 100, 16, 8, 9));
    displaytest::Counted<RCLensSample> grey(displaytest::MakeGreyLensSample(0, 100, 16, 8, 9));
    // A sample with no image added to it. It is a raw pointer, so the test releases it by hand, as
    // it does the four-plane sample below.
    RCLensSample *incomplete = new RCLensSample(100);
    EXPECT_FALSE(renderer.ConstructRenderer(0, rgb.get(), 0)) << "no RGB lenses";
    EXPECT_FALSE(renderer.ConstructRenderer(0, incomplete, 0));
    EXPECT_FALSE(renderer.ConstructRenderer(0, nullptr, 0));
    EXPECT_TRUE(boost::dynamic_pointer_cast<VadiLensRenderer>(renderer.ConstructRenderer(0, grey.get(), 0)));
    RCLensSample *four = FourPlanes(8, 4, 1, 2, 3, 4);
    EXPECT_TRUE(boost::dynamic_pointer_cast<FourPlaneLensRenderer>(renderer.ConstructRenderer(0, four, 0)));
    four->Release();
    incomplete->Release();
    EXPECT_FALSE(renderer.ConstructViewPortOverlayRenderer("x", local::eGPSOverlay, 0, 0, 0, nullptr));
}

// One view drawn by both renderers, as 0x00RRGGBB rows top first.
class GLAgainstDX : public DXFixture
{
protected:
    // Also runs after a skipped test, when gl and window may both be null. The renderer is shut
    // down and dropped before its window is destroyed, and the base fixture goes last.
    void TearDown() override
    {
        if (gl) {
            gl->Shutdown();
            gl.reset();
        }
        if (window)
            WGLDestroyOffscreenWindow(window);
        DXFixture::TearDown();
    }

    // Takes the context once just to learn whether there is one. On false the window and renderer
    // stay in the fields, where TearDown clears them up.
    bool StartGL()
    {
        window = WGLCreateOffscreenWindow(kWidth, kHeight);
        gl.reset(new GLDisplayRenderer);
        gl->SetWindow(window);
        if (!gl->TakeContext())
            return false;
        gl->ReleaseContext();
        gl->ReSize(static_cast<int>(kWidth), static_cast<int>(kHeight));
        return true;
    }

    // Draws with the heading, pitch and field of view left in the fixture, so the caller must set
    // the view first. An empty result means that no context could be taken, and ExpectSame then
    // fails on the sizes.
    std::vector<std::uint32_t> GLFrame(std::function<RCLensSample *()> const &make, Calibration const &cal)
    {
        RCLensSample *sample = make();
        if (auto lens = gl->GetStreamRenderer(0, sample, cal.geometry))
            lens->UpdateSample(sample, cal.geometry, 0);
        sample->Release();
        gl->setHeadingPitchBankFieldofview(heading, pitch, 0, hfov, vfov, 0, 0, false);
        gl->Paint();
        std::vector<unsigned char> rgb(std::size_t(kWidth) * kHeight * 3);
        std::vector<std::uint32_t> words;
        if (!gl->TakeContext())
            return words;
        // Rows are read tightly packed. With the default alignment of 4, rows whose kWidth * 3
        // bytes are no multiple of 4 would be padded and overrun the buffer.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, kWidth, kHeight, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
        gl->ReleaseContext();
        words.resize(std::size_t(kWidth) * kHeight);
        for (unsigned y = 0; y < kHeight; ++y)
            for (unsigned x = 0; x < kWidth; ++x) {
                // OpenGL gives the bottom row first, so row y of the result is read from row
                // kHeight - 1 - y.
                unsigned char const *p = &rgb[(std::size_t(kHeight - 1 - y) * kWidth + x) * 3];
                words[y * kWidth + x] = (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
            }
        return words;
    }

    // Compares the middle of the two pictures, where the lens covers the view.
    void ExpectSame(std::vector<std::uint32_t> const &dx, std::vector<std::uint32_t> const &gl, int channels)
    {
        ASSERT_EQ(dx.size(), gl.size());
        int worst = 0, spread = 0;
        unsigned compared = 0;
        int lo = 255, hi = 0;
        for (unsigned y = height / 5; y < height * 4 / 5; ++y)
            for (unsigned x = width / 5; x < width * 4 / 5; ++x) {
                for (int c = 0; c < channels; ++c) {
                    // A grey picture is compared by its green byte, shift 8; otherwise c = 0, 1, 2
                    // gives shifts 16, 8, 0 for red, green and blue.
                    int const shift = channels == 1 ? 8 : 16 - 8 * c;
                    int const a = Channel(dx[y * width + x], shift), b = Channel(gl[y * width + x], shift);
                    worst = std::max(worst, std::abs(a - b));
                    lo = std::min(lo, a);
                    hi = std::max(hi, a);
                }
                ++compared;
            }
        spread = hi - lo;
        // Two flat pictures could agree without proving anything, so the Direct3D picture must
        // also span more than 30 levels for the limit of 2 levels to mean much.
        EXPECT_GT(spread, 30) << "a picture with something to compare";
        EXPECT_LE(worst, 2) << "over " << compared << " pixels";
    }

    HWND window = nullptr;
    boost::shared_ptr<GLDisplayRenderer> gl;
};

TEST_F(GLAgainstDX, GreyAndFourPlanePicturesMatch)
{
    if (!Start())
        GTEST_SKIP() << "no OpenGL 3.3 core context through EGL here";
    if (!StartGL())
        GTEST_SKIP() << "no OpenGL compatibility context through EGL here";
    EXPECT_EQ(1u, GLDisplayRenderer::InitOpenGLRuns());
    EXPECT_NE(std::string::npos, gl->GetRendererString().find("OpenGL version:: "));
    // The geometry's own image size: the grey image at it, the four Bayer planes at half of it.
    Calibration cal;
    unsigned const w = cal.Width(), h = cal.Height();
    // Values run linearly from a at pixel (0, 0) towards a + b + c at the opposite corner: 30 to
    // nearly 210 for grey, 200 down to just over 60 for the fourth plane. The sums used below stay
    // within 0 to 255, so the cast does not wrap.
    auto ramp = [](unsigned w, unsigned h, int a, int b, int c) {
        return Plane(w, h, 8, [=](unsigned x, unsigned y, unsigned char *p) {
            *p = static_cast<unsigned char>(a + b * int(x) / int(w) + c * int(y) / int(h));
        });
    };
    auto grey = [&] { return Sample({{local::tagColorPlaneIdType(5), ramp(w, h, 30, 120, 60)}}); };
    auto four = [&] {
        return Sample({{local::tagColorPlaneIdType(0), ramp(w / 2, h / 2, 20, 150, 40)},
                       {local::tagColorPlaneIdType(1), ramp(w / 2, h / 2, 40, 40, 120)},
                       {local::tagColorPlaneIdType(2), ramp(w / 2, h / 2, 60, 60, 100)},
                       {local::tagColorPlaneIdType(3), ramp(w / 2, h / 2, 200, -100, -40)}});
    };
    struct Case {
        char const *name;
        std::function<RCLensSample *()> make;
        int channels;
        double heading, pitch; // degrees off the lens axis
    } const cases[] = {{"grey", grey, 1, 0, 0}, {"grey, turned", grey, 1, 12, -8}, {"four planes", four, 3, 0, 0},
                       {"four planes, turned", four, 3, -10, 6}};
    for (Case const &c : cases) {
        SCOPED_TRACE(c.name);
        // Look aims along the lens axis; the offsets are then added to the fixture's heading and
        // pitch. GLFrame reads the same fields, so both renderers draw the same view.
        Look(AxisOf(*cal.lens), 50, 37.5f);
        heading += static_cast<float>(c.heading);
        pitch += static_cast<float>(c.pitch);
        renderer->setHeadingPitchBankFieldofview(heading, pitch, 0, hfov, vfov, 0, 0, false);
        Feed(0, c.make(), cal.geometry);
        std::vector<std::uint32_t> const dx = Frame();
        std::vector<std::uint32_t> const picture = GLFrame(c.make, cal);
        ExpectSame(dx, picture, c.channels);
    }

    // The pan-tilt-zoom footprint of a mirror lens: its outline in the view, blue over the picture,
    // with the matrices and states as they were before.
    RCLensSample *mirrored = grey();
    MirrorMetadata mirror(0, 0, 60, false, false);
    ASSERT_TRUE(mirrored->AddMetadataObject(mirror));
    auto lens = gl->GetStreamRenderer(0, mirrored, cal.geometry);
    ASSERT_TRUE(lens);
    lens->UpdateSample(mirrored, cal.geometry, 0);
    mirrored->Release();
    // Taken from the sample while it is new; the paint below takes the sample itself.
    ASSERT_EQ(4u, lens->GetFootprint().polygon.GetNumberOfVertices());
    local::CartesianPoint const centre(local::SphericalVector(local::RadianAngle(0.0f), local::RadianAngle(0.0f)));
    float mh = 0, mp = 0;
    Facing(Direction{centre.x(), centre.y(), centre.z()}, mh, mp);
    gl->setHeadingPitchBankFieldofview(mh, mp, 0, 120, 100, 0, 0, false);
    gl->Paint();
    ASSERT_TRUE(gl->TakeContext());
    GLint depth = 0, after = 0;
    // Equal depths before and after show that PaintPTZ pops what it pushes, with model both false
    // and true.
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth);
    for (bool model : {false, true})
        lens->PaintPTZ(false, true, model);
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &after);
    EXPECT_EQ(depth, after);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    // OpenGL holds an error until it is read, so one check here covers the drawing calls above.
    EXPECT_EQ(GLenum(GL_NO_ERROR), glGetError());
    std::vector<unsigned char> rgb(std::size_t(kWidth) * kHeight * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kWidth, kHeight, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    gl->ReleaseContext();
    unsigned blue = 0;
    // Counts pixels whose blue exceeds red by more than 40. The grey picture has equal red and
    // blue and adds nothing, so the count comes from the outline.
    for (std::size_t i = 0; i < rgb.size(); i += 3)
        blue += rgb[i + 2] > rgb[i] + 40;
    EXPECT_GT(blue, kWidth / 2) << "outline pixels";

    // A second renderer does not initialise OpenGL again, and draws all the same.
    HWND other = WGLCreateOffscreenWindow(kWidth, kHeight);
    {
        // The inner block ends the renderer's life before its window is destroyed.
        GLDisplayRenderer second;
        second.SetWindow(other);
        EXPECT_EQ(1u, GLDisplayRenderer::InitOpenGLRuns());
        EXPECT_TRUE(second.TakeContext());
        second.ReleaseContext();
        second.Shutdown();
    }
    WGLDestroyOffscreenWindow(other);
}

}  // namespace
