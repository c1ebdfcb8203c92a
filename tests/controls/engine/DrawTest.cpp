// The control's window under an Xvfb of its own: the Direct3D renderer draws the recording into
// the native child window, read back from the screen with xwd.
#include "controls/engine/SkyglassCtrl.h"
#include "controls/engine/SkyglassIds.h"
#include "tests/display/DisplayTestSupport.h"
#include "tests/display/RecordingWriter.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// An Xvfb on the display number it picks itself (-displayfd), stopped with the test.
class Xvfb
{
public:
    Xvfb()
    {
        if (access("/usr/bin/Xvfb", X_OK) != 0) {
            m_why = "Xvfb is not installed (the xvfb package)";
            return;
        }
        // Another server starting at the same moment can take the number Xvfb chose: try again.
        for (int attempt = 0; attempt < 3 && m_name.empty(); ++attempt)
            Start();
    }
    void Start()
    {
        int fds[2];
        if (pipe(fds) != 0) {
            m_why = "no pipe";
            return;
        }
        m_pid = fork();
        if (m_pid == 0) {
            close(fds[0]);
            std::string fd = std::to_string(fds[1]);
            execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "400x300x24", "-nolisten", "tcp",
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        char number[32] = {};
        ssize_t n;
        do
            n = read(fds[0], number, sizeof number - 1);
        while (n < 0 && errno == EINTR);
        close(fds[0]);
        if (n <= 0) {
            m_why = "Xvfb did not start";
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
            return;
        }
        std::string name = ":" + std::to_string(std::atoi(number));
        // The server answers before Qt is pointed at it (Qt ends the process when it cannot connect).
        std::string probe = "xwd -root -silent -display " + name + " > /dev/null 2>&1";
        if (std::system(probe.c_str()) != 0) {
            m_why = "Xvfb on " + name + " does not answer";
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
            return;
        }
        m_name = name;
    }
    ~Xvfb()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    std::string const &Name() const { return m_name; }
    std::string const &Why() const { return m_why; }

private:
    pid_t m_pid = -1;
    std::string m_name, m_why;
};

// The root window as xwd writes it: a big-endian header, the colour map, then the rows.
struct Screen
{
    int width = 0, height = 0;
    std::vector<std::uint32_t> rgb;   // 0xRRGGBB
};

std::uint32_t BE(std::vector<unsigned char> const &b, std::size_t at)
{
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

bool ReadScreen(std::string const &display, Screen &screen)
{
    std::string command = "xwd -root -silent -display " + display;
    std::FILE *p = popen(command.c_str(), "r");
    if (!p)
        return false;
    std::vector<unsigned char> b;
    unsigned char chunk[65536];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, p)) > 0;)
        b.insert(b.end(), chunk, chunk + n);
    if (pclose(p) != 0 || b.size() < 100)
        return false;
    std::uint32_t header = BE(b, 0), width = BE(b, 16), height = BE(b, 20), order = BE(b, 28), bpp = BE(b, 44),
                  line = BE(b, 48), colours = BE(b, 76);
    std::size_t data = header + std::size_t(colours) * 12;
    if (bpp != 32 || b.size() < data + std::size_t(line) * height)
        return false;
    screen.width = int(width);
    screen.height = int(height);
    screen.rgb.resize(std::size_t(width) * height);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const unsigned char *q = &b[data + std::size_t(y) * line + x * 4];
            std::uint32_t v = order == 0 ? (q[0] | q[1] << 8 | q[2] << 16) : (q[3] | q[2] << 8 | q[1] << 16);
            screen.rgb[std::size_t(y) * width + x] = v & 0xFFFFFF;
        }
    return true;
}

}  // namespace

TEST(SkyglassDraw, TheRecordingIsDrawnIntoTheControlsWindow)
{
    if (AfxIsUIThread())
        GTEST_SKIP() << "needs a process of its own (ctest runs each test alone)";
    Xvfb server;
    if (server.Name().empty())
        GTEST_SKIP() << server.Why();
    setenv("DISPLAY", server.Name().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("LP_NUM_THREADS", "2", 0);
    setenv("QELTA_AUDIO_SINK", "null", 1);
    std::string path = displaytest::ScratchPath("draw.vrix");
    ASSERT_TRUE(displaytest::WriteRecording(path, {}));
    MessageBoxHandler old = SetMessageBoxHandler([](HWND, LPCSTR text, LPCSTR, UINT) {
        ADD_FAILURE() << text;
        return IDOK;
    });
    AfxWinInit();
    CWnd host;
    ASSERT_TRUE(host.Create(nullptr, "host", WS_VISIBLE, RECT{0, 0, 400, 300}, nullptr, 1));
    auto *control = static_cast<CSkyglassCtrl *>(CSkyglassCtrl::CreateObject());
    // The control covers the middle of the host: 200 x 150 at (100, 75).
    ASSERT_TRUE(control->CreateControlWindow(&host, RECT{100, 75, 300, 225}, 204));
    control->ShowWindow(1);
    EXPECT_FALSE(control->IsWindowEnabled());
    control->SetPaintPeriod(10);
    control->SetFile(path);
    control->SeekByTime(0);

    // Every site shows a plane of one grey (16 + lens * 32 at frame 0); once drawn, the control's
    // area is grey of those values, and the host's area around it is not drawn by the engine.
    std::set<int> planes;
    for (int lens = 0; lens < 6; ++lens)
        planes.insert(displaytest::PlaneValue(lens, 0));
    Screen screen;
    std::string seen;
    bool drawn = AfxPumpMessages(20000, [&] {
        control->RequestPaint();
        if (!ReadScreen(server.Name(), screen))
            return false;
        std::uint32_t c = screen.rgb[std::size_t(150) * screen.width + 200];
        int r = c >> 16, g = (c >> 8) & 0xFF, b = c & 0xFF;
        char text[32];
        std::snprintf(text, sizeof text, "%06X", c);
        seen = text;
        if (r != g || g != b)
            return false;
        for (int v : planes)
            if (std::abs(v - r) <= 3)
                return true;
        return false;
    });
    EXPECT_TRUE(drawn) << "the control's centre shows " << seen;
    if (drawn) {
        // Inside the control, away from its edges, only greys.
        for (int y = 80; y < 220; y += 7)
            for (int x = 105; x < 295; x += 7) {
                std::uint32_t c = screen.rgb[std::size_t(y) * screen.width + x];
                ASSERT_TRUE((c >> 16) == ((c >> 8) & 0xFF) && ((c >> 8) & 0xFF) == (c & 0xFF)) << x << "," << y;
            }
    }
    control->GetIUnknown()->Release();
    host.DestroyWindow();
    SetMessageBoxHandler(old);
    std::remove(path.c_str());
}
