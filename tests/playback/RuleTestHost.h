/*
 * Answers queries from fixed data or from public fields that a test sets, and turns playback
 * requests into short texts appended to calls in the order they arrive. Tests compare that vector
 * with literal strings, so the wording of an entry is part of what they check. Lookups and getters
 * add nothing to calls. Global variables come from the base class, and tests reach them through
 * globalVariables().
 */
#pragma once
// A controller stand-in for the rule tree, command and markup tests: named streams resolve to
// distinct processor addresses (never dereferenced), and every request is recorded.
#include "playback/InteractivityHost.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class RuleTestHost : public InteractivityHost
{
public:
    // Streams "Stream: 0" .. "Stream: 15" and "video" exist unless removed.
    RuleTestHost()
    {
        for (int i = 0; i < 16; ++i)
            m_streams["Stream: " + std::to_string(i)] = Fake(i);
        m_streams["video"] = Fake(16);
    }

    // Valid for 0 to 16: the numbered streams take slots 0 to 15 and "video" takes 16. The slots
    // are static, so a test can form an expected pointer without a host and it equals the one a
    // host hands out.
    static SampleProcessor *Fake(int i) { return reinterpret_cast<SampleProcessor *>(&s_slots[i]); }

    SampleProcessor *findProcessor(std::string const &name) override
    {
        auto const found = m_streams.find(name);
        return found == m_streams.end() ? nullptr : found->second;
    }
    void setPresentationSize(std::uint32_t width, std::uint32_t height) override
    {
        calls.push_back("size " + std::to_string(width) + "x" + std::to_string(height));
    }
    void getAudioFormat(std::uint32_t &block, std::uint16_t &channels, std::uint16_t &bits) override
    {
        // 16-bit stereo: 2 channels of 2 bytes make a block of 4.
        block = 4;
        channels = 2;
        bits = 16;
    }
    local::RCPtr<local::Sensor> getCurrentSensor() override { return local::RCPtr<local::Sensor>(); }
    bool getVideoDecoderSize(SampleProcessor *p, std::uint32_t &w, std::uint32_t &h) override
    {
        // Only the "video" processor has a size, and only once a test sets videoDecoder; on false,
        // w and h keep the caller's values.
        if (p != Fake(16) || !videoDecoder)
            return false;
        w = videoWidth;
        h = videoHeight;
        return true;
    }
    std::int32_t getPresentationTime() override { return presentationTime; }
    void resumePlayback() override { calls.push_back("resume"); }
    void seekToPosition(unsigned long position) override { calls.push_back("seek " + std::to_string(position)); }
    bool pausePlayback() override
    {
        calls.push_back("pause");
        return true;
    }
    bool stopPlayback() override
    {
        calls.push_back("stop");
        return true;
    }
    bool openURLInBrowser(std::string const &url, std::string &frame) override
    {
        calls.push_back("url " + url + " [" + frame + "]");
        return true;
    }
    void stepFrames(std::uint32_t frames) override { calls.push_back("step " + std::to_string(frames)); }
    void enableProcessorStreams(SampleProcessor *p, bool enable) override
    {
        calls.push_back(std::string(enable ? "enable " : "disable ") + Name(p));
    }
    void navigateProcessor(SampleProcessor *p, long x, long y) override
    {
        calls.push_back("navigate " + Name(p) + " " + std::to_string(x) + " " + std::to_string(y));
    }

    // Reverse lookup by address. A null or unregistered pointer gives "?", so a wrong target shows
    // up in the recorded text.
    std::string Name(SampleProcessor *p) const
    {
        for (auto const &entry : m_streams)
            if (entry.second == p)
                return entry.first;
        return "?";
    }

    std::vector<std::string> calls;
    std::int32_t presentationTime = 0;
    bool videoDecoder = false;
    std::uint32_t videoWidth = 0, videoHeight = 0;

private:
    static inline std::uint64_t s_slots[17];
    std::map<std::string, SampleProcessor *> m_streams;
};
