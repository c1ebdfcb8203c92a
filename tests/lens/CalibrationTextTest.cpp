// The calibration texts of both models, the sensor factory and the holder of the current sensor.
#include "lens/CurvoSensor.h"
#include "lens/CurvoSensorII.h"
#include "lens/SensorFactory.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

using namespace local;

namespace {

// Runs f and returns the message of the first stack trace entry, so error texts can be compared
// with EXPECT_EQ. Only SystemError is caught; another exception type leaves the helper and fails
// the test. The fixed text for a normal return matches no expected message.
template <class F>
std::string MessageOf(F f)
{
    try {
        f();
    } catch (SystemError const &e) {
        return e.getStackTrace().front().message;
    }
    return "<no exception>";
}

// Names 33 columns, one for each field of kLensLine. The writer's output is compared with this
// text character by character, so the blanks before fisheye and PTZ belong to the format.
std::string const kHeader =
    "sensor id,camera,date,time,ccd width,ccd height, fisheye,heading,pitch,bank,xoffset,yoffset,phi0,lambda0,"
    "phi1,lambda1,phi2,lambda2,phi3,lambda3,lens phi,lens lambda,a00,a01,a02,a10,a11,a12,a20,a21,a22,"
    "rendering order, PTZ";

// A lens line typed from the column table: lens 3, 1216 square, fisheye 2.5, corrections in
// radians, offset (1.5, -2.5), the front face's corners, axis (0, 0), a scaled matrix, order 4.
std::string const kLensLine =
    "7,3,No Date,No Time,1216,1216,2.5,0.01,0.02,0.03,1.5,-2.5,-35.264,-45,-35.264,45,35.264,45,35.264,-45,"
    "0,0,1.5,0,0,0,1.5,0,0,0,1,4,1\n";

// The count is passed separately and not derived from lensLines, which lets a test claim more or
// fewer lenses than it supplies. Each lens line brings its own newline.
std::string FirstModel(std::string const &lensLines, int count)
{
    return kHeader + "\n0," + std::to_string(count) + ",,,,\n" + lensLines;
}

float Deg(RadianAngle const &a) { return a.degrees(); }

std::string TempPath(char const *name)
{
    return std::string(::testing::TempDir()) + name + std::to_string(::getpid());
}

// Cuts the last n fields (and their commas) from a lens line.
std::string DropFields(std::string line, int n)
{
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    // Each pass erases from the last comma to the end. The line must hold at least n commas, since
    // erasing at npos throws. On kLensII, n = 2 removes the closing comma and then one value.
    for (int i = 0; i < n; ++i)
        line.erase(line.rfind(','));
    return line + "\n";
}

}  // namespace

// Follows one lens line through the reader field by field. The three corrections are stored as
// written, in radians, while the corners are written in degrees and converted, hence the
// tolerances on them.
TEST(CurvoSensorText, LensLineFromTheTable)
{
    RCPtr<CurvoSensor> s = CurvoSensor::fromBuffer(FirstModel(kLensLine, 1).c_str());
    ASSERT_EQ(1, s->getNumberOfLenses());
    // The argument is the lens number from the second field, 3, not the position in the list,
    // which is 0.
    CurvoLens const *lens = dynamic_cast<CurvoLens const *>(s->getLens(3));
    ASSERT_NE(nullptr, lens);
    EXPECT_EQ(1u, lens->getLensCount());
    EXPECT_EQ(1216, lens->getLensImageWidth());
    EXPECT_EQ(2.5f, lens->getSigma());
    EXPECT_EQ(0.01f, lens->getLambda());  // radians, as written
    EXPECT_EQ(0.02f, lens->getRho());
    EXPECT_EQ(0.03f, lens->getBeta());
    EXPECT_EQ(1.5f, lens->getOpticalAxisXOffset());
    EXPECT_EQ(-2.5f, lens->getOpticalAxisYOffset());
    EXPECT_EQ(4, lens->getDrawOrder());
    // Flags 1 sets pan-tilt-zoom and leaves mirrored off; a later test reads flags 6, which sets
    // mirrored and rotating instead.
    EXPECT_TRUE(lens->isPTZ());
    EXPECT_FALSE(lens->isMirrored());
    EXPECT_NEAR(-35.264, Deg(lens->getImageExtent().getVertex(0u).latitude()), 1e-4);
    EXPECT_NEAR(-45, Deg(lens->getImageExtent().getVertex(0u).longitude()), 1e-4);
    EXPECT_NEAR(0, Deg(lens->getLensAxis().latitude()), 1e-6);
    EXPECT_EQ(1.5f, lens->getMapImageExtentTranform().GetElement(0, 0));
    EXPECT_EQ(1.0f, lens->getMapImageExtentTranform().GetElement(2, 2));
    EXPECT_TRUE(lens->getSphericalPositionValidFlag());
}

TEST(CurvoSensorText, WriterHeaderSensorLineAndRoundTrip)
{
    RCPtr<CurvoSensor> s = CurvoSensor::fromBuffer(FirstModel(kLensLine, 1).c_str());
    std::string text;
    // The number passed in becomes the first field of the sensor line: 7 is expected there
    // although the text that was read had 0.
    s->outputCal(text, 7);
    std::string const expectedLens =
        "7,3,No Date,No Time,1216,1216,2.5,0.01,0.02,0.03,1.5,-2.5,-35.264,-45,-35.264,45,35.264,45,35.264,-45,"
        "0,0,1.5,0,0,0,1.5,0,0,0,1,4,1\n";
    EXPECT_EQ(kHeader + "\n7,1,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,\n" + expectedLens, text);

    RCPtr<CurvoSensor> ideal = CurvoSensor::idealCubic(1216, 2.5f);
    std::string first, second;
    // The first text has already been rounded by the number format. If reading or writing lost
    // anything beyond that, the second text would differ from it.
    ideal->outputCal(first, -1);
    RCPtr<CurvoSensor> back = CurvoSensor::fromBuffer(first.c_str());
    back->outputCal(second, -1);
    EXPECT_EQ(first, second);  // every number, angle, matrix and order survives to "%g"
    EXPECT_TRUE(*ideal == *back);
    ASSERT_EQ(6, back->getNumberOfLenses());
    for (int i = 0; i < 6; ++i) {
        Lens const *a = ideal->getLensByIndex(i), *b = back->getLensByIndex(i);
        EXPECT_EQ(a->getLensNumber(), b->getLensNumber());
        EXPECT_EQ(a->getDrawOrder(), b->getDrawOrder());
        EXPECT_EQ(a->getLensImageHeight(), b->getLensImageHeight());
    }
}

TEST(CurvoSensorText, IdealSensors)
{
    RCPtr<CurvoSensor> cube = CurvoSensor::idealCubic(1216, 2.5f);
    ASSERT_EQ(6, cube->getNumberOfLenses());
    for (int i = 0; i < 6; ++i) {
        CurvoLens const *lens = dynamic_cast<CurvoLens const *>(cube->getLensByIndex(i));
        EXPECT_EQ(unsigned(i), lens->getLensNumber());
        EXPECT_EQ(1216, lens->getLensImageWidth());
        EXPECT_EQ(2.5f, lens->getSigma());
        EXPECT_EQ(i, lens->getDrawOrder());
        Transformation const m = lens->getMapImageExtentTranform();
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(r == c ? 1.0f : 0.0f, m.GetElement(r, c));
    }
    EXPECT_NEAR(90, Deg(cube->getLens(0)->getLensAxis().latitude()), 1e-4);
    EXPECT_NEAR(180, std::fabs(Deg(cube->getLens(3)->getLensAxis().longitude())), 1e-4);

    RCPtr<CurvoSensor> persp = CurvoSensor::idealPerspective(512);
    CurvoLens const *p = dynamic_cast<CurvoLens const *>(persp->getLens(1));
    EXPECT_EQ(100, p->getSigma());
    EXPECT_FLOAT_EQ(0.012732f, p->getMapImageExtentTranform().GetElement(1, 1));
}

// Runs each text through both readers. A lens line needs at least 32 fields; a missing 33rd counts
// as flags 0, and fields beyond it are ignored. The sensor line's count decides how many lenses
// are read: too few lines are an error, surplus lines are dropped.
TEST(CurvoSensorText, FieldCountsNewlinesAndLensCounts)
{
    std::string const noPtz = DropFields(kLensLine, 1);  // 32 fields: flags 0
    std::string const short31 = DropFields(kLensLine, 2);
    // Blanks surround the fields, the flags are 6 instead of 1, and a 34th field follows that both
    // readers have to ignore.
    std::string const blanks =
        "7 , 3 , No Date , No Time , 1216 , 1216 , 2.5 , 0 , 0 , 0 , 0 , 0 , -35.264 , -45 , -35.264 , 45 , 35.264 "
        ", 45 , 35.264 , -45 , 0 , 0 , 1 , 0 , 0 , 0 , 1 , 0 , 0 , 0 , 1 , 2 , 6 , and more\n";
    struct Case
    {
        char const *name;
        std::string text;
        // Kept apart from the next flag because the readers differ in one row: without a final
        // newline fromBuffer takes the last line and the text constructor refuses it.
        bool buffer;    // fromBuffer accepts
        bool string;    // the text constructor (ReadCalString) accepts
        int lenses;
    } const cases[] = {
        {"33 fields", FirstModel(kLensLine, 1), true, true, 1},
        {"32 fields", FirstModel(noPtz, 1), true, true, 1},
        {"31 fields", FirstModel(short31, 1), false, false, 0},
        {"blanks and trailing fields", FirstModel(blanks, 1), true, true, 1},
        {"no final newline", FirstModel(kLensLine.substr(0, kLensLine.size() - 1), 1), true, false, 1},
        {"more lenses claimed", FirstModel(kLensLine, 2), false, false, 0},
        {"fewer lenses claimed", FirstModel(kLensLine + kLensLine, 1), true, true, 1},
        {"no lenses", FirstModel("", 0), true, true, 0},
        {"header only", kHeader + "\n", false, false, 0},
        {"no newline at all", kHeader, false, false, 0},
        {"no lens count", kHeader + "\n0\n" + kLensLine, false, false, 0},
        {"huge lens count", FirstModel(kLensLine, 2000000000), false, false, 0},
        {"empty", "", false, false, 0},
    };
    // The row claiming two billion lenses must end in the format error. A failed allocation would
    // be another exception type, which MessageOf lets through.
    for (Case const &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.buffer)
            EXPECT_EQ(c.lenses, CurvoSensor::fromBuffer(c.text.c_str())->getNumberOfLenses());
        else
            EXPECT_EQ("bad format in csv buffer", MessageOf([&] { CurvoSensor::fromBuffer(c.text.c_str()); }));
        // The second argument false says that the first is the text itself and not a path.
        if (c.string)
            EXPECT_EQ(c.lenses, CurvoSensor(c.text.c_str(), false).getNumberOfLenses());
        else
            EXPECT_EQ("bad format in csv file ", MessageOf([&] { CurvoSensor(c.text.c_str(), false); }));
    }
    EXPECT_EQ("Cannot create sensor", MessageOf([] { CurvoSensor::fromBuffer(nullptr); }));

    RCPtr<CurvoSensor> flags = CurvoSensor::fromBuffer(FirstModel(blanks, 1).c_str());
    Lens const *lens = flags->getLensByIndex(0);
    EXPECT_FALSE(lens->isPTZ());  // 6: mirrored and rotating
    EXPECT_TRUE(lens->isMirrored());
    EXPECT_TRUE(lens->isRotating());
    EXPECT_FALSE(CurvoSensor::fromBuffer(FirstModel(noPtz, 1).c_str())->getLensByIndex(0)->isPTZ());
}

TEST(CurvoSensorText, Files)
{
    std::string const path = TempPath("curvo.csv");
    RCPtr<CurvoSensor> ideal = CurvoSensor::idealCubic(1024, 2.0f);
    ideal->outputCal(path.c_str(), 5);
    CurvoSensor read(path.c_str(), true);
    EXPECT_TRUE(read == *ideal);
    {
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before the constructor opens it. The line written is one field short of the
        // minimum.
        std::ofstream(path) << FirstModel(DropFields(kLensLine, 2), 1);
    }
    EXPECT_EQ("bad format in csv file ", MessageOf([&] { CurvoSensor(path.c_str(), true); }));
    std::remove(path.c_str());
    EXPECT_EQ("Cannot open file: " + path + ": No such file or directory",
              MessageOf([&] { CurvoSensor(path.c_str(), true); }));
    EXPECT_EQ("Cannot open file: /nonexistent/dir/x.csv: No such file or directory",
              MessageOf([&] { ideal->outputCal("/nonexistent/dir/x.csv", 0); }));
}

namespace {

// A locale whose only change from C is the decimal comma, built with localedef in a temporary
// folder (no locale need be installed); false when localedef is missing.
bool UseCommaLocale(std::string const &folder)
{
    std::string const def = folder + "/comma.def";
    {
        std::ofstream out(def);
        // Only the numeric category is defined, so localedef warns about the others; the -c option
        // below makes it write the locale all the same.
        out << "comment_char %\nescape_char /\nLC_NUMERIC\ndecimal_point \",\"\nthousands_sep \"\"\n"
               "grouping -1\nEND LC_NUMERIC\n";
    }
    std::string const command = "localedef -c -i '" + def + "' -f ANSI_X3.4-1968 '" + folder + "/comma' >/dev/null 2>&1";
    // Just a failed start is caught here, as -1 means that no child process could be created. A
    // missing localedef is noticed at setlocale, which then finds no such locale.
    if (std::system(command.c_str()) == -1)
        return false;
    ::setenv("LOCPATH", folder.c_str(), 1);
    // LOCPATH must be set by now, as setlocale looks there for the name. Success changes the
    // number format of the whole process, so the caller has to restore it.
    return std::setlocale(LC_NUMERIC, "comma") != nullptr;
}

}  // namespace

// Reads and writes with a decimal comma in force and expects points in the text all the same. If
// the writer followed the locale, 2.5 would come out as 2,5 and be read back as two fields.
TEST(CurvoSensorText, CommaLocaleDoesNotChangeTheText)
{
    std::string const folder = TempPath("locale");
    ::mkdir(folder.c_str(), 0700);
    if (!UseCommaLocale(folder)) {
        ::unsetenv("LOCPATH");
        GTEST_SKIP() << "no locale with a decimal comma could be made";
    }
    char probe[16];
    std::snprintf(probe, sizeof probe, "%g", 2.5);
    std::string const printed = probe;
    RCPtr<CurvoSensor> s = CurvoSensor::fromBuffer(FirstModel(kLensLine, 1).c_str());
    std::string text;
    s->outputCal(text, 7);
    RCPtr<CurvoSensorII> second = CurvoSensorII::defaultCharacterization();
    // The locale belongs to the whole process. Everything under test has run by now, and restoring
    // it before the first check keeps later tests on decimal points whatever the outcome.
    std::setlocale(LC_NUMERIC, "C");
    ::unsetenv("LOCPATH");
    if (std::system(("rm -rf '" + folder + "'").c_str()) != 0)
        ADD_FAILURE() << "could not remove " << folder;
    EXPECT_EQ("2,5", printed);  // the process really wrote decimal commas
    EXPECT_NE(std::string::npos, text.find(",2.5,0.01,0.02,0.03,1.5,-2.5,"));
    EXPECT_EQ(2.5f, s->getLensByIndex(0)->getSigma());
    EXPECT_EQ(0.01f, s->getLensByIndex(0)->getLambda());
    // Covers the second model's reader too: one that stopped at the decimal point would give 1
    // instead of 1.5708.
    EXPECT_FLOAT_EQ(1.5708f, second->getLens(2)->getLensAxis().latitude().radians());
}

TEST(CurvoSensorText, DefaultPositionsAndOrdersForUnplacedLenses)
{
    std::vector<boost::shared_ptr<CurvoLens>> lenses;
    // Lenses 1 and 3 tie at 1.0, so ascending order is 1, 3, 2, 0. Lens 1 therefore gets draw
    // order 0, lens 3 gets 1, lens 2 gets 2 and lens 0 gets 3.
    float const sigmas[] = {3.0f, 1.0f, 2.0f, 1.0f};
    for (unsigned i = 0; i < 4; ++i) {
        SphericalPolygon extent(SphericalVector(RadianAngle(0.0f), RadianAngle(0.0f)), RadianAngle(1.0f), 1.0f);
        lenses.emplace_back(new CurvoLens(i, 4, 800, 800, sigmas[i], 0, 0, 0, 0, 0, SphericalVector(), extent, 0,
                                          false, false, false));
        // Must be off before the sensor is built, because the constructor then supplies the axis
        // and the draw order.
        lenses.back()->setSphericalPositionValidFlag(false);
    }
    CurvoSensor s(lenses);
    unsigned char const orders[] = {3, 0, 2, 1};  // by ascending fisheye, ties in list order
    for (unsigned i = 0; i < 4; ++i) {
        Lens const *lens = s.getLensByIndex(i);
        EXPECT_EQ(orders[i], lens->getDrawOrder()) << i;
        // The axes are spread 60 degrees apart by list position. Adding 360 and taking the
        // remainder folds negative longitudes, so -180 for lens 3 counts as 180.
        EXPECT_NEAR(60.0 * i, std::fmod(Deg(lens->getLensAxis().longitude()) + 360, 360), 1e-3) << i;
        EXPECT_EQ(4u, lens->getLensCount());
    }
}

TEST(CurvoSensorTiles, CacheMissingLensAndRectilinear)
{
    RCPtr<CurvoSensor> cube = CurvoSensor::idealCubic(512, 2.5f);
    std::vector<DisplayPolygon> tiles(1);
    // A rectilinear request succeeds without making tiles: the one element placed in the vector
    // beforehand is still the only one.
    EXPECT_TRUE(cube->GenerateTiles(eFrontLens, eRectilinearProjection, 10, tiles));
    EXPECT_EQ(1u, tiles.size());
    EXPECT_FALSE(cube->GenerateTiles(static_cast<LensIdType>(7), eDefisheyeProjection, 10, tiles));
    EXPECT_EQ(nullptr, cube->getLens(7));
    // A control document may name lens -1.
    EXPECT_FALSE(cube->GenerateTiles(static_cast<LensIdType>(0xFFFFFFFFu), eDefisheyeProjection, 10, tiles));
    ASSERT_TRUE(cube->GenerateTiles(eFrontLens, eDefisheyeProjection, 10, tiles));
    EXPECT_FALSE(tiles.empty());
    std::vector<DisplayPolygon> again;
    ASSERT_TRUE(cube->GenerateTiles(eFrontLens, eDefisheyeProjection, 10, again));
    // One vector started with an element and the other with none, so equal sizes show that the
    // result does not count what the caller put in at the start.
    ASSERT_EQ(tiles.size(), again.size());
    EXPECT_TRUE(tiles[0].polygon == again[0].polygon);

    // Copied after tiles have been generated, then assigned over an empty sensor, which has to
    // deliver the same number of tiles.
    CurvoSensor copy(*cube);
    CurvoSensor assigned;
    assigned = copy;
    std::vector<DisplayPolygon> fromAssigned;
    EXPECT_TRUE(assigned.GenerateTiles(eFrontLens, eDefisheyeProjection, 10, fromAssigned));
    EXPECT_EQ(tiles.size(), fromAssigned.size());
}

// Splits the matrix into a rotation and at most one flip. In these cases the vertical flip is
// reported exactly where the determinant is negative, and the horizontal flag is false throughout.
TEST(CurvoSensorText, FlipsAndRotationFromTheMatrix)
{
    struct Probe : CurvoSensor
    {
        using CurvoSensor::getHorizVertFlipRotation;
    } probe;
    struct Case
    {
        float m[3][3];
        bool h, v;
        float degrees;
    } const cases[] = {
        {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, false, false, 0},
        {{{-1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, false, true, -180},  // a half turn, then one flip
        {{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}, false, false, 90},
        {{{1, 0, 0}, {0, -1, 0}, {0, 0, 1}}, false, true, 0},
    };
    for (Case const &c : cases) {
        CurvoLens lens;
        lens.setTransformations(Transformation(c.m));
        // h and r start at values that no case expects, so an output the method fails to write is
        // noticed.
        bool h = true, v = true;
        DegreeAngle r(5.0f);
        probe.getHorizVertFlipRotation(&lens, h, v, r);
        EXPECT_EQ(c.h, h);
        EXPECT_EQ(c.v, v);
        // The sign counts: +180 would fail in the second case. Its matrix diag(-1, 1) is a half
        // turn, diag(-1, -1), times a vertical flip, diag(1, -1).
        EXPECT_NEAR(c.degrees, r.degrees(), 1e-3);
    }
    bool h = true, v = true;
    DegreeAngle r(5.0f);
    probe.getHorizVertFlipRotation(nullptr, h, v, r);
    EXPECT_FALSE(h || v);
    EXPECT_EQ(0, r.degrees());
}

// ---- second model -------------------------------------------------------------------------

namespace {

// Holds 33 values and a closing comma. The lens number comes first here, not second, and the last
// two values are draw order 5 and flags 0. The corner values -0.62 and -0.79 are about -35.264 and
// -45 degrees in radians.
std::string const kLensII =
    "7,3,Probe Lens ,1216,1216,0,1,0,0,606,606,0,0,-0.62,-0.79,-0.62,0.79,0.62,0.79,0.62,-0.79,0,"
    "1,0,0,0,1,0,0,0,1,5,0,\n";

// Builds the full layout: a tag line, the sensor line with name, version, date and lens count, a
// line of column names, then the lenses. The reader skips the blank before the version, so " 0.0"
// still matches.
std::string FullII(std::string const &version, std::string const &lensLines, int count)
{
    return "CurvoIISensor,,,\nsensor1, " + version + ", 2006-06-27 12:32:12.000," + std::to_string(count) +
           ",\nlensID,projectionType,cameraID\n" + lensLines;
}

}  // namespace

TEST(CurvoSensorIIText, DefaultCharacterization)
{
    RCPtr<CurvoSensorII> s = CurvoSensorII::defaultCharacterization();
    ASSERT_EQ(6, s->getNumberOfLenses());
    // Lens numbers by list position. Top Pane comes first but is number 2, and number 0 comes
    // last, so getLens(0) and getLensByIndex(0) return different lenses.
    unsigned const ids[] = {2, 1, 4, 3, 5, 0};
    char const *names[] = {"Top Pane   ", "Front Pane ", "Left Pane  ", "Back Pane  ", "Bottom Pane", "Right Pane "};
    for (int i = 0; i < 6; ++i) {
        CurvoLensII const *lens = dynamic_cast<CurvoLensII const *>(s->getLensByIndex(i));
        ASSERT_NE(nullptr, lens);
        EXPECT_EQ(ids[i], lens->getLensNumber());
        EXPECT_EQ(ids[i], s->getLensID(i));
        EXPECT_EQ(6 - i, lens->getDrawOrder());
        EXPECT_STREQ(names[i], lens->getLensInformation().cameraID);
        EXPECT_EQ(6u, lens->getLensCount());
    }
    EXPECT_STREQ("Right Pane ", dynamic_cast<CurvoLensII const *>(s->getLens(0))->getLensInformation().cameraID);
    EXPECT_EQ(1216, s->getLens(2)->getLensImageWidth());
    EXPECT_EQ(1212, s->getLens(1)->getLensImageWidth());
    // A position past the end yields 0, which is also the number of Right Pane. The result cannot
    // tell the two apart, so callers must check the position first.
    EXPECT_EQ(0u, s->getLensID(6));

    RCPtr<Sensor> cubic = Sensor::defaultCubic();
    RCPtr<Sensor> other = Sensor::defaultCubic();
    EXPECT_NE(cubic.get(), other.get());  // built anew at every call
    EXPECT_TRUE(dynamic_cast<CurvoSensorII const &>(*cubic) == *s);
}

TEST(CurvoSensorIIText, FullLayoutVersionsAndFields)
{
    std::string const short32 = DropFields(kLensII, 2) + "";  // the trailing comma then one value gone
    std::string longName = kLensII;
    longName.replace(longName.find("Probe Lens "), 11, "A Name Of Twenty Chars");
    struct Case
    {
        char const *name;
        std::string text;
        std::string message;  // empty: accepted
    } const cases[] = {
        {"accepted", FullII("0.0", kLensII, 1), ""},
        {"other version", FullII("0.1", kLensII, 1), "Wrong csv file version: "},
        {"long version", FullII(std::string(100, '0'), kLensII, 1), "Wrong csv file version: "},
        {"32 values", FullII("0.0", short32, 1), "bad format in csv file "},
        {"missing lens", FullII("0.0", kLensII, 2), "bad format in csv file "},
        {"no final newline", FullII("0.0", kLensII.substr(0, kLensII.size() - 1), 1), "bad format in csv file "},
        {"first line only", "CurvoIISensor,\n", "bad format in csv file "},
        {"no newline", "CurvoIISensor", "bad format in csv file "},
    };
    for (Case const &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.message.empty())
            EXPECT_EQ(1, CurvoSensorII(c.text.c_str(), false).getNumberOfLenses());
        else
            EXPECT_EQ(c.message, MessageOf([&] { CurvoSensorII(c.text.c_str(), false); }));
    }
    // The version text reaches the comparison with its trailing blanks: "0.0 " is another version.
    EXPECT_EQ("Wrong csv file version: ",
              MessageOf([] { CurvoSensorII("CurvoIISensor\nsensor1,0.0 ,d,0,\ncols\n", false); }));

    // Too long a name is no error: it is cut to its first 15 characters.
    CurvoSensorII cut(FullII("0.0", longName, 1).c_str(), false);
    EXPECT_STREQ("A Name Of Twent",
                 dynamic_cast<CurvoLensII const *>(cut.getLensByIndex(0))->getLensInformation().cameraID);

    std::string const path = TempPath("curvo2.csv");
    {
        std::ofstream(path) << FullII("0.1", kLensII, 1);
    }
    // For a file the version message ends with the path; for a text, as in the table above,
    // nothing follows the colon.
    EXPECT_EQ("Wrong csv file version: " + path, MessageOf([&] { CurvoSensorII(path.c_str(), true); }));
    {
        std::ofstream(path) << FullII("0.0", kLensII, 1);
    }
    EXPECT_EQ(1, CurvoSensorII(path.c_str(), true).getNumberOfLenses());
    std::remove(path.c_str());
    EXPECT_EQ("Cannot open file: " + path + ": No such file or directory",
              MessageOf([&] { CurvoSensorII(path.c_str(), true); }));
}

TEST(CurvoSensorIIText, CompactLayout)
{
    std::string const compact = "sensor1,0.1,date,1,\n" + kLensII;
    RCPtr<CurvoSensorII> s = CurvoSensorII::fromBuffer(compact.c_str());  // the version is not compared
    ASSERT_EQ(1, s->getNumberOfLenses());
    EXPECT_EQ(1u, s->getLensByIndex(0)->getLensCount());
    EXPECT_EQ(5, s->getLensByIndex(0)->getDrawOrder());
    // The last line may lack its newline here, which the text constructor refuses for the full
    // layout.
    EXPECT_EQ(1, CurvoSensorII::fromBuffer(("sensor1,0.1,date,1,\n" + kLensII.substr(0, kLensII.size() - 1)).c_str())
                     ->getNumberOfLenses());
    EXPECT_EQ("bad format in csv buffer",
              MessageOf([&] { CurvoSensorII::fromBuffer(("sensor1,0.1,date,2,\n" + kLensII).c_str()); }));
    EXPECT_EQ("bad format in csv buffer", MessageOf([&] {
                  CurvoSensorII::fromBuffer(("sensor1,0.1,date,1,\n" + DropFields(kLensII, 2)).c_str());
              }));
    EXPECT_EQ("bad format in csv buffer", MessageOf([] { CurvoSensorII::fromBuffer(""); }));
    EXPECT_EQ("Cannot create sensor", MessageOf([] { CurvoSensorII::fromBuffer(nullptr); }));
}

TEST(CurvoSensorIIText, DefaultCharacterizationSensorLine)
{
    // "sensor1,0.0, 2006-06-27 12:32:12.000,6," and 28 further commas, then the six lens lines.
    std::string const text = CurvoSensorII::defaultCharacterizationText();
    // The built-in text is in the compact layout, so the sensor line comes first, with no tag line
    // before it. fromBuffer reads past the padding commas.
    std::string const line = text.substr(0, text.find('\n'));
    EXPECT_EQ(line, "sensor1,0.0, 2006-06-27 12:32:12.000,6," + std::string(28, ','));
    EXPECT_EQ(6, CurvoSensorII::fromBuffer(text.c_str())->getNumberOfLenses());
}

TEST(CurvoSensorIIText, ContainingLensAndTiles)
{
    SphericalVector const ahead(RadianAngle(0.0f), RadianAngle(0.0f));
    // Builds a sensor whose lenses share one extent and differ in number, draw order and flags, so
    // the choice between them rests on the last two.
    auto withOrders = [](std::vector<std::pair<int, int>> const &ordersAndPtz) {
        std::string text = "s,0.0,d," + std::to_string(ordersAndPtz.size()) + ",\n";
        int id = 0;
        for (auto const &op : ordersAndPtz) {
            std::string line = kLensII;
            line.replace(0, 1, std::to_string(id++));
            // Searching from the end finds the draw order and the flags, not a like sequence
            // earlier in the line.
            line.replace(line.rfind(",5,0,"), 5, "," + std::to_string(op.first) + "," + std::to_string(op.second) + ",");
            text += line;
        }
        return CurvoSensorII::fromBuffer(text.c_str());
    };
    RCPtr<CurvoSensorII> two = withOrders({{2, 0}, {5, 0}, {3, 0}});
    ASSERT_TRUE(two->getLensByIndex(1)->isContained(ahead));
    boost::shared_ptr<CurvoLensII> best = two->containingLens(ahead);
    ASSERT_TRUE(best);
    EXPECT_EQ(1u, best->getLensNumber());  // draw order 5
    EXPECT_FALSE(withOrders({{0, 0}})->containingLens(ahead));  // draw order 0 is never chosen
    // The pan-tilt-zoom lens has the higher draw order, 9 against 2, and would win if it were
    // considered.
    RCPtr<CurvoSensorII> ptz = withOrders({{2, 0}, {9, 1}});
    ASSERT_TRUE(ptz->containingLens(ahead));
    EXPECT_EQ(0u, ptz->containingLens(ahead)->getLensNumber());  // pan-tilt-zoom lenses never

    RCPtr<CurvoSensorII> s = CurvoSensorII::defaultCharacterization();
    std::vector<DisplayPolygon> tiles, direct;
    EXPECT_FALSE(s->GenerateTiles(static_cast<LensIdType>(7), eDefisheyeProjection, 0, tiles));
    // Unlike the first model, this one does not treat a rectilinear request as a special case:
    // result and tile count equal those of the lens called directly.
    bool const lensResult = s->getLens(1)->generateTiles(direct);
    EXPECT_EQ(lensResult, s->GenerateTiles(eFrontLens, eRectilinearProjection, 0, tiles));
    EXPECT_EQ(direct.size(), tiles.size());
}

// ---- the factory ---------------------------------------------------------------------------

TEST(SensorFactory, ChoosesByTheFirstField)
{
    std::string const first = FirstModel(kLensLine, 1);
    Sensor *a = SensorFactory::createSensor(first.c_str());
    ASSERT_NE(nullptr, dynamic_cast<CurvoSensor *>(a));
    EXPECT_EQ(1, a->getNumberOfLenses());
    RCPtr<Sensor> holdA = RCPtr<Sensor>::share(a);

    std::string const second = FullII("0.0", kLensII, 1);
    Sensor *b = SensorFactory::createSensor(second.c_str());
    ASSERT_NE(nullptr, dynamic_cast<CurvoSensorII *>(b));
    RCPtr<Sensor> holdB = RCPtr<Sensor>::share(b);

    // The first field must match exactly. A trailing blank, an extra letter or other capitals give
    // null, as do an empty field and the compact layout, whose first field is sensor1.
    for (char const *text : {CurvoSensorII::defaultCharacterizationText(), "", ",sensor id", "sensor id ,x\n",
                             "CurvoIISensorX,", "curvoiisensor,"})
        EXPECT_EQ(nullptr, SensorFactory::createSensor(text)) << text;
    EXPECT_EQ(nullptr, SensorFactory::createSensor(nullptr));
    // Once the first field is recognised, errors in the rest are thrown by that model's
    // constructor; null is the answer when no model was selected.
    EXPECT_EQ("bad format in csv file ", MessageOf([] { SensorFactory::createSensor("sensor id,\n0,1\nbad\n"); }));
    EXPECT_EQ("Wrong csv file version: ",
              MessageOf([] { SensorFactory::createSensor("CurvoIISensor,\nsensor1,9.9,d,0,\nc\n"); }));
    EXPECT_EQ(nullptr, SensorFactory::createSensor(std::string(5000, 'x').c_str()));
}

// Uses a small cap straight ahead that lies inside lens 1, so the coverage results can be worked
// out from the cap's area and that one lens.
TEST(CurvoSensorCoverage, AreasCountsScaleAndText)
{
    RCPtr<CurvoSensor> cube = CurvoSensor::idealCubic(1216, 2.5f);
    SphericalVector const ahead(RadianAngle(0.0f), RadianAngle(0.0f));
    EXPECT_TRUE(cube->isContained(ahead, false));
    EXPECT_TRUE(cube->isContained(SphericalVector(RadianAngle(1.5f), RadianAngle(0.3f)), true));
    SphericalPolygon const cap(ahead, RadianAngle(0.2f), RadianAngle(0.2f));
    float const area = cap.sphericalArea().steradians();
    EXPECT_NEAR(area, cube->getIntersectingArea(cap, false), area * 1e-3);
    float const count = cube->getPixelCount(cap);
    EXPECT_NEAR(area * cube->getLens(1)->getPixelDensity(), count, count * 1e-3);
    EXPECT_FLOAT_EQ(cube->getLens(1)->getPixelDensity(), cube->getPixelDensity(cap));
    // The target is 4 pixels above the present count, inside the tolerance of 5, so the search
    // returns exactly 1.
    EXPECT_EQ(1.0f, cube->scaleFactor(count + 4, cap));  // within 5 at scale 1: no step
    // Doubling the pixels needs a larger cap. The factor is checked by its effect, scaling the cap
    // and counting again, and not against a fixed value.
    float const s = cube->scaleFactor(count * 2, cap);
    EXPECT_NEAR(count * 2, cube->getPixelCount(SphericalPolygon(cap, s)), 5);
    EXPECT_GT(s, 1.0f);

    CurvoSensor empty;
    EXPECT_EQ(0, empty.sensorStartingPoint().latitude().radians());
    EXPECT_FALSE(empty.isContained(ahead, false));
    EXPECT_TRUE(std::isnan(empty.getPixelDensity(cap)));  // no covered area: 0 / 0
    std::ostringstream text;
    text << empty;
    EXPECT_EQ("Sensor\nNumberOfVerticalSlicings:   1\nNumberOfHorizontalSlicings: 1\nBitsPerPixel:               8\n"
              "CurvoSensor\n<No Lenses>\n",
              text.str());
    std::ostringstream second;
    second << CurvoSensorII();
    EXPECT_NE(std::string::npos, second.str().find("CurvoSensorII\n<No Lenses>\n"));
}

// Both models answer the coverage questions from their own lens list: a pan-tilt-zoom lens is
// left out where asked and counted otherwise.
TEST(CurvoSensorCoverage, BothModelsSkipPanTiltZoomLensesWhereAsked)
{
    std::string ptzII = kLensII;
    ptzII.replace(ptzII.rfind(",5,0,"), 5, ",5,1,");
    // share has to keep the object alive by itself, as the pointer returned by fromBuffer is a
    // temporary that is gone before the loop starts.
    RCPtr<Sensor> const sensors[] = {
        RCPtr<Sensor>::share(CurvoSensor::fromBuffer(FirstModel(kLensLine, 1).c_str()).get()),
        RCPtr<Sensor>::share(CurvoSensorII::fromBuffer(("s,0.0,d,1,\n" + ptzII).c_str()).get())};
    SphericalVector const ahead(RadianAngle(0.0f), RadianAngle(0.0f));
    SphericalPolygon const cap(ahead, RadianAngle(0.2f), RadianAngle(0.2f));
    float const area = cap.sphericalArea().steradians();
    for (RCPtr<Sensor> const &s : sensors) {
        ASSERT_EQ(1, s->getNumberOfLenses());
        Lens const *lens = s->getLensByIndex(0);
        ASSERT_TRUE(lens && lens->isPTZ());
        // The one lens is at position 0, so 1 is past the end. Lookup by number uses 3 or 7 and
        // finds nothing one above it.
        EXPECT_EQ(nullptr, s->getLensByIndex(1));
        EXPECT_EQ(lens, s->getLens(static_cast<int>(lens->getLensNumber())));
        EXPECT_EQ(nullptr, s->getLens(static_cast<int>(lens->getLensNumber()) + 1));
        EXPECT_TRUE(s->isContained(ahead, false));
        // true leaves out pan-tilt-zoom lenses, and the single lens is one, so nothing covers the
        // direction and the area below is 0.
        EXPECT_FALSE(s->isContained(ahead, true));
        EXPECT_NEAR(area, s->getIntersectingArea(cap, false), area * 1e-3);
        EXPECT_EQ(0.0f, s->getIntersectingArea(cap, true));
        EXPECT_FLOAT_EQ(lens->getPixelDensity(), s->getPixelDensity(cap));
    }
}
