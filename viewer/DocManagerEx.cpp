/*
 * Chooses a template for a name and opens it, builds the file dialog's filter, and writes or
 * removes the registry's file types. OpenDocumentFile first makes the name canonical, then asks
 * MatchDocType about the templates in turn until one already has the document open. A template's
 * filterExt string is a semicolon list with dots, which SplitList takes apart for matching, filter
 * patterns and registry keys alike. An extension key is written or deleted only while its default
 * value is empty or the template's own id.
 */
#include "viewer/DocManagerEx.h"
#include "platform/shell/Registry.h"
#include "viewer/Dialogs.h"
#include "viewer/SourceName.h"

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Empty items are dropped: .oxc;;.pan; gives .oxc and .pan. After a trailing semicolon start
// equals the size, which substr still accepts, and the loop ends there.
std::vector<std::string> SplitList(std::string const &list)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t semi = list.find(';', start);
        std::string item = list.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
        if (!item.empty())
            out.push_back(item);
        if (semi == std::string::npos)
            break;
        start = semi + 1;
    }
    return out;
}

bool EqualNoCase(std::string const &a, std::string const &b)
{
    // With equal lengths, a prefix match is a match of the whole.
    return a.size() == b.size() && quillon::HasPrefixNoCase(a, b.c_str());
}

std::string ProgramPath()
{
    char buffer[4096];
    // readlink does not end the text with a null, so the returned length makes the string. On
    // failure the bare program name is used.
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string("quillon");
}

// A null name sets the key's default value. The length counts the ending null, as REG_SZ data
// requires.
bool SetValue(const char *key, const char *name, std::string const &value)
{
    HKEY k = nullptr;
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, key, 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr) != ERROR_SUCCESS)
        return false;
    LSTATUS s = RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                               static_cast<DWORD>(value.size() + 1));
    RegCloseKey(k);
    return s == ERROR_SUCCESS;
}

std::string GetDefault(const char *key)
{
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key, 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS)
        return std::string();
    // One byte is held back, so the zeroed buffer stays null-terminated. An absent key, a failed
    // read and an empty value all come back as the empty string, which the callers take as
    // unclaimed.
    char value[520] = {};
    DWORD size = sizeof value - 1;
    LSTATUS s = RegQueryValueExA(k, nullptr, nullptr, nullptr, reinterpret_cast<BYTE *>(value), &size);
    RegCloseKey(k);
    return s == ERROR_SUCCESS ? std::string(value) : std::string();
}

// Deletes the key, then each parent in turn that has no subkeys and no values left.
void DeleteKeyAndEmptyParents(std::string key)
{
    while (!key.empty()) {
        // A key that cannot be deleted, such as an absent one, ends the walk and leaves its
        // parents. From id\shell\open\command the walk goes on to open, shell and id, stopping at
        // the first that still has a subkey.
        if (RegDeleteKeyA(HKEY_CLASSES_ROOT, key.c_str()) != ERROR_SUCCESS)
            return;
        std::size_t slash = key.rfind('\\');
        if (slash == std::string::npos)
            return;
        key.erase(slash);
        HKEY k = nullptr;
        if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
            return;
        char name[256];
        DWORD size = sizeof name;
        bool hasChildren = RegEnumKeyExA(k, 0, name, &size, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
        RegCloseKey(k);
        if (hasChildren)
            return;
    }
}

}  // namespace

CDocManagerEx::Confidence CDocManagerEx::MatchDocType(CDocTemplate *docTemplate, std::string const &name,
                                                      CDocument **match) const
{
    *match = nullptr;
    // Paths are compared letter for letter, so name must already be canonical, as OpenDocumentFile
    // makes it.
    for (POSITION p = docTemplate->GetFirstDocPosition(); p;) {
        CDocument *doc = docTemplate->GetNextDoc(p);
        if (doc && !doc->GetPathName().empty() && doc->GetPathName() == name) {
            *match = doc;
            return yesAlreadyOpen;
        }
    }
    std::string extensions;
    if (docTemplate->GetDocString(extensions, CDocTemplate::filterExt) && !extensions.empty()) {
        // The dot belongs to the extension on both sides: /v/a.OXC gives .OXC, which matches .oxc
        // in the list.
        std::size_t dot = name.rfind('.');
        if (dot != std::string::npos)
            for (std::string const &e : SplitList(extensions))
                if (EqualNoCase(name.substr(dot), e))
                    return maybeNative;
    }
    // Even an unknown extension or none gets this level, so a lone template is handed whatever
    // name comes in.
    return maybeForeign;
}

CDocument *CDocManagerEx::OpenDocumentFile(LPCSTR name)
{
    std::string canonical = quillon::CanonicalName(name ? name : "", quillon::CurrentDirectory());
    if (canonical.empty()) {
        AfxMessageBox("Failed to open document.", MB_OK | MB_ICONEXCLAMATION);
        return nullptr;
    }
    CDocTemplate *best = nullptr;
    CDocument *open = nullptr;
    Confidence bestMatch = noAttempt;
    for (CDocTemplate *t : m_templateList) {
        CDocument *doc = nullptr;
        Confidence c = MatchDocType(t, canonical, &doc);
        // Strictly greater, so of equally confident templates the first in the list wins.
        if (c > bestMatch) {
            bestMatch = c;
            best = t;
            if (c == yesAlreadyOpen) {
                open = doc;
                break;
            }
        }
    }
    if (open) {
        if (!open->GetViews().empty())
            if (CFrameWnd *frame = open->GetViews().front()->GetParentFrame()) {
                frame->ActivateFrame();
                CWnd *main = AfxGetMainWnd();
                if (main && main != frame)
                    main->ShowWindow(SW_SHOW);
            }
        return open;
    }
    // MatchDocType never returns noAttempt, so best is null only when there are no templates.
    if (!best) {
        AfxMessageBox("Failed to open document.", MB_OK | MB_ICONEXCLAMATION);
        return nullptr;
    }
    return best->OpenDocumentFile(canonical.c_str());
}

// Each name and each pattern list ends in a null character inside the string; the extensions
// .oxc;.pan become the patterns *.oxc;*.pan. The default extension is the first usable template's
// whole list without its leading dot, here oxc;.pan.
std::string CDocManagerEx::BuildFilter(CDocTemplate *only, std::string *defaultExtension) const
{
    std::string filter;
    defaultExtension->clear();
    bool first = true;
    std::vector<CDocTemplate *> templates = only ? std::vector<CDocTemplate *>{only} : m_templateList;
    for (CDocTemplate *t : templates) {
        std::string name, extensions;
        if (!t->GetDocString(name, CDocTemplate::filterName) || name.empty() ||
            !t->GetDocString(extensions, CDocTemplate::filterExt) || extensions.empty())
            continue;
        std::string patterns;
        for (std::string const &e : SplitList(extensions))
            patterns += (patterns.empty() ? "*" : ";*") + e;
        if (first) {
            *defaultExtension = extensions[0] == '.' ? extensions.substr(1) : extensions;
            first = false;
        }
        filter += name + '\0' + patterns + '\0';
    }
    // Starting from a std::string makes + append the null character instead of moving a pointer.
    filter += std::string("All Files (*.*)") + '\0' + "*.*" + '\0';
    return filter;
}

BOOL CDocManagerEx::DoPromptFileName(std::string &fileName, UINT, DWORD flags, BOOL openFileDialog,
                                     CDocTemplate *docTemplate)
{
    std::string defaultExtension;
    std::string filter = BuildFilter(docTemplate, &defaultExtension);
    std::string proposed = fileName;
    if (!openFileDialog) {
        // A proposed name may carry the whole extension list: a.oxc;.pan is cut to a.oxc.
        std::size_t semi = proposed.find(';');
        if (semi != std::string::npos)
            proposed.erase(semi);
    } else if (defaultExtension.find(';') != std::string::npos) {
        // A list is no single default extension. Clearing it also turns on the completion in
        // CMultiExtFilterFileDialog, which runs only when lpstrDefExt is empty.
        defaultExtension.clear();
    }
    CMultiExtFilterFileDialog dlg(openFileDialog, nullptr, proposed.c_str(),
                                  OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT | flags, nullptr, AfxGetMainWnd());
    dlg.m_ofn.lpstrFilter = filter;
    dlg.m_ofn.lpstrDefExt = defaultExtension;
    dlg.m_ofn.nFilterIndex = 1;
    dlg.m_ofn.lpstrTitle = openFileDialog ? "Open" : "Save As";
    if (dlg.DoModal() != IDOK)
        return FALSE;
    fileName = dlg.GetPathName();
    return TRUE;
}

void CDocManagerEx::RegisterShellFileTypes(BOOL compatibility)
{
    std::string module = ProgramPath();
    std::string open = module + " \"%1\"";
    SetValue("QeltaKv", nullptr, "URL:Qelta Video Broadcast Protocol");
    // The presence of this value, though empty, marks the key as a URL scheme for the shell.
    SetValue("QeltaKv", "URL Protocol", "");
    SetValue("QeltaKv\\DefaultIcon", nullptr, module);
    SetValue("QeltaKv\\shell\\open\\command", nullptr, open);
    SetValue("QeltaFile", nullptr, "URL:Qelta File Protocol");
    SetValue("QeltaFile", "URL Protocol", "");
    SetValue("QeltaFile\\DefaultIcon", nullptr, module);
    SetValue("QeltaFile\\shell\\open\\command", nullptr, open);
    int number = 0;
    for (CDocTemplate *t : m_templateList) {
        ++number;
        std::string id, name, extensions;
        if (!t->GetDocString(id, CDocTemplate::regFileTypeId) || id.empty())
            continue;
        if (!t->GetDocString(name, CDocTemplate::regFileTypeName) || name.empty())
            name = id;
        // A failed write skips the rest of this template only; the loop goes on with the next.
        if (!SetValue(id.c_str(), nullptr, name))
            continue;
        // No icon resources here: the index is 0.
        if (compatibility && !SetValue((id + "\\DefaultIcon").c_str(), nullptr, module + ",0"))
            continue;
        if (!SetValue((id + "\\shell\\open\\command").c_str(), nullptr, open) ||
            (compatibility && (!SetValue((id + "\\shell\\print\\command").c_str(), nullptr, module + " /p \"%1\"") ||
                               !SetValue((id + "\\shell\\printto\\command").c_str(), nullptr,
                                         module + " /pt \"%1\" \"%2\" \"%3\" \"%4\""))))
            continue;
        if (!t->GetDocString(extensions, CDocTemplate::filterExt))
            continue;
        for (std::string const &e : SplitList(extensions)) {
            std::string current = GetDefault(e.c_str());
            // An extension held by another type is left to it.
            if (!current.empty() && current != id)
                continue;
            SetValue(e.c_str(), nullptr, id);
            if (compatibility)
                SetValue((e + "\\ShellNew").c_str(), "NullFile", "");
        }
    }
    (void)number;
}

void CDocManagerEx::UnregisterShellFileTypes()
{
    for (CDocTemplate *t : m_templateList) {
        std::string id, extensions;
        if (!t->GetDocString(id, CDocTemplate::regFileTypeId) || id.empty())
            continue;
        for (const char *sub : {"\\DefaultIcon", "\\shell\\open\\command", "\\shell\\print\\command",
                                "\\shell\\printto\\command"})
            DeleteKeyAndEmptyParents(id + sub);
        if (t->GetDocString(extensions, CDocTemplate::filterExt))
            for (std::string const &e : SplitList(extensions)) {
                std::string current = GetDefault(e.c_str());
                if (!current.empty() && current != id)
                    continue;
                // ShellNew goes first because RegDeleteKey refuses a key with subkeys. When
                // ShellNew is absent that walk ends at once, so the extension key needs its own
                // deletion.
                DeleteKeyAndEmptyParents(e + "\\ShellNew");
                RegDeleteKeyA(HKEY_CLASSES_ROOT, e.c_str());
            }
    }
}
