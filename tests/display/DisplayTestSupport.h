#pragma once
// Small fixtures of the display tests: counted holders, lens samples with decoded planes,
// projection geometries from the default sensor and scratch paths.
#include "lens/Sensor.h"
#include "playback/ProjectionGeometry.h"
#include "playback/RCBitmap.h"
#include "playback/RCLensSample.h"

#include <boost/intrusive_ptr.hpp>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace displaytest {

// Adopts the creator's reference of a counted object and releases it at the end of a scope.
template <class T>
class Counted : public ZEB::IPtr<T>
{
public:
    explicit Counted(T *object) : ZEB::IPtr<T>(ZEB::IPtr<T>::adopt(object)) {}
};

inline RCLensSample *MakeLensSample(std::uint32_t start, std::uint32_t end, std::uint32_t width,
                                    std::uint32_t height, std::uint16_t bpp, local::tagColorPlaneIdType plane,
                                    unsigned char fill)
{
    RCLensSample *sample = new RCLensSample(end);
    sample->SetStartTime(start);
    RCBitmap *bitmap = new RCBitmap(height, width, bpp, end, 0);
    bitmap->SetStartTime(start);
    std::memset(bitmap->GetSampleBuffer(), fill, bitmap->GetSampleSize());
    sample->AddSample(bitmap->GetISample(), plane, end, true);
    bitmap->Release();
    return sample;
}

inline RCLensSample *MakeRGBLensSample(std::uint32_t start, std::uint32_t end, std::uint32_t width,
                                       std::uint32_t height, unsigned char fill)
{
    return MakeLensSample(start, end, width, height, 24, local::tagColorPlaneIdType(4), fill);
}

inline RCLensSample *MakeGreyLensSample(std::uint32_t start, std::uint32_t end, std::uint32_t width,
                                        std::uint32_t height, unsigned char fill)
{
    return MakeLensSample(start, end, width, height, 8, local::tagColorPlaneIdType(5), fill);
}

// The projection of one lens of the default sensor, in a few tiles.
class Geometry
{
public:
    explicit Geometry(unsigned lens)
        : m_geometry(new ProjectionGeometry(lens, local::eRectilinearProjection, local::Sensor::defaultCubic(), 4),
                     false)
    {
    }
    boost::intrusive_ptr<ProjectionGeometry> const &get() const { return m_geometry; }

private:
    boost::intrusive_ptr<ProjectionGeometry> m_geometry;
};

inline std::string ScratchPath(std::string const &name)
{
    char const *dir = std::getenv("TMPDIR");
    std::string base = dir && *dir ? dir : "/tmp";
    return base + "/qelta-display-" + std::to_string(::getpid()) + "-" + name;
}

}  // namespace displaytest
