/*
 * Owns a list of commands, runs them in the order they were added and deletes them with the
 * script.
 */
#include "playback/RCInteractivityScript.h"

#include "playback/InteractivityCommand.h"

#include <new>

void RCInteractivityScript::AddCommand(InteractivityCommand *command)
{
    if (!command)
        return;
    try {
        m_commands.push_back(command);
    } catch (std::bad_alloc const &) {
        // The caller has already handed over ownership, so the command must be freed before the
        // exception leaves, or it would leak.
        delete command;
        throw;
    }
}

void RCInteractivityScript::Run(InteractivityHost *controller, SampleCompositor *compositor, std::uint32_t width,
                                std::uint32_t height, std::uint32_t x, std::uint32_t y)
{
    for (InteractivityCommand *command : m_commands)
        command->performAction(controller, compositor, width, height, x, y);
}

RCInteractivityScript::~RCInteractivityScript()
{
    for (InteractivityCommand *command : m_commands)
        delete command;
}
