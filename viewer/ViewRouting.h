#pragma once
// How the view hands a document's source and view state to the control, and reads the view state
// back, all by DISPID. The waits that give the control time to open a source are single-shot
// timers run in order, so the window keeps painting meanwhile; an open that follows cancels what
// the one before it still had pending.
#include "viewer/OrbscopeWnd.h"
#include "viewer/ViewState.h"

#include <functional>

namespace quillon {

constexpr unsigned kOpenSettleMs = 300;

// Sets the goal rate to 10, the frame, the four goals, then puts the rate back.
void RestoreViewState(COrbscope &control, ViewState const &state);
// Frame and the four view angles; true when any differs from what was held.
bool ReadViewState(COrbscope &control, ViewState &state);

class ControlRouter
{
public:
    // Runs fn after ms milliseconds on the user-interface thread.
    typedef std::function<void(unsigned ms, std::function<void()> fn)> Later;
    explicit ControlRouter(Later later) : m_later(std::move(later)) {}

    // The source of the document to the control: a broadcast's channel, a file with its frame,
    // or any other source with the document's view state; then the guided tour is switched off
    // and its availability read. An empty source changes nothing.
    void Route(COrbscope &control, ViewState const &document);
    bool GuidedTourAvailable() const { return m_bGuidedTourAvailable; }

private:
    void Finish(COrbscope &control);
    Later m_later;
    unsigned m_generation = 0;
    bool m_bGuidedTourAvailable = false;
};

}  // namespace quillon
