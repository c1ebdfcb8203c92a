#include "display/render/d3d/DXDisplayRenderer.h"

#include "core/DebugOutput.h"
#include "display/render/d3d/DXDevice.h"
#include "core/TimeCode.h"
#include "display/render/d3d/InteractivityRenderer.h"
#include "display/render/d3d/DXExportAVI.h"
#include "display/render/d3d/LensRendererDX.h"
#include "display/render/d3d/Overlays.h"
#include "playback/RCInteractivitySample.h"
#include "playback/RCLensSample.h"

#include <algorithm>
#include <cstdio>

#include <boost/thread/lock_guard.hpp>

#include <cmath>

namespace local {

namespace {

typedef boost::lock_guard<boost::recursive_mutex> Guard;

CDXDevice &DX() { return CDXDevice::Instance(); }

}  // namespace

DXDisplayRenderer::DXDisplayRenderer(HWND window)
    : m_toggleMemoryMode(false), m_resetBackBuffer(false), m_window(window), m_ownWindow(nullptr),
      m_frontBufferPending(false), m_readBackY(0), m_readBackX(0), m_readBackValue(0), m_readBackPending(false),
      m_readBackValid(false), m_renderToTexture(false), m_textureCapturePending(false),
      m_savedRenderTarget(nullptr), m_captureTexture(nullptr), m_captureSurface(nullptr), m_captureHeight(0),
      m_captureWidth(0), m_lastCaptureWritten(false), m_startFailed(false), m_aviFramePending(false),
      m_aviFrameWritten(false), m_savedView{}
{
}

boost::shared_ptr<DXDisplayRenderer> DXDisplayRenderer::Offscreen(unsigned width, unsigned height)
{
    HWND window = D3D9CreateOffscreenWindow(width, height);
    boost::shared_ptr<DXDisplayRenderer> renderer(new DXDisplayRenderer(window));
    renderer->m_ownWindow = window;
    return renderer;
}

DXDisplayRenderer::~DXDisplayRenderer()
{
    {
        Guard paint(m_paintLock);
        // Lens textures go while their device is still there.
        ClearAll();
        UpdateRenderList(m_paintList);
        DXRenderer::ReleaseAll();
        ReleaseCapture();
        m_avi.reset(); // an export still open is completed
        if (m_savedRenderTarget)
            m_savedRenderTarget->Release();
        m_savedRenderTarget = nullptr;
    }
    if (m_ownWindow) {
        if (DX().GetWindow() == m_ownWindow) {
            DX().ReleaseDevice();
            DX().SetWindow(nullptr);
        }
        D3D9DestroyOffscreenWindow(m_ownWindow);
    }
}

void DXDisplayRenderer::SetWindow(HWND window)
{
    m_window = window;
    DX().SetWindow(window);
}

void DXDisplayRenderer::Init()
{
    if (!m_window)
        return;
    DX().SetWindow(m_window);
    if (!InitDX()) {
        m_startFailed = true;
        displayDebugString("DXDisplayRenderer::Init(): no Direct3D device for the window; nothing is drawn\n");
    }
}

bool DXDisplayRenderer::InitDX()
{
    Guard paint(m_paintLock);
    if (DX().IsInitialised())
        return true;
    if (!DX().InitDX())
        return false;
    return CreateUnmanagedResources();
}

bool DXDisplayRenderer::CreateUnmanagedResources()
{
    DXRenderer::CreateAll();
    return true;
}

bool DXDisplayRenderer::ReleaseUnmanagedResources()
{
    if (!DX().MemoryModeManaged()) {
        ClearAll();
        UpdateRenderList(m_paintList);
    }
    DXRenderer::ReleaseAll();
    return true;
}

bool DXDisplayRenderer::RecreateDevice()
{
    Guard paint(m_paintLock);
    ReleaseUnmanagedResources();
    // The capture texture belongs to the device that is reset.
    ReleaseCapture();
    bool const ok = DX().RecreateDevice();
    if (ok)
        DXRenderer::CreateAll();
    return ok;
}

bool DXDisplayRenderer::OnDeviceLost() { return DX().WaitWhileDeviceLost() && RecreateDevice(); }

void DXDisplayRenderer::Shutdown()
{
    Guard paint(m_paintLock);
    ClearAll();
    UpdateRenderList(m_paintList);
    ReleaseCapture();
    if (m_savedRenderTarget)
        m_savedRenderTarget->Release();
    m_savedRenderTarget = nullptr;
    DX().ReleaseDevice();
}

std::string DXDisplayRenderer::GetRendererString() { return DX().GetRendererString(); }

void DXDisplayRenderer::setFrustum(double hfov, double vfov)
{
    if (!DX().IsDeviceValid())
        return;
    {
        boost::lock_guard<boost::mutex> lock(m_viewLock);
        m_maxHFov = 179.9f;
        m_maxVFov = 179.9f;
    }
    DX().setFrustum(hfov, vfov);
}

void DXDisplayRenderer::ClearBackBuffer() { DX().ClearBackBuffer(0.5f, 0.5f, 0.5f); }

void DXDisplayRenderer::SetModelRotationScale()
{
    ViewValues const v = CurrentView();
    DX().SetModelRotationScale(v.pitch, v.heading, v.bank, v.x, v.y);
}

bool DXDisplayRenderer::BeginScene()
{
    if (!DX().IsInitialised())
        return false;
    bool reset = false;
    if (!DX().CheckDeviceNotLost()) {
        if (!DX().WaitWhileDeviceLost() || !RecreateDevice())
            return false;
        reset = true;
    }
    if (m_resetBackBuffer) {
        if (!RecreateDevice())
            return false;
        m_resetBackBuffer = false;
        reset = true;
    }
    if (reset) {
        // A reset back buffer holds nothing: the frame's clear and view are made again.
        ViewValues const v = CurrentView();
        DX().setFrustum(v.hfov, v.vfov);
        SetModelRotationScale();
        ClearBackBuffer();
    }
    UpdateMemoryMode();
    if (m_renderToTexture)
        BeginRenderToTexture();
    DX_OK(DX().Device()->BeginScene(), "local::DXDisplayRenderer::BeginScene");
    return true;
}

bool DXDisplayRenderer::EndScene()
{
    if (!DX().IsDeviceValid())
        return false;
    if (DisplayDebugOverlays())
        DisplayFPS();
    DX_OK(DX().Device()->EndScene(), "local::DXDisplayRenderer::EndScene");
    bool closeExport = false;
    if (m_aviFramePending && m_renderToTexture) {
        if (!WriteAVIFrame(closeExport)) {
            // Back to the window's buffer, the flags down and the export closed: the next paints
            // are shown again and the engine learns the frame is missing.
            EndRenderToTexture();
            m_renderToTexture = false;
            CloseAVIFile();
            displayDebugString("DXDisplayRenderer::EndScene(): the movie frame could not be read back; the export "
                               "is closed\n");
            return false;
        }
    } else if (m_readBackPending && m_renderToTexture) {
        LoadTextureRenderTargetPixelValue();
    }
    if (m_textureCapturePending)
        CaptureTextureToFile();
    if (m_renderToTexture)
        EndRenderToTexture();
    // Closed once the capture surface is no longer the render target.
    if (closeExport)
        CloseAVIFile();
    return true;
}

void DXDisplayRenderer::SwapBuffers()
{
    if (m_renderToTexture)
        m_renderToTexture = false;
    else
        DX().Present();
    if (m_frontBufferPending) {
        DX().SaveFrontBufferToFile(m_frontBufferFile);
        m_frontBufferPending = false;
    }
}

void DXDisplayRenderer::SetHorizon(float heading, float pitch, float bank) { DX().SetHorizon(heading, pitch, bank); }

void DXDisplayRenderer::GetHorizon(float &heading, float &pitch, float &bank) { DX().GetHorizon(heading, pitch, bank); }

void DXDisplayRenderer::SetViewport(int width, int height)
{
    if (width <= 0 || height <= 0)
        return;
    DX().SetViewportSize(static_cast<unsigned>(width), static_cast<unsigned>(height));
    m_resetBackBuffer = true;
}

bool DXDisplayRenderer::TakeContext() { return DX().IsDeviceValid(); }

void DXDisplayRenderer::ToggleMemoryMode() { m_toggleMemoryMode = true; }

void DXDisplayRenderer::UpdateMemoryMode()
{
    if (!m_toggleMemoryMode.exchange(false))
        return;
    ClearAll();
    UpdateRenderList(m_paintList);
    DX().SetMemoryModeManaged(!DX().MemoryModeManaged());
}

void DXDisplayRenderer::getRawHeadingPitchBankFieldofview(float &heading, float &pitch, float &bank, float &hfov,
                                                          float &vfov, float &x, float &y)
{
    float h, p, b;
    getHeadingPitchBankFieldofview(h, p, b, hfov, vfov, x, y);
    DX().GetRawHeadingPitchBank(heading, pitch, bank);
}

// ----- Rendering into a texture -----

bool DXDisplayRenderer::BeginRenderToTexture()
{
    char const *const where = "local::DXDisplayRenderer::BeginRenderToTexture";
    IDirect3DDevice9 *d = DX().Device();
    bool ok = true;
    if (m_savedRenderTarget)
        m_savedRenderTarget->Release();
    m_savedRenderTarget = nullptr;
    ok = DX_OK(d->GetRenderTarget(0, &m_savedRenderTarget), where) && ok;
    if (!m_captureTexture) {
        // Captures are pictures: opaque, whatever alpha the lenses drew with.
        D3DFORMAT format = DX().BackBufferFormat() == D3DFMT_A8R8G8B8 ? D3DFMT_X8R8G8B8 : DX().BackBufferFormat();
        if (!DX_OK(d->CreateTexture(m_captureWidth, m_captureHeight, 1, D3DUSAGE_RENDERTARGET, format,
                                    D3DPOOL_DEFAULT, &m_captureTexture, nullptr),
                   where)) {
            m_captureTexture = nullptr;
            ok = false;
        }
    }
    if (m_captureTexture && !m_captureSurface)
        ok = DX_OK(m_captureTexture->GetSurfaceLevel(0, &m_captureSurface), where) && ok;
    if (m_captureSurface) {
        ok = DX_OK(d->SetRenderTarget(0, m_captureSurface), where) && ok;
        DX().SetCurrentRenderSize(m_captureWidth, m_captureHeight);
    }
    ClearBackBuffer();
    return ok;
}

bool DXDisplayRenderer::EndRenderToTexture()
{
    bool ok = false;
    if (m_savedRenderTarget) {
        ok = DX_OK(DX().Device()->SetRenderTarget(0, m_savedRenderTarget),
                   "local::DXDisplayRenderer::EndRenderToTexture");
        m_savedRenderTarget->Release();
        m_savedRenderTarget = nullptr;
    }
    DX().SetCurrentRenderSize(DX().ViewportWidth(), DX().ViewportHeight());
    return ok;
}

void DXDisplayRenderer::SetCaptureSize(unsigned width, unsigned height)
{
    // A texture kept from a capture, read-back or movie frame of another size is made anew.
    if (width != m_captureWidth || height != m_captureHeight)
        ReleaseCapture();
    m_captureWidth = width;
    m_captureHeight = height;
}

void DXDisplayRenderer::ReleaseCapture()
{
    if (m_captureSurface)
        m_captureSurface->Release();
    m_captureSurface = nullptr;
    if (m_captureTexture)
        m_captureTexture->Release();
    m_captureTexture = nullptr;
}

bool DXDisplayRenderer::CaptureViewportTextureToFile(const char *file)
{
    Guard paint(m_paintLock);
    m_captureFile = file ? file : "";
    SetCaptureSize(DX().ViewportWidth(), DX().ViewportHeight());
    m_lastCaptureWritten = false;
    m_renderToTexture = true;
    m_textureCapturePending = true;
    return true;
}

bool DXDisplayRenderer::CaptureToFile(unsigned long width, unsigned long height, const char *file, float, float,
                                      float, float, float, float, float)
{
    Guard paint(m_paintLock);
    if (width == 0 || height == 0)
        return false;
    // The engine has set the view it wants; the capture renders what is current at the next paint.
    ReleaseCapture();
    m_captureFile = file ? file : "";
    m_captureWidth = static_cast<unsigned>(width);
    m_captureHeight = static_cast<unsigned>(height);
    m_lastCaptureWritten = false;
    m_renderToTexture = true;
    m_textureCapturePending = true;
    return true;
}

bool DXDisplayRenderer::CaptureFrontBuffer(const char *file)
{
    Guard paint(m_paintLock);
    m_frontBufferFile = file ? file : "";
    m_frontBufferPending = true;
    return true;
}

bool DXDisplayRenderer::CaptureTextureToFile()
{
    m_textureCapturePending = false;
    D3DXIMAGE_FILEFORMAT format;
    bool written = false;
    if (DXImageFileFormat(m_captureFile, format) && m_captureTexture) {
        if (format == D3DXIFF_JPG) {
            IDirect3DSurface9 *surface = nullptr;
            RECT rect{};
            if (DX().SaveRenderTargetToSurface(surface, rect, CDXDevice::eCurrentTarget)) {
                written = DX().SaveSurfaceToJPEG(surface, m_captureFile, 100);
                surface->Release();
            }
        } else {
            written = DX_OK(D3DXSaveTextureToFileA(m_captureFile.c_str(), format, m_captureTexture, nullptr),
                            "local::DXDisplayRenderer::CaptureTextureToFile");
        }
    }
    if (!written)
        displayDebugString("DXDisplayRenderer::CaptureTextureToFile(): \"%s\" was not written\n", m_captureFile.c_str());
    m_lastCaptureWritten = written;
    // The next capture makes its texture at its own size; the target is switched back first.
    if (m_renderToTexture)
        EndRenderToTexture();
    ReleaseCapture();
    return written;
}

// ----- Pixel read-back -----

bool DXDisplayRenderer::GetNextRenderedPixelValue(unsigned long x, unsigned long y)
{
    Guard paint(m_paintLock);
    m_readBackValue = 0;
    m_readBackValid = false;
    m_readBackX = x;
    m_readBackY = y;
    SetCaptureSize(DX().ViewportWidth(), DX().ViewportHeight());
    m_readBackPending = true;
    m_renderToTexture = true;
    return true;
}

bool DXDisplayRenderer::GetRenderedPixelValue(unsigned long &value)
{
    Guard paint(m_paintLock);
    value = m_readBackValue;
    return m_readBackValid;
}

void DXDisplayRenderer::LoadTextureRenderTargetPixelValue()
{
    std::uint32_t value = 0;
    bool const ok = DX().GetRenderedPixel(static_cast<unsigned>(m_readBackY), static_cast<unsigned>(m_readBackX),
                                          value, CDXDevice::eCurrentTarget);
    m_readBackValue = value;
    m_readBackValid = ok;
    m_readBackPending = false;
    EndRenderToTexture();
    ReleaseCapture();
}

// ----- Movie export -----

bool DXDisplayRenderer::SetupAVIFile(std::string file, unsigned width, unsigned height, float rate)
{
    Guard paint(m_paintLock);
    m_avi.reset(new CDXExportAVI);
    // Frames are read from a texture of their own: no multisampled back buffer in between.
    DX().SetMultiSampleAllowed(false);
    m_resetBackBuffer = true;
    ReleaseCapture();
    m_captureWidth = width;
    m_captureHeight = height;
    m_aviFramePending = false;
    m_aviFrameWritten = false;
    if (m_avi->Setup(file, width, height, rate))
        return true;
    displayDebugString("DXDisplayRenderer::SetupAVIFile(): %s refused (%ux%u at %g frames/s)\n", file.c_str(),
                       width, height, static_cast<double>(rate));
    CloseAVIFile();
    return false;
}

bool DXDisplayRenderer::RecordNextFrameToAVI()
{
    Guard paint(m_paintLock);
    if (!m_avi)
        return false;
    m_aviFrameWritten = false;
    if (!m_aviFramePending) {
        // A capture or read-back in between may have left a texture of another size.
        SetCaptureSize(m_avi->Width(), m_avi->Height());
        m_renderToTexture = true;
        m_aviFramePending = true;
        SetAVIHPBFovXY();
    }
    return true;
}

bool DXDisplayRenderer::AVIFrameWritten() { return m_aviFrameWritten; }

bool DXDisplayRenderer::CloseAVIFile()
{
    Guard paint(m_paintLock);
    if (m_avi)
        m_avi->Close();
    if (m_aviFramePending.exchange(false)) {
        RestoreCaptureHPBFovXY();
        if (!m_readBackPending && !m_textureCapturePending)
            m_renderToTexture = false;
    }
    ReleaseCapture();
    m_avi.reset();
    DX().SetMultiSampleAllowed(true);
    m_resetBackBuffer = true;
    return true;
}

unsigned DXDisplayRenderer::AVIFramesWritten()
{
    Guard paint(m_paintLock);
    return m_avi ? m_avi->FramesWritten() : 0;
}

bool DXDisplayRenderer::IsAVIFileOpen()
{
    Guard paint(m_paintLock);
    return m_avi && m_avi->IsOpen();
}

void DXDisplayRenderer::SetAVIHPBFovXY()
{
    float *v = m_savedView;
    getHeadingPitchBankFieldofview(v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
    // The frame's own aspect: the vertical field follows the horizontal by the tangent rule, as
    // the viewport's does, so that pixels stay square.
    float vfov = v[3];
    if (m_captureWidth > 0 && m_captureHeight > 0)
        vfov = static_cast<float>(2.0 * std::atan(std::tan(v[3] * M_PI / 360.0) * m_captureHeight / m_captureWidth) *
                                  180.0 / M_PI);
    setHeadingPitchBankFieldofview(v[0], v[1], v[2], v[3], vfov, v[5], v[6], false);
}

void DXDisplayRenderer::RestoreCaptureHPBFovXY()
{
    float const *v = m_savedView;
    setHeadingPitchBankFieldofview(v[0], v[1], v[2], v[3], v[4], v[5], v[6], false);
}

bool DXDisplayRenderer::WriteAVIFrame(bool &closeExport)
{
    IDirect3DSurface9 *surface = nullptr;
    RECT rect{};
    bool const read = DX().SaveRenderTargetToSurface(surface, rect, CDXDevice::eCurrentTarget);
    m_aviFramePending = false;
    RestoreCaptureHPBFovXY();
    m_aviFrameWritten = false;
    if (!read)
        return false;
    if (m_avi) {
        m_aviFrameWritten = m_avi->WriteFrame(surface);
        closeExport = !m_aviFrameWritten;
    }
    surface->Release();
    return true;
}

// ----- Renderers by layout and kind -----

boost::shared_ptr<LensRenderer> DXDisplayRenderer::ConstructRenderer(unsigned lens, RCLensSample const *sample,
                                                                     unsigned drawOrder)
{
    if (!DX().IsDeviceValid()) {
        displayDebugString("DXDisplayRenderer::ConstructRenderer():Device Not Valid (Not Creating Renderer)\n ");
        return boost::shared_ptr<LensRenderer>();
    }
    if (!sample) {
        displayDebugString("DXDisplayRenderer::ConstructRenderer(): no sample to construct renderer with for lens %lu\n",
                           static_cast<unsigned long>(lens));
        return boost::shared_ptr<LensRenderer>();
    }
    if (!sample->IsComplete()) {
        displayDebugString("DXDisplayRenderer::ConstructRenderer(): incomplete sample to construct renderer with for "
                           "lens %lu\n",
                           static_cast<unsigned long>(lens));
        return boost::shared_ptr<LensRenderer>();
    }
    if (sample->IsVadi())
        return boost::shared_ptr<LensRenderer>(new VadiLensRendererDX(lens, drawOrder));
    if (sample->Is4Plane())
        return boost::shared_ptr<LensRenderer>(new FourPlaneLensRendererDX(lens, drawOrder));
    if (sample->IsRGB())
        return boost::shared_ptr<LensRenderer>(new RGBLensRendererDX(lens, drawOrder, sample));
    displayDebugString("DXDisplayRenderer::ConstructRenderer(): unrecogonized sample type for lens %lu\n",
                       static_cast<unsigned long>(lens));
    return boost::shared_ptr<LensRenderer>();
}

boost::shared_ptr<ViewPortRenderer> DXDisplayRenderer::ConstructViewPortOverlayRenderer(
    std::string const &name, ViewPortOverlayRendererType const &type, unsigned long order, unsigned long x,
    unsigned long y, IRendererClient *client)
{
    if (!DX().IsDeviceValid()) {
        displayDebugString("DXDisplayRenderer::ConstructRenderer():Device Not Valid (Not Creating Renderer)\n ");
        return boost::shared_ptr<ViewPortRenderer>();
    }
    switch (type) {
    case eUnknownOverlay:
    case eInteractivityOverlay:
        return boost::shared_ptr<ViewPortRenderer>(new CInteractivityRenderer(name, order, client));
    case eAttitudeOverlay: {
        boost::shared_ptr<CViewText> text(new CViewText(
            name, client, CInteractivity::eViewport,
            CInteractivity::CCoord(static_cast<float>(x + 35), static_cast<float>(y + 25), 0, 0, 0), "No Text",
            CColor(255, 0, 0, 255), 1));
        return boost::shared_ptr<ViewPortRenderer>(new AttitudeOverlayRenderer(text, name, order, client));
    }
    case eGPSOverlay:
        return boost::shared_ptr<ViewPortRenderer>(new GPSOverlayRenderer(name, order, client));
    }
    displayDebugString("Unknown ViewPortOverlay renderer type.\n");
    return boost::shared_ptr<ViewPortRenderer>();
}

// ----- The frame-rate overlay -----

std::string DXDisplayRenderer::FrameRateText(double microseconds, bool managed, std::vector<unsigned> const &lenses,
                                             std::set<unsigned> const &updated)
{
    // A zero interval (two frames within one clock tick) gives no rate rather than a division by 0.
    double const fps = microseconds > 0 ? 1000000.0 / microseconds : 0.0;
    char part[64];
    std::snprintf(part, sizeof part, "fps %4.2f %c ", fps, managed ? 'M' : 'D');
    std::string text = part;
    std::snprintf(part, sizeof part, "r#%1d ", static_cast<int>(lenses.size()));
    text += part;
    if (!lenses.empty()) {
        unsigned const last = *std::max_element(lenses.begin(), lenses.end());
        for (unsigned i = 0; i <= last; ++i) {
            if (updated.count(i)) {
                std::snprintf(part, sizeof part, "%1d ", static_cast<int>(i));
                text += part;
            } else {
                text += "  ";
            }
        }
    }
    text += "\n";
    return text;
}

void DXDisplayRenderer::DisplayFPS()
{
    static CTimeCode previous(0, 0);
    CTimeCode const now = CTimeCode::Now_hr();
    CTimeCode interval = now;
    interval -= previous;
    previous = now;
    double const microseconds = double(interval.sec()) * 1000000.0 + double(interval.usec());
    std::vector<unsigned> lenses;
    std::set<unsigned> updated;
    {
        Guard list(m_renderListLock);
        for (auto const &r : m_paintList)
            lenses.push_back(r->GetLensNumber());
    }
    {
        Guard set(m_lensSetLock);
        updated = m_updatedLenses;
    }
    std::string const text = FrameRateText(microseconds, DX().MemoryModeManaged(), lenses, updated);
    if (text == m_lastFrameRateText)
        return;
    m_lastFrameRateText = text;
    CInteractivity::CCoord const at(200, 100, 0, 0, 0);
    CInteractivity figure(static_cast<CInteractivity::tagInteractivityType>(2), GUID::CGUID::generate(),
                          CInteractivity::eViewport, CInteractivity::eRectangle, CColor(255, 0, 0, 255), at, at,
                          CInteractivity::eDefaultLineWidth, GUID::CGUID(), GUID::CGUID(), false, false, false, text,
                          CInteractivity::eDefaultTextSize, false, 0);
    RCInteractivitySample *sample = new RCInteractivitySample(0, 0xFFFFFFFFul, figure);
    IRendererClient *client = dynamic_cast<IRendererClient *>(GetAbsDRCPtr());
    UpdateViewPortSample("FPSOverlay", client, sample, 1000, 0, 0, 0);
    sample->Release();
}

}  // namespace local
