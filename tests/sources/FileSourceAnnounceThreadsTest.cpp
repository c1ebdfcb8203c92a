// A stream that begins part way through a range is announced (the control document that names
// it) before the next packet of the range is handed on, not when the range ends.
#include "FileSourceFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace srctest;

namespace {

struct Seen
{
    std::uint64_t time;
    bool audioNamed;  // a document naming the audio stream had come before this sample
};

// Serves the source's first range (0 - 1040 ms of frames every 40 ms) and notes, for every lens
// sample, whether the audio stream had been announced by then.
std::vector<Seen> LensSamplesOfTheFirstRange(std::string const &path, unsigned long &audioId)
{
    Harness h(path, false);
    std::vector<Seen> seen;
    h.client.onDeliver = [&](unsigned long id, std::uint64_t time) {
        std::lock_guard<std::mutex> lock(h.client.m);
        for (StreamInfo const &s : h.client.streams)
            if (s.id == id && s.type != AbsFeedwellClient::eLensSample)
                return;
        bool named = false;
        for (std::string const &d : h.client.documents)
            named = named || d.find("<AudioOverlay") != std::string::npos;
        seen.push_back(Seen{time, named});
    };
    h.source.StartDeliveringSamples();
    EXPECT_TRUE(h.client.WaitFor([&] { return !h.client.deliveries.empty() && h.client.deliveries.back().time >= 1000; }));
    h.source.Stop();
    h.done.wait();
    audioId = 0;
    for (StreamInfo const &s : h.client.streams)
        if (s.type == AbsFeedwellClient::eAudio)
            audioId = s.id;
    return seen;
}

}  // namespace

TEST(FileSourceAnnounceThreads, AnAudioStreamIsNamedBeforeTheNextFrameOfItsRange)
{
    TempFolder dir;
    // Audio from 0 and again at 500 ms, among the frames.
    struct Case
    {
        std::uint32_t audioAt;
    } const cases[] = {{0}, {500}};
    for (Case const &c : cases) {
        SCOPED_TRACE(c.audioAt);
        std::string path = dir.File("audio" + std::to_string(c.audioAt) + ".vrix");
        WriteRecording(path, RecordingSpec(), [&](Vrix::CVRIX &v) {
            v.WriteAudioSample(c.audioAt, 125, Buf(Bytes(1000, 0x80)));
            v.WriteAudioSample(c.audioAt + 125, 125, Buf(Bytes(1000, 0x81)));
        });
        unsigned long audioId = 0;
        std::vector<Seen> seen = LensSamplesOfTheFirstRange(path, audioId);
        ASSERT_NE(audioId, 0u);
        ASSERT_FALSE(seen.empty());
        for (Seen const &s : seen) {
            if (s.time > c.audioAt) {
                EXPECT_TRUE(s.audioNamed) << "lens sample at " << s.time << " ms came before the document";
            }
        }
    }
}
