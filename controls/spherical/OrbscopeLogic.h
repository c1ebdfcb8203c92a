#pragma once
// What the spherical display control decides without a window of its own: the automation calls
// on the hosted engine control by DISPID, the frame slider's drag logic and click position, the
// status panes' texts, the view's mouse, key and step rules, and the persisted properties with
// the order in which they are applied. The bars and windows around it call these.
#include "platform/com/Com.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace orbscope {

// The members reached on the engine control (the same DISPIDs on both controls).
enum DispId : DISPID {
    dispidRenderType = 0, dispidVersion = 1, dispidIsCompassDataValid = 2, dispidShowCompass = 4,
    dispidIsGPSDataValid = 5, dispidGPSMagVariation = 6, dispidGPSTravelCourse = 7, dispidGPSTavelSpeed = 8,
    dispidGPSElevation = 9, dispidGPSLongitude = 10, dispidGPSLatitude = 11, dispidGPSLatitudeOffset = 12,
    dispidGPSLongitudeOffset = 13, dispidMaxFrameNumber = 14, dispidSingleStep = 15, dispidPlayForward = 16,
    dispidFrameRate = 17, dispidFrameNumber = 18, dispidRun = 19, dispidViewFOVGoal = 21, dispidViewBankGoal = 22,
    dispidViewElevationGoal = 23, dispidViewAzimuthGoal = 24, dispidViewDirectionGoalRate = 25,
    dispidViewBank = 27, dispidViewElevation = 28, dispidViewAzimuth = 29, dispidBroadcastChannel = 30,
    dispidCurrentDirectory = 31, dispidFile = 32, dispidHPtoXY = 33, dispidXYtoHP = 34, dispidViewUp = 35,
    dispidViewDown = 36, dispidViewLeft = 37, dispidViewRight = 38, dispidZoomOut = 39, dispidZoomIn = 40,
    dispidSetPanning = 41, dispidToggleDebugOverlay = 42, dispidShowControlBar = 44, dispidShowStatusBar = 45,
    dispidViewRollLeft = 48, dispidViewRollRight = 49, dispidInteractivityHit = 50, dispidSeekMark = 52,
    dispidAutoActivateEnable = 53, dispidInteractivityVisibility = 54, dispidSeekAudio = 55, dispidGuidedTour = 56,
};

// Automation calls on the hosted control. Without a control every call is skipped (Exists() is
// false); a failed call throws COleDispatchException with the call's result.
class SkyglassCalls
{
public:
    explicit SkyglassCalls(IDispatch *control = nullptr) : m_control(control) {}
    bool Exists() const { return m_control != nullptr; }
    void Attach(IDispatch *control) { m_control = control; }

    // The generic forms; the result is of type vt.
    void Get(DISPID id, VARTYPE vt, VARIANT *result);
    void Put(DISPID id, VARIANT const &value);
    // args first to last.
    void Invoke(DISPID id, std::vector<VARIANT> &args, VARIANT *result);

    LONG GetI4(DISPID id);
    void PutI4(DISPID id, LONG value);
    bool GetBool(DISPID id);
    void PutBool(DISPID id, bool value);
    double GetR8(DISPID id);
    void PutR8(DISPID id, double value);
    void PutText(DISPID id, std::string const &value);
    void Call(DISPID id);
    void SetPanning(double heading, double pitch);
    bool XYtoHP(int x, int y, double *heading, double *pitch);
    bool InteractivityHit(int x, int y, bool activate);

private:
    IDispatch *m_control;
};

// --- Tool bar and frame slider -----------------------------------------------------------------
enum ScrollCode { SB_LINELEFT = 0, SB_LINERIGHT = 1, SB_PAGELEFT = 2, SB_PAGERIGHT = 3, SB_THUMBPOSITION = 4,
                  SB_THUMBTRACK = 5, SB_LEFT = 6, SB_RIGHT = 7, SB_ENDSCROLL = 8 };

// Tick frequency of a slider over 0..max: a tenth of the range, truncated.
int SliderTickFrequency(int max);

// The slider position under a press at x on the channel, or old when the channel has no width.
int SliderClickPos(int x, int channelLeft, int channelWidth, int thumbWidth, int min, int max, int old);

// The control tool bar's drag state: during a thumb drag one seek is outstanding at a time.
class FrameDrag
{
public:
    struct Slider
    {
        int pos;
        int min;
        int max;
        int clickPos;
    };
    // One scroll message of the slider.
    void OnHScroll(int code, Slider const &slider, SkyglassCalls &skyglass);
    // The view reports a new frame during a drag; true when the tool bar must post itself a
    // thumb-track message so that the next seek goes where the thumb is now.
    bool OnFrameReached(int frame);

    bool m_bTracking = false;
    bool m_bSeekReady = true;
    bool m_bRunBeforeDrag = false;
    int m_nReachedFrame = 0;
    int m_nDragTarget = 0;
};

// --- Status panes --------------------------------------------------------------------------------
// The degree sign as the panes show it (our strings are UTF-8).
constexpr const char *kDegreeSign = "\xC2\xB0";
std::string LatitudeText(double v);
std::string LongitudeText(double v);
// The GPS pane: position before the line feed, the six lines of the tooltip after it.
std::string GpsPaneText(bool valid, double latitude, double longitude, double elevation, double speed,
                        double course, double magVariation);
std::string GpsPaneText(SkyglassCalls &skyglass);
// "Az %2.0f", "El %2.0f", "Roll %2.0f" of the view; the bare labels without a control.
enum ViewPane { eAzimuthPane, eElevationPane, eRollPane };
std::string ViewPaneText(ViewPane pane, SkyglassCalls &skyglass);
// A pane text's part before the line feed, and its tooltip (the part after it, empty without).
std::pair<std::string, std::string> SplitPaneText(std::string const &text);

// --- The view's input ----------------------------------------------------------------------------
double FoldHeading(double d);
double FoldPitch(double d);

// Puts the rate, the FOV goal, then the direction goals (the FOV goal must come first).
void ResetView(SkyglassCalls &skyglass);

// Frame steps at most every 250 ms (times in 100 ns units, as system times are).
class StepGate
{
public:
    explicit StepGate(std::uint64_t constructedAt) : m_ftLastStep(constructedAt) {}
    bool IsStepAllowed(std::uint64_t now);

private:
    std::uint64_t m_ftLastStep;
};

constexpr UINT MK_LBUTTON = 0x0001;
constexpr UINT MK_SHIFT = 0x0004;
constexpr UINT MK_CONTROL = 0x0008;
constexpr UINT kPressTimer = 1;
constexpr UINT kPressDelayMs = 200;

// What the view's window does for the input logic.
class ViewWindow
{
public:
    virtual ~ViewWindow() = default;
    virtual void SetTimer(UINT id, UINT ms) = 0;
    virtual void KillTimer(UINT id) = 0;
    virtual void SetCapture() = 0;
    virtual void ReleaseCapture() = 0;
    virtual void ShowHandCursor(bool hand) = 0;
    virtual void ClientSize(int *width, int *height) const = 0;
};

// Mouse and keys over the picture: panning while held, Shift centres the clicked point, Control
// rolls, double clicks activate figures, the wheel zooms.
class ViewInput
{
public:
    ViewInput(ViewWindow &window, SkyglassCalls &skyglass) : m_window(window), m_skyglass(skyglass) {}
    // keyFlags: the key message's flags (bit 13: Alt held); ctrl: Control held.
    void OnKeyDown(UINT key, bool ctrl, UINT keyFlags);
    void OnLButtonDown(UINT flags, int x, int y);
    void OnTimer(UINT id);
    void OnMouseMove(UINT flags, int x, int y);
    void OnLButtonUp();
    void OnLButtonDblClk(int x, int y);
    void OnMouseWheel(int delta);

    void PanTowardsPoint(int x, int y);
    void RollTowardsPoint(int x, int y);
    void BeginPress();
    int CursorState() const { return m_nCursorState; }

private:
    void UpdateCursor();

    ViewWindow &m_window;
    SkyglassCalls &m_skyglass;
    UINT m_nPressFlags = 0;
    int m_ptPress[2] = {0, 0};
    int m_ptLastRoll[2] = {0, 0};
    bool m_bOverFigure = false;
    int m_nCursorState = 0;
};

// The tool bars' commands on the engine control; false for an id that is not one of them.
// Frame steps go through the gate with the current time.
bool RunViewCommand(UINT id, SkyglassCalls &skyglass, StepGate &steps, std::uint64_t now);
// Which of the check group Stop, Play forward, Play in reverse shows its mark.
struct PlayChecks
{
    bool stop, forward, reverse;
};
PlayChecks PlayCommandChecks(SkyglassCalls &skyglass);
// Opening stops playback and resets the view; answers the last frame number for the slider
// (0 for a broadcast, which plays at once).
int OpenFile(SkyglassCalls &skyglass, std::string const &path);
int OpenBroadcast(SkyglassCalls &skyglass, std::string const &channel);
// The slider position for a new frame when no drag runs.
int SliderPosForNewFrame(SkyglassCalls &skyglass, int maxFrame);

// --- Persisted properties --------------------------------------------------------------------------

struct OrbscopeProps
{
    std::string m_strFile;
    std::string m_strCurrentDirectory;
    std::string m_strBroadcastChannel;
    double m_dViewAzimuthGoal = 0;
    double m_dViewElevationGoal = 0;
    double m_dViewBankGoal = 0;
    double m_dViewDirectionGoalRate = 0;
    double m_dViewFOVGoal = 0;
    BOOL m_bRun = FALSE;
    LONG m_nFrameNumber = 0;
    double m_dFrameRate = 7.5;
    BOOL m_bPlayForward = TRUE;
    double m_dGPSLatitudeOffset = 0;
    double m_dGPSLongitudeOffset = 0;
    BOOL m_bShowCompass = TRUE;
    BOOL m_bShowControlBar = TRUE;
    BOOL m_bShowStatusBar = TRUE;
    BOOL m_bAutoActivateEnable = TRUE;
    BOOL m_bInteractivityVisibility = TRUE;
    BOOL m_bGuidedTour = FALSE;

    // Loads from (or saves into) the bag under the stored names; loading without a bag
    // resets to the defaults. A value of the wrong type loads as the default.
    void Exchange(IPropertyBag *bag, bool loading);
    // A put of a persisted property keeps the new value, so that saving stores the user's
    // choice; false for a DISPID that is not persisted (value converted to the property's type).
    bool Store(DISPID id, VARIANT const &value);
    // The persisted value as a get without the engine answers it; false when not persisted.
    bool Answer(DISPID id, VARIANT *result) const;
    // The puts that window creation makes: each property that differs from its default, in
    // the order that resolves a relative file against the directory first.
    std::vector<std::pair<DISPID, VARIANT>> ApplyOrder() const;
};
void ClearPuts(std::vector<std::pair<DISPID, VARIANT>> &puts);

}  // namespace orbscope
