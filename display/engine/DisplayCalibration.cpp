// The display object's lens calibration commands and the single-lens stream view.
#include "display/engine/Display.h"

#include "core/DebugOutput.h"
#include "geometry/Angle.h"
#include "geometry/CartesianVector.h"
#include "lens/CurvoLens.h"
#include "lens/CurvoLensII.h"
#include "lens/CurvoSensor.h"
#include "lens/CurvoSensorII.h"
#include "lens/Lens.h"
#include "lens/ViewSensors.h"

#include <boost/make_shared.hpp>
#include <boost/thread/lock_guard.hpp>

#include <cmath>
#include <vector>

namespace local {

namespace {

typedef boost::lock_guard<boost::mutex> Guard;

// A copy of a lens of the two models that can be moved; empty for other lens types.
boost::shared_ptr<Lens> CopyLens(Lens const *lens)
{
    // A null lens fails both casts and gives an empty pointer, so LensHit can pass its result
    // straight in even when nothing was hit.
    if (auto const *curvo = dynamic_cast<CurvoLens const *>(lens))
        return boost::make_shared<CurvoLens>(*curvo);
    if (auto const *curvo2 = dynamic_cast<CurvoLensII const *>(lens))
        return boost::make_shared<CurvoLensII>(*curvo2);
    return boost::shared_ptr<Lens>();
}

// The offsets are in degrees and are added to the axis's latitude and longitude: from latitude 10,
// longitude 30, the offsets (0, -10) give latitude 10, longitude 20.
SphericalVector Moved(SphericalVector const &axis, double dLatitude, double dLongitude)
{
    return SphericalVector(RadianAngle(DegreeAngle(axis.latitude().degrees() + dLatitude)),
                           RadianAngle(DegreeAngle(axis.longitude().degrees() + dLongitude)));
}

}  // namespace

// Forces a sensor on the source. The source's own calibration updates are switched off first and
// stay off when this returns; CalibrateView(false) or leaving ribbonMode switches them on again.
void CDisplay::UpdateCalibration(RCPtr<Sensor> sensor)
{
    boost::shared_ptr<AbsFeedwell> source = GetFeedwell();
    if (!source)
        return;
    // An empty sensor is not an error: a plain 2048 by 1024 equirectangular one takes its place.
    if (!sensor)
        sensor = RCPtr<Sensor>::share(new EquiRectangularSensor(2048, 1024, false));
    source->EnableCalibrationUpdates(false);
    source->ForceCalibrationUpdate(sensor);
    source->PutControlPacket();
    RequestPaint();
}

// A single lens can't be forced by itself, so a whole sensor is rebuilt around it and handed to
// the other overload. The given lens is copied, which leaves the caller's object its own. If no
// lens has its number, the new sensor holds just copies of the present ones.
void CDisplay::UpdateCalibration(boost::shared_ptr<Lens> const &lens)
{
    RCPtr<Sensor> current = CurrentSensor();
    if (!lens || !current)
        return;
    // A sensor of the lens's model: the given lens in place of its number, copies of the others.
    int const count = current->getNumberOfLenses();
    if (auto const *given = dynamic_cast<CurvoLens const *>(lens.get())) {
        std::vector<boost::shared_ptr<CurvoLens>> lenses;
        for (int i = 0; i < count; ++i) {
            auto const *old = dynamic_cast<CurvoLens const *>(current->getLensByIndex(static_cast<unsigned>(i)));
            // One lens of another model ends the update here, before anything has reached the
            // source, so the calibration in use stays as it was.
            if (!old)
                return;
            lenses.push_back(old->getLensNumber() == given->getLensNumber() ? boost::make_shared<CurvoLens>(*given)
                                                                             : boost::make_shared<CurvoLens>(*old));
        }
        UpdateCalibration(RCPtr<Sensor>::share(new CurvoSensor(lenses)));
    } else if (auto const *given2 = dynamic_cast<CurvoLensII const *>(lens.get())) {
        std::vector<boost::shared_ptr<CurvoLensII>> lenses;
        for (int i = 0; i < count; ++i) {
            auto const *old = dynamic_cast<CurvoLensII const *>(current->getLensByIndex(static_cast<unsigned>(i)));
            if (!old)
                return;
            lenses.push_back(old->getLensNumber() == given2->getLensNumber()
                                 ? boost::make_shared<CurvoLensII>(*given2)
                                 : boost::make_shared<CurvoLensII>(*old));
        }
        UpdateCalibration(RCPtr<Sensor>::share(new CurvoSensorII(lenses)));
    }
}

// The flag is inverted on its way to the source: calibrating on means the source's own updates are
// off.
void CDisplay::CalibrateView(bool on)
{
    if (boost::shared_ptr<AbsFeedwell> source = GetFeedwell())
        source->EnableCalibrationUpdates(!on);
}

// Turns the lens while its outline stays at the same place in the image. The corners are mapped to
// image points by the unmoved lens, then mapped back to directions by a copy that has the new
// axis. The caller's lens is left unchanged.
void CDisplay::MoveLens(boost::shared_ptr<Lens> const &lens, SphericalVector const &newAxis)
{
    RCPtr<Sensor> sensor = CurrentSensor();
    if (!lens || !sensor)
        return;
    boost::shared_ptr<Lens> copy = CopyLens(lens.get());
    if (!copy)
        return;
    SphericalPolygon extent = lens->getImageExtent();
    std::vector<ImagePoint> points;
    // At most four corners are carried over; an outline of six would come out as its first four.
    for (unsigned i = 0; i < extent.GetNumberOfVertices() && i < 4; ++i)
        points.push_back(lens->getImagePoint(extent.getVertex(i)));
    // The axis must be set before the points are mapped back, or the corners would return to their
    // old directions.
    copy->setLensAxis(newAxis);
    std::vector<SphericalVector> moved;
    for (ImagePoint const &p : points)
        moved.push_back(copy->getSphericalVector(p));
    copy->setImageExtent(SphericalPolygon(moved));
    UpdateCalibration(copy);
}

// Unlike MoveLens, this changes the caller's lens itself and maps no corners back. The step
// commands below pass a copy from LensHit, so there the sensor in use changes only through
// UpdateCalibration.
void CDisplay::MoveImage(boost::shared_ptr<Lens> const &lens, SphericalVector const &newAxis)
{
    if (!lens)
        return;
    lens->setLensAxis(newAxis);
    UpdateCalibration(lens);
}

// The argument is ignored: each call turns the lens at the centre of the view by 10 degrees of
// longitude. Without a lens there, nothing happens.
void CDisplay::MoveLensLeft(int)
{
    if (boost::shared_ptr<Lens> lens = LensHit(ViewingAxis()))
        MoveLens(lens, Moved(lens->getLensAxis(), 0, -10));
}

void CDisplay::MoveLensRight(int)
{
    if (boost::shared_ptr<Lens> lens = LensHit(ViewingAxis()))
        MoveLens(lens, Moved(lens->getLensAxis(), 0, 10));
}

// The image commands take fine steps of 0.1 degree, a hundredth of the lens step.
void CDisplay::MoveImageLeft(int)
{
    if (boost::shared_ptr<Lens> lens = LensHit(ViewingAxis()))
        MoveImage(lens, Moved(lens->getLensAxis(), 0, -0.1));
}

void CDisplay::MoveImageRight(int)
{
    if (boost::shared_ptr<Lens> lens = LensHit(ViewingAxis()))
        MoveImage(lens, Moved(lens->getLensAxis(), 0, 0.1));
}

void CDisplay::MoveImageUp(int)
{
    if (boost::shared_ptr<Lens> lens = LensHit(ViewingAxis()))
        MoveImage(lens, Moved(lens->getLensAxis(), 0.1, 0));
}

void CDisplay::MoveImageDown(int)
{
    if (boost::shared_ptr<Lens> lens = LensHit(ViewingAxis()))
        MoveImage(lens, Moved(lens->getLensAxis(), -0.1, 0));
}

// Returns a copy that the caller may alter freely. It is empty when there is no sensor, no lens
// contains the direction, or the lens found is of a model CopyLens doesn't handle.
boost::shared_ptr<Lens> CDisplay::LensHit(SphericalVector const &direction)
{
    RCPtr<Sensor> sensor = CurrentSensor();
    if (!sensor)
        return boost::shared_ptr<Lens>();
    Lens const *hit = nullptr;
    int const count = sensor->getNumberOfLenses();
    for (int i = 0; i < count; ++i) {
        Lens const *lens = sensor->getLensByIndex(static_cast<unsigned>(i));
        // The loop doesn't stop at a hit, so where lenses overlap the one with the highest index
        // wins.
        if (lens && lens->isContained(direction))
            hit = lens;
    }
    return CopyLens(hit);
}

int CDisplay::VertexHit(boost::shared_ptr<Lens> const &lens, SphericalVector const &direction)
{
    if (!lens)
        return -1;
    // A true circle of 1 degree: the square cap of the polygon class would reach 0.7 degrees
    // along its diagonals and only 0.5 along its sides.
    CartesianVector const at{direction};
    // A smaller angle has a larger cosine, hence the >= below. The limit is about 0.99985: a
    // corner 0.5 degrees away gives 0.99996 and is hit, one 2 degrees away gives 0.99939 and is
    // not. The first corner within the limit is returned.
    double const limit = std::cos(1.0 * M_PI / 180.0);
    SphericalPolygon extent = lens->getImageExtent();
    for (unsigned i = 0; i < extent.GetNumberOfVertices(); ++i)
        if (at.cosineAngle(CartesianVector{extent.getVertex(i)}) >= limit)
            return static_cast<int>(i);
    return -1;
}

// Takes a window point to a view direction, then through the renderer's horizon to the direction
// in which the sensor is asked for its lens. Without a sensor lensId is left untouched; where no
// lens is found it is set to -1.
bool CDisplay::GetLensAtPoint(long x, long y, int &lensId)
{
    SphericalVector direction = XYtoHP(FPoint(static_cast<float>(x), static_cast<float>(y)));
    RawViewConvert(direction, false);
    RCPtr<Sensor> sensor = CurrentSensor();
    if (!sensor)
        return false;
    lensId = LensSphericalVector(direction).getLensID(sensor);
    return lensId != -1;
}

void CDisplay::OutputCalibration(std::string const &path)
{
    RCPtr<Sensor> sensor = CurrentSensor();
    // Sensors of other types write no file, and the caller isn't told.
    if (auto const *curvo = dynamic_cast<CurvoSensor const *>(sensor.get()))
        curvo->outputCal(path.c_str(), -1);
}

unsigned long CDisplay::getNumOfStreams()
{
    RCPtr<Sensor> sensor = CurrentSensor();
    return sensor ? static_cast<unsigned long>(sensor->getNumberOfLenses()) : 0;
}

void CDisplay::setStreamToView(unsigned long stream, bool clear)
{
    // Streams count from 0, so with four lenses 0 to 3 pass. Without a sensor the count is 0 and
    // every number is refused.
    if (stream >= getNumOfStreams()) {
        displayDebugString("CDisplay::setStreamToView(%lu): No such stream\n", stream);
        return;
    }
    displayDebugString("CDisplay::setStreamToView(): Switching to stream %lu from stream %lu\n", stream,
                       static_cast<unsigned long>(m_viewStream.load()));
    UpdateCalibration(RCPtr<Sensor>::share(new RibbonSensor(CurrentSensor(), stream)));
    m_viewStream.store(static_cast<unsigned>(stream));
    // Wipes what was drawn with the former sensor and has the last frame sent again, so that it is
    // drawn with the new one. ribbonMode passes false because it does this itself at its end.
    if (clear) {
        if (boost::shared_ptr<AbsDisplayRenderer> renderer = GetRenderer())
            renderer->ClearAll();
        if (ZEB::IPtr<ZEB::IPresentation> presentation = GetPresentation())
            presentation->ResendLastFrame();
        RequestPaint();
    }
}

void CDisplay::ribbonMode(bool enter, unsigned stream)
{
    displayDebugString("CDisplay::ribbonMode(): %s stream view mode\n", enter ? "Entering" : "Exiting");
    // Saved only on the way in from normal mode. A second enter, say to change the stream, would
    // otherwise save the false set by the first, and leaving would keep the figures hidden.
    if (enter && !m_specialViewMode.load()) {
        Guard lock(m_dataLock);
        m_savedVisibility = m_visibility.GetSphericalVisibility();
    }
    m_specialViewMode.store(enter);
    boost::shared_ptr<AbsDisplayRenderer> renderer = GetRenderer();
    if (enter) {
        // This check comes before anything is hidden or forced, so a refused entry has only the
        // mode flag to put back.
        if (!m_calibration) {
            displayDebugString("CDisplay::ribbonMode(): Cannot enter stream view mode because do not have a camera "
                               "calibration object.  Forcing back to spherical mode.\n");
            m_specialViewMode.store(false);
            return;
        }
        {
            Guard lock(m_dataLock);
            m_visibility.SetSphericalVisibility(false);
            m_visibility.SetViewportTrayVisibility(false);
            m_visibility.SetViewportVisibility(false);
        }
        setStreamToView(stream, false);
        // These limits of half a unit each way stand if there is no sensor to supply its own.
        float xMax = 0.5f, xMin = -0.5f, yMax = 0.5f, yMin = -0.5f;
        float hfov, vfov;
        {
            // The view lock is held just for the copy and taken again to store the limits, so it
            // is free while the sensor computes them.
            Guard lock(m_viewLock); // the paint thread keeps them under it
            hfov = m_lastRendererHFov;
            vfov = m_lastRendererVFov;
        }
        if (RCPtr<Sensor> sensor = CurrentSensor())
            sensor->getXYTranslationLimits(hfov, vfov, xMax, xMin, yMax, yMin);
        {
            Guard lock(m_viewLock);
            m_viewControl.SetTranslationLimits(xMax, xMin, yMax, yMin);
        }
        if (renderer)
            renderer->EnableHorizonMode(false);
        PanView(m_resetViewSphericalVector, m_resetFOV, 0);
    } else {
        // Updates are enabled before the seek, so the source already accepts them when it
        // restarts. The seek goes to the current time, which keeps the playback position.
        if (boost::shared_ptr<AbsFeedwell> source = GetFeedwell())
            source->EnableCalibrationUpdates(true);
        SeekByTime(GetCurrentPresentationTime());
        if (renderer)
            renderer->EnableHorizonMode(true);
        PanView(m_resetViewSphericalVector, m_resetFOV, 0);
        // Taken only after the seek and the pan, so neither runs under the data lock. The one
        // saved value sets all three visibilities.
        Guard lock(m_dataLock);
        m_visibility.SetSphericalVisibility(m_savedVisibility);
        m_visibility.SetViewportTrayVisibility(m_savedVisibility);
        m_visibility.SetViewportVisibility(m_savedVisibility);
    }
    // Both directions end here: images drawn in the former mode are dropped and the last frame is
    // sent again for the new one.
    if (renderer)
        renderer->ClearAll();
    if (ZEB::IPtr<ZEB::IPresentation> presentation = GetPresentation())
        presentation->ResendLastFrame();
    RequestPaint();
}

}  // namespace local
