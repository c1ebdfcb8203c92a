#pragma once
// Intrusive reference counting with pluggable arithmetic and lock policies,
// and the scoped lock that the protected queue and the logger hold.
#include "core/CountedPtr.h"
#include "platform/win32/Interlocked.h"

#include <boost/thread/exceptions.hpp>
#include <boost/thread/mutex.hpp>

namespace local {

class CNullBase
{
};

// Interlocked arithmetic; each returns the new value.
struct APInterlockedArith {
    static LONG Inc(LONG &value) { return InterlockedIncrement(&value); }
    static LONG Dec(LONG &value) { return InterlockedDecrement(&value); }
};

// The lock policy that does nothing.
class LPNullLock
{
public:
    LPNullLock() {}
    template <class M>
    explicit LPNullLock(M &)
    {
    }
    void lock() {}
    void unlock() {}
};

// Scoped lock over a boost::mutex. It is also a lockable, so that a condition can
// release and retake it while waiting.
class LPFullLock
{
public:
    explicit LPFullLock(boost::mutex &mutex) : m_pMutex(&mutex), m_bLocked(false)
    {
        m_pMutex->lock();
        m_bLocked = true;
    }
    ~LPFullLock()
    {
        if (m_bLocked)
            m_pMutex->unlock();
    }
    LPFullLock(LPFullLock const &) = delete;
    LPFullLock &operator=(LPFullLock const &) = delete;

    void lock()
    {
        if (m_bLocked)
            boost::throw_exception(boost::lock_error());
        m_pMutex->lock();
        m_bLocked = true;
    }
    void unlock()
    {
        if (!m_bLocked)
            boost::throw_exception(boost::lock_error());
        m_pMutex->unlock();
        m_bLocked = false;
    }
    bool owns_lock() const { return m_bLocked; }
    boost::mutex *mutex() const { return m_pMutex; }

private:
    boost::mutex *m_pMutex;
    bool m_bLocked;
};

template <class Base = CNullBase, class Arith = APInterlockedArith, class Lock = LPNullLock>
class RCObject : public Base
{
public:
    void AddReference() const { Arith::Inc(m_refCount); }
    void RemoveReference() const
    {
        if (Arith::Dec(m_refCount) == 0)
            delete this;
    }
    // For tests and diagnostics; a snapshot only.
    LONG ReferenceCount() const { return __atomic_load_n(&m_refCount, __ATOMIC_SEQ_CST); }

protected:
    RCObject() : m_refCount(0) {}
    // A copy does not inherit the references of its source.
    RCObject(RCObject const &other) : Base(other), m_refCount(0) {}
    RCObject &operator=(RCObject const &) { return *this; }
    virtual ~RCObject() {}

private:
    mutable LONG m_refCount;
};

// How local::RCPtr counts.
struct RCObjectCounting {
    template <class T>
    static void add(T *p)
    {
        p->AddReference();
    }
    template <class T>
    static void remove(T *p)
    {
        p->RemoveReference();
    }
};

// Common's own counted objects travel in this holder (sensors among them).
template <class T>
using RCPtr = CountedPtr<T, RCObjectCounting>;

}  // namespace local
