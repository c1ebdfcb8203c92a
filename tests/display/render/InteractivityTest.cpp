// The interactivity renderer: which figures a record makes, how they move, when they are hidden,
// which overlay a click hits, the tray, and opening links (against a fake xdg-open on PATH that
// records its arguments, associations from the real xdg-mime over folders the test makes).
#include "DXRendererSupport.h"
#include "FigureSupport.h"
#include "display/render/d3d/InteractivityRenderer.h"
#include "platform/shell/Shell.h"
#include "platform/win32/MessageBox.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace dxtest;
using figtest::FakeClient;
using figtest::Record;

namespace {

// Shared ground for the tests: an OpenGL context from DXFixture and a FakeClient whose fields
// steer what is visible, hidden and pointed at. Tests change those fields after a renderer is
// made, and it takes them into account at the next hit.
class Interactivity : public DXFixture
{
protected:
    void SetUp() override
    {
        DXFixture::SetUp();
        if (!Start())
            GTEST_SKIP() << "no OpenGL here";
    }

    // Makes a renderer and feeds it the record once, by default at time 500, which is halfway
    // through the record's default range of 0 to 1000. The figures exist from that UpdateSample
    // on, and a self-activating record acts during it as well.
    boost::shared_ptr<local::CInteractivityRenderer> Make(std::string const &name, Record const &r, unsigned time = 500)
    {
        boost::shared_ptr<local::CInteractivityRenderer> made(new local::CInteractivityRenderer(name, 5, &client));
        local::RCInteractivitySample *s = r.Sample();
        made->UpdateSample(s, time);
        s->Release();
        return made;
    }

    static std::vector<std::string> Names(local::CInteractivityRenderer &r)
    {
        std::vector<std::string> names;
        for (auto const &f : r.GetFigures())
            names.push_back(f->GetName());
        return names;
    }

    FakeClient client;
};

}  // namespace

TEST_F(Interactivity, FiguresByCoordinateSpace)
{
    local::GUID::CGUID const picture = local::GUID::CGUID::generate();
    // space and figure are plain numbers cast to the enums, so that the table can also hold a
    // space, 3, for which no figures are made.
    struct Case {
        char const *what;
        char const *renderer;
        int space, figure;
        bool picture, border;
        char const *label;
        std::vector<std::string> names;  // "=" stands for the record's GUID
    } const cases[] = {
        {"line alone", "figs", 0, 2, false, false, "", {"Line Drawing", "PresentIcon"}},
        {"everything", "figs", 0, 0, true, true, "Label", {"Picture", "Line Drawing", "Text", "Border", "PresentIcon"}},
        {"ellipse", "figs", 0, 1, false, false, "", {"Line Drawing", "PresentIcon"}},
        {"no outline", "figs", 0, 3, false, false, "", {"PresentIcon"}},
        {"edited", "edit interactivity", 0, 3, false, false, "", {"PresentIcon", "Edit Border"}},
        {"viewport", "figs", 1, 0, true, false, "Label", {"=", "="}},
        {"viewport text", "figs", 1, 0, false, false, "Label", {"="}},
        {"tray", "figs", 2, 0, true, false, "", {"="}},
        {"unknown space", "figs", 3, 0, true, false, "Label", {}},
    };
    for (Case const &c : cases) {
        SCOPED_TRACE(c.what);
        Record r;
        r.space = static_cast<local::CInteractivity::tagCoordinateSpace>(c.space);
        r.figure = static_cast<local::CInteractivity::tagFigureType>(c.figure);
        if (c.picture)
            r.picture = picture;
        r.border = c.border;
        r.label = c.label;
        auto renderer = Make(c.renderer, r);
        std::vector<std::string> expected = c.names;
        for (auto &n : expected)
            if (n == "=")
                n = r.id.string();
        EXPECT_EQ(expected, Names(*renderer));
        // The renderer's name selects the editing role: of the names in the table, "edit
        // interactivity" alone brings control points, and an Edit Border after the other figures.
        EXPECT_EQ(std::string(c.renderer) == "edit interactivity", bool(renderer->GetControlPoints()));
        // Image and text both carry the record's GUID as their name, so the names cannot tell them
        // apart and the types are checked instead.
        if (c.space == 1 && c.picture) {
            auto figures = renderer->GetFigures();
            EXPECT_TRUE(boost::dynamic_pointer_cast<local::CViewImage>(figures.front())) << "the image first";
            EXPECT_TRUE(boost::dynamic_pointer_cast<local::CViewText>(figures.back()));
        }
        // The tray is shared by the renderers. This one is destroyed at the end of the pass, which
        // takes its image out and lets the next count start from zero.
        if (c.space == 2) {
            EXPECT_EQ(1u, local::CInteractivityRenderer::GetTray().size());
        }
    }
    EXPECT_EQ(0u, local::CInteractivityRenderer::GetTray().size()) << "renderers that go leave the tray";
}

TEST_F(Interactivity, FiguresMoveInTimeOnTheSphereOnly)
{
    Record r;
    // Crosses 360 degrees: from 350 to 30 it is 40 degrees the short way and 320 the long way.
    r.start = local::CInteractivity::CCoord(350, 0, 10, 10, 0);
    r.end = local::CInteractivity::CCoord(30, 20, 20, 10, 40);
    auto sphere = boost::shared_ptr<local::CInteractivityRenderer>(new local::CInteractivityRenderer("s", 5, &client));
    local::RCInteractivitySample *s = r.Sample();
    sphere->UpdateSample(s, 0);
    // Halfway, x is 350 + 40 / 2 = 370, y is 20 / 2 = 10, width is 10 + 10 / 2 = 15 and rotation
    // is 40 / 2 = 20; x is not brought back under 360. The order of the steps matters: time 2000
    // must follow 250, whose values it is expected to leave in place.
    struct Step {
        unsigned time;
        float x, y, w, rotation;
    } const steps[] = {
        {500, 370, 10, 15, 20},  // the short way round: 350 to 390 (30)
        {250, 360, 5, 12.5f, 10},
        {2000, 360, 5, 12.5f, 10},  // outside the range: left where it was
        {1000, 390, 20, 20, 40},
    };
    for (Step const &st : steps) {
        sphere->UpdateSample(s, st.time);
        local::CInteractivity::CCoord const c = sphere->GetFigures().front()->GetCoord();
        EXPECT_FLOAT_EQ(st.x, c.GetCenterX()) << st.time;
        EXPECT_FLOAT_EQ(st.y, c.GetCenterY()) << st.time;
        EXPECT_FLOAT_EQ(st.w, c.GetWidth()) << st.time;
        EXPECT_FLOAT_EQ(st.rotation, c.GetRotation()) << st.time;
    }
    s->Release();

    // A viewport figure keeps the coordinate of the moment it was built.
    r.space = local::CInteractivity::eViewport;
    r.label = "x";
    r.start = local::CInteractivity::CCoord(100, 100, 0, 0, 0);
    r.end = local::CInteractivity::CCoord(300, 500, 0, 0, 0);
    auto view = boost::shared_ptr<local::CInteractivityRenderer>(new local::CInteractivityRenderer("v", 5, &client));
    s = r.Sample();
    // Built at 500, halfway: 100 to 300 gives 200 and 100 to 500 gives 300. The update at 1000
    // must not move it.
    view->UpdateSample(s, 500);
    view->UpdateSample(s, 1000);
    local::CInteractivity::CCoord const c = view->GetFigures().front()->GetCoord();
    EXPECT_FLOAT_EQ(200, c.GetCenterX());
    EXPECT_FLOAT_EQ(300, c.GetCenterY());
    s->Release();
}

TEST_F(Interactivity, HitsAreHiddenByVisibilityAndByTheGuidToHide)
{
    Record sphere;
    sphere.link = local::GUID::CGUID::generate();
    Record noLink;
    Record view;
    view.space = local::CInteractivity::eViewport;
    view.label = "v";
    view.link = sphere.link;
    auto s = Make("s", sphere), n = Make("n", noLink), v = Make("v", view);
    struct Case {
        char const *what;
        bool spherical, viewport;
        bool hideSphere;
        bool sphereHit;
    } const cases[] = {
        {"visible", true, true, false, true},
        {"viewport hidden: the sphere is still hit", true, false, false, true},
        {"sphere hidden", false, true, false, false},
        {"its GUID hidden", true, true, true, false},
    };
    for (Case const &c : cases) {
        SCOPED_TRACE(c.what);
        client.visibility = local::CInteractivity::CVisibility(c.spherical, true, c.viewport, false);
        client.hide = c.hideSphere ? sphere.id : local::GUID::CGUID();
        bool activate = false;
        EXPECT_EQ(c.sphereHit ? sphere.id : local::GUID::CGUID(), s->InteractivityHit(80, 60, activate));
        EXPECT_EQ(c.sphereHit, activate);
        // Set to true so that a change shows: a visible record without a link clears the flag,
        // while a hidden one leaves it true.
        activate = true;
        EXPECT_EQ(local::GUID::CGUID(), n->InteractivityHit(80, 60, activate)) << "no link: no hit";
        EXPECT_EQ(!c.spherical, activate) << "a hidden record leaves the flag alone";
        EXPECT_EQ(local::GUID::CGUID(), v->InteractivityHit(80, 60, activate)) << "viewport figures are never hit";
    }
    // Pointing away from the figure hits nothing.
    client.visibility = local::CInteractivity::CVisibility();
    client.hide = local::GUID::CGUID();
    client.pointed = local::SphericalVector(local::RadianAngle(0.0f), local::RadianAngle(1.0f));
    bool activate = false;
    EXPECT_EQ(local::GUID::CGUID(), s->InteractivityHit(80, 60, activate));

    // The edit renderer answers with the edit GUID, its control points first.
    client.pointed = local::SphericalVector(local::RadianAngle(0.0f), local::RadianAngle(0.0f));
    auto edit = Make("edit interactivity", sphere);
    activate = false;
    EXPECT_EQ(local::GUID::INTERACTIVITY_EDIT_GUID, edit->InteractivityHit(80, 60, activate));
    EXPECT_TRUE(activate);
    client.visibility.SetControlPointsVisibility(true);
    auto points = edit->GetControlPoints();
    ASSERT_TRUE(points);
    local::CInteractivity::CCoord const top = points->GetHandle(local::CControlPoints::eTop)->GetCoord();
    // CCoord holds longitude in x and latitude in y, the reverse of the order that SphericalVector
    // takes.
    client.pointed = local::SphericalVector(local::RadianAngle(local::DegreeAngle(top.GetCenterY())),
                                            local::RadianAngle(local::DegreeAngle(top.GetCenterX())));
    EXPECT_EQ(local::GUID::CONTROL_POINT_TOP_GUID, edit->InteractivityHit(80, 60, activate));
}

TEST_F(Interactivity, ControlPointsBuildOnceAndTheTopWinsOverTheRotation)
{
    // Centre (10, 0), 20 wide and 4 high, no rotation. Updating with an equal coordinate must keep
    // the built handles; the height of 6 afterwards makes them build again.
    local::CInteractivity::CCoord const c(10, 0, 20, 4, 0);
    local::CControlPoints points(&client, c);
    EXPECT_EQ(1u, points.BuildCount());
    points.Update(c);
    EXPECT_EQ(1u, points.BuildCount());
    points.Update(local::CInteractivity::CCoord(10, 0, 20, 6, 0));
    EXPECT_EQ(2u, points.BuildCount());
    // Top at the top middle (3 degrees up), rotation 2 degrees beyond it, each a 1-degree handle.
    local::CInteractivity::CCoord const top = points.GetHandle(local::CControlPoints::eTop)->GetCoord();
    local::CInteractivity::CCoord const rotate = points.GetHandle(local::CControlPoints::eRotate)->GetCoord();
    EXPECT_NEAR(10, top.GetCenterX(), 0.01);
    EXPECT_NEAR(3, top.GetCenterY(), 0.05);
    EXPECT_NEAR(5, rotate.GetCenterY(), 0.05);
    auto at = [](double latitude, double longitude) {
        return local::SphericalVector(local::RadianAngle(local::DegreeAngle(latitude)),
                                      local::RadianAngle(local::DegreeAngle(longitude)));
    };
    // A handle 1 degree across reaches half a degree from its centre: 3.2 and 5.3 are within reach
    // of 3 and 5, while 4.0 is a full degree from both and hits nothing.
    EXPECT_EQ(local::GUID::CONTROL_POINT_TOP_GUID, points.HitTest(at(3.2, 10.2)));
    EXPECT_EQ(local::GUID::CONTROL_POINT_BOTTOM_GUID, points.HitTest(at(-3.2, 10)));
    EXPECT_EQ(local::GUID::CONTROL_POINT_ROTATE_GUID, points.HitTest(at(5.3, 10)));
    EXPECT_EQ(local::GUID::CGUID(), points.HitTest(at(4.0, 10)));
    local::CInteractivity::CCoord const left = points.GetHandle(local::CControlPoints::eLeft)->GetCoord();
    EXPECT_NEAR(0, left.GetCenterX(), 0.1);
    EXPECT_EQ(local::GUID::CONTROL_POINT_LEFT_GUID,
              points.HitTest(local::SphericalVector(local::RadianAngle(0.0f), local::RadianAngle(local::DegreeAngle(0.1)))));
    EXPECT_EQ(local::GUID::CGUID(), points.HitTest(local::SphericalVector(local::RadianAngle(0.0f), local::RadianAngle(1.0f))));
}

TEST_F(Interactivity, TheTopmostOverlayIsHitFirst)
{
    Record low, high;
    low.link = high.link = local::GUID::CGUID::generate();
    low.drawOrder = 1;
    high.drawOrder = 2;
    // The higher one goes in first, so a renderer that took the latest overlay as the topmost
    // would answer with low; drawOrder has to decide. Both records keep the default place and so
    // lie under the same point.
    for (Record const *r : {&high, &low}) {
        local::RCInteractivitySample *s = r->Sample();
        renderer->UpdateViewPortSample(r == &low ? "low" : "high", &client, s, r->drawOrder, 0, 0, 500);
        s->Release();
    }
    bool activate = false;
    EXPECT_EQ(high.id, renderer->InteractivityHit(80, 60, activate));
}

TEST_F(Interactivity, TrayImagesAreOrderedByTimeAndLaidOutInRows)
{
    // Keeps the renderers alive, since each takes its image out of the tray when it goes.
    std::vector<boost::shared_ptr<local::CInteractivityRenderer> > keep;
    // Two equal times test the tie: 1 comes first, and the two 5s keep the order in which they
    // were added.
    std::uint32_t const times[] = {5, 1, 5};
    std::vector<local::GUID::CGUID> ids;
    for (std::uint32_t t : times) {
        Record r;
        r.space = local::CInteractivity::eViewportTray;
        r.startTime = t;
        ids.push_back(r.id);
        keep.push_back(Make("tray " + r.id.string(), r, 10));
    }
    auto tray = local::CInteractivityRenderer::GetTray();
    ASSERT_EQ(3u, tray.size());
    std::vector<std::string> order;
    std::vector<float> xs;
    for (auto const &image : tray) {
        order.push_back(image->GetName());
        // Positions are in thousandths of the view. Images 50 wide stand 62.5 apart, a gap of
        // 12.5, so the centres are 50, 112.5 and 175.
        xs.push_back(image->GetCenterX());
        EXPECT_FLOAT_EQ(900, image->GetCenterY());
        EXPECT_FLOAT_EQ(50, image->GetWidth());
    }
    EXPECT_EQ((std::vector<std::string>{ids[1].string(), ids[0].string(), ids[2].string()}), order);
    EXPECT_EQ((std::vector<float>{50, 112.5f, 175}), xs);

    // Sixteen images take two rows, the last one ending at 900.
    for (int i = 0; i < 13; ++i) {
        // Later start times place these after the first three. Fifteen fit in a row: the fifteenth
        // is centred at 50 + 14 * 62.5 = 925, and a sixteenth at 987.5 would end at 1012.5, beyond
        // 1000. It opens a second row instead, and the first row moves up by 87.5 to 812.5.
        Record r;
        r.space = local::CInteractivity::eViewportTray;
        r.startTime = 100 + i;
        keep.push_back(Make("more " + r.id.string(), r, 10));
    }
    tray = local::CInteractivityRenderer::GetTray();
    EXPECT_FLOAT_EQ(812.5f, tray.front()->GetCenterY());
    EXPECT_FLOAT_EQ(900, tray.back()->GetCenterY());
    EXPECT_FLOAT_EQ(50, tray.back()->GetCenterX());

    // A hit on a tray image is reported with its record.
    Record linked;
    linked.space = local::CInteractivity::eViewportTray;
    linked.link = local::GUID::CGUID::generate();
    // Empties the tray, so that the next image is the first again and sits at (50, 900).
    keep.clear();
    auto one = Make("one", linked, 10);
    // (50, 900) thousandths of 160 x 120 is pixel (8, 108); the image is 50 wide.
    bool activate = false;
    EXPECT_EQ(linked.id, one->InteractivityHit(8, 108, activate));
    EXPECT_TRUE(activate);
    EXPECT_EQ(local::GUID::CGUID(), one->InteractivityHit(20, 108, activate));
}

// ----- Links -----

namespace {

// Appends one entry per run: the argument count and a newline, then the arguments, each ended by a
// NUL. An argument cannot contain a NUL, so spaces and quotes in a path come back exactly as they
// were passed.
char const kFakeOpen[] = "#!/bin/sh\n"
                         "{ printf '%d\\n' $#; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; } >> \"$QELTA_FAKE_LOG\"\n";

// The temporary stream is closed at the end of its statement, so the content is written before the
// mode is set. chmod sets the mode exactly, whatever the umask.
void WriteFile(std::string const &path, std::string const &text, mode_t mode = 0644)
{
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
}

// Gives the link tests a folder tree of their own and points PATH and the XDG variables at it, so
// lookups find the fake xdg-open and the associations a test writes. The usual course is
// Associate, then Linked to register a path and make a renderer, then ActivateObject, and last
// Runs or client.opened to see what came of it.
class Links : public Interactivity
{
protected:
    void SetUp() override
    {
        Interactivity::SetUp();
        // GTEST_SKIP in the base returns from the base method alone, so the state has to be asked
        // for here.
        if (IsSkipped())
            return;
        if (std::system("command -v xdg-mime >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "xdg-mime not installed (xdg-utils)";
        char pattern[] = "/tmp/qelta_links_XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(pattern));
        root = pattern;
        for (char const *d : {"/bin", "/files", "/data", "/data/applications", "/config", "/system"})
            ::mkdir((root + d).c_str(), 0755);
        // The system's MIME database, and none of its associations.
        ::symlink("/usr/share/mime", (root + "/system/mime").c_str());
        WriteFile(root + "/bin/xdg-open", kFakeOpen, 0755);
        WriteFile(root + "/bin/qtviewer", "#!/bin/sh\n", 0755);
        log = root + "/open.log";
        // \x01 marks a variable that was not set, so that TearDown can unset it again instead of
        // leaving it empty. The values are saved before the calls below change them.
        for (char const *name : {"PATH", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS",
                                 "XDG_CURRENT_DESKTOP", "QELTA_FAKE_LOG"})
            saved.emplace_back(name, std::getenv(name) ? std::getenv(name) : "\x01");
        ::unsetenv("XDG_CURRENT_DESKTOP");
        ::setenv("PATH", (root + "/bin:/usr/bin:/bin").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (root + "/system").c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", (root + "/system").c_str(), 1);
        ::setenv("QELTA_FAKE_LOG", log.c_str(), 1);
        // Message boxes are noted as "caption|text" and answered with OK. The handler captures
        // this fixture, so TearDown must put the previous one back before the fixture goes.
        previous = SetMessageBoxHandler([this](HWND, LPCSTR text, LPCSTR caption, UINT) {
            messages.push_back(std::string(caption) + "|" + text);
            return IDOK;
        });
    }
    void TearDown() override
    {
        // An empty root means SetUp stopped before it changed the environment, so there is nothing
        // to put back.
        if (!root.empty()) {
            // Waits up to 5 seconds (500 times 10 ms) for launchers still at work, because they
            // use the log and the folder removed below.
            for (int i = 0; i < 500 && ShellLaunchersRunningForTests() != 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            SetMessageBoxHandler(previous);
            for (auto const &e : saved)
                if (e.second == "\x01")
                    ::unsetenv(e.first.c_str());
                else
                    ::setenv(e.first.c_str(), e.second.c_str(), 1);
            std::system(("rm -rf '" + root + "'").c_str());
        }
        Interactivity::TearDown();
    }

    // Names one viewer for plain text and also for executables, shell scripts and desktop entries.
    // Where such a file is refused, the refusal then cannot come from a missing association.
    void Associate()
    {
        WriteFile(root + "/data/applications/qtview.desktop",
                  "[Desktop Entry]\nType=Application\nName=Viewer\nExec=qtviewer %f\n");
        WriteFile(root + "/config/mimeapps.list",
                  "[Default Applications]\ntext/plain=qtview.desktop\napplication/x-executable=qtview.desktop\n"
                  "application/x-shellscript=qtview.desktop\napplication/x-desktop=qtview.desktop\n");
    }

    // Every xdg-open run so far, each as its argument list.
    std::vector<std::vector<std::string> > Runs(std::size_t expected)
    {
        // A launch may still be running when ActivateObject returns, so this polls for up to 3
        // seconds. With expected 0 it stops as soon as no launcher is running and returns what was
        // logged, which is nothing if the log does not exist.
        for (int i = 0; i < 300; ++i) {
            if (ShellLaunchersRunningForTests() == 0 && Count() >= expected)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::ifstream in(log, std::ios::binary);
        std::string const text((std::istreambuf_iterator<char>(in)), {});
        std::vector<std::vector<std::string> > runs;
        std::size_t at = 0;
        // Reads a count, a newline, then that many NUL-ended strings: "2\n" followed by "a b\0c\0"
        // gives one run with the arguments "a b" and "c".
        while (at < text.size()) {
            std::size_t const nl = text.find('\n', at);
            int n = std::stoi(text.substr(at, nl - at));
            at = nl + 1;
            std::vector<std::string> args;
            for (int i = 0; i < n; ++i) {
                std::size_t const end = text.find('\0', at);
                args.push_back(text.substr(at, end - at));
                at = end + 1;
            }
            runs.push_back(args);
        }
        return runs;
    }
    std::size_t Count()
    {
        std::ifstream in(log, std::ios::binary);
        std::string const text((std::istreambuf_iterator<char>(in)), {});
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    }

    // A record linking to a file of that name, and its renderer.
    boost::shared_ptr<local::CInteractivityRenderer> Linked(std::string const &path, bool autoActivate = false,
                                                              std::string const &name = "links")
    {
        // Each call makes a new link GUID, registers the path under it with the client and leaves
        // it in the link field, so link belongs to the latest call.
        Record r;
        r.link = local::GUID::CGUID::generate();
        r.autoActivate = autoActivate;
        client.paths[r.link.string()] = path;
        link = r.link;
        return Make(name, r);
    }

    std::string root, log;
    std::vector<std::pair<std::string, std::string> > saved;
    std::vector<std::string> messages;
    MessageBoxHandler previous;
    local::GUID::CGUID link;
};

}  // namespace

TEST_F(Links, ThePathReachesXdgOpenAsItsOneArgument)
{
    Associate();
    std::vector<std::string> paths;
    for (char const *name : {"with space.txt", "quote'd \"both\".txt", "semi;colon; touch pwned.txt",
                             "$(touch pwned).txt"}) {
        paths.push_back(root + "/files/" + name);
        WriteFile(paths.back(), "some text\n");
        auto r = Linked(paths.back());
        EXPECT_TRUE(r->ActivateObject(link)) << name;
    }
    auto const runs = Runs(paths.size());
    ASSERT_EQ(paths.size(), runs.size());
    for (std::size_t i = 0; i < paths.size(); ++i)
        EXPECT_EQ(std::vector<std::string>{paths[i]}, runs[i]);
    // A command run from one of the file names would have left pwned beside the files or in the
    // working directory.
    EXPECT_NE(0, ::access((root + "/files/pwned").c_str(), F_OK));
    EXPECT_NE(0, ::access("pwned", F_OK));
    EXPECT_TRUE(messages.empty());

    // A click on the figure opens it, and a second click opens it again.
    Linked(paths[0]);
    bool activate = true;
    Record clicked;
    // The link just registered by Linked, whose own renderer was dropped at once, so a click on
    // this record opens paths[0].
    clicked.link = link;
    clicked.stop = true;
    auto c = Make("clicked", clicked);
    for (int i = 0; i < 2; ++i) {
        activate = true;
        EXPECT_EQ(clicked.id, c->InteractivityHit(80, 60, activate));
        EXPECT_TRUE(activate);
    }
    EXPECT_EQ(0, client.playbackSet.load()) << "stop on activate pauses";
    // The log is appended to, so the four runs from above count too: 4 + 2 = 6.
    EXPECT_EQ(paths.size() + 2, Runs(paths.size() + 2).size());
}

TEST_F(Links, ContainerLinksAreQueuedAndNothingIsStarted)
{
    Associate();
    std::string const recording = root + "/files/next take.vrix";
    WriteFile(recording, "not really\n");
    auto r = Linked(recording);
    EXPECT_TRUE(r->ActivateObject(link));
    EXPECT_EQ(std::vector<std::string>{recording}, client.opened);
    // The edit renderer queues nothing and still answers true.
    auto edit = Linked(recording, false, "edit interactivity");
    EXPECT_TRUE(edit->ActivateObject(link));
    EXPECT_EQ(1u, client.opened.size());
    // A record that activates itself while playing queues a container link...
    client.autoActivate = true;
    // The returned renderer is not kept: the record activates itself during the update inside
    // Make, at time 500.
    Linked(recording, true);
    EXPECT_EQ(2u, client.opened.size());
    // ...but starts no program for any other file.
    std::string const text = root + "/files/notes.txt";
    WriteFile(text, "notes\n");
    // Plain text has an associated viewer here, so the lack of a run at the end comes from the
    // self-activation, not from a missing program.
    auto self = Linked(text, true);
    EXPECT_FALSE(self->ActivateObject(link, false));
    // Without the engine's leave nothing activates itself.
    client.autoActivate = false;
    Linked(recording, true);
    EXPECT_EQ(2u, client.opened.size());
    EXPECT_EQ(0u, Runs(0).size());
    EXPECT_TRUE(messages.empty());
}

TEST_F(Links, ProgramsAndScriptsAreRefusedAndMissingAssociationsSaySo)
{
    Associate();
    // The rows differ in what gets them refused: ELF content, a script without the execute bit,
    // plain text with the owner's execute bit, and a desktop entry. The first string is split
    // after \x7F because E is a hex digit and would be taken into the escape.
    struct Case {
        char const *name, *content;
        mode_t mode;
    } const cases[] = {
        {"tool", "\x7F" "ELF\x02\x01\x01", 0755},
        {"run.sh", "#!/bin/sh\necho hi\n", 0644},
        {"marked.txt", "plain\n", 0744},
        {"launcher.desktop", "[Desktop Entry]\nExec=sh\n", 0644},
    };
    for (Case const &c : cases) {
        std::string const path = root + "/files/" + c.name;
        WriteFile(path, c.content, c.mode);
        auto r = Linked(path);
        EXPECT_FALSE(r->ActivateObject(link)) << c.name;
    }
    EXPECT_EQ(0u, Runs(0).size());

    // No association at all (empty data and config folders): the message names the file.
    std::remove((root + "/config/mimeapps.list").c_str());
    std::remove((root + "/data/applications/qtview.desktop").c_str());
    std::string const lonely = root + "/files/lonely.txt";
    WriteFile(lonely, "text\n");
    auto r = Linked(lonely);
    EXPECT_FALSE(r->ActivateObject(link));
    // messages has not been cleared since the start, so a single entry also shows that the four
    // refusals above were silent. The text holds the file name without its folder.
    EXPECT_EQ(std::vector<std::string>{"Error|Could not find a program associated with file:lonely.txt"}, messages);
    EXPECT_EQ(0u, Runs(0).size());

    // A link whose file the engine cannot give fails without a message.
    auto missing = Make("missing", [] {
        Record m;
        m.link = local::GUID::CGUID::generate();
        return m;
    }());
    messages.clear();
    EXPECT_FALSE(missing->ActivateObject(missing->GetFigures().empty() ? link : local::GUID::CGUID::generate()));
    EXPECT_TRUE(messages.empty());
}
