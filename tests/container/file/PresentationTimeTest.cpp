/*
 * Checks the conversion between a time in milliseconds and its hours:minutes:seconds text, first
 * in each direction and then as a round trip. The largest 32-bit value is reserved for "no time":
 * it formats to a fixed phrase, and text that cannot be parsed gives it back.
 */
#include "container/file/PresentationTime.h"

#include <gtest/gtest.h>

namespace {

uint32_t const kNone = 0xFFFFFFFFu;
uint32_t const k1h2m3250 = 3600000u + 2u * 60000u + 3250u;

TEST(PresentationTimeText, Formats)
{
    EXPECT_EQ(Vrix::FormatPresentationTimeString(0), "00:00:00.000");
    EXPECT_EQ(Vrix::FormatPresentationTimeString(k1h2m3250), "01:02:03.250");
    EXPECT_EQ(Vrix::FormatPresentationTimeString(100u * 3600000u), "100:00:00.000");
    // The largest valid time is 4294967294 ms: 1193 hours leave 167294 ms, which is 2 minutes and
    // 47.294 seconds. Hours simply grow past two digits.
    EXPECT_EQ(Vrix::FormatPresentationTimeString(0xFFFFFFFEu), "1193:02:47.294");
    EXPECT_EQ(Vrix::FormatPresentationTimeString(kNone), "INVALID PRESENTATION TIME");
}

TEST(PresentationTimeText, Parses)
{
    // Three fields are required, while spaces around them and text after them are ignored. Digits
    // beyond the millisecond are cut, so 1.9999 gives 1999.
    struct {
        const char *text;
        uint32_t ms;
    } const cases[] = {
        {"01:02:03.25", k1h2m3250},
        {"  01 : 02 : 03.25", k1h2m3250},
        {"1:2:3.25 and more", k1h2m3250},
        {"0:0:1.9999", 1999},
        {"0:0:0", 0},
        {"0:90:0", 90u * 60000u},  // fields are not limited to a clock's range
        {"+1:0:0", 3600000u},
        {"1193:02:47.294", 0xFFFFFFFEu},
        {"1:2", kNone},
        {"", kNone},
        {"INVALID PRESENTATION TIME", kNone},
        {"1:2:x", kNone},
        {"1 2:3", kNone},
        // Negative fields and times past the last valid one do not wrap into a valid time.
        {"-1:0:0", kNone},
        {"0:-1:0", kNone},
        {"0:0:-0.5", kNone},
        {"1193:02:47.295", kNone},
        {"2000:0:0", kNone},
        {"0:0:1e300", kNone},
        {"0:0:nan", kNone},
        {"99999999999999999999:0:0", kNone},
        {"0:0:inf", kNone},
    };
    for (auto const &c : cases)
        EXPECT_EQ(Vrix::PresentationTimeFromString(c.text), c.ms) << c.text;
}

TEST(PresentationTimeText, RoundTrips)
{
    for (uint32_t ms : {0u, 1u, 999u, 59999u, 3599999u, k1h2m3250, 0xFFFFFFFEu})
        EXPECT_EQ(Vrix::PresentationTimeFromString(Vrix::FormatPresentationTimeString(ms)), ms) << ms;
}

}  // namespace

namespace {

// Every millisecond text reads back as itself, although most decimal fractions are inexact.
TEST(PresentationTimeText, EveryMillisecondOfASecondReadsBack)
{
    // Simply cutting a fraction stored slightly too low could lose a millisecond, while plain
    // rounding would turn the 1.9999 above into 2000. The parser has to satisfy both tests.
    for (uint32_t ms = 0; ms < 1000; ++ms) {
        uint32_t const t = 3u * 3600000u + 59u * 60000u + 7000u + ms;
        ASSERT_EQ(Vrix::PresentationTimeFromString(Vrix::FormatPresentationTimeString(t)), t) << ms;
    }
}

}  // namespace
