#include "container/format/VrixIO.h"

#include "container/format/VrixLog.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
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
    return std::strerror(err);
}

} // namespace

// ---------------------------------------------------------------- VrixFileIO

VrixFileIO::VrixFileIO()
    : m_fd(-1), m_atEnd(false), m_baseOffset(0), m_position(0), m_writeBuffer(nullptr), m_writeBufferUsed(0)
{
    // The delayed-write buffer is allocated by the first write: a file only read never needs it.
}

VrixFileIO::~VrixFileIO()
{
    try {
        CloseFile();
    } catch (VrixError const &e) {
        VrixLogMessage("VrixFileIO: closing '%s' failed: %s", m_fileName.c_str(), e.m_message.c_str());
    }
}

void VrixFileIO::InitFile(char const *path, ReadWriteFlag mode)
{
    m_fileName = path ? path : "";
    int flags;
    switch (static_cast<std::uint32_t>(mode)) {
    case eReadOnly: flags = O_RDONLY; break;
    case eModify: flags = O_RDWR; break;
    case eCreateNew: flags = O_RDWR | O_CREAT | O_EXCL; break;
    case eCreateOrTruncate: flags = O_RDWR | O_CREAT | O_TRUNC; break;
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
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    m_fd = fd;
    m_atEnd = false;
    m_position = 0;
    m_writeBufferUsed = 0;
}

void VrixFileIO::CloseFile()
{
    // The file is closed and the buffer freed whatever happens; a failure is still reported.
    bool failed = false;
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
        if (::close(m_fd) != 0 && !failed && errno != EINTR) {
            failed = true;
            failure = VrixError(VrixError::eWriteError,
                                Limited(VrixFormat("CVRIXFile::~CVRIXFile(): Closing the file: Error writing file: %s",
                                                   SystemText(errno).c_str())));
        }
        m_fd = -1;
    }
    delete[] m_writeBuffer;
    m_writeBuffer = nullptr;
    if (failed)
        throw failure;
}

std::uint32_t VrixFileIO::WriteBytesIntoFile(unsigned char const *data, std::uint32_t length, char const *context,
                                             char const *failureText, std::uint32_t *written)
{
    std::uint32_t done = 0;
    if (written)
        *written = 0;
    while (done < length) {
        ssize_t n = ::write(m_fd, data + done, std::min<std::uint32_t>(length - done, 0x40000000u));
        if (n > 0) {
            done += static_cast<std::uint32_t>(n);
            if (written)
                *written = done;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        int err = n < 0 ? errno : ENOSPC;   // a write that makes no progress means the disk is full
        if (err == EBADF)
            throw VrixError(VrixError::eBadFileHandle,
                            Limited(VrixFormat("%s: %s: Invalid file descriptor writing file: %s", context, failureText,
                                               SystemText(err).c_str())));
        if (err == ENOSPC || err == EDQUOT)
            throw VrixError(VrixError::eDiskFull,
                            Limited(VrixFormat("%s: %s: No more space on disk while writing file: %s", context,
                                               failureText, SystemText(err).c_str())));
        throw VrixError(VrixError::eWriteError, Limited(VrixFormat("%s: %s: Error writing file: %s", context,
                                                                   failureText, SystemText(err).c_str())));
    }
    return done;
}

void VrixFileIO::FlushWriteBuffer(char const *context, char const *failureText)
{
    if (!m_writeBuffer || m_writeBufferUsed == 0)
        return;
    std::uint32_t written = 0;
    try {
        WriteBytesIntoFile(m_writeBuffer, m_writeBufferUsed, context, failureText, &written);
    } catch (VrixError const &) {
        // Keep what did not reach the file; it still belongs at the file pointer.
        std::memmove(m_writeBuffer, m_writeBuffer + written, m_writeBufferUsed - written);
        m_writeBufferUsed -= written;
        throw;
    }
    m_writeBufferUsed = 0;
}

std::int64_t VrixFileIO::LowLevelRead(void *destination, std::uint32_t length, char const *context)
{
    FlushWriteBuffer(context, "VrixFileIO::LowLevelRead(): Write of delayed-write data to file FAILED.  FILE IS CORRUPT");
    unsigned char *out = static_cast<unsigned char *>(destination);
    std::uint64_t got = 0;
    while (got < length) {
        ssize_t n = ::read(m_fd, out + got, std::min<std::uint64_t>(length - got, 0x40000000u));
        if (n > 0) {
            got += static_cast<std::uint64_t>(n);
            continue;
        }
        if (n == 0)
            break;
        if (errno == EINTR)
            continue;
        int err = errno;
        if (err == EBADF)
            throw VrixError(VrixError::eReadError,
                            Limited(VrixFormat("%s: Error reading file: %s", context, SystemText(err).c_str())));
        if (got == 0)
            return -1;
        break;
    }
    m_position += got;
    // Only a read that stopped short has met the end (a zero-length read proves nothing).
    m_atEnd = got < length;
    return static_cast<std::int64_t>(got);
}

std::uint32_t VrixFileIO::LowLevelWrite(std::vector<unsigned char const *> const &buffers,
                                        std::vector<std::uint32_t> const &sizes, char const *context)
{
    std::uint32_t total = 0;
    for (std::size_t i = 0; i < buffers.size() && i < sizes.size(); ++i) {
        std::uint32_t s = sizes[i];
        if (s > m_scWriteBufferSize || m_writeBufferUsed + static_cast<std::uint64_t>(s) > m_scWriteBufferSize)
            FlushWriteBuffer(context,
                             "VrixFileIO::LowLevelWrite(): Write of delayed-write data to file FAILED.  FILE IS CORRUPT");
        std::uint32_t count;
        if (s <= m_scWriteBufferSize) {
            if (!m_writeBuffer)
                m_writeBuffer = new unsigned char[m_scWriteBufferSize];
            if (s)
                std::memcpy(m_writeBuffer + m_writeBufferUsed, buffers[i], s);
            m_writeBufferUsed += s;
            count = s;
        } else {
            std::uint32_t written = 0;
            try {
                count = WriteBytesIntoFile(buffers[i], s, context, "VrixFileIO::LowLevelWrite(): Write of data to file FAILED.",
                                           &written);
            } catch (VrixError const &) {
                m_position += written;
                throw;
            }
        }
        m_position += count;
        total += count;
    }
    return total;
}

std::uint64_t VrixFileIO::LowLevelLseek(std::uint64_t position, char const *context)
{
    if (position == m_position)
        return position;
    FlushWriteBuffer(context,
                     "VrixFileIO::LowLevelLseek(): Write of delayed-write data to file FAILED.  FILE IS CORRUPT");
    std::uint64_t target = position + m_baseOffset;
    if (target > static_cast<std::uint64_t>(INT64_MAX))
        throw VrixError(VrixError::eSeekError,
                        Limited(VrixFormat("%s: Error seeking within file to offset %llu: %s", context,
                                           static_cast<unsigned long long>(target), SystemText(EINVAL).c_str())));
    off_t r = ::lseek(m_fd, static_cast<off_t>(target), SEEK_SET);
    if (r == static_cast<off_t>(-1)) {
        int err = errno;
        throw VrixError(VrixError::eSeekError,
                        Limited(VrixFormat("%s: Error seeking within file to offset %llu: %s", context,
                                           static_cast<unsigned long long>(target), SystemText(err).c_str())));
    }
    m_position = static_cast<std::uint64_t>(r) - m_baseOffset;
    m_atEnd = false;
    if (static_cast<std::uint64_t>(r) != target)
        throw VrixError(VrixError::eSeekError,
                        Limited(VrixFormat("%s: Error seeking within file to offset %llu: Didn't reach desired seek "
                                           "location within file",
                                           context, static_cast<unsigned long long>(target))));
    return position;
}

std::uint64_t VrixFileIO::LowLevelLseekToEnd(char const *context)
{
    if (m_atEnd)
        return m_position;
    FlushWriteBuffer(context,
                     "VrixFileIO::LowLevelLseekToEnd(): Write of delayed-write data to file FAILED.  FILE IS CORRUPT");
    off_t r = ::lseek(m_fd, 0, SEEK_END);
    if (r == static_cast<off_t>(-1)) {
        int err = errno;
        throw VrixError(VrixError::eSeekError, Limited(VrixFormat("%s: Error seeking within file to end: %s", context,
                                                                  SystemText(err).c_str())));
    }
    m_position = static_cast<std::uint64_t>(r) - m_baseOffset;
    m_atEnd = true;
    return m_position;
}

std::uint64_t VrixFileIO::LowLevelLtell(char const *) const
{
    return m_position;
}

std::uint64_t VrixFileIO::LowLevelSize(char const *context) const
{
    struct stat st;
    if (::fstat(m_fd, &st) != 0) {
        int err = errno;
        throw VrixError(VrixError::eSeekError, Limited(VrixFormat("%s: Error seeking within file to end: %s", context,
                                                                  SystemText(err).c_str())));
    }
    std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    size = size > m_baseOffset ? size - m_baseOffset : 0;
    return std::max(size, m_position);
}

// ---------------------------------------------------------------- VrixMemIO

VrixMemIO::VrixMemIO() : m_position(0), m_end(0), m_capacity(1024), m_buffer(new unsigned char[1024]()) {}

VrixMemIO::~VrixMemIO() {}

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
    std::memcpy(destination, m_buffer.get() + m_position, static_cast<std::size_t>(n));
    m_position += n;
    return static_cast<std::int64_t>(n);
}

std::uint32_t VrixMemIO::LowLevelWrite(std::vector<unsigned char const *> const &buffers,
                                       std::vector<std::uint32_t> const &sizes, char const *context)
{
    std::uint64_t sum = 0;
    std::size_t const count = std::min(buffers.size(), sizes.size());
    for (std::size_t i = 0; i < count; ++i)
        sum += sizes[i];
    if (m_position + sum > 0xFFFFFFFFull)
        throw VrixError(VrixError::eWriteError,
                        Limited(VrixFormat("%s: Attempt to write past 4294967295 bytes of buffer.", context)));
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

std::uint64_t VrixMemIO::LowLevelLseek(std::uint64_t position, char const *context)
{
    if (position == m_position)
        return position;
    if (position > m_capacity)
        throw VrixError(VrixError::eSeekError, Limited(VrixFormat("%s: Attempt to seek past end of buffer.", context)));
    m_position = position;
    return position;
}

std::uint64_t VrixMemIO::LowLevelLseekToEnd(char const *)
{
    m_position = m_end;
    return m_position;
}

} // namespace Vrix
