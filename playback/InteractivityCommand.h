#pragma once
// The commands of an interactivity script, run in order when the node that holds the script is
// hit. Commands report nothing: a null processor does nothing, a name outside a table gives
// that table's fallback.
#include <cstdint>
#include <string>

class InteractivityHost;
class SampleCompositor;
class SampleProcessor;

// Owned by the script that holds it.
class InteractivityCommand
{
public:
    virtual ~InteractivityCommand() = default;
    // width, height: the hit rectangle; x, y: the mouse relative to its top-left corner.
    virtual void performAction(InteractivityHost *controller, SampleCompositor *compositor, std::uint32_t width,
                               std::uint32_t height, std::uint32_t x, std::uint32_t y) = 0;
};

enum SetGlobalVariableCode : std::int32_t {
    SetVariableValueBool = 0,
    SetVariableValueString = 1,
    SetVariableValueInteger = 2,
    SetVariableClickrelativeHoriz = 3,
    SetVariableClickrelativeVert = 4,
    SetVariableClickrelativeHorizScaled = 5,
    SetVariableClickrelativeVertScaled = 6,
    SetVariableNothing = 7,
};
// Exact comparison; any other name (and null) gives SetVariableNothing.
SetGlobalVariableCode SetGlobalVariableCodeByName(char const *name);

enum PlayerControlCode : std::int32_t {
    BeginPlayback = 0,
    PausePlayback = 1,
    StopPlayback = 2,
    SeekPlaybackAbsolute = 3,
    SeekPlaybackClickrelativeHoriz = 4,
    SeekPlaybackClickrelativeVert = 5,
};
// Exact comparison; any other name (and null) gives StopPlayback.
PlayerControlCode PlayerControlCodeByName(char const *name);

// Click-relative values are unsigned 32-bit arithmetic modulo 2^32; a rectangle of width or
// height 0 gives 0 along that side.
class SetGlobalVariableCommand : public InteractivityCommand
{
public:
    // firstNumber: the markup's IntegerValue for SetVariableValueInteger, else its Min.
    SetGlobalVariableCommand(std::int32_t code, std::string const &variableName, bool boolValue,
                             std::string const &stringValue, std::int32_t firstNumber, std::int32_t secondNumber);
    void performAction(InteractivityHost *controller, SampleCompositor *compositor, std::uint32_t width,
                       std::uint32_t height, std::uint32_t x, std::uint32_t y) override;

    std::int32_t getCode() const { return m_code; }
    std::string const &getVariableName() const { return m_variableName; }
    bool getBoolValue() const { return m_boolValue; }
    std::string const &getStringValue() const { return m_stringValue; }
    std::int32_t getFirstNumber() const { return m_firstNumber; }
    std::int32_t getSecondNumber() const { return m_secondNumber; }

private:
    std::int32_t m_code;
    std::string m_variableName;
    bool m_boolValue;
    std::string m_stringValue;
    std::int32_t m_firstNumber;
    std::int32_t m_secondNumber;
};

class SetBoolControlFlagCommand : public SetGlobalVariableCommand
{
public:
    SetBoolControlFlagCommand(std::string const &flagName, bool value)
        : SetGlobalVariableCommand(SetVariableValueBool, flagName, value, std::string(), 0, 0)
    {
    }
};

class OpenURLCommand : public InteractivityCommand
{
public:
    OpenURLCommand(std::string const &url, std::string const &browserFrame);
    void performAction(InteractivityHost *controller, SampleCompositor *compositor, std::uint32_t width,
                       std::uint32_t height, std::uint32_t x, std::uint32_t y) override;
    std::string const &getURL() const { return m_url; }
    std::string const &getBrowserFrame() const { return m_browserFrame; }

private:
    std::string m_url;
    std::string m_browserFrame;
};

class PlayerControlCommand : public InteractivityCommand
{
public:
    PlayerControlCommand(std::int32_t code, std::uint32_t value);
    void performAction(InteractivityHost *controller, SampleCompositor *compositor, std::uint32_t width,
                       std::uint32_t height, std::uint32_t x, std::uint32_t y) override;
    std::int32_t getCode() const { return m_code; }
    std::uint32_t getValue() const { return m_value; }

private:
    std::int32_t m_code;
    std::uint32_t m_value;
    bool m_valueGiven;
};

class StepFramesCommand : public InteractivityCommand
{
public:
    explicit StepFramesCommand(std::uint32_t frames) : m_frames(frames) {}
    void performAction(InteractivityHost *controller, SampleCompositor *compositor, std::uint32_t width,
                       std::uint32_t height, std::uint32_t x, std::uint32_t y) override;
    std::uint32_t getFrames() const { return m_frames; }

private:
    std::uint32_t m_frames;
};

class StreamEnableDisableCommand : public InteractivityCommand
{
public:
    StreamEnableDisableCommand(SampleProcessor *processor, bool enable) : m_processor(processor), m_enable(enable) {}
    void performAction(InteractivityHost *controller, SampleCompositor *compositor, std::uint32_t width,
                       std::uint32_t height, std::uint32_t x, std::uint32_t y) override;
    SampleProcessor *getProcessor() const { return m_processor; }
    bool getEnable() const { return m_enable; }

private:
    SampleProcessor *m_processor;
    bool m_enable;
};

// Passes the click as ten-thousandths of the rectangle (0 along a side of length 0).
class NavigationCommand : public InteractivityCommand
{
public:
    explicit NavigationCommand(SampleProcessor *processor) : m_processor(processor) {}
    void performAction(InteractivityHost *controller, SampleCompositor *compositor, std::uint32_t width,
                       std::uint32_t height, std::uint32_t x, std::uint32_t y) override;
    SampleProcessor *getProcessor() const { return m_processor; }

private:
    SampleProcessor *m_processor;
};
