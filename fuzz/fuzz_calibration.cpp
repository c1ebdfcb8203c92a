// Arbitrary bytes as calibration text for both models' readers and the sensor factory. The text
// sits in a buffer of exactly its size (NUL included), so any read past it is caught. A first-model
// sensor that was read must write a text that reads back to the same text.
#include "lens/CurvoSensor.h"
#include "lens/CurvoSensorII.h"
#include "lens/SensorFactory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

const size_t kMaxInput = 1 << 16;

void CheckRewrite(local::CurvoSensor const &s)
{
    std::string first, second;
    s.outputCal(first, 3);
    local::RCPtr<local::CurvoSensor> back = local::CurvoSensor::fromBuffer(first.c_str());
    if (back->getNumberOfLenses() != s.getNumberOfLenses())
        std::abort();
    back->outputCal(second, 3);
    local::RCPtr<local::CurvoSensor> again = local::CurvoSensor::fromBuffer(second.c_str());
    std::string third;
    again->outputCal(third, 3);
    // After one write every number has its "%g" form, which then survives unchanged.
    if (second != third)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
    if (size > kMaxInput)
        return 0;
    std::unique_ptr<char[]> text(new char[size + 1]);
    std::memcpy(text.get(), data, size);
    text[size] = '\0';

    try {
        local::RCPtr<local::CurvoSensor> s = local::CurvoSensor::fromBuffer(text.get());
        CheckRewrite(*s);
    } catch (local::SystemError const &) {
    }
    try {
        local::CurvoSensor s(text.get(), false);
        CheckRewrite(s);
    } catch (local::SystemError const &) {
    }
    try {
        local::RCPtr<local::CurvoSensorII> s = local::CurvoSensorII::fromBuffer(text.get());
        if (s->getNumberOfLenses() < 0)
            std::abort();
    } catch (local::SystemError const &) {
    }
    try {
        local::CurvoSensorII s(text.get(), false);
        (void)s.getNumberOfLenses();
    } catch (local::SystemError const &) {
    }
    try {
        auto s = local::RCPtr<local::Sensor>::share(local::SensorFactory::createSensor(text.get()));
        if (s) {
            bool const first = std::strncmp(text.get(), "sensor id,", 10) == 0;
            bool const second = std::strncmp(text.get(), "CurvoIISensor,", 14) == 0 ||
                                std::strcmp(text.get(), "CurvoIISensor") == 0;
            // The factory never builds a sensor from a text of neither kind.
            if (!first && !second)
                std::abort();
        }
    } catch (local::SystemError const &) {
    }
    return 0;
}
