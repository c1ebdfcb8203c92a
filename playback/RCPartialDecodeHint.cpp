/*
 * Gathers rectangles and answers two questions about them: which rectangle encloses them all, and
 * whether a given one overlaps any. Both treat the two axes separately and use inclusive ends,
 * origin + extent - 1.
 */
#include "playback/RCPartialDecodeHint.h"

void RCPartialDecodeHint::AddRegion(std::uint32_t origin1, std::uint32_t origin2, std::uint32_t extent2,
                                    std::uint32_t extent1)
{
    m_regions.push_back(HintRegion{origin1, origin2, extent2, extent1});
}

void RCPartialDecodeHint::GetBoundingRegion(std::uint32_t &o1, std::uint32_t &o2, std::uint32_t &e2,
                                            std::uint32_t &e1) const
{
    if (m_regions.empty()) {
        o1 = o2 = 0xFFFFFFFFu;
        e1 = e2 = 0;
        return;
    }
    HintRegion const &first = m_regions.front();
    o1 = first.origin1;
    o2 = first.origin2;
    e2 = first.extent2;
    e1 = first.extent1;
    // Ends are tracked instead of extents because an extent changes meaning when the origin moves.
    // Origin 10 extent 20 and origin 25 extent 10 end at 29 and 34, which gives origin 10 and
    // extent 34 - 10 + 1 = 25.
    std::uint32_t end1 = o1 + e1 - 1;
    std::uint32_t end2 = o2 + e2 - 1;
    for (std::size_t i = 1; i < m_regions.size(); ++i) {
        HintRegion const &r = m_regions[i];
        std::uint32_t const rEnd1 = r.origin1 + r.extent1 - 1;
        std::uint32_t const rEnd2 = r.origin2 + r.extent2 - 1;
        if (rEnd1 > end1)
            end1 = rEnd1;
        if (rEnd2 > end2)
            end2 = rEnd2;
        if (r.origin1 < o1)
            o1 = r.origin1;
        if (r.origin2 < o2)
            o2 = r.origin2;
        e2 = end2 - o2 + 1;
        e1 = end1 - o1 + 1;
    }
}

bool RCPartialDecodeHint::TestRegion(std::uint32_t a1, std::uint32_t a2, std::uint32_t b2, std::uint32_t b1) const
{
    // An empty rectangle has no inclusive end: origin 0 with extent 0 would wrap to 0xFFFFFFFF and
    // seem to reach everything.
    if (b2 == 0 || b1 == 0)
        return false;
    for (HintRegion const &r : m_regions) {
        if (r.extent2 == 0 || r.extent1 == 0)
            continue;
        // On both axes each range must start no later than the other ends. Origin 0 extent 10 ends
        // at 9, so it misses a region starting at 10.
        if (a1 + b1 - 1 >= r.origin1 && a1 <= r.origin1 + r.extent1 - 1 && a2 + b2 - 1 >= r.origin2 &&
            a2 <= r.origin2 + r.extent2 - 1)
            return true;
    }
    return false;
}

RCPartialDecodeHint::HintRegion RCPartialDecodeHint::getRegion(std::uint32_t index) const
{
    return index < m_regions.size() ? m_regions[index] : HintRegion{0, 0, 0, 0};
}
