#pragma once
// Blocking queue between threads: a deque under one mutex with not-empty and
// not-full conditions and an optional capacity.
#include "core/RefCount.h"

#include <boost/noncopyable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/xtime.hpp>

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <deque>
#include <optional>

namespace local {

namespace detail {
// A condition that waits on a boost::mutex's own pthread mutex. boost::condition_variable
// would take an internal mutex around every wait and signal (for thread interruption, which
// no queue user needs), and a woken waiter would queue on it behind the signalling thread.
class QueueCondition
{
public:
    QueueCondition() { pthread_cond_init(&m_cond, nullptr); }
    ~QueueCondition() { pthread_cond_destroy(&m_cond); }
    QueueCondition(QueueCondition const &) = delete;
    QueueCondition &operator=(QueueCondition const &) = delete;

    void Wait(boost::mutex &m) { pthread_cond_wait(&m_cond, m.native_handle()); }
    // False when the (system clock) deadline passed first.
    bool WaitUntil(boost::mutex &m, boost::xtime const &deadline)
    {
        timespec ts;
        ts.tv_sec = static_cast<std::time_t>(deadline.sec);
        ts.tv_nsec = static_cast<long>(deadline.nsec);
        int r;
        do
            r = pthread_cond_timedwait(&m_cond, m.native_handle(), &ts);
        while (r == EINTR);
        return r != ETIMEDOUT;
    }
    void NotifyOne() { pthread_cond_signal(&m_cond); }
    void NotifyAll() { pthread_cond_broadcast(&m_cond); }

private:
    pthread_cond_t m_cond;
};

// On one processor the partner cannot run while a thread spins.
inline bool SpinningHelps()
{
    static bool const helps = [] {
        cpu_set_t set;
        return sched_getaffinity(0, sizeof set, &set) != 0 || CPU_COUNT(&set) > 1;
    }();
    return helps;
}

// The queue's lock is held for a few instructions at a time: a thread that finds it taken spins
// a little before it sleeps (glibc's adaptive mutex), instead of a sleep and a wake-up each time
// producers and the consumer meet. Any other mutex type is left as it is.
inline void MakeAdaptive(boost::mutex &m)
{
#if defined(PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP)
    pthread_mutexattr_t attr;
    if (!SpinningHelps() || pthread_mutexattr_init(&attr) != 0)
        return;
    if (pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP) == 0) {
        pthread_mutex_t *native = m.native_handle();
        pthread_mutex_destroy(native);
        if (pthread_mutex_init(native, &attr) != 0)
            pthread_mutex_init(native, nullptr);
    }
    pthread_mutexattr_destroy(&attr);
#else
    (void)m;
#endif
}
template <class M>
inline void MakeAdaptive(M &)
{
}

inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Waits a few microseconds, without the lock, for `events` to move on from `seen`. A partner
// that is running answers sooner than a sleep and its wake-up would take; one that is not costs
// this short wait only.
inline void SpinWhile(std::atomic<std::uint32_t> const &events, std::uint32_t seen)
{
    if (!SpinningHelps())
        return;
    constexpr auto kSpin = std::chrono::microseconds(4);
    auto const until = std::chrono::steady_clock::now() + kSpin;
    for (;;) {
        for (int i = 0; i < 16; ++i) {
            if (events.load(std::memory_order_relaxed) != seen)
                return;
            CpuRelax();
        }
        if (std::chrono::steady_clock::now() >= until)
            return;
    }
}
}  // namespace detail

template <class T, class Container = std::deque<T>, class Mutex = boost::mutex>
class CProtectedQueue : boost::noncopyable
{
public:
    // The context is as wide as a pointer, so that callers can pass an object through it.
    typedef std::uintptr_t ContextType;
    typedef void (*Callback)(ContextType context, T *element);

    CProtectedQueue() { detail::MakeAdaptive(mutex); }
    explicit CProtectedQueue(std::uint32_t capacity) : capacity(capacity == 0 ? 1u : capacity)
    {
        detail::MakeAdaptive(mutex);
    }
    // Wakes nobody: no thread may wait on the queue while it is destroyed.
    virtual ~CProtectedQueue() {}

    virtual bool TryGet(T &element)
    {
        LPFullLock lock(mutex);
        if (IsEmpty())
            return false;
        element = Front();
        PopFront();
        return true;
    }

    virtual void Get(T &element)
    {
        LPFullLock lock(mutex);
        if (IsEmpty())
            Spin(lock, pushes);
        while (IsEmpty())
            WaitNotEmpty(lock);
        element = Front();
        PopFront();
    }

    virtual bool TimedGet(T &element, std::int32_t timeoutMs)
    {
        LPFullLock lock(mutex);
        const boost::xtime deadline = deadlineAfter(timeoutMs);
        while (IsEmpty()) {
            if (passed(deadline) || !TimedWaitNotEmpty(lock, deadline))
                return false;
        }
        element = Front();
        PopFront();
        return true;
    }

    virtual bool TryPutFront(T const &element)
    {
        LPFullLock lock(mutex);
        if (IsFull())
            return false;
        PushFront(element);
        return true;
    }

    virtual bool TryPut(T const &element)
    {
        LPFullLock lock(mutex);
        if (IsFull())
            return false;
        PushBack(element);
        return true;
    }

    virtual void Put(T const &element)
    {
        LPFullLock lock(mutex);
        if (IsFull())
            Spin(lock, pops);
        while (IsFull())
            WaitNotFull(lock);
        PushBack(element);
    }

    virtual bool TimedPut(T const &element, std::int32_t timeoutMs)
    {
        LPFullLock lock(mutex);
        const boost::xtime deadline = deadlineAfter(timeoutMs);
        while (IsFull()) {
            if (passed(deadline) || !TimedWaitNotFull(lock, deadline))
                return false;
        }
        PushBack(element);
        return true;
    }

    // Moves every element, oldest first, to the end of `out` under one lock (a consumer that
    // drains in batches takes the lock once, not once per element); returns how many.
    virtual std::size_t TakeAll(Container &out)
    {
        LPFullLock lock(mutex);
        std::size_t const n = items.size();
        if (n == 0)
            return 0;
        if (out.empty()) {
            std::swap(out, items);
        } else {
            for (auto &item : items)
                out.push_back(std::move(item));
            items.clear();
        }
        Count(pops);
        if (capacity && waitingNotFull)
            notFull.NotifyAll();
        return n;
    }

    virtual std::uint32_t Size()
    {
        LPFullLock lock(mutex);
        return Count();
    }

    virtual void PutDropOldest(T const &element, bool *wasFull = nullptr, T *dropped = nullptr)
    {
        LPFullLock lock(mutex);
        const bool full = IsFull();
        if (wasFull)
            *wasFull = full;
        if (full) {
            if (dropped)
                *dropped = items.front();
            // The new element takes the freed place at once, so no producer is woken.
            items.pop_front();
        }
        PushBack(element);
    }

    virtual void Flush(Callback callback = nullptr, ContextType context = 0)
    {
        LPFullLock lock(mutex);
        std::size_t removed = 0;
        if (callback) {
            while (!items.empty()) {
                callback(context, &items.front());
                items.pop_front();
                ++removed;
            }
        } else {
            removed = items.size();
            items.clear();
        }
        Count(pops);
        if (capacity)
            for (std::size_t i = 0; i < removed; ++i)
                NotifyNotFull();
    }

    virtual void ForEach(Callback callback, ContextType context)
    {
        LPFullLock lock(mutex);
        for (auto &item : items)
            callback(context, &item);
    }

    // The building blocks below take no lock: the caller holds the mutex,
    // or no other thread can reach the queue.

    // Does not check the capacity.
    virtual void PushBack(T const &element)
    {
        items.push_back(element);
        Count(pushes);
        NotifyNotEmpty();
    }

    // Does not check the capacity.
    virtual void PushFront(T const &element)
    {
        items.push_front(element);
        Count(pushes);
        NotifyNotEmpty();
    }

    virtual void PopFront()
    {
        items.pop_front();
        Count(pops);
        if (capacity)
            NotifyNotFull();
    }

    virtual T Front() { return items.front(); }

    // A signal with nobody waiting is skipped: it would wake no one, and each costs
    // the condition's own internal lock.
    virtual void NotifyNotEmpty()
    {
        if (waitingNotEmpty)
            notEmpty.NotifyOne();
    }
    virtual void NotifyNotFull()
    {
        if (waitingNotFull)
            notFull.NotifyOne();
    }

    // False when the deadline passed first.
    virtual bool TimedWaitNotEmpty(LPFullLock &lock, boost::xtime const &deadline)
    {
        Waiting w(lock, waitingNotEmpty);
        return notEmpty.WaitUntil(mutex, deadline);
    }
    virtual void WaitNotEmpty(LPFullLock &lock)
    {
        Waiting w(lock, waitingNotEmpty);
        notEmpty.Wait(mutex);
    }
    virtual bool TimedWaitNotFull(LPFullLock &lock, boost::xtime const &deadline)
    {
        Waiting w(lock, waitingNotFull);
        return notFull.WaitUntil(mutex, deadline);
    }
    virtual void WaitNotFull(LPFullLock &lock)
    {
        Waiting w(lock, waitingNotFull);
        notFull.Wait(mutex);
    }

    // Full once the count reaches the capacity, also when unchecked pushes went past it.
    virtual bool IsFull() { return capacity && Count() >= *capacity; }
    virtual std::uint32_t Count() { return static_cast<std::uint32_t>(items.size()); }
    virtual bool IsEmpty() { return Count() == 0; }

    // The lock that callers of the building blocks hold.
    Mutex &GetMutex() { return mutex; }

private:
    // Counts a waiter for as long as it waits; the count is guarded by the queue's mutex.
    class Waiting
    {
    public:
        Waiting(LPFullLock &lock, std::uint32_t &count) : m_count(count)
        {
            if (!lock.owns_lock())
                boost::throw_exception(boost::lock_error());
            ++m_count;
        }
        ~Waiting() { --m_count; }
        Waiting(Waiting const &) = delete;
        Waiting &operator=(Waiting const &) = delete;

    private:
        std::uint32_t &m_count;
    };

    // Changed under the lock only: a plain store, no locked instruction.
    static void Count(std::atomic<std::uint32_t> &events)
    {
        events.store(events.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }

    // Gives a running partner a moment to change the queue before the caller sleeps; the caller
    // checks the queue again under the lock afterwards, so the spin decides nothing.
    void Spin(LPFullLock &lock, std::atomic<std::uint32_t> const &events)
    {
        std::uint32_t const seen = events.load(std::memory_order_relaxed);
        lock.unlock();
        detail::SpinWhile(events, seen);
        lock.lock();
    }

    static boost::xtime deadlineAfter(std::int32_t timeoutMs)
    {
        boost::xtime t;
        boost::xtime_get(&t, boost::TIME_UTC_);
        t.sec += timeoutMs / 1000;
        t.nsec += static_cast<boost::xtime::xtime_nsec_t>(timeoutMs % 1000) * 1000000;
        if (t.nsec >= 1000000000) {
            t.sec += 1;
            t.nsec -= 1000000000;
        } else if (t.nsec < 0) {
            t.sec -= 1;
            t.nsec += 1000000000;
        }
        return t;
    }

    static bool passed(boost::xtime const &deadline)
    {
        boost::xtime now;
        boost::xtime_get(&now, boost::TIME_UTC_);
        return boost::xtime_cmp(deadline, now) < 0;
    }

    Mutex mutex;
    std::optional<std::uint32_t> capacity;
    Container items;
    // Waits on the queue's own mutex directly: the general condition for any lock type would
    // take a second, internal mutex around every wait and notification.
    detail::QueueCondition notFull;
    detail::QueueCondition notEmpty;
    std::uint32_t waitingNotFull = 0;
    std::uint32_t waitingNotEmpty = 0;
    // Counts of elements put and taken, read without the lock by a caller about to wait.
    std::atomic<std::uint32_t> pushes{0};
    std::atomic<std::uint32_t> pops{0};
};

}  // namespace local
