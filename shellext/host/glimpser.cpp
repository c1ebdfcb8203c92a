// glimpser: the file manager's part for container files on this desktop. It creates the
// extension by its CLSID and drives it only through the extension interfaces:
//   glimpser FILE...                       the summary pages in a dialog (OK, Cancel, Apply)
//   glimpser --summary FILE                each label of the page and its text, a line each
//   glimpser --set KEY=VALUE... FILE       edits the fields and applies, as Apply does
//   glimpser --thumbnail IN OUT SIZE       the file's icon as a SIZE x SIZE PNG
//   glimpser --register | --unregister     the extension, its thumbnailer and desktop entry
#include "platform/mfc/PropSheet.h"
#include "platform/shell/Registry.h"
#include "platform/shell/ext/ShellExt.h"
#include "platform/win32/MessageBox.h"
#include "shellext/GlimpserIds.h"
#include "shellext/host/Thumbnail.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

// Run hands this on, so the programs it starts see the same environment.
extern char **environ;

namespace {

// Register spells this type out again in the text of the MIME package, so the two must change
// together.
const char kMimeType[] = "application/x-vrix";
const char kUsage[] = "usage: glimpser FILE...\n"
                      "       glimpser --summary FILE\n"
                      "       glimpser --set KEY=VALUE... FILE   (KEY: Collector, Mission, City, Country, Comments)\n"
                      "       glimpser --thumbnail IN OUT SIZE\n"
                      "       glimpser --register | --unregister\n";

// Set by the message handler and read once the page has run: in Summary and Set a message means
// exit code 1.
bool g_failed = false;

// Without a window a message goes to standard error and the run fails.
void MessagesToStandardError()
{
    // The handler answers IDOK at once, so code that shows a message goes on without a user.
    SetMessageBoxHandler([](HWND, LPCSTR text, LPCSTR caption, UINT) {
        std::fprintf(stderr, "%s: %s\n", caption && caption[0] ? caption : "glimpser", text ? text : "");
        g_failed = true;
        return IDOK;
    });
}

// Interface and iid must name the same interface, because the void pointer is cast without a
// check. The caller owns the returned reference and must Release it. On null the reason has
// already been printed.
template <class Interface>
Interface *Create(REFIID iid)
{
    void *out = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_FileTimeShlExt, nullptr, CLSCTX_INPROC_SERVER, iid, &out);
    if (FAILED(hr)) {
        std::fprintf(stderr, "glimpser: the extension %s cannot be created (0x%08X)\n",
                     GuidToString(CLSID_FileTimeShlExt).c_str(), static_cast<unsigned>(hr));
        return nullptr;
    }
    return static_cast<Interface *>(out);
}

// AddPages calls this back with each page, and lParam carries the address of the caller's vector.
// TRUE tells the extension that the page was taken.
BOOL CollectPage(HPROPSHEETPAGE page, LPARAM lParam)
{
    reinterpret_cast<std::vector<HPROPSHEETPAGE> *>(lParam)->push_back(page);
    return TRUE;
}

// The pages of the extension for the files; false (with the reason said) when it adds none.
bool MakePages(std::vector<std::string> const &files, std::vector<HPROPSHEETPAGE> *pages)
{
    IShellExtInit *init = Create<IShellExtInit>(IID_IShellExtInit);
    if (!init)
        return false;
    ShellSelection selection{files};
    HRESULT hr = init->Initialize(nullptr, &selection, nullptr);
    if (FAILED(hr)) {
        init->Release();
        std::fprintf(stderr, "glimpser: none of the files is a container file (.vrix)\n");
        return false;
    }
    void *out = nullptr;
    hr = init->QueryInterface(IID_IShellPropSheetExt, &out);
    // The reference that QueryInterface returned keeps the object alive, so this one can go before
    // the result is tested.
    init->Release();
    if (FAILED(hr))
        return false;
    IShellPropSheetExt *sheet = static_cast<IShellPropSheetExt *>(out);
    hr = sheet->AddPages(&CollectPage, reinterpret_cast<LPARAM>(pages));
    sheet->Release();
    // Success without a page also counts as failure, so callers can use page 0 without a check.
    return SUCCEEDED(hr) && !pages->empty();
}

void PrintPage(AfxPropertySheet const &sheet, std::size_t page)
{
    for (AfxDialogItem const &item : sheet.PageItems(page))
        if (!item.label.empty()) {
            std::string text = item.text;
            // Keeps a field on one output line: each CR LF pair becomes a backslash and the letter
            // n. The replacement holds no such pair, so searching again from the start comes to an
            // end.
            for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;)
                text.replace(at, 2, "\\n");
            std::printf("%s %s\n", item.label.c_str(), text.c_str());
        }
}

int Summary(std::string const &file)
{
    // The handler must be in place before the extension runs, so that a message raised while the
    // page loads reaches standard error and sets the flag.
    MessagesToStandardError();
    std::vector<HPROPSHEETPAGE> pages;
    if (!MakePages({file}, &pages))
        return 1;
    AfxPropertySheet sheet(pages);
    sheet.InitPage(0);
    PrintPage(sheet, 0);
    // The page is printed even after a message; the exit code tells of the failure.
    return g_failed ? 1 : 0;
}

int Set(std::vector<std::string> const &edits, std::string const &file)
{
    static const std::map<std::string, int> fields = {{"collector", IDC_COLLECTOR}, {"mission", IDC_MISSION},
                                                      {"city", IDC_CITY},           {"country", IDC_COUNTRY},
                                                      {"comments", IDC_COMMENTS}};
    // The edits are all checked before the extension is created, so a bad one returns 2 with the
    // file untouched.
    std::vector<std::pair<int, std::string>> changes;
    for (std::string const &e : edits) {
        // The split is at the first '=', so Comments=a=b sets the text a=b and City= sets an empty
        // text. Without an '=' the whole argument becomes the key, and the npos test below refuses
        // it.
        std::size_t eq = e.find('=');
        std::string key = e.substr(0, eq);
        for (char &c : key)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        auto f = fields.find(key);
        if (eq == std::string::npos || f == fields.end()) {
            std::fprintf(stderr, "glimpser: --set takes KEY=VALUE with KEY one of Collector, Mission, City, Country, "
                                 "Comments, not \"%s\"\n",
                         e.c_str());
            return 2;
        }
        changes.emplace_back(f->second, e.substr(eq + 1));
    }
    MessagesToStandardError();
    std::vector<HPROPSHEETPAGE> pages;
    if (!MakePages({file}, &pages))
        return 1;
    AfxPropertySheet sheet(pages);
    sheet.InitPage(0);
    if (g_failed)
        return 1;   // the page could not show the file: nothing is applied
    // The edits are typed in the order given, and one Apply then covers them together.
    for (auto const &c : changes)
        sheet.TypeText(0, c.first, c.second);
    sheet.Apply();
    return g_failed ? 1 : 0;
}

// Messages keep their normal handler here, unlike in Summary and Set, and the result is 0
// whichever button closed the dialog.
int Show(std::vector<std::string> const &files)
{
    // QT_QPA_PLATFORM counts as a display as well, since it can select a Qt platform that needs
    // neither X11 nor Wayland.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) {
        std::fprintf(stderr, "glimpser: no display to show the pages on (glimpser --summary FILE prints them)\n");
        return 1;
    }
    std::vector<HPROPSHEETPAGE> pages;
    if (!MakePages(files, &pages))
        return 1;
    AfxPropertySheet sheet(pages);
    std::string caption = files.size() == 1 ? sheet.PageTitle(0) + " Properties" : "Properties";
    sheet.DoModal(caption);
    return 0;
}

int Thumbnail(std::string const &in, std::string const &out, std::string const &sizeText)
{
    char *end = nullptr;
    unsigned long size = std::strtoul(sizeText.c_str(), &end, 10);
    // strtoul stops at the first character it cannot use, so 256x leaves end on the x and is
    // refused. An input such as -5 wraps to a huge number and an overflow gives ULONG_MAX; the
    // upper limit catches both.
    if (sizeText.empty() || *end || size < 1 || size > 1024) {
        std::fprintf(stderr, "glimpser: the thumbnail size must be 1 to 1024, not \"%s\"\n", sizeText.c_str());
        return 2;
    }
    IPersistFile *persist = Create<IPersistFile>(IID_IPersistFile);
    if (!persist)
        return 1;
    persist->Load(in.c_str(), 0);
    void *p = nullptr;
    // The icon interface must come from the same object that was given the file. It brings its own
    // reference, so persist can be released at once.
    HRESULT hr = persist->QueryInterface(IID_IExtractIconA, &p);
    persist->Release();
    if (FAILED(hr))
        return 1;
    IExtractIconA *icon = static_cast<IExtractIconA *>(p);
    char module[PATH_MAX];
    int index = 0;
    UINT flags = 0;
    hr = icon->GetIconLocation(GIL_FORSHELL, module, sizeof module, &index, &flags);
    std::vector<std::uint32_t> pixels;
    // The extension only names a module and an index; the pixels are drawn from these at the
    // requested size. hr is tested first because module is not initialised before the call.
    bool ok = SUCCEEDED(hr) && AfxExtractIconImage(module, index, static_cast<unsigned>(size), &pixels);
    icon->Release();
    if (!ok) {
        std::fprintf(stderr, "glimpser: the icon of %s cannot be drawn\n", in.c_str());
        return 1;
    }
    if (!WritePng(out, static_cast<unsigned>(size), pixels)) {
        std::fprintf(stderr, "glimpser: cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}

// --- Registration ------------------------------------------------------------------------------
std::string DataHome()
{
    // A relative XDG_DATA_HOME is ignored, as the XDG base directory rules ask. With HOME unset or
    // empty as well, the files go under /tmp/.local/share.
    const char *data = std::getenv("XDG_DATA_HOME");
    if (data && data[0] == '/')
        return data;
    const char *home = std::getenv("HOME");
    return std::string(home && home[0] ? home : "/tmp") + "/.local/share";
}

std::string SelfPath()
{
    char buffer[PATH_MAX];
    // readlink writes no terminating zero, so the string is built from the returned length. If the
    // link cannot be read, the bare program name is used and finding it is left to PATH.
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string("glimpser");
}

// A path as one argument of a desktop entry's Exec line.
std::string ExecQuoted(std::string const &path)
{
    std::string out = "\"";
    for (char c : path) {
        // A quote, backtick or dollar sign gets two backslashes: the string rules of desktop files
        // reduce them to one, and that one escapes the character inside the quotes.
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            out += "\\\\";
        // Exec takes a percent sign as the start of a field code, so a folder named 100% is
        // written as 100%%.
        if (c == '%')
            out += '%';
        out += c;
    }
    return out + "\"";
}

bool MakeFolders(std::string const &folder)
{
    struct stat st;
    // An existing path settles the question: true for a folder, false for anything else that
    // stands in its place.
    if (::stat(folder.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    std::size_t slash = folder.rfind('/');
    // Parents are made first. For /a/b/c with only /a present, the inner call makes /a/b and this
    // one then makes c. The test slash > 0 ends the recursion below the root.
    if (slash != std::string::npos && slash > 0 && !MakeFolders(folder.substr(0, slash)))
        return false;
    return ::mkdir(folder.c_str(), 0755) == 0;
}

bool WriteText(std::string const &path, std::string const &text)
{
    std::size_t slash = path.rfind('/');
    // path must contain a slash, because the part before the last one is taken as the folder to
    // make.
    if (!MakeFolders(path.substr(0, slash)))
        return false;
    std::string temporary = path + ".part";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << text;
        // The flush brings a write error, such as a full disk, to light here, before the rename
        // can put an incomplete file under the final name.
        if (!out.flush()) {
            ::unlink(temporary.c_str());
            return false;
        }
    }
    // The block above has closed the stream by now. The rename replaces an older file in one step,
    // so a reader sees either the old text or the new one.
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

// Runs a program of the desktop's (its arguments a list, no shell); quiet when it is missing.
void Run(std::vector<std::string> const &args)
{
    std::vector<char *> argv;
    for (std::string const &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    // posix_spawnp needs a null at the end of the list. The pointers lead into the strings of
    // args, which outlive the call.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard output is discarded; what the program writes to standard error still shows.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        // Waiting reaps the child and lets the program finish before the caller goes on. A signal
        // can interrupt the wait, hence the loop. The exit status is not used.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    posix_spawn_file_actions_destroy(&actions);
}

// Register writes these three paths and RemoveDesktopFiles deletes them. They follow XDG_DATA_HOME
// and HOME, so both runs need the same values to meet at the same files.
std::string ThumbnailerPath() { return DataHome() + "/thumbnailers/glimpser.thumbnailer"; }
std::string DesktopPath() { return DataHome() + "/applications/glimpser.desktop"; }
std::string MimePackagePath() { return DataHome() + "/mime/packages/glimpser-vrix.xml"; }

typedef HRESULT (*ServerEntry)();

// The extension's own registration entry, from the module its class file names.
ServerEntry ModuleEntry(const char *name)
{
    ClassEntry entry;
    if (!FindClassEntry(CLSID_FileTimeShlExt, &entry)) {
        std::fprintf(stderr, "glimpser: no class file names the extension %s\n",
                     GuidToString(CLSID_FileTimeShlExt).c_str());
        return nullptr;
    }
    // The module stays loaded after the return, because the returned pointer leads into its code.
    void *module = ::dlopen(entry.module.c_str(), RTLD_NOW | RTLD_LOCAL);
    void *entryPoint = module ? ::dlsym(module, name) : nullptr;
    if (!entryPoint)
        std::fprintf(stderr, "glimpser: %s has no %s\n", entry.module.c_str(), name);
    return reinterpret_cast<ServerEntry>(entryPoint);
}

// The file type of ".vrix", as the viewer registers it, where nothing names one yet.
bool EnsureFileType()
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, ".vrix", 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
        DWORD size = 0;
        LSTATUS s = RegQueryValueExA(key, nullptr, nullptr, nullptr, nullptr, &size);
        RegCloseKey(key);
        // The size counts the terminating zero, so 1 means an empty default value, which is
        // treated like a missing one. A name that is already there is kept, whatever type it
        // refers to.
        if (s == ERROR_SUCCESS && size > 1)
            return true;
    }
    auto set = [](const char *path, const char *value) {
        HKEY k = nullptr;
        if (RegCreateKeyExA(HKEY_CLASSES_ROOT, path, 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr) != ERROR_SUCCESS)
            return false;
        LSTATUS s = RegSetValueExA(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE *>(value),
                                   static_cast<DWORD>(std::strlen(value) + 1));
        RegCloseKey(k);
        return s == ERROR_SUCCESS;
    };
    // The type is written before the extension that points to it, so .vrix does not refer to a
    // type whose key could not be written.
    return set(kFileType, kFileTypeName) && set(".vrix", kFileType);
}

void RemoveDesktopFiles()
{
    ::unlink(ThumbnailerPath().c_str());
    ::unlink(DesktopPath().c_str());
    // The MIME database is rebuilt only if a package file was really removed, while the desktop
    // database is updated on each call.
    if (::unlink(MimePackagePath().c_str()) == 0)
        Run({"update-mime-database", DataHome() + "/mime"});
    Run({"update-desktop-database", DataHome() + "/applications"});
}

int Register()
{
    // The entry is looked up before anything is written, so a missing extension leaves the
    // registry and the desktop files as they were.
    ServerEntry entry = ModuleEntry("DllRegisterServer");
    if (!entry)
        return 1;
    if (!EnsureFileType()) {
        std::fprintf(stderr, "glimpser: the file type of .vrix cannot be written to %s\n", RegistryFilePath().c_str());
        return 1;
    }
    HRESULT hr = entry();
    if (FAILED(hr)) {
        std::fprintf(stderr, "glimpser: registration failed (0x%08X)\n", static_cast<unsigned>(hr));
        return 1;
    }
    std::string self = ExecQuoted(SelfPath());
    std::string mime = std::string(kMimeType) + ";\n";
    // The chain stops at the first text that cannot be written. In the thumbnailer entry %i, %o
    // and %s stand for input, output and size, the order that --thumbnail expects. In the desktop
    // entry %F passes the chosen files as separate arguments, which main sends to Show.
    bool ok = WriteText(MimePackagePath(),
                        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                        "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
                        "  <mime-type type=\"application/x-vrix\">\n"
                        "    <comment>Qelta spherical video</comment>\n"
                        "    <magic priority=\"50\"><match type=\"string\" offset=\"0\" value=\"xirV\"/></magic>\n"
                        "    <glob pattern=\"*.vrix\"/>\n"
                        "  </mime-type>\n"
                        "</mime-info>\n") &&
              WriteText(ThumbnailerPath(), "[Thumbnailer Entry]\nTryExec=" + self + "\nExec=" + self +
                                               " --thumbnail %i %o %s\nMimeType=" + mime) &&
              WriteText(DesktopPath(), "[Desktop Entry]\nType=Application\nName=Recording Properties\n"
                                       "Comment=Summary and metadata of spherical video recordings\n"
                                       "TryExec=" + self + "\nExec=" + self + " %F\nMimeType=" + mime +
                                       "NoDisplay=true\nTerminal=false\n");
    if (!ok) {
        std::fprintf(stderr, "glimpser: cannot write the desktop files under %s\n", DataHome().c_str());
        // Undoes the desktop files and the extension's own registration. The file type of .vrix
        // stays.
        RemoveDesktopFiles();
        if (ServerEntry undo = ModuleEntry("DllUnregisterServer"))
            undo();
        return 1;
    }
    // Both databases are built from the files written above, so these runs must come after them.
    Run({"update-mime-database", DataHome() + "/mime"});
    Run({"update-desktop-database", DataHome() + "/applications"});
    return 0;
}

int Unregister()
{
    ServerEntry entry = ModuleEntry("DllUnregisterServer");
    if (!entry)
        return 1;
    HRESULT hr = entry();
    if (FAILED(hr)) {
        std::fprintf(stderr, "glimpser: unregistration failed (0x%08X)\n", static_cast<unsigned>(hr));
        return 1;
    }
    // Reached only when the extension has unregistered; after a failure the desktop files stay,
    // and the command can be run again.
    RemoveDesktopFiles();
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // COM has to be initialised before a command reaches Create.
    CoInitialize(nullptr);
    std::string const &command = args[0];
    if (command == "--help" || command == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // Each test includes the number of arguments. A known command with a wrong number matches none
    // of them and ends at the usage text for options below.
    if (command == "--summary" && args.size() == 2)
        return Summary(args[1]);
    // The last argument is the file, and those between the command and it are the edits.
    if (command == "--set" && args.size() >= 3)
        return Set(std::vector<std::string>(args.begin() + 1, args.end() - 1), args.back());
    if (command == "--thumbnail" && args.size() == 4)
        return Thumbnail(args[1], args[2], args[3]);
    if (command == "--register" && args.size() == 1)
        return Register();
    if (command == "--unregister" && args.size() == 1)
        return Unregister();
    // A file whose name begins with a dash must come after --, which is left out of the list
    // below.
    if (command.compare(0, 1, "-") == 0 && command != "--") {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::vector<std::string> files(args.begin() + (command == "--" ? 1 : 0), args.end());
    if (files.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // Paths as the file manager hands them: absolute.
    for (std::string &f : files)
        if (!f.empty() && f[0] != '/') {
            char cwd[PATH_MAX];
            // If the current folder cannot be read, the path stays relative as it was given.
            if (::getcwd(cwd, sizeof cwd))
                f = std::string(cwd) + "/" + f;
        }
    return Show(files);
}
