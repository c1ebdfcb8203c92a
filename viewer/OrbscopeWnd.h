#pragma once
// The viewer's handle on the hosted spherical display control: created by its CLSID, reached only
// through IDispatch by DISPID, and its OnNewFile event delivered to the view. Failed calls throw
// COleDispatchException with the control's answer.
#include "platform/mfc/Afx.h"

#include <functional>
#include <string>

namespace quillon {

extern "C" const CLSID CLSID_Orbscope;        // {FA059B9E-B779-467D-927F-B3F7ACE3EC4B}
extern "C" const IID DIID_DOrbscopeEvents;    // {0599A363-69B2-4C1A-9817-EE75963AFD41}

// The members the viewer uses.
enum OrbscopeDispId : DISPID {
    dispidRenderType = 0, dispidFrameNumber = 18, dispidViewFOVGoal = 21, dispidViewBankGoal = 22,
    dispidViewElevationGoal = 23, dispidViewAzimuthGoal = 24, dispidViewDirectionGoalRate = 25, dispidViewFOV = 26,
    dispidViewBank = 27, dispidViewElevation = 28, dispidViewAzimuth = 29, dispidBroadcastChannel = 30,
    dispidRun = 19, dispidFile = 32, dispidHPtoXY = 33, dispidShowControlBar = 44, dispidShowStatusBar = 45,
    dispidOnNewFrame = 46, dispidOnNewFile = 51,
    dispidAutoActivateEnable = 53, dispidInteractivityVisibility = 54, dispidGuidedTour = 56,
    dispidIsGuidedTourAvailable = 57,
};

}  // namespace quillon

class COrbscope : public CWnd
{
public:
    COrbscope();
    ~COrbscope() override;
    BOOL CreateControl(DWORD style, RECT const &rect, CWnd *parent, UINT id);
    BOOL DestroyWindow() override;
    bool HasControl() const { return m_dispatch != nullptr; }

    LONG GetI4(DISPID id);
    void PutI4(DISPID id, LONG value);
    double GetR8(DISPID id);
    void PutR8(DISPID id, double value);
    bool GetBool(DISPID id);
    void PutBool(DISPID id, bool value);
    std::string GetText(DISPID id);
    void PutText(DISPID id, std::string const &value);

    void SetFile(std::string const &path) { PutText(quillon::dispidFile, path); }
    void SetBroadcastChannel(std::string const &channel) { PutText(quillon::dispidBroadcastChannel, channel); }
    std::string GetRenderType() { return GetText(quillon::dispidRenderType); }
    // The window point of a direction (DISPID 33); false when the control says so.
    bool HPtoXY(double heading, double pitch, int *x, int *y);

    // OnNewFile (51) of the control, with its path; OnNewFrame (46) with the frame number.
    std::function<void(std::string const &)> m_onNewFile;
    std::function<void(LONG)> m_onNewFrame;

private:
    struct Sink;
    void Get(DISPID id, VARTYPE vt, VARIANT *result);
    void Put(DISPID id, VARIANT &value);
    IDispatch *m_dispatch = nullptr;
    Sink *m_sink = nullptr;
    IConnectionPoint *m_point = nullptr;
    DWORD m_cookie = 0;
};
