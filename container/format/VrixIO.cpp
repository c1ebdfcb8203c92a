/*
 * Moves bytes between the container format and either an open file (VrixFileIO) or a growing
 * memory array (VrixMemIO). For a file, small writes gather in a delayed-write buffer and small
 * reads are served from a read-ahead block, both tied to m_position, which counts from
 * m_baseOffset. LowLevelRead and seeks to elsewhere write the waiting bytes out first, and a write
 * empties the read-ahead, so the two do not hold bytes at the same time. InitFile must come before
 * reading or writing a file, and CloseFile, which the destructor also runs, writes out what still
 * waits.
 */
#include "container/format/VrixIO.h"

#include "container/format/PlacementTrial.h"
#include "container/format/VrixLog.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

namespace Vrix {

namespace {

// The texts were formatted into 256-character buffers.
std::string Limited(std::string s)
{
    if (s.size() > 255)
        s.resize(255);
    return s;
}

std::string SystemText(int err)
{
    // Copied into a string at once, since a later strerror call may overwrite the text it
    // returned.
    return std::strerror(err);
}

std::int64_t SystemMonotonicMs()
{
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    // Whole milliseconds, the rest cut off: 12 s and 345678901 ns give 12345. The clock is
    // monotonic, so setting the system time does not change the age of waiting bytes.
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::atomic<std::int64_t (*)()> g_delayedWriteClock{&SystemMonotonicMs};

// Delayed-write blocks lie on huge pages where the system gives them: copying into 16 MiB of
// small pages costs a page-table walk per 4 KiB, in our copy and in the system's. One block is
// kept for the next file, as making its pages anew costs more than a file of small packets
// takes to write.
constexpr std::size_t kHugePage = 2u << 20;
// A mark, not memory: it must never be freed or written through. It cannot be mistaken for a
// block, as those are aligned to kHugePage.
unsigned char *const kNoMoreSpares = reinterpret_cast<unsigned char *>(1);

struct SpareWriteBlock
{
    // Three states: null means no spare is kept, kNoMoreSpares means the program is shutting down,
    // and any other value is a block owned by this slot until someone exchanges it out.
    std::atomic<unsigned char *> block{nullptr};
    ~SpareWriteBlock()
    {
        // Files closed after this (by other static objects) free their blocks themselves.
        unsigned char *const b = block.exchange(kNoMoreSpares);
        if (b != kNoMoreSpares)
            std::free(b);
    }
} g_spareWriteBlock;

// The spare is handed out without comparing its size with bytes, so all callers have to ask for
// the same size. Its contents are whatever the last file left in it.
unsigned char *TakeWriteBlock(std::size_t bytes)
{
    unsigned char *b = g_spareWriteBlock.block.load();
    // A failed exchange reloads b, so the loop ends when the block was taken by this thread, when
    // another thread emptied the slot, or when the shutdown mark is found.
    while (b && b != kNoMoreSpares && !g_spareWriteBlock.block.compare_exchange_weak(b, nullptr)) {
    }
    if (b && b != kNoMoreSpares)
        return b;
    // The size is rounded up to whole huge pages to suit aligned_alloc: 5 MiB becomes 6 MiB. The
    // advice below covers only the huge pages that bytes fills completely, in that example the
    // first 4 MiB.
    void *const p = std::aligned_alloc(kHugePage, (bytes + kHugePage - 1) / kHugePage * kHugePage);
    if (!p)
        throw std::bad_alloc();
    ::madvise(p, bytes / kHugePage * kHugePage, MADV_HUGEPAGE);
    return static_cast<unsigned char *>(p);
}

// Takes over ownership of b. It becomes the spare if the slot is empty; if the slot holds another
// block or the shutdown mark, b is freed. Null is ignored.
void GiveBackWriteBlock(unsigned char *b)
{
    unsigned char *expected = nullptr;
    // The strong form matters: a weak exchange may fail although the slot is empty, and the block
    // would then be freed for nothing.
    if (b && !g_spareWriteBlock.block.compare_exchange_strong(expected, b))
        std::free(b);
}

struct flock WholeFileLock(short type)
{
    struct flock l;
    // Zeroing sets l_start and l_len to 0, which means the whole file, and also l_pid, which the
    // F_OFD_ commands require to be 0.
    std::memset(&l, 0, sizeof l);
    l.l_type = type;
    l.l_whence = SEEK_SET;
    return l;   // from 0 to the end, however far the file grows
}

} // namespace

// ---------------------------------------------------------------- VrixFileIO

bool VrixFileIO::IsBeingWritten(char const *path)
{
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_CLOEXEC);
    } while (fd == -1 && errno == EINTR);
    if (fd == -1)
        return false;
    // Only asked: no lock is taken, so no writer is ever refused for it.
    struct flock probe = WholeFileLock(F_RDLCK);
    // F_OFD_GETLK writes the conflicting lock into probe, or sets l_type to F_UNLCK if there is
    // none. A read lock conflicts only with write locks, the kind InitFile takes, so other readers
    // do not count. A file that cannot be opened or asked is reported as not being written.
    bool const written = ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    ::close(fd);
    return written;
}

// The clock is shared by all VrixFileIO objects, and null restores the system's. Bytes already
// waiting keep the time stamp of the former clock, so the two clocks should not be far apart if
// files are open with unwritten data.
void VrixFileIO::SetDelayedWriteClock(std::int64_t (*nowMs)())
{
    g_delayedWriteClock.store(nowMs ? nowMs : &SystemMonotonicMs);
}

VrixFileIO::VrixFileIO()
    : m_fd(-1), m_atEnd(false), m_baseOffset(0), m_position(0), m_writeBuffer(nullptr), m_writeBufferUsed(0),
      m_oldestWaitingMs(0), m_writeBlock(nullptr), m_readBuffer(nullptr), m_readCapacity(0), m_readViews(false), m_readBase(0), m_readLength(0), m_readWindow(m_scReadAheadSize), m_tailLength(m_scReadAheadMin), m_blockIsTail(false), m_knownSize(0), m_writeCount(0), m_placementTrial(nullptr)
{
    // The delayed-write buffer is allocated by the first write: a file only read never needs it.
}

VrixFileIO::~VrixFileIO()
{
    // An exception leaving a destructor would end the program, so the failure is only logged here.
    // Code that must know whether its last bytes were written has to call CloseFile itself.
    try {
        CloseFile();
    } catch (VrixError const &e) {
        VrixLogMessage("VrixFileIO: closing '%s' failed: %s", m_fileName.c_str(), e.m_message.c_str());
    }
}

// Opens path in one of four modes, after flushing and closing any file this object had open. An
// unknown mode is refused before that earlier file is touched. m_fd is set only once the lock and
// the truncation have succeeded, so a refused open leaves it at -1.
void VrixFileIO::InitFile(char const *path, ReadWriteFlag mode)
{
    m_fileName = path ? path : "";
    int flags;
    switch (static_cast<std::uint32_t>(mode)) {
    case eReadOnly: flags = O_RDONLY; break;
    case eModify: flags = O_RDWR; break;
    case eCreateNew: flags = O_RDWR | O_CREAT | O_EXCL; break;
    // Emptied only once the lock is held: a refused writer must not cost the file its bytes.
    case eCreateOrTruncate: flags = O_RDWR | O_CREAT; break;
    default:
        throw VrixError(VrixError::eBadOpenMode,
                        "an unknown value was passed as the readwrite flag wen constructing an VrixFile instance");
    }
    if (m_fd != -1) {
        FlushWriteBuffer("VrixFileIO::InitFile(): Flushing the file opened before",
                         "Write of delayed-write data failed.  FILE IS CORRUPT");
        ::close(m_fd);
        m_fd = -1;
    }
    int fd;
    do {
        fd = ::open(m_fileName.c_str(), flags | O_CLOEXEC, 0666);
    } while (fd == -1 && errno == EINTR);
    if (fd == -1) {
        int err = errno;
        throw VrixError(VrixError::eOpenFailed, Limited(VrixFormat("Opening the Vrix file '%s' failed: %s",
                                                                   m_fileName.c_str(), SystemText(err).c_str())));
    }
    if (mode != eReadOnly) {
        // One writer at a time: two would each append behind the end they saw and write an index
        // that lacks the other's packets. Readers take no lock.
        // A lock of the open file itself (not of the process), so that two opens in one program
        // exclude each other as well, and it goes when the file is closed or the program ends.
        struct flock whole = WholeFileLock(F_WRLCK);
        int locked;
        do {
            locked = ::fcntl(fd, F_OFD_SETLK, &whole);
        } while (locked == -1 && errno == EINTR);
        // Saved before ftruncate can change errno. If the lock failed, ftruncate is not called and
        // err is the cause; if the lock was taken, a failure can only come from ftruncate, and
        // errno is read afresh.
        int const err = errno;
        if (locked == -1 || (mode == eCreateOrTruncate && ::ftruncate(fd, 0) == -1)) {
            int const cause = locked == -1 ? err : errno;
            ::close(fd);
            // F_OFD_SETLK does not wait. EAGAIN and EACCES are the two answers that mean someone
            // else holds a conflicting lock; other errors are reported with the system's own text.
            bool const held = locked == -1 && (cause == EAGAIN || cause == EACCES);
            throw VrixError(VrixError::eOpenFailed,
                            Limited(VrixFormat("Opening the Vrix file '%s' failed: %s", m_fileName.c_str(),
                                               held ? "the file is being written by another program"
                                                    : SystemText(cause).c_str())));
        }
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    struct stat st;
    // The trial object is chosen by the device the file lies on. If fstat fails, the key is ~0ull,
    // the same one used when no file is open and by VrixMemIO.
    m_placementTrial = &PlacementTrialFor(::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_dev) : ~0ull);
    m_fd = fd;
    m_atEnd = false;
    m_position = 0;
    m_writeBufferUsed = 0;
    m_readLength = 0;
    m_knownSize = 0;
    ++m_writeCount;   // another file: nothing read before stands for it
    LowLevelRefreshSize("Opening the Vrix file");
}

void VrixFileIO::CloseFile()
{
    // The file is closed and the buffer freed whatever happens; a failure is still reported.
    bool failed = false;
    // VrixError has no default constructor, so this stands in until a real failure is assigned; it
    // is thrown only when failed is set.
    VrixError failure(VrixError::eWriteError, std::string());
    if (m_writeBufferUsed && m_fd != -1) {
        try {
            FlushWriteBuffer("CVRIXFile::~CVRIXFile(): Flushing before destructing",
                             "Write of delayed-write data failed.  FILE IS CORRUPT");
        } catch (VrixError const &e) {
            failed = true;
            failure = e;
        }
    }
    m_writeBufferUsed = 0;
    if (m_fd != -1) {
        // The first failure wins: an error from close does not replace one from the flush. EINTR
        // is not counted as a failure, and close is not repeated, because on Linux the descriptor
        // is already released by then.
        if (::close(m_fd) != 0 && !failed && errno != EINTR) {
            failed = true;
            failure = VrixError(VrixError::eWriteError,
                                Limited(VrixFormat("CVRIXFile::~CVRIXFile(): Closing the file: Error writing file: %s",
                                                   SystemText(errno).c_str())));
        }
        m_fd = -1;
    }
    GiveBackWriteBlock(m_writeBlock);
    m_writeBlock = nullptr;
    m_writeBuffer = nullptr;
    // Only this object's share is given up. Views handed out by LowLevelReadView keep the block
    // alive until the last of them is gone.
    m_readBlock.reset();
    m_readBuffer = nullptr;
    m_readCapacity = 0;
    m_readLength = 0;
    if (failed)
        throw failure;
}

// Writes length bytes at the offset at, counted from m_baseOffset, in calls of at most 1 GiB,
// going on after short writes. It either writes everything or throws; written is brought up to
// date after each call, so that a caller catching the exception knows how much reached the file.
// m_position is left alone.
std::uint32_t VrixFileIO::WriteBytesIntoFile(unsigned char const *data, std::uint32_t length, std::uint64_t at,
                                             char const *context, char const *failureText, std::uint32_t *written)
{
    std::uint32_t done = 0;
    if (written)
        *written = 0;
    while (done < length) {
        ssize_t n = ::pwrite(m_fd, data + done, std::min<std::uint32_t>(length - done, 0x40000000u),
                             static_cast<off_t>(at + m_baseOffset + done));
        if (n > 0) {
            done += static_cast<std::uint32_t>(n);
            if (written)
                *written = done;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        ThrowWriteError(n < 0 ? errno : ENOSPC, context, failureText);   // no progress: the disk is full
    }
    return done;
}

// Does not return. WriteBytesIntoFile and WriteBehindBuffered rely on that: after a failed call
// they have no valid byte count to go on with. The error number decides the code, so a full disk
// or quota can be told from other write errors.
void VrixFileIO::ThrowWriteError(int err, char const *context, char const *failureText)
{
    if (err == EBADF)
        throw VrixError(VrixError::eBadFileHandle,
                        Limited(VrixFormat("%s: %s: Invalid file descriptor writing file: %s", context, failureText,
                                           SystemText(err).c_str())));
    if (err == ENOSPC || err == EDQUOT)
        throw VrixError(VrixError::eDiskFull, Limited(VrixFormat("%s: %s: No more space on disk while writing file: %s",
                                                                 context, failureText, SystemText(err).c_str())));
    throw VrixError(VrixError::eWriteError,
                    Limited(VrixFormat("%s: %s: Error writing file: %s", context, failureText, SystemText(err).c_str())));
}

// Writes the waiting bytes and then piece with one system call where possible, so a large payload
// is not copied into the buffer first. The waiting bytes end at m_position, so they start at
// m_position - buffered, and piece goes directly behind them.
void VrixFileIO::WriteBehindBuffered(unsigned char const *piece, std::uint32_t length, char const *context)
{
    std::uint32_t const buffered = m_writeBuffer ? m_writeBufferUsed : 0;
    std::uint64_t const at = m_position - buffered;
    std::uint32_t waitingDone = 0, pieceDone = 0;
    while (waitingDone < buffered || pieceDone < length) {
        struct iovec iov[2];
        int count = 0;
        if (waitingDone < buffered)
            iov[count++] = {m_writeBuffer + waitingDone, buffered - waitingDone};
        iov[count++] = {const_cast<unsigned char *>(piece) + pieceDone,
                        std::min<std::size_t>(length - pieceDone, 0x40000000u)};
        ssize_t n = ::pwritev(m_fd, iov, count, static_cast<off_t>(at + m_baseOffset + waitingDone + pieceDone));
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            int const err = n < 0 ? errno : ENOSPC;
            // What did not reach the file still waits, at its place in front of the position.
            std::memmove(m_writeBuffer, m_writeBuffer + waitingDone, buffered - waitingDone);
            m_writeBufferUsed = buffered - waitingDone;
            m_position += pieceDone;   // the piece follows all waiting bytes
            m_knownSize = std::max(m_knownSize, m_position);
            ThrowWriteError(err, context,
                            waitingDone < buffered
                                ? "VrixFileIO::LowLevelWrite(): Write of delayed-write data to file FAILED.  FILE IS "
                                  "CORRUPT"
                                : "VrixFileIO::LowLevelWrite(): Write of data to file FAILED.");
        }
        std::uint64_t const done = static_cast<std::uint64_t>(n);
        // A short write fills the waiting bytes first. With 100 waiting and a piece of 50, a
        // result of 120 counts 100 as waiting and 20 as piece; the next turn sends only the last
        // 30 bytes, at offset at + 120.
        std::uint32_t const fromWaiting =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(done, buffered - waitingDone));
        waitingDone += fromWaiting;
        pieceDone += static_cast<std::uint32_t>(done - fromWaiting);
    }
    m_writeBufferUsed = 0;
    m_position += length;
}

// Sets the start of the buffer so that its address and the file offset have the same remainder
// modulo 4096. For offset 10000 the buffer starts 1808 bytes into a page. Call it only with no
// bytes waiting, since it moves the start without moving contents.
void VrixFileIO::PlaceWriteBuffer()
{
    constexpr std::uintptr_t kPage = 4096;
    // Two extra pages make room for both shifts: up to 4095 bytes to reach the first page boundary
    // and up to 4095 more for the offset within the page.
    if (!m_writeBlock)
        m_writeBlock = TakeWriteBlock(m_scWriteBufferSize + 2 * kPage);
    unsigned char *const page =
        m_writeBlock + ((kPage - reinterpret_cast<std::uintptr_t>(m_writeBlock) % kPage) % kPage);
    m_writeBuffer = page + (m_position + m_baseOffset) % kPage;
}

PlacementTrial &VrixFileIO::LowLevelPlacementTrial() const
{
    return m_placementTrial ? *m_placementTrial : PlacementTrialFor(~0ull);
}

// Stamps the time only when the buffer goes from empty to filled, so the age is that of the oldest
// waiting byte. It must run before m_writeBufferUsed is raised.
void VrixFileIO::NoteBytesWaiting()
{
    if (m_writeBufferUsed == 0)
        m_oldestWaitingMs = g_delayedWriteClock.load()();
}

// Writes out the waiting bytes, which by the rule of this class occupy the m_writeBufferUsed bytes
// just before m_position. The position itself does not change, whether this succeeds or throws.
void VrixFileIO::FlushWriteBuffer(char const *context, char const *failureText)
{
    if (!m_writeBuffer || m_writeBufferUsed == 0)
        return;
    std::uint32_t written = 0;
    try {
        WriteBytesIntoFile(m_writeBuffer, m_writeBufferUsed, m_position - m_writeBufferUsed, context, failureText,
                           &written);
    } catch (VrixError const &) {
        // Keep what did not reach the file; it still belongs in front of the position.
        std::memmove(m_writeBuffer, m_writeBuffer + written, m_writeBufferUsed - written);
        // Lowering the count also moves the start of the waiting range. With 1000 bytes waiting
        // before position 5000 and 300 written, 700 remain and belong at 5000 - 700 = 4300, so a
        // later flush resumes at the right place.
        m_writeBufferUsed -= written;
        throw;
    }
    m_writeBufferUsed = 0;
}

void VrixFileIO::CheckOffset(std::uint64_t position, char const *context) const
{
    std::uint64_t const target = position + m_baseOffset;
    // The first test catches a sum that wrapped past 64 bits; the second catches offsets that the
    // signed off_t cannot hold.
    if (target < position || target > static_cast<std::uint64_t>(INT64_MAX))
        throw VrixError(VrixError::eSeekError,
                        Limited(VrixFormat("%s: Error seeking within file to offset %llu: %s", context,
                                           static_cast<unsigned long long>(target), SystemText(EINVAL).c_str())));
}

// One read at an explicit offset, repeated only on EINTR. The result may be short, 0 means the end
// of the file, and -1 a read error; only a bad descriptor throws. m_position is not touched, so
// each caller advances it by what it received.
std::int64_t VrixFileIO::SystemRead(struct iovec *iov, int count, std::uint64_t at, char const *context)
{
    for (;;) {
        // One piece: pread, which costs the system less than a vector of one.
        ssize_t n = count == 1 ? ::pread(m_fd, iov[0].iov_base, iov[0].iov_len, static_cast<off_t>(at + m_baseOffset))
                               : ::preadv(m_fd, iov, count, static_cast<off_t>(at + m_baseOffset));
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        int err = errno;
        if (err == EBADF)
            throw VrixError(VrixError::eReadError,
                            Limited(VrixFormat("%s: Error reading file: %s", context, SystemText(err).c_str())));
        return -1;
    }
}

// Reads without using or changing the position, the read-ahead or the write buffer. Bytes still
// waiting to be written are therefore not seen: they must be flushed first if they matter. It
// returns a short count at the end of the file or when an error follows some data, and -1 if
// nothing could be read.
std::int64_t VrixFileIO::LowLevelReadShared(std::uint64_t position, void *destination, std::uint32_t length) const
{
    if (m_fd == -1 || position + m_baseOffset < position)
        return -1;
    std::uint32_t got = 0;
    while (got < length) {
        ssize_t const n = ::pread(m_fd, static_cast<unsigned char *>(destination) + got, length - got,
                                  static_cast<off_t>(position + m_baseOffset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return got ? got : -1;
        if (n == 0)
            break;
        got += static_cast<std::uint32_t>(n);
    }
    return got;
}

// Reads on from m_position until length is reached, the file ends or an error occurs, bypassing
// the read-ahead. An error after some bytes is hidden behind the short count; only an error on the
// first read gives -1.
std::int64_t VrixFileIO::ReadDirect(unsigned char *destination, std::uint64_t length, char const *context)
{
    std::uint64_t got = 0;
    while (got < length) {
        struct iovec iov = {destination + got, std::min<std::uint64_t>(length - got, 0x40000000u)};
        std::int64_t n = SystemRead(&iov, 1, m_position, context);
        if (n <= 0)
            return got ? static_cast<std::int64_t>(got) : n;
        got += static_cast<std::uint64_t>(n);
        m_position += static_cast<std::uint64_t>(n);
    }
    return static_cast<std::int64_t>(got);
}

// First takes what the read-ahead holds, then chooses for the rest: large remainders go straight
// to the destination, small ones through the block. Waiting bytes are flushed beforehand, or the
// file would still show its old contents there. A short count is returned when the end or an error
// cuts the read, and -1 only if an error came before the first byte.
std::int64_t VrixFileIO::LowLevelRead(void *destination, std::uint32_t length, char const *context)
{
    FlushWriteBuffer(context, "VrixFileIO::LowLevelRead(): Write of delayed-write data to file FAILED.  FILE IS CORRUPT");
    unsigned char *out = static_cast<unsigned char *>(destination);
    std::uint64_t got = 0;
    std::uint64_t const start = m_position;
    // What the read-ahead holds from the current position on.
    if (length && m_readLength && m_position >= m_readBase && m_position < m_readBase + m_readLength) {
        std::uint64_t n = std::min<std::uint64_t>(length, m_readBase + m_readLength - m_position);
        std::memcpy(out, m_readBuffer + (m_position - m_readBase), static_cast<std::size_t>(n));
        m_position += n;
        got = n;
    }
    bool failed = false;
    while (got < length) {
        std::uint64_t const remaining = length - got;
        if (remaining >= m_scDirectReadMin || remaining >= m_readWindow / 2) {
            // More than the read-ahead block holds: straight into the destination, and the bytes
            // behind it (the next packet's header) into the block by the same system call.
            if (m_blockIsTail && m_readLength && start >= m_readBase) {
                // What the reads since the last large payload took of the bytes behind it, with
                // a little room; all of it: perhaps more next time.
                std::uint64_t const used = std::min<std::uint64_t>(start - m_readBase, m_readLength);
                // If 300 bytes of the tail were used, want is 300 + 37 + 64 = 401, rounded up to
                // 448, a multiple of 64. The result is kept at 256 or more and capped by
                // m_scReadAheadMin.
                std::uint64_t const want = used >= m_readLength ? 2ull * m_readLength : used + used / 8 + 64;
                m_tailLength = static_cast<std::uint32_t>(
                    std::min<std::uint64_t>(m_scReadAheadMin, std::max<std::uint64_t>(256, (want + 63) & ~63ull)));
            }
            // The block is declared empty before it is refilled or replaced, so that a throw from
            // the read cannot leave old bounds over new bytes.
            m_readLength = 0;
            m_blockIsTail = false;
            // With views, the bytes behind are the next whole block.
            std::uint32_t const tail = m_readViews ? m_scViewBlockSize : m_tailLength;
            ReadBlockToFill(tail);
            std::int64_t n = 0;
            if (remaining <= 0x40000000u) {
                struct iovec iov[2] = {{out + got, static_cast<std::size_t>(remaining)}, {m_readBuffer, tail}};
                n = SystemRead(iov, 2, m_position, context);
                // Anything beyond remaining landed in the block. With position 5000, remaining
                // 1000 and 1400 bytes read, the block holds 400 bytes from offset 6000, and the
                // position becomes 6000, just at its start.
                if (n > static_cast<std::int64_t>(remaining)) {
                    m_readBase = m_position + remaining;
                    m_readLength = static_cast<std::uint32_t>(n - static_cast<std::int64_t>(remaining));
                    m_blockIsTail = !m_readViews;
                    n = static_cast<std::int64_t>(remaining);
                }
                if (n > 0)
                    m_position += static_cast<std::uint64_t>(n);
            } else {
                n = ReadDirect(out + got, remaining, context);
            }
            m_readWindow = m_scReadAheadMin;
            if (n <= 0) {
                failed = n < 0;
                break;
            }
            got += static_cast<std::uint64_t>(n);
            if (static_cast<std::uint64_t>(n) < remaining) {
                // Short: the end, or a read the system cut; the rest straight on.
                std::int64_t more = ReadDirect(out + got, remaining - static_cast<std::uint64_t>(n), context);
                if (more > 0)
                    got += static_cast<std::uint64_t>(more);
                if (more < 0)
                    failed = true;
                break;
            }
            continue;
        }
        if (m_blockIsTail && m_readLength) {
            // The bytes behind the last large payload ran out before the next one: more next time.
            m_tailLength = std::min<std::uint32_t>(m_scReadAheadMin, m_tailLength * 2);
            m_blockIsTail = false;
        }
        m_readLength = 0;
        std::uint32_t const window = m_readViews ? m_scViewBlockSize : m_readWindow;
        ReadBlockToFill(window);
        struct iovec iov = {m_readBuffer, window};
        std::int64_t n = SystemRead(&iov, 1, m_position, context);
        // Reading on where the last block ended: read further ahead next time.
        m_readWindow = std::min<std::uint32_t>(m_readWindow * 4, m_scReadAheadSize);
        if (n <= 0) {
            failed = n < 0;
            break;
        }
        m_readBase = m_position;
        m_readLength = static_cast<std::uint32_t>(n);
        std::uint64_t take = std::min<std::uint64_t>(remaining, static_cast<std::uint64_t>(n));
        std::memcpy(out + got, m_readBuffer, static_cast<std::size_t>(take));
        got += take;
        m_position += take;
    }
    if (failed && got == 0)
        return -1;
    // Only a read that stopped short has met the end (a zero-length read proves nothing).
    m_atEnd = !failed && got < length;
    return static_cast<std::int64_t>(got);
}

// Makes sure m_readBuffer has room for capacity bytes. A use count above 1 means a view still
// points into the block; filling it again would change bytes the view's holder is using, so a new
// block is taken instead. Old contents are not carried over, so callers empty m_readLength first.
void VrixFileIO::ReadBlockToFill(std::uint32_t capacity)
{
    if (m_readBuffer && m_readCapacity >= capacity && m_readBlock.use_count() == 1)
        return;
    std::uint32_t const size = std::max(capacity, m_readViews ? m_scViewBlockSize : m_scReadAheadSize);
    m_readBlock = ManagedBufferPtrType::ForReading(size).m_buffer;
    m_readBuffer = m_readBlock.get();
    m_readCapacity = size;
}

// Hands out a piece of the read-ahead block without copying. With a block of 500 bytes from offset
// 1000 and the position at 1200, a view of 300 bytes fits exactly, while 301 is refused. On false
// nothing has changed, and the caller has to read the bytes in the ordinary way.
bool VrixFileIO::LowLevelReadView(std::uint32_t length, ManagedBufferPtrType &out)
{
    if (!m_readViews || !m_readLength || m_position < m_readBase ||
        m_position + length > m_readBase + m_readLength || m_writeBufferUsed)
        return false;
    out.m_size = length;
    // The view shares ownership of the whole block but points into its middle, so even a small
    // view keeps the full block in memory.
    out.m_buffer = boost::shared_array<unsigned char>(m_readBlock, m_readBuffer + (m_position - m_readBase));
    m_position += length;
    m_atEnd = false;
    return true;
}

// Reads two adjacent pieces of the file into two destinations, with one system call when the
// read-ahead cannot help. The position ends behind the bytes read. The result counts both pieces
// together, so a value below firstLength means that second received nothing.
std::int64_t VrixFileIO::LowLevelReadAt(std::uint64_t position, void *first, std::uint32_t firstLength, void *second,
                                        std::uint32_t secondLength, char const *context)
{
    std::uint64_t const total = static_cast<std::uint64_t>(firstLength) + secondLength;
    bool const inBlock = m_readLength && position >= m_readBase && position + firstLength <= m_readBase + m_readLength;
    if (m_writeBufferUsed || inBlock || total > 0x40000000u) {
        // Waiting bytes, or bytes the read-ahead holds: the ordinary way.
        LowLevelLseek(position, context);
        std::int64_t a = LowLevelRead(first, firstLength, context);
        if (a < static_cast<std::int64_t>(firstLength))
            return a;
        std::int64_t b = secondLength ? LowLevelRead(second, secondLength, context) : 0;
        return b < 0 ? -1 : a + b;
    }
    CheckOffset(position, context);
    struct iovec iov[2] = {{first, firstLength}, {second, secondLength}};
    std::int64_t n = SystemRead(iov, secondLength ? 2 : 1, position, context);
    m_readLength = 0;
    m_readWindow = m_scReadAheadMin;
    m_atEnd = false;
    m_position = position;
    if (n < 0)
        return -1;
    m_position += static_cast<std::uint64_t>(n);
    if (static_cast<std::uint64_t>(n) < total) {
        // A short read: the rest, if the file has it, the ordinary way.
        std::uint64_t const left = total - static_cast<std::uint64_t>(n);
        std::uint64_t const inFirst = n < firstLength ? firstLength - static_cast<std::uint64_t>(n) : 0;
        std::int64_t more = 0;
        if (inFirst)
            more = LowLevelRead(static_cast<unsigned char *>(first) + n, static_cast<std::uint32_t>(inFirst), context);
        if (more >= 0 && static_cast<std::uint64_t>(more) == inFirst && left > inFirst) {
            // Where to go on in second. With pieces of 100 and 400 bytes and 150 read, left is 350
            // and inFirst is 0, so done is 50 and the last 350 bytes go to second + 50.
            std::uint64_t const done = secondLength - (left - inFirst);
            std::int64_t rest = LowLevelRead(static_cast<unsigned char *>(second) + done,
                                             static_cast<std::uint32_t>(left - inFirst), context);
            more = rest < 0 ? rest : more + rest;
        }
        if (more < 0)
            return n ? n : -1;
        n += more;
    }
    return n;
}

// A single read at an explicit offset: the position and the read-ahead stay as they are, and a
// short result is returned without a second try. A count outside 1 to m_scMaxScatterPieces gives
// -1.
std::int64_t VrixFileIO::LowLevelReadScatter(std::uint64_t position, struct iovec const *pieces, int count,
                                             char const *context)
{
    if (count <= 0 || count > m_scMaxScatterPieces)
        return -1;
    FlushWriteBuffer(context, "VrixFileIO::LowLevelRead(): Write of delayed-write data to file FAILED.  FILE IS CORRUPT");
    CheckOffset(position, context);
    return SystemRead(const_cast<struct iovec *>(pieces), count, position, context);
}

bool VrixFileIO::LowLevelReadMany(ReadRing::Read *reads, int count, char const *context)
{
    if (count <= 0 || count > ReadRing::m_scMaxReads || m_fd == -1)
        return false;
    FlushWriteBuffer(context, "VrixFileIO::LowLevelRead(): Write of delayed-write data to file FAILED.  FILE IS CORRUPT");
    // All offsets are checked before the first is shifted, so one that is refused throws with the
    // caller's array still as it was passed.
    for (int i = 0; i < count; ++i)
        CheckOffset(reads[i].offset, context);
    for (int i = 0; i < count; ++i)
        reads[i].offset += m_baseOffset;
    bool const made = m_ring.ReadAll(m_fd, reads, count);
    // The ring needs offsets from the start of the file, the caller counts from m_baseOffset; the
    // shift is taken back whether or not the reads were made.
    for (int i = 0; i < count; ++i)
        reads[i].offset -= m_baseOffset;
    return made;
}

std::uint32_t VrixFileIO::LowLevelWrite(std::vector<unsigned char const *> const &buffers,
                                        std::vector<std::uint32_t> const &sizes, char const *context)
{
    // If the vectors differ in length, the surplus entries of the longer one are ignored.
    return LowLevelWrite(buffers.data(), sizes.data(), std::min(buffers.size(), sizes.size()), context);
}

// Appends the pieces at the current position, copying those that fit into the delayed-write
// buffer. A return therefore does not mean the bytes are in the file: a later flush may still fail
// and throw from another call.
std::uint32_t VrixFileIO::LowLevelWrite(unsigned char const *const *buffers, std::uint32_t const *sizes,
                                        std::size_t count, char const *context)
{
    m_readLength = 0;
    ++m_writeCount;
    // Kept in locals across the copies, which could otherwise alias the members.
    std::uint32_t used = m_writeBufferUsed;
    std::uint64_t position = m_position;
    std::uint32_t total = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t const s = sizes[i];
        // Added in 64 bits, since a piece near 4 GiB would wrap a 32-bit sum and seem to fit.
        if (used + static_cast<std::uint64_t>(s) <= m_scWriteBufferSize) {
            // The buffer's start depends on the file offset of its first byte, so it is placed
            // anew each time it begins to fill. m_position must be stored first, because
            // PlaceWriteBuffer reads it.
            if (used == 0) {
                m_position = position;
                PlaceWriteBuffer();
                NoteBytesWaiting();
            }
            if (s) {
                // The processor's own prefetch stops at each 4 KiB page: the lines a piece this
                // size will need next are asked for now, so that they are owned when copied into.
                if (s <= m_scPrefetchPieceMax && used + m_scPrefetchAhead + s <= m_scWriteBufferSize)
                    for (std::uint32_t k = 0; k < s; k += 64)
                        __builtin_prefetch(m_writeBuffer + used + m_scPrefetchAhead + k, 1, 3);
                std::memcpy(m_writeBuffer + used, buffers[i], s);
            }
            used += s;
            position += s;
        } else {
            // Too large for the room left: written behind the waiting bytes, not copied.
            m_writeBufferUsed = used;
            m_position = position;
            // The members must be current before this call and are read back after it: it works on
            // them, and if it throws they already say which bytes still wait.
            WriteBehindBuffered(buffers[i], s, context);
            used = m_writeBufferUsed;
            position = m_position;
        }
        total += s;
    }
    m_writeBufferUsed = used;
    m_position = position;
    if (m_knownSize < position)
        m_knownSize = position;
    // Age is checked only here, at the end of a write. With no further write, waiting bytes stay
    // until a read, a seek elsewhere, a truncation or the closing deals with them.
    if (used && g_delayedWriteClock.load(std::memory_order_relaxed)() - m_oldestWaitingMs >= m_scDelayedWriteMaxAgeMs)
        FlushWriteBuffer(context,
                         "VrixFileIO::LowLevelWrite(): Write of delayed-write data to file FAILED.  FILE IS CORRUPT");
    return total;
}

std::uint64_t VrixFileIO::LowLevelLseek(std::uint64_t position, char const *context)
{
    if (position == m_position)
        return position;
    // Inside the read-ahead: no system call (skipping a deleted packet, restoring a position).
    if (m_readLength && position >= m_readBase && position <= m_readBase + m_readLength) {
        m_position = position;
        m_atEnd = false;
        return position;
    }
    if (m_writeBufferUsed)
        FlushWriteBuffer(context,
                         "VrixFileIO::LowLevelLseek(): Write of delayed-write data to file FAILED.  FILE IS CORRUPT");
    CheckOffset(position, context);
    // Reads and writes name their offset: a seek only moves the position. After a jump, read
    // little ahead until reading goes on in order again.
    m_readLength = 0;
    m_readWindow = m_scReadAheadMin;
    m_atEnd = false;
    m_position = position;
    return position;
}

std::uint64_t VrixFileIO::SeekToEnd(char const *context)
{
    FlushWriteBuffer(context,
                     "VrixFileIO::LowLevelLseekToEnd(): Write of delayed-write data to file FAILED.  FILE IS CORRUPT");
    m_readLength = 0;
    // Asks the system for the end, so bytes appended by another program are included. Waiting
    // bytes were flushed first and are counted too.
    off_t r = ::lseek(m_fd, 0, SEEK_END);
    if (r == static_cast<off_t>(-1)) {
        int err = errno;
        throw VrixError(VrixError::eSeekError, Limited(VrixFormat("%s: Error seeking within file to end: %s", context,
                                                                  SystemText(err).c_str())));
    }
    m_position = static_cast<std::uint64_t>(r) - m_baseOffset;
    m_knownSize = std::max(m_knownSize, m_position);
    m_atEnd = true;
    return m_position;
}

// Sets the file's size and moves the position to the new end. With 200 bytes waiting from offset
// 1000, a size of 1000 or less drops them; a size of 1100 writes them all and then cuts off the
// second half.
void VrixFileIO::LowLevelTruncate(std::uint64_t size, char const *context)
{
    // Waiting bytes that lie wholly behind the new end are dropped unwritten: the failure being
    // undone may be the disk that cannot take them.
    if (m_writeBufferUsed && m_position - m_writeBufferUsed >= size)
        m_writeBufferUsed = 0;
    FlushWriteBuffer(context, "VrixFileIO::LowLevelTruncate(): Write of delayed-write data to file FAILED.");
    CheckOffset(size, context);
    int r;
    do {
        r = ::ftruncate(m_fd, static_cast<off_t>(size + m_baseOffset));
    } while (r == -1 && errno == EINTR);
    if (r == -1) {
        int err = errno;
        throw VrixError(VrixError::eWriteError,
                        Limited(VrixFormat("%s: Error writing file: %s", context, SystemText(err).c_str())));
    }
    ++m_writeCount;   // what was read ahead may be gone
    m_readLength = 0;
    m_readWindow = m_scReadAheadMin;
    // The one place where the known size of an open file may shrink; elsewhere it is only raised.
    m_knownSize = size;
    m_position = size;
    m_atEnd = true;
}

std::uint64_t VrixFileIO::LowLevelSize(char const *) const
{
    // Answers without a system call. The position is included because it lies behind any bytes
    // still waiting, which the file itself does not show yet.
    return std::max(m_knownSize, m_position);
}

std::uint64_t VrixFileIO::LowLevelRefreshSize(char const *context)
{
    struct stat st;
    if (::fstat(m_fd, &st) != 0) {
        int err = errno;
        throw VrixError(VrixError::eSeekError, Limited(VrixFormat("%s: Error seeking within file to end: %s", context,
                                                                  SystemText(err).c_str())));
    }
    std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    size = size > m_baseOffset ? size - m_baseOffset : 0;
    // The larger value is kept, since the size on disk can lag behind by the bytes that are
    // waiting.
    m_knownSize = std::max(m_knownSize, size);
    return LowLevelSize(context);
}

// ---------------------------------------------------------------- VrixMemIO

VrixMemIO::VrixMemIO() : m_position(0), m_end(0), m_capacity(1024), m_buffer(new unsigned char[1024]()) {}

VrixMemIO::~VrixMemIO() {}

PlacementTrial &VrixMemIO::LowLevelPlacementTrial() const
{
    return PlacementTrialFor(~0ull);
}

// Enlarges the array by extra bytes, limited to 4294967295 in total, with the new part zeroed. The
// array is replaced, so raw pointers into the old one must not be used afterwards. It throws if
// the capacity cannot rise, which includes an extra of 0.
std::uint32_t VrixMemIO::GrowBuffer(std::uint32_t extra, char const *context)
{
    std::uint64_t wanted = static_cast<std::uint64_t>(m_capacity) + extra;
    if (wanted > 0xFFFFFFFFull)
        wanted = 0xFFFFFFFFull;
    if (wanted <= m_capacity)
        throw VrixError(VrixError::eWriteError,
                        Limited(VrixFormat("%s: Attempt to grow the buffer past 4294967295 bytes.", context)));
    boost::shared_array<unsigned char> grown(new unsigned char[static_cast<std::size_t>(wanted)]());
    if (m_buffer)
        std::memcpy(grown.get(), m_buffer.get(), m_capacity);
    m_buffer = grown;
    m_capacity = static_cast<std::uint32_t>(wanted);
    return m_capacity;
}

std::int64_t VrixMemIO::LowLevelRead(void *destination, std::uint32_t length, char const *context)
{
    if (!m_buffer || m_position > m_capacity)
        throw VrixError(VrixError::eReadError, Limited(VrixFormat("%s: Attempt to read past end of buffer.", context)));
    if (m_position >= m_end)
        return 0;
    std::uint64_t n = std::min<std::uint64_t>(length, m_end - m_position);
    if (n)
        std::memcpy(destination, m_buffer.get() + m_position, static_cast<std::size_t>(n));
    m_position += n;
    return static_cast<std::int64_t>(n);
}

std::uint32_t VrixMemIO::LowLevelWrite(std::vector<unsigned char const *> const &buffers,
                                       std::vector<std::uint32_t> const &sizes, char const *context)
{
    return LowLevelWrite(buffers.data(), sizes.data(), std::min(buffers.size(), sizes.size()), context);
}

std::uint32_t VrixMemIO::LowLevelWrite(unsigned char const *const *buffers, std::uint32_t const *sizes,
                                       std::size_t count, char const *context)
{
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < count; ++i)
        sum += sizes[i];
    if (m_position + sum > 0xFFFFFFFFull)
        throw VrixError(VrixError::eWriteError,
                        Limited(VrixFormat("%s: Attempt to write past 4294967295 bytes of buffer.", context)));
    // The position never exceeds the capacity, so the subtraction cannot wrap. At position 1000 of
    // 1024, writing 100 bytes grows the array to 1124, which is enough because growth adds the
    // full sum and not just the missing 76.
    if (m_capacity - m_position < sum)
        GrowBuffer(static_cast<std::uint32_t>(sum), context);
    for (std::size_t i = 0; i < count; ++i) {
        if (sizes[i])
            std::memcpy(m_buffer.get() + m_position, buffers[i], sizes[i]);
        m_position += sizes[i];
        if (m_position > m_end)
            m_end = m_position;
    }
    return static_cast<std::uint32_t>(sum);
}

std::int64_t VrixMemIO::LowLevelReadAt(std::uint64_t position, void *first, std::uint32_t firstLength, void *second,
                                       std::uint32_t secondLength, char const *context)
{
    LowLevelLseek(position, context);
    std::int64_t const a = LowLevelRead(first, firstLength, context);
    if (a < static_cast<std::int64_t>(firstLength))
        return a;
    std::int64_t const b = secondLength ? LowLevelRead(second, secondLength, context) : 0;
    return b < 0 ? -1 : a + b;
}

std::uint64_t VrixMemIO::LowLevelLseek(std::uint64_t position, char const *context)
{
    if (position == m_position)
        return position;
    // The limit is the capacity, not m_end. A position between the two is accepted: reading there
    // returns 0, and writing there moves m_end up past the gap.
    if (position > m_capacity)
        throw VrixError(VrixError::eSeekError, Limited(VrixFormat("%s: Attempt to seek past end of buffer.", context)));
    m_position = position;
    return position;
}

// Only shortens: with m_end at 500, a size of 200 gives 200, but 800 leaves 500. The position
// moves to the resulting end, and the memory is kept for later writes.
void VrixMemIO::LowLevelTruncate(std::uint64_t size, char const *)
{
    m_end = std::min<std::uint64_t>(m_end, size);
    m_position = m_end;
}

std::uint64_t VrixMemIO::LowLevelLseekToEnd(char const *)
{
    m_position = m_end;
    return m_position;
}

} // namespace Vrix
