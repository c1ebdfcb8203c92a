// The document's source and view state reach the control by DISPID, in the order and with the
// waits the view gives them; the control's OnNewFile reaches the view.
#include "FakeOrbscope.h"
#include "viewer/ViewRouting.h"

#include <gtest/gtest.h>

#include <cstdlib>

using viewertest::FakeOrbscope;

namespace {

struct Hosted
{
    // setenv is told not to overwrite, so a QT_QPA_PLATFORM already in the environment wins. It
    // has to be set before AfxWinInit runs.
    Hosted()
    {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        AfxWinInit();
        host.Create(nullptr, "host", WS_VISIBLE, RECT{0, 0, 320, 240}, nullptr, 1);
        created = control.CreateControl(WS_VISIBLE, RECT{0, 0, 320, 240}, &host, 123456);
        fake = FakeOrbscope::Last();
        // Drops whatever creating the control logged, so a test compares only the calls it causes
        // itself.
        FakeOrbscope::Log().clear();
    }
    ~Hosted()
    {
        // The control goes before the window that hosts it; served, declared first, is destroyed
        // after both members.
        control.DestroyWindow();
        host.DestroyWindow();
    }
    viewertest::FakeOrbscopeClass served;
    CWnd host;
    COrbscope control;
    BOOL created = FALSE;
    FakeOrbscope *fake = nullptr;
};

// Stands in for a timer: it keeps each step with its delay, so a test can check the delay and run
// the step without waiting.
struct Pending
{
    std::vector<std::pair<unsigned, std::function<void()>>> steps;
    quillon::ControlRouter::Later Later()
    {
        // The function holds a pointer to this object, so a Pending must outlive the router it is
        // given to.
        return [this](unsigned ms, std::function<void()> fn) { steps.emplace_back(ms, std::move(fn)); };
    }
    void RunAll()
    {
        // The list is moved out first, so a step that schedules another does not disturb the loop;
        // the new one waits for the next RunAll.
        auto now = std::move(steps);
        steps.clear();
        for (auto &s : now)
            s.second();
    }
};

typedef std::vector<std::string> Log;

}  // namespace

TEST(QuillonView, SourcesReachTheControlByDispid)
{
    // atOnce is the log right after Route, later the log once the waiting step has run. In the
    // first row "#120" is cut from the path and becomes "put 18 120" after the wait; "#0" gives no
    // frame put, and "#12" with no path before it is passed on whole.
    struct Case
    {
        const char *source;
        Log atOnce;
        bool waits;
        Log later;
    } const cases[] = {
        {"qeltafile:/m/a.vrix#120", {"put 32 /m/a.vrix"}, true, {"put 18 120", "put 56 0", "get 57"}},
        {"qeltafile:/m/a.vrix#0", {"put 32 /m/a.vrix"}, true, {"put 56 0", "get 57"}},
        {"qeltafile:#12", {"put 32 #12"}, true, {"put 56 0", "get 57"}},
        {"QELTAKV:eth0:239.253.1.0:50100", {"put 30 eth0:239.253.1.0:50100", "put 56 0", "get 57"}, false, {}},
        // A path or the logo: the document's view state follows, the goal rate put back after.
        {"/m/a.vrix",
         {"put 32 /m/a.vrix"},
         true,
         {"get 25", "put 25 10", "put 18 57", "put 24 12.5", "put 23 -3", "put 22 1", "put 21 40", "put 25 2.5",
          "put 56 0", "get 57"}},
        {"qeltaLogo:", {"put 32 qeltaLogo:"}, true, {"get 25", "put 25 10", "put 18 57", "put 24 12.5", "put 23 -3",
                                                     "put 22 1", "put 21 40", "put 25 2.5", "put 56 0", "get 57"}},
        {"", {}, false, {}},
    };
    Hosted h;
    ASSERT_TRUE(h.created);
    ASSERT_NE(h.fake, nullptr);
    h.fake->numbers[quillon::dispidViewDirectionGoalRate] = 2.5;
    h.fake->numbers[quillon::dispidIsGuidedTourAvailable] = 1;
    for (auto const &c : cases) {
        Pending pending;
        quillon::ControlRouter router(pending.Later());
        quillon::ViewState doc;
        doc.m_strSource = c.source;
        // The five values all differ, so a value sent to the wrong property shows in the log.
        // Frame 57 also shows that the "#120" row takes its frame from the source, not from the
        // document.
        doc.m_nFrame = 57;
        doc.m_dAzimuth = 12.5;
        doc.m_dElevation = -3;
        doc.m_dBank = 1;
        doc.m_dFOV = 40;
        FakeOrbscope::Log().clear();
        router.Route(h.control, doc);
        EXPECT_EQ(FakeOrbscope::Log(), c.atOnce) << c.source;
        // An ASSERT, because the next check indexes steps[0].
        ASSERT_EQ(pending.steps.size(), c.waits ? 1u : 0u) << c.source;
        if (c.waits) {
            EXPECT_EQ(pending.steps[0].first, 300u);
        }
        FakeOrbscope::Log().clear();
        pending.RunAll();
        EXPECT_EQ(FakeOrbscope::Log(), c.later) << c.source;
        // Puts the rate back for the next row, which expects to read 2.5 whatever the last one
        // left there.
        h.fake->numbers[quillon::dispidViewDirectionGoalRate] = 2.5;
    }
}

// Pending still holds both steps and RunAll runs both, so the first must find itself out of date
// and do nothing; otherwise "put 18 120" would be logged too.
TEST(QuillonView, ANewOpenCancelsThePendingStep)
{
    Hosted h;
    ASSERT_TRUE(h.created);
    Pending pending;
    quillon::ControlRouter router(pending.Later());
    quillon::ViewState doc;
    doc.m_strSource = "qeltafile:/m/a.vrix#120";
    router.Route(h.control, doc);
    doc.m_strSource = "qeltafile:/m/b.vrix#7";
    router.Route(h.control, doc);
    FakeOrbscope::Log().clear();
    pending.RunAll();
    EXPECT_EQ(FakeOrbscope::Log(), (Log{"put 18 7", "put 56 0", "get 57"}));
}

TEST(QuillonView, ViewStateReadBackAndEvents)
{
    Hosted h;
    ASSERT_TRUE(h.created);
    quillon::ViewState s;
    // The answer tells whether the state changed, not whether the read worked: false here, true
    // after two numbers change, false again on an identical second read. A control that was never
    // created also gives false.
    EXPECT_FALSE(quillon::ReadViewState(h.control, s));
    h.fake->numbers[quillon::dispidFrameNumber] = 5;
    h.fake->numbers[quillon::dispidViewAzimuth] = 1.5;
    EXPECT_TRUE(quillon::ReadViewState(h.control, s));
    EXPECT_EQ(s.m_nFrame, 5);
    EXPECT_EQ(s.m_dAzimuth, 1.5);
    EXPECT_FALSE(quillon::ReadViewState(h.control, s));
    COrbscope none;
    EXPECT_FALSE(quillon::ReadViewState(none, s));

    std::vector<std::string> files;
    h.control.m_onNewFile = [&](std::string const &p) { files.push_back(p); };
    h.fake->FireNewFile("qeltaLogo:");
    EXPECT_EQ(files, std::vector<std::string>{"qeltaLogo:"});
    EXPECT_EQ(h.control.GetRenderType(), "fake renderer");
}
