#pragma once
// The hit test of one mouse action: the script of the last node hit that answers the action and
// has a script, and the rectangle and relative position of the last node hit that answers it.
#include "playback/RuleTree.h"

#include <cstdint>

class InteractivityVisitor : public CompositeAndInteractivityTreeVisitor
{
public:
    // x, y in presentation pixels; time in ms, for moving overlays.
    InteractivityVisitor(std::uint32_t x, std::uint32_t y, std::uint16_t action, std::uint32_t time);
    ~InteractivityVisitor() override;
    InteractivityVisitor(InteractivityVisitor const &) = delete;
    InteractivityVisitor &operator=(InteractivityVisitor const &) = delete;

    // Throws std::out_of_range ("invalid bitset<N> position") at the first node hit when the
    // action code is 7 or more.
    void visit(CompositeAndInteractivityRules *node, InteractivityHost *controller) override;

    // The script found, with one reference for the taker (the visitor lets go of it); null when none.
    RCInteractivityScript *takeScript();
    bool hit() const { return m_hit; }
    std::uint32_t getWidth() const { return m_width; }
    std::uint32_t getHeight() const { return m_height; }
    std::uint32_t getRelativeX() const { return m_relX; }
    std::uint32_t getRelativeY() const { return m_relY; }

private:
    void consider(std::uint32_t left, std::uint32_t top, std::uint32_t width, std::uint32_t height,
                  InteractionVector const &interactions, RCInteractivityScript *script);

    std::uint32_t m_x, m_y;
    std::uint16_t m_action;
    std::uint32_t m_time;
    ZEB::IPtr<RCInteractivityScript> m_script;
    bool m_hit = false;
    std::uint32_t m_width = 0, m_height = 0, m_relX = 0, m_relY = 0;
};
