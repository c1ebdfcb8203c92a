// The registry entries of the extension, written with an undo log.
#include "shellext/Registration.h"

#include "platform/shell/Registry.h"
#include "platform/shell/ext/ShellExt.h"
#include "platform/win32/LastError.h"
#include "shellext/FileTimeShlExt.h"
#include "shellext/GlimpserIds.h"

#include <cstring>
#include <vector>

namespace {

// Registers and unregisters the extension. Registration reads the file type of ".vrix", then
// writes the approval value, a copy of the old default icon and a table of class and file type
// keys, all through one UndoLog. The class entry and the type library come last; they are outside
// the log, so a failure there needs its own clean-up besides Rollback. Unregistration puts the
// saved icon back first and then deletes the keys.
std::string ClassKey() { return "CLSID\\" + GuidToString(CLSID_FileTimeShlExt); }

bool KeyExists(HKEY root, std::string const &key)
{
    HKEY k = nullptr;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS)
        return false;
    RegCloseKey(k);
    return true;
}

// Asks for the size with a null buffer first, then reads the data. A null name means the key's
// default value. The bytes are kept raw, including a string's terminator, so that they can be
// written back unchanged together with their type. Data larger than the limit counts as a failed
// read.
bool ReadValue(HKEY key, const char *name, DWORD *type, std::string *bytes, DWORD limit = 0x10000)
{
    DWORD size = 0;
    if (RegQueryValueExA(key, name, nullptr, type, nullptr, &size) != ERROR_SUCCESS || size > limit)
        return false;
    bytes->assign(size, '\0');
    return RegQueryValueExA(key, name, nullptr, type, reinterpret_cast<BYTE *>(&(*bytes)[0]), &size) == ERROR_SUCCESS;
}

// Every write through it can be taken back, newest first.
class UndoLog
{
public:
    // Makes the key first, so that its creation stands in the log before the value and is undone
    // after it. The old data is read before it is overwritten, and the entry is logged only once
    // the write has succeeded, so Rollback does not touch a value that was never changed.
    LSTATUS SetValue(HKEY root, std::string const &key, const char *name, DWORD type, std::string const &bytes)
    {
        LSTATUS status = MakeKey(root, key);
        if (status != ERROR_SUCCESS)
            return status;
        HKEY k = nullptr;
        status = RegOpenKeyExA(root, key.c_str(), 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &k);
        if (status != ERROR_SUCCESS)
            return status;
        Entry e{Entry::eValue, root, key, name ? name : "", false, REG_NONE, std::string()};
        e.existed = ReadValue(k, name, &e.type, &e.bytes);
        status = RegSetValueExA(k, name, 0, type, reinterpret_cast<const BYTE *>(bytes.data()),
                                static_cast<DWORD>(bytes.size()));
        RegCloseKey(k);
        if (status == ERROR_SUCCESS)
            m_log.push_back(e);
        return status;
    }

    LSTATUS SetString(HKEY root, std::string const &key, const char *name, std::string const &text)
    {
        // The size of REG_SZ data includes the terminator, so it is appended explicitly:
        // "Apartment" is stored as 10 bytes.
        return SetValue(root, key, name, REG_SZ, text + '\0');
    }

    // Makes the key and its missing parents, remembering which were made.
    LSTATUS MakeKey(HKEY root, std::string const &key)
    {
        std::vector<std::string> missing;
        // Walks up from the full key to the nearest existing ancestor. For "A\B\C" where only "A"
        // exists, missing becomes "A\B\C", "A\B".
        for (std::string k = key; !k.empty() && !KeyExists(root, k);) {
            missing.push_back(k);
            std::size_t slash = k.rfind('\\');
            k = slash == std::string::npos ? std::string() : k.substr(0, slash);
        }
        if (missing.empty())
            return ERROR_SUCCESS;
        HKEY k = nullptr;
        // One call makes the whole chain, missing parents included.
        LSTATUS status = RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr);
        if (status != ERROR_SUCCESS)
            return status;
        RegCloseKey(k);
        // Logged parent first ("A\B", then "A\B\C"), because Rollback runs backwards and
        // RegDeleteKeyA cannot delete a key that still has subkeys.
        for (auto it = missing.rbegin(); it != missing.rend(); ++it)
            m_log.push_back(Entry{Entry::eKey, root, *it, "", false, REG_NONE, std::string()});
        return ERROR_SUCCESS;
    }

    // Goes through the log backwards, so a value written twice ends with the data it had before
    // the first write, and values and child keys go before the keys that hold them. Errors are
    // passed over so that the remaining entries are still tried. Clearing the log makes a second
    // call do nothing.
    void Rollback()
    {
        for (auto it = m_log.rbegin(); it != m_log.rend(); ++it) {
            if (it->kind == Entry::eKey) {
                RegDeleteKeyA(it->root, it->key.c_str());
                continue;
            }
            HKEY k = nullptr;
            if (RegOpenKeyExA(it->root, it->key.c_str(), 0, KEY_SET_VALUE, &k) != ERROR_SUCCESS)
                continue;
            // The default value is logged with an empty name and has to be turned back into null
            // here.
            const char *name = it->name.empty() ? nullptr : it->name.c_str();
            if (it->existed)
                RegSetValueExA(k, name, 0, it->type, reinterpret_cast<const BYTE *>(it->bytes.data()),
                               static_cast<DWORD>(it->bytes.size()));
            else
                RegDeleteValueA(k, name);
            RegCloseKey(k);
        }
        m_log.clear();
    }

private:
    // One undo step. For eKey only root and key matter; for eValue, existed tells whether type and
    // bytes hold earlier data to restore or the value is to be deleted.
    struct Entry
    {
        enum Kind { eValue, eKey } kind;
        HKEY root;
        std::string key;
        std::string name;
        bool existed;
        DWORD type;
        std::string bytes;
    };
    std::vector<Entry> m_log;
};

// The file type ".vrix" names (at most 520 bytes), or the Win32 error of reading it.
DWORD ReadFileType(std::string *type)
{
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExA(HKEY_CLASSES_ROOT, ".vrix", 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key);
    if (status != ERROR_SUCCESS)
        return static_cast<DWORD>(status);
    char buffer[520];
    DWORD size = sizeof buffer;
    DWORD valueType = 0;
    status = RegQueryValueExA(key, nullptr, nullptr, &valueType, reinterpret_cast<BYTE *>(buffer), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS)
        return static_cast<DWORD>(status);
    // Registry strings need not be stored with a terminator, so the search for one is bounded by
    // the size that was read.
    type->assign(buffer, ::strnlen(buffer, size));
    // An empty name is reported as not found; otherwise callers would build the path
    // "\DefaultIcon" from it.
    return type->empty() ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS;
}

// Copies the default icon of the given type to kSavedIconValue, through the log so that a failed
// registration removes the copy again. It must run before the table of writes, which sets
// DefaultIcon to "%1" under kFileType.
LSTATUS SaveOldDefaultIcon(UndoLog &undo, std::string const &type)
{
    HKEY key = nullptr;
    std::string path = type + "\\DefaultIcon";
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return ERROR_SUCCESS;   // nothing to keep
    DWORD valueType = 0;
    std::string saved;
    // A copy that is already there is kept: when the extension is registered a second time, the
    // current default may be its own "%1", and saving that would lose the original icon.
    bool already = ReadValue(key, kSavedIconValue, &valueType, &saved);
    bool present = !already && ReadValue(key, nullptr, &valueType, &saved);
    RegCloseKey(key);
    if (already || !present)
        return ERROR_SUCCESS;
    return undo.SetValue(HKEY_CLASSES_ROOT, path, kSavedIconValue, valueType, saved);
}

// Writes the saved icon back as the default value. A missing DefaultIcon key or a missing copy
// counts as success, as there is nothing to restore; only a failure to read the file type or to
// write the value is returned.
DWORD RestoreOldDefaultIcon()
{
    std::string type;
    DWORD status = ReadFileType(&type);
    if (status != ERROR_SUCCESS)
        return status;
    HKEY key = nullptr;
    std::string path = type + "\\DefaultIcon";
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return ERROR_SUCCESS;
    DWORD valueType = 0;
    std::string saved;
    if (ReadValue(key, kSavedIconValue, &valueType, &saved)) {
        status = static_cast<DWORD>(RegSetValueExA(key, nullptr, 0, valueType,
                                                   reinterpret_cast<const BYTE *>(saved.data()),
                                                   static_cast<DWORD>(saved.size())));
        // The copy is deleted only after the restore has succeeded, so a later attempt can still
        // find it.
        if (status == ERROR_SUCCESS)
            RegDeleteValueA(key, kSavedIconValue);
    }
    RegCloseKey(key);
    return status;
}

}  // namespace

// Built once, on the first call. Registration and unregistration both use this description, so the
// library id and version removed are the ones that were registered.
TypeLibrary const &GlimpserTypeLibrary()
{
    static const TypeLibrary library = {
        "FILETIMEEXTLib", LIBID_FileTimeShlExt, 1, 0, 0, "FileTimeExt 1.0 Type Library",
        {"IFileTimeShlExt", IID_IFileTimeShlExt, "IFileTimeShlExt Interface", {}},
        {"", GUID_NULL, "", {}},
        "FileTimeShlExt", CLSID_FileTimeShlExt, kClassName,
    };
    return library;
}

HRESULT RegisterGlimpser(std::string const &modulePath)
{
    // Nothing is written before the file type is known.
    std::string type;
    DWORD status = ReadFileType(&type);
    if (status != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(status);

    // The log has no destructor that undoes anything: each failing return after this point must
    // call Rollback itself, and on success the log is simply dropped.
    UndoLog undo;
    std::string clsid = GuidToString(CLSID_FileTimeShlExt);
    // The approval list is the system's on Windows; here it is made with the first entry.
    if (undo.SetString(HKEY_LOCAL_MACHINE, kApprovedKey, clsid.c_str(), kApprovalText) != ERROR_SUCCESS) {
        undo.Rollback();
        return E_ACCESSDENIED;
    }
    LSTATUS s = SaveOldDefaultIcon(undo, type);
    std::string ck = ClassKey();
    std::string ft = kFileType;
    // The property sheet handler serves the container type only: registered under "*" it would
    // be asked for every file.
    struct Write
    {
        std::string key;
        const char *name;
        std::string value;
    };
    // A null name sets the key's default value. "%1" as DefaultIcon tells the shell that icons
    // differ per file, which sends it to the IconHandler entry. The property sheet handler is
    // identified by its key name, so its value stays empty.
    const Write writes[] = {
        {kProgId, nullptr, kClassName},
        {std::string(kProgId) + "\\CLSID", nullptr, clsid},
        {kVersionIndependentProgId, nullptr, kClassName},
        {std::string(kVersionIndependentProgId) + "\\CLSID", nullptr, clsid},
        {std::string(kVersionIndependentProgId) + "\\CurVer", nullptr, kProgId},
        {ck, nullptr, kClassName},
        {ck + "\\ProgID", nullptr, kProgId},
        {ck + "\\VersionIndependentProgID", nullptr, kVersionIndependentProgId},
        {ck + "\\InprocServer32", nullptr, modulePath},
        {ck + "\\InprocServer32", "ThreadingModel", kThreadingModel},
        {ck + "\\TypeLib", nullptr, GuidToString(LIBID_FileTimeShlExt)},
        {ft + "\\DefaultIcon", nullptr, "%1"},
        {ft + "\\ShellEx\\IconHandler", nullptr, clsid},
        {ft + "\\ShellEx\\PropertySheetHandlers\\" + clsid, nullptr, ""},
    };
    // Programmable is a bare key without a value, hence MakeKey rather than SetString. A failure
    // in saving the icon skips this step and the loop, and ends in the rollback below.
    if (s == ERROR_SUCCESS)
        s = undo.MakeKey(HKEY_CLASSES_ROOT, ck + "\\Programmable");
    for (std::size_t i = 0; s == ERROR_SUCCESS && i < sizeof writes / sizeof writes[0]; ++i)
        s = undo.SetString(HKEY_CLASSES_ROOT, writes[i].key, writes[i].name, writes[i].value);
    if (s != ERROR_SUCCESS) {
        undo.Rollback();
        return HRESULT_FROM_WIN32(static_cast<DWORD>(s));
    }
    if (!RegisterClassEntry(ClassEntry{CLSID_FileTimeShlExt, kProgId, modulePath})) {
        undo.Rollback();
        return SELFREG_E_CLASS;
    }
    if (!RegisterTypeLib(GlimpserTypeLibrary(), modulePath)) {
        // The class entry was not written through the undo log, so it is removed by hand before
        // the registry changes are rolled back.
        UnregisterClassEntry(CLSID_FileTimeShlExt);
        undo.Rollback();
        return SELFREG_E_TYPELIB;
    }
    return S_OK;
}

HRESULT UnregisterGlimpser()
{
    std::string clsid = GuidToString(CLSID_FileTimeShlExt);
    HKEY approved = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kApprovedKey, 0, KEY_SET_VALUE, &approved) == ERROR_SUCCESS) {
        RegDeleteValueA(approved, clsid.c_str());
        RegCloseKey(approved);
    }
    // Runs before the deletions; if the file type cannot be read or the icon cannot be written,
    // the function returns here and the class keys stay.
    DWORD status = RestoreOldDefaultIcon();
    if (status != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(status);
    std::string ft = kFileType;
    RegDeleteTreeA(HKEY_CLASSES_ROOT, ClassKey().c_str());
    RegDeleteTreeA(HKEY_CLASSES_ROOT, kProgId);
    RegDeleteTreeA(HKEY_CLASSES_ROOT, kVersionIndependentProgId);
    // From here on the keys are deleted from the leaf upwards with RegDeleteKeyA, not as a tree.
    // It refuses a key with subkeys, so PropertySheetHandlers and ShellEx stay when other handlers
    // are registered under them.
    RegDeleteKeyA(HKEY_CLASSES_ROOT, (ft + "\\ShellEx\\IconHandler").c_str());
    RegDeleteKeyA(HKEY_CLASSES_ROOT, (ft + "\\ShellEx\\PropertySheetHandlers\\" + clsid).c_str());
    RegDeleteKeyA(HKEY_CLASSES_ROOT, (ft + "\\ShellEx\\PropertySheetHandlers").c_str());
    RegDeleteKeyA(HKEY_CLASSES_ROOT, (ft + "\\ShellEx").c_str());
    TypeLibrary const &lib = GlimpserTypeLibrary();
    UnRegisterTypeLib(lib.libid, lib.major, lib.minor);
    if (!UnregisterClassEntry(CLSID_FileTimeShlExt))
        return SELFREG_E_CLASS;
    return S_OK;
}
