// Windows over Qt widgets, the application object, the message queue and the Qt message box.
#include "platform/mfc/Afx.h"
#include "platform/mfc/ShlObj.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEvent>
#include <QtCore/QThread>
#include <QtGui/QKeyEvent>
#include <QtGui/QPaintEngine>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QWidget>

#include <atomic>
#include <mutex>
#include <thread>

void AfxRegisterProgressDialogClass();

namespace {

const QEvent::Type kMessageEvent = static_cast<QEvent::Type>(QEvent::User + 0x125);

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

std::atomic<std::thread::id> g_uiThread;

int QtMessageBox(HWND, LPCSTR text, LPCSTR caption, UINT type)
{
    QMessageBox box;
    box.setText(QString::fromUtf8(text));
    box.setWindowTitle(QString::fromUtf8(caption));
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
    unsigned def = (type & MB_DEFMASK) >> 8;
    if (def < buttons.size())
        box.setDefaultButton(buttons[def].qt);
    // System-modal, foreground and top-most boxes stay above the other windows.
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    int chosen = box.exec();
    for (auto const &b : buttons)
        if (b.qt == chosen)
            return b.id;
    return (type & MB_TYPEMASK) == MB_OK ? IDOK : IDCANCEL;
}

}  // namespace

class WndWidget;

// What posting threads share with the window: cleared under the lock before the widget goes,
// so that a post either reaches the live widget's queue or is refused. Events are made and
// posted under the lock, and the widget reads each event's type under it too: Qt's own queue
// lock is invisible to the thread checker, this one is not.
struct PostTarget
{
    std::mutex lock;
    WndWidget *widget = nullptr;
};

// The window's widget: Qt's events become the window's messages.
class WndWidget : public QWidget
{
public:
    WndWidget(CWnd *owner, QWidget *parent, bool native, std::shared_ptr<PostTarget> target)
        : QWidget(parent), m_owner(owner), m_native(native), m_target(std::move(target))
    {
        if (native) {
            // The engine draws into the native window from its own thread: Qt must neither
            // paint over it nor warn about a widget without a paint engine.
            setAttribute(Qt::WA_NativeWindow);
            setAttribute(Qt::WA_PaintOnScreen);
            setAttribute(Qt::WA_NoSystemBackground);
            setAttribute(Qt::WA_OpaquePaintEvent);
        }
    }
    QPaintEngine *paintEngine() const override { return m_native ? nullptr : QWidget::paintEngine(); }
    void Detach() { m_owner = nullptr; }

protected:
    bool event(QEvent *e) override
    {
        QEvent::Type type;
        {
            std::lock_guard<std::mutex> lock(m_target->lock);
            type = e->type();
        }
        if (type == kMessageEvent) {
            auto *m = static_cast<MessageEvent *>(e);
            if (m_owner)
                m_owner->WindowProc(m->m_message, m->m_wParam, m->m_lParam);
            return true;
        }
        return QWidget::event(e);
    }
    void resizeEvent(QResizeEvent *e) override
    {
        QWidget::resizeEvent(e);
        if (m_owner)
            m_owner->WindowProc(WM_SIZE, SIZE_RESTORED, MAKELPARAM(unsigned(width()), unsigned(height())));
    }
    void paintEvent(QPaintEvent *e) override
    {
        if (m_owner)
            m_owner->WindowProc(WM_PAINT, 0, 0);
        else
            QWidget::paintEvent(e);
    }
    void keyPressEvent(QKeyEvent *e) override
    {
        if (m_owner)
            m_owner->WindowProc(WM_KEYDOWN, static_cast<WPARAM>(e->nativeVirtualKey()), 1);
        QWidget::keyPressEvent(e);
    }

private:
    CWnd *m_owner;
    bool m_native;
    std::shared_ptr<PostTarget> m_target;
};

struct CWnd::Impl
{
    std::shared_ptr<PostTarget> target = std::make_shared<PostTarget>();
    WndWidget *widget = nullptr;
};

QWidget *AfxWidgetOf(CWnd const *wnd)
{
    return wnd && wnd->GetImpl() ? wnd->GetImpl()->widget : nullptr;
}

void AfxWinInit()
{
    if (QCoreApplication::instance())
        return;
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

bool AfxIsUIThread() { return g_uiThread.load() == std::this_thread::get_id(); }

bool AfxPumpMessages(unsigned ms, std::function<bool()> const &done)
{
    AfxWinInit();
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (done && done())
            return true;
        if (timer.elapsed() >= static_cast<qint64>(ms))
            return done ? done() : true;
        if (!done)
            QThread::msleep(1);
    }
}

int AfxMessageBox(LPCSTR text, UINT type) { return MessageBoxA(nullptr, text, "", type); }

const AFX_MSGMAP *CCmdTarget::GetMessageMap() const
{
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
    if (m_impl->widget || m_controlUnknown)
        CWnd::DestroyWindow();
}

BOOL CWnd::Create(LPCSTR, LPCSTR windowName, DWORD style, RECT const &rect, CWnd *parent, UINT id)
{
    return CreateWindowOf(windowName, style, rect, parent, id, false);
}

BOOL CWnd::CreateNativeChild(LPCSTR windowName, DWORD style, RECT const &rect, CWnd *parent, UINT id)
{
    return CreateWindowOf(windowName, style, rect, parent, id, true);
}

BOOL CWnd::CreateWindowOf(LPCSTR windowName, DWORD style, RECT const &rect, CWnd *parent, UINT id, bool native)
{
    AfxWinInit();
    if (m_impl->widget)
        return FALSE;
    QWidget *parentWidget = AfxWidgetOf(parent);
    auto *widget = new WndWidget(this, parentWidget, native, m_impl->target);
    if (windowName)
        widget->setWindowTitle(QString::fromUtf8(windowName));
    int width = int(rect.right - rect.left), height = int(rect.bottom - rect.top);
    widget->setGeometry(int(rect.left), int(rect.top), width, height);
    m_impl->widget = widget;
    m_parent = parent;
    m_id = id;
    m_hWnd = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(widget->winId()));
    {
        std::lock_guard<std::mutex> lock(m_impl->target->lock);
        m_impl->target->widget = widget;
    }
    CREATESTRUCT cs{parent ? parent->m_hWnd : nullptr, width, height, int(rect.left), int(rect.top), style};
    if (WindowProc(WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow();
        return FALSE;
    }
    if (style & WS_DISABLED)
        widget->setEnabled(false);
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
    if (FAILED(unknown->QueryInterface(IID_IAfxOleControl, reinterpret_cast<void **>(&control))) || !control) {
        unknown->Release();
        return FALSE;
    }
    unknown->Release();   // the framework interface holds its own reference
    if (!control->CreateControlWindow(parent, rect, id)) {
        control->GetIUnknown()->Release();
        return FALSE;
    }
    if (style & WS_VISIBLE)
        control->ShowWindow(1);
    m_controlUnknown = control->GetIUnknown();
    m_hostedControl = control;
    m_hWnd = control->m_hWnd;
    m_parent = parent;
    m_id = id;
    return TRUE;
}

BOOL CWnd::DestroyWindow()
{
    if (m_hostedControl) {
        COleControl *control = m_hostedControl;
        IUnknown *unknown = m_controlUnknown;
        m_hostedControl = nullptr;
        m_controlUnknown = nullptr;
        m_hWnd = nullptr;
        control->DestroyWindow();
        unknown->Release();
        return TRUE;
    }
    WndWidget *widget = m_impl->widget;
    if (!widget)
        return FALSE;
    WindowProc(WM_DESTROY, 0, 0);
    {
        std::lock_guard<std::mutex> lock(m_impl->target->lock);
        m_impl->target->widget = nullptr;
    }
    m_impl->widget = nullptr;
    m_hWnd = nullptr;
    widget->Detach();
    // Qt drops the events still posted to a widget it deletes.
    delete widget;
    return TRUE;
}

BOOL CWnd::IsWindowAlive() const
{
    if (m_hostedControl)
        return m_hostedControl->IsWindowAlive();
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
    BOOL wasDisabled = !w->isEnabled();
    w->setEnabled(enable != FALSE);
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
    return WindowProc(message, wParam, lParam);
}

void CWnd::Invalidate()
{
    if (m_hostedControl)
        return m_hostedControl->Invalidate();
    if (QWidget *w = m_impl->widget)
        w->update();
}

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
    default:
        return DefWindowProc(message, wParam, lParam);
    }
}

int CWnd::OnCreate(LPCREATESTRUCT) { return 0; }
void CWnd::OnDestroy() {}
void CWnd::OnSize(UINT, int, int) {}
void CWnd::OnKeyDown(UINT, UINT, UINT) {}
void CWnd::OnPaint() {}
LRESULT CWnd::DefWindowProc(UINT, WPARAM, LPARAM) { return 0; }
