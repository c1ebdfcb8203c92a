// The display object as host of its presentation and client of its renderer. Every display runs
// its paint, activation and clock threads, so these suites are threaded.
#include "display/engine/Display.h"
#include "display/engine/SourceNames.h"
#include "display/render/headless/HeadlessDisplayRenderer.h"
#include "lens/Lens.h"

#include "DisplayTestSupport.h"
#include "playback/MetadataSamples.h"
#include "playback/QeltaException.h"
#include "playback/RCPartialDecodeHint.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <atomic>
#include <cmath>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using local::CDisplay;
using local::HeadlessDisplayRenderer;
using local::HeadlessUpload;
using namespace displaytest;

namespace {

bool WaitFor(std::function<bool()> const &done, int ms = 5000)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Records the host notifications; stops the engine before its own part goes.
class TestDisplay : public CDisplay
{
public:
    TestDisplay() : CDisplay(eDeferredStart)
    {
        SetPaintPeriod(2);
        StartEngine();
    }
    ~TestDisplay() override { Shutdown(); }

    void ViewChanged() override { ++viewChanges; }
    void NewFrame() override { ++newFrames; }
    void NewFile(const char *path) override
    {
        std::lock_guard<std::mutex> lock(m);
        files.push_back(path);
    }
    std::vector<std::string> Files()
    {
        std::lock_guard<std::mutex> lock(m);
        return files;
    }

    std::atomic<int> viewChanges{0};
    std::atomic<int> newFrames{0};

private:
    std::mutex m;
    std::vector<std::string> files;
};

// Until every site has an image: the presentation is asked now and then to resend its frame.
bool ShowsAllSites(CDisplay &display, HeadlessDisplayRenderer &renderer)
{
    for (int i = 0; i < 200; ++i) {
        display.GetPresentation()->ResendLastFrame();
        display.RequestPaint();
        bool all = WaitFor(
            [&] {
                HeadlessUpload u;
                for (unsigned site = 0; site < 6; ++site)
                    if (!renderer.LastUpload(site, u))
                        return false;
                return true;
            },
            100);
        if (all)
            return true;
    }
    return false;
}

std::int32_t CountOf(RefCountedObject *object)
{
    object->AddRef();
    return static_cast<std::int32_t>(object->Release());
}

std::string Text(ZEB::ErrorPtr const &error)
{
    char text[512] = {};
    error->GetAsciiString(text, sizeof text);
    return text;
}

TEST(SourceNames, Formatters)
{
    std::string file = "C:\\Movies\\Trip.vrix";
    local::FormatFileSource(file);
    EXPECT_EQ("file://C:/Movies/Trip.vrix", file);
    std::string logo = "anything at all";
    local::FormatLogoSource(logo);
    EXPECT_EQ("logo://", logo);
    std::string kv = "NIC:239.253.1.0:50100";
    local::FormatBroadcastSource(kv);
    EXPECT_EQ("qeltakv://NIC:239.253.1.0:50100", kv);
}

TEST(DisplayHostThreads, QueryInterfaceAnswersItsOwnAndRefusesTheRest)
{
    TestDisplay display;
    ZEB::IVideoSurface *surface = &display;
    ZEB::IPresentationControl *control = &display;

    ZEB::IPtr<ZEB::IUnknown> out;
    EXPECT_FALSE(surface->QueryInterface(ZEB::IID_IVideoSurface, &out));
    EXPECT_EQ(static_cast<ZEB::IUnknown *>(surface), out.get());
    EXPECT_FALSE(surface->QueryInterface(ZEB::IID_IPresentationControl, &out));
    EXPECT_EQ(static_cast<ZEB::IUnknown *>(control), out.get());
    EXPECT_FALSE(control->QueryInterface(ZEB::IID_IUnknown, &out));
    EXPECT_TRUE(out);

    // An unknown identifier empties the out pointer (releasing what it held) and gives code 15.
    Counted<RCSample> held(new RCSample(0, 0));
    out = ZEB::IPtr<ZEB::IUnknown>::share(held->GetIUnknown());
    EXPECT_EQ(2, CountOf(held.get()));
    for (ZEB::IUnknown *asked : {static_cast<ZEB::IUnknown *>(surface), static_cast<ZEB::IUnknown *>(control)}) {
        out = ZEB::IPtr<ZEB::IUnknown>::share(held->GetIUnknown());
        ZEB::ErrorPtr error = asked->QueryInterface(ZEB::IID_ISample, &out);
        ASSERT_TRUE(error);
        EXPECT_EQ(ZEB::IZEBError::ZEB_E_UNKNOWNINTERFACE, error->GetErrorCode());
        EXPECT_FALSE(out);
        EXPECT_EQ(1, CountOf(held.get()));
    }
    EXPECT_TRUE(surface->QueryInterface(ZEB::IID_IStreamControl, nullptr));

    // Nothing is counted; the fixed answers.
    EXPECT_EQ(0u, surface->AddRef());
    EXPECT_EQ(0u, control->Release());
    EXPECT_EQ(100u, surface->GetSurfaceWidth());
    EXPECT_EQ(100u, surface->GetSurfaceHeight());
    EXPECT_TRUE(surface->QuerySurfaceCapabilities(12345));
    EXPECT_FALSE(surface->DisplayBitmap(nullptr, 1, 2, 3, 4, 5, 6, 7, 8));
    EXPECT_FALSE(surface->PrepareOpenGLContext());
    EXPECT_FALSE(control->StartPlayback());
    EXPECT_FALSE(control->SeekPlayback(5));
    EXPECT_EQ(surface, display.getVideoSite(3).get());
    ZEB::IPresentationControl::tagPlaybackState state = ZEB::IPresentationControl::ePlayingForward;
    EXPECT_FALSE(control->GetRealPlayState(state));
    EXPECT_EQ(ZEB::IPresentationControl::eNotPlaying, state);
}

TEST(DisplayHostThreads, RenderDataUploadsLensImagesAndWrapsBitmaps)
{
    TestDisplay display;
    Geometry geometry(0);

    // Without a renderer the sample is only released.
    RCLensSample *early = MakeRGBLensSample(0, 40, 8, 8, 1);
    early->AddRef();
    display.RenderData(0, 20, early, geometry.get());
    EXPECT_EQ(1, CountOf(early));
    early->Release();

    // The logo that the engine plays would hand its own images to every site at a moment of its
    // choosing, racing the ones made here: its presentation stops first.
    display.GetPresentation()->StopAllPresentationThreads();
    auto renderer = boost::make_shared<HeadlessDisplayRenderer>();
    display.SetRenderer(renderer);
    EXPECT_EQ(static_cast<local::AbsDisplayRendererClient *>(&display), renderer->GetAbsDRCPtr());

    struct Case {
        char const *name;
        unsigned short site;
        std::uint16_t bpp; // 0: a lens sample
        bool rgb;
        bool grey;
    } const cases[] = {
        {"lens sample", 0, 0, true, false},
        {"24-bit bitmap", 1, 24, true, false},
        {"32-bit bitmap", 2, 32, true, false},
        {"8-bit bitmap", 3, 8, false, true},
    };
    for (auto const &c : cases) {
        RCSample *sample = c.bpp ? static_cast<RCSample *>(new RCBitmap(6, 4, c.bpp, 80, 0))
                                 : static_cast<RCSample *>(MakeRGBLensSample(40, 80, 4, 6, 2));
        sample->AddRef();
        display.RenderData(c.site, 60, sample, geometry.get());
        // The call took one reference; the site's lens renderer holds the image (or its wrapper).
        EXPECT_EQ(2, CountOf(sample)) << c.name;
        auto lens = renderer->FindStreamRenderer(c.site);
        ASSERT_TRUE(lens) << c.name;
        RCLensSample *held = lens->GetSample();
        ASSERT_NE(nullptr, held) << c.name;
        EXPECT_EQ(c.rgb, held->IsRGB()) << c.name;
        EXPECT_EQ(c.grey, held->IsVadi()) << c.name;
        EXPECT_EQ(80u, held->GetEndTime()) << c.name;
        held->Release();
        sample->Release();
    }

    // Neither lens sample nor bitmap: released, nothing uploaded.
    RCSample *gps = new RCGPSSample(1, 2, 3, 4, 5, 6, 10);
    gps->AddRef();
    display.RenderData(5, 10, gps, geometry.get());
    EXPECT_EQ(1, CountOf(gps));
    EXPECT_FALSE(renderer->FindStreamRenderer(5));
    gps->Release();

    // While switching sources an upload is dropped at once.
    display.SetSwitching(true);
    RCLensSample *late = MakeRGBLensSample(0, 40, 8, 8, 1);
    late->AddRef();
    display.RenderData(4, 20, late, geometry.get());
    EXPECT_EQ(1, CountOf(late));
    EXPECT_FALSE(renderer->FindStreamRenderer(4));
    late->Release();
    display.SetSwitching(false);

    // A new frame makes the paint thread paint: the images are taken and NewFrame follows.
    display.realtimeRenderComplete();
    ASSERT_TRUE(WaitFor([&] { return renderer->Uploads().size() >= 4 && display.newFrames.load() >= 1; }));
    EXPECT_EQ(1u, renderer->InitCount());

    // Clearing a site drops its image.
    display.ClearDisplay(1);
    EXPECT_EQ(nullptr, renderer->FindStreamRenderer(1)->GetSample());
}

TEST(DisplayHostThreads, OverlaysReachTheRendererUnlessSwitching)
{
    TestDisplay display;
    auto renderer = boost::make_shared<HeadlessDisplayRenderer>();
    display.SetRenderer(renderer);
    Counted<RCSample> gps(new RCGPSSample(1, 2, 3, 4, 5, 6, 10));
    Counted<RCSample> attitude(new RCAttitudeSample(5, 6, 7, 10));
    display.SetSwitching(true);
    display.RenderViewPortOverlay("GPS", gps.get(), 1, 2, 3);
    EXPECT_FALSE(renderer->FindViewPortOverlayRender("GPS"));
    display.SetSwitching(false);
    display.RenderViewPortOverlay("GPS", gps.get(), 1, 2, 3);
    auto *overlay = dynamic_cast<local::HeadlessOverlayRenderer *>(renderer->FindViewPortOverlayRender("GPS").get());
    ASSERT_NE(nullptr, overlay);
    EXPECT_TRUE(overlay->HasSample());
    EXPECT_EQ(0u, overlay->GetPaintOrder());
    display.ClearViewPortOverlay("GPS");
    EXPECT_FALSE(overlay->HasSample());
    display.UpdateViewPortControl("attitude", attitude.get(), 10);
    float h, p, b;
    renderer->GetHorizon(h, p, b);
    EXPECT_FLOAT_EQ(5.0f, h);
}

TEST(DisplayHostThreads, PartialDecodeHints)
{
    TestDisplay display;
    // Nothing else reads the clock (and so ends its seeking) or uploads images meanwhile.
    display.GetPresentation()->StopAllPresentationThreads();
    auto renderer = boost::make_shared<HeadlessDisplayRenderer>();
    // Paused and not seeking: decode everything.
    EXPECT_EQ(nullptr, display.getPartialDecodeHint(0));
    // Seeking, but no renderer yet: decode everything.
    display.GetClock()->AddSteps(1, 1, true);
    EXPECT_EQ(nullptr, display.getPartialDecodeHint(0));
    display.SetRenderer(renderer);
    renderer->setHeadingPitchBankFieldofview(0, 0, 0, 60, 45, 0, 0, false);
    Geometry geometry(0);
    local::Lens *lens0 = display.getCalibrationCache()->Get()->getLens(0);
    ASSERT_NE(nullptr, lens0);
    std::uint32_t const w = static_cast<std::uint32_t>(lens0->getLensImageWidth());
    std::uint32_t const h = static_cast<std::uint32_t>(lens0->getLensImageHeight());
    // Only images of the calibration's size get a hint: none yet, then one of another size.
    EXPECT_EQ(nullptr, display.getPartialDecodeHint(0));
    display.SetSwitching(false);
    display.RenderData(0, 0, MakeGreyLensSample(0, 10, w / 2, h / 2, 1), geometry.get());
    EXPECT_EQ(nullptr, display.getPartialDecodeHint(0));
    for (unsigned short site = 0; site < 6; ++site)
        display.RenderData(site, 0, MakeGreyLensSample(0, 10, w, h, 1), geometry.get());

    int inView = 0, outOfView = 0;
    for (unsigned short site = 0; site < 6; ++site) {
        RCPartialDecodeHint *first = display.getPartialDecodeHint(site);
        RCPartialDecodeHint *second = display.getPartialDecodeHint(site);
        ASSERT_NE(nullptr, first) << site;
        EXPECT_EQ(first, second) << site; // an unchanged view keeps the hint
        ASSERT_GE(first->getNumOfRegions(), 1u);
        RCPartialDecodeHint::HintRegion r = first->getRegion(0);
        if (first->getNumOfRegions() == 1 && r.origin1 == 0 && r.origin2 == 0 && r.extent1 == 0 && r.extent2 == 0)
            ++outOfView;
        else
            ++inView;
        first->Release();
        second->Release();
    }
    EXPECT_GE(inView, 1);
    EXPECT_GE(outOfView, 1);

    // A new view makes a new hint.
    RCPartialDecodeHint *before = display.getPartialDecodeHint(0);
    renderer->setHeadingPitchBankFieldofview(180, 0, 0, 60, 45, 0, 0, false);
    RCPartialDecodeHint *after = display.getPartialDecodeHint(0);
    EXPECT_NE(before, after);
    before->Release();
    after->Release();
}

TEST(DisplayHostThreads, NamesWithoutASourceAreRefusedAndTheLogoStays)
{
    TestDisplay display;
    auto logo = display.GetFeedwell();
    ASSERT_TRUE(logo);
    auto renderer = boost::make_shared<HeadlessDisplayRenderer>();
    display.SetRenderer(renderer);
    ASSERT_TRUE(ShowsAllSites(display, *renderer));
    auto presentation = display.GetPresentation();
    for (char const *name : {"bogus://x", "file:///nonexistent/missing.vrix", "file:///etc/hostname.txt"}) {
        ZEB::ErrorPtr error = display.OpenURLInBrowser(name, "", nullptr);
        ASSERT_TRUE(error) << name;
        EXPECT_EQ(ZEB::IZEBError::ZEB_E_MALFORMEDURL, error->GetErrorCode()) << name;
        EXPECT_NE(std::string::npos, Text(error).find("Null sample source provided to CDisplay")) << Text(error);
        // Nothing was switched: the logo, its presentation and its lens images stay.
        EXPECT_EQ(logo, display.GetFeedwell()) << name;
        EXPECT_EQ(presentation.get(), display.GetPresentation().get()) << name;
    }
    EXPECT_TRUE(renderer->FindStreamRenderer(0));
}

TEST(DisplayClientThreads, GpsCompassAndVisibility)
{
    TestDisplay display;
    EXPECT_FALSE(display.isGPSDataValid());
    EXPECT_DOUBLE_EQ(-1000.0, display.getLatitude());
    EXPECT_DOUBLE_EQ(-1000.0, display.getGPSMagVariation());
    EXPECT_FALSE(display.isCompassValid());
    EXPECT_DOUBLE_EQ(-1000.0, display.getCompassHeading());
    IRendererClient &client = display;
    client.UpdateGPSData(true, 1, 2, 3, 4, 5, 6);
    client.UpdateCompassData(true, 270);
    EXPECT_TRUE(display.isGPSDataValid());
    EXPECT_DOUBLE_EQ(1, display.getLatitude());
    EXPECT_DOUBLE_EQ(2, display.getLongitude());
    EXPECT_DOUBLE_EQ(3, display.getGPSElevation());
    EXPECT_DOUBLE_EQ(4, display.getGPSTravelSpeed());
    EXPECT_DOUBLE_EQ(5, display.getGPSTravelCourse());
    EXPECT_DOUBLE_EQ(6, display.getGPSMagVariation());
    EXPECT_DOUBLE_EQ(270, display.getCompassHeading());

    local::CInteractivity::CVisibility v = client.GetInteractivityVisibility();
    EXPECT_TRUE(v.GetSphericalVisibility() && v.GetViewportTrayVisibility() && v.GetViewportVisibility());
    EXPECT_FALSE(v.GetControlPointsVisibility());
    display.SetAllInteractivityVisibility(false);
    EXPECT_FALSE(display.GetAllInteractivityVisibility());
    v = client.GetInteractivityVisibility();
    EXPECT_FALSE(v.GetSphericalVisibility() || v.GetViewportTrayVisibility() || v.GetViewportVisibility());
    display.SetControlPointsVisibility(true);
    EXPECT_TRUE(display.GetControlPointsVisibility());

    EXPECT_TRUE(client.GetAutoActivateEnable());
    display.SetAutoActivateEnable(false);
    EXPECT_FALSE(client.GetAutoActivateEnable());
    EXPECT_FALSE(client.GetVrixActivateExternalViewer());
    EXPECT_FALSE(client.GetViewportPathEnable());
    local::GUID::CGUID figure = local::GUID::CGUID::generate();
    display.SetGUIDtoHide(figure);
    EXPECT_EQ(figure, client.GetGUIDtoHide());

    // No source: no embedded files.
    std::string name;
    ManagedBufferPtrType buffer;
    EXPECT_FALSE(client.GetFileToBuffer(figure, name, buffer));
    EXPECT_FALSE(client.GetFilePath(figure, name));
    // No renderer: no raw view.
    EXPECT_FLOAT_EQ(0.0f, client.GetCurrentViewerAzimuth());
    float f[7];
    EXPECT_FALSE(display.GetRawHeadingPitchBankFieldofview(f[0], f[1], f[2], f[3], f[4], f[5], f[6]));
}

TEST(DisplayClientThreads, TranslationLimitsComeFromTheSensor)
{
    TestDisplay display;
    float maxX = 0, minX = 0, maxY = 0, minY = 0;
    display.getCalibrationCache()->Get()->getXYTranslationLimits(90, 90, maxX, minX, maxY, minY);
    float x = maxX + 5, y = minY - 5;
    display.setAndLimitXYTranslation(90, 90, x, y);
    EXPECT_FLOAT_EQ(maxX, x);
    EXPECT_FLOAT_EQ(minY, y);
    float inside = (maxX + minX) / 2;
    x = inside;
    y = (maxY + minY) / 2;
    display.setAndLimitXYTranslation(90, 90, x, y);
    EXPECT_FLOAT_EQ(inside, x);
}

TEST(DisplayClientThreads, HitTestsAreRefusedWhileSwitchingOrWithoutRenderer)
{
    TestDisplay display;
    bool hit = true;
    EXPECT_FALSE(display.InteractivityHit(1, 2, hit));
    auto renderer = boost::make_shared<HeadlessDisplayRenderer>();
    display.SetRenderer(renderer);
    display.SetSwitching(true);
    EXPECT_FALSE(display.InteractivityHit(1, 2, hit));
    display.SetSwitching(false);
    EXPECT_FALSE(display.InteractivityHit(1, 2, hit));
    EXPECT_TRUE(hit); // nobody answered: the flag is left alone
}

TEST(DisplayThreads, PaintThreadWaitsForARendererAndPassesTheView)
{
    TestDisplay display;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto renderer = boost::make_shared<HeadlessDisplayRenderer>();
    display.SetRenderer(renderer);
    display.ResizeScene(400, 200);
    ASSERT_TRUE(WaitFor([&] { return renderer->InitCount() == 1; }));
    display.PanView(local::SphericalVector(local::RadianAngle(local::DegreeAngle(10.0f)),
                                           local::RadianAngle(local::DegreeAngle(-30.0f))),
                    60.0f, 0);
    ASSERT_TRUE(WaitFor([&] {
        float h, p, b, hf, vf, x, y;
        renderer->getHeadingPitchBankFieldofview(h, p, b, hf, vf, x, y);
        return std::fabs(h - 330.0f) < 0.01f && std::fabs(p - 10.0f) < 0.01f && std::fabs(hf - 60.0f) < 0.01f;
    }));
    EXPECT_GE(display.viewChanges.load(), 1);
    float h, v;
    renderer->getFieldOfView(h, v);
    EXPECT_NEAR(2 * std::atan(std::tan(30 * M_PI / 180) / 2) * 180 / M_PI, v, 0.01); // aspect 2

    // A paint request paints once.
    unsigned painted = renderer->FramesPainted();
    display.RequestPaint();
    ASSERT_TRUE(WaitFor([&] { return renderer->FramesPainted() > painted; }));
    EXPECT_EQ(1u, renderer->InitCount());
    EXPECT_EQ("Headless renderer (no device)", display.GetRendererString());
}

TEST(DisplayThreads, AViewChangeIsPaintedWithoutANewFrame)
{
    TestDisplay display;
    // No presentation thread runs: no frame is composed or resent after this.
    display.GetPresentation()->StopAllPresentationThreads();
    auto renderer = boost::make_shared<HeadlessDisplayRenderer>();
    display.SetRenderer(renderer);
    ASSERT_TRUE(WaitFor([&] { return renderer->InitCount() == 1; }));
    display.RequestPaint();
    ASSERT_TRUE(WaitFor([&] { return renderer->FramesPainted() > 0; }));
    for (int turn = 0; turn < 3; ++turn) {
        unsigned const painted = renderer->FramesPainted();
        display.PanView(local::SphericalVector(local::RadianAngle(local::DegreeAngle(20.0f * (turn + 1))),
                                               local::RadianAngle(local::DegreeAngle(0.0f))),
                        60.0f, 0);
        EXPECT_TRUE(WaitFor([&] { return renderer->FramesPainted() > painted; })) << "turn " << turn;
    }
}

// A completed composition is painted when it completes, not at the next paint period: with a
// period of a minute the frame still shows at once, and the shutdown does not wait it out.
TEST(DisplayThreads, ACompletedFrameIsPaintedWithoutWaitingForThePaintPeriod)
{
    TestDisplay display;
    display.GetPresentation()->StopAllPresentationThreads();
    auto renderer = boost::make_shared<HeadlessDisplayRenderer>();
    display.SetRenderer(renderer);
    ASSERT_TRUE(WaitFor([&] { return renderer->InitCount() == 1; }));
    display.SetPaintPeriod(60000);
    // The pass under way when the period changed ends; the next one waits the minute.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int frame = 0; frame < 3; ++frame) {
        unsigned const painted = renderer->FramesPainted();
        display.realtimeRenderComplete();
        EXPECT_TRUE(WaitFor([&] { return renderer->FramesPainted() > painted; }, 10000)) << "frame " << frame;
        EXPECT_GE(display.newFrames.load(), frame + 1);
    }
    auto const stopping = std::chrono::steady_clock::now();
    display.Shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(30));
}

TEST(DisplayThreads, TheLogoReachesAllSixSites)
{
    TestDisplay display;
    EXPECT_TRUE(display.GetFeedwell());
    EXPECT_TRUE(display.GetPresentation());
    auto renderer = boost::make_shared<HeadlessDisplayRenderer>();
    display.SetRenderer(renderer);
    // The first frame is shown after construction; a resend brings it to a renderer set later.
    display.RequestPaint();
    ASSERT_TRUE(ShowsAllSites(display, *renderer));
    HeadlessUpload u;
    ASSERT_TRUE(renderer->LastUpload(3, u));
    EXPECT_EQ(384u, u.width);
    EXPECT_EQ(384u, u.height);
    EXPECT_GT(u.polygons, 0u);
    ZEB::IPresentationControl::tagPlaybackState state;
    EXPECT_FALSE(display.GetRealPlayState(state));
    EXPECT_EQ(ZEB::IPresentationControl::eNotPlaying, state);
    EXPECT_FALSE(display.GetRunState());
}

TEST(DisplayThreads, LinkedFilesOpenOnTheActivationThread)
{
    TestDisplay display;
    IRendererClient &client = display;
    std::string path = "/data/linked.vrix";
    EXPECT_TRUE(client.OpenNewFile(path));
    ASSERT_TRUE(WaitFor([&] { return display.Files().size() == 1; }));
    EXPECT_EQ(path, display.Files()[0]);
    // The activation set the view on its way home in 500 ms of 2 ms passes (no renderer:
    // nothing advances it).
    EXPECT_EQ(250u, display.GetViewControl().GetPassesRemaining());
}

TEST(DisplayThreads, ShutdownStopsEverythingOnce)
{
    auto renderer = boost::make_shared<HeadlessDisplayRenderer>();
    {
        TestDisplay display;
        // Shut down before any renderer: no renderer call is made.
        display.Shutdown();
        EXPECT_FALSE(display.ThreadsRunning());
        EXPECT_TRUE(display.GetClock()->IsStopped());
        display.SetRenderer(renderer);
        display.Shutdown();
        EXPECT_FALSE(renderer->IsShutDown());
        EXPECT_EQ(0u, renderer->InitCount());
        // A path queued after the threads stopped is accepted and never opened.
        std::string late = "/late.vrix";
        EXPECT_TRUE(static_cast<IRendererClient &>(display).OpenNewFile(late));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(display.Files().empty());
    }
    {
        TestDisplay display;
        display.SetRenderer(renderer);
        ASSERT_TRUE(WaitFor([&] { return renderer->InitCount() == 1; }));
        display.Shutdown();
        EXPECT_TRUE(renderer->IsShutDown());
        EXPECT_EQ(nullptr, renderer->GetAbsDRCPtr());
    }
}

}  // namespace
