// The shell's progress dialog as a Qt dialog, served in process by its CLSID.
#include "platform/mfc/ShlObj.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>
#include <QtGui/QImage>
#include <QtGui/QPixmap>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <atomic>
#include <mutex>

extern "C" {
const CLSID CLSID_ProgressDialog = {0xF8383852, 0xFCD3, 0x11D1, {0xA6, 0xB9, 0x00, 0x60, 0x97, 0xDF, 0x5B, 0xD4}};
const IID IID_IProgressDialog = {0xEBBC7C04, 0x315E, 0x11D2, {0xB6, 0x2F, 0x00, 0x60, 0x97, 0xDF, 0x5B, 0xD4}};
}

// Converts UTF-8 to UTF-16; null gives an empty string.
std::u16string AfxA2W(const char *text)
{
    return text ? QString::fromUtf8(text).toStdU16String() : std::u16string();
}

std::string AfxW2A(LPCWSTR text)
{
    return text ? QString::fromStdU16String(std::u16string(text)).toStdString() : std::string();
}

namespace {

class ProgressDialog;
// Guards g_newest and g_hook.
std::mutex g_lock;
// Points to the most recently created dialog without owning or counting a reference to it. When
// that dialog goes, this becomes null, even if an older one is still alive.
ProgressDialog *g_newest = nullptr;
std::function<void(AfxProgressDialogState const &)> g_hook;

// A COM object around a Qt dialog, used by a caller that does its work on the user-interface
// thread. The caller reports through SetProgress and polls HasUserCancelled; both process waiting
// Qt events for a moment, which is how the window repaints and a click on Cancel gets through.
// What was reported is also kept in m_state for the hook and for AfxGetProgressDialogState.
class ProgressDialog final : public IProgressDialog
{
public:
    ProgressDialog()
    {
        m_dialog.setModal(false);
        auto *layout = new QVBoxLayout(&m_dialog);
        layout->addWidget(&m_animation);
        for (QLabel &line : m_lines) {
            // Keeps Qt from treating a line that looks like markup as rich text.
            line.setTextFormat(Qt::PlainText);
            layout->addWidget(&line);
        }
        layout->addWidget(&m_bar);
        layout->addWidget(&m_cancel);
        m_cancel.setText(QStringLiteral("Cancel"));
        // Nothing sets the flag back, so a cancel holds for the life of the object, even if the
        // dialog is stopped and started again.
        QObject::connect(&m_cancel, &QPushButton::clicked, [this] { m_cancelled.store(true); });
        QObject::connect(&m_frameTimer, &QTimer::timeout, [this] { NextFrame(); });
        // Thousandths, matching the scale in SetProgress64.
        m_bar.setRange(0, 1000);
        std::lock_guard<std::mutex> lock(g_lock);
        g_newest = this;
    }
    ~ProgressDialog()
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (g_newest == this)
            g_newest = nullptr;
    }

    HRESULT QueryInterface(REFIID iid, void **out) override
    {
        if (!out)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IProgressDialog) {
            *out = static_cast<IProgressDialog *>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        // The count is kept in a local because no member may be read after the delete.
        ULONG left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }

    // The parent window is not used. The frame timer starts here only if SetAnimation has already
    // succeeded.
    HRESULT StartProgressDialog(HWND, IUnknown *, DWORD flags, const void *) override
    {
        m_bar.setVisible(!(flags & PROGDLG_NOPROGRESSBAR));
        m_dialog.setModal((flags & PROGDLG_MODAL) != 0);
        m_dialog.show();
        m_state.shown = true;
        // Repaint works out the current animation frame from this start time.
        m_clock.start();
        if (m_movie)
            m_frameTimer.start(static_cast<int>(m_movie->msPerFrame));
        Repaint();
        return S_OK;
    }
    HRESULT StopProgressDialog() override
    {
        m_frameTimer.stop();
        m_dialog.hide();
        m_state.shown = false;
        return S_OK;
    }
    HRESULT SetTitle(LPCWSTR title) override
    {
        m_state.title = AfxW2A(title);
        m_dialog.setWindowTitle(QString::fromStdString(m_state.title));
        return S_OK;
    }
    // Accepts an animation only if it has frames, a size, and at least one byte per pixel for all
    // of them; otherwise it is dropped and E_FAIL returned.
    HRESULT SetAnimation(HINSTANCE module, UINT id) override
    {
        m_movie = AfxFindAnimation(module, id);
        if (!m_movie || m_movie->frames == 0 || m_movie->width == 0 || m_movie->height == 0 ||
            m_movie->strip.size() < std::size_t(m_movie->frames) * m_movie->width * m_movie->height)
            return m_movie = nullptr, E_FAIL;
        m_state.animationFrames = m_movie->frames;
        m_state.animationWidth = m_movie->width;
        m_state.animationHeight = m_movie->height;
        // The frames lie side by side in one wide image. The row length is passed because the rows
        // are packed: 3 frames of width 10 take 30 bytes, while Qt would otherwise expect rows
        // padded to a multiple of 4, here 32. QImage only refers to the data; the pixmap made
        // below holds its own copy.
        QImage strip(m_movie->strip.data(), int(m_movie->width * m_movie->frames), int(m_movie->height),
                     int(m_movie->width * m_movie->frames), QImage::Format_Indexed8);
        QVector<QRgb> colours;
        for (std::uint32_t c : m_movie->palette)
            colours.push_back(c);
        // Filled up with black so that each possible byte value has an entry in the table.
        while (colours.size() < 256)
            colours.push_back(qRgb(0, 0, 0));
        strip.setColorTable(colours);
        m_strip = QPixmap::fromImage(strip);
        m_frame = 0;
        ShowFrame();
        return S_OK;
    }
    BOOL HasUserCancelled() override
    {
        // Events are processed before the flag is read, so a click that is already waiting counts
        // in this very call.
        Repaint();
        std::function<void(AfxProgressDialogState const &)> hook;
        {
            std::lock_guard<std::mutex> lock(g_lock);
            // Copied so the hook runs without g_lock held. A hook that calls
            // AfxGetProgressDialogState or AfxPressProgressDialogCancel would otherwise deadlock,
            // as both take that lock.
            hook = g_hook;
        }
        if (hook)
            hook(m_state);
        return m_cancelled.load() ? TRUE : FALSE;
    }
    HRESULT SetProgress(DWORD completed, DWORD total) override { return SetProgress64(completed, total); }
    HRESULT SetProgress64(ULONGLONG completed, ULONGLONG total) override
    {
        m_state.completed = completed;
        m_state.total = total;
        ++m_state.reports;
        // Scales to 0 to 1000 in whole numbers: 1 of 3 gives 333. A total of 0 shows an empty bar
        // instead of dividing by zero, and more completed than total shows a full one.
        m_bar.setValue(total ? int(completed >= total ? 1000 : completed * 1000 / total) : 0);
        Repaint();
        return S_OK;
    }
    // Lines are numbered from 1 to 3. With compact, the label shows text shortened in the middle
    // to 400 pixels, while m_state keeps the full text.
    HRESULT SetLine(DWORD line, LPCWSTR text, BOOL compact, const void *) override
    {
        if (line < 1 || line > 3)
            return E_INVALIDARG;
        m_state.lines[line - 1] = AfxW2A(text);
        QLabel &label = m_lines[line - 1];
        QString t = QString::fromStdString(m_state.lines[line - 1]);
        label.setText(compact ? label.fontMetrics().elidedText(t, Qt::ElideMiddle, 400) : t);
        return S_OK;
    }
    // Accepted but ignored.
    HRESULT SetCancelMsg(LPCWSTR, const void *) override { return S_OK; }
    HRESULT Timer(DWORD flags, const void *) override
    {
        if (flags & PDTIMER_RESET)
            m_clock.restart();
        return S_OK;
    }

    void PressCancel() { m_cancel.click(); }
    AfxProgressDialogState State() const { return m_state; }

private:
    // The caller scans on the user-interface thread: the dialog gets its turn here.
    void Repaint()
    {
        if (m_movie && m_state.shown) {
            // Taken from elapsed time, because timer events wait while the caller is busy and the
            // animation would lag. At 100 ms per frame and 8 frames, 950 ms gives 9 % 8, frame 1.
            auto frame = unsigned(m_clock.elapsed() / qint64(m_movie->msPerFrame)) % m_movie->frames;
            if (frame != m_frame) {
                m_frame = frame;
                ShowFrame();
            }
        }
        // Bounded to about 5 ms so that frequent reports don't stall the work. Other event
        // handlers can run inside this call, so callers must expect re-entry.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    void NextFrame()
    {
        m_frame = (m_frame + 1) % m_movie->frames;
        ShowFrame();
    }
    void ShowFrame()
    {
        if (!m_movie)
            return;
        m_animation.setPixmap(
            m_strip.copy(int(m_frame * m_movie->width), 0, int(m_movie->width), int(m_movie->height)));
    }

    std::atomic<ULONG> m_refs{1};
    std::atomic<bool> m_cancelled{false};
    // Must be declared before the widgets below. The layout makes them its children, and members
    // are destroyed in reverse order, so they detach themselves before the dialog would try to
    // delete them.
    QDialog m_dialog;
    QLabel m_animation;
    QLabel m_lines[3];
    QProgressBar m_bar;
    QPushButton m_cancel;
    QTimer m_frameTimer;
    QElapsedTimer m_clock;
    std::shared_ptr<AfxAnimation const> m_movie;
    QPixmap m_strip;
    unsigned m_frame = 0;
    AfxProgressDialogState m_state;
};

class ProgressDialogFactory final : public IClassFactory
{
public:
    HRESULT QueryInterface(REFIID iid, void **out) override
    {
        if (!out)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *out = static_cast<IClassFactory *>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // One static object for the process.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown *outer, REFIID iid, void **out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        // Qt widgets can't be created before the application object exists.
        if (!QCoreApplication::instance())
            return E_UNEXPECTED;
        auto *dialog = new ProgressDialog;
        HRESULT hr = dialog->QueryInterface(iid, out);
        // Gives up the reference the object was created with. After a successful query the
        // caller's remains; after a failed one the count reaches 0 and the dialog is deleted.
        dialog->Release();
        return hr;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
};

ProgressDialogFactory g_factory;
// 0 means not registered, which makes repeated registration and repeated revocation do nothing.
DWORD g_cookie = 0;

}  // namespace

void AfxRegisterProgressDialogClass()
{
    if (!g_cookie)
        CoRegisterClassObject(CLSID_ProgressDialog, &g_factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &g_cookie);
}

// Clearing the cookie after revoking lets a later call register the class again.
void AfxEnableProgressDialogClass(bool enable)
{
    if (enable) {
        AfxRegisterProgressDialogClass();
    } else if (g_cookie) {
        CoRevokeClassObject(g_cookie);
        g_cookie = 0;
    }
}

bool AfxGetProgressDialogState(AfxProgressDialogState *state)
{
    // Held during the copy: the dialog's destructor takes the same lock first, so its members
    // can't be torn down meanwhile. Without a live dialog, *state is left unchanged.
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_newest)
        return false;
    *state = g_newest->State();
    return true;
}

// Goes through the real button, so it sets the same flag as a user's click; the caller learns of
// it at its next HasUserCancelled. Returns false if there is no dialog.
bool AfxPressProgressDialogCancel()
{
    ProgressDialog *dialog;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        dialog = g_newest;
    }
    if (!dialog)
        return false;
    dialog->PressCancel();
    return true;
}

// An empty function turns the hook off.
void AfxSetProgressDialogHook(std::function<void(AfxProgressDialogState const &)> hook)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_hook = std::move(hook);
}
