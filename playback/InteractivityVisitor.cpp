/*
 * Tests the visited nodes against one mouse position and action. visit reads a node's rectangle,
 * answered actions and script, and consider records a match over the previous one, so the order of
 * visits decides the result.
 */
#include "playback/InteractivityVisitor.h"

#include "playback/RCInteractivityScript.h"

#include <stdexcept>

InteractivityVisitor::InteractivityVisitor(std::uint32_t x, std::uint32_t y, std::uint16_t action, std::uint32_t time)
    : m_x(x), m_y(y), m_action(action), m_time(time)
{
}

InteractivityVisitor::~InteractivityVisitor() = default;

RCInteractivityScript *InteractivityVisitor::takeScript()
{
    // A second call gives null, while hit() keeps its answer.
    return m_script.release();
}

void InteractivityVisitor::visit(CompositeAndInteractivityRules *node, InteractivityHost *)
{
    if (auto *overlay = dynamic_cast<VideoOverlay *>(node)) {
        // Adopting drops the reference from getScript at the end of the block; consider shares its
        // own when it keeps the script.
        auto const script = ZEB::IPtr<RCInteractivityScript>::adopt(overlay->getScript());
        consider(overlay->getDestLeft(m_time), overlay->getDestTop(m_time), overlay->getDestWidth(m_time),
                 overlay->getDestHeight(m_time), overlay->getInteractionVector(), script.get());
    } else if (auto *region = dynamic_cast<InteractivityRegion *>(node)) {
        auto const script = ZEB::IPtr<RCInteractivityScript>::adopt(region->getScript());
        consider(region->getLeft(), region->getTop(), region->getWidth(), region->getHeight(),
                 region->getInteractionVector(), script.get());
    }
}

// With left 10 and width 5, m_x from 10 to 15 passes, so the relative x can equal the width.
void InteractivityVisitor::consider(std::uint32_t left, std::uint32_t top, std::uint32_t width, std::uint32_t height,
                                    InteractionVector const &interactions, RCInteractivityScript *script)
{
    // Edges are inside; the sums wrap as unsigned 32-bit values do.
    if (!(left <= m_x && m_x <= left + width && top <= m_y && m_y <= top + height))
        return;
    if (m_action >= interactions.size())
        throw std::out_of_range("invalid bitset<N> position");
    // A node that does not answer the action leaves the earlier match whole.
    if (!interactions.test(m_action))
        return;
    if (script)
        m_script = ZEB::IPtr<RCInteractivityScript>::share(script);
    m_hit = true;
    m_width = width;
    m_height = height;
    // Cannot wrap, since the test above has shown left <= m_x.
    m_relX = m_x - left;
    m_relY = m_y - top;
}
