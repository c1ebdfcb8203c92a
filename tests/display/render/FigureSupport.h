/*
 * Test doubles and data for overlay tests. The client answers the overlays from public fields and
 * stores their reports in others, so a test sets fields before a paint and reads the results after
 * it. A record turns its defaults into a sample ready for the renderer, and its picture id leads
 * to bytes only once the test has put them into the client's map under the id's string. The BMP
 * helper makes such bytes.
 */
#pragma once
// A display engine stand-in for the overlays (what they ask and what they report), records made
// field by field, and hand-made BMP pictures.
#include "display/render/IRendererClient.h"
#include "playback/RCInteractivitySample.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace figtest {

// A 24-bit bottom-up BMP of one colour (0xRRGGBB).
inline std::vector<std::uint8_t> SolidBmp(int w, int h, std::uint32_t rgb)
{
    // Each BMP row is padded to a multiple of four bytes: a width of 30 gives 90 bytes of colour
    // and a stride of 92.
    int const stride = (w * 3 + 3) & ~3;
    // 54 bytes are the 14-byte file header and the 40-byte info header. The zero fill also sets
    // the fields not written below, among them compression (0 is uncompressed), and the row
    // padding.
    std::vector<std::uint8_t> b(54 + static_cast<std::size_t>(stride) * h, 0);
    // BMP numbers are little-endian, so the bytes go in lowest first whatever the host's order.
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = (v >> (8 * i)) & 0xFF;
    };
    b[0] = 'B', b[1] = 'M';
    put32(2, static_cast<std::uint32_t>(b.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<std::uint32_t>(w));
    put32(22, static_cast<std::uint32_t>(h));
    // Planes and bits per pixel are 16-bit fields; their high bytes stay zero from the fill.
    b[26] = 1, b[28] = 24;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::size_t const at = 54 + static_cast<std::size_t>(y) * stride + x * 3;
            // BMP stores blue first: 0x204060 becomes the bytes 60 40 20.
            b[at] = rgb & 0xFF, b[at + 1] = (rgb >> 8) & 0xFF, b[at + 2] = (rgb >> 16) & 0xFF;
        }
    return b;
}

class FakeClient : public IRendererClient
{
public:
    void UpdateCompassData(bool valid, double heading) override
    {
        std::lock_guard<std::mutex> l(lock);
        compassValid = valid;
        compass = heading;
        ++compassReports;
    }
    void UpdateGPSData(bool valid, double latitude, double, double, double, double, double) override
    {
        std::lock_guard<std::mutex> l(lock);
        gpsValid = valid;
        gpsLatitude = latitude;
        ++gpsReports;
    }
    float GetCurrentViewerAzimuth() override { return azimuth; }
    // Looks the picture up by the GUID's string. An id that was not stored gives false and leaves
    // name and buffer as they were, which is how a test plays a missing picture.
    bool GetFileToBuffer(local::GUID::CGUID const &guid, std::string &name, ManagedBufferPtrType &buffer) override
    {
        std::lock_guard<std::mutex> l(lock);
        auto it = files.find(guid.string());
        if (it == files.end())
            return false;
        name = "picture";
        buffer = ManagedBufferPtrType(static_cast<std::uint32_t>(it->second.size()));
        std::copy(it->second.begin(), it->second.end(), buffer.get());
        return true;
    }
    bool GetFilePath(local::GUID::CGUID const &guid, std::string &path) override
    {
        std::lock_guard<std::mutex> l(lock);
        auto it = paths.find(guid.string());
        if (it == paths.end())
            return false;
        path = it->second;
        return true;
    }
    float GetCurrentViewerFOV() override { return fov; }
    local::SphericalVector XYtoHP(local::FPoint const &) override { return pointed; }
    bool OpenNewFile(std::string &path) override
    {
        std::lock_guard<std::mutex> l(lock);
        opened.push_back(path);
        return true;
    }
    local::GUID::CGUID GetGUIDtoHide() override { return hide; }
    std::uint32_t GetCurrentPresentationTime() override { return presentationTime; }
    local::CInteractivity::CVisibility GetInteractivityVisibility() override { return visibility; }
    // Keeps -1 until the first call, so a test can tell "never called" from "switched off".
    void SetPlayback(bool on) override { playbackSet = on ? 1 : 0; }
    bool GetAutoActivateEnable() override { return autoActivate; }
    bool GetVrixActivateExternalViewer() override { return externalViewer; }
    void SetOverlayRendererListDirty(bool) override { ++listDirty; }

    // Taken by the file lookups, the compass and GPS reports and the list of opened paths. The
    // plain view settings are returned without it, so set them while nothing is painting.
    std::mutex lock;
    std::map<std::string, std::vector<std::uint8_t> > files;
    std::map<std::string, std::string> paths;
    std::vector<std::string> opened;
    float azimuth = 0, fov = 90;
    local::SphericalVector pointed{local::RadianAngle(0.0f), local::RadianAngle(0.0f)};
    local::GUID::CGUID hide;
    // Lies in the middle of a default Record's range of 0 to 1000.
    std::uint32_t presentationTime = 500;
    local::CInteractivity::CVisibility visibility{true, true, true, false};
    bool autoActivate = false, externalViewer = false;
    std::atomic<int> playbackSet{-1}, listDirty{0};
    bool compassValid = false, gpsValid = false;
    double compass = -1, gpsLatitude = 0;
    int compassReports = 0, gpsReports = 0;
};

// Enumerations for line width and text size are held as ints and cast in Sample. Each Record gets
// a fresh id, while link and picture stay default-made until a test sets them.
struct Record
{
    local::CInteractivity::tagCoordinateSpace space = local::CInteractivity::eSpherical;
    local::CInteractivity::tagFigureType figure = local::CInteractivity::eRectangle;
    local::CColor colour{255, 0, 0, 255};
    local::CInteractivity::CCoord start{0, 0, 20, 20, 0};
    local::CInteractivity::CCoord end{0, 0, 20, 20, 0};
    int lineWidth = 3;
    local::GUID::CGUID id = local::GUID::CGUID::generate();
    local::GUID::CGUID link;
    local::GUID::CGUID picture;
    bool autoActivate = false, border = false, arrowhead = false, stop = false;
    std::string label;
    int textSize = 1;
    unsigned long drawOrder = 5;
    std::uint32_t startTime = 0, endTime = 1000;

    // A new sample with one reference for the caller.
    local::RCInteractivitySample *Sample() const
    {
        local::CInteractivity r(local::CInteractivity::eMark, id, space, figure, colour, start, end,
                                static_cast<local::CInteractivity::tagLineWidth>(lineWidth), link, picture, autoActivate,
                                border, arrowhead, label, static_cast<local::CInteractivity::tagTextSize>(textSize), stop,
                                drawOrder);
        return new local::RCInteractivitySample(startTime, endTime, r);
    }
};

}  // namespace figtest
