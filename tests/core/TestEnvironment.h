#pragma once
// Helpers of the core tests: a child process that runs a function and reports by its exit status.
#include <functional>
#include <string>

namespace testenv
{
// The folder that stands in for the debug output's log folder in this test process.
const std::string &LogFolder();
// A private scratch folder of this test process.
const std::string &ScratchFolder();

// Runs body in a forked child and returns its exit status (0 to 255), or -1 when the
// child did not end within the time limit (it is then killed) or died by a signal.
int RunInChild(const std::function<int()> &body, int timeoutMs = 5000);
// The same in two steps, for children that run side by side.
int StartChild(const std::function<int()> &body);
int WaitChild(int pid, int timeoutMs = 5000);

std::string ReadFile(const std::string &path);
} // namespace testenv
