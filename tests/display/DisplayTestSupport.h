#pragma once
// Small fixtures of the display tests: counted holders, lens samples with decoded planes,
// projection geometries from the default sensor, scratch paths, and a display that plays a
// recording into the headless renderer.
#include "display/engine/Display.h"
#include "display/engine/SourceNames.h"
#include "display/render/headless/HeadlessDisplayRenderer.h"
#include "lens/Sensor.h"
#include "playback/ProjectionGeometry.h"
#include "playback/RCBitmap.h"
#include "playback/RCLensSample.h"

#include <boost/intrusive_ptr.hpp>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

namespace displaytest {

// Adopts the creator's reference of a counted object and releases it at the end of a scope.
template <class T>
class Counted : public ZEB::IPtr<T>
{
public:
    explicit Counted(T *object) : ZEB::IPtr<T>(ZEB::IPtr<T>::adopt(object)) {}
};

inline RCLensSample *MakeLensSample(std::uint32_t start, std::uint32_t end, std::uint32_t width,
                                    std::uint32_t height, std::uint16_t bpp, local::tagColorPlaneIdType plane,
                                    unsigned char fill)
{
    RCLensSample *sample = new RCLensSample(end);
    sample->SetStartTime(start);
    RCBitmap *bitmap = new RCBitmap(height, width, bpp, end, 0);
    bitmap->SetStartTime(start);
    std::memset(bitmap->GetSampleBuffer(), fill, bitmap->GetSampleSize());
    sample->AddSample(bitmap->GetISample(), plane, end, true);
    bitmap->Release();
    return sample;
}

inline RCLensSample *MakeRGBLensSample(std::uint32_t start, std::uint32_t end, std::uint32_t width,
                                       std::uint32_t height, unsigned char fill)
{
    return MakeLensSample(start, end, width, height, 24, local::tagColorPlaneIdType(4), fill);
}

inline RCLensSample *MakeGreyLensSample(std::uint32_t start, std::uint32_t end, std::uint32_t width,
                                        std::uint32_t height, unsigned char fill)
{
    return MakeLensSample(start, end, width, height, 8, local::tagColorPlaneIdType(5), fill);
}

// The projection of one lens of the default sensor, in a few tiles.
class Geometry
{
public:
    explicit Geometry(unsigned lens)
        : m_geometry(new ProjectionGeometry(lens, local::eRectilinearProjection, local::Sensor::defaultCubic(), 4),
                     false)
    {
    }
    boost::intrusive_ptr<ProjectionGeometry> const &get() const { return m_geometry; }

private:
    boost::intrusive_ptr<ProjectionGeometry> m_geometry;
};

inline std::string ScratchPath(std::string const &name)
{
    char const *dir = std::getenv("TMPDIR");
    std::string base = dir && *dir ? dir : "/tmp";
    return base + "/qelta-display-" + std::to_string(::getpid()) + "-" + name;
}

inline bool WaitUntil(std::function<bool()> const &done, int ms = 10000)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A display whose engine starts with it, paints every 5 ms and stops before the display's own part goes.
class PlayDisplay : public local::CDisplay
{
public:
    PlayDisplay() : CDisplay(eDeferredStart)
    {
        SetPaintPeriod(5);
        StartEngine();
    }
    ~PlayDisplay() override { Shutdown(); }
};

// Opens the recording at `path` by its file source name.
inline ZEB::ErrorPtr OpenRecording(local::CDisplay &display, std::string const &path)
{
    std::string name = path;
    local::FormatFileSource(name);
    return display.OpenURLInBrowser(name, "", nullptr);
}

// The newest upload to a site among those after the first `since`.
inline bool LastUploadSince(local::HeadlessDisplayRenderer const &renderer, unsigned site, std::size_t since,
                            local::HeadlessUpload &u)
{
    std::vector<local::HeadlessUpload> const all = renderer.Uploads();
    for (std::size_t i = all.size(); i > since; --i)
        if (all[i - 1].site == site) {
            u = all[i - 1];
            return true;
        }
    return false;
}

// Waits until every one of the six sites' newest image since the first `since` uploads is of the
// frame at ms (what an earlier source showed is not looked at).
inline bool AllSitesShow(local::CDisplay &display, local::HeadlessDisplayRenderer &renderer, unsigned long ms,
                         std::size_t since = 0)
{
    return WaitUntil([&] {
        display.RequestPaint();
        local::HeadlessUpload u;
        for (unsigned site = 0; site < 6; ++site)
            if (!LastUploadSince(renderer, site, since, u) || u.time < ms || u.time > ms + 1)
                return false;
        return true;
    });
}

}  // namespace displaytest
