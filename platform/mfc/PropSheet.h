#pragma once
// Property sheet pages and their dialogs, as a shell extension makes them and a host shows them:
// a page is a dialog template of the module (registered as data) with a dialog procedure; its
// window and controls are the layer's own, which hold their texts whether or not a Qt dialog
// shows them, so that a host can run a page without a display. The Qt dialog (OK, Cancel,
// Apply, a tab per page) mirrors the controls and sends the page the messages a sheet sends.
//
// Self-contained: it includes no other header of this folder, so that a page's code sees only
// the dialog calls.
#include "platform/win32/Types.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef std::uintptr_t WPARAM;
typedef std::intptr_t LPARAM;
typedef std::intptr_t LRESULT;
typedef std::intptr_t INT_PTR;
typedef std::intptr_t LONG_PTR;
typedef void *HINSTANCE;

// --- Dialog templates ------------------------------------------------------------------------
struct AfxDialogItem
{
    enum Kind { eStatic, eEdit, eMultiLineEdit, ePicture, eSeparator, ePath };
    int id;              // -1 for an item without one
    Kind kind;
    std::string label;   // the static text beside it ("" for none)
    std::string text;    // the template's text
};

struct AfxDialogTemplate
{
    int width = 0;       // dialog units
    int height = 0;
    std::string font;
    int fontPoints = 8;
    std::vector<AfxDialogItem> items;   // in tab order
};
void AfxRegisterDialogTemplate(HINSTANCE module, UINT id, std::shared_ptr<AfxDialogTemplate const> dialog);
std::shared_ptr<AfxDialogTemplate const> AfxFindDialogTemplate(HINSTANCE module, UINT id);

// Icons by module: each group a drawing at any size, 0xAARRGGBB rows top first. A module's
// groups are numbered, as icon indices, in the order of their ids.
typedef std::function<std::vector<std::uint32_t>(unsigned size)> AfxIconPainter;
void AfxRegisterIcon(HINSTANCE module, UINT groupId, AfxIconPainter painter);
// The index-th icon of the module loaded from that path, drawn size x size; false when the
// module is not loaded or has no such icon.
bool AfxExtractIconImage(LPCSTR modulePath, int index, unsigned size, std::vector<std::uint32_t> *pixels);

// --- Messages and dialog calls -----------------------------------------------------------------
#define PSH_WM_SETTEXT 0x000Cu
#define PSH_WM_GETTEXT 0x000Du
#define PSH_WM_GETTEXTLENGTH 0x000Eu
#define PSH_WM_NOTIFY 0x004Eu
#define PSH_WM_INITDIALOG 0x0110u
#define PSH_WM_COMMAND 0x0111u
#define PSH_EM_GETLINE 0x00C4u
#define PSH_EM_GETLINECOUNT 0x00BAu
#define PSH_EN_CHANGE 0x0300u
#define PSM_CHANGED 0x0468u   // 1128
#define PSN_APPLY (-202)
#define PSNRET_NOERROR 0
#define PSH_GWLP_USERDATA (-21)
#define PSH_DWLP_MSGRESULT 0

typedef INT_PTR (*DLGPROC)(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

struct NMHDR
{
    HWND hwndFrom;
    std::uintptr_t idFrom;
    int code;
};

// Texts of the layer's windows: any control or page window (FALSE for a handle that is not one).
BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text);
UINT GetDlgItemTextA(HWND dialog, int id, LPSTR text, int size);
HWND GetDlgItem(HWND dialog, int id);
// WM_SETTEXT, WM_GETTEXT(LENGTH) and, for an edit, EM_GETLINECOUNT and EM_GETLINE (the first WORD
// of the buffer its size; the line is not terminated); to a page, anything goes to its dialog
// procedure; to the sheet, PSM_CHANGED marks the page changed.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value);
LONG_PTR GetWindowLongPtrA(HWND window, int index);
HWND GetParent(HWND window);
// The path into the control, its folders shortened with "..." to fit the control's width.
BOOL PathSetDlgItemPathA(HWND dialog, int id, LPCSTR path);

// --- Pages -------------------------------------------------------------------------------------
struct PropSheetPage;
typedef PropSheetPage *HPROPSHEETPAGE;
typedef BOOL (*LPFNADDPROPSHEETPAGE)(HPROPSHEETPAGE page, LPARAM lParam);

struct PROPSHEETPAGEA;
typedef UINT (*LPFNPSPCALLBACKA)(HWND window, UINT message, PROPSHEETPAGEA *page);

#define PSP_DEFAULT 0x0000u
#define PSP_USETITLE 0x0008u
#define PSP_USEREFPARENT 0x0040u
#define PSP_USECALLBACK 0x0080u
#define PSP_USEICONID 0x0004u
#define PSPCB_RELEASE 1u
#define PSPCB_CREATE 2u

struct PROPSHEETPAGEA
{
    DWORD dwSize;
    DWORD dwFlags;
    HINSTANCE hInstance;
    UINT pszTemplate;   // the dialog template's id
    UINT pszIcon;       // the icon group's id
    LPCSTR pszTitle;
    DLGPROC pfnDlgProc;
    LPARAM lParam;
    LPFNPSPCALLBACKA pfnCallback;
    UINT *pcRefParent;   // counted up while the page lives (the module's lock count)
};

// Copies the description (the title too); null when its size or template is wrong.
HPROPSHEETPAGE CreatePropertySheetPageA(const PROPSHEETPAGEA *page);
// A page no sheet took: the callback hears PSPCB_RELEASE, the reference is returned.
BOOL DestroyPropertySheetPage(HPROPSHEETPAGE page);

// --- The sheet (the host's side) ---------------------------------------------------------------
class AfxPropertySheet
{
public:
    // Takes the pages over; each is released when the sheet goes.
    explicit AfxPropertySheet(std::vector<HPROPSHEETPAGE> pages);
    ~AfxPropertySheet();
    AfxPropertySheet(AfxPropertySheet const &) = delete;
    AfxPropertySheet &operator=(AfxPropertySheet const &) = delete;

    std::size_t PageCount() const;
    std::string PageTitle(std::size_t page) const;
    // Makes the page's window from its template and sends WM_INITDIALOG (once).
    HWND InitPage(std::size_t page);
    // The page's items with the texts they hold now (the template's until initialised).
    std::vector<AfxDialogItem> PageItems(std::size_t page) const;
    // As the user types into an edit: the text changes, then the page hears EN_CHANGE.
    bool TypeText(std::size_t page, int id, std::string const &text);
    bool IsChanged() const;
    // PSN_APPLY to every initialised page; true when none refused (PSNRET_NOERROR).
    bool Apply();

    // The Qt dialog: the pages as tabs, OK (apply and close), Cancel, Apply (enabled by a change);
    // IDOK or IDCANCEL. The hook runs once the dialog shows, on its event loop (tests drive it).
    int DoModal(std::string const &caption);
    static void SetShownHook(std::function<void(AfxPropertySheet &)> hook);
    // While the dialog shows: the text of a control's widget, typing into it, Apply's state,
    // and pressing a button (IDOK, IDCANCEL, or 0x3021 for Apply).
    std::string WidgetText(std::size_t page, int id) const;
    bool WidgetTypeText(std::size_t page, int id, std::string const &text);
    bool IsApplyEnabled() const;
    bool PressButton(int id);

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};
#define PSH_ID_APPLY_NOW 0x3021
