/*
 * Manages a window's OpenGL context and supplies the view set-up, buffer and lens renderer steps
 * for drawing with it. TakeContext fetches the device context, creates the rendering context on
 * first use and makes it current; ReleaseContext undoes the binding and gives the device context
 * back, so GL calls belong between the two. The paint lock guards these pairs where this code
 * makes them itself. One process-wide flag lets the full initialisation succeed once, while the
 * fixed state is applied to each new context as it is first taken.
 */
#include "display/render/gl/GLDisplayRenderer.h"

#include "core/DebugOutput.h"
#include "display/render/gl/LensRendererGL.h"
#include "platform/win32/MessageBox.h"
#include "playback/RCLensSample.h"

#include <GL/gl.h>

#include <boost/thread/lock_guard.hpp>

#include <atomic>
#include <cmath>
#include <cstdio>

namespace local {

namespace {

typedef boost::lock_guard<boost::recursive_mutex> Guard;

// Shared by all renderers in the process, so once one has initialised, InitOpenGL returns at once
// for the others and TakeContext prepares their contexts.
std::atomic<bool> g_openGLInitialised{false};
std::atomic<unsigned> g_initOpenGLRuns{0};

// The texts GLU gives the OpenGL 1.1 errors.
char const *ErrorText(GLenum e)
{
    switch (e) {
    case GL_INVALID_ENUM:
        return "invalid enumerant";
    case GL_INVALID_VALUE:
        return "invalid value";
    case GL_INVALID_OPERATION:
        return "invalid operation";
    case GL_STACK_OVERFLOW:
        return "stack overflow";
    case GL_STACK_UNDERFLOW:
        return "stack underflow";
    case GL_OUT_OF_MEMORY:
        return "out of memory";
    default:
        return "unknown error";
    }
}

}  // namespace

GLDisplayRenderer::GLDisplayRenderer()
    : m_displayLists{0, 0, 0, 0, 0}, m_initialised(false), m_window(nullptr), m_dc(nullptr),
      m_context(nullptr), m_contextStateSet(false)
{
}

GLDisplayRenderer::~GLDisplayRenderer()
{
    Guard paint(m_paintLock);
    // Lens textures go while their context can be made current.
    if (TakeContext()) {
        // Emptying the list and then updating it lets the lens renderers go while GL calls still
        // reach their context.
        ClearAll();
        UpdateRenderList(m_paintList);
        ReleaseContext();
    }
    if (m_context)
        wglDeleteContext(m_context);
}

unsigned GLDisplayRenderer::InitOpenGLRuns() { return g_initOpenGLRuns; }

void GLDisplayRenderer::SetWindow(HWND window)
{
    // The window must be stored first, as InitOpenGL reaches TakeContext, which fails without one.
    m_window = window;
    InitOpenGL();
}

void GLDisplayRenderer::Init() { InitOpenGL(); }

bool GLDisplayRenderer::SetupPixelFormatGL(HDC dc)
{
    if (!dc)
        return false;
    PIXELFORMATDESCRIPTOR pfd{};
    pfd.nSize = sizeof pfd;
    pfd.nVersion = 1;
    pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    pfd.iPixelType = PFD_TYPE_RGBA;
    pfd.cColorBits = 24;
    pfd.cDepthBits = 32;
    // The descriptor is a request: ChoosePixelFormat returns the nearest format the device offers,
    // or 0 on failure, so the depth and colour bits obtained may differ.
    int const format = ChoosePixelFormat(dc, &pfd);
    return format != 0 && SetPixelFormat(dc, format, &pfd);
}

bool GLDisplayRenderer::TakeContext()
{
    if (!m_window)
        return false;
    // A device context that is still held is reused, so GetDC is not called twice for one release.
    if (!m_dc)
        m_dc = GetDC(m_window);
    if (!m_dc)
        return false;
    // The pixel format has to be set before wglCreateContext. On failure the device context is
    // given back and m_initialised stays false, so the next call starts over.
    if (!m_initialised) {
        if (!SetupPixelFormatGL(m_dc) || !(m_context = wglCreateContext(m_dc))) {
            ReleaseDC(m_window, m_dc);
            m_dc = nullptr;
            return false;
        }
        m_initialised = true;
    }
    if (!wglMakeCurrent(m_dc, m_context))
        return false;
    if (!m_contextStateSet) {
        // A context made after the process's one InitOpenGL gets the same fixed state.
        SetFixedState();
        m_contextStateSet = true;
    }
    return true;
}

void GLDisplayRenderer::ReleaseContext()
{
    // The context is unbound before its device context is released. The rendering context itself
    // survives, with its textures and state, for the next TakeContext.
    wglMakeCurrent(nullptr, nullptr);
    if (m_dc)
        ReleaseDC(m_window, m_dc);
    m_dc = nullptr;
}

void GLDisplayRenderer::SetFixedState()
{
    glShadeModel(GL_FLAT);
    GLenum const off[] = {GL_LIGHTING,    GL_ALPHA_TEST, GL_DEPTH_TEST, GL_STENCIL_TEST,   GL_COLOR_LOGIC_OP,
                          GL_BLEND,       GL_DITHER,     GL_FOG,        GL_LINE_SMOOTH,    GL_POLYGON_SMOOTH};
    for (GLenum cap : off)
        glDisable(cap);
    glEnable(GL_TEXTURE_2D);
}

void GLDisplayRenderer::InitOpenGL()
{
    // The exchange tests and sets the flag in one step, so two threads cannot both go on to
    // initialise.
    if (g_openGLInitialised.exchange(true))
        return;
    Guard lock(m_paintLock);
    if (!TakeContext()) {
        // Not yet drawable: a later call tries again.
        g_openGLInitialised = false;
        return;
    }
    ++g_initOpenGLRuns;
    GLint units = 0;
    glGetIntegerv(GL_MAX_TEXTURE_UNITS, &units);
    displayDebugString("Orbscope::initializeGL() OpenGL supports a max of %d texture units \n", static_cast<int>(units));
    // glGenLists reserves five consecutive names and returns the first, so the others follow by
    // adding the index.
    GLuint const first = glGenLists(5);
    for (unsigned i = 0; i < 5; ++i)
        m_displayLists[i] = first + i;
    SetFixedState();
    ViewValues const v = CurrentView();
    setFrustum(v.hfov, v.vfov);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // Mirrors the z axis, as SetModelRotationScale does for each view.
    glScaled(1, 1, -1);
    ReleaseContext();
}

void GLDisplayRenderer::Shutdown()
{
    Guard lock(m_paintLock);
    if (m_context && !wglDeleteContext(m_context))
        MessageBoxA(nullptr, "Release Rendering Context Failed.", "SHUTDOWN ERROR", MB_OK | MB_ICONINFORMATION);
    m_context = nullptr;
    m_window = nullptr;
    m_initialised = false;
    // Makes TakeContext apply the fixed state again to the next context it creates.
    m_contextStateSet = false;
}

std::string GLDisplayRenderer::GetRendererString()
{
    Guard lock(m_paintLock);
    if (!TakeContext())
        return "UNKNOWN";
    // The version string is formatted into a local buffer while the context is current; snprintf
    // cuts it to fit, and a null version becomes empty text.
    char text[256];
    char const *version = reinterpret_cast<char const *>(glGetString(GL_VERSION));
    std::snprintf(text, sizeof text, "OpenGL version:: %s\n", version ? version : "");
    ReleaseContext();
    return text;
}

void GLDisplayRenderer::CheckForGLError(char const *text)
{
    // GL can hold several error flags and glGetError clears one per call, so the loop runs until
    // none is left. A context must be current.
    for (GLenum e; (e = glGetError()) != GL_NO_ERROR;)
        displayDebugString("OpenGL ERROR %s: glGetError() returns 0x%08x, %s", text, static_cast<unsigned>(e),
                           ErrorText(e));
    glFlush();
    for (GLenum e; (e = glGetError()) != GL_NO_ERROR;)
        displayDebugString("After glFlush(): %s: glGetError() returns 0x%08x", text, static_cast<unsigned>(e));
}

void GLDisplayRenderer::setFrustum(double hfov, double vfov)
{
    {
        // The view lock covers only the two limits; the GL calls after it need just the current
        // context.
        boost::lock_guard<boost::mutex> lock(m_viewLock);
        m_maxHFov = 179.9f;
        m_maxVFov = 179.9f;
    }
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Half the near plane's width at distance 0.1: an hfov of 90 degrees gives tan(45) * 0.1 =
    // 0.1. Angles must stay below 180, where the tangent has no finite value.
    double const c = std::tan(hfov / 2 * 3.1415926 / 180) * 0.1;
    double const d = std::tan(vfov / 2 * 3.1415926 / 180) * 0.1;
    glFrustum(-c, c, -d, d, 0.1, 7);
    // Leaves the modelview matrix selected, so later matrix calls do not alter the projection.
    glMatrixMode(GL_MODELVIEW);
}

void GLDisplayRenderer::ClearBackBuffer()
{
    glClearColor(0.5f, 0.5f, 0.5f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

void GLDisplayRenderer::SetModelRotationScale()
{
    ViewValues const v = CurrentView();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // GL applies the last call to a vertex first: z is mirrored, then heading, pitch and bank
    // follow. Changing the order of these calls would turn the view about the wrong axes.
    glRotated(v.bank, 0, 0, 1);
    glRotated(v.pitch, -1, 0, 0);
    glRotated(v.heading, 0, 1, 0);
    glScaled(1, 1, -1);
}

void GLDisplayRenderer::SetViewport(int width, int height) { glViewport(0, 0, width, height); }

void GLDisplayRenderer::SwapBuffers()
{
    // m_dc is held only from TakeContext to ReleaseContext, so a swap has to come before the
    // release; without a device context nothing happens.
    if (m_dc)
        ::SwapBuffers(m_dc);
}

void GLDisplayRenderer::GetHorizon(float &heading, float &pitch, float &bank)
{
    // Reports a level horizon whatever the view.
    heading = 0;
    pitch = 0;
    bank = 0;
}

boost::shared_ptr<LensRenderer> GLDisplayRenderer::ConstructRenderer(unsigned lens, RCLensSample const *sample,
                                                                     unsigned drawOrder)
{
    // An empty pointer means the lens cannot be drawn here: the sample is null or incomplete, or
    // is neither of the two kinds tested below.
    if (!sample || !sample->IsComplete())
        return boost::shared_ptr<LensRenderer>();
    if (sample->IsVadi())
        return boost::shared_ptr<LensRenderer>(new VadiLensRenderer(lens, drawOrder));
    if (sample->Is4Plane())
        return boost::shared_ptr<LensRenderer>(new FourPlaneLensRenderer(lens, drawOrder));
    return boost::shared_ptr<LensRenderer>();
}

boost::shared_ptr<ViewPortRenderer> GLDisplayRenderer::ConstructViewPortOverlayRenderer(
    std::string const &, ViewPortOverlayRendererType const &, unsigned long, unsigned long, unsigned long,
    IRendererClient *)
{
    // No overlay renderer is made for any type, so callers must accept an empty pointer.
    return boost::shared_ptr<ViewPortRenderer>();
}

}  // namespace local
