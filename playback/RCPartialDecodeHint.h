#pragma once
// The image regions of a lens that the display needs, so that decoders can skip the rest.
// A region is (first origin, second origin, second extent, first extent): the first origin
// pairs with the fourth value, the second with the third.
#include "playback/RefCountedObject.h"

#include <cstdint>
#include <vector>

class RCPartialDecodeHint : public RefCountedObject
{
public:
    struct HintRegion
    {
        std::uint32_t origin1;
        std::uint32_t origin2;
        std::uint32_t extent2;
        std::uint32_t extent1;
    };

    RCPartialDecodeHint() = default;

    virtual void AddRegion(std::uint32_t origin1, std::uint32_t origin2, std::uint32_t extent2, std::uint32_t extent1);
    // No regions: origins 0xFFFFFFFF, extents 0.
    virtual void GetBoundingRegion(std::uint32_t &origin1, std::uint32_t &origin2, std::uint32_t &extent2,
                                   std::uint32_t &extent1) const;
    // True when the rectangle shares at least one pixel with a region of non-zero extent.
    virtual bool TestRegion(std::uint32_t origin1, std::uint32_t origin2, std::uint32_t extent2,
                            std::uint32_t extent1) const;
    virtual std::uint32_t getNumOfRegions() const { return static_cast<std::uint32_t>(m_regions.size()); }
    // All zeros past the end.
    virtual HintRegion getRegion(std::uint32_t index) const;

protected:
    ~RCPartialDecodeHint() override = default;

private:
    std::vector<HintRegion> m_regions;
};
