// Desktop registration in temporary XDG folders, read back by the desktop's own tools.
#include "tests/support/RunCommand.h"
#include "TempHome.h"
#include "platform/shell/Registry.h"
#include "viewer/DesktopRegistration.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using testsupport::CaptureOutput;
using testsupport::HaveProgram;
using viewertest::ReadFile;
using viewertest::TempHome;

namespace {

bool Exists(std::string const &path) { return ::access(path.c_str(), F_OK) == 0; }

// A key's default value in the registry file; "(none)" when the key is absent.
std::string RegDefault(const char *key)
{
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key, 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS)
        return "(none)";
    // The buffer is zeroed and the size passed is one less than its length, so the text ends in a
    // zero even if the value was stored without one.
    char value[520] = {};
    DWORD size = sizeof value - 1;
    LSTATUS s = RegQueryValueExA(k, nullptr, nullptr, nullptr, reinterpret_cast<BYTE *>(value), &size);
    RegCloseKey(k);
    // A key that exists without a default value gives "", which keeps it apart from "(none)" for
    // an absent key.
    return s == ERROR_SUCCESS ? value : "";
}

// xdg-mime names a default only for a program on PATH: the test's fake quillon stands there.
std::string Query(TempHome const &home, std::string const &args)
{
    // The assignment changes PATH for this one command. Single quotes guard the home path from the
    // shell, while $PATH stays in double quotes so that the shell expands it. Error output is
    // dropped, so a failed query compares as an empty string.
    std::string out = CaptureOutput("PATH='" + home.Path() + "/bin':\"$PATH\" xdg-mime query " + args + " 2>/dev/null");
    // The tool ends its answer with a newline, which would defeat the exact comparisons.
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

void SkipWithoutTools()
{
    for (const char *tool : {"xdg-mime", "desktop-file-validate", "update-mime-database", "mimetype"})
        if (!HaveProgram(tool))
            GTEST_SKIP() << tool << " is not installed";
}

}  // namespace

TEST(QuillonDesktop, ExecLineQuoting)
{
    // A path without special characters is written as it is; a space, as in the next case, puts
    // the whole path in quotes.
    EXPECT_EQ(quillon::DesktopExecQuoted("/usr/bin/quillon"), "/usr/bin/quillon");
    EXPECT_EQ(quillon::DesktopExecQuoted("/opt/my apps/quillon"), "\"/opt/my apps/quillon\"");
    // Two layers of escaping apply. Inside the quotes a " or $ takes a backslash, and the desktop
    // file's string rules then double that backslash, so the file holds two backslashes before
    // each of them.
    EXPECT_EQ(quillon::DesktopExecQuoted("/opt/a\"b$c/q"), "\"/opt/a\\\\\"b\\\\$c/q\"");
    // A single % would begin a field code such as %u, so it is doubled. It does not call for
    // quotes.
    EXPECT_EQ(quillon::DesktopExecQuoted("/opt/100%/q"), "/opt/100%%/q");
    std::string error;
    // A line break would end the Exec line and start a new key, so such a path is refused instead
    // of escaped.
    EXPECT_FALSE(quillon::RegisterDesktop("/opt/a\nExec=evil", &error));
}

TEST(QuillonDesktop, RegisterInAnEmptyHome)
{
    SkipWithoutTools();
    TempHome home;
    std::string program = home.Path() + "/bin/quillon";
    ::mkdir((home.Path() + "/bin").c_str(), 0755);
    viewertest::WriteFile(program, "#!/bin/sh\n");
    ::chmod(program.c_str(), 0755);

    std::string error;
    ASSERT_TRUE(quillon::RegisterDesktop(program, &error)) << error;
    std::string desktop = home.Data() + "/applications/quillon.desktop";
    ASSERT_TRUE(Exists(desktop));
    // The appended exit status lets one comparison check both that the validator succeeded and
    // that it printed nothing.
    EXPECT_EQ(CaptureOutput("desktop-file-validate '" + desktop + "' 2>&1; echo rc=$?"), "rc=0\n");
    std::string entry = ReadFile(desktop);
    EXPECT_NE(entry.find("Exec=" + program + " %u\n"), std::string::npos);
    EXPECT_NE(entry.find("x-scheme-handler/qeltafile;x-scheme-handler/qeltakv;"), std::string::npos);

    // The recording without its extension is known by its magic.
    std::string bare = home.Path() + "/recording";
    // QELTA_EXAMPLE must be a string literal, since it is joined to its neighbours at compile
    // time.
    ASSERT_EQ(std::system(("cp '" QELTA_EXAMPLE "' '" + bare + "'").c_str()), 0);
    EXPECT_EQ(Query(home, "filetype '" + bare + "'"), "application/x-vrix");
    EXPECT_EQ(Query(home, "filetype '" QELTA_EXAMPLE "'"), "application/x-vrix");
    // Walks the program's own list, so a type added there is checked here as well.
    for (auto const &type : quillon::HandledTypes())
        EXPECT_EQ(Query(home, "default " + type), "quillon.desktop") << type;

    // Registering again changes nothing of the defaults.
    ASSERT_TRUE(quillon::RegisterDesktop(program, &error));
    std::string list = ReadFile(home.Config() + "/mimeapps.list");
    // The first and last places are equal only if the type occurs no more than once; a second
    // registration that appended it again would move the last one.
    EXPECT_EQ(list.find("application/x-vrix"), list.rfind("application/x-vrix")) << list;

    ASSERT_TRUE(quillon::UnregisterDesktop(&error)) << error;
    EXPECT_FALSE(Exists(desktop));
    EXPECT_FALSE(Exists(home.Data() + "/mime/packages/quillon.xml"));
    EXPECT_EQ(ReadFile(home.Config() + "/mimeapps.list").find("quillon"), std::string::npos);
    // Shows that the MIME database itself was rebuilt, beyond the removal of the package file.
    EXPECT_NE(Query(home, "filetype '" + bare + "'"), "application/x-vrix");
}

TEST(QuillonDesktop, AnotherProgramsDefaultStays)
{
    SkipWithoutTools();
    TempHome home;
    ::mkdir((home.Path() + "/bin").c_str(), 0755);
    ::mkdir(home.Config().c_str(), 0755);
    ::mkdir(home.Data().c_str(), 0755);
    ::mkdir((home.Data() + "/applications").c_str(), 0755);
    // Both stubs are needed: without "other" on PATH the query could not name other.desktop even
    // if its default had been kept.
    for (const char *name : {"quillon", "other"}) {
        std::string p = home.Path() + "/bin/" + name;
        viewertest::WriteFile(p, "#!/bin/sh\n");
        ::chmod(p.c_str(), 0755);
    }
    viewertest::WriteFile(home.Data() + "/applications/other.desktop",
                          "[Desktop Entry]\nType=Application\nName=Other\nExec=" + home.Path() +
                              "/bin/other %f\nMimeType=application/x-vrix;\n");
    // Only application/x-vrix is taken beforehand, so the other types are still free for quillon.
    viewertest::WriteFile(home.Config() + "/mimeapps.list",
                          "[Added Associations]\napplication/x-vrix=other.desktop;\n\n"
                          "[Default Applications]\napplication/x-vrix=other.desktop;\n");
    std::string error;
    ASSERT_TRUE(quillon::RegisterDesktop(home.Path() + "/bin/quillon", &error)) << error;
    EXPECT_EQ(Query(home, "default application/x-vrix"), "other.desktop");
    // The choice is made per type: the taken one stays with the other program, and the free ones
    // go to quillon.
    EXPECT_EQ(Query(home, "default application/x-qelta-oxc"), "quillon.desktop");
    EXPECT_EQ(Query(home, "default x-scheme-handler/qeltakv"), "quillon.desktop");

    ASSERT_TRUE(quillon::UnregisterDesktop(&error));
    // Compares the whole text, so unregistering must take out its own entries and leave the other
    // program's groups, order and blank line as they were.
    EXPECT_EQ(ReadFile(home.Config() + "/mimeapps.list"),
              "[Added Associations]\napplication/x-vrix=other.desktop;\n\n"
              "[Default Applications]\napplication/x-vrix=other.desktop;\n");
}

TEST(QuillonDesktop, TheProgramRegistersOnlyWhenAsked)
{
    SkipWithoutTools();
    TempHome home;
    // Put before each command so that the child process uses the temporary folders; the space at
    // the end separates it from the program's path.
    std::string env = "XDG_CONFIG_HOME='" + home.Config() + "' XDG_DATA_HOME='" + home.Data() + "' ";
    HKEY pan = nullptr;
    // Creates the .pan key before the program registers, so that registration meets an extension
    // already in use.
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, ".pan", 0, nullptr, 0, KEY_WRITE, nullptr, &pan, nullptr), ERROR_SUCCESS);
    // 14 bytes are the 13 characters of the name and its terminating zero.
    RegSetValueExA(pan, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE *>("OtherPanorama"), 14);
    RegCloseKey(pan);
    // Runs the built program as a child process. The rows below are read in this process, so they
    // also show that the child's values reached the shared registry file.
    EXPECT_EQ(CaptureOutput(env + "'" QELTA_QUILLON "' --register 2>&1; echo rc=$?"), "rc=0\n");
    std::string entry = ReadFile(home.Data() + "/applications/quillon.desktop");
    EXPECT_NE(entry.find("Exec=" QELTA_QUILLON " %u\n"), std::string::npos) << entry;
    // The document type and the two URL protocols in the registry, the extensions where free:
    // .pan already belongs to another program and keeps it.
    struct Row
    {
        const char *key;
        std::string value;
    } const rows[] = {
        {"QeltaKv", "URL:Qelta Video Broadcast Protocol"},
        {"QeltaKv\\shell\\open\\command", QELTA_QUILLON " \"%1\""},
        {"QeltaFile", "URL:Qelta File Protocol"},
        {"QeltaSphericalVideo", "Qelta Spherical Video"},
        {"QeltaSphericalVideo\\DefaultIcon", QELTA_QUILLON ",0"},
        {"QeltaSphericalVideo\\shell\\print\\command", QELTA_QUILLON " /p \"%1\""},
        {".vrix", "QeltaSphericalVideo"},
        {".oxc", "QeltaSphericalVideo"},
        {".pan", "OtherPanorama"},
        {".vrix\\ShellNew", ""},
    };
    // For .vrix\ShellNew the empty string means that the key is there with no default text; a
    // missing key would give "(none)".
    for (auto const &r : rows)
        EXPECT_EQ(RegDefault(r.key), r.value) << r.key;

    EXPECT_EQ(CaptureOutput(env + "'" QELTA_QUILLON "' --unregister 2>&1; echo rc=$?"), "rc=0\n");
    EXPECT_FALSE(Exists(home.Data() + "/applications/quillon.desktop"));
    // The document type goes, the other program's extension and the URL protocols stay.
    EXPECT_EQ(RegDefault("QeltaSphericalVideo\\shell\\open\\command"), "(none)");
    // This extension pointed at the removed document type and goes with it, while .pan names
    // another type and is kept.
    EXPECT_EQ(RegDefault(".vrix"), "(none)");
    EXPECT_EQ(RegDefault(".pan"), "OtherPanorama");
    EXPECT_EQ(RegDefault("QeltaKv"), "URL:Qelta Video Broadcast Protocol");

    // Embedding in another program has no counterpart: refused before any window, nothing written.
    EXPECT_EQ(CaptureOutput(env + "'" QELTA_QUILLON "' -Embedding 2>&1; echo rc=$?"),
              "quillon: embedding in another program is not supported here\nrc=2\n");
}
