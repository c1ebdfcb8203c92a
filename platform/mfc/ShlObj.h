#pragma once
// The shell's progress dialog, made by its CLSID (the framework serves the class in process
// once the application object exists): a modeless dialog with an animation, a title, three
// lines of text, a progress bar and Cancel. It repaints and reads Cancel within each call,
// since its caller works on the user-interface thread.
#include "platform/mfc/Afx.h"

#include <string>

typedef const char16_t *LPCWSTR;

constexpr DWORD PROGDLG_NORMAL = 0x00000000u;
constexpr DWORD PROGDLG_MODAL = 0x00000001u;
constexpr DWORD PROGDLG_AUTOTIME = 0x00000002u;
constexpr DWORD PROGDLG_NOTIME = 0x00000004u;
constexpr DWORD PROGDLG_NOMINIMIZE = 0x00000008u;
constexpr DWORD PROGDLG_NOPROGRESSBAR = 0x00000010u;
constexpr DWORD PDTIMER_RESET = 0x00000001u;

struct IProgressDialog : IUnknown
{
    virtual HRESULT StartProgressDialog(HWND parent, IUnknown *enableModeless, DWORD flags, const void *reserved) = 0;
    virtual HRESULT StopProgressDialog() = 0;
    virtual HRESULT SetTitle(LPCWSTR title) = 0;
    virtual HRESULT SetAnimation(HINSTANCE module, UINT id) = 0;
    virtual BOOL HasUserCancelled() = 0;
    virtual HRESULT SetProgress(DWORD completed, DWORD total) = 0;
    virtual HRESULT SetProgress64(ULONGLONG completed, ULONGLONG total) = 0;
    virtual HRESULT SetLine(DWORD line, LPCWSTR text, BOOL compactPath, const void *reserved) = 0;
    virtual HRESULT SetCancelMsg(LPCWSTR text, const void *reserved) = 0;
    virtual HRESULT Timer(DWORD flags, const void *reserved) = 0;

protected:
    ~IProgressDialog() = default;
};

extern "C" {
extern const CLSID CLSID_ProgressDialog;
extern const IID IID_IProgressDialog;
}

// UTF-8 (the process's code page) to UTF-16 and back.
std::u16string AfxA2W(const char *text);
std::string AfxW2A(LPCWSTR text);

// What the open progress dialog shows, for tests and the host's own checks.
struct AfxProgressDialogState
{
    bool shown = false;
    std::string title;
    std::string lines[3];
    ULONGLONG completed = 0;
    ULONGLONG total = 0;
    unsigned animationFrames = 0;   // of the animation set (0: none)
    unsigned animationWidth = 0;
    unsigned animationHeight = 0;
    unsigned reports = 0;           // SetProgress calls since the dialog was made
};
// The state of the newest dialog still alive; false when there is none.
bool AfxGetProgressDialogState(AfxProgressDialogState *state);
// Presses Cancel of the newest dialog still alive (as the user would); false when none.
bool AfxPressProgressDialogCancel();
// Called on every HasUserCancelled of any dialog (the end of a caller's report), before the
// answer is read, so that a test may press Cancel there (empty: none).
void AfxSetProgressDialogHook(std::function<void(AfxProgressDialogState const &)> hook);
// Withdraws or restores the in-process class (the shell without its progress dialog).
void AfxEnableProgressDialogClass(bool enable);
