/*
 * Holds plain values for a position, a position on a site map and an attitude with its time span.
 * CMapLocation derives from CLocation and redirects the latitude and longitude accessors to its
 * own pair, so the same virtual call reads a different field in each class, while elevation stays
 * in the base. Equality works on the fields, not on the virtual accessors. Values are stored as
 * given, without range checks or a stated unit.
 */
#pragma once
// Where and how a recording was made: geographic and site-map positions, timed attitudes.
#include "core/TimeCode.h"

#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>

namespace local {

// A default position of 0, 0, 0 looks the same as a real one there, so a missing position has to
// be recorded elsewhere.
class CLocation
{
public:
    CLocation() : m_latitude(0), m_longitude(0), m_elevation(0) {}
    CLocation(double latitude, double longitude, double elevation)
        : m_latitude(latitude), m_longitude(longitude), m_elevation(elevation)
    {
    }
    CLocation(CLocation const &) = default;
    CLocation &operator=(CLocation const &) = default;
    // Virtual, so that a CMapLocation deleted through a CLocation pointer releases its strings.
    virtual ~CLocation() {}

    virtual double GetLatitude() const { return m_latitude; }
    virtual void SetLatitude(double v) { m_latitude = v; }
    virtual double GetLongitude() const { return m_longitude; }
    virtual void SetLongitude(double v) { m_longitude = v; }
    virtual double GetEle() const { return m_elevation; }
    virtual void SetEle(double v) { m_elevation = v; }
    // Exact comparison: a value that is not a number equals nothing.
    virtual bool operator==(CLocation const &o) const
    {
        // Reads the fields, so on a CMapLocation this compares the base position and not what
        // GetLatitude returns.
        return m_latitude == o.m_latitude && m_longitude == o.m_longitude && m_elevation == o.m_elevation;
    }
    virtual bool operator!=(CLocation const &o) const { return !(*this == o); }

    friend std::ostream &operator<<(std::ostream &os, CLocation const &l);

private:
    double m_latitude;
    double m_longitude;
    double m_elevation;
};

// The latitude and longitude accessors read the position on the site map; the base position
// (printed inside "loc: ") is kept apart.
class CMapLocation : public CLocation
{
public:
    CMapLocation() : m_mapId(0), m_locId(0), m_siteId(0), m_mapLatitude(0), m_mapLongitude(0) {}
    // Only the base fields of position are copied: given a CMapLocation, its map coordinates are
    // dropped. The strings are taken by value and moved in, which saves a copy for temporaries.
    CMapLocation(CLocation const &position, unsigned mapId, unsigned locId, std::string locDesc, unsigned siteId,
                 std::string siteName, double mapLatitude, double mapLongitude)
        : CLocation(position), m_mapId(mapId), m_locId(locId), m_locDesc(std::move(locDesc)), m_siteId(siteId),
          m_siteName(std::move(siteName)), m_mapLatitude(mapLatitude), m_mapLongitude(mapLongitude)
    {
    }
    CMapLocation(CMapLocation const &) = default;
    CMapLocation &operator=(CMapLocation const &) = default;
    ~CMapLocation() override {}

    // Takes effect through a CLocation reference too. With base latitude 50 and map latitude 3,
    // GetLatitude returns 3, and only the qualified CLocation::GetLatitude returns 50.
    double GetLatitude() const override { return m_mapLatitude; }
    void SetLatitude(double v) override { m_mapLatitude = v; }
    double GetLongitude() const override { return m_mapLongitude; }
    void SetLongitude(double v) override { m_mapLongitude = v; }
    using CLocation::operator==;
    using CLocation::operator!=;

    virtual unsigned GetMapId() const { return m_mapId; }
    virtual void SetMapid(unsigned id) { m_mapId = id; }
    virtual unsigned GetLocId() const { return m_locId; }
    virtual void SetLocId(unsigned id) { m_locId = id; }
    virtual std::string GetLocDesc() const { return m_locDesc; }
    virtual void SetLocDesc(std::string s) { m_locDesc = std::move(s); }
    virtual unsigned GetSiteId() const { return m_siteId; }
    virtual void SetSiteId(unsigned id) { m_siteId = id; }
    virtual std::string GetSiteName() const { return m_siteName; }
    virtual void SetSiteName(std::string s) { m_siteName = std::move(s); }
    // The map id is not compared.
    virtual bool operator==(CMapLocation const &o) const
    {
        // An overload and not an override, as its parameter type differs: two map locations
        // compared through CLocation references use the base test and can be equal although their
        // map positions differ.
        return CLocation::operator==(o) && m_locId == o.m_locId && m_locDesc == o.m_locDesc &&
               m_siteId == o.m_siteId && m_siteName == o.m_siteName && m_mapLatitude == o.m_mapLatitude &&
               m_mapLongitude == o.m_mapLongitude;
    }
    virtual bool operator!=(CMapLocation const &o) const { return !(*this == o); }

    friend std::ostream &operator<<(std::ostream &os, CMapLocation const &l);

private:
    std::uint32_t m_mapId;
    std::uint32_t m_locId;
    std::string m_locDesc;
    std::uint32_t m_siteId;
    std::string m_siteName;
    double m_mapLatitude;
    double m_mapLongitude;
};

// Heading, pitch, bank and elevation for the span from begin to end; the two times are stored as
// given, in whichever order.
class CAttitude
{
public:
    // The three time codes start with CTimeCode's own default value.
    CAttitude() : m_heading(0), m_pitch(0), m_bank(0), m_elevation(0) {}
    CAttitude(CTimeCode begin, CTimeCode end, double heading, double pitch, double bank, double elevation,
              CTimeCode lastUpdate)
        : m_begin(begin), m_end(end), m_heading(heading), m_pitch(pitch), m_bank(bank), m_elevation(elevation),
          m_lastUpdate(lastUpdate)
    {
    }
    CAttitude(CAttitude const &) = default;
    CAttitude &operator=(CAttitude const &) = default;
    virtual ~CAttitude() {}

    virtual CTimeCode GetDTBegin() const { return m_begin; }
    virtual void SetDTBegin(CTimeCode const &t) { m_begin = t; }
    virtual CTimeCode GetDTEnd() const { return m_end; }
    virtual void SetDTEnd(CTimeCode const &t) { m_end = t; }
    virtual double GetHeading() const { return m_heading; }
    virtual void SetHeading(double v) { m_heading = v; }
    virtual double GetPitch() const { return m_pitch; }
    virtual void SetPitch(double v) { m_pitch = v; }
    virtual double GetBank() const { return m_bank; }
    virtual void SetBank(double v) { m_bank = v; }
    virtual double GetElevation() const { return m_elevation; }
    virtual void SetElevation(double v) { m_elevation = v; }
    virtual CTimeCode GetDTLastUpdate() const { return m_lastUpdate; }
    virtual void SetDTLastUpdate(CTimeCode const &t) { m_lastUpdate = t; }

    bool operator==(CAttitude const &o) const
    {
        // Begin and end are compared by their sec and usec parts, the last update by the equality
        // of CTimeCode itself. The doubles must match exactly, so headings 0 and 360 differ, and
        // an attitude holding NaN is unequal even to itself.
        return m_begin.sec() == o.m_begin.sec() && m_begin.usec() == o.m_begin.usec() &&
               m_end.sec() == o.m_end.sec() && m_end.usec() == o.m_end.usec() && m_heading == o.m_heading &&
               m_pitch == o.m_pitch && m_bank == o.m_bank && m_elevation == o.m_elevation &&
               m_lastUpdate == o.m_lastUpdate;
    }
    bool operator!=(CAttitude const &o) const { return !(*this == o); }

    friend std::ostream &operator<<(std::ostream &os, CAttitude const &a);

private:
    CTimeCode m_begin;
    CTimeCode m_end;
    double m_heading;
    double m_pitch;
    double m_bank;
    double m_elevation;
    CTimeCode m_lastUpdate;
};

}  // namespace local
