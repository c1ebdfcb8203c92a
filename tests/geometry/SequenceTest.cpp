/*
 * Checks a fixed-size ring of floats and the sample statistics built on such storage. New values
 * enter at the front and the oldest leave from the back, while iteration runs from oldest to
 * newest. A set keeps its mean and variance once they have been asked for, and update() then
 * slides them along with the window instead of starting again. Several tests therefore depend on
 * whether a statistic was queried before the update.
 */
#include "geometry/RealSequence.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace local;

namespace {

// Gives the message of the first stack trace entry, or a marker text that equals no expected
// message when f does not throw.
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

std::vector<float> Values(RealSequence const &s)
{
    std::vector<float> out;
    for (RealSequenceIterator it = s.begin(), e = s.end(); it != e; ++it)
        out.push_back(*it);
    return out;
}

}  // namespace

TEST(RealSequence, HoldsOneFewerThanItsSlotsAndKeepsValuesWhenFull)
{
    // Four slots hold three values. The fourth push must throw before it changes anything, as the
    // checks after it confirm.
    RealSequence s(4);
    s.pushFront(1);
    s.pushFront(2);
    s.pushFront(3);
    EXPECT_EQ("RealSequence::grow: not implemented", MessageOf([&] { s.pushFront(4); }));
    EXPECT_EQ(3, s.size());
    EXPECT_EQ(3, s.getFront());
    EXPECT_EQ(1, s.getBack());
    EXPECT_EQ((std::vector<float>{1, 2, 3}), Values(s));
}

TEST(RealSequence, WrapsAroundAndIteratesOldestFirst)
{
    RealSequence s(4);
    for (float v : {1.f, 2.f, 3.f})
        s.pushFront(v);
    s.popBack();
    s.pushFront(4);  // next slot is 0 again: the storage has wrapped
    EXPECT_EQ((std::vector<float>{2, 3, 4}), Values(s));
    EXPECT_EQ(4, s.getFront());
    EXPECT_EQ(2, s.getBack());
    RealSequenceIterator it = s.begin();
    // Two steps from the oldest value, 2, lead to 4, so the iterator has to follow the wrap as
    // well.
    it += 2;
    EXPECT_EQ(4, *it);
}

TEST(RealSequence, EmptySequenceErrors)
{
    RealSequence s(4);
    EXPECT_EQ("RealSequence::getFront: empty sequence", MessageOf([&] { s.getFront(); }));
    EXPECT_EQ("RealSequence::getFront: empty sequence", MessageOf([&] { s.popBack(); }));
    EXPECT_EQ("RealSequence::getBack: empty sequence", MessageOf([&] { s.getBack(); }));
    EXPECT_TRUE(s.begin() == s.end());
    // In an empty sequence begin() is already the end, and both forms of increment check the
    // bound.
    RealSequenceIterator it = s.begin();
    EXPECT_EQ("RealSequenceIterator: increment out of bounds", MessageOf([&] { ++it; }));
    EXPECT_EQ("RealSequenceIterator: increment out of bounds", MessageOf([&] { it += 1; }));
}

TEST(RealSequence, CopiesOwnTheirStorage)
{
    RealSequence a(5);
    a.pushFront(7);
    RealSequence b(a);
    RealSequence c;
    c = a;
    // Changing the source after copying shows that neither the constructed nor the assigned copy
    // reads its storage.
    a.popBack();
    a.pushFront(8);
    EXPECT_EQ((std::vector<float>{7}), Values(b));
    EXPECT_EQ((std::vector<float>{7}), Values(c));
    EXPECT_EQ((std::vector<float>{8}), Values(a));
}

TEST(SampleSet, KnownSetAndSlidingUpdate)
{
    // Nine slots for eight samples. Their sum is 40 and their squares sum to 232, so the mean is 5
    // and the variance 232 / 8 - 25 = 4, dividing by the count and not by one less.
    SampleSet s(9);
    for (float v : {2.f, 4.f, 4.f, 4.f, 5.f, 5.f, 7.f, 9.f})
        s.addSample(v);
    EXPECT_EQ(5, s.mean());
    EXPECT_EQ(4, s.variance());
    EXPECT_EQ(2, s.standardDeviation());

    // The sum becomes 49 and the squares 349, giving 49 / 8 = 6.125 and 43.625 - 37.515625 =
    // 6.109375. These are exact in binary, so the slid values can be compared for equality with a
    // set filled afresh.
    s.update(11);  // drops the 2
    EXPECT_EQ(6.125f, s.mean());
    EXPECT_EQ(6.109375f, s.variance());

    SampleSet full(9);
    for (float v : {4.f, 4.f, 4.f, 5.f, 5.f, 7.f, 9.f, 11.f})
        full.addSample(v);
    EXPECT_EQ(full.mean(), s.mean());
    EXPECT_EQ(full.variance(), s.variance());
    EXPECT_EQ(full.standardDeviation(), s.standardDeviation());
}

TEST(SampleSet, UpdateWithoutComputedStatisticsRecomputesOnQuery)
{
    SampleSet s(4);
    s.addSample(1);
    s.addSample(3);
    // The mean of 3 and 5 is 4, and the variance 34 / 2 - 16 = 1.
    s.update(5);  // statistics never computed: the next query works from the stored 3, 5
    EXPECT_EQ(4, s.mean());
    EXPECT_EQ(1, s.variance());
}

TEST(SampleSet, EmptySet)
{
    SampleSet s;
    EXPECT_EQ("SampleSet::update: sample set is empty", MessageOf([&] { s.update(1); }));
    // Without samples the mean is NaN but the median is 0, so a caller cannot use one test for
    // both.
    EXPECT_TRUE(std::isnan(s.mean()));
    EXPECT_EQ(0, s.median());
}

// Rounding may leave mean-of-squares minus squared mean below zero; the deviation of equal
// values must still be 0, not NaN (the voice filter multiplies it into its threshold).
TEST(SampleSet, EqualValuesHaveZeroDeviation)
{
    for (float v : {0.1f, 1.1f, 3.3f, 123.456f, -7.77f, 16000.3f}) {
        SampleSet s(1001);
        for (int i = 0; i < 1000; ++i)
            s.addSample(v);
        EXPECT_GE(s.variance(), 0) << v;
        EXPECT_FALSE(std::isnan(s.standardDeviation())) << v;
        // The bound grows with the value: for 16000.3 a deviation of about 16 still passes.
        EXPECT_LE(s.standardDeviation(), 1e-3f * std::fabs(v)) << v;
        // Each update replaces a value by an equal one, so any drift comes from rounding alone.
        for (int i = 0; i < 50; ++i)
            s.update(v);
        EXPECT_FALSE(std::isnan(s.standardDeviation())) << v;
        EXPECT_GE(s.variance(), 0) << v;
    }
}

TEST(SampleSet, CaptureWindowHoldsSixteenThousand)
{
    SampleSet s(16001);
    for (int i = 0; i < 16000; ++i)
        s.addSample(static_cast<float>(i % 7));
    EXPECT_EQ(16000, s.size());
    EXPECT_THROW(s.addSample(1), RealSequenceException);
    // Built with room for only two samples, so the assignment has to take over the size of the
    // source's storage too.
    SampleSet copy(3);
    copy = s;
    EXPECT_EQ(s.mean(), copy.mean());
    EXPECT_EQ(16000, copy.size());
}

TEST(SampleSet, NegativeRoundingGivesZeroVariance)
{
    // Sliding 0.1 in and 0.3 out leaves the float mean of squares a little below the squared mean.
    SampleSet s(3);
    s.addSample(0.3f);
    s.addSample(0.1f);
    // Called for its effect: once the statistics exist, the update slides them, which is where the
    // rounding arises. Without this line they would be computed afresh from 0.1 and 0.1.
    s.mean();
    s.update(0.1f);
    EXPECT_GE(s.variance(), 0);
    EXPECT_FALSE(std::isnan(s.standardDeviation()));
}
