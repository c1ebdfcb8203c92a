/*
 * Answers questions about a camera's image layout and view that are the same for different kinds
 * of sensor. Lenses are reached through getLens and getLensByIndex, and a null result leads to
 * zero, an empty list or a default value instead of an error. The slicing counts divide each lens
 * image into a grid, from which the slice sizes and names are derived. LensSphericalVector uses
 * the same lens access to find which lens sees a direction and where in its image.
 */
#include "lens/Sensor.h"

#include "geometry/FloatToInt.h"
#include "geometry/Transformation.h"
#include "lens/Lens.h"

#include <cstdio>
#include <ostream>

namespace local {

// One slice in each direction means the whole image is a single slice.
Sensor::Sensor() : m_VerticalSlicingCount(1), m_HorizontalSlicingCount(1), m_BitsPerPixel(8) {}

Sensor::Sensor(Sensor const &o)
    : RCObject(o), m_VerticalSlicingCount(o.m_VerticalSlicingCount),
      m_HorizontalSlicingCount(o.m_HorizontalSlicingCount), m_BitsPerPixel(o.m_BitsPerPixel)
{
}

// Only the three settings are assigned; the RCObject part of the target keeps its own state,
// whereas the copy constructor passes it on.
Sensor &Sensor::operator=(Sensor const &o)
{
    m_VerticalSlicingCount = o.m_VerticalSlicingCount;
    m_HorizontalSlicingCount = o.m_HorizontalSlicingCount;
    m_BitsPerPixel = o.m_BitsPerPixel;
    return *this;
}

Sensor::~Sensor() {}

std::uint16_t Sensor::GetVerticalSlicingCount() const { return m_VerticalSlicingCount; }
std::uint16_t Sensor::GetHorizontalSlicingCount() const { return m_HorizontalSlicingCount; }
std::uint16_t Sensor::GetTotalSlices() const
{
    // The product is narrowed to 16 bits, so it is exact only up to 65535.
    return static_cast<std::uint16_t>(m_VerticalSlicingCount * m_HorizontalSlicingCount);
}
std::uint16_t Sensor::GetBitsPerPixel() const { return m_BitsPerPixel; }

std::uint32_t Sensor::GetImageWidth() const { return GetImageWidth(eFrontLens); }
std::uint32_t Sensor::GetImageHeight() const { return GetImageHeight(eFrontLens); }
std::uint32_t Sensor::GetSliceWidth() const { return GetSliceWidth(eFrontLens); }
std::uint32_t Sensor::GetSliceHeight() const { return GetSliceHeight(eFrontLens); }

std::uint32_t Sensor::GetImageWidth(LensIdType id) const
{
    Lens const *lens = getLens(id);
    // The stored width is a float and its fraction is dropped: 1279.9 gives 1279.
    return lens ? truncateToUint32(lens->getLensImageWidth()) : 0;
}

std::uint32_t Sensor::GetImageHeight(LensIdType id) const
{
    Lens const *lens = getLens(id);
    return lens ? truncateToUint32(lens->getLensImageHeight()) : 0;
}

// The counts are at least 1 by construction; a zero count is treated as 1 rather than divided by.
static unsigned atLeastOne(std::uint16_t count) { return count ? count : 1u; }

std::uint32_t Sensor::GetSliceWidth(LensIdType id) const
{
    Lens const *lens = getLens(id);
    // The division is done in float and truncated afterwards: a width of 1000 in 3 columns gives
    // 333, leaving one pixel column outside the slices.
    return lens ? truncateToUint32(lens->getLensImageWidth() / float(atLeastOne(m_HorizontalSlicingCount))) : 0;
}

std::uint32_t Sensor::GetSliceHeight(LensIdType id) const
{
    Lens const *lens = getLens(id);
    return lens ? truncateToUint32(lens->getLensImageHeight() / float(atLeastOne(m_VerticalSlicingCount))) : 0;
}

// A null buffer or zero size writes nothing. A name that doesn't fit is cut short but still
// terminated, and the caller's own pointer is returned.
char *Sensor::GetSliceName(char *buffer, unsigned long size, unsigned short x, unsigned short y) const
{
    if (buffer && size > 0)
        std::snprintf(buffer, size, "%hux%hu", x, y);
    return buffer;
}

// Names each slice by the pixel position of its top left corner, row by row. A 1280 by 960 image
// in 2 by 2 slices gives 0x0, 640x0, 0x480 and 640x480.
std::vector<std::string> Sensor::GetSliceNames(LensIdType id) const
{
    if (!getLens(id))
        return std::vector<std::string>();
    std::vector<std::string> names(GetTotalSlices());
    unsigned const columns = m_HorizontalSlicingCount, rows = m_VerticalSlicingCount;
    auto const w = static_cast<std::uint16_t>(GetImageWidth(id) / atLeastOne(m_HorizontalSlicingCount));
    auto const h = static_cast<std::uint16_t>(GetImageHeight(id) / atLeastOne(m_VerticalSlicingCount));
    char buffer[32];
    for (unsigned r = 0; r < rows; ++r)
        for (unsigned c = 0; c < columns; ++c) {
            GetSliceName(buffer, sizeof buffer, static_cast<unsigned short>(c * w),
                         static_cast<unsigned short>(r * h));
            std::size_t const index = r * columns + c;
            // The list was sized from the 16-bit total, which can be smaller than rows times
            // columns, so the index is checked before writing.
            if (index < names.size())
                names[index] = buffer;
        }
    return names;
}

// Adds one entry for each piece of overlap, so a lens can appear several times or not at all. The
// index i is both the id looked up and the id stored with the piece.
std::vector<LensSphericalPolygon> Sensor::getIntersection(SphericalPolygon const &p, bool skipPTZ) const
{
    std::vector<LensSphericalPolygon> result;
    int const n = getNumberOfLenses();
    for (int i = 0; i < n; ++i) {
        Lens const *lens = getLens(i);
        if (!lens || (skipPTZ && lens->isPTZ()))
            continue;
        SphericalPolygonList const pieces = p.intersection(lens->getImageExtent());
        for (SphericalPolygon const &piece : pieces)
            result.push_back(LensSphericalPolygon(static_cast<LensIdType>(i), piece));
    }
    return result;
}

SphericalPolygonList Sensor::getIntersectionWithViewportForLens(int lensId, float longitude, float latitude,
                                                                float roll, float width, float height, float dx,
                                                                float dy)
{
    // SphericalVector takes latitude first, the reverse of this function's parameter order.
    SphericalVector const c{RadianAngle(DegreeAngle(latitude)), RadianAngle(DegreeAngle(longitude))};
    SphericalPolygon const v0(c, RadianAngle(DegreeAngle(width)), RadianAngle(DegreeAngle(height)));
    // The roll turns the rectangle about its own centre direction, so it comes before the shift by
    // dx and dy; turning afterwards would swing the shifted outline around that centre.
    SphericalPolygon const v1(v0, RotationalTransformation(RadianAngle(DegreeAngle(roll)), CartesianVector(c)));
    SphericalPolygon const v2(v1, Transformation(1.0f, 1.0f, RadianAngle(0.0f), dx, dy));
    Lens const *lens = getLens(lensId);
    if (!lens)
        return SphericalPolygonList();
    return lens->getImageExtent().intersection(v2);
}

// Sets both translations to zero and leaves the direction and the other float as they were passed
// in.
void Sensor::AdjustPanAngleFOVTranslation(SphericalVector &, float &, float &xTranslation, float &yTranslation)
{
    xTranslation = 0.0f;
    yTranslation = 0.0f;
}

void Sensor::AdjustPanVectorTranslationVector(float &, float &, float &xRate, float &yRate)
{
    xRate = 0.0f;
    yRate = 0.0f;
}

// Gives symmetric limits in units of the shorter image side: half the image plus a margin that
// shrinks as the longer side grows. The margin is 0.07 at 384 pixels, zero at 1168 and negative
// beyond. For 1280 by 960 it is -0.01, so xMax is about 0.657 and yMax 0.49.
void Sensor::getXYTranslationLimits(float, float, float &xMax, float &xMin, float &yMax, float &yMin)
{
    Lens const *lens = getLensByIndex(0);
    if (!lens) {
        // Without a lens the limits are those of a square image with no margin.
        xMax = 0.5f;
        xMin = -0.5f;
        yMax = 0.5f;
        yMin = -0.5f;
        return;
    }
    float const W = lens->getLensImageWidth(), H = lens->getLensImageHeight();
    float const M = W > H ? W : H;
    float const m = W <= H ? W : H;
    float const k = float(-1.0 / 11200), base = 0.07f;
    float const margin = float((double(M) - 384) * k + base);
    xMax = float(double(W) / m * 0.5 + margin);
    yMax = float(double(H) / m * 0.5 + margin);
    xMin = -xMax;
    yMin = -yMax;
}

void Sensor::printOn(std::ostream &os) const
{
    os << "Sensor" << std::endl;
    os << "NumberOfVerticalSlicings:   " << m_VerticalSlicingCount << std::endl;
    os << "NumberOfHorizontalSlicings: " << m_HorizontalSlicingCount << std::endl;
    os << "BitsPerPixel:               " << m_BitsPerPixel << std::endl;
}

std::ostream &operator<<(std::ostream &os, Sensor const &sensor)
{
    sensor.printOn(os);
    return os;
}

int LensSphericalVector::getLensID(Sensor const &sensor) const
{
    // A value other than -1 is a lens already given or found earlier, and it is returned whichever
    // sensor is passed. If no lens contains the direction, -1 stays and the next call searches
    // again.
    if (m_LensID != -1)
        return m_LensID;
    // Starting below zero lets a lens of draw order 0 win when it is the only match.
    int best = -1;
    int const n = sensor.getNumberOfLenses();
    for (int i = 0; i < n; ++i) {
        Lens const *lens = sensor.getLensByIndex(static_cast<unsigned>(i));
        if (!lens || !lens->isContained(*this))
            continue;
        int const order = lens->getDrawOrder();
        // The strict comparison keeps the earlier lens on a tie: orders 2, 5, 5 select the second
        // lens.
        if (order > best) {
            best = order;
            // Stores the lens's own number, not its position i, because getImagePoint passes the
            // result to getLens.
            m_LensID = static_cast<std::int32_t>(lens->getLensNumber());
        }
    }
    return m_LensID;
}

ImagePoint LensSphericalVector::getImagePoint(Sensor const &sensor) const
{
    Lens const *lens = sensor.getLens(getLensID(sensor));
    // A direction for which no lens is found yields a default ImagePoint, so a caller that must
    // tell the difference should check getLensID.
    return lens ? lens->getImagePoint(*this) : ImagePoint();
}

}  // namespace local
