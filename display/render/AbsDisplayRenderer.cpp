/*
 * Holds the platform-independent half of rendering: per-lens renderers with their current sample
 * and geometry, named overlays drawn above them, and the view angles that shape the frustum.
 * Samples arrive through UpdateSample and UpdateViewPortSample, and Paint later draws what is
 * current. Lens renderers are registered in two maps under m_lensSetLock and copied to m_paintList
 * only when the list is dirty, so painting works on a stable list. View setters funnel into one
 * method that limits the values and raises m_viewChanged, which the next Paint turns into a new
 * frustum. Where locks nest, m_paintLock comes first, and m_lensSetLock comes before
 * m_renderListLock.
 */
#include "display/render/AbsDisplayRenderer.h"

#include "core/DebugOutput.h"
#include "playback/MetadataSamples.h"
#include "playback/RCInteractivitySample.h"
#include "playback/RCLensSample.h"
#include "playback/SampleMetadata.h"

#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>

#include <GL/gl.h>

#include <algorithm>
#include <cmath>

namespace {

typedef boost::lock_guard<boost::recursive_mutex> Guard;

// The angle conversions of the renderers use this value of pi throughout.
constexpr double kPi = 3.1415926;

}  // namespace

// ----- ViewPortRenderer -----

ViewPortRenderer::ViewPortRenderer(std::string const &name, unsigned long paintOrder)
    : m_paintOrder(paintOrder), m_startTime(0), m_endTime(0), m_lastTime(0), m_name(name), m_flag(false)
{
}

// The default for overlays that cannot be hit: a default CGUID, with the hit flag left as the
// caller set it.
local::GUID::CGUID ViewPortRenderer::InteractivityHit(short, short, bool &) { return local::GUID::CGUID(); }

// ----- LensRenderer -----

LensRenderer::LensRenderer(unsigned lens, unsigned drawOrder)
    : m_drawOrder(drawOrder), m_sampleStartTime(0), m_sampleEndTime(0), m_uploadTime(0), m_lastTime(0),
      m_lens(lens), m_sample(nullptr), m_sampleUpdated(false), m_geometryUpdated(false)
{
}

// Gives back the reference that UpdateSample took on the sample now held.
LensRenderer::~LensRenderer()
{
    if (m_sample)
        m_sample->Release();
}

// Installs a new sample and geometry and marks what changed. Samples are compared by value, so an
// equal sample in another object changes nothing, while a null sample is always taken as a change
// and empties the slot. Geometries are compared by pointer.
void LensRenderer::UpdateSample(RCLensSample *sample, boost::intrusive_ptr<ProjectionGeometry> const &geometry,
                                unsigned long time)
{
    OSIndependentScopedLock lock(m_sampleLock);
    if (!sample || !m_sample || *sample != *m_sample) {
        m_lastTime = static_cast<std::uint32_t>(time);
        // The new reference is taken before the old one is released, so a sample passed in again
        // cannot lose its last reference in between.
        if (sample)
            sample->AddRef();
        RCLensSample *old = m_sample;
        m_sample = sample;
        if (old)
            old->Release();
        m_sampleUpdated = true;
    }
    if (geometry != m_geometry) {
        m_geometry = geometry;
        m_geometryUpdated = true;
    }
    // A mismatch is only logged here. GetStreamRenderer resolves it by replacing the renderer when
    // the draw orders differ.
    if (m_geometry && m_geometry->getDrawOrder() != m_drawOrder)
        displayDebugString("LensRenderer::UpdateSample() Geometry and renderer draw order out of sync bug!!! lens %d\n",
                           static_cast<int>(m_lens));
}

// The caller receives its own reference and must release it; the result is null while no sample is
// set.
RCLensSample *LensRenderer::GetSample()
{
    OSIndependentScopedLock lock(m_sampleLock);
    if (m_sample)
        m_sample->AddRef();
    return m_sample;
}

// Drops the sample but keeps the geometry. Both values are copied under the lock, which is
// released before UpdateSample takes it again.
void LensRenderer::RefreshSample()
{
    boost::intrusive_ptr<ProjectionGeometry> geometry;
    unsigned long time;
    {
        OSIndependentScopedLock lock(m_sampleLock);
        geometry = m_geometry;
        time = m_uploadTime;
    }
    UpdateSample(nullptr, geometry, time);
}

// Takes sample, geometry and both flags as one consistent snapshot. A non-null sample comes with a
// reference that the caller must release. With clear set, the flags are reset under the same lock,
// so an update arriving afterwards raises them again and is not lost.
void LensRenderer::GetSampleState(RCLensSample *&sample, boost::intrusive_ptr<ProjectionGeometry> &geometry,
                                  bool &sampleUpdated, bool &geometryUpdated, bool clear)
{
    OSIndependentScopedLock lock(m_sampleLock);
    sample = m_sample;
    if (sample)
        sample->AddRef();
    geometry = m_geometry;
    sampleUpdated = m_sampleUpdated;
    geometryUpdated = m_geometryUpdated;
    if (clear) {
        m_sampleUpdated = false;
        m_geometryUpdated = false;
    }
}

bool LensRenderer::IsUpdated()
{
    OSIndependentScopedLock lock(m_sampleLock);
    return m_sampleUpdated || m_geometryUpdated;
}

// Marks the current sample as new although it did not change, so that it is handled again. This
// also lets RefreshMirrorData read its metadata once more.
void LensRenderer::SetUpdated()
{
    OSIndependentScopedLock lock(m_sampleLock);
    m_sampleUpdated = true;
}

void LensRenderer::SetColorBalance(unsigned long, unsigned long) {}

// Reads the mirror position from the sample's metadata and derives the footprint from the image
// size. The callers hold m_sampleLock. Without an updated sample the values of the last read stay
// in place, so repeated queries cost little.
void LensRenderer::RefreshMirrorData()
{
    if (!m_sampleUpdated || !m_sample)
        return;
    SampleMetadata const *found = nullptr;
    // A sample without mirror metadata invalidates the mirror data, but the footprint keeps its
    // last shape.
    if (!m_sample->GetMetadataObject(MirrorMetadata::GetStaticTypeName(), &found) || !found) {
        m_mirror.valid = false;
        return;
    }
    MirrorMetadata const *mirror = static_cast<MirrorMetadata const *>(found);
    m_mirror.lens = m_lens;
    m_mirror.azimuth = mirror->GetMirrorAzimuth();
    m_mirror.elevation = mirror->GetMirrorElevation();
    m_mirror.fieldOfView = mirror->GetMirrorAFoV();
    m_mirror.rotating = mirror->IsRotating();
    m_mirror.mirrored = mirror->IsMirrored();
    m_mirror.valid = true;
    if (!m_geometry)
        return;
    float w = static_cast<float>(m_geometry->getImageWidth());
    float h = static_cast<float>(m_geometry->getImageHeight());
    if (w <= 0 || h <= 0)
        return;
    // The polygon is built for a 90 degree field of view around direction 0/0 with the image's
    // height-to-width ratio. PaintPTZ later turns and scales it to the real mirror position.
    m_footprint.polygon = local::SphericalPolygon(local::SphericalVector(local::RadianAngle(0.0f), local::RadianAngle(0.0f)),
                                                  local::RadianAngle(local::DegreeAngle(90.0f)), h / w);
    // Texture coordinates are measured in units of the shorter side: 1920 x 1080 gives a = 1.78
    // and b = 1, and 1080 x 1920 gives a = 1 and b = 1.78.
    float m = std::min(w, h);
    float a = w / m;
    float b = h / m;
    // The rotating case swaps 0 and a in the horizontal coordinate at each corner, which flips the
    // picture left to right compared with the other case.
    if (m_mirror.rotating)
        m_footprint.texturePoints = {local::FPoint(a, b), local::FPoint(0, b), local::FPoint(0, 0), local::FPoint(a, 0)};
    else
        m_footprint.texturePoints = {local::FPoint(0, b), local::FPoint(a, b), local::FPoint(a, 0), local::FPoint(0, 0)};
}

// On failure only info.valid is written; the other fields of info keep what the caller had in
// them.
bool LensRenderer::GetMirrorInfo(LensMirrorInfo &info)
{
    OSIndependentScopedLock lock(m_sampleLock);
    RefreshMirrorData();
    if (!m_mirror.valid) {
        info.valid = false;
        return false;
    }
    info = m_mirror;
    return true;
}

LensFootprint LensRenderer::GetFootprint()
{
    OSIndependentScopedLock lock(m_sampleLock);
    RefreshMirrorData();
    return m_footprint;
}

// Draws the lens picture, its outline or both on the footprint. With applyModel the model matrix
// is first moved to the mirror's position; without it the caller's matrix is used as it stands.
void LensRenderer::PaintPTZ(bool image, bool outline, bool applyModel)
{
    if (!image && !outline)
        return;
    LensFootprint footprint;
    LensMirrorInfo mirror;
    {
        // Footprint and mirror data are copied together so that they belong to the same sample,
        // and the lock is not held during the drawing below.
        OSIndependentScopedLock lock(m_sampleLock);
        RefreshMirrorData();
        footprint = m_footprint;
        mirror = m_mirror;
    }
    glPushMatrix();
    if (applyModel) {
        // OpenGL applies the last transformation to the vertices first: the polygon is scaled,
        // rolled if mirrored, raised by the elevation and finally turned to the azimuth.
        // Reordering these calls would move the picture elsewhere.
        glRotated(mirror.azimuth, 0, 1, 0);
        glRotated(mirror.elevation, -1, 0, 0);
        if (mirror.mirrored)
            glRotated(mirror.azimuth, 0, 0, -1);
        // Relative to the 90 degrees the polygon was built for: a field of view of 45 gives a
        // factor of 0.5.
        glScaled(mirror.fieldOfView / 90.0, mirror.fieldOfView / 90.0, 1);
    }
    if (image) {
        // An exception must not leave this method, or the glPopMatrix at the end would be skipped
        // and the matrix stack would stay one level too deep.
        try {
            PaintPTZImage(footprint);
        } catch (...) {
            displayDebugString(
                "LensRenderer::PaintPTZ() -- caught exception from paintPTZImage(). ignored so we can restore model\n");
        }
    }
    if (outline) {
        // The saved groups cover what is changed below: colour, line width, polygon mode, the
        // enable switches and the blend function. A state added here needs its group in this mask,
        // or it leaks into later drawing.
        glPushAttrib(GL_CURRENT_BIT | GL_LINE_BIT | GL_POLYGON_BIT | GL_TEXTURE_BIT | GL_ENABLE_BIT |
                     GL_COLOR_BUFFER_BIT);
        glDisable(GL_CULL_FACE);
        glDisable(GL_TEXTURE_2D);
        glEnable(GL_LINE_SMOOTH);
        glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glColor4d(0, 0, 1, 0.5);
        glLineWidth(3);
        try {
            PaintPTZOutline(footprint);
        } catch (...) {
            displayDebugString(
                "LensRenderer::PaintPTZ() -- caught exception from paintPTZOutline(). ignored so we can restore model\n");
        }
        glPopAttrib();
    }
    glPopMatrix();
}

// Sends the polygon's corners as quads, which OpenGL takes in groups of four. The line polygon
// mode set by PaintPTZ turns them into an outline.
void LensRenderer::PaintPTZOutline(LensFootprint const &footprint)
{
    glBegin(GL_QUADS);
    for (unsigned i = 0; i < footprint.polygon.GetNumberOfVertices(); ++i) {
        local::CartesianPoint const p = footprint.polygon.GetCartesianPoint(i);
        glVertex3d(p.x(), p.y(), p.z());
    }
    glEnd();
}

namespace local {

// ----- AbsDisplayRenderer: construction and the view -----

AbsDisplayRenderer::AbsDisplayRenderer()
    : m_hfov(90.0f), m_vfov(90.0f), m_aspect(1.0f), m_pitch(0.0f), m_heading(0.0f), m_bank(0.0f),
      m_viewChanged(true), m_debugOverlays(false), m_maxHFov(179.9f), m_maxVFov(179.9f), m_xTranslation(0.0f),
      m_yTranslation(0.0f), m_renderListDirty(false), m_overlayListDirty(false), m_client(nullptr),
      m_horizonHeading(0.0f), m_horizonPitch(0.0f), m_horizonBank(0.0f), m_horizonMode(true)
{
}

AbsDisplayRenderer::~AbsDisplayRenderer() = default;

// Keeps an angle between 1 and max and away from 180 degrees, where the tangent of the half angle
// has its pole.
float AbsDisplayRenderer::limitFoV(float fov, float max)
{
    float result = fov < 1.0f ? 1.0f : (fov > max ? max : fov);
    // Matters when max lies above 180: 180 becomes 179.9 and 180.05 becomes about 180.15, so the
    // value stays on the side it came from.
    if (std::fabs(result - 180.0f) < 0.1f)
        result = result <= 180.0f ? result - 0.1f : result + 0.1f;
    return result;
}

// The one place where the view angles are stored; the other setters fill in current values and end
// here. Angles are limited first, the client then sees the limited fields of view, and the whole
// view is written under one lock. With computeAspect the aspect ratio follows from the two angles;
// otherwise it stays.
void AbsDisplayRenderer::setHeadingPitchBankFieldofview(float heading, float pitch, float bank, float hfov,
                                                        float vfov, float x, float y, bool computeAspect)
{
    float maxH, maxV;
    {
        // m_viewLock is not recursive, so it is held only for this copy and taken again for the
        // final write.
        boost::lock_guard<boost::mutex> lock(m_viewLock);
        maxH = m_maxHFov;
        maxV = m_maxVFov;
    }
    hfov = limitFoV(hfov, maxH);
    vfov = limitFoV(vfov, maxV);
    // The client is called without the view lock: it may ask for the view itself.
    if (AbsDisplayRendererClient *client = m_client.load())
        client->setAndLimitXYTranslation(hfov, vfov, x, y);
    // Wraps into 0 to 360: 370 becomes 10, and -30 becomes -30 + 360 = 330. Exactly 360 is left as
    // it is.
    if (heading > 360.0f || heading < 0.0f)
        heading = heading - std::floor(heading / 360.0f) * 360.0f;
    if (pitch < -90.0f)
        pitch = -90.0f;
    else if (pitch > 90.0f)
        pitch = 90.0f;
    boost::lock_guard<boost::mutex> lock(m_viewLock);
    m_heading = heading;
    m_pitch = pitch;
    m_bank = bank;
    m_hfov = hfov;
    m_vfov = vfov;
    m_xTranslation = x;
    m_yTranslation = y;
    // The ratio of the half-angle tangents, not of the angles: 90 by 60 degrees gives 1 / 0.577 =
    // 1.73, not 1.5.
    if (computeAspect)
        m_aspect = static_cast<float>(std::tan(hfov * kPi / 180.0 / 2.0) / std::tan(vfov * kPi / 180.0 / 2.0));
    // Set under the same lock as the values, so Paint sees the flag and the new angles together.
    m_viewChanged = true;
}

// Copies the view under the lock so that the values belong together. The lock is free again on
// return, which lets the setters call on into the method that takes it.
AbsDisplayRenderer::ViewValues AbsDisplayRenderer::CurrentView() const
{
    boost::lock_guard<boost::mutex> lock(m_viewLock);
    ViewValues v;
    v.heading = m_heading;
    v.pitch = m_pitch;
    v.bank = m_bank;
    v.hfov = m_hfov;
    v.vfov = m_vfov;
    v.x = m_xTranslation;
    v.y = m_yTranslation;
    v.aspect = m_aspect;
    v.maxHFov = m_maxHFov;
    v.maxVFov = m_maxVFov;
    return v;
}

float AbsDisplayRenderer::GetAspect() const { return CurrentView().aspect; }

void AbsDisplayRenderer::setHeading(float heading)
{
    ViewValues v = CurrentView();
    setHeadingPitchBankFieldofview(heading, v.pitch, v.bank, v.hfov, v.vfov, v.x, v.y, false);
}

void AbsDisplayRenderer::setPitch(float pitch)
{
    ViewValues v = CurrentView();
    setHeadingPitchBankFieldofview(v.heading, pitch, v.bank, v.hfov, v.vfov, v.x, v.y, false);
}

void AbsDisplayRenderer::setBank(float bank)
{
    ViewValues v = CurrentView();
    setHeadingPitchBankFieldofview(v.heading, v.pitch, bank, v.hfov, v.vfov, v.x, v.y, false);
}

void AbsDisplayRenderer::setHeadingPitchBank(float heading, float pitch, float bank, float x, float y)
{
    ViewValues v = CurrentView();
    setHeadingPitchBankFieldofview(heading, pitch, bank, v.hfov, v.vfov, x, y, false);
}

// Goes through the half angles: with h = 90 and aspect 16/9, tan 45 / 1.778 = 0.5625, whose
// arctangent is 29.4 degrees, so the vertical field is about 58.7.
static float VerticalFromHorizontal(float h, float aspect)
{
    return static_cast<float>(2.0 * std::atan(std::tan(h * kPi / 360.0) / aspect) * 180.0 / kPi);
}

// The inverse of VerticalFromHorizontal: 58.7 degrees at aspect 16/9 lead back to 90.
static float HorizontalFromVertical(float v, float aspect)
{
    return static_cast<float>(2.0 * std::atan(std::tan(v * kPi / 360.0) * aspect) * 180.0 / kPi);
}

// Takes a horizontal field of view and derives the vertical one from the stored aspect ratio,
// which stays unchanged, as does the translation.
void AbsDisplayRenderer::setHeadingPitchBankHorizFieldofview(float heading, float pitch, float bank, float hfov)
{
    ViewValues c = CurrentView();
    float h = limitFoV(hfov, c.maxHFov);
    float v = limitFoV(VerticalFromHorizontal(h, c.aspect), c.maxVFov);
    setHeadingPitchBankFieldofview(heading, pitch, bank, h, v, c.x, c.y, false);
}

// Both angles are free here, so the aspect ratio is recomputed from them and later one-angle
// setters keep this new ratio.
void AbsDisplayRenderer::setFieldOfView(float hfov, float vfov)
{
    displayDebugString("setFieldOfViewVerticalPreserveAspect(): Setting FOV: horiz=%g, vert=%g\n", hfov, vfov);
    ViewValues c = CurrentView();
    setHeadingPitchBankFieldofview(c.heading, c.pitch, c.bank, hfov, vfov, c.x, c.y, true);
}

// Without force an unchanged angle returns early. Force is needed when the aspect ratio changed
// but the horizontal angle did not, as in ReSize and setFieldOfViewAspectRatio; otherwise the
// vertical angle would stay stale.
void AbsDisplayRenderer::setFieldOfViewHorizontalPreserveAspect(float hfov, bool force)
{
    ViewValues c = CurrentView();
    if (!force && hfov == c.hfov)
        return;
    // Limiting comes before the conversion, so the vertical angle is derived from the horizontal
    // one that is really stored.
    float h = limitFoV(hfov, c.maxHFov);
    float v = limitFoV(VerticalFromHorizontal(h, c.aspect), c.maxVFov);
    displayDebugString("setFieldOfViewHorizontalPreserveAspect(): Setting FOV: horiz=%g, computed vert=%g\n", h, v);
    setHeadingPitchBankFieldofview(c.heading, c.pitch, c.bank, h, v, c.x, c.y, false);
}

// The counterpart led by the vertical angle: it is limited first and the horizontal one is derived
// from it.
void AbsDisplayRenderer::setFieldOfViewVerticalPreserveAspect(float vfov, bool force)
{
    ViewValues c = CurrentView();
    if (!force && vfov == c.vfov)
        return;
    float v = limitFoV(vfov, c.maxVFov);
    float h = limitFoV(HorizontalFromVertical(v, c.aspect), c.maxHFov);
    displayDebugString("setFieldOfViewVerticalPreserveAspect(): Setting FOV: computed horiz=%g, vert=%g\n", h, v);
    setHeadingPitchBankFieldofview(c.heading, c.pitch, c.bank, h, v, c.x, c.y, false);
}

// The new ratio is stored first, and the lock is released before the forced call, which reads the
// ratio back and recomputes the vertical angle.
void AbsDisplayRenderer::setFieldOfViewAspectRatio(float aspect)
{
    {
        boost::lock_guard<boost::mutex> lock(m_viewLock);
        m_aspect = aspect;
    }
    setFieldOfViewHorizontalPreserveAspect(CurrentView().hfov, true);
}

void AbsDisplayRenderer::getFieldOfView(float &hfov, float &vfov)
{
    ViewValues c = CurrentView();
    hfov = c.hfov;
    vfov = c.vfov;
}

void AbsDisplayRenderer::setHeading(int heading) { setHeading(static_cast<float>(heading)); }
void AbsDisplayRenderer::setPitch(int pitch) { setPitch(static_cast<float>(pitch)); }
void AbsDisplayRenderer::setBank(int bank) { setBank(static_cast<float>(bank)); }
void AbsDisplayRenderer::setFieldOfView(int hfov, int vfov)
{
    setFieldOfView(static_cast<float>(hfov), static_cast<float>(vfov));
}
void AbsDisplayRenderer::setHeadingPitchBank(int heading, int pitch, int bank, int x, int y)
{
    setHeadingPitchBank(static_cast<float>(heading), static_cast<float>(pitch), static_cast<float>(bank),
                        static_cast<float>(x), static_cast<float>(y));
}
// The integer form passes false for computeAspect, so the stored aspect ratio stays even if the
// two given angles do not match it.
void AbsDisplayRenderer::setHeadingPitchBankFieldofview(int heading, int pitch, int bank, int hfov, int vfov, int x,
                                                        int y)
{
    setHeadingPitchBankFieldofview(static_cast<float>(heading), static_cast<float>(pitch), static_cast<float>(bank),
                                   static_cast<float>(hfov), static_cast<float>(vfov), static_cast<float>(x),
                                   static_cast<float>(y), false);
}
void AbsDisplayRenderer::setFieldOfViewHorizontalPreserveAspect(int hfov)
{
    setFieldOfViewHorizontalPreserveAspect(static_cast<float>(hfov), false);
}
void AbsDisplayRenderer::setFieldOfViewVerticalPreserveAspect(int vfov)
{
    setFieldOfViewVerticalPreserveAspect(static_cast<float>(vfov), false);
}

// The conversion cuts off fractions towards zero: 359.9 is reported as 359 and -0.7 as 0.
void AbsDisplayRenderer::getHeadingPitchBankFieldofview(long &heading, long &pitch, long &bank, long &hfov,
                                                        long &vfov, long &x, long &y)
{
    float h, p, b, hf, vf, fx, fy;
    getHeadingPitchBankFieldofview(h, p, b, hf, vf, fx, fy);
    heading = static_cast<long>(h);
    pitch = static_cast<long>(p);
    bank = static_cast<long>(b);
    hfov = static_cast<long>(hf);
    vfov = static_cast<long>(vf);
    x = static_cast<long>(fx);
    y = static_cast<long>(fy);
}

void AbsDisplayRenderer::getHeadingPitchBankFieldofview(float &heading, float &pitch, float &bank, float &hfov,
                                                        float &vfov, float &x, float &y)
{
    ViewValues c = CurrentView();
    heading = c.heading;
    pitch = c.pitch;
    bank = c.bank;
    hfov = c.hfov;
    vfov = c.vfov;
    x = c.x;
    y = c.y;
}

// Writes to none of the arguments here, so a caller has to initialise them before the call.
void AbsDisplayRenderer::getRawHeadingPitchBankFieldofview(float &, float &, float &, float &, float &, float &,
                                                           float &)
{
}

void AbsDisplayRenderer::ToggleMemoryMode() {}

// ----- Painting and resizing -----

void AbsDisplayRenderer::Paint()
{
    // Held for the whole frame, so neither a resize nor an overlay sample update can come in
    // between.
    Guard paint(m_paintLock);
    // Without the context nothing is consumed: the dirty flags and m_viewChanged stay set for the
    // next call.
    if (!TakeContext())
        return;
    UpdateRenderList(m_paintList);
    UpdateViewportRenderList(m_overlays);
    ClearBackBuffer();
    bool viewChanged;
    ViewValues view;
    {
        boost::lock_guard<boost::mutex> lock(m_viewLock);
        viewChanged = m_viewChanged;
        // Cleared together with the copy of the angles and before the drawing, so a change made
        // during this frame raises the flag again and reaches the next one.
        m_viewChanged = false;
        view.hfov = m_hfov;
        view.vfov = m_vfov;
    }
    if (viewChanged) {
        setFrustum(view.hfov, view.vfov);
        SetModelRotationScale();
    }
    if (BeginScene()) {
        {
            // The lens pictures come first and the overlays after them, so the overlays lie on
            // top. Each list is locked only while it is painted.
            Guard list(m_renderListLock);
            for (auto &renderer : m_paintList)
                renderer->Paint();
        }
        {
            Guard overlays(m_overlayLock);
            for (auto &overlay : m_overlays)
                overlay->Paint();
        }
        // The buffers are swapped only if the scene ended successfully; otherwise the previous
        // picture stays on display.
        if (EndScene())
            SwapBuffers();
    }
    ReleaseContext();
}

// Keeps the horizontal field of view and fits the vertical one to the new window shape. For a 1920
// x 1080 window and 90 degrees across, that makes about 58.7 degrees down.
void AbsDisplayRenderer::ReSize(int width, int height)
{
    Guard paint(m_paintLock);
    if (!TakeContext())
        return;
    // A window of height 0 would make the aspect ratio below a division by zero.
    if (height == 0)
        height = 1;
    displayDebugString("AbsDisplayRenderer::resizeGL( width=%d, height=%d ) called\n", width, height);
    SetViewport(width, height);
    {
        boost::lock_guard<boost::mutex> lock(m_viewLock);
        m_aspect = static_cast<float>(width) / static_cast<float>(height);
    }
    // Forced because the horizontal angle itself is unchanged. The call also raises m_viewChanged,
    // so the next Paint sets the new frustum.
    setFieldOfViewHorizontalPreserveAspect(CurrentView().hfov, true);
    ReleaseContext();
}

// Switching on applies the last attitude received, which UpdateViewPortControl stores even while
// the mode is off. Switching off levels the horizon at zero.
void AbsDisplayRenderer::EnableHorizonMode(bool on)
{
    m_horizonMode = on;
    if (on)
        SetHorizon(m_horizonHeading, m_horizonPitch, m_horizonBank);
    else
        SetHorizon(0.0f, 0.0f, 0.0f);
}

// From here on, the capture and recording calls answer false in this class, which tells the caller
// that nothing was captured or written.
bool AbsDisplayRenderer::CaptureFrontBuffer(const char *) { return false; }
bool AbsDisplayRenderer::CaptureViewportTextureToFile(const char *) { return false; }
bool AbsDisplayRenderer::CaptureToFile(unsigned long, unsigned long, const char *, float, float, float, float, float,
                                       float, float)
{
    return false;
}
bool AbsDisplayRenderer::RecordNextFrameToAVI() { return false; }
bool AbsDisplayRenderer::AVIFrameWritten() { return false; }
bool AbsDisplayRenderer::CloseAVIFile() { return false; }
bool AbsDisplayRenderer::SetupAVIFile(std::string, unsigned, unsigned, float) { return false; }
bool AbsDisplayRenderer::GetNextRenderedPixelValue(unsigned long, unsigned long) { return false; }
bool AbsDisplayRenderer::GetRenderedPixelValue(unsigned long &) { return false; }

// ----- Lens renderers -----

void AbsDisplayRenderer::InternalAdd(boost::shared_ptr<LensRenderer> const &renderer)
{
    Guard lock(m_lensSetLock);
    displayDebugString("AbsDisplayRenderer::InternalAdd(): inserting stream renderer 0x%p for lens %lu\n",
                       static_cast<void *>(renderer.get()), static_cast<unsigned long>(renderer->GetLensNumber()));
    m_streamMap[renderer->GetLensNumber()] = renderer;
    m_drawOrderMap.insert(std::make_pair(renderer->GetDrawOrder(), renderer));
    m_renderListDirty = true;
}

// Takes the lock that InternalAdd takes again; this works because it is recursive.
void AbsDisplayRenderer::Add(boost::shared_ptr<LensRenderer> const &renderer)
{
    Guard lock(m_lensSetLock);
    InternalAdd(renderer);
}

// Returns the renderer for a lens, reusing the present one if it can show the sample and has the
// geometry's draw order. Otherwise the old one is removed from both maps and a new one is
// constructed. The result is empty for a null or incomplete sample, or if no renderer could be
// made.
boost::shared_ptr<LensRenderer> AbsDisplayRenderer::GetStreamRenderer(
    unsigned lens, RCLensSample *sample, boost::intrusive_ptr<ProjectionGeometry> const &geometry)
{
    if (!sample || !sample->IsComplete())
        return boost::shared_ptr<LensRenderer>();
    // Without a geometry the draw order counts as 0, so a renderer made with another order is
    // replaced.
    unsigned drawOrder = geometry ? geometry->getDrawOrder() : 0;
    Guard lock(m_lensSetLock);
    auto found = m_streamMap.find(lens);
    if (found != m_streamMap.end()) {
        boost::shared_ptr<LensRenderer> existing = found->second;
        bool compatible = existing->IsSampleCompatible(sample);
        bool sameOrder = existing->GetDrawOrder() == drawOrder;
        if (compatible && sameOrder)
            return existing;
        if (!sameOrder)
            displayDebugString(
                "LensRendererSet::GetStreamRenderer() geometry draw order out of sync, allocating new renderer\n");
        displayDebugString("AbsDisplayRenderer::GetStreamRenderer(): Erasing renderer 0x%p for stream %lu\n",
                           static_cast<void *>(existing.get()), static_cast<unsigned long>(lens));
        m_streamMap.erase(found);
        // Searched by pointer, so other renderers that share the same draw order stay.
        for (auto it = m_drawOrderMap.begin(); it != m_drawOrderMap.end();) {
            if (it->second == existing)
                it = m_drawOrderMap.erase(it);
            else
                ++it;
        }
        // Set here and not just in InternalAdd, so the old renderer leaves the paint list even if
        // no new one can be constructed.
        m_renderListDirty = true;
    }
    boost::shared_ptr<LensRenderer> made = ConstructRenderer(lens, sample, drawOrder);
    if (made)
        InternalAdd(made);
    return made;
}

// A lookup alone: an unknown lens gives an empty pointer and nothing is created.
boost::shared_ptr<LensRenderer> AbsDisplayRenderer::FindStreamRenderer(unsigned lens)
{
    Guard lock(m_lensSetLock);
    auto found = m_streamMap.find(lens);
    return found == m_streamMap.end() ? boost::shared_ptr<LensRenderer>() : found->second;
}

std::vector<unsigned> AbsDisplayRenderer::GetListOfStreams()
{
    Guard lock(m_lensSetLock);
    std::vector<unsigned> lenses;
    for (auto const &entry : m_streamMap)
        lenses.push_back(entry.first);
    return lenses;
}

// Rebuilds the list from the draw-order map, but only after a change. The list shares ownership,
// so a renderer already taken out of the maps lives on until this rebuild and can still be painted
// safely before it.
void AbsDisplayRenderer::UpdateRenderList(std::vector<boost::shared_ptr<LensRenderer> > &list)
{
    Guard lenses(m_lensSetLock);
    if (!m_renderListDirty)
        return;
    Guard render(m_renderListLock);
    list.clear();
    list.reserve(m_drawOrderMap.size());
    for (auto const &entry : m_drawOrderMap)
        list.push_back(entry.second);
    m_renderListDirty = false;
}

// Empties the lens maps and the overlays, one lock after the other. The paint list is left alone
// and drops its renderers on the next Paint, through the dirty flag.
void AbsDisplayRenderer::ClearAll()
{
    {
        Guard lock(m_lensSetLock);
        m_streamMap.clear();
        m_drawOrderMap.clear();
        m_renderListDirty = true;
    }
    Guard lock(m_overlayLock);
    m_overlays.clear();
    m_overlayListDirty = true;
}

// ----- Per-lens state -----

void AbsDisplayRenderer::LensUpdated(unsigned lens)
{
    Guard lock(m_lensSetLock);
    m_updatedLenses.insert(lens);
}

bool AbsDisplayRenderer::IsLensUpdated(unsigned lens)
{
    Guard lock(m_lensSetLock);
    return m_updatedLenses.count(lens) != 0;
}

void AbsDisplayRenderer::ClearLensUpdated()
{
    Guard lock(m_lensSetLock);
    m_updatedLenses.clear();
}

// Searches the paint list, not the lens maps: a lens added since the last Paint is not found yet
// and gives false.
bool AbsDisplayRenderer::SetLensDirty(unsigned long lens)
{
    Guard lock(m_renderListLock);
    for (auto &renderer : m_paintList) {
        if (renderer->GetLensNumber() == lens) {
            renderer->SetUpdated();
            return true;
        }
    }
    return false;
}

// Answers true even when the paint list is empty.
bool AbsDisplayRenderer::SetAllLensesDirty()
{
    Guard lock(m_renderListLock);
    for (auto &renderer : m_paintList)
        renderer->SetUpdated();
    return true;
}

// Works on the paint list as SetLensDirty does, so a lens that has not reached the list gives
// false and its values are not kept for later.
bool AbsDisplayRenderer::SetLensColorBalance(unsigned long lens, unsigned long offsets, unsigned long gains)
{
    Guard lock(m_renderListLock);
    for (auto &renderer : m_paintList) {
        if (renderer->GetLensNumber() == lens) {
            renderer->SetColorBalance(offsets, gains);
            return true;
        }
    }
    return false;
}

bool AbsDisplayRenderer::SetAllLensesColorBalance(unsigned long offsets, unsigned long gains)
{
    Guard lock(m_renderListLock);
    for (auto &renderer : m_paintList)
        renderer->SetColorBalance(offsets, gains);
    return true;
}

// ----- Overlays -----

boost::shared_ptr<ViewPortRenderer> AbsDisplayRenderer::FindViewPortOverlayRender(std::string const &name)
{
    for (auto &overlay : m_overlays)
        if (overlay->GetName() == name)
            return overlay;
    return boost::shared_ptr<ViewPortRenderer>();
}

// The list sort is stable, so overlays with equal paint order keep their relative positions.
static void SortOverlays(std::list<boost::shared_ptr<ViewPortRenderer> > &list)
{
    list.sort([](boost::shared_ptr<ViewPortRenderer> const &a, boost::shared_ptr<ViewPortRenderer> const &b) {
        return a->GetPaintOrder() < b->GetPaintOrder();
    });
}

// Finds an overlay by name or creates one whose kind follows from the sample's type. For an
// existing name the sample, order and position arguments are not looked at. The caller holds
// m_overlayLock, since the list may change here.
boost::shared_ptr<ViewPortRenderer> AbsDisplayRenderer::GetViewPortOverlayRender(std::string const &name,
                                                                                 RCSample *sample,
                                                                                 unsigned long order,
                                                                                 unsigned long x, unsigned long y,
                                                                                 IRendererClient *client)
{
    boost::shared_ptr<ViewPortRenderer> existing = FindViewPortOverlayRender(name);
    if (existing)
        return existing;
    ViewPortOverlayRendererType kind = eUnknownOverlay;
    if (auto *figure = dynamic_cast<RCInteractivitySample *>(sample)) {
        kind = eInteractivityOverlay;
        CInteractivity::tagCoordinateSpace space = figure->GetCoordinateSpace();
        // Figures placed in viewport coordinates get the highest order, so they are painted last
        // and lie on top. The sample is given the same order to keep both in step.
        if (space == CInteractivity::eViewport || space == CInteractivity::eViewportTray) {
            order = 0xFFFFFFFFul;
            figure->SetDrawOrder(0xFFFFFFFFul);
        }
    } else if (dynamic_cast<RCAttitudeSample *>(sample)) {
        kind = eAttitudeOverlay;
        order = 0xFFFFFFFFul;
    } else if (dynamic_cast<RCGPSSample *>(sample)) {
        // GPS overlays keep the order the caller asked for, unlike the attitude overlay, which
        // goes on top.
        kind = eGPSOverlay;
    } else {
        // A null sample ends here too, because each of the casts above then yields null.
        displayDebugString("ERROR Unknown sample type passed to RenderViewPortOverlay\n");
        return boost::shared_ptr<ViewPortRenderer>();
    }
    boost::shared_ptr<ViewPortRenderer> made = ConstructViewPortOverlayRenderer(name, kind, order, x, y, client);
    if (made) {
        // The search below needs a sorted list. With orders 1, 3, 3, 7 a new overlay of order 3
        // goes in front of the 7; if no greater order exists it goes to the end.
        SortOverlays(m_overlays);
        // After the last overlay whose order is not greater: equal orders paint in creation order.
        auto at = m_overlays.end();
        for (auto it = m_overlays.begin(); it != m_overlays.end(); ++it)
            if ((*it)->GetPaintOrder() > made->GetPaintOrder()) {
                at = it;
                break;
            }
        m_overlays.insert(at, made);
    }
    return made;
}

void AbsDisplayRenderer::UpdateViewPortSample(std::string const &name, IRendererClient *client, RCSample *sample,
                                              unsigned long order, unsigned long x, unsigned long y, unsigned time)
{
    // The paint lock comes before the overlay lock, the same order as in Paint; taking them the
    // other way round could deadlock with a frame in progress.
    Guard paint(m_paintLock);
    Guard overlays(m_overlayLock);
    boost::shared_ptr<ViewPortRenderer> overlay = GetViewPortOverlayRender(name, sample, order, x, y, client);
    if (overlay)
        overlay->UpdateSample(sample, time);
}

// Handles samples that steer the view instead of being drawn: an attitude sample sets the horizon,
// and a path sample moves the client's view. Other sample types have no effect.
void AbsDisplayRenderer::UpdateViewPortControl(std::string const &, IRendererClient *client, RCSample *sample,
                                               unsigned long time)
{
    displayDebugString("AbsDisplayRenderer::UpdateViewPortControl called\n");
    if (auto *attitude = dynamic_cast<RCAttitudeSample *>(sample)) {
        // Stored in both modes, so that EnableHorizonMode can apply the latest attitude when it is
        // switched on.
        m_horizonHeading = static_cast<float>(attitude->GetHeading());
        m_horizonPitch = static_cast<float>(attitude->GetPitch());
        m_horizonBank = static_cast<float>(attitude->GetBank());
        float h, p, b;
        GetHorizon(h, p, b);
        // SetHorizon is called only if at least one angle differs from the horizon now in use.
        if (m_horizonMode && (h != m_horizonHeading || p != m_horizonPitch || b != m_horizonBank))
            SetHorizon(m_horizonHeading, m_horizonPitch, m_horizonBank);
    } else if (auto *path = dynamic_cast<RCViewportPathSample *>(sample)) {
        double a, b, c, d;
        // The client is moved only if it exists, has path following enabled and the path yields
        // coordinates for this time; the order of the tests protects against a null client.
        if (client && client->GetViewportPathEnable() &&
            path->GetInterpolatedCoord(static_cast<std::uint32_t>(time), a, b, c, d))
            client->SetRawAzElRollFov(static_cast<float>(a), static_cast<float>(b), static_cast<float>(c),
                                      static_cast<float>(d));
    }
}

// Refreshes the overlay but leaves it in the list, so its place and order remain;
// RemoveViewPortOverlayRenderer takes it out. An unknown name does nothing.
void AbsDisplayRenderer::ClearViewportSample(std::string const &name)
{
    Guard paint(m_paintLock);
    Guard overlays(m_overlayLock);
    boost::shared_ptr<ViewPortRenderer> overlay = FindViewPortOverlayRender(name);
    if (overlay)
        overlay->Refresh();
}

void AbsDisplayRenderer::RemoveViewPortOverlayRenderer(std::string const &name)
{
    displayDebugString("AbsDisplayRenderer::RemoveViewPortOverlayRenderer(): Removing viewport renderer for '%s'\n",
                       name.c_str());
    Guard overlays(m_overlayLock);
    m_overlays.remove_if([&](boost::shared_ptr<ViewPortRenderer> const &o) { return o->GetName() == name; });
}

// Sorts the given list in place when it is marked dirty. Paint passes m_overlays itself, which the
// lock taken here guards.
void AbsDisplayRenderer::UpdateViewportRenderList(std::list<boost::shared_ptr<ViewPortRenderer> > &list)
{
    Guard overlays(m_overlayLock);
    if (!m_overlayListDirty)
        return;
    SortOverlays(list);
    m_overlayListDirty = false;
}

void AbsDisplayRenderer::SetOverlayRendererListDirty(bool dirty)
{
    Guard overlays(m_overlayLock);
    m_overlayListDirty = dirty;
}

// The caller gets its own list, unaffected by later additions and removals, but the renderers in
// it are shared with the display.
std::list<boost::shared_ptr<ViewPortRenderer> > AbsDisplayRenderer::GetOverlays()
{
    Guard overlays(m_overlayLock);
    return m_overlays;
}

// Asks the overlays from last painted to first, so the topmost one under the point wins. The
// search ends at the first identifier that tests true; if there is none, a default one is
// returned.
GUID::CGUID AbsDisplayRenderer::InteractivityHit(short x, short y, bool &hit)
{
    Guard overlays(m_overlayLock);
    for (auto it = m_overlays.rbegin(); it != m_overlays.rend(); ++it) {
        GUID::CGUID answer = (*it)->InteractivityHit(x, y, hit);
        if (answer)
            return answer;
    }
    return GUID::CGUID();
}

void AbsDisplayRenderer::ToggleDisplayDebugOverlays()
{
    bool wasOn = m_debugOverlays;
    m_debugOverlays = !m_debugOverlays;
    // Only switching off needs work: the frame-rate overlay would otherwise keep its last sample
    // on display.
    if (wasOn)
        ClearViewportSample("FPSOverlay");
}

}  // namespace local
