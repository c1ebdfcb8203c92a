// The control-stream decoder over a real sample cache: each control sample parsed once, the
// newest tree handed out, a refused document leaving the previous tree, and the factories.
#include "RuleTestHost.h"

#include "playback/ControlStreamDecoder.h"
#include "playback/RCSample.h"
#include "playback/RuleTree.h"
#include "playback/SampleCache.h"
#include "playback/SampleProcessorFactory.h"
#include "playback/StreamHeader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

class CacheOwner : public SampleCacheOwner
{
public:
    ZEB::ErrorPtr requestStreamData(boost::shared_ptr<ZEB::ISampleRequest>) override { return {}; }
};

class Stopped : public SampleCachePlayState
{
public:
    PlayState getPlayState() const override { return eStopped; }
};

// The controller's two faces: the processors' and the rule tree's.
class DecoderController : public SampleProcessorController, public RuleTestHost
{
public:
    std::int32_t getPresentationTime() override { return 0; }
    SampleProcessor *getProcessorByStreamName(std::string const &) override { return nullptr; }
    void disableStream(unsigned short) override {}
    void enableStream(unsigned short, unsigned long) override {}
    void ResendLastFrame() override { ++resends; }
    int resends = 0;
};

struct ControlStreamDecoderTest : ::testing::Test
{
    static constexpr unsigned short kStream = 5;
    CacheOwner owner;
    Stopped state;
    SampleCache cache{&owner, 100};
    DecoderController controller;
    std::unique_ptr<ControlStreamDecoder> decoder;
    std::vector<std::string> errors;

    void SetUp() override
    {
        cache.SetController(&state);
        bool created = false;
        std::string const kType = ZEB::sControl + "::default";
        ControlStreamHeader header(kStream, nullptr, "control", kType, "", nullptr, 0, 0);
        SampleProcessor *p = CreateControlProcessor(&controller, &cache, kType, &header, &created);
        EXPECT_TRUE(created);
        decoder.reset(dynamic_cast<ControlStreamDecoder *>(p));
        ASSERT_NE(decoder, nullptr);
        decoder->addStream(kType, kStream, &header);
        decoder->SetLogSink([this](std::string const &line) {
            if (line.find("Error") != std::string::npos)
                errors.push_back(line);
        });
    }
    // A control sample holding the text, with or without its zero byte; as the stream manager
    // makes them, it lasts for ever.
    void Put(std::uint32_t time, std::string const &text, bool terminated = true)
    {
        auto *s = new RCSample(static_cast<std::uint32_t>(text.size() + (terminated ? 1 : 0)), 0xFFFFFFFFu);
        std::memcpy(s->GetSampleBuffer(), text.c_str(), s->GetSampleSize());
        s->SetStartTime(time);
        ASSERT_TRUE(cache.PutSample(time, kStream, s));
        s->Release();
    }
    // The number of leaves of the newest tree, -1 when there is none.
    int NewestLeaves()
    {
        RuleRootNode *root = decoder->getNewestTree();
        if (!root)
            return -1;
        EXPECT_EQ(root->getDecoder(), decoder.get());
        int n = static_cast<int>(root->getChildren().size());
        root->Release();
        return n;
    }
};

std::string Document(int regions)
{
    std::string d = "<RuleRootNode Width=100 Height=100>";
    for (int i = 0; i < regions; ++i)
        d += "<InteractivityRegion Left=0 Top=0 Width=1 Height=1 InteractionType=\"ActivateHotspot\">"
             "</InteractivityRegion>";
    return d + "</RuleRootNode>";
}

}  // namespace

TEST_F(ControlStreamDecoderTest, ParsesEachSampleOnceAndKeepsTheNewestTree)
{
    EXPECT_EQ(NewestLeaves(), -1);   // nothing yet
    EXPECT_EQ(decoder->getProcessingTime(0), 10u);
    EXPECT_EQ(decoder->getSample(0, nullptr, nullptr, nullptr), nullptr);

    Put(100, Document(1));
    EXPECT_EQ(NewestLeaves(), 1);
    EXPECT_EQ(controller.resends, 1);
    EXPECT_EQ(cache.SampleCount(kStream), 0u);   // parsed once: the sample left the cache
    EXPECT_EQ(NewestLeaves(), 1);
    EXPECT_EQ(controller.resends, 1);   // the same tree again: nothing new to compose

    // A refused document is flushed and leaves the previous tree.
    Put(200, "<RuleRootNode><Bogus>");
    EXPECT_EQ(NewestLeaves(), 1);
    EXPECT_EQ(controller.resends, 1);
    EXPECT_EQ(cache.SampleCount(kStream), 0u);
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors.front().find("Unrecogonized tag"), std::string::npos);

    // Of two waiting documents only the newest is parsed; the older goes with it.
    errors.clear();
    Put(300, "<Bogus>");
    Put(400, Document(3));
    EXPECT_EQ(NewestLeaves(), 3);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(cache.SampleCount(kStream), 0u);
    EXPECT_EQ(controller.resends, 2);

    // A document without its zero byte ends with the sample.
    Put(500, Document(2), false);
    EXPECT_EQ(NewestLeaves(), 2);
    EXPECT_EQ(controller.calls.back(), "size 100x100");
}

TEST_F(ControlStreamDecoderTest, SampleTimesInTheThreeDirections)
{
    Put(100, Document(1));
    Put(300, Document(1));
    bool found = false;
    EXPECT_EQ(decoder->getSampleTime(1, 200, &found), 100);   // control samples last for ever
    EXPECT_TRUE(found);
    EXPECT_EQ(decoder->getSampleTime(1, 50, &found), 100);
    EXPECT_EQ(decoder->getSampleTime(2, 300, &found), 100);
    EXPECT_EQ(decoder->getSampleTime(0, 100, &found), 300);
    EXPECT_EQ(decoder->getSampleTime(0, 300, &found), -1);
    EXPECT_FALSE(found);
}

TEST(ControlStreamDecoder, TheOtherFactoriesKnowIt)
{
    CacheOwner owner;
    SampleCache cache(&owner, 10);
    DecoderController controller;
    ControlStreamHeader header(1, nullptr, "control", ZEB::sControl, "", nullptr, 0, 0);
    std::unique_ptr<SampleProcessor> p(CreateVideoProcessor(&controller, &cache, ZEB::sControl, &header));
    EXPECT_NE(dynamic_cast<ControlStreamDecoder *>(p.get()), nullptr);
}
