// The viewer as a whole, in-process against the stand-in control: start-up, every way a name
// arrives (command line, open, drop, recent file, Close), the document's faults mended, the
// window title, the recent files and the stored placement.
#include "FakeOrbscope.h"
#include "TempHome.h"
#include "viewer/MainFrame.h"
#include "viewer/Quillon.h"
#include "viewer/QuillonDoc.h"
#include "viewer/QuillonIds.h"
#include "viewer/QuillonView.h"

#include <QtCore/QMimeData>
#include <QtCore/QUrl>
#include <QtGui/QDropEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using viewertest::FakeOrbscope;
using viewertest::TempHome;

// Declared outside the unnamed namespace below; inside it, this would name a different function
// with internal linkage and would not link.
QWidget *AfxWidgetOf(CWnd const *wnd);

namespace {

typedef std::vector<std::string> Log;

// Message boxes answered and kept.
struct Boxes
{
    Boxes()
    {
        // Each box is kept as "caption|text", so one without a caption starts with the bar, as in
        // "|Failed to open document.". Answering IDOK at once keeps a test from waiting for a
        // click. The handler captures this, so the object must stay where it is until the
        // destructor puts the previous handler back.
        previous = SetMessageBoxHandler([this](HWND, LPCSTR text, LPCSTR caption, UINT) {
            shown.push_back(std::string(caption) + "|" + text);
            return IDOK;
        });
    }
    ~Boxes() { SetMessageBoxHandler(previous); }
    MessageBoxHandler previous;
    Log shown;
};

// A started viewer with the given arguments; gone (window, document, template) at the end.
struct Viewer
{
    explicit Viewer(std::vector<std::string> args)
    {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // Holds the arguments alone, without a program name, and must be filled before
        // InitInstance, which opens the source named there.
        app.m_argv = std::move(args);
        started = app.InitInstance();
    }
    // Runs before the members are destroyed, so the window closes while the application and the
    // control's class object still exist. The main window pointers kept for the two modules are
    // cleared next, since they would otherwise outlast this application.
    ~Viewer()
    {
        if (app.m_pMainWnd)
            app.m_pMainWnd->DestroyWindow();
        AfxSetModuleMainWnd(quillon::ProgramModule(), nullptr);
        AfxSetModuleMainWnd(AfxGetInstanceHandle(), nullptr);
        app.ExitInstance();
    }
    CQuillonDoc *Doc()
    {
        // Needs a viewer that has registered its document template, because front() on an empty
        // list is undefined. Gives the first document, or null if the template has none.
        CDocTemplate *t = app.m_pDocManager->m_templateList.front();
        POSITION p = t->GetFirstDocPosition();
        return p ? static_cast<CQuillonDoc *>(t->GetNextDoc(p)) : nullptr;
    }
    CFrameWnd *Frame() { return static_cast<CFrameWnd *>(app.m_pMainWnd); }
    std::string Title() { return Frame() ? Frame()->GetWindowText() : std::string(); }
    // The files put into the control since the last call.
    Log Files()
    {
        Log files;
        // Members 32 and 30 take a file and a broadcast address. Cutting four characters removes
        // "put ", so "put 32 /m/a.vrix" is returned as "32 /m/a.vrix".
        for (auto const &l : FakeOrbscope::Log())
            if (l.rfind("put 32 ", 0) == 0 || l.rfind("put 30 ", 0) == 0)
                files.push_back(l.substr(4));
        // Clears the whole log, other members' lines included, so a call whose result is ignored
        // serves as a reset.
        FakeOrbscope::Log().clear();
        return files;
    }
    // -1 tells a missing list from an empty one, which gives 0.
    int Recent() { return app.m_pRecentFileList ? app.m_pRecentFileList->Count() : -1; }
    // Must stay above app: members are built in order and destroyed in reverse, so the control's
    // class is registered before the application starts and until after it is gone.
    viewertest::FakeOrbscopeClass served;
    CQuillon app;
    BOOL started = FALSE;
};

bool Exists(std::string const &p) { return ::access(p.c_str(), F_OK) == 0; }

}  // namespace

TEST(QuillonApp, PlainStartShowsTheLogoAndWritesNoDesktopFiles)
{
    // Declared before the viewer here and in the tests below, so it is destroyed after the viewer
    // has shut down.
    TempHome home;
    Viewer v({});
    ASSERT_TRUE(v.started);
    ASSERT_NE(v.Doc(), nullptr);
    EXPECT_EQ(v.Doc()->GetTitle(), "Untitled");
    EXPECT_EQ(v.Title(), "Untitled - Quillon");
    EXPECT_TRUE(v.Frame()->IsWindowVisible());
    EXPECT_TRUE(v.Files().empty());   // the control keeps its logo
    EXPECT_FALSE(Exists(home.Data()));
    EXPECT_FALSE(Exists(home.Config() + "/mimeapps.list"));
    EXPECT_FALSE(Exists(home.Config() + "/qelta/registry"));
}

TEST(QuillonApp, NamesRouteToTheControl)
{
    TempHome home;
    std::string movie = home.Path() + "/a.vrix";
    viewertest::WriteFile(movie, "not parsed here");
    Boxes boxes;
    // The name is split in two: the path goes to member 32 during start-up and frame 120 follows
    // later through member 18. A source URL opened this way does not enter the recent files.
    Viewer v({"qeltafile:///m/a.vrix#120"});
    ASSERT_TRUE(v.started);
    EXPECT_EQ(v.Files(), Log{"32 /m/a.vrix"});
    EXPECT_EQ(v.Doc()->GetPathName(), "qeltafile:/m/a.vrix#120");
    EXPECT_EQ(v.Title(), "qeltafile:/m/a.vrix#120 - Quillon");
    EXPECT_EQ(v.Recent(), 0);
    // Files() has just emptied the log, so what gathers now comes from the message loop. The pump
    // ends as soon as "get 57" is logged, the last of the three expected calls, or else at its
    // limit of 1000.
    AfxPumpMessages(1000, [] {
        for (auto const &l : FakeOrbscope::Log())
            if (l == "get 57")
                return true;
        return false;
    });
    EXPECT_EQ(FakeOrbscope::Log(), (Log{"put 18 120", "put 56 0", "get 57"}));
    FakeOrbscope::Log().clear();

    struct Case
    {
        std::string name;
        Log files;
        std::string title;
        int recent;
    } const cases[] = {
        {"QELTAKV://eth0:239.253.1.0:50100", {"30 eth0:239.253.1.0:50100"}, "QELTAKV:eth0:239.253.1.0:50100", 0},
        {"qeltaLogo:", {"32 qeltaLogo:"}, "Untitled", 0},
        {"\"" + movie + "\"", {"32 " + movie}, "a.vrix", 1},
        {"file://" + home.Path() + "/%61.vrix", {}, "a.vrix", 1},   // the same document: only its frame comes up
        {"qeltafile:#12", {"32 #12"}, "qeltafile:#12", 1},
    };
    for (auto const &c : cases) {
        v.app.OpenDocumentFile(c.name.c_str());
        EXPECT_EQ(v.Files(), c.files) << c.name;
        EXPECT_EQ(v.Doc()->GetTitle(), c.title) << c.name;
        EXPECT_EQ(v.Recent(), c.recent) << c.name;
    }
    EXPECT_TRUE(boxes.shown.empty());

    // Close shows the logo.
    v.app.OpenDocumentFile(movie.c_str());
    // Drops the log of this opening, so the next check sees only what Close puts.
    v.Files();
    v.Frame()->SendMessage(WM_COMMAND, quillon::ID_FILE_CLOSE_SOURCE, 0);
    EXPECT_EQ(v.Files(), Log{"32 qeltaLogo:"});
    EXPECT_EQ(v.Doc()->GetTitle(), "Untitled");

    // The control's own opens set the title, never a recent file.
    ASSERT_NE(FakeOrbscope::Last(), nullptr);
    // Fires event 51 from the control itself. No such file was written, so the title has to come
    // from the reported path alone.
    FakeOrbscope::Last()->FireNewFile(home.Path() + "/linked.vrix");
    EXPECT_EQ(v.Doc()->GetTitle(), "linked.vrix");
    EXPECT_EQ(v.Recent(), 1);
}

TEST(QuillonApp, OnlyReadableRegularFilesOpen)
{
    TempHome home;
    std::string movie = home.Path() + "/a.vrix";
    viewertest::WriteFile(movie, "x");
    // Opening a FIFO for reading blocks until a writer comes, and none does here, so the viewer
    // has to refuse it by its file type before a blocking open.
    std::string fifo = home.Path() + "/pipe.vrix";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Boxes boxes;
    Viewer v({movie});
    ASSERT_TRUE(v.started);
    // Discards the put made for the start-up file, so that the loop can require an empty list.
    v.Files();
    struct Case
    {
        std::string name;
        std::string box;
    } const cases[] = {
        {home.Path() + "/missing.vrix", "File Open Error|File: " + home.Path() + "/missing.vrix not found\n"},
        {home.Path(), "|Failed to open document."},
        {fifo, "|Failed to open document."},
    };
    // Each name must be refused as a whole: a null result, no call on the control and an unchanged
    // document. A missing file has its own caption and text, while a folder and a FIFO share the
    // general message.
    for (auto const &c : cases) {
        boxes.shown.clear();
        EXPECT_EQ(v.app.OpenDocumentFile(c.name.c_str()), nullptr) << c.name;
        // Comparing the whole list also proves that exactly one box came up.
        EXPECT_EQ(boxes.shown, Log{c.box}) << c.name;
        EXPECT_TRUE(v.Files().empty());
        EXPECT_EQ(v.Doc()->GetPathName(), movie);   // the previous source stays
    }
    // A missing file named at start ends the program after its message.
    boxes.shown.clear();
    // Starts beside the first viewer while the same box handler is installed, so its message lands
    // in the list just cleared.
    Viewer gone({home.Path() + "/missing.vrix"});
    EXPECT_FALSE(gone.started);
    EXPECT_EQ(boxes.shown.size(), 1u);
}

TEST(QuillonApp, DroppedFilesOpenInTurn)
{
    TempHome home;
    // The space travels as an escape in the file URL and must be a space again when the name
    // reaches the control.
    std::string a = home.Path() + "/a b.vrix", b = home.Path() + "/b.vrix";
    viewertest::WriteFile(a, "x");
    viewertest::WriteFile(b, "x");
    Viewer v({});
    ASSERT_TRUE(v.started);
    // The events go straight to the Qt widget behind the frame. sendEvent returns after they are
    // handled, so results can be checked at once.
    QWidget *w = AfxWidgetOf(v.Frame());
    ASSERT_NE(w, nullptr);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(a)), QUrl::fromLocalFile(QString::fromStdString(b))});
    // Qt offers a drop only to a widget that accepted the drag. Sending the drop directly skips
    // that condition, so acceptance is checked on its own.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &drop);
    // Both names reach the control in list order; the second one remains as the document, and both
    // count as recent.
    EXPECT_EQ(v.Files(), (Log{"32 " + a, "32 " + b}));
    EXPECT_EQ(v.Doc()->GetTitle(), "b.vrix");
    EXPECT_EQ(v.Recent(), 2);
}

TEST(QuillonApp, RecentFilesAndPlacementPersist)
{
    TempHome home;
    std::string a = home.Path() + "/a.vrix";
    viewertest::WriteFile(a, "x");
    {
        // The inner scope closes the viewer before the profile is read, so the checks see what was
        // stored by the end of its run.
        Viewer v({a});
        ASSERT_TRUE(v.started);
        v.Frame()->MoveWindow(40, 30, 500, 360);
    }
    // A second application object with the same name and registry key reads the viewer's stored
    // values without starting a viewer.
    CWinApp profile("Quillon");
    profile.SetRegistryKey("Qelta");
    EXPECT_EQ(profile.GetProfileString("Recent File List", "File1"), a);
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(profile.GetProfileBinary("Settings", "Window", &bytes));
    // 44 is the size of a WINDOWPLACEMENT: three 4-byte fields make 12, two points 16 and the
    // rectangle 16.
    ASSERT_EQ(bytes.size(), 44u);
    WINDOWPLACEMENT p;
    ASSERT_TRUE(quillon::PlacementFromBytes(bytes, &p));
    EXPECT_EQ(p.rcNormalPosition.right - p.rcNormalPosition.left, 500);
    EXPECT_EQ(p.rcNormalPosition.bottom - p.rcNormalPosition.top, 360);
    EXPECT_EQ(bytes[0], 44);   // the length field first, little-endian
    // A record of another size, or of a window without area, is not applied.
    bytes.resize(40);
    EXPECT_FALSE(quillon::PlacementFromBytes(bytes, &p));
    // Left and right are both 10, so the width is 0 although the height is 40; one empty side is
    // enough for refusal.
    p.rcNormalPosition = {10, 10, 10, 50};
    EXPECT_FALSE(quillon::PlacementFromBytes(quillon::PlacementBytes(p), &p));

    // The recent file reopens from the menu's entry.
    Viewer again({});
    ASSERT_TRUE(again.started);
    again.Files();
    again.Frame()->SendMessage(WM_COMMAND, quillon::ID_FILE_MRU_FILE1, 0);
    EXPECT_EQ(again.Files(), Log{"32 " + a});
    bool enabled = false, checked = false;
    std::string text;
    ASSERT_TRUE(again.Frame()->GetMenuItemState(quillon::ID_FILE_MRU_FILE1, &enabled, &checked, &text));
    EXPECT_TRUE(enabled);
    // The digit after the ampersand is the entry's access key, and the full path follows.
    EXPECT_EQ(text, "&1 " + a);
    ASSERT_TRUE(again.Frame()->GetMenuItemState(quillon::ID_VIEW_CONTROLBAR, &enabled, &checked, &text));
    EXPECT_TRUE(checked);
    // The command toggles the bar: the entry starts checked, and one command unchecks it.
    again.Frame()->SendMessage(WM_COMMAND, quillon::ID_VIEW_CONTROLBAR, 0);
    ASSERT_TRUE(again.Frame()->GetMenuItemState(quillon::ID_VIEW_CONTROLBAR, &enabled, &checked, &text));
    EXPECT_FALSE(checked);
    // The control answers false for member 57, so the entry must be disabled.
    ASSERT_TRUE(again.Frame()->GetMenuItemState(quillon::ID_VIEW_GUIDEDTOUR, &enabled, &checked, &text));
    EXPECT_FALSE(enabled);
}
