#pragma once
// Modal dialogs as the viewer uses them: a dialog from a layout registered under its template id
// (texts, edits, digits-only edits, an IP-address field, OK and Cancel) with the framework's data
// exchange, and the file dialog with its name check (OnFileNameOK). The dialogs hold their
// controls' values themselves; the Qt dialog mirrors them while it shows. Tests reach a showing
// dialog through its shown hook and drive it with real widget events.
#include "platform/mfc/Afx.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef std::intptr_t INT_PTR;

// --- Dialog layouts ------------------------------------------------------------------------------
struct AfxDialogControl
{
    enum Kind { eEdit, eNumberEdit, eIPAddress };
    int id;
    Kind kind;
    std::string label;
};
struct AfxDialogLayout
{
    std::string caption;
    std::vector<AfxDialogControl> controls;   // in tab order; OK and Cancel follow
};
void AfxRegisterDialogLayout(UINT templateId, AfxDialogLayout layout);

class CDialog;
class QeltaFileDialog;
class CDataExchange
{
public:
    CDataExchange(CDialog *dialog, BOOL saveAndValidate) : m_pDlgWnd(dialog), m_bSaveAndValidate(saveAndValidate) {}
    CDialog *m_pDlgWnd;
    BOOL m_bSaveAndValidate;
};
void DDX_Text(CDataExchange *dx, int id, std::string &value);
// The address with the first octet in the high byte; a field left empty reads as 0, one above
// 255 as 255, as the address control keeps its fields.
void DDX_IPAddress(CDataExchange *dx, int id, DWORD &address);

class CDialog : public CWnd
{
public:
    explicit CDialog(UINT templateId, CWnd *parent = nullptr);
    ~CDialog() override;

    // IDOK or IDCANCEL (-1 when the template is not registered).
    virtual INT_PTR DoModal();
    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    virtual void DoDataExchange(CDataExchange *dx) { (void)dx; }
    BOOL UpdateData(BOOL saveAndValidate = TRUE);
    void EndDialog(int result);

    // A control's value as the dialog holds it (the widget's while it shows).
    std::string GetItemText(int id) const;
    void SetItemText(int id, std::string const &text);
    UINT GetTemplateId() const { return m_templateId; }

    // While it shows: typing into a control's widget (the widget's own rules apply: digits only,
    // the address's form), and pressing OK or Cancel.
    bool TypeIntoItem(int id, std::string const &text);
    bool PressButton(int id);
    static void SetShownHook(std::function<void(CDialog &)> hook);

    struct Impl;

protected:
    UINT m_templateId;
    CWnd *m_pParentWnd;

private:
    std::unique_ptr<Impl> m_dlg;
};

// --- The file dialog -------------------------------------------------------------------------------
constexpr DWORD OFN_READONLY = 0x00000001u;
constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002u;
constexpr DWORD OFN_HIDEREADONLY = 0x00000004u;
constexpr DWORD OFN_ALLOWMULTISELECT = 0x00000200u;
constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800u;
constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000u;
constexpr DWORD OFN_ENABLEHOOK = 0x00000020u;
constexpr DWORD OFN_EXPLORER = 0x00080000u;
constexpr UINT VK_RETURN = 0x0D;
constexpr int kMaxPath = 260;

struct OPENFILENAME
{
    DWORD Flags = 0;
    // Pairs of name and pattern list, each ended by a zero character, the whole by another.
    std::string lpstrFilter;
    DWORD nFilterIndex = 1;   // 1-based
    std::string lpstrFile;    // in: the proposed name; out: the chosen path
    DWORD nMaxFile = kMaxPath;
    std::string lpstrDefExt;
    std::string lpstrTitle;
    std::string lpstrInitialDir;
};

class CFileDialog : public CDialog
{
public:
    // filter in the framework's form: "Name|*.a;*.b|All Files (*.*)|*.*||".
    CFileDialog(BOOL openFileDialog, LPCSTR defExt = nullptr, LPCSTR fileName = nullptr,
                DWORD flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, LPCSTR filter = nullptr, CWnd *parent = nullptr);
    ~CFileDialog() override;

    INT_PTR DoModal() override;
    std::string GetPathName() const { return m_ofn.lpstrFile; }
    // The pattern list of the selected filter ("*.oxc;*.pan;*.vrix").
    std::string SelectedFilterPatterns() const;
    BOOL IsOpenDialog() const { return m_bOpenFileDialog; }

    // Messages to the dialog while it shows, in order, after the current event: a key-down of
    // Enter presses Open; anything else goes to WindowProc.
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

    // While it shows: the typed name, and Open pressed as the user does (Enter in the name field).
    bool TypeFileName(std::string const &name);
    bool PressOpen();
    bool PressCancel();
    static void SetShownHook(std::function<void(CFileDialog &)> hook);

    OPENFILENAME m_ofn;

protected:
    // 0 accepts the name in m_ofn.lpstrFile, anything else keeps the dialog open.
    virtual BOOL OnFileNameOK() { return FALSE; }

private:
    struct FileImpl;
    friend struct FileImpl;
    friend class QeltaFileDialog;
    BOOL m_bOpenFileDialog;
    std::unique_ptr<FileImpl> m_file;
};
