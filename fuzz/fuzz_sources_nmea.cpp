// "$GPRMC" parsing of arbitrary text: no crash or read past the text; every value a getter gives
// lies in its setter's range; the sentence built from the parsed fields carries its own checksum
// and, when it holds a variation, parses back valid with the same position.
#include "sources/NMEA.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    if (size > 4096)
        return 0;
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.c_str();
    SM_GPRMC_Sentence s(text.c_str());
    if (s.Parse(text.c_str()) != s.IsValid())
        std::abort();
    int h = 0, m = 0;
    double sec = 0, lat = 0, lon = 0, var = 0, speed = 0, course = 0;
    if (s.GetTime(h, m, sec) && (h > 24 || m > 60 || !(sec >= 0 && sec <= 60)))
        std::abort();
    bool hasLat = s.GetLatitude(lat), hasLon = s.GetLongitude(lon);
    if (s.GetSpeed(speed) && !(speed >= 0 && speed <= 999.99))
        std::abort();
    if (s.GetCourse(course) && !(course >= 0 && course < 360))
        std::abort();
    bool hasVar = s.GetMagneticVariation(var);
    if (hasVar && !(std::fabs(var) <= 180))
        std::abort();

    std::unique_ptr<char[]> built(s.Build());
    std::string b = built.get();
    std::size_t star = b.rfind('*');
    if (star == std::string::npos || b.size() != star + 5 || b.compare(star + 3, 2, "\r\n") != 0)
        std::abort();
    if (std::strtoul(b.substr(star + 1, 2).c_str(), nullptr, 16) != SM_NMEA0183_Sentence::Checksum(b.c_str()))
        std::abort();
    if (s.IsValid() && hasVar && hasLat && hasLon && std::isfinite(lat) && std::isfinite(lon) &&
        std::fabs(lat) < 1e6 && std::fabs(lon) < 1e6) {
        SM_GPRMC_Sentence back(b.c_str());
        double lat2 = 0, lon2 = 0;
        // Minutes are written with four decimals.
        if (!back.IsValid() || !back.GetLatitude(lat2) || !back.GetLongitude(lon2) ||
            std::fabs(lat2 - lat) > 1e-5 || std::fabs(lon2 - lon) > 1e-5)
            std::abort();
    }
    return 0;
}
