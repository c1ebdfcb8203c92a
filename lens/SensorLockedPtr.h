#pragma once
// The shared holder of the current sensor calibration (local::Sensor::CLockedPtr): every source,
// the presentation and the display read and replace the sensor through it, under its lock.
#include "lens/Sensor.h"

#include <boost/thread/mutex.hpp>

namespace local {

class SensorCLockedPtr
{
public:
    // Holds Sensor::defaultCubic() until a real calibration arrives.
    SensorCLockedPtr();
    explicit SensorCLockedPtr(RCPtr<Sensor> const &sensor, bool fixed = false);
    SensorCLockedPtr(SensorCLockedPtr const &) = delete;
    SensorCLockedPtr &operator=(SensorCLockedPtr const &) = delete;
    virtual ~SensorCLockedPtr();

    // The held sensor, or Sensor::defaultCubic() when none is held.
    RCPtr<Sensor> Get() const;
    // Replaces the sensor unless the holder is fixed; returns the sensor held afterwards.
    RCPtr<Sensor> Set(RCPtr<Sensor> const &sensor);

    bool IsFixed() const;
    void SetFixed(bool fixed);

private:
    RCPtr<Sensor> m_sensor;
    mutable boost::mutex m_lock;
    bool m_fixed;
};

}  // namespace local
