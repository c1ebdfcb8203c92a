// The registry over one settings file of lines: "K<TAB>path" for a key and
// "V<TAB>path<TAB>name<TAB>type<TAB>hex bytes" for a value.
#include "platform/shell/Registry.h"

#include "platform/win32/LastError.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

namespace {

struct Value
{
    std::string name;
    DWORD type = REG_NONE;
    std::string bytes;
};

struct Key
{
    std::string path;                      // as first written
    std::map<std::string, Value> values;   // by lower-case name
};

typedef std::map<std::string, Key> Tree;   // by lower-case path

struct OpenKey
{
    std::string path;
    REGSAM access;
};

std::mutex &Lock()
{
    static std::mutex lock;
    return lock;
}

std::set<OpenKey *> &Handles()
{
    static std::set<OpenKey *> handles;
    return handles;
}

std::string Lower(std::string text)
{
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string Hex(std::string const &bytes)
{
    static char const digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

bool Unhex(std::string const &text, std::string *bytes)
{
    if (text.size() % 2)
        return false;
    bytes->clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        char pair[3] = {text[i], text[i + 1], 0};
        char *end = nullptr;
        long v = std::strtol(pair, &end, 16);
        if (*end)
            return false;
        *bytes += static_cast<char>(v);
    }
    return true;
}

std::vector<std::string> Split(std::string const &line)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t tab = line.find('\t', start);
        parts.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos)
            return parts;
        start = tab + 1;
    }
}

std::string Parent(std::string const &path)
{
    std::size_t slash = path.rfind('\\');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool IsRootPath(std::string const &lower)
{
    return lower == "hkey_classes_root" || lower == "hkey_current_user" || lower == "hkey_local_machine";
}

// Lines that do not parse are dropped: the file is ours, a damaged line loses only itself.
Tree Load()
{
    Tree tree;
    std::ifstream in(RegistryFilePath());
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> p = Split(line);
        if (p.size() == 2 && p[0] == "K" && !p[1].empty()) {
            Key &k = tree[Lower(p[1])];
            if (k.path.empty())
                k.path = p[1];
        } else if (p.size() == 5 && p[0] == "V" && !p[1].empty()) {
            Value v;
            char *end = nullptr;
            v.name = p[2];
            v.type = static_cast<DWORD>(std::strtoul(p[3].c_str(), &end, 10));
            if (*end || !Unhex(p[4], &v.bytes))
                continue;
            Key &k = tree[Lower(p[1])];
            if (k.path.empty())
                k.path = p[1];
            k.values[Lower(v.name)] = v;
        }
    }
    return tree;
}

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
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

bool Save(Tree const &tree)
{
    std::string path = RegistryFilePath();
    std::size_t slash = path.rfind('/');
    if (slash != std::string::npos && !MakeFolders(path.substr(0, slash)))
        return false;
    std::ostringstream text;
    for (auto const &k : tree) {
        text << "K\t" << k.second.path << '\n';
        for (auto const &v : k.second.values)
            text << "V\t" << k.second.path << '\t' << v.second.name << '\t' << v.second.type << '\t'
                 << Hex(v.second.bytes) << '\n';
    }
    std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << text.str();
        if (!out.flush()) {
            out.close();
            ::unlink(temporary.c_str());
            return false;
        }
    }
    ::chmod(temporary.c_str(), 0600);
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

// The full path of key\subKey; false for a handle that is not open.
bool Resolve(HKEY key, LPCSTR subKey, std::string *path, REGSAM *access)
{
    std::uintptr_t v = reinterpret_cast<std::uintptr_t>(key);
    std::string base;
    REGSAM granted = KEY_ALL_ACCESS;
    if (key == HKEY_CLASSES_ROOT)
        base = "HKEY_CLASSES_ROOT";
    else if (key == HKEY_CURRENT_USER)
        base = "HKEY_CURRENT_USER";
    else if (key == HKEY_LOCAL_MACHINE)
        base = "HKEY_LOCAL_MACHINE";
    else if (v >= 0x80000000u && v < 0x80000010u)
        return false;
    else {
        OpenKey *open = reinterpret_cast<OpenKey *>(key);
        if (!Handles().count(open))
            return false;
        base = open->path;
        granted = open->access;
    }
    std::string sub = subKey ? subKey : "";
    while (!sub.empty() && sub.front() == '\\')
        sub.erase(0, 1);
    while (!sub.empty() && sub.back() == '\\')
        sub.pop_back();
    *path = sub.empty() ? base : base + "\\" + sub;
    if (access)
        *access = granted;
    return true;
}

bool Exists(Tree const &tree, std::string const &lower) { return IsRootPath(lower) || tree.count(lower) != 0; }

bool HasChildren(Tree const &tree, std::string const &lower)
{
    std::string prefix = lower + "\\";
    auto it = tree.lower_bound(prefix);
    return it != tree.end() && it->first.compare(0, prefix.size(), prefix) == 0;
}

HKEY NewHandle(std::string const &path, REGSAM access)
{
    OpenKey *open = new OpenKey{path, access};
    Handles().insert(open);
    return reinterpret_cast<HKEY>(open);
}

std::string ValueName(LPCSTR name) { return Lower(name ? name : ""); }

}  // namespace

std::string RegistryFilePath()
{
    const char *config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/')
        return std::string(config) + "/qelta/registry";
    const char *home = std::getenv("HOME");
    return std::string(home && home[0] ? home : "/tmp") + "/.config/qelta/registry";
}

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM access, PHKEY result)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    std::lock_guard<std::mutex> lock(Lock());
    std::string path;
    if (!Resolve(key, subKey, &path, nullptr))
        return ERROR_INVALID_HANDLE;
    Tree tree = Load();
    std::string lower = Lower(path);
    if (!Exists(tree, lower))
        return ERROR_FILE_NOT_FOUND;
    auto it = tree.find(lower);
    *result = NewHandle(it == tree.end() ? path : it->second.path, access);
    return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM access, void *, PHKEY result,
                        LPDWORD disposition)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    std::lock_guard<std::mutex> lock(Lock());
    std::string path;
    if (!Resolve(key, subKey, &path, nullptr))
        return ERROR_INVALID_HANDLE;
    Tree tree = Load();
    std::string lower = Lower(path);
    if (Exists(tree, lower)) {
        if (disposition)
            *disposition = REG_OPENED_EXISTING_KEY;
        auto it = tree.find(lower);
        *result = NewHandle(it == tree.end() ? path : it->second.path, access);
        return ERROR_SUCCESS;
    }
    for (std::string p = path; !p.empty() && !IsRootPath(Lower(p)); p = Parent(p)) {
        Key &k = tree[Lower(p)];
        if (k.path.empty())
            k.path = p;
    }
    if (!Save(tree))
        return ERROR_ACCESS_DENIED;
    if (disposition)
        *disposition = REG_CREATED_NEW_KEY;
    *result = NewHandle(path, access);
    return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY key)
{
    std::lock_guard<std::mutex> lock(Lock());
    std::uintptr_t v = reinterpret_cast<std::uintptr_t>(key);
    if (v >= 0x80000000u && v < 0x80000010u)
        return ERROR_SUCCESS;
    OpenKey *open = reinterpret_cast<OpenKey *>(key);
    if (!Handles().erase(open))
        return ERROR_INVALID_HANDLE;
    delete open;
    return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD, LPDWORD type, BYTE *data, LPDWORD size)
{
    std::lock_guard<std::mutex> lock(Lock());
    std::string path;
    if (!Resolve(key, nullptr, &path, nullptr))
        return ERROR_INVALID_HANDLE;
    Tree tree = Load();
    auto k = tree.find(Lower(path));
    if (k == tree.end())
        return ERROR_FILE_NOT_FOUND;
    auto v = k->second.values.find(ValueName(name));
    if (v == k->second.values.end())
        return ERROR_FILE_NOT_FOUND;
    if (type)
        *type = v->second.type;
    DWORD needed = static_cast<DWORD>(v->second.bytes.size());
    if (data) {
        if (!size)
            return ERROR_INVALID_PARAMETER;
        if (*size < needed) {
            *size = needed;
            return ERROR_MORE_DATA;
        }
        std::memcpy(data, v->second.bytes.data(), needed);
    }
    if (size)
        *size = needed;
    return ERROR_SUCCESS;
}

LSTATUS RegSetValueExA(HKEY key, LPCSTR name, DWORD, DWORD type, const BYTE *data, DWORD size)
{
    std::lock_guard<std::mutex> lock(Lock());
    std::string path;
    REGSAM access = 0;
    if (!Resolve(key, nullptr, &path, &access))
        return ERROR_INVALID_HANDLE;
    if (!(access & KEY_SET_VALUE))
        return ERROR_ACCESS_DENIED;
    if (size && !data)
        return ERROR_INVALID_PARAMETER;
    Tree tree = Load();
    std::string lower = Lower(path);
    if (IsRootPath(lower))
        return ERROR_ACCESS_DENIED;
    auto k = tree.find(lower);
    if (k == tree.end())
        return ERROR_FILE_NOT_FOUND;   // deleted since it was opened
    Value v;
    v.name = name ? name : "";
    v.type = type;
    v.bytes.assign(reinterpret_cast<const char *>(data), size);
    // A string is kept with one terminating zero, whether or not the caller counted it.
    if ((type == REG_SZ || type == REG_EXPAND_SZ) && (v.bytes.empty() || v.bytes.back() != '\0'))
        v.bytes += '\0';
    k->second.values[Lower(v.name)] = v;
    return Save(tree) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

LSTATUS RegDeleteValueA(HKEY key, LPCSTR name)
{
    std::lock_guard<std::mutex> lock(Lock());
    std::string path;
    REGSAM access = 0;
    if (!Resolve(key, nullptr, &path, &access))
        return ERROR_INVALID_HANDLE;
    if (!(access & KEY_SET_VALUE))
        return ERROR_ACCESS_DENIED;
    Tree tree = Load();
    auto k = tree.find(Lower(path));
    if (k == tree.end() || !k->second.values.erase(ValueName(name)))
        return ERROR_FILE_NOT_FOUND;
    return Save(tree) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

LSTATUS RegDeleteKeyA(HKEY key, LPCSTR subKey)
{
    std::lock_guard<std::mutex> lock(Lock());
    std::string path;
    if (!Resolve(key, subKey, &path, nullptr) || !subKey || !subKey[0])
        return subKey && subKey[0] ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER;
    Tree tree = Load();
    std::string lower = Lower(path);
    if (IsRootPath(lower))
        return ERROR_ACCESS_DENIED;
    if (!tree.count(lower))
        return ERROR_FILE_NOT_FOUND;
    if (HasChildren(tree, lower))
        return ERROR_KEY_HAS_CHILDREN;
    tree.erase(lower);
    return Save(tree) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

LSTATUS RegDeleteTreeA(HKEY key, LPCSTR subKey)
{
    std::lock_guard<std::mutex> lock(Lock());
    std::string path;
    if (!Resolve(key, subKey, &path, nullptr))
        return ERROR_INVALID_HANDLE;
    Tree tree = Load();
    std::string lower = Lower(path);
    if (!Exists(tree, lower))
        return ERROR_FILE_NOT_FOUND;
    std::string prefix = lower + "\\";
    for (auto it = tree.lower_bound(prefix); it != tree.end() && it->first.compare(0, prefix.size(), prefix) == 0;)
        it = tree.erase(it);
    bool self = subKey && subKey[0];
    if (self && !IsRootPath(lower))
        tree.erase(lower);
    else if (tree.count(lower))
        tree[lower].values.clear();
    return Save(tree) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

LSTATUS RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD size, LPDWORD, LPSTR, LPDWORD, void *)
{
    if (!name || !size)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(Lock());
    std::string path;
    if (!Resolve(key, nullptr, &path, nullptr))
        return ERROR_INVALID_HANDLE;
    Tree tree = Load();
    std::string prefix = Lower(path) + "\\";
    std::vector<std::string> children;
    for (auto it = tree.lower_bound(prefix); it != tree.end() && it->first.compare(0, prefix.size(), prefix) == 0;
         ++it)
        if (it->first.find('\\', prefix.size()) == std::string::npos)
            children.push_back(it->second.path.substr(prefix.size()));
    if (index >= children.size())
        return ERROR_NO_MORE_ITEMS;
    std::string const &child = children[index];
    if (child.size() + 1 > *size) {
        *size = static_cast<DWORD>(child.size() + 1);
        return ERROR_MORE_DATA;
    }
    std::memcpy(name, child.c_str(), child.size() + 1);
    *size = static_cast<DWORD>(child.size());
    return ERROR_SUCCESS;
}
