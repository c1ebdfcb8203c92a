/*
 * Starts a private X server as a child process and turns a dump of its root window into an array
 * of pixels. The server's constructor learns the display number through a pipe and publishes it
 * only after a trial dump has worked. That name then goes to ReadScreen, which runs xwd, checks
 * the sizes in the dump and fills a Screen. A test should look at Name() first, since construction
 * reports failure only by leaving it empty.
 */
#pragma once
// An Xvfb of the test's own on a display number it picks itself (-displayfd), stopped with the
// test, and the whole screen read back from the server with xwd (which reads windows drawn
// through EGL correctly).
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace viewertest {

class XServer
{
public:
    XServer(int width, int height)
    {
        if (::access("/usr/bin/Xvfb", X_OK) != 0) {
            m_why = "Xvfb is not installed (the xvfb package)";
            return;
        }
        // A non-empty m_name marks success and ends the retries.
        for (int attempt = 0; attempt < 3 && m_name.empty(); ++attempt)
            Start(width, height);
    }
    ~XServer()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    XServer(XServer const &) = delete;
    XServer &operator=(XServer const &) = delete;
    std::string const &Name() const { return m_name; }
    // Means something only while Name() is empty: a failed first attempt leaves its text here even
    // if the second succeeds.
    std::string const &Why() const { return m_why; }

private:
    void Start(int width, int height)
    {
        int fds[2];
        if (::pipe(fds) != 0) {
            m_why = "no pipe";
            return;
        }
        std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        m_pid = ::fork();
        // The child keeps the write end open across exec, as Xvfb writes the display number to it.
        // If exec fails, _exit leaves without running the parent's exit handlers or flushing its
        // copied stdio buffers.
        if (m_pid == 0) {
            ::close(fds[0]);
            std::string fd = std::to_string(fds[1]);
            ::execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten",
                    "tcp", static_cast<char *>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        // Zero-filled and read one byte short, so atoi finds a terminator. The parent has already
        // closed its write end, so a child that dies silently gives end of file instead of an
        // endless wait.
        char number[32] = {};
        ssize_t n;
        do
            n = ::read(fds[0], number, sizeof number - 1);
        while (n < 0 && errno == EINTR);
        ::close(fds[0]);
        // "7\n" from the pipe becomes ":7".
        std::string name = ":" + std::to_string(std::atoi(number));
        if (n <= 0 || std::system(("xwd -root -silent -display " + name + " > /dev/null 2>&1").c_str()) != 0) {
            m_why = "Xvfb did not start";
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
            return;
        }
        m_name = name;
    }
    pid_t m_pid = -1;
    std::string m_name, m_why;
};

struct Screen
{
    int width = 0, height = 0;
    std::vector<std::uint32_t> rgb;   // 0xRRGGBB
    // A point outside the screen gives 0, which cannot be told from a black pixel.
    std::uint32_t At(int x, int y) const
    {
        return x >= 0 && y >= 0 && x < width && y < height ? rgb[std::size_t(y) * width + x] : 0;
    }
};

inline std::uint32_t BigEndian(std::vector<unsigned char> const &b, std::size_t at)
{
    // The caller must have checked that four bytes exist at this offset. The casts come before the
    // shifts because a byte promoted to int could overflow when moved up by 24.
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// The root window as xwd writes it: a big-endian header, the colour map, then the rows. When
// keep is given, the dump is also written there (a test's artifact).
inline bool ReadScreen(std::string const &display, Screen &screen, std::string const &keep = std::string())
{
    std::FILE *p = ::popen(("xwd -root -silent -display " + display).c_str(), "r");
    if (!p)
        return false;
    std::vector<unsigned char> b;
    unsigned char chunk[65536];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, p)) > 0;)
        b.insert(b.end(), chunk, chunk + n);
    // The last header field read below ends at byte 80, so this minimum keeps those reads inside
    // the buffer.
    if (::pclose(p) != 0 || b.size() < 100)
        return false;
    std::uint32_t header = BigEndian(b, 0), width = BigEndian(b, 16), height = BigEndian(b, 20),
                  order = BigEndian(b, 28), bpp = BigEndian(b, 44), line = BigEndian(b, 48), colours = BigEndian(b, 76);
    // Each colour map entry takes 12 bytes: a 107-byte header and 256 colours put the first row at
    // 107 + 3072 = 3179.
    std::size_t data = header + std::size_t(colours) * 12;
    // 32 bits a pixel, or 24 (as the server may dump after a GL client drew).
    if ((bpp != 32 && bpp != 24) || b.size() < data + std::size_t(line) * height)
        return false;
    // Only a dump that passed the checks is kept, and failing to open the file does not change the
    // result.
    if (!keep.empty())
        if (std::FILE *f = std::fopen(keep.c_str(), "wb")) {
            std::fwrite(b.data(), 1, b.size(), f);
            std::fclose(f);
        }
    screen.width = int(width);
    screen.height = int(height);
    screen.rgb.resize(std::size_t(width) * height);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const unsigned char *q = &b[data + std::size_t(y) * line + x * (bpp / 8)];
            // Order 0 stores blue first, so bytes 11 22 33 (hex) give 0x332211. In the other order
            // a 32-bit pixel begins with its unused byte, hence q[1] to q[3], while a 24-bit one
            // begins with red.
            std::uint32_t v = order == 0 ? (q[0] | q[1] << 8 | q[2] << 16)
                                         : bpp == 32 ? (q[3] | q[2] << 8 | q[1] << 16) : (q[2] | q[1] << 8 | q[0] << 16);
            screen.rgb[std::size_t(y) * width + x] = v & 0xFFFFFF;
        }
    return true;
}

}  // namespace viewertest
