#pragma once
// Bounded queues that carry composed output from the compositor threads to the presentation's
// clock. The bound keeps a compositor at most a fixed number of entries ahead of the clock.
#include "playback/OSIndependent.h"
#include "playback/ZEBInterfaces.h"

#include <cstdint>
#include <cstddef>
#include <deque>

class RCSample;
class RCBitmap;
class RCPCMAudio;
class RefCountedObject;

// Holds one reference to its sample from construction to destruction.
class RenderQueueEntry
{
public:
    RenderQueueEntry(std::int32_t time, RCSample *sample);
    virtual ~RenderQueueEntry();
    RenderQueueEntry(RenderQueueEntry const &) = delete;
    RenderQueueEntry &operator=(RenderQueueEntry const &) = delete;

    std::int32_t GetTime() const { return m_time; }
    RCSample *GetSample() const { return m_sample.get(); }

private:
    std::int32_t m_time;
    ZEB::IPtr<RCSample> m_sample;
};

// A composed frame with the rule tree it was composed with (one reference to each). The tree is
// any reference-counted rule node; the root node's type is the controller's business.
class VideoRenderQueueEntry : public RenderQueueEntry
{
public:
    VideoRenderQueueEntry(std::int32_t time, RCBitmap *frame, RefCountedObject *rules);
    ~VideoRenderQueueEntry() override;

    RCBitmap *GetFrame() const;
    RefCountedObject *GetRuleTree() const { return m_rules.get(); }

private:
    ZEB::IPtr<RefCountedObject> m_rules;
};

// PCM audio and how late the audio compositor found it: that many ms of its start are skipped.
class AudioRenderQueueEntry : public RenderQueueEntry
{
public:
    AudioRenderQueueEntry(std::int32_t time, RCPCMAudio *sample, std::uint32_t startOffset);

    RCPCMAudio *GetAudio() const;
    std::uint32_t GetStartOffset() const { return m_startOffset; }

private:
    std::uint32_t m_startOffset;
};

// Stores entry pointers only: an entry belongs to the queue from a successful put until it is
// taken, then to the taker. The lock is never held while waiting for a place.
class RenderQueue
{
public:
    // initialCount places, raised later by RaiseCount. Throws std::bad_alloc when the semaphore
    // cannot be created.
    RenderQueue(unsigned long initialCount, long ceiling);
    // Entries still queued are not destroyed: the owner empties the queue first.
    ~RenderQueue();
    RenderQueue(RenderQueue const &) = delete;
    RenderQueue &operator=(RenderQueue const &) = delete;

    // Waits without time limit for a free place or the unblock event. False (the entry stays
    // with the caller) when unblocked or when the wait fails.
    bool putRenderQueueSampleOnBack(RenderQueueEntry *entry, OSIndependentEvent *unblock);
    // Removes the oldest entry and gives its place back; null when empty.
    RenderQueueEntry *getFront();
    RenderQueueEntry *peekFront();

    // Grows the capacity to n places (never shrinks it).
    void RaiseCount(unsigned long n) { m_freePlaces.RaiseCount(n); }
    std::uint32_t GetCapacity() const { return m_freePlaces.GetCeiling(); }
    std::size_t GetNumberOfEntries();

private:
    std::deque<RenderQueueEntry *> m_entries;
    OSIndependentCriticalSection m_lock;
    OSIndependentCountingSemaphore m_freePlaces;
};
