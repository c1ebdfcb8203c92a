#include "core/TimeCode.h"

#include <ace/Time_Value.h>
#include <gtest/gtest.h>
#include <sys/time.h>

#include <limits>
#include <sstream>

using local::CTimeCode;
using local::CTimeCodeMsec;

namespace {

struct Pair {
    std::int32_t sec;
    std::int32_t usec;
};

void expectFields(CTimeCode const &tc, Pair p)
{
    EXPECT_EQ(tc.sec(), p.sec);
    EXPECT_EQ(tc.usec(), p.usec);
}

}  // namespace

TEST(TimeCode, ConstructionNormalises)
{
    struct Case {
        Pair in, out;
    } const cases[] = {
        {{0, 1500000}, {1, 500000}},
        {{2, -1}, {1, 999999}},
        {{0, -5}, {0, -5}},          // zero seconds keep negative microseconds
        {{1, -1000000}, {0, 0}},
        {{3, -1000000}, {2, 0}},     // borrows two, the carry gives one back
        {{4, -2500001}, {1, 499999}},
        {{7, 999999}, {7, 999999}},
        {{0, 0}, {0, 0}},
    };
    for (auto const &c : cases) {
        SCOPED_TRACE(testing::Message() << c.in.sec << "," << c.in.usec);
        expectFields(CTimeCode(static_cast<unsigned>(c.in.sec), static_cast<unsigned>(c.in.usec)), c.out);
        timeval tv{c.in.sec, c.in.usec};
        expectFields(CTimeCode(tv), c.out);
        expectFields(CTimeCode(ACE_Time_Value(c.in.sec, c.in.usec)), c.out);
    }
}

TEST(TimeCode, UnsignedArgumentsKeepTheirBits)
{
    expectFields(CTimeCode(0xFFFFFFFFu, 0), {-1, 0});
    expectFields(CTimeCode(0x80000000u, 0), {std::numeric_limits<std::int32_t>::min(), 0});
}

TEST(TimeCode, Arithmetic)
{
    struct Case {
        Pair a, b, sum, diff;
    } const cases[] = {
        {{5, 999999}, {0, 1}, {6, 0}, {5, 999998}},
        {{2, 0}, {0, 1}, {2, 1}, {1, 999999}},
        {{1, 500000}, {1, 700000}, {3, 200000}, {0, -200000}},
        {{10, 0}, {3, 250000}, {13, 250000}, {6, 750000}},
    };
    for (auto const &c : cases) {
        SCOPED_TRACE(testing::Message() << c.a.sec << "," << c.a.usec << " op " << c.b.sec << "," << c.b.usec);
        CTimeCode const a(c.a.sec, c.a.usec), b(c.b.sec, c.b.usec);
        expectFields(a + b, c.sum);
        expectFields(a - b, c.diff);
        CTimeCode x = a;
        x += b;
        expectFields(x, c.sum);
        expectFields(a, c.a);  // operands untouched
    }
}

TEST(TimeCode, MsecStaysOnWholeMilliseconds)
{
    CTimeCodeMsec m(CTimeCode(5, 999000));
    m += CTimeCode(0, 1500);
    expectFields(m, {6, 0});

    expectFields(CTimeCodeMsec(CTimeCode(1, 1999)), {1, 1000});
    timeval tv{3, 2500999};
    expectFields(CTimeCodeMsec(tv), {5, 500000});

    // Truncation toward zero on the negative side.
    CTimeCodeMsec n;
    n -= CTimeCode(0, 1999);
    expectFields(n, {0, -1000});

    // Copies of either kind keep the fields as they are.
    CTimeCodeMsec copy(m);
    expectFields(copy, {6, 0});
}

TEST(TimeCode, Ordering)
{
    CTimeCode const a(1, 5), b(1, 5), c(1, 4), d(2, 0), e(1, 999999);
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a != b);
    EXPECT_TRUE(c < a);
    EXPECT_TRUE(a >= c);
    EXPECT_TRUE(d > e);
    EXPECT_TRUE(e <= d);
    EXPECT_FALSE(d < e);
}

TEST(TimeCode, EndIsGreaterThanEverything)
{
    CTimeCode const end = CTimeCode::End();
    CTimeCode const others[] = {CTimeCode::Begin(), CTimeCode::zero, CTimeCode(0, -5),
                                CTimeCode(0x7FFFFFFFu, 999998), CTimeCode(0xFFFFFFFFu, 999999),
                                CTimeCode::Now(), CTimeCode::Now_hr()};
    for (auto const &o : others) {
        SCOPED_TRACE(testing::Message() << o);
        EXPECT_LT(o, end);
        EXPECT_GT(end, o);
    }
    EXPECT_EQ(end, CTimeCode::End());
    EXPECT_EQ(CTimeCode::Begin(), CTimeCode());
    EXPECT_EQ(CTimeCode::zero, CTimeCode(0, 0));
}

TEST(TimeCode, NumericForms)
{
    CTimeCode const t(2, 1500);
    EXPECT_DOUBLE_EQ(t.Milliseconds(), 2001.5);
    EXPECT_EQ(t.MillisecondsAsInt(), 2001u);
    EXPECT_EQ(t.MicrosecondsAsInt(), 2001500u);
    EXPECT_DOUBLE_EQ(t.Seconds(), 2.0015);

    // Both fields sign-extend.
    CTimeCode const neg(0, -5);
    EXPECT_EQ(static_cast<std::int64_t>(neg.MicrosecondsAsInt()), -5);
    CTimeCode const big(0x7FFFFFFFu, 999999);
    EXPECT_EQ(big.MicrosecondsAsInt(), 0x7FFFFFFFull * 1000000 + 999999);

    timeval const tv = t;
    EXPECT_EQ(tv.tv_sec, 2);
    EXPECT_EQ(tv.tv_usec, 1500);
    ACE_Time_Value const av = neg;
    EXPECT_EQ(av.sec(), 0);
    EXPECT_EQ(av.usec(), -5);
}

TEST(TimeCode, FileTime)
{
    // 1970-01-01 is 116444736000000000 ticks after 1601-01-01.
    FILETIME const ft = CTimeCode(1, 250000);
    EXPECT_EQ(FileTimeToQuad(ft), 116444736000000000ull + 12500000ull);
}

TEST(TimeCode, TextForms)
{
    struct Case {
        Pair in;
        char const *stream;
        char const *calendar;
    } const cases[] = {
        {{3, 250}, "{sec:3, usec: 250}", "01/01/1970: 00:00:03:000"},
        {{12, 500000}, "{sec:12, usec: 500000}", "01/01/1970: 00:00:12:500"},
        {{0, -5}, "{sec:0, usec: -5}", "12/31/1969: 23:59:59:999"},
        {{1173276309, 42000}, "{sec:1173276309, usec: 42000}", "03/07/2007: 14:05:09:042"},
        {{951782400, 999999}, "{sec:951782400, usec: 999999}", "02/29/2000: 00:00:00:999"},
        {{0x7FFFFFFF, 0}, "{sec:2147483647, usec: 0}", "01/19/2038: 03:14:07:000"},
    };
    for (auto const &c : cases) {
        CTimeCode const t(static_cast<unsigned>(c.in.sec), static_cast<unsigned>(c.in.usec));
        std::ostringstream os;
        os << t;
        EXPECT_EQ(os.str(), c.stream);
        EXPECT_EQ(local::FormatTimeCode(t), c.calendar);
    }
}

TEST(TimeCode, NowFollowsTheSystemClock)
{
    timeval before, after;
    gettimeofday(&before, nullptr);
    CTimeCode const now = CTimeCode::Now();
    gettimeofday(&after, nullptr);
    EXPECT_GE(now.MicrosecondsAsInt(), static_cast<std::uint64_t>(before.tv_sec) * 1000000 + before.tv_usec - 1);
    EXPECT_LE(now.MicrosecondsAsInt(), static_cast<std::uint64_t>(after.tv_sec) * 1000000 + after.tv_usec);
    EXPECT_GE(now.usec(), 0);
    EXPECT_LT(now.usec(), 1000000);

    CTimeCode const a = CTimeCode::Now_hr();
    CTimeCode const b = CTimeCode::Now_hr();
    EXPECT_LE(a, b);
}
