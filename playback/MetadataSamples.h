#pragma once
// Samples whose payload is a measurement in typed fields (the byte buffer stays empty): GPS
// fixes, camera attitude, capture date-time and the viewport path. Values keep the sources'
// units.
#include "container/file/ViewportPath.h"
#include "playback/RCSample.h"

class RCGPSSample : public RCSample
{
public:
    RCGPSSample(double latitude, double longitude, double elevation, double speed, double course,
                double magneticVariation, std::uint32_t time)
        : RCSample(0, time), m_latitude(latitude), m_longitude(longitude), m_elevation(elevation), m_speed(speed),
          m_course(course), m_magVariation(magneticVariation)
    {
    }
    double GetLatitude() const { return m_latitude; }
    double GetLongitude() const { return m_longitude; }
    double GetElevation() const { return m_elevation; }
    double GetSpeed() const { return m_speed; }
    double GetCourse() const { return m_course; }
    double GetMagVariation() const { return m_magVariation; }

protected:
    ~RCGPSSample() override = default;

private:
    double m_latitude;
    double m_longitude;
    double m_elevation;
    double m_speed;
    double m_course;
    double m_magVariation;
};

class RCAttitudeSample : public RCSample
{
public:
    RCAttitudeSample(double heading, double pitch, double bank, std::uint32_t time)
        : RCSample(0, time), m_heading(heading), m_pitch(pitch), m_bank(bank)
    {
    }
    double GetHeading() const { return m_heading; }
    double GetPitch() const { return m_pitch; }
    double GetBank() const { return m_bank; }

protected:
    ~RCAttitudeSample() override = default;

private:
    double m_heading;
    double m_pitch;
    double m_bank;
};

class RCDateTimeSample : public RCSample
{
public:
    RCDateTimeSample(double dateTime, std::uint32_t time) : RCSample(0, time), m_dateTime(dateTime) {}
    double GetDateTime() const { return m_dateTime; }

protected:
    ~RCDateTimeSample() override = default;

private:
    double m_dateTime;
};

// A planned move of the view from the path's start coordinate at the sample's start time to its
// end coordinate at its end time. Sources set the start time after construction.
class RCViewportPathSample : public RCSample
{
public:
    RCViewportPathSample(local::CViewportPath const &path, std::uint32_t time) : RCSample(0, time), m_path(path) {}

    // The view at t (degrees; the centres move the short way round and are not brought back
    // into range). False, outputs untouched, when t lies outside [start, end].
    bool GetInterpolatedCoord(std::uint32_t t, double &horizontal, double &vertical, double &rotation,
                              double &width) const;
    local::CViewportPath const &GetPath() const { return m_path; }

protected:
    ~RCViewportPathSample() override = default;

private:
    local::CViewportPath m_path;
};
