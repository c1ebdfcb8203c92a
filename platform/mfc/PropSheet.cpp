// Property sheet pages: the layer's own windows and controls, and the Qt dialog that shows them.
#include "platform/mfc/PropSheet.h"

#include "platform/win32/MessageBox.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

// Runs property sheet pages on in-memory windows, so a page's dialog procedure works with or
// without a Qt dialog. A page is created from a registered template, handed to a sheet, and gets
// its window and controls on first use; from then on SendMessageA carries texts, notifications and
// change marks between page, controls and sheet. DoModal lays Qt widgets over the same windows:
// edits flow from widget to window text to the page as EN_CHANGE, and texts set by the page flow
// back through ShowText. Handles are raw window pointers, checked against one locked registry
// before use.
void AfxWinInit();

struct PropSheetPage;

namespace {

// One type serves as sheet, page and control; role decides how SendMessageA treats it. The
// parent's children list holds the tree together, and text is the authoritative copy, with the
// widget only mirroring it.
struct Window
{
    enum Role { eSheet, ePage, eControl };
    Role role = eControl;
    int id = -1;
    AfxDialogItem::Kind kind = AfxDialogItem::eStatic;
    std::string text;
    Window *parent = nullptr;
    std::vector<Window *> children;
    LONG_PTR userData = 0;
    // A page's answer to a notification, written through SetWindowLongPtrA with PSH_DWLP_MSGRESULT
    // and read back by Apply.
    LONG_PTR msgResult = 0;
    PropSheetPage *page = nullptr;   // of a page window
    QWidget *widget = nullptr;       // while a dialog shows it
};

// Guards the window, template and icon registries, but not the fields of a window, which are read
// and written without it. The mutex is not recursive, so nothing that calls Find, NewWindow or
// DeleteWindow may hold it.
std::mutex &Lock()
{
    static std::mutex lock;
    return lock;
}

std::set<Window *> &Windows()
{
    static std::set<Window *> windows;
    return windows;
}

// Turns a handle into a window only if the registry knows the pointer; the lookup compares
// addresses and does not dereference, so a null or already deleted handle yields null.
Window *Find(HWND handle)
{
    std::lock_guard<std::mutex> lock(Lock());
    Window *w = static_cast<Window *>(handle);
    return Windows().count(w) ? w : nullptr;
}

Window *NewWindow(Window::Role role, Window *parent)
{
    Window *w = new Window;
    w->role = role;
    w->parent = parent;
    if (parent)
        parent->children.push_back(w);
    std::lock_guard<std::mutex> lock(Lock());
    Windows().insert(w);
    return w;
}

// Deletes the window and everything below it. It does not take the window out of its parent's
// children, so a caller that keeps the parent must unlink it first, or the parent's own deletion
// would reach it again.
void DeleteWindow(Window *w)
{
    if (!w)
        return;
    for (Window *c : w->children)
        DeleteWindow(c);
    {
        // Taken only after the recursion over the children, since each of those calls locks the
        // same mutex.
        std::lock_guard<std::mutex> lock(Lock());
        Windows().erase(w);
    }
    delete w;
}

// Searches direct children only and returns the first match, so if two items of a template share
// an id, the later one is not reachable by id.
Window *Child(Window *dialog, int id)
{
    if (!dialog)
        return nullptr;
    for (Window *c : dialog->children)
        if (c->id == id)
            return c;
    return nullptr;
}

std::map<std::pair<HINSTANCE, UINT>, std::shared_ptr<AfxDialogTemplate const>> &Templates()
{
    static std::map<std::pair<HINSTANCE, UINT>, std::shared_ptr<AfxDialogTemplate const>> templates;
    return templates;
}

// The inner map is ordered by group id, and that order defines the icon index: with groups 101 and
// 205 registered, index 0 is 101 and index 1 is 205.
std::map<HINSTANCE, std::map<UINT, AfxIconPainter>> &Icons()
{
    static std::map<HINSTANCE, std::map<UINT, AfxIconPainter>> icons;
    return icons;
}

// A multi-line edit's lines, split at "\r\n" (or a bare "\n").
std::vector<std::string> Lines(std::string const &text)
{
    // Starts with one empty line, so empty text counts as one line and a trailing line end adds an
    // empty last one: "a\r\nb\n" gives "a", "b" and "".
    std::vector<std::string> lines(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            if (!lines.back().empty() && lines.back().back() == '\r')
                lines.back().pop_back();
            lines.emplace_back();
        } else {
            lines.back() += text[i];
        }
    }
    return lines;
}

// Drops a '\r' only when '\n' follows, because the widgets use bare '\n' as line end; a lone '\r'
// is kept.
std::string ToWidgetText(std::string const &text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            out += text[i];
    return out;
}

// The reverse of ToWidgetText for multi-line edits: "a\nb" becomes "a\r\nb". It expects bare '\n'
// as input, as a widget delivers it; an existing "\r\n" would gain a second '\r'.
std::string FromWidgetText(std::string const &text, bool multiLine)
{
    if (!multiLine)
        return text;
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// True while ShowText writes to a widget. QPlainTextEdit emits textChanged for setPlainText too,
// so without this flag a text set by the page would return to it as a user's edit.
bool g_programmatic = false;

void ShowText(Window *c)
{
    if (!c->widget)
        return;
    g_programmatic = true;
    QString text = QString::fromStdString(ToWidgetText(c->text));
    if (auto *e = qobject_cast<QLineEdit *>(c->widget))
        e->setText(text);
    else if (auto *m = qobject_cast<QPlainTextEdit *>(c->widget))
        m->setPlainText(text);
    else if (auto *l = qobject_cast<QLabel *>(c->widget))
        l->setText(text);
    g_programmatic = false;
}

// One hook shared by all sheets; it stays set across dialogs until SetShownHook replaces it, and
// an empty function turns it off.
std::function<void(AfxPropertySheet &)> &ShownHook()
{
    static std::function<void(AfxPropertySheet &)> hook;
    return hook;
}

}  // namespace

struct PropSheetPage
{
    // The page's own copy of the description. Callbacks and WM_INITDIALOG get a pointer to it,
    // which stays valid until the page is destroyed.
    PROPSHEETPAGEA desc;
    std::string title;
    // Shared ownership keeps this template alive for the page even if another one is registered
    // under the same id later.
    std::shared_ptr<AfxDialogTemplate const> dialog;
    Window *window = nullptr;
    // Set by PSM_CHANGED and cleared by Apply; typing alone does not set it, the page has to
    // report the change to the sheet.
    bool changed = false;
};

// --- Templates and icons ---------------------------------------------------------------------
void AfxRegisterDialogTemplate(HINSTANCE module, UINT id, std::shared_ptr<AfxDialogTemplate const> dialog)
{
    std::lock_guard<std::mutex> lock(Lock());
    Templates()[{module, id}] = std::move(dialog);
}

std::shared_ptr<AfxDialogTemplate const> AfxFindDialogTemplate(HINSTANCE module, UINT id)
{
    std::lock_guard<std::mutex> lock(Lock());
    auto it = Templates().find({module, id});
    return it == Templates().end() ? nullptr : it->second;
}

void AfxRegisterIcon(HINSTANCE module, UINT groupId, AfxIconPainter painter)
{
    std::lock_guard<std::mutex> lock(Lock());
    Icons()[module][groupId] = std::move(painter);
}

// Finds the module by comparing resolved file paths, so a symbolic link to the module matches too.
// The registered module value goes to dladdr and therefore has to be an address inside the loaded
// module.
bool AfxExtractIconImage(LPCSTR modulePath, int index, unsigned size, std::vector<std::uint32_t> *pixels)
{
    // The upper bound keeps the image at 4096 x 4096, which is 16,777,216 pixels.
    if (!modulePath || index < 0 || !pixels || size == 0 || size > 4096)
        return false;
    char wanted[PATH_MAX];
    if (!realpath(modulePath, wanted))
        return false;
    // Copied out under the lock and called after it is released, so a painter may itself use the
    // registries without deadlock.
    AfxIconPainter painter;
    {
        std::lock_guard<std::mutex> lock(Lock());
        for (auto const &m : Icons()) {
            Dl_info info;
            char found[PATH_MAX];
            if (!dladdr(m.first, &info) || !info.dli_fname || !realpath(info.dli_fname, found) ||
                std::strcmp(found, wanted) != 0)
                continue;
            if (index < static_cast<int>(m.second.size()))
                painter = std::next(m.second.begin(), index)->second;
        }
    }
    if (!painter)
        return false;
    *pixels = painter(size);
    // A painter that returns any other number of pixels counts as failure, though the output
    // vector has been overwritten by then.
    return pixels->size() == std::size_t(size) * size;
}

// --- Dialog calls ------------------------------------------------------------------------------
BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text)
{
    Window *c = Child(Find(dialog), id);
    if (!c)
        return FALSE;
    SendMessageA(c, PSH_WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
    return TRUE;
}

UINT GetDlgItemTextA(HWND dialog, int id, LPSTR text, int size)
{
    Window *c = Child(Find(dialog), id);
    // A negative size must stop here: converted to the unsigned WPARAM it would become a huge
    // buffer length.
    if (!c || !text || size <= 0)
        return 0;
    return static_cast<UINT>(SendMessageA(c, PSH_WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(text)));
}

HWND GetDlgItem(HWND dialog, int id) { return Child(Find(dialog), id); }

HWND GetParent(HWND window)
{
    Window *w = Find(window);
    return w ? w->parent : nullptr;
}

// Returns the previous value. An unknown handle or index also gives 0, so that result does not
// tell failure from an earlier value of 0.
LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value)
{
    Window *w = Find(window);
    if (!w)
        return 0;
    LONG_PTR *slot = index == PSH_GWLP_USERDATA ? &w->userData : index == PSH_DWLP_MSGRESULT ? &w->msgResult : nullptr;
    if (!slot)
        return 0;
    LONG_PTR old = *slot;
    *slot = value;
    return old;
}

LONG_PTR GetWindowLongPtrA(HWND window, int index)
{
    Window *w = Find(window);
    if (!w)
        return 0;
    return index == PSH_GWLP_USERDATA ? w->userData : index == PSH_DWLP_MSGRESULT ? w->msgResult : 0;
}

// Routes by role: a page passes everything to its dialog procedure, a sheet reacts to PSM_CHANGED
// only, and a control answers the text and edit messages itself. The call is synchronous, so a
// procedure may send further messages from inside one.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    Window *w = Find(window);
    if (!w)
        return 0;
    if (w->role == Window::ePage) {
        DLGPROC proc = w->page ? w->page->desc.pfnDlgProc : nullptr;
        return proc ? proc(w, message, wParam, lParam) : 0;
    }
    if (w->role == Window::eSheet) {
        if (message == PSM_CHANGED) {
            // wParam carries the page's window handle. One that is unknown or not a page marks
            // nothing, but the Apply button is still enabled.
            Window *page = Find(reinterpret_cast<HWND>(wParam));
            if (page && page->page)
                page->page->changed = true;
            if (w->widget)
                if (auto *apply = w->widget->findChild<QPushButton *>("apply"))
                    apply->setEnabled(true);
        }
        return 0;
    }
    switch (message) {
    case PSH_WM_SETTEXT:
        // Null text clears the control. No EN_CHANGE is sent for this path, so a page can set
        // texts in its own handler without calling itself again.
        w->text = lParam ? reinterpret_cast<LPCSTR>(lParam) : "";
        ShowText(w);
        return TRUE;
    case PSH_WM_GETTEXTLENGTH:
        return static_cast<LRESULT>(w->text.size());
    case PSH_WM_GETTEXT: {
        char *out = reinterpret_cast<char *>(lParam);
        if (!out || wParam == 0)
            return 0;
        // wParam counts the terminator: "hello" with a size of 4 copies "hel" plus the zero and
        // returns 3.
        std::size_t n = std::min<std::size_t>(w->text.size(), wParam - 1);
        std::memcpy(out, w->text.data(), n);
        out[n] = '\0';
        return static_cast<LRESULT>(n);
    }
    case PSH_EM_GETLINECOUNT:
        if (w->kind != AfxDialogItem::eEdit && w->kind != AfxDialogItem::eMultiLineEdit)
            return 0;
        return w->kind == AfxDialogItem::eEdit ? 1 : static_cast<LRESULT>(Lines(w->text).size());
    case PSH_EM_GETLINE: {
        if (w->kind != AfxDialogItem::eEdit && w->kind != AfxDialogItem::eMultiLineEdit)
            return 0;
        char *out = reinterpret_cast<char *>(lParam);
        if (!out)
            return 0;
        // The caller puts the capacity into the first bytes of the buffer that receives the line,
        // so it must be read before the copy overwrites it. memcpy avoids assuming that the buffer
        // is aligned for a WORD.
        WORD room = 0;
        std::memcpy(&room, out, sizeof room);
        std::vector<std::string> lines =
            w->kind == AfxDialogItem::eEdit ? std::vector<std::string>{w->text} : Lines(w->text);
        if (wParam >= lines.size())
            return 0;
        // No terminator is written, so the caller must use the returned length. A return of 0
        // means either an empty line or an index past the end.
        std::size_t n = std::min<std::size_t>(lines[wParam].size(), room);
        std::memcpy(out, lines[wParam].data(), n);
        return static_cast<LRESULT>(n);
    }
    default:
        return 0;
    }
}

BOOL PathSetDlgItemPathA(HWND dialog, int id, LPCSTR path)
{
    Window *c = Child(Find(dialog), id);
    if (!c || !path)
        return FALSE;
    // Room of the page's path line: the first folder, "...", and as much of the end as fits.
    const std::size_t room = 60;
    // Text of up to 60 bytes stays as it is. A longer path keeps its first folder and its last
    // component: "/home/", many folders and "/report.txt" become "/home/.../report.txt".
    std::string text = path;
    if (text.size() > room) {
        std::size_t name = text.rfind('/');
        std::string tail = name == std::string::npos ? text : text.substr(name);
        std::size_t second = text.find('/', 1);
        std::string head = second == std::string::npos ? std::string() : text.substr(0, second + 1);
        // If both ends do not fit, the first folder is given up in favour of the name. A 70-byte
        // last component then keeps its final 57 bytes, which with the dots makes exactly 60.
        if (head.size() + 3 + tail.size() > room)
            head.clear();
        std::size_t keep = room > head.size() + 3 ? room - head.size() - 3 : 0;
        if (tail.size() > keep)
            tail = tail.substr(tail.size() - keep);
        text = head + "..." + tail;
    }
    SendMessageA(c, PSH_WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    return TRUE;
}

// --- Pages ---------------------------------------------------------------------------------------
HPROPSHEETPAGE CreatePropertySheetPageA(const PROPSHEETPAGEA *desc)
{
    // Requiring a dialog procedure here is what lets InitPage call it without a check.
    if (!desc || desc->dwSize != sizeof(PROPSHEETPAGEA) || !desc->pfnDlgProc)
        return nullptr;
    std::shared_ptr<AfxDialogTemplate const> dialog = AfxFindDialogTemplate(desc->hInstance, desc->pszTemplate);
    if (!dialog)
        return nullptr;
    PropSheetPage *page = new PropSheetPage;
    page->desc = *desc;
    if ((desc->dwFlags & PSP_USETITLE) && desc->pszTitle)
        page->title = desc->pszTitle;
    // Points at the page's own string, so the caller's title buffer may go away after this call.
    // Without PSP_USETITLE it is an empty string, not null.
    page->desc.pszTitle = page->title.c_str();
    page->dialog = dialog;
    if ((desc->dwFlags & PSP_USECALLBACK) && desc->pfnCallback)
        desc->pfnCallback(nullptr, PSPCB_CREATE, &page->desc);
    if ((desc->dwFlags & PSP_USEREFPARENT) && desc->pcRefParent)
        ++*desc->pcRefParent;
    return page;
}

// Undoes creation: the window goes first, then the release callback runs while the description
// still exists, then the reference is returned. It does not unlink the window from a sheet, which
// the sheet's destructor does beforehand.
BOOL DestroyPropertySheetPage(HPROPSHEETPAGE page)
{
    if (!page)
        return FALSE;
    DeleteWindow(page->window);
    page->window = nullptr;
    if ((page->desc.dwFlags & PSP_USECALLBACK) && page->desc.pfnCallback)
        page->desc.pfnCallback(nullptr, PSPCB_RELEASE, &page->desc);
    // The count is not taken below zero, where the unsigned value would wrap around.
    if ((page->desc.dwFlags & PSP_USEREFPARENT) && page->desc.pcRefParent && *page->desc.pcRefParent)
        --*page->desc.pcRefParent;
    delete page;
    return TRUE;
}

// --- The sheet -------------------------------------------------------------------------------------
struct AfxPropertySheet::Impl
{
    std::vector<HPROPSHEETPAGE> pages;
    Window *sheet = nullptr;
    // Points at DoModal's local dialog and is null outside that call; the widget functions use it
    // to tell whether a dialog exists.
    QDialog *dialog = nullptr;
};

AfxPropertySheet::AfxPropertySheet(std::vector<HPROPSHEETPAGE> pages) : m_impl(new Impl)
{
    m_impl->pages = std::move(pages);
    m_impl->sheet = NewWindow(Window::eSheet, nullptr);
}

AfxPropertySheet::~AfxPropertySheet()
{
    for (HPROPSHEETPAGE p : m_impl->pages) {
        if (p && p->window) {
            // The page window goes before the release callback, as a sheet destroys it.
            auto &children = m_impl->sheet->children;
            // Without this, deleting the sheet window below would delete the page windows a second
            // time.
            children.erase(std::remove(children.begin(), children.end(), p->window), children.end());
        }
        DestroyPropertySheetPage(p);
    }
    DeleteWindow(m_impl->sheet);
}

std::size_t AfxPropertySheet::PageCount() const { return m_impl->pages.size(); }

std::string AfxPropertySheet::PageTitle(std::size_t page) const
{
    return page < m_impl->pages.size() ? m_impl->pages[page]->title : std::string();
}

// Creates the page's window on the first call and returns the same one afterwards, so texts
// survive from one dialog to the next and WM_INITDIALOG is sent once.
HWND AfxPropertySheet::InitPage(std::size_t index)
{
    if (index >= m_impl->pages.size())
        return nullptr;
    PropSheetPage *p = m_impl->pages[index];
    if (p->window)
        return p->window;
    Window *w = NewWindow(Window::ePage, m_impl->sheet);
    w->page = p;
    for (AfxDialogItem const &item : p->dialog->items) {
        // Items without an id cannot be addressed by the page, so they get no window and keep
        // their template text.
        if (item.id < 0)
            continue;
        Window *c = NewWindow(Window::eControl, w);
        c->id = item.id;
        c->kind = item.kind;
        c->text = item.text;
    }
    // Stored before WM_INITDIALOG, with all controls in place, so the procedure can already read
    // and set texts, and a nested InitPage returns this window instead of building another.
    p->window = w;
    p->desc.pfnDlgProc(w, PSH_WM_INITDIALOG, 0, reinterpret_cast<LPARAM>(&p->desc));
    return w;
}

std::vector<AfxDialogItem> AfxPropertySheet::PageItems(std::size_t index) const
{
    std::vector<AfxDialogItem> items;
    if (index >= m_impl->pages.size())
        return items;
    PropSheetPage *p = m_impl->pages[index];
    items = p->dialog->items;
    // Before InitPage the page has no window, so Child finds nothing and the template's texts
    // remain.
    for (AfxDialogItem &item : items)
        if (Window *c = Child(p->window, item.id))
            item.text = c->text;
    return items;
}

bool AfxPropertySheet::TypeText(std::size_t index, int id, std::string const &text)
{
    if (index >= m_impl->pages.size())
        return false;
    Window *page = static_cast<Window *>(InitPage(index));
    Window *c = Child(page, id);
    if (!c || (c->kind != AfxDialogItem::eEdit && c->kind != AfxDialogItem::eMultiLineEdit))
        return false;
    c->text = text;
    // Updates a visible widget without triggering its edit handler, so the page hears of the
    // change exactly once, through the message below.
    ShowText(c);
    // Notification code in the high word, control id in the low: id 1001 (0x3E9) gives 0x030003E9.
    SendMessageA(page, PSH_WM_COMMAND, static_cast<WPARAM>((PSH_EN_CHANGE << 16) | (id & 0xFFFF)),
                 reinterpret_cast<LPARAM>(c));
    return true;
}

bool AfxPropertySheet::IsChanged() const
{
    for (HPROPSHEETPAGE p : m_impl->pages)
        if (p->changed)
            return true;
    return false;
}

bool AfxPropertySheet::Apply()
{
    bool ok = true;
    for (HPROPSHEETPAGE p : m_impl->pages) {
        // A page whose tab was never opened has no window and is not notified.
        if (!p->window)
            continue;
        NMHDR header{m_impl->sheet, 0, PSN_APPLY};
        // Reset for each notification, so an answer left from an earlier one is not taken for a
        // refusal.
        p->window->msgResult = PSNRET_NOERROR;
        SendMessageA(p->window, PSH_WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&header));
        if (p->window->msgResult != PSNRET_NOERROR)
            ok = false;
        // Cleared after the notification, so a PSM_CHANGED the page sends while it handles
        // PSN_APPLY does not leave it marked.
        p->changed = false;
    }
    if (m_impl->dialog)
        if (auto *apply = m_impl->dialog->findChild<QPushButton *>("apply"))
            apply->setEnabled(false);
    return ok;
}

void AfxPropertySheet::SetShownHook(std::function<void(AfxPropertySheet &)> hook) { ShownHook() = std::move(hook); }

namespace {

// Builds one form row per template item and ties each control window to its widget in both
// directions. The page's window must exist already, since widgets are filled from the current
// window texts, including those set in WM_INITDIALOG.
QWidget *MakePageWidget(Window *page, AfxDialogTemplate const &dialog)
{
    QWidget *widget = new QWidget;
    QFormLayout *form = new QFormLayout(widget);
    for (AfxDialogItem const &item : dialog.items) {
        Window *c = Child(page, item.id);
        QWidget *control = nullptr;
        switch (item.kind) {
        case AfxDialogItem::eSeparator: {
            QFrame *line = new QFrame;
            line->setFrameShape(QFrame::HLine);
            form->addRow(line);
            // Continues the loop over the items, not the switch: a separator has no text and no
            // control to connect.
            continue;
        }
        case AfxDialogItem::ePicture:
            control = new QLabel;
            break;
        case AfxDialogItem::eEdit:
            control = new QLineEdit;
            break;
        case AfxDialogItem::eMultiLineEdit:
            control = new QPlainTextEdit;
            break;
        default:
            control = new QLabel;
            break;
        }
        control->setObjectName(QString("control%1").arg(item.id));
        if (c) {
            c->widget = control;
            ShowText(c);
        }
        if (item.label.empty())
            form->addRow(control);
        else
            form->addRow(QString::fromStdString(item.label), control);
        if (!c)
            continue;
        // Runs for edits made in the widget: stores the text with the window's line ends first,
        // then notifies, so a page that reads the control in its handler gets the new text.
        auto edited = [page, c]() {
            if (g_programmatic)
                return;
            std::string text;
            if (auto *e = qobject_cast<QLineEdit *>(c->widget))
                text = e->text().toStdString();
            else if (auto *m = qobject_cast<QPlainTextEdit *>(c->widget))
                text = m->toPlainText().toStdString();
            c->text = FromWidgetText(text, c->kind == AfxDialogItem::eMultiLineEdit);
            SendMessageA(page, PSH_WM_COMMAND, static_cast<WPARAM>((PSH_EN_CHANGE << 16) | (c->id & 0xFFFF)),
                         reinterpret_cast<LPARAM>(c));
        };
        // textEdited does not fire for setText, while textChanged of the multi-line edit fires for
        // every change and relies on g_programmatic.
        if (auto *e = qobject_cast<QLineEdit *>(control))
            QObject::connect(e, &QLineEdit::textEdited, edited);
        else if (auto *m = qobject_cast<QPlainTextEdit *>(control))
            QObject::connect(m, &QPlainTextEdit::textChanged, edited);
    }
    return widget;
}

// Must run before the dialog destroys its widgets; the windows live on, and a later ShowText would
// otherwise write through a dangling pointer.
void ForgetWidgets(Window *w)
{
    w->widget = nullptr;
    for (Window *c : w->children)
        ForgetWidgets(c);
}

}  // namespace

// Shows the sheet and blocks until it closes. Cancel does not roll anything back: the window texts
// keep what was typed, and a second call shows them again.
int AfxPropertySheet::DoModal(std::string const &caption)
{
    AfxWinInit();
    QDialog dialog;
    dialog.setWindowTitle(QString::fromStdString(caption));
    QVBoxLayout *layout = new QVBoxLayout(&dialog);
    QTabWidget *tabs = new QTabWidget;
    layout->addWidget(tabs);
    QDialogButtonBox *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel |
                                                     QDialogButtonBox::Apply);
    layout->addWidget(buttons);
    QPushButton *apply = buttons->button(QDialogButtonBox::Apply);
    apply->setObjectName("apply");
    apply->setEnabled(false);
    m_impl->dialog = &dialog;
    m_impl->sheet->widget = &dialog;

    // A page is made when its tab first shows, as a sheet makes its pages.
    std::vector<bool> made(m_impl->pages.size(), false);
    // Empty placeholders give every page a tab with its title before its content exists.
    for (std::size_t i = 0; i < m_impl->pages.size(); ++i)
        tabs->addTab(new QWidget, QString::fromStdString(m_impl->pages[i]->title));
    auto show = [this, tabs, &made](int index) {
        if (index < 0 || static_cast<std::size_t>(index) >= made.size() || made[index])
            return;
        made[index] = true;
        // InitPage comes before MakePageWidget, so the procedure has set its texts by the time the
        // widgets read them.
        Window *page = static_cast<Window *>(InitPage(static_cast<std::size_t>(index)));
        QWidget *widget = MakePageWidget(page, *m_impl->pages[index]->dialog);
        QWidget *old = tabs->widget(index);
        QString title = tabs->tabText(index);
        // Removing and inserting a tab changes the current index; unblocked, that would call this
        // function again for a neighbouring tab and create its page too early.
        tabs->blockSignals(true);
        tabs->removeTab(index);
        tabs->insertTab(index, widget, title);
        tabs->setCurrentIndex(index);
        tabs->blockSignals(false);
        // removeTab only detaches the placeholder and does not delete it.
        delete old;
    };
    QObject::connect(tabs, &QTabWidget::currentChanged, show);
    // The first tab became current before the signal was connected, so it is built by hand. With
    // no pages the index check returns at once.
    show(0);
    QObject::connect(buttons, &QDialogButtonBox::accepted, [this, &dialog]() {
        Apply();
        dialog.accept();
    });
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    QObject::connect(apply, &QPushButton::clicked, [this]() { Apply(); });
    // A zero timer fires once exec runs its event loop; using the dialog as context drops the call
    // if the dialog is gone by then.
    if (ShownHook())
        QTimer::singleShot(0, &dialog, [this]() { ShownHook()(*this); });
    // Closing the window by other means than OK counts as cancel.
    int result = dialog.exec() == QDialog::Accepted ? IDOK : IDCANCEL;
    for (HPROPSHEETPAGE p : m_impl->pages)
        if (p->window)
            ForgetWidgets(p->window);
    m_impl->sheet->widget = nullptr;
    m_impl->dialog = nullptr;
    return result;
}

// Reads the widget itself, not the window text, so multi-line text comes with '\n' ends where
// PageItems has "\r\n". A page whose tab has not been shown has no widgets and gives an empty
// string.
std::string AfxPropertySheet::WidgetText(std::size_t page, int id) const
{
    if (!m_impl->dialog || page >= m_impl->pages.size())
        return std::string();
    Window *c = Child(m_impl->pages[page]->window, id);
    if (!c || !c->widget)
        return std::string();
    if (auto *e = qobject_cast<QLineEdit *>(c->widget))
        return e->text().toStdString();
    if (auto *m = qobject_cast<QPlainTextEdit *>(c->widget))
        return m->toPlainText().toStdString();
    if (auto *l = qobject_cast<QLabel *>(c->widget))
        return l->text().toStdString();
    return std::string();
}

bool AfxPropertySheet::WidgetTypeText(std::size_t page, int id, std::string const &text)
{
    if (!m_impl->dialog || page >= m_impl->pages.size())
        return false;
    Window *c = Child(m_impl->pages[page]->window, id);
    if (!c || !c->widget)
        return false;
    if (auto *e = qobject_cast<QLineEdit *>(c->widget)) {
        e->setFocus();
        // Selecting everything makes the insert replace the old text instead of adding to it.
        e->selectAll();
        e->insert(QString::fromStdString(text));   // as typed: textEdited fires
        return true;
    }
    if (auto *m = qobject_cast<QPlainTextEdit *>(c->widget)) {
        // Called outside ShowText, so g_programmatic is false and textChanged reaches the page as
        // an edit.
        m->setPlainText(QString::fromStdString(text));
        return true;
    }
    return false;
}

bool AfxPropertySheet::IsApplyEnabled() const
{
    if (!m_impl->dialog)
        return false;
    auto *apply = m_impl->dialog->findChild<QPushButton *>("apply");
    return apply && apply->isEnabled();
}

// Any id other than IDOK and IDCANCEL means Apply. A disabled button gives false, as Apply does
// until a page reports a change.
bool AfxPropertySheet::PressButton(int id)
{
    if (!m_impl->dialog)
        return false;
    auto *box = m_impl->dialog->findChild<QDialogButtonBox *>();
    if (!box)
        return false;
    QPushButton *button = box->button(id == IDOK       ? QDialogButtonBox::Ok
                                      : id == IDCANCEL ? QDialogButtonBox::Cancel
                                                       : QDialogButtonBox::Apply);
    if (!button || !button->isEnabled())
        return false;
    // The connected handlers run inside this call, so for Apply the pages have been notified when
    // it returns.
    button->click();
    return true;
}
