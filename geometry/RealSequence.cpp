/*
 * Keeps floats in a ring buffer and derives mean, variance and standard deviation from them. New
 * values enter at nextIndex and old ones leave at backIndex, both wrapping at allocated, while
 * length counts the stored values. SampleSet computes its statistics on demand by walking the ring
 * with iterators, and marks them as outdated through a NaN mean. update replaces the oldest value
 * and corrects the statistics without such a walk.
 */
#include "geometry/RealSequence.h"

#include <cmath>
#include <limits>
#include <ostream>

namespace local {

// A request of zero or less becomes one slot, which keeps the modulo operations valid but leaves
// no room for a value. The size is worked out from the parameter because startPointer is
// initialised before allocated.
RealSequence::RealSequence(int allocated_)
    : startPointer(new float[allocated_ > 0 ? allocated_ : 1]()), backIndex(0), nextIndex(0),
      allocated(allocated_ > 0 ? allocated_ : 1), length(0)
{
}

RealSequence::RealSequence(RealSequence const &o)
    : startPointer(new float[o.allocated]), backIndex(o.backIndex), nextIndex(o.nextIndex), allocated(o.allocated),
      length(o.length)
{
    // Copies the unused slots too, so the indices taken over from o keep their meaning.
    for (int i = 0; i < allocated; ++i)
        startPointer[i] = o.startPointer[i];
}

RealSequence &RealSequence::operator=(RealSequence const &o)
{
    if (this == &o)
        return *this;
    // Allocates before releasing the old array, so a failing new leaves this sequence unchanged.
    float *p = new float[o.allocated];
    for (int i = 0; i < o.allocated; ++i)
        p[i] = o.startPointer[i];
    delete[] startPointer;
    startPointer = p;
    backIndex = o.backIndex;
    nextIndex = o.nextIndex;
    allocated = o.allocated;
    length = o.length;
    return *this;
}

RealSequence::~RealSequence() { delete[] startPointer; }

void RealSequence::grow() { throw RealSequenceException(__FILE__, __LINE__, "RealSequence::grow: not implemented"); }

void RealSequence::pushFront(float x)
{
    // grow throws, so a push into a full ring changes nothing. Filling the last slot would make
    // nextIndex equal backIndex, and begin() and end() would then compare equal as in an empty
    // ring.
    if (full()) {
        grow();
        return;
    }
    startPointer[nextIndex] = x;
    ++length;
    nextIndex = (nextIndex + 1) % allocated;
}

float RealSequence::getFront() const
{
    if (length == 0)
        throw RealSequenceException(__FILE__, __LINE__, "RealSequence::getFront: empty sequence");
    // The newest value lies one slot before nextIndex: with 5 slots and nextIndex 0 that is slot
    // 4.
    return startPointer[nextIndex == 0 ? allocated - 1 : nextIndex - 1];
}

float RealSequence::getBack() const
{
    if (length == 0)
        throw RealSequenceException(__FILE__, __LINE__, "RealSequence::getBack: empty sequence");
    return startPointer[backIndex];
}

void RealSequence::popBack()
{
    if (length == 0)
        throw RealSequenceException(__FILE__, __LINE__, "RealSequence::getFront: empty sequence");
    // The value stays in its slot until a push overwrites it, so the stream output can still show
    // it.
    backIndex = (backIndex + 1) % allocated;
    --length;
}

RealSequenceIterator RealSequence::begin() const { return RealSequenceIterator(*this, backIndex); }
RealSequenceIterator RealSequence::end() const { return RealSequenceIterator(*this, nextIndex); }

std::ostream &operator<<(std::ostream &os, RealSequence const &s)
{
    os << "startPointer: " << static_cast<void const *>(s.startPointer) << '\n'
       << "length: " << s.length << '\n'
       << "nextIndex: " << s.nextIndex << '\n'
       << "backIndex: " << s.backIndex << '\n'
       << "allocated: " << s.allocated << '\n';
    for (int i = 0; i < s.allocated; ++i)
        os << i << " " << s.startPointer[i] << '\n';
    return os;
}

RealSequenceIterator::RealSequenceIterator(RealSequence const &s, int index)
    : startPointer(s.startPointer), length(s.length), nextIndex(s.nextIndex), backIndex(s.backIndex),
      allocated(s.allocated), currentIndex(index)
{
    // Accepts the stored slots and nextIndex as the end position. With 5 slots, backIndex 3 and
    // nextIndex 1 the ring is wrapped: 3, 4, 0 and 1 are valid and 2 is rejected.
    bool valid;
    if (nextIndex >= backIndex)
        valid = index >= backIndex && index <= nextIndex;
    else
        valid = (index >= 0 && index <= nextIndex) || (index >= backIndex && index < allocated);
    if (!valid)
        throw RealSequenceException(__FILE__, __LINE__, "RealSequenceIterator: invalid index");
}

RealSequenceIterator &RealSequenceIterator::operator++()
{
    if (length == 0)
        throw RealSequenceException(__FILE__, __LINE__, "RealSequenceIterator: increment out of bounds");
    currentIndex = (currentIndex + 1) % allocated;
    return *this;
}

RealSequenceIterator RealSequenceIterator::operator++(int)
{
    RealSequenceIterator before(*this);
    ++*this;
    return before;
}

// Wraps once at most, so k must lie between 0 and allocated. Passing end() is not detected.
RealSequenceIterator &RealSequenceIterator::operator+=(int k)
{
    if (length == 0 && k != 0)
        throw RealSequenceException(__FILE__, __LINE__, "RealSequenceIterator: increment out of bounds");
    currentIndex += k;
    if (currentIndex >= allocated)
        currentIndex -= allocated;
    return *this;
}

std::ostream &operator<<(std::ostream &os, RealSequenceIterator const &it)
{
    os << "startPointer: " << static_cast<void const *>(it.startPointer) << '\n'
       << "length: " << it.length << '\n'
       << "nextIndex: " << it.nextIndex << '\n'
       << "backIndex: " << it.backIndex << '\n'
       << "allocated: " << it.allocated << '\n'
       << "currentIndex: " << it.currentIndex << '\n';
    for (int i = 0; i < it.allocated; ++i)
        os << i << " " << it.startPointer[i] << '\n';
    return os;
}

namespace {
float const kNotComputed = std::numeric_limits<float>::quiet_NaN();
}

SampleSet::SampleSet(int allocated_)
    : RealSequence(allocated_), m_mean(kNotComputed), m_meanOfSquares(0), m_variance(0), m_standardDeviation(0)
{
}

SampleSet &SampleSet::operator=(SampleSet const &o)
{
    RealSequence::operator=(o);
    m_mean = o.m_mean;
    m_meanOfSquares = o.m_meanOfSquares;
    m_variance = o.m_variance;
    m_standardDeviation = o.m_standardDeviation;
    return *this;
}

SampleSet::~SampleSet() {}

void SampleSet::addSample(float x)
{
    pushFront(x);
    m_mean = kNotComputed;
}

// Rounding can make mean-of-squares minus squared mean slightly negative for equal values; the
// voice filter multiplies the deviation into its threshold, so it must never become NaN.
void SampleSet::setVariance(double v)
{
    m_variance = static_cast<float>(v);
    if (!(m_variance > 0) && !std::isnan(m_variance))
        m_variance = 0;
    m_standardDeviation = std::sqrt(m_variance);
}

void SampleSet::computeMeanAndVariance()
{
    int const n = size();
    // The mean stays NaN for an empty set, so a later query computes again.
    if (n == 0) {
        m_mean = kNotComputed;
        return;
    }
    // Summed in double to limit rounding. Values 1, 2, 3 give mean 2, mean of squares 14/3 and
    // variance 14/3 - 4 = 0.667.
    double s = 0, q = 0;
    for (RealSequenceIterator it = begin(), e = end(); it != e; ++it) {
        double const x = *it;
        s += x;
        q += x * x;
    }
    m_mean = static_cast<float>(s / n);
    m_meanOfSquares = static_cast<float>(q / n);
    setVariance(static_cast<double>(m_meanOfSquares) - static_cast<double>(m_mean) * m_mean);
}

float SampleSet::mean()
{
    // A mean that is infinite or NaN because of the samples also fails this test and is computed
    // anew on each call.
    if (!std::isfinite(m_mean))
        computeMeanAndVariance();
    return m_mean;
}

float SampleSet::variance()
{
    if (!std::isfinite(m_mean))
        computeMeanAndVariance();
    return m_variance;
}

float SampleSet::standardDeviation()
{
    if (!std::isfinite(m_mean))
        computeMeanAndVariance();
    return m_standardDeviation;
}

void SampleSet::update(float x)
{
    if (size() == 0)
        throw StatisticsException(__FILE__, __LINE__, "SampleSet::update: sample set is empty");
    float const old = getBack();
    // Removed before the push, since a full ring refuses a new value; the size ends up unchanged.
    popBack();
    pushFront(x);
    updateMeanAndVariance(old, x);
}

// Exchanges one value's share in both means. Going from 1, 2, 3 to 2, 3, 4 the mean becomes 2 +
// 3/3 = 3 and the mean of squares 14/3 + 15/3 = 29/3, so the variance is again 0.667. If the mean
// was NaN it stays NaN, and the next query computes from the ring. Rounding errors add up over the
// updates until computeMeanAndVariance runs.
void SampleSet::updateMeanAndVariance(float oldValue, float newValue)
{
    int const n = size();
    m_mean = m_mean + (newValue - oldValue) / n;
    m_meanOfSquares = m_meanOfSquares + (newValue * newValue - oldValue * oldValue) / n;
    setVariance(static_cast<double>(m_meanOfSquares) - static_cast<double>(m_mean) * m_mean);
}

}  // namespace local
