// The application's message loop and file drops over Qt.
#include "platform/mfc/App.h"

#include <QtCore/QMimeData>
#include <QtCore/QObject>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QDropEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

// Connects the application object to Qt's event loop. AfxWinMain fills in the program name and
// arguments, then calls InitInstance and Run, and Run keeps the loop going until the main window's
// widget is destroyed or AfxPostQuitMessage ends it. The exit code is kept in g_exitCode, so it is
// still available on paths where the loop never runs. File drops are caught by an event filter on
// the widget and handed to the application's OnDropFiles.
QWidget *AfxWidgetOf(CWnd const *wnd);

namespace {

int g_exitCode = 0;

// The drop's names: its URI list where it has one, else its text (a name per line).
std::vector<std::string> DropNames(QMimeData const *data)
{
    if (data->hasFormat(QStringLiteral("text/uri-list")))
        return AfxNamesFromUriList(data->data(QStringLiteral("text/uri-list")).toStdString());
    if (data->hasText())
        return AfxNamesFromUriList(data->text().toStdString());
    return {};
}

class DropFilter : public QObject
{
public:
    explicit DropFilter(QObject *parent) : QObject(parent) { setObjectName(QStringLiteral("afx-drop-filter")); }

protected:
    bool eventFilter(QObject *watched, QEvent *e) override
    {
        if (e->type() == QEvent::DragEnter || e->type() == QEvent::DragMove) {
            // Qt's drag-enter and drag-move events both derive from QDropEvent, so one cast serves
            // both.
            auto *drag = static_cast<QDropEvent *>(e);
            // A drag that yields no names falls through to the base filter, so the widget can
            // still handle it itself.
            if (!DropNames(drag->mimeData()).empty()) {
                drag->acceptProposedAction();
                return true;
            }
        } else if (e->type() == QEvent::Drop) {
            auto *drop = static_cast<QDropEvent *>(e);
            std::vector<std::string> names = DropNames(drop->mimeData());
            if (!names.empty()) {
                drop->acceptProposedAction();
                if (CWinApp *app = AfxGetApp())
                    app->OnDropFiles(names);
                return true;
            }
        }
        return QObject::eventFilter(watched, e);
    }
};

}  // namespace

void AfxDragAcceptFiles(CWnd *wnd, BOOL accept)
{
    QWidget *widget = AfxWidgetOf(wnd);
    if (!widget)
        return;
    // Found by name: the filter class has no meta-object of its own to be found by.
    QObject *existing = widget->findChild<QObject *>(QStringLiteral("afx-drop-filter"), Qt::FindDirectChildrenOnly);
    if (accept && !existing) {
        // The widget is the filter's parent and deletes it, so no other owner is needed.
        widget->installEventFilter(new DropFilter(widget));
    } else if (!accept && existing) {
        widget->removeEventFilter(existing);
        delete existing;
    }
    widget->setAcceptDrops(accept != FALSE);
}

void AfxCallLater(CWnd *context, unsigned ms, std::function<void()> fn)
{
    AfxWinInit();
    QWidget *widget = AfxWidgetOf(context);
    if (!widget)
        return;
    // With the widget as context, Qt drops the pending call if the widget is destroyed first.
    QTimer::singleShot(static_cast<int>(ms), widget, [fn = std::move(fn)] {
        try {
            fn();
        } catch (COleDispatchException const &e) {
            AfxMessageBox(e.what(), MB_OK | MB_ICONEXCLAMATION);
        }
    });
}

void AfxPostQuitMessage(int exitCode)
{
    // Stored before the loop is told to exit, because Run's destroyed handler and a failed
    // InitInstance read it later.
    g_exitCode = exitCode;
    if (QCoreApplication::instance())
        QCoreApplication::exit(exitCode);
}

int CWinApp::Run()
{
    AfxWinInit();
    QApplication::setQuitOnLastWindowClosed(true);
    QWidget *main = AfxWidgetOf(m_pMainWnd);
    if (main)
        QObject::connect(main, &QObject::destroyed, [this] {
            m_pMainWnd = nullptr;
            QCoreApplication::exit(g_exitCode);
        });
    // Without a main widget the loop is skipped and shutdown follows at once.
    int code = main ? QCoreApplication::exec() : g_exitCode;
    // A main window closed by the desktop is only hidden: it goes now, so that it saves its state.
    if (m_pMainWnd && m_pMainWnd->GetSafeHwnd())
        m_pMainWnd->DestroyWindow();
    m_pMainWnd = nullptr;
    int exitCode = ExitInstance();
    // A nonzero loop code wins: 3 with ExitInstance returning 5 gives 3, while 0 gives 5.
    return code != 0 ? code : exitCode;
}

int AfxWinMain(CWinApp &app, int argc, char **argv)
{
    if (argc > 0 && argv[0]) {
        std::string exe = argv[0];
        std::size_t slash = exe.rfind('/');
        // "/usr/bin/tool" has its last slash at 8, so substr(9) leaves "tool".
        app.m_pszExeName = slash == std::string::npos ? exe : exe.substr(slash + 1);
    }
    for (int i = 1; i < argc; ++i)
        app.m_argv.emplace_back(argv[i]);
    if (!app.InitInstance()) {
        app.ExitInstance();
        return g_exitCode;
    }
    return app.Run();
}
