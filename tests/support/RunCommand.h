#pragma once
// Runs a shell command of the test's own making and returns its standard output.
#include <cstdio>
#include <cstdlib>
#include <string>

namespace testsupport {

inline std::string CaptureOutput(std::string const &command)
{
    std::string out;
    if (std::FILE *p = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
            out.append(buffer, n);
        ::pclose(p);
    }
    return out;
}

inline bool HaveProgram(char const *name)
{
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace testsupport
