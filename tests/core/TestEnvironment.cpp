#include "TestEnvironment.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// Each test process gets its own names for shared objects and its own log folder, so
// that tests running side by side (and a real debug viewer) never meet.
struct Environment
{
    std::string folder;
    Environment()
    {
        std::string session = "t" + std::to_string(getpid());
        setenv("QELTA_IPC_SESSION", session.c_str(), 1);
        // The tests choose the console echo themselves.
        unsetenv("QELTA_DEBUG");
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qelta-core-test-XXXXXX";
        if (char *made = mkdtemp(&pattern[0])) {
            folder = made;
            setenv("QELTA_STILLROOM_LOGS", (folder + "/StillroomLogs").c_str(), 1);
        }
    }
    ~Environment()
    {
        if (!folder.empty() && folder.find("/qelta-core-test-") != std::string::npos)
        {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    }
};
Environment g_environment;
} // namespace

namespace testenv
{
const std::string &LogFolder()
{
    static const std::string folder = g_environment.folder + "/StillroomLogs";
    return folder;
}

const std::string &ScratchFolder() { return g_environment.folder; }

int StartChild(const std::function<int()> &body)
{
    pid_t pid = fork();
    if (pid == 0) {
        int status = 255;
        try {
            status = body();
        } catch (...) {
        }
        _exit(status);
    }
    return pid;
}

int WaitChild(int pid, int timeoutMs)
{
    if (pid <= 0)
        return -1;
    for (int waited = 0;; waited += 2) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0 && errno != EINTR)
            return -1;
        if (waited >= timeoutMs) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        usleep(2000);
    }
}

int RunInChild(const std::function<int()> &body, int timeoutMs) { return WaitChild(StartChild(body), timeoutMs); }

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
} // namespace testenv
