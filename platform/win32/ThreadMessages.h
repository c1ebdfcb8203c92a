#pragma once
// Thread message queues: any thread posts to a thread by its id; the thread waits for its
// objects or a new message (MsgWaitForMultipleObjects) and takes messages off (PeekMessageA).
// A thread's queue exists from the first call that names it.
#include "platform/win32/Types.h"

#include <cstdint>

typedef std::uintptr_t WPARAM;
typedef std::intptr_t LPARAM;

struct MSG
{
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
};

enum : UINT { WM_QUIT = 0x0012 };
enum : UINT { PM_NOREMOVE = 0x0000, PM_REMOVE = 0x0001 };
// Wake masks: any posted message wakes the wait, whatever the mask.
enum : DWORD { QS_POSTMESSAGE = 0x0008, QS_ALLEVENTS = 0x04BF, QS_ALLINPUT = 0x04FF };

BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
// The oldest message of the calling thread within [first, last] (both 0: any); no window
// messages exist, so `window` must be null.
BOOL PeekMessageA(MSG *msg, HWND window, UINT first, UINT last, UINT remove);
// WAIT_OBJECT_0 + i for object i, WAIT_OBJECT_0 + count when a message was posted to the calling
// thread since it last looked, WAIT_TIMEOUT, or WAIT_FAILED.
DWORD MsgWaitForMultipleObjects(DWORD count, HANDLE const *handles, BOOL waitAll, DWORD milliseconds,
                                DWORD wakeMask);
