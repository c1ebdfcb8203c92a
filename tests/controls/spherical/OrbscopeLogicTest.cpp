/*
 * Checks the slider, status pane, view input, command and persistence code against a fake engine
 * that stands in for the control's IDispatch. Most tests load the fake's value table, wrap the
 * fake in SkyglassCalls, drive the code under test, then compare the recorded puts and method
 * calls, in order, with an expected list. Puts write back into the same table, so a later read in
 * a test sees what an earlier call set. A SkyglassCalls built without an engine covers the case
 * where the control is absent, and FakeWindow logs timer, capture and cursor requests the same
 * way.
 */
#include "controls/spherical/OrbscopeLogic.h"

#include "platform/mfc/Afx.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace orbscope;

namespace {

// An engine control that records every call and answers from a table of values.
class FakeSkyglass : public IDispatch
{
public:
    struct Call
    {
        // Holds the Invoke flags word as passed, so a put, a get and a method call on the same id
        // compare as different.
        WORD kind;
        DISPID id;
        std::vector<double> args;   // numbers and booleans (-1 true) as given
        std::string text;
        // Arguments are compared as exact doubles, so expected values must be numbers the tested
        // arithmetic reaches without rounding error.
        bool operator==(Call const &o) const { return kind == o.kind && id == o.id && args == o.args && text == o.text; }
    };
    std::vector<Call> calls;
    std::map<DISPID, double> values;
    // The key is unique only while y stays from 0 to 9999; point (150, 20) is stored under
    // 1500020.
    std::map<int, std::pair<double, double>> hp;   // x * 10000 + y -> heading, pitch
    bool hit = false;

    HRESULT QueryInterface(REFIID, void **) override { return E_NOINTERFACE; }
    // The count is constant and nothing is deleted on Release, so the fake lives on the test's
    // stack. Declare it before the SkyglassCalls that points to it, so that it is destroyed after
    // it.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT GetTypeInfoCount(UINT *) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo **) override { return E_NOTIMPL; }
    // Names can't be resolved here; code under test has to call by DISPID.
    HRESULT GetIDsOfNames(REFIID, LPOLESTR *, UINT, LCID, DISPID *) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS *params, VARIANT *result, EXCEPINFO *,
                   UINT *) override
    {
        // The one id that fails. It returns before anything is recorded, so the failed call
        // doesn't appear in calls.
        if (id == 2)
            return DISP_E_MEMBERNOTFOUND;
        Call c{flags, id, {}, {}};
        // DISPPARAMS holds arguments last to first, so counting down stores them in the order the
        // caller wrote them. Testing before the decrement keeps the unsigned index from wrapping
        // when cArgs is 0.
        for (UINT i = params->cArgs; i-- > 0;) {
            VARIANT const &a = params->rgvarg[i];
            switch (a.vt) {
            case VT_I2: c.args.push_back(a.iVal); break;
            case VT_I4: c.args.push_back(a.lVal); break;
            case VT_R8: c.args.push_back(a.dblVal); break;
            case VT_BOOL: c.args.push_back(a.boolVal); break;
            // A null BSTR is a legal empty string in COM, but building a std::string from a null
            // pointer is not allowed.
            case VT_BSTR: c.text = a.bstrVal ? a.bstrVal : ""; break;
            default: break;
            }
        }
        // The recorded call keeps the raw -1 of VARIANT_TRUE, while the table gets 1 for Run and
        // PlayForward. Expected lists therefore use VARIANT_TRUE, and tests preset the table with
        // 1. A text put has no numeric argument and leaves the table as it was.
        if (flags == DISPATCH_PROPERTYPUT) {
            if (!c.args.empty())
                values[id] = c.args[0] == VARIANT_TRUE && id == dispidRun ? 1 : c.args[0];
            if (id == dispidRun || id == dispidPlayForward)
                values[id] = c.args[0] != 0;
        }
        // The two outputs are the last arguments, so in reversed order heading is rgvarg[1] and
        // pitch rgvarg[0]. A point missing from hp leaves both as the caller set them, though the
        // call still answers true.
        if (id == dispidXYtoHP) {
            auto it = hp.find(int(c.args[0]) * 10000 + int(c.args[1]));
            if (it != hp.end()) {
                *params->rgvarg[1].pdblVal = it->second.first;
                *params->rgvarg[0].pdblVal = it->second.second;
            }
            // Keeps just x and y, so the recorded call doesn't depend on the outputs.
            c.args.resize(2);
        }
        calls.push_back(c);
        if (result) {
            VariantInit(result);
            if (id == dispidXYtoHP || id == dispidInteractivityHit) {
                result->vt = VT_BOOL;
                result->boolVal = id == dispidXYtoHP || hit ? VARIANT_TRUE : VARIANT_FALSE;
            } else if (flags == DISPATCH_PROPERTYGET) {
                // Every property reads back as VT_R8, booleans too, so the caller has to convert.
                // A property no test has set reads as 0, because operator[] inserts it.
                result->vt = VT_R8;
                result->dblVal = values[id];
            }
        }
        return S_OK;
    }

    // Only the puts and methods, the reads left out.
    std::vector<Call> Actions() const
    {
        // Point conversions and hit tests are method calls but change nothing in the engine, so
        // they are dropped along with the gets.
        std::vector<Call> out;
        for (auto const &c : calls)
            if (c.kind != DISPATCH_PROPERTYGET && c.id != dispidXYtoHP && c.id != dispidInteractivityHit)
                out.push_back(c);
        return out;
    }
    std::vector<double> FrameSeeks() const
    {
        std::vector<double> out;
        for (auto const &c : calls)
            if (c.kind == DISPATCH_PROPERTYPUT && c.id == dispidFrameNumber)
                out.push_back(c.args[0]);
        return out;
    }
};

// VARIANT_TRUE passed as v becomes -1.0, the same number Invoke records for a VT_BOOL argument.
FakeSkyglass::Call Put(DISPID id, double v) { return {DISPATCH_PROPERTYPUT, id, {v}, {}}; }
FakeSkyglass::Call Method(DISPID id, std::vector<double> args = {}) { return {DISPATCH_METHOD, id, args, {}}; }

}  // namespace

// --- Slider -----------------------------------------------------------------------------------------
TEST(FrameSlider, TickFrequencyAndClickPosition)
{
    // The expected values fit a whole-number tenth of the count: 9 / 10 = 0, 29 / 10 = 2.
    EXPECT_EQ(SliderTickFrequency(9), 0);    // fewer than 10 frames
    EXPECT_EQ(SliderTickFrequency(29), 2);
    EXPECT_EQ(SliderTickFrequency(1000), 100);
    // The results fit a travel shortened by the thumb width, with half a thumb taken off the
    // pointer offset. For x = 30 that is (30 - 10 - 5) * 100 / (200 - 10) = 7.9, rounded to 8;
    // without the correction it would be 10. For x = 210 it gives 102.6, clamped to 100.
    struct Case { int x, left, width, thumb, min, max, old, want; } cases[] = {
        {10, 10, 200, 10, 0, 100, 7, 0},       // channel's left end
        {210, 10, 200, 10, 0, 100, 7, 100},    // right end, clamped
        {110, 10, 200, 10, 0, 100, 7, 50},     // middle
        {30, 10, 200, 10, 0, 100, 7, 8},       // left of the thumb: the frame under the pointer, thumb-corrected
        {0, 10, 200, 10, 0, 100, 7, 0},        // outside the channel, clamped
        {50, 10, 0, 10, 0, 100, 7, 7},         // no channel: the old value stays
        {110, 10, 200, 10, 5, 5, 7, 5},        // empty range
    };
    for (auto const &c : cases)
        EXPECT_EQ(SliderClickPos(c.x, c.left, c.width, c.thumb, c.min, c.max, c.old), c.want) << c.x << " " << c.width;
}

TEST(FrameSlider, ScrollCodes)
{
    // Line steps start from the engine's current frame, thumb codes from pos and page codes from
    // click. At either end a seek is still sent, to the clamped frame, so each row expects exactly
    // one.
    struct Case { int code; int pos; int click; bool run; double frame; std::vector<double> seeks; bool runPut; } cases[] = {
        {SB_LINELEFT, 0, 0, false, 5, {4}, false},
        {SB_LINELEFT, 0, 0, false, 0, {0}, false},         // at least the minimum
        {SB_LINERIGHT, 0, 0, false, 99, {99}, false},      // at most the maximum
        {SB_PAGELEFT, 0, 20, false, 50, {20}, false},      // a click beside the thumb jumps there
        {SB_PAGERIGHT, 0, 200, false, 50, {99}, false},
        {SB_THUMBPOSITION, 33, 0, true, 50, {33}, true},   // playback goes on after a jump
        {SB_LEFT, 33, 0, false, 50, {0}, false},
        {SB_RIGHT, 33, 0, false, 50, {99}, false},
    };
    for (auto const &c : cases) {
        FakeSkyglass sg;
        sg.values[dispidFrameNumber] = c.frame;
        sg.values[dispidRun] = c.run;
        SkyglassCalls calls(&sg);
        FrameDrag drag;
        // The braces hold thumb position, minimum, maximum and the frame under the click.
        drag.OnHScroll(c.code, {c.pos, 0, 99, c.click}, calls);
        EXPECT_EQ(sg.FrameSeeks(), c.seeks) << "code " << c.code;
        bool runPut = false;
        // A pausing put of 0 to Run doesn't count here; only a put of true marks playback as
        // resumed.
        for (auto const &a : sg.Actions())
            runPut |= a == Put(dispidRun, VARIANT_TRUE);
        EXPECT_EQ(runPut, c.runPut) << "code " << c.code;
    }
}

TEST(FrameSlider, DragOverThousandFramesKeepsOneSeekOutstanding)
{
    FakeSkyglass sg;
    sg.values[dispidRun] = 1;
    sg.values[dispidFrameNumber] = 0;
    SkyglassCalls calls(&sg);
    FrameDrag drag;
    int reports = 0;
    // The seek count at the last report, not the number pending. A new report is made only once a
    // further seek has gone out, as an engine reports a frame it was asked for.
    std::size_t outstanding = 0;
    for (int thumb = 1; thumb <= 1000; ++thumb) {
        drag.OnHScroll(SB_THUMBTRACK, {thumb, 0, 1000, 0}, calls);
        // One seek may be in flight beyond those already reported; thumb moves made meanwhile must
        // not queue more.
        EXPECT_LE(sg.FrameSeeks().size(), std::size_t(reports) + 1);
        // The engine reaches a sought frame after every seventh thumb move.
        if (thumb % 7 == 0 && sg.FrameSeeks().size() > outstanding) {
            outstanding = sg.FrameSeeks().size();
            ++reports;
            // A true result means the thumb has moved on from the frame reached, and the caller
            // must repeat the track message to send the next seek.
            if (drag.OnFrameReached(int(sg.FrameSeeks().back())))
                drag.OnHScroll(SB_THUMBTRACK, {thumb, 0, 1000, 0}, calls);
        }
    }
    EXPECT_LE(sg.FrameSeeks().size(), std::size_t(reports) + 1);
    // Guards against a drag that stalls after its first seek. There are 142 multiples of 7 up to
    // 1000, so the ceiling is 143 seeks.
    EXPECT_GT(sg.FrameSeeks().size(), 100u);
    for (auto const &a : sg.Actions())
        EXPECT_FALSE(a.id == dispidRun) << "no restart while dragging";
    // The last report lands short of the thumb: the next seek goes to where the thumb is.
    EXPECT_TRUE(drag.OnFrameReached(994));
    drag.OnHScroll(SB_THUMBTRACK, {1000, 0, 1000, 0}, calls);
    EXPECT_EQ(sg.FrameSeeks().back(), 1000);
    drag.OnHScroll(SB_THUMBPOSITION, {1000, 0, 1000, 0}, calls);
    // Drops whatever the thumb release sent, so the comparison below covers the end of the scroll
    // alone, where playback resumes because Run was set before the drag.
    sg.calls.clear();
    drag.OnHScroll(SB_ENDSCROLL, {1000, 0, 1000, 0}, calls);
    EXPECT_EQ(sg.Actions(), (std::vector<FakeSkyglass::Call>{Put(dispidRun, VARIANT_TRUE)}));
    EXPECT_FALSE(drag.m_bTracking);
}

TEST(FrameSlider, WithoutControlNothingHappens)
{
    SkyglassCalls none;
    FrameDrag drag;
    drag.OnHScroll(SB_THUMBTRACK, {5, 0, 10, 0}, none);
    EXPECT_FALSE(drag.m_bTracking);
}

// --- Panes ------------------------------------------------------------------------------------------
TEST(StatusPanes, Coordinates)
{
    // Minutes are the fraction times 60: 122.25 gives 15.000 and 33.99 gives 59.400. The sign
    // becomes the hemisphere letter, with 0 counted as east, and degrees are padded to two digits
    // for latitude and three for longitude. The two escaped bytes are the degree sign in UTF-8.
    struct Case { double v; bool latitude; const char *want; } cases[] = {
        {0.5, true, "00\xC2\xB0 30.000' N"},
        {-122.25, false, "122\xC2\xB0 15.000' W"},
        {0.01, true, "00\xC2\xB0 00.600' N"},     // under one minute of arc
        {-33.99, true, "33\xC2\xB0 59.400' S"},
        {0.0, false, "000\xC2\xB0 00.000' E"},
        {179.5, false, "179\xC2\xB0 30.000' E"},
    };
    for (auto const &c : cases)
        EXPECT_EQ(c.latitude ? LatitudeText(c.v) : LongitudeText(c.v), c.want) << c.v;
}

TEST(StatusPanes, GpsTextAndTooltip)
{
    FakeSkyglass sg;
    SkyglassCalls calls(&sg);
    // The valid flag is still unset and reads as 0, so the fallback text is expected even with an
    // engine present.
    auto none = SplitPaneText(GpsPaneText(calls));
    EXPECT_EQ(none.first, "No GPS Data");
    EXPECT_EQ(none.second, "No GPS Data");
    sg.values[dispidIsGPSDataValid] = 1;
    sg.values[dispidGPSLatitude] = 0.5;
    sg.values[dispidGPSLongitude] = -122.25;
    sg.values[dispidGPSElevation] = 12.5;
    sg.values[dispidGPSTavelSpeed] = 3;
    sg.values[dispidGPSTravelCourse] = 271.123456;
    sg.values[dispidGPSMagVariation] = -0.5;
    // Only the first newline separates pane from tooltip; the tooltip keeps its own line breaks.
    auto pane = SplitPaneText(GpsPaneText(calls));
    EXPECT_EQ(pane.first, "00\xC2\xB0 30.000' N, 122\xC2\xB0 15.000' W");
    EXPECT_EQ(pane.second, "Latitude: 00\xC2\xB0 30.000' N\nLongitude: 122\xC2\xB0 15.000' W\nElevation: 12.5\n"
                           "Speed: 3\nCourse: 271.123\nMag. Variation: -0.5");
    SkyglassCalls absent;
    EXPECT_EQ(GpsPaneText(absent), "No GPS Data\nNo GPS Data");
}

TEST(StatusPanes, ViewAngles)
{
    FakeSkyglass sg;
    // Angles are rounded to whole degrees and padded to two characters. 179.6 shows as 180 and is
    // not folded to -180.
    sg.values[dispidViewAzimuth] = -45.4;
    sg.values[dispidViewElevation] = 7;
    sg.values[dispidViewBank] = 179.6;
    SkyglassCalls calls(&sg), absent;
    EXPECT_EQ(ViewPaneText(eAzimuthPane, calls), "Az -45");
    EXPECT_EQ(ViewPaneText(eElevationPane, calls), "El  7");
    EXPECT_EQ(ViewPaneText(eRollPane, calls), "Roll 180");
    EXPECT_EQ(ViewPaneText(eAzimuthPane, absent), "Az  ");
    EXPECT_EQ(ViewPaneText(eRollPane, absent), "Roll  ");
}

// --- View input -------------------------------------------------------------------------------------
namespace {

// Puts window requests in one log, so tests can check their order across timer, capture and
// cursor.
struct FakeWindow : ViewWindow
{
    std::vector<std::string> log;
    void SetTimer(UINT id, UINT ms) override { log.push_back("timer " + std::to_string(id) + " " + std::to_string(ms)); }
    void KillTimer(UINT id) override { log.push_back("kill " + std::to_string(id)); }
    void SetCapture() override { log.push_back("capture"); }
    void ReleaseCapture() override { log.push_back("release"); }
    void ShowHandCursor(bool hand) override { log.push_back(hand ? "hand" : "arrow"); }
    // Puts the centre at (100, 50), the point the panning test enters in hp as the view's middle.
    void ClientSize(int *w, int *h) const override { *w = 200, *h = 100; }
};

}  // namespace

TEST(ViewInput, Folding)
{
    // Headings fold by full turns: 190 - 360 = -170 and -181 + 360 = 179. The limit 180 itself
    // stays.
    struct Case { double in, want; } headings[] = {{0, 0}, {180, 180}, {-181, 179}, {190, -170}, {-350, 10}};
    for (auto const &c : headings)
        EXPECT_EQ(FoldHeading(c.in), c.want) << c.in;
    // Pitches fold by half turns, so 95 becomes 95 - 180 = -85 rather than mirroring to 85. Both
    // limits, 90 and -90, stay as they are.
    struct Case pitches[] = {{90, 90}, {95, -85}, {-95, 85}, {-90, -90}, {170, -10}};
    for (auto const &c : pitches)
        EXPECT_EQ(FoldPitch(c.in), c.want) << c.in;
}

TEST(ViewInput, Keys)
{
    // Key 70 acts only when the 0x2000 flag bit is set, and an unmapped key such as 65 must send
    // nothing. Key 32 resets the view, with the rate put before the goals.
    struct Case { UINT key; bool ctrl; UINT flags; std::vector<FakeSkyglass::Call> want; } cases[] = {
        {37, false, 0, {Method(dispidViewLeft)}},
        {37, true, 0, {Method(dispidViewRollLeft)}},
        {39, false, 0, {Method(dispidViewRight)}},
        {39, true, 0, {Method(dispidViewRollRight)}},
        {38, false, 0, {Method(dispidViewUp)}},
        {40, false, 0, {Method(dispidViewDown)}},
        {70, false, 0, {}},
        {70, false, 0x2000, {Method(dispidToggleDebugOverlay)}},
        {107, false, 0, {Method(dispidZoomIn)}},
        {187, false, 0, {Method(dispidZoomIn)}},
        {109, false, 0, {Method(dispidZoomOut)}},
        {189, false, 0, {Method(dispidZoomOut)}},
        {32, false, 0, {Put(dispidViewDirectionGoalRate, 500), Put(dispidViewFOVGoal, 90), Put(dispidViewAzimuthGoal, 0),
                        Put(dispidViewElevationGoal, 0), Put(dispidViewBankGoal, 0)}},
        {65, false, 0, {}},
    };
    for (auto const &c : cases) {
        FakeSkyglass sg;
        SkyglassCalls calls(&sg);
        FakeWindow w;
        ViewInput input(w, calls);
        input.OnKeyDown(c.key, c.ctrl, c.flags);
        EXPECT_EQ(sg.Actions(), c.want) << c.key;
    }
    SkyglassCalls absent;
    FakeWindow w;
    ViewInput input(w, absent);
    input.OnKeyDown(32, false, 0);   // no control: nothing to reach, nothing thrown
}

TEST(ViewInput, PanShiftCentreAndRoll)
{
    FakeSkyglass sg;
    sg.hp[100 * 10000 + 50] = {170, 10};    // the window centre
    sg.hp[150 * 10000 + 20] = {-170, 85};   // across the seam
    sg.hp[10 * 10000 + 90] = {30, -80};
    SkyglassCalls calls(&sg);
    FakeWindow w;
    ViewInput input(w, calls);

    // Panning sends the folded difference between the pointer's direction and the centre's.
    // Heading is -170 - 170 = -340, folded to 20, and pitch is 85 - 10 = 75. Without the fold the
    // view would turn the long way round the seam.
    input.OnLButtonDown(MK_LBUTTON, 150, 20);   // plain press pans at once
    // Gives 30 - 170 = -140 and -80 - 10 = -90, which is on the limit and stays unfolded.
    input.OnMouseMove(MK_LBUTTON, 10, 90);
    input.OnLButtonUp();
    EXPECT_EQ(sg.Actions(), (std::vector<FakeSkyglass::Call>{Method(dispidSetPanning, {20, 75}),
                                                              Method(dispidSetPanning, {-140, -90}),
                                                              Method(dispidSetPanning, {0, 0})}));
    EXPECT_EQ(w.log, (std::vector<std::string>{"kill 1", "capture", "arrow", "release", "kill 1"}));

    sg.calls.clear();
    input.OnLButtonDown(MK_LBUTTON | MK_SHIFT, 150, 20);   // Shift centres, no capture
    // Here the goals are the absolute direction under the pointer, not the difference from the
    // centre.
    EXPECT_EQ(sg.Actions(), (std::vector<FakeSkyglass::Call>{Put(dispidViewDirectionGoalRate, 1000),
                                                              Put(dispidViewAzimuthGoal, -170),
                                                              Put(dispidViewElevationGoal, 85)}));
    input.OnLButtonUp();

    sg.calls.clear();
    input.OnLButtonDown(MK_LBUTTON | MK_CONTROL, 50, 50);   // Control rolls, one step per move
    // Each move is compared with the previous x: 50 to 60 and 60 to 70 roll right, 70 to 70 does
    // nothing, 70 to 40 rolls left once whatever the distance.
    for (int x : {60, 70, 70, 40})
        input.OnMouseMove(MK_LBUTTON | MK_CONTROL, x, 50);
    input.OnLButtonUp();
    EXPECT_EQ(sg.Actions(), (std::vector<FakeSkyglass::Call>{Method(dispidViewRollRight), Method(dispidViewRollRight),
                                                              Method(dispidViewRollLeft), Method(dispidSetPanning, {0, 0})}));
}

TEST(ViewInput, FigureClicksWaitAndDoubleClicksActivate)
{
    FakeSkyglass sg;
    // Every hit test now reports a figure, which is what makes a plain press wait for the timer.
    sg.hit = true;
    SkyglassCalls calls(&sg);
    FakeWindow w;
    ViewInput input(w, calls);
    input.OnMouseMove(0, 40, 40);   // over a figure: the hand cursor
    EXPECT_EQ(input.CursorState(), 2);
    w.log.clear();
    input.OnLButtonDown(MK_LBUTTON, 40, 40);
    EXPECT_EQ(w.log.front(), "timer 1 200");
    EXPECT_TRUE(sg.Actions().empty()) << "the press waits 200 ms";
    input.OnLButtonDblClk(40, 40);
    input.OnTimer(1);   // a late tick of a stopped timer does not arrive; a live one pans
    // Actions() leaves hit tests out, so they are gathered from the raw call list.
    std::vector<FakeSkyglass::Call> hits;
    for (auto const &c : sg.calls)
        if (c.id == dispidInteractivityHit)
            hits.push_back(c);
    // The true third argument is what the double click adds.
    EXPECT_EQ(hits.back(), Method(dispidInteractivityHit, {40, 40, VARIANT_TRUE}));
    EXPECT_EQ(sg.Actions().back(), Method(dispidSetPanning, {0, 0}));   // the timer's press pans once
    // A delta of 0 zooms out; it takes a positive one to zoom in.
    input.OnMouseWheel(0);
    input.OnMouseWheel(120);
    auto a = sg.Actions();
    EXPECT_EQ(a[a.size() - 2], Method(dispidZoomOut));
    EXPECT_EQ(a.back(), Method(dispidZoomIn));
}

TEST(ViewInput, StepGate)
{
    // The gate counts in 100 ns units, 10000 to the millisecond.
    const std::uint64_t ms = 10000;
    StepGate gate(1000 * ms);
    EXPECT_FALSE(gate.IsStepAllowed(1100 * ms));   // within 250 ms of construction
    EXPECT_TRUE(gate.IsStepAllowed(1250 * ms));
    EXPECT_FALSE(gate.IsStepAllowed(1499 * ms));   // two clicks within 250 ms step once
    // Measured from the last allowed step at 1250, not from the refusal at 1499; otherwise
    // repeated early clicks would keep the gate shut.
    EXPECT_TRUE(gate.IsStepAllowed(1500 * ms));
    EXPECT_FALSE(gate.IsStepAllowed(10 * ms));     // a clock set back refuses rather than steps
}

TEST(ViewCommands, Table)
{
    const double T = VARIANT_TRUE;
    // Order matters in these lists: a running engine is stopped first, then the direction is set,
    // then the step or seek is sent, since that last put acts in the direction just set.
    struct Case { UINT id; bool run; std::vector<FakeSkyglass::Call> want; } cases[] = {
        {32779, false, {Method(dispidZoomOut)}},
        {32780, false, {Method(dispidZoomIn)}},
        {32783, true, {Put(dispidRun, 0)}},
        {32798, false, {Put(dispidPlayForward, T), Put(dispidRun, T)}},
        {32799, false, {Put(dispidPlayForward, 0), Put(dispidRun, T)}},
        {32793, false, {Put(dispidFrameNumber, 0)}},
        {32794, false, {Put(dispidFrameNumber, 29)}},
        {32797, true, {Put(dispidRun, 0), Put(dispidPlayForward, T), Put(dispidSingleStep, T)}},
        {32796, false, {Put(dispidPlayForward, 0), Put(dispidSingleStep, T)}},   // paused already: no Run put
        {32808, false, {Put(dispidPlayForward, 0), Put(dispidSeekMark, T)}},
        {32807, false, {Put(dispidPlayForward, T), Put(dispidSeekMark, T)}},
        {32811, true, {Put(dispidRun, 0), Put(dispidPlayForward, 0), Put(dispidSeekAudio, T)}},
        {32812, false, {Put(dispidPlayForward, T), Put(dispidSeekAudio, T)}},
    };
    for (auto const &c : cases) {
        FakeSkyglass sg;
        sg.values[dispidRun] = c.run;
        sg.values[dispidMaxFrameNumber] = 29;
        SkyglassCalls calls(&sg);
        StepGate gate(0);
        // The time is 1000 ms after the gate's start at 0, so the step commands pass.
        EXPECT_TRUE(RunViewCommand(c.id, calls, gate, 10000000));
        EXPECT_EQ(sg.Actions(), c.want) << c.id;
    }
    FakeSkyglass sg;
    SkyglassCalls calls(&sg), absent;
    StepGate gate(0);
    EXPECT_TRUE(RunViewCommand(32797, calls, gate, 3000000));
    // The result tells whether the id is a known command, not whether it acted. A refused step and
    // a missing engine both still return true; the unknown id 1 returns false.
    EXPECT_TRUE(RunViewCommand(32797, calls, gate, 4000000));   // 100 ms later: refused
    EXPECT_EQ(sg.Actions().size(), 2u);
    EXPECT_FALSE(RunViewCommand(1, calls, gate, 0));
    EXPECT_TRUE(RunViewCommand(32798, absent, gate, 0));
}

TEST(ViewCommands, ChecksAndOpening)
{
    SkyglassCalls absent;
    PlayChecks none = PlayCommandChecks(absent);
    // With no engine all three report checked, a state a real engine can't give through its Run
    // and PlayForward values.
    EXPECT_TRUE(none.stop && none.forward && none.reverse);
    FakeSkyglass sg;
    SkyglassCalls calls(&sg);
    sg.values[dispidRun] = 1;
    sg.values[dispidPlayForward] = 0;
    PlayChecks c = PlayCommandChecks(calls);
    EXPECT_FALSE(c.stop);
    EXPECT_FALSE(c.forward);
    EXPECT_TRUE(c.reverse);

    sg.calls.clear();
    sg.values[dispidMaxFrameNumber] = 29;
    // The result is the last frame number, which the caller can use as the slider's maximum.
    EXPECT_EQ(OpenFile(calls, "/m/a.vrix"), 29);
    auto a = sg.Actions();
    // Must stop the test on failure, because the lines below index into the list.
    ASSERT_EQ(a.size(), 8u);
    EXPECT_EQ(a[0], Put(dispidRun, 0));
    EXPECT_EQ(a[1].id, dispidFile);
    EXPECT_EQ(a[1].text, "/m/a.vrix");
    EXPECT_EQ(a[3], Put(dispidViewFOVGoal, 90));   // after the rate, before the direction goals
    EXPECT_EQ(a.back(), Put(dispidFrameNumber, 0));

    sg.calls.clear();
    // A nonzero frame tells the two slider cases below apart, and shows that opening a broadcast
    // leaves the frame number alone.
    sg.values[dispidFrameNumber] = 17;
    EXPECT_EQ(OpenBroadcast(calls, "QELTAKV:cam"), 0);
    a = sg.Actions();
    EXPECT_EQ(a[1].text, "QELTAKV:cam");
    EXPECT_EQ(a[2], Put(dispidRun, VARIANT_TRUE));
    // The second argument is the slider's maximum; 0 is what OpenBroadcast returned.
    EXPECT_EQ(SliderPosForNewFrame(calls, 0), 0);   // a broadcast keeps the slider at 0
    EXPECT_EQ(SliderPosForNewFrame(calls, 29), 17);
}

// --- Persisted properties -----------------------------------------------------------------------------
TEST(OrbscopeProps, DefaultsApplyNothing)
{
    OrbscopeProps p;
    // Loading with no property bag must leave the defaults in place, and ApplyOrder lists only
    // values that differ from them.
    p.Exchange(nullptr, true);
    auto puts = p.ApplyOrder();
    EXPECT_TRUE(puts.empty());
}

TEST(OrbscopeProps, ApplyOrderAndRoundTrip)
{
    CPropertyBag bag;
    // The variant is passed by value, but the copy shares the BSTR, so clearing it here frees the
    // string. After each call v holds a stale pointer and must be given a new value before it is
    // used again.
    auto write = [&](const char *name, VARIANT v) { bag.Write(name, &v); VariantClear(&v); };
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString("a.vrix");
    write("File", v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString("/data");
    write("CurrentDirectory", v);
    v.vt = VT_R8;
    v.dblVal = 7.5;
    write("FrameRate", v);        // the default: not sent
    v.vt = VT_BOOL;
    v.boolVal = VARIANT_FALSE;
    write("PlayForward", v);      // not the default: sent
    write("ShowStatusBar", v);
    v.vt = VT_R8;
    v.dblVal = 60;
    write("ViewFOVGoal", v);
    v.vt = VT_I4;
    v.lVal = 12;
    write("FrameNumber", v);

    OrbscopeProps p;
    p.Exchange(&bag, true);
    auto puts = p.ApplyOrder();
    std::vector<DISPID> order;
    for (auto const &e : puts)
        order.push_back(e.first);
    // The order is fixed by ApplyOrder, not by the bag: File was written first, yet the directory
    // is put before it. Seven values were written and six are sent, as FrameRate equals its
    // default.
    EXPECT_EQ(order, (std::vector<DISPID>{dispidCurrentDirectory, dispidFile, dispidViewFOVGoal, dispidFrameNumber,
                                           dispidPlayForward, dispidShowStatusBar}));
    EXPECT_STREQ(puts[0].second.bstrVal, "/data");
    ClearPuts(puts);

    // A put of a persisted property is what gets saved, not what was loaded.
    VARIANT rate;
    VariantInit(&rate);
    rate.vt = VT_I4;
    rate.lVal = 15;
    // The integer 15 is stored in the property's own type, which is why it is read back below
    // through dblVal.
    EXPECT_TRUE(p.Store(dispidFrameRate, rate));
    // A method id is not a persisted property, so it is refused.
    EXPECT_FALSE(p.Store(dispidZoomIn, rate));
    CPropertyBag saved;
    p.Exchange(&saved, false);
    VARIANT back;
    VariantInit(&back);
    ASSERT_EQ(saved.Read("FrameRate", &back, nullptr), S_OK);
    EXPECT_EQ(back.dblVal, 15.0);
    VariantClear(&back);
    ASSERT_EQ(saved.Read("File", &back, nullptr), S_OK);
    EXPECT_STREQ(back.bstrVal, "a.vrix");
    VariantClear(&back);
    // Saving writes the untouched defaults as well; only seven names were loaded.
    EXPECT_EQ(saved.Names().size(), 20u);

    // Without the engine a get answers the persisted value.
    VARIANT answer;
    // The variant goes in uninitialised, so Answer has to fill it without first clearing its old
    // content.
    ASSERT_TRUE(p.Answer(dispidPlayForward, &answer));
    EXPECT_EQ(answer.vt, VT_BOOL);
    EXPECT_EQ(answer.boolVal, VARIANT_FALSE);
    EXPECT_FALSE(p.Answer(dispidZoomIn, &answer));
}

TEST(OrbscopeProps, ForwardedFailureBecomesDispatchException)
{
    FakeSkyglass sg;
    SkyglassCalls calls(&sg);
    try {
        // Relies on this being the id the fake rejects; the failed HRESULT has to reach the
        // exception's m_scode unchanged.
        calls.GetBool(dispidIsCompassDataValid);
        FAIL() << "no exception";
    } catch (COleDispatchException const &e) {
        EXPECT_EQ(e.m_scode, DISP_E_MEMBERNOTFOUND);
    }
}
