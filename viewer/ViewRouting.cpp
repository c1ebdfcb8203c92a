/*
 * Turns a document's source into property writes on the control. Route classifies the source and
 * hands it over; for anything but a broadcast, a callback run kOpenSettleMs later seeks or
 * restores the view and then calls Finish. Route and its callbacks share m_generation, which tells
 * a callback whether a newer open has overtaken it.
 */
#include "viewer/ViewRouting.h"
#include "viewer/SourceName.h"

namespace quillon {

void RestoreViewState(COrbscope &control, ViewState const &state)
{
    if (!control.HasControl())
        return;
    // Kept so that the 10.0 set below lasts only while the goals are written.
    double rate = control.GetR8(dispidViewDirectionGoalRate);
    control.PutR8(dispidViewDirectionGoalRate, 10.0);
    control.PutI4(dispidFrameNumber, state.m_nFrame);
    control.PutR8(dispidViewAzimuthGoal, state.m_dAzimuth);
    control.PutR8(dispidViewElevationGoal, state.m_dElevation);
    control.PutR8(dispidViewBankGoal, state.m_dBank);
    control.PutR8(dispidViewFOVGoal, state.m_dFOV);
    control.PutR8(dispidViewDirectionGoalRate, rate);
}

bool ReadViewState(COrbscope &control, ViewState &state)
{
    if (!control.HasControl())
        return false;
    // Starting from a copy keeps the source and extent, which are not read from the control.
    ViewState now = state;
    now.m_nFrame = control.GetI4(dispidFrameNumber);
    now.m_dAzimuth = control.GetR8(dispidViewAzimuth);
    now.m_dElevation = control.GetR8(dispidViewElevation);
    now.m_dBank = control.GetR8(dispidViewBank);
    now.m_dFOV = control.GetR8(dispidViewFOV);
    bool changed = now.m_nFrame != state.m_nFrame || now.m_dAzimuth != state.m_dAzimuth ||
                   now.m_dElevation != state.m_dElevation || now.m_dBank != state.m_dBank || now.m_dFOV != state.m_dFOV;
    state = now;
    return changed;
}

void ControlRouter::Finish(COrbscope &control)
{
    control.PutBool(dispidGuidedTour, false);
    m_bGuidedTourAvailable = control.GetBool(dispidIsGuidedTourAvailable);
}

void ControlRouter::Route(COrbscope &control, ViewState const &document)
{
    SourceRoute route = RouteSource(document.m_strSource);
    if (route.kind == SourceRoute::eNone)
        return;
    // Counted after the empty check, so an empty source leaves a pending callback valid, while a
    // broadcast outdates it.
    unsigned generation = ++m_generation;
    COrbscope *c = &control;
    switch (route.kind) {
    case SourceRoute::eBroadcast:
        control.SetBroadcastChannel(route.target);
        Finish(control);
        return;
    case SourceRoute::eFile: {
        control.SetFile(route.target);
        std::int32_t frame = route.frame;
        m_later(kOpenSettleMs, [this, c, generation, frame] {
            if (generation != m_generation)
                return;
            // "qeltafile:a.vrix#120" seeks to 120; 0 skips the seek.
            if (frame != 0)
                c->PutI4(dispidFrameNumber, frame);
            Finish(*c);
        });
        return;
    }
    default: {
        control.SetFile(route.target);
        // Copied because the callback runs after Route returns, when the caller's document may
        // have changed. The router and control are held by pointer and must outlive the wait.
        ViewState state = document;
        m_later(kOpenSettleMs, [this, c, generation, state] {
            if (generation != m_generation)
                return;
            RestoreViewState(*c, state);
            Finish(*c);
        });
        return;
    }
    }
}

}  // namespace quillon
