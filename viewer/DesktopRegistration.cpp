/*
 * Registers the program for its document types and URL schemes by writing files under the user's
 * XDG folders, and takes them away again. Registration writes the MIME package, then the desktop
 * entry, then asks DefaultApplication which types are still free and adds only those to the user's
 * mimeapps.list. Removal deletes the two files and filters the same list through EditedMimeApps.
 * Both finish by running the database tools, which must see the files in their final state.
 */
#include "viewer/DesktopRegistration.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace quillon {

const char kDesktopFileName[] = "quillon.desktop";

// The first three names must match the types declared in MimePackageText. The x-scheme-handler/
// prefix is how a URL scheme is written as a type, so schemes pass through the same default lookup
// as documents.
std::vector<std::string> const &HandledTypes()
{
    static const std::vector<std::string> types = {"application/x-vrix", "application/x-qelta-oxc",
                                                   "application/x-qelta-pan", "x-scheme-handler/qeltafile",
                                                   "x-scheme-handler/qeltakv"};
    return types;
}

namespace {

// Takes the variable only when it holds an absolute path; a relative one is ignored as if unset.
// With HOME=/home/u and XDG_CONFIG_HOME=conf, ConfigHome gives /home/u/.config.
std::string HomeFolder(const char *variable, const char *fallback)
{
    const char *v = std::getenv(variable);
    if (v && v[0] == '/')
        return v;
    const char *home = std::getenv("HOME");
    return std::string(home ? home : "") + fallback;
}

// An unset or empty variable gives the fallback list, but one with only relative items gives an
// empty list. The value /a::b:/c yields /a and /c.
std::vector<std::string> SearchList(const char *variable, const char *fallback)
{
    const char *v = std::getenv(variable);
    std::string list = v && *v ? v : fallback;
    std::vector<std::string> out;
    std::stringstream in(list);
    std::string item;
    while (std::getline(in, item, ':'))
        if (!item.empty() && item[0] == '/')
            out.push_back(item);
    return out;
}

// Asks for the parent first and creates on the way back: for /a/b/c with only /a present, the
// calls reach /a, then b is made, then c. An existing path that is not a folder fails.
bool MakeFolders(std::string const &folder)
{
    struct stat st;
    if (folder.empty() || ::stat(folder.c_str(), &st) == 0)
        return folder.empty() || S_ISDIR(st.st_mode);
    std::size_t slash = folder.rfind('/');
    if (slash != std::string::npos && slash > 0 && !MakeFolders(folder.substr(0, slash)))
        return false;
    return ::mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST;
}

// Leaves the text alone when the file cannot be opened; RegisterDesktop counts on this to treat an
// absent list as empty.
bool ReadText(std::string const &path, std::string *text)
{
    std::ifstream in(path);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    *text = s.str();
    return true;
}

// Writes a sibling .part file and renames it over the path, so a reader finds the old text or the
// new, never half of one. The path must contain a slash, as the part before the last one is the
// folder to make.
bool WriteText(std::string const &path, std::string const &text)
{
    std::size_t slash = path.rfind('/');
    if (!MakeFolders(path.substr(0, slash)))
        return false;
    std::string temporary = path + ".part";
    {
        // The block closes the stream before the rename below. A failed open leaves the stream in
        // a failed state, so the flush test catches that too.
        std::ofstream out(temporary, std::ios::trunc);
        out << text;
        if (!out.flush()) {
            ::unlink(temporary.c_str());
            return false;
        }
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

// A desktop tool, its arguments a list (never a shell); quiet, and nothing when it is missing.
void Run(std::vector<std::string> const &args)
{
    std::vector<char *> argv;
    for (std::string const &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawnp searches PATH and returns an error number instead of setting errno. The child
    // is waited for so that it does not stay a zombie, and a wait broken by a signal is repeated.
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    posix_spawn_file_actions_destroy(&actions);
}

void UpdateDatabases()
{
    Run({"update-mime-database", DataHome() + "/mime"});
    Run({"update-desktop-database", DataHome() + "/applications"});
}

std::string Trim(std::string s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.pop_back();
    std::size_t first = s.find_first_not_of(" \t");
    return first == std::string::npos ? std::string() : s.substr(first);
}

// The first entry of the type's line in the file's [Default Applications]; empty for none.
std::string DefaultIn(std::string const &path, std::string const &type)
{
    std::string text;
    if (!ReadText(path, &text))
        return std::string();
    std::istringstream in(text);
    std::string line;
    bool inDefaults = false;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (!line.empty() && line[0] == '[') {
            inDefaults = line == "[Default Applications]";
            continue;
        }
        std::size_t eq = line.find('=');
        if (!inDefaults || eq == std::string::npos || Trim(line.substr(0, eq)) != type)
            continue;
        // An entry list such as a.desktop;b.desktop; gives a.desktop. A line with only blanks or
        // semicolons gives nothing, and the search goes on with later lines.
        std::stringstream values(line.substr(eq + 1));
        std::string v;
        while (std::getline(values, v, ';'))
            if (!Trim(v).empty())
                return Trim(v);
    }
    return std::string();
}

// The user's mimeapps.list with Quillon's entries added (as defaults of the types given) or
// removed (everywhere).
std::string EditedMimeApps(std::string const &text, std::vector<std::string> const &addDefaults, bool remove)
{
    std::vector<std::string> lines;
    {
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line))
            lines.push_back(line);
    }
    std::vector<std::string> out;
    bool inDefaults = false;
    bool sawDefaults = false;
    auto flushAdds = [&]() {
        for (auto const &t : addDefaults)
            out.push_back(t + "=" + kDesktopFileName + ";");
    };
    for (std::string const &raw : lines) {
        std::string line = Trim(raw);
        if (!line.empty() && line[0] == '[') {
            // A heading closes the section before it, so the additions land at the end of [Default
            // Applications], ahead of the next heading.
            if (inDefaults)
                flushAdds();
            inDefaults = line == "[Default Applications]";
            sawDefaults = sawDefaults || inDefaults;
            out.push_back(raw);
            continue;
        }
        std::size_t eq = line.find('=');
        // Removal looks at key lines in whatever section they stand.
        // x/y=quillon.desktop;a.desktop; becomes x/y=a.desktop; and a line naming only
        // quillon.desktop goes altogether. Lines without the entry fall through and keep their
        // exact spelling.
        if (remove && eq != std::string::npos && line[0] != '#') {
            std::stringstream values(line.substr(eq + 1));
            std::string v, kept;
            bool changed = false;
            while (std::getline(values, v, ';')) {
                if (Trim(v) == kDesktopFileName)
                    changed = true;
                else if (!Trim(v).empty())
                    kept += Trim(v) + ";";
            }
            if (changed) {
                if (!kept.empty())
                    out.push_back(Trim(line.substr(0, eq)) + "=" + kept);
                continue;
            }
        }
        out.push_back(raw);
    }
    if (inDefaults)
        flushAdds();
    if (!sawDefaults && !addDefaults.empty()) {
        if (!out.empty() && !Trim(out.back()).empty())
            out.push_back("");
        out.push_back("[Default Applications]");
        flushAdds();
    }
    std::string result;
    for (auto const &l : out)
        result += l + "\n";
    return result;
}

std::string UserMimeApps() { return ConfigHome() + "/mimeapps.list"; }

}  // namespace

std::string DataHome() { return HomeFolder("XDG_DATA_HOME", "/.local/share"); }
std::string ConfigHome() { return HomeFolder("XDG_CONFIG_HOME", "/.config"); }
std::string DesktopFilePath() { return DataHome() + "/applications/" + kDesktopFileName; }
std::string MimePackagePath() { return DataHome() + "/mime/packages/quillon.xml"; }

// Applies two layers of escaping: /opt/a$b is first quoted as "/opt/a\$b" and then stored as
// "/opt/a\\$b". A percent sign is doubled with or without quotes, because a single one starts a
// field code such as %u.
std::string DesktopExecQuoted(std::string const &program)
{
    static const std::string reserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string arg;
    bool quote = program.find_first_of(reserved) != std::string::npos;
    for (char c : program) {
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\'))
            arg += '\\';
        arg += c;
        if (c == '%')
            arg += '%';
    }
    if (quote)
        arg = "\"" + arg + "\"";
    // The entry's string form escapes backslashes once more.
    std::string out;
    for (char c : arg) {
        if (c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

std::string DesktopEntryText(std::string const &program)
{
    std::string types;
    for (auto const &t : HandledTypes())
        types += t + ";";
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Quillon\n"
           "GenericName=Spherical Video Viewer\n"
           "Comment=Plays spherical video recordings and broadcasts\n"
           "Exec=" + DesktopExecQuoted(program) + " %u\n"
           "Terminal=false\n"
           "Categories=AudioVideo;Video;Player;\n"
           "MimeType=" + types + "\n";
}

std::string MimePackageText()
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
           "  <mime-type type=\"application/x-vrix\">\n"
           "    <comment>Qelta spherical video</comment>\n"
           "    <magic priority=\"50\"><match type=\"string\" offset=\"0\" value=\"xirV\"/></magic>\n"
           "    <glob pattern=\"*.vrix\"/>\n"
           "  </mime-type>\n"
           "  <mime-type type=\"application/x-qelta-oxc\">\n"
           "    <comment>Qelta capture file</comment>\n"
           "    <glob pattern=\"*.oxc\"/>\n"
           "  </mime-type>\n"
           "  <mime-type type=\"application/x-qelta-pan\">\n"
           "    <comment>Qelta panorama file</comment>\n"
           "    <glob pattern=\"*.pan\"/>\n"
           "  </mime-type>\n"
           "</mime-info>\n";
}

// The files are tried in the order they are added and the first that names an entry wins, so the
// user's own list overrides the system's. An absent file counts as naming none.
std::string DefaultApplication(std::string const &type)
{
    std::vector<std::string> files = {UserMimeApps()};
    for (auto const &d : SearchList("XDG_CONFIG_DIRS", "/etc/xdg"))
        files.push_back(d + "/mimeapps.list");
    files.push_back(DataHome() + "/applications/mimeapps.list");
    for (auto const &d : SearchList("XDG_DATA_DIRS", "/usr/local/share:/usr/share"))
        files.push_back(d + "/applications/mimeapps.list");
    for (auto const &f : files) {
        std::string app = DefaultIn(f, type);
        if (!app.empty())
            return app;
    }
    return std::string();
}

bool RegisterDesktop(std::string const &program, std::string *error)
{
    // A line break would end the Exec line early and turn the rest of the path into lines of its
    // own.
    if (program.find_first_of("\n\r") != std::string::npos) {
        *error = "the program's path cannot stand in a desktop entry";
        return false;
    }
    if (!WriteText(MimePackagePath(), MimePackageText())) {
        *error = "cannot write " + MimePackagePath();
        return false;
    }
    // If the entry cannot be written, the package written just before is deleted, so the types are
    // not left declared without a program for them.
    if (!WriteText(DesktopFilePath(), DesktopEntryText(program))) {
        *error = "cannot write " + DesktopFilePath();
        ::unlink(MimePackagePath().c_str());
        return false;
    }
    // Types that already have a default are left alone, Quillon's own from an earlier registration
    // included, so registering twice does not add a second line.
    std::vector<std::string> free;
    for (auto const &t : HandledTypes())
        if (DefaultApplication(t).empty())
            free.push_back(t);
    if (!free.empty()) {
        std::string text;
        ReadText(UserMimeApps(), &text);
        if (!WriteText(UserMimeApps(), EditedMimeApps(text, free, false))) {
            *error = "cannot write " + UserMimeApps();
            return false;
        }
    }
    UpdateDatabases();
    return true;
}

bool UnregisterDesktop(std::string *error)
{
    ::unlink(DesktopFilePath().c_str());
    ::unlink(MimePackagePath().c_str());
    std::string text;
    if (ReadText(UserMimeApps(), &text)) {
        std::string edited = EditedMimeApps(text, {}, true);
        if (edited != text && !WriteText(UserMimeApps(), edited)) {
            *error = "cannot write " + UserMimeApps();
            return false;
        }
    }
    UpdateDatabases();
    return true;
}

}  // namespace quillon
