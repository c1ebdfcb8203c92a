#pragma once
// The display object as its stream manager sees it.
#include "lens/SensorLockedPtr.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>

namespace local {

class AbsDisplay
{
public:
    AbsDisplay() = default;
    AbsDisplay(AbsDisplay const &) {}
    AbsDisplay &operator=(AbsDisplay const &) { return *this; }
    virtual ~AbsDisplay() = default;

    // Drops everything queued and seeks to ms.
    virtual void flushAllSamples(unsigned long ms) = 0;
    // The count of stream-control references; nothing else reads it.
    virtual std::int32_t AddRefContained() = 0;
    virtual std::int32_t ReleaseContained() = 0;
    virtual boost::shared_ptr<SensorCLockedPtr> getCalibrationCache() = 0;
    virtual std::uint32_t GetCurrentPresentationTime() = 0;
    virtual void NoVideoReceived(unsigned long ms) = 0;
    virtual void NewCalibrationEvent() = 0;
};

}  // namespace local
