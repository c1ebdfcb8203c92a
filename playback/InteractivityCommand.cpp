/*
 * Carries out the actions that interactivity scripts can request: setting global variables,
 * opening a URL, controlling playback, stepping frames, switching streams and navigating. Each
 * command keeps its parameters as members, and performAction turns them, together with the click
 * position and the size of the clicked area, into calls on the InteractivityHost. The compositor
 * argument is unused throughout, and a null host makes a command do nothing to playback or
 * variables. Positions relative to the area are expressed in ten-thousandths of its side. The two
 * lookup functions translate command names into the codes that performAction switches on.
 */
#include "playback/InteractivityCommand.h"

#include "core/DebugOutput.h"
#include "playback/InteractivityHost.h"

#include <cstring>

namespace {

// x * 10000 / side in unsigned 32-bit arithmetic; a side of 0 gives 0.
std::uint32_t TenThousandths(std::uint32_t position, std::uint32_t side)
{
    // Position 320 on a side of 640 gives 5000. The division truncates, and a position beyond the
    // side gives more than 10000.
    return side == 0 ? 0 : static_cast<std::uint32_t>(position * 10000u) / side;
}

// (max - min) * position / side + min, modulo 2^32; a side of 0 gives 0.
std::uint32_t Scaled(std::int32_t min, std::int32_t max, std::uint32_t position, std::uint32_t side)
{
    if (side == 0)
        return 0;
    // With min 10, max 110 and position 320 of 640, the range is 100 and the result 100 * 320 /
    // 640 + 10 = 60. Multiplying before dividing keeps the fraction that an integer 320 / 640
    // would lose.
    std::uint32_t const range = static_cast<std::uint32_t>(max) - static_cast<std::uint32_t>(min);
    return static_cast<std::uint32_t>(range * position) / side + static_cast<std::uint32_t>(min);
}

}  // namespace

SetGlobalVariableCode SetGlobalVariableCodeByName(char const *name)
{
    // The index of a name is cast to the enum, so the order here must match the enumerators. The
    // comparison is case-sensitive; a null or unknown name gives SetVariableNothing.
    static char const *const names[] = {
        "SetVariableValueBool",          "SetVariableValueString",
        "SetVariableValueInteger",       "SetVariableClickrelativeHoriz",
        "SetVariableClickrelativeVert",  "SetVariableClickrelativeHorizScaled",
        "SetVariableClickrelativeVertScaled",
    };
    if (name)
        for (std::size_t i = 0; i < sizeof names / sizeof names[0]; ++i)
            if (std::strcmp(names[i], name) == 0)
                return static_cast<SetGlobalVariableCode>(i);
    return SetVariableNothing;
}

PlayerControlCode PlayerControlCodeByName(char const *name)
{
    // Again the order must match the enum. A null or unknown name gives StopPlayback, so a
    // misspelt command stops playback rather than being ignored.
    static char const *const names[] = {
        "BeginPlayback",        "PausePlayback", "StopPlayback", "SeekPlaybackAbsolute", "SeekPlaybackClickrelativeHoriz",
        "SeekPlaybackClickrelativeVert",
    };
    if (name)
        for (std::size_t i = 0; i < sizeof names / sizeof names[0]; ++i)
            if (std::strcmp(names[i], name) == 0)
                return static_cast<PlayerControlCode>(i);
    return StopPlayback;
}

// Which parameters matter depends on the code: firstNumber is the value for
// SetVariableValueInteger and the lower bound for the scaled codes, and secondNumber is used only
// as their upper bound.
SetGlobalVariableCommand::SetGlobalVariableCommand(std::int32_t code, std::string const &variableName, bool boolValue,
                                                   std::string const &stringValue, std::int32_t firstNumber,
                                                   std::int32_t secondNumber)
    : m_code(code), m_variableName(variableName), m_boolValue(boolValue), m_stringValue(stringValue),
      m_firstNumber(firstNumber), m_secondNumber(secondNumber)
{
}

void SetGlobalVariableCommand::performAction(InteractivityHost *controller, SampleCompositor *, std::uint32_t width,
                                             std::uint32_t height, std::uint32_t x, std::uint32_t y)
{
    if (!controller)
        return;
    GlobalVariables &globals = controller->globalVariables();
    // A code outside the listed ones, such as SetVariableNothing, reaches the default and leaves
    // the variables unchanged.
    switch (m_code) {
    case SetVariableValueBool:
        globals.setBool(m_variableName, m_boolValue);
        break;
    case SetVariableValueString:
        globals.setString(m_variableName, m_stringValue);
        break;
    case SetVariableValueInteger:
        globals.setInteger(m_variableName, m_firstNumber);
        break;
    case SetVariableClickrelativeHoriz:
        globals.setInteger(m_variableName, static_cast<std::int32_t>(TenThousandths(x, width)));
        break;
    case SetVariableClickrelativeVert:
        globals.setInteger(m_variableName, static_cast<std::int32_t>(TenThousandths(y, height)));
        break;
    case SetVariableClickrelativeHorizScaled:
        globals.setInteger(m_variableName, static_cast<std::int32_t>(Scaled(m_firstNumber, m_secondNumber, x, width)));
        break;
    case SetVariableClickrelativeVertScaled:
        globals.setInteger(m_variableName,
                           static_cast<std::int32_t>(Scaled(m_firstNumber, m_secondNumber, y, height)));
        break;
    default:
        break;
    }
}

OpenURLCommand::OpenURLCommand(std::string const &url, std::string const &browserFrame)
    : m_url(url), m_browserFrame(browserFrame)
{
}

void OpenURLCommand::performAction(InteractivityHost *controller, SampleCompositor *, std::uint32_t, std::uint32_t,
                                   std::uint32_t, std::uint32_t)
{
    if (!controller)
        return;
    // A local copy is passed, so nothing the host does to it can alter the command, which may be
    // performed again.
    std::string frame = m_browserFrame;
    controller->openURLInBrowser(m_url, frame);
}

PlayerControlCommand::PlayerControlCommand(std::int32_t code, std::uint32_t value)
    : m_code(code), m_value(value), m_valueGiven(true)
{
}

// StopPlayback has no case of its own: it shares the default with every unlisted code.
void PlayerControlCommand::performAction(InteractivityHost *controller, SampleCompositor *, std::uint32_t width,
                                         std::uint32_t height, std::uint32_t x, std::uint32_t y)
{
    if (!controller)
        return;
    switch (m_code) {
    case BeginPlayback:
        controller->resumePlayback();
        break;
    case PausePlayback:
        controller->pausePlayback();
        break;
    case SeekPlaybackAbsolute:
        if (m_valueGiven)
            controller->seekToPosition(m_value);
        break;
    case SeekPlaybackClickrelativeHoriz:
        // A click at position 0 does not seek. A nonzero position on a side of 0 seeks to 0, as
        // TenThousandths returns 0 there. The vertical case works the same way.
        if (x != 0)
            controller->seekToPosition(TenThousandths(x, width));
        break;
    case SeekPlaybackClickrelativeVert:
        if (y != 0)
            controller->seekToPosition(TenThousandths(y, height));
        break;
    default:
        controller->stopPlayback();
        break;
    }
}

void StepFramesCommand::performAction(InteractivityHost *controller, SampleCompositor *, std::uint32_t, std::uint32_t,
                                      std::uint32_t, std::uint32_t)
{
    // Logged before the host is checked, so the message appears even when no step follows.
    displayDebugString("StepFramesCommand::performAction(): Setting number of frames to display to %lu\n",
                       static_cast<unsigned long>(m_frames));
    if (controller)
        controller->stepFrames(m_frames);
}

void StreamEnableDisableCommand::performAction(InteractivityHost *controller, SampleCompositor *, std::uint32_t,
                                               std::uint32_t, std::uint32_t, std::uint32_t)
{
    // Without a processor there is nothing to switch, and the command has no effect.
    if (controller && m_processor)
        controller->enableProcessorStreams(m_processor, m_enable);
}

void NavigationCommand::performAction(InteractivityHost *controller, SampleCompositor *, std::uint32_t width,
                                      std::uint32_t height, std::uint32_t x, std::uint32_t y)
{
    if (!controller || !m_processor)
        return;
    auto const relative = [](std::uint32_t position, std::uint32_t side) -> long {
        // The product is formed in 64 bits, so large positions do not wrap: 500000 of 1000000
        // gives 5000, although 500000 * 10000 exceeds 32 bits. A side of 0 gives 0 instead of
        // dividing by it.
        return side == 0 ? 0 : static_cast<long>(static_cast<std::uint64_t>(position) * 10000u / side);
    };
    controller->navigateProcessor(m_processor, relative(x, width), relative(y, height));
}
