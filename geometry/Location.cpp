/*
 * Writes locations and attitudes as one line of labelled values in braces, reading the fields
 * directly rather than through the virtual accessors.
 */
#include "geometry/Location.h"

#include <ostream>

namespace local {

std::ostream &operator<<(std::ostream &os, CLocation const &l)
{
    return os << "{latitude: " << l.m_latitude << ", longitude: " << l.m_longitude << ", elevation: " << l.m_elevation
              << "}";
}

std::ostream &operator<<(std::ostream &os, CMapLocation const &l)
{
    // The cast selects the CLocation operator; without it this operator would call itself without
    // end. It prints the base position, not the map one.
    os << "{map id: " << l.m_mapId << ", loc: " << static_cast<CLocation const &>(l);
    return os << ", loc id: " << l.m_locId << ", loc desc: " << l.m_locDesc << ", site id: " << l.m_siteId
              << ", site name: " << l.m_siteName << ", latitude: " << l.m_mapLatitude
              << ", longitude: " << l.m_mapLongitude << "}";
}

std::ostream &operator<<(std::ostream &os, CAttitude const &a)
{
    return os << "{begin DT: " << a.m_begin << "end DT: " << a.m_end << "heading: " << a.m_heading
              << ", pitch: " << a.m_pitch << ", bank: " << a.m_bank << ", elevation: " << a.m_elevation
              << "last update DT: " << a.m_lastUpdate << "}";
}

}  // namespace local
