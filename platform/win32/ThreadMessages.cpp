#include "platform/win32/ThreadMessages.h"

#include "platform/win32/Clock.h"
#include "platform/win32/Process.h"
#include "platform/win32/Sync.h"

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace {

struct Queue
{
    std::mutex lock;
    std::deque<MSG> messages;
    HANDLE wake = nullptr;  // auto-reset: set by a post, taken by the wait
};

std::mutex g_lock;
std::map<DWORD, std::shared_ptr<Queue>> g_queues;

std::shared_ptr<Queue> QueueOf(DWORD thread)
{
    std::lock_guard<std::mutex> hold(g_lock);
    std::shared_ptr<Queue> &q = g_queues[thread];
    if (!q) {
        q = std::make_shared<Queue>();
        q->wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    }
    return q;
}

}  // namespace

BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (threadId == 0)
        return FALSE;
    std::shared_ptr<Queue> q = QueueOf(threadId);
    {
        std::lock_guard<std::mutex> hold(q->lock);
        q->messages.push_back(MSG{nullptr, message, wParam, lParam, GetTickCount()});
    }
    SetEvent(q->wake);
    return TRUE;
}

BOOL PeekMessageA(MSG *msg, HWND window, UINT first, UINT last, UINT remove)
{
    if (window)
        return FALSE;
    std::shared_ptr<Queue> q = QueueOf(GetCurrentThreadId());
    std::lock_guard<std::mutex> hold(q->lock);
    for (auto it = q->messages.begin(); it != q->messages.end(); ++it) {
        if ((first || last) && (it->message < first || it->message > last))
            continue;
        if (msg)
            *msg = *it;
        if (remove & PM_REMOVE)
            q->messages.erase(it);
        return TRUE;
    }
    return FALSE;
}

DWORD MsgWaitForMultipleObjects(DWORD count, HANDLE const *handles, BOOL waitAll, DWORD milliseconds, DWORD)
{
    if (count >= MAXIMUM_WAIT_OBJECTS || (count && !handles) || waitAll)
        return WAIT_FAILED;
    std::shared_ptr<Queue> q = QueueOf(GetCurrentThreadId());
    std::vector<HANDLE> all(handles, handles + count);
    all.push_back(q->wake);
    return WaitForMultipleObjects(count + 1, all.data(), FALSE, milliseconds);
}
