#include "display/render/gl/LensRendererGL.h"

#include "core/DebugOutput.h"
#include "lens/DisplayPolygon.h"
#include "playback/ProjectionGeometry.h"
#include "playback/RCLensSample.h"
#include "playback/SampleMetadata.h"

#include <GL/gl.h>

#include <algorithm>
#include <vector>

namespace {

typedef void (*ActiveTextureProc)(GLenum);
typedef void (*MultiTexCoord2dProc)(GLenum, GLdouble, GLdouble);

ActiveTextureProc ActiveTexture()
{
    static ActiveTextureProc const f = reinterpret_cast<ActiveTextureProc>(wglGetProcAddress("glActiveTexture"));
    return f;
}

MultiTexCoord2dProc MultiTexCoord2d()
{
    static MultiTexCoord2dProc const f =
        reinterpret_cast<MultiTexCoord2dProc>(wglGetProcAddress("glMultiTexCoord2d"));
    return f;
}

unsigned NextPowerOfTwo(unsigned n)
{
    unsigned p = 1;
    while (p < n && p < (1u << 30))
        p <<= 1;
    return p;
}

ZEB::IBitmapSample *Plane(RCLensSample *sample, unsigned plane)
{
    return sample ? sample->GetDecodedSample(local::tagColorPlaneIdType(plane)) : nullptr;
}

// A luminance texture of that size, grey 128 all over.
GLuint GreyTexture(unsigned width, unsigned height)
{
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    std::vector<unsigned char> initial(std::size_t(width) * height, 128);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE8, static_cast<GLsizei>(width), static_cast<GLsizei>(height), 0,
                 GL_LUMINANCE, GL_UNSIGNED_BYTE, initial.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    return name;
}

// Copies an 8-bit plane into the bound texture at its slice's place, clipped to the texture and
// to the rows the bitmap holds.
void CopyPlane(ZEB::IBitmapSample *bitmap, unsigned textureWidth, unsigned textureHeight)
{
    unsigned x = 0, y = 0;
    SampleMetadata const *found = nullptr;
    if (bitmap->GetMetadataObject(SliceMetadata::GetStaticTypeName(), &found) && found) {
        auto const *slice = static_cast<SliceMetadata const *>(found);
        x = slice->GetXPosition();
        y = slice->GetYPosition();
    }
    unsigned char const *pixels = bitmap->GetBitmapPixelBytes();
    if (!pixels || bitmap->GetBitsPerPixel() != 8 || x >= textureWidth || y >= textureHeight)
        return;
    std::uint64_t const row = std::uint64_t(bitmap->GetWidth()) + bitmap->GetScanlinePadding();
    unsigned const width = std::min<unsigned>(bitmap->GetWidth(), textureWidth - x);
    unsigned height = std::min<unsigned>(bitmap->GetHeight(), textureHeight - y);
    if (row)
        height = static_cast<unsigned>(std::min<std::uint64_t>(height, bitmap->GetPixelBufferSize() / row));
    if (width == 0 || height == 0)
        return;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(row));
    glTexSubImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(x), static_cast<GLint>(y), static_cast<GLsizei>(width),
                    static_cast<GLsizei>(height), GL_LUMINANCE, GL_UNSIGNED_BYTE, pixels);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

// The tiles, each a polygon with the texture point k given to each unit listed.
void DrawTiles(ProjectionGeometry &geometry, unsigned units)
{
    MultiTexCoord2dProc const multi = MultiTexCoord2d();
    for (local::DisplayPolygon const &tile : *geometry.getPolygonDataPtr()) {
        unsigned const n =
            std::min<unsigned>(tile.polygon.GetNumberOfVertices(), static_cast<unsigned>(tile.imagePoints.size()));
        glColor3f(1, 1, 1);
        glBegin(GL_POLYGON);
        for (unsigned k = 0; k < n; ++k) {
            double const s = tile.imagePoints[k].x(), t = tile.imagePoints[k].y();
            if (units <= 1 || !multi)
                glTexCoord2d(s, t);
            else
                for (unsigned u = 0; u < units; ++u)
                    multi(GL_TEXTURE0 + u, s, t);
            local::CartesianPoint const p = tile.polygon.GetCartesianPoint(k);
            glVertex3d(p.x(), p.y(), p.z());
        }
        glEnd();
    }
}

// Textures and lists go with the context that made them; without it current they are left.
bool OwnContextCurrent(HGLRC context) { return context && wglGetCurrentContext() == context; }

}  // namespace

// ----- VadiLensRenderer -----

VadiLensRenderer::VadiLensRenderer(unsigned lens, unsigned drawOrder)
    : LensRenderer(lens, drawOrder), m_initialised(false), m_texture(0), m_textureWidth(2048),
      m_textureHeight(2048), m_displayList(0), m_imageWidth(0), m_imageHeight(0), m_scaleS(1.0), m_scaleT(1.0),
      m_context(nullptr)
{
    displayDebugString("VadiLensRenderer::VadiLensRenderer(): lens: %d, this: %p\n", static_cast<int>(lens),
                       static_cast<void *>(this));
}

VadiLensRenderer::~VadiLensRenderer()
{
    displayDebugString("VadiLensRenderer::~VadiLensRenderer(): lens: %d, this: %p\n", static_cast<int>(m_lens),
                       static_cast<void *>(this));
    if (m_initialised && OwnContextCurrent(m_context)) {
        glDeleteTextures(1, &m_texture);
        glDeleteLists(m_displayList, 1);
    }
}

void VadiLensRenderer::ImageSize(unsigned w, unsigned h, unsigned &textureWidth, unsigned &textureHeight, double &s,
                                 double &t)
{
    textureWidth = NextPowerOfTwo(std::max(1u, w));
    textureHeight = NextPowerOfTwo(std::max(1u, h));
    double const m = std::min(w, h);
    s = m / textureWidth;
    t = m / textureHeight;
}

void VadiLensRenderer::TakeImageSize(ProjectionGeometry const &geometry)
{
    m_imageWidth = geometry.getImageWidth();
    m_imageHeight = geometry.getImageHeight();
    unsigned tw, th;
    ImageSize(m_imageWidth, m_imageHeight, tw, th, m_scaleS, m_scaleT);
    if (!m_initialised) {
        m_textureWidth = tw;
        m_textureHeight = th;
    } else if (tw != m_textureWidth || th != m_textureHeight) {
        // The texture stays at its first size: the image is scaled into what it covers of it.
        m_scaleS = std::min(m_imageWidth, m_imageHeight) / double(m_textureWidth);
        m_scaleT = std::min(m_imageWidth, m_imageHeight) / double(m_textureHeight);
    }
}

void VadiLensRenderer::UpdateSample(RCLensSample *sample, boost::intrusive_ptr<ProjectionGeometry> const &geometry,
                                    unsigned long time)
{
    if (sample && !sample->IsComplete()) {
        displayDebugString("VadiLensRenderer::UpdateSample(): lens: %d this: %p New sample invalid. Its not "
                           "Complete(). Ignored\n",
                           static_cast<int>(m_lens), static_cast<void *>(this));
        return;
    }
    if (sample && !sample->IsVadi()) {
        displayDebugString("VadiLensRenderer::UpdateSample(): lens: %d this: %p New sample is invalid. It is not "
                           "Vadi. Ignored\n",
                           static_cast<int>(m_lens), static_cast<void *>(this));
        return;
    }
    LensRenderer::UpdateSample(sample, geometry, time);
}

bool VadiLensRenderer::IsSampleCompatible(RCLensSample const *sample) { return sample && sample->IsVadi(); }

bool VadiLensRenderer::InitGL()
{
    if (m_initialised)
        return true;
    displayDebugString("VadiLensRenderer::InitGL(): lens: %d, this: %p\n", static_cast<int>(m_lens),
                       static_cast<void *>(this));
    boost::intrusive_ptr<ProjectionGeometry> geometry;
    {
        OSIndependentScopedLock lock(m_sampleLock);
        geometry = m_geometry;
    }
    if (!geometry) {
        displayDebugString("VadiLensRenderer::InitGL(): lens: %d this: %p Unable to initialize, No geometry "
                           "available\n",
                           static_cast<int>(m_lens), static_cast<void *>(this));
        return false;
    }
    TakeImageSize(*geometry);
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    m_texture = GreyTexture(m_textureWidth, m_textureHeight);
    m_displayList = glGenLists(1);
    m_context = wglGetCurrentContext();
    m_initialised = true;
    displayDebugString("VadiLensRenderer::InitGL(): lens: %d, this: %p, pGeom: %p  width: %d, height: %d, scaleW: "
                       "%f, scaleH: %f, textureWidth: %d, textureHeight: %d\n",
                       static_cast<int>(m_lens), static_cast<void *>(this), static_cast<void *>(geometry.get()),
                       static_cast<int>(m_imageWidth), static_cast<int>(m_imageHeight), m_scaleS, m_scaleT,
                       static_cast<int>(m_textureWidth), static_cast<int>(m_textureHeight));
    displayDebugString("VadiLensRenderer::InitGL(): lens: %d this: %p completed initialBits size: %d\n",
                       static_cast<int>(m_lens), static_cast<void *>(this),
                       static_cast<int>(m_textureWidth * m_textureHeight));
    displayDebugString("VadiLensRenderer::InitGL(): lens: %d this: %p m_textName = %d, m_dlName = %d\n",
                       static_cast<int>(m_lens), static_cast<void *>(this), static_cast<int>(m_texture),
                       static_cast<int>(m_displayList));
    return true;
}

void VadiLensRenderer::Upload(RCLensSample *sample)
{
    if (!sample) {
        displayDebugString("VadiLensRenderer::UploadSample(): lens: %d this: %p Null Sample ignored. Ignored\n",
                           static_cast<int>(m_lens), static_cast<void *>(this));
        return;
    }
    ZEB::IBitmapSample *bitmap = Plane(sample, 5);
    if (!bitmap) {
        displayDebugString("VadiLensRenderer::UploadSample(): lens: %d this: %p No bitmap for eVadi in sample. "
                           "Nothing to upload\n",
                           static_cast<int>(m_lens), static_cast<void *>(this));
        return;
    }
    glBindTexture(GL_TEXTURE_2D, m_texture);
    CopyPlane(bitmap, m_textureWidth, m_textureHeight);
}

void VadiLensRenderer::CompileList(ProjectionGeometry &geometry)
{
    displayDebugString("VadiLensRenderer::UpdateDisplayList(): lens: %d this: %p updateing display list: %d, with "
                       "gemoetry %p\n",
                       static_cast<int>(m_lens), static_cast<void *>(this), static_cast<int>(m_displayList),
                       static_cast<void *>(&geometry));
    glNewList(m_displayList, GL_COMPILE);
    DrawTiles(geometry, 1);
    glEndList();
}

bool VadiLensRenderer::TakeSample(bool compileList)
{
    RCLensSample *sample = nullptr;
    boost::intrusive_ptr<ProjectionGeometry> geometry;
    bool sampleUpdated = false, geometryUpdated = false;
    std::uint32_t lastTime;
    {
        OSIndependentScopedLock lock(m_sampleLock);
        GetSampleState(sample, geometry, sampleUpdated, geometryUpdated, true);
        lastTime = m_lastTime;
    }
    if (geometryUpdated && geometry)
        TakeImageSize(*geometry);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, m_texture);
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glScaled(m_scaleS, m_scaleT, 1);
    glMatrixMode(GL_MODELVIEW);
    if (sampleUpdated) {
        Upload(sample);
        if (sample) {
            OSIndependentScopedLock lock(m_sampleLock);
            m_sampleStartTime = sample->GetStartTime();
            m_sampleEndTime = sample->GetEndTime();
            m_uploadTime = lastTime;
        }
    }
    if (sample)
        sample->Release();
    if (compileList && geometryUpdated && geometry)
        CompileList(*geometry);
    OSIndependentScopedLock lock(m_sampleLock);
    return m_sampleStartTime <= m_uploadTime && m_uploadTime <= m_sampleEndTime;
}

void VadiLensRenderer::Paint()
{
    if (!InitGL()) {
        displayDebugString("VadiLensRenderer::InitGL(): lens: %d this: %p, InitGL() failed\n", static_cast<int>(m_lens),
                           static_cast<void *>(this));
        return;
    }
    if (TakeSample(true))
        glCallList(m_displayList);
}

void VadiLensRenderer::PaintPTZImage(LensFootprint const &footprint)
{
    if (!InitGL()) {
        displayDebugString("VadiLensRenderer::PaintPTZImage(): lens: %d this: %p, InitGL() failed\n",
                           static_cast<int>(m_lens), static_cast<void *>(this));
        return;
    }
    TakeSample(false);
    unsigned const n = std::min<unsigned>(footprint.polygon.GetNumberOfVertices(),
                                          static_cast<unsigned>(footprint.texturePoints.size()));
    glColor3f(1, 1, 1);
    glBegin(GL_POLYGON);
    for (unsigned k = 0; k < n; ++k) {
        glTexCoord2d(footprint.texturePoints[k].x(), footprint.texturePoints[k].y());
        local::CartesianPoint const p = footprint.polygon.GetCartesianPoint(k);
        glVertex3d(p.x(), p.y(), p.z());
    }
    glEnd();
}

// ----- FourPlaneLensRenderer -----

FourPlaneLensRenderer::FourPlaneLensRenderer(unsigned lens, unsigned drawOrder)
    : LensRenderer(lens, drawOrder), m_initialised(false), m_textures{0, 0, 0, 0}, m_textureWidth(1024),
      m_textureHeight(1024), m_displayList(0), m_imageWidth(0), m_imageHeight(0), m_scale(1.0), m_context(nullptr)
{
    displayDebugString("FourPlaneLensRenderer::FourPlaneLensRenderer(): lens: %d, this: %p\n", static_cast<int>(lens),
                       static_cast<void *>(this));
}

FourPlaneLensRenderer::~FourPlaneLensRenderer()
{
    displayDebugString("FourPlaneLensRenderer::~FourPlaneLensRenderer(): lens: %d, this: %p\n",
                       static_cast<int>(m_lens), static_cast<void *>(this));
    if (m_initialised && OwnContextCurrent(m_context)) {
        glDeleteTextures(4, m_textures);
        glDeleteLists(m_displayList, 1);
    }
}

double FourPlaneLensRenderer::ImageScale(unsigned w, unsigned h) { return std::min(w, h) / 2.0 / 1024.0; }

void FourPlaneLensRenderer::UpdateSample(RCLensSample *sample,
                                         boost::intrusive_ptr<ProjectionGeometry> const &geometry, unsigned long time)
{
    char const *why = nullptr;
    if (sample && !sample->IsComplete())
        why = "New sample invalid. Its not Complete(). Ignored";
    else if (sample && !sample->Is4Plane())
        why = "New sample is invalid. It is not 4-Plane Color. Ignored";
    else if (sample && !sample->IsDecoded())
        why = "New sample is invalid. It is not decoded. Ignored";
    if (why) {
        displayDebugString("FourPlaneLensRenderer::UpdateSample(): lens: %d this: %p %s\n", static_cast<int>(m_lens),
                           static_cast<void *>(this), why);
        return;
    }
    LensRenderer::UpdateSample(sample, geometry, time);
}

bool FourPlaneLensRenderer::IsSampleCompatible(RCLensSample const *sample) { return sample && sample->Is4Plane(); }

bool FourPlaneLensRenderer::InitGL()
{
    if (m_initialised)
        return true;
    displayDebugString("FourPlaneLensRenderer::InitGL(): lens: %d, this: %p\n", static_cast<int>(m_lens),
                       static_cast<void *>(this));
    boost::intrusive_ptr<ProjectionGeometry> geometry;
    {
        OSIndependentScopedLock lock(m_sampleLock);
        geometry = m_geometry;
    }
    if (!geometry) {
        displayDebugString("FourPlaneLensRenderer::InitGL(): lens: %d this: %p Unable to initialize, No geometry "
                           "available\n",
                           static_cast<int>(m_lens), static_cast<void *>(this));
        return false;
    }
    m_imageWidth = geometry->getImageWidth();
    m_imageHeight = geometry->getImageHeight();
    m_scale = ImageScale(m_imageWidth, m_imageHeight);
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    for (unsigned &texture : m_textures)
        texture = GreyTexture(m_textureWidth, m_textureHeight);
    m_displayList = glGenLists(1);
    m_context = wglGetCurrentContext();
    m_initialised = true;
    displayDebugString("FourPlaneLensRenderer::InitGL(): lens: %d this: %p  width: %d, height: %d, scale: %f\n",
                       static_cast<int>(m_lens), static_cast<void *>(this), static_cast<int>(m_imageWidth),
                       static_cast<int>(m_imageHeight), m_scale);
    displayDebugString("FourPlaneLensRenderer::InitGL(): lens: %d this: %p m_text[RG1G2B] = [%d,%d,%d,%d], m_dlName "
                       "= %d\n",
                       static_cast<int>(m_lens), static_cast<void *>(this), static_cast<int>(m_textures[0]),
                       static_cast<int>(m_textures[1]), static_cast<int>(m_textures[2]),
                       static_cast<int>(m_textures[3]), static_cast<int>(m_displayList));
    return true;
}

void FourPlaneLensRenderer::Upload(ZEB::IBitmapSample *bitmap, unsigned texture)
{
    if (!bitmap) {
        displayDebugString("FourPlaneLensRenderer::UploadBMP(): lens: %d this: %p No bitmap for eVadi in sample. "
                           "Nothing to upload\n",
                           static_cast<int>(m_lens), static_cast<void *>(this));
        return;
    }
    glBindTexture(GL_TEXTURE_2D, texture);
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glScaled(m_scale, m_scale, 1);
    glMatrixMode(GL_MODELVIEW);
    CopyPlane(bitmap, m_textureWidth, m_textureHeight);
}

void FourPlaneLensRenderer::CompileList(ProjectionGeometry &geometry)
{
    ActiveTextureProc const active = ActiveTexture();
    if (!active || !MultiTexCoord2d())
        return;
    struct Unit {
        unsigned texture;
        GLfloat constant[4];
        bool interpolate, constantIsSource;
        double du, dv;
    } const units[4] = {
        {m_textures[1], {0, 0, 0, 0}, false, false, 0.5 / 1024, 0},
        {m_textures[2], {0, 0, 0, 0.5f}, true, false, 0, 0.5 / 1024},
        {m_textures[0], {1, 0, 0, 0}, true, true, 0, 0},
        {m_textures[3], {0, 0, 1, 0}, true, true, 0.5 / 1024, 0.5 / 1024},
    };
    glNewList(m_displayList, GL_COMPILE);
    glColor3f(1, 1, 1);
    for (unsigned u = 0; u < 4; ++u) {
        Unit const &unit = units[u];
        active(GL_TEXTURE0 + u);
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, unit.texture);
        if (unit.interpolate) {
            // Green 2 mixes in half and half by the constant's alpha (the default third operand);
            // red and blue each go into their channel by the constant as the third operand's colour.
            glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
            glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_INTERPOLATE);
            glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, unit.constant);
            if (unit.constantIsSource) {
                glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE2_RGB, GL_CONSTANT);
                glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND2_RGB, GL_SRC_COLOR);
            }
        } else {
            glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        }
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glMatrixMode(GL_TEXTURE);
        glLoadIdentity();
        glScaled(m_scale, m_scale, 1);
        glTranslated(unit.du, unit.dv, 0);
        glMatrixMode(GL_MODELVIEW);
    }
    DrawTiles(geometry, 4);
    for (unsigned u = 3; u >= 1; --u) {
        active(GL_TEXTURE0 + u);
        glDisable(GL_TEXTURE_2D);
    }
    active(GL_TEXTURE0);
    glEnable(GL_TEXTURE_2D);
    glEndList();
}

void FourPlaneLensRenderer::Paint()
{
    if (!InitGL()) {
        displayDebugString("FourPlaneLensRenderer::InitGL(): lens: %d this: %p, InitGL() failed\n",
                           static_cast<int>(m_lens), static_cast<void *>(this));
        return;
    }
    RCLensSample *sample = nullptr;
    boost::intrusive_ptr<ProjectionGeometry> geometry;
    bool sampleUpdated = false, geometryUpdated = false;
    std::uint32_t lastTime;
    {
        OSIndependentScopedLock lock(m_sampleLock);
        GetSampleState(sample, geometry, sampleUpdated, geometryUpdated, true);
        lastTime = m_lastTime;
    }
    if (geometryUpdated && geometry) {
        m_imageWidth = geometry->getImageWidth();
        m_imageHeight = geometry->getImageHeight();
        m_scale = ImageScale(m_imageWidth, m_imageHeight);
    }
    if (sampleUpdated) {
        if (!sample) {
            displayDebugString("FourPlaneLensRenderer::UploadSample(): lens: %d this: %p Null Sample ignored. "
                               "Ignored\n",
                               static_cast<int>(m_lens), static_cast<void *>(this));
        } else {
            for (unsigned plane = 0; plane < 4; ++plane)
                Upload(Plane(sample, plane), m_textures[plane]);
            OSIndependentScopedLock lock(m_sampleLock);
            m_sampleStartTime = sample->GetStartTime();
            m_sampleEndTime = sample->GetEndTime();
            m_uploadTime = lastTime;
        }
    }
    if (sample)
        sample->Release();
    if (geometryUpdated && geometry)
        CompileList(*geometry);
    bool due;
    {
        OSIndependentScopedLock lock(m_sampleLock);
        due = m_sampleStartTime <= m_uploadTime && m_uploadTime <= m_sampleEndTime;
    }
    if (due)
        glCallList(m_displayList);
}
