// The spherical display control with its frame, bars and view, hosting a stand-in for the engine
// control that a temporary class file names; driven by synthetic Qt events off screen.
#include "controls/spherical/ObFrame.h"
#include "controls/spherical/OrbscopeCtrl.h"
#include "controls/spherical/OrbscopeIds.h"
#include "tests/controls/spherical/standin/StandIn.h"
#include "tests/platform/mfc/SyntheticInput.h"
#include "tests/support/QtLeakSuppressions.h"

#include <gtest/gtest.h>

#include <QtGui/QCursor>
#include <QtWidgets/QToolButton>

#include <dlfcn.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

const int g_env = setenv("QT_QPA_PLATFORM", "offscreen", 1);

// --- Variants and calls through IDispatch -------------------------------------------------------
VARIANT B(bool v)
{
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_BOOL;
    r.boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
    return r;
}
VARIANT I4(LONG v)
{
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_I4;
    r.lVal = v;
    return r;
}
VARIANT R8(double v)
{
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_R8;
    r.dblVal = v;
    return r;
}
VARIANT S(const char *v)
{
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_BSTR;
    r.bstrVal = SysAllocString(v);
    return r;
}

HRESULT Put(COleControl *c, DISPID id, VARIANT v, SCODE *scode = nullptr)
{
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS p{&v, &named, 1, 1};
    EXCEPINFO e{};
    HRESULT hr = c->GetIDispatch()->Invoke(id, GUID_NULL, 0, DISPATCH_PROPERTYPUT, &p, nullptr, &e, nullptr);
    if (scode)
        *scode = e.scode;
    SysFreeString(e.bstrSource);
    SysFreeString(e.bstrDescription);
    VariantClear(&v);
    return hr;
}

VARIANT Get(COleControl *c, DISPID id, HRESULT *hr = nullptr)
{
    DISPPARAMS p{nullptr, nullptr, 0, 0};
    VARIANT r;
    VariantInit(&r);
    EXCEPINFO e{};
    HRESULT h = c->GetIDispatch()->Invoke(id, GUID_NULL, 0, DISPATCH_PROPERTYGET, &p, &r, &e, nullptr);
    SysFreeString(e.bstrSource);
    SysFreeString(e.bstrDescription);
    if (hr)
        *hr = h;
    return r;
}

double Num(VARIANT v)
{
    double d = v.vt == VT_R8 ? v.dblVal : v.vt == VT_I4 ? v.lVal : v.vt == VT_I2 ? v.iVal
                                        : v.vt == VT_BOOL ? (v.boolVal ? 1 : 0) : -12345;
    VariantClear(&v);
    return d;
}
std::string Text(VARIANT v)
{
    std::string t = v.vt == VT_BSTR && v.bstrVal ? v.bstrVal : v.vt == VT_BSTR ? "" : "<not a text>";
    VariantClear(&v);
    return t;
}

HRESULT Method(COleControl *c, DISPID id, std::vector<VARIANT> args, VARIANT *result)
{
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS p{reversed.empty() ? nullptr : reversed.data(), nullptr, UINT(reversed.size()), 0};
    VariantInit(result);
    EXCEPINFO e{};
    HRESULT hr = c->GetIDispatch()->Invoke(id, GUID_NULL, 0, DISPATCH_METHOD, &p, result, &e, nullptr);
    SysFreeString(e.bstrSource);
    SysFreeString(e.bstrDescription);
    return hr;
}

// --- The stand-in and the class file -------------------------------------------------------------
std::string g_home;
void *g_standin = nullptr;
struct RemoveHome
{
    ~RemoveHome()
    {
        if (!g_home.empty())
            std::system(("rm -rf '" + g_home + "'").c_str());
    }
} g_removeHome;

StandInState &Engine()
{
    static StandInState *state = [] {
        g_standin = dlopen(QELTA_STANDIN_MODULE, RTLD_NOW | RTLD_LOCAL);
        auto get = reinterpret_cast<StandInState *(*)()>(dlsym(g_standin, "SkyglassStandInState"));
        return get ? get() : nullptr;
    }();
    return *state;
}

void WriteClassFile(bool withStandIn)
{
    if (g_home.empty()) {
        char pattern[] = "/tmp/qelta-orbscope-XXXXXX";
        g_home = mkdtemp(pattern);
        setenv("XDG_DATA_HOME", g_home.c_str(), 1);
        std::system(("mkdir -p '" + g_home + "/qelta'").c_str());
    }
    std::ofstream f(g_home + "/qelta/classes", std::ios::trunc);
    if (withStandIn)
        f << "class {4E7829CE-4EAF-4CB0-AD30-4F14FC439869} Qelta.SkyglassCtrl.1 " << QELTA_STANDIN_MODULE << "\n";
}

// The puts and methods the stand-in received, the reads left out.
struct Action
{
    WORD kind;
    DISPID id;
    double value;
    std::string text;
    bool operator==(Action const &o) const { return kind == o.kind && id == o.id && value == o.value && text == o.text; }
};
std::ostream &operator<<(std::ostream &o, Action const &a)
{
    return o << (a.kind == DISPATCH_METHOD ? "call " : "put ") << a.id << "=" << a.value << a.text;
}
Action P(DISPID id, double v) { return {DISPATCH_PROPERTYPUT, id, v, ""}; }
Action PT(DISPID id, const char *t) { return {DISPATCH_PROPERTYPUT, id, 0, t}; }
Action M(DISPID id, double first = 0) { return {DISPATCH_METHOD, id, first, ""}; }

std::vector<Action> Actions(std::size_t from = 0, bool withHits = false)
{
    std::vector<Action> out;
    auto const &calls = Engine().calls;
    for (std::size_t i = from; i < calls.size(); ++i) {
        auto const &c = calls[i];
        if (c.kind == DISPATCH_PROPERTYGET || c.id == 34 || (!withHits && c.id == 50))
            continue;
        out.push_back({c.kind, c.id, c.args.empty() ? 0 : c.args[0], c.text});
    }
    return out;
}
std::vector<double> PanningCalls(std::size_t from)
{
    std::vector<double> out;
    for (std::size_t i = from; i < Engine().calls.size(); ++i)
        if (Engine().calls[i].id == 41) {
            out.push_back(Engine().calls[i].args[0]);
            out.push_back(Engine().calls[i].args[1]);
        }
    return out;
}
std::vector<double> FrameSeeks(std::size_t from)
{
    std::vector<double> out;
    for (std::size_t i = from; i < Engine().calls.size(); ++i)
        if (Engine().calls[i].kind == DISPATCH_PROPERTYPUT && Engine().calls[i].id == 18)
            out.push_back(Engine().calls[i].args[0]);
    return out;
}

// A sink of the control's events.
class Events : public IDispatch
{
public:
    HRESULT QueryInterface(REFIID, void **out) override
    {
        *out = this;
        return S_OK;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT GetTypeInfoCount(UINT *) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo **) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR *, UINT, LCID, DISPID *) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS *p, VARIANT *, EXCEPINFO *, UINT *) override
    {
        std::string arg = p->cArgs && p->rgvarg[0].vt == VT_BSTR ? p->rgvarg[0].bstrVal
                          : p->cArgs                             ? std::to_string(p->rgvarg[0].lVal)
                                                                 : "";
        fired.push_back(std::to_string(id) + ":" + arg);
        return S_OK;
    }
    std::vector<std::string> fired;
};

std::uint64_t g_now = 0;
std::uint64_t TestClock() { return g_now; }

// One control over a host window, made from its class object as a host makes it.
class Orbscope : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(g_env, 0);
        AfxWinInit();
        WriteClassFile(true);
        ASSERT_NE(&Engine(), nullptr) << dlerror();
        Engine() = StandInState();
        m_oldBox = SetMessageBoxHandler([this](HWND, LPCSTR text, LPCSTR, UINT) {
            boxes.push_back(text);
            return IDOK;
        });
        CObView::s_clock = &TestClock;
        g_now = 1000000000ull;
        QCursor::setPos(3000, 3000);   // the pointer over no button (fly-by help stays quiet)
        ASSERT_TRUE(host.Create(nullptr, "host", WS_VISIBLE, RECT{0, 0, 900, 400}, nullptr, 1));
        control = static_cast<COrbscopeCtrl *>(COrbscopeCtrl::CreateObject());
    }
    void TearDown() override
    {
        if (control)
            control->GetIUnknown()->Release();
        host.DestroyWindow();
        SetMessageBoxHandler(m_oldBox);
        CObView::s_clock = nullptr;
    }
    void CreateWindow()
    {
        ASSERT_TRUE(control->CreateControlWindow(&host, RECT{0, 0, 900, 400}, 1));
        control->ShowWindow(1);
        AfxPumpMessages(20);
    }
    CObMainFrm *Frame() { return dynamic_cast<CObMainFrm *>(control->GetFrame()); }
    CObView *View() { return Frame() ? dynamic_cast<CObView *>(Frame()->GetActiveView()) : nullptr; }
    void Tick()
    {
        control->SendMessage(WM_TIMER, kIdleUpdateTimer, 0);
    }
    void Fire(DISPID id, LONG frame)
    {
        static const VARTYPE i4[] = {VT_I4, VT_EMPTY};
        Engine().control->FireEvent(id, i4, int(frame));
    }

    CWnd host;
    COrbscopeCtrl *control = nullptr;
    std::vector<std::string> boxes;
    MessageBoxHandler m_oldBox;
};

}  // namespace

// --- Persisted properties, apply order, answers without a view -------------------------------------
TEST_F(Orbscope, AnswersWithoutAView)
{
    struct Case { DISPID id; double want; } cases[] = {
        {2, 0}, {3, -1000}, {4, 1}, {5, 0}, {6, -1000}, {7, -1000}, {8, -1000}, {9, -1000}, {10, -1000},
        {11, -1000}, {12, 0}, {14, 0}, {15, 0}, {16, 1}, {17, 7.5}, {18, 0}, {19, 0}, {20, 0}, {21, 0},
        {26, 0}, {27, 0}, {28, 0}, {29, 0}, {44, 1}, {45, 1}, {52, 0}, {53, 1}, {54, 1}, {55, 0}, {56, 0},
        {57, 0},
    };
    for (auto const &c : cases)
        EXPECT_EQ(Num(Get(control, c.id)), c.want) << c.id;
    EXPECT_EQ(Text(Get(control, 0)), "");
    EXPECT_EQ(Text(Get(control, 1)), "");

    std::int16_t x = 77, y = 88;
    VARIANT px, py, r;
    VariantInit(&px);
    VariantInit(&py);
    px.vt = py.vt = VT_I2 | VT_BYREF;
    px.piVal = &x;
    py.piVal = &y;
    ASSERT_EQ(Method(control, 33, {R8(1), R8(2), px, py}, &r), S_OK);
    EXPECT_EQ(Num(r), 1);   // TRUE, outputs untouched
    EXPECT_EQ(x, 77);
    double h = 5, p = 6;
    VARIANT ph, pp;
    VariantInit(&ph);
    VariantInit(&pp);
    ph.vt = pp.vt = VT_R8 | VT_BYREF;
    ph.pdblVal = &h;
    pp.pdblVal = &p;
    ASSERT_EQ(Method(control, 34, {I4(1), I4(2), ph, pp}, &r), S_OK);
    EXPECT_EQ(Num(r), 0);
    ASSERT_EQ(Method(control, 35, {}, &r), S_OK);   // nothing to reach; marks modified
    EXPECT_TRUE(control->IsModified());
    EXPECT_EQ(Method(control, 42, {}, &r), DISP_E_MEMBERNOTFOUND);   // the view's own calls are absent
    EXPECT_EQ(Method(control, 48, {}, &r), DISP_E_MEMBERNOTFOUND);

    SCODE scode = 0;
    EXPECT_EQ(Put(control, 1, S("1.0"), &scode), DISP_E_EXCEPTION);
    EXPECT_EQ(scode, CTL_E_SETNOTSUPPORTED);
    ASSERT_EQ(Method(control, -552, {}, &r), S_OK);
    EXPECT_EQ(boxes, (std::vector<std::string>{"Display about box for the COrbscope Control here."}));

    // Names as the dispatch table gives them.
    const char *names[] = {"Compass Heading", "GuidedTourAvailable", "FrameNumber", "ShowStatusBar"};
    DISPID want[] = {3, 57, 18, 45};
    for (int i = 0; i < 4; ++i) {
        LPOLESTR name = const_cast<LPOLESTR>(names[i]);
        DISPID id = 0;
        EXPECT_EQ(control->GetIDsOfNames(&name, 1, &id), S_OK);
        EXPECT_EQ(id, want[i]);
    }
    EXPECT_EQ(Engine().created, 0);
}

TEST_F(Orbscope, StoredPropertiesApplyInOrderWhenTheWindowIsCreated)
{
    CPropertyBag bag;
    auto write = [&](const char *name, VARIANT v) {
        bag.Write(name, &v);
        VariantClear(&v);
    };
    write("CurrentDirectory", S("/movies"));
    write("File", S("a.vrix"));
    write("FrameRate", R8(7.5));
    write("PlayForward", B(true));
    write("ViewFOVGoal", R8(40));
    write("Run", B(true));
    write("FrameNumber", I4(12));
    write("GPSLatitudeOffset", R8(0.5));
    write("ShowStatusBar", B(false));
    ASSERT_EQ(control->LoadProperties(&bag), S_OK);

    // Before the window: the stored values answer, a put only stores.
    EXPECT_EQ(Num(Get(control, 19)), 1);
    ASSERT_EQ(Put(control, 24, R8(30)), S_OK);
    EXPECT_EQ(Engine().created, 0);

    Engine().values[14] = 1000;   // MaxFrameNumber of the opened file
    CreateWindow();
    ASSERT_EQ(Engine().created, 1);
    ASSERT_NE(View(), nullptr);
    std::vector<Action> want = {
        PT(31, "/movies"),
        // the file: stop, open, reset the view (rate and FOV goal before the direction), frame 0
        P(19, 0), PT(32, "a.vrix"), P(25, 500), P(21, 90), P(24, 0), P(23, 0), P(22, 0), P(18, 0),
        P(24, 30), P(21, 40), P(19, 1), P(18, 12), P(12, 0.5),
    };
    EXPECT_EQ(Actions(), want);
    EXPECT_FALSE(Frame()->m_wndStatusBar.IsVisible());
    EXPECT_TRUE(Frame()->m_wndControlBar.IsVisible());
    EXPECT_EQ(Frame()->m_wndControlBar.m_wndSlider.GetRangeMax(), 1000);
    EXPECT_EQ(Frame()->m_wndControlBar.m_wndSlider.GetTicFreq(), 100);
    EXPECT_EQ(AfxGetModuleMainWnd(OrbscopeModule()), Frame());

    // With the window, gets are the engine's; the goals answer what was put.
    Engine().values[19] = 0;
    EXPECT_EQ(Num(Get(control, 19)), 0);
    EXPECT_EQ(Num(Get(control, 24)), 30);
    EXPECT_EQ(Text(Get(control, 32)), "a.vrix");

    // What was put is what is saved (FrameRate 15 put after loading 7.5).
    ASSERT_EQ(Put(control, 17, R8(15)), S_OK);
    CPropertyBag saved;
    ASSERT_EQ(control->SaveProperties(&saved, TRUE), S_OK);
    VARIANT v;
    VariantInit(&v);
    ASSERT_EQ(saved.Read("FrameRate", &v, nullptr), S_OK);
    EXPECT_EQ(Num(v), 15);
    ASSERT_EQ(saved.Read("ViewAzimuthGoal", &v, nullptr), S_OK);
    EXPECT_EQ(Num(v), 30);
    ASSERT_EQ(saved.Read("ShowStatusBar", &v, nullptr), S_OK);
    EXPECT_EQ(Num(v), 0);
    EXPECT_FALSE(control->IsModified());
    EXPECT_EQ(control->GetBorderStyle(), 1);

    // A new control after this one goes takes the main-window role again.
    control->GetIUnknown()->Release();
    control = nullptr;
    EXPECT_EQ(AfxGetModuleMainWnd(OrbscopeModule()), nullptr);
    control = static_cast<COrbscopeCtrl *>(COrbscopeCtrl::CreateObject());
    CreateWindow();
    EXPECT_EQ(AfxGetModuleMainWnd(OrbscopeModule()), Frame());
}

TEST_F(Orbscope, DefaultsSendNothingButTheFirstStates)
{
    CreateWindow();
    EXPECT_EQ(Actions(), std::vector<Action>{});   // FrameRate 7.5, PlayForward TRUE and the rest not sent
    // The control's own 300 ms tick fills the panes.
    CQeltaStatusbar &status = Frame()->m_wndStatusBar;
    EXPECT_EQ(status.GetPaneText(2), "Az Status");
    EXPECT_TRUE(AfxPumpMessages(3000, [&] { return status.GetPaneText(2) == "Az  0"; }));
    EXPECT_EQ(status.GetPaneText(4), "Roll  0");
}

TEST_F(Orbscope, WithoutTheEngineTheViewFailsWithItsMessage)
{
    WriteClassFile(false);
    CreateWindow();
    WriteClassFile(true);
    EXPECT_EQ(boxes, (std::vector<std::string>{
                         "Failed to create display activex control, check to make sure the controls are registered."}));
    EXPECT_EQ(View(), nullptr);
    EXPECT_EQ(Num(Get(control, 3)), -1000);   // every member takes the path without a view
    EXPECT_EQ(Num(Get(control, 44)), 1);
}

// --- Forwarding and events ----------------------------------------------------------------------
TEST_F(Orbscope, ForwardsByDispidAndReFiresTheEngineEvents)
{
    CreateWindow();
    Engine().texts[1] = "9.1.5.426";
    EXPECT_EQ(Text(Get(control, 1)), "9.1.5.426");
    Engine().values[3] = 123.5;
    EXPECT_EQ(Num(Get(control, 3)), 123.5);
    double h = 0, p = 0;
    VARIANT ph, pp, r;
    VariantInit(&ph);
    VariantInit(&pp);
    ph.vt = pp.vt = VT_R8 | VT_BYREF;
    ph.pdblVal = &h;
    pp.pdblVal = &p;
    Engine().hp[{10, 20}] = {45, -12};
    ASSERT_EQ(Method(control, 34, {I4(10), I4(20), ph, pp}, &r), S_OK);
    EXPECT_EQ(Num(r), 1);
    EXPECT_EQ(h, 45);
    EXPECT_EQ(p, -12);

    // A member the engine refuses reaches the caller as an automation exception.
    Engine().failing.insert(12);
    EXPECT_EQ(Put(control, 12, R8(1)), DISP_E_EXCEPTION);
    Engine().failing.clear();

    Events sink;
    IConnectionPointContainer *container = nullptr;
    ASSERT_EQ(control->GetIUnknown()->QueryInterface(IID_IConnectionPointContainer,
                                                     reinterpret_cast<void **>(&container)),
              S_OK);
    IConnectionPoint *point = nullptr;
    ASSERT_EQ(container->FindConnectionPoint(DIID__DOrbscopeEvents, &point), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);
    Engine().values[18] = 7;
    Fire(46, 7);
    Fire(47, 0);
    static const VARTYPE bstr[] = {VT_BSTR, VT_EMPTY};
    Engine().control->FireEvent(51, bstr, "qeltaLogo:");
    EXPECT_EQ(sink.fired, (std::vector<std::string>{"46:7", "47:0", "51:qeltaLogo:"}));
    point->Unadvise(cookie);
    point->Release();
    container->Release();
}

// --- Bars and panes -------------------------------------------------------------------------------
TEST_F(Orbscope, BarsShowHideAndPanesFollowTheEngine)
{
    CreateWindow();
    CObMainFrm *frame = Frame();
    ASSERT_NE(frame, nullptr);

    // ShowControlBar hides both tool bars, ShowStatusBar the status bar; gets read the bars.
    ASSERT_EQ(Put(control, 44, B(false)), S_OK);
    EXPECT_FALSE(frame->m_wndMarkBar.IsVisible());
    EXPECT_FALSE(frame->m_wndControlBar.IsVisible());
    EXPECT_EQ(Num(Get(control, 44)), 0);
    ASSERT_EQ(Put(control, 44, B(true)), S_OK);
    EXPECT_TRUE(frame->m_wndMarkBar.IsVisible());
    ASSERT_EQ(Put(control, 45, B(false)), S_OK);
    EXPECT_EQ(Num(Get(control, 45)), 0);
    ASSERT_EQ(Put(control, 45, B(true)), S_OK);
    EXPECT_TRUE(frame->m_wndStatusBar.IsVisible());

    // The bars' buttons, in order, with the texts' tooltips.
    CQeltaToolbar &bar = frame->m_wndControlBar;
    EXPECT_EQ(bar.GetCount(), 13);
    EXPECT_EQ(bar.GetItemID(12), ID_SEPARATOR);
    EXPECT_EQ(bar.GetWindowText(), "Qelta Viewer Controls");
    QWidget *barWidget = synthetic::WidgetOf(bar);
    auto *zoomIn = barWidget->findChild<QToolButton *>("button:32780");
    ASSERT_NE(zoomIn, nullptr);
    EXPECT_EQ(zoomIn->toolTip().toStdString(), "Zoom in");
    EXPECT_EQ(frame->m_wndMarkBar.GetItemID(0), UINT(ID_MARK_PREVIOUS));
    EXPECT_EQ(frame->m_wndMarkBar.GetItemID(3), UINT(ID_AUDIO_NEXT));

    // The first tick: no GPS, the view angles; the play group from Run and PlayForward.
    CQeltaStatusbar &status = frame->m_wndStatusBar;
    Engine().values[29] = 12.4;
    Engine().values[28] = -3;
    Engine().values[27] = 0;
    Engine().values[19] = 1;
    Engine().values[16] = 1;
    Tick();
    EXPECT_EQ(status.GetPaneText(0), "Qelta Inc");
    EXPECT_EQ(status.GetPaneText(1), "No GPS Data");
    EXPECT_EQ(status.GetPaneTooltip(1), "No GPS Data");
    EXPECT_EQ(status.GetPaneText(2), "Az 12");
    EXPECT_EQ(status.GetPaneText(3), "El -3");
    EXPECT_EQ(status.GetPaneText(4), "Roll  0");
    EXPECT_TRUE(bar.GetButtonStyle(bar.CommandToIndex(ID_MOVIE_PLAY)) & TBBS_CHECKED);
    EXPECT_FALSE(bar.GetButtonStyle(bar.CommandToIndex(ID_MOVIE_STOP)) & TBBS_CHECKED);

    // Panes change only after the engine reports: the GPS pane on a new frame, the angles on a
    // view change.
    Engine().values[5] = 1;
    Engine().values[11] = 0.5;
    Engine().values[10] = -122.25;
    Engine().values[9] = 12;
    Engine().values[29] = 90;
    Tick();
    EXPECT_EQ(status.GetPaneText(1), "No GPS Data");
    EXPECT_EQ(status.GetPaneText(2), "Az 12");
    std::size_t reads = Engine().calls.size();
    Tick();
    EXPECT_EQ(Engine().calls.size() - reads, 2u * 3u);   // only the three play checks' reads
    Fire(46, 0);
    Fire(47, 0);
    Tick();
    EXPECT_EQ(status.GetPaneText(1), "00\xC2\xB0 30.000' N, 122\xC2\xB0 15.000' W");
    EXPECT_EQ(status.GetPaneTooltip(1), "Latitude: 00\xC2\xB0 30.000' N\nLongitude: 122\xC2\xB0 15.000' W\n"
                                         "Elevation: 12\nSpeed: 0\nCourse: 0\nMag. Variation: 0");
    EXPECT_EQ(status.GetPaneText(2), "Az 90");
    RECT pane;
    status.GetItemRect(1, &pane);
    EXPECT_EQ(pane.right - pane.left, status.GetTextWidth(status.GetPaneText(1)) + 6);   // width follows the text

    // Fly-by help: the prompt in the first pane while the pointer is over a button.
    QEvent enter(QEvent::Enter), leave(QEvent::Leave);
    QApplication::sendEvent(zoomIn, &enter);
    EXPECT_EQ(status.GetPaneText(0), "Zoom View in");
    QApplication::sendEvent(zoomIn, &leave);
    EXPECT_EQ(status.GetPaneText(0), "Qelta Inc");

    // A held zoom button zooms again at every tick.
    std::size_t from = Engine().calls.size();
    synthetic::Press(zoomIn, 3, 3);
    Tick();
    Tick();
    synthetic::Release(zoomIn, 3, 3);
    EXPECT_EQ(Actions(from), (std::vector<Action>{M(40), M(40), M(40)}));   // two ticks and the click
}

// --- The frame slider ---------------------------------------------------------------------------------
TEST_F(Orbscope, SliderTicksClicksAndADragWithOneSeekOutstanding)
{
    Engine().values[14] = 5;
    ASSERT_EQ(Put(control, 32, S("short.vrix")), S_OK);
    CreateWindow();
    CQeltaToolbar &bar = Frame()->m_wndControlBar;
    CQeltaFrameSlider &slider = bar.m_wndSlider;
    EXPECT_EQ(slider.GetTicFreq(), 0);   // fewer than 10 frames
    Engine().values[14] = 1000;
    ASSERT_EQ(Put(control, 32, S("long.vrix")), S_OK);
    EXPECT_EQ(slider.GetRangeMax(), 1000);
    EXPECT_EQ(slider.GetTicFreq(), 100);
    RECT r;
    slider.GetWindowRect(&r);
    RECT place;
    bar.GetItemRect(12, &place);
    EXPECT_EQ(r.right, 900 - 20);   // stretched to 20 pixels short of the bar's end
    EXPECT_EQ(r.left, place.left);

    QWidget *w = synthetic::WidgetOf(slider);
    RECT channel, thumb;
    slider.GetChannelRect(&channel);
    int y = int(r.bottom - r.top) / 2;

    // A click left of the thumb jumps to the frame under the pointer, not by a page.
    slider.SetPos(1000);
    Engine().values[19] = 0;
    std::size_t from = Engine().calls.size();
    int x = int(channel.left + (channel.right - channel.left) / 2);
    synthetic::Press(w, x, y);
    synthetic::Release(w, x, y);
    std::vector<double> seeks = FrameSeeks(from);
    ASSERT_EQ(seeks.size(), 1u);
    EXPECT_NEAR(seeks[0], 500, 10);
    EXPECT_EQ(seeks[0], slider.m_nClickPos);

    // A drag over the whole range while playing: one seek goes, the next only after the engine
    // reports a frame; the release seeks to the thumb and playback goes on.
    slider.SetPos(0);
    Engine().values[19] = 1;
    Engine().values[18] = 0;
    from = Engine().calls.size();
    slider.GetThumbRect(&thumb);
    int tx = int(thumb.left + thumb.right) / 2;
    synthetic::Press(w, tx, y);
    int reports = 0;
    for (int px = tx + 1; px <= int(channel.right); ++px) {
        synthetic::Move(w, px, y, true);
        if (px % 50 == 0) {   // now and then the engine paints the sought frame
            std::vector<double> s = FrameSeeks(from);
            Engine().values[18] = s.back();
            Fire(46, LONG(s.back()));
            ++reports;
            AfxPumpMessages(5);   // the posted track message seeks where the thumb is now
        }
    }
    seeks = FrameSeeks(from);
    EXPECT_EQ(int(seeks.size()), 1 + reports);
    for (std::size_t i = 1; i < seeks.size(); ++i)
        EXPECT_GT(seeks[i], seeks[i - 1]);
    std::size_t beforeRelease = Engine().calls.size();
    synthetic::Release(w, int(channel.right), y);
    EXPECT_EQ(FrameSeeks(beforeRelease), std::vector<double>{1000});
    std::vector<Action> after = Actions(beforeRelease);
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.back(), P(19, 1));   // playing again
    EXPECT_FALSE(bar.IsTracking());

    // A broadcast: the slider stays at 0 on every new frame.
    ASSERT_EQ(Put(control, 30, S("eth0:239.253.1.0:50100")), S_OK);
    EXPECT_EQ(View()->m_nMaxFrame, 0);
    Engine().values[18] = 77;
    Fire(46, 77);
    EXPECT_EQ(slider.GetPos(), 0);
}

// --- The view's input ---------------------------------------------------------------------------------
TEST_F(Orbscope, MousePansCentresRollsAndActivatesFigures)
{
    CreateWindow();
    CObView *view = View();
    ASSERT_NE(view, nullptr);
    QWidget *w = synthetic::WidgetOf(*view);
    RECT client;
    view->GetClientRect(&client);
    int cx = int(client.right) / 2, cy = int(client.bottom) / 2;

    // Empty sky: pans towards the pointer while held, stops on release. The stand-in's
    // directions are the window points themselves.
    std::size_t from = Engine().calls.size();
    synthetic::Press(w, cx + 30, cy - 20);
    EXPECT_EQ(GetCapture(), view);
    synthetic::Move(w, cx + 40, cy - 20, true);
    synthetic::Release(w, cx + 40, cy - 20);
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(PanningCalls(from), (std::vector<double>{30, -20, 40, -20, 0, 0}));

    // The seams: heading differences fold into [-180, 180], pitch into [-90, 90].
    Engine().hp[{std::int16_t(cx), std::int16_t(cy)}] = {170, 80};
    Engine().hp[{5, 5}] = {-170, -80};
    from = Engine().calls.size();
    synthetic::Press(w, 5, 5);
    synthetic::Release(w, 5, 5);
    EXPECT_EQ(PanningCalls(from), (std::vector<double>{20, 20, 0, 0}));
    Engine().hp.clear();

    // Shift centres the clicked direction at rate 1000, without capture.
    from = Engine().calls.size();
    synthetic::Press(w, 100, 60, Qt::ShiftModifier);
    EXPECT_EQ(GetCapture(), nullptr);
    synthetic::Release(w, 100, 60, Qt::ShiftModifier);
    EXPECT_EQ(Actions(from), (std::vector<Action>{P(25, 1000), P(24, 100), P(23, 60), M(41, 0)}));

    // Control and a drag to the right: one roll step per move.
    from = Engine().calls.size();
    synthetic::Press(w, 100, 60, Qt::ControlModifier);
    synthetic::Move(w, 110, 60, true, Qt::ControlModifier);
    synthetic::Move(w, 120, 60, true, Qt::ControlModifier);
    synthetic::Move(w, 115, 60, true, Qt::ControlModifier);
    synthetic::Release(w, 115, 60, Qt::ControlModifier);
    EXPECT_EQ(Actions(from), (std::vector<Action>{M(49), M(49), M(48), M(41, 0)}));

    // Over a figure: the hand cursor; a double click activates it and does not pan.
    Engine().figures.insert({200, 100});
    synthetic::Move(w, 200, 100, false);
    EXPECT_EQ(GetCursor(), LoadCursor(nullptr, IDC_HAND));
    EXPECT_EQ(view->CursorState(), 2);
    from = Engine().calls.size();
    synthetic::DoubleClick(w, 200, 100);
    AfxPumpMessages(300);
    std::vector<Action> hits = Actions(from, true);
    EXPECT_EQ(PanningCalls(from), (std::vector<double>{0, 0, 0, 0}));   // only the releases' stops
    bool activated = false;
    for (auto const &c : Engine().calls)
        activated = activated || (c.id == 50 && c.args.size() == 3 && c.args[2] == 1);
    EXPECT_TRUE(activated);

    // A single click on a figure pans only after 200 ms.
    from = Engine().calls.size();
    synthetic::Press(w, 200, 100);
    AfxPumpMessages(120);
    EXPECT_TRUE(PanningCalls(from).empty());
    ASSERT_TRUE(AfxPumpMessages(2000, [&] { return !PanningCalls(from).empty(); }));
    synthetic::Release(w, 200, 100);
    Engine().figures.clear();
    synthetic::Move(w, 10, 10, false);
    EXPECT_EQ(GetCursor(), LoadCursor(nullptr, IDC_ARROW));
}

TEST_F(Orbscope, KeysWheelAndTheStepRule)
{
    CreateWindow();
    CObView *view = View();
    ASSERT_NE(view, nullptr);
    QWidget *w = synthetic::WidgetOf(*view);
    struct Case { int key; Qt::KeyboardModifiers mods; std::vector<Action> want; } cases[] = {
        {Qt::Key_Left, Qt::NoModifier, {M(37)}},
        {Qt::Key_Left, Qt::ControlModifier, {M(48)}},
        {Qt::Key_Right, Qt::NoModifier, {M(38)}},
        {Qt::Key_Right, Qt::ControlModifier, {M(49)}},
        {Qt::Key_Up, Qt::NoModifier, {M(35)}},
        {Qt::Key_Down, Qt::NoModifier, {M(36)}},
        {Qt::Key_F, Qt::NoModifier, {}},
        {Qt::Key_F, Qt::AltModifier, {M(42)}},
        {Qt::Key_Plus, Qt::NoModifier, {M(40)}},
        {Qt::Key_Plus, Qt::KeypadModifier, {M(40)}},
        {Qt::Key_Minus, Qt::KeypadModifier, {M(39)}},
        {Qt::Key_Space, Qt::NoModifier, {P(25, 500), P(21, 90), P(24, 0), P(23, 0), P(22, 0)}},
    };
    for (auto const &c : cases) {
        std::size_t from = Engine().calls.size();
        synthetic::Key(w, c.key, c.mods);
        EXPECT_EQ(Actions(from), c.want) << c.key;
    }
    std::size_t from = Engine().calls.size();
    synthetic::Wheel(w, 10, 10, 120);
    synthetic::Wheel(w, 10, 10, -120);
    EXPECT_EQ(Actions(from), (std::vector<Action>{M(40), M(39)}));

    // Frame steps: none within 250 ms of the view's making or of the last step.
    CQeltaToolbar &bar = Frame()->m_wndControlBar;
    int forward = bar.CommandToIndex(ID_MOVIE_FORWARD);
    from = Engine().calls.size();
    bar.PressButton(forward);                // at the view's making: refused
    g_now += 2500000;
    bar.PressButton(forward);                // 250 ms on: steps
    g_now += 1000000;
    bar.PressButton(forward);                // 100 ms later: refused
    g_now += 2500000;
    bar.PressButton(bar.CommandToIndex(ID_MOVIE_BACK));
    EXPECT_EQ(Actions(from), (std::vector<Action>{P(16, 1), P(15, 1), P(16, 0), P(15, 1)}));
}

// --- The plug-in ---------------------------------------------------------------------------------------
TEST(OrbscopeModule, RegistersAndIsCreatedByItsClsid)
{
    ASSERT_EQ(g_env, 0);
    AfxWinInit();
    WriteClassFile(true);
    void *module = dlopen(QELTA_ORBSCOPE_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto reg = reinterpret_cast<DllRegisterServerFunc>(dlsym(module, "DllRegisterServer"));
    auto unreg = reinterpret_cast<DllRegisterServerFunc>(dlsym(module, "DllUnregisterServer"));
    ASSERT_NE(reg, nullptr);
    ASSERT_EQ(reg(), S_OK);
    ClassEntry entry;
    ASSERT_TRUE(FindClassEntry(CLSID_Orbscope, &entry));
    EXPECT_EQ(entry.progId, "Qelta.OrbscopeCtrl.1");
    EXPECT_TRUE(IsTypeLibRegistered(LIBID_OrbscopeLib, 1, 1));
    EXPECT_TRUE(FindClassEntry(CLSID_SkyglassHosted, &entry));   // the stand-in's line stays

    // Hosted by CLSID, with the engine control inside it.
    CWnd host, site;
    ASSERT_TRUE(host.Create(nullptr, "host", WS_VISIBLE, RECT{0, 0, 640, 400}, nullptr, 1));
    int before = Engine().created;
    ASSERT_TRUE(site.CreateControl(CLSID_Orbscope, "", WS_VISIBLE, RECT{0, 0, 640, 400}, &host, 123456));
    EXPECT_EQ(Engine().created, before + 1);
    IDispatch *d = nullptr;
    ASSERT_EQ(site.GetControlUnknown()->QueryInterface(IID_IDispatch, reinterpret_cast<void **>(&d)), S_OK);
    Engine().texts[1] = "9.1.5.426";
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT r;
    VariantInit(&r);
    ASSERT_EQ(d->Invoke(1, GUID_NULL, 0, DISPATCH_PROPERTYGET, &none, &r, nullptr, nullptr), S_OK);
    EXPECT_EQ(Text(r), "9.1.5.426");
    d->Release();
    site.DestroyWindow();
    host.DestroyWindow();

    ASSERT_EQ(unreg(), S_OK);
    EXPECT_FALSE(IsTypeLibRegistered(LIBID_OrbscopeLib, 1, 1));
    EXPECT_FALSE(FindClassEntry(CLSID_Orbscope, &entry));
}

// --- The status bar's pane flags ----------------------------------------------------------------------
namespace {
class CommandSink : public CWnd
{
public:
    BOOL OnCommand(WPARAM wParam, LPARAM) override
    {
        commands.push_back(wParam);
        return TRUE;
    }
    std::vector<WPARAM> commands;
};
}  // namespace

TEST(StatusBarACT, PaneTextsTooltipsClickCommandsAndCursors)
{
    ASSERT_EQ(g_env, 0);
    AfxWinInit();
    CommandSink parent;
    ASSERT_TRUE(parent.Create(nullptr, "parent", WS_VISIBLE, RECT{0, 0, 400, 40}, nullptr, 1));
    CStatusBarACT bar;
    ASSERT_TRUE(bar.Create(&parent, WS_CHILD | WS_VISIBLE | CBRS_BOTTOM, AFX_IDW_STATUS_BAR));
    static const STATUSBARACT_PANE panes[] = {
        {109, nullptr, SBACF_AUTOSIZE, nullptr},
        {108, "gps tip", SBACF_AUTOSIZE | SBACF_NOTIFY | SBACF_HANDCURSOR, nullptr},
        {106, nullptr, SBACF_NOTIFY | SBACF_SINGLECLICK | SBACF_RIGHTBUTTON, nullptr},
    };
    ASSERT_TRUE(bar.SetIndicators(panes, 3));
    bar.MoveWindow(0, 0, 400, 24);
    // A click kind and a button are added where none is given.
    EXPECT_EQ(bar.GetPaneFlags(1), SBACF_AUTOSIZE | SBACF_NOTIFY | SBACF_HANDCURSOR | SBACF_DOUBLECLICK |
                                       SBACF_LEFTBUTTON);
    EXPECT_EQ(bar.GetPaneFlags(2), SBACF_NOTIFY | SBACF_SINGLECLICK | SBACF_RIGHTBUTTON);
    EXPECT_EQ(bar.GetPaneTooltip(1), "gps tip");

    // The text after the line feed is the tooltip; the width follows the text before it.
    ASSERT_TRUE(bar.SetPaneText(1, "pos\nline one\nline two"));
    EXPECT_EQ(bar.GetPaneText(1), "pos");
    EXPECT_EQ(bar.GetPaneTooltip(1), "line one\nline two");
    UINT id, style;
    int width;
    bar.GetPaneInfo(1, id, style, width);
    EXPECT_EQ(width, bar.GetTextWidth("pos"));
    ASSERT_TRUE(bar.SetPaneText(1, "no tip\n"));
    EXPECT_EQ(bar.GetPaneTooltip(1), "");   // an empty tip removes the tool
    ASSERT_TRUE(bar.SetPaneText(1, "pos\nback"));
    EXPECT_FALSE(bar.SetPaneText(3, "outside"));
    RECT r1, r2;
    bar.GetItemRect(1, &r1);
    bar.GetItemRect(2, &r2);
    std::string tip;
    EXPECT_TRUE(bar.ToolTip().TextAt(&bar, int(r1.left) + 2, int(r1.top) + 2, &tip));
    EXPECT_EQ(tip, "back");

    // Clicks of the kind and button a pane asks for become the parent's commands.
    QWidget *w = synthetic::WidgetOf(bar);
    int x1 = int(r1.left + r1.right) / 2, x2 = int(r2.left + r2.right) / 2, y = int(r1.top + r1.bottom) / 2;
    synthetic::Press(w, x1, y);
    synthetic::Release(w, x1, y);
    EXPECT_TRUE(parent.commands.empty());   // a single click on a double-click pane
    synthetic::DoubleClick(w, x1, y);
    synthetic::Mouse(w, QEvent::MouseButtonPress, x2, y, Qt::RightButton, Qt::RightButton);
    synthetic::Mouse(w, QEvent::MouseButtonRelease, x2, y, Qt::RightButton, Qt::NoButton);
    synthetic::Press(w, x2, y);   // the left button: not asked for
    synthetic::Release(w, x2, y);
    EXPECT_EQ(parent.commands, (std::vector<WPARAM>{MAKEWPARAM(108, WM_LBUTTONDBLCLK), MAKEWPARAM(106, WM_RBUTTONDOWN)}));
    EXPECT_GT(bar.ToolTip().RelayedCount(), 0u);

    // The hand over the pane that asks for it.
    SetCursor(LoadCursor(nullptr, IDC_ARROW));
    synthetic::Move(w, x1, y, false);
    EXPECT_EQ(GetCursor(), LoadCursor(nullptr, IDC_HAND));
    parent.DestroyWindow();
}
