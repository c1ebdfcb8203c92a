// The control's decisions over automation calls on the hosted engine control.
#include "controls/spherical/OrbscopeLogic.h"

#include "platform/mfc/Afx.h"

#include <cmath>
#include <cstdio>

namespace orbscope {

namespace {

// Turns a failed automation result into an exception and takes over the three strings in info. On
// success it returns at once and leaves info alone, so the calls below can wrap Invoke directly.
void Check(HRESULT hr, EXCEPINFO const &info)
{
    if (SUCCEEDED(hr))
        return;
    // The description is copied before its BSTR is freed, because the exception carries the text
    // further than info lives.
    std::string text = info.bstrDescription ? info.bstrDescription : "automation call failed";
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrHelpFile);
    // DISP_E_EXCEPTION only says that the details are in info, so a non-zero scode replaces it.
    // Other failures, and an scode of 0, are thrown as hr itself.
    throw COleDispatchException(hr == DISP_E_EXCEPTION && info.scode ? info.scode : hr, text);
}

// VARIANT_TRUE is -1, so a C++ bool, which converts to 1, must be mapped and not assigned.
VARIANT MakeBool(bool v)
{
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_BOOL;
    r.boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
    return r;
}

VARIANT MakeI4(LONG v)
{
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_I4;
    r.lVal = v;
    return r;
}

VARIANT MakeR8(double v)
{
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_R8;
    r.dblVal = v;
    return r;
}

VARIANT MakeI2(int v)
{
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_I2;
    r.iVal = static_cast<std::int16_t>(v);
    return r;
}

// Allocates a BSTR that the receiver must release with VariantClear. The length is passed
// explicitly, so characters after an embedded null are kept.
VARIANT MakeText(std::string const &v)
{
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_BSTR;
    r.bstrVal = SysAllocStringLen(v.data(), static_cast<UINT>(v.size()));
    return r;
}

}  // namespace

// --- Calls ---------------------------------------------------------------------------------------
void SkyglassCalls::Get(DISPID id, VARTYPE vt, VARIANT *result)
{
    // The result becomes VT_EMPTY before the control is looked at. GetI4, GetBool and GetR8 rely
    // on this: without a control the type test fails and they answer 0 or false.
    VariantInit(result);
    if (!m_control)
        return;
    DISPPARAMS params = {nullptr, nullptr, 0, 0};
    EXCEPINFO info = {};
    VARIANT raw;
    VariantInit(&raw);
    Check(m_control->Invoke(id, GUID_NULL, 0, DISPATCH_PROPERTYGET, &params, &raw, &info, nullptr), info);
    // The control may answer in another type, so the value is converted to vt before anyone reads
    // a union member. The raw value is cleared ahead of the failure test so that a failed
    // conversion does not leak it.
    HRESULT hr = VariantChangeType(result, &raw, 0, vt);
    VariantClear(&raw);
    if (FAILED(hr))
        throw COleDispatchException(hr, "automation call failed");
}

void SkyglassCalls::Put(DISPID id, VARIANT const &value)
{
    if (!m_control)
        return;
    // This is a shallow copy that shares any string with value. It is not cleared here, and the
    // caller remains the owner.
    VARIANT arg = value;
    // IDispatch expects the new value of a property put as an argument named DISPID_PROPERTYPUT.
    // Passed unnamed, it would not be recognised as the value.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params = {&arg, &named, 1, 1};
    EXCEPINFO info = {};
    Check(m_control->Invoke(id, GUID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, &info, nullptr), info);
}

void SkyglassCalls::Invoke(DISPID id, std::vector<VARIANT> &args, VARIANT *result)
{
    if (result)
        VariantInit(result);
    if (!m_control)
        return;
    // IDispatch takes its arguments last to first. For SetPanning(heading, pitch) the array holds
    // pitch, then heading. The copies are shallow, so strings still belong to args.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS params = {reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    EXCEPINFO info = {};
    Check(m_control->Invoke(id, GUID_NULL, 0, DISPATCH_METHOD, &params, result, &info, nullptr), info);
}

LONG SkyglassCalls::GetI4(DISPID id)
{
    VARIANT v;
    Get(id, VT_I4, &v);
    return v.vt == VT_I4 ? v.lVal : 0;
}

void SkyglassCalls::PutI4(DISPID id, LONG value) { Put(id, MakeI4(value)); }

bool SkyglassCalls::GetBool(DISPID id)
{
    VARIANT v;
    Get(id, VT_BOOL, &v);
    return v.vt == VT_BOOL && v.boolVal != VARIANT_FALSE;
}

void SkyglassCalls::PutBool(DISPID id, bool value) { Put(id, MakeBool(value)); }

double SkyglassCalls::GetR8(DISPID id)
{
    VARIANT v;
    Get(id, VT_R8, &v);
    return v.vt == VT_R8 ? v.dblVal : 0.0;
}

void SkyglassCalls::PutR8(DISPID id, double value) { Put(id, MakeR8(value)); }

void SkyglassCalls::PutText(DISPID id, std::string const &value)
{
    VARIANT v = MakeText(value);
    // Put throws when the call fails, so the string is released on both paths and the exception
    // then goes on to the caller.
    try {
        Put(id, v);
    } catch (...) {
        VariantClear(&v);
        throw;
    }
    VariantClear(&v);
}

void SkyglassCalls::Call(DISPID id)
{
    std::vector<VARIANT> none;
    Invoke(id, none, nullptr);
}

void SkyglassCalls::SetPanning(double heading, double pitch)
{
    std::vector<VARIANT> args = {MakeR8(heading), MakeR8(pitch)};
    Invoke(dispidSetPanning, args, nullptr);
}

bool SkyglassCalls::XYtoHP(int x, int y, double *heading, double *pitch)
{
    *heading = *pitch = 0;
    if (!m_control)
        return false;
    VARIANT h, p;
    VariantInit(&h);
    VariantInit(&p);
    // The by-reference variants hold the callers' pointers, so the control writes straight into
    // heading and pitch. They own nothing, need no clearing, and still point there after Invoke
    // copies them in reverse.
    h.vt = p.vt = VT_R8 | VT_BYREF;
    h.pdblVal = heading;
    p.pdblVal = pitch;
    std::vector<VARIANT> args = {MakeI2(x), MakeI2(y), h, p};
    VARIANT r;
    Invoke(dispidXYtoHP, args, &r);
    bool ok = r.vt == VT_BOOL && r.boolVal != VARIANT_FALSE;
    VariantClear(&r);
    return ok;
}

// With activate false this only asks whether a figure lies under the point, as OnMouseMove does.
// OnLButtonDblClk passes true. A missing control counts as no hit.
bool SkyglassCalls::InteractivityHit(int x, int y, bool activate)
{
    if (!m_control)
        return false;
    std::vector<VARIANT> args = {MakeI2(x), MakeI2(y), MakeBool(activate)};
    VARIANT r;
    Invoke(dispidInteractivityHit, args, &r);
    bool hit = r.vt == VT_BOOL && r.boolVal != VARIANT_FALSE;
    VariantClear(&r);
    return hit;
}

// --- Slider --------------------------------------------------------------------------------------
int SliderTickFrequency(int max) { return static_cast<int>(max * 0.1); }

// Maps a press to a position through a fraction f of the range. With channelLeft 10, channelWidth
// 200, thumbWidth 20, range 0..10 and x 60, f is (0.25 - 0.5) * 1.1 + 0.5 = 0.225. The half step
// makes it 0.275, and 2.75 is truncated to 2.
int SliderClickPos(int x, int channelLeft, int channelWidth, int thumbWidth, int min, int max, int old)
{
    if (channelWidth <= 0)
        return old;
    double w = channelWidth;
    // The fraction is stretched about the middle of the channel by the thumb's share of the width.
    // Presses within about half a thumb of either end therefore fall outside 0..1 and are clamped
    // to the end positions.
    double f = ((x - channelLeft) / w - 0.5) * (thumbWidth / w + 1.0) + 0.5;
    int n = max - min;
    // Half a step is added so that the truncation below rounds to the nearest position. An empty
    // range skips this, which avoids a division by zero, and the result is then min.
    if (n != 0)
        f += 0.5 / n;
    if (f < 0)
        f = 0;
    if (f > 1)
        f = 1;
    return static_cast<int>(f * n + min);
}

// Single moves seek at once, while thumb tracking lets one seek out at a time and waits for
// OnFrameReached. Whether playback ran is read before any seek, so that it can be switched on
// again at the end.
void FrameDrag::OnHScroll(int code, Slider const &slider, SkyglassCalls &skyglass)
{
    if (!skyglass.Exists())
        return;
    int p = slider.pos;
    bool r = skyglass.GetBool(dispidRun);
    switch (code) {
    case SB_LINELEFT:
        // Line steps count from the control's current frame and not from the slider's position,
        // then are held within the slider's range.
        p = skyglass.GetI4(dispidFrameNumber) - 1;
        if (p < slider.min)
            p = slider.min;
        skyglass.PutI4(dispidFrameNumber, p);
        break;
    case SB_LINERIGHT:
        p = skyglass.GetI4(dispidFrameNumber) + 1;
        if (p > slider.max)
            p = slider.max;
        skyglass.PutI4(dispidFrameNumber, p);
        break;
    case SB_PAGELEFT:
        // A press on the channel goes straight to the clicked position instead of moving by a
        // page.
        p = slider.clickPos < slider.min ? slider.min : slider.clickPos;
        skyglass.PutI4(dispidFrameNumber, p);
        break;
    case SB_PAGERIGHT:
        p = slider.clickPos > slider.max ? slider.max : slider.clickPos;
        skyglass.PutI4(dispidFrameNumber, p);
        break;
    case SB_THUMBPOSITION:
        skyglass.PutI4(dispidFrameNumber, p);
        break;
    case SB_THUMBTRACK:
        // The first track message of a drag remembers whether playback ran and opens the gate, so
        // the first seek is sent immediately.
        if (!m_bTracking) {
            m_bTracking = true;
            m_bSeekReady = true;
            m_bRunBeforeDrag = r;
            m_nReachedFrame = m_nDragTarget = skyglass.GetI4(dispidFrameNumber);
        }
        // With the thumb passing 10, 20 and 30, only 10 is sent, and the others just update the
        // target. When frame 10 arrives, OnFrameReached sees the target 30 and asks for another
        // track message, which sends the next seek.
        if (m_bSeekReady) {
            m_nDragTarget = p;
            skyglass.PutI4(dispidFrameNumber, p);
            m_bSeekReady = false;
        }
        m_nDragTarget = p;
        break;
    case SB_LEFT:
        skyglass.PutI4(dispidFrameNumber, 0);
        break;
    case SB_RIGHT:
        skyglass.PutI4(dispidFrameNumber, slider.max);
        break;
    case SB_ENDSCROLL:
        m_bTracking = false;
        m_bSeekReady = true;
        // The state from before the drag replaces the one read above, and with tracking already
        // off the last test can restart playback. An end message without a drag finds false here
        // and puts nothing.
        r = m_bRunBeforeDrag;
        m_bRunBeforeDrag = false;
        break;
    default:
        break;
    }
    // Playback is not switched on while the thumb is being dragged. That waits for the end
    // message.
    if (r && !m_bTracking)
        skyglass.PutBool(dispidRun, true);
}

bool FrameDrag::OnFrameReached(int frame)
{
    m_bSeekReady = true;
    m_nReachedFrame = frame;
    // Equality means that the picture has caught up with the thumb, so no further seek is
    // requested.
    return frame != m_nDragTarget;
}

// --- Panes ---------------------------------------------------------------------------------------
namespace {

// The sign is held apart from the degrees because a value such as -0.5 has 0 whole degrees and
// would otherwise lose its hemisphere.
struct Split
{
    bool positive;
    int degrees;
    double minutes;
};

// Works on the magnitude in minutes. For -33.7625 that is 2025.75: the fraction 0.75 plus 2025 mod
// 60 = 45 gives 45.75 minutes, the degrees are 33, and LatitudeText shows 33° 45.750' S. Zero
// counts as positive, so it reads N or E.
Split SplitCoordinate(double v)
{
    Split s;
    s.positive = v >= 0;
    double a = std::fabs(v);
    double m = a * 60.0;
    double whole = std::floor(m);
    s.minutes = (m - whole) + std::fmod(whole, 60.0);
    s.degrees = static_cast<int>(a);
    return s;
}

// Longitude degrees are padded to three digits and latitude degrees to two. Minutes take six
// characters, so 7.5 degrees east reads 007° 30.000' E.
std::string Format(bool longitude, int degrees, double minutes, char hemisphere)
{
    char text[64];
    if (longitude)
        std::snprintf(text, sizeof text, "%03d%s %06.3f' %c", degrees, kDegreeSign, minutes, hemisphere);
    else
        std::snprintf(text, sizeof text, "%02d%s %06.3f' %c", degrees, kDegreeSign, minutes, hemisphere);
    return text;
}

// %g keeps six significant digits and drops trailing zeros, so 12.50 reads 12.5.
std::string General(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

}  // namespace

std::string LatitudeText(double v)
{
    Split s = SplitCoordinate(v);
    return Format(false, s.degrees, s.minutes, s.positive ? 'N' : 'S');
}

std::string LongitudeText(double v)
{
    Split s = SplitCoordinate(v);
    return Format(true, s.degrees, s.minutes, s.positive ? 'E' : 'W');
}

std::string GpsPaneText(bool valid, double latitude, double longitude, double elevation, double speed,
                        double course, double magVariation)
{
    // The message appears twice because SplitPaneText cuts at the first line feed: one copy is for
    // the pane, the other for its tooltip.
    if (!valid)
        return "No GPS Data\nNo GPS Data";
    std::string lat = LatitudeText(latitude), lon = LongitudeText(longitude);
    return lat + ", " + lon + "\nLatitude: " + lat + "\nLongitude: " + lon + "\nElevation: " + General(elevation) +
           "\nSpeed: " + General(speed) + "\nCourse: " + General(course) + "\nMag. Variation: " +
           General(magVariation);
}

std::string GpsPaneText(SkyglassCalls &skyglass)
{
    // Validity is asked before any reading is fetched. The zeros passed here do not reach the
    // text.
    if (!skyglass.Exists() || !skyglass.GetBool(dispidIsGPSDataValid))
        return GpsPaneText(false, 0, 0, 0, 0, 0, 0);
    double lat = skyglass.GetR8(dispidGPSLatitude);
    double lon = skyglass.GetR8(dispidGPSLongitude);
    double elev = skyglass.GetR8(dispidGPSElevation);
    double speed = skyglass.GetR8(dispidGPSTavelSpeed);
    double course = skyglass.GetR8(dispidGPSTravelCourse);
    double mag = skyglass.GetR8(dispidGPSMagVariation);
    return GpsPaneText(true, lat, lon, elev, speed, course, mag);
}

std::string ViewPaneText(ViewPane pane, SkyglassCalls &skyglass)
{
    // Both tables are indexed by ViewPane, so their order must follow that enumeration.
    static const char *const labels[] = {"Az", "El", "Roll"};
    static const DISPID ids[] = {dispidViewAzimuth, dispidViewElevation, dispidViewBank};
    if (!skyglass.Exists())
        return std::string(labels[pane]) + "  ";
    char text[48];
    // The angle is rounded to a whole number and padded to two characters: 12.6 gives "Az 13", and
    // 5 gives "Az  5" with two spaces.
    std::snprintf(text, sizeof text, "%s %2.0f", labels[pane], skyglass.GetR8(ids[pane]));
    return text;
}

std::pair<std::string, std::string> SplitPaneText(std::string const &text)
{
    auto lf = text.find('\n');
    if (lf == std::string::npos)
        return {text, std::string()};
    // Only the first line feed separates the parts. Later ones stay in the tooltip as its line
    // breaks.
    return {text.substr(0, lf), text.substr(lf + 1)};
}

// --- View input ----------------------------------------------------------------------------------
double FoldHeading(double d)
{
    // One turn is enough for the difference of two headings that each lie in -180..180. Larger
    // values are not reduced fully.
    if (d < -180)
        return d + 360;
    if (d > 180)
        return d - 360;
    return d;
}

double FoldPitch(double d)
{
    // Folds by 180 once, so 100 becomes -80, while -90 and 90 themselves stay as they are.
    if (d < -90)
        return d + 180;
    if (d > 90)
        return d - 180;
    return d;
}

void ResetView(SkyglassCalls &skyglass)
{
    if (!skyglass.Exists())
        return;
    skyglass.PutR8(dispidViewDirectionGoalRate, 500);
    skyglass.PutR8(dispidViewFOVGoal, 90);
    skyglass.PutR8(dispidViewAzimuthGoal, 0);
    skyglass.PutR8(dispidViewElevationGoal, 0);
    skyglass.PutR8(dispidViewBankGoal, 0);
}

bool StepGate::IsStepAllowed(std::uint64_t now)
{
    // 2500000 units of 100 ns are 250 ms. A time before the last step is refused first, because
    // the unsigned subtraction would wrap to a huge gap. A refused request does not move the
    // stored time, so rapid repeats still get through once the interval is over.
    if (now < m_ftLastStep || now - m_ftLastStep < 2500000u)
        return false;
    m_ftLastStep = now;
    return true;
}

// The keys are Windows virtual-key codes: 32 is space, 37 to 40 are the arrows, 70 is F, and plus
// and minus each have a keypad and a main keyboard code. Control changes only the left and right
// arrows, from turning to rolling.
void ViewInput::OnKeyDown(UINT key, bool ctrl, UINT keyFlags)
{
    if (!m_skyglass.Exists())
        return;
    switch (key) {
    case 32: ResetView(m_skyglass); break;
    case 37: m_skyglass.Call(ctrl ? dispidViewRollLeft : dispidViewLeft); break;
    case 39: m_skyglass.Call(ctrl ? dispidViewRollRight : dispidViewRight); break;
    case 38: m_skyglass.Call(dispidViewUp); break;
    case 40: m_skyglass.Call(dispidViewDown); break;
    case 70:
        if (keyFlags & 0x2000u)
            m_skyglass.Call(dispidToggleDebugOverlay);
        break;
    case 107:
    case 187: m_skyglass.Call(dispidZoomIn); break;
    case 109:
    case 189: m_skyglass.Call(dispidZoomOut); break;
    default: break;
    }
}

// Sets the panning from the angular distance between the window's centre and the point, so a point
// farther out gives larger values. With the centre at heading 175 and the point at -170, the raw
// difference -345 folds to 15, the short way across the seam.
void ViewInput::PanTowardsPoint(int x, int y)
{
    double dH = 0, dP = 0;
    if (m_skyglass.Exists()) {
        int w = 0, h = 0;
        m_window.ClientSize(&w, &h);
        double ch = 0, cp = 0, ph = 0, pp = 0;
        m_skyglass.XYtoHP(static_cast<std::int16_t>(w / 2), static_cast<std::int16_t>(h / 2), &ch, &cp);
        m_skyglass.XYtoHP(x, y, &ph, &pp);
        dH = FoldHeading(ph - ch);
        dP = FoldPitch(pp - cp);
    }
    m_skyglass.SetPanning(dH, dP);
}

// Only the horizontal direction since the previous point matters. Each move sends one roll command
// whatever its distance, and an unchanged x sends none.
void ViewInput::RollTowardsPoint(int x, int y)
{
    if (!m_skyglass.Exists())
        return;
    if (x < m_ptLastRoll[0])
        m_skyglass.Call(dispidViewRollLeft);
    else if (x > m_ptLastRoll[0])
        m_skyglass.Call(dispidViewRollRight);
    m_ptLastRoll[0] = x;
    m_ptLastRoll[1] = y;
}

// Works from the stored flags and point, because it may run from the timer after the press.
// Control alone prepares a roll, no modifier starts panning, and Shift, with or without Control,
// turns the view to the point without capturing the mouse.
void ViewInput::BeginPress()
{
    bool shift = (m_nPressFlags & MK_SHIFT) != 0, ctrl = (m_nPressFlags & MK_CONTROL) != 0;
    if (!shift && ctrl) {
        // The press point becomes the baseline, so the first move is compared with it and not with
        // the end of an earlier roll.
        m_ptLastRoll[0] = m_ptPress[0];
        m_ptLastRoll[1] = m_ptPress[1];
        m_window.SetCapture();
    } else if (!shift) {
        PanTowardsPoint(m_ptPress[0], m_ptPress[1]);
        m_window.SetCapture();
    } else if (m_skyglass.Exists()) {
        double h = 0, p = 0;
        m_skyglass.XYtoHP(m_ptPress[0], m_ptPress[1], &h, &p);
        m_skyglass.PutR8(dispidViewDirectionGoalRate, 1000);
        m_skyglass.PutR8(dispidViewAzimuthGoal, h);
        m_skyglass.PutR8(dispidViewElevationGoal, p);
    }
}

void ViewInput::OnLButtonDown(UINT flags, int x, int y)
{
    m_nPressFlags = flags;
    m_ptPress[0] = x;
    m_ptPress[1] = y;
    // Over a figure the press waits for kPressDelayMs, which leaves time for a double click or a
    // release to cancel it. Elsewhere it begins at once, after any waiting press is dropped so
    // that it cannot start a second time.
    if (m_bOverFigure) {
        m_window.SetTimer(kPressTimer, kPressDelayMs);
    } else {
        m_window.KillTimer(kPressTimer);
        BeginPress();
    }
    UpdateCursor();
}

void ViewInput::OnTimer(UINT id)
{
    if (id != kPressTimer)
        return;
    // A window timer repeats until it is killed, and the press must begin only once.
    m_window.KillTimer(kPressTimer);
    BeginPress();
}

void ViewInput::OnMouseMove(UINT flags, int x, int y)
{
    // The hit result is kept for the next button press, which uses it to choose between waiting
    // and starting at once.
    m_bOverFigure = m_skyglass.InteractivityHit(x, y, false);
    // Dragging has no effect while the pointer is over a figure. Shift alone also does nothing
    // here, since its work was done by the press.
    if (!m_bOverFigure && (flags & MK_LBUTTON)) {
        bool shift = (flags & MK_SHIFT) != 0, ctrl = (flags & MK_CONTROL) != 0;
        if (!shift && !ctrl)
            PanTowardsPoint(x, y);
        else if (ctrl)
            RollTowardsPoint(x, y);
    }
    UpdateCursor();
}

void ViewInput::OnLButtonUp()
{
    m_window.ReleaseCapture();
    // A release before the delay has passed cancels the waiting press, so a short click on a
    // figure does not move the view.
    m_window.KillTimer(kPressTimer);
    if (m_skyglass.Exists())
        m_skyglass.SetPanning(0, 0);
    UpdateCursor();
}

void ViewInput::OnLButtonDblClk(int x, int y)
{
    // The press timer is stopped before the figure is activated, so the second click does not also
    // start a pan.
    m_window.KillTimer(kPressTimer);
    m_skyglass.InteractivityHit(x, y, true);
    UpdateCursor();
}

void ViewInput::OnMouseWheel(int delta)
{
    // The size of delta is ignored: each message makes one zoom step, and 0 zooms out.
    if (m_skyglass.Exists())
        m_skyglass.Call(delta <= 0 ? dispidZoomOut : dispidZoomIn);
}

// State 2 is the hand and 1 the normal cursor. The initial 0 matches neither, so the first update
// off a figure still sets the normal cursor, which is afterwards set only when leaving the hand.
void ViewInput::UpdateCursor()
{
    if (m_bOverFigure) {
        m_window.ShowHandCursor(true);
        m_nCursorState = 2;
    } else if (m_nCursorState != 1) {
        m_window.ShowHandCursor(false);
        m_nCursorState = 1;
    }
}

// --- Commands and opening -------------------------------------------------------------------------
namespace {

void Pause(SkyglassCalls &skyglass)
{
    if (skyglass.GetBool(dispidRun))
        skyglass.PutBool(dispidRun, false);
}

// Playback is paused and the direction set before the property in what is put, because that last
// put is the request which uses the direction.
void Seek(SkyglassCalls &skyglass, bool forward, DISPID what)
{
    Pause(skyglass);
    skyglass.PutBool(dispidPlayForward, forward);
    skyglass.PutBool(what, true);
}

}  // namespace

bool RunViewCommand(UINT id, SkyglassCalls &skyglass, StepGate &steps, std::uint64_t now)
{
    bool known = true;
    // A missing control does not make a command unknown. The id is still reported as handled, only
    // without effect.
    bool live = skyglass.Exists();
    switch (id) {
    case 32779: if (live) skyglass.Call(dispidZoomOut); break;
    case 32780: if (live) skyglass.Call(dispidZoomIn); break;
    case 32781: ResetView(skyglass); break;
    case 32783: if (live) skyglass.PutBool(dispidRun, false); break;
    case 32798:
    case 32799:
        if (live) {
            skyglass.PutBool(dispidPlayForward, id == 32798);
            skyglass.PutBool(dispidRun, true);
        }
        break;
    case 32793: if (live) skyglass.PutI4(dispidFrameNumber, 0); break;
    case 32794: if (live) skyglass.PutI4(dispidFrameNumber, skyglass.GetI4(dispidMaxFrameNumber)); break;
    case 32796:
    case 32797:
        // The control is tested before the gate, so a request without a control does not use up
        // the step interval.
        if (live && steps.IsStepAllowed(now))
            Seek(skyglass, id == 32797, dispidSingleStep);
        break;
    case 32808: if (live) Seek(skyglass, false, dispidSeekMark); break;
    case 32807: if (live) Seek(skyglass, true, dispidSeekMark); break;
    case 32811: if (live) Seek(skyglass, false, dispidSeekAudio); break;
    case 32812: if (live) Seek(skyglass, true, dispidSeekAudio); break;
    default: known = false; break;
    }
    return known;
}

PlayChecks PlayCommandChecks(SkyglassCalls &skyglass)
{
    if (!skyglass.Exists())
        return {true, true, true};
    bool run = skyglass.GetBool(dispidRun);
    bool forward = skyglass.GetBool(dispidPlayForward);
    // With a control exactly one mark is set: playing in reverse gives false, false, true, and a
    // stopped control gives stop alone whatever its direction.
    return {!run, run && forward, run && !forward};
}

int OpenFile(SkyglassCalls &skyglass, std::string const &path)
{
    if (!skyglass.Exists())
        return 0;
    // Playback stops before the source changes. The last frame number is read only after the file
    // is put, so that it belongs to the new file.
    skyglass.PutBool(dispidRun, false);
    skyglass.PutText(dispidFile, path);
    int maxFrame = skyglass.GetI4(dispidMaxFrameNumber);
    ResetView(skyglass);
    skyglass.PutI4(dispidFrameNumber, 0);
    return maxFrame;
}

int OpenBroadcast(SkyglassCalls &skyglass, std::string const &channel)
{
    if (!skyglass.Exists())
        return 0;
    skyglass.PutBool(dispidRun, false);
    // The channel is put between stopping and starting, so playback starts on the new channel.
    skyglass.PutText(dispidBroadcastChannel, channel);
    skyglass.PutBool(dispidRun, true);
    ResetView(skyglass);
    return 0;
}

int SliderPosForNewFrame(SkyglassCalls &skyglass, int maxFrame)
{
    // A maximum of 0, as OpenBroadcast returns, holds the slider at 0 without asking the control.
    return maxFrame == 0 ? 0 : skyglass.GetI4(dispidFrameNumber);
}

// --- Persisted properties --------------------------------------------------------------------------
void OrbscopeProps::Exchange(IPropertyBag *bag, bool loading)
{
    CPropExchange px(bag, loading);
    px.SetVersion(0x00010001);
    // The quoted names are the keys of saved data, so renaming one makes existing values load as
    // defaults. The defaults must also agree with the member initialisers and with those in
    // ApplyOrder.
    PX_String(&px, "CurrentDirectory", m_strCurrentDirectory, std::string());
    PX_String(&px, "File", m_strFile, std::string());
    PX_String(&px, "BroadcastChannel", m_strBroadcastChannel, std::string());
    PX_Double(&px, "ViewAzimuthGoal", m_dViewAzimuthGoal, 0);
    PX_Double(&px, "ViewElevationGoal", m_dViewElevationGoal, 0);
    PX_Double(&px, "ViewBankGoal", m_dViewBankGoal, 0);
    PX_Double(&px, "ViewDirectionGoalRate", m_dViewDirectionGoalRate, 0);
    PX_Double(&px, "ViewFOVGoal", m_dViewFOVGoal, 0);
    PX_Bool(&px, "Run", m_bRun, FALSE);
    PX_Long(&px, "FrameNumber", m_nFrameNumber, 0);
    PX_Double(&px, "FrameRate", m_dFrameRate, 7.5);
    PX_Bool(&px, "PlayForward", m_bPlayForward, TRUE);
    PX_Double(&px, "GPSLatitudeOffset", m_dGPSLatitudeOffset, 0);
    PX_Double(&px, "GPSLongitudeOffset", m_dGPSLongitudeOffset, 0);
    PX_Bool(&px, "ShowCompass", m_bShowCompass, TRUE);
    PX_Bool(&px, "ShowControlBar", m_bShowControlBar, TRUE);
    PX_Bool(&px, "ShowStatusBar", m_bShowStatusBar, TRUE);
    PX_Bool(&px, "AutoActivateEnable", m_bAutoActivateEnable, TRUE);
    PX_Bool(&px, "InteractivityVisibility", m_bInteractivityVisibility, TRUE);
    PX_Bool(&px, "GuidedTour", m_bGuidedTour, FALSE);
}

namespace {

// The persisted field behind a DISPID and its type, null when the member is not persisted.
void *FieldOf(OrbscopeProps &p, DISPID id, VARTYPE *vt)
{
    // Store and Answer cast the returned pointer according to vt, so each type must match its
    // field: VT_BSTR a std::string, VT_R8 a double, VT_I4 a LONG and VT_BOOL a BOOL. A wrong pair
    // would read or write memory as the wrong type.
    switch (id) {
    case dispidCurrentDirectory: *vt = VT_BSTR; return &p.m_strCurrentDirectory;
    case dispidFile: *vt = VT_BSTR; return &p.m_strFile;
    case dispidBroadcastChannel: *vt = VT_BSTR; return &p.m_strBroadcastChannel;
    case dispidViewAzimuthGoal: *vt = VT_R8; return &p.m_dViewAzimuthGoal;
    case dispidViewElevationGoal: *vt = VT_R8; return &p.m_dViewElevationGoal;
    case dispidViewBankGoal: *vt = VT_R8; return &p.m_dViewBankGoal;
    case dispidViewDirectionGoalRate: *vt = VT_R8; return &p.m_dViewDirectionGoalRate;
    case dispidViewFOVGoal: *vt = VT_R8; return &p.m_dViewFOVGoal;
    case dispidRun: *vt = VT_BOOL; return &p.m_bRun;
    case dispidFrameNumber: *vt = VT_I4; return &p.m_nFrameNumber;
    case dispidFrameRate: *vt = VT_R8; return &p.m_dFrameRate;
    case dispidPlayForward: *vt = VT_BOOL; return &p.m_bPlayForward;
    case dispidGPSLatitudeOffset: *vt = VT_R8; return &p.m_dGPSLatitudeOffset;
    case dispidGPSLongitudeOffset: *vt = VT_R8; return &p.m_dGPSLongitudeOffset;
    case dispidShowCompass: *vt = VT_BOOL; return &p.m_bShowCompass;
    case dispidShowControlBar: *vt = VT_BOOL; return &p.m_bShowControlBar;
    case dispidShowStatusBar: *vt = VT_BOOL; return &p.m_bShowStatusBar;
    case dispidAutoActivateEnable: *vt = VT_BOOL; return &p.m_bAutoActivateEnable;
    case dispidInteractivityVisibility: *vt = VT_BOOL; return &p.m_bInteractivityVisibility;
    case dispidGuidedTour: *vt = VT_BOOL; return &p.m_bGuidedTour;
    default: return nullptr;
    }
}

}  // namespace

bool OrbscopeProps::Store(DISPID id, VARIANT const &value)
{
    VARTYPE vt = VT_EMPTY;
    void *at = FieldOf(*this, id, &vt);
    if (!at)
        return false;
    VARIANT v;
    VariantInit(&v);
    // The conversion goes into a separate variant, so a value that cannot be converted leaves the
    // field unchanged and also answers false.
    if (FAILED(VariantChangeType(&v, &value, 0, vt)))
        return false;
    switch (vt) {
    // The length comes from the BSTR, so embedded nulls survive, and a null BSTR is stored as an
    // empty string.
    case VT_BSTR: *reinterpret_cast<std::string *>(at) = v.bstrVal ? std::string(v.bstrVal, SysStringLen(v.bstrVal)) : std::string(); break;
    case VT_R8: *reinterpret_cast<double *>(at) = v.dblVal; break;
    case VT_I4: *reinterpret_cast<LONG *>(at) = v.lVal; break;
    case VT_BOOL: *reinterpret_cast<BOOL *>(at) = v.boolVal != VARIANT_FALSE ? TRUE : FALSE; break;
    default: break;
    }
    VariantClear(&v);
    return true;
}

bool OrbscopeProps::Answer(DISPID id, VARIANT *result) const
{
    VARTYPE vt = VT_EMPTY;
    // The cast only lets both directions share FieldOf. The field is read here and not changed.
    void const *at = FieldOf(const_cast<OrbscopeProps &>(*this), id, &vt);
    if (!at)
        return false;
    switch (vt) {
    // The result is overwritten without being cleared, so it must not own anything on entry. A
    // text answer is a new BSTR that the caller has to clear.
    case VT_BSTR: *result = MakeText(*reinterpret_cast<std::string const *>(at)); break;
    case VT_R8: *result = MakeR8(*reinterpret_cast<double const *>(at)); break;
    case VT_I4: *result = MakeI4(*reinterpret_cast<LONG const *>(at)); break;
    default: *result = MakeBool(*reinterpret_cast<BOOL const *>(at) != FALSE); break;
    }
    return true;
}

// Builds the list without calling the control. With only a file and a frame rate of 10 set, it
// holds two puts, the file and then the rate. The variants own their strings, so the caller must
// pass the list to ClearPuts.
std::vector<std::pair<DISPID, VARIANT>> OrbscopeProps::ApplyOrder() const
{
    std::vector<std::pair<DISPID, VARIANT>> puts;
    auto text = [&](DISPID id, std::string const &v) {
        if (!v.empty())
            puts.emplace_back(id, MakeText(v));
    };
    auto real = [&](DISPID id, double v, double def) {
        if (v != def)
            puts.emplace_back(id, MakeR8(v));
    };
    auto flag = [&](DISPID id, BOOL v, BOOL def) {
        // Compares truth values and not numbers, so any non-zero BOOL counts as equal to TRUE.
        if ((v != FALSE) != (def != FALSE))
            puts.emplace_back(id, MakeBool(v != FALSE));
    };
    text(dispidCurrentDirectory, m_strCurrentDirectory);
    text(dispidFile, m_strFile);
    text(dispidBroadcastChannel, m_strBroadcastChannel);
    real(dispidViewAzimuthGoal, m_dViewAzimuthGoal, 0);
    real(dispidViewElevationGoal, m_dViewElevationGoal, 0);
    real(dispidViewBankGoal, m_dViewBankGoal, 0);
    real(dispidViewDirectionGoalRate, m_dViewDirectionGoalRate, 0);
    real(dispidViewFOVGoal, m_dViewFOVGoal, 0);
    flag(dispidRun, m_bRun, FALSE);
    if (m_nFrameNumber != 0)
        puts.emplace_back(dispidFrameNumber, MakeI4(m_nFrameNumber));
    real(dispidFrameRate, m_dFrameRate, 7.5);
    flag(dispidPlayForward, m_bPlayForward, TRUE);
    real(dispidGPSLatitudeOffset, m_dGPSLatitudeOffset, 0);
    real(dispidGPSLongitudeOffset, m_dGPSLongitudeOffset, 0);
    flag(dispidShowCompass, m_bShowCompass, TRUE);
    flag(dispidShowControlBar, m_bShowControlBar, TRUE);
    flag(dispidShowStatusBar, m_bShowStatusBar, TRUE);
    flag(dispidAutoActivateEnable, m_bAutoActivateEnable, TRUE);
    flag(dispidInteractivityVisibility, m_bInteractivityVisibility, TRUE);
    flag(dispidGuidedTour, m_bGuidedTour, FALSE);
    return puts;
}

void ClearPuts(std::vector<std::pair<DISPID, VARIANT>> &puts)
{
    // VARIANT has no destructor, so emptying the vector alone would leak the strings. Afterwards
    // the list is empty, and a second call does nothing.
    for (auto &p : puts)
        VariantClear(&p.second);
    puts.clear();
}

}  // namespace orbscope
