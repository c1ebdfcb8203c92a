#pragma once
// The OpenGL 1.1 back end of the display renderer, for hosts that make it themselves: grey and
// four-plane lenses on the sphere through a WGL context on a window, each lens's tiles in a
// display list. It has no RGB lenses, overlays, horizon, captures, movie export or memory modes.
#include "display/render/AbsDisplayRenderer.h"
#include "platform/wgl/Wgl.h"

#include <string>

namespace local {

class GLDisplayRenderer : public AbsDisplayRenderer
{
public:
    GLDisplayRenderer();
    ~GLDisplayRenderer() override;

    void Init() override;
    void Shutdown() override;
    std::string GetRendererString() override;
    void setFrustum(double hfov, double vfov) override;
    void ClearBackBuffer() override;
    void SetModelRotationScale() override;
    void SwapBuffers() override;
    bool BeginScene() override { return true; }
    bool EndScene() override { return true; }
    void SetHorizon(float, float, float) override {}
    void GetHorizon(float &heading, float &pitch, float &bank) override;
    void SetViewport(int width, int height) override;
    bool TakeContext() override;
    void ReleaseContext() override;
    boost::shared_ptr<LensRenderer> ConstructRenderer(unsigned lens, RCLensSample const *sample,
                                                      unsigned drawOrder) override;
    boost::shared_ptr<ViewPortRenderer> ConstructViewPortOverlayRenderer(std::string const &name,
                                                                         ViewPortOverlayRendererType const &type,
                                                                         unsigned long order, unsigned long x,
                                                                         unsigned long y,
                                                                         IRendererClient *client) override;
    void ToggleMemoryMode() override {}

    void SetWindow(HWND window);
    bool IsInitialized() const { return m_initialised; }
    void InitOpenGL();
    bool SetupPixelFormatGL(HDC dc);
    void CheckForGLError(char const *text);

    // How many times InitOpenGL did its work in this process (once at most).
    static unsigned InitOpenGLRuns();

private:
    // The fixed state every context of the renderer draws with.
    void SetFixedState();

    unsigned m_displayLists[5];
    bool m_initialised;
    HWND m_window;
    HDC m_dc;
    HGLRC m_context;
    bool m_contextStateSet;
};

}  // namespace local
