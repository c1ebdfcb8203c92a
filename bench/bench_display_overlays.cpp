// What the overlays cost the Direct3D renderer on Mesa (llvmpipe, EGL surfaceless) at 1280 x 720,
// the view turning, six four-plane lenses of the built-in cube calibration drawn each frame:
// - ours: the sphere with ten figures over it (four rectangles, two ellipses, a line with an
//   arrowhead, a picture and a text on the sphere, a text in the viewport), each its own overlay;
// - the peer: the same sphere bare;
// - the sphere with the frame-rate overlay alone, whose text (and its texture) is made again
//   whenever the rate it shows changes.
// LP_NUM_THREADS is 4 unless set.
#include "BenchRatio.h"

#include "display/render/d3d/DXDisplayRenderer.h"
#include "display/render/d3d/LensRendererDX.h"
#include "lens/Sensor.h"
#include "playback/ProjectionGeometry.h"
#include "playback/RCBitmap.h"
#include "playback/RCInteractivitySample.h"
#include "playback/RCLensSample.h"

#include <boost/intrusive_ptr.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// One offscreen scene is shared by three benchmarks that turn the view and paint, differing only
// in the overlays switched on. Scene uploads the six lens samples once and prepares the figures
// without showing them; Run then shows or hides them by name, toggles the frame-rate overlay if
// asked, times the Turn and Paint pairs and puts the overlays back. That last step matters because
// the next benchmark finds the renderer as this one left it. Client answers what the renderer asks
// while it draws the figures.
constexpr unsigned kWidth = 1280, kHeight = 720;
constexpr unsigned kPlaneW = 808, kPlaneH = 608;

// The caller owns the returned sample and has to release it, as ~Scene does. Each bitmap's own
// reference is given up once the sample has taken it in.
RCLensSample *FourPlanes(unsigned seed)
{
    RCLensSample *s = new RCLensSample(1000000);
    s->SetStartTime(0);
    for (int p = 0; p < 4; ++p) {
        RCBitmap *b = new RCBitmap(kPlaneH, kPlaneW, 8, 1000000, 0);
        b->SetStartTime(0);
        unsigned char *px = b->GetSampleBuffer();
        // Rows lie one padded scanline apart, so the padding has to count in the step or the
        // picture would shear.
        std::size_t const row = kPlaneW + b->GetScanlinePadding();
        // seed * 4 + p numbers the 24 planes 0 to 23 and shifts the pattern by 17 for each, so no
        // two are alike. Lens 1, plane 2 is number 6 and starts at 102.
        for (unsigned y = 0; y < kPlaneH; ++y)
            for (unsigned x = 0; x < kPlaneW; ++x)
                px[y * row + x] = static_cast<unsigned char>((x * 3 + y * 5 + (seed * 4 + p) * 17) ^ (x * y >> 6));
        s->AddSample(b->GetISample(), local::tagColorPlaneIdType(p), 1000000, true);
        b->Release();
    }
    return s;
}

// The engine as far as the figures ask: a picture for the picture GUID, the view's field.
class Client : public IRendererClient
{
public:
    void UpdateCompassData(bool, double) override {}
    void UpdateGPSData(bool, double, double, double, double, double, double) override {}
    float GetCurrentViewerAzimuth() override { return 0; }
    bool GetFileToBuffer(local::GUID::CGUID const &guid, std::string &name, ManagedBufferPtrType &buffer) override
    {
        // Only the GUID that the picture figure carries is known; for others name and buffer stay
        // untouched.
        if (guid != picture)
            return false;
        // A 64 x 64 24-bit BMP.
        std::uint32_t const w = 64, h = 64, size = 54 + w * h * 3;
        buffer = ManagedBufferPtrType(size);
        unsigned char *b = buffer.get();
        std::fill(b, b + size, 0);
        // The buffer is zeroed and these values are below 256, so writing the low byte of each
        // field is enough. A row takes 64 * 3 = 192 bytes, a multiple of four, so it needs no
        // padding.
        b[0] = 'B', b[1] = 'M', b[10] = 54, b[14] = 40, b[18] = w, b[22] = h, b[26] = 1, b[28] = 24;
        for (std::uint32_t i = 54; i < size; ++i)
            b[i] = static_cast<unsigned char>(i * 7);
        name = "picture.bmp";
        return true;
    }
    bool GetFilePath(local::GUID::CGUID const &, std::string &) override { return false; }
    float GetCurrentViewerFOV() override { return 90; }

    local::GUID::CGUID picture = local::GUID::CGUID::generate();
};

struct Scene
{
    boost::shared_ptr<local::DXDisplayRenderer> renderer;
    std::vector<boost::intrusive_ptr<ProjectionGeometry> > geometries;
    std::vector<RCLensSample *> samples;
    std::vector<local::RCInteractivitySample *> figures;
    Client client;
    bool ok = false;

    Scene()
    {
        renderer = local::DXDisplayRenderer::Offscreen(kWidth, kHeight);
        renderer->Init();
        // Leaves ok false and the lists empty; Run checks ok before it touches the renderer.
        if (renderer->DeviceStartFailed())
            return;
        renderer->ReSize(kWidth, kHeight);
        local::RCPtr<local::Sensor> sensor = local::Sensor::defaultCubic();
        for (unsigned lens = 0; lens < 6; ++lens) {
            // The false makes the intrusive pointer adopt the new object's first reference instead
            // of adding another, which would never be given back.
            geometries.emplace_back(new ProjectionGeometry(lens, local::eRectilinearProjection, sensor, 4), false);
            samples.push_back(FourPlanes(lens));
            auto r = renderer->GetStreamRenderer(lens, samples[lens], geometries[lens]);
            r->UpdateSample(samples[lens], geometries[lens], 0);
        }
        using local::CInteractivity;
        // Figures 0 to 3 are rectangles, 4 and 5 ellipses, 6 the line, 7 the picture, 8 the text
        // on the sphere and 9 the text in the viewport. The first coordinate grows by 36 for each
        // figure on the sphere, from 0 to 288, so they do not pile up in one place.
        for (int i = 0; i < 10; ++i) {
            CInteractivity::tagCoordinateSpace space = i == 9 ? CInteractivity::eViewport : CInteractivity::eSpherical;
            CInteractivity::tagFigureType figure =
                i < 4 ? CInteractivity::eRectangle : i < 6 ? CInteractivity::eEllipse : i == 6 ? CInteractivity::eLine
                                                                                                : CInteractivity::eNoOutline;
            CInteractivity::CCoord const c(i == 9 ? 500.0f : 36.0f * i, i == 9 ? 800.0f : 10.0f, i == 9 ? 0.0f : 30.0f,
                                           i == 9 ? 0.0f : 20.0f, 0);
            std::string const label = i == 8 || i == 9 ? "A label over the view" : "";
            local::GUID::CGUID const picture = i == 7 ? client.picture : local::GUID::CGUID();
            CInteractivity record(CInteractivity::eMark, local::GUID::CGUID::generate(), space, figure,
                                  local::CColor(255, 200, 0, 255), c, c, CInteractivity::tagLineWidth(2),
                                  local::GUID::CGUID(), picture, false, false, i == 6, label,
                                  CInteractivity::tagTextSize(1), false, 10 + i);
            figures.push_back(new local::RCInteractivitySample(0, 1000000, record));
        }
        Turn(0);
        // One paint before any timing keeps the work of the first frame out of the figures.
        renderer->Paint();
        ok = true;
    }
    ~Scene()
    {
        // The renderer is shut down before the samples and figures it was given are released.
        // After a failed start both lists are empty and the loops do nothing.
        if (renderer)
            renderer->Shutdown();
        for (RCLensSample *s : samples)
            s->Release();
        for (auto *f : figures)
            f->Release();
    }
    void Turn(float heading)
    {
        // The vertical field follows the aspect ratio: 90 * 720 / 1280 = 50.625 degrees.
        renderer->setHeadingPitchBankFieldofview(heading, 10, 0, 90, 90.0f * kHeight / kWidth, 0, 0, false);
    }
    // The name made from the index ties the two calls together: an overlay can be removed only
    // under the name it was added with.
    void ShowFigures(bool on)
    {
        for (std::size_t i = 0; i < figures.size(); ++i) {
            std::string const name = "figure " + std::to_string(i);
            if (on)
                renderer->UpdateViewPortSample(name, &client, figures[i], figures[i]->GetDrawOrder(), 0, 0, 500);
            else
                renderer->RemoveViewPortOverlayRenderer(name);
        }
    }
};

// Created by the first benchmark that runs, and so after main has set LP_NUM_THREADS; destroyed
// after main returns.
Scene &TheScene()
{
    static Scene scene;
    return scene;
}

void Run(benchmark::State &state, bool figures, bool frameRate)
{
    Scene &s = TheScene();
    if (!s.ok)
        return state.SkipWithError("no Direct3D device (OpenGL through EGL) here");
    s.ShowFigures(figures);
    // This is a switch without a stated direction, so the call after the loop has to mirror it, or
    // the overlay would stay on for later benchmarks.
    if (frameRate)
        s.renderer->ToggleDisplayDebugOverlays();
    float heading = 0;
    for (auto _ : state) {
        // Steps of 7 degrees share no factor with 360, so a heading comes back only after 360
        // frames; 357 is followed by 4.
        heading = std::fmod(heading + 7.0f, 360.0f);
        s.Turn(heading);
        s.renderer->Paint();
    }
    if (frameRate)
        s.renderer->ToggleDisplayDebugOverlays();
    s.ShowFigures(false);
    state.SetItemsProcessed(state.iterations());
}

void BM_DX_SphereTenFigures(benchmark::State &state) { Run(state, true, false); }
void BM_DX_SphereBare(benchmark::State &state) { Run(state, false, false); }
void BM_DX_SphereFrameRate(benchmark::State &state) { Run(state, false, true); }
// MinTime(2.0) puts "/min_time:2.000" into the name, so a change here has to be made in main's
// PrintRatio calls too.
BENCHMARK(BM_DX_SphereTenFigures)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_DX_SphereBare)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_DX_SphereFrameRate)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char **argv)
{
    // The last argument 0 keeps a value the user has set. It also means getenv below cannot return
    // null for the label.
    setenv("LP_NUM_THREADS", "4", 0);
    std::vector<char *> args = bench::WithRepetitions(argc, argv, 3);
    int count = static_cast<int>(args.size());
    // The count was taken before this, so the null is not an argument but ends the list as in a
    // normal argv.
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    using bench::Figure;
    std::string const label = std::string("LP_NUM_THREADS=") + std::getenv("LP_NUM_THREADS");
    reporter.PrintRatio(label + ", frames a second, sphere with ten figures vs the bare sphere",
                        "BM_DX_SphereTenFigures/min_time:2.000/real_time", "BM_DX_SphereBare/min_time:2.000/real_time",
                        Figure::ItemsPerSecond, bench::Unit{"fps", 1});
    reporter.PrintRatio(label + ", frames a second, sphere with the frame-rate overlay alone vs the bare sphere",
                        "BM_DX_SphereFrameRate/min_time:2.000/real_time", "BM_DX_SphereBare/min_time:2.000/real_time",
                        Figure::ItemsPerSecond, bench::Unit{"fps", 1});
    return 0;
}
