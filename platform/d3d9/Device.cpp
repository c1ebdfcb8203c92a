// The Direct3D object, the device and its one shader, the windows and the test hooks.
#include "platform/d3d9/D3d9.h"
#include "platform/d3d9/Resources.h"

#include "core/DebugOutput.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace d3d9gl {

namespace {

// Carries out the Direct3D 9 object and device on OpenGL, with one vertex and one fragment shader
// in place of the fixed-function pipeline. The device's state setters just store values;
// DrawPrimitive hands them to GL through Apply, which picks a program made for the current stage
// set-up. Drawing goes to the back buffer or another render target, and Present copies the back
// buffer to a front buffer and from there to an X window, if there is one. CreateDevice checks the
// parameters, makes the context and starts the device, in that order. The hooks at the end change
// shared settings behind atomics or a mutex.
constexpr DWORD kStages = 8;

// --- Settings and hooks ----------------------------------------------------------------------

std::atomic<UINT> g_videoMemoryMB{256};
// A Reset after the newest loss makes a device good again; TestLoseDevices starts a new loss.
std::atomic<unsigned> g_lossEpoch{0};
// Read for a device that is behind g_lossEpoch: false makes it lost, true makes it ready for a
// Reset.
std::atomic<bool> g_resetAllowed{true};
// While set, GetRenderTargetData refuses before it touches a pixel.
std::atomic<bool> g_failReadBack{false};
// Guards the lowered caps and the adapter size, whose parts have to be read and written together.
std::mutex g_hookMutex;
bool g_capsLowered = false;
D3DCAPS9 g_loweredCaps{};
UINT g_adapterWidth = 1920, g_adapterHeight = 1080;

// The handle of an off-screen window is the address of this struct. A handle has to be found in
// g_windows before it is dereferenced; one that is not there is taken for an X window.
struct OffscreenWindow {
    UINT width, height;
};
std::mutex g_windowMutex;
std::set<OffscreenWindow *> g_windows;

bool IsOffscreen(HWND window)
{
    std::lock_guard<std::mutex> lock(g_windowMutex);
    return g_windows.count(static_cast<OffscreenWindow *>(window)) != 0;
}

// An off-screen window's set size, or an X window's current one.
bool WindowSize(HWND window, UINT *width, UINT *height)
{
    {
        // Looked up and read under one lock, so that the window cannot be destroyed in between.
        // The lock ends with the block, before the X window is asked.
        std::lock_guard<std::mutex> lock(g_windowMutex);
        auto *w = static_cast<OffscreenWindow *>(window);
        if (g_windows.count(w)) {
            *width = w->width;
            *height = w->height;
            return true;
        }
    }
    return X11WindowSize(window, width, height);
}

// The driver's own limits, read once from a scratch context.
struct DriverLimits {
    bool ok = false;
    UINT maxTexture = 0;
    std::string renderer;
};

// Makes a context, asks it without any surface and destroys it again. If a step fails, ok stays
// false, and Direct3DCreate9 then gives no object.
DriverLimits ReadLimits()
{
    DriverLimits limits;
    EGLContext c = NewContext();
    if (c == EGL_NO_CONTEXT)
        return limits;
    if (eglMakeCurrent(Display(), EGL_NO_SURFACE, EGL_NO_SURFACE, c)) {
        GLint size = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
        // Capped at 8192 even where the driver takes more: 16384 becomes 8192, 4096 stays.
        limits.maxTexture = static_cast<UINT>(std::min(size, 8192));
        const GLubyte *name = glGetString(GL_RENDERER);
        limits.renderer = name ? reinterpret_cast<const char *>(name) : "";
        limits.ok = size > 0;
        // The context is let go first, because EGL keeps a destroyed context alive for as long as
        // it is current.
        eglMakeCurrent(Display(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    eglDestroyContext(Display(), c);
    return limits;
}

DriverLimits const &Limits()
{
    // A function-local static is initialised on the first call, and once only even with several
    // threads, so the scratch context is not made again.
    static DriverLimits const limits = ReadLimits();
    return limits;
}

// What is announced here has to agree with the rest of the file: the operations listed are ones
// that Op in the fragment shader computes, the stage count is the size of the shader's arrays, and
// the single stream is the one SetStreamSource takes.
D3DCAPS9 DriverCaps()
{
    D3DCAPS9 c{};
    c.DeviceType = D3DDEVTYPE_HAL;
    c.DevCaps = D3DDEVCAPS_HWTRANSFORMANDLIGHT;
    c.PresentationIntervals = D3DPRESENT_INTERVAL_IMMEDIATE | D3DPRESENT_INTERVAL_ONE;
    // Because POW2 is announced, D3DXCheckTextureRequirements rounds sizes up to powers of two.
    // CreateTexture itself takes other sizes as well.
    c.TextureCaps = D3DPTEXTURECAPS_POW2 | D3DPTEXTURECAPS_NONPOW2CONDITIONAL | D3DPTEXTURECAPS_ALPHA |
                    D3DPTEXTURECAPS_MIPMAP | D3DPTEXTURECAPS_PROJECTED;
    c.MaxTextureWidth = c.MaxTextureHeight = Limits().maxTexture;
    c.MaxTextureRepeat = 8192;
    c.TextureOpCaps = D3DTEXOPCAPS_DISABLE | D3DTEXOPCAPS_SELECTARG1 | D3DTEXOPCAPS_SELECTARG2 |
                      D3DTEXOPCAPS_MODULATE | D3DTEXOPCAPS_MODULATE2X | D3DTEXOPCAPS_MODULATE4X | D3DTEXOPCAPS_ADD |
                      D3DTEXOPCAPS_ADDSIGNED | D3DTEXOPCAPS_SUBTRACT | D3DTEXOPCAPS_BLENDDIFFUSEALPHA |
                      D3DTEXOPCAPS_BLENDTEXTUREALPHA | D3DTEXOPCAPS_BLENDFACTORALPHA |
                      D3DTEXOPCAPS_BLENDCURRENTALPHA | D3DTEXOPCAPS_MULTIPLYADD | D3DTEXOPCAPS_LERP;
    c.MaxTextureBlendStages = kStages;
    c.MaxSimultaneousTextures = kStages;
    c.VertexProcessingCaps = D3DVTXPCAPS_TEXGEN;
    c.MaxPrimitiveCount = 0xFFFFFF;
    c.MaxVertexIndex = 0xFFFFFF;
    c.MaxStreams = 1;
    c.MaxStreamStride = 255;
    c.MaxPointSize = 1;
    return c;
}

// The copy is made under the lock, so that a test changing the caps at the same moment cannot
// leave the caller with a mixture of old and new.
D3DCAPS9 Caps()
{
    std::lock_guard<std::mutex> lock(g_hookMutex);
    return g_capsLowered ? g_loweredCaps : DriverCaps();
}

// --- The shader ------------------------------------------------------------------------------

// Direct3D's pixel centres lie on integer coordinates and its rows run downwards: the vertex
// shader moves every vertex half a pixel and turns y over, so that the framebuffer's first row is
// the picture's top row and textures need no flipping anywhere. Depth is mapped from 0..w to -w..w.
const char *const kVertexShader = R"(#version 330 core
layout(location = 0) in vec3 aPosition;
layout(location = 1) in vec4 aDiffuse;
layout(location = 2) in vec4 aSpecular;
layout(location = 3) in vec2 aTex0;
layout(location = 4) in vec2 aTex1;
uniform mat4 uTransform;
uniform vec2 uPixel;
uniform mat4 uTexMatrix[8];
uniform int uTexCoordIndex[8];
uniform int uTexCount[8];
out vec4 vDiffuse;
out vec4 vSpecular;
out vec4 vTex[8];
void main()
{
    vec4 p = uTransform * vec4(aPosition, 1.0);
    p.z = 2.0 * p.z - p.w;
    p.y = -p.y;
    p.xy += uPixel * p.w;
    gl_Position = p;
    vDiffuse = aDiffuse;
    vSpecular = aSpecular;
    for (int i = 0; i < 8; ++i) {
        vec2 t = uTexCoordIndex[i] == 1 ? aTex1 : aTex0;
        vTex[i] = uTexCount[i] > 0 ? uTexMatrix[i] * vec4(t, 1.0, 0.0) : vec4(t, 0.0, 1.0);
    }
}
)";

// Runs the texture stages in order up to the first whose colour operation is 1, disable. current
// starts as the diffuse colour and carries each result to the next stage, unless the stage writes
// to temp. The numbers compared in Arg, Op and the alpha test are the D3DTA, D3DTOP and D3DCMP
// values. In Arg the complement is taken before alpha is spread over the colour. The alpha test
// first rounds alpha to 0..255, so that 0.5 counts as 128 against a reference given as a byte. A
// stage without a texture reads opaque black.
const char *const kFragmentShader = R"(#version 330 core
in vec4 vDiffuse;
in vec4 vSpecular;
in vec4 vTex[8];
uniform sampler2D uTex0, uTex1, uTex2, uTex3, uTex4, uTex5, uTex6, uTex7;
uniform int uHasTex[8];
uniform int uColorOp[8];
uniform int uAlphaOp[8];
uniform int uColorArg[24];
uniform int uAlphaArg[24];
uniform int uResultTemp[8];
uniform int uProjected[8];
uniform vec4 uFactor;
uniform int uSpecular;
uniform int uAlphaFunc;
uniform float uAlphaRef;
out vec4 oColour;

vec4 Sample(int i, vec2 t)
{
    if (i == 0) return texture(uTex0, t);
    if (i == 1) return texture(uTex1, t);
    if (i == 2) return texture(uTex2, t);
    if (i == 3) return texture(uTex3, t);
    if (i == 4) return texture(uTex4, t);
    if (i == 5) return texture(uTex5, t);
    if (i == 6) return texture(uTex6, t);
    return texture(uTex7, t);
}

vec4 Arg(int a, vec4 current, vec4 tex, vec4 temp)
{
    int s = a & 15;
    vec4 v = s == 0 ? vDiffuse : s == 1 ? current : s == 2 ? tex : s == 3 ? uFactor : s == 4 ? vSpecular
           : s == 5 ? temp : vec4(1.0);
    if ((a & 16) != 0) v = vec4(1.0) - v;
    if ((a & 32) != 0) v = vec4(v.a);
    return v;
}

vec4 Op(int op, vec4 a1, vec4 a2, vec4 a0, vec4 tex, vec4 current)
{
    vec4 r = a1;
    if (op == 3) r = a2;
    else if (op == 4) r = a1 * a2;
    else if (op == 5) r = 2.0 * a1 * a2;
    else if (op == 6) r = 4.0 * a1 * a2;
    else if (op == 7) r = a1 + a2;
    else if (op == 8) r = a1 + a2 - 0.5;
    else if (op == 9) r = 2.0 * (a1 + a2 - 0.5);
    else if (op == 10) r = a1 - a2;
    else if (op == 11) r = a1 + a2 - a1 * a2;
    else if (op == 12) r = mix(a2, a1, vDiffuse.a);
    else if (op == 13) r = mix(a2, a1, tex.a);
    else if (op == 14) r = mix(a2, a1, uFactor.a);
    else if (op == 15) r = a1 + a2 * (1.0 - tex.a);
    else if (op == 16) r = mix(a2, a1, current.a);
    else if (op == 24) r = vec4(4.0 * dot(a1.rgb - 0.5, a2.rgb - 0.5));
    else if (op == 25) r = a0 + a1 * a2;
    else if (op == 26) r = a0 * a1 + (vec4(1.0) - a0) * a2;
    return clamp(r, 0.0, 1.0);
}

void main()
{
    vec4 current = vDiffuse;
    vec4 temp = vec4(0.0);
    for (int i = 0; i < 8; ++i) {
        if (uColorOp[i] == 1)
            break;
        vec2 t = uProjected[i] != 0 ? vTex[i].xy / vTex[i].w : vTex[i].xy;
        vec4 tex = uHasTex[i] != 0 ? Sample(i, t) : vec4(0.0, 0.0, 0.0, 1.0);
        vec3 rgb = Op(uColorOp[i], Arg(uColorArg[3 * i], current, tex, temp), Arg(uColorArg[3 * i + 1], current, tex, temp),
                      Arg(uColorArg[3 * i + 2], current, tex, temp), tex, current).rgb;
        float a = uAlphaOp[i] == 1 ? current.a
                : Op(uAlphaOp[i], Arg(uAlphaArg[3 * i], current, tex, temp), Arg(uAlphaArg[3 * i + 1], current, tex, temp),
                     Arg(uAlphaArg[3 * i + 2], current, tex, temp), tex, current).a;
        if (uResultTemp[i] != 0) temp = vec4(rgb, a);
        else current = vec4(rgb, a);
    }
    if (uSpecular != 0)
        current.rgb = clamp(current.rgb + vSpecular.rgb, 0.0, 1.0);
    if (uAlphaFunc != 8) {
        float a = floor(current.a * 255.0 + 0.5);
        bool pass = uAlphaFunc == 2 ? a < uAlphaRef : uAlphaFunc == 3 ? a == uAlphaRef
                  : uAlphaFunc == 4 ? a <= uAlphaRef : uAlphaFunc == 5 ? a > uAlphaRef
                  : uAlphaFunc == 6 ? a != uAlphaRef : uAlphaFunc == 7 ? a >= uAlphaRef : false;
        if (!pass)
            discard;
    }
    oColour = current;
}
)";

// Gives 0 when the source does not compile; by then the driver's message is logged, cut to the
// buffer's length, and the shader deleted.
GLuint Compile(GLenum kind, const char *source)
{
    GLuint s = glCreateShader(kind);
    glShaderSource(s, 1, &source, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        glGetShaderInfoLog(s, sizeof log, nullptr, log);
        displayDebugString("Direct3D: shader does not compile: %s\n", log);
        glDeleteShader(s);
        return 0;
    }
    return s;
}

// The uniform locations are filled in by Link and mean nothing until it has succeeded. In a
// specialised program the uniforms turned into constants have location -1, which glUniform
// ignores, so Apply can set the same list on any program.
struct Program {
    GLuint program = 0;
    GLint transform, pixel, texMatrix, texCoordIndex, texCount, hasTex, colorOp, alphaOp, colorArg, alphaArg,
        resultTemp, projected, factor, specular, alphaFunc, alphaRef;
};

// The stage set-up a fragment program is made for: per stage whether it has a texture, its colour
// and alpha operations, result and projection, their arguments, then the specular switch and the
// alpha function. Stages after the first disabled one are left out (zero).
typedef std::vector<GLint> StageKey;

// The fragment shader with the stage set-up as constants instead of uniforms: llvmpipe then
// compiles only the operations and samplers a draw uses, where the general program evaluates
// every branch of every stage for every pixel.
std::string SpecialisedFragment(StageKey const &key)
{
    std::string source = kFragmentShader;
    // Each declaration is found by its exact text, so its spacing and array size in
    // kFragmentShader have to match what is built here; a text that is not found makes replace
    // throw std::out_of_range. With a texture in stage 0 alone, the declaration of uHasTex becomes
    // const int uHasTex[8] = int[8](1,0,0,0,0,0,0,0);
    auto array = [&](const char *name, unsigned count, unsigned at) {
        std::string const decl = std::string("uniform int ") + name + "[" + std::to_string(count) + "];";
        std::string value = std::string("const int ") + name + "[" + std::to_string(count) + "] = int[" +
                            std::to_string(count) + "](";
        for (unsigned i = 0; i < count; ++i)
            value += (i ? "," : "") + std::to_string(key[at + i]);
        value += ");";
        source.replace(source.find(decl), decl.size(), value);
    };
    // The offsets are the layout of StageKey and have to agree with the ones Apply fills: five
    // arrays of 8 end at 40, two of 24 end at 88, and two single values make it 90.
    array("uHasTex", 8, 0);
    array("uColorOp", 8, 8);
    array("uAlphaOp", 8, 16);
    array("uResultTemp", 8, 24);
    array("uProjected", 8, 32);
    array("uColorArg", 24, 40);
    array("uAlphaArg", 24, 64);
    auto single = [&](const char *name, unsigned at) {
        std::string const decl = std::string("uniform int ") + name + ";";
        source.replace(source.find(decl), decl.size(),
                       std::string("const int ") + name + " = " + std::to_string(key[at]) + ";");
    };
    // uFactor and uAlphaRef stay uniforms, so that a new texture factor or alpha reference does
    // not call for a new program.
    single("uSpecular", 88);
    single("uAlphaFunc", 89);
    return source;
}

// Builds the general program and the specialised ones, which share the vertex shader. After a
// failed link p.program still names the failed program; ProgramFor deletes it.
bool Link(Program &p, const char *fragment = kFragmentShader)
{
    GLuint vs = Compile(GL_VERTEX_SHADER, kVertexShader), fs = Compile(GL_FRAGMENT_SHADER, fragment);
    if (!vs || !fs)
        return false;
    p.program = glCreateProgram();
    glAttachShader(p.program, vs);
    glAttachShader(p.program, fs);
    glLinkProgram(p.program);
    // An attached shader lives on until its program is deleted, so the names can be given up now.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(p.program, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        glGetProgramInfoLog(p.program, sizeof log, nullptr, log);
        displayDebugString("Direct3D: shader does not link: %s\n", log);
        return false;
    }
    auto at = [&](const char *name) { return glGetUniformLocation(p.program, name); };
    p.transform = at("uTransform");
    p.pixel = at("uPixel");
    p.texMatrix = at("uTexMatrix");
    p.texCoordIndex = at("uTexCoordIndex");
    p.texCount = at("uTexCount");
    p.hasTex = at("uHasTex");
    p.colorOp = at("uColorOp");
    p.alphaOp = at("uAlphaOp");
    p.colorArg = at("uColorArg");
    p.alphaArg = at("uAlphaArg");
    p.resultTemp = at("uResultTemp");
    p.projected = at("uProjected");
    p.factor = at("uFactor");
    p.specular = at("uSpecular");
    p.alphaFunc = at("uAlphaFunc");
    p.alphaRef = at("uAlphaRef");
    // glUniform acts on the program in use, hence the binding around the loop. Sampler uniforms
    // belong to the program and are set once: uTex0 reads unit 0 and so on, the units to which
    // Apply binds the stages' textures.
    glUseProgram(p.program);
    for (int i = 0; i < static_cast<int>(kStages); ++i)
        glUniform1i(at(("uTex" + std::to_string(i)).c_str()), i);
    glUseProgram(0);
    return true;
}

D3DMATRIX IdentityMatrix()
{
    D3DMATRIX m{};
    m._11 = m._22 = m._33 = m._44 = 1;
    return m;
}

// For row vectors, as Direct3D uses them: the product applies a first and b second.
D3DMATRIX Multiply(D3DMATRIX const &a, D3DMATRIX const &b)
{
    D3DMATRIX r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k)
                r.m[i][j] += a.m[i][k] * b.m[k][j];
    return r;
}

// The two blend-factor cases take their colour from the glBlendColor call in Apply. A value not
// listed counts as GL_ONE.
GLenum BlendFactor(DWORD b)
{
    switch (b) {
    case D3DBLEND_ZERO: return GL_ZERO;
    case D3DBLEND_ONE: return GL_ONE;
    case D3DBLEND_SRCCOLOR: return GL_SRC_COLOR;
    case D3DBLEND_INVSRCCOLOR: return GL_ONE_MINUS_SRC_COLOR;
    case D3DBLEND_SRCALPHA: return GL_SRC_ALPHA;
    case D3DBLEND_INVSRCALPHA: return GL_ONE_MINUS_SRC_ALPHA;
    case D3DBLEND_DESTALPHA: return GL_DST_ALPHA;
    case D3DBLEND_INVDESTALPHA: return GL_ONE_MINUS_DST_ALPHA;
    case D3DBLEND_DESTCOLOR: return GL_DST_COLOR;
    case D3DBLEND_INVDESTCOLOR: return GL_ONE_MINUS_DST_COLOR;
    case D3DBLEND_SRCALPHASAT: return GL_SRC_ALPHA_SATURATE;
    case D3DBLEND_BLENDFACTOR: return GL_CONSTANT_COLOR;
    case D3DBLEND_INVBLENDFACTOR: return GL_ONE_MINUS_CONSTANT_COLOR;
    default: return GL_ONE;
    }
}

// SUBTRACT is source minus destination in both interfaces and REVSUBTRACT the other way round, so
// the operands need no swapping. A value not listed adds.
GLenum BlendEquation(DWORD op)
{
    switch (op) {
    case D3DBLENDOP_SUBTRACT: return GL_FUNC_SUBTRACT;
    case D3DBLENDOP_REVSUBTRACT: return GL_FUNC_REVERSE_SUBTRACT;
    case D3DBLENDOP_MIN: return GL_MIN;
    case D3DBLENDOP_MAX: return GL_MAX;
    default: return GL_FUNC_ADD;
    }
}

// D3DTADDRESS_WRAP and values not listed repeat the texture. The border case shows the colour that
// Apply sets on the sampler.
GLint Address(DWORD a)
{
    switch (a) {
    case D3DTADDRESS_MIRROR: return GL_MIRRORED_REPEAT;
    case D3DTADDRESS_CLAMP: return GL_CLAMP_TO_EDGE;
    case D3DTADDRESS_BORDER: return GL_CLAMP_TO_BORDER;
    case D3DTADDRESS_MIRRORONCE: return GL_MIRROR_CLAMP_TO_EDGE;
    default: return GL_REPEAT;
    }
}

// Unpacks the bytes A, R, G, B, from the highest down, into the RGBA order GL takes: 0x80FF0000
// gives 1, 0, 0 and 128 / 255, about 0.5.
void SetColour(float out[4], D3DCOLOR c)
{
    out[0] = ((c >> 16) & 0xFF) / 255.0f;
    out[1] = ((c >> 8) & 0xFF) / 255.0f;
    out[2] = (c & 0xFF) / 255.0f;
    out[3] = ((c >> 24) & 0xFF) / 255.0f;
}

// Strips and fans share vertices, so two triangles take 4 vertices as a strip and 6 as a list. An
// unknown type gives 0, which DrawPrimitive refuses.
UINT VertexCount(D3DPRIMITIVETYPE type, UINT primitives)
{
    switch (type) {
    case D3DPT_POINTLIST: return primitives;
    case D3DPT_LINELIST: return primitives * 2;
    case D3DPT_LINESTRIP: return primitives + 1;
    case D3DPT_TRIANGLELIST: return primitives * 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN: return primitives + 2;
    default: return 0;
    }
}

// The default is for triangle lists; DrawPrimitive has turned unknown types away before it asks.
GLenum Mode(D3DPRIMITIVETYPE type)
{
    switch (type) {
    case D3DPT_POINTLIST: return GL_POINTS;
    case D3DPT_LINELIST: return GL_LINES;
    case D3DPT_LINESTRIP: return GL_LINE_STRIP;
    case D3DPT_TRIANGLESTRIP: return GL_TRIANGLE_STRIP;
    case D3DPT_TRIANGLEFAN: return GL_TRIANGLE_FAN;
    default: return GL_TRIANGLES;
    }
}

// --- The device ------------------------------------------------------------------------------

class Device : public Counted<IDirect3DDevice9>
{
public:
    // Vertex processing is the shader's whatever the behaviour flags ask for.
    Device(CorePtr core, HWND window) : m_core(std::move(core)), m_window(window) {}

    // With the context bound: GL objects, the back buffer, the default states.
    bool Start(D3DPRESENT_PARAMETERS const &params)
    {
        // When this returns false m_backBuffer is still null, which tells the destructor that the
        // device never started.
        Bind bind(*m_core);
        if (!bind || !Link(m_program))
            return false;
        glGenVertexArrays(1, &m_vertexArray);
        glGenSamplers(kStages, m_samplers);
        glGenFramebuffers(1, &m_frontFramebuffer);
        glGenTextures(1, &m_frontTexture);
        m_backBuffer = new Surface(m_core, this, nullptr, 0, params.BackBufferFormat, params.BackBufferWidth,
                                   params.BackBufferHeight, D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET);
        // Marks the surface as the device's own. Binding it as render target takes no reference,
        // and the destructor deletes it directly.
        m_backBuffer->m_backBuffer = true;
        // Needs the back buffer and the front objects made above. It also points m_renderTarget at
        // the back buffer, which Clear and DrawPrimitive use without a check for null.
        Resize(params);
        // A device made after a loss counts as good from the start.
        m_epoch = g_lossEpoch.load();
        return true;
    }

    ~Device() override
    {
        if (!m_backBuffer)
            return;  // never started
        // Stays bound to the end of the destructor, since the glDelete calls below act on the
        // current context.
        Bind bind(*m_core);
        // Gives back the references the device holds on textures and, below, on the vertex buffer,
        // which may destroy them here.
        for (DWORD i = 0; i < kStages; ++i)
            SetTexture(i, nullptr);
        SetStreamSource(0, nullptr, 0, 0);
        // Only a target other than the back buffer was bound with a reference.
        if (m_renderTarget != m_backBuffer && m_renderTarget)
            m_renderTarget->Release();
        m_renderTarget = nullptr;
        m_backBuffer->m_backBuffer = false;
        delete m_backBuffer;
        glDeleteFramebuffers(1, &m_frontFramebuffer);
        glDeleteTextures(1, &m_frontTexture);
        glDeleteSamplers(kStages, m_samplers);
        glDeleteVertexArrays(1, &m_vertexArray);
        glDeleteProgram(m_program.program);
        // A variant that could not be built is kept with program 0 and has nothing to delete.
        for (auto &v : m_variants)
            if (v.second.program)
                glDeleteProgram(v.second.program);
    }

    // D3DERR_DEVICELOST tells the caller to wait, D3DERR_DEVICENOTRESET that a Reset can now
    // succeed.
    HRESULT TestCooperativeLevel() override { return LossState(); }

    HRESULT GetDeviceCaps(D3DCAPS9 *caps) override
    {
        if (!caps)
            return D3DERR_INVALIDCALL;
        *caps = Caps();
        return D3D_OK;
    }

    HRESULT Reset(D3DPRESENT_PARAMETERS *params) override
    {
        if (!params)
            return D3DERR_INVALIDCALL;
        // A device that reads D3DERR_DEVICENOTRESET goes on, and so does a good one that just
        // wants new sizes.
        if (LossState() == D3DERR_DEVICELOST)
            return D3DERR_DEVICELOST;
        Bind bind(*m_core);
        if (!bind || m_core->inScene)
            return D3DERR_INVALIDCALL;
        // Comes before anything is let go, so refused parameters leave the bindings and buffers as
        // they were. The sizes, format and count filled in are visible in the caller's structure.
        HRESULT hr = CheckParameters(*params, m_window);
        if (FAILED(hr))
            return hr;
        // Bindings do not survive a Reset: textures and the stream go here, the render target and
        // the states in Resize.
        for (DWORD i = 0; i < kStages; ++i)
            SetTexture(i, nullptr);
        SetStreamSource(0, nullptr, 0, 0);
        Resize(*params);
        m_epoch = g_lossEpoch.load();
        return D3D_OK;
    }

    HRESULT Present(const RECT *, const RECT *, HWND, const void *) override
    {
        // Either kind of loss is reported as D3DERR_DEVICELOST; TestCooperativeLevel tells them
        // apart.
        HRESULT state = LossState();
        if (state != D3D_OK)
            return D3DERR_DEVICELOST;
        Bind bind(*m_core);
        if (!bind)
            return D3DERR_INVALIDCALL;
        glBindFramebuffer(GL_READ_FRAMEBUFFER, m_backBuffer->Framebuffer());
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_frontFramebuffer);
        // The scissor test cuts blits as well, so it has to be off for the whole picture to
        // arrive.
        glDisable(GL_SCISSOR_TEST);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        // The back buffer fills the window's client area, stretched where their sizes differ.
        glBlitFramebuffer(0, 0, static_cast<GLint>(m_backBuffer->m_width), static_cast<GLint>(m_backBuffer->m_height), 0,
                          0, static_cast<GLint>(m_frontWidth), static_cast<GLint>(m_frontHeight), GL_COLOR_BUFFER_BIT,
                          GL_LINEAR);
        // Without a window surface the picture ends in the front framebuffer, where
        // GetFrontBufferData reads it.
        if (m_core->surface != EGL_NO_SURFACE) {
            // A window that changed size takes it at a swap: one is made first, so that this
            // frame fills the window.
            if (m_swappedWidth != m_frontWidth || m_swappedHeight != m_frontHeight)
                eglSwapBuffers(m_core->display, m_core->surface);
            m_swappedWidth = m_frontWidth;
            m_swappedHeight = m_frontHeight;
            // An X window shows the front buffer; its rows run from the bottom up.
            glBindFramebuffer(GL_READ_FRAMEBUFFER, m_frontFramebuffer);
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
            // The destination runs from m_frontHeight to 0, which turns the picture over: with 480
            // rows, row 0 lands in window row 479, the top one. Both sizes are the same, so
            // GL_NEAREST copies pixel for pixel.
            glBlitFramebuffer(0, 0, static_cast<GLint>(m_frontWidth), static_cast<GLint>(m_frontHeight), 0,
                              static_cast<GLint>(m_frontHeight), static_cast<GLint>(m_frontWidth), 0,
                              GL_COLOR_BUFFER_BIT, GL_NEAREST);
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            // A failed swap is logged, and the call goes on to report success.
            if (!eglSwapBuffers(m_core->display, m_core->surface))
                displayDebugString("Direct3D: the X window's buffers cannot be swapped (0x%x)\n", eglGetError());
            X11Sync();
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        // The frame ends here, as a swap would end it. Without the wait, llvmpipe now and then
        // lost the next clear of the back buffer while the blit that read it was still queued.
        glFinish();
        return D3D_OK;
    }

    HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                          IDirect3DTexture9 **texture, HANDLE *) override
    {
        if (!texture)
            return D3DERR_INVALIDCALL;
        *texture = nullptr;
        FormatInfo const *f = Format(format);
        // Asked through Caps, so that limits lowered by D3D9TestSetCaps hold here too.
        D3DCAPS9 caps = Caps();
        if (!f || !f->texture || FormatRefused(format) || width == 0 || height == 0 || width > caps.MaxTextureWidth ||
            height > caps.MaxTextureHeight)
            return D3DERR_INVALIDCALL;
        // A render target has to be in the default pool and of a format marked as one that can be
        // drawn to.
        if ((usage & D3DUSAGE_RENDERTARGET) && (pool != D3DPOOL_DEFAULT || !f->renderTarget))
            return D3DERR_INVALIDCALL;
        UINT chain = 1;
        while ((std::max(width, height) >> chain) > 0)
            ++chain;
        // 0 asks for the full chain, and more levels than the chain has are turned into 0 for the
        // refusal below. For 64 x 16 the chain is 7: 0 gives 7, 3 stays 3 and 9 is refused.
        if (levels == 0 || levels > chain)
            levels = levels == 0 ? chain : 0;
        if (levels == 0)
            return D3DERR_INVALIDCALL;
        Bind bind(*m_core);
        if (!bind)
            return D3DERR_INVALIDCALL;
        *texture = new Texture(m_core, this, width, height, levels, usage, format, pool);
        return D3D_OK;
    }

    // Clears *buffer ahead of the remaining checks, so that a caller who overlooks the result
    // finds null and not an old pointer. The other Create methods of the device do the same with
    // theirs.
    HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9 **buffer,
                               HANDLE *) override
    {
        if (!buffer)
            return D3DERR_INVALIDCALL;
        *buffer = nullptr;
        if (length == 0)
            return D3DERR_INVALIDCALL;
        Bind bind(*m_core);
        if (!bind)
            return D3DERR_INVALIDCALL;
        *buffer = new VertexBuffer(m_core, this, length, usage, fvf, pool);
        return D3D_OK;
    }

    // The format has to be one that Format knows, but, unlike in CreateTexture, not one that
    // textures can have. The managed pool is refused.
    HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                        IDirect3DSurface9 **surface, HANDLE *) override
    {
        if (!surface)
            return D3DERR_INVALIDCALL;
        *surface = nullptr;
        if (!Format(format) || width == 0 || height == 0 || pool == D3DPOOL_MANAGED)
            return D3DERR_INVALIDCALL;
        *surface = new Surface(m_core, this, nullptr, 0, format, width, height, pool, 0);
        return D3D_OK;
    }

    // Copies pixels between the two textures' rows in memory, then uploads them to the
    // destination's GL texture. Both need rows, the same format and the same size at level 0, and
    // the destination needs a GL texture. Where one has more levels than the other, the extra ones
    // are left alone.
    HRESULT UpdateTexture(IDirect3DBaseTexture9 *source, IDirect3DBaseTexture9 *destination) override
    {
        auto *from = dynamic_cast<Texture *>(source);
        auto *to = dynamic_cast<Texture *>(destination);
        if (!from || !to || from == to || from->m_format != to->m_format || !to->m_texture ||
            from->m_levels[0]->m_width != to->m_levels[0]->m_width ||
            from->m_levels[0]->m_height != to->m_levels[0]->m_height || !from->m_levels[0]->HasRows() ||
            !to->m_levels[0]->HasRows())
            return D3DERR_INVALIDCALL;
        Bind bind(*m_core);
        if (!bind)
            return D3DERR_INVALIDCALL;
        // With no change marked on the source there is nothing to copy, and that is a success.
        if (!from->m_dirty)
            return D3D_OK;
        // The dirty rectangle of level 0; the smaller levels whole.
        size_t levels = std::min(from->m_levels.size(), to->m_levels.size());
        for (size_t i = 0; i < levels; ++i) {
            Surface *a = from->m_levels[i], *b = to->m_levels[i];
            RECT r = i == 0 ? from->m_dirtyRect
                            : RECT{0, 0, static_cast<LONG>(a->m_width), static_cast<LONG>(a->m_height)};
            UINT bytes = Format(a->m_format)->bytes;
            // Goes row by row, because the rectangle can be narrower than a row and each surface
            // has its own pitch. With 4 bytes a pixel, left = 8 and right = 24, each row copies 64
            // bytes starting at byte 32.
            for (LONG y = r.top; y < r.bottom; ++y)
                std::memcpy(b->m_rows.data() + y * b->m_pitch + r.left * bytes,
                            a->m_rows.data() + y * a->m_pitch + r.left * bytes, (r.right - r.left) * bytes);
            to->Upload(static_cast<UINT>(i), r);
        }
        from->m_dirty = false;
        return D3D_OK;
    }

    // The destination needs rows in memory, the target's exact size and 4 bytes a pixel, as
    // nothing is scaled and the pixels are written straight into its rows.
    HRESULT GetRenderTargetData(IDirect3DSurface9 *renderTarget, IDirect3DSurface9 *destination) override
    {
        auto *from = dynamic_cast<Surface *>(renderTarget);
        auto *to = dynamic_cast<Surface *>(destination);
        if (g_failReadBack.load() || !from || !to || !from->IsRenderTarget() || !to->HasRows() || from->m_width != to->m_width ||
            from->m_height != to->m_height || Format(to->m_format)->bytes != 4)
            return D3DERR_INVALIDCALL;
        Bind bind(*m_core);
        if (!bind)
            return D3DERR_INVALIDCALL;
        from->ReadRenderTarget(to->m_rows.data(), to->m_pitch);
        return D3D_OK;
    }

    HRESULT GetFrontBufferData(UINT swapChain, IDirect3DSurface9 *destination) override
    {
        // The picture is of the whole screen, so the destination has to have the adapter's size,
        // not the window's.
        auto *to = dynamic_cast<Surface *>(destination);
        UINT aw, ah;
        AdapterSize(&aw, &ah);
        if (swapChain != 0 || !to || !to->HasRows() || to->m_format != D3DFMT_A8R8G8B8 || to->m_width != aw ||
            to->m_height != ah)
            return D3DERR_INVALIDCALL;
        Bind bind(*m_core);
        if (!bind)
            return D3DERR_INVALIDCALL;
        // The window sits at the screen's origin; the rest of the screen is black.
        std::fill(to->m_rows.begin(), to->m_rows.end(), 0);
        // A window larger than the screen is cut at the screen's edge.
        UINT w = std::min(m_frontWidth, aw), h = std::min(m_frontHeight, ah);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, m_frontFramebuffer);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        // Counted in pixels, this makes GL step a full screen row for each window row: with a
        // window 640 wide on a screen 1920 wide, 2560 bytes are written every 7680. It is put back
        // to 0 below, since the setting belongs to the context and would shape later reads.
        glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(to->m_width));
        glReadPixels(0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h), GL_BGRA, GL_UNSIGNED_BYTE,
                     to->m_rows.data());
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        // Screen pixels are opaque.
        for (UINT y = 0; y < h; ++y)
            for (UINT x = 0; x < w; ++x)
                to->m_rows[y * to->m_pitch + x * 4 + 3] = 0xFF;
        return D3D_OK;
    }

    HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9 *renderTarget) override
    {
        auto *s = dynamic_cast<Surface *>(renderTarget);
        // Null is refused as well, so that m_renderTarget keeps pointing at a surface for as long
        // as the device is in use.
        if (index != 0 || !s || !s->IsRenderTarget())
            return D3DERR_INVALIDCALL;
        std::lock_guard<std::recursive_mutex> lock(m_core->mutex);
        // The new target gains its reference before the old one loses its own, so that setting the
        // same surface again cannot destroy it. The back buffer is left out on both sides, as the
        // device owns it outright.
        if (s != m_backBuffer)
            s->AddRef();
        if (m_renderTarget != m_backBuffer)
            m_renderTarget->Release();
        m_renderTarget = s;
        return D3D_OK;
    }

    HRESULT GetRenderTarget(DWORD index, IDirect3DSurface9 **renderTarget) override
    {
        if (index != 0 || !renderTarget)
            return D3DERR_INVALIDCALL;
        std::lock_guard<std::recursive_mutex> lock(m_core->mutex);
        // This reference is the caller's to release, for the back buffer as for any other target.
        m_renderTarget->AddRef();
        *renderTarget = m_renderTarget;
        return D3D_OK;
    }

    HRESULT BeginScene() override
    {
        std::lock_guard<std::recursive_mutex> lock(m_core->mutex);
        if (m_core->inScene)
            return D3DERR_INVALIDCALL;
        Bind bind(*m_core);
        if (!bind)
            return D3DERR_INVALIDCALL;
        // DrawPrimitive needs this flag set and Reset needs it clear, so a scene has to be ended
        // before a Reset.
        m_core->inScene = true;
        return D3D_OK;
    }

    HRESULT EndScene() override
    {
        std::lock_guard<std::recursive_mutex> lock(m_core->mutex);
        if (!m_core->inScene)
            return D3DERR_INVALIDCALL;
        Bind bind(*m_core);
        m_core->inScene = false;
        // Sends the queued commands on without waiting for them; the waiting is done in Present.
        glFlush();
        return D3D_OK;
    }

    HRESULT Clear(DWORD count, const void *rects, DWORD flags, D3DCOLOR colour, float, DWORD) override
    {
        if (count != 0 || rects)
            return D3DERR_INVALIDCALL;  // clearing parts of the target is not offered
        Bind bind(*m_core);
        if (!bind)
            return D3DERR_INVALIDCALL;
        // The device offers no depth or stencil buffer, so a clear of those alone has nothing to
        // do and succeeds.
        if (!(flags & D3DCLEAR_TARGET))
            return D3D_OK;
        float c[4];
        SetColour(c, colour);
        glBindFramebuffer(GL_FRAMEBUFFER, m_renderTarget->Framebuffer());
        // glClear obeys the scissor test and the colour mask of the last draw, while a Direct3D
        // clear takes no notice of D3DRS_COLORWRITEENABLE. The mask needs no restoring, as Apply
        // sets it for each draw.
        glDisable(GL_SCISSOR_TEST);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glClearColor(c[0], c[1], c[2], c[3]);
        glClear(GL_COLOR_BUFFER_BIT);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return D3D_OK;
    }

    // Stores the matrix until the next draw, where Apply multiplies world, view and projection. A
    // state for which Transform has no matrix is refused.
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX *matrix) override
    {
        D3DMATRIX *target = Transform(state);
        if (!target || !matrix)
            return D3DERR_INVALIDCALL;
        std::lock_guard<std::recursive_mutex> lock(m_core->mutex);
        *target = *matrix;
        return D3D_OK;
    }

    HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX *matrix) override
    {
        D3DMATRIX *target = Transform(state);
        if (!target || !matrix)
            return D3DERR_INVALIDCALL;
        std::lock_guard<std::recursive_mutex> lock(m_core->mutex);
        *matrix = *target;
        return D3D_OK;
    }

    // An index in range is stored without a look at its meaning or value, so GetRenderState gives
    // it back even where Apply does not read it.
    HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override
    {
        if (state >= kRenderStates)
            return D3DERR_INVALIDCALL;
        std::lock_guard<std::recursive_mutex> lock(m_core->mutex);
        m_renderStates[state] = value;
        return D3D_OK;
    }

    HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD *value) override
    {
        if (state >= kRenderStates || !value)
            return D3DERR_INVALIDCALL;
        std::lock_guard<std::recursive_mutex> lock(m_core->mutex);
        *value = m_renderStates[state];
        return D3D_OK;
    }

    HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9 *texture) override
    {
        auto *t = dynamic_cast<Texture *>(texture);
        // A null texture clears the stage. A texture of another class, or one without a GL texture
        // behind it, is refused and the stage keeps what it had.
        if (stage >= kStages || (texture && !t) || (t && !t->m_texture))
            return D3DERR_INVALIDCALL;
        std::lock_guard<std::recursive_mutex> lock(m_core->mutex);
        // In this order, setting the texture that is already bound cannot drop its last reference.
        // The same holds for the buffer in SetStreamSource.
        if (t)
            t->AddRef();
        if (m_textures[stage])
            m_textures[stage]->Release();
        m_textures[stage] = t;
        return D3D_OK;
    }

    HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override
    {
        if (stage >= kStages || type >= kStageStates)
            return D3DERR_INVALIDCALL;
        std::lock_guard<std::recursive_mutex> lock(m_core->mutex);
        m_stageStates[stage][type] = value;
        return D3D_OK;
    }

    HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD *value) override
    {
        if (stage >= kStages || type >= kStageStates || !value)
            return D3DERR_INVALIDCALL;
        std::lock_guard<std::recursive_mutex> lock(m_core->mutex);
        *value = m_stageStates[stage][type];
        return D3D_OK;
    }

    // Takes effect at the next draw, when Apply copies the settings into the stage's GL sampler
    // object.
    HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) override
    {
        if (sampler >= kStages || type >= kSamplerStates)
            return D3DERR_INVALIDCALL;
        std::lock_guard<std::recursive_mutex> lock(m_core->mutex);
        m_samplerStates[sampler][type] = value;
        return D3D_OK;
    }

    HRESULT SetFVF(DWORD fvf) override
    {
        // Positions in three floats, two colours and up to two sets of 2-D texture coordinates.
        DWORD texCount = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
        // The mask also refuses texture coordinates of other than two floats, as their size bits
        // lie outside it. A normal is let through, and DrawPrimitive steps over it.
        if ((fvf & D3DFVF_POSITION_MASK) != D3DFVF_XYZ || texCount > 2 ||
            (fvf & ~(D3DFVF_POSITION_MASK | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEXCOUNT_MASK)))
            return D3DERR_INVALIDCALL;
        std::lock_guard<std::recursive_mutex> lock(m_core->mutex);
        m_fvf = fvf;
        return D3D_OK;
    }

    // Offset and stride are not checked here but at each draw, against the vertex format set by
    // then. A null buffer unbinds the stream.
    HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9 *buffer, UINT offset, UINT stride) override
    {
        auto *b = dynamic_cast<VertexBuffer *>(buffer);
        if (stream != 0 || (buffer && !b))
            return D3DERR_INVALIDCALL;
        std::lock_guard<std::recursive_mutex> lock(m_core->mutex);
        if (b)
            b->AddRef();
        if (m_stream)
            m_stream->Release();
        m_stream = b;
        m_streamOffset = offset;
        m_streamStride = stride;
        return D3D_OK;
    }

    HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) override
    {
        Bind bind(*m_core);
        UINT vertices = VertexCount(type, primitiveCount);
        // m_fvf is 0 after the start and after a Reset, so SetFVF, SetStreamSource and BeginScene
        // all have to come before the first draw.
        if (!bind || !m_core->inScene || !m_stream || !m_fvf || vertices == 0)
            return D3DERR_INVALIDCALL;
        UINT stride = m_streamStride;
        // The order of the tests matters. The first makes the stride at least 12, so that the
        // division is not by zero; the second keeps the subtraction from wrapping. A buffer of 112
        // bytes holds 4 vertices of 28, so 4 vertices from vertex 0 pass and 4 from vertex 1 do
        // not. The sum is made in 64 bits, as a large startVertex could otherwise wrap to a small
        // one.
        if (stride < VertexSize(m_fvf) || m_streamOffset > m_stream->m_length ||
            static_cast<std::uint64_t>(startVertex) + vertices >
                (m_stream->m_length - m_streamOffset) / static_cast<std::uint64_t>(stride))
            return D3DERR_INVALIDCALL;
        if (LossState() != D3D_OK)
            return D3D_OK;  // a lost device draws nothing, silently
        Apply(m_renderTarget->m_width, m_renderTarget->m_height);
        glBindVertexArray(m_vertexArray);
        glBindBuffer(GL_ARRAY_BUFFER, m_stream->m_buffer);
        // The byte offset of the next field, moved past each field that is present in the order
        // Direct3D lays out a vertex. The lambda sees it by reference, so it has to be moved after
        // the field's call. Position, both colours and one texture set lie at 0, 12, 16 and 20.
        size_t at = m_streamOffset;
        auto pointer = [&](GLuint location, GLint size, GLenum kind, GLboolean normalised) {
            glEnableVertexAttribArray(location);
            glVertexAttribPointer(location, size, kind, normalised, static_cast<GLsizei>(stride),
                                  reinterpret_cast<const void *>(at));
        };
        pointer(0, 3, GL_FLOAT, GL_FALSE);
        at += 12;
        // Stepped over without a pointer, as the vertex shader has no input for a normal.
        if (m_fvf & D3DFVF_NORMAL)
            at += 12;
        // Direct3D's colours are BGRA bytes in memory; absent ones are white and black.
        if (m_fvf & D3DFVF_DIFFUSE) {
            pointer(1, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE);
            at += 4;
        } else {
            // The vertex array remembers what an earlier draw switched on, and the constant value
            // below counts only while the array for this input is off.
            glDisableVertexAttribArray(1);
            glVertexAttrib4f(1, 1, 1, 1, 1);
        }
        if (m_fvf & D3DFVF_SPECULAR) {
            pointer(2, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE);
            at += 4;
        } else {
            glDisableVertexAttribArray(2);
            glVertexAttrib4f(2, 0, 0, 0, 0);
        }
        DWORD texCount = (m_fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
        for (GLuint set = 0; set < 2; ++set) {
            if (set < texCount) {
                pointer(3 + set, 2, GL_FLOAT, GL_FALSE);
                at += 8;
            } else {
                glDisableVertexAttribArray(3 + set);
                glVertexAttrib4f(3 + set, 0, 0, 0, 1);
            }
        }
        glDrawArrays(Mode(type), static_cast<GLint>(startVertex), static_cast<GLsizei>(vertices));
        glBindVertexArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return D3D_OK;
    }

    // CreateDevice calls this before the device has a context, so it must not make GL calls on
    // one. It fills defaults into p, so that Start and Resize work with the final sizes and the
    // caller can read them.
    HRESULT CheckParameters(D3DPRESENT_PARAMETERS &p, HWND window)
    {
        UINT ww, wh;
        if (!WindowSize(window, &ww, &wh))
            return D3DERR_INVALIDCALL;
        // Full screen, multisampling and an automatic depth buffer are not offered.
        if (!p.Windowed || p.MultiSampleType != D3DMULTISAMPLE_NONE || p.EnableAutoDepthStencil)
            return D3DERR_INVALIDCALL;
        if (p.BackBufferFormat == D3DFMT_UNKNOWN)
            p.BackBufferFormat = D3DFMT_X8R8G8B8;
        if (p.BackBufferFormat != D3DFMT_A8R8G8B8 && p.BackBufferFormat != D3DFMT_X8R8G8B8)
            return D3DERR_INVALIDCALL;
        // Windowed: a size of 0 is the window's.
        if (p.BackBufferWidth == 0)
            p.BackBufferWidth = ww;
        if (p.BackBufferHeight == 0)
            p.BackBufferHeight = wh;
        if (p.BackBufferCount == 0)
            p.BackBufferCount = 1;
        // Measured against the driver's limit and not against Caps, so lowered caps do not shrink
        // the back buffer.
        UINT maxSize = std::max(Limits().maxTexture, 1u);
        if (p.BackBufferWidth > maxSize || p.BackBufferHeight > maxSize)
            return D3DERR_INVALIDCALL;
        return D3D_OK;
    }

private:
    // Sizes of the state arrays. The setters and getters refuse an index at or above them, which
    // keeps them inside the arrays.
    static constexpr DWORD kRenderStates = 256;
    static constexpr DWORD kStageStates = 33;
    static constexpr DWORD kSamplerStates = 14;

    // Each device compares its own epoch with the global one. When the global one goes from 0 to
    // 1, a device at 0 is lost until its own Reset copies the 1, whatever other devices do in the
    // meantime.
    HRESULT LossState() const
    {
        if (m_epoch == g_lossEpoch.load())
            return D3D_OK;
        return g_resetAllowed.load() ? D3DERR_DEVICENOTRESET : D3DERR_DEVICELOST;
    }

    // The smallest stride the format allows: a position of 12 bytes, two colours of 4 and one
    // texture set of 8 make 28.
    static UINT VertexSize(DWORD fvf)
    {
        UINT n = 12;
        if (fvf & D3DFVF_NORMAL)
            n += 12;
        if (fvf & D3DFVF_DIFFUSE)
            n += 4;
        if (fvf & D3DFVF_SPECULAR)
            n += 4;
        return n + 8 * ((fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT);
    }

    static void AdapterSize(UINT *w, UINT *h)
    {
        std::lock_guard<std::mutex> lock(g_hookMutex);
        *w = g_adapterWidth;
        *h = g_adapterHeight;
    }

    // Serves the setter and the getter alike; null stands for a state that has no matrix here.
    D3DMATRIX *Transform(D3DTRANSFORMSTATETYPE state)
    {
        if (state == D3DTS_VIEW)
            return &m_view;
        if (state == D3DTS_PROJECTION)
            return &m_projection;
        if (state == D3DTS_WORLD)
            return &m_world;
        if (state >= D3DTS_TEXTURE0 && state <= D3DTS_TEXTURE7)
            return &m_texture[state - D3DTS_TEXTURE0];
        return nullptr;
    }

    // The back buffer and the front buffer at the parameters' sizes, and every state at
    // Direct3D's defaults (a Reset forgets them all).
    void Resize(D3DPRESENT_PARAMETERS const &p)
    {
        m_backBuffer->ResizeBackBuffer(p.BackBufferWidth, p.BackBufferHeight, p.BackBufferFormat);
        // Start values for the front buffer, as the result of WindowSize is not looked at.
        UINT ww = p.BackBufferWidth, wh = p.BackBufferHeight;
        WindowSize(m_window, &ww, &wh);
        m_frontWidth = ww;
        m_frontHeight = wh;
        glBindTexture(GL_TEXTURE_2D, m_frontTexture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(ww), static_cast<GLsizei>(wh), 0, GL_BGRA,
                     GL_UNSIGNED_BYTE, nullptr);
        // Just level 0 has storage. Without this limit GL would expect a full mip chain and take
        // the texture for incomplete.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        glBindTexture(GL_TEXTURE_2D, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, m_frontFramebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_frontTexture, 0);
        // New storage has undefined contents, so both buffers are cleared to transparent black.
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        glBindFramebuffer(GL_FRAMEBUFFER, m_backBuffer->Framebuffer());
        glClear(GL_COLOR_BUFFER_BIT);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        // On the first call m_renderTarget is still null and there is nothing to release.
        if (m_renderTarget && m_renderTarget != m_backBuffer)
            m_renderTarget->Release();
        m_renderTarget = m_backBuffer;
        Defaults();
    }

    // States that Apply does not read, such as lighting and the depth function, get their defaults
    // too, because GetRenderState returns them. Everything not named is 0.
    void Defaults()
    {
        std::fill(std::begin(m_renderStates), std::end(m_renderStates), 0);
        // Direct3D's default follows the automatic depth buffer, which CheckParameters refuses.
        m_renderStates[D3DRS_ZENABLE] = D3DZB_FALSE;
        m_renderStates[D3DRS_FILLMODE] = 3;
        m_renderStates[D3DRS_SHADEMODE] = 2;
        m_renderStates[D3DRS_ZWRITEENABLE] = TRUE;
        m_renderStates[D3DRS_LASTPIXEL] = TRUE;
        m_renderStates[D3DRS_SRCBLEND] = D3DBLEND_ONE;
        m_renderStates[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
        m_renderStates[D3DRS_CULLMODE] = D3DCULL_CCW;
        m_renderStates[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
        m_renderStates[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
        m_renderStates[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFF;
        m_renderStates[D3DRS_LIGHTING] = TRUE;
        m_renderStates[D3DRS_COLORVERTEX] = TRUE;
        m_renderStates[D3DRS_MULTISAMPLEANTIALIAS] = TRUE;
        m_renderStates[D3DRS_COLORWRITEENABLE] = 0xF;
        m_renderStates[D3DRS_BLENDOP] = D3DBLENDOP_ADD;
        m_renderStates[D3DRS_BLENDFACTOR] = 0xFFFFFFFF;
        m_renderStates[D3DRS_SRCBLENDALPHA] = D3DBLEND_ONE;
        m_renderStates[D3DRS_DESTBLENDALPHA] = D3DBLEND_ZERO;
        m_renderStates[D3DRS_BLENDOPALPHA] = D3DBLENDOP_ADD;
        for (DWORD i = 0; i < kStages; ++i) {
            DWORD *s = m_stageStates[i];
            std::fill(s, s + kStageStates, 0);
            // Stage 0 multiplies the texture by the current colour, which at that point is the
            // diffuse colour, and takes alpha from the texture alone. The later stages are off
            // until a caller switches them on.
            s[D3DTSS_COLOROP] = i == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
            s[D3DTSS_ALPHAOP] = i == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
            s[D3DTSS_COLORARG1] = s[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
            s[D3DTSS_COLORARG2] = s[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
            s[D3DTSS_COLORARG0] = s[D3DTSS_ALPHAARG0] = s[D3DTSS_RESULTARG] = D3DTA_CURRENT;
            // Each stage asks for the coordinate set of its own number; the vertex shader gives
            // set 1 for index 1 and set 0 for any other.
            s[D3DTSS_TEXCOORDINDEX] = i;
            DWORD *t = m_samplerStates[i];
            std::fill(t, t + kSamplerStates, 0);
            t[D3DSAMP_ADDRESSU] = t[D3DSAMP_ADDRESSV] = t[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
            t[D3DSAMP_MAGFILTER] = t[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
            t[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
            t[D3DSAMP_MAXANISOTROPY] = 1;
            m_texture[i] = IdentityMatrix();
        }
        m_world = m_view = m_projection = IdentityMatrix();
        m_fvf = 0;
    }

    // Every state into the program and GL, for the render target of the given size.
    // The program for a stage set-up, made on first use; the general one when it cannot be made.
    Program &ProgramFor(StageKey const &key)
    {
        auto found = m_variants.find(key);
        // A variant that failed before is found with program 0 and leads to the general program,
        // without being compiled anew at each draw.
        if (found != m_variants.end())
            return found->second.program ? found->second : m_program;
        // The entry is made before the program, so a failure is remembered too. A std::map does
        // not move its elements, so the reference returned stays good when further variants are
        // added.
        Program &made = m_variants[key];
        std::string const fragment = SpecialisedFragment(key);
        if (!Link(made, fragment.c_str())) {
            if (made.program)
                glDeleteProgram(made.program);
            made.program = 0;
            return m_program;
        }
        return made;
    }

    // Goes from the framebuffer and each stage's texture and sampler to the key and its program,
    // then the uniforms, and last the colour mask, blending, culling and fill mode. It needs the
    // context bound and leaves the target's framebuffer, the textures and the program bound for
    // the draw call that follows.
    void Apply(UINT width, UINT height)
    {
        glBindFramebuffer(GL_FRAMEBUFFER, m_renderTarget->Framebuffer());
        glViewport(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
        GLint texCoordIndex[kStages], texCount[kStages], hasTex[kStages], colorOp[kStages], alphaOp[kStages],
            resultTemp[kStages], projected[kStages], colorArg[3 * kStages], alphaArg[3 * kStages];
        float texMatrix[kStages][16];
        for (DWORD i = 0; i < kStages; ++i) {
            DWORD const *s = m_stageStates[i];
            // The upper half can hold flags for generated coordinates, which are dropped; the
            // shader gets the bare index.
            texCoordIndex[i] = static_cast<GLint>(s[D3DTSS_TEXCOORDINDEX] & 0xFFFF);
            DWORD flags = s[D3DTSS_TEXTURETRANSFORMFLAGS];
            // The low byte is the number of components, and D3DTTFF_PROJECTED lies above it. With
            // 0 the shader leaves the coordinates as they are.
            texCount[i] = static_cast<GLint>(flags & 0xFF);
            projected[i] = (flags & D3DTTFF_PROJECTED) && texCount[i] > 1;
            std::memcpy(texMatrix[i], &m_texture[i].m[0][0], sizeof texMatrix[i]);
            // A projected transform divides by its last counted component.
            if (projected[i]) {
                // With a count of 3 the divisor is the third component, so column 2 is copied over
                // column 3. Direct3D's rows reach GL as columns, which makes column 3 the w by
                // which the fragment shader divides.
                int last = texCount[i] - 1;
                for (int r = 0; r < 4; ++r)
                    texMatrix[i][r * 4 + 3] = m_texture[i].m[r][last];
            }
            hasTex[i] = m_textures[i] != nullptr;
            colorOp[i] = static_cast<GLint>(s[D3DTSS_COLOROP]);
            alphaOp[i] = static_cast<GLint>(s[D3DTSS_ALPHAOP]);
            resultTemp[i] = s[D3DTSS_RESULTARG] == D3DTA_TEMP;
            colorArg[3 * i] = static_cast<GLint>(s[D3DTSS_COLORARG1]);
            colorArg[3 * i + 1] = static_cast<GLint>(s[D3DTSS_COLORARG2]);
            colorArg[3 * i + 2] = static_cast<GLint>(s[D3DTSS_COLORARG0]);
            alphaArg[3 * i] = static_cast<GLint>(s[D3DTSS_ALPHAARG1]);
            alphaArg[3 * i + 1] = static_cast<GLint>(s[D3DTSS_ALPHAARG2]);
            alphaArg[3 * i + 2] = static_cast<GLint>(s[D3DTSS_ALPHAARG0]);

            glActiveTexture(GL_TEXTURE0 + i);
            // Binding 0 clears what an earlier draw left in the unit; hasTex then tells the shader
            // not to sample it.
            glBindTexture(GL_TEXTURE_2D, m_textures[i] ? m_textures[i]->m_texture : 0);
            DWORD const *t = m_samplerStates[i];
            GLuint sampler = m_samplers[i];
            glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, Address(t[D3DSAMP_ADDRESSU]));
            glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, Address(t[D3DSAMP_ADDRESSV]));
            // With >=, the filters numbered above linear, such as anisotropic, count as linear
            // too.
            bool linearMag = t[D3DSAMP_MAGFILTER] >= D3DTEXF_LINEAR, linearMin = t[D3DSAMP_MINFILTER] >= D3DTEXF_LINEAR;
            DWORD mip = t[D3DSAMP_MIPFILTER];
            // GL has one setting for Direct3D's min and mip filters. Linear with point mips
            // becomes GL_LINEAR_MIPMAP_NEAREST; without a mip filter just the base level is
            // sampled.
            GLint minFilter = mip == D3DTEXF_NONE ? (linearMin ? GL_LINEAR : GL_NEAREST)
                              : mip == D3DTEXF_POINT ? (linearMin ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST)
                                                     : (linearMin ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR);
            glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, linearMag ? GL_LINEAR : GL_NEAREST);
            glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, minFilter);
            float border[4];
            SetColour(border, t[D3DSAMP_BORDERCOLOR]);
            glSamplerParameterfv(sampler, GL_TEXTURE_BORDER_COLOR, border);
            // A bound sampler object takes the place of the texture's own settings, so one texture
            // can be filtered differently in two stages.
            glBindSampler(i, sampler);
        }
        glActiveTexture(GL_TEXTURE0);
        GLint const specular = m_renderStates[D3DRS_SPECULARENABLE] != 0;
        // 8 is D3DCMP_ALWAYS, on which the shader skips the test, so a test switched off and one
        // that lets everything pass share a program.
        GLint const alphaFunc =
            m_renderStates[D3DRS_ALPHATESTENABLE] ? static_cast<GLint>(m_renderStates[D3DRS_ALPHAFUNC]) : 8;
        StageKey key(90, 0);
        // Ends at the first disabled stage, so that leftovers in later stages do not call for
        // another program. One texture multiplied by diffuse in colour and alpha, with the other
        // states at their defaults, gives key[0] = 1, key[8] = 4, key[16] = 4, key[40..42] = 2, 0,
        // 1 and the same three values at key[64..66].
        for (DWORD i = 0; i < kStages && colorOp[i] != D3DTOP_DISABLE; ++i) {
            key[i] = hasTex[i];
            key[8 + i] = colorOp[i];
            key[16 + i] = alphaOp[i];
            key[24 + i] = resultTemp[i];
            key[32 + i] = projected[i];
            for (DWORD k = 0; k < 3; ++k) {
                key[40 + 3 * i + k] = colorArg[3 * i + k];
                key[64 + 3 * i + k] = alphaArg[3 * i + k];
            }
        }
        // Marks the first disabled stage with 1, on which the shader's loop breaks; left at 0 it
        // would run as an operation. With every stage in use there is no mark, and the loop ends
        // by its count.
        for (DWORD i = 0; i < kStages; ++i)
            if (colorOp[i] == D3DTOP_DISABLE) {
                key[8 + i] = D3DTOP_DISABLE;
                break;
            }
        key[88] = specular;
        key[89] = alphaFunc;
        Program &p = ProgramFor(key);
        glUseProgram(p.program);
        D3DMATRIX all = Multiply(Multiply(m_world, m_view), m_projection);
        // Sent without transposing: GL reads Direct3D's rows as columns, so the shader's matrix
        // times vector equals Direct3D's vector times matrix.
        glUniformMatrix4fv(p.transform, 1, GL_FALSE, &all.m[0][0]);
        // Clip space is 2 units across, so one pixel is 2 / width and this is half of one: 1 / 640
        // for a target 640 wide.
        glUniform2f(p.pixel, 1.0f / static_cast<float>(width), 1.0f / static_cast<float>(height));
        glUniformMatrix4fv(p.texMatrix, kStages, GL_FALSE, &texMatrix[0][0]);
        glUniform1iv(p.texCoordIndex, kStages, texCoordIndex);
        glUniform1iv(p.texCount, kStages, texCount);
        glUniform1iv(p.hasTex, kStages, hasTex);
        glUniform1iv(p.colorOp, kStages, colorOp);
        glUniform1iv(p.alphaOp, kStages, alphaOp);
        glUniform1iv(p.resultTemp, kStages, resultTemp);
        glUniform1iv(p.projected, kStages, projected);
        glUniform1iv(p.colorArg, 3 * kStages, colorArg);
        glUniform1iv(p.alphaArg, 3 * kStages, alphaArg);
        float factor[4];
        SetColour(factor, m_renderStates[D3DRS_TEXTUREFACTOR]);
        glUniform4fv(p.factor, 1, factor);
        glUniform1i(p.specular, specular);
        glUniform1i(p.alphaFunc, alphaFunc);
        // Left on the scale of 0..255, to which the shader rounds alpha before comparing.
        glUniform1f(p.alphaRef, static_cast<float>(m_renderStates[D3DRS_ALPHAREF] & 0xFF));

        DWORD mask = m_renderStates[D3DRS_COLORWRITEENABLE];
        // The bits are red, green, blue and alpha from the lowest up, so 7 writes colour and
        // leaves the target's alpha alone.
        glColorMask((mask & 1) != 0, (mask & 2) != 0, (mask & 4) != 0, (mask & 8) != 0);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_SCISSOR_TEST);
        if (m_renderStates[D3DRS_ALPHABLENDENABLE]) {
            glEnable(GL_BLEND);
            // Without separate alpha blending, alpha follows the colour's factors and operation.
            bool separate = m_renderStates[D3DRS_SEPARATEALPHABLENDENABLE] != 0;
            DWORD srcA = separate ? m_renderStates[D3DRS_SRCBLENDALPHA] : m_renderStates[D3DRS_SRCBLEND];
            DWORD dstA = separate ? m_renderStates[D3DRS_DESTBLENDALPHA] : m_renderStates[D3DRS_DESTBLEND];
            DWORD opA = separate ? m_renderStates[D3DRS_BLENDOPALPHA] : m_renderStates[D3DRS_BLENDOP];
            glBlendFuncSeparate(BlendFactor(m_renderStates[D3DRS_SRCBLEND]), BlendFactor(m_renderStates[D3DRS_DESTBLEND]),
                                BlendFactor(srcA), BlendFactor(dstA));
            glBlendEquationSeparate(BlendEquation(m_renderStates[D3DRS_BLENDOP]), BlendEquation(opA));
            float bf[4];
            SetColour(bf, m_renderStates[D3DRS_BLENDFACTOR]);
            glBlendColor(bf[0], bf[1], bf[2], bf[3]);
        } else {
            glDisable(GL_BLEND);
        }
        // Direct3D culls by its own winding on a y-down screen; turning y over swaps the sense.
        DWORD cull = m_renderStates[D3DRS_CULLMODE];
        if (cull == D3DCULL_NONE) {
            glDisable(GL_CULL_FACE);
        } else {
            glEnable(GL_CULL_FACE);
            glCullFace(GL_BACK);
            // With D3DCULL_CCW, a triangle that is clockwise on Direct3D's screen arrives
            // counter-clockwise in GL, counts as the front and stays.
            glFrontFace(cull == D3DCULL_CCW ? GL_CCW : GL_CW);
        }
        // Any fill mode other than 1 and 2 fills, the default 3 among them.
        glPolygonMode(GL_FRONT_AND_BACK, m_renderStates[D3DRS_FILLMODE] == 2 ? GL_LINE
                                         : m_renderStates[D3DRS_FILLMODE] == 1 ? GL_POINT
                                                                               : GL_FILL);
    }

    // A shared pointer, because the textures, surfaces and vertex buffers made by the device are
    // given the core too.
    CorePtr m_core;
    HWND m_window;
    UINT m_swappedWidth = 0, m_swappedHeight = 0; // the X window's size at the last swap
    // The value of g_lossEpoch at the start or the last completed Reset; see LossState.
    unsigned m_epoch = 0;
    Program m_program;
    // Gains an entry for each new stage set-up that is drawn; the programs are deleted with the
    // device.
    std::map<StageKey, Program> m_variants;
    GLuint m_vertexArray = 0, m_samplers[kStages] = {}, m_frontFramebuffer = 0, m_frontTexture = 0;
    // The window's size as Resize found it, and so unchanged until the next Reset. Present
    // stretches the back buffer to it.
    UINT m_frontWidth = 0, m_frontHeight = 0;
    Surface *m_backBuffer = nullptr;
    // Holds a reference unless it is the back buffer.
    Surface *m_renderTarget = nullptr;
    DWORD m_renderStates[kRenderStates] = {};
    DWORD m_stageStates[kStages][kStageStates] = {};
    DWORD m_samplerStates[kStages][kSamplerStates] = {};
    // Each entry that is not null holds one reference, and so does m_stream below.
    Texture *m_textures[kStages] = {};
    D3DMATRIX m_world{}, m_view{}, m_projection{}, m_texture[kStages]{};
    DWORD m_fvf = 0;
    VertexBuffer *m_stream = nullptr;
    UINT m_streamOffset = 0, m_streamStride = 0;
};

// --- The Direct3D object ---------------------------------------------------------------------

class Direct3D : public Counted<IDirect3D9>
{
public:
    UINT GetAdapterCount() override { return 1; }

    HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE *mode) override
    {
        if (adapter != 0 || !mode)
            return D3DERR_INVALIDCALL;
        std::lock_guard<std::mutex> lock(g_hookMutex);
        mode->Width = g_adapterWidth;
        mode->Height = g_adapterHeight;
        // The format below is the only adapter format CheckDeviceType accepts, so a caller can
        // pass this mode straight on to it.
        mode->RefreshRate = 60;
        mode->Format = D3DFMT_X8R8G8B8;
        return D3D_OK;
    }

    HRESULT CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, D3DFORMAT backBufferFormat,
                            BOOL) override
    {
        if (adapter != 0)
            return D3DERR_INVALIDCALL;
        if (type != D3DDEVTYPE_HAL)
            return D3DERR_NOTAVAILABLE;
        bool ok = adapterFormat == D3DFMT_X8R8G8B8 &&
                  (backBufferFormat == D3DFMT_A8R8G8B8 || backBufferFormat == D3DFMT_X8R8G8B8);
        return ok ? D3D_OK : D3DERR_NOTAVAILABLE;
    }

    HRESULT CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE, D3DFORMAT, BOOL, D3DMULTISAMPLE_TYPE multiSample,
                                       DWORD *qualityLevels) override
    {
        if (adapter != 0)
            return D3DERR_INVALIDCALL;
        // qualityLevels may be null. Otherwise it is written for a refused type too, with 0, so it
        // does not keep an old value.
        if (multiSample == D3DMULTISAMPLE_NONE) {
            if (qualityLevels)
                *qualityLevels = 1;
            return D3D_OK;
        }
        if (qualityLevels)
            *qualityLevels = 0;
        return D3DERR_NOTAVAILABLE;
    }

    HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9 *caps) override
    {
        if (adapter != 0 || !caps)
            return D3DERR_INVALIDCALL;
        if (type != D3DDEVTYPE_HAL)
            return D3DERR_NOTAVAILABLE;
        *caps = Caps();
        return D3D_OK;
    }

    HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD,
                         D3DPRESENT_PARAMETERS *params, IDirect3DDevice9 **device) override
    {
        if (!device)
            return D3DERR_INVALIDCALL;
        *device = nullptr;
        if (adapter != 0 || !params)
            return D3DERR_INVALIDCALL;
        if (type != D3DDEVTYPE_HAL)
            return D3DERR_NOTAVAILABLE;
        // The device window goes before the focus window, which is used only when the parameters
        // name none.
        HWND window = params->hDeviceWindow ? params->hDeviceWindow : focusWindow;
        auto core = std::make_shared<Core>();
        auto *d = new Device(core, window);
        // Comes before the context is made, so that bad parameters cost no GL work, and fills in
        // the sizes Start needs. From here on each failure releases the new device, whose
        // destructor returns early because it never started.
        HRESULT hr = d->CheckParameters(*params, window);
        if (FAILED(hr)) {
            d->Release();
            return hr;
        }
        if (!MakeContext(*core, window, IsOffscreen(window)) || !d->Start(*params)) {
            d->Release();
            return D3DERR_NOTAVAILABLE;
        }
        *device = d;
        return D3D_OK;
    }
};

}  // namespace

}  // namespace d3d9gl

using namespace d3d9gl;

IDirect3D9 *Direct3DCreate9(UINT sdkVersion)
{
    if (sdkVersion != D3D_SDK_VERSION) {
        displayDebugString("Direct3DCreate9: SDK version %u is not %u\n", sdkVersion, D3D_SDK_VERSION);
        return nullptr;
    }
    // The first call makes the scratch context; later calls reuse its answer, also when it was a
    // failure.
    if (!Limits().ok) {
        displayDebugString("Direct3DCreate9: no OpenGL 3.3 core context can be made\n");
        return nullptr;
    }
    return new Direct3D;
}

HWND D3D9CreateOffscreenWindow(UINT width, UINT height)
{
    if (width == 0 || height == 0)
        return nullptr;
    // The caller gets the address as a handle and has to give it back to
    // D3D9DestroyOffscreenWindow.
    auto *w = new OffscreenWindow{width, height};
    std::lock_guard<std::mutex> lock(g_windowMutex);
    g_windows.insert(w);
    return w;
}

void D3D9DestroyOffscreenWindow(HWND window)
{
    auto *w = static_cast<OffscreenWindow *>(window);
    std::lock_guard<std::mutex> lock(g_windowMutex);
    // The handle has to be in the set before anything is deleted, so null, an X window or a handle
    // already destroyed is passed over.
    if (g_windows.erase(w))
        delete w;
}

bool D3D9GetWindowSize(HWND window, UINT *width, UINT *height)
{
    // Measured into locals, so that either pointer may be null and neither is written when the
    // window has no size to give.
    UINT w = 0, h = 0;
    if (!WindowSize(window, &w, &h))
        return false;
    if (width)
        *width = w;
    if (height)
        *height = h;
    return true;
}

void D3D9SetVideoMemoryMB(UINT megabytes) { g_videoMemoryMB = megabytes; }
UINT D3D9GetVideoMemoryMB() { return g_videoMemoryMB; }

void D3D9TestLoseDevices()
{
    // Cleared before the epoch moves, so that a device which sees the new epoch finds itself lost
    // and not yet ready for a Reset.
    g_resetAllowed = false;
    ++g_lossEpoch;
}

// Does not end the loss: TestCooperativeLevel goes from D3DERR_DEVICELOST to
// D3DERR_DEVICENOTRESET, and each device still needs its own Reset.
void D3D9TestAllowReset() { g_resetAllowed = true; }

void D3D9TestFailReadBack(bool fail) { g_failReadBack = fail; }

void D3D9TestSetCaps(const D3DCAPS9 *caps)
{
    std::lock_guard<std::mutex> lock(g_hookMutex);
    // Null brings the driver's own caps back. Otherwise the structure is copied, so the caller
    // need not keep it.
    g_capsLowered = caps != nullptr;
    if (caps)
        g_loweredCaps = *caps;
}

void D3D9TestSetAdapterSize(UINT width, UINT height)
{
    std::lock_guard<std::mutex> lock(g_hookMutex);
    // A 0 brings back the default for that side alone: 0 and 600 give 1920 x 600.
    g_adapterWidth = width ? width : 1920;
    g_adapterHeight = height ? height : 1080;
}
