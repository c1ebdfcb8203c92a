#pragma once
// A calibrated camera head as a set of lenses: slices and their names, which lens sees a
// direction, clipping against the lenses' extents, and the limits for moving a planar view.
#include "core/RefCount.h"
#include "geometry/GreatCircleArc.h"
#include "geometry/SphericalPolygon.h"
#include "geometry/SphericalVector.h"
#include "lens/CameraEnums.h"
#include "lens/DisplayPolygon.h"
#include "lens/ImagePoint.h"

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace local {

class Lens;
class LensSphericalPolygon;

// The kind of tiles GenerateTiles makes.
enum ProjectionType
{
    eDefisheyeProjection = 0,     // "DeFisheye90"
    eRectilinearProjection = 1,   // "Rectilinear"
    eUnknownProjection = 99       // an unrecognised style, passed through
};

class Sensor : public RCObject<CNullBase, APInterlockedArith, LPNullLock>
{
public:
    Sensor();
    Sensor(Sensor const &other);
    Sensor &operator=(Sensor const &other);
    ~Sensor() override;

    virtual Lens *getLens(int lensId) const = 0;
    virtual int getNumberOfLenses() const = 0;
    virtual Lens *getLensByIndex(unsigned int index) const = 0;
    virtual bool isContained(SphericalVector const &v, bool skipPTZ) const = 0;
    virtual float getPixelDensity(SphericalPolygon const &p) const = 0;
    virtual float getPixelCount(SphericalPolygon const &p) const = 0;
    virtual float getIntersectingArea(SphericalPolygon const &p, bool skipPTZ) const = 0;
    // Angles in degrees: the viewport's centre, roll and size, then a planar shift.
    virtual SphericalPolygonList getIntersectionWithViewportForLens(int lensId, float longitude, float latitude,
                                                                    float roll, float width, float height, float dx,
                                                                    float dy);
    virtual std::vector<LensSphericalPolygon> getIntersection(SphericalPolygon const &p, bool skipPTZ) const;
    virtual SphericalVector sensorStartingPoint() const = 0;
    virtual float scaleFactor(float f, SphericalPolygon const &p) const = 0;
    virtual std::uint16_t GetVerticalSlicingCount() const;
    virtual std::uint16_t GetHorizontalSlicingCount() const;
    virtual std::uint16_t GetTotalSlices() const;
    // The size operations answer 0, and GetSliceNames no names, for a lens the sensor lacks.
    virtual std::uint32_t GetImageWidth() const;
    virtual std::uint32_t GetImageWidth(LensIdType lens) const;
    virtual std::uint32_t GetImageHeight() const;
    virtual std::uint32_t GetImageHeight(LensIdType lens) const;
    virtual std::uint32_t GetSliceWidth() const;
    virtual std::uint32_t GetSliceWidth(LensIdType lens) const;
    virtual std::uint32_t GetSliceHeight() const;
    virtual std::uint32_t GetSliceHeight(LensIdType lens) const;
    virtual std::uint16_t GetBitsPerPixel() const;
    virtual std::vector<std::string> GetSliceNames(LensIdType lens) const;
    // "%hux%hu" of x and y, cut to size bytes; returns buffer.
    virtual char *GetSliceName(char *buffer, unsigned long size, unsigned short x, unsigned short y) const;
    virtual bool GenerateTiles(LensIdType lens, ProjectionType type, unsigned long numberOfSteps,
                               std::vector<DisplayPolygon> &tiles) const = 0;
    virtual void AdjustPanAngleFOVTranslation(SphericalVector &pan, float &fov, float &xTranslation,
                                              float &yTranslation);
    virtual void AdjustPanVectorTranslationVector(float &a, float &b, float &xRate, float &yRate);
    virtual void getXYTranslationLimits(float, float, float &xMax, float &xMin, float &yMax, float &yMin);

    // The default second-model sensor; defined with that model.
    static RCPtr<Sensor> defaultCubic();

    friend std::ostream &operator<<(std::ostream &os, Sensor const &sensor);

protected:
    virtual void printOn(std::ostream &os) const;

    std::uint16_t m_VerticalSlicingCount;
    std::uint16_t m_HorizontalSlicingCount;
    std::uint16_t m_BitsPerPixel;
};

std::ostream &operator<<(std::ostream &os, Sensor const &sensor);

// A direction that finds, and remembers, the lens that sees it.
class LensSphericalVector : public SphericalVector
{
public:
    LensSphericalVector(SphericalVector const &v) : SphericalVector(v), m_LensID(-1) {}

    // The lens number of the highest draw order among the lenses that contain the direction
    // (the first in index order on a tie), or -1; a found lens stays whatever sensor is asked.
    int getLensID(Sensor const &sensor) const;
    int getLensID(RCPtr<Sensor> const &sensor) const { return sensor ? getLensID(*sensor) : m_LensID; }
    bool isContained(Sensor const &sensor) const { return getLensID(sensor) != -1; }
    bool isContained(RCPtr<Sensor> const &sensor) const { return getLensID(sensor) != -1; }
    // (0, 0) when no lens sees the direction.
    ImagePoint getImagePoint(Sensor const &sensor) const;
    ImagePoint getImagePoint(RCPtr<Sensor> const &sensor) const
    {
        return sensor ? getImagePoint(*sensor) : ImagePoint();
    }

private:
    mutable std::int32_t m_LensID;
};

class LensGreatCircleArc : public GreatCircleArc
{
public:
    LensGreatCircleArc(LensIdType lens, GreatCircleArc const &arc)
        : GreatCircleArc(arc.getInitialPoint(), arc.getTerminalPoint()), m_LensID(lens)
    {
    }
    LensIdType getLensID() const { return m_LensID; }

private:
    LensIdType m_LensID;
};

class LensSphericalPolygon : public SphericalPolygon
{
public:
    LensSphericalPolygon(LensIdType lens, SphericalPolygon const &p) : SphericalPolygon(p), m_LensID(lens) {}
    LensIdType getLensID() const { return m_LensID; }

private:
    LensIdType m_LensID;
};

}  // namespace local
