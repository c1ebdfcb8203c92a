#pragma once
// What the rule tree, its interactivity commands and the control-stream parser ask of the
// presentation's controller. The controller implements it; tests implement it with a recorder.
// The global variables live here, behind one lock: the user-interface and host threads write
// them while the compositor threads read them for flag tests and opacity.
#include "core/RefCount.h"
#include "lens/Sensor.h"
#include "playback/OSIndependent.h"

#include <cstdint>
#include <map>
#include <string>

class SampleProcessor;

// Three maps from a name (compared exactly) to a value. Reading an absent name gives false, 0
// or the empty text and creates nothing; writing creates the entry.
class GlobalVariables
{
public:
    GlobalVariables() = default;
    GlobalVariables(GlobalVariables const &) = delete;
    GlobalVariables &operator=(GlobalVariables const &) = delete;

    bool getBool(std::string const &name) const;
    std::int32_t getInteger(std::string const &name) const;
    std::string getString(std::string const &name) const;
    void setBool(std::string const &name, bool value);
    void setInteger(std::string const &name, std::int32_t value);
    void setString(std::string const &name, std::string const &value);

private:
    mutable OSIndependentCriticalSection m_lock;
    std::map<std::string, bool> m_bools;
    std::map<std::string, std::string> m_strings;
    std::map<std::string, std::int32_t> m_integers;
};

class InteractivityHost
{
public:
    virtual ~InteractivityHost() = default;

    GlobalVariables &globalVariables() { return m_globals; }
    bool getGlobalVariableBool(std::string const &name) const { return m_globals.getBool(name); }
    std::int32_t getGlobalVariableInteger(std::string const &name) const { return m_globals.getInteger(name); }
    std::string getGlobalVariableString(std::string const &name) const { return m_globals.getString(name); }

    // For the parser.
    // The processor of the stream of that name, else of that rendezvous name; null when none.
    virtual SampleProcessor *findProcessor(std::string const &streamName) = 0;
    // The markup's presentation size: stored, and told to the host when it differs.
    virtual void setPresentationSize(std::uint32_t width, std::uint32_t height) = 0;
    // The audio format of the last audio stream header (0s before one).
    virtual void getAudioFormat(std::uint32_t &blockValue, std::uint16_t &channels,
                                std::uint16_t &bitsPerSample) = 0;
    // The current calibration (the default cubic sensor when the holder has none).
    virtual local::RCPtr<local::Sensor> getCurrentSensor() = 0;
    // Width and height of the bitmap that p decodes when p is a video decoder; false when it is
    // not one (there is none yet: the video codecs are not built).
    virtual bool getVideoDecoderSize(SampleProcessor *p, std::uint32_t &width, std::uint32_t &height);
    // A new rule tree came in: the video compositor composes again even at an unchanged time.
    virtual void ResendLastFrame() {}

    // For the commands.
    virtual std::int32_t getPresentationTime() = 0;
    // Leaves frames mode (seeking to the held time) and asks the host to play.
    virtual void resumePlayback() = 0;
    virtual void seekToPosition(unsigned long position) = 0;
    virtual bool pausePlayback() = 0;
    virtual bool stopPlayback() = 0;
    virtual bool openURLInBrowser(std::string const &url, std::string &frame) = 0;
    // Frames to go := frames, held time := getPresentationTime(), frames mode on, then the time
    // notification with the held time (0 when negative).
    virtual void stepFrames(std::uint32_t frames) = 0;
    // The processor's streams on (at the current presentation time) or off.
    virtual void enableProcessorStreams(SampleProcessor *p, bool enable) = 0;
    virtual void navigateProcessor(SampleProcessor *p, long x, long y) = 0;

private:
    GlobalVariables m_globals;
};
