#pragma once
// SIGINT, SIGTERM and SIGHUP ask a long command to stop: the work ends at its next check, the
// command says what it left and exits with 128 + the signal, as a shell reports a killed one.

namespace vrixtool {

class CancelGuard
{
public:
    CancelGuard();
    ~CancelGuard();
    CancelGuard(CancelGuard const &) = delete;
    CancelGuard &operator=(CancelGuard const &) = delete;
};

bool Cancelled();
// 128 + the first signal received; 0 when none came.
int CancelExitStatus();
// For tests of the cancel path: acts as if the signal had come.
void RaiseCancel(int signal);

}  // namespace vrixtool
