/*
 * Guards the shared sensor pointer and the fixed flag with one mutex, so a reader sees either the
 * old sensor or the new one.
 */
#include "lens/SensorLockedPtr.h"

namespace local {

SensorCLockedPtr::SensorCLockedPtr() : m_sensor(Sensor::defaultCubic()), m_fixed(false) {}

SensorCLockedPtr::SensorCLockedPtr(RCPtr<Sensor> const &sensor, bool fixed) : m_sensor(sensor), m_fixed(fixed) {}

SensorCLockedPtr::~SensorCLockedPtr() {}

// The returned pointer is copied while the lock is held, so a concurrent Set cannot change
// m_sensor in the middle of the copy.
RCPtr<Sensor> SensorCLockedPtr::Get() const
{
    {
        boost::mutex::scoped_lock lock(m_lock);
        if (m_sensor)
            return m_sensor;
    }
    // Reached with the lock already released, so building the default sensor never blocks other
    // users.
    return Sensor::defaultCubic();
}

RCPtr<Sensor> SensorCLockedPtr::Set(RCPtr<Sensor> const &sensor)
{
    RCPtr<Sensor> old;  // released after the lock, so no sensor is destroyed while it is held
    boost::mutex::scoped_lock lock(m_lock);
    if (!m_fixed) {
        old = m_sensor;
        m_sensor = sensor;
    }
    return m_sensor;
}

bool SensorCLockedPtr::IsFixed() const
{
    boost::mutex::scoped_lock lock(m_lock);
    return m_fixed;
}

void SensorCLockedPtr::SetFixed(bool fixed)
{
    boost::mutex::scoped_lock lock(m_lock);
    m_fixed = fixed;
}

}  // namespace local
