// The viewer with the real controls under an X server of its own: a recording of six lenses in
// known greys opens, each lens's grey shows where the engine's HPtoXY puts its axis, and real
// pointer events (xdotool) turn the view and jump the slider to a frame that is then shown.
// A broadcast opened from the broadcast dialog plays, in a network namespace of the test's own.
// Screenshots stay in the build folder (tests/viewer/artifacts).
#include "TempHome.h"
#include "XServer.h"
#include "lens/Lens.h"
#include "lens/Sensor.h"
#include "tests/support/CameraRecording.h"
#include "viewer/Dialogs.h"
#include "viewer/Quillon.h"
#include "viewer/QuillonIds.h"
#include "viewer/QuillonDoc.h"
#include "viewer/QuillonView.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/stat.h>

extern char **environ;
QWidget *AfxWidgetOf(CWnd const *wnd);

namespace {

using viewertest::Screen;

struct Axis
{
    double heading, pitch;
};

// The default sensor's lens axes (the recording carries no calibration of its own).
std::vector<Axis> LensAxes()
{
    std::vector<Axis> axes;
    auto sensor = local::Sensor::defaultCubic();
    for (int n = 0; n < 6; ++n) {
        local::Lens *lens = sensor->getLens(n);
        local::SphericalVector v = lens ? lens->getLensAxis() : local::SphericalVector();
        axes.push_back({v.longitude().degrees(), v.latitude().degrees()});
    }
    return axes;
}

int g_bottom = -1;   // the lens looking down shows the frame number in its grey

int Grey(int lens, int frame) { return lens == g_bottom ? 20 + 5 * frame : 40 + 36 * lens; }

std::string Artifact(std::string const &name)
{
    std::string folder = ARTIFACTS;
    ::mkdir(folder.c_str(), 0755);
    return folder + "/" + name;
}

// Runs a program (its arguments a list) while the window keeps handling its events.
bool RunWhilePumping(std::vector<std::string> const &args)
{
    std::vector<char *> argv;
    for (auto const &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    AfxPumpMessages(20000, [&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Live
{
    CQuillon &app;
    COrbscope &control;
    CWnd *engine;   // the engine control's window, where HPtoXY's points are
    std::string display;

    // Turns the view to the direction and waits until it is there.
    bool Turn(double heading, double pitch)
    {
        control.PutR8(quillon::dispidViewDirectionGoalRate, 1000);
        control.PutR8(quillon::dispidViewFOVGoal, 90);
        control.PutR8(quillon::dispidViewElevationGoal, pitch);
        control.PutR8(quillon::dispidViewAzimuthGoal, heading);
        return AfxPumpMessages(10000, [&] {
            double h = control.GetR8(quillon::dispidViewAzimuth), p = control.GetR8(quillon::dispidViewElevation);
            double dh = std::fabs(std::remainder(h - heading, 360.0));
            return std::fabs(p - pitch) < 0.5 && (dh < 0.5 || std::fabs(pitch) > 80);
        });
    }
    // The grey at the screen point of the direction, once the screen settles on one.
    bool GreyAt(double heading, double pitch, std::string const &keep, int *grey, std::string *seen)
    {
        int x = 0, y = 0;
        if (!control.HPtoXY(heading, pitch, &x, &y)) {
            *seen = "HPtoXY refused";
            return false;
        }
        QPoint at = AfxWidgetOf(engine)->mapToGlobal(QPoint(x, y));
        Screen s;
        int last = -1, same = 0;
        bool settled = AfxPumpMessages(5000, [&] {
            if (!viewertest::ReadScreen(display, s))
                return false;
            std::uint32_t c = s.At(at.x(), at.y());
            int r = int(c >> 16), g = int((c >> 8) & 0xFF), b = int(c & 0xFF);
            char text[64];
            std::snprintf(text, sizeof text, "%06X at %d,%d", c, at.x(), at.y());
            *seen = text;
            if (std::abs(r - g) > 3 || std::abs(g - b) > 3)
                return false;
            same = r == last ? same + 1 : 0;
            last = r;
            return same >= 2;
        });
        viewertest::ReadScreen(display, s, Artifact(keep));
        *grey = last;
        return settled;
    }
};

bool WriteSixLenses(std::string const &path, int frames)
{
    testsupport::CameraRecordingSpec spec;
    spec.frames = frames;
    return testsupport::WriteCameraRecording(path, spec, [](int lens, int frame) {
        int grey = Grey(lens, frame);
        return testsupport::CameraPlane(testsupport::WholePlane(64, 48, lens, 95), [grey](int, int) { return grey; });
    });
}

int Shell(std::string const &command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// A network namespace with its loopback up and multicast routed on it, removed at the end.
class Namespace
{
public:
    explicit Namespace(std::string const &name) : m_name(name)
    {
        Shell("ip netns del " + name);
        m_ok = ::geteuid() == 0 && Shell("ip netns add " + name) == 0 && Shell("ip -n " + name + " link set lo up") == 0 &&
               Shell("ip -n " + name + " route add 224.0.0.0/4 dev lo src 127.0.0.1") == 0;
    }
    ~Namespace()
    {
        if (m_ok)
            Shell("ip netns del " + m_name);
    }
    bool Ok() const { return m_ok; }
    // The calling thread, and every thread and process it starts, live in the namespace from now on.
    bool Enter() const
    {
        int fd = ::open(("/var/run/netns/" + m_name).c_str(), O_RDONLY | O_CLOEXEC);
        bool ok = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
        if (fd >= 0)
            ::close(fd);
        return ok;
    }

private:
    std::string m_name;
    bool m_ok = false;
};

}  // namespace

// A live broadcast through a network namespace: the suite's name puts it with the other namespace
// tests, which CI runs one at a time (two at once under load left an X server unanswering).
TEST(QuillonEndToEndNamespace, ABroadcastFromTheDialogPlays)
{
    if (QCoreApplication::instance())
        GTEST_SKIP() << "needs a process of its own (ctest runs each test alone)";
    Namespace ns("quillon-kv-" + std::to_string(::getpid()));
    if (!ns.Ok())
        GTEST_SKIP() << "cannot make a network namespace (needs root and ip)";
    ASSERT_TRUE(ns.Enter());
    // The X server starts inside too, so that the program reaches it there.
    viewertest::XServer server(1024, 768);
    if (server.Name().empty())
        GTEST_SKIP() << server.Why();
    ::setenv("DISPLAY", server.Name().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("LP_NUM_THREADS", "2", 0);
    ::setenv("QELTA_AUDIO_SINK", "null", 1);
    viewertest::TempHome home;
    std::vector<Axis> axes = LensAxes();
    int front = 0;
    for (int n = 0; n < 6; ++n) {
        if (axes[n].pitch < -80)
            g_bottom = n;
        if (std::fabs(axes[n].heading) < 10 && std::fabs(axes[n].pitch) < 10)
            front = n;
    }
    std::string path = home.Path() + "/six.vrix";
    ASSERT_TRUE(WriteSixLenses(path, 40));
    std::vector<std::string> args = {QELTA_VRIX, "broadcast", path, "239.253.1.0:50100", "--adapter", "lo", "--loop"};
    std::vector<char *> argv;
    for (auto const &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t sender = 0;
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    ASSERT_EQ(posix_spawn(&sender, argv[0], &quiet, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&quiet);

    MessageBoxHandler old = SetMessageBoxHandler([](HWND, LPCSTR text, LPCSTR, UINT) {
        ADD_FAILURE() << "message box: " << text;
        return IDOK;
    });
    {
        CQuillon app;
        ASSERT_TRUE(app.InitInstance());
        app.m_pMainWnd->MoveWindow(0, 0, 800, 600);
        CWnd *engine = app.m_pMainWnd->GetDescendantWindow(204, TRUE);
        ASSERT_NE(engine, nullptr);
        CDialog::SetShownHook([](CDialog &dlg) {
            dlg.TypeIntoItem(quillon::IDC_IPADDRESS, "239.253.1.0");
            dlg.TypeIntoItem(quillon::IDC_PORT, "50100");
            dlg.TypeIntoItem(quillon::IDC_ADAPTER, "lo");
            dlg.PressButton(IDOK);
        });
        app.m_pMainWnd->SendMessage(WM_COMMAND, quillon::ID_FILE_OPEN_BROADCAST, 0);
        CDialog::SetShownHook(nullptr);
        CDocTemplate *t = app.m_pDocManager->m_templateList.front();
        POSITION p = t->GetFirstDocPosition();
        auto *doc = static_cast<CQuillonDoc *>(t->GetNextDoc(p));
        EXPECT_EQ(doc->GetTitle(), "qeltakv:lo:239.253.1.0:50100");
        EXPECT_EQ(app.GetProfileString("Last Sample Source", "Adapter Name"), "lo");
        auto *view = static_cast<CQuillonView *>(doc->GetViews().front());
        Live live{app, view->m_wndControl, engine, server.Name()};
        // The broadcast's front lens fills the view's centre once it plays.
        int grey = -1;
        std::string seen;
        bool shown = AfxPumpMessages(30000, [&] {
            return live.GreyAt(axes[front].heading, axes[front].pitch, "broadcast.xwd", &grey, &seen) &&
                   std::abs(grey - Grey(front, 0)) <= 8;
        });
        EXPECT_TRUE(shown) << seen;
        app.m_pMainWnd->DestroyWindow();
        app.ExitInstance();
    }
    SetMessageBoxHandler(old);
    ::kill(sender, SIGTERM);
    ::waitpid(sender, nullptr, 0);
}

TEST(QuillonEndToEnd, SixLensesTurnedByDragAndFrameSoughtBySlider)
{
    if (QCoreApplication::instance())
        GTEST_SKIP() << "needs a process of its own (ctest runs each test alone)";
    for (const char *tool : {"xdotool", "xwd"})
        if (std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) != 0)
            GTEST_SKIP() << tool << " is not installed";
    viewertest::XServer server(1024, 768);
    if (server.Name().empty())
        GTEST_SKIP() << server.Why();
    ::setenv("DISPLAY", server.Name().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("LP_NUM_THREADS", "2", 0);
    ::setenv("QELTA_AUDIO_SINK", "null", 1);
    viewertest::TempHome home;

    std::vector<Axis> axes = LensAxes();
    for (int n = 0; n < 6; ++n)
        if (axes[n].pitch < -80)
            g_bottom = n;
    ASSERT_GE(g_bottom, 0);
    std::string path = home.Path() + "/six.vrix";
    ASSERT_TRUE(WriteSixLenses(path, 40));

    MessageBoxHandler old = SetMessageBoxHandler([](HWND, LPCSTR text, LPCSTR, UINT) {
        ADD_FAILURE() << "message box: " << text;
        return IDOK;
    });
    {
        CQuillon app;
        app.m_argv = {path};
        ASSERT_TRUE(app.InitInstance());
        app.m_pMainWnd->MoveWindow(0, 0, 800, 600);
        CDocTemplate *t = app.m_pDocManager->m_templateList.front();
        POSITION p = t->GetFirstDocPosition();
        auto *doc = static_cast<CQuillonDoc *>(t->GetNextDoc(p));
        auto *view = static_cast<CQuillonView *>(doc->GetViews().front());
        CWnd *engine = app.m_pMainWnd->GetDescendantWindow(204, TRUE);
        ASSERT_NE(engine, nullptr);
        ASSERT_NE(AfxWidgetOf(engine), nullptr);
        Live live{app, view->m_wndControl, engine, server.Name()};
        EXPECT_EQ(doc->GetTitle(), "six.vrix");
        AfxPumpMessages(500);

        // Each lens's grey where its axis shows (frame 0).
        for (int n = 0; n < 6; ++n) {
            double pitch = std::max(-85.0, std::min(85.0, axes[n].pitch));
            ASSERT_TRUE(live.Turn(axes[n].heading, pitch)) << "lens " << n;
            int grey = -1;
            std::string seen;
            EXPECT_TRUE(live.GreyAt(axes[n].heading, axes[n].pitch, "lens" + std::to_string(n) + ".xwd", &grey, &seen))
                << "lens " << n << ": " << seen;
            EXPECT_NEAR(grey, Grey(n, 0), 8) << "lens " << n << ": " << seen;
        }

        // A press held right of the centre pans the view; the front lens then shows where HPtoXY
        // now puts its axis.
        int front = 0;
        for (int n = 0; n < 6; ++n)
            if (std::fabs(axes[n].heading) < 10 && std::fabs(axes[n].pitch) < 10)
                front = n;
        ASSERT_TRUE(live.Turn(axes[front].heading, axes[front].pitch));
        live.control.PutR8(quillon::dispidViewDirectionGoalRate, 0);
        double before = live.control.GetR8(quillon::dispidViewAzimuth);
        QWidget *picture = AfxWidgetOf(engine);
        QPoint centre = picture->mapToGlobal(QPoint(picture->width() / 2, picture->height() / 2));
        // A short press near the centre: the view turns while it is held, and under load a hold
        // lasts longer, so the axis must stay well inside the window however long it lasted.
        ASSERT_TRUE(RunWhilePumping({"xdotool", "mousemove", std::to_string(centre.x() + 60), std::to_string(centre.y()),
                                     "mousedown", "1", "sleep", "0.4", "mouseup", "1"}));
        AfxPumpMessages(500);
        double after = live.control.GetR8(quillon::dispidViewAzimuth);
        EXPECT_GT(std::fabs(std::remainder(after - before, 360.0)), 3.0) << before << " -> " << after;
        int grey = -1;
        std::string seen;
        EXPECT_TRUE(live.GreyAt(axes[front].heading, axes[front].pitch, "dragged.xwd", &grey, &seen)) << seen;
        EXPECT_NEAR(grey, Grey(front, 0), 8) << seen;

        // A click at three quarters of the slider seeks there; the lens looking down shows it.
        CWnd *slider = app.m_pMainWnd->GetDescendantWindow(32800, TRUE);
        ASSERT_NE(slider, nullptr);
        QWidget *bar = AfxWidgetOf(slider);
        QPoint at = bar->mapToGlobal(QPoint(bar->width() * 3 / 4, bar->height() / 2));
        ASSERT_TRUE(RunWhilePumping({"xdotool", "mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", "1"}));
        LONG frame = -1;
        AfxPumpMessages(5000, [&] {
            LONG now = live.control.GetI4(quillon::dispidFrameNumber);
            bool still = now == frame && now > 0;
            frame = now;
            AfxPumpMessages(200);
            return still;
        });
        EXPECT_GE(frame, 24);
        EXPECT_LE(frame, 36);
        ASSERT_TRUE(live.Turn(axes[g_bottom].heading, -85));
        EXPECT_TRUE(live.GreyAt(axes[g_bottom].heading, axes[g_bottom].pitch, "sought.xwd", &grey, &seen)) << seen;
        EXPECT_NEAR(grey, Grey(g_bottom, frame), 8) << "frame " << frame << ": " << seen;

        app.m_pMainWnd->DestroyWindow();
        app.ExitInstance();
    }
    SetMessageBoxHandler(old);
}
