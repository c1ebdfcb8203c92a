// Windows over Qt widgets, the application object, the message queue and the Qt message box.
#include "platform/mfc/Afx.h"
#include "platform/mfc/ShlObj.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtCore/QThread>
#include <QtGui/QCursor>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPaintEngine>
#include <QtGui/QWheelEvent>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QToolTip>
#include <QtWidgets/QWidget>

#include <dlfcn.h>
#include <sys/auxv.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

// Turns Qt's widget events into numbered window messages and runs them through message tables and
// virtual handlers. Input enters a WndWidget, is offered to PreTranslateMessage from the window
// outwards through its parents, and ends in CWnd::WindowProc; posted messages travel through Qt's
// event queue and join at Dispatch. A CWnd either owns a widget through its Impl or stands in for
// a hosted COM control, and then most calls are forwarded to that control. Modifiers, mouse
// position, capture and cursor are shared globals that the event handlers refresh before a message
// goes out. The application object must exist before any widget, so the creation paths call
// AfxWinInit themselves.
void AfxRegisterProgressDialogClass();
// The tooltip text of the tool under the point of the window, from the bars' file.
bool AfxToolTipTextAt(CWnd *wnd, int x, int y, std::string *text);

namespace {

// QEvent::User starts the range Qt leaves to applications. WndWidget::event relies on this number
// to know that an event may be cast to MessageEvent.
const QEvent::Type kMessageEvent = static_cast<QEvent::Type>(QEvent::User + 0x125);

// A posted message waiting in Qt's queue. Qt owns the event once it is posted and deletes it after
// delivery; the parameters are held as plain values, so whatever they point to must live until the
// message is handled.
class MessageEvent : public QEvent
{
public:
    MessageEvent(UINT message, WPARAM wParam, LPARAM lParam)
        : QEvent(kMessageEvent), m_message(message), m_wParam(wParam), m_lParam(lParam)
    {
    }
    UINT m_message;
    WPARAM m_wParam;
    LPARAM m_lParam;
};

// Atomic because any thread may ask AfxIsUIThread. Until AfxWinInit stores an id it holds the
// default one, which equals that of no running thread.
std::atomic<std::thread::id> g_uiThread;

// Input state of the user-interface thread: the modifiers of the input message being handled,
// the window that has the mouse captured, the window under the current mouse message, and the
// cursor last set.
Qt::KeyboardModifiers g_modifiers;
// A plain pointer, not owning: DestroyWindow releases the capture of a window that still holds it,
// or this would dangle.
CWnd *g_capture = nullptr;
// The QPointer turns null by itself when the widget is deleted, so SetCursor finds either a live
// widget or none.
QPointer<QWidget> g_cursorWidget;
HCURSOR g_cursor = nullptr;

// Windows' virtual-key codes of the keys the controls handle (letters and digits are their
// upper-case characters).
UINT VirtualKeyOf(QKeyEvent const *e)
{
    int k = e->key();
    // Qt gives a keypad key the same code as its main-row twin; only this modifier tells them
    // apart.
    bool keypad = (e->modifiers() & Qt::KeypadModifier) != 0;
    if (k >= Qt::Key_A && k <= Qt::Key_Z)
        return UINT('A' + (k - Qt::Key_A));
    // For the key 5 this gives 0x60 + 5 = 0x65 on the keypad and '5' = 0x35 on the main row.
    if (k >= Qt::Key_0 && k <= Qt::Key_9)
        return UINT(keypad ? 0x60 + (k - Qt::Key_0) : '0' + (k - Qt::Key_0));
    // Qt numbers the function keys in sequence, as Windows does: F5 is 0x70 + 4 = 0x74.
    if (k >= Qt::Key_F1 && k <= Qt::Key_F24)
        return UINT(0x70 + (k - Qt::Key_F1));
    switch (k) {
    case Qt::Key_Backspace: return 0x08;
    case Qt::Key_Tab: return 0x09;
    case Qt::Key_Return:
    case Qt::Key_Enter: return 0x0D;
    case Qt::Key_Shift: return 0x10;
    case Qt::Key_Control: return 0x11;
    case Qt::Key_Alt: return 0x12;
    case Qt::Key_Escape: return 0x1B;
    case Qt::Key_Space: return 0x20;
    case Qt::Key_PageUp: return 0x21;
    case Qt::Key_PageDown: return 0x22;
    case Qt::Key_End: return 0x23;
    case Qt::Key_Home: return 0x24;
    case Qt::Key_Left: return 0x25;
    case Qt::Key_Up: return 0x26;
    case Qt::Key_Right: return 0x27;
    case Qt::Key_Down: return 0x28;
    case Qt::Key_Insert: return 0x2D;
    case Qt::Key_Delete: return 0x2E;
    // Off the keypad an asterisk is a shifted character of some other key, which is not known
    // here, so it yields 0.
    case Qt::Key_Asterisk: return keypad ? 0x6A : 0;
    case Qt::Key_Plus: return keypad ? 0x6B : 0xBB;     // the plus key shares the '=' key
    case Qt::Key_Equal: return 0xBB;
    case Qt::Key_Minus: return keypad ? 0x6D : 0xBD;
    case Qt::Key_Period: return keypad ? 0x6E : 0xBE;
    case Qt::Key_Slash: return keypad ? 0x6F : 0xBF;
    case Qt::Key_Comma: return 0xBC;
    // A key without an entry yields 0. Its message is still delivered, with 0 as the key code, so
    // handlers must let 0 pass.
    default: return 0;
    }
}

// The MK_ flags of a mouse message: buttons held, Shift and Control.
WPARAM MouseFlags(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers)
{
    // The flags add up: the left button held with Control gives 0x0001 | 0x0008 = 0x0009. Qt no
    // longer counts the released button as held on a release, so it is missing from a button-up
    // message.
    WPARAM f = 0;
    if (buttons & Qt::LeftButton) f |= 0x0001;
    if (buttons & Qt::RightButton) f |= 0x0002;
    if (modifiers & Qt::ShiftModifier) f |= 0x0004;
    if (modifiers & Qt::ControlModifier) f |= 0x0008;
    if (buttons & Qt::MiddleButton) f |= 0x0010;
    return f;
}

// Translates the Windows flags into a QMessageBox, runs it modally and translates the pressed
// button back into a Windows id. The owner window is not used.
int QtMessageBox(HWND, LPCSTR text, LPCSTR caption, UINT type)
{
    QMessageBox box;
    box.setText(QString::fromUtf8(text));
    box.setWindowTitle(QString::fromUtf8(caption));
    // The icon is a number held in bits 4 to 7, not a set of flags, so the whole field is
    // compared.
    switch (type & 0xF0u) {
    case MB_ICONHAND: box.setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_ICONEXCLAMATION: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONASTERISK: box.setIcon(QMessageBox::Information); break;
    default: break;
    }
    struct Button { QMessageBox::StandardButton qt; int id; };
    static const Button ok[] = {{QMessageBox::Ok, IDOK}};
    static const Button okCancel[] = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}};
    static const Button yesNo[] = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}};
    static const Button yesNoCancel[] = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO},
                                         {QMessageBox::Cancel, IDCANCEL}};
    static const Button retryCancel[] = {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}};
    // OK alone is the starting choice, and it also stands for a button set that the switch below
    // does not list.
    const Button *first = ok;
    unsigned count = 1;
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: first = okCancel, count = 2; break;
    case MB_YESNO: first = yesNo, count = 2; break;
    case MB_YESNOCANCEL: first = yesNoCancel, count = 3; break;
    case MB_RETRYCANCEL: first = retryCancel, count = 2; break;
    default: break;
    }
    std::vector<Button> buttons(first, first + count);
    QMessageBox::StandardButtons all;
    for (auto const &b : buttons)
        all |= b.qt;
    box.setStandardButtons(all);
    // The default button is a zero-based index in the bits from 8 up: 0x100 >> 8 = 1 picks the
    // second button. An index beyond the offered buttons sets none and leaves the choice to Qt.
    unsigned def = (type & MB_DEFMASK) >> 8;
    if (def < buttons.size())
        box.setDefaultButton(buttons[def].qt);
    // System-modal, foreground and top-most boxes stay above the other windows.
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // exec runs its own event loop, so timers and posted messages of other windows are handled
    // while the box is open.
    int chosen = box.exec();
    for (auto const &b : buttons)
        if (b.qt == chosen)
            return b.id;
    // Reached when the result is none of the offered buttons. A box with only OK answers OK; the
    // others answer Cancel, even Yes/No, which offers no such button.
    return (type & MB_TYPEMASK) == MB_OK ? IDOK : IDCANCEL;
}

}  // namespace

class WndWidget;

namespace {

// A message from Qt's event loop: an exception that a handler lets through is reported in a
// message box, as the framework reports one, instead of unwinding through Qt.
LRESULT Dispatch(CWnd *wnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Only messages from Qt's loop come this way. SendMessage and WM_CREATE call WindowProc
    // directly, so there the exception reaches the caller.
    try {
        return wnd->WindowProc(message, wParam, lParam);
    } catch (std::exception const &e) {
        AfxMessageBox(e.what(), MB_OK | MB_ICONEXCLAMATION);
    }
    // After a reported exception the message counts as answered with 0.
    return 0;
}

// The screen position of the mouse message being handled (GetCursorPos answers it).
bool g_haveMousePos = false;
// Meaningful only once g_haveMousePos is true; kept in screen coordinates.
QPoint g_mousePos;

}  // namespace

// What posting threads share with the window: cleared under the lock before the widget goes,
// so that a post either reaches the live widget's queue or is refused. Events are made and
// posted under the lock, and the widget reads each event's type under it too: Qt's own queue
// lock is invisible to the thread checker, this one is not.
struct PostTarget
{
    // Must not be held while a handler runs: a handler may post to its own window, and std::mutex
    // cannot be locked twice by one thread.
    std::mutex lock;
    // Null before creation and from DestroyWindow on; PostMessage and IsWindowAlive go by this
    // pointer and not by Impl::widget.
    WndWidget *widget = nullptr;
};

// The window's widget: Qt's events become the window's messages.
class WndWidget : public QWidget
{
public:
    // The widget holds its own share of the target, because event() still locks it after Detach,
    // when the owner no longer counts.
    WndWidget(CWnd *owner, QWidget *parent, bool native, std::shared_ptr<PostTarget> target)
        : QWidget(parent), m_owner(owner), m_native(native), m_target(std::move(target))
    {
        if (native) {
            // The engine draws into the native window from its own thread: Qt must neither
            // paint over it nor warn about a widget without a paint engine.
            setAttribute(Qt::WA_NativeWindow);
            // Works together with the null paintEngine below: Qt then gives up its own buffered
            // drawing for this widget.
            setAttribute(Qt::WA_PaintOnScreen);
            setAttribute(Qt::WA_NoSystemBackground);
            setAttribute(Qt::WA_OpaquePaintEvent);
        }
    }
    // A null engine tells Qt that something else draws here; ordinary windows keep the one of
    // QWidget.
    QPaintEngine *paintEngine() const override { return m_native ? nullptr : QWidget::paintEngine(); }
    // Called just before the widget is deleted, so that events Qt sends during the deletion no
    // longer reach the CWnd. Every use of m_owner therefore has to allow for null.
    void Detach() { m_owner = nullptr; }
    CWnd *Owner() const { return m_owner; }

protected:
    bool event(QEvent *e) override
    {
        QEvent::Type type;
        {
            // The lock covers only the reading of the type and is gone before Dispatch, since the
            // handler may call PostMessage, which takes the same lock.
            std::lock_guard<std::mutex> lock(m_target->lock);
            type = e->type();
        }
        if (type == kMessageEvent) {
            auto *m = static_cast<MessageEvent *>(e);
            // Posted messages go straight to the window and skip PreTranslateMessage, unlike input
            // passed through Deliver. Without an owner the message is swallowed.
            if (m_owner)
                Dispatch(m_owner, m->m_message, m->m_wParam, m->m_lParam);
            return true;
        }
        // The tool is looked up with the position inside the widget, while the tip is placed with
        // the screen position. No tool or an empty text takes down a tip that is still showing.
        if (type == QEvent::ToolTip && m_owner) {
            auto *help = static_cast<QHelpEvent *>(e);
            std::string text;
            if (AfxToolTipTextAt(m_owner, help->pos().x(), help->pos().y(), &text) && !text.empty())
                QToolTip::showText(help->globalPos(), QString::fromUtf8(text.c_str()), this);
            else
                QToolTip::hideText();
            return true;
        }
        return QWidget::event(e);
    }
    // Defined further down, because it needs the complete CWnd::Impl with its timer table.
    void timerEvent(QTimerEvent *e) override;
    // The input message through PreTranslateMessage of the window and its parents, then to the
    // window; false when a window consumed it before.
    bool Deliver(UINT message, WPARAM wParam, LPARAM lParam)
    {
        MSG msg{m_owner ? m_owner->m_hWnd : nullptr, message, wParam, lParam, 0};
        // A PreTranslateMessage handler may destroy this window and with it the widget. The
        // QPointer is then null, and it is tested before m_owner because m_owner would be a member
        // of a deleted object.
        QPointer<WndWidget> self(this);
        // The window itself is asked first, then each parent outwards; the first one to return
        // TRUE ends the delivery.
        for (CWnd *w = m_owner; w; w = w->GetParent())
            if (w->PreTranslateMessage(&msg))
                return false;
        if (self && m_owner)
            Dispatch(m_owner, message, wParam, lParam);
        // True means that nobody consumed the message beforehand, also when the window vanished
        // meanwhile and nothing was dispatched.
        return true;
    }
    void Mouse(QMouseEvent *e, UINT message)
    {
        // The shared input state is refreshed before the handlers run, since they ask for it
        // through GetKeyState and GetCursorPos.
        g_modifiers = e->modifiers();
        g_haveMousePos = true;
        g_mousePos = e->globalPosition().toPoint();
        if (!m_owner)
            return;
        // Set before delivery, so that a SetCursor call within the handler reaches the widget
        // under the mouse.
        g_cursorWidget = this;
        QPoint p = e->position().toPoint();
        // Positions are relative to the widget and packed into 16-bit halves. While the mouse is
        // held outside they can be negative: -5 is stored as 0xFFFB and comes back as -5 through
        // GET_X_LPARAM.
        Deliver(message, MouseFlags(e->buttons(), e->modifiers()), MAKELPARAM(unsigned(p.x()), unsigned(p.y())));
    }
    void mousePressEvent(QMouseEvent *e) override
    {
        // Every button other than left and right is reported as the middle one.
        UINT m = e->button() == Qt::LeftButton ? WM_LBUTTONDOWN : e->button() == Qt::RightButton ? WM_RBUTTONDOWN
                                                                                            : WM_MBUTTONDOWN;
        Mouse(e, m);
    }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        UINT m = e->button() == Qt::LeftButton ? WM_LBUTTONUP : e->button() == Qt::RightButton ? WM_RBUTTONUP
                                                                                          : WM_MBUTTONUP;
        Mouse(e, m);
    }
    // Qt sends the double click in place of the second press, which is also where Windows puts it:
    // down, up, double click, up.
    void mouseDoubleClickEvent(QMouseEvent *e) override
    {
        UINT m = e->button() == Qt::LeftButton ? WM_LBUTTONDBLCLK
                 : e->button() == Qt::RightButton ? WM_RBUTTONDBLCLK
                                                  : WM_MBUTTONDBLCLK;
        Mouse(e, m);
    }
    void mouseMoveEvent(QMouseEvent *e) override
    {
        g_modifiers = e->modifiers();
        g_haveMousePos = true;
        g_mousePos = e->globalPosition().toPoint();
        // The window is asked for its cursor before each move, but not during a capture, when the
        // capturing window keeps the cursor it has set.
        if (m_owner && !g_capture) {
            // The cursor handler may destroy the window. Going on to Mouse would then use members
            // of a deleted widget.
            QPointer<WndWidget> self(this);
            Dispatch(m_owner, WM_SETCURSOR, reinterpret_cast<WPARAM>(m_owner->m_hWnd),
                                MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
            if (!self)
                return;
        }
        Mouse(e, WM_MOUSEMOVE);
    }
    void wheelEvent(QWheelEvent *e) override
    {
        g_modifiers = e->modifiers();
        if (!m_owner)
            return;
        // Unlike the other mouse messages, the wheel message carries the screen position, as on
        // Windows.
        QPoint g = e->globalPosition().toPoint();
        WPARAM keys = MouseFlags(e->buttons(), e->modifiers());
        // The turn travels in the high word. One notch backwards is -120, stored as 0xFF88;
        // WindowProc casts that half back to short and gets -120 again.
        Deliver(WM_MOUSEWHEEL, MAKEWPARAM(unsigned(keys), unsigned(std::int16_t(e->angleDelta().y()))),
                MAKELPARAM(unsigned(g.x()), unsigned(g.y())));
    }
    void resizeEvent(QResizeEvent *e) override
    {
        QWidget::resizeEvent(e);
        // The base class runs first; the size is then read from the widget, packed as width in the
        // low word and height in the high word, and unpacked the same way in WindowProc.
        if (m_owner)
            Dispatch(m_owner, WM_SIZE, SIZE_RESTORED, MAKELPARAM(unsigned(width()), unsigned(height())));
    }
    void paintEvent(QPaintEvent *e) override
    {
        // With an owner the drawing is left entirely to the WM_PAINT handler. The region to
        // repaint is not passed on.
        if (m_owner)
            Dispatch(m_owner, WM_PAINT, 0, 0);
        else
            QWidget::paintEvent(e);
    }
    // Key messages carry the Windows key code, a repeat count of 1 and the Alt context bit.
    void keyPressEvent(QKeyEvent *e) override
    {
        g_modifiers = e->modifiers();
        if (m_owner) {
            // WindowProc hands the low word to OnKeyDown as the repeat count, 1, and the high word
            // as flags: bit 29 becomes 0x2000 there when Alt is held.
            LPARAM flags = 1 | ((e->modifiers() & Qt::AltModifier) ? LPARAM(1) << 29 : 0);
            // The base class is not called, so the event stays accepted and Qt does not offer the
            // key to the parent widget as well; parents see it through PreTranslateMessage
            // instead.
            Deliver(WM_KEYDOWN, VirtualKeyOf(e), flags);
        }
        else
            QWidget::keyPressEvent(e);
    }
    void keyReleaseEvent(QKeyEvent *e) override
    {
        g_modifiers = e->modifiers();
        if (m_owner) {
            // A key release also sets bits 30 and 31, which on Windows say that the key was down
            // before and is now going up.
            LPARAM flags = 1 | (LPARAM(3) << 30) | ((e->modifiers() & Qt::AltModifier) ? LPARAM(1) << 29 : 0);
            Deliver(WM_KEYUP, VirtualKeyOf(e), flags);
        }
        else
            QWidget::keyReleaseEvent(e);
    }

private:
    CWnd *m_owner;
    bool m_native;
    std::shared_ptr<PostTarget> m_target;
};

// The part of a window that depends on Qt and COM. For a window that hosts a control the widget
// stays null and only the event connection is used.
struct CWnd::Impl
{
    // Made together with the CWnd and never replaced, so PostMessage can take its lock before a
    // widget exists and after it is gone.
    std::shared_ptr<PostTarget> target = std::make_shared<PostTarget>();
    // Owned by the window: set in CreateWindowOf, deleted in DestroyWindow.
    WndWidget *widget = nullptr;
    std::map<UINT_PTR, int> timers;   // the window's timer ids to Qt's
    // The hosted control's events, connected to the parent's event sink table.
    IConnectionPoint *eventPoint = nullptr;
    // Valid only while eventPoint is not null; Unadvise needs it to end the connection.
    DWORD eventCookie = 0;
};

void WndWidget::timerEvent(QTimerEvent *e)
{
    if (!m_owner)
        return QWidget::timerEvent(e);
    // Qt reports its own timer id, so the table is searched by value to find the id the window
    // chose.
    for (auto const &t : m_owner->GetImpl()->timers)
        if (t.second == e->timerId()) {
            // Returns at once afterwards: the handler may kill or restart timers, or destroy the
            // window, and the loop's iterator would no longer be valid.
            Dispatch(m_owner, WM_TIMER, t.first, 0);
            return;
        }
}

namespace {

// Events of a hosted control, to the host window's event sink table.
class EventSink final : public IDispatch
{
public:
    // Starts with one reference, the creator's. The target is not kept alive by the sink, so it
    // has to outlive the connection.
    EventSink(CCmdTarget *target, UINT id) : m_target(target), m_id(id) {}
    HRESULT QueryInterface(REFIID iid, void **out) override
    {
        if (iid == IID_IUnknown || iid == IID_IDispatch) {
            *out = static_cast<IDispatch *>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        // The count is copied first, because the member is gone once the object has deleted
        // itself.
        ULONG left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }
    HRESULT GetTypeInfoCount(UINT *count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo **) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR *, UINT, LCID, DISPID *) override { return DISP_E_UNKNOWNNAME; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS *params, VARIANT *, EXCEPINFO *, UINT *) override
    {
        // The table ends at an entry with control id 0. An entry must match both the control's id
        // and the event's number.
        for (const AFX_EVENTSINKMAP_ENTRY *e = m_target->GetEventSinkMap(); e && e->nCtrlID; ++e)
            if (e->nCtrlID == m_id && e->dispid == id) {
                // Automation passes arguments last first; walking backwards restores the declared
                // order, so that {b, a} reaches the handler as {a, b}. Nothing here clears the
                // copies, so what they refer to stays with the caller.
                std::vector<VARIANT> args;
                if (params)
                    for (UINT i = params->cArgs; i-- > 0;)
                        args.push_back(params->rgvarg[i]);
                e->handler(m_target, args.data(), static_cast<UINT>(args.size()));
                return S_OK;
            }
        // An event without an entry is answered as success too: the host simply does not listen to
        // it.
        return S_OK;
    }

private:
    CCmdTarget *m_target;
    UINT m_id;
    std::atomic<ULONG> m_refs{1};
};

}  // namespace

// Gives null for a null window and for one without a widget. A window that hosts a control has
// none of its own, which is why callers pass m_hostedControl here in that case.
QWidget *AfxWidgetOf(CWnd const *wnd)
{
    return wnd && wnd->GetImpl() ? wnd->GetImpl()->widget : nullptr;
}

// May be called any number of times; everything after the first check runs only when no Qt
// application exists yet. The calling thread becomes the user-interface thread.
void AfxWinInit()
{
    if (QCoreApplication::instance())
        return;
    // Static, since QApplication keeps a reference to argc and the argv pointers for as long as it
    // lives.
    static int argc = 1;
    static char name[] = "qelta";
    static char *argv[] = {name, nullptr};
    new QApplication(argc, argv);
    g_uiThread.store(std::this_thread::get_id());
    // A handler a test (or the host) installed first stays.
    MessageBoxHandler previous = SetMessageBoxHandler(QtMessageBox);
    if (previous)
        SetMessageBoxHandler(previous);
    AfxRegisterProgressDialogClass();
}

// False on every thread until AfxWinInit has stored an id.
bool AfxIsUIThread() { return g_uiThread.load() == std::this_thread::get_id(); }

CWnd *CWnd::FromHandle(HWND hwnd)
{
    if (!hwnd || !QCoreApplication::instance())
        return nullptr;
    // The handle is the widget's window id. The cast turns Qt widgets that are not WndWidgets,
    // such as a message box, into null.
    auto *w = dynamic_cast<WndWidget *>(QWidget::find(static_cast<WId>(reinterpret_cast<std::uintptr_t>(hwnd))));
    // The owner is null for a widget that is just being taken down.
    return w ? w->Owner() : nullptr;
}

CWnd *GetCapture() { return g_capture; }

BOOL ReleaseCapture()
{
    CWnd *was = g_capture;
    // Cleared before Qt lets go of the mouse, so that anything triggered by the release already
    // sees no capture.
    g_capture = nullptr;
    // Mirrors SetCapture, which makes no grab on the off-screen platform, so there is none to give
    // back.
    if (QWidget *w = was ? AfxWidgetOf(was) : nullptr)
        if (QGuiApplication::platformName() != QLatin1String("offscreen"))
            w->releaseMouse();
    return TRUE;
}

short GetKeyState(int key)
{
    // Reports the modifiers as they were at the last input event, not the live keyboard. Only
    // Shift, Control and Alt are known; any other key counts as up.
    Qt::KeyboardModifiers m = g_modifiers;
    bool down = (key == VK_SHIFT && (m & Qt::ShiftModifier)) || (key == VK_CONTROL && (m & Qt::ControlModifier)) ||
                (key == VK_MENU && (m & Qt::AltModifier));
    // The top bit makes the short negative, so both usual tests work: the result below 0, and the
    // result masked with 0x8000.
    return down ? short(0x8000) : 0;
}

BOOL GetCursorPos(POINT *point)
{
    // From the first mouse event on, the position of the latest event is the answer; before that
    // Qt is asked for the pointer.
    QPoint p = g_haveMousePos ? g_mousePos : QCursor::pos();
    *point = POINT{p.x(), p.y()};
    return TRUE;
}

// What an HCURSOR points to: an entry of the static table in LoadCursor, so there is nothing to
// free.
struct AfxCursor
{
    const char *name;
    Qt::CursorShape shape;
};

// These names are identified by their address, not by their text.
const char *const IDC_ARROW = "IDC_ARROW";
const char *const IDC_HAND = "IDC_HAND";
const char *const IDC_WAIT = "IDC_WAIT";
const char *const IDC_CROSS = "IDC_CROSS";

HCURSOR LoadCursor(HINSTANCE, const char *name)
{
    static const AfxCursor cursors[] = {{IDC_ARROW, Qt::ArrowCursor}, {IDC_HAND, Qt::PointingHandCursor},
                                        {IDC_WAIT, Qt::WaitCursor}, {IDC_CROSS, Qt::CrossCursor}};
    // Compares pointers, so only the IDC_ constants themselves match; an equal string from
    // elsewhere yields null.
    for (auto const &c : cursors)
        if (name == c.name)
            return &c;
    return nullptr;
}

HCURSOR SetCursor(HCURSOR cursor)
{
    HCURSOR previous = g_cursor;
    g_cursor = cursor;
    // A captured window gets the cursor first; otherwise it goes to the widget that received the
    // last mouse message. With neither, the cursor is only remembered.
    QWidget *w = g_capture ? AfxWidgetOf(g_capture) : g_cursorWidget.data();
    if (w) {
        // A null cursor removes the widget's own, and Qt then shows the one of its parent.
        if (cursor)
            w->setCursor(cursor->shape);
        else
            w->unsetCursor();
    }
    return previous;
}

HCURSOR GetCursor() { return g_cursor; }

namespace {
// Guards the table below; every function that touches the table takes it first.
std::mutex g_mainWndLock;
// A static inside a function is built on first use, so the table exists even when another static
// initialiser asks for it.
std::map<HINSTANCE, CWnd *> &MainWindows()
{
    static std::map<HINSTANCE, CWnd *> table;
    return table;
}
}  // namespace

// AT_ENTRY is the address the kernel gives for the program itself, so a call made from a shared
// library still yields the program's module and not the library's.
HINSTANCE AfxGetInstanceHandle()
{
    // The program's entry point lies in the program's own image.
    return AfxModuleOf(reinterpret_cast<const void *>(getauxval(AT_ENTRY)));
}

CWnd *AfxGetModuleMainWnd(HINSTANCE module)
{
    std::lock_guard<std::mutex> lock(g_mainWndLock);
    auto it = MainWindows().find(module);
    return it == MainWindows().end() ? nullptr : it->second;
}

// A main window that goes is no module's main window any more.
static void AfxForgetMainWnd(CWnd *wnd)
{
    std::lock_guard<std::mutex> lock(g_mainWndLock);
    // One window may be entered for several modules, so the whole table is walked. erase returns
    // the next element, which keeps the iterator valid.
    for (auto it = MainWindows().begin(); it != MainWindows().end();)
        it = it->second == wnd ? MainWindows().erase(it) : std::next(it);
}

void AfxSetModuleMainWnd(HINSTANCE module, CWnd *wnd)
{
    std::lock_guard<std::mutex> lock(g_mainWndLock);
    // A null window removes the module's entry instead of storing null.
    if (wnd)
        MainWindows()[module] = wnd;
    else
        MainWindows().erase(module);
}

bool CRuntimeClass::IsDerivedFrom(const CRuntimeClass *base) const
{
    // The walk starts at the class itself, so a class counts as derived from itself. Descriptors
    // are compared by address.
    for (const CRuntimeClass *c = this; c; c = c->m_pBaseClass)
        if (c == base)
            return true;
    return false;
}

// The null base makes this the end of every chain that IsDerivedFrom walks through it.
const CRuntimeClass CCmdTarget::classInfoCCmdTarget = {"CCmdTarget", nullptr, nullptr};
IMPLEMENT_DYNAMIC(CWnd, CCmdTarget)

const AFX_CMDMAP *CCmdTarget::GetCommandMap() const
{
    // An empty table with only the closing entry; the null base map ends the search in OnCmdMsg.
    static const AFX_CMDMAP_ENTRY none[] = {{0, 0, nullptr, nullptr}};
    static const AFX_CMDMAP map = {nullptr, none};
    return &map;
}

BOOL CCmdTarget::OnCmdMsg(UINT id, int code, CCmdUI *ui)
{
    // The most derived class comes first, so its entries win over those of its bases. An entry
    // with id 0 closes a table, so 0 cannot serve as a command id.
    for (const AFX_CMDMAP *map = GetCommandMap(); map; map = map->base)
        for (const AFX_CMDMAP_ENTRY *e = map->entries; e && e->nID; ++e) {
            // Both ends of the range belong to it: an entry from 100 to 109 takes ten commands.
            if (id < e->nID || id > e->nLastID)
                continue;
            // An entry without the wanted handler does not end the search, so the command and its
            // update handler may stand in separate entries or even in different classes.
            if (code == CN_UPDATE_COMMAND_UI && e->pfnUpdate) {
                (this->*(e->pfnUpdate))(ui);
                return TRUE;
            }
            // A query only learns whether a command handler exists; nothing is run.
            if (code == CN_QUERY && e->pfnCommand)
                return TRUE;
            if (code == CN_COMMAND && e->pfnCommand) {
                (this->*(e->pfnCommand))();
                return TRUE;
            }
        }
    return FALSE;
}

// Runs the event loop for up to the given time, or until the condition holds. The result is
// whether the condition was met; without a condition it is true when the time is over.
bool AfxPumpMessages(unsigned ms, std::function<bool()> const &done)
{
    AfxWinInit();
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        // At least one round is made, even with 0 ms, so messages already posted are handled
        // before the condition is first asked.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (done && done())
            return true;
        // At the end of the time the condition is asked once more and decides the result.
        if (timer.elapsed() >= static_cast<qint64>(ms))
            return done ? done() : true;
        // Without a condition there is nothing to watch, so the loop rests instead of spinning;
        // with one it polls on without delay.
        if (!done)
            QThread::msleep(1);
    }
}

int AfxMessageBox(LPCSTR text, UINT type) { return MessageBoxA(nullptr, text, "", type); }

const AFX_MSGMAP *CCmdTarget::GetMessageMap() const
{
    // Same shape as the empty command map: WindowProc stops at the entry with message 0 and at the
    // null base.
    static const AFX_MSGMAP_ENTRY none[] = {{0, nullptr}};
    static const AFX_MSGMAP map = {nullptr, none};
    return &map;
}

CWnd::CWnd()
    : m_hWnd(nullptr), m_impl(new Impl), m_parent(nullptr), m_id(0), m_controlUnknown(nullptr),
      m_hostedControl(nullptr)
{
}

CWnd::~CWnd()
{
    // In a destructor virtual calls reach only CWnd's own versions. A derived class that needs its
    // own WM_DESTROY handling must have called DestroyWindow before; here the base PostNcDestroy
    // does nothing, so the object is not deleted twice.
    if (m_impl->widget || m_controlUnknown)
        CWnd::DestroyWindow();
}

BOOL CWnd::Create(LPCSTR, LPCSTR windowName, DWORD style, RECT const &rect, CWnd *parent, UINT id, void *createParams)
{
    return CreateWindowOf(windowName, style, rect, parent, id, false, createParams);
}

BOOL CWnd::CreateNativeChild(LPCSTR windowName, DWORD style, RECT const &rect, CWnd *parent, UINT id)
{
    return CreateWindowOf(windowName, style, rect, parent, id, true);
}

BOOL CWnd::CreateWindowOf(LPCSTR windowName, DWORD style, RECT const &rect, CWnd *parent, UINT id, bool native,
                          void *createParams)
{
    AfxWinInit();
    // One window object holds one widget at a time; it can be created again after DestroyWindow.
    if (m_impl->widget)
        return FALSE;
    QWidget *parentWidget = AfxWidgetOf(parent);
    auto *widget = new WndWidget(this, parentWidget, native, m_impl->target);
    // Moves without a button reach the window too (hover over figures, tooltips, cursors).
    widget->setMouseTracking(true);
    if (windowName)
        widget->setWindowTitle(QString::fromUtf8(windowName));
    int width = int(rect.right - rect.left), height = int(rect.bottom - rect.top);
    // The rectangle holds edges, so 10 to 110 makes a width of 100. For a child the position is
    // relative to the parent's widget.
    widget->setGeometry(int(rect.left), int(rect.top), width, height);
    // Widget, parent, id and handle are all set before WM_CREATE, because its handler may already
    // create children or use the handle.
    m_impl->widget = widget;
    m_parent = parent;
    m_id = id;
    // Asking for winId makes Qt create the native window now, so the handle exists before the
    // window is first shown.
    m_hWnd = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(widget->winId()));
    {
        std::lock_guard<std::mutex> lock(m_impl->target->lock);
        // From here on posts from any thread are accepted.
        m_impl->target->widget = widget;
    }
    CREATESTRUCT cs{parent ? parent->m_hWnd : nullptr, width, height, int(rect.left), int(rect.top), style,
                    createParams};
    // A result of -1 refuses the creation. The window then goes the full way down, with WM_DESTROY
    // and PostNcDestroy, which may delete this object, so nothing is touched afterwards.
    if (WindowProc(WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow();
        return FALSE;
    }
    if (style & WS_DISABLED)
        EnableWindow(FALSE);
    // A window without a parent is shown even when WS_VISIBLE is not given.
    if (style & WS_VISIBLE || !parent)
        widget->show();
    return TRUE;
}

BOOL CWnd::CreateControl(REFCLSID clsid, LPCSTR, DWORD style, RECT const &rect, CWnd *parent, UINT id)
{
    AfxWinInit();
    if (m_controlUnknown || m_impl->widget)
        return FALSE;
    IUnknown *unknown = nullptr;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void **>(&unknown))))
        return FALSE;
    COleControl *control = nullptr;
    // Only a control built with this framework answers this interface, and the pointer it returns
    // is the COleControl itself. Others are turned away.
    if (FAILED(unknown->QueryInterface(IID_IAfxOleControl, reinterpret_cast<void **>(&control))) || !control) {
        unknown->Release();
        return FALSE;
    }
    unknown->Release();   // the framework interface holds its own reference
    if (!control->CreateControlWindow(parent, rect, id)) {
        // Gives back the reference from QueryInterface, the last one held here.
        control->GetIUnknown()->Release();
        return FALSE;
    }
    if (style & WS_VISIBLE)
        control->ShowWindow(1);
    // Takes over that reference without adding another; DestroyWindow releases it.
    m_controlUnknown = control->GetIUnknown();
    m_hostedControl = control;
    m_hWnd = control->m_hWnd;
    m_parent = parent;
    m_id = id;
    // The host's event sink table hears the control's events, as a control site connects it.
    if (parent && parent->GetEventSinkMap()) {
        // Connecting the events is optional: if a step below fails, the control still stands and
        // creation succeeds.
        IConnectionPointContainer *container = nullptr;
        if (SUCCEEDED(m_controlUnknown->QueryInterface(IID_IConnectionPointContainer,
                                                       reinterpret_cast<void **>(&container)))) {
            IConnectionPoint *point = nullptr;
            if (SUCCEEDED(container->FindConnectionPoint(control->GetEventsIID(), &point))) {
                auto *sink = new EventSink(parent, id);
                // On success the connection point is kept for the later Unadvise; on failure its
                // reference is returned at once.
                if (SUCCEEDED(point->Advise(sink, &m_impl->eventCookie)))
                    m_impl->eventPoint = point;
                else
                    point->Release();
                // Drops the creator's reference. By COM's rules a connected point holds its own,
                // and without one the sink deletes itself here.
                sink->Release();
            }
            container->Release();
        }
    }
    return TRUE;
}

BOOL CWnd::DestroyWindow()
{
    if (m_hostedControl) {
        COleControl *control = m_hostedControl;
        IUnknown *unknown = m_controlUnknown;
        // The fields are cleared before anything is called, so a nested DestroyWindow finds
        // nothing left to do and returns FALSE.
        m_hostedControl = nullptr;
        m_controlUnknown = nullptr;
        m_hWnd = nullptr;
        if (IConnectionPoint *point = m_impl->eventPoint) {
            m_impl->eventPoint = nullptr;
            // Disconnected before the control's window goes, so that events fired while it closes
            // no longer reach the parent.
            point->Unadvise(m_impl->eventCookie);
            point->Release();
        }
        control->DestroyWindow();
        // Released last, since this may delete the control that was used just above.
        unknown->Release();
        return TRUE;
    }
    WndWidget *widget = m_impl->widget;
    if (!widget)
        return FALSE;
    // Done while the widget still exists, because the mouse grab has to be undone on it.
    if (g_capture == this)
        ReleaseCapture();
    // Sent while handle, widget and children are all still in place, so that handlers can use
    // them.
    WindowProc(WM_DESTROY, 0, 0);
    // The children hear WM_DESTROY after their parent and are gone before it (Qt would delete
    // their widgets under them otherwise).
    std::vector<QPointer<WndWidget>> children;
    // The children are gathered first, since destroying them changes Qt's list. A QPointer is null
    // for a child that went together with an earlier one.
    for (QObject *o : widget->children())
        if (auto *c = dynamic_cast<WndWidget *>(o))
            children.emplace_back(c);
    for (auto &c : children)
        if (c && c->Owner())
            c->Owner()->DestroyWindow();
    for (auto const &t : m_impl->timers)
        widget->killTimer(t.second);
    m_impl->timers.clear();
    {
        std::lock_guard<std::mutex> lock(m_impl->target->lock);
        // A post either got into the queue before this point or is refused after it; none can
        // reach the widget during its deletion.
        m_impl->target->widget = nullptr;
    }
    m_impl->widget = nullptr;
    m_hWnd = nullptr;
    // Must come before the deletion, during which Qt may still send events to the widget.
    widget->Detach();
    if (g_cursorWidget == widget)
        g_cursorWidget = nullptr;
    // Qt drops the events still posted to a widget it deletes.
    delete widget;
    AfxForgetMainWnd(this);
    PostNcDestroy();   // may delete this
    return TRUE;
}

BOOL CWnd::IsWindowAlive() const
{
    if (m_hostedControl)
        return m_hostedControl->IsWindowAlive();
    // Reads the shared pointer under the lock, as posting threads do, so the answer fits what
    // PostMessage would do at that moment.
    std::lock_guard<std::mutex> lock(m_impl->target->lock);
    return m_impl->target->widget != nullptr;
}

BOOL CWnd::EnableWindow(BOOL enable)
{
    if (m_hostedControl)
        return m_hostedControl->EnableWindow(enable);
    QWidget *w = m_impl->widget;
    if (!w)
        return FALSE;
    // The result tells the earlier state, as on Windows: disabling an enabled window returns
    // FALSE.
    BOOL wasDisabled = !w->isEnabled();
    w->setEnabled(enable != FALSE);
    // Mouse input over a disabled child goes to its parent, as it does on the platform.
    if (m_parent) {
        w->setAttribute(Qt::WA_TransparentForMouseEvents, enable == FALSE);
        // Only a widget with a native window of its own has a handle here; for others the
        // attribute is enough.
        if (QWindow *native = w->windowHandle())
            native->setFlag(Qt::WindowTransparentForInput, enable == FALSE);
    }
    return wasDisabled;
}

BOOL CWnd::IsWindowEnabled() const
{
    if (m_hostedControl)
        return m_hostedControl->IsWindowEnabled();
    return m_impl->widget && m_impl->widget->isEnabled();
}

BOOL CWnd::ShowWindow(int show)
{
    if (m_hostedControl)
        return m_hostedControl->ShowWindow(show);
    QWidget *w = m_impl->widget;
    if (!w)
        return FALSE;
    BOOL was = w->isVisible();
    // The notice is sent only when visibility really changes, and before it does.
    if (bool(was) != (show != 0)) {
        // The WM_SHOWWINDOW handler may destroy the window, and w must not be used after that.
        QPointer<QWidget> alive(w);
        SendMessage(WM_SHOWWINDOW, show != 0, 0);
        if (!alive)
            return was;
    }
    // Every non-zero value other than the three named here simply shows the window. The result is
    // whether it was visible before.
    if (show == int(SW_SHOWMAXIMIZED))
        w->showMaximized();
    else if (show == int(SW_SHOWMINIMIZED))
        w->showMinimized();
    else if (show == int(SW_RESTORE))
        w->showNormal();
    else
        w->setVisible(show != 0);
    return was;
}

void CWnd::MoveWindow(int x, int y, int width, int height, BOOL repaint)
{
    if (m_hostedControl)
        return m_hostedControl->MoveWindow(x, y, width, height, repaint);
    if (QWidget *w = m_impl->widget)
        w->setGeometry(x, y, width, height);
}

void CWnd::GetClientRect(RECT *rect) const
{
    if (m_hostedControl)
        return m_hostedControl->GetClientRect(rect);
    QWidget *w = m_impl->widget;
    *rect = RECT{0, 0, w ? w->width() : 0, w ? w->height() : 0};
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (m_hostedControl)
        return m_hostedControl->PostMessage(message, wParam, lParam);
    // Held until the event is in the queue, so that DestroyWindow cannot delete the widget between
    // the check and the post.
    std::lock_guard<std::mutex> lock(m_impl->target->lock);
    if (!m_impl->target->widget)
        return FALSE;
    QCoreApplication::postEvent(m_impl->target->widget, new MessageEvent(message, wParam, lParam));
    return TRUE;
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (m_hostedControl)
        return m_hostedControl->SendMessage(message, wParam, lParam);
    // Runs the handler at once on the calling thread and returns its answer; neither the queue nor
    // PreTranslateMessage is involved.
    return WindowProc(message, wParam, lParam);
}

void CWnd::Invalidate()
{
    if (m_hostedControl)
        return m_hostedControl->Invalidate();
    // Qt merges such requests and paints later from its event loop; UpdateWindow paints at once.
    if (QWidget *w = m_impl->widget)
        w->update();
}

// Looks through the message tables from the most derived class to the base, and the first entry
// for the message answers it alone. Without one, the message is unpacked for its virtual handler.
// Messages with no case, such as WM_KEYUP or the right button, end in DefWindowProc.
LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    for (const AFX_MSGMAP *map = GetMessageMap(); map; map = map->base)
        for (const AFX_MSGMAP_ENTRY *e = map->entries; e && e->nMessage; ++e)
            if (e->nMessage == message)
                return (this->*(e->pfn))(wParam, lParam);
    switch (message) {
    case WM_CREATE:
        return OnCreate(reinterpret_cast<LPCREATESTRUCT>(lParam));
    case WM_DESTROY:
        OnDestroy();
        return 0;
    case WM_SIZE:
        OnSize(static_cast<UINT>(wParam), int(LOWORD(lParam)), int(HIWORD(lParam)));
        return 0;
    case WM_KEYDOWN:
        OnKeyDown(static_cast<UINT>(wParam), LOWORD(lParam), HIWORD(lParam));
        return 0;
    case WM_PAINT:
        OnPaint();
        return 0;
    case WM_TIMER:
        OnTimer(static_cast<UINT_PTR>(wParam));
        return 0;
    case WM_COMMAND:
        // An unhandled command goes on to DefWindowProc; a handled one returns 0.
        return OnCommand(wParam, lParam) ? 0 : DefWindowProc(message, wParam, lParam);
    case WM_MOUSEMOVE:
        // The signed macros matter here: LOWORD would turn a position of -5 into 65531.
        OnMouseMove(static_cast<UINT>(wParam), CPoint(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)));
        return 0;
    case WM_LBUTTONDOWN:
        OnLButtonDown(static_cast<UINT>(wParam), CPoint(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)));
        return 0;
    case WM_LBUTTONUP:
        OnLButtonUp(static_cast<UINT>(wParam), CPoint(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)));
        return 0;
    case WM_LBUTTONDBLCLK:
        OnLButtonDblClk(static_cast<UINT>(wParam), CPoint(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)));
        return 0;
    case WM_MOUSEWHEEL:
        return OnMouseWheel(LOWORD(static_cast<LPARAM>(wParam)), static_cast<short>(GET_WHEEL_DELTA_WPARAM(wParam)),
                            CPoint(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)));
    case WM_HSCROLL:
        OnHScroll(LOWORD(static_cast<LPARAM>(wParam)), HIWORD(static_cast<LPARAM>(wParam)),
                  FromHandle(reinterpret_cast<HWND>(lParam)));
        return 0;
    case WM_SETCURSOR:
        return OnSetCursor(FromHandle(reinterpret_cast<HWND>(wParam)), LOWORD(lParam), HIWORD(lParam));
    case WM_SHOWWINDOW:
        OnShowWindow(static_cast<BOOL>(wParam), static_cast<UINT>(lParam));
        return 0;
    default:
        return DefWindowProc(message, wParam, lParam);
    }
}

// 0 lets the creation go on; an override that returns -1 makes it fail.
int CWnd::OnCreate(LPCREATESTRUCT) { return 0; }
void CWnd::OnDestroy() {}
void CWnd::OnSize(UINT, int, int) {}
void CWnd::OnKeyDown(UINT, UINT, UINT) {}
void CWnd::OnPaint() {}
void CWnd::OnTimer(UINT_PTR) {}
void CWnd::OnMouseMove(UINT, CPoint) {}
void CWnd::OnLButtonDown(UINT, CPoint) {}
void CWnd::OnLButtonUp(UINT, CPoint) {}
void CWnd::OnLButtonDblClk(UINT, CPoint) {}
BOOL CWnd::OnMouseWheel(UINT, short, CPoint) { return FALSE; }
void CWnd::OnHScroll(UINT, UINT, CWnd *) {}
BOOL CWnd::OnSetCursor(CWnd *, UINT, UINT) { return FALSE; }
void CWnd::OnShowWindow(BOOL, UINT) {}
// The last call on a window being destroyed; nothing touches the object afterwards, so an override
// may delete it.
void CWnd::PostNcDestroy() {}
// FALSE lets the message go on to the next parent and finally to the window.
BOOL CWnd::PreTranslateMessage(MSG *) { return FALSE; }
LRESULT CWnd::DefWindowProc(UINT, WPARAM, LPARAM) { return 0; }

// The command id is the low word of wParam; what the high word holds is ignored.
BOOL CWnd::OnCommand(WPARAM wParam, LPARAM) { return OnCmdMsg(LOWORD(static_cast<LPARAM>(wParam)), CN_COMMAND, nullptr); }

void CWnd::SendMessageToDescendants(UINT message, WPARAM wParam, LPARAM lParam, BOOL deep, BOOL onlyPermanent)
{
    (void)onlyPermanent;   // every window here is permanent
    // The list is taken once before the first send, so children that a handler creates at this
    // level are not reached. Each child hears the message before its own descendants.
    for (CWnd *child : GetChildWindows()) {
        child->SendMessage(message, wParam, lParam);
        if (deep)
            child->SendMessageToDescendants(message, wParam, lParam, TRUE, FALSE);
    }
}

std::vector<CWnd *> CWnd::GetChildWindows() const
{
    std::vector<CWnd *> out;
    // For a hosted control these are the children of the control's widget.
    QWidget *w = m_hostedControl ? AfxWidgetOf(m_hostedControl) : AfxWidgetOf(this);
    if (!w)
        return out;
    // Direct children only. Other Qt widgets and windows already detached are left out.
    for (QObject *o : w->children())
        if (auto *c = dynamic_cast<WndWidget *>(o))
            if (c->Owner())
                out.push_back(c->Owner());
    return out;
}

CWnd *CWnd::GetDescendantWindow(UINT id, BOOL deep) const
{
    // All direct children are compared before any of them is searched, so a near window wins over
    // a deeper one with the same id.
    for (CWnd *child : GetChildWindows())
        if (child->GetDlgCtrlID() == id)
            return child;
    if (deep)
        for (CWnd *child : GetChildWindows())
            if (CWnd *found = child->GetDescendantWindow(id, TRUE))
                return found;
    return nullptr;
}

BOOL CWnd::IsWindowVisible() const
{
    if (m_hostedControl)
        return m_hostedControl->IsWindowVisible();
    return m_impl->widget && m_impl->widget->isVisible();
}

void CWnd::SetWindowText(LPCSTR text)
{
    if (QWidget *w = m_hostedControl ? AfxWidgetOf(m_hostedControl) : m_impl->widget)
        w->setWindowTitle(QString::fromUtf8(text ? text : ""));
}

std::string CWnd::GetWindowText() const
{
    QWidget *w = m_hostedControl ? AfxWidgetOf(m_hostedControl) : m_impl->widget;
    return w ? w->windowTitle().toStdString() : std::string();
}

void CWnd::GetWindowRect(RECT *rect) const
{
    QWidget *w = m_hostedControl ? AfxWidgetOf(m_hostedControl) : m_impl->widget;
    // The edges are computed from the width, because QRect::right() is one less than Windows
    // expects: left 10 and width 100 give 110 here, but 109 there.
    QRect g = w ? w->geometry() : QRect();
    *rect = RECT{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
}

void CWnd::ClientToScreen(POINT *point) const
{
    QWidget *w = m_hostedControl ? AfxWidgetOf(m_hostedControl) : m_impl->widget;
    if (!w)
        return;
    QPoint p = w->mapToGlobal(QPoint(point->x, point->y));
    *point = POINT{p.x(), p.y()};
}

void CWnd::ScreenToClient(POINT *point) const
{
    QWidget *w = m_hostedControl ? AfxWidgetOf(m_hostedControl) : m_impl->widget;
    if (!w)
        return;
    QPoint p = w->mapFromGlobal(QPoint(point->x, point->y));
    *point = POINT{p.x(), p.y()};
}

BOOL CWnd::SetFocus()
{
    QWidget *w = m_hostedControl ? AfxWidgetOf(m_hostedControl) : m_impl->widget;
    if (!w)
        return FALSE;
    // A widget that took no focus so far will from now on also take it by a click.
    if (w->focusPolicy() == Qt::NoFocus)
        w->setFocusPolicy(Qt::ClickFocus);
    w->setFocus(Qt::OtherFocusReason);
    return TRUE;
}

void CWnd::UpdateWindow()
{
    // Paints before returning, unlike Invalidate.
    if (QWidget *w = m_hostedControl ? AfxWidgetOf(m_hostedControl) : m_impl->widget)
        w->repaint();
}

BOOL CWnd::GetWindowPlacement(WINDOWPLACEMENT *placement) const
{
    QWidget *w = m_impl->widget;
    if (!w || !placement)
        return FALSE;
    // A maximized or minimized window reports the place it would return to. Where Qt knows no such
    // rectangle, the present one is used.
    QRect n = w->isMaximized() || w->isMinimized() ? w->normalGeometry() : w->geometry();
    if (!n.isValid())
        n = w->geometry();
    *placement = WINDOWPLACEMENT{};
    placement->length = sizeof(WINDOWPLACEMENT);
    // Minimized is tested first, so a window that is both reports as minimized.
    placement->showCmd = w->isMinimized() ? SW_SHOWMINIMIZED : w->isMaximized() ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
    placement->ptMinPosition = POINT{-1, -1};
    placement->ptMaxPosition = POINT{-1, -1};
    placement->rcNormalPosition = RECT{n.left(), n.top(), n.left() + n.width(), n.top() + n.height()};
    return TRUE;
}

BOOL CWnd::SetWindowPlacement(WINDOWPLACEMENT const *placement)
{
    QWidget *w = m_impl->widget;
    // The length acts as a check of the structure, so a caller has to fill it in, as
    // GetWindowPlacement does.
    if (!w || !placement || placement->length != sizeof(WINDOWPLACEMENT))
        return FALSE;
    RECT const &r = placement->rcNormalPosition;
    // An empty or reversed rectangle is refused before anything has been changed.
    if (r.right <= r.left || r.bottom <= r.top)
        return FALSE;
    // The normal place is set before the state, so that a window maximized below has this
    // rectangle to return to.
    w->setGeometry(int(r.left), int(r.top), int(r.right - r.left), int(r.bottom - r.top));
    if (placement->showCmd == SW_SHOWMAXIMIZED)
        w->setWindowState(w->windowState() | Qt::WindowMaximized);
    else if (placement->showCmd == SW_SHOWMINIMIZED)
        w->setWindowState(w->windowState() | Qt::WindowMinimized);
    else
        w->setWindowState(w->windowState() & ~(Qt::WindowMaximized | Qt::WindowMinimized));
    return TRUE;
}

// Ticks arrive as WM_TIMER; the callback argument is not used.
UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapse, void *)
{
    QWidget *w = m_impl->widget;
    if (!w)
        return 0;
    // Setting an id that is already running replaces its timer, so one id never ticks twice over.
    auto it = m_impl->timers.find(id);
    if (it != m_impl->timers.end())
        w->killTimer(it->second);
    // An interval of 0 becomes 1 ms, because a Qt timer of 0 fires whenever the event loop is
    // idle.
    int qt = w->startTimer(int(elapse < 1 ? 1 : elapse));
    // Qt returns 0 on failure. The old timer is already stopped, so its entry has to go as well.
    if (!qt) {
        m_impl->timers.erase(id);
        return 0;
    }
    m_impl->timers[id] = qt;
    return id;
}

BOOL CWnd::KillTimer(UINT_PTR id)
{
    auto it = m_impl->timers.find(id);
    if (it == m_impl->timers.end())
        return FALSE;
    if (m_impl->widget)
        m_impl->widget->killTimer(it->second);
    m_impl->timers.erase(it);
    return TRUE;
}

CWnd *CWnd::SetCapture()
{
    CWnd *previous = g_capture;
    // Another window's grab is ended first; a repeated call by the same window keeps its capture.
    if (previous && previous != this)
        ReleaseCapture();
    if (QWidget *w = m_impl->widget) {
        g_capture = this;
        // Qt grabs the pointer for the pressed widget by itself; an explicit grab keeps it
        // beyond the press (the off-screen platform has none).
        if (w->isVisible() && QGuiApplication::platformName() != QLatin1String("offscreen"))
            w->grabMouse();
    }
    return previous;
}
