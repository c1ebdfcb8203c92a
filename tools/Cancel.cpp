/*
 * Records the first of three signals in a flag that long work polls, and restores the previous
 * signal actions when the guard ends.
 */
#include "tools/Cancel.h"

#include <csignal>
#include <cstring>

namespace vrixtool {

namespace {

volatile std::sig_atomic_t g_signal = 0;
int const kSignals[] = {SIGINT, SIGTERM, SIGHUP};
// One set for the whole process, so guards must not overlap: a second would save onCancel as the
// old action.
struct sigaction g_old[3];

extern "C" void onCancel(int signal)
{
    if (g_signal == 0)
        g_signal = signal;
}

}  // namespace

CancelGuard::CancelGuard()
{
    g_signal = 0;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onCancel;
    sigemptyset(&sa.sa_mask);
    for (int i = 0; i < 3; ++i)
        sigaction(kSignals[i], &sa, &g_old[i]);
}

CancelGuard::~CancelGuard()
{
    for (int i = 0; i < 3; ++i)
        sigaction(kSignals[i], &g_old[i], nullptr);
}

bool Cancelled() { return g_signal != 0; }

int CancelExitStatus() { return g_signal ? 128 + g_signal : 0; }

void RaiseCancel(int signal) { onCancel(signal); }

}  // namespace vrixtool
