#pragma once
// The application framework as the controls call it, over Qt 6 widgets (which stay inside this
// library): windows with message tables, messages posted from any thread and handled on the
// user-interface thread in posting order, the control class with its dispatch and event
// tables, property exchange, the site of CWnd::CreateControl, message boxes, and resources
// registered by module. One shared library, so that a process has one user-interface queue and
// one module state.
//
// The user-interface thread is the one that first makes a window (or calls AfxWinInit).
#include "platform/com/Com.h"
#include "platform/win32/MessageBox.h"
#include "platform/win32/ThreadMessages.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef std::uintptr_t WPARAM;
typedef std::intptr_t LPARAM;
typedef std::intptr_t LRESULT;
typedef void *HINSTANCE;
typedef std::uintptr_t UINT_PTR;

struct RECT
{
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
typedef const RECT *LPCRECT;
typedef RECT *LPRECT;

struct POINT
{
    LONG x;
    LONG y;
};

struct SIZE
{
    LONG cx;
    LONG cy;
};

class CPoint : public POINT
{
public:
    CPoint() : POINT{0, 0} {}
    CPoint(int x, int y) : POINT{x, y} {}
    bool operator==(CPoint const &o) const { return x == o.x && y == o.y; }
    bool operator!=(CPoint const &o) const { return !(*this == o); }
};

class CRect : public RECT
{
public:
    CRect() : RECT{0, 0, 0, 0} {}
    CRect(int l, int t, int r, int b) : RECT{l, t, r, b} {}
    CRect(RECT const &r) : RECT(r) {}
    int Width() const { return int(right - left); }
    int Height() const { return int(bottom - top); }
    bool PtInRect(POINT p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
    bool IsRectEmpty() const { return right <= left || bottom <= top; }
    bool operator==(RECT const &o) const
    {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }
};

// The window placement record: 44 bytes as stored (seven 32-bit fields and a rectangle).
struct WINDOWPLACEMENT
{
    UINT length;
    UINT flags;
    UINT showCmd;
    POINT ptMinPosition;
    POINT ptMaxPosition;
    RECT rcNormalPosition;
};
constexpr UINT SW_HIDE = 0;
constexpr UINT SW_SHOWNORMAL = 1;
constexpr UINT SW_SHOWMINIMIZED = 2;
constexpr UINT SW_SHOWMAXIMIZED = 3;
constexpr UINT SW_SHOW = 5;
constexpr UINT SW_RESTORE = 9;

struct CREATESTRUCT
{
    HWND hwndParent;
    int cx;
    int cy;
    int x;
    int y;
    DWORD style;
    void *lpCreateParams;   // the creation context of frames and views (null otherwise)
};
typedef CREATESTRUCT *LPCREATESTRUCT;

constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_SETCURSOR = 0x0020;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_HSCROLL = 0x0114;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
constexpr UINT WM_MBUTTONDOWN = 0x0207;
constexpr UINT WM_MBUTTONUP = 0x0208;
constexpr UINT WM_MBUTTONDBLCLK = 0x0209;
constexpr UINT WM_MOUSEWHEEL = 0x020A;
// The framework's idle update of command states (bars, panes, menus).
constexpr UINT WM_IDLEUPDATECMDUI = 0x0363;
constexpr UINT HTCLIENT = 1;
constexpr UINT WM_USER = 0x0400;
constexpr UINT SIZE_RESTORED = 0;
constexpr DWORD WS_CHILD = 0x40000000u;
constexpr DWORD WS_VISIBLE = 0x10000000u;
constexpr DWORD WS_DISABLED = 0x08000000u;

inline LPARAM MAKELPARAM(unsigned low, unsigned high)
{
    return static_cast<LPARAM>((low & 0xFFFFu) | ((high & 0xFFFFu) << 16));
}
inline unsigned LOWORD(LPARAM v) { return static_cast<unsigned>(v) & 0xFFFFu; }
inline unsigned HIWORD(LPARAM v) { return (static_cast<unsigned>(v) >> 16) & 0xFFFFu; }
inline WPARAM MAKEWPARAM(unsigned low, unsigned high) { return static_cast<WPARAM>(MAKELPARAM(low, high)) & 0xFFFFFFFFu; }
// The signed coordinates of a mouse message's lParam.
inline int GET_X_LPARAM(LPARAM v) { return static_cast<std::int16_t>(LOWORD(v)); }
inline int GET_Y_LPARAM(LPARAM v) { return static_cast<std::int16_t>(HIWORD(v)); }
inline int GET_WHEEL_DELTA_WPARAM(WPARAM v) { return static_cast<std::int16_t>(HIWORD(static_cast<LPARAM>(v))); }

// Makes the application object on the calling thread, which becomes the user-interface
// thread (once per process; later calls do nothing). Without a display the windows are
// Qt's off-screen ones (QT_QPA_PLATFORM).
void AfxWinInit();
bool AfxIsUIThread();
// Handles the pending messages and events for at most ms milliseconds, or until done answers
// true; the answer of done at the end.
bool AfxPumpMessages(unsigned ms, std::function<bool()> const &done = std::function<bool()>());

// The message box of the framework (through MessageBoxA, so a test's handler answers it).
int AfxMessageBox(LPCSTR text, UINT type = MB_OK);

class CWnd;
// The window that has the mouse captured (null for none), and its release.
CWnd *GetCapture();
BOOL ReleaseCapture();
// The key's state during the message being handled: the high bit set while held (VK_SHIFT,
// VK_CONTROL, VK_MENU).
short GetKeyState(int virtualKey);
constexpr int VK_SHIFT = 0x10;
constexpr int VK_CONTROL = 0x11;
constexpr int VK_MENU = 0x12;
// The pointer's position on the screen.
BOOL GetCursorPos(POINT *point);

// Cursors: the system's by id (LoadCursor(nullptr, IDC_...)); SetCursor shows one over the
// window that handles the current mouse message (or holds the capture) and answers the previous.
typedef const struct AfxCursor *HCURSOR;
extern const char *const IDC_ARROW;
extern const char *const IDC_HAND;
extern const char *const IDC_WAIT;
extern const char *const IDC_CROSS;
HCURSOR LoadCursor(HINSTANCE module, const char *name);
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();

// The main window of a module (the program's own, or a plug-in's: each plug-in module has its own
// document templates and so its own main window); null for none.
HINSTANCE AfxGetInstanceHandle();   // the program's module
CWnd *AfxGetModuleMainWnd(HINSTANCE module);
void AfxSetModuleMainWnd(HINSTANCE module, CWnd *wnd);
inline CWnd *AfxGetMainWnd() { return AfxGetModuleMainWnd(AfxGetInstanceHandle()); }

// --- Message tables ------------------------------------------------------------------------
class CCmdTarget;
typedef LRESULT (CCmdTarget::*AFX_PMSG)(WPARAM, LPARAM);

struct AFX_MSGMAP_ENTRY
{
    UINT nMessage;   // 0 ends the table
    AFX_PMSG pfn;
};

struct AFX_MSGMAP
{
    const AFX_MSGMAP *base;
    const AFX_MSGMAP_ENTRY *entries;
};

class CCmdTarget;
class CCmdUI;

// The run-time class of an object: its name, how to make one (null for an abstract class) and
// its base, for the run-time class test and for templates that make documents, frames and views.
struct CRuntimeClass
{
    const char *m_lpszClassName;
    CCmdTarget *(*m_pfnCreateObject)();
    const CRuntimeClass *m_pBaseClass;
    CCmdTarget *CreateObject() const { return m_pfnCreateObject ? m_pfnCreateObject() : nullptr; }
    bool IsDerivedFrom(const CRuntimeClass *base) const;
};
#define RUNTIME_CLASS(name) (&name::classInfo##name)
#define DECLARE_DYNAMIC(name)                                                                              \
public:                                                                                                    \
    static const CRuntimeClass classInfo##name;                                                            \
    const CRuntimeClass *GetRuntimeClass() const override { return &classInfo##name; }
#define DECLARE_DYNCREATE(name)                                                                            \
    DECLARE_DYNAMIC(name)                                                                                  \
    static CCmdTarget *CreateObject() { return new name; }
#define IMPLEMENT_DYNAMIC(name, base) const CRuntimeClass name::classInfo##name = {#name, nullptr, RUNTIME_CLASS(base)};
#define IMPLEMENT_DYNCREATE(name, base)                                                                    \
    const CRuntimeClass name::classInfo##name = {#name, &name::CreateObject, RUNTIME_CLASS(base)};

// Command ids (menu entries, tool-bar buttons, status panes) to handlers: a command, or the
// update of its state (enabled, checked, text) through a CCmdUI.
typedef void (CCmdTarget::*AFX_PCMD)();
typedef void (CCmdTarget::*AFX_PCMDUI)(CCmdUI *);
struct AFX_CMDMAP_ENTRY
{
    UINT nID;        // first id; 0 ends the table
    UINT nLastID;    // last id of a range (nID for one)
    AFX_PCMD pfnCommand;      // null for an update entry
    AFX_PCMDUI pfnUpdate;     // null for a command entry
};
struct AFX_CMDMAP
{
    const AFX_CMDMAP *base;
    const AFX_CMDMAP_ENTRY *entries;
};
template <class Class>
AFX_CMDMAP_ENTRY AfxOnCommand(UINT id, void (Class::*handler)())
{
    return AFX_CMDMAP_ENTRY{id, id, static_cast<AFX_PCMD>(handler), nullptr};
}
template <class Class>
AFX_CMDMAP_ENTRY AfxOnUpdateCommand(UINT id, void (Class::*handler)(CCmdUI *))
{
    return AFX_CMDMAP_ENTRY{id, id, nullptr, static_cast<AFX_PCMDUI>(handler)};
}

// Events of a hosted control (by its child id and the event's DISPID) to handlers of the
// window that hosts it; a handler receives the event's arguments first to last.
struct AFX_EVENTSINKMAP_ENTRY
{
    UINT nCtrlID;    // 0 ends the table
    DISPID dispid;
    void (*handler)(CCmdTarget *self, VARIANT const *args, UINT count);
};

constexpr int CN_COMMAND = 0;
constexpr int CN_UPDATE_COMMAND_UI = -1;
constexpr int CN_QUERY = -2;

class CCmdTarget
{
public:
    virtual ~CCmdTarget() = default;
    // The class's table, then its bases' (the framework's own table is empty).
    virtual const AFX_MSGMAP *GetMessageMap() const;
    static const CRuntimeClass classInfoCCmdTarget;
    virtual const CRuntimeClass *GetRuntimeClass() const { return &classInfoCCmdTarget; }
    bool IsKindOf(const CRuntimeClass *cls) const { return GetRuntimeClass()->IsDerivedFrom(cls); }

    // The command table (empty here); OnCmdMsg looks the id up in it and its bases': CN_COMMAND
    // runs the command, CN_UPDATE_COMMAND_UI the update handler with ui, CN_QUERY only asks
    // whether a command handler exists. TRUE when a handler was found.
    virtual const AFX_CMDMAP *GetCommandMap() const;
    virtual BOOL OnCmdMsg(UINT id, int code, CCmdUI *ui);
    // The hosted controls' events this object handles (none here).
    virtual const AFX_EVENTSINKMAP_ENTRY *GetEventSinkMap() const { return nullptr; }
};

// A handler of the table, for a member LRESULT Class::Handler(WPARAM, LPARAM).
template <class Class>
AFX_PMSG AfxMsgHandler(LRESULT (Class::*handler)(WPARAM, LPARAM))
{
    return static_cast<AFX_PMSG>(handler);
}

// A device context as the drawing handlers receive it: the window paints with the engine, so
// the context only says that a paint is due.
class CDC
{
};

class COleControl;

class CWnd : public CCmdTarget
{
    DECLARE_DYNAMIC(CWnd)
public:
    CWnd();
    ~CWnd() override;
    CWnd(CWnd const &) = delete;
    CWnd &operator=(CWnd const &) = delete;

    // A window of the host, top-level without a parent. WM_CREATE goes to the window before
    // this returns; -1 from it destroys the window and gives FALSE.
    BOOL Create(LPCSTR className, LPCSTR windowName, DWORD style, RECT const &rect, CWnd *parent, UINT id,
                void *createParams = nullptr);
    // Makes the control of the class (CoCreateInstance) and its window as a child of parent;
    // this CWnd then stands for the control: its window handle, GetControlUnknown and
    // DestroyWindow (which destroys the control's window and releases the control).
    BOOL CreateControl(REFCLSID clsid, LPCSTR windowName, DWORD style, RECT const &rect, CWnd *parent, UINT id);
    virtual BOOL DestroyWindow();

    // The native window id (an X11 window on X, the platform's id otherwise), null without a
    // window.
    HWND m_hWnd;
    HWND GetSafeHwnd() const { return m_hWnd; }
    // Whether the window exists; may be asked from any thread.
    BOOL IsWindowAlive() const;
    CWnd *GetParent() const { return m_parent; }
    // The window object of a native window id (null for one that is not the framework's).
    static CWnd *FromHandle(HWND hwnd);
    UINT GetDlgCtrlID() const { return m_id; }
    IUnknown *GetControlUnknown() const { return m_controlUnknown; }

    BOOL EnableWindow(BOOL enable);
    BOOL IsWindowEnabled() const;
    BOOL ShowWindow(int show);
    void MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE);
    void GetClientRect(RECT *rect) const;
    // Queues the message for the window's user-interface thread, from any thread; FALSE (and
    // nothing queued) when the window does not exist. Messages to one window arrive in the
    // order they were posted; none arrives after the window is destroyed.
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    // Handles the message at once (user-interface thread only).
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    void Invalidate();

    // Sends the message to the child windows (with deep, to all descendants, hosted controls'
    // windows included), parents before children.
    void SendMessageToDescendants(UINT message, WPARAM wParam = 0, LPARAM lParam = 0, BOOL deep = TRUE,
                                  BOOL onlyPermanent = FALSE);
    // The first child (deep: any descendant) with that child id; null without one.
    CWnd *GetDescendantWindow(UINT id, BOOL deep = TRUE) const;
    CWnd *GetDlgItem(UINT id) const { return GetDescendantWindow(id, FALSE); }
    // The windows whose parent this one is, in creation order.
    std::vector<CWnd *> GetChildWindows() const;
    BOOL IsWindowVisible() const;
    void SetWindowText(LPCSTR text);
    std::string GetWindowText() const;
    void SetDlgCtrlID(UINT id) { m_id = id; }
    // The rectangle in the parent's client coordinates (screen coordinates for a top-level window).
    void GetWindowRect(RECT *rect) const;
    void ClientToScreen(POINT *point) const;
    void ScreenToClient(POINT *point) const;
    BOOL SetFocus();
    void UpdateWindow();
    // The placement of a top-level window: its normal rectangle, and whether it shows
    // maximised or minimised.
    BOOL GetWindowPlacement(WINDOWPLACEMENT *placement) const;
    BOOL SetWindowPlacement(WINDOWPLACEMENT const *placement);

    // Timers of the user-interface thread: WM_TIMER with the id every elapse milliseconds,
    // until killed or the window goes. Setting an id again restarts it.
    UINT_PTR SetTimer(UINT_PTR id, UINT elapse, void *unused = nullptr);
    BOOL KillTimer(UINT_PTR id);
    // Every mouse message goes to this window until ReleaseCapture; the previous capture window.
    CWnd *SetCapture();

    // Input messages pass here (the target window, then its parents) before they are handled;
    // TRUE consumes them.
    virtual BOOL PreTranslateMessage(MSG *msg);
    // Routes WM_COMMAND: a command of a menu, a button or a pane (lParam null) goes to OnCmdMsg.
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);

    // The framework's private handle on the window (for the framework's own files).
    struct Impl;
    Impl *GetImpl() const { return m_impl.get(); }
    // Looks the message up in the tables, else the standard handlers below.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

protected:
    virtual int OnCreate(LPCREATESTRUCT create);
    virtual void OnDestroy();
    virtual void OnSize(UINT type, int cx, int cy);
    virtual void OnKeyDown(UINT key, UINT repeat, UINT flags);
    virtual void OnPaint();
    virtual void OnTimer(UINT_PTR id);
    virtual void OnMouseMove(UINT flags, CPoint point);
    virtual void OnLButtonDown(UINT flags, CPoint point);
    virtual void OnLButtonUp(UINT flags, CPoint point);
    virtual void OnLButtonDblClk(UINT flags, CPoint point);
    virtual BOOL OnMouseWheel(UINT flags, short delta, CPoint point);
    virtual void OnHScroll(UINT code, UINT pos, CWnd *scrollBar);
    virtual BOOL OnSetCursor(CWnd *wnd, UINT hitTest, UINT message);
    virtual void OnShowWindow(BOOL show, UINT status);
    // After the window and its children are gone (the last message); frames and views delete
    // themselves here.
    virtual void PostNcDestroy();
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // For a control's window: a native child without a paint engine of its own.
    BOOL CreateNativeChild(LPCSTR windowName, DWORD style, RECT const &rect, CWnd *parent, UINT id);

private:
    BOOL CreateWindowOf(LPCSTR windowName, DWORD style, RECT const &rect, CWnd *parent, UINT id, bool native,
                        void *createParams = nullptr);
    std::unique_ptr<Impl> m_impl;
    CWnd *m_parent;
    UINT m_id;
    IUnknown *m_controlUnknown;
    COleControl *m_hostedControl;
};

// --- Property exchange -------------------------------------------------------------------------
class CPropExchange
{
public:
    // Loading from a bag, saving into one, or (no bag, loading) resetting to the defaults.
    CPropExchange(IPropertyBag *bag, bool loading) : m_bag(bag), m_loading(loading) {}
    bool IsLoading() const { return m_loading; }
    IPropertyBag *Bag() const { return m_bag; }
    DWORD GetVersion() const { return m_version; }
    void SetVersion(DWORD version) { m_version = version; }

private:
    IPropertyBag *m_bag;
    bool m_loading;
    DWORD m_version = 0;
};

BOOL PX_Bool(CPropExchange *px, LPCSTR name, BOOL &value, BOOL defaultValue);
BOOL PX_Short(CPropExchange *px, LPCSTR name, std::int16_t &value, std::int16_t defaultValue);
BOOL PX_Long(CPropExchange *px, LPCSTR name, LONG &value, LONG defaultValue);
BOOL PX_Double(CPropExchange *px, LPCSTR name, double &value, double defaultValue);
BOOL PX_String(CPropExchange *px, LPCSTR name, std::string &value, std::string const &defaultValue);

// --- Dispatch and event tables -------------------------------------------------------------------
// One row per member. A property has get and/or put (no put: read-only, a put fails with
// CTL_E_SETNOTSUPPORTED); a method has call and its parameter types (ending in VT_EMPTY).
struct AFX_DISPMAP_ENTRY
{
    const char *name;   // the table name that GetIDsOfNames finds; null ends the table
    DISPID id;
    VARTYPE vt;         // the property's type, or the method's result (VT_EMPTY: none)
    const VARTYPE *params;
    HRESULT (*get)(COleControl *control, VARIANT *result);
    HRESULT (*put)(COleControl *control, VARIANT const &value);   // value already of type vt
    HRESULT (*call)(COleControl *control, VARIANT *args, UINT count, VARIANT *result);   // args first to last
};

struct AFX_EVENTMAP_ENTRY
{
    const char *name;   // null ends the table
    DISPID id;
    const VARTYPE *params;   // ending in VT_EMPTY
};

// An error raised inside a member handler: Invoke answers DISP_E_EXCEPTION with it.
class COleDispatchException : public std::exception
{
public:
    COleDispatchException(SCODE scode, std::string const &description) : m_scode(scode), m_description(description) {}
    const char *what() const noexcept override { return m_description.c_str(); }
    SCODE m_scode;
    std::string m_description;
};

// The framework's interface by which CreateControl reaches the control behind an IUnknown.
extern "C" const IID IID_IAfxOleControl;

class COleControl : public CWnd
{
public:
    COleControl();
    ~COleControl() override;

    // The object's identity (what the class's macros generate).
    virtual const AFX_DISPMAP_ENTRY *GetDispatchMap() const = 0;
    virtual const AFX_EVENTMAP_ENTRY *GetEventMap() const = 0;
    virtual const TypeLibrary *GetTypeLibrary() const { return nullptr; }
    virtual DWORD GetMiscStatus() const { return 0; }

    IUnknown *GetIUnknown();
    IDispatch *GetIDispatch();
    // The automation calls as a host makes them through the control's IDispatch.
    HRESULT GetIDsOfNames(LPOLESTR *names, UINT count, DISPID *ids);
    HRESULT Invoke(DISPID id, WORD flags, DISPPARAMS *params, VARIANT *result, EXCEPINFO *exception,
                   UINT *argumentError);

    // Makes the control's window as a child of the site's window (called by CreateControl).
    BOOL CreateControlWindow(CWnd *parent, RECT const &rect, UINT id);

    // Every connected sink of the event interface receives the event, on this thread; the
    // arguments follow the event table's parameter types (I2, I4, BOOL as int, R8 as double,
    // BSTR as const char *).
    void FireEvent(DISPID id, const VARTYPE *params, ...);
    std::size_t SinkCount() const;

    void SetModifiedFlag(BOOL modified = TRUE) { m_modified = modified != FALSE; }
    BOOL IsModified() const { return m_modified ? TRUE : FALSE; }
    void SetInitialSize(int cx, int cy);
    void GetInitialSize(int *cx, int *cy) const;
    void EnableAggregation() { m_aggregation = true; }
    void InitializeIIDs(const IID *dispatch, const IID *events);
    IID const &GetEventsIID() const { return m_eventsIID; }

    // Persistence: the framework's OnResetState resets through DoPropExchange.
    virtual void DoPropExchange(CPropExchange *px);
    virtual void OnResetState();
    void ExchangeVersion(CPropExchange *px, DWORD version, BOOL convert = TRUE);
    void ExchangeStockProps(CPropExchange *px);
    HRESULT LoadProperties(IPropertyBag *bag);
    HRESULT SaveProperties(IPropertyBag *bag, BOOL clearDirty);

    // The host closes the control: OnClose, then the window goes.
    void Close(DWORD saveOption);

    [[noreturn]] void ThrowError(SCODE scode, LPCSTR description);
    [[noreturn]] void SetNotSupported();

protected:
    virtual void OnDraw(CDC *dc, RECT const &bounds, RECT const &invalid);
    virtual void OnClose(DWORD saveOption);
    void OnPaint() override;
    // The last reference is gone: the window is destroyed, then the object.
    virtual void OnFinalRelease();

private:
    struct Interfaces;
    friend struct Interfaces;
    std::unique_ptr<Interfaces> m_interfaces;
    bool m_modified;
    bool m_aggregation;
    int m_cx;
    int m_cy;
    IID m_dispatchIID;
    IID m_eventsIID;
};

// Ties a CLSID to a creation function and a type library (a plug-in's class factory, what the
// framework's COleObjectFactory does); the module's DllGetClassObject asks it.
class COleObjectFactory
{
public:
    typedef COleControl *(*CreateFunction)();
    COleObjectFactory(CLSID const &clsid, const char *progId, CreateFunction create);
    HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void **out);
    // Writes (or removes) the class into the user's class file for the module that holds
    // the given address.
    bool UpdateRegistry(bool registering, const void *moduleAddress);
    CLSID const &ClassId() const { return m_clsid; }

private:
    CLSID m_clsid;
    std::string m_progId;
    CreateFunction m_create;
};

// --- Resources by module ---------------------------------------------------------------------------
// An animation as the progress dialog plays it: frames side by side in one strip of 8-bit
// palette indices (frames x width by height), one frame per msPerFrame.
struct AfxAnimation
{
    unsigned frames = 0;
    unsigned width = 0;
    unsigned height = 0;
    unsigned msPerFrame = 100;
    std::vector<std::uint8_t> strip;
    std::vector<std::uint32_t> palette;   // 0xAARRGGBB
};
void AfxRegisterAnimation(HINSTANCE module, UINT id, std::shared_ptr<AfxAnimation const> animation);
std::shared_ptr<AfxAnimation const> AfxFindAnimation(HINSTANCE module, UINT id);
// The module that holds the address, as a handle (for a plug-in's own resources).
HINSTANCE AfxModuleOf(const void *address);
