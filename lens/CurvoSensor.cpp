/*
 * Turns calibration CSV text into a list of lenses, writes such a list back out, and hands out
 * render tiles for each lens. Text from a file, a string or a generated cube template goes through
 * ParseText, which scans one record per lens line and then builds the lens objects with
 * LensFromRecord. Lenses handed in as a vector pass through adoptLenses, which places them on the
 * sphere when none of them has a valid position yet. Tiles are made on first request and kept in
 * m_TileCache under m_TileCacheLock, so code that swaps the lenses of a sensor in use has to empty
 * that cache.
 */
#include "lens/CurvoSensor.h"

#include "core/DebugOutput.h"
#include "core/Logger.h"
#include "core/SystemError.h"
#include "geometry/CartesianVector.h"
#include "lens/CalibrationText.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ostream>

namespace local {

// ParseText reads past the first line without comparing it, so the names are free text to the
// reader; the column order is what has to match ScanLensLine.
char const *const CurvoSensor::csvHeader =
    "sensor id,camera,date,time,ccd width,ccd height, fisheye,heading,pitch,bank,xoffset,yoffset,phi0,lambda0,"
    "phi1,lambda1,phi2,lambda2,phi3,lambda3,lens phi,lens lambda,a00,a01,a02,a10,a11,a12,a20,a21,a22,"
    "rendering order, PTZ";

namespace {

using caltext::kBadBuffer;
using caltext::kBadFile;

// One lens line: the lens number, the 27 values in column order, rendering order and flags.
struct LensRecord
{
    std::int32_t lensNumber = 0;
    // Elements 0 to 7 are the size, model and offset columns, 8 to 15 four latitude/longitude
    // pairs, 16 and 17 the lens axis, 18 to 26 the matrix row by row.
    float values[27] = {};
    std::uint32_t renderingOrder = 0;
    // Stays 0 when the field is missing, which gives a lens with none of its three switches set.
    std::uint32_t flags = 0;
};

// Valid with 30 values, or 29 when the PTZ field is missing.
bool ScanLensLine(std::string const &line, LensRecord &r)
{
    // The reset keeps values from an earlier use of r out of fields that this line fails to fill.
    r = LensRecord();
    caltext::LineScanner s(line);
    // Skipped fields are not counted: a full line gives 1 lens number + 27 values + 2 trailing
    // integers = 30.
    s.skip().integer(r.lensNumber).skip().skip();
    for (float &v : r.values)
        s.real(v);
    s.unsignedInteger(r.renderingOrder).unsignedThenRest(r.flags);
    return s.count() == 30 || s.count() == 29;
}

// The lens count from the sensor line ("%*[^,],%d").
bool ScanSensorLine(std::string const &line, std::int32_t &count)
{
    caltext::LineScanner s(line);
    s.skip().integer(count);
    // A line such as "0,6,,," yields 6; one without a number in its second field is refused.
    return s.count() == 1;
}

SphericalVector Degrees(float latitude, float longitude)
{
    return SphericalVector(RadianAngle(DegreeAngle(latitude)), RadianAngle(DegreeAngle(longitude)));
}

// Columns 5 to 12 reach the lens as written (its corrections are radians); vertices and axis are degrees.
boost::shared_ptr<CurvoLens> LensFromRecord(LensRecord const &r, unsigned lensCount)
{
    float const *v = r.values;
    std::vector<SphericalVector> corners;
    // Corner k takes elements 8 + 2k and 9 + 2k, so corner 3 reads 14 and 15, just before the
    // axis.
    for (int k = 0; k < 4; ++k)
        corners.push_back(Degrees(v[8 + 2 * k], v[9 + 2 * k]));
    SphericalPolygon const extent(corners);
    // Only the low eight bits of the rendering order are kept, so 257 becomes 1. Flags of 5 set
    // the first and third switch and leave the second off.
    boost::shared_ptr<CurvoLens> lens(new CurvoLens(
        static_cast<unsigned>(r.lensNumber), lensCount, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7],
        Degrees(v[16], v[17]), extent, static_cast<unsigned char>(r.renderingOrder & 0xFF), (r.flags & 1) != 0,
        (r.flags & 2) != 0, (r.flags & 4) != 0));
    float m[3][3];
    // Row i / 3, column i % 3: for i = 5, element 23 (the a12 column) lands in m[1][2].
    for (int i = 0; i < 9; ++i)
        m[i / 3][i % 3] = v[18 + i];
    lens->setTransformations(Transformation(m));
    // Marking the position valid makes adoptLenses leave parsed lenses where the text put them.
    lens->setSphericalPositionValidFlag(true);
    return lens;
}

// The lens lines after a header and a sensor line; endOfLine: every line must end with a newline.
std::vector<boost::shared_ptr<CurvoLens>> ParseText(char const *text, std::size_t size, bool needNewlines,
                                                    char const *badFormat)
{
    // The first line is consumed as the header, the second gives the lens count, and a failure at
    // any step throws with the caller's badFormat message.
    caltext::LineReader reader(text, size);
    std::string line;
    bool newline = false;
    if (!reader.next(line, newline) || (needNewlines && !newline))
        throw SystemError(__FILE__, __LINE__, badFormat);  // no sensor line after the header
    std::int32_t count = 0;
    if (!reader.next(line, newline) || (needNewlines && !newline) || !ScanSensorLine(line, count))
        throw SystemError(__FILE__, __LINE__, badFormat);
    // Lenses are made one line at a time: a lens count that the text does not hold allocates nothing.
    std::vector<LensRecord> records;
    // A count of zero or less skips the loop and gives an empty list; lines after the last counted
    // lens are not read.
    for (std::int32_t i = 0; i < count; ++i) {
        LensRecord r;
        // The newline test matters for the last line: a text cut off inside its final number could
        // still scan with a wrong value.
        if (!reader.next(line, newline) || !ScanLensLine(line, r) || (needNewlines && !newline))
            throw SystemError(__FILE__, __LINE__, badFormat);
        records.push_back(r);
    }
    // Lens objects are made only after every counted line has scanned, so a bad line throws before
    // any lens exists.
    std::vector<boost::shared_ptr<CurvoLens>> lenses;
    for (LensRecord const &r : records)
        lenses.push_back(LensFromRecord(r, static_cast<unsigned>(count)));
    return lenses;
}

void Append(std::string &out, std::string const &field)
{
    out += field;
    out += ',';
}

// The ideal six-lens cube templates, in the template's exponent form.
std::string CubeTemplate(unsigned size, double fisheye, double diagonal)
{
    // A cube centred in the sphere has its vertices at latitudes of plus and minus atan(1/√2),
    // about 35.264 degrees, and at longitudes ±45 and ±135.
    double const c = 35.264;
    double const corners[6][8] = {
        {c, -45, c, 45, c, 135, c, -135},    {-c, -45, -c, 45, c, 45, c, -45},  {-c, -45, c, -45, c, -135, -c, -135},
        {-c, 135, -c, -135, c, -135, c, 135}, {-c, -135, -c, 135, -c, 45, -c, -45}, {c, 45, -c, 45, -c, 135, c, 135},
    };
    // Row n is the centre of the face whose corners are row n above: row 3 looks along longitude
    // 180 and its corners lie at longitudes 135 and -135. The two tables must stay in step.
    double const axes[6][2] = {{90, 0}, {0, 0}, {0, -90}, {0, 180}, {-90, 0}, {0, 90}};
    std::string out = std::string(CurvoSensor::csvHeader) + "\n0,6" + std::string(30, ',') + "\n";
    for (int lens = 0; lens < 6; ++lens) {
        out += "0," + std::to_string(lens) + ",9999-12-31 23:59:59.999," +
               (lens == 0 ? "2004-11-09 08:52:24.000," : "2004-11-09 08:52:25.000,");
        using caltext::FormatE;
        // These 8 values, 8 corner angles, 2 axis angles and 9 matrix elements make up the 27 that
        // ScanLensLine expects between the time column and the rendering order.
        for (double v : {double(size), double(size), fisheye, 0.0, 0.0, 0.0, 0.0, 0.0})
            Append(out, FormatE(v));
        for (double v : corners[lens])
            Append(out, FormatE(v));
        Append(out, FormatE(axes[lens][0]));
        Append(out, FormatE(axes[lens][1]));
        // i % 4 == 0 picks elements 0, 4 and 8, the main diagonal of the 3 by 3 matrix.
        for (int i = 0; i < 9; ++i)
            Append(out, FormatE(i % 4 == 0 ? diagonal : 0.0));
        out += std::to_string(lens) + ",0\n";
    }
    return out;
}

}  // namespace

CurvoSensor::CurvoSensor()
{
    LogTrace(4, "CurvoSensor::CurvoSensor(), line: %d, this: %p", __LINE__, static_cast<void *>(this));
}

CurvoSensor::CurvoSensor(std::vector<boost::shared_ptr<CurvoLens>> const &lenses)
{
    adoptLenses(lenses);
    LogTrace(4, "CurvoSensor::CurvoSensor(), line: %d, this: %p", __LINE__, static_cast<void *>(this));
}

// An exception from either reader leaves the constructor, so no partly read sensor comes into
// being.
CurvoSensor::CurvoSensor(char const *text, bool isFile)
{
    if (!text)
        throw SystemError(__FILE__, __LINE__, isFile ? "Cannot open file: " : kBadFile);
    if (isFile)
        ReadCalFile(text);
    else
        ReadCalString(text);
}

// The lens list is copied as shared pointers, so both sensors refer to the same lens objects and a
// change to one lens shows in both. The cache is copied in the body because the other sensor's
// lock must be held meanwhile: a tile request on another thread may be adding to it.
CurvoSensor::CurvoSensor(CurvoSensor const &other) : CurvoSensorBase(other)
{
    std::lock_guard<std::mutex> lock(other.m_TileCacheLock);
    m_TileCache = other.m_TileCache;
}

// The mutex cannot be assigned, so the operator is written out. Self-assignment returns early and
// keeps the cached tiles, which still fit.
CurvoSensor &CurvoSensor::operator=(CurvoSensor const &other)
{
    if (this == &other)
        return *this;
    CurvoSensorBase::operator=(other);
    clearTileCache();
    return *this;
}

CurvoSensor::~CurvoSensor()
{
    LogTrace(4, "CurvoSensor::~CurvoSensor(), line: %d, this: %p", __LINE__, static_cast<void *>(this));
}

// Takes the lock itself, and the mutex is not recursive, so a caller must not already hold
// m_TileCacheLock.
void CurvoSensor::clearTileCache()
{
    std::lock_guard<std::mutex> lock(m_TileCacheLock);
    m_TileCache.clear();
}

void CurvoSensor::adoptLenses(std::vector<boost::shared_ptr<CurvoLens>> const &lenses)
{
    appendLenses(lenses);
    // A single lens with a valid position is enough to leave the whole set as it was given.
    for (auto const &lens : lenses)
        if (lens->getSphericalPositionValidFlag())
            return;
    for (auto const &lens : m_Lenses) {
        // The image points are read before the axis moves and set again afterwards, so the order
        // of these calls matters. Axes are spread along the equator by lens number: number 2 goes
        // to longitude 120.
        std::vector<ImagePoint> const points = lens->getExtentsAsImagePoints();
        lens->setLensAxis(Degrees(0, static_cast<float>(lens->getLensNumber() * 60.0)));
        lens->setImageExtents(points);
        lens->setSphericalPositionValidFlag(true);
    }
    // Sorting a copy leaves m_Lenses, and with it the lens indices, in the given order. The lens
    // with the smallest sigma gets draw order 0, and equal sigmas keep their list order.
    std::vector<boost::shared_ptr<CurvoLens>> bySigma(m_Lenses);
    std::stable_sort(bySigma.begin(), bySigma.end(),
                     [](boost::shared_ptr<CurvoLens> const &a, boost::shared_ptr<CurvoLens> const &b) {
                         return a->getSigma() < b->getSigma();
                     });
    for (std::size_t i = 0; i < bySigma.size(); ++i)
        bySigma[i]->setDrawOrder(static_cast<unsigned char>(i));
}

void CurvoSensor::ReadCalFile(char const *path)
{
    std::string const text = caltext::ReadWholeFile(path);
    for (auto const &lens : ParseText(text.data(), text.size(), false, kBadFile))
        m_Lenses.push_back(lens);
}

// Appends to the lenses already held rather than replacing them. ParseText finishes before the
// first push, so a malformed text throws with the list unchanged.
void CurvoSensor::ReadCalString(std::string const &text)
{
    for (auto const &lens : ParseText(text.data(), text.size(), true, kBadFile))
        m_Lenses.push_back(lens);
    clearTileCache();
}

// The text must end in a null character, but unlike ReadCalString its last line needs no newline.
RCPtr<CurvoSensor> CurvoSensor::fromBuffer(char const *text)
{
    if (!text)
        throw SystemError(__FILE__, __LINE__, "Cannot create sensor");
    return RCPtr<CurvoSensor>::share(new CurvoSensor(ParseText(text, std::strlen(text), false, kBadBuffer)));
}

RCPtr<CurvoSensor> CurvoSensor::idealCubic(unsigned int size, float fisheye)
{
    return fromBuffer(CubeTemplate(size, fisheye, 1.0).c_str());
}

RCPtr<CurvoSensor> CurvoSensor::idealPerspective(unsigned int size)
{
    // The angle 2 · atan(1/100), about 0.0200 radians, as a fraction of a quarter turn: roughly
    // 0.01273. It goes through FormatG and back, so the template gets the value as rounded by that
    // text form.
    double const f = 2 * std::atan2(1.0, 100.0) / (3.14159265358979323846 / 2);
    return fromBuffer(CubeTemplate(size, 100, std::stod(caltext::FormatG(f))).c_str());
}

// Replaces the contents of text. Columns follow the order that ScanLensLine reads, and date and
// time hold placeholder words because the reader skips them.
void CurvoSensor::outputCal(std::string &text, int sensorId) const
{
    using caltext::FormatG;
    text = std::string(csvHeader) + "\n";
    text += std::to_string(sensorId) + "," + std::to_string(getNumberOfLenses()) + std::string(30, ',') + "\n";
    std::string const id = std::to_string(sensorId);
    for (int i = 0; i < getNumberOfLenses(); ++i) {
        // getLensByIndex returns the general Lens type, while the columns below need CurvoLens
        // getters; the cast gives null for an empty slot.
        CurvoLens const *lens = dynamic_cast<CurvoLens const *>(getLensByIndex(static_cast<unsigned>(i)));
        if (!lens)
            continue;
        std::string line = id + "," + std::to_string(lens->getLensNumber()) + ",No Date,No Time,";
        for (float v : {lens->getLensImageWidth(), lens->getLensImageHeight(), lens->getSigma(), lens->getLambda(),
                        lens->getRho(), lens->getBeta(), lens->getOpticalAxisXOffset(),
                        lens->getOpticalAxisYOffset()})
            Append(line, FormatG(v));
        SphericalPolygon const extent = lens->getImageExtent();
        for (unsigned k = 0; k < 4; ++k) {
            // An extent of fewer than four vertices writes zeros for the missing ones.
            SphericalVector const v = k < extent.GetNumberOfVertices() ? extent.getVertex(k) : Degrees(0, 0);
            // Angles go out in degrees, the reverse of what Degrees does on reading, while lambda,
            // rho and beta above are written unconverted.
            Append(line, FormatG(v.latitude().degrees()));
            Append(line, FormatG(v.longitude().degrees()));
        }
        SphericalVector const axis = lens->getLensAxis();
        Append(line, FormatG(axis.latitude().degrees()));
        Append(line, FormatG(axis.longitude().degrees()));
        Transformation const m = lens->getMapImageExtentTranform();
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                Append(line, FormatG(m.GetElement(r, c)));
        line += std::to_string(static_cast<unsigned>(lens->getDrawOrder())) + "," + (lens->isPTZ() ? "1" : "0") + "\n";
        text += line;
    }
}

// Mode "w" empties an existing file at once, before the new text has been built.
void CurvoSensor::outputCal(char const *path, int sensorId) const
{
    std::FILE *f = std::fopen(path, "w");
    if (!f)
        throw SystemError(__FILE__, __LINE__, std::string("Cannot open file: ") + path + ": " + std::strerror(errno));
    std::string text;
    outputCal(text, sensorId);
    bool const written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // Buffered data may reach the disk only here, so a full disk can show up in fflush after
    // fwrite has reported success.
    bool const flushed = std::fflush(f) == 0;
    // Saved before fclose, which can overwrite errno. The results are tested only after closing,
    // so the handle is released on a failed write too; EIO stands in when errno holds 0.
    int const error = errno;
    bool const closed = std::fclose(f) == 0;
    if (!written || !flushed || !closed)
        throw SystemError(__FILE__, __LINE__,
                          std::string("Cannot write file: ") + path + ": " + std::strerror(error ? error : EIO));
}

bool CurvoSensor::GenerateOpenGLProjectionParametersRectilinear(LensIdType, unsigned long,
                                                                std::vector<DisplayPolygon> &) const
{
    return true;
}

bool CurvoSensor::GenerateTiles(LensIdType lens, ProjectionType type, unsigned long numberOfSteps,
                                std::vector<DisplayPolygon> &tiles) const
{
    // For other projections the result is true with tiles left as passed in, so true alone does
    // not mean that tiles were made.
    if (type != eDefisheyeProjection)
        return true;
    return GenerateOpenGLProjectionParametersDefisheye(lens, numberOfSteps, tiles);
}

// Neither the cache key nor the tiles depend on the step count, which is ignored. A lens altered
// after its tiles were cached keeps the old ones until clearTileCache runs.
bool CurvoSensor::GenerateOpenGLProjectionParametersDefisheye(LensIdType lensId, unsigned long,
                                                              std::vector<DisplayPolygon> &tiles) const
{
    Lens const *lens = getLens(lensId);
    if (!lens) {
        displayDebugString("CurvoSensor::GenerateOpenGLProjectionParametersDefisheye(): WhichLens=%u, no "
                           "calibration for lens, returning\n ",
                     static_cast<unsigned>(lensId));
        return false;
    }
    // Held while the tiles are generated, so two threads asking for the same lens generate them
    // once; requests for other lenses wait as well.
    std::lock_guard<std::mutex> lock(m_TileCacheLock);
    auto const cached = m_TileCache.find(static_cast<unsigned>(lensId));
    if (cached != m_TileCache.end()) {
        // Copies the vector, so the caller may change its tiles without touching the cached ones.
        tiles = *cached->second;
        return true;
    }
    boost::shared_ptr<std::vector<DisplayPolygon>> made(new std::vector<DisplayPolygon>);
    bool const ok = lens->generateTiles(*made);
    // A failure is not cached and leaves tiles untouched, so the next request tries again.
    if (ok) {
        m_TileCache[static_cast<unsigned>(lensId)] = made;
        tiles = *made;
    }
    return ok;
}

// Splits the upper left 2 by 2 part of the matrix into a rotation and flips. With rows (0.866,
// 0.5) and (0.5, -0.866), theta is 30 degrees and c is 0.866; a00 / c is 1 and a11 / c is -1, so
// only the vertical flip is set and the rotation becomes -30. A null lens gives no flips and no
// rotation.
void CurvoSensor::getHorizVertFlipRotation(CurvoLens *lens, bool &horizontalFlip, bool &verticalFlip,
                                           DegreeAngle &rotation)
{
    horizontalFlip = false;
    verticalFlip = false;
    rotation = DegreeAngle(0.0f);
    if (!lens)
        return;
    Transformation const m = lens->getMapImageExtentTranform();
    float const a00 = m.GetElement(0, 0), a01 = m.GetElement(0, 1), a10 = m.GetElement(1, 0),
                a11 = m.GetElement(1, 1);
    float const theta = std::atan2(a01, a00);
    float const c = std::cos(theta), s = std::sin(theta);
    if (c != 0) {
        horizontalFlip = a00 / c < 0;
        verticalFlip = a11 / c < 0;
    } else {
        horizontalFlip = a01 / s < 0;
        verticalFlip = a10 / s >= 0;
    }
    DegreeAngle const degrees = DegreeAngle(RadianAngle(theta));
    // A single flip reverses the sense of turning, hence the negated angle; with both flips or
    // neither the angle stands.
    rotation = horizontalFlip != verticalFlip ? DegreeAngle(-degrees.degrees()) : degrees;
}

bool CurvoSensor::operator==(CurvoSensor const &other) const { return sameLenses(other); }

void CurvoSensor::printOn(std::ostream &os) const { printWithLenses(os, "CurvoSensor"); }

}  // namespace local
