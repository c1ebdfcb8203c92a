#pragma once
// A renderer without a device, for tests, tools and servers: every paint takes each site's
// newest lens image, time and geometry as a real back end would upload them, keeps them for
// inspection, reports the view it was given as its raw view, and writes lens images as .bmp.
#include "display/render/AbsDisplayRenderer.h"

#include <boost/function.hpp>
#include <boost/thread/mutex.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ZEB {
class IBitmapSample;
}

namespace local {

// One lens image as a paint took it.
struct HeadlessUpload
{
    unsigned site = 0;
    std::uint32_t time = 0;      // presentation time given with the image
    std::uint32_t startTime = 0; // validity of the sample
    std::uint32_t endTime = 0;
    std::uint32_t drawOrder = 0;
    std::uint32_t polygons = 0;  // tiles of its geometry
    std::uint32_t width = 0;     // size of its first decoded plane
    std::uint32_t height = 0;
    std::uint16_t bitsPerPixel = 0;
    std::int32_t centrePixel = -1; // first byte of the plane's middle pixel, -1 without pixels
};

class HeadlessLensRenderer;

// An overlay that keeps its newest sample (one reference of its own) and paints nothing.
class HeadlessOverlayRenderer : public ViewPortRenderer
{
public:
    HeadlessOverlayRenderer(std::string const &name, ViewPortOverlayRendererType kind, unsigned long order);
    ~HeadlessOverlayRenderer() override;

    void Paint() override;
    void UpdateSample(RCSample *sample, unsigned long time) override;
    void Refresh() override;

    ViewPortOverlayRendererType Kind() const { return m_kind; }
    bool HasSample() const;
    unsigned UpdateCount() const;
    unsigned PaintCount() const;
    // The held sample with a reference for the caller, or null.
    RCSample *GetSample() const;

private:
    ViewPortOverlayRendererType m_kind;
    mutable boost::mutex m_lock;
    RCSample *m_sample;
    unsigned m_updates;
    unsigned m_paints;
};

class HeadlessDisplayRenderer : public AbsDisplayRenderer
{
public:
    typedef boost::function<void(HeadlessUpload const &)> UploadObserver;

    HeadlessDisplayRenderer();
    ~HeadlessDisplayRenderer() override;

    void Init() override;
    void Shutdown() override;
    std::string GetRendererString() override;
    void setFrustum(double hfov, double vfov) override;
    void ClearBackBuffer() override {}
    void SetModelRotationScale() override {}
    void SwapBuffers() override;
    bool BeginScene() override { return true; }
    bool EndScene() override { return true; }
    void SetHorizon(float heading, float pitch, float bank) override;
    void GetHorizon(float &heading, float &pitch, float &bank) override;
    void SetViewport(int width, int height) override;
    bool TakeContext() override { return true; }
    void ReleaseContext() override {}
    boost::shared_ptr<LensRenderer> ConstructRenderer(unsigned lens, RCLensSample const *sample,
                                                      unsigned drawOrder) override;
    boost::shared_ptr<ViewPortRenderer> ConstructViewPortOverlayRenderer(std::string const &name,
                                                                         ViewPortOverlayRendererType const &type,
                                                                         unsigned long order, unsigned long x,
                                                                         unsigned long y,
                                                                         IRendererClient *client) override;
    // The view as given, the azimuth brought into -180..180.
    void getRawHeadingPitchBankFieldofview(float &heading, float &pitch, float &bank, float &hfov, float &vfov,
                                           float &x, float &y) override;

    // The view a headless paint stands for: the newest image of the lowest site that has one,
    // scaled (nearest pixel) to the asked size, no projection. Captures, the pixel read-back and
    // movie frames all take it after a paint.
    void Paint() override;
    // .bmp only (24-bit); false for other names, without an image or when it cannot be written.
    bool CaptureViewportTextureToFile(const char *file) override;
    bool CaptureToFile(unsigned long width, unsigned long height, const char *file, float heading, float pitch,
                       float bank, float hfov, float vfov, float x, float y) override;
    // An uncompressed (24-bit DIB) AVI file; the frame after each RecordNextFrameToAVI is written.
    bool SetupAVIFile(std::string file, unsigned width, unsigned height, float rate) override;
    bool RecordNextFrameToAVI() override;
    bool AVIFrameWritten() override;
    bool CloseAVIFile() override;
    // The pixel (0x00RRGGBB, top-left origin, viewport size) of the next paint.
    bool GetNextRenderedPixelValue(unsigned long x, unsigned long y) override;
    bool GetRenderedPixelValue(unsigned long &value) override;
    // Top-down BGR rows of the view at that size; false without an image.
    bool RenderView(unsigned width, unsigned height, std::vector<unsigned char> &bgr);
    unsigned AVIFramesWritten() const;
    bool IsAVIFileOpen() const;

    // Called on the painting thread for every lens image a paint takes.
    void SetUploadObserver(UploadObserver const &observer);

    // Inspection; each takes the renderer's record lock.
    unsigned InitCount() const;
    bool IsShutDown() const;
    unsigned FramesPainted() const;
    std::vector<HeadlessUpload> Uploads() const;
    // The newest upload of a site; false when the site has none.
    bool LastUpload(unsigned site, HeadlessUpload &upload) const;
    int ViewportWidth() const;
    int ViewportHeight() const;

    // Writes the newest lens image of a site as a .bmp file; false without an image or when the
    // file cannot be written.
    bool WriteLensImage(unsigned site, std::string const &path);

private:
    friend class HeadlessLensRenderer;
    void RecordUpload(HeadlessUpload const &upload);

    mutable boost::mutex m_recordLock;
    unsigned m_initCount;
    bool m_shutDown;
    unsigned m_framesPainted;
    std::vector<HeadlessUpload> m_uploads;
    UploadObserver m_observer;
    int m_viewportWidth;
    int m_viewportHeight;
    float m_horizon[3];
    struct Capture;
    std::unique_ptr<Capture> m_capture; // movie file and pixel read-back, under its own lock
};

// Writes a decoded plane (8-bit grey, 24- or 32-bit colour; rows top first) as a bottom-up
// .bmp file. False for other depths, an empty bitmap or a file that cannot be written.
bool WriteBitmapSampleBMP(ZEB::IBitmapSample *bitmap, std::string const &path);
// Writes top-down BGR rows as a 24-bit bottom-up .bmp file.
bool WriteBGRBMP(unsigned width, unsigned height, std::vector<unsigned char> const &bgr, std::string const &path);

}  // namespace local
