// The inner frame, its bars and the view that hosts the engine control.
#include "controls/spherical/ObFrame.h"

#include "controls/spherical/OrbscopeCtrl.h"
#include "controls/spherical/OrbscopeIds.h"

#include <chrono>

// --- The engine control's window -------------------------------------------------------------------
BOOL CSkyglassWrapper::Create(CWnd *parent, RECT const &rect, UINT id)
{
    // The id has to be the one named in the view's event sink map (kSkyglassChildId), as the
    // framework uses it to route the control's events to their handlers.
    return CreateControl(CLSID_SkyglassHosted, "", WS_CHILD | WS_VISIBLE, rect, parent, id);
}

// Returns a borrowed pointer: the caller must not release it and may use it only while the
// control's window exists. Null when there is no control or it has no IDispatch.
IDispatch *CSkyglassWrapper::Dispatch() const
{
    IUnknown *unknown = GetControlUnknown();
    IDispatch *dispatch = nullptr;
    if (!unknown || FAILED(unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void **>(&dispatch))))
        return nullptr;
    dispatch->Release();   // the window holds the control
    return dispatch;
}

namespace {
// Reads a property as text. The string is copied with its stored length before VariantClear frees
// it; a result that is not a string gives empty text.
std::string TextOf(orbscope::SkyglassCalls calls, DISPID id)
{
    VARIANT v;
    calls.Get(id, VT_BSTR, &v);
    std::string text = v.vt == VT_BSTR && v.bstrVal ? std::string(v.bstrVal, SysStringLen(v.bstrVal)) : "";
    VariantClear(&v);
    return text;
}
}  // namespace

// From here to ToggleDebugOverlay each member is one automation call by dispatch id, so the
// wrapper keeps no copy of the engine's state.
std::string CSkyglassWrapper::GetRenderType() const { return TextOf(Calls(), orbscope::dispidRenderType); }
std::string CSkyglassWrapper::GetVersion() const { return TextOf(Calls(), orbscope::dispidVersion); }
LONG CSkyglassWrapper::GetFrameNumber() const { return Calls().GetI4(orbscope::dispidFrameNumber); }
void CSkyglassWrapper::SetFrameNumber(LONG frame) { Calls().PutI4(orbscope::dispidFrameNumber, frame); }
void CSkyglassWrapper::SetFile(std::string const &file) { Calls().PutText(orbscope::dispidFile, file); }
void CSkyglassWrapper::SetBroadcastChannel(std::string const &channel)
{
    Calls().PutText(orbscope::dispidBroadcastChannel, channel);
}
void CSkyglassWrapper::SetCurrentDirectory(std::string const &directory)
{
    Calls().PutText(orbscope::dispidCurrentDirectory, directory);
}
void CSkyglassWrapper::ViewUp() { Calls().Call(orbscope::dispidViewUp); }
void CSkyglassWrapper::ViewDown() { Calls().Call(orbscope::dispidViewDown); }
void CSkyglassWrapper::ViewLeft() { Calls().Call(orbscope::dispidViewLeft); }
void CSkyglassWrapper::ViewRight() { Calls().Call(orbscope::dispidViewRight); }
void CSkyglassWrapper::ViewRollLeft() { Calls().Call(orbscope::dispidViewRollLeft); }
void CSkyglassWrapper::ViewRollRight() { Calls().Call(orbscope::dispidViewRollRight); }
void CSkyglassWrapper::ToggleDebugOverlay() { Calls().Call(orbscope::dispidToggleDebugOverlay); }

IMPLEMENT_DYNCREATE(CObDoc, CDocument)

// --- Frame slider and control tool bar --------------------------------------------------------------
void CQeltaFrameSlider::OnLButtonDown(UINT flags, CPoint point)
{
    RECT channel, thumb;
    GetChannelRect(&channel);
    GetThumbRect(&thumb);
    // Worked out before the base class sees the click, because the trackbar's own handling can
    // send WM_HSCROLL at once, and the tool bar's OnHScroll reads m_nClickPos.
    m_nClickPos = orbscope::SliderClickPos(int(point.x), int(channel.left), int(channel.right - channel.left),
                                           int(thumb.right - thumb.left), GetRangeMin(), GetRangeMax(), m_nClickPos);
    CSliderCtrl::OnLButtonDown(flags, point);
}

BOOL CQeltaToolbar::Create(CWnd *parent, DWORD style, UINT id)
{
    // The slider's placeholder is the last of 13 entries, so its index is 12. That index is
    // written out below and in OnSize, and the count in SetButtons; a change to this table has to
    // be carried to them.
    static const UINT buttons[] = {ID_VIEW_ZOOMOUT, ID_VIEW_ZOOMIN,   ID_SEPARATOR,    ID_VIEW_RESET,  ID_SEPARATOR,
                                   ID_MOVIE_REVERSE, ID_MOVIE_STOP,   ID_MOVIE_PLAY,   ID_MOVIE_FIRST, ID_MOVIE_LAST,
                                   ID_MOVIE_BACK,   ID_MOVIE_FORWARD, ID_FRAME_SLIDER};
    if (!CreateEx(parent, TBSTYLE_FLAT | TBSTYLE_TOOLTIPS, style, RECT{0, 0, 0, 0}, id))
        return FALSE;
    SetSizes(SIZE{23, 22}, SIZE{16, 15});
    if (!LoadBitmap(IDB_CONTROLBAR) || !SetButtons(buttons, 13))
        return FALSE;
    SetWindowText("Qelta Viewer Controls");
    RECT place;
    GetItemRect(12, &place);
    RECT r{place.left, 0, place.left + 200, place.bottom};
    if (!m_wndSlider.Create(WS_CHILD | WS_VISIBLE | TBS_TOOLTIPS | TBS_NOTICKS, r, this, ID_FRAME_SLIDER))
        return FALSE;
    // A placeholder range until CObView::OpenFile sets the real one through SetRange.
    m_wndSlider.SetRange(0, 1, FALSE);
    m_wndSlider.SetTicFreq(1);
    m_wndSlider.SetPageSize(0);
    m_wndSlider.SetLineSize(1);
    // Turns the placeholder into a gap 200 pixels wide, the width the slider window was created
    // with, so that no button is drawn beneath it.
    SetButtonInfo(12, ID_FRAME_SLIDER, TBBS_SEPARATOR, 200);
    // Makes the three play buttons one group in which checking one releases the others; the view's
    // update handlers then set the checks from the engine's state.
    for (UINT group : {ID_MOVIE_REVERSE, ID_MOVIE_STOP, ID_MOVIE_PLAY})
        SetButtonStyle(CommandToIndex(group), TBBS_CHECKGROUP);
    return TRUE;
}

void CQeltaToolbar::SetRange(int min, int max)
{
    // The view may ask for a range before the slider exists or after it is gone; the request is
    // then dropped.
    if (!m_wndSlider.IsWindowAlive())
        return;
    m_wndSlider.SetRange(min, max, FALSE);
    m_wndSlider.SetTicFreq(orbscope::SliderTickFrequency(max));
    m_wndSlider.SetPageSize(0);
    m_wndSlider.SetLineSize(1);
}

void CQeltaToolbar::SetPos(int pos)
{
    if (m_wndSlider.IsWindowAlive())
        m_wndSlider.SetPos(pos);
}

void CQeltaToolbar::OnFrameReached(int frame)
{
    // When the drag wants another step, the bar posts itself a thumb-track message, which brings
    // it back to OnHScroll. Posting lets the engine's frame event return before the next step
    // starts. The position in the message is 0 because OnHScroll reads the slider itself.
    if (m_drag.OnFrameReached(frame))
        PostMessage(WM_HSCROLL, MAKEWPARAM(TB_THUMBTRACK, 0), reinterpret_cast<LPARAM>(m_wndSlider.m_hWnd));
}

void CQeltaToolbar::OnSize(UINT type, int cx, int cy)
{
    CToolBar::OnSize(type, cx, cy);
    // The bar gets size messages while it is still being created, before there is a slider.
    if (!m_wndSlider.IsWindowAlive())
        return;
    RECT place;
    GetItemRect(12, &place);
    // The slider takes the rest of the bar less a margin of 20 pixels: with cx 800 and left 300 it
    // is 480 wide. On a bar too narrow for it, such as cx 310, the width would be -10 and is held
    // at 0.
    m_wndSlider.MoveWindow(int(place.left), int(place.top), std::max(0, cx - 20 - int(place.left)),
                           int(place.bottom - place.top));
}

// Turns a scroll of the slider into calls on the engine of the frame's active view. Without such a
// view or a live engine window, the drag logic is skipped and only the base class handles the
// message.
void CQeltaToolbar::OnHScroll(UINT code, UINT pos, CWnd *scrollBar)
{
    CFrameWnd *frame = GetParentFrame();
    auto *view = frame ? dynamic_cast<CObView *>(frame->GetActiveView()) : nullptr;
    if (view && view->m_wndSkyglass.IsWindowAlive()) {
        orbscope::SkyglassCalls calls = view->m_wndSkyglass.Calls();
        // The position is read from the slider and not from pos, which is 0 in the messages
        // OnFrameReached posts and holds no more than 16 bits in those of the trackbar.
        orbscope::FrameDrag::Slider slider{m_wndSlider.GetPos(), m_wndSlider.GetRangeMin(), m_wndSlider.GetRangeMax(),
                                           m_wndSlider.m_nClickPos};
        m_drag.OnHScroll(int(code), slider, calls);
    }
    CToolBar::OnHScroll(code, pos, scrollBar);
}

// --- Status bars -------------------------------------------------------------------------------------
BOOL CStatusBarACT::Create(CWnd *parent, DWORD style, UINT id)
{
    if (!CStatusBar::Create(parent, style, id) || !m_toolTip.Create(this))
        return FALSE;
    m_toolTip.SetMaxTipWidth(0xFFFF);   // tips of several lines
    return TRUE;
}

// Sets up all panes from a table. If the base class refuses the ids, the former flags and cursors
// stay as they were.
BOOL CStatusBarACT::SetIndicators(STATUSBARACT_PANE const *panes, int count)
{
    std::vector<UINT> ids;
    for (int i = 0; i < count; ++i)
        ids.push_back(panes[i].id);
    if (!CStatusBar::SetIndicators(ids.data(), count))
        return FALSE;
    // Both lists get their full size before the loop, which writes cursors by index; entries
    // without a cursor stay null, and OnSetCursor then looks at the flags.
    m_flags.assign(std::size_t(count), 0);
    m_cursors.assign(std::size_t(count), nullptr);
    for (int i = 0; i < count; ++i) {
        SetPaneFlags(i, panes[i].flags);
        SetPaneTooltip(i, panes[i].tooltip);
        if (panes[i].cursor)
            m_cursors[std::size_t(i)] = LoadCursor(OrbscopeModule(), panes[i].cursor);
    }
    return TRUE;
}

UINT CStatusBarACT::GetPaneFlags(int index) const
{
    // An index outside the list, including the -1 of PaneAt, gives 0, so callers can pass it on
    // without a test of their own.
    return index >= 0 && std::size_t(index) < m_flags.size() ? m_flags[std::size_t(index)] : 0;
}

void CStatusBarACT::SetPaneFlags(int index, UINT flags)
{
    if (index < 0 || index >= GetCount())
        return;
    // Flags and cursors grow together, so that one index serves both lists.
    if (std::size_t(index) >= m_flags.size()) {
        m_flags.resize(std::size_t(index) + 1, 0);
        m_cursors.resize(std::size_t(index) + 1, nullptr);
    }
    // Fills in what the caller left open: SBACF_NOTIFY alone becomes a notification on a double
    // click of the left button. Zero stays zero. The added bits do nothing for a pane without
    // SBACF_NOTIFY, since the click test asks for that flag first.
    if (flags && !(flags & (SBACF_DOUBLECLICK | SBACF_SINGLECLICK)))
        flags |= SBACF_DOUBLECLICK;
    if (flags && !(flags & (SBACF_LEFTBUTTON | SBACF_RIGHTBUTTON | SBACF_MIDDLEBUTTON)))
        flags |= SBACF_LEFTBUTTON;
    m_flags[std::size_t(index)] = flags;
}

void CStatusBarACT::SetPaneTooltip(int index, LPCSTR text)
{
    if (index < 0 || index >= GetCount())
        return;
    // Tool ids start at 1, so pane 0 is tool 1, because MFC takes id 0 to mean the whole window.
    // GetPaneTooltip and MoveTools count the same way.
    UINT_PTR tool = UINT_PTR(index) + 1;
    if (!text || !*text) {
        m_toolTip.DelTool(this, tool);
        return;
    }
    RECT r;
    GetItemRect(index, &r);
    std::string old;
    // A pane that already has a tool gets new text, so that it does not end up with two tools. The
    // rectangle matters only for a new one; later moves are followed by MoveTools.
    if (m_toolTip.GetToolText(this, tool, &old))
        m_toolTip.UpdateTipText(text, this, tool);
    else
        m_toolTip.AddTool(this, text, &r, tool);
}

std::string CStatusBarACT::GetPaneTooltip(int index) const
{
    std::string text;
    m_toolTip.GetToolText(const_cast<CStatusBarACT *>(this), UINT_PTR(index) + 1, &text);
    return text;
}

// The tooltip control keeps its own copy of each rectangle, so this has to run after whatever
// shifts the panes: a resize, or a text that changes the width of an autosize pane.
void CStatusBarACT::MoveTools()
{
    for (int i = 0; i < GetCount(); ++i) {
        RECT r;
        GetItemRect(i, &r);
        m_toolTip.SetToolRect(this, UINT_PTR(i) + 1, &r);
    }
}

// Gives the first pane that holds the point, in client coordinates, or -1 for a point on none,
// such as a gap between panes.
int CStatusBarACT::PaneAt(CPoint point) const
{
    for (int i = 0; i < GetCount(); ++i) {
        RECT r;
        GetItemRect(i, &r);
        if (CRect(r).PtInRect(point))
            return i;
    }
    return -1;
}

// Adds two things to the standard bar: a pane text can carry its tooltip after a line break, and
// clicks on panes flagged for it are reported to the parent.
LRESULT CStatusBarACT::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == SB_SETTEXT) {
        // The low byte is the pane number; the bits above it are the drawing style and go on
        // unchanged in wParam. In simple mode the number is 255, beyond the panes, and the tooltip
        // and flag lookups then do nothing.
        int index = int(wParam & 0xFFu);
        std::string text = lParam ? reinterpret_cast<const char *>(lParam) : "";
        auto parts = orbscope::SplitPaneText(text);
        // A text without a line break leaves the pane's tooltip alone; one with a line break but
        // nothing for the tip removes it.
        if (text.find('\n') != std::string::npos)
            SetPaneTooltip(index, parts.second.c_str());
        LRESULT done = CStatusBar::WindowProc(SB_SETTEXT, wParam, reinterpret_cast<LPARAM>(parts.first.c_str()));
        // An autosize pane is fitted to the visible part only, once the bar has accepted the text.
        // Id and style are read back first because SetPaneInfo replaces them along with the width.
        if (done && (GetPaneFlags(index) & SBACF_AUTOSIZE)) {
            UINT id, style;
            int width;
            GetPaneInfo(index, id, style, width);
            SetPaneInfo(index, id, style, GetTextWidth(parts.first));
        }
        MoveTools();
        return done;
    }
    bool click = message == WM_LBUTTONDOWN || message == WM_LBUTTONDBLCLK || message == WM_RBUTTONDOWN ||
                 message == WM_RBUTTONDBLCLK || message == WM_MBUTTONDOWN || message == WM_MBUTTONDBLCLK;
    if (click) {
        int pane = PaneAt(CPoint(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)));
        UINT flags = GetPaneFlags(pane);
        bool dbl = message == WM_LBUTTONDBLCLK || message == WM_RBUTTONDBLCLK || message == WM_MBUTTONDBLCLK;
        // Relies on the numeric order of the mouse messages, left, then right, then middle.
        // WM_RBUTTONDOWN (0x204) is above WM_LBUTTONDBLCLK (0x203) but not above WM_RBUTTONDBLCLK
        // (0x206), so it counts as the right button.
        UINT button = message <= WM_LBUTTONDBLCLK ? SBACF_LEFTBUTTON
                      : message <= WM_RBUTTONDBLCLK ? SBACF_RIGHTBUTTON
                                                    : SBACF_MIDDLEBUTTON;
        // The pane must ask for notification, for this kind of click and for this button. The
        // parent then gets WM_COMMAND with the pane's id in the low word and the mouse message in
        // the high word, where a notification code normally stands.
        if (pane >= 0 && (flags & SBACF_NOTIFY) && (flags & (dbl ? SBACF_DOUBLECLICK : SBACF_SINGLECLICK)) &&
            (flags & button))
            if (CWnd *parent = GetParent())
                parent->SendMessage(WM_COMMAND, MAKEWPARAM(GetItemID(pane), message), 0);
    }
    return CStatusBar::WindowProc(message, wParam, lParam);
}

BOOL CStatusBarACT::PreTranslateMessage(MSG *msg)
{
    // The tooltip control has no input of its own here; it learns of mouse moves over the panes
    // from relayed messages.
    m_toolTip.RelayEvent(msg);
    return CStatusBar::PreTranslateMessage(msg);
}

void CStatusBarACT::OnSize(UINT type, int cx, int cy)
{
    // The base class lays out the panes first; the tool rectangles are then taken from the new
    // layout.
    CStatusBar::OnSize(type, cx, cy);
    MoveTools();
}

BOOL CStatusBarACT::OnSetCursor(CWnd *wnd, UINT hitTest, UINT message)
{
    if (hitTest == HTCLIENT) {
        // WM_SETCURSOR carries no position, so the pointer is looked up and converted to client
        // coordinates. A pane's own cursor wins over the hand flag, and TRUE keeps the default
        // handling from setting the arrow again.
        POINT p;
        GetCursorPos(&p);
        ScreenToClient(&p);
        int pane = PaneAt(CPoint(int(p.x), int(p.y)));
        if (pane >= 0 && std::size_t(pane) < m_cursors.size() && m_cursors[std::size_t(pane)]) {
            SetCursor(m_cursors[std::size_t(pane)]);
            return TRUE;
        }
        if (pane >= 0 && (GetPaneFlags(pane) & SBACF_HANDCURSOR)) {
            SetCursor(LoadCursor(nullptr, IDC_HAND));
            return TRUE;
        }
    }
    return CStatusBar::OnSetCursor(wnd, hitTest, message);
}

BOOL CQeltaStatusbar::Create(CWnd *parent, DWORD style, UINT id)
{
    static const STATUSBARACT_PANE panes[] = {
        {ID_PANE_COMPANY, nullptr, SBACF_AUTOSIZE, nullptr},   {ID_PANE_GPS, nullptr, SBACF_AUTOSIZE, nullptr},
        {ID_PANE_AZIMUTH, nullptr, SBACF_AUTOSIZE, nullptr},   {ID_PANE_ELEVATION, nullptr, SBACF_AUTOSIZE, nullptr},
        {ID_PANE_BANK, nullptr, SBACF_AUTOSIZE, nullptr},
    };
    if (!CStatusBarACT::Create(parent, style | CBRS_FLYBY, id) || !SetIndicators(panes, 5))
        return FALSE;
    UINT paneId, paneStyle;
    int width;
    // The width is read and handed back so that only the style changes. The first pane then
    // stretches over the free room, and it keeps doing so later, since the autosize step in
    // WindowProc reads the style back before setting a width.
    GetPaneInfo(0, paneId, paneStyle, width);
    SetPaneInfo(0, paneId, SBPS_STRETCH | SBPS_NOBORDERS, width);
    return TRUE;
}

LRESULT CQeltaStatusbar::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Relays from the window procedure as well, so tooltips also work for messages that come in
    // without passing PreTranslateMessage, as can happen when the message loop belongs to a host
    // program.
    MSG msg{m_hWnd, message, wParam, lParam, 0};
    m_toolTip.RelayEvent(&msg);
    return CStatusBarACT::WindowProc(message, wParam, lParam);
}

// --- The frame -----------------------------------------------------------------------------------------
IMPLEMENT_DYNCREATE(CObMainFrm, CFrameWnd)

int CObMainFrm::OnCreate(LPCREATESTRUCT create)
{
    // MFC creates the view inside this call, before the bars below. The view can therefore reach
    // the control bar while it has no slider, which SetRange and SetPos allow for. A failure of
    // any step returns -1, and the frame is not created.
    if (CFrameWnd::OnCreate(create) == -1)
        return -1;
    if (!m_wndMarkBar.CreateEx(this, TBSTYLE_FLAT | TBSTYLE_TOOLTIPS,
                               WS_CHILD | WS_VISIBLE | CBRS_TOP | CBRS_BORDER_BOTTOM, RECT{0, 0, 0, 0},
                               AFX_IDW_TOOLBAR) ||
        !m_wndMarkBar.LoadToolBar(IDR_MARKBAR))
        return -1;
    if (!m_wndControlBar.Create(this,
                                WS_CHILD | WS_VISIBLE | CBRS_TOP | CBRS_BORDER_BOTTOM | CBRS_BORDER_LEFT | CBRS_FLYBY |
                                    CBRS_TOOLTIPS | CBRS_SIZE_DYNAMIC,
                                AFX_IDW_TOOLBAR))
        return -1;
    if (!m_wndStatusBar.Create(this, WS_CHILD | WS_VISIBLE | CBRS_BOTTOM | CBRS_BORDER_TOP, AFX_IDW_STATUS_BAR))
        return -1;
    // Fits the bars and the view together once all of them exist.
    RecalcLayout();
    return 0;
}

void CObMainFrm::OnPaint()
{
    CFrameWnd::OnPaint();
    m_wndControlBar.Invalidate();
    m_wndStatusBar.Invalidate();
}

// --- The view ------------------------------------------------------------------------------------------
namespace {
// The current time in units of 100 ns, so one second is 10,000,000. It counts from the epoch of
// system_clock, not from the 1601 start of a FILETIME.
std::uint64_t SystemTime100ns()
{
    using namespace std::chrono;
    return std::uint64_t(duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100);
}
}  // namespace

// The time source for frame stepping, replaceable as a plain function pointer. The constructor
// already reads it for m_steps, so a replacement has to be in place before the view is made, or
// the two clocks mix.
std::uint64_t (*CObView::s_clock)() = &SystemTime100ns;

// The framework creates the view through this, without arguments. m_pControl therefore begins as
// null, and the event handlers test it before they fire anything.
IMPLEMENT_DYNCREATE(CObView, CView)

CObView::CObView()
    : m_pControl(nullptr), m_bGPSChanged(true), m_bAzimuthChanged(true), m_bElevationChanged(true),
      m_bRollChanged(true), m_nMaxFrame(0), m_hHandCursor(LoadCursor(nullptr, IDC_HAND)),
      m_hArrowCursor(LoadCursor(nullptr, IDC_ARROW)), m_window(*this), m_input(m_window, m_calls),
      m_steps(s_clock())
{
}

CObView::~CObView() = default;

// A client rectangle starts at 0,0, so its right and bottom edges are the width and height.
void CObView::Window::ClientSize(int *width, int *height) const
{
    RECT r;
    m_view.GetClientRect(&r);
    *width = int(r.right);
    *height = int(r.bottom);
}

int CObView::OnCreate(LPCREATESTRUCT create)
{
    if (CView::OnCreate(create) == -1)
        return -1;
    RECT r;
    GetClientRect(&r);
    if (!m_wndSkyglass.Create(this, r, kSkyglassChildId)) {
        AfxMessageBox("Failed to create display activex control, check to make sure the controls are registered.",
                      MB_OK);
        // Returning -1 makes the framework destroy the view, so a view that exists has had its
        // engine control.
        return -1;
    }
    // The commands, input handling and pane texts all use m_calls, so the engine answers them from
    // here on.
    m_calls.Attach(m_wndSkyglass.Dispatch());
    return 0;
}

void CObView::OnDestroy()
{
    // Detached before the window goes, because the pointer from Dispatch is kept alive by that
    // window. No engine call may follow.
    m_calls.Attach(nullptr);
    KillTimer(orbscope::kPressTimer);
    m_wndSkyglass.DestroyWindow();
    CView::OnDestroy();
}

void CObView::OnSize(UINT type, int cx, int cy)
{
    CView::OnSize(type, cx, cy);
    // The engine window fills the client area. A size of zero in either direction, as when
    // minimised, is passed over, and the engine window keeps its last size.
    if (m_wndSkyglass.IsWindowAlive() && cx && cy)
        m_wndSkyglass.MoveWindow(0, 0, cx, cy);
}

// Null when the view sits in some other kind of frame; callers have to test for it.
CQeltaToolbar *CObView::ControlBar() const
{
    auto *frame = dynamic_cast<CObMainFrm *>(GetParentFrame());
    return frame ? &frame->m_wndControlBar : nullptr;
}

void CObView::OpenFile(std::string const &path)
{
    if (!m_wndSkyglass.IsWindowAlive())
        return;
    // The highest frame number is kept because OnNewFrame needs it for every frame; the slider
    // gets the same range, 0 to that number.
    m_nMaxFrame = orbscope::OpenFile(m_calls, path);
    if (CQeltaToolbar *bar = ControlBar())
        bar->SetRange(0, m_nMaxFrame);
}

void CObView::OpenBroadcast(std::string const &channel)
{
    if (!m_wndSkyglass.IsWindowAlive())
        return;
    // The result decides how OnNewFrame treats the slider: 0 holds it at the start.
    m_nMaxFrame = orbscope::OpenBroadcast(m_calls, channel);
}

void CObView::ResetView() { orbscope::ResetView(m_calls); }

BOOL CObView::IsStepAllowed() { return m_steps.IsStepAllowed(s_clock()) ? TRUE : FALSE; }

// Runs for each frame the engine reports. The GPS pane is only marked here and read later by
// OnUpdateGps, so frames that come faster than the updates cost one read.
void CObView::OnNewFrame(LONG frame)
{
    m_bGPSChanged = true;
    CQeltaToolbar *bar = ControlBar();
    if (!bar)
        return;
    // Three cases: with no frames to move over, the slider rests at 0; during a drag the frame
    // goes to the drag logic and the thumb stays where the user holds it; otherwise the thumb
    // follows the engine.
    if (m_nMaxFrame == 0)
        bar->SetPos(0);
    else if (bar->IsTracking())
        bar->OnFrameReached(int(frame));
    else
        bar->SetPos(orbscope::SliderPosForNewFrame(m_calls, m_nMaxFrame));
    if (m_pControl)
        m_pControl->FireNewFrame(frame);
}

void CObView::OnViewChanged()
{
    // Marks the three direction panes as out of date; their update handlers fetch the new values
    // when they next run, however many changes came in between.
    m_bAzimuthChanged = m_bElevationChanged = m_bRollChanged = true;
    if (m_pControl)
        m_pControl->FireViewChanged();
}

void CObView::OnNewFile(std::string const &path)
{
    if (m_pControl)
        m_pControl->FireNewFile(path);
}

void CObView::OnKeyDown(UINT key, UINT repeat, UINT flags)
{
    // GetKeyState gives a negative value while the key is down, so the second argument says
    // whether Ctrl is held. It reflects the moment of this message, not the time at which it is
    // handled.
    m_input.OnKeyDown(key, GetKeyState(VK_CONTROL) < 0, flags);
    CView::OnKeyDown(key, repeat, flags);
}

// The mouse handlers, the wheel and the timer follow one pattern: m_input, which was built on
// m_window and m_calls, gets the event first, and the base class handles it afterwards.
void CObView::OnMouseMove(UINT flags, CPoint point)
{
    m_input.OnMouseMove(flags, int(point.x), int(point.y));
    CView::OnMouseMove(flags, point);
}

void CObView::OnLButtonDown(UINT flags, CPoint point)
{
    m_input.OnLButtonDown(flags, int(point.x), int(point.y));
    CView::OnLButtonDown(flags, point);
}

void CObView::OnLButtonUp(UINT flags, CPoint point)
{
    m_input.OnLButtonUp();
    CView::OnLButtonUp(flags, point);
}

void CObView::OnLButtonDblClk(UINT flags, CPoint point)
{
    m_input.OnLButtonDblClk(int(point.x), int(point.y));
    CView::OnLButtonDblClk(flags, point);
}

BOOL CObView::OnMouseWheel(UINT flags, short delta, CPoint point)
{
    m_input.OnMouseWheel(delta);
    return CView::OnMouseWheel(flags, delta, point);
}

void CObView::OnTimer(UINT_PTR id)
{
    // Each timer id is passed on. The press timer among them is stopped in OnDestroy, so it does
    // not fire into a view whose engine is gone.
    m_input.OnTimer(UINT(id));
    CView::OnTimer(id);
}

// Also called by OnUpdateRepeat for a held button, not just for a click; the step state and the
// current time go along with each call.
void CObView::Command(UINT id) { orbscope::RunViewCommand(id, m_calls, m_steps, s_clock()); }

// The checks of these three buttons come from the engine each time and not from the last click, so
// they are also right after a script or the engine itself has changed the playing state.
void CObView::OnUpdateStop(CCmdUI *ui) { ui->SetCheck(orbscope::PlayCommandChecks(m_calls).stop); }
void CObView::OnUpdatePlay(CCmdUI *ui) { ui->SetCheck(orbscope::PlayCommandChecks(m_calls).forward); }
void CObView::OnUpdateReverse(CCmdUI *ui) { ui->SetCheck(orbscope::PlayCommandChecks(m_calls).reverse); }

// Zoom and frame-step buttons repeat while held: each tick runs the command once more.
void CObView::OnUpdateRepeat(CCmdUI *ui)
{
    CQeltaToolbar *bar = ControlBar();
    // The index is -1 without a bar or when the bar lacks the command; the style is then not asked
    // for, and nothing repeats.
    int index = bar ? bar->CommandToIndex(ui->m_nID) : -1;
    if (index >= 0 && (bar->GetButtonStyle(index) & TBBS_PRESSED))
        Command(ui->m_nID);
}

void CObView::OnUpdateGps(CCmdUI *ui)
{
    if (!m_bGPSChanged)
        return;
    // Cleared before the text is fetched, so an event that comes in during the calls to the engine
    // marks the pane again and is not lost.
    m_bGPSChanged = false;
    // The text reaches the status bar as SB_SETTEXT, where CStatusBarACT::WindowProc splits off a
    // tooltip and fits the pane's width.
    ui->SetText(orbscope::GpsPaneText(m_calls).c_str());
}

// This pane, elevation and roll each have a flag of their own, although OnViewChanged sets them
// together: every handler runs separately, and a shared flag would be cleared by the first and
// leave the other two stale.
void CObView::OnUpdateAzimuth(CCmdUI *ui)
{
    if (!m_bAzimuthChanged)
        return;
    m_bAzimuthChanged = false;
    ui->SetText(orbscope::ViewPaneText(orbscope::eAzimuthPane, m_calls).c_str());
}

void CObView::OnUpdateElevation(CCmdUI *ui)
{
    if (!m_bElevationChanged)
        return;
    m_bElevationChanged = false;
    ui->SetText(orbscope::ViewPaneText(orbscope::eElevationPane, m_calls).c_str());
}

void CObView::OnUpdateRoll(CCmdUI *ui)
{
    if (!m_bRollChanged)
        return;
    m_bRollChanged = false;
    ui->SetText(orbscope::ViewPaneText(orbscope::eRollPane, m_calls).c_str());
}

const AFX_CMDMAP *CObView::GetCommandMap() const
{
    // Commands that are both run and updated, such as ID_MOVIE_STOP, have two entries; the status
    // panes have just an update entry. The entry of zeros ends the table, and new ones belong
    // before it.
    static const AFX_CMDMAP_ENTRY entries[] = {
        AfxOnCommand(ID_VIEW_ZOOMOUT, &CObView::OnZoomOut),
        AfxOnCommand(ID_VIEW_ZOOMIN, &CObView::OnZoomIn),
        AfxOnCommand(ID_VIEW_RESET, &CObView::OnReset),
        AfxOnCommand(ID_MOVIE_STOP, &CObView::OnStop),
        AfxOnCommand(ID_MOVIE_PLAY, &CObView::OnPlay),
        AfxOnCommand(ID_MOVIE_REVERSE, &CObView::OnReverse),
        AfxOnCommand(ID_MOVIE_FIRST, &CObView::OnFirst),
        AfxOnCommand(ID_MOVIE_LAST, &CObView::OnLast),
        AfxOnCommand(ID_MOVIE_BACK, &CObView::OnBack),
        AfxOnCommand(ID_MOVIE_FORWARD, &CObView::OnForward),
        AfxOnCommand(ID_MARK_NEXT, &CObView::OnMarkNext),
        AfxOnCommand(ID_MARK_PREVIOUS, &CObView::OnMarkPrevious),
        AfxOnCommand(ID_AUDIO_NEXT, &CObView::OnAudioNext),
        AfxOnCommand(ID_AUDIO_PREVIOUS, &CObView::OnAudioPrevious),
        AfxOnUpdateCommand(ID_MOVIE_STOP, &CObView::OnUpdateStop),
        AfxOnUpdateCommand(ID_MOVIE_PLAY, &CObView::OnUpdatePlay),
        AfxOnUpdateCommand(ID_MOVIE_REVERSE, &CObView::OnUpdateReverse),
        AfxOnUpdateCommand(ID_VIEW_ZOOMIN, &CObView::OnUpdateRepeat),
        AfxOnUpdateCommand(ID_VIEW_ZOOMOUT, &CObView::OnUpdateRepeat),
        AfxOnUpdateCommand(ID_MOVIE_FORWARD, &CObView::OnUpdateRepeat),
        AfxOnUpdateCommand(ID_MOVIE_BACK, &CObView::OnUpdateRepeat),
        AfxOnUpdateCommand(ID_PANE_GPS, &CObView::OnUpdateGps),
        AfxOnUpdateCommand(ID_PANE_AZIMUTH, &CObView::OnUpdateAzimuth),
        AfxOnUpdateCommand(ID_PANE_ELEVATION, &CObView::OnUpdateElevation),
        AfxOnUpdateCommand(ID_PANE_BANK, &CObView::OnUpdateRoll),
        {0, 0, nullptr, nullptr},
    };
    // Links to the base class's map, so that commands not listed here are still looked up there.
    static const AFX_CMDMAP map = {CView::GetCommandMap(), entries};
    return &map;
}

namespace {

// Takes an event's first argument as a number, converting if needed: the string "12" gives 12. A
// missing or unconvertible argument gives 0, which the caller cannot tell from frame 0.
LONG I4Of(VARIANT const *args, UINT count)
{
    VARIANT v;
    VariantInit(&v);
    if (count < 1 || FAILED(VariantChangeType(&v, &args[0], 0, VT_I4)))
        return 0;
    return v.lVal;
}

// The same for text. The conversion works on a copy that belongs to this function, hence the
// VariantClear, and the event's own argument stays untouched. A null string counts as empty.
std::string TextOf(VARIANT const *args, UINT count)
{
    VARIANT v;
    VariantInit(&v);
    if (count < 1 || FAILED(VariantChangeType(&v, &args[0], 0, VT_BSTR)))
        return std::string();
    std::string text = v.bstrVal ? std::string(v.bstrVal, SysStringLen(v.bstrVal)) : "";
    VariantClear(&v);
    return text;
}

}  // namespace

// Connects the events of the hosted engine to the view by child id and dispatch id. The lambdas
// capture nothing, so they serve as plain function pointers, and the cast holds because this map
// is given out by a CObView. The handlers then fire the matching event of the outer control, which
// is how a frame or view change travels on to the host.
const AFX_EVENTSINKMAP_ENTRY *CObView::GetEventSinkMap() const
{
    static const AFX_EVENTSINKMAP_ENTRY entries[] = {
        {kSkyglassChildId, dispidOrbOnNewFrame,
         [](CCmdTarget *self, VARIANT const *a, UINT n) { static_cast<CObView *>(self)->OnNewFrame(I4Of(a, n)); }},
        {kSkyglassChildId, dispidOrbOnViewChanged,
         [](CCmdTarget *self, VARIANT const *, UINT) { static_cast<CObView *>(self)->OnViewChanged(); }},
        {kSkyglassChildId, dispidOrbOnNewFile,
         [](CCmdTarget *self, VARIANT const *a, UINT n) { static_cast<CObView *>(self)->OnNewFile(TextOf(a, n)); }},
        {0, 0, nullptr},
    };
    return entries;
}
