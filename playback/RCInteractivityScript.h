#pragma once
// The commands that run, in order, when the node holding the script is hit.
#include "playback/RefCountedObject.h"

#include <cstdint>
#include <vector>

class InteractivityCommand;
class InteractivityHost;
class SampleCompositor;

class RCInteractivityScript : public RefCountedObject
{
public:
    RCInteractivityScript() = default;

    // Takes ownership and appends; null is ignored. A std::bad_alloc deletes the command.
    void AddCommand(InteractivityCommand *command);
    // The six values go to each command's performAction unchanged.
    void Run(InteractivityHost *controller, SampleCompositor *compositor, std::uint32_t width,
             std::uint32_t height, std::uint32_t x, std::uint32_t y);

    std::vector<InteractivityCommand *> const &GetCommands() const { return m_commands; }

protected:
    ~RCInteractivityScript() override;

private:
    std::vector<InteractivityCommand *> m_commands;
};
