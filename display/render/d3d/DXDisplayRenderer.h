#pragma once
// The Direct3D 9 back end of the display renderer: the scene cycle with lost-device recovery, a
// lens renderer chosen by each lens's colour layout, captures by rendering into a texture, and
// pixel read-back, and movie export. The window is an X11 window id or an off-screen window of the Direct3D layer.
#include "display/render/AbsDisplayRenderer.h"
#include "platform/d3d9/D3d9.h"

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace local {

class CDXExportAVI;

class DXDisplayRenderer : public AbsDisplayRenderer
{
public:
    explicit DXDisplayRenderer(HWND window);
    // A renderer that draws into an off-screen window of its own, of that size.
    static boost::shared_ptr<DXDisplayRenderer> Offscreen(unsigned width, unsigned height);
    ~DXDisplayRenderer() override;

    void Init() override;
    void Shutdown() override;
    std::string GetRendererString() override;
    void setFrustum(double hfov, double vfov) override;
    void ClearBackBuffer() override;
    void SetModelRotationScale() override;
    void SwapBuffers() override;
    bool BeginScene() override;
    bool EndScene() override;
    void SetHorizon(float heading, float pitch, float bank) override;
    void GetHorizon(float &heading, float &pitch, float &bank) override;
    void SetViewport(int width, int height) override;
    bool CaptureFrontBuffer(const char *file) override;
    bool CaptureViewportTextureToFile(const char *file) override;
    bool CaptureToFile(unsigned long width, unsigned long height, const char *file, float heading, float pitch,
                       float bank, float hfov, float vfov, float x, float y) override;
    // A movie of width x height frames at rate: the codec is CDXExportAVI's setting. Each
    // RecordNextFrameToAVI has the next paint drawn at that size and appended; a frame that cannot
    // be read back or written closes the export.
    bool SetupAVIFile(std::string file, unsigned width, unsigned height, float rate) override;
    bool RecordNextFrameToAVI() override;
    bool AVIFrameWritten() override;
    bool CloseAVIFile() override;
    bool GetNextRenderedPixelValue(unsigned long x, unsigned long y) override;
    bool GetRenderedPixelValue(unsigned long &value) override;
    bool TakeContext() override;
    void ReleaseContext() override {}
    boost::shared_ptr<LensRenderer> ConstructRenderer(unsigned lens, RCLensSample const *sample,
                                                      unsigned drawOrder) override;
    boost::shared_ptr<ViewPortRenderer> ConstructViewPortOverlayRenderer(std::string const &name,
                                                                         ViewPortOverlayRendererType const &type,
                                                                         unsigned long order, unsigned long x,
                                                                         unsigned long y,
                                                                         IRendererClient *client) override;
    void getRawHeadingPitchBankFieldofview(float &heading, float &pitch, float &bank, float &hfov, float &vfov,
                                           float &x, float &y) override;
    void ToggleMemoryMode() override;

    void SetWindow(HWND window);
    void UpdateMemoryMode();
    // Whether the last texture capture wrote its file (a capture only arms; the next paint writes).
    bool LastCaptureWritten() const { return m_lastCaptureWritten; }
    // Whether a device start was tried and failed (the reason is in the debug log).
    bool DeviceStartFailed() const { return m_startFailed; }
    // The frame-rate overlay's text for an interval between frames (none when 0), the memory
    // mode, the lens numbers of the paint list and which of them were updated.
    static std::string FrameRateText(double microseconds, bool managed, std::vector<unsigned> const &lenses,
                                     std::set<unsigned> const &updated);
    // The open export's frames so far; 0 without one.
    unsigned AVIFramesWritten();
    bool IsAVIFileOpen();

private:
    bool InitDX();
    bool RecreateDevice();
    bool OnDeviceLost();
    bool CreateUnmanagedResources();
    bool ReleaseUnmanagedResources();
    bool BeginRenderToTexture();
    bool EndRenderToTexture();
    bool CaptureTextureToFile();
    void LoadTextureRenderTargetPixelValue();
    void ReleaseCapture();
    void DisplayFPS();
    void SetCaptureSize(unsigned width, unsigned height);
    void SetAVIHPBFovXY();
    void RestoreCaptureHPBFovXY();
    // After a movie frame's paint: read back and write it; false when it could not be read back.
    bool WriteAVIFrame(bool &closeExport);

    std::atomic<bool> m_toggleMemoryMode;
    std::atomic<bool> m_resetBackBuffer;
    HWND m_window;
    HWND m_ownWindow; // an off-screen window this renderer destroys
    std::string m_frontBufferFile;
    std::atomic<bool> m_frontBufferPending;
    unsigned long m_readBackY;
    unsigned long m_readBackX;
    std::uint32_t m_readBackValue;
    std::atomic<bool> m_readBackPending;
    std::atomic<bool> m_readBackValid;
    std::atomic<bool> m_renderToTexture;
    std::atomic<bool> m_textureCapturePending;
    IDirect3DSurface9 *m_savedRenderTarget;
    IDirect3DTexture9 *m_captureTexture;
    IDirect3DSurface9 *m_captureSurface;
    std::string m_captureFile;
    unsigned m_captureHeight;
    unsigned m_captureWidth;
    std::atomic<bool> m_lastCaptureWritten;
    std::atomic<bool> m_startFailed;
    std::string m_lastFrameRateText;
    boost::shared_ptr<CDXExportAVI> m_avi;
    std::atomic<bool> m_aviFramePending;
    std::atomic<bool> m_aviFrameWritten;
    float m_savedView[7]; // heading, pitch, bank, hfov, vfov, x, y around a movie frame
};

}  // namespace local
