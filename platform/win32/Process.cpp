#include "platform/win32/Process.h"
#include "platform/win32/HandleTable.h"
#include "platform/win32/LastError.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits.h>
#include <memory>
#include <mutex>
#include <new>

namespace {

HANDLE const CURRENT_PROCESS = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));
HANDLE const CURRENT_THREAD = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-2));

FILETIME ticksOf(timeval const &tv)
{
    return QuadToFileTime(static_cast<ULONGLONG>(tv.tv_sec) * 10000000ull + static_cast<ULONGLONG>(tv.tv_usec) * 10ull);
}

BOOL times(int who, LPFILETIME creationTime, LPFILETIME exitTime, LPFILETIME kernelTime, LPFILETIME userTime)
{
    rusage ru;
    if (getrusage(who, &ru) != 0)
        return FALSE;
    if (creationTime)
        *creationTime = QuadToFileTime(0);
    if (exitTime)
        *exitTime = QuadToFileTime(0);
    if (kernelTime)
        *kernelTime = ticksOf(ru.ru_stime);
    if (userTime)
        *userTime = ticksOf(ru.ru_utime);
    return TRUE;
}

}  // namespace

DWORD GetCurrentThreadId()
{
    // Not cached: a forked child's thread has a new id. Kernel ids fit in 32 bits.
    return static_cast<DWORD>(syscall(SYS_gettid));
}

DWORD GetCurrentProcessId()
{
    return static_cast<DWORD>(getpid());
}

HANDLE GetCurrentThread()
{
    return CURRENT_THREAD;
}

HANDLE GetCurrentProcess()
{
    return CURRENT_PROCESS;
}

BOOL GetThreadTimes(HANDLE thread, LPFILETIME creationTime, LPFILETIME exitTime, LPFILETIME kernelTime,
                    LPFILETIME userTime)
{
    if (thread != CURRENT_THREAD)
        return FALSE;
    return times(RUSAGE_THREAD, creationTime, exitTime, kernelTime, userTime);
}

BOOL GetProcessTimes(HANDLE process, LPFILETIME creationTime, LPFILETIME exitTime, LPFILETIME kernelTime,
                     LPFILETIME userTime)
{
    if (process != CURRENT_PROCESS)
        return FALSE;
    return times(RUSAGE_SELF, creationTime, exitTime, kernelTime, userTime);
}

namespace {

using namespace win32_detail;

std::uint32_t load(std::uint32_t const *word) { return __atomic_load_n(word, __ATOMIC_SEQ_CST); }

void futexWait(std::uint32_t *word, std::uint32_t expected, timespec const *relative)
{
    syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, expected, relative, nullptr, 0);
}

void futexWakeAll(std::uint32_t *word)
{
    syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

// Shared by the handle and the running thread, so that either may go first.
struct ThreadState
{
    LPTHREAD_START_ROUTINE start = nullptr;
    LPVOID parameter = nullptr;
    std::mutex lock;           // guards suspendCount
    DWORD suspendCount = 0;    // > 0 only before the thread first runs
    std::uint32_t running = 0; // futex word: 1 once resumed
    std::uint32_t idKnown = 0; // futex word: 1 once tid is set
    std::uint32_t ended = 0;   // futex word: 1 once start has returned
    DWORD exitCode = STILL_ACTIVE;
    int tid = 0;
    int priority = THREAD_PRIORITY_NORMAL;
};

int niceOf(int priority)
{
    switch (priority) {
    case THREAD_PRIORITY_IDLE: return 19;
    case THREAD_PRIORITY_LOWEST: return 10;
    case THREAD_PRIORITY_BELOW_NORMAL: return 5;
    case THREAD_PRIORITY_ABOVE_NORMAL: return -5;
    case THREAD_PRIORITY_HIGHEST: return -10;
    case THREAD_PRIORITY_TIME_CRITICAL: return -20;
    default: return 0;
    }
}

bool knownPriority(int priority)
{
    switch (priority) {
    case THREAD_PRIORITY_IDLE:
    case THREAD_PRIORITY_LOWEST:
    case THREAD_PRIORITY_BELOW_NORMAL:
    case THREAD_PRIORITY_NORMAL:
    case THREAD_PRIORITY_ABOVE_NORMAL:
    case THREAD_PRIORITY_HIGHEST:
    case THREAD_PRIORITY_TIME_CRITICAL: return true;
    default: return false;
    }
}

void applyPriority(int tid, int priority)
{
    // Refused without the right to raise it: the thread then keeps its current value.
    setpriority(PRIO_PROCESS, static_cast<id_t>(tid), niceOf(priority));
}

thread_local int t_priority = THREAD_PRIORITY_NORMAL;

class ThreadObject : public Object
{
public:
    explicit ThreadObject(std::shared_ptr<ThreadState> state) : m_state(std::move(state)) {}

    DWORD Wait(DWORD milliseconds) override
    {
        ULONGLONG const begin = MonotonicMilliseconds();
        while (load(&m_state->ended) == 0) {
            if (milliseconds == INFINITE) {
                futexWait(&m_state->ended, 0, nullptr);
                continue;
            }
            ULONGLONG const spent = MonotonicMilliseconds() - begin;
            if (spent >= milliseconds)
                return WAIT_TIMEOUT;
            ULONGLONG const left = milliseconds - spent;
            timespec relative{static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1000000L};
            futexWait(&m_state->ended, 0, &relative);
        }
        return WAIT_OBJECT_0;
    }

    bool IsWaitable() const override { return true; }
    bool TryAcquire(bool &abandoned) override
    {
        abandoned = false;
        return load(&m_state->ended) != 0;
    }

    std::shared_ptr<ThreadState> const &state() const { return m_state; }

private:
    std::shared_ptr<ThreadState> m_state;
};

void *threadMain(void *argument)
{
    // The thread's own reference keeps the state alive after its handle is closed.
    std::unique_ptr<std::shared_ptr<ThreadState>> holder(static_cast<std::shared_ptr<ThreadState> *>(argument));
    std::shared_ptr<ThreadState> const state = *holder;
    holder.reset();
    __atomic_store_n(&state->tid, static_cast<int>(syscall(SYS_gettid)), __ATOMIC_SEQ_CST);
    __atomic_store_n(&state->idKnown, 1u, __ATOMIC_SEQ_CST);
    futexWakeAll(&state->idKnown);
    while (load(&state->running) == 0)
        futexWait(&state->running, 0, nullptr);
    int const priority = __atomic_load_n(&state->priority, __ATOMIC_SEQ_CST);
    t_priority = priority;
    if (priority != THREAD_PRIORITY_NORMAL)
        applyPriority(state->tid, priority);
    DWORD const code = state->start(state->parameter);
    __atomic_store_n(&state->exitCode, code, __ATOMIC_SEQ_CST);
    __atomic_store_n(&state->ended, 1u, __ATOMIC_SEQ_CST);
    futexWakeAll(&state->ended);
    NotifyMultiWaiters();
    return nullptr;
}

ThreadObject *lookupThread(HANDLE thread)
{
    return LookupAs<ThreadObject>(thread);
}

}  // namespace

HANDLE CreateThread(SECURITY_ATTRIBUTES *, std::size_t stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD flags, LPDWORD threadId)
{
    if (!start) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::shared_ptr<ThreadState> state;
    ThreadObject *object = nullptr;
    auto *forThread = new (std::nothrow) std::shared_ptr<ThreadState>;
    try {
        state = std::make_shared<ThreadState>();
        object = new ThreadObject(state);
    } catch (std::bad_alloc const &) {
        delete forThread;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (!forThread) {
        delete object;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    state->start = start;
    state->parameter = parameter;
    bool const suspended = (flags & CREATE_SUSPENDED) != 0;
    state->suspendCount = suspended ? 1 : 0;
    state->running = suspended ? 0 : 1;
    *forThread = state;

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (stackSize > 0) {
        std::size_t const page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        std::size_t const least = static_cast<std::size_t>(PTHREAD_STACK_MIN);
        std::size_t size = stackSize < least ? least : stackSize;
        size = (size + page - 1) / page * page;
        pthread_attr_setstacksize(&attr, size);
    }
    pthread_t thread;
    int const rc = pthread_create(&thread, &attr, threadMain, forThread);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete forThread;
        delete object;
        SetLastErrorFromErrno(rc);
        return nullptr;
    }
    // The id is the kernel's, known only once the thread runs its first line.
    while (load(&state->idKnown) == 0)
        futexWait(&state->idKnown, 0, nullptr);
    if (threadId)
        *threadId = static_cast<DWORD>(__atomic_load_n(&state->tid, __ATOMIC_SEQ_CST));
    SetLastError(ERROR_SUCCESS);
    return Register(object);
}

DWORD ResumeThread(HANDLE thread)
{
    ThreadObject *object = lookupThread(thread);
    if (!object)
        return 0xFFFFFFFFu;
    ThreadState &state = *object->state();
    std::lock_guard<std::mutex> guard(state.lock);
    DWORD const previous = state.suspendCount;
    if (previous > 0 && --state.suspendCount == 0) {
        __atomic_store_n(&state.running, 1u, __ATOMIC_SEQ_CST);
        futexWakeAll(&state.running);
    }
    return previous;
}

DWORD SuspendThread(HANDLE thread)
{
    ThreadObject *object = lookupThread(thread);
    if (!object)
        return 0xFFFFFFFFu;
    ThreadState &state = *object->state();
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.suspendCount == 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return 0xFFFFFFFFu;
    }
    return state.suspendCount++;
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode)
{
    ThreadObject *object = lookupThread(thread);
    if (!object || !exitCode) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    ThreadState &state = *object->state();
    *exitCode = load(&state.ended) ? __atomic_load_n(&state.exitCode, __ATOMIC_SEQ_CST) : STILL_ACTIVE;
    return TRUE;
}

BOOL SetThreadPriority(HANDLE thread, int priority)
{
    if (!knownPriority(priority)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (thread == CURRENT_THREAD) {
        t_priority = priority;
        applyPriority(static_cast<int>(syscall(SYS_gettid)), priority);
        return TRUE;
    }
    ThreadObject *object = lookupThread(thread);
    if (!object)
        return FALSE;
    ThreadState &state = *object->state();
    __atomic_store_n(&state.priority, priority, __ATOMIC_SEQ_CST);
    if (load(&state.running) && !load(&state.ended))
        applyPriority(__atomic_load_n(&state.tid, __ATOMIC_SEQ_CST), priority);
    return TRUE;
}

int GetThreadPriority(HANDLE thread)
{
    if (thread == CURRENT_THREAD)
        return t_priority;
    ThreadObject *object = lookupThread(thread);
    if (!object)
        return THREAD_PRIORITY_ERROR_RETURN;
    return __atomic_load_n(&object->state()->priority, __ATOMIC_SEQ_CST);
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size)
{
    if (module != nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    if (!fileName || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    char path[PATH_MAX + 1];
    ssize_t const n = readlink("/proc/self/exe", path, PATH_MAX);
    if (n <= 0) {
        SetLastErrorFromErrno();
        return 0;
    }
    std::size_t const length = static_cast<std::size_t>(n);
    if (length >= size) {
        std::memcpy(fileName, path, size - 1);
        fileName[size - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::memcpy(fileName, path, length);
    fileName[length] = '\0';
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(length);
}
