// Control-stream documents from outside (a source or a file writes them): the parser never
// crashes, reads past the text or runs long, and a tree it returns can be walked, hit-tested
// and its scripts run.
#include "playback/ControlStreamParser.h"
#include "playback/InteractivityCommand.h"
#include "playback/InteractivityHost.h"
#include "playback/InteractivityVisitor.h"
#include "playback/RCInteractivityScript.h"
#include "playback/RuleTree.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::uint64_t g_slots[4];

// Streams "Stream: 0" to "Stream: 3" exist and "video" is a video decoder of 160 x 480.
class Host : public InteractivityHost
{
public:
    SampleProcessor *findProcessor(std::string const &name) override
    {
        if (name == "video")
            return reinterpret_cast<SampleProcessor *>(&g_slots[3]);
        if (name.size() == 9 && name.compare(0, 8, "Stream: ") == 0 && name[8] >= '0' && name[8] <= '2')
            return reinterpret_cast<SampleProcessor *>(&g_slots[name[8] - '0']);
        return nullptr;
    }
    void setPresentationSize(std::uint32_t, std::uint32_t) override {}
    void getAudioFormat(std::uint32_t &b, std::uint16_t &c, std::uint16_t &s) override
    {
        b = 4;
        c = 2;
        s = 16;
    }
    local::RCPtr<local::Sensor> getCurrentSensor() override
    {
        static local::RCPtr<local::Sensor> const sensor = local::Sensor::defaultCubic();
        return sensor;
    }
    bool getVideoDecoderSize(SampleProcessor *p, std::uint32_t &w, std::uint32_t &h) override
    {
        if (p != reinterpret_cast<SampleProcessor *>(&g_slots[3]))
            return false;
        w = 160;
        h = 480;
        return true;
    }
    std::int32_t getPresentationTime() override { return 0; }
    void resumePlayback() override {}
    void seekToPosition(unsigned long) override {}
    bool pausePlayback() override { return true; }
    bool stopPlayback() override { return true; }
    bool openURLInBrowser(std::string const &url, std::string &) override { return !url.empty(); }
    void stepFrames(std::uint32_t) override {}
    void enableProcessorStreams(SampleProcessor *, bool) override {}
    void navigateProcessor(SampleProcessor *, long, long) override {}
};

struct Counter : CompositeAndInteractivityTreeVisitor
{
    std::size_t leaves = 0;
    void visit(CompositeAndInteractivityRules *, InteractivityHost *) override { ++leaves; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const *data, std::size_t size)
{
    static Host host;
    ControlStreamParser parser(&host, nullptr);
    parser.SetLogSink([](std::string const &) {});
    // An exact-size copy: a read past the text is seen by the address checker.
    std::vector<char> text(data, data + size);
    RuleRootNode *root = parser.ParseDocument(text.data(), text.size());
    if (!root)
        return 0;
    Counter counter;
    root->traverse(&counter, nullptr, &host);
    std::uint32_t const points[][2] = {{0, 0}, {10, 20}, {250, 100}, {0xFFFFFFFFu, 5}};
    for (auto const &point : points) {
        for (std::uint16_t action : {Interaction_SinglePrimaryClick, Interaction_DoublePrimaryClick}) {
            InteractivityVisitor visitor(point[0], point[1], action, 500);
            root->traverse(&visitor, nullptr, &host);
            if (RCInteractivityScript *script = visitor.takeScript()) {
                script->Run(&host, nullptr, visitor.getWidth(), visitor.getHeight(), visitor.getRelativeX(),
                            visitor.getRelativeY());
                script->Release();
            }
        }
    }
    root->Release();
    return 0;
}
