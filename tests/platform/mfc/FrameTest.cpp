// The document/view world, bars, track bar, timers, capture and input messages, driven by
// synthetic Qt events on off-screen windows.
#include "platform/mfc/AfxBars.h"
#include "platform/mfc/AfxFrame.h"

#include "tests/platform/mfc/SyntheticInput.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QToolButton>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const int g_offscreen = setenv("QT_QPA_PLATFORM", "offscreen", 1);

HINSTANCE Module() { return AfxModuleOf(reinterpret_cast<const void *>(&Module)); }

constexpr UINT kCmdRun = 100, kCmdChecked = 101, kCmdOrphan = 102, kCmdGroupA = 103, kCmdGroupB = 104;
constexpr UINT kPaneText = 200, kTemplate = 300;

std::vector<std::string> g_log;

class TestDoc : public CDocument
{
    DECLARE_DYNCREATE(TestDoc)
public:
    TestDoc() { ++alive; }
    ~TestDoc() override { --alive; }
    BOOL OnOpenDocument(LPCSTR path) override
    {
        g_log.push_back(std::string("open ") + path);
        return std::strcmp(path, "refused") != 0;
    }
    static int alive;
};
int TestDoc::alive = 0;
IMPLEMENT_DYNCREATE(TestDoc, CDocument)

class TestView : public CView
{
    DECLARE_DYNCREATE(TestView)
public:
    TestView() { ++alive; }
    ~TestView() override { --alive; }
    void OnInitialUpdate() override { g_log.push_back("initial update"); }
    void OnRun() { g_log.push_back("run"); }
    void OnUpdateChecked(CCmdUI *ui) { ui->SetCheck(checked ? 1 : 0); }
    void OnUpdatePane(CCmdUI *ui) { ui->SetText(paneText.c_str()); }
    void OnGroup() { g_log.push_back("group"); }
    const AFX_CMDMAP *GetCommandMap() const override
    {
        static const AFX_CMDMAP_ENTRY entries[] = {
            AfxOnCommand(kCmdRun, &TestView::OnRun),
            AfxOnUpdateCommand(kCmdChecked, &TestView::OnUpdateChecked),
            AfxOnCommand(kCmdChecked, &TestView::OnRun),
            AfxOnUpdateCommand(kPaneText, &TestView::OnUpdatePane),
            AfxOnCommand(kCmdGroupA, &TestView::OnGroup),
            AfxOnCommand(kCmdGroupB, &TestView::OnGroup),
            {0, 0, nullptr, nullptr},
        };
        static const AFX_CMDMAP map = {CView::GetCommandMap(), entries};
        return &map;
    }
    bool checked = false;
    std::string paneText = "pane";
    static int alive;
};
int TestView::alive = 0;
IMPLEMENT_DYNCREATE(TestView, CView)

class TestFrame : public CFrameWnd
{
    DECLARE_DYNCREATE(TestFrame)
public:
    TestFrame() { ++alive; }
    ~TestFrame() override { --alive; }
    int OnCreate(LPCREATESTRUCT cs) override
    {
        if (CFrameWnd::OnCreate(cs) == -1)
            return -1;
        static const UINT buttons[] = {kCmdRun, ID_SEPARATOR, kCmdChecked, kCmdOrphan, kCmdGroupA, kCmdGroupB};
        static const UINT panes[] = {kPaneText, kCmdRun};
        if (!first.Create(this, WS_CHILD | WS_VISIBLE | CBRS_TOP, AFX_IDW_TOOLBAR) || !first.SetButtons(buttons, 6) ||
            !second.Create(this, WS_CHILD | WS_VISIBLE | CBRS_TOP, AFX_IDW_TOOLBAR) ||
            !status.Create(this) || !status.SetIndicators(panes, 2))
            return -1;
        first.SetButtonStyle(4, TBBS_CHECKGROUP);
        first.SetButtonStyle(5, TBBS_CHECKGROUP);
        return 0;
    }
    CToolBar first, second;
    CStatusBar status;
    static int alive;
};
int TestFrame::alive = 0;
IMPLEMENT_DYNCREATE(TestFrame, CFrameWnd)

struct Resources
{
    Resources()
    {
        AfxRegisterString(Module(), kTemplate, "Test\n\nTestDoc");
        AfxRegisterString(Module(), kCmdRun, "Run it\nRun");
        AfxRegisterString(Module(), kPaneText, "first pane");
        AfxRegisterMenu(Module(), kTemplate,
                        {{0, "&File", "", {{kCmdRun, "Run", "Ctrl+R", {}}, {0, "", "", {}}, {kCmdChecked, "Checked", "", {}},
                                           {kCmdOrphan, "Orphan", "", {}}}}});
    }
} g_resources;

QToolButton *Button(CToolBar &bar, UINT id)
{
    return synthetic::WidgetOf(bar)->findChild<QToolButton *>(QString("button:%1").arg(id));
}

}  // namespace

TEST(DocTemplate, OneDocumentAndFrameReusedThenGoneWithTheWindow)
{
    ASSERT_EQ(g_offscreen, 0);
    AfxWinInit();
    g_log.clear();
    std::vector<std::string> recent;
    AfxSetRecentFileHandler([&](std::string const &p) { recent.push_back(p); });
    {
        CSingleDocTemplate tmpl(kTemplate, RUNTIME_CLASS(TestDoc), RUNTIME_CLASS(TestFrame), RUNTIME_CLASS(TestView));
        EXPECT_EQ(tmpl.m_hModule, Module());
        std::string name;
        EXPECT_TRUE(tmpl.GetDocString(name, CDocTemplate::docName) || name.empty());
        CDocument *doc = tmpl.OpenDocumentFile(nullptr);
        ASSERT_NE(doc, nullptr);
        EXPECT_EQ(doc->GetTitle(), "Untitled");
        ASSERT_EQ(doc->GetViews().size(), 1u);
        CFrameWnd *frame = doc->GetViews()[0]->GetParentFrame();
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(AfxGetModuleMainWnd(Module()), frame);
        EXPECT_EQ(frame->GetActiveView(), doc->GetViews()[0]);
        EXPECT_TRUE(frame->GetActiveView()->IsKindOf(RUNTIME_CLASS(TestView)));
        EXPECT_FALSE(frame->GetActiveView()->IsKindOf(RUNTIME_CLASS(CFrameWnd)));
        EXPECT_TRUE(frame->HasMenu());

        // A second open reuses both; the view hears OnInitialUpdate again.
        EXPECT_EQ(tmpl.OpenDocumentFile("a/../b.vrix"), doc);
        EXPECT_EQ(TestFrame::alive, 1);
        EXPECT_EQ(g_log, (std::vector<std::string>{"initial update", "open a/../b.vrix", "initial update"}));
        ASSERT_EQ(recent.size(), 1u);
        EXPECT_EQ(recent[0], doc->GetPathName());
        EXPECT_EQ(doc->GetTitle(), "b.vrix");
        EXPECT_EQ(doc->GetPathName().front(), '/');
        EXPECT_EQ(frame->GetWindowText(), "b.vrix - Test");

        // A refused open keeps what was shown.
        EXPECT_EQ(tmpl.OpenDocumentFile("refused"), nullptr);
        EXPECT_EQ(doc->GetTitle(), "b.vrix");

        frame->DestroyWindow();   // the frame, its view and the document delete themselves
        EXPECT_EQ(AfxGetModuleMainWnd(Module()), nullptr);
        EXPECT_EQ(TestFrame::alive, 0);
        EXPECT_EQ(TestView::alive, 0);
        EXPECT_EQ(TestDoc::alive, 0);
        EXPECT_EQ(tmpl.GetFirstDocPosition(), nullptr);
        AfxSetModuleMainWnd(Module(), nullptr);
    }
    AfxSetRecentFileHandler(nullptr);
}

TEST(FrameWnd, BarsStackViewFillsCommandsRouteAndUpdate)
{
    AfxWinInit();
    g_log.clear();
    CSingleDocTemplate tmpl(kTemplate, RUNTIME_CLASS(TestDoc), RUNTIME_CLASS(TestFrame), RUNTIME_CLASS(TestView));
    CDocument *doc = tmpl.OpenDocumentFile(nullptr);
    ASSERT_NE(doc, nullptr);
    auto *frame = static_cast<TestFrame *>(doc->GetViews()[0]->GetParentFrame());
    auto *view = static_cast<TestView *>(frame->GetActiveView());
    frame->MoveWindow(0, 0, 400, 300);
    AfxPumpMessages(20);

    // Layout: menu, the two tool bars from the top, the status bar at the bottom, the view between.
    RECT first, second, status, pane;
    frame->first.GetWindowRect(&first);
    frame->second.GetWindowRect(&second);
    frame->status.GetWindowRect(&status);
    view->GetWindowRect(&pane);
    EXPECT_EQ(second.top, first.bottom);
    EXPECT_EQ(pane.top, second.bottom);
    EXPECT_EQ(pane.bottom, status.top);
    EXPECT_EQ(status.bottom, 300);
    EXPECT_EQ(frame->GetControlBar(AFX_IDW_TOOLBAR), &frame->first);   // the first one found
    frame->ShowControlBar(&frame->first, FALSE, FALSE);
    frame->ShowControlBar(&frame->second, FALSE, FALSE);
    view->GetWindowRect(&pane);
    EXPECT_EQ(pane.top, first.top);
    EXPECT_FALSE(frame->first.IsVisible());
    frame->ShowControlBar(&frame->first, TRUE, FALSE);
    frame->ShowControlBar(&frame->second, TRUE, FALSE);

    // The idle update: handled commands enabled, the update handler's check, no handler disabled.
    view->checked = true;
    frame->SendMessageToDescendants(WM_IDLEUPDATECMDUI, TRUE, 0, TRUE, TRUE);
    CToolBar &bar = frame->first;
    EXPECT_FALSE(bar.GetButtonStyle(bar.CommandToIndex(kCmdRun)) & TBBS_DISABLED);
    EXPECT_TRUE(bar.GetButtonStyle(bar.CommandToIndex(kCmdChecked)) & TBBS_CHECKED);
    EXPECT_TRUE(bar.GetButtonStyle(bar.CommandToIndex(kCmdOrphan)) & TBBS_DISABLED);
    EXPECT_EQ(frame->status.GetPaneText(0), "pane");
    EXPECT_EQ(frame->status.GetPaneText(1), "Run it\nRun");   // no handler: the string stays
    EXPECT_FALSE(frame->status.SetPaneText(2, "outside"));
    bool enabled = false, checked = false;
    ASSERT_TRUE(frame->GetMenuItemState(kCmdChecked, &enabled, &checked));
    EXPECT_TRUE(enabled);
    EXPECT_TRUE(checked);
    ASSERT_TRUE(frame->GetMenuItemState(kCmdOrphan, &enabled, &checked));
    EXPECT_FALSE(enabled);
    EXPECT_FALSE(frame->GetMenuItemState(9999, &enabled, &checked));

    // A click on a button reaches the view's command through the frame; its tooltip is the
    // text after the line feed.
    QToolButton *run = Button(bar, kCmdRun);
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->toolTip().toStdString(), "Run");
    synthetic::Press(run, 5, 5);
    EXPECT_TRUE(bar.GetButtonStyle(0) & TBBS_PRESSED);   // held
    synthetic::Release(run, 5, 5);
    EXPECT_EQ(g_log.back(), "run");
    EXPECT_FALSE(bar.GetButtonStyle(0) & TBBS_PRESSED);

    // A check group: one button down at a time.
    bar.PressButton(4);
    EXPECT_TRUE(bar.GetButtonStyle(4) & TBBS_CHECKED);
    bar.PressButton(5);
    EXPECT_FALSE(bar.GetButtonStyle(4) & TBBS_CHECKED);
    EXPECT_TRUE(bar.GetButtonStyle(5) & TBBS_CHECKED);

    // Separators as widths; a button turned separator keeps its place's left edge.
    RECT r1, r2;
    bar.GetItemRect(2, &r1);
    bar.SetButtonInfo(2, kCmdChecked, TBBS_SEPARATOR, 200);
    bar.GetItemRect(2, &r2);
    EXPECT_EQ(r2.left, r1.left);
    EXPECT_EQ(r2.right - r2.left, 200);
    EXPECT_EQ(bar.GetItemID(2), ID_SEPARATOR);

    frame->DestroyWindow();
    AfxSetModuleMainWnd(Module(), nullptr);
}

namespace {

class ScrollSink : public CWnd
{
public:
    void OnHScroll(UINT code, UINT pos, CWnd *bar) override
    {
        codes.push_back(int(code));
        positions.push_back(int(pos));
        from = bar;
    }
    std::vector<int> codes, positions;
    CWnd *from = nullptr;
};

class InputWnd : public CWnd
{
public:
    void OnTimer(UINT_PTR id) override { timers.push_back(id); }
    void OnKeyDown(UINT key, UINT, UINT flags) override { keys.push_back({key, flags}); }
    void OnLButtonDown(UINT flags, CPoint p) override
    {
        downs.push_back({flags, p});
        SetCapture();
    }
    void OnLButtonUp(UINT, CPoint) override { ReleaseCapture(); }
    BOOL OnMouseWheel(UINT, short delta, CPoint) override
    {
        wheel.push_back(delta);
        return TRUE;
    }
    std::vector<UINT_PTR> timers;
    std::vector<std::pair<UINT, UINT>> keys;
    std::vector<std::pair<UINT, CPoint>> downs;
    std::vector<int> wheel;
};

}  // namespace

TEST(SliderCtrl, DragPageKeysAndGeometry)
{
    AfxWinInit();
    ScrollSink parent;
    ASSERT_TRUE(parent.Create(nullptr, "p", WS_VISIBLE, RECT{0, 0, 300, 40}, nullptr, 1));
    CSliderCtrl slider;
    ASSERT_TRUE(slider.Create(WS_CHILD | WS_VISIBLE | TBS_NOTICKS, RECT{0, 0, 216, 30}, &parent, 32800));
    slider.SetRange(0, 100);
    slider.SetPageSize(0);
    slider.SetLineSize(1);
    RECT ch, th;
    slider.GetChannelRect(&ch);
    slider.GetThumbRect(&th);
    EXPECT_EQ(ch.left, 8);
    EXPECT_EQ(ch.right, 208);
    EXPECT_EQ(th.left, 8);   // at the minimum
    QWidget *w = synthetic::WidgetOf(slider);
    ASSERT_NE(w, nullptr);

    // Thumb drag: a track code per changed position, then position and end.
    int y = 15, x = int(th.left + th.right) / 2;
    synthetic::Press(w, x, y);
    EXPECT_EQ(GetCapture(), &slider);
    synthetic::Move(w, x + 10, y, true);
    synthetic::Move(w, x + 10, y, true);   // unchanged: nothing
    synthetic::Move(w, x + 200, y, true);  // past the end: the maximum
    synthetic::Release(w, x + 200, y);
    EXPECT_EQ(parent.codes, (std::vector<int>{TB_THUMBTRACK, TB_THUMBTRACK, TB_THUMBPOSITION, TB_ENDTRACK}));
    EXPECT_EQ(parent.positions[0], 5);
    EXPECT_EQ(parent.positions[1], 100);
    EXPECT_EQ(slider.GetPos(), 100);
    EXPECT_EQ(parent.from, &slider);
    EXPECT_EQ(GetCapture(), nullptr);

    // Beside the thumb: a page code (page size 0 leaves the position), then the end.
    parent.codes.clear();
    synthetic::Press(w, 20, y);
    synthetic::Release(w, 20, y);
    EXPECT_EQ(parent.codes, (std::vector<int>{TB_PAGEUP, TB_ENDTRACK}));
    EXPECT_EQ(slider.GetPos(), 100);

    parent.codes.clear();
    synthetic::Key(w, Qt::Key_Left);
    synthetic::Key(w, Qt::Key_Home);
    synthetic::Key(w, Qt::Key_End);
    EXPECT_EQ(parent.codes, (std::vector<int>{TB_LINEUP, TB_ENDTRACK, TB_TOP, TB_ENDTRACK, TB_BOTTOM, TB_ENDTRACK}));
    EXPECT_EQ(slider.GetPos(), 100);
    parent.DestroyWindow();
    EXPECT_FALSE(slider.IsWindowAlive());   // children go with their parent
}

TEST(WndInput, MouseKeysWheelTimersAndPlacement)
{
    AfxWinInit();
    InputWnd w;
    ASSERT_TRUE(w.Create(nullptr, "input", WS_VISIBLE, RECT{0, 0, 200, 100}, nullptr, 1));
    QWidget *q = synthetic::WidgetOf(w);
    ASSERT_NE(q, nullptr);

    synthetic::Press(q, 12, 34, Qt::ShiftModifier);
    ASSERT_EQ(w.downs.size(), 1u);
    EXPECT_EQ(w.downs[0].first, 0x0001u | 0x0004u);   // left button and Shift
    EXPECT_EQ(w.downs[0].second, CPoint(12, 34));
    EXPECT_EQ(GetCapture(), &w);
    synthetic::Release(q, 12, 34);
    EXPECT_EQ(GetCapture(), nullptr);

    struct Key { int qt; Qt::KeyboardModifiers mods; UINT vk; bool alt; } keys[] = {
        {Qt::Key_Left, Qt::NoModifier, 37, false},  {Qt::Key_Up, Qt::NoModifier, 38, false},
        {Qt::Key_Space, Qt::NoModifier, 32, false}, {Qt::Key_F, Qt::AltModifier, 70, true},
        {Qt::Key_Plus, Qt::NoModifier, 187, false}, {Qt::Key_Plus, Qt::KeypadModifier, 107, false},
        {Qt::Key_Minus, Qt::NoModifier, 189, false}, {Qt::Key_Minus, Qt::KeypadModifier, 109, false},
    };
    for (auto const &k : keys) {
        w.keys.clear();
        synthetic::Key(q, k.qt, k.mods);
        ASSERT_EQ(w.keys.size(), 1u) << k.qt;
        EXPECT_EQ(w.keys[0].first, k.vk);
        EXPECT_EQ((w.keys[0].second & 0x2000u) != 0, k.alt) << k.qt;
    }

    synthetic::Wheel(q, 5, 5, 120);
    synthetic::Wheel(q, 5, 5, -240);
    EXPECT_EQ(w.wheel, (std::vector<int>{120, -240}));

    EXPECT_EQ(w.SetTimer(7, 10), 7u);
    ASSERT_TRUE(AfxPumpMessages(2000, [&] { return w.timers.size() >= 2; }));
    EXPECT_TRUE(w.KillTimer(7));
    EXPECT_FALSE(w.KillTimer(7));
    std::size_t fired = w.timers.size();
    AfxPumpMessages(50);
    EXPECT_EQ(w.timers.size(), fired);
    EXPECT_EQ(w.timers[0], 7u);

    static_assert(sizeof(WINDOWPLACEMENT) == 44, "the stored placement is 44 bytes");
    WINDOWPLACEMENT p{};
    p.length = sizeof p;
    p.showCmd = SW_SHOWNORMAL;
    p.rcNormalPosition = RECT{30, 40, 330, 240};
    EXPECT_TRUE(w.SetWindowPlacement(&p));
    WINDOWPLACEMENT back{};
    EXPECT_TRUE(w.GetWindowPlacement(&back));
    EXPECT_EQ(back.length, 44u);
    EXPECT_EQ(back.showCmd, SW_SHOWNORMAL);
    EXPECT_EQ(CRect(back.rcNormalPosition), CRect(30, 40, 330, 240));
    p.length = 12;   // another size is ignored
    EXPECT_FALSE(w.SetWindowPlacement(&p));
    w.DestroyWindow();
}

TEST(StatusBarTips, ToolTipsByRectangle)
{
    AfxWinInit();
    CWnd host;
    ASSERT_TRUE(host.Create(nullptr, "tips", WS_VISIBLE, RECT{0, 0, 100, 50}, nullptr, 1));
    CToolTipCtrl tips;
    ASSERT_TRUE(tips.Create(&host));
    RECT a{0, 0, 50, 50}, b{50, 0, 100, 50};
    tips.AddTool(&host, "left\nsecond line", &a, 1);
    tips.AddTool(&host, "right", &b, 2);
    std::string text;
    EXPECT_TRUE(tips.TextAt(&host, 10, 10, &text));
    EXPECT_EQ(text, "left\nsecond line");
    EXPECT_TRUE(tips.TextAt(&host, 60, 10, &text));
    EXPECT_EQ(text, "right");
    tips.UpdateTipText("new", &host, 2);
    EXPECT_TRUE(tips.GetToolText(&host, 2, &text));
    EXPECT_EQ(text, "new");
    tips.DelTool(&host, 1);
    EXPECT_FALSE(tips.TextAt(&host, 10, 10, &text));
    EXPECT_EQ(tips.GetToolCount(), 1);
    host.DestroyWindow();
}

TEST(WndInput, ClicksOnADisabledChildReachItsParent)
{
    AfxWinInit();
    InputWnd parent;
    ASSERT_TRUE(parent.Create(nullptr, "parent", WS_VISIBLE, RECT{0, 0, 200, 100}, nullptr, 1));
    InputWnd child;
    ASSERT_TRUE(child.Create(nullptr, "", WS_CHILD | WS_VISIBLE | WS_DISABLED, RECT{0, 0, 200, 100}, &parent, 2));
    QWidget *top = synthetic::WidgetOf(parent);
    ASSERT_NE(top->windowHandle(), nullptr);
    // Through the window system's path, which finds the widget under the point.
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(50, 40));
    EXPECT_TRUE(child.downs.empty());
    ASSERT_EQ(parent.downs.size(), 1u);
    EXPECT_EQ(parent.downs[0].second, CPoint(50, 40));
    child.EnableWindow(TRUE);
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(50, 40));
    EXPECT_EQ(child.downs.size(), 1u);
    parent.DestroyWindow();
}
