/*
 * Gives a test a fresh directory and redirects two process-wide environment variables into it
 * while an object lives. The constructor saves the old values before overwriting them, and the
 * destructor restores them before it removes the directory. Because the environment is shared,
 * nested objects must end in reverse order of creation. The free functions read and write whole
 * files as raw bytes.
 */
#pragma once
// A temporary home for one test: XDG_CONFIG_HOME and XDG_DATA_HOME point into it while it lives.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace viewertest {

class TempHome
{
public:
    TempHome()
    {
        char pattern[] = "/tmp/quillon-test-XXXXXX";
        const char *made = ::mkdtemp(pattern);
        m_path = made ? made : "/tmp";
        Save("XDG_CONFIG_HOME", m_oldConfig, m_hadConfig);
        Save("XDG_DATA_HOME", m_oldData, m_hadData);
        ::setenv("XDG_CONFIG_HOME", (m_path + "/config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (m_path + "/data").c_str(), 1);
    }
    ~TempHome()
    {
        Restore("XDG_CONFIG_HOME", m_oldConfig, m_hadConfig);
        Restore("XDG_DATA_HOME", m_oldData, m_hadData);
        std::string command = "rm -rf '" + m_path + "'";
        if (std::system(command.c_str()) != 0) {
        }
    }
    TempHome(TempHome const &) = delete;
    TempHome &operator=(TempHome const &) = delete;

    std::string const &Path() const { return m_path; }
    // Only forms the name; nothing here creates the config or data directory.
    std::string Config() const { return m_path + "/config"; }
    std::string Data() const { return m_path + "/data"; }

private:
    static void Save(const char *name, std::string &old, bool &had)
    {
        const char *v = std::getenv(name);
        // Keeps unset apart from set but empty: both save "", but only the first is unset again by
        // Restore.
        had = v != nullptr;
        old = v ? v : "";
    }
    static void Restore(const char *name, std::string const &old, bool had)
    {
        if (had)
            ::setenv(name, old.c_str(), 1);
        else
            ::unsetenv(name);
    }
    std::string m_path;
    std::string m_oldConfig, m_oldData;
    bool m_hadConfig = false, m_hadData = false;
};

// A file that cannot be opened reads as "", just as an empty file does.
inline std::string ReadFile(std::string const &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteFile(std::string const &path, std::string const &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace viewertest
