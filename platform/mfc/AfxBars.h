#pragma once
// Control bars of a frame (tool bars and status bars, laid out by CFrameWnd::RecalcLayout and
// updated by WM_IDLEUPDATECMDUI), the track-bar control and the tooltip control, drawn with Qt
// inside the library.
#include "platform/mfc/AfxFrame.h"

#include <memory>
#include <string>
#include <vector>

// Bar styles.
constexpr DWORD CBRS_ALIGN_LEFT = 0x1000u;
constexpr DWORD CBRS_ALIGN_TOP = 0x2000u;
constexpr DWORD CBRS_ALIGN_RIGHT = 0x4000u;
constexpr DWORD CBRS_ALIGN_BOTTOM = 0x8000u;
constexpr DWORD CBRS_ALIGN_ANY = 0xF000u;
constexpr DWORD CBRS_TOP = CBRS_ALIGN_TOP;
constexpr DWORD CBRS_BOTTOM = CBRS_ALIGN_BOTTOM;
constexpr DWORD CBRS_BORDER_LEFT = 0x0100u;
constexpr DWORD CBRS_BORDER_TOP = 0x0200u;
constexpr DWORD CBRS_BORDER_RIGHT = 0x0400u;
constexpr DWORD CBRS_BORDER_BOTTOM = 0x0800u;
constexpr DWORD CBRS_TOOLTIPS = 0x0010u;
constexpr DWORD CBRS_FLYBY = 0x0020u;
constexpr DWORD CBRS_SIZE_DYNAMIC = 0x0040u;
constexpr DWORD CBRS_GRIPPER = 0x00400000u;
// Tool-bar control styles.
constexpr DWORD TBSTYLE_TOOLTIPS = 0x0100u;
constexpr DWORD TBSTYLE_FLAT = 0x0800u;
// Button styles and states.
constexpr UINT TBBS_BUTTON = 0x0000u;
constexpr UINT TBBS_SEPARATOR = 0x0001u;
constexpr UINT TBBS_CHECKBOX = 0x0002u;
constexpr UINT TBBS_GROUP = 0x0004u;
constexpr UINT TBBS_CHECKGROUP = TBBS_GROUP | TBBS_CHECKBOX;
constexpr UINT TBBS_CHECKED = 0x0100u;
constexpr UINT TBBS_PRESSED = 0x0200u;
constexpr UINT TBBS_DISABLED = 0x0400u;
constexpr UINT TBBS_INDETERMINATE = 0x0800u;
constexpr UINT ID_SEPARATOR = 0;
// Status-pane styles.
constexpr UINT SBPS_NORMAL = 0x0000u;
constexpr UINT SBPS_NOBORDERS = 0x0100u;
constexpr UINT SBPS_POPOUT = 0x0200u;
constexpr UINT SBPS_DISABLED = 0x04000000u;
constexpr UINT SBPS_STRETCH = 0x08000000u;
// The status bar's set-text message: wParam the pane index, lParam the text.
constexpr UINT SB_SETTEXT = WM_USER + 1;
// Track-bar styles and the scroll codes it sends its parent in WM_HSCROLL.
constexpr DWORD TBS_HORZ = 0x0000u;
constexpr DWORD TBS_AUTOTICKS = 0x0001u;
constexpr DWORD TBS_NOTICKS = 0x0010u;
constexpr DWORD TBS_TOOLTIPS = 0x0100u;
constexpr UINT TB_LINEUP = 0;
constexpr UINT TB_LINEDOWN = 1;
constexpr UINT TB_PAGEUP = 2;
constexpr UINT TB_PAGEDOWN = 3;
constexpr UINT TB_THUMBPOSITION = 4;
constexpr UINT TB_THUMBTRACK = 5;
constexpr UINT TB_TOP = 6;
constexpr UINT TB_BOTTOM = 7;
constexpr UINT TB_ENDTRACK = 8;

class CControlBar : public CWnd
{
    DECLARE_DYNAMIC(CControlBar)
public:
    CControlBar();
    DWORD GetBarStyle() const { return m_dwStyle; }
    // The bar's own visibility (whether or not its frame shows).
    BOOL IsVisible() const;
    void SetBarStyle(DWORD style) { m_dwStyle = style; }
    // The bar's size along its edge (stretched: the given length).
    virtual SIZE CalcFixedLayout(BOOL stretch, BOOL horizontal);
    // The states of the bar's items, asked of the target's update handlers.
    virtual void OnUpdateCmdUI(CFrameWnd *target, BOOL disableIfNoHandler) = 0;
    CFrameWnd *GetParentFrame() const;
    void EnableDocking(DWORD) {}   // bars are not dockable here
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

protected:
    DWORD m_dwStyle;
    HINSTANCE m_hResource;   // the module of its texts and images (the resource module at creation)
};

class CToolBar : public CControlBar
{
    DECLARE_DYNAMIC(CToolBar)
public:
    CToolBar();
    ~CToolBar() override;
    BOOL Create(CWnd *parent, DWORD style = WS_CHILD | WS_VISIBLE | CBRS_TOP, UINT id = AFX_IDW_TOOLBAR);
    BOOL CreateEx(CWnd *parent, DWORD ctrlStyle = TBSTYLE_FLAT, DWORD style = WS_CHILD | WS_VISIBLE | CBRS_TOP,
                  RECT const &borders = RECT{0, 0, 0, 0}, UINT id = AFX_IDW_TOOLBAR);
    // The buttons and images of the tool-bar resource (and its bitmap of the same id).
    BOOL LoadToolBar(UINT id);
    // The images, image size as set by SetSizes (16 x 15 by default).
    BOOL LoadBitmap(UINT id);
    void SetSizes(SIZE button, SIZE image);
    // ID_SEPARATOR makes a separator; buttons take the images in order.
    BOOL SetButtons(const UINT *ids, int count);
    int GetCount() const;
    int CommandToIndex(UINT id) const;
    UINT GetItemID(int index) const;
    void GetItemRect(int index, RECT *rect) const;
    UINT GetButtonStyle(int index) const;   // with TBBS_PRESSED while the button is held
    void SetButtonStyle(int index, UINT style);
    // A separator's image is its width.
    void GetButtonInfo(int index, UINT &id, UINT &style, int &image) const;
    void SetButtonInfo(int index, UINT id, UINT style, int image);
    // The command texts' tooltip part shows over a button; with CBRS_FLYBY the prompt part goes
    // to the frame's message pane while the pointer is over it.
    SIZE CalcFixedLayout(BOOL stretch, BOOL horizontal) override;
    void OnUpdateCmdUI(CFrameWnd *target, BOOL disableIfNoHandler) override;
    // A click of the button as the user makes it (tests and keyboard use).
    void PressButton(int index);

    struct Impl;

protected:
    int OnCreate(LPCREATESTRUCT create) override;
    void OnSize(UINT type, int cx, int cy) override;

private:
    void Layout();
    std::unique_ptr<Impl> m_bar;
};

class CStatusBar : public CControlBar
{
    DECLARE_DYNAMIC(CStatusBar)
public:
    CStatusBar();
    ~CStatusBar() override;
    BOOL Create(CWnd *parent, DWORD style = WS_CHILD | WS_VISIBLE | CBRS_BOTTOM, UINT id = AFX_IDW_STATUS_BAR);
    // The panes by id, each with the string of its id as text (ID_SEPARATOR: empty).
    virtual BOOL SetIndicators(const UINT *ids, int count);
    int GetCount() const;
    int CommandToIndex(UINT id) const;
    UINT GetItemID(int index) const;
    void GetItemRect(int index, RECT *rect) const;
    void GetPaneInfo(int index, UINT &id, UINT &style, int &width) const;
    void SetPaneInfo(int index, UINT id, UINT style, int width);
    UINT GetPaneStyle(int index) const;
    void SetPaneStyle(int index, UINT style);
    // Through SB_SETTEXT; FALSE for an index outside the panes.
    BOOL SetPaneText(int index, LPCSTR text, BOOL update = TRUE);
    std::string GetPaneText(int index) const;
    // The width of the text in the bar's font, as one line.
    int GetTextWidth(std::string const &text) const;
    SIZE CalcFixedLayout(BOOL stretch, BOOL horizontal) override;
    void OnUpdateCmdUI(CFrameWnd *target, BOOL disableIfNoHandler) override;

    struct Impl;

protected:
    int OnCreate(LPCREATESTRUCT create) override;
    void OnSize(UINT type, int cx, int cy) override;
    void OnPaint() override;
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void Layout();

private:
    std::unique_ptr<Impl> m_panes;
};

class CSliderCtrl : public CWnd
{
    DECLARE_DYNAMIC(CSliderCtrl)
public:
    CSliderCtrl();
    BOOL Create(DWORD style, RECT const &rect, CWnd *parent, UINT id);
    void SetRange(int min, int max, BOOL redraw = FALSE);
    void GetRange(int &min, int &max) const;
    int GetRangeMin() const { return m_nMin; }
    int GetRangeMax() const { return m_nMax; }
    void SetPos(int pos);
    int GetPos() const { return m_nPos; }
    void SetTicFreq(int frequency) { m_nTicFreq = frequency; }
    int GetTicFreq() const { return m_nTicFreq; }
    int SetPageSize(int size);
    int GetPageSize() const { return m_nPage; }
    int SetLineSize(int size);
    int GetLineSize() const { return m_nLine; }
    void GetChannelRect(RECT *rect) const;
    void GetThumbRect(RECT *rect) const;
    // The default handling of the track bar: a press on the thumb drags it (TB_THUMBTRACK while
    // moving, TB_THUMBPOSITION and TB_ENDTRACK on release), beside it pages (TB_PAGEUP or
    // TB_PAGEDOWN, TB_ENDTRACK on release); keys step, page and jump to the ends.
    void OnLButtonDown(UINT flags, CPoint point) override;
    void OnMouseMove(UINT flags, CPoint point) override;
    void OnLButtonUp(UINT flags, CPoint point) override;
    void OnKeyDown(UINT key, UINT repeat, UINT flags) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

protected:
    void OnPaint() override;

private:
    void Notify(UINT code);
    int PosAt(int x) const;
    DWORD m_dwStyle;
    int m_nMin, m_nMax, m_nPos, m_nTicFreq, m_nPage, m_nLine;
    bool m_bDragging;
    bool m_bPaging;
    int m_nDragOffset;
};

// Tools over rectangles of a window, each with its text (several lines allowed); the text of the
// tool under the pointer shows when the window asks for a tooltip.
class CToolTipCtrl
{
public:
    CToolTipCtrl();
    ~CToolTipCtrl();
    CToolTipCtrl(CToolTipCtrl const &) = delete;
    CToolTipCtrl &operator=(CToolTipCtrl const &) = delete;
    BOOL Create(CWnd *parent, DWORD style = 0);
    BOOL AddTool(CWnd *wnd, LPCSTR text, LPCRECT rect = nullptr, UINT_PTR id = 0);
    void DelTool(CWnd *wnd, UINT_PTR id = 0);
    void UpdateTipText(LPCSTR text, CWnd *wnd, UINT_PTR id = 0);
    void SetToolRect(CWnd *wnd, UINT_PTR id, LPCRECT rect);
    // False for a tool that does not exist.
    bool GetToolText(CWnd *wnd, UINT_PTR id, std::string *text) const;
    bool GetToolRect(CWnd *wnd, UINT_PTR id, RECT *rect) const;
    int GetToolCount() const;
    int SetMaxTipWidth(int width);
    // The message that reached the window, with the pointer's position (the count of relayed
    // messages is kept for tests).
    void RelayEvent(MSG *msg);
    std::size_t RelayedCount() const { return m_relayed; }
    // The text of the tool of wnd under the point (wnd's client coordinates).
    bool TextAt(CWnd *wnd, int x, int y, std::string *text) const;
    BOOL IsCreated() const { return m_parent != nullptr; }

private:
    struct Tool
    {
        CWnd *wnd;
        UINT_PTR id;
        std::string text;
        RECT rect;
    };
    std::vector<Tool> m_tools;
    CWnd *m_parent;
    int m_maxWidth;
    std::size_t m_relayed;
};
