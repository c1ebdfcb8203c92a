#pragma once
// The spherical display control's inner world: the frame with its two tool bars (the frame
// slider on the control bar) and its status bar, and the one view, which hosts the engine control
// and turns the user's input into its automation calls. The decisions live in OrbscopeLogic.
#include "controls/spherical/OrbscopeLogic.h"
#include "platform/mfc/AfxBars.h"
#include "platform/mfc/AfxFrame.h"

#include <cstdint>
#include <string>

class COrbscopeCtrl;

// Command ids of the tool bars and ids of the status panes and resources.
enum ObCommand : UINT {
    ID_VIEW_ZOOMOUT = 32779, ID_VIEW_ZOOMIN = 32780, ID_VIEW_RESET = 32781, ID_MOVIE_STOP = 32783,
    ID_MOVIE_FIRST = 32793, ID_MOVIE_LAST = 32794, ID_MOVIE_BACK = 32796, ID_MOVIE_FORWARD = 32797,
    ID_MOVIE_PLAY = 32798, ID_MOVIE_REVERSE = 32799, ID_FRAME_SLIDER = 32800, ID_MARK_NEXT = 32807,
    ID_MARK_PREVIOUS = 32808, ID_AUDIO_PREVIOUS = 32811, ID_AUDIO_NEXT = 32812,
};
enum ObPane : UINT { ID_PANE_BANK = 107, ID_PANE_AZIMUTH = 106, ID_PANE_ELEVATION = 105, ID_PANE_GPS = 108,
                     ID_PANE_COMPANY = 109 };
constexpr UINT IDB_CONTROLBAR = 220;
constexpr UINT IDR_MARKBAR = 228;
constexpr UINT kSkyglassChildId = 204;
constexpr UINT kIdleUpdateTimer = 867;   // the timer's id is the idle-update message's value

// The window of the hosted engine control: every call by DISPID; a failed call raises
// COleDispatchException.
class CSkyglassWrapper : public CWnd
{
public:
    BOOL Create(CWnd *parent, RECT const &rect, UINT id);
    IDispatch *Dispatch() const;
    orbscope::SkyglassCalls Calls() const { return orbscope::SkyglassCalls(IsWindowAlive() ? Dispatch() : nullptr); }

    std::string GetRenderType() const;
    std::string GetVersion() const;
    LONG GetFrameNumber() const;
    void SetFrameNumber(LONG frame);
    void SetFile(std::string const &file);
    void SetBroadcastChannel(std::string const &channel);
    void SetCurrentDirectory(std::string const &directory);
    void ViewUp();
    void ViewDown();
    void ViewLeft();
    void ViewRight();
    void ViewRollLeft();
    void ViewRollRight();
    void ToggleDebugOverlay();
};

class CObDoc : public CDocument
{
    DECLARE_DYNCREATE(CObDoc)
};

class CObView;

// The frame slider: remembers where the last press fell on the channel.
class CQeltaFrameSlider : public CSliderCtrl
{
public:
    void OnLButtonDown(UINT flags, CPoint point) override;
    int m_nClickPos = 0;
};

// The control tool bar: zoom, reset, play, stop, frame steps and the slider with its drag logic.
class CQeltaToolbar : public CToolBar
{
public:
    BOOL Create(CWnd *parent, DWORD style, UINT id);
    void SetRange(int min, int max);
    void SetPos(int pos);
    // A new frame during a drag (from the view): the next seek may go.
    void OnFrameReached(int frame);
    BOOL IsTracking() const { return m_drag.m_bTracking ? TRUE : FALSE; }

    CQeltaFrameSlider m_wndSlider;
    orbscope::FrameDrag m_drag;   // m_bTracking, m_bSeekReady, m_bRunBeforeDrag, m_nReachedFrame, m_nDragTarget

protected:
    void OnSize(UINT type, int cx, int cy) override;
    void OnHScroll(UINT code, UINT pos, CWnd *scrollBar) override;
};

// Pane flags of CStatusBarACT.
constexpr UINT SBACF_AUTOSIZE = 0x0001u;
constexpr UINT SBACF_NOTIFY = 0x0002u;
constexpr UINT SBACF_HANDCURSOR = 0x0004u;
constexpr UINT SBACF_DOUBLECLICK = 0x0100u;
constexpr UINT SBACF_SINGLECLICK = 0x0200u;
constexpr UINT SBACF_LEFTBUTTON = 0x1000u;
constexpr UINT SBACF_RIGHTBUTTON = 0x2000u;
constexpr UINT SBACF_MIDDLEBUTTON = 0x4000u;

struct STATUSBARACT_PANE
{
    UINT id;
    const char *tooltip;   // null for none
    UINT flags;
    const char *cursor;    // a cursor by name, null for none
};

// A status bar with per-pane tooltips (the part of a pane text after its line feed), widths that
// follow the text, click commands and cursors.
class CStatusBarACT : public CStatusBar
{
public:
    BOOL Create(CWnd *parent, DWORD style, UINT id);
    BOOL SetIndicators(STATUSBARACT_PANE const *panes, int count);
    using CStatusBar::SetIndicators;
    UINT GetPaneFlags(int index) const;
    void SetPaneFlags(int index, UINT flags);
    // The pane's tooltip; a null or empty text removes it.
    void SetPaneTooltip(int index, LPCSTR text);
    std::string GetPaneTooltip(int index) const;
    CToolTipCtrl &ToolTip() { return m_toolTip; }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL PreTranslateMessage(MSG *msg) override;

protected:
    void OnSize(UINT type, int cx, int cy) override;
    BOOL OnSetCursor(CWnd *wnd, UINT hitTest, UINT message) override;
    void MoveTools();
    int PaneAt(CPoint point) const;

    CToolTipCtrl m_toolTip;
    std::vector<UINT> m_flags;
    std::vector<HCURSOR> m_cursors;
};

class CQeltaStatusbar : public CStatusBarACT
{
public:
    BOOL Create(CWnd *parent, DWORD style, UINT id);
    // Every message is first relayed to the tooltip with the pointer's position.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
};

class CObMainFrm : public CFrameWnd
{
    DECLARE_DYNCREATE(CObMainFrm)
public:
    CToolBar m_wndMarkBar;
    CQeltaToolbar m_wndControlBar;
    CQeltaStatusbar m_wndStatusBar;

protected:
    int OnCreate(LPCREATESTRUCT create) override;
    void OnPaint() override;
};

// The one view: hosts the engine control over its client area, turns input into its calls, runs
// the tool-bar commands and pane updates, and re-fires its events through the control.
class CObView : public CView
{
    DECLARE_DYNCREATE(CObView)
public:
    CObView();
    ~CObView() override;

    void OpenFile(std::string const &path);
    void OpenBroadcast(std::string const &channel);
    void ResetView();
    BOOL IsStepAllowed();

    CSkyglassWrapper m_wndSkyglass;
    COrbscopeCtrl *m_pControl;
    bool m_bGPSChanged;
    bool m_bAzimuthChanged;
    bool m_bElevationChanged;
    bool m_bRollChanged;
    int m_nMaxFrame;
    HCURSOR m_hHandCursor;
    HCURSOR m_hArrowCursor;
    // The clock of the step rule, in 100 ns units (tests set it).
    static std::uint64_t (*s_clock)();

    // Events of the hosted control.
    void OnNewFrame(LONG frame);
    void OnViewChanged();
    void OnNewFile(std::string const &path);

    const AFX_CMDMAP *GetCommandMap() const override;
    const AFX_EVENTSINKMAP_ENTRY *GetEventSinkMap() const override;
    int CursorState() const { return m_input.CursorState(); }

protected:
    int OnCreate(LPCREATESTRUCT create) override;
    void OnDestroy() override;
    void OnSize(UINT type, int cx, int cy) override;
    void OnKeyDown(UINT key, UINT repeat, UINT flags) override;
    void OnMouseMove(UINT flags, CPoint point) override;
    void OnLButtonDown(UINT flags, CPoint point) override;
    void OnLButtonUp(UINT flags, CPoint point) override;
    void OnLButtonDblClk(UINT flags, CPoint point) override;
    BOOL OnMouseWheel(UINT flags, short delta, CPoint point) override;
    void OnTimer(UINT_PTR id) override;

private:
    class Window : public orbscope::ViewWindow
    {
    public:
        explicit Window(CObView &view) : m_view(view) {}
        void SetTimer(UINT id, UINT ms) override { m_view.SetTimer(id, ms); }
        void KillTimer(UINT id) override { m_view.KillTimer(id); }
        void SetCapture() override { m_view.SetCapture(); }
        void ReleaseCapture() override { ::ReleaseCapture(); }
        void ShowHandCursor(bool hand) override { ::SetCursor(hand ? m_view.m_hHandCursor : m_view.m_hArrowCursor); }
        void ClientSize(int *width, int *height) const override;

    private:
        CObView &m_view;
    };

    CQeltaToolbar *ControlBar() const;
    void Command(UINT id);
    void OnZoomOut() { Command(ID_VIEW_ZOOMOUT); }
    void OnZoomIn() { Command(ID_VIEW_ZOOMIN); }
    void OnReset() { Command(ID_VIEW_RESET); }
    void OnStop() { Command(ID_MOVIE_STOP); }
    void OnPlay() { Command(ID_MOVIE_PLAY); }
    void OnReverse() { Command(ID_MOVIE_REVERSE); }
    void OnFirst() { Command(ID_MOVIE_FIRST); }
    void OnLast() { Command(ID_MOVIE_LAST); }
    void OnBack() { Command(ID_MOVIE_BACK); }
    void OnForward() { Command(ID_MOVIE_FORWARD); }
    void OnMarkNext() { Command(ID_MARK_NEXT); }
    void OnMarkPrevious() { Command(ID_MARK_PREVIOUS); }
    void OnAudioNext() { Command(ID_AUDIO_NEXT); }
    void OnAudioPrevious() { Command(ID_AUDIO_PREVIOUS); }
    void OnUpdateStop(CCmdUI *ui);
    void OnUpdatePlay(CCmdUI *ui);
    void OnUpdateReverse(CCmdUI *ui);
    void OnUpdateRepeat(CCmdUI *ui);
    void OnUpdateGps(CCmdUI *ui);
    void OnUpdateAzimuth(CCmdUI *ui);
    void OnUpdateElevation(CCmdUI *ui);
    void OnUpdateRoll(CCmdUI *ui);

    orbscope::SkyglassCalls m_calls;
    Window m_window;
    orbscope::ViewInput m_input;
    orbscope::StepGate m_steps;
};
