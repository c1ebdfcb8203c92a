#pragma once
// Builds the sensor that a calibration text describes, from the text's first field.
#include "lens/Sensor.h"

namespace local {

class SensorFactory
{
public:
    // A new sensor with reference count 0, owned by the caller; null for a text of neither model.
    // A text that names a model but is malformed throws that model's SystemError.
    static Sensor *createSensor(char const *text);
};

}  // namespace local
