#include "platform/win32/Sync.h"
#include "platform/win32/HandleTable.h"
#include "platform/win32/LastError.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>
#include <linux/futex.h>
#include <new>
#include <sys/syscall.h>
#include <unistd.h>

using namespace win32_detail;

void InitializeCriticalSection(LPCRITICAL_SECTION section)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&section->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

void DeleteCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_destroy(&section->mutex); }

void EnterCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_lock(&section->mutex); }

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section)
{
    return pthread_mutex_trylock(&section->mutex) == 0 ? TRUE : FALSE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_unlock(&section->mutex); }

namespace
{
const std::uint32_t kReady = 0x51534E43; // set by the creator once the block is initialised

enum Kind : std::uint32_t { kMutex = 1, kEvent = 2 };

// The state of one mutex or event; in shared memory when the object is named.
struct SyncBlock
{
    std::uint32_t ready;
    std::uint32_t kind;
    std::uint32_t manualReset;
    std::uint32_t signalled; // futex word of an event
    pthread_mutex_t mutex;   // the mutex of a mutex object
};

timespec After(DWORD milliseconds)
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_sec += milliseconds / 1000;
    t.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

long FutexWait(std::uint32_t *word, std::uint32_t expected, const timespec *relative)
{
    // Not the private form: the word may be shared with other processes.
    return syscall(SYS_futex, word, FUTEX_WAIT, expected, relative, nullptr, 0);
}

void FutexWake(std::uint32_t *word, int count)
{
    syscall(SYS_futex, word, FUTEX_WAKE, count, nullptr, nullptr, 0);
}

class SyncObject : public Object
{
public:
    ~SyncObject() override
    {
        if (m_region.address)
            CloseSharedRegion(m_region);
        else
            delete m_local;
    }

    bool InitLocal(Kind kind, bool manualReset, bool initialState)
    {
        m_local = new SyncBlock();
        m_block = m_local;
        Init(kind, manualReset, initialState);
        return true;
    }

    // 1: created, 2: opened an existing one, 0: failed.
    int CreateNamed(char kindLetter, Kind kind, const char *name, bool manualReset, bool initialState)
    {
        if (!CreateSharedRegion(SharedObjectName(kindLetter, name), sizeof(SyncBlock), true, m_region))
            return 0;
        m_block = static_cast<SyncBlock *>(m_region.address);
        if (m_region.created) {
            Init(kind, manualReset, initialState);
            return 1;
        }
        return WaitReady(kind) ? 2 : 0;
    }

    bool OpenNamed(char kindLetter, Kind kind, const char *name)
    {
        if (!OpenSharedRegion(SharedObjectName(kindLetter, name), sizeof(SyncBlock), m_region))
            return false;
        m_block = static_cast<SyncBlock *>(m_region.address);
        return WaitReady(kind);
    }

    DWORD Wait(DWORD milliseconds) override
    {
        return m_block->kind == kMutex ? WaitMutex(milliseconds) : WaitEvent(milliseconds);
    }

    bool IsMutex() const { return m_block->kind == kMutex; }
    bool IsEvent() const { return m_block->kind == kEvent; }

    BOOL Release()
    {
        int rc = pthread_mutex_unlock(&m_block->mutex);
        if (rc != 0) {
            SetLastError(ERROR_NOT_OWNER);
            return FALSE;
        }
        return TRUE;
    }

    void Set()
    {
        __atomic_store_n(&m_block->signalled, 1u, __ATOMIC_SEQ_CST);
        FutexWake(&m_block->signalled, m_block->manualReset ? INT_MAX : 1);
    }

    void Reset() { __atomic_store_n(&m_block->signalled, 0u, __ATOMIC_SEQ_CST); }

private:
    void Init(Kind kind, bool manualReset, bool initialState)
    {
        m_block->kind = kind;
        m_block->manualReset = manualReset ? 1 : 0;
        m_block->signalled = initialState ? 1 : 0;
        if (kind == kMutex) {
            pthread_mutexattr_t attr;
            pthread_mutexattr_init(&attr);
            pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
            pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
            // A process that dies holding it leaves it abandoned, not locked for ever.
            pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
            pthread_mutex_init(&m_block->mutex, &attr);
            pthread_mutexattr_destroy(&attr);
        }
        __atomic_store_n(&m_block->ready, kReady, __ATOMIC_RELEASE);
    }

    bool WaitReady(Kind kind)
    {
        ULONGLONG until = MonotonicMilliseconds() + 200;
        while (__atomic_load_n(&m_block->ready, __ATOMIC_ACQUIRE) != kReady) {
            if (MonotonicMilliseconds() >= until) {
                SetLastError(ERROR_INVALID_HANDLE);
                return false;
            }
            Sleep(1);
        }
        if (m_block->kind != kind) {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        return true;
    }

    DWORD WaitMutex(DWORD milliseconds)
    {
        int rc;
        if (milliseconds == INFINITE) {
            rc = pthread_mutex_lock(&m_block->mutex);
        } else if (milliseconds == 0) {
            rc = pthread_mutex_trylock(&m_block->mutex);
        } else {
            timespec deadline = After(milliseconds);
            rc = pthread_mutex_clocklock(&m_block->mutex, CLOCK_MONOTONIC, &deadline);
        }
        switch (rc) {
        case 0: return WAIT_OBJECT_0;
        case EOWNERDEAD: pthread_mutex_consistent(&m_block->mutex); return WAIT_ABANDONED;
        case EBUSY:
        case ETIMEDOUT: return WAIT_TIMEOUT;
        default: SetLastErrorFromErrno(rc); return WAIT_FAILED;
        }
    }

    DWORD WaitEvent(DWORD milliseconds)
    {
        std::uint32_t *word = &m_block->signalled;
        ULONGLONG start = MonotonicMilliseconds();
        for (;;) {
            if (m_block->manualReset) {
                if (__atomic_load_n(word, __ATOMIC_SEQ_CST) != 0)
                    return WAIT_OBJECT_0;
            } else {
                std::uint32_t expected = 1;
                if (__atomic_compare_exchange_n(word, &expected, 0u, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
                    return WAIT_OBJECT_0;
            }
            if (milliseconds == INFINITE) {
                FutexWait(word, 0, nullptr);
                continue;
            }
            ULONGLONG spent = MonotonicMilliseconds() - start;
            if (spent >= milliseconds)
                return WAIT_TIMEOUT;
            ULONGLONG left = milliseconds - spent;
            timespec relative{static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1000000L};
            FutexWait(word, 0, &relative);
        }
    }

    SyncBlock *m_block = nullptr;
    SyncBlock *m_local = nullptr;
    SharedRegion m_region;
};

HANDLE MakeObject(char letter, Kind kind, LPCSTR name, bool manualReset, bool initialState, bool initialOwner)
{
    auto *object = new (std::nothrow) SyncObject;
    if (!object) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    int made = 1;
    if (name && *name) {
        made = object->CreateNamed(letter, kind, name, manualReset, initialState);
        if (made == 0) {
            delete object;
            return nullptr;
        }
    } else {
        object->InitLocal(kind, manualReset, initialState);
    }
    if (made == 1 && initialOwner)
        object->Wait(INFINITE);
    SetLastError(made == 2 ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return Register(object);
}

HANDLE OpenObject(char letter, Kind kind, LPCSTR name)
{
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto *object = new (std::nothrow) SyncObject;
    if (!object) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (!object->OpenNamed(letter, kind, name)) {
        delete object;
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return Register(object);
}
} // namespace

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR name)
{
    return MakeObject('m', kMutex, name, false, false, initialOwner != FALSE);
}

HANDLE OpenMutexA(DWORD, BOOL, LPCSTR name) { return OpenObject('m', kMutex, name); }

BOOL ReleaseMutex(HANDLE mutex)
{
    auto *object = LookupAs<SyncObject>(mutex);
    if (!object || !object->IsMutex()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return object->Release();
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name)
{
    return MakeObject('e', kEvent, name, manualReset != FALSE, initialState != FALSE, false);
}

HANDLE OpenEventA(DWORD, BOOL, LPCSTR name) { return OpenObject('e', kEvent, name); }

BOOL SetEvent(HANDLE event)
{
    auto *object = LookupAs<SyncObject>(event);
    if (!object || !object->IsEvent()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    object->Set();
    return TRUE;
}

BOOL ResetEvent(HANDLE event)
{
    auto *object = LookupAs<SyncObject>(event);
    if (!object || !object->IsEvent()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    object->Reset();
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    Object *object = Lookup(handle);
    if (!object)
        return WAIT_FAILED;
    return object->Wait(milliseconds);
}

BOOL CloseHandle(HANDLE handle) { return Close(handle) ? TRUE : FALSE; }

void Sleep(DWORD milliseconds)
{
    timespec t{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}
