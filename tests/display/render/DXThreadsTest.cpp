// The Direct3D display renderer under the engine's threads: lens images handed over on one
// thread while another paints.
#include "tests/display/DisplayTestSupport.h"
#include "tests/display/RecordingWriter.h"
#include "tests/display/render/DXRendererSupport.h"

#include "lens/Sensor.h"

#include <atomic>
#include <chrono>
#include <set>
#include <cstdio>
#include <thread>

// Mesa's driver is not instrumented: ThreadSanitizer sees its interceptors called from there but not
// the driver's own futex locking, and reports races inside it; its shader compiler (LLVM) takes a
// lock of its own inside the device's, which reads as an inversion, and registers its code's
// unwind tables in libgcc's (also uninstrumented) lists. What the renderer does stays checked.
extern "C" const char *__tsan_default_suppressions()
{
    return "called_from_lib:swrast_dri.so\ncalled_from_lib:libEGL_mesa.so.0\nrace:swrast_dri.so\n"
           "called_from_lib:libLLVM-15.so.1\ndeadlock:libLLVM-15.so.1\ncalled_from_lib:libgcc_s.so.1\n";
}

namespace {

using namespace dxtest;

// The pixel in the middle of the view once the paint thread has painted it; false after 10 s.
bool CentrePixel(local::CDisplay &display, local::DXDisplayRenderer &renderer, unsigned w, unsigned h,
                 std::uint32_t &value)
{
    unsigned long v = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        renderer.GetNextRenderedPixelValue(w / 2, h / 2);
        display.RequestPaint();
        if (displaytest::WaitUntil([&] { return renderer.GetRenderedPixelValue(v); }, 100)) {
            value = static_cast<std::uint32_t>(v);
            return true;
        }
    }
    return false;
}

// The engine's test recording (plane value 16 + 32 lens + 4 (frame mod 8)) played and sought
// through the engine: at each lens's axis the view shows that lens's value of the due frame.
TEST(DXPlaybackThreads, EachLensShowsItsFrameAtItsAxis)
{
    setenv("LP_NUM_THREADS", "2", 0);
    unsigned const w = 96, h = 72;
    auto renderer = local::DXDisplayRenderer::Offscreen(w, h);
    std::string const path = displaytest::ScratchPath("dx-play.vrix");
    displaytest::RecordingSpec shape;
    ASSERT_TRUE(displaytest::WriteRecording(path, shape));
    {
        displaytest::PlayDisplay display;
        display.SetRenderer(renderer);
        ASSERT_TRUE(displaytest::WaitUntil([&] { return renderer->TakeContext() || renderer->DeviceStartFailed(); }));
        if (renderer->DeviceStartFailed()) {
            std::remove(path.c_str());
            GTEST_SKIP() << "no OpenGL 3.3 core context through EGL here";
        }
        display.ResizeScene(static_cast<int>(w), static_cast<int>(h));
        ASSERT_FALSE(displaytest::OpenRecording(display, path));
        local::RCPtr<local::Sensor> sensor = local::Sensor::defaultCubic();
        auto look = [&](int lens) {
            display.PanView(sensor->getLens(lens)->getLensAxis(), 40, 1);
        };
        auto expectFrame = [&](int frame) {
            SCOPED_TRACE("frame " + std::to_string(frame));
            for (int lens = 0; lens < 6; ++lens) {
                look(lens);
                std::uint32_t value = 0;
                int const due = displaytest::PlaneValue(lens, frame);
                // Until the pan and the sought frame arrive.
                bool const shown = displaytest::WaitUntil([&] {
                    return CentrePixel(display, *renderer, w, h, value) && std::abs(Channel(value, 8) - due) <= 2;
                });
                EXPECT_TRUE(shown) << "lens " << lens << " shows " << Channel(value, 8) << ", due " << due;
                EXPECT_NEAR(Channel(value, 16), Channel(value, 8), 1);
            }
        };
        for (int frame : {0, 10, 3, 29}) {
            display.SeekByFrame(static_cast<unsigned long>(frame));
            expectFrame(frame);
        }
        // Playing, lens 2 steps through the frame values it codes, once the view has turned to it
        // (until then the centre still shows the lens looked at before).
        look(2);
        EXPECT_TRUE(displaytest::WaitUntil([&] {
            std::uint32_t value = 0;
            return CentrePixel(display, *renderer, w, h, value) &&
                   std::abs(Channel(value, 8) - displaytest::PlaneValue(2, 29)) <= 2;
        }));
        std::set<int> seen;
        display.OnStartPlayback(true);
        for (int i = 0; i < 200 && seen.size() < 3; ++i) {
            std::uint32_t value = 0;
            if (CentrePixel(display, *renderer, w, h, value))
                seen.insert(Channel(value, 8));
        }
        display.OnStopPlayback();
        EXPECT_GE(seen.size(), 3u);
        for (int v : seen)
            EXPECT_EQ((v - 16 - 64) % 4 == 0 && v >= 80 && v <= 108, true) << v;
    }
    std::remove(path.c_str());
}

// A compositor thread hands a new lens image over again and again while the paint thread paints
// and reads the picture back: every picture is one of the images handed over, whole.
TEST_F(DXFixture, DXRendererThreadsImagesHandedOverWhilePainting)
{
    if (!Start())
        GTEST_SKIP() << "no OpenGL 3.3 core context through EGL here";
    Calibration cal(600);
    Look(AxisOf(*cal.lens), 60, 45);
    std::atomic<bool> stop{false};
    std::atomic<int> handed{0};
    std::thread compositor([&] {
        for (unsigned char v = 40; !stop.load(); v = static_cast<unsigned char>(v >= 200 ? 40 : v + 40)) {
            RCLensSample *s = Sample({{local::tagColorPlaneIdType(5),
                                       Plane(cal.Width(), cal.Height(), 8, [v](unsigned, unsigned, unsigned char *p) { *p = v; })}});
            if (auto lens = renderer->GetStreamRenderer(0, s, cal.geometry)) {
                lens->UpdateSample(s, cal.geometry, 0);
                renderer->LensUpdated(0);
            }
            s->Release();
            ++handed;
        }
    });
    std::set<int> shown;
    // Sixty paints at least, and on until a few images were handed over: on a loaded machine the
    // compositor thread may get no turn during the first paints.
    auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int paint = 0; paint < 60 || (handed.load() < 3 && std::chrono::steady_clock::now() < until); ++paint) {
        std::vector<std::uint32_t> const frame = Frame();
        renderer->ClearLensUpdated();
        int const c = Channel(frame[(height / 2) * width + width / 2], 8);
        shown.insert(c);
        // One image at a time: the whole middle row is one value.
        for (unsigned x = width / 2 - 10; x < width / 2 + 10; ++x)
            EXPECT_EQ(Channel(frame[(height / 2) * width + x], 8), c);
    }
    stop = true;
    compositor.join();
    EXPECT_GT(handed.load(), 1);
    for (int v : shown)
        EXPECT_TRUE(v == 127 || (v % 40 == 0 && v >= 40 && v <= 200)) << v;
    EXPECT_GE(shown.size(), 2u);
}

}  // namespace
