#include "container/format/VrixPacket.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

Vrix::VrixPacketPtr Made(int thread, std::uint32_t i)
{
    ManagedBufferPtrType payload(32);
    std::memset(payload.get(), thread, payload.size());
    return Vrix::MakePacket(static_cast<std::uint16_t>(thread), i, i + 1, static_cast<std::uint8_t>(i), payload);
}

bool Intact(Vrix::VrixPacketPtr const &p, int thread, std::uint32_t i)
{
    return p->GetStreamID() == thread && p->GetPresentationTime() == i && p->GetDuration() == i + 1 &&
           p->GetPacketFlags() == static_cast<std::uint8_t>(i) && p->GetPayloadSize() == 32 &&
           p->GetPayloadData()[0] == thread && p->GetPayloadData()[31] == thread;
}

} // namespace

// The payload outlives the packet that held it, and a copy is a packet of its own.
TEST(VrixPacket, MadePacketsHoldTheirPayload)
{
    ManagedBufferPtrType kept;
    Vrix::VrixPacketPtr copy;
    {
        Vrix::VrixPacketPtr p = Made(7, 40);
        ASSERT_TRUE(Intact(p, 7, 40));
        EXPECT_EQ(p.use_count(), 1);
        kept = p->GetPayload();
        copy = p->Copy();
        EXPECT_NE(copy->GetPayloadData(), p->GetPayloadData());
    }
    EXPECT_EQ(kept.get()[31], 7);
    EXPECT_TRUE(Intact(copy, 7, 40));
}

// Packets are made on every thread and let go on their own thread or another one, whose memory
// the next packets reuse: none sees another's numbers or bytes.
TEST(VrixPacketThreads, PacketsMadeAndLetGoOnSeveralThreads)
{
    std::mutex handed;
    std::deque<Vrix::VrixPacketPtr> toOthers;
    std::vector<int> faults(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &faults, &handed, &toOthers] {
            std::vector<Vrix::VrixPacketPtr> held(8);
            for (std::uint32_t i = 0; i < 20000; ++i) {
                Vrix::VrixPacketPtr &slot = held[i % held.size()];
                if (slot && !Intact(slot, t, i - static_cast<std::uint32_t>(held.size())))
                    ++faults[static_cast<std::size_t>(t)];
                slot = Made(t, i);
                if (i % 5 == 0) {
                    std::lock_guard<std::mutex> lock(handed);
                    toOthers.push_back(Made(t, i));
                    if (toOthers.size() > 16)
                        toOthers.pop_front();   // let go here, made elsewhere
                }
            }
        });
    for (std::thread &th : threads)
        th.join();
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(faults[static_cast<std::size_t>(t)], 0) << "thread " << t;
}
