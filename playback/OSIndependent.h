#pragma once
// The playback core's only way to the operating system: events, a critical section, a
// counting semaphore that abort events can abandon, threads, a stopwatch, interlocked
// arithmetic, whole-file and bitmap-file input and output, the program's folder and a
// bounded formatter. Each maps onto the Windows call of the same purpose.
#include "platform/win32/Bitmap.h"
#include "platform/win32/Types.h"

#include <atomic>
#include <cstdint>
#include <memory>

struct CRITICAL_SECTION;

class OSIndependentEvent
{
public:
    enum EventType { eManualReset = 0, eAutomaticReset = 1 };
    enum EventState { eSignaled = 0, eNotSignaled = 1 };
    enum EventCombination { eAll = 0, eAny = 1 };

    // Throws std::bad_alloc when the event cannot be created.
    OSIndependentEvent(EventType type, EventState state);
    // A copy refers to the same event; the event is closed with the last object that
    // refers to it.
    OSIndependentEvent(OSIndependentEvent const &) = default;
    OSIndependentEvent &operator=(OSIndependentEvent const &) = default;
    ~OSIndependentEvent();

    void Signal();
    void Reset();
    void Pulse();
    void WaitAndBlockGetEvent();
    // Polls: eSignaled when signalled now (an automatic-reset event is then consumed).
    EventState TestGetEvent();
    // Waits on this event (index 0) and `count` further OSIndependentEvent pointers: for
    // all of them (-1 once all are signalled) or any (the index of the signalled one).
    // -3 when the wait fails (also when count is not the number of events given). With
    // count 0: 0 for any, -1 for all.
    template <class... Events>
    short WaitAndBlockMultipleEvents(EventCombination combination, unsigned short count, Events *...events)
    {
        OSIndependentEvent *list[] = {this, events...};
        if (count != sizeof...(events))
            return -3;
        return WaitMultiple(combination, count, list + 1);
    }

protected:
    HANDLE getHandle() const { return m_handle.get(); }

private:
    short WaitMultiple(EventCombination combination, unsigned short count, OSIndependentEvent *const *events);

    std::shared_ptr<void> m_handle;
    friend class OSIndependentCountingSemaphore;
};

class OSIndependentCriticalSection
{
public:
    OSIndependentCriticalSection();
    ~OSIndependentCriticalSection();
    OSIndependentCriticalSection(OSIndependentCriticalSection const &) = delete;
    OSIndependentCriticalSection &operator=(OSIndependentCriticalSection const &) = delete;

    // Recursive, as a Windows critical section.
    void Lock();
    void Unlock();

private:
    CRITICAL_SECTION *m_section;
};

// Holds a critical section for a scope.
class OSIndependentScopedLock
{
public:
    explicit OSIndependentScopedLock(OSIndependentCriticalSection &section) : m_section(section) { m_section.Lock(); }
    ~OSIndependentScopedLock() { m_section.Unlock(); }
    OSIndependentScopedLock(OSIndependentScopedLock const &) = delete;
    OSIndependentScopedLock &operator=(OSIndependentScopedLock const &) = delete;

private:
    OSIndependentCriticalSection &m_section;
};

class OSIndependentCountingSemaphore
{
public:
    enum GetCountReturn { eCountObtained = 0, eAbandoned = 1, eFailure = 2 };

    // Counts above the system's limit of 2^31 - 1 are held to it. Throws std::bad_alloc
    // when the semaphore cannot be created.
    OSIndependentCountingSemaphore(unsigned long initial, unsigned long maximum);
    ~OSIndependentCountingSemaphore();
    OSIndependentCountingSemaphore(OSIndependentCountingSemaphore const &) = delete;
    OSIndependentCountingSemaphore &operator=(OSIndependentCountingSemaphore const &) = delete;

    GetCountReturn GetCount();
    // Waits for a count or any of `count` OSIndependentEvent pointers (abort events). An
    // abort signalled when the count arrives wins: the count is given back. eFailure when
    // count is not the number of events given.
    template <class... Events>
    GetCountReturn GetCount(unsigned short count, Events *...events)
    {
        OSIndependentEvent *list[] = {nullptr, events...};
        if (count != sizeof...(events))
            return eFailure;
        return GetCountOrAbort(count, list + 1);
    }
    void ReleaseCount();
    // Grows the ceiling to n, releasing the counts by which it grows.
    void RaiseCount(unsigned long n);
    std::uint32_t GetCeiling() const { return m_ceiling.load(); }

private:
    GetCountReturn GetCountOrAbort(unsigned short count, OSIndependentEvent *const *events);

    HANDLE m_handle;
    std::atomic<std::uint32_t> m_ceiling;
};

class OSIndependentFinegrainTimer
{
public:
    OSIndependentFinegrainTimer();
    bool ReStartTimer();
    bool StopTimer();
    std::uint32_t GetDurationInMs() const;

protected:
    // The current UTC time in 100-nanosecond units since 1 January 1601.
    static std::uint64_t GetCurrentTimeAs__int64();

    std::uint64_t m_start;
    std::uint64_t m_stop;
};

class OSIndependentMouseMessageConverter
{
public:
    OSIndependentMouseMessageConverter();
    ~OSIndependentMouseMessageConverter();

protected:
    std::uint32_t m_doubleClickTime;
    std::uint32_t m_first;
    std::uint32_t m_second;
    bool m_firstFlag;
    bool m_secondFlag;
};

extern const std::uint16_t Interaction_SinglePrimaryClick;
extern const std::uint16_t Interaction_DoublePrimaryClick;
extern const std::uint16_t Interaction_SingleSecondaryClick;
extern const std::uint16_t Interaction_DoubleSecondaryClick;
extern const std::uint16_t Interaction_PrimaryDrag;
extern const std::uint16_t Interaction_SecondaryDrag;
extern const std::uint16_t Interaction_UnknownInteraction;

extern const std::uint32_t OSIndependentDIBCompressionRGB;
extern const std::uint32_t OSIndependentDIBCompressionIV41;
extern const std::uint32_t OSIndependentDIBCompressionIV50;
extern const std::uint32_t OSIndependentDIBCompressionQe10;
extern const std::uint32_t OSIndependentDIBCompressionFMP4;

extern const unsigned long OSIndependent_DebugBitmapWidth;
extern const unsigned long OSIndependent_DebugBitmapHeight;

void ValidateOSIndependentDIBHeaderImplementation();

// Threads.
typedef void *OSIndependentThreadHandle;
typedef void (*OSIndependentThreadProcedure)(void *argument);
constexpr OSIndependentThreadHandle OSINDEPENDENT_INVALIDTHREADHANDLE = nullptr;
constexpr std::uint32_t OSINDEPENDENT_SUSPENDRESUME_FAILURE = 0xFFFFFFFFu;
// 0 starts the thread running, any other value suspended.
enum OSIndependentThreadFlags { eOSIndependentThreadRun = 0, eOSIndependentThreadSuspended = 1 };
enum OSIndependentWaitThreadReturncode {
    eOSIndependentThreadEnded = 0,
    eOSIndependentThreadTimeout = 1,
    eOSIndependentThreadWaitFailed = 2
};

OSIndependentThreadHandle OSIndependentCreateThread(unsigned long stackSize, OSIndependentThreadProcedure procedure,
                                                    void *argument, OSIndependentThreadFlags flags);
// The previous suspend count. Only a thread that has not yet run can be suspended: a
// running thread gives OSINDEPENDENT_SUSPENDRESUME_FAILURE.
std::uint32_t OSIndependentSuspendThread(OSIndependentThreadHandle handle);
std::uint32_t OSIndependentResumeThread(OSIndependentThreadHandle handle);
OSIndependentWaitThreadReturncode OSIndependentWaitForThreadToExit(OSIndependentThreadHandle handle,
                                                                   unsigned long timeoutMs);
// Lets go of the handle. A thread still running goes on to its end, detached.
void OSIndependentCloseThreadHandle(OSIndependentThreadHandle handle);
// Null handle: the calling thread.
bool OSIndependentSetThreadPriority(OSIndependentThreadHandle handle, int priority);
void OSIndependentSleep(unsigned long ms);
// Told of every OSIndependentSleep before it sleeps, on the sleeping thread; null: nobody.
// For tests that a path takes no fixed sleep.
typedef void (*OSIndependentSleepObserver)(unsigned long ms);
void OSIndependentSetSleepObserver(OSIndependentSleepObserver observer);

long OSIndependentInterlockedIncrementLong(long *value);
long OSIndependentInterlockedDecrementLong(long *value);

// Files: every failure writes one debug line and returns false.
bool OSIndependentGetBinaryFileSize(char const *path, unsigned long *size);
bool OSIndependentReadBinaryFileBytes(char const *path, unsigned char *buffer, unsigned long count,
                                      unsigned long offset);
bool OSIndependentReadBitmapHeader(char const *path, BITMAPINFOHEADER *header);
// Reads at most `maximum` pixel bytes; a negative maximum reads nothing and fails.
bool OSIndependentReadBitmap(char const *path, unsigned char *pixels, int maximum);
bool OSIndependentWriteBitmap(char const *path, BITMAPINFOHEADER *header, unsigned char *pixels, unsigned int count);
// The running program's folder without the final '/', in a new zeroed block of 200 bytes
// that the caller frees with delete[]; empty when the path does not fit.
char *OSIndependentExecutablePath();

// Formats at most `size` characters: the length, or negative when the output was cut. A
// cut output is not terminated; callers terminate.
int bufsafe_sprintf(char *const buffer, unsigned int size, char const *const format, ...)
    __attribute__((format(printf, 3, 4)));
