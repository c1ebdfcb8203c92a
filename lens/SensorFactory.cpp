#include "lens/SensorFactory.h"

#include "lens/CurvoSensor.h"
#include "lens/CurvoSensorII.h"

#include <cstring>

namespace local {

Sensor *SensorFactory::createSensor(char const *text)
{
    if (!text)
        return nullptr;
    // The first field: at most 23 characters up to the first comma.
    char field[24] = {};
    std::size_t n = 0;
    while (n < sizeof field - 1 && text[n] != '\0' && text[n] != ',')
        ++n;
    std::memcpy(field, text, n);
    if (std::strcmp(field, "CurvoIISensor") == 0)
        return new CurvoSensorII(text, false);
    if (std::strcmp(field, "sensor id") == 0)
        return new CurvoSensor(text, false);
    return nullptr;
}

}  // namespace local
