/*
 * Checks how a projection geometry fills itself from a sensor, how dewarping style strings map to
 * projection types, and how an interactivity sample keeps its times and figure. The geometry's
 * constructor asks the test sensor for tiles, and the sensor notes the arguments and answers with
 * a tile count derived from the steps. The tests then read both sides: what the sensor was asked
 * and what the geometry reports.
 */
#include "playback/ProjectionGeometry.h"
#include "playback/RCInteractivitySample.h"

#include "geometry/Angle.h"
#include "lens/CurvoLens.h"
#include "tests/support/LensListSensor.h"

#include <gtest/gtest.h>

#include <boost/intrusive_ptr.hpp>
#include <boost/shared_ptr.hpp>

namespace {

using namespace local;

// A sensor of given lenses that records what it is asked for tiles.
class RecordingSensor : public testsupport::LensListSensor
{
public:
    explicit RecordingSensor(std::vector<boost::shared_ptr<Lens>> l) : LensListSensor(std::move(l)) {}
    bool GenerateTiles(LensIdType lens, ProjectionType type, unsigned long steps,
                       std::vector<DisplayPolygon> &tiles) const override
    {
        askedLens = lens;
        askedType = type;
        askedSteps = steps;
        // The count depends on the steps, so a geometry's polygon total shows that these tiles
        // reached it: 10 steps give 3, 8 steps give 1.
        tiles.resize(steps % 7);
        return false;  // not looked at
    }

    // Mutable because GenerateTiles is const; -1 means not asked yet.
    mutable int askedLens = -1;
    mutable int askedType = -1;
    mutable unsigned long askedSteps = 0;
};

boost::shared_ptr<Lens> LensOf(unsigned number, float width, float height, unsigned char drawOrder)
{
    SphericalVector const axis;
    return boost::shared_ptr<Lens>(new CurvoLens(number, 6, width, height, 0.885f, 0, 0, 0, 0, 0, axis,
                                                 SphericalPolygon(axis, RadianAngle(1.0f), 1.0f), drawOrder, false,
                                                 false, false));
}

TEST(ProjectionGeometry, KnownAndUnknownLenses)
{
    // The raw pointer is kept beside the counted one to read the recorded arguments; it is valid
    // only while a counted reference lives.
    auto *sensor = new RecordingSensor({LensOf(2, 1023.9f, 768.2f, 5)});
    RCPtr<Sensor> calibration = RCPtr<Sensor>::share(sensor);

    // Passing false makes the pointer take over the reference that new created instead of adding
    // one.
    boost::intrusive_ptr<ProjectionGeometry> known(
        new ProjectionGeometry(2, eRectilinearProjection, calibration, 10), false);
    EXPECT_EQ(2, sensor->askedLens);
    EXPECT_EQ(eRectilinearProjection, sensor->askedType);
    EXPECT_EQ(10u, sensor->askedSteps);
    EXPECT_EQ(3u, known->getNumberOfPolygons());
    EXPECT_EQ(0u, known->getNumberOfBoundingPolygons());
    EXPECT_EQ(5u, known->getDrawOrder());
    EXPECT_EQ(1023u, known->getImageWidth()) << "truncated toward zero";
    EXPECT_EQ(768u, known->getImageHeight());
    // Resizing through this pointer changes the geometry's own list, so the count follows.
    known->getBoundingPolygonDataPtr()->resize(2);
    EXPECT_EQ(2u, known->getNumberOfBoundingPolygons());

    // Lens 4 is not in the sensor's list, so draw order and size fall back to 0 and 1216 x 1216.
    // The tiles are still requested, and 8 steps yield one.
    boost::intrusive_ptr<ProjectionGeometry> unknown(
        new ProjectionGeometry(4, eUnknownProjection, calibration, 8), false);
    EXPECT_EQ(eUnknownProjection, sensor->askedType) << "99 goes to the sensor unchanged";
    EXPECT_EQ(0u, unknown->getDrawOrder());
    EXPECT_EQ(1216u, unknown->getImageWidth());
    EXPECT_EQ(1216u, unknown->getImageHeight());
    EXPECT_EQ(1u, unknown->getNumberOfPolygons());

    // With no sensor there is nobody to ask: the size falls back the same way and the polygon list
    // stays empty.
    boost::intrusive_ptr<ProjectionGeometry> none(new ProjectionGeometry(0, eDefisheyeProjection, RCPtr<Sensor>(), 8),
                                                  false);
    EXPECT_EQ(1216u, none->getImageWidth());
    EXPECT_EQ(0u, none->getNumberOfPolygons());

    ZEB::IPtr<ZEB::IUnknown> out;
    // The result is an error pointer, so false means success: the geometry offers IUnknown but
    // refuses ISample.
    EXPECT_FALSE(known->QueryInterface(ZEB::IID_IUnknown, &out));
    EXPECT_TRUE(known->QueryInterface(ZEB::IID_ISample, &out));
}

TEST(ProjectionGeometry, DewarpingStyles)
{
    // Only an exact match counts: a different case, a trailing space, an empty string or null all
    // give the unknown projection.
    struct Case
    {
        char const *style;
        ProjectionType type;
    } const cases[] = {
        {"DeFisheye90", eDefisheyeProjection}, {"Rectilinear", eRectilinearProjection},
        {"rectilinear", eUnknownProjection},   {"DeFisheye90 ", eUnknownProjection},
        {"", eUnknownProjection},              {nullptr, eUnknownProjection},
    };
    for (Case const &c : cases)
        EXPECT_EQ(c.type, ProjectionGeometry::TranslateDewarpingStyle(c.style)) << (c.style ? c.style : "(null)");
}

TEST(RCInteractivitySample, TimesAndTheFigure)
{
    CInteractivity figure;
    figure.SetType(CInteractivity::eTextAnnotation);
    auto *copied = new RCInteractivitySample(1000, 2000, figure);
    EXPECT_EQ(0u, copied->GetSampleSize());
    EXPECT_EQ(1000u, copied->GetStartTime());
    EXPECT_EQ(2000u, copied->GetEndTime());
    EXPECT_EQ(CInteractivity::eTextAnnotation, copied->GetType());
    EXPECT_EQ(figure.GetID(), copied->GetID());
    ZEB::IPtr<ZEB::IUnknown> out;
    EXPECT_FALSE(copied->QueryInterface(ZEB::IID_ISample, &out));
    EXPECT_EQ(copied->GetISample(), out.get());
    // Lets go of the queried interface before the sample's own reference is released.
    out.reset();
    copied->Release();

    // Start and end coordinates differ in each number, so the centre y of 21 read below can only
    // come from the end one.
    auto *made = new RCInteractivitySample(
        5, 6, CInteractivity::eMark, figure.GetID(), CInteractivity::eSpherical, CInteractivity::eEllipse,
        figure.GetColor(), CInteractivity::CCoord(10, 20, 30, 40, 0), CInteractivity::CCoord(11, 21, 31, 41, 1),
        figure.GetLineWidth(), figure.GetID(), figure.GetID(), true, true, false, "label", figure.GetTextSize());
    EXPECT_EQ(5u, made->GetStartTime());
    EXPECT_EQ(6u, made->GetEndTime());
    EXPECT_EQ(CInteractivity::eEllipse, made->GetFigureType());
    EXPECT_EQ(21.0f, made->GetEndCoord().GetCenterY());
    made->Release();
}

}  // namespace
