#pragma once
// Hand-made chunk bytes for the recovery, merge and in-memory chunk tests, written from the
// layout tables (little-endian, packed), independent of the chunk's own writer.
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

using Bytes = std::vector<std::uint8_t>;

inline void Put8(Bytes &b, std::uint8_t v) { b.push_back(v); }
inline void Put16(Bytes &b, std::uint16_t v)
{
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void Put32(Bytes &b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void Put64(Bytes &b, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void Append(Bytes &to, Bytes const &from) { to.insert(to.end(), from.begin(), from.end()); }

const std::uint32_t kNoTime = 0xFFFFFFFFu;

// 25-byte version-1 chunk header.
inline Bytes ChunkHeader(std::uint64_t indexOffset = 0, std::uint8_t flags = 0)
{
    Bytes b;
    Put32(b, 0x56726978u);
    Put8(b, 1);
    Put32(b, 25);
    Put64(b, indexOffset);
    Put8(b, flags);
    for (int i = 0; i < 7; ++i)
        Put8(b, 0);
    return b;
}

// Packet header (16 bytes for version 1, 20 for version 2) followed by the payload.
inline Bytes Packet(std::uint16_t stream, std::uint32_t time, std::uint32_t duration, std::uint8_t flags,
                    Bytes const &payload, std::uint8_t version = 2)
{
    Bytes b;
    Put8(b, version);
    Put16(b, stream);
    Put32(b, static_cast<std::uint32_t>(payload.size()));
    Put32(b, time);
    Put8(b, flags);
    Put8(b, 0x62);
    Put8(b, 0xFF);
    Put8(b, 0xBB);
    Put8(b, 0); // checksum, below
    if (version == 2)
        Put32(b, duration);
    unsigned sum = 0;
    for (size_t i = 0; i < b.size(); ++i)
        if (i != 15)
            sum += b[i];
    b[15] = static_cast<std::uint8_t>(sum);
    Append(b, payload);
    return b;
}

// A payload whose bytes tell where it came from: stream, time, then a counting pattern.
inline Bytes Payload(std::uint16_t stream, std::uint32_t time, std::uint32_t size)
{
    Bytes b;
    for (std::uint32_t i = 0; i < size; ++i)
        b.push_back(static_cast<std::uint8_t>(stream * 31u + time * 7u + i));
    return b;
}

struct IndexEntry {
    std::uint32_t length, time;
    std::uint64_t offset;
    std::uint8_t flags;
    std::uint32_t duration;
};
struct IndexGroup {
    std::uint16_t stream;
    std::vector<IndexEntry> entries;
};

// Version-2 index payload; the caller gives the group of stream 254 as well.
inline Bytes IndexPayload(std::vector<IndexGroup> const &groups)
{
    Bytes b;
    Put8(b, 2);
    for (auto const &g : groups) {
        Put16(b, g.stream);
        Put32(b, static_cast<std::uint32_t>(g.entries.size()));
        for (auto const &e : g.entries) {
            Put32(b, e.length);
            Put32(b, e.time);
            Put64(b, e.offset);
            Put8(b, e.flags);
            Put32(b, e.duration);
        }
    }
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
