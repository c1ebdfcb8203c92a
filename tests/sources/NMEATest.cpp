// "$GPRMC" sentences: the parser over a table of sentences (each checksum recomputed here by an
// independent XOR), the setters' ranges, and Build output parsed back.
#include "sources/NMEA.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

// The checksum of the text between '$' and '*', computed here without the class.
std::string WithChecksum(std::string const &body)
{
    unsigned x = 0;
    // Starts at 1 to skip the dollar sign; the body passed in ends before the star, so the rest of
    // it counts, commas included.
    for (std::size_t i = 1; i < body.size(); ++i)
        x ^= static_cast<unsigned char>(body[i]);
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X", x & 0xFFu);
    return body + "*" + hex;
}

std::string Built(SM_GPRMC_Sentence &s)
{
    // Build hands back an array the caller owns; the array form of unique_ptr frees it with
    // delete[] once the text is copied into the string.
    std::unique_ptr<char[]> text(s.Build());
    return text.get();
}

const std::string kExample = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W";

}  // namespace

TEST(NMEA, ChecksumIsTheXorBetweenDollarAndStar)
{
    // A single character after the dollar gives 0, not that character's code. With two, 'G' ^ 'P'
    // is 0x47 ^ 0x50 = 0x17. In the third text the star ends the sum, so the result is 0x17 ^ 0x41
    // = 0x56.
    EXPECT_EQ(SM_NMEA0183_Sentence::Checksum("$G"), 0);
    EXPECT_EQ(SM_NMEA0183_Sentence::Checksum("$GP"), 'G' ^ 'P');
    EXPECT_EQ(SM_NMEA0183_Sentence::Checksum("$GPA*7F"), 'G' ^ 'P' ^ 'A');
    std::string s = WithChecksum(kExample);
    EXPECT_EQ(SM_NMEA0183_Sentence::Checksum(s.c_str()), std::stoul(s.substr(s.size() - 2), nullptr, 16));
}

TEST(NMEA, TheExampleSentenceParsesWithEveryField)
{
    SM_GPRMC_Sentence s(WithChecksum(kExample).c_str());
    ASSERT_TRUE(s.IsValid());
    EXPECT_TRUE(s.AllFieldsPresent());
    int h = 0, m = 0;
    double sec = 0, lat = 0, lon = 0, speed = 0, course = 0, var = 0;
    ASSERT_TRUE(s.GetTime(h, m, sec));
    EXPECT_EQ(h, 12);
    EXPECT_EQ(m, 35);
    EXPECT_DOUBLE_EQ(sec, 19.0);
    ASSERT_TRUE(s.GetLatitude(lat));
    // 4807.038 is degrees and minutes run together: 48 + 7.038 / 60 = 48.1173.
    EXPECT_NEAR(lat, 48.1173, 1e-9);
    ASSERT_TRUE(s.GetLongitude(lon));
    EXPECT_NEAR(lon, 11.516667, 1e-6);
    ASSERT_TRUE(s.GetSpeed(speed));
    EXPECT_DOUBLE_EQ(speed, 22.4);
    ASSERT_TRUE(s.GetCourse(course));
    EXPECT_DOUBLE_EQ(course, 84.4);
    ASSERT_TRUE(s.GetMagneticVariation(var));
    // West counts as negative, so 003.1,W reads back as -3.1.
    EXPECT_DOUBLE_EQ(var, -3.1);
    int d = 0, mo = 0, y = 0;
    ASSERT_TRUE(s.GetDate(d, mo, y));
    EXPECT_EQ(d * 10000 + mo * 100 + y, 230394);
}

TEST(NMEA, SentencesAndTheirValidity)
{
    struct Case {
        std::string text;
        bool valid;
        // Kept apart from valid because a bad field need not sink the sentence: latitude 99 or
        // hemisphere X leaves the latitude unset while IsValid stays true.
        bool latitudeSet;
        char const *why;
    } const cases[] = {
        {WithChecksum(kExample), true, true, "the example"},
        {kExample + "*00", false, false, "wrong checksum"},
        {kExample, false, false, "no checksum part"},
        {WithChecksum("$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,,"), false, false,
         "empty last field before the star"},
        {WithChecksum(kExample + ",A"), true, true, "an extra mode field"},
        {WithChecksum("$GPRMC,123519,V,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W"), true, true,
         "status V: valid, not active"},
        {WithChecksum("$GPRMC,123519,,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W"), false, false,
         "empty status"},
        {WithChecksum("$GPRMC,123519,X,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W"), false, false,
         "unknown status"},
        {WithChecksum("$GPXYZ,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W"), true, true,
         "another identifier, same layout"},
        {WithChecksum("$GPRMC,123519,A,9907.038,N,01131.000,E,022.4,084.4,230394,003.1,W"), true, false,
         "latitude 99 degrees"},
        {WithChecksum("$GPRMC,123519,A,4807.038,X,01131.000,E,022.4,084.4,230394,003.1,W"), true, false,
         "hemisphere X"},
        {"", false, false, "empty text"},
        {"$GPRMC", false, false, "no comma"},
        {"$GPRMC,", false, false, "nothing after the comma"},
        {"$GPRMC,1*", false, false, "truncated"},
    };
    for (Case const &c : cases) {
        SM_GPRMC_Sentence s(c.text.c_str());
        EXPECT_EQ(s.IsValid(), c.valid) << c.why;
        double lat = 0;
        EXPECT_EQ(s.GetLatitude(lat), c.latitudeSet) << c.why;
        // Parsing again into the same object must give the constructor's verdict, so nothing left
        // from the first pass may count.
        EXPECT_EQ(s.Parse(c.text.c_str()), c.valid) << c.why;
    }
    SM_GPRMC_Sentence v(WithChecksum("$GPRMC,123519,V,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W").c_str());
    bool active = true;
    ASSERT_TRUE(v.GetStatus(active));
    EXPECT_FALSE(active);
}

TEST(NMEA, SetterRanges)
{
    SM_GPRMC_Sentence s;
    // Hour 24, minute 60 and second 60 are still accepted: the limits include their upper ends.
    EXPECT_TRUE(s.SetTime(24, 60, 60.0));
    EXPECT_FALSE(s.SetTime(25, 0, 0.0));
    EXPECT_FALSE(s.SetTime(1, 1, -0.5));
    // 0.0 / 0.0 is NaN, which compares false with both limits, so a check written as "below 0 or
    // above 60" would let it in.
    EXPECT_FALSE(s.SetTime(1, 1, 0.0 / 0.0));
    int h = 0, m = 0;
    double sec = 0;
    // The first SetTime succeeded, yet no time is left: a refused set also drops the value stored
    // before.
    EXPECT_FALSE(s.GetTime(h, m, sec));
    EXPECT_TRUE(s.SetLatitude(90, 0, 'S'));
    EXPECT_FALSE(s.SetLatitude(91, 0, 'N'));
    EXPECT_TRUE(s.SetLongitude(180, 0, 'W'));
    EXPECT_FALSE(s.SetLongitude(10, 0, 'N'));
    EXPECT_TRUE(s.SetSpeed(999.99));
    EXPECT_FALSE(s.SetSpeed(1000));
    EXPECT_TRUE(s.SetCourse(0));
    EXPECT_FALSE(s.SetCourse(360));
    EXPECT_TRUE(s.SetDate(31, 12, 99));
    EXPECT_FALSE(s.SetDate(0, 12, 99));
    EXPECT_FALSE(s.SetDate(1, 13, 99));
    EXPECT_FALSE(s.SetDate(1, 1, 100));
    EXPECT_TRUE(s.SetMagneticVariation(180, 'E'));
    EXPECT_FALSE(s.SetMagneticVariation(181, 'E'));
    EXPECT_FALSE(s.SetMagneticVariation(1, 'N'));
    EXPECT_TRUE(s.SetStatus('A'));
    EXPECT_FALSE(s.SetStatus('U'));
}

TEST(NMEA, BuildGivesTheExampleAndParsesBack)
{
    SM_GPRMC_Sentence fresh;
    // With nothing set, status V and eleven commas remain. The letters of GPRMC XOR to 0x4B, V
    // makes that 0x1D, and the odd number of commas leaves one 0x2C, giving 0x31.
    EXPECT_EQ(Built(fresh), "$GPRMC,,V,,,,,,,,,*31\r\n");
    EXPECT_EQ(Built(fresh), WithChecksum("$GPRMC,,V,,,,,,,,,") + "\r\n");

    SM_GPRMC_Sentence s;
    ASSERT_TRUE(s.SetTime(12, 35, 19));
    ASSERT_TRUE(s.SetStatus('A'));
    ASSERT_TRUE(s.SetLatitude(48, 7.038, 'N'));
    ASSERT_TRUE(s.SetLongitude(11, 31.0, 'E'));
    ASSERT_TRUE(s.SetSpeed(22.4));
    ASSERT_TRUE(s.SetCourse(84.4));
    ASSERT_TRUE(s.SetDate(23, 3, 94));
    ASSERT_TRUE(s.SetMagneticVariation(3.1, 'W'));
    std::string text = Built(s);
    // Build has its own number layout: two decimals for seconds, four for minutes, three digits
    // for longitude degrees. The text and checksum therefore differ from the example sentence
    // although the values are the same.
    EXPECT_EQ(text, "$GPRMC,123519.00,A,4807.0380,N,01131.0000,E,22.40,84.40,230394,3.1,W*44\r\n");
    EXPECT_EQ(text, WithChecksum("$GPRMC,123519.00,A,4807.0380,N,01131.0000,E,22.40,84.40,230394,3.1,W") + "\r\n");

    // The parser has to accept the CR LF that Build appends after the checksum.
    SM_GPRMC_Sentence back(text.c_str());
    ASSERT_TRUE(back.IsValid());
    double lat = 0, lon = 0, var = 0;
    ASSERT_TRUE(back.GetLatitude(lat));
    EXPECT_NEAR(lat, 48 + 7.038 / 60, 1e-9);
    ASSERT_TRUE(back.GetLongitude(lon));
    EXPECT_NEAR(lon, 11 + 31.0 / 60, 1e-9);
    ASSERT_TRUE(back.GetMagneticVariation(var));
    EXPECT_DOUBLE_EQ(var, -3.1);

    // Without a variation the last field before the star is empty: not valid.
    SM_GPRMC_Sentence noVar;
    noVar.SetStatus('A');
    noVar.SetLatitude(48, 7.038, 'N');
    // Build's own output is not always accepted back: the missing variation leaves a comma right
    // before the star, the same shape the table above rejects.
    SM_GPRMC_Sentence parsed(Built(noVar).c_str());
    EXPECT_FALSE(parsed.IsValid());
}
