#pragma once
// Settles where payloads read from files go within their buffers (ManagedBufferPtrType::
// Placement) by timing the same reads under both placements in turn.
#include "container/format/BriefLock.h"
#include "container/format/ManagedBuffer.h"

#include <atomic>
#include <cstdint>

namespace Vrix {

class PlacementTrial
{
public:
    typedef ManagedBufferPtrType::Placement Placement;
    // Batches timed under each placement, and the least bytes a timed batch holds: smaller ones
    // are mostly system-call cost.
    static constexpr int kSamples = 16;
    static constexpr std::uint64_t kMinBytes = 256 * 1024;
    // The placement on the file offset must be this much faster to be taken; a cache line is
    // the safe choice where both cost the same.
    static constexpr double kMargin = 0.01;
    // Samples whose middle half spreads wider than this share of their median are retaken, at
    // most kRounds times in all; then a cache line.
    static constexpr double kSpread = 0.1;
    static constexpr int kRounds = 8;

    // The placement for the next batch: the two in turn while the trial runs, then its outcome.
    Placement Next();
    bool Trying() const { return m_state.load(std::memory_order_relaxed) == kTrying; }
    // A batch of `bytes` read under `placement` in `nanoseconds`.
    void Report(Placement placement, std::uint64_t bytes, std::uint64_t nanoseconds);
    // The outcome, or a cache line while the trial runs.
    Placement Choice() const
    {
        return m_state.load(std::memory_order_relaxed) == kAtSource ? Placement::eAtSource : Placement::eCacheLine;
    }

private:
    static constexpr int kTrying = 0, kCacheLine = 1, kAtSource = 2;
    std::atomic<int> m_state{kTrying};
    std::atomic<unsigned> m_turn{0};
    BriefLock m_lock;
    int m_count[2] = {0, 0};
    int m_rounds = 0;
    double m_nsPerByte[2][kSamples] = {};
};

// The trial of the file system with this device number, which every reader of its files shares:
// how its page cache holds a file's bytes (small pages, large folios) is part of what decides.
PlacementTrial &PlacementTrialFor(std::uint64_t device);

} // namespace Vrix
