/*
 * Puts Win32 synchronisation, threads and time, together with C stdio, behind plain classes and
 * functions. Events and the counting semaphore own kernel handles, and the waits on several
 * objects gather those handles into one array with their own handle first, so index 0 means the
 * object itself. Constructors throw std::bad_alloc when the system refuses an object, while the
 * free functions report failure through their result. The bitmap helpers build on the binary
 * reader, which opens and closes the file on each call. A started thread receives its procedure
 * through a small heap record that it frees itself.
 */
#include "playback/OSIndependent.h"

#include "container/file/CodecFourCC.h"
#include "core/BitmapFile.h"
#include "core/DebugOutput.h"
#include "core/LittleEndian.h"
#include "platform/win32/LastError.h"
#include "platform/win32/Process.h"
#include "platform/win32/Sync.h"
#include "platform/win32/Time.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace {

void closeHandle(void *handle)
{
    if (handle)
        CloseHandle(handle);
}

// Keeps a wide count from being cut by the cast: where unsigned long has 64 bits, 4294967296 would
// turn into 0, an immediate timeout, and here it becomes an endless wait.
DWORD milliseconds(unsigned long ms)
{
    return ms >= INFINITE ? INFINITE : static_cast<DWORD>(ms);
}

// Win32 semaphore counts are signed, so a larger value is held at the top of LONG instead of
// turning negative.
LONG semaphoreCount(unsigned long n)
{
    constexpr LONG most = std::numeric_limits<LONG>::max();
    return n > static_cast<unsigned long>(most) ? most : static_cast<LONG>(n);
}

}  // namespace

// ---- events

OSIndependentEvent::OSIndependentEvent(EventType type, EventState state)
{
    // A manual-reset event stays signalled until Reset; the other kind is cleared by the one wait
    // that it releases.
    HANDLE handle = CreateEventA(nullptr, type == eManualReset, state == eSignaled, nullptr);
    if (!handle)
        throw std::bad_alloc();
    m_handle.reset(handle, closeHandle);
}

OSIndependentEvent::~OSIndependentEvent() = default;

void OSIndependentEvent::Signal() { SetEvent(getHandle()); }

void OSIndependentEvent::Reset() { ResetEvent(getHandle()); }

// Releases only threads already waiting at this moment and leaves the event unsignalled; a thread
// that starts to wait later does not see the pulse.
void OSIndependentEvent::Pulse() { PulseEvent(getHandle()); }

void OSIndependentEvent::WaitAndBlockGetEvent() { WaitForSingleObject(getHandle(), INFINITE); }

// Polls with a zero timeout. On an event that is not manual-reset a successful test consumes the
// signal, so a wait straight after it blocks.
OSIndependentEvent::EventState OSIndependentEvent::TestGetEvent()
{
    return WaitForSingleObject(getHandle(), 0) == WAIT_OBJECT_0 ? eSignaled : eNotSignaled;
}

// Waits without a timeout on this event and the given ones. For eAny the result is the index that
// ended the wait, 0 for this event and i for events[i - 1]; for eAll it is -1; -3 means failure.
short OSIndependentEvent::WaitMultiple(EventCombination combination, unsigned short count,
                                       OSIndependentEvent *const *events)
{
    if (count == 0) {
        WaitForSingleObject(getHandle(), INFINITE);
        return combination == eAny ? 0 : -1;
    }
    // This event takes one slot of the system's limit, so the caller may pass one fewer than
    // MAXIMUM_WAIT_OBJECTS.
    if (count + 1u > MAXIMUM_WAIT_OBJECTS)
        return -3;
    HANDLE handles[MAXIMUM_WAIT_OBJECTS];
    handles[0] = getHandle();
    // A null entry keeps its slot, so the indexes still line up with the caller's array.
    for (unsigned i = 1; i <= count; ++i)
        handles[i] = events[i - 1] ? events[i - 1]->getHandle() : nullptr;
    DWORD const result = WaitForMultipleObjects(count + 1u, handles, combination == eAll, INFINITE);
    if (result == WAIT_FAILED)
        return -3;
    if (combination == eAll)
        return -1;
    // Both result ranges carry the index as an offset from their base: WAIT_ABANDONED_0 + 2 gives
    // 2, which is events[1].
    if (result >= WAIT_ABANDONED_0 && result < WAIT_ABANDONED_0 + count + 1u)
        return static_cast<short>(result - WAIT_ABANDONED_0);
    if (result < WAIT_OBJECT_0 + count + 1u)
        return static_cast<short>(result - WAIT_OBJECT_0);
    return -3;
}

// ---- critical section

OSIndependentCriticalSection::OSIndependentCriticalSection() : m_section(new CRITICAL_SECTION)
{
    InitializeCriticalSection(m_section);
}

OSIndependentCriticalSection::~OSIndependentCriticalSection()
{
    // No thread may hold or wait for the section now; the system's part must go before the memory
    // that holds it.
    DeleteCriticalSection(m_section);
    delete m_section;
}

// The owning thread may enter again without blocking, but needs one Unlock for each Lock before
// others get in.
void OSIndependentCriticalSection::Lock() { EnterCriticalSection(m_section); }

void OSIndependentCriticalSection::Unlock() { LeaveCriticalSection(m_section); }

// ---- counting semaphore

OSIndependentCountingSemaphore::OSIndependentCountingSemaphore(unsigned long initial, unsigned long maximum)
    : m_handle(nullptr), m_ceiling(static_cast<std::uint32_t>(initial))
{
    // An initial count above the maximum is refused by the system and ends in the exception.
    // m_ceiling starts from the initial count, not the maximum, since RaiseCount grows from there.
    m_handle = CreateSemaphoreA(nullptr, semaphoreCount(initial), semaphoreCount(maximum), nullptr);
    if (!m_handle)
        throw std::bad_alloc();
}

OSIndependentCountingSemaphore::~OSIndependentCountingSemaphore() { CloseHandle(m_handle); }

OSIndependentCountingSemaphore::GetCountReturn OSIndependentCountingSemaphore::GetCount()
{
    return WaitForSingleObject(m_handle, INFINITE) == WAIT_OBJECT_0 ? eCountObtained : eFailure;
}

// Takes one count, or gives up as soon as one of the events is signalled. An abort wins over a
// count that is free at the same time.
OSIndependentCountingSemaphore::GetCountReturn
OSIndependentCountingSemaphore::GetCountOrAbort(unsigned short count, OSIndependentEvent *const *events)
{
    if (count == 0)
        return GetCount();
    if (count + 1u > MAXIMUM_WAIT_OBJECTS)
        return eFailure;
    HANDLE handles[MAXIMUM_WAIT_OBJECTS];
    handles[0] = m_handle;
    for (unsigned i = 1; i <= count; ++i)
        handles[i] = events[i - 1] ? events[i - 1]->getHandle() : nullptr;
    DWORD const result = WaitForMultipleObjects(count + 1u, handles, FALSE, INFINITE);
    // The wait reports the lowest signalled index, and the semaphore sits at 0, so a signalled
    // event can hide behind a free count. The events are therefore polled once more before the
    // count is granted.
    if (result == WAIT_OBJECT_0) {
        for (unsigned i = 1; i <= count; ++i) {
            if (WaitForSingleObject(handles[i], 0) == WAIT_OBJECT_0) {
                // The wait has already taken a count; without giving it back, each such abort
                // would leave one fewer for the other users.
                ReleaseSemaphore(m_handle, 1, nullptr);
                return eAbandoned;
            }
        }
        return eCountObtained;
    }
    // The comparisons leave out index 0, which is the semaphore and not an abort event.
    if ((result > WAIT_OBJECT_0 && result <= WAIT_OBJECT_0 + count) ||
        (result > WAIT_ABANDONED_0 && result <= WAIT_ABANDONED_0 + count))
        return eAbandoned;
    return eFailure;
}

void OSIndependentCountingSemaphore::ReleaseCount() { ReleaseSemaphore(m_handle, 1, nullptr); }

// Raises the total number of counts handed out to n and never lowers it. Created with 2,
// RaiseCount(5) releases 3 more; RaiseCount(4) after that does nothing.
void OSIndependentCountingSemaphore::RaiseCount(unsigned long n)
{
    std::uint32_t const ceiling = m_ceiling.load();
    if (n <= ceiling)
        return;
    unsigned long const grow = n - ceiling;
    // A release that would pass the semaphore's maximum fails and adds nothing, so the ceiling
    // moves only on success and stays in step with the real total.
    if (ReleaseSemaphore(m_handle, semaphoreCount(grow), nullptr))
        m_ceiling.store(static_cast<std::uint32_t>(n));
}

// ---- stopwatch

OSIndependentFinegrainTimer::OSIndependentFinegrainTimer()
    : m_start(GetCurrentTimeAs__int64()), m_stop(~static_cast<std::uint64_t>(0))
{
}

// Leaves m_stop as it was, so StopTimer must run again before the next duration is read.
bool OSIndependentFinegrainTimer::ReStartTimer()
{
    m_start = GetCurrentTimeAs__int64();
    return m_start != 0;
}

bool OSIndependentFinegrainTimer::StopTimer()
{
    m_stop = GetCurrentTimeAs__int64();
    return m_stop != 0;
}

// Meaningful only after StopTimer, because m_stop begins with all bits set. Times are in units of
// 100 ns, so a difference of 25000000 gives 2500 ms.
std::uint32_t OSIndependentFinegrainTimer::GetDurationInMs() const
{
    return static_cast<std::uint32_t>((m_stop - m_start) / 10000u);
}

// Reads the system's calendar clock, so a clock change between start and stop shows in the
// duration. Both ends are cut to whole milliseconds: 19000 and 21000 become 10000 and 20000, a
// duration of 1 ms.
std::uint64_t OSIndependentFinegrainTimer::GetCurrentTimeAs__int64()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // The calendar time is read with millisecond resolution.
    return FileTimeToQuad(now) / 10000u * 10000u;
}

// ---- constants

OSIndependentMouseMessageConverter::OSIndependentMouseMessageConverter()
    : m_doubleClickTime(0), m_first(0), m_second(0), m_firstFlag(false), m_secondFlag(false)
{
}

OSIndependentMouseMessageConverter::~OSIndependentMouseMessageConverter() = default;

const std::uint16_t Interaction_SinglePrimaryClick = 0;
const std::uint16_t Interaction_DoublePrimaryClick = 1;
const std::uint16_t Interaction_SingleSecondaryClick = 2;
const std::uint16_t Interaction_DoubleSecondaryClick = 3;
const std::uint16_t Interaction_PrimaryDrag = 5;
const std::uint16_t Interaction_SecondaryDrag = 6;
const std::uint16_t Interaction_UnknownInteraction = 65535;

const std::uint32_t OSIndependentDIBCompressionRGB = 0;
const std::uint32_t OSIndependentDIBCompressionIV41 = Vrix::DIBCompression(Vrix::FourCC("IV41"));
const std::uint32_t OSIndependentDIBCompressionIV50 = Vrix::DIBCompression(Vrix::FourCC("IV50"));
const std::uint32_t OSIndependentDIBCompressionQe10 = Vrix::DIBCompression(Vrix::kCodecQe10);
const std::uint32_t OSIndependentDIBCompressionFMP4 = Vrix::DIBCompression(Vrix::kCodecFMP4);

const unsigned long OSIndependent_DebugBitmapWidth = 320;
const unsigned long OSIndependent_DebugBitmapHeight = 240;

void ValidateOSIndependentDIBHeaderImplementation() {}

// ---- threads

namespace {

// Packs two values into the single pointer that CreateThread passes on. The creator allocates it
// and the new thread frees it.
struct ThreadStart
{
    OSIndependentThreadProcedure procedure;
    void *argument;
};

DWORD threadStart(LPVOID parameter)
{
    // Copied and freed before the call, so the record does not leak if the procedure ends the
    // thread without returning.
    ThreadStart const start = *static_cast<ThreadStart *>(parameter);
    delete static_cast<ThreadStart *>(parameter);
    start.procedure(start.argument);
    return 0;
}

}  // namespace

OSIndependentThreadHandle OSIndependentCreateThread(unsigned long stackSize, OSIndependentThreadProcedure procedure,
                                                    void *argument, OSIndependentThreadFlags flags)
{
    if (!procedure)
        return OSINDEPENDENT_INVALIDTHREADHANDLE;
    auto *start = new (std::nothrow) ThreadStart{procedure, argument};
    if (!start)
        return OSINDEPENDENT_INVALIDTHREADHANDLE;
    // Any nonzero flag creates the thread suspended; its procedure then runs only after
    // OSIndependentResumeThread.
    HANDLE thread = CreateThread(nullptr, stackSize, threadStart, start, flags != 0 ? CREATE_SUSPENDED : 0, nullptr);
    if (!thread) {
        // No thread exists to free the record, so it still belongs to this function.
        delete start;
        return OSINDEPENDENT_INVALIDTHREADHANDLE;
    }
    // The caller owns the handle and gives it back with OSIndependentCloseThreadHandle.
    return thread;
}

std::uint32_t OSIndependentSuspendThread(OSIndependentThreadHandle handle)
{
    return handle ? SuspendThread(handle) : OSINDEPENDENT_SUSPENDRESUME_FAILURE;
}

// Returns the suspend count from before the call, so 1 means that the thread now runs and 2 that
// it is still suspended.
std::uint32_t OSIndependentResumeThread(OSIndependentThreadHandle handle)
{
    return handle ? ResumeThread(handle) : OSINDEPENDENT_SUSPENDRESUME_FAILURE;
}

OSIndependentWaitThreadReturncode OSIndependentWaitForThreadToExit(OSIndependentThreadHandle handle,
                                                                   unsigned long timeoutMs)
{
    // A null handle counts as a thread that has ended, so waiting after a failed creation returns
    // at once.
    if (!handle)
        return eOSIndependentThreadEnded;
    switch (WaitForSingleObject(handle, milliseconds(timeoutMs))) {
    case WAIT_OBJECT_0: return eOSIndependentThreadEnded;
    case WAIT_TIMEOUT: return eOSIndependentThreadTimeout;
    default: return eOSIndependentThreadWaitFailed;
    }
}

void OSIndependentCloseThreadHandle(OSIndependentThreadHandle handle)
{
    // Closing the handle does not stop the thread; it only gives up the means to wait for it or
    // control it.
    if (handle)
        CloseHandle(handle);
}

bool OSIndependentSetThreadPriority(OSIndependentThreadHandle handle, int priority)
{
    // A null handle stands for the calling thread.
    return SetThreadPriority(handle ? handle : GetCurrentThread(), priority) != FALSE;
}

namespace {
std::atomic<OSIndependentSleepObserver> g_sleepObserver{nullptr};
}  // namespace

void OSIndependentSetSleepObserver(OSIndependentSleepObserver observer) { g_sleepObserver.store(observer); }

void OSIndependentSleep(unsigned long ms)
{
    // Loaded once, so a reset to null between the test and the call does no harm. The observer
    // runs on the sleeping thread before the sleep, and may still be entered just after it was
    // replaced.
    if (OSIndependentSleepObserver observer = g_sleepObserver.load())
        observer(ms);
    Sleep(milliseconds(ms));
}

// Returns the new value, as does the decrement, so a caller counting references can recognise the
// last one by 0.
long OSIndependentInterlockedIncrementLong(long *value) { return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST); }

long OSIndependentInterlockedDecrementLong(long *value) { return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST); }

// ---- files

namespace {

struct FileCloser
{
    void operator()(FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

}  // namespace

// Takes the size from the position at the end of the file. size may be null for a mere check that
// the file opens, and is left untouched on failure.
bool OSIndependentGetBinaryFileSize(char const *path, unsigned long *size)
{
    File f(path ? std::fopen(path, "rb") : nullptr);
    if (!f) {
        displayDebugString("OSIndependentGetFileSize(): cannot open file '%s'\n", path ? path : "");
        return false;
    }
    if (std::fseek(f.get(), 0, SEEK_END) != 0) {
        displayDebugString("OSIndependentGetFileSize(): failed seeking to end of file '%s'\n", path);
        return false;
    }
    long const position = std::ftell(f.get());
    if (position < 0) {
        displayDebugString("OSIndependentGetFileSize(): could not get size of file '%s' using ftell(), errno = %d\n",
                           path, errno);
        return false;
    }
    if (size)
        *size = static_cast<unsigned long>(position);
    return true;
}

// Succeeds only when all count bytes were read; after a short read the buffer may already hold the
// first part.
bool OSIndependentReadBinaryFileBytes(char const *path, unsigned char *buffer, unsigned long count,
                                      unsigned long offset)
{
    File f(path ? std::fopen(path, "rb") : nullptr);
    if (!f) {
        displayDebugString("OSIndependentReadFileBytes(): cannot open file '%s'\n", path ? path : "");
        return false;
    }
    // fseek takes a signed long, so an offset above LONG_MAX is refused before the cast could make
    // it negative. Seeking past the end can succeed; the short read below then reports it.
    if (offset > static_cast<unsigned long>(LONG_MAX) || std::fseek(f.get(), static_cast<long>(offset), SEEK_SET) != 0) {
        displayDebugString("OSIndependentReadFileBytes(): failed seeking to byte %lu in file '%s'\n", offset, path);
        return false;
    }
    std::size_t const got = count ? std::fread(buffer, 1, count, f.get()) : 0;
    if (got != count) {
        displayDebugString("OSIndependentReadFileBytes(): failed reading data from file '%s', only got %d bytes out of "
                           "%d\n",
                           path, static_cast<int>(got), static_cast<int>(count));
        return false;
    }
    return true;
}

bool OSIndependentReadBitmapHeader(char const *path, BITMAPINFOHEADER *header)
{
    unsigned char bytes[40];
    // The info header follows the 14 bytes of the bitmap file header.
    if (!header || !OSIndependentReadBinaryFileBytes(path, bytes, sizeof bytes, 14))
        return false;
    *header = local::DecodeBitmapInfoHeader(bytes);
    return true;
}

// Reads at most maximum bytes of pixels. An image that is larger than the buffer is cut and still
// counts as success.
bool OSIndependentReadBitmap(char const *path, unsigned char *pixels, int maximum)
{
    if (maximum < 0) {
        displayDebugString("OSIndependentReadBitmap(): negative buffer size %d for file '%s'\n", maximum,
                           path ? path : "");
        return false;
    }
    unsigned char bytes[54];
    if (!OSIndependentReadBinaryFileBytes(path, bytes, sizeof bytes, 0))
        return false;
    std::uint32_t const fileSize = local::GetLE32(bytes + 2);
    std::uint32_t const offset = local::GetLE32(bytes + 10);
    BITMAPINFOHEADER const info = local::DecodeBitmapInfoHeader(bytes + 14);
    // The image size may be 0 in an uncompressed bitmap; the pixels are then taken to fill the
    // rest of the file: 230454 - 54 = 230400 bytes.
    std::uint32_t count = info.biSizeImage != 0 ? info.biSizeImage : fileSize - offset;
    if (count > static_cast<std::uint32_t>(maximum))
        count = static_cast<std::uint32_t>(maximum);
    return OSIndependentReadBinaryFileBytes(path, pixels, count, offset);
}

bool OSIndependentWriteBitmap(char const *path, BITMAPINFOHEADER *header, unsigned char *pixels, unsigned int count)
{
    File f((path && header) ? std::fopen(path, "wb") : nullptr);
    if (!f) {
        displayDebugString("OSIndependentWriteBitmap(): cannot open file '%s'\n", path ? path : "");
        return false;
    }
    unsigned char file[local::kBitmapFileHeaderSize];
    // The pixels start right after the two headers, 14 + 40 = 54 bytes, so 230400 bytes of pixels
    // make a file size of 230454.
    local::EncodeBitmapFileHeader(file, count + 54u, 54);
    if (std::fwrite(file, 1, sizeof file, f.get()) != sizeof file) {
        displayDebugString("OSIndependentWriteBitmap(): cannot write bitmap file header to file '%s'\n", path);
        return false;
    }
    // A copy, so that fixing the size field does not change the caller's header.
    BITMAPINFOHEADER record = *header;
    record.biSize = 40;  // the size field is always written as 40
    unsigned char info[local::kBitmapInfoHeaderSize];
    local::EncodeBitmapInfoHeader(record, info);
    if (std::fwrite(info, 1, sizeof info, f.get()) != sizeof info) {
        displayDebugString("OSIndependentWriteBitmap(): cannot write bitmap info header to file '%s'\n", path);
        return false;
    }
    // stdio buffers the data, so the flush is what brings a write error such as a full disk to
    // light here.
    if ((count && std::fwrite(pixels, 1, count, f.get()) != count) || std::fflush(f.get()) != 0) {
        displayDebugString("OSIndependentWriteBitmap(): cannot write bitmap pixel bytes to file '%s'\n", path);
        return false;
    }
    // Released first so that the result of fclose can be checked; FileCloser would ignore it, and
    // keeping the pointer there would close the file twice.
    FILE *raw = f.release();
    if (std::fclose(raw) != 0) {
        displayDebugString("OSIndependentWriteBitmap(): cannot write bitmap pixel bytes to file '%s'\n", path);
        return false;
    }
    return true;
}

// Gives the folder of the running program without a trailing slash, or an empty string when it is
// unknown. The caller owns the 200-byte block and frees it with delete[].
char *OSIndependentExecutablePath()
{
    char *block = new char[200]();
    DWORD const n = GetModuleFileNameA(nullptr, block, 200);
    // A result equal to the buffer size means that the path was cut.
    if (n == 0 || n >= 200) {
        // A cut path would name the wrong folder.
        std::memset(block, 0, 200);
        displayDebugString("OSIndependentExecutablePath(): the program's path is unknown or too long\n");
        return block;
    }
    // Clears from the last slash to the end of the block: "/opt/app/run" becomes "/opt/app", and
    // "/run" becomes an empty string.
    char *slash = std::strrchr(block, '/');
    if (slash)
        std::memset(slash, 0, static_cast<std::size_t>(block + 200 - slash));
    else
        std::memset(block, 0, 200);
    return block;
}

// ---- text

int bufsafe_sprintf(char *const buffer, unsigned int size, char const *const format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    // The measuring pass uses up the argument list, so the writing pass needs its own copy.
    va_copy(again, arguments);
    int const length = std::vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    int result = length;
    if (length >= 0) {
        // With size 5, "abcd" is stored with its terminator and gives 4, "abcde" fills the buffer
        // without one and gives 5, and "abcdef" stores "abcde" and gives -1. A formatting error
        // returns its negative value with the buffer untouched.
        if (static_cast<unsigned>(length) < size) {
            std::vsnprintf(buffer, size, format, again);
        } else if (size > 0) {
            // Exactly `size` characters, without a terminator.
            std::vector<char> whole(static_cast<std::size_t>(length) + 1);
            // vsnprintf spends the last byte on a terminator, so the full text is made aside and
            // its first size characters are copied.
            std::vsnprintf(whole.data(), whole.size(), format, again);
            std::memcpy(buffer, whole.data(), size);
            if (static_cast<unsigned>(length) > size)
                result = -1;
        } else if (length > 0) {
            result = -1;
        }
    }
    va_end(again);
    return result;
}
