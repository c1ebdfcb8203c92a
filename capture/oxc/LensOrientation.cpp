/*
 * Fills the geometry records of six lenses and builds calibration sensors from sections of an ini
 * file, from built-in data, or from a file named in the environment. A key lookup goes from
 * ReadValue to ReadSectionLines, which opens and scans the ini file afresh, so nothing is cached
 * between calls. Text for the calibration parser is packed into a buffer of zero-ended lines,
 * which FromLines converts and parses. Missing or unusable input ends in a built-in table, a null
 * sensor or values the caller already had.
 */
#include "capture/oxc/LensOrientation.h"

#include "core/DebugOutput.h"
#include "lens/CurvoSensor.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <strings.h>
#include <sys/stat.h>
#include <vector>

namespace {

struct Row
{
    double heading, pitch, bank, fov;
};
// Rows are in record order. Used with size 608 for the default records and for camera id 1002
// without an "h" value.
Row const kTableA[6] = {{120.48, 89.87, 120.65, 91.5}, {0.53, -0.08, 0.07, 91.85}, {0, -90, -180, 91.86},
                        {-179.59, 0.52, 0.44, 91.79},  {-89.82, 0.08, -90.22, 91.39}, {90.4, -0.33, 90.34, 91.39}};
// Used with size 1216 for camera id 1, and for ids from 1000 up, except 1002, that have no "h"
// value.
Row const kTableB[6] = {{90, 0, 90, 91.5},   {0, 0, 90, 91.5},   {0, 90, 0, 91.5},
                        {180, 0, -90, 91.5}, {-90, 0, -90, 91.5}, {0, -90, 180, 91.5}};

// One element per text line; the literals split for width are joined by the compiler. A lost comma
// between elements would merge two lines and leave a null eighth pointer, which strlen in
// MakeDefaultCurvoSensor cannot take.
char const *const kDefaultCalibration[8] = {
    "sensor id,camera,date,time,ccd width,ccd height, fisheye,heading,pitch,bank,xoffset,yoffset,phi0,lambda0,phi1,"
    "lambda1,phi2,lambda2,phi3,lambda3,lens phi,lens lambda,a00,a01,a02,a10,a11,a12,a20,a21,a22,rendering order, PTZ",
    "-1,6,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,",
    "-1,0,No Date,No Time,1616,1216,5,0,0,0,0,0,-20.4,-30,-20.4,29.6,20.4,29.6,20.4,-30,0,0,2.35001,0,0,0,-2.35001,0,0,"
    "0,1,5,0",
    "-1,1,No Date,No Time,1616,1216,5,0,0,0,0,0,-20.4,30.4,-20.4,89.6,20.4,89.6,20.4,30.4,0,60,2.35001,0,0,0,-2.35001,"
    "0,0,0,1,4,0",
    "-1,2,No Date,No Time,1616,1216,5,0,0,0,0,0,-20.39,90.4,-20.39,149.6,20.39,149.6,20.39,90.4,0,120,2.34968,0,0,0,-"
    "2.34968,0,0,0,1,3,0",
    "-1,3,No Date,No Time,1616,1216,5,0,0,0,0,0,-20.4,150,-20.4,-150,20.4,-150,20.4,150,0,180,2.35001,0,0,0,-2.35001,"
    "0,0,0,1,2,0",
    "-1,4,No Date,No Time,1616,1216,5,0,0,0,0,0,-20.4,-149.6,-20.4,-90,20.4,-90,20.4,-149.6,0,240,2.35001,0,0,0,-"
    "2.35001,0,0,0,1,1,0",
    "-1,5,No Date,No Time,1616,1216,5,0,0,0,0,0,-20.39,-89.6,-20.39,-30.4,20.39,-30.4,20.39,-89.6,0,300,2.34968,0,0,0,"
    "-2.34968,0,0,0,1,0,0",
};

std::size_t const kValueSize = 256;
// Holds either a packed ini section or the built-in calibration. The built-in lines are copied
// without a length check, so they must stay below this size together with their zero bytes.
std::size_t const kSectionSize = 8192;
// Nothing sensible is that large; reading stops there.
std::size_t const kMaxIniBytes = 1 << 20;

// Overwrites whole records: offsets, distortion and flips become zero, and "reserved" alone is
// carried across the memset.
void CopyTable(AVLENSGEOMETRY records[6], Row const (&table)[6], std::uint32_t size)
{
    for (int i = 0; i < 6; ++i) {
        AVLENSGEOMETRY &r = records[i];
        std::uint32_t const keep = r.reserved;
        std::memset(&r, 0, sizeof r);
        r.reserved = keep;
        r.width = r.height = size;
        r.bytesPerSample = 1;
        r.heading = table[i].heading;
        r.pitch = table[i].pitch;
        r.bank = table[i].bank;
        r.fieldOfView = table[i].fov;
    }
}

// The carriage return counts as blank because the ini file is opened in binary mode and getline
// removes just the line feed. Text of blanks alone gives an empty string.
std::string Trim(std::string const &s)
{
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r'))
        --e;
    return s.substr(b, e - b);
}

// The lines of one section of the ini file, as the profile functions see them: section names
// compared without letter case, the first section of the name only, comment lines skipped.
bool ReadSectionLines(char const *section, std::vector<std::string> &lines)
{
    std::string const path = LensOrientationIniPath();
    if (path.empty())
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::string line;
    std::size_t total = 0;
    bool inside = false, found = false;
    while (std::getline(in, line)) {
        total += line.size() + 1;
        // The line that crosses the limit is dropped, while lines collected before it are still
        // returned.
        if (total > kMaxIniBytes) {
            displayDebugString("ReadLensOrientations(): \"%s\" is longer than %zu bytes; the rest is ignored\n",
                               path.c_str(), kMaxIniBytes);
            break;
        }
        std::string const t = Trim(line);
        if (!t.empty() && t[0] == '[') {
            std::size_t const close = t.find(']');
            // "[ Name ]" and "[Name" both give "Name": without a closing bracket the rest of the
            // line is the name.
            std::string const name = Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            if (inside)
                break;
            inside = !found && strcasecmp(name.c_str(), section) == 0;
            found = found || inside;
            continue;
        }
        if (inside && !t.empty() && t[0] != ';')
            lines.push_back(t);
    }
    // True for a section without any lines too, so a caller that needs content must test the list
    // as well.
    return found;
}

// The value of one key, cut to the profile buffer's 255 characters; empty when missing.
bool ReadValue(char const *section, char const *key, char (&value)[kValueSize])
{
    value[0] = 0;
    std::vector<std::string> lines;
    if (!ReadSectionLines(section, lines))
        return false;
    for (std::string const &line : lines) {
        std::size_t const eq = line.find('=');
        // The first line with the key decides: if its value is empty the result is false, even
        // when the key appears again further down.
        if (eq == std::string::npos || strcasecmp(Trim(line.substr(0, eq)).c_str(), key) != 0)
            continue;
        std::string v = Trim(line.substr(eq + 1));
        if (v.size() >= kValueSize) {
            displayDebugString("ReadLensOrientations(): [%s] %s is longer than %zu characters; cut\n", section, key,
                               kValueSize - 1);
            v.resize(kValueSize - 1);
        }
        std::memcpy(value, v.c_str(), v.size() + 1);
        MaskTo7Bits(value, v.size());
        return !v.empty();
    }
    return false;
}

// A missing key leaves the records untouched, and a short list changes just the leading ones:
// "1,2" sets records 0 and 1.
void ReadSix(char const *section, char const *key, double AVLENSGEOMETRY::*field, AVLENSGEOMETRY records[6])
{
    char value[kValueSize];
    if (!ReadValue(section, key, value))
        return;
    double v[6];
    // Blanks are skipped before a number but not before a comma, so "1 ,2" stops after the first
    // value. The "h" list is read with a format that allows both.
    int const n = std::sscanf(value, "%lf,%lf,%lf,%lf,%lf,%lf", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
    for (int i = 0; i < n && i < 6; ++i)
        records[i].*field = v[i];
}

void ReadFlips(char const *section, char const *key, std::uint8_t AVLENSGEOMETRY::*field, AVLENSGEOMETRY records[6])
{
    char value[kValueSize];
    if (!ReadValue(section, key, value))
        return;
    // Five characters and the ending zero, enough for "false". Any word other than "true", "1"
    // included, clears the flag.
    char w[6][6];
    int const n = std::sscanf(value, " %5[^, \t\n] , %5[^, \t\n] , %5[^, \t\n] , %5[^, \t\n] , %5[^, \t\n] , %5[^, \t\n]",
                              w[0], w[1], w[2], w[3], w[4], w[5]);
    for (int i = 0; i < n && i < 6; ++i)
        records[i].*field = strcasecmp(w[i], "true") == 0 ? 1 : 0;
}

// The calibration parser reads its text up to the first zero byte, so the zero-ended lines of a
// profile section are handed over as line-feed-ended ones.
local::RCPtr<local::Sensor> FromLines(std::vector<char> buffer, std::size_t used)
{
    // The buffer must keep a zero byte behind the used part, since that is where the parser stops.
    // The vector is passed by value, so the caller's copy keeps its zero-ended lines.
    for (std::size_t i = 0; i < used; ++i)
        if (buffer[i] == 0)
            buffer[i] = '\n';
    return local::CurvoSensor::fromBuffer(buffer.data());
}

}  // namespace

std::string LensOrientationIniPath()
{
    // XDG: a relative XDG_CONFIG_HOME is invalid and ignored, so the current folder is never used.
    char const *config = std::getenv("XDG_CONFIG_HOME");
    // An absolute XDG_CONFIG_HOME settles the path even if no ini file exists there; HOME is not
    // tried after it.
    if (config && config[0] == '/')
        return std::string(config) + "/qelta/Reelwright.ini";
    char const *home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.config/qelta/Reelwright.ini";
    return std::string();
}

// Clears the top bit of each byte, so 0xE9 becomes 0x69, the letter i. The length is given because
// the text may contain zero bytes.
void MaskTo7Bits(char *text, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i)
        text[i] = static_cast<char>(text[i] & 0x7F);
}

// The records may be uninitialised on entry: clearing them first gives CopyTable a zero "reserved"
// to carry over.
void CopyDefaultLensRecords(AVLENSGEOMETRY records[6])
{
    for (int i = 0; i < 6; ++i)
        std::memset(&records[i], 0, sizeof records[i]);
    CopyTable(records, kTableA, 608);
}

// The "h" key decides whether a section counts. False does not mean unchanged records: a table may
// have been copied in, and for an id such as 5 without "h" the width and height are set to 480
// while the other fields stay as passed.
bool ReadLensOrientations(AVLENSGEOMETRY records[6], int cameraId)
{
    std::uint32_t const defaultSize = cameraId < 20 ? 480 : 384;
    for (int i = 0; i < 6; ++i)
        records[i].width = records[i].height = defaultSize;

    char section[64];
    if (cameraId == 0)
        std::snprintf(section, sizeof section, "Lens Orientations");
    else
        std::snprintf(section, sizeof section, "Lens Orientations %d", cameraId);
    char h[kValueSize];
    bool const haveH = ReadValue(section, "h", h);

    // Camera 1 takes the table whatever the ini file says, so this test has to come before the one
    // on haveH.
    if (cameraId == 1) {
        CopyTable(records, kTableB, 1216);
        return false;
    }
    if (!haveH) {
        // 1002 lies inside the range tested next and must be picked out first.
        if (cameraId == 1002)
            CopyTable(records, kTableA, 608);
        else if (cameraId >= 1000)
            CopyTable(records, kTableB, 1216);
        return false;
    }
    // Fields whose keys are absent or short end up as zero. The offsets are not reset here and
    // keep the caller's values unless "xo" or "yo" is read below.
    for (int i = 0; i < 6; ++i) {
        AVLENSGEOMETRY &r = records[i];
        r.bytesPerSample = 1;
        r.heading = r.pitch = r.bank = r.fieldOfView = r.distortion = 0.0;
        r.flipX = r.flipY = 0;
    }
    double v[6];
    int const n = std::sscanf(h, " %lf , %lf , %lf , %lf , %lf , %lf", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
    for (int i = 0; i < n && i < 6; ++i)
        records[i].heading = v[i];

    std::uint32_t size = defaultSize;
    char value[kValueSize];
    if (ReadValue(section, "size", value)) {
        int s = 0;
        // Sizes past any lens image would only make the preview buffers absurd.
        if (std::sscanf(value, "%d", &s) == 1 && s > 0 && s <= 16384)
            size = static_cast<std::uint32_t>(s);
        else
            displayDebugString("ReadLensOrientations(): [%s] size \"%s\" is not a lens image size; %u is used\n",
                               section, value, static_cast<unsigned>(defaultSize));
    }
    for (int i = 0; i < 6; ++i)
        records[i].width = records[i].height = size;

    ReadSix(section, "p", &AVLENSGEOMETRY::pitch, records);
    ReadSix(section, "b", &AVLENSGEOMETRY::bank, records);
    ReadSix(section, "v", &AVLENSGEOMETRY::fieldOfView, records);
    ReadSix(section, "xo", &AVLENSGEOMETRY::xOffset, records);
    ReadSix(section, "yo", &AVLENSGEOMETRY::yOffset, records);
    // A single number for all six lenses, unlike the lists above.
    if (ReadValue(section, "Pin", value)) {
        double pin;
        if (std::sscanf(value, "%lf", &pin) == 1)
            for (int i = 0; i < 6; ++i)
                records[i].distortion = pin;
    }
    for (int i = 0; i < 6; ++i)
        records[i].bytesPerSample = 1;
    ReadFlips(section, "flipx", &AVLENSGEOMETRY::flipX, records);
    ReadFlips(section, "flipy", &AVLENSGEOMETRY::flipY, records);
    return true;
}

// The sensor is cleared first, so each early return leaves it null.
void ReadCurvoLensOrientations(local::RCPtr<local::Sensor> &sensor, int cameraId)
{
    sensor.reset();
    char section[64];
    std::snprintf(section, sizeof section, "Curvo Lens Orientations %d", cameraId);
    std::vector<std::string> lines;
    if (!ReadSectionLines(section, lines) || lines.empty())
        return;
    // As the profile function fills its buffer: each line ends with a zero byte, the list with an
    // empty line; what does not fit is cut (and said).
    std::vector<char> buffer(kSectionSize, 0);
    std::size_t at = 0;
    for (std::string line : lines) {
        // The 2 stands for the line's own zero byte and the one that ends the list. A 100-byte
        // line still fits at 8090 (8192 in total) but not at 8091.
        if (at + line.size() + 2 > kSectionSize) {
            displayDebugString("ReadCurvoLensOrientations(): [%s] is longer than %zu bytes; cut\n", section,
                               kSectionSize);
            break;
        }
        std::memcpy(&buffer[at], line.data(), line.size());
        MaskTo7Bits(&buffer[at], line.size());
        at += line.size() + 1;
    }
    // Nothing was copied because the first line alone is too long.
    if (at == 0)
        return;
    try {
        sensor = FromLines(buffer, at);
    } catch (std::exception const &e) {
        displayDebugString("ReadCurvoLensOrientations(): [%s] is no calibration: %s\n", section, e.what());
        sensor.reset();
    } catch (...) {
        displayDebugString("ReadCurvoLensOrientations(): [%s] is no calibration\n", section);
        sensor.reset();
    }
}

void MakeDefaultCurvoSensor(local::RCPtr<local::Sensor> &sensor)
{
    std::vector<char> buffer(kSectionSize, 0);
    std::size_t at = 0;
    for (char const *line : kDefaultCalibration) {
        std::size_t const n = std::strlen(line);
        std::memcpy(&buffer[at], line, n);
        // The buffer starts as zeros, so stepping one past the line leaves its ending zero in
        // place.
        at += n + 1;
    }
    try {
        sensor = FromLines(buffer, at);
    } catch (std::exception const &e) {
        displayDebugString("MakeDefaultCurvoSensor(): %s\n", e.what());
        sensor.reset();
    } catch (...) {
        sensor.reset();
    }
}

void ReadCurvoCalibrationOverride(local::RCPtr<local::Sensor> &sensor)
{
    sensor.reset();
    char const *path = std::getenv("CURVO_CAL_OVERRIDE");
    if (!path || !*path)
        return;
    struct stat st;
    // A folder, pipe or device is refused before it is opened, as is a file above the 1 MiB limit
    // that also applies to the ini file.
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(kMaxIniBytes)) {
        displayDebugString("CURVO_CAL_OVERRIDE: \"%s\" is no calibration file\n", path);
        return;
    }
    try {
        // A new counted object starts at no reference: the holder takes the first.
        sensor = local::RCPtr<local::Sensor>::share(new local::CurvoSensor(path, true));
        // A file that parses but describes no lens counts as no calibration.
        if (sensor->getNumberOfLenses() < 1)
            sensor.reset();
    } catch (...) {
        displayDebugString("CURVO_CAL_OVERRIDE: \"%s\" could not be read as a calibration\n", path);
        sensor.reset();
    }
}
