// The application's parts without windows: the ini profile, the command line, the recent-file
// list and the names of dropped URIs.
#include "platform/mfc/App.h"
#include "platform/mfc/AfxFrame.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Keeps an application's settings in an ini file and turns command lines, recent files and dropped
// names into documents to open. A profile read parses the whole file; a change parses it, edits
// the sections in memory and lets WriteIni replace the file, so nothing is cached between calls.
// The typed getters and setters and the recent-file list all go through the two string methods.
// One process-wide pointer, set when a CWinApp is constructed, lets the list and the document
// manager reach the application. The recent list must be loaded before paths are added, and
// ExitInstance writes it back.
CWinApp *g_app = nullptr;

// Folds only A to Z, so the result does not depend on the locale, and bytes outside ASCII must
// match exactly.
bool EqualNoCase(std::string const &a, std::string const &b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

std::string Lower(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// --- The ini file ---------------------------------------------------------------------------
// Values keep every character: backslash, line feed and carriage return are escaped.
std::string Escape(std::string const &v)
{
    std::string out;
    for (char c : v) {
        // The backslash must be doubled too: otherwise a value holding a backslash and the letter
        // n would come back from Unescape as a line feed.
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

// Undoes Escape, taking two characters at each backslash. A backslash at the very end is kept; one
// before a character other than n or r drops out, so \t in a hand-edited file reads as t.
std::string Unescape(std::string const &v)
{
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '\\' && i + 1 < v.size()) {
            char n = v[++i];
            out += n == 'n' ? '\n' : n == 'r' ? '\r' : n;
        } else {
            out += v[i];
        }
    }
    return out;
}

struct IniSection
{
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;
};

// A file that cannot be opened gives an empty list, so a first run needs no special case. Comment
// lines, lines without an equals sign and entries ahead of the first section are dropped, and the
// next WriteIni therefore leaves them out.
std::vector<IniSection> ReadIni(std::string const &path)
{
    std::vector<IniSection> sections;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // Accepts CR LF line ends. A carriage return that belongs to a value is not lost here,
        // because Escape stores it as two characters.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line[0] == '[') {
            std::size_t close = line.rfind(']');
            if (close == std::string::npos || close == 0)
                continue;
            sections.push_back({line.substr(1, close - 1), {}});
            continue;
        }
        // The first equals sign splits the line, so a=b=c gives the entry a with the value b=c.
        // ValidName refuses the sign in entry names for this reason.
        std::size_t eq = line.find('=');
        if (eq == std::string::npos || sections.empty())
            continue;
        sections.back().entries.emplace_back(line.substr(0, eq), Unescape(line.substr(eq + 1)));
    }
    return sections;
}

// Makes missing parents first, by recursion: for /a/b/c with only /a present it creates /a/b and
// then /a/b/c. An existing path counts as success only if it is a folder.
bool MakeFolders(std::string const &folder)
{
    if (folder.empty())
        return true;
    struct stat st;
    if (::stat(folder.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    std::size_t slash = folder.rfind('/');
    if (slash != std::string::npos && slash > 0 && !MakeFolders(folder.substr(0, slash)))
        return false;
    // EEXIST is accepted because another process may have made the folder after the stat above.
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

// Writes to a side file and renames it over the old one. On POSIX systems the rename replaces the
// target in one step, so a failed write leaves the old settings in place.
bool WriteIni(std::string const &path, std::vector<IniSection> const &sections)
{
    std::size_t slash = path.rfind('/');
    if (slash != std::string::npos && !MakeFolders(path.substr(0, slash)))
        return false;
    std::ostringstream text;
    for (auto const &s : sections) {
        text << '[' << s.name << "]\n";
        for (auto const &e : s.entries)
            text << e.first << '=' << Escape(e.second) << '\n';
        text << '\n';
    }
    std::string temporary = path + ".part";
    {
        // The inner block closes the stream before the rename. The flush brings out a write error,
        // such as a full disk, while the side file can still be discarded.
        std::ofstream out(temporary, std::ios::trunc);
        out << text.str();
        if (!out.flush()) {
            ::unlink(temporary.c_str());
            return false;
        }
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

// Names that would break the file's lines are refused.
bool ValidName(LPCSTR name, bool entry)
{
    if (!name || !*name)
        return false;
    for (const char *p = name; *p; ++p)
        if (*p == '\n' || *p == '\r' || (entry && *p == '=') || (!entry && *p == ']'))
            return false;
    // An entry line beginning with one of these would be read back as a section or a comment, and
    // its value would be lost.
    return !(entry && (name[0] == '[' || name[0] == ';' || name[0] == '#'));
}

// The result points into the given sections and is valid only while they live unchanged; null
// means the entry is absent. Later sections of the same name are searched too if the first lacks
// the entry.
const std::string *FindEntry(std::vector<IniSection> const &sections, LPCSTR section, LPCSTR entry)
{
    for (auto const &s : sections)
        if (EqualNoCase(s.name, section))
            for (auto const &e : s.entries)
                if (EqualNoCase(e.first, entry))
                    return &e.second;
    return nullptr;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

// --- Command line ------------------------------------------------------------------------------
void CCommandLineInfo::ParseParam(const char *param, BOOL isFlag, BOOL)
{
    if (isFlag)
        ParseParamFlag(param);
    else
        ParseParamNotFlag(param);
}

// ParseCommandLine has cut off one dash, so --register arrives here as -register, which is why
// that spelling is listed. A later command switch overwrites an earlier one, and unknown switches
// are collected rather than refused.
void CCommandLineInfo::ParseParamFlag(std::string const &flag)
{
    std::string f = Lower(flag);
    if (f == "-") {   // "--": what follows are names
        m_switchesEnded = true;
    } else if (f == "pt") {
        m_nShellCommand = FilePrintTo;
    } else if (f == "p") {
        m_nShellCommand = FilePrint;
    } else if (f == "register" || f == "regserver" || f == "-register") {
        m_nShellCommand = AppRegister;
    } else if (f == "unregister" || f == "unregserver" || f == "-unregister") {
        m_nShellCommand = AppUnregister;
    } else if (f == "dde") {
        m_nShellCommand = FileDDE;
    } else if (f == "embedding") {
        m_bShowSplash = FALSE;
        m_bRunEmbedded = TRUE;
    } else if (f == "automation") {
        m_bShowSplash = FALSE;
        m_bRunAutomated = TRUE;
    } else {
        m_unknown.push_back("-" + flag);
    }
}

// Fills the file name first and then, for print-to alone, the printer, driver and port in that
// order. After -pt, four names fill the four fields; without it, names after the first are
// ignored. The switch must therefore come before the extra names.
void CCommandLineInfo::ParseParamNotFlag(std::string const &param)
{
    if (param.empty())
        return;   // an empty argument names nothing
    if (m_strFileName.empty()) {
        m_strFileName = param;
        // Only the default command turns into an open, so -p with a file name stays a print
        // command.
        if (m_nShellCommand == FileNew)
            m_nShellCommand = FileOpen;
    } else if (m_nShellCommand == FilePrintTo && m_strPrinterName.empty()) {
        m_strPrinterName = param;
    } else if (m_nShellCommand == FilePrintTo && m_strDriverName.empty()) {
        m_strDriverName = param;
    } else if (m_nShellCommand == FilePrintTo && m_strPortName.empty()) {
        m_strPortName = param;
    }
}

// --- Recent files ------------------------------------------------------------------------------
CRecentFileList::CRecentFileList(UINT start, LPCSTR section, LPCSTR entryFormat, int size)
    : m_strSectionName(section), m_strEntryFormat(entryFormat), m_nStart(start), m_size(size < 1 ? 1 : size)
{
}

std::string CRecentFileList::operator[](int index) const
{
    return index >= 0 && index < Count() ? m_names[static_cast<std::size_t>(index)] : std::string();
}

// An older copy of the path is removed first, so reopening a file moves it up: adding b to a, b, c
// gives b, a, c. Paths are compared byte for byte, and the last one falls off when the limit is
// passed.
void CRecentFileList::Add(std::string const &path)
{
    if (path.empty())
        return;
    for (std::size_t i = 0; i < m_names.size(); ++i)
        if (m_names[i] == path) {
            m_names.erase(m_names.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    m_names.insert(m_names.begin(), path);
    if (m_names.size() > static_cast<std::size_t>(m_size))
        m_names.resize(static_cast<std::size_t>(m_size));
}

void CRecentFileList::Remove(int index)
{
    if (index >= 0 && index < Count())
        m_names.erase(m_names.begin() + index);
}

namespace {
// Replaces the marker by hand instead of passing the format to printf, so other percent signs stay
// plain text. File%d with 3 gives File3.
std::string EntryName(std::string const &format, int number)
{
    // The format holds one "%d" (the framework's is "File%d").
    std::string name = format;
    std::size_t at = name.find("%d");
    if (at != std::string::npos)
        name.replace(at, 2, std::to_string(number));
    return name;
}
}  // namespace

// Entries are numbered from 1. Missing numbers are skipped, so File1 and File3 alone give a list
// of two.
void CRecentFileList::ReadList()
{
    m_names.clear();
    CWinApp *app = AfxGetApp();
    if (!app)
        return;
    for (int i = 0; i < m_size; ++i) {
        std::string name = app->GetProfileString(m_strSectionName.c_str(), EntryName(m_strEntryFormat, i + 1).c_str());
        if (!name.empty())
            m_names.push_back(name);
    }
}

void CRecentFileList::WriteList()
{
    CWinApp *app = AfxGetApp();
    if (!app)
        return;
    // Nothing is written for an empty list that the profile does not hold either.
    bool stored = false;
    for (int i = 0; i < m_size && !stored; ++i)
        stored = !app->GetProfileString(m_strSectionName.c_str(), EntryName(m_strEntryFormat, i + 1).c_str()).empty();
    if (m_names.empty() && !stored)
        return;
    // Removing the section first takes away numbers beyond the new length; otherwise a list cut
    // from four to two would leave File3 and File4 behind.
    app->WriteProfileString(m_strSectionName.c_str(), nullptr, nullptr);
    for (int i = 0; i < Count(); ++i)
        app->WriteProfileString(m_strSectionName.c_str(), EntryName(m_strEntryFormat, i + 1).c_str(),
                                m_names[static_cast<std::size_t>(i)].c_str());
}

// --- Document manager ------------------------------------------------------------------------------
CDocManager::~CDocManager()
{
    for (CDocTemplate *t : m_templateList)
        delete t;
}

// Takes ownership: the destructor deletes the template, so callers must neither delete it nor add
// it twice.
void CDocManager::AddDocTemplate(CDocTemplate *docTemplate) { m_templateList.push_back(docTemplate); }

// The first template added serves new documents, so the order of AddDocTemplate calls matters.
// Null comes back when there is no template.
CDocument *CDocManager::OnFileNew()
{
    return m_templateList.empty() ? nullptr : m_templateList.front()->OpenDocumentFile(nullptr);
}

void CDocManager::OnFileOpen()
{
    std::string name;
    if (!DoPromptFileName(name, 0, 0x00001000u /* OFN_FILEMUSTEXIST */, TRUE, nullptr))
        return;
    if (CWinApp *app = AfxGetApp())
        app->OpenDocumentFile(name.c_str());
}

// --- The application's profile and commands ------------------------------------------------------
CWinApp::CWinApp(LPCSTR appName)
{
    if (appName)
        m_pszAppName = appName;
    g_app = this;
}

CWinApp::~CWinApp()
{
    delete m_pRecentFileList;
    delete m_pDocManager;
    // Only the registered object clears the pointer, so destroying an older one does not unhook
    // its successor.
    if (g_app == this)
        g_app = nullptr;
}

CWinApp *AfxGetApp() { return g_app; }

// The destructor deletes the recent-file list without writing it, so this call is what stores it.
int CWinApp::ExitInstance()
{
    SaveStdProfileSettings();
    return 0;
}

void CWinApp::SetRegistryKey(LPCSTR key) { m_pszRegistryKey = key ? key : ""; }

// With the key Tools, the name Viewer and HOME set to /home/u the result is
// /home/u/.config/tools/Viewer.ini: the folder is lowered, the file name is not. An
// XDG_CONFIG_HOME that is not an absolute path is passed over.
std::string CWinApp::ProfilePath() const
{
    const char *config = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    if (config && config[0] == '/') {
        base = config;
    } else {
        const char *home = std::getenv("HOME");
        base = std::string(home ? home : "") + "/.config";
    }
    std::string folder = m_pszRegistryKey.empty() ? std::string("qelta") : Lower(m_pszRegistryKey);
    return base + "/" + folder + "/" + (m_pszAppName.empty() ? std::string("app") : m_pszAppName) + ".ini";
}

// The default stands in for an absent entry or a null name. An entry stored with an empty value
// comes back empty, not as the default.
std::string CWinApp::GetProfileString(LPCSTR section, LPCSTR entry, LPCSTR defaultValue) const
{
    std::string fallback = defaultValue ? defaultValue : "";
    if (!section || !entry)
        return fallback;
    std::vector<IniSection> sections = ReadIni(ProfilePath());
    const std::string *value = FindEntry(sections, section, entry);
    return value ? *value : fallback;
}

// A value sets the entry, a null value deletes it, and a null entry deletes the whole section.
// Deleting what is absent succeeds without touching the file. FALSE means a refused name or a
// failed write.
BOOL CWinApp::WriteProfileString(LPCSTR section, LPCSTR entry, LPCSTR value)
{
    if (!ValidName(section, false) || (entry && !ValidName(entry, true)))
        return FALSE;
    std::string path = ProfilePath();
    std::vector<IniSection> sections = ReadIni(path);
    IniSection *found = nullptr;
    for (auto &s : sections)
        if (EqualNoCase(s.name, section))
            found = &s;
    if (!entry) {
        if (!found)
            return TRUE;
        sections.erase(sections.begin() + (found - sections.data()));
        return WriteIni(path, sections) ? TRUE : FALSE;
    }
    if (!found) {
        if (!value)
            return TRUE;
        sections.push_back({section, {}});
        // The pointer is taken only after the push, which may move the vector's storage.
        found = &sections.back();
    }
    auto &entries = found->entries;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (EqualNoCase(entries[i].first, entry)) {
            if (value)
                entries[i].second = value;
            else
                entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
            return WriteIni(path, sections) ? TRUE : FALSE;
        }
    if (!value)
        return TRUE;
    entries.emplace_back(entry, value);
    return WriteIni(path, sections) ? TRUE : FALSE;
}

// An empty value gives the default as an absent one does, while text that does not start with a
// number gives 0 from atoi.
UINT CWinApp::GetProfileInt(LPCSTR section, LPCSTR entry, int defaultValue) const
{
    std::string v = GetProfileString(section, entry, "");
    if (v.empty())
        return static_cast<UINT>(defaultValue);
    return static_cast<UINT>(std::atoi(v.c_str()));
}

BOOL CWinApp::WriteProfileInt(LPCSTR section, LPCSTR entry, int value)
{
    return WriteProfileString(section, entry, std::to_string(value).c_str());
}

// Expects two hex digits a byte, so 0aff gives 10 and 255. The output is filled only when the
// whole text decodes, and is empty on FALSE.
BOOL CWinApp::GetProfileBinary(LPCSTR section, LPCSTR entry, std::vector<std::uint8_t> *data) const
{
    data->clear();
    std::string v = GetProfileString(section, entry, "");
    if (v.empty() || v.size() % 2 != 0)
        return FALSE;
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < v.size(); i += 2) {
        int hi = HexDigit(v[i]), lo = HexDigit(v[i + 1]);
        if (hi < 0 || lo < 0)
            return FALSE;
        bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    data->swap(bytes);
    return TRUE;
}

BOOL CWinApp::WriteProfileBinary(LPCSTR section, LPCSTR entry, const void *data, UINT size)
{
    static const char digits[] = "0123456789abcdef";
    std::string v;
    auto const *p = static_cast<const std::uint8_t *>(data);
    for (UINT i = 0; i < size; ++i) {
        v += digits[p[i] >> 4];
        v += digits[p[i] & 15];
    }
    return WriteProfileString(section, entry, v.c_str());
}

// Starts over with the paths in the profile; additions not yet saved go with the old list. A limit
// of 0 turns the list off, after which adding and saving do nothing.
void CWinApp::LoadStdProfileSettings(UINT maxMRU)
{
    delete m_pRecentFileList;
    m_pRecentFileList = nullptr;
    if (maxMRU == 0)
        return;
    m_pRecentFileList = new CRecentFileList(0, "Recent File List", "File%d", static_cast<int>(maxMRU));
    m_pRecentFileList->ReadList();
}

void CWinApp::SaveStdProfileSettings()
{
    if (m_pRecentFileList)
        m_pRecentFileList->WriteList();
}

void CWinApp::AddToRecentFileList(LPCSTR path)
{
    if (m_pRecentFileList && path)
        m_pRecentFileList->Add(path);
}

// Elements are taken as arguments from index 0 on, so the program's own name must not be in
// m_argv. A lone dash is a name, because a switch needs at least one character after its dash.
void CWinApp::ParseCommandLine(CCommandLineInfo &info)
{
    for (std::size_t i = 0; i < m_argv.size(); ++i) {
        std::string const &a = m_argv[i];
        bool isFlag = a.size() > 1 && a[0] == '-';
        bool last = i + 1 == m_argv.size();
        info.ParseParam(isFlag ? a.c_str() + 1 : a.c_str(), isFlag ? TRUE : FALSE, last ? TRUE : FALSE);
        if (isFlag && a == "--") {
            // The rest are names, whatever they look like.
            for (std::size_t j = i + 1; j < m_argv.size(); ++j)
                info.ParseParam(m_argv[j].c_str(), FALSE, j + 1 == m_argv.size() ? TRUE : FALSE);
            break;
        }
    }
}

// Registering and unregistering return FALSE as well, so the result alone does not tell a failure
// from a finished job.
BOOL CWinApp::ProcessShellCommand(CCommandLineInfo &info)
{
    switch (info.m_nShellCommand) {
    case CCommandLineInfo::FileNew:
        return m_pDocManager && m_pDocManager->OnFileNew() ? TRUE : FALSE;
    case CCommandLineInfo::FileNothing:
        return TRUE;
    case CCommandLineInfo::FileOpen:
        return OpenDocumentFile(info.m_strFileName.c_str()) ? TRUE : FALSE;
    case CCommandLineInfo::AppRegister:
        OnRegister();
        return FALSE;
    case CCommandLineInfo::AppUnregister:
        OnUnregister();
        return FALSE;
    default:
        // Printing and DDE have no counterpart here.
        return FALSE;
    }
}

void CWinApp::AddDocTemplate(CDocTemplate *docTemplate)
{
    if (m_pDocManager)
        m_pDocManager->AddDocTemplate(docTemplate);
}

CDocument *CWinApp::OpenDocumentFile(LPCSTR name)
{
    return m_pDocManager ? m_pDocManager->OpenDocumentFile(name) : nullptr;
}

void CWinApp::OnFileOpen()
{
    if (m_pDocManager)
        m_pDocManager->OnFileOpen();
}

void CWinApp::OnDropFiles(std::vector<std::string> const &names)
{
    if (m_pMainWnd)
        m_pMainWnd->ShowWindow(1);
    for (std::string const &n : names)
        OpenDocumentFile(n.c_str());
}

// --- URIs --------------------------------------------------------------------------------------
bool AfxPathFromFileUri(std::string const &uri, std::string *path)
{
    if (uri.size() < 7 || !EqualNoCase(uri.substr(0, 7), "file://"))
        return false;
    std::string rest = uri.substr(7);
    std::size_t slash = rest.find('/');
    if (slash == std::string::npos)
        return false;
    std::string host = rest.substr(0, slash);
    if (!host.empty() && !EqualNoCase(host, "localhost"))
        return false;
    std::string decoded;
    for (std::size_t i = slash; i < rest.size(); ++i) {
        char c = rest[i];
        // A percent sign without two hex digits behind it is kept. A decoded byte is not looked at
        // again, so %2525 gives %25, and an encoded %23 stays in the name instead of cutting it
        // there.
        if (c == '%' && i + 2 < rest.size() + 0 && HexDigit(rest[i + 1]) >= 0 && HexDigit(rest[i + 2]) >= 0) {
            char b = static_cast<char>(HexDigit(rest[i + 1]) * 16 + HexDigit(rest[i + 2]));
            if (b == '\0')
                return false;   // a path cannot hold a zero byte
            decoded += b;
            i += 2;
        } else if (c == '?' || c == '#') {
            break;
        } else {
            decoded += c;
        }
    }
    *path = decoded;
    return true;
}

std::vector<std::string> AfxNamesFromUriList(std::string const &uriList)
{
    std::vector<std::string> names;
    std::istringstream in(uriList);
    std::string line;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        std::size_t first = line.find_first_not_of(" \t");
        // A zero byte would cut the name short once it is passed on as a C string, as OnDropFiles
        // does.
        if (first == std::string::npos || line[first] == '#' || line.find('\0') != std::string::npos)
            continue;
        line = line.substr(first);
        std::string path;
        if (AfxPathFromFileUri(line, &path))
            names.push_back(path);
        else if (line.size() < 7 || !EqualNoCase(line.substr(0, 7), "file://"))
            names.push_back(line);
    }
    return names;
}
