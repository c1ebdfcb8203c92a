#include "playback/RCBitmap.h"
#include "playback/RCPCMAudio.h"
#include "playback/RenderQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

std::int32_t CountOf(RefCountedObject *object)
{
    object->AddRef();
    return static_cast<std::int32_t>(object->Release());
}

// Stands in for a rule tree: counts its destructions.
class TestRuleTree : public RefCountedObject
{
public:
    explicit TestRuleTree(std::atomic<int> &destroyed) : m_destroyed(destroyed) {}

protected:
    ~TestRuleTree() override { ++m_destroyed; }

private:
    std::atomic<int> &m_destroyed;
};

// Long enough for any number of unblocked puts to get through, even under ThreadSanitizer.
constexpr auto kSettle = std::chrono::milliseconds(300);

// The places left before a put blocks: a producer puts until a (manual-reset) unblock event
// frees it, then the queue is emptied and every entry destroyed.
std::size_t FreePlaces(RenderQueue &queue)
{
    OSIndependentEvent unblock(OSIndependentEvent::eManualReset, OSIndependentEvent::eNotSignaled);
    std::size_t put = 0;
    std::thread producer([&] {
        for (;;) {
            auto *entry = new RenderQueueEntry(0, nullptr);
            if (!queue.putRenderQueueSampleOnBack(entry, &unblock)) {
                delete entry;
                return;
            }
            ++put;
        }
    });
    std::this_thread::sleep_for(kSettle);
    unblock.Signal();
    producer.join();
    while (RenderQueueEntry *entry = queue.getFront())
        delete entry;
    return put;
}

bool WaitFor(std::atomic<int> const &value, int wanted)
{
    for (int i = 0; i < 500 && value.load() != wanted; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return value.load() == wanted;
}

}  // namespace

TEST(RenderQueue, EntriesHoldTheirReferences)
{
    std::atomic<int> destroyed{0};
    RCBitmap *frame = RCBitmap::CreateRCBitmap(4, 4, 32, 100);
    auto *rules = new TestRuleTree(destroyed);
    RCPCMAudio *audio = new RCPCMAudio(8, 2, 2, 200);
    {
        RenderQueue queue(10, 10);
        EXPECT_EQ(10u, queue.GetCapacity());
        OSIndependentEvent unblock(OSIndependentEvent::eManualReset, OSIndependentEvent::eNotSignaled);
        for (int i = 0; i < 3; ++i) {
            auto *entry = new VideoRenderQueueEntry(100 + i, frame, rules);
            ASSERT_TRUE(queue.putRenderQueueSampleOnBack(entry, &unblock));
        }
        EXPECT_EQ(4, CountOf(frame));
        EXPECT_EQ(4, CountOf(rules));
        // Peek and take agree and keep the order.
        RenderQueueEntry *peeked = queue.peekFront();
        ASSERT_NE(nullptr, peeked);
        EXPECT_EQ(100, peeked->GetTime());
        EXPECT_EQ(peeked, queue.peekFront());
        RenderQueueEntry *taken = queue.getFront();
        EXPECT_EQ(peeked, taken);
        auto *video = dynamic_cast<VideoRenderQueueEntry *>(taken);
        ASSERT_NE(nullptr, video);
        EXPECT_EQ(frame, video->GetFrame());
        EXPECT_EQ(rules, video->GetRuleTree());
        delete taken;
        EXPECT_EQ(101, queue.peekFront()->GetTime());
        // Emptying destroys the rest and gives back every reference.
        while (RenderQueueEntry *entry = queue.getFront())
            delete entry;
        EXPECT_EQ(nullptr, queue.peekFront());
        EXPECT_EQ(nullptr, queue.getFront());
        EXPECT_EQ(1, CountOf(frame));
        EXPECT_EQ(1, CountOf(rules));

        AudioRenderQueueEntry late(200, audio, 35);
        EXPECT_EQ(audio, late.GetAudio());
        EXPECT_EQ(35u, late.GetStartOffset());
        EXPECT_EQ(2, CountOf(audio));
    }
    EXPECT_EQ(1, CountOf(audio));
    frame->Release();
    audio->Release();
    EXPECT_EQ(0, destroyed.load());
    rules->Release();
    EXPECT_EQ(1, destroyed.load());
}

TEST(RenderQueueThreads, FreePlacesAfterTakesPeeksAndFlushes)
{
    RenderQueue queue(10, 10);
    // A take from an empty queue gives back no place.
    EXPECT_EQ(nullptr, queue.getFront());
    EXPECT_EQ(10u, FreePlaces(queue));

    OSIndependentEvent unblock(OSIndependentEvent::eManualReset, OSIndependentEvent::eNotSignaled);
    auto *kept = new RenderQueueEntry(1, nullptr);
    ASSERT_TRUE(queue.putRenderQueueSampleOnBack(kept, &unblock));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(kept, queue.peekFront());
    // FreePlaces empties the queue, the kept entry with it.
    EXPECT_EQ(9u, FreePlaces(queue));
    EXPECT_EQ(10u, FreePlaces(queue));

    // A full queue emptied has all its places again.
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(queue.putRenderQueueSampleOnBack(new RenderQueueEntry(i, nullptr), &unblock));
    while (RenderQueueEntry *entry = queue.getFront())
        delete entry;
    EXPECT_EQ(10u, FreePlaces(queue));

    // A signalled unblock event refuses even with places free.
    unblock.Signal();
    RenderQueueEntry refused(2, nullptr);
    EXPECT_FALSE(queue.putRenderQueueSampleOnBack(&refused, &unblock));
    EXPECT_EQ(nullptr, queue.peekFront());
    EXPECT_EQ(10u, FreePlaces(queue));
}

TEST(RenderQueueThreads, EleventhPutWaitsForATakeOrTheUnblockEvent)
{
    RenderQueue queue(10, 10);
    OSIndependentEvent unblock(OSIndependentEvent::eManualReset, OSIndependentEvent::eNotSignaled);
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(queue.putRenderQueueSampleOnBack(new RenderQueueEntry(i, nullptr), &unblock));

    // Two producers wait on the full queue.
    std::atomic<int> finished{0};
    std::atomic<int> succeeded{0};
    RenderQueueEntry *extra[2] = {new RenderQueueEntry(10, nullptr), new RenderQueueEntry(11, nullptr)};
    bool result[2] = {false, false};
    std::vector<std::thread> producers;
    for (int k = 0; k < 2; ++k)
        producers.emplace_back([&, k] {
            result[k] = queue.putRenderQueueSampleOnBack(extra[k], &unblock);
            if (result[k])
                ++succeeded;
            ++finished;
        });
    std::this_thread::sleep_for(kSettle);
    EXPECT_EQ(0, finished.load());
    EXPECT_EQ(10u, queue.GetNumberOfEntries());

    // One take lets exactly one through.
    delete queue.getFront();
    EXPECT_TRUE(WaitFor(finished, 1));
    std::this_thread::sleep_for(kSettle);
    EXPECT_EQ(1, finished.load());
    EXPECT_EQ(1, succeeded.load());
    EXPECT_EQ(10u, queue.GetNumberOfEntries());

    // The unblock event frees the other, whose entry stays out of the queue.
    unblock.Signal();
    for (auto &t : producers)
        t.join();
    EXPECT_EQ(2, finished.load());
    EXPECT_EQ(1, succeeded.load());
    RenderQueueEntry *refused = result[0] ? extra[1] : extra[0];
    EXPECT_NE(result[0], result[1]);
    std::vector<RenderQueueEntry *> left;
    while (RenderQueueEntry *entry = queue.getFront())
        left.push_back(entry);
    ASSERT_EQ(10u, left.size());
    EXPECT_EQ(result[0] ? extra[0] : extra[1], left.back());
    for (RenderQueueEntry *entry : left) {
        EXPECT_NE(refused, entry);
        delete entry;
    }
    delete refused;
}

TEST(RenderQueueThreads, RaisedCapacityTakesMoreBeforeBlocking)
{
    RenderQueue audio(10, 10);
    audio.RaiseCount(25);
    EXPECT_EQ(25u, audio.GetCapacity());
    EXPECT_EQ(25u, FreePlaces(audio));
    // Never lowered.
    audio.RaiseCount(12);
    EXPECT_EQ(25u, audio.GetCapacity());
    EXPECT_EQ(25u, FreePlaces(audio));
}
