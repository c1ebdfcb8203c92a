// Modal dialogs and the file dialog over Qt widgets.
#include "platform/mfc/Dialog.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QRegularExpression>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtGui/QRegularExpressionValidator>
#include <QtWidgets/QDialog>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <map>
#include <mutex>
#include <sys/stat.h>

// Shows modal dialogs with Qt widgets behind an MFC-style interface. A layout is registered under
// a template id first; CDialog::DoModal looks it up, builds one line edit per control, runs the Qt
// event loop and returns the button's id. Control values live in a map inside the dialog object,
// and the widgets stand in front of that map only while the Qt dialog exists. CFileDialog shares
// the base class but brings its own DoModal, and keeps its state in m_ofn, which accept() fills
// before the name checks run. The pointers to the running Qt dialogs are null outside DoModal, and
// the methods that drive a showing dialog test them first.
QWidget *AfxWidgetOf(CWnd const *wnd);

namespace {

std::mutex g_layoutsLock;
// A function-local static is built on first use, so a layout can be registered even during static
// initialisation. Callers hold g_layoutsLock while they use the returned map.
std::map<UINT, AfxDialogLayout> &Layouts()
{
    static std::map<UINT, AfxDialogLayout> layouts;
    return layouts;
}

// One hook serves every CDialog in the process, and the next one another hook for file dialogs.
// Setting an empty function turns a hook off.
std::function<void(CDialog &)> g_shownHook;
std::function<void(CFileDialog &)> g_fileShownHook;

// The address control's four fields: empty reads as 0, above 255 as 255.
DWORD AddressFromText(std::string const &text)
{
    // Parts are split at dots and packed with the first in the high byte. "10..300.7" gives 10, 0,
    // 255 and 7, so the result is 0x0A00FF07. Missing trailing parts stay 0.
    DWORD octets[4] = {0, 0, 0, 0};
    std::size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        std::size_t dot = text.find('.', start);
        std::string part = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        unsigned long v = 0;
        // Characters other than digits are skipped. Once v reaches 1000 further digits are
        // ignored, so a long run of digits cannot overflow and still ends up as 255.
        for (char c : part)
            if (c >= '0' && c <= '9' && v < 1000)
                v = v * 10 + static_cast<unsigned long>(c - '0');
        octets[i] = v > 255 ? 255 : static_cast<DWORD>(v);
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    return octets[0] << 24 | octets[1] << 16 | octets[2] << 8 | octets[3];
}

std::string AddressText(DWORD a)
{
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." + std::to_string((a >> 8) & 0xFF) +
           "." + std::to_string(a & 0xFF);
}

}  // namespace

void AfxRegisterDialogLayout(UINT templateId, AfxDialogLayout layout)
{
    std::lock_guard<std::mutex> hold(g_layoutsLock);
    Layouts()[templateId] = std::move(layout);
}

struct CDialog::Impl
{
    std::map<int, std::string> values;
    // Points at a local variable of DoModal and is not owned. Non-null means the widgets exist and
    // hold the current text.
    QDialog *dialog = nullptr;
    // The edits are children of the Qt dialog, which deletes them, so this map must be emptied
    // before that dialog goes away.
    std::map<int, QLineEdit *> edits;
    int result = IDCANCEL;

    // Only ids that have an edit are overwritten; values stored under other ids stay as they were.
    void Pull()
    {
        for (auto const &e : edits)
            values[e.first] = e.second->text().toStdString();
    }
};

void DDX_Text(CDataExchange *dx, int id, std::string &value)
{
    if (dx->m_bSaveAndValidate)
        value = dx->m_pDlgWnd->GetItemText(id);
    else
        dx->m_pDlgWnd->SetItemText(id, value);
}

void DDX_IPAddress(CDataExchange *dx, int id, DWORD &address)
{
    if (dx->m_bSaveAndValidate)
        address = AddressFromText(dx->m_pDlgWnd->GetItemText(id));
    else
        dx->m_pDlgWnd->SetItemText(id, AddressText(address));
}

CDialog::CDialog(UINT templateId, CWnd *parent) : m_templateId(templateId), m_pParentWnd(parent), m_dlg(new Impl) {}

// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
CDialog::~CDialog() = default;

void CDialog::SetShownHook(std::function<void(CDialog &)> hook) { g_shownHook = std::move(hook); }

std::string CDialog::GetItemText(int id) const
{
    // While the dialog shows, the widget's text wins over the stored value, which may be older
    // than what the user typed. An id with neither an edit nor a value gives an empty string.
    if (m_dlg->dialog) {
        auto it = m_dlg->edits.find(id);
        if (it != m_dlg->edits.end())
            return it->second->text().toStdString();
    }
    auto it = m_dlg->values.find(id);
    return it == m_dlg->values.end() ? std::string() : it->second;
}

void CDialog::SetItemText(int id, std::string const &text)
{
    // The map is written in any case, so text set before the dialog shows is there when DoModal
    // fills the edits.
    m_dlg->values[id] = text;
    if (m_dlg->dialog) {
        auto it = m_dlg->edits.find(id);
        if (it != m_dlg->edits.end())
            it->second->setText(QString::fromStdString(text));
    }
}

BOOL CDialog::UpdateData(BOOL saveAndValidate)
{
    // Widget text is pulled into the map before DoDataExchange copies it on into the variables.
    // With FALSE the copy runs the other way, from the variables to the controls.
    if (saveAndValidate && m_dlg->dialog)
        m_dlg->Pull();
    CDataExchange dx(this, saveAndValidate);
    DoDataExchange(&dx);
    return TRUE;
}

BOOL CDialog::OnInitDialog()
{
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK()
{
    if (!UpdateData(TRUE))
        return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void CDialog::EndDialog(int result)
{
    // DoModal returns this field rather than the result of exec(), so it has to be set before
    // done() ends the event loop.
    m_dlg->result = result;
    if (m_dlg->dialog)
        m_dlg->dialog->done(result);
}

INT_PTR CDialog::DoModal()
{
    // The layout is copied so that the lock is released before the event loop starts. Holding it
    // through exec() would block every registration for as long as the dialog is open.
    AfxDialogLayout layout;
    {
        std::lock_guard<std::mutex> hold(g_layoutsLock);
        auto it = Layouts().find(m_templateId);
        if (it == Layouts().end())
            return -1;
        layout = it->second;
    }
    AfxWinInit();
    // No Qt dialog exists yet, so what OnInitDialog sets goes into the value map. The loop below
    // then fills each new edit from that map.
    OnInitDialog();
    QDialog dialog(AfxWidgetOf(m_pParentWnd));
    dialog.setWindowTitle(QString::fromStdString(layout.caption));
    auto *form = new QFormLayout;
    for (auto const &c : layout.controls) {
        auto *edit = new QLineEdit(&dialog);
        edit->setObjectName(QString::number(c.id));
        if (c.kind == AfxDialogControl::eNumberEdit) {
            edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
            edit->setAlignment(Qt::AlignRight);
        } else if (c.kind == AfxDialogControl::eIPAddress) {
            edit->setValidator(new QRegularExpressionValidator(
                QRegularExpression(QStringLiteral("[0-9]{0,3}(\\.[0-9]{0,3}){0,3}")), edit));
        }
        edit->setText(QString::fromStdString(m_dlg->values[c.id]));
        form->addRow(QString::fromStdString(c.label), edit);
        m_dlg->edits[c.id] = edit;
    }
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    // The lambdas call the virtual OnOK and OnCancel, so overrides in derived classes decide
    // whether and how the dialog closes.
    QObject::connect(buttons->button(QDialogButtonBox::Ok), &QPushButton::clicked, [this] { OnOK(); });
    QObject::connect(buttons->button(QDialogButtonBox::Cancel), &QPushButton::clicked, [this] { OnCancel(); });
    auto *column = new QVBoxLayout(&dialog);
    column->addLayout(form);
    column->addWidget(buttons);
    // Escape and the window's close button cancel as Cancel does.
    QObject::connect(&dialog, &QDialog::rejected, [this] { m_dlg->result = IDCANCEL; });
    m_dlg->dialog = &dialog;
    m_dlg->result = IDCANCEL;
    // The zero timer fires once exec() is processing events, so the hook meets a running dialog.
    // With the dialog as context, the call is dropped if the dialog is destroyed first. The hook
    // is tested again because it may have been cleared in between.
    if (g_shownHook)
        QTimer::singleShot(0, &dialog, [this] {
            if (g_shownHook)
                g_shownHook(*this);
        });
    dialog.exec();
    // The last text is saved after Cancel too, so GetItemText still answers once the widgets are
    // gone. Variables bound through DoDataExchange are not touched here; OnOK updates them through
    // UpdateData.
    m_dlg->Pull();
    m_dlg->edits.clear();
    m_dlg->dialog = nullptr;
    return m_dlg->result;
}

bool CDialog::TypeIntoItem(int id, std::string const &text)
{
    auto it = m_dlg->edits.find(id);
    if (!m_dlg->dialog || it == m_dlg->edits.end())
        return false;
    QLineEdit *edit = it->second;
    edit->setFocus();
    edit->selectAll();
    // Backspace removes the selected old text. The new text then arrives one key at a time, so the
    // edit's validator judges each character: typing "1a2" into a number edit leaves "12". The
    // return value is true even when characters were refused.
    QKeyEvent erase(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
    QCoreApplication::sendEvent(edit, &erase);
    for (char c : text) {
        QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(QChar(c)));
        QCoreApplication::sendEvent(edit, &key);
    }
    return true;
}

bool CDialog::PressButton(int id)
{
    if (!m_dlg->dialog)
        return false;
    auto *box = m_dlg->dialog->findChild<QDialogButtonBox *>();
    // Any id other than IDOK presses Cancel.
    QPushButton *b = box ? box->button(id == IDOK ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel) : nullptr;
    if (!b)
        return false;
    b->click();
    return true;
}

// --- The file dialog ---------------------------------------------------------------------------------
class QeltaFileDialog : public QFileDialog
{
public:
    QeltaFileDialog(CFileDialog &owner, QWidget *parent) : QFileDialog(parent), m_owner(owner) {}
    void accept() override;
    std::vector<std::string> m_patterns;   // per filter

private:
    CFileDialog &m_owner;
};

struct CFileDialog::FileImpl
{
    QeltaFileDialog *dialog = nullptr;
};

// The base class gets template id 0 because this class's DoModal never looks up a layout.
CFileDialog::CFileDialog(BOOL openFileDialog, LPCSTR defExt, LPCSTR fileName, DWORD flags, LPCSTR filter, CWnd *parent)
    : CDialog(0, parent), m_bOpenFileDialog(openFileDialog), m_file(new FileImpl)
{
    m_ofn.Flags = flags | OFN_EXPLORER | OFN_ENABLEHOOK;
    if (defExt)
        m_ofn.lpstrDefExt = defExt;
    if (fileName)
        m_ofn.lpstrFile = fileName;
    if (filter) {
        // The bars become zero characters inside a std::string, which keeps them: "Text|*.txt||"
        // is stored as Text, zero, *.txt, zero, zero.
        std::string f = filter;
        for (char &c : f)
            if (c == '|')
                c = '\0';
        m_ofn.lpstrFilter = f;
    }
}

CFileDialog::~CFileDialog() = default;

void CFileDialog::SetShownHook(std::function<void(CFileDialog &)> hook) { g_fileShownHook = std::move(hook); }

namespace {
// Name and pattern pairs of the filter text.
std::vector<std::pair<std::string, std::string>> FilterPairs(std::string const &filter)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t i = 0;
    while (i < filter.size()) {
        // An empty name marks the end of the list. For Text, zero, *.txt, zero, zero the first
        // pass finds zeros at 4 and 10 and stores one pair; the second starts at 11, finds a zero
        // right there and stops. A name without a pattern after it is dropped, while a last
        // pattern lacking its zero runs to the end of the text.
        std::size_t z1 = filter.find('\0', i);
        if (z1 == std::string::npos || z1 == i)
            break;
        std::size_t z2 = filter.find('\0', z1 + 1);
        if (z2 == std::string::npos)
            z2 = filter.size();
        pairs.emplace_back(filter.substr(i, z1 - i), filter.substr(z1 + 1, z2 - z1 - 1));
        i = z2 + 1;
    }
    return pairs;
}
}  // namespace

std::string CFileDialog::SelectedFilterPatterns() const
{
    auto pairs = FilterPairs(m_ofn.lpstrFilter);
    // nFilterIndex counts from 1, and 0 is taken as the first filter. An index past the last pair
    // gives an empty string.
    std::size_t index = m_ofn.nFilterIndex == 0 ? 0 : m_ofn.nFilterIndex - 1;
    return index < pairs.size() ? pairs[index].second : std::string();
}

void QeltaFileDialog::accept()
{
    QStringList files = selectedFiles();
    if (files.isEmpty())
        return;
    // The path and filter index are stored before the checks, so OnFileNameOK can read both, for
    // instance through SelectedFilterPatterns. They stay stored when a check then refuses the
    // name.
    OPENFILENAME &ofn = m_owner.m_ofn;
    ofn.lpstrFile = files.front().toStdString();
    QStringList filters = nameFilters();
    int index = filters.indexOf(selectedNameFilter());
    ofn.nFilterIndex = static_cast<DWORD>(index < 0 ? 1 : index + 1);
    // Returning without QDialog::accept() keeps the dialog open. This test comes first, so when it
    // applies OnFileNameOK is called only for a path that stat finds.
    if (m_owner.IsOpenDialog() && (ofn.Flags & OFN_FILEMUSTEXIST)) {
        struct stat st;
        if (::stat(ofn.lpstrFile.c_str(), &st) != 0) {
            std::string text = ofn.lpstrFile + "\nFile not found.\nCheck the file name and try again.";
            MessageBoxA(nullptr, text.c_str(), windowTitle().toStdString().c_str(), MB_OK | MB_ICONEXCLAMATION);
            return;
        }
    }
    if (m_owner.OnFileNameOK())
        return;
    QDialog::accept();
}

BOOL CFileDialog::PostMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    QeltaFileDialog *dialog = m_file->dialog;
    if (!dialog)
        return FALSE;
    // The call is queued, so it runs after the current event, and TRUE means only that it was
    // posted. An OnFileNameOK override can therefore post Enter and return nonzero: accept() runs
    // again later instead of nesting inside itself. The pointer is tested again because the dialog
    // may have ended meanwhile.
    QMetaObject::invokeMethod(
        dialog,
        [this, message, wParam, lParam] {
            if (!m_file->dialog)
                return;
            if (message == WM_KEYDOWN && wParam == VK_RETURN)
                m_file->dialog->accept();
            else
                WindowProc(message, wParam, lParam);
        },
        Qt::QueuedConnection);
    return TRUE;
}

INT_PTR CFileDialog::DoModal()
{
    AfxWinInit();
    QeltaFileDialog dialog(*this, AfxWidgetOf(m_pParentWnd));
    // A native dialog has no Qt child widgets, and TypeFileName and PressOpen need to find the
    // name edit among them.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(m_bOpenFileDialog ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    // Existence is the dialog's own check below (OFN_FILEMUSTEXIST), so that a name check can
    // complete a typed name first.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !(m_ofn.Flags & OFN_OVERWRITEPROMPT));
    if (!m_ofn.lpstrTitle.empty())
        dialog.setWindowTitle(QString::fromStdString(m_ofn.lpstrTitle));
    QStringList filters;
    for (auto const &p : FilterPairs(m_ofn.lpstrFilter)) {
        // Qt reads the patterns from the parentheses, separated by spaces. "Images (*.a;*.b)" with
        // the patterns "*.a;*.b" is cut to "Images" and becomes "Images (*.a *.b)", so the list is
        // not shown twice.
        std::string name = p.first;
        std::size_t paren = name.find(" (");
        if (paren != std::string::npos)
            name.erase(paren);
        std::string patterns = p.second;
        for (char &c : patterns)
            if (c == ';')
                c = ' ';
        filters << QString::fromStdString(name + " (" + patterns + ")");
        dialog.m_patterns.push_back(p.second);
    }
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
        // Turns the 1-based index into a list position. With two filters, 2 selects position 1,
        // while 0 or 3 falls back to the first.
        int index = m_ofn.nFilterIndex >= 1 && m_ofn.nFilterIndex <= static_cast<DWORD>(filters.size())
                        ? static_cast<int>(m_ofn.nFilterIndex) - 1
                        : 0;
        dialog.selectNameFilter(filters[index]);
    }
    if (!m_ofn.lpstrDefExt.empty())
        dialog.setDefaultSuffix(QString::fromStdString(m_ofn.lpstrDefExt));
    if (!m_ofn.lpstrInitialDir.empty())
        dialog.setDirectory(QString::fromStdString(m_ofn.lpstrInitialDir));
    if (!m_ofn.lpstrFile.empty())
        dialog.selectFile(QString::fromStdString(m_ofn.lpstrFile));
    m_file->dialog = &dialog;
    if (g_fileShownHook)
        QTimer::singleShot(0, &dialog, [this] {
            if (g_fileShownHook)
                g_fileShownHook(*this);
        });
    int result = dialog.exec();
    // Cleared before the local dialog is destroyed, so later calls to PostMessage or the Press
    // methods return false instead of using a dead pointer.
    m_file->dialog = nullptr;
    return result == QDialog::Accepted ? IDOK : IDCANCEL;
}

bool CFileDialog::TypeFileName(std::string const &name)
{
    if (!m_file->dialog)
        return false;
    auto *edit = m_file->dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    if (!edit)
        return false;
    edit->setFocus();
    // Replaces the whole name at once and does not accept it; PressOpen does that.
    edit->setText(QString::fromStdString(name));
    return true;
}

bool CFileDialog::PressOpen()
{
    if (!m_file->dialog)
        return false;
    auto *edit = m_file->dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // Without a name edit the key goes to the dialog itself. True means the key was sent, not that
    // the name was accepted.
    QCoreApplication::sendEvent(edit ? static_cast<QWidget *>(edit) : m_file->dialog, &press);
    return true;
}

bool CFileDialog::PressCancel()
{
    if (!m_file->dialog)
        return false;
    // reject() does not pass through accept(), so no name check runs and m_ofn is left as it is.
    m_file->dialog->reject();
    return true;
}
