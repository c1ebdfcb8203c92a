/*
 * Reads calibration text into CurvoLensII objects and answers questions that need this model's
 * lens type. Two layouts are accepted: the constructor's full one, checked by ParseFull for its
 * version and column line, and the compact one of fromBuffer, a sensor line followed directly by
 * lens lines. Both share ScanLensLine, which fills a LensInfo from which each lens is built. A
 * built-in compact text supplies the default six-lens sensor. Tiles are generated anew on each
 * request, with no cache to keep in step with the lenses.
 */
#include "lens/CurvoSensorII.h"

#include "core/DebugOutput.h"
#include "core/SystemError.h"
#include "lens/CalibrationText.h"

#include <cstdio>
#include <cstring>
#include <ostream>

namespace local {

// Compared as text, not as a number, so "0.00" in a file does not match.
char const *CurvoSensorII::version = "0.0";

namespace {

using caltext::kBadBuffer;
using caltext::kBadFile;
char const kWrongVersion[] = "Wrong csv file version: ";

// In the compact layout, so it is readable by fromBuffer but not by the constructor. The 6 in the
// first line must match the lens lines below, and each of those needs all 33 values. Draw orders
// run from 6 down to 1.
char const kDefaultCharacterization[] =
    "sensor1,0.0, 2006-06-27 12:32:12.000,6,,,,,,,,,,,,,,,,,,,,,,,,,,,,,\n"
    "2,3,Top Pane   ,1216,1216,0,1,0,0,606,606,1.5708,0,0.62,-0.79,0.62,0.79,0.62,2.36,0.62,-2.36,0,"
    "-0.106323,0.992602,0.0586277,-0.0455683,0.0540359,-0.997499,-0.993287,-0.108729,0.0394859,6,0,\n"
    "1,3,Front Pane ,1212,1216,0,1,0,1.57,606,606,0,0,-0.62,-0.79,-0.62,0.79,0.62,0.79,0.62,-0.79,0,"
    "-0.000122792,0.999195,0.0401271,-0.715139,0.0279604,-0.698422,-0.698982,-0.0287822,0.71456,5,0,\n"
    "4,3,Left Pane  ,1212,1216,0,1,0,-1.57,606,606,0,-1.5708,-0.62,-0.79,0.62,-0.79,0.62,-2.36,-0.62,-2.36,0,"
    "-4.37E-08,-1,0,1,-4.37E-08,0,0,0,1,4,0,\n"
    "3,3,Back Pane  ,1212,1216,0,1,0,-1.57,606,606,0,3.1416,-0.62,2.36,-0.62,-2.36,0.62,-2.36,0.62,2.36,0,"
    "0.0655896,0.990913,0.117431,-0.738889,-0.0308623,0.67312,0.670628,-0.130918,0.73015,3,0,\n"
    "5,3,Bottom Pane,1212,1216,0,1,0,3.14,606,606,-1.5708,0,-0.62,-2.36,-0.62,2.36,-0.62,0.79,-0.62,-0.79,0,"
    "0.165834,0.983765,0.0685943,-0.948388,0.140032,0.284518,0.270294,-0.112237,0.956213,2,0,\n"
    "0,3,Right Pane ,1212,1216,0,1,0,1.57,606,606,0,1.5708,0.62,0.79,-0.62,0.79,-0.62,2.36,0.62,2.36,0,"
    "0.0765348,-0.97236,-0.220585,0.460014,-0.161846,0.873037,-0.884607,-0.16829,0.434912,1,0,\n";

// Valid only when all 33 values convert; the camera name is cut to its 16-byte field.
bool ScanLensLine(std::string const &line, CurvoLensII::LensInfo &info)
{
    // LensInfo arrives uninitialised from the callers, so it is cleared before the scan.
    std::memset(&info, 0, sizeof info);
    std::int32_t id = 0;
    caltext::LineScanner s(line);
    // The expected 33 is made up of 13 fields up to the lens axis, 8 corner angles, the radius, 9
    // matrix elements and the last 2 integers.
    s.integer(id).integer(info.projectionType).text(info.cameraID, sizeof info.cameraID);
    s.integer(info.imageWidth).integer(info.imageHeight);
    s.real(info.projectionParameter0).real(info.projectionParameter1).real(info.projectionParameter2);
    s.real(info.upAngle).integer(info.opticalAxisXOffset).integer(info.opticalAxisYOffset);
    s.real(info.lensPhi).real(info.lensLambda);
    for (float *v : {&info.phi0, &info.lambda0, &info.phi1, &info.lambda1, &info.phi2, &info.lambda2, &info.phi3,
                     &info.lambda3})
        s.real(*v);
    s.integer(info.effectiveImageRadius);
    for (int i = 0; i < 9; ++i)
        s.real(info.a[i / 3][i % 3]);
    s.unsignedInteger(info.drawOrder).unsignedInteger(info.isPTZFlag);
    // Scanned as a signed number and stored unsigned, so an id of -1 becomes 4294967295.
    info.lensID = static_cast<std::uint32_t>(id);
    return s.count() == 33;
}

// The full layout: a line for the factory, the sensor line with its version, column names, lens lines.
std::vector<boost::shared_ptr<CurvoLensII>> ParseFull(std::string const &text, bool needNewlines,
                                                      std::string const &versionMessage)
{
    caltext::LineReader reader(text);
    std::string line;
    bool newline = false;
    // A newline is required here even when needNewlines is false, since the sensor line has to
    // follow.
    if (!reader.next(line, newline) || !newline)
        throw SystemError(__FILE__, __LINE__, kBadFile);
    if (!reader.next(line, newline))
        throw SystemError(__FILE__, __LINE__, kBadFile);
    char versionText[32] = "";
    bool cut = false;
    std::int32_t count = 0;
    caltext::LineScanner sensor(line);
    // Skipped fields are not counted: 1 means that only the version was read, 2 that the lens
    // count was read too.
    sensor.skip().text(versionText, sizeof versionText, &cut).skip().integer(count);
    // A version longer than the buffer is no version we know.
    if (sensor.count() < 1 || cut || std::strcmp(versionText, CurvoSensorII::version) != 0)
        throw SystemError(__FILE__, __LINE__, versionMessage);
    // Tested after the version, so a text of another version gets the version message even if its
    // lens count cannot be read.
    if (sensor.count() < 2 || (needNewlines && !newline))
        throw SystemError(__FILE__, __LINE__, kBadFile);
    // The column names are read and dropped without being compared.
    if (!reader.next(line, newline) || (needNewlines && !newline))
        throw SystemError(__FILE__, __LINE__, kBadFile);
    std::vector<boost::shared_ptr<CurvoLensII>> lenses;
    // A count of zero or less gives an empty list, and lines beyond the count are ignored.
    for (std::int32_t i = 0; i < count; ++i) {
        CurvoLensII::LensInfo info;
        if (!reader.next(line, newline) || !ScanLensLine(line, info) || (needNewlines && !newline))
            throw SystemError(__FILE__, __LINE__, kBadFile);
        lenses.push_back(boost::shared_ptr<CurvoLensII>(new CurvoLensII(info)));
    }
    return lenses;
}

}  // namespace

char const *CurvoSensorII::defaultCharacterizationText() { return kDefaultCharacterization; }

CurvoSensorII::CurvoSensorII() {}

CurvoSensorII::CurvoSensorII(std::vector<boost::shared_ptr<CurvoLensII>> const &lenses) { appendLenses(lenses); }

CurvoSensorII::CurvoSensorII(char const *text, bool isFile)
{
    if (!text)
        throw SystemError(__FILE__, __LINE__, isFile ? "Cannot open file: " : kBadFile);
    if (isFile)
        ReadCalFile(text);
    else
        ReadCalString(text);
}

// Copies shared pointers, so both sensors refer to the same lens objects.
CurvoSensorII::CurvoSensorII(CurvoSensorII const &other) : CurvoSensorBase(other) {}

CurvoSensorII &CurvoSensorII::operator=(CurvoSensorII const &other)
{
    CurvoSensorBase::operator=(other);
    return *this;
}

CurvoSensorII::~CurvoSensorII() {}

// The assignment replaces the whole list and happens only after ParseFull has succeeded. The path
// is added to the version message so that the error names the file.
void CurvoSensorII::ReadCalFile(char const *path)
{
    m_Lenses = ParseFull(caltext::ReadWholeFile(path), false, std::string(kWrongVersion) + path);
}

// Here every line has to end in a newline, so a string cut short in its last line is refused.
void CurvoSensorII::ReadCalString(std::string const &text) { m_Lenses = ParseFull(text, true, kWrongVersion); }

// Expects a null-terminated text in the compact layout. The version field is skipped rather than
// compared, and the last line may lack its newline.
RCPtr<CurvoSensorII> CurvoSensorII::fromBuffer(char const *text)
{
    if (!text)
        throw SystemError(__FILE__, __LINE__, "Cannot create sensor");
    caltext::LineReader reader(text, std::strlen(text));
    std::string line;
    bool newline = false;
    std::int32_t count = 0;
    if (!reader.next(line, newline))
        throw SystemError(__FILE__, __LINE__, kBadBuffer);
    caltext::LineScanner sensor(line);
    sensor.skip().skip().skip().integer(count);
    // Only the lens count is converted, the three fields before it being skipped, so a good sensor
    // line counts exactly 1.
    if (sensor.count() != 1)
        throw SystemError(__FILE__, __LINE__, kBadBuffer);
    std::vector<boost::shared_ptr<CurvoLensII>> lenses;
    for (std::int32_t i = 0; i < count; ++i) {
        CurvoLensII::LensInfo info;
        if (!reader.next(line, newline) || !ScanLensLine(line, info))
            throw SystemError(__FILE__, __LINE__, kBadBuffer);
        lenses.push_back(boost::shared_ptr<CurvoLensII>(new CurvoLensII(info)));
    }
    return RCPtr<CurvoSensorII>::share(new CurvoSensorII(lenses));
}

// Parses the text again on each call, so callers get separate sensors whose lenses they can change
// independently.
RCPtr<CurvoSensorII> CurvoSensorII::defaultCharacterization() { return fromBuffer(kDefaultCharacterization); }

// The temporary pointer lives until the end of the full expression, which keeps the sensor alive
// while share takes the raw pointer from it.
RCPtr<Sensor> Sensor::defaultCubic() { return RCPtr<Sensor>::share(CurvoSensorII::defaultCharacterization().get()); }

bool CurvoSensorII::operator==(CurvoSensorII const &other) const { return sameLenses(other); }

// An index out of range gives 0, which is also a real id in the built-in calibration, so callers
// should check the index against the lens count.
unsigned int CurvoSensorII::getLensID(int index) const
{
    if (index < 0 || static_cast<std::size_t>(index) >= m_Lenses.size())
        return 0;
    return m_Lenses[static_cast<std::size_t>(index)]->getLensID();
}

// Where extents overlap, the lens with the highest draw order wins: in the built-in set a
// direction inside both the top pane (6) and the front pane (5) gives the top one. PTZ lenses are
// passed over, and null means that no lens qualified.
boost::shared_ptr<CurvoLensII> CurvoSensorII::containingLens(SphericalVector const &v) const
{
    boost::shared_ptr<CurvoLensII> best;
    unsigned char bestOrder = 0;
    for (auto const &lens : m_Lenses) {
        if (lens->isPTZ() || !lens->isContained(v))
            continue;
        unsigned char const order = lens->getDrawOrder();
        // Strictly greater, so the earlier of two equal orders is kept, and a lens of order 0
        // never beats the starting value.
        if (order > bestOrder) {
            best = lens;
            bestOrder = order;
        }
    }
    return best;
}

// The projection type and step count are ignored; the lens alone decides what it generates.
bool CurvoSensorII::GenerateTiles(LensIdType lensId, ProjectionType, unsigned long,
                                  std::vector<DisplayPolygon> &tiles) const
{
    Lens const *lens = getLens(lensId);
    if (!lens) {
        displayDebugString("CurvoSensorII::generateOpenGLProjectionParameters(): lensID=%u, no calibration for "
                           "lens, returning\n ",
                     static_cast<unsigned>(lensId));
        return false;
    }
    return lens->generateTiles(tiles);
}

bool CurvoSensorII::generateImageExtentTile(LensIdType lensId, std::vector<DisplayPolygon> &tiles)
{
    // The cast turns a null pointer into null, so an unknown lens id ends in false without a
    // separate test.
    CurvoLensII const *lens = dynamic_cast<CurvoLensII const *>(getLens(lensId));
    return lens ? lens->generateImageExtentTile(tiles) : false;
}

void CurvoSensorII::printOn(std::ostream &os) const { printWithLenses(os, "CurvoSensorII"); }

}  // namespace local
