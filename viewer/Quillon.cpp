/*
 * Starts the application, answers its menu commands and shuts it down. InitInstance registers
 * strings and menus, adds the one document template, settles the command-line cases that need no
 * window, and only then brings up windowing, OLE and the first document. Commands arrive through
 * the map at the end and mostly lead to OpenDocumentFile, so Close and the recent files take the
 * same path as any other open. The recent-file list, the menu entries and the map must agree on
 * ten slots.
 */
#include "viewer/Quillon.h"
#include "platform/win32/ThreadName.h"
#include "viewer/DesktopRegistration.h"
#include "viewer/DocManagerEx.h"
#include "viewer/Dialogs.h"
#include "viewer/MainFrame.h"
#include "viewer/OrbscopeWnd.h"
#include "viewer/QuillonDoc.h"
#include "viewer/QuillonIds.h"
#include "viewer/QuillonView.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

using namespace quillon;

namespace quillon {

// Passes its own address, so the module looked up is the one that holds this code.
HINSTANCE ProgramModule() { return AfxModuleOf(reinterpret_cast<const void *>(&ProgramModule)); }

void RegisterResources()
{
    HINSTANCE m = ProgramModule();
    // Seven fields split by newlines, and their order counts: window title, document name,
    // new-file name, filter name, filter extensions, registry type id and type name.
    AfxRegisterString(m, IDR_MAINFRAME,
                      "Quillon\n\nQuillon\nQuillon Files (*.oxc;*.pan;*.vrix)\n.oxc;.pan;.vrix\nQeltaSphericalVideo\n"
                      "Qelta Spherical Video");
    AfxRegisterString(m, IDP_OLE_INIT_FAILED,
                      "OLE initialization failed.  Make sure that the OLE libraries are the correct version.");
    AfxRegisterString(m, ID_FILE_OPEN_BROADCAST, "Open broadcast address of camera source.");
    std::vector<AfxMenuItem> file = {{ID_FILE_OPEN, "&Open...", "Ctrl+O", {}},
                                     {ID_FILE_OPEN_BROADCAST, "Open &Broadcast", "", {}},
                                     {ID_FILE_CLOSE_SOURCE, "&Close", "", {}},
                                     {0, "", "", {}}};
    // Ten placeholders with consecutive ids, 57616 to 57625; OnUpdateRecentFile gives them their
    // text. The count matches LoadStdProfileSettings(10) and the OnRecent entries of the command
    // map.
    for (UINT i = 0; i < 10; ++i)
        file.push_back({ID_FILE_MRU_FILE1 + i, "Recent File", "", {}});
    file.push_back({0, "", "", {}});
    file.push_back({ID_APP_EXIT, "E&xit", "", {}});
    AfxRegisterMenu(m, IDR_MAINFRAME,
                    {{0, "&File", "", file},
                     {0, "&View", "", {{ID_VIEW_CONTROLBAR, "Show &Control bar", "", {}},
                                       {ID_VIEW_STATUSBAR, "Show &Status bar", "", {}},
                                       {ID_VIEW_AUTOACTIVATE, "&Auto Activate", "", {}},
                                       {ID_VIEW_INTERACTIVITY, "Show &Interactivity", "", {}},
                                       {ID_VIEW_GUIDEDTOUR, "&Guided Tour", "", {}}}},
                     {0, "&Help", "", {{ID_APP_ABOUT, "&About Quillon...", "", {}}}}});
}

}  // namespace quillon

CQuillon::CQuillon() : CWinApp("Quillon") {}

// The order of steps matters here. Returning FALSE ends the start-up, and m_nExitCode is set first
// where a failure is reported on stderr.
BOOL CQuillon::InitInstance()
{
    // Comes before the profile is read, since the key decides where the settings and the recent
    // files are found.
    SetRegistryKey("Qelta");
    RegisterResources();
    // Set before AddDocTemplate, which in MFC creates a plain CDocManager when there is none yet.
    m_pDocManager = new CDocManagerEx;
    {
        // The template finds its strings by IDR_MAINFRAME, so the program's module must be the
        // resource source while it is built and added.
        AfxResourceScope scope(ProgramModule());
        AddDocTemplate(new CSingleDocTemplate(IDR_MAINFRAME, RUNTIME_CLASS(CQuillonDoc), RUNTIME_CLASS(CMainFrame),
                                              RUNTIME_CLASS(CQuillonView)));
    }
    CCommandLineInfo info;
    ParseCommandLine(info);
    for (std::string const &unknown : info.m_unknown)
        std::fprintf(stderr, "quillon: unknown option %s (ignored)\n", unknown.c_str());
    if (info.m_bRunEmbedded || info.m_bRunAutomated) {
        std::fprintf(stderr, "quillon: embedding in another program is not supported here\n");
        m_nExitCode = 2;
        return FALSE;
    }
    // Registration with the desktop is only on request (--register), never at start, and needs
    // no window.
    if (info.m_nShellCommand == CCommandLineInfo::AppRegister || info.m_nShellCommand == CCommandLineInfo::AppUnregister)
        return ProcessShellCommand(info);
    // A non-empty QT_QPA_PLATFORM, such as "offscreen", passes without any display; an empty one
    // counts as unset. The test runs before AfxWinInit so that the failure can be told on stderr,
    // without a window.
    const char *platform = std::getenv("QT_QPA_PLATFORM");
    if (!(platform && *platform) && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        std::fprintf(stderr, "quillon: no display (DISPLAY is not set)\n");
        m_nExitCode = 1;
        return FALSE;
    }
    AfxWinInit();
    if (FAILED(OleInitialize(nullptr))) {
        // A message box is possible here because windowing was brought up just before.
        AfxMessageBox(AfxLoadString(IDP_OLE_INIT_FAILED).c_str());
        return FALSE;
    }
    // Loads the list before ProcessShellCommand, whose open may already add a file to it.
    LoadStdProfileSettings(10);
    AfxSetRecentFileHandler([this](std::string const &path) { AddToRecentFileList(path.c_str()); });
    RegisterDialogs();
    if (!ProcessShellCommand(info))
        return FALSE;
    // The frame window comes into being while the shell command is processed, so it cannot be
    // fetched earlier.
    m_pMainWnd = AfxGetMainWnd();
    if (!m_pMainWnd)
        return FALSE;
    m_pMainWnd->ShowWindow(SW_SHOW);
    m_pMainWnd->UpdateWindow();
    SetThreadName("MainWindowThread");
    return TRUE;
}

int CQuillon::ExitInstance()
{
    // The handler captured this, so it is dropped before the application goes away.
    AfxSetRecentFileHandler(nullptr);
    return CWinApp::ExitInstance();
}

BOOL CQuillon::OnRegister()
{
    std::string error;
    char self[4096];
    // readlink adds no terminating zero, so the string is built from the returned length. If the
    // link cannot be read, the bare program name is registered.
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string program = n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string("quillon");
    if (!RegisterDesktop(program, &error)) {
        std::fprintf(stderr, "quillon: registration failed: %s\n", error.c_str());
        m_nExitCode = 1;
        return FALSE;
    }
    m_pDocManager->RegisterShellFileTypes(TRUE);
    return TRUE;
}

BOOL CQuillon::OnUnregister()
{
    std::string error;
    // Runs before the step that can fail, so the file types are removed even when
    // UnregisterDesktop reports an error.
    m_pDocManager->UnregisterShellFileTypes();
    if (!UnregisterDesktop(&error)) {
        std::fprintf(stderr, "quillon: unregistration failed: %s\n", error.c_str());
        m_nExitCode = 1;
        return FALSE;
    }
    return TRUE;
}

// Asks the control in the first view of the first document for its render type. The cast relies on
// the template, which pairs documents with CQuillonView. When there is no view, or the control
// throws, the type stays empty and the box still shows the rest.
std::string CQuillon::AboutText()
{
    std::string renderType;
    if (m_pDocManager && !m_pDocManager->m_templateList.empty()) {
        CDocTemplate *t = m_pDocManager->m_templateList.front();
        POSITION p = t->GetFirstDocPosition();
        CDocument *doc = p ? t->GetNextDoc(p) : nullptr;
        if (doc && !doc->GetViews().empty()) {
            auto *view = static_cast<CQuillonView *>(doc->GetViews().front());
            try {
                renderType = view->m_wndControl.GetRenderType();
            } catch (COleDispatchException const &) {
            }
        }
    }
    return "Quillon\nVersion 9.1.5.426\nBuilt " __DATE__ "\n"
           "This software is based in part on the work of the Independent JPEG Group.\n" + renderType;
}

void CQuillon::OnAppAbout() { MessageBoxA(nullptr, AboutText().c_str(), "About Quillon", MB_OK); }

void CQuillon::OnOpenBroadcast() { RunOpenBroadcast(*this); }

// Closing replaces the current source with the logo, which opens without a file check and is
// titled "Untitled"; the window and its document stay.
void CQuillon::OnFileClose() { OpenDocumentFile("qeltaLogo:"); }

void CQuillon::OnAppExit()
{
    if (m_pMainWnd)
        m_pMainWnd->DestroyWindow();
}

void CQuillon::OnRecentFile(UINT index)
{
    if (!m_pRecentFileList || static_cast<int>(index) >= m_pRecentFileList->Count())
        return;
    // A copy, because opening a document can reorder the list while the path is still in use.
    std::string path = (*m_pRecentFileList)[static_cast<int>(index)];
    // A recent file that no longer opens leaves the list.
    if (!OpenDocumentFile(path.c_str()))
        m_pRecentFileList->Remove(static_cast<int>(index));
}

// Id 57618 gives index 2 and the text "&3 " plus the third path. Slots past the end are disabled
// and blank, except that the first reads "Recent File" when the list is empty.
void CQuillon::OnUpdateRecentFile(CCmdUI *ui)
{
    int index = static_cast<int>(ui->m_nID - ID_FILE_MRU_FILE1);
    if (!m_pRecentFileList || index >= m_pRecentFileList->Count()) {
        ui->SetText(index == 0 ? "Recent File" : "");
        ui->Enable(FALSE);
        return;
    }
    std::string text = "&" + std::to_string(index + 1) + " " + (*m_pRecentFileList)[index];
    ui->SetText(text.c_str());
    ui->Enable(TRUE);
}

const AFX_CMDMAP *CQuillon::GetCommandMap() const
{
    // A command handler takes no argument, so each recent slot has its own OnRecent instance
    // carrying the index. The update handler gets the id through CCmdUI, so one range entry covers
    // all ten. The zero entry ends the table.
    static const AFX_CMDMAP_ENTRY entries[] = {
        AfxOnCommand(ID_APP_ABOUT, &CQuillon::OnAppAbout),
        AfxOnCommand(ID_FILE_OPEN_BROADCAST, &CQuillon::OnOpenBroadcast),
        AfxOnCommand(ID_FILE_OPEN, &CQuillon::OnFileOpen),
        AfxOnCommand(ID_FILE_CLOSE_SOURCE, &CQuillon::OnFileClose),
        AfxOnCommand(ID_APP_EXIT, &CQuillon::OnAppExit),
        AfxOnCommand(ID_FILE_MRU_FILE1 + 0, &CQuillon::OnRecent<0>),
        AfxOnCommand(ID_FILE_MRU_FILE1 + 1, &CQuillon::OnRecent<1>),
        AfxOnCommand(ID_FILE_MRU_FILE1 + 2, &CQuillon::OnRecent<2>),
        AfxOnCommand(ID_FILE_MRU_FILE1 + 3, &CQuillon::OnRecent<3>),
        AfxOnCommand(ID_FILE_MRU_FILE1 + 4, &CQuillon::OnRecent<4>),
        AfxOnCommand(ID_FILE_MRU_FILE1 + 5, &CQuillon::OnRecent<5>),
        AfxOnCommand(ID_FILE_MRU_FILE1 + 6, &CQuillon::OnRecent<6>),
        AfxOnCommand(ID_FILE_MRU_FILE1 + 7, &CQuillon::OnRecent<7>),
        AfxOnCommand(ID_FILE_MRU_FILE1 + 8, &CQuillon::OnRecent<8>),
        AfxOnCommand(ID_FILE_MRU_FILE1 + 9, &CQuillon::OnRecent<9>),
        {ID_FILE_MRU_FILE1, ID_FILE_MRU_FILE1 + 9, nullptr, static_cast<AFX_PCMDUI>(&CQuillon::OnUpdateRecentFile)},
        {0, 0, nullptr, nullptr},
    };
    // Links to the base map, so commands not listed above are looked up in CWinApp. Static,
    // because the caller keeps only a pointer.
    static const AFX_CMDMAP map = {CWinApp::GetCommandMap(), entries};
    return &map;
}
