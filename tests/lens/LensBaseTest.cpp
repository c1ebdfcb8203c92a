/*
 * Tests what the lens models share, using CurvoLens as the concrete class: CCD and image point
 * conversion, focal distance, base equality and the opening part of the text dump. It also covers
 * the helpers around the lenses, namely the enum names, the trace stream that feeds CLogger, and
 * the exception that reports itself when constructed.
 */
#include "core/Logger.h"
#include "lens/CameraEnums.h"
#include "lens/CTraceStream.h"
#include "lens/CurvoLens.h"
#include "lens/LensException.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

using namespace local;

TEST(Lens, PointConversionsUseTheShorterSide)
{
    // Both coordinates are divided by the shorter side, so that side ends at 1: for 800 x 600 the
    // far corner is (800 / 600, 600 / 600) = (1.333, 1).
    struct Case
    {
        float w, h, x, y, ix, iy;
    } const cases[] = {
        {800, 600, 800, 600, 800.f / 600, 1},
        {600, 800, 600, 800, 1, 800.f / 600},
        {500, 500, 250, 500, 0.5f, 1},
    };
    for (Case const &c : cases) {
        CurvoLens lens;
        lens.setLensImageWidth(c.w);
        lens.setLensImageHeight(c.h);
        ImagePoint const p = lens.CCDToImage(CCDPoint(c.x, c.y));
        EXPECT_FLOAT_EQ(p.x(), c.ix);
        EXPECT_FLOAT_EQ(p.y(), c.iy);
        CCDPoint const back = lens.ImageToCCD(p);
        EXPECT_FLOAT_EQ(back.x(), c.x);
        EXPECT_FLOAT_EQ(back.y(), c.y);
    }
}

TEST(Lens, FocalDistanceOffsetsAndBaseEquality)
{
    CurvoLens a;
    a.setLensImageWidth(800);
    a.setFisheyeCorrection(0.885f);
    // Sigma times half the width: 0.885 * 800 / 2 = 354.
    EXPECT_FLOAT_EQ(a.getFocalDistance(), 354.0f);

    a.setOpticalAxisXOffset(1);
    a.setOpticalAxisYOffset(2);
    // Setting x a second time must replace the first value and leave y alone.
    a.setOpticalAxisXOffset(3);
    EXPECT_EQ(a.getOpticalAxisXOffset(), 3.0f);
    EXPECT_EQ(a.getOpticalAxisYOffset(), 2.0f);

    CurvoLens b(a);
    EXPECT_TRUE(a.objectEqual(b));
    b.setDrawOrder(1);
    EXPECT_FALSE(a.objectEqual(b));
    CurvoLens c(a), d(a);
    // Fields are compared as floats, not as bytes: 0.0f equals -0.0f although their bits differ,
    // and a NaN makes a lens unequal even to itself, so there is no shortcut for identical
    // objects.
    c.setLensBank(0.0f);
    d.setLensBank(-0.0f);
    EXPECT_TRUE(c.objectEqual(d));
    c.setLensBank(std::nanf(""));
    EXPECT_FALSE(c.objectEqual(c));
}

TEST(Lens, EnumNames)
{
    EXPECT_STREQ(EnumToName(eRightLens), "eRightLens");
    EXPECT_STREQ(EnumToName(static_cast<LensIdType>(6)), "<unknown LensIdType>");
    EXPECT_STREQ(EnumToName(eCurvoIICam), "eCurvoIICam");
    EXPECT_STREQ(EnumToName(static_cast<tagCamTypeId>(6)), "<unknown CamTypeIdType>");
    EXPECT_STREQ(EnumToName(static_cast<tagCamTypeId>(-1)), "<unknown CamTypeIdType>");
    EXPECT_STREQ(EnumToName(eGray), "eGray");
    EXPECT_STREQ(EnumToName(static_cast<tagColorPlaneIdType>(6)), "<unknown ColorPlaneIdType>");
    // A plane id is a byte of a recording: every value must be one of the type's.
    volatile int fromFile = 110;
    EXPECT_STREQ(EnumToName(static_cast<tagColorPlaneIdType>(fromFile)), "<unknown ColorPlaneIdType>");
    EXPECT_STREQ(EnumToName(eDodecGeom), "eDodecGeom");
    EXPECT_STREQ(EnumToName(static_cast<tagGeometryIdType>(3)), "<unknown GeometryIdType>");
    EXPECT_STREQ(EnumToName(eCurvoEnc), "eCurvoEnc");
    EXPECT_STREQ(EnumToName(static_cast<tagEnclosureTypeIdType>(5)), "<unknown EncosureIdType>");
}

TEST(Lens, TraceStreamHandsItsTextToTheTraceLogAndEmpties)
{
    std::string const path = testing::TempDir() + "lens_trace.log";
    // A log left by an earlier run could already contain the expected text and hide a failure.
    std::remove(path.c_str());
    CLogger::SetLogfile(path.c_str());
    CLogger::TraceOn(true);
    CLogger::SetTraceLevel(4);
    CTraceStream ts;
    ts << "lens " << 5 << " ready";
    // A message at the set level of 4 is still logged. trace also empties the stream, so the next
    // message does not repeat this one.
    ts.trace(4, "INFO: ");
    EXPECT_TRUE(ts.str().empty());
    ts << "second";
    ts.trace(0, nullptr);
    // The file is read back while the test still runs, so buffered text has to be written out
    // first.
    CLogger::Flush();
    CLogger::TraceOn(false);
    CLogger::SetLogfile("");
    std::ifstream in(path);
    std::string const text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("INFO: lens 5 ready"), std::string::npos) << text;
    EXPECT_NE(text.find("second"), std::string::npos) << text;
}

TEST(Lens, ExceptionAnnouncesItselfOnStandardError)
{
    // Capturing starts before the object exists because the constructor itself writes the line;
    // nothing is thrown here.
    testing::internal::CaptureStderr();
    LensException const e("Where.cpp", 12, "bad lens");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Lens exception in Where.cpp at 12: bad lens\n");
    EXPECT_EQ(e.getStackTrace().back().message, "bad lens");
}

TEST(Lens, BaseDumpOpensEveryModelDump)
{
    CurvoLens lens;
    std::ostringstream os;
    os << lens;
    // Cuts the dump where the model's own part begins. If that heading were absent, find would
    // return npos and the whole dump would be compared, which fails and shows the text.
    EXPECT_EQ(os.str().substr(0, os.str().find("CurvoLens\n")),
              "Lens\n"
              "LensNumber:                 6\n"
              "LensCount:                  6\n"
              "LensImageWidth:             1616\n"
              "LensImageHeight:            1216\n"
              "Sigma (FisheyeCorrection):  0\n"
              "Lambda (LensHeading):       0\n"
              "Rho (LensPitch):            0\n"
              "Beta (LensBank):            0\n"
              "opticalAxisOffset.x:        0\n"
              "opticalAxisOffset.y:        0\n"
              "drawOrder:                  0\n");
}
