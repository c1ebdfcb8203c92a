#pragma once
// A fixed-capacity ring of floats and, on top of it, a sample set with running statistics
// (the capture engine's voice-filter window).
#include "core/SystemError.h"

#include <iosfwd>

namespace local {

class RealSequenceException : public SystemError
{
public:
    using SystemError::SystemError;
};

class StatisticsException : public SystemError
{
public:
    using SystemError::SystemError;
};

class RealSequenceIterator;

// One slot always stays free, so a sequence of n slots holds at most n - 1 values.
class RealSequence
{
public:
    explicit RealSequence(int allocated = 51);
    RealSequence(RealSequence const &other);
    RealSequence &operator=(RealSequence const &other);
    virtual ~RealSequence();

    int size() const { return length; }
    void pushFront(float x);
    float getFront() const;
    float getBack() const;
    void popBack();

    RealSequenceIterator begin() const;
    RealSequenceIterator end() const;

    friend std::ostream &operator<<(std::ostream &os, RealSequence const &s);
    friend class RealSequenceIterator;

private:
    void grow();
    bool full() const { return length == allocated - 1; }
    void shrink() {}

    float *startPointer;
    int backIndex;
    int nextIndex;
    int allocated;
    int length;
};

// Works on the indices copied when it was made: a later push or pop of the sequence makes it stale.
class RealSequenceIterator
{
public:
    RealSequenceIterator(RealSequence const &sequence, int index);

    float operator*() const { return startPointer[currentIndex]; }
    RealSequenceIterator &operator++();
    RealSequenceIterator operator++(int);
    RealSequenceIterator &operator+=(int k);
    bool operator==(RealSequenceIterator const &o) const { return currentIndex == o.currentIndex; }
    bool operator!=(RealSequenceIterator const &o) const { return currentIndex != o.currentIndex; }

    friend std::ostream &operator<<(std::ostream &os, RealSequenceIterator const &it);

private:
    float const *startPointer;
    int length;
    int nextIndex;
    int backIndex;
    int allocated;
    int currentIndex;
};

// Population statistics of the stored values; a mean that is not finite means "not computed yet".
class SampleSet : public RealSequence
{
public:
    explicit SampleSet(int allocated = 51);
    SampleSet(SampleSet const &other) = default;
    SampleSet &operator=(SampleSet const &other);
    ~SampleSet() override;

    void addSample(float x);
    void computeMeanAndVariance();
    float mean();
    float variance();
    float standardDeviation();
    // Slides the window by one value in constant time.
    void update(float x);
    float median() const { return 0; }

private:
    void updateMeanAndVariance(float oldValue, float newValue);
    void setVariance(double v);

    float m_mean;
    float m_meanOfSquares;
    float m_variance;
    float m_standardDeviation;
};

}  // namespace local
