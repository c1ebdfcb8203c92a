#pragma once
// Hand-made chunk bytes for the recovery, merge and in-memory chunk tests (tests/container/format/
// VrixBytes.h writes the layout) and a temporary file to hold them.
#include "tests/container/format/VrixBytes.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace recovery_fixtures {

using vrixbytes::Append;
using vrixbytes::Bytes;
using vrixbytes::ChunkHeader;
using vrixbytes::IndexEntry;
using vrixbytes::IndexGroup;
using vrixbytes::IndexPayload;
using vrixbytes::kNoTime;
using vrixbytes::Packet;

// A payload whose bytes tell where it came from: stream, time, then a counting pattern.
inline Bytes Payload(std::uint16_t stream, std::uint32_t time, std::uint32_t size)
{
    Bytes b;
    for (std::uint32_t i = 0; i < size; ++i)
        b.push_back(static_cast<std::uint8_t>(stream * 31u + time * 7u + i));
    return b;
}

// A file of its own under $TMPDIR (or /tmp), removed when the object goes.
class TempFile
{
public:
    explicit TempFile(char const *tag = "rec")
    {
        char const *dir = std::getenv("TMPDIR");
        std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/qelta-" + tag + "-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        int fd = ::mkstemp(buf.data());
        if (fd < 0)
            throw std::runtime_error("mkstemp failed");
        ::close(fd);
        m_path = buf.data();
    }
    ~TempFile() { ::unlink(m_path.c_str()); }
    TempFile(TempFile const &) = delete;
    TempFile &operator=(TempFile const &) = delete;

    std::string const &Path() const { return m_path; }
    char const *c_str() const { return m_path.c_str(); }

    void Write(Bytes const &bytes) const
    {
        int fd = ::open(m_path.c_str(), O_WRONLY | O_TRUNC | O_CREAT, 0600);
        if (fd < 0)
            throw std::runtime_error("open failed");
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) {
                ::close(fd);
                throw std::runtime_error("write failed");
            }
            done += static_cast<size_t>(n);
        }
        ::close(fd);
    }

    Bytes Read(std::size_t limit = static_cast<std::size_t>(-1)) const
    {
        Bytes out;
        int fd = ::open(m_path.c_str(), O_RDONLY);
        if (fd < 0)
            throw std::runtime_error("open failed");
        std::uint8_t buf[65536];
        while (out.size() < limit) {
            ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit - out.size()));
            if (n <= 0)
                break;
            out.insert(out.end(), buf, buf + n);
        }
        ::close(fd);
        return out;
    }

private:
    std::string m_path;
};

} // namespace recovery_fixtures
