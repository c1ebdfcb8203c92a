#pragma once
// An interactive figure as a sample of the interactivity stream, shown from its start time to
// its end time.
#include "container/file/Interactivity.h"
#include "playback/RCSample.h"

#include <string>

namespace local {

class RCInteractivitySample : public RCSample, public CInteractivity
{
public:
    RCInteractivitySample(unsigned long startTime, unsigned long endTime, CInteractivity const &figure);
    // A default figure.
    RCInteractivitySample(unsigned long startTime, unsigned long endTime);
    RCInteractivitySample(unsigned long startTime, unsigned long endTime, tagInteractivityType type, GUID::CGUID id,
                          tagCoordinateSpace space, tagFigureType figure, CColor colour, CCoord start, CCoord end,
                          tagLineWidth lineWidth, GUID::CGUID actionLink, GUID::CGUID picture, bool autoActivate,
                          bool borderVisibility, bool lineArrowhead, std::string const &textLabel,
                          tagTextSize textSize);

protected:
    ~RCInteractivitySample() override;
};

}  // namespace local
