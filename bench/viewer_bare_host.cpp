// The viewer benchmark's peer: the display engine with its Direct3D renderer in a plain X11 window,
// no framework, no controls, no automation. Kept apart from the viewer's files: the Direct3D layer
// declares COM names of its own.
#include "display/engine/Display.h"
#include "display/engine/SourceNames.h"
#include "display/render/d3d/DXDisplayRenderer.h"

#include <X11/Xlib.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <string>
#include <thread>

namespace {

class Host : public local::CDisplay
{
public:
    Host() : CDisplay(eDeferredStart) { StartEngine(); }
    ~Host() override { Shutdown(); }
    void NewFrame() override
    {
        if (m_frames++ == 0)
            m_first = std::chrono::steady_clock::now();
    }
    std::atomic<unsigned> m_frames{0};
    std::chrono::steady_clock::time_point m_first;
};

}  // namespace

// Frames a second over `seconds` of playback and milliseconds from the open to the first frame;
// false when the window or the renderer cannot be had.
bool PlayInBareWindow(std::string const &path, int width, int height, double seconds, double *fps, double *openMs)
{
    Display *x = XOpenDisplay(nullptr);
    if (!x)
        return false;
    ::Window w = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, unsigned(width), unsigned(height), 0, 0, 0);
    XMapWindow(x, w);
    XSync(x, False);
    bool ok = false;
    {
        HWND window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(w));
        auto renderer = boost::shared_ptr<local::DXDisplayRenderer>(new local::DXDisplayRenderer(window));
        Host host;
        host.SetRenderer(renderer);
        for (int i = 0; i < 400 && !renderer->TakeContext() && !renderer->DeviceStartFailed(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        host.ResizeScene(width, height);
        std::string name = path;
        local::FormatFileSource(name);
        host.m_frames = 0;
        auto opened = std::chrono::steady_clock::now();
        bool context = renderer->TakeContext();
        bool opened_ok = context && !host.OpenURLInBrowser(name, "", nullptr);
        if (!context || !opened_ok)
            std::fprintf(stderr, "bare host: %s\n", !context ? "no Direct3D context for the window" : "the open failed");
        if (opened_ok) {
            // The first frame is shown by a seek to the start, as the controls' open does.
            host.SeekByTime(0);
            for (int i = 0; i < 5000 && host.m_frames == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (host.m_frames > 0) {
                *openMs = std::chrono::duration<double, std::milli>(host.m_first - opened).count();
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                host.OnStartPlayback(true);
                unsigned start = host.m_frames;
                std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
                *fps = (host.m_frames - start) / seconds;
                host.OnStopPlayback();
                ok = true;
            }
        }
    }
    XDestroyWindow(x, w);
    XCloseDisplay(x);
    return ok;
}
