// The overlays under the engine's threads: records handed over on the compositor's thread while
// the paint thread paints them and the user interface's thread hit-tests them.
#include "DXRendererSupport.h"
#include "FigureSupport.h"
#include "display/render/d3d/InteractivityRenderer.h"

#include <atomic>
#include <thread>

using namespace dxtest;
using figtest::FakeClient;
using figtest::Record;

namespace {

// Adds nothing to DXFixture; it only gives the suite a name of its own.
class InteractivityThreads : public DXFixture
{
};

}  // namespace

TEST_F(InteractivityThreads, UpdatePaintAndHitTestOnThreeThreads)
{
    if (!Start())
        GTEST_SKIP() << "no OpenGL here";
    FakeClient client;
    std::vector<local::RCInteractivitySample *> samples;
    // One sample per coordinate space. The first has a border and the second a label, so the
    // updates below change the figure's make-up as well as its place.
    for (int kind = 0; kind < 3; ++kind) {
        Record r;
        r.space = static_cast<local::CInteractivity::tagCoordinateSpace>(kind);
        r.label = kind == 1 ? "text" : "";
        r.border = kind == 0;
        r.link = local::GUID::CGUID::generate();
        r.start = local::CInteractivity::CCoord(0, 0, 20, 20, 0);
        r.end = local::CInteractivity::CCoord(10, 5, 30, 20, 10);
        samples.push_back(r.Sample());
    }
    std::atomic<bool> done(false);
    std::atomic<int> hits(0), paints(0);
    std::thread painter([&] {
        while (!done) {
            renderer->Paint();
            ++paints;
        }
    });
    std::thread clicker([&] {
        while (!done) {
            bool activate = false;
            if (renderer->InteractivityHit(80, 60, activate))
                ++hits;
        }
    });
    // The sample changes every ten rounds: i = 0 to 9 hands over samples[0], 10 to 19 samples[1],
    // and 30 is back at samples[0]. The last argument wraps below 1000, so it also jumps
    // backwards, from 994 at i = 142 to 1 at i = 143.
    for (unsigned i = 0; i < 300; ++i) {
        local::RCInteractivitySample *s = samples[(i / 10) % samples.size()];
        renderer->UpdateViewPortSample("figures", &client, s, 5, 0, 0, (i * 7) % 1000);
        renderer->UpdateViewPortSample("more figures", &client, samples[0], 6, 0, 0, (i * 3) % 1000);
        if (i % 50 == 0)
            std::this_thread::yield();
    }
    // The 300 updates can finish before the painter has run much, so wait for twenty paints before
    // stopping.
    while (paints < 20)
        std::this_thread::yield();
    // Both loops end only on this flag, so it must be set before the joins.
    done = true;
    painter.join();
    clicker.join();
    EXPECT_GT(hits.load(), 0) << "the sphere's figure was hit while it changed";
    renderer->ClearAll();
    for (auto *s : samples)
        s->Release();
    EXPECT_EQ(0u, local::CInteractivityRenderer::GetTray().size());
}
