#include "playback/RenderQueue.h"

#include "core/DebugOutput.h"
#include "playback/RCBitmap.h"
#include "playback/RCPCMAudio.h"

#include <cinttypes>

RenderQueueEntry::RenderQueueEntry(std::int32_t time, RCSample *sample)
    : m_time(time), m_sample(ZEB::IPtr<RCSample>::share(sample))
{
}

RenderQueueEntry::~RenderQueueEntry() = default;

VideoRenderQueueEntry::VideoRenderQueueEntry(std::int32_t time, RCBitmap *frame, RefCountedObject *rules)
    : RenderQueueEntry(time, frame), m_rules(ZEB::IPtr<RefCountedObject>::share(rules))
{
}

VideoRenderQueueEntry::~VideoRenderQueueEntry() = default;

RCBitmap *VideoRenderQueueEntry::GetFrame() const
{
    return static_cast<RCBitmap *>(GetSample());
}

AudioRenderQueueEntry::AudioRenderQueueEntry(std::int32_t time, RCPCMAudio *sample, std::uint32_t startOffset)
    : RenderQueueEntry(time, sample), m_startOffset(startOffset)
{
}

RCPCMAudio *AudioRenderQueueEntry::GetAudio() const
{
    return static_cast<RCPCMAudio *>(GetSample());
}

namespace {

// The system semaphore's own maximum. A maximum of the starting capacity would make every later
// RaiseCount fail in the system call; puts and takes pair up, so the count never passes the
// capacity anyway.
constexpr unsigned long kSystemMaximum = 0x7FFFFFFFul;

}  // namespace

// The capacity starts at initialCount; the ceiling argument only bounds the system object, which
// is held at its limit instead (see above).
RenderQueue::RenderQueue(unsigned long initialCount, long /*ceiling*/) : m_freePlaces(initialCount, kSystemMaximum) {}

RenderQueue::~RenderQueue() = default;

bool RenderQueue::putRenderQueueSampleOnBack(RenderQueueEntry *entry, OSIndependentEvent *unblock)
{
    OSIndependentCountingSemaphore::GetCountReturn const got =
        unblock ? m_freePlaces.GetCount(1, unblock) : m_freePlaces.GetCount();
    if (got != OSIndependentCountingSemaphore::eCountObtained) {
        displayDebugString("RenderQueue::putRenderQueueSampleOnBack( 0x%016" PRIXPTR " ): abort event signaled or error "
                           "waiting for semaphore count, returning without putting sample on queue\n",
                           reinterpret_cast<std::uintptr_t>(entry));
        return false;
    }
    try {
        OSIndependentScopedLock hold(m_lock);
        m_entries.push_back(entry);
    } catch (...) {
        // The place is not used after all; the entry stays with the caller.
        m_freePlaces.ReleaseCount();
        throw;
    }
    return true;
}

RenderQueueEntry *RenderQueue::getFront()
{
    RenderQueueEntry *entry = nullptr;
    {
        OSIndependentScopedLock hold(m_lock);
        if (!m_entries.empty()) {
            entry = m_entries.front();
            m_entries.pop_front();
        }
    }
    if (entry)
        m_freePlaces.ReleaseCount();
    return entry;
}

RenderQueueEntry *RenderQueue::peekFront()
{
    OSIndependentScopedLock hold(m_lock);
    return m_entries.empty() ? nullptr : m_entries.front();
}

std::size_t RenderQueue::GetNumberOfEntries()
{
    OSIndependentScopedLock hold(m_lock);
    return m_entries.size();
}
