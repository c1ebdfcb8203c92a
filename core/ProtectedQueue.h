#pragma once
// Blocking queue between threads: a deque under one mutex with not-empty and
// not-full conditions and an optional capacity.
#include "core/RefCount.h"

#include <boost/noncopyable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/xtime.hpp>

#include <pthread.h>

#include <cerrno>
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
}  // namespace detail

template <class T, class Container = std::deque<T>, class Mutex = boost::mutex>
class CProtectedQueue : boost::noncopyable
{
public:
    // The context is as wide as a pointer, so that callers can pass an object through it.
    typedef std::uintptr_t ContextType;
    typedef void (*Callback)(ContextType context, T *element);

    CProtectedQueue() {}
    explicit CProtectedQueue(std::uint32_t capacity) : capacity(capacity == 0 ? 1u : capacity) {}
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
        NotifyNotEmpty();
    }

    // Does not check the capacity.
    virtual void PushFront(T const &element)
    {
        items.push_front(element);
        NotifyNotEmpty();
    }

    virtual void PopFront()
    {
        items.pop_front();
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
};

}  // namespace local
