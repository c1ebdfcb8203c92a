#pragma once
// The application object, part 2: the command line, the per-user profile, the recent-file list,
// files dropped on a window, and the entry from main. The profile is an ini file,
// $XDG_CONFIG_HOME/<registry key in lower case>/<application name>.ini (~/.config without the
// variable), read afresh at every call and rewritten whole through a temporary file.
#include "platform/mfc/Afx.h"

#include <cstdint>
#include <string>
#include <vector>

class CDocument;
class CDocTemplate;

// --- Command line ------------------------------------------------------------------------------
// Switches start with '-' (a leading '/' is a path here): -Embedding, -Automation, -Register or
// -Regserver (also --register), -Unregister or -Unregserver (also --unregister), -p FILE,
// -pt FILE PRINTER DRIVER PORT, -dde; "--" ends the switches. Case is ignored.
class CCommandLineInfo
{
public:
    enum { FileNew, FileOpen, FilePrint, FilePrintTo, FileDDE, AppRegister, AppUnregister, FileNothing = -1 };
    virtual ~CCommandLineInfo() = default;
    // One argument: its text without the switch character when isFlag.
    virtual void ParseParam(const char *param, BOOL isFlag, BOOL isLast);

    int m_nShellCommand = FileNew;
    std::string m_strFileName;
    std::string m_strPrinterName;
    std::string m_strDriverName;
    std::string m_strPortName;
    BOOL m_bRunEmbedded = FALSE;
    BOOL m_bRunAutomated = FALSE;
    BOOL m_bShowSplash = TRUE;
    // An argument the program did not understand (a switch it does not know), for its message.
    std::vector<std::string> m_unknown;

private:
    void ParseParamFlag(std::string const &flag);
    void ParseParamNotFlag(std::string const &param);
    bool m_switchesEnded = false;
};

// --- Recent files ------------------------------------------------------------------------------
class CRecentFileList
{
public:
    CRecentFileList(UINT start, LPCSTR section, LPCSTR entryFormat, int size);
    int GetSize() const { return m_size; }
    // The entry (empty where none).
    std::string operator[](int index) const;
    int Count() const { return static_cast<int>(m_names.size()); }
    // Puts the path first, removing an earlier entry of the same path and the oldest beyond the size.
    void Add(std::string const &path);
    void Remove(int index);
    void ReadList();
    void WriteList();

    std::string m_strSectionName;
    std::string m_strEntryFormat;
    UINT m_nStart;

private:
    int m_size;
    std::vector<std::string> m_names;
};

// --- Document manager (the framework's side; an application derives its own) --------------------
class CDocManager
{
public:
    // The templates go with the manager.
    virtual ~CDocManager();
    virtual void AddDocTemplate(CDocTemplate *docTemplate);
    virtual CDocument *OpenDocumentFile(LPCSTR name) = 0;
    // The file dialog; fileName in and out; TRUE on OK.
    virtual BOOL DoPromptFileName(std::string &fileName, UINT titleId, DWORD flags, BOOL openFileDialog,
                                  CDocTemplate *docTemplate) = 0;
    virtual void RegisterShellFileTypes(BOOL compatibility) { (void)compatibility; }
    virtual void UnregisterShellFileTypes() {}
    // The framework's file-open command: prompt, then open.
    virtual void OnFileOpen();
    // The framework's new-document command: the first template's new document; null on failure.
    virtual CDocument *OnFileNew();

    std::vector<CDocTemplate *> m_templateList;
};

// --- The application ---------------------------------------------------------------------------
class CWinApp : public CCmdTarget
{
public:
    explicit CWinApp(LPCSTR appName = nullptr);
    ~CWinApp() override;
    CWinApp(CWinApp const &) = delete;
    CWinApp &operator=(CWinApp const &) = delete;

    virtual BOOL InitInstance() { return TRUE; }
    virtual int ExitInstance();
    // The message loop until the main window is gone (or AfxPostQuitMessage); the exit code.
    virtual int Run();

    // Profile.
    void SetRegistryKey(LPCSTR key);
    std::string ProfilePath() const;
    std::string GetProfileString(LPCSTR section, LPCSTR entry, LPCSTR defaultValue = "") const;
    // A null value deletes the entry; a null entry deletes the section.
    BOOL WriteProfileString(LPCSTR section, LPCSTR entry, LPCSTR value);
    UINT GetProfileInt(LPCSTR section, LPCSTR entry, int defaultValue) const;
    BOOL WriteProfileInt(LPCSTR section, LPCSTR entry, int value);
    // False (and data emptied) when the entry is absent or not a byte string.
    BOOL GetProfileBinary(LPCSTR section, LPCSTR entry, std::vector<std::uint8_t> *data) const;
    BOOL WriteProfileBinary(LPCSTR section, LPCSTR entry, const void *data, UINT size);

    void LoadStdProfileSettings(UINT maxMRU = 4);
    void SaveStdProfileSettings();
    virtual void AddToRecentFileList(LPCSTR path);

    // Command line (from AfxWinMain's arguments).
    void ParseCommandLine(CCommandLineInfo &info);
    // Open (or register, unregister) as the line asks; FALSE ends the program.
    virtual BOOL ProcessShellCommand(CCommandLineInfo &info);
    virtual BOOL OnRegister() { return TRUE; }
    virtual BOOL OnUnregister() { return TRUE; }

    // Documents.
    void AddDocTemplate(CDocTemplate *docTemplate);
    virtual CDocument *OpenDocumentFile(LPCSTR name);
    void OnFileOpen();
    // Names dropped on a window: the main window comes forward, then each opens in turn.
    virtual void OnDropFiles(std::vector<std::string> const &names);

    // The commands of the application's own message map (a command id); true when handled.
    virtual bool OnCommand(UINT id) { (void)id; return false; }

    std::string m_pszAppName;
    std::string m_pszRegistryKey;
    std::string m_pszExeName;
    CWnd *m_pMainWnd = nullptr;
    CDocManager *m_pDocManager = nullptr;
    CRecentFileList *m_pRecentFileList = nullptr;
    std::vector<std::string> m_argv;   // the arguments after the program's name
    int m_nCmdShow = 1;
};

CWinApp *AfxGetApp();
// Runs the application: keeps the arguments, InitInstance, then Run (or ExitInstance when
// InitInstance failed).
int AfxWinMain(CWinApp &app, int argc, char **argv);
void AfxPostQuitMessage(int exitCode);

// Runs fn once, ms milliseconds from now, on the user-interface thread; never once the window
// is gone. An exception of the framework's from fn is shown in a message box.
void AfxCallLater(CWnd *context, unsigned ms, std::function<void()> fn);

// Files dropped on the window reach the application's OnDropFiles.
void AfxDragAcceptFiles(CWnd *wnd, BOOL accept);
// The names in a drop's URI list (text/uri-list): file URIs become their paths; other URIs
// stay as they are; comments and empty lines are skipped.
std::vector<std::string> AfxNamesFromUriList(std::string const &uriList);
// A file:// URI's path (percent escapes decoded; the host empty or "localhost"), or false.
bool AfxPathFromFileUri(std::string const &uri, std::string *path);
