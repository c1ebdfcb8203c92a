// Quillon playing a six-lens recording, against a bare host that plays it through CDisplay and
// DXDisplayRenderer in a plain X11 window of the same size (no framework, no controls, no
// automation), both under an Xvfb of the benchmark's own, one run each: frames a second counted by
// NewFrame (Quillon's through the control's OnNewFrame event), and the time from the open to the
// first frame. Goals: frames a second at least 0.9 of the bare host's, the open at most 1.5 times.
#include "bench/BenchRatio.h"
#include "bench/BenchRecording.h"
#include "tests/viewer/XServer.h"
#include "viewer/Quillon.h"
#include "viewer/QuillonDoc.h"
#include "viewer/QuillonView.h"

#include <QtWidgets/QWidget>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <unistd.h>

bool PlayInBareWindow(std::string const &path, int width, int height, double seconds, double *fps, double *openMs);
QWidget *AfxWidgetOf(CWnd const *wnd);

namespace {

constexpr double kSeconds = 4.0;
std::string g_path;
int g_width = 0, g_height = 0;   // the engine window's size inside Quillon

void BM_Quillon_Play(benchmark::State &state)
{
    for (auto _ : state) {
        CQuillon app;
        if (!app.InitInstance()) {
            state.SkipWithError("Quillon did not start");
            return;
        }
        app.m_pMainWnd->MoveWindow(0, 0, 800, 600);
        AfxPumpMessages(300);
        CDocTemplate *t = app.m_pDocManager->m_templateList.front();
        POSITION p = t->GetFirstDocPosition();
        auto *view = static_cast<CQuillonView *>(t->GetNextDoc(p)->GetViews().front());
        CWnd *engine = app.m_pMainWnd->GetDescendantWindow(204, TRUE);
        if (!engine || !AfxWidgetOf(engine)) {
            state.SkipWithError("no engine window");
            return;
        }
        g_width = AfxWidgetOf(engine)->width();
        g_height = AfxWidgetOf(engine)->height();
        std::atomic<unsigned> frames{0};
        std::chrono::steady_clock::time_point first;
        view->m_wndControl.m_onNewFrame = [&](LONG) {
            if (frames++ == 0)
                first = std::chrono::steady_clock::now();
        };
        auto opened = std::chrono::steady_clock::now();
        app.OpenDocumentFile(g_path.c_str());
        AfxPumpMessages(5000, [&] { return frames > 0; });
        if (frames == 0) {
            state.SkipWithError("no frame shown");
            return;
        }
        state.counters["open_ms"] = std::chrono::duration<double, std::milli>(first - opened).count();
        // The view puts the document's frame and view state 300 ms after the open (a seek): play
        // once that is done, as a user would.
        AfxPumpMessages(500);
        view->m_wndControl.PutBool(quillon::dispidRun, true);
        unsigned start = frames;
        AfxPumpMessages(static_cast<unsigned>(kSeconds * 1000));
        state.counters["fps"] = (frames - start) / kSeconds;
        view->m_wndControl.PutBool(quillon::dispidRun, false);
        view->m_wndControl.m_onNewFrame = nullptr;
        app.m_pMainWnd->DestroyWindow();
        app.ExitInstance();
    }
}
BENCHMARK(BM_Quillon_Play)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Bare_Play(benchmark::State &state)
{
    for (auto _ : state) {
        double fps = 0, openMs = 0;
        if (!PlayInBareWindow(g_path, g_width > 0 ? g_width : 800, g_height > 0 ? g_height : 480, kSeconds, &fps,
                              &openMs)) {
            state.SkipWithError("the bare host could not play here");
            return;
        }
        state.counters["fps"] = fps;
        state.counters["open_ms"] = openMs;
    }
}
BENCHMARK(BM_Bare_Play)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv)
{
    viewertest::XServer server(1024, 768);
    if (server.Name().empty()) {
        std::fprintf(stderr, "bench_viewer_play: %s\n", server.Why().c_str());
        return 0;
    }
    ::setenv("DISPLAY", server.Name().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("QELTA_AUDIO_SINK", "null", 1);
    ::setenv("LP_NUM_THREADS", "2", 0);
    char home[] = "/tmp/qelta-bench-viewer-XXXXXX";
    if (!::mkdtemp(home))
        return 1;
    ::setenv("XDG_CONFIG_HOME", home, 1);
    ::setenv("XDG_DATA_HOME", home, 1);
    g_path = std::string(home) + "/six.vrix";
    bench::RecordingShape shape;
    shape.width = shape.height = 608;
    shape.frames = 200;
    shape.pictures = 10;
    bool made = bench::WriteRecording(g_path, shape, bench::MakePlanes(shape, 4));
    int code = 0;
    if (!made) {
        std::fprintf(stderr, "bench_viewer_play: the recording could not be written\n");
        code = 1;
    } else {
        benchmark::Initialize(&argc, argv);
        bench::RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        char const *ours = "BM_Quillon_Play/iterations:1/real_time", *peer = "BM_Bare_Play/iterations:1/real_time";
        double qf = reporter.GetCounter(ours, "fps"), bf = reporter.GetCounter(peer, "fps");
        double qo = reporter.GetCounter(ours, "open_ms"), bo = reporter.GetCounter(peer, "open_ms");
        std::printf("frames a second, six lenses of %d x %d at %.0f fps, engine window %d x %d: Quillon %.1f, bare "
                    "host %.1f, ratio %.2f (goal at least 0.9)\n",
                    shape.width, shape.height, shape.rate, g_width, g_height, qf, bf, bf > 0 ? qf / bf : 0);
        std::printf("open to first frame: Quillon %.0f ms, bare host %.0f ms, ratio %.2f (goal at most 1.5)\n", qo, bo,
                    bo > 0 ? qo / bo : 0);
    }
    std::string command = std::string("rm -rf '") + home + "'";
    if (std::system(command.c_str()) != 0)
        code = 1;
    return code;
}
