// Class objects by CLSID: in-process registrations, the class files, and the modules behind them.
#include "platform/com/Com.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace {

struct InProcessClass
{
    CLSID clsid;
    IUnknown *factory;
    DWORD cookie;
};

std::mutex &TableLock()
{
    static std::mutex lock;
    return lock;
}

std::vector<InProcessClass> &InProcessClasses()
{
    static std::vector<InProcessClass> classes;
    return classes;
}

std::map<std::string, void *> &LoadedModules()
{
    static std::map<std::string, void *> modules;
    return modules;
}

std::string FolderOf(std::string const &path)
{
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

struct FileLine
{
    std::string kind;
    GUID guid;
    std::string second;   // ProgID, or a type library's version
    std::string module;
};

// A class file names the modules the process loads: one that another user could have written
// (not ours or root's, or writable by group or others) is not read.
bool Trusted(std::string const &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return false;
    bool owner = st.st_uid == getuid() || st.st_uid == 0;
    if (owner && !(st.st_mode & (S_IWGRP | S_IWOTH)))
        return true;
    std::fprintf(stderr, "class file %s is writable by others: not read\n", path.c_str());
    return false;
}

// The lines of one class file that parse; a missing or untrusted file has none.
std::vector<FileLine> ReadClassFile(std::string const &path)
{
    std::vector<FileLine> lines;
    if (!Trusted(path))
        return lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        FileLine l;
        std::string guid;
        if (!(words >> l.kind >> guid >> l.second))
            continue;
        std::getline(words >> std::ws, l.module);
        if ((l.kind != "class" && l.kind != "typelib") || l.module.empty() || !GuidFromString(guid, &l.guid))
            continue;
        if (l.module[0] != '/')
            l.module = FolderOf(path) + "/" + l.module;
        lines.push_back(l);
    }
    return lines;
}

bool MakeFolders(std::string const &folder)
{
    if (folder.empty())
        return true;
    struct stat st;
    if (stat(folder.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    if (!MakeFolders(FolderOf(folder)) && FolderOf(folder) != folder)
        return false;
    return mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

// Rewrites the user's file without the lines that match, then with the one added (if any),
// through a temporary file renamed over it so that a reader never sees half a file.
bool RewriteUserFile(bool (*drop)(FileLine const &, void const *), void const *key, std::string const &added)
{
    std::string path = UserClassFile();
    if (!MakeFolders(FolderOf(path)))
        return false;
    std::ostringstream text;
    for (FileLine const &l : ReadClassFile(path))
        if (!drop(l, key))
            text << l.kind << ' ' << GuidToString(l.guid) << ' ' << l.second << ' ' << l.module << '\n';
    text << added;
    std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << text.str();
        if (!out.flush())
            return false;
    }
    chmod(temporary.c_str(), 0644);
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

struct TypeLibKey
{
    GUID libid;
    std::string version;
};

}  // namespace

HRESULT CoInitialize(void *) { return S_OK; }
void CoUninitialize() {}
HRESULT OleInitialize(void *) { return S_OK; }
void OleUninitialize() {}

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown *factory, DWORD, DWORD, DWORD *cookie)
{
    if (!factory || !cookie)
        return E_INVALIDARG;
    static DWORD next = 1;
    std::lock_guard<std::mutex> lock(TableLock());
    factory->AddRef();
    InProcessClasses().push_back({clsid, factory, next});
    *cookie = next++;
    return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie)
{
    IUnknown *factory = nullptr;
    {
        std::lock_guard<std::mutex> lock(TableLock());
        auto &classes = InProcessClasses();
        for (auto it = classes.begin(); it != classes.end(); ++it)
            if (it->cookie == cookie) {
                factory = it->factory;
                classes.erase(it);
                break;
            }
    }
    if (!factory)
        return E_INVALIDARG;
    factory->Release();
    return S_OK;
}

std::string UserClassFile()
{
    const char *data = std::getenv("XDG_DATA_HOME");
    std::string base;
    if (data && *data == '/') {
        base = data;
    } else {
        const char *home = std::getenv("HOME");
        base = std::string(home && *home ? home : "/tmp") + "/.local/share";
    }
    return base + "/qelta/classes";
}

std::string ProgramClassFile()
{
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return "qelta.classes";
    exe[n] = 0;
    return FolderOf(exe) + "/qelta.classes";
}

bool FindClassEntry(REFCLSID clsid, ClassEntry *entry)
{
    for (std::string const &file : {UserClassFile(), ProgramClassFile()})
        for (FileLine const &l : ReadClassFile(file))
            if (l.kind == "class" && l.guid == clsid) {
                if (entry)
                    *entry = {l.guid, l.second, l.module};
                return true;
            }
    return false;
}

HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID *clsid)
{
    if (!progId || !clsid)
        return E_INVALIDARG;
    for (std::string const &file : {UserClassFile(), ProgramClassFile()})
        for (FileLine const &l : ReadClassFile(file))
            if (l.kind == "class" && l.second == progId) {
                *clsid = l.guid;
                return S_OK;
            }
    return CO_E_CLASSSTRING;
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, std::string *progId)
{
    ClassEntry e;
    if (!progId || !FindClassEntry(clsid, &e))
        return REGDB_E_CLASSNOTREG;
    *progId = e.progId;
    return S_OK;
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD, void *, REFIID iid, void **out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    {
        std::lock_guard<std::mutex> lock(TableLock());
        for (auto const &c : InProcessClasses())
            if (c.clsid == clsid)
                return c.factory->QueryInterface(iid, out);
    }
    ClassEntry entry;
    if (!FindClassEntry(clsid, &entry))
        return REGDB_E_CLASSNOTREG;
    void *module = nullptr;
    {
        std::lock_guard<std::mutex> lock(TableLock());
        void *&loaded = LoadedModules()[entry.module];
        if (!loaded)
            loaded = dlopen(entry.module.c_str(), RTLD_NOW | RTLD_LOCAL);
        module = loaded;
    }
    if (!module) {
        std::fprintf(stderr, "CoGetClassObject: %s\n", dlerror());
        return CO_E_DLLNOTFOUND;
    }
    auto get = reinterpret_cast<DllGetClassObjectFunc>(dlsym(module, "DllGetClassObject"));
    if (!get)
        return CO_E_DLLNOTFOUND;
    return get(clsid, iid, out);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown *outer, DWORD context, REFIID iid, void **out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    IClassFactory *factory = nullptr;
    HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, reinterpret_cast<void **>(&factory));
    if (FAILED(hr))
        return hr;
    hr = factory->CreateInstance(outer, iid, out);
    factory->Release();
    return hr;
}

bool RegisterClassEntry(ClassEntry const &entry)
{
    auto drop = [](FileLine const &l, void const *key) {
        return l.kind == "class" && l.guid == *static_cast<CLSID const *>(key);
    };
    return RewriteUserFile(drop, &entry.clsid,
                           "class " + GuidToString(entry.clsid) + ' ' + entry.progId + ' ' + entry.module + '\n');
}

bool UnregisterClassEntry(REFCLSID clsid)
{
    auto drop = [](FileLine const &l, void const *key) {
        return l.kind == "class" && l.guid == *static_cast<CLSID const *>(key);
    };
    return RewriteUserFile(drop, &clsid, "");
}

static std::string VersionText(WORD major, WORD minor)
{
    return std::to_string(major) + "." + std::to_string(minor);
}

bool RegisterTypeLib(TypeLibrary const &library, std::string const &module)
{
    TypeLibKey key{library.libid, VersionText(library.major, library.minor)};
    auto drop = [](FileLine const &l, void const *k) {
        auto const *tk = static_cast<TypeLibKey const *>(k);
        return l.kind == "typelib" && l.guid == tk->libid && l.second == tk->version;
    };
    return RewriteUserFile(drop, &key, "typelib " + GuidToString(library.libid) + ' ' + key.version + ' ' + module + '\n');
}

bool UnRegisterTypeLib(REFGUID libid, WORD major, WORD minor)
{
    TypeLibKey key{libid, VersionText(major, minor)};
    auto drop = [](FileLine const &l, void const *k) {
        auto const *tk = static_cast<TypeLibKey const *>(k);
        return l.kind == "typelib" && l.guid == tk->libid && l.second == tk->version;
    };
    return RewriteUserFile(drop, &key, "");
}

bool IsTypeLibRegistered(REFGUID libid, WORD major, WORD minor)
{
    for (FileLine const &l : ReadClassFile(UserClassFile()))
        if (l.kind == "typelib" && l.guid == libid && l.second == VersionText(major, minor))
            return true;
    return false;
}

std::string ModulePathOf(const void *address)
{
    Dl_info info;
    if (!dladdr(address, &info) || !info.dli_fname)
        return std::string();
    char resolved[4096];
    if (realpath(info.dli_fname, resolved))
        return resolved;
    return info.dli_fname;
}
