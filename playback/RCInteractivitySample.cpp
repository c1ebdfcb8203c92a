/*
 * Joins a time span to an interactive figure. The sample base gets an empty buffer and the end
 * time, and the figure base is copied, left at its default or built from single values. The
 * constructors differ only in how they fill the figure.
 */
#include "playback/RCInteractivitySample.h"

namespace local {

RCInteractivitySample::RCInteractivitySample(unsigned long startTime, unsigned long endTime,
                                             CInteractivity const &figure)
    : RCSample(0, static_cast<std::uint32_t>(endTime)), CInteractivity(figure)
{
    // The base constructor takes the end time alone and leaves the start at 0, so the start is set
    // here. Where unsigned long is wider than 32 bits the cast keeps the low half: 4294967297
    // becomes 1.
    SetStartTime(static_cast<std::uint32_t>(startTime));
}

RCInteractivitySample::RCInteractivitySample(unsigned long startTime, unsigned long endTime)
    : RCSample(0, static_cast<std::uint32_t>(endTime))
{
    SetStartTime(static_cast<std::uint32_t>(startTime));
}

// The last two base arguments are fixed at false and 0; a figure needing other values there has to
// be built first and passed to the copying constructor.
RCInteractivitySample::RCInteractivitySample(unsigned long startTime, unsigned long endTime,
                                             tagInteractivityType type, GUID::CGUID id, tagCoordinateSpace space,
                                             tagFigureType figure, CColor colour, CCoord start, CCoord end,
                                             tagLineWidth lineWidth, GUID::CGUID actionLink, GUID::CGUID picture,
                                             bool autoActivate, bool borderVisibility, bool lineArrowhead,
                                             std::string const &textLabel, tagTextSize textSize)
    : RCSample(0, static_cast<std::uint32_t>(endTime)),
      CInteractivity(type, id, space, figure, colour, start, end, lineWidth, actionLink, picture, autoActivate,
                     borderVisibility, lineArrowhead, textLabel, textSize, false, 0)
{
    SetStartTime(static_cast<std::uint32_t>(startTime));
}

RCInteractivitySample::~RCInteractivitySample() = default;

}  // namespace local
