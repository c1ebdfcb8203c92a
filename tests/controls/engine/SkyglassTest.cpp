/*
 * Tests the Skyglass control from its host's side: its type library and dispatch table, its
 * properties and methods through IDispatch, its events, its sound and its registration as a
 * plug-in. Most control tests share a fixture that serves the class in process, creates the
 * control by CLSID in a site window and connects an event sink. Puts go through Invoke on the
 * test's thread; the engine answers on threads of its own, so results are waited for, and events
 * reach the sink when messages are pumped. Renderer factory, message box handler and environment
 * are process-wide and are set before a control is created. The sound and module tests build their
 * own surroundings because they need another audio sink or the real module.
 */
#include "controls/engine/SkyglassCtrl.h"
#include "controls/engine/SkyglassIds.h"
#include "controls/engine/VrixReindex.h"
#include "display/render/headless/HeadlessDisplayRenderer.h"
#include "platform/mfc/ShlObj.h"
#include "tests/display/DisplayTestSupport.h"
#include "tests/display/RecordingWriter.h"

#include "tests/support/QtLeakSuppressions.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <cmath>
#include <cstring>
#include <dlfcn.h>
#include <cstdio>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

using displaytest::ScratchPath;
using displaytest::WaitUntil;

namespace {

// No picture here: Qt's off-screen windows and the headless renderer; no sound server.
const int g_env = setenv("QT_QPA_PLATFORM", "offscreen", 1) + setenv("QELTA_AUDIO_SINK", "null", 0);

typedef std::vector<std::uint8_t> Bytes;

// Reads the file as raw bytes. A file that cannot be opened gives an empty vector, so callers
// check the size.
Bytes ReadFile(std::string const &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// --- Automation from the host's side ---------------------------------------------------------------
VARIANT Var(double d)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = d;
    return v;
}

VARIANT VarBool(bool b)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BOOL;
    v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

// Takes over the value: VariantClear frees what it holds, such as the string from PutText, so the
// caller must not use or clear it afterwards. Automation wants the new value of a property put
// named DISPID_PROPERTYPUT, hence the one named argument. Without an EXCEPINFO the control is
// handed null.
HRESULT Put(IDispatch *d, DISPID id, VARIANT v, EXCEPINFO *e = nullptr)
{
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS p{&v, &named, 1, 1};
    HRESULT hr = d->Invoke(id, GUID_NULL, 0, DISPATCH_PROPERTYPUT, &p, nullptr, e, nullptr);
    VariantClear(&v);
    return hr;
}

HRESULT PutText(IDispatch *d, DISPID id, std::string const &text)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    // The string belongs to the VARIANT from here on and is freed inside Put.
    v.bstrVal = SysAllocString(text.c_str());
    return Put(d, id, v);
}

// The value as text (numbers in %.6g), or the error code.
std::string Get(IDispatch *d, DISPID id)
{
    // Numbers are formatted here with six significant digits, so 7.5 reads "7.5" and 90.0 reads
    // "90". Other types go through VariantChangeType, which makes a BOOL "True" or "False". A
    // failed get returns "error " and the HRESULT in decimal.
    VARIANT r;
    VariantInit(&r);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    HRESULT hr = d->Invoke(id, GUID_NULL, 0, DISPATCH_PROPERTYGET, &none, &r, nullptr, nullptr);
    if (FAILED(hr))
        return "error " + std::to_string(hr);
    VARIANT t;
    VariantInit(&t);
    if (r.vt == VT_R8) {
        char b[64];
        std::snprintf(b, sizeof b, "%.6g", r.dblVal);
        VariantClear(&r);
        return b;
    }
    VariantChangeType(&t, &r, 0, VT_BSTR);
    std::string s = t.bstrVal ? t.bstrVal : "";
    VariantClear(&r);
    VariantClear(&t);
    return s;
}

// Works on the six-digit text of Get, which is precise enough for the 0.01 and 0.5 tolerances used
// here. An error text turns into 0, so it suits members known to be readable.
double GetNumber(IDispatch *d, DISPID id) { return std::atof(Get(d, id).c_str()); }

// The event sink: what arrived, and whether all of it arrived on the user-interface thread.
class Sink : public IDispatch
{
public:
    HRESULT QueryInterface(REFIID iid, void **out) override
    {
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == DIID__DSkyglassEvents) {
            *out = static_cast<IDispatch *>(this);
            // A pointer handed out by QueryInterface carries a reference of its own, which the
            // receiver releases.
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    // Only counts and never deletes: the sink is a member of the fixture and lives exactly as long
    // as it does.
    ULONG Release() override { return --refs; }
    HRESULT GetTypeInfoCount(UINT *) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo **) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR *, UINT, LCID, DISPID *) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS *p, VARIANT *, EXCEPINFO *, UINT *) override
    {
        // Once set, the flag stays set, so a single event on a wrong thread is still seen at the
        // end of a test.
        if (!AfxIsUIThread())
            offThread = true;
        // The argument's count and type are checked before it is read. The push copies the text,
        // because the VARIANT belongs to the caller and may be freed after the call.
        if (id == dispidOnNewFile && p->cArgs == 1 && p->rgvarg[0].vt == VT_BSTR)
            files.push_back(p->rgvarg[0].bstrVal);
        else if (id == dispidOnNewFrame)
            ++frames;
        else if (id == dispidOnViewChanged)
            ++views;
        return S_OK;
    }
    ULONG refs = 1;
    bool offThread = false;
    std::vector<std::string> files;
    int frames = 0;
    int views = 0;
};

struct Box
{
    std::string text;
    std::string caption;
};

// The control in a test host: a top-level window with Skyglass as its child control 204, made
// by its CLSID through the class served in process.
class SkyglassHost : public ::testing::Test
{
protected:
    // The order matters: the renderer factory and the box handler are in place before the control
    // exists, since creating it can already use both. Then the class is registered, host and site
    // are made, and the sink is connected last. An ASSERT that fails ends SetUp early; TearDown
    // still runs.
    void SetUp() override
    {
        ASSERT_EQ(g_env, 0);
        AfxWinInit();
        // Keeps the newest renderer in the fixture as well as handing it to the control. The
        // lambda captures this, so TearDown takes it out again.
        CSkyglassCtrl::SetRendererFactory([this](HWND) {
            renderer = boost::make_shared<local::HeadlessDisplayRenderer>();
            return renderer;
        });
        m_oldBox = SetMessageBoxHandler([this](HWND, LPCSTR text, LPCSTR caption, UINT type) {
            boxes.push_back({text, caption});
            if (!answers.empty()) {
                int a = answers.front();
                answers.pop_front();
                return a;
            }
            // With no answer scripted, a question with OK and Cancel is declined and a plain
            // notice is acknowledged. A repair offer therefore never starts a scan by itself here.
            return (type & MB_TYPEMASK) == MB_OKCANCEL ? IDCANCEL : IDOK;
        });
        IUnknown *classObject = nullptr;
        ASSERT_EQ(m_factory.GetClassObject(CLSID_Skyglass, IID_IClassFactory, reinterpret_cast<void **>(&classObject)),
                  S_OK);
        ASSERT_EQ(CoRegisterClassObject(CLSID_Skyglass, classObject, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                        &m_cookie),
                  S_OK);
        // The registration holds its own reference until the class is revoked, so the one from
        // GetClassObject can go.
        classObject->Release();
        ASSERT_TRUE(host.Create(nullptr, "host", WS_VISIBLE, RECT{0, 0, 320, 240}, nullptr, 1));
        ASSERT_TRUE(site.CreateControl(CLSID_Skyglass, "", WS_CHILD | WS_VISIBLE, RECT{0, 0, 320, 240}, &host, 204));
        ASSERT_EQ(site.GetControlUnknown()->QueryInterface(IID_IDispatch, reinterpret_cast<void **>(&dispatch)), S_OK);
        COleControl *c = nullptr;
        // The private interface id yields the C++ object behind the control, which lets tests call
        // members that are not on IDispatch.
        ASSERT_EQ(site.GetControlUnknown()->QueryInterface(IID_IAfxOleControl, reinterpret_cast<void **>(&c)), S_OK);
        control = static_cast<CSkyglassCtrl *>(c);
        // Gives back the reference just taken. The raw pointer stays usable because the site and
        // dispatch still hold the control; a test that destroys the site needs its own reference.
        control->GetIUnknown()->Release();
        control->SetPaintPeriod(5);
        IConnectionPointContainer *container = nullptr;
        ASSERT_EQ(dispatch->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void **>(&container)), S_OK);
        ASSERT_EQ(container->FindConnectionPoint(DIID__DSkyglassEvents, &m_point), S_OK);
        container->Release();
        ASSERT_EQ(m_point->Advise(&sink, &m_sinkCookie), S_OK);
    }
    // Undoes SetUp from the inside out: the sink is disconnected and the references dropped before
    // the windows go, and the class is revoked once its control's site is destroyed. The null
    // checks cover a SetUp that stopped half way. The handler and the factory capture this and
    // must be gone before the fixture is.
    void TearDown() override
    {
        if (m_point) {
            m_point->Unadvise(m_sinkCookie);
            m_point->Release();
        }
        if (dispatch)
            dispatch->Release();
        site.DestroyWindow();
        host.DestroyWindow();
        CoRevokeClassObject(m_cookie);
        SetMessageBoxHandler(m_oldBox);
        CSkyglassCtrl::SetRendererFactory(nullptr);
        for (auto const &p : m_files)
            std::remove(p.c_str());
    }
    std::string Recording(std::string const &name, displaytest::RecordingSpec const &spec = {})
    {
        std::string path = ScratchPath(name);
        // Noted before the write, so TearDown also removes what a failed write leaves behind.
        m_files.push_back(path);
        EXPECT_TRUE(displaytest::WriteRecording(path, spec));
        return path;
    }
    // Saving with TRUE as the second argument resets the control's modified flag, as a host's save
    // would. The bag is thrown away; only the flag matters, so that the next put can be seen to
    // set it or not.
    void ClearModified()
    {
        CPropertyBag bag;
        control->SaveProperties(&bag, TRUE);
    }

    CWnd host;
    CWnd site;
    IDispatch *dispatch = nullptr;
    CSkyglassCtrl *control = nullptr;
    boost::shared_ptr<local::HeadlessDisplayRenderer> renderer;
    Sink sink;
    std::vector<Box> boxes;
    std::deque<int> answers;

private:
    COleObjectFactory m_factory{CLSID_Skyglass, kSkyglassProgId, &CSkyglassCtrl::CreateObject};
    DWORD m_cookie = 0;
    DWORD m_sinkCookie = 0;
    IConnectionPoint *m_point = nullptr;
    MessageBoxHandler m_oldBox;
    std::vector<std::string> m_files;
};

}  // namespace

// --- The member tables against the published interface ------------------------------------------------
namespace {

// One row per member, with both of its names: the type library's identifier and the text of the
// control's own dispatch table. They differ often, as FrameNumber and "Frame Number" do. The table
// tests compare the library with these rows, and the look-up and read-only tests walk the same
// rows on a live control.
struct MemberRow
{
    DISPID id;
    const char *libName;     // null: not in the type library
    const char *tableName;   // the dispatch table's name
    VARTYPE type;            // property type or method result
    bool readOnly;           // for properties: a put is refused
    bool method;
};

// The published interface of the control, member by member.
const MemberRow kMembers[] = {
    {0, "RenderType", "Render Type", VT_BSTR, true, false},
    {1, "Version", "Version", VT_BSTR, true, false},
    {3, "CompassHeading", "Compass Heading", VT_R8, true, false},
    {4, "ShowCompass", "Show Compass", VT_BOOL, false, false},
    {5, "IsGPSDataValid", "IsGPSDataValid", VT_BOOL, true, false},
    {6, "GPSMagVariation", "GPS Magnetic Variation", VT_R8, true, false},
    {7, "GPSTravelCourse", "GPS Travel Course", VT_R8, true, false},
    {8, "GPSTavelSpeed", "GPS Tavel Speed", VT_R8, true, false},
    {9, "GPSElevation", "GPS Elevation", VT_R8, true, false},
    {10, "GPSLongitude", "GPS Longitude", VT_R8, true, false},
    {11, "GPSLatitude", "GPS Latitude", VT_R8, true, false},
    {12, "GPSLatitudeOffset", "GPS Latitude Offset", VT_R8, false, false},
    {13, "GPSLongitudeOffset", "GPS Longitude Offset", VT_R8, false, false},
    {14, "MaxFrameNumber", "Max Frame Number", VT_I4, true, false},
    {15, "SingleStep", "Single Step", VT_BOOL, false, false},
    {16, "PlayForward", "Play forward(true) or reverse(false)", VT_BOOL, false, false},
    {17, "FrameRate", "Frame Rate", VT_R8, false, false},
    {18, "FrameNumber", "Frame Number", VT_I4, false, false},
    {19, "Run", "Set Running state, true playing, false not playing", VT_BOOL, false, false},
    {20, "DateTime", "Date Time", VT_R8, true, false},
    {21, "ViewFOVGoal", "View FOV Goal", VT_R8, false, false},
    {22, "ViewBankGoal", "View Bank Goal", VT_R8, false, false},
    {23, "ViewElevationGoal", "View Elevation Goal", VT_R8, false, false},
    {24, "ViewAzimuthGoal", "View Azimuth Goal", VT_R8, false, false},
    {25, "ViewDirectionGoalRate", "View Direction Goal Rate", VT_R8, false, false},
    {26, "ViewFOV", "View FOV", VT_R8, true, false},
    {27, "ViewBank", "View Bank", VT_R8, true, false},
    {28, "ViewElevation", "View Elevation", VT_R8, true, false},
    {29, "ViewAzimuth", "View Azimuth", VT_R8, true, false},
    {30, "BroadcastChannel", "Broadcast Channel", VT_BSTR, false, false},
    {31, "CurrentDirectory", "Current Directory", VT_BSTR, false, false},
    {32, "File", "File", VT_BSTR, false, false},
    {52, "SeekMark", "Seek Next Mark", VT_BOOL, false, false},
    {53, nullptr, "AutoActivateEnable", VT_BOOL, false, false},
    {54, nullptr, "InteractivityVisibility", VT_BOOL, false, false},
    {55, nullptr, "Seek Next Audio", VT_BOOL, false, false},
    {56, nullptr, "GuidedTour", VT_BOOL, false, false},
    {57, "IsGuidedTourAvailable", "GuidedTourAvailable", VT_BOOL, true, false},
    {33, "HPtoXY", "HPtoXY", VT_BOOL, false, true},
    {34, "XYtoHP", "XYtoHP", VT_BOOL, false, true},
    {35, "ViewUp", "ViewUp", VT_EMPTY, false, true},
    {36, "ViewDown", "ViewDown", VT_EMPTY, false, true},
    {37, "ViewLeft", "ViewLeft", VT_EMPTY, false, true},
    {38, "ViewRight", "ViewRight", VT_EMPTY, false, true},
    {39, "ZoomOut", "ZoomOut", VT_EMPTY, false, true},
    {40, "ZoomIn", "ZoomIn", VT_EMPTY, false, true},
    {41, "SetPanning", "SetPanning", VT_EMPTY, false, true},
    {42, "ToggleDebugOverlay", "ToggleDebugOverlay", VT_EMPTY, false, true},
    {43, "SaveCurrentView", "SaveCurrentView", VT_I4, false, true},   // the library's I4; a BOOL by Invoke
    {48, "ViewRollLeft", "ViewRollLeft", VT_EMPTY, false, true},
    {49, "ViewRollRight", "ViewRollRight", VT_EMPTY, false, true},
    {50, "InteractivityHit", "InteractivityHit", VT_BOOL, false, true},
};

}  // namespace

TEST(SkyglassTables, TypeLibraryAndDispatchTableAgreeWithTheInterface)
{
    TypeLibrary const &lib = SkyglassTypeLibrary();
    EXPECT_STREQ(lib.name, "SkyglassLib");
    EXPECT_EQ(GuidToString(lib.libid), "{3E8D7685-ED12-434C-8780-B2B567B08CDE}");
    EXPECT_EQ(lib.major, 1);
    EXPECT_EQ(lib.minor, 0);
    EXPECT_EQ(lib.lcid, 1033u);
    EXPECT_EQ(GuidToString(lib.dispatch.iid), "{F2A20A4C-03E2-40FE-9C88-4F66C0D6BBEF}");
    EXPECT_EQ(GuidToString(lib.events.iid), "{CE0EF0CD-CCD7-4DB0-A9B0-658407493098}");
    EXPECT_EQ(GuidToString(lib.clsid), "{4E7829CE-4EAF-4CB0-AD30-4F14FC439869}");
    EXPECT_STREQ(lib.dispatch.name, "_DSkyglass");
    EXPECT_STREQ(lib.events.name, "_DSkyglassEvents");
    std::size_t inLibrary = 0;
    for (MemberRow const &m : kMembers) {
        SCOPED_TRACE(m.tableName);
        TypeLibMember const *t = lib.dispatch.Find(m.id);
        // A row without a library name is a member that works through Invoke but is left out of
        // the library; finding it there is the error.
        if (!m.libName) {
            EXPECT_EQ(t, nullptr);
            continue;
        }
        ++inLibrary;
        ASSERT_NE(t, nullptr);
        EXPECT_STREQ(t->name, m.libName);
        EXPECT_EQ(t->type, m.type);
        EXPECT_EQ(t->kind == TypeLibMember::eMethod, m.method);
        EXPECT_NE(t->help, nullptr);
    }
    // The loop shows that each published row is in the library; equal counts show that the library
    // holds nothing beyond them.
    EXPECT_EQ(lib.dispatch.members.size(), inLibrary);
    EXPECT_TRUE(lib.dispatch.Find(0)->hidden);
    EXPECT_TRUE(lib.dispatch.Find(57)->readOnly);
    EXPECT_EQ(lib.dispatch.Find(2), nullptr);
    // The library's own name look-up.
    ASSERT_NE(lib.dispatch.Find("FrameNumber"), nullptr);
    // The library finds names whatever their case, but by its own identifiers: the dispatch
    // table's spelling with a space is unknown to it.
    EXPECT_EQ(lib.dispatch.Find("framenumber")->id, 18);
    EXPECT_EQ(lib.dispatch.Find("Frame Number"), nullptr);
    EXPECT_STREQ(lib.dispatch.Find(43)->help,
                 "saves a snap shot of the current view to the given file (file should be fully qualified path).");
    ASSERT_EQ(lib.events.members.size(), 3u);
    EXPECT_STREQ(lib.events.Find(51)->name, "OnNewFile");
    EXPECT_EQ(lib.events.Find(51)->params.at(0).type, VT_BSTR);
    EXPECT_EQ(lib.events.Find(46)->params.at(0).type, VT_I4);
}

TEST(SkyglassTables, SourceNames)
{
    struct Case
    {
        const char *file, *directory, *name;
    };
    const Case cases[] = {
        {"qeltaLogo:", "", "logo://"},
        {"qeltaLogo:", "C:\\movies", "logo://"},
        {"QeltaLogo:", "", "file://QeltaLogo:"},   // only the exact text is the logo
        {"a.vrix", "C:\\movies", "file://C:/movies/a.vrix"},
        {"a.vrix", "C:\\movies\\", "file://C:/movies/a.vrix"},
        {"a.vrix", "/data/movies/", "file:///data/movies/a.vrix"},
        {"a.vrix", "/data/movies", "file:///data/movies/a.vrix"},
        {"a.vrix", "", "file://a.vrix"},
        {"sub\\a.vrix", "/data", "file:///data/sub/a.vrix"},
        // An absolute File is opened as it is, not appended to the directory.
        {"/data/a.vrix", "/movies", "file:///data/a.vrix"},
        {"C:\\data\\a.vrix", "/movies", "file://C:/data/a.vrix"},
    };
    for (Case const &c : cases)
        EXPECT_EQ(SkyglassSourceName(c.file, c.directory), c.name) << c.file << " in " << c.directory;
}

TEST(SkyglassTables, MarkSeekTargets)
{
    struct Case
    {
        std::vector<std::uint32_t> times;
        std::uint32_t now;
        bool forward;
        std::uint32_t target;
    };
    const std::vector<std::uint32_t> marks = {100, 400, 700};
    // Forward takes the first mark after now and stays when there is none. Backward skips the
    // latest mark at or before now and takes the one before it: at 500 that mark is 400, so the
    // target is 100; at 900 it is 700, so the target is 400. At 300 only 100 lies behind, so the
    // time stays. Without marks, now comes back unchanged.
    const Case cases[] = {
        {marks, 500, false, 100}, {marks, 500, true, 700},  {marks, 700, true, 700},  // on the last: stays
        {marks, 400, true, 700},  {marks, 0, true, 100},    {marks, 900, true, 900},
        {marks, 900, false, 400}, {marks, 700, false, 400}, {marks, 400, false, 100},
        {marks, 300, false, 300},   // before the second mark there is no earlier one
        {marks, 100, false, 100},   {{250}, 100, false, 100}, {{250}, 100, true, 250},
        {{}, 42, true, 42},
    };
    for (Case const &c : cases)
        EXPECT_EQ(SkyglassSeekTarget(c.times, c.now, c.forward), c.target)
            << "now " << c.now << (c.forward ? " forward" : " backward");
}

// --- The control through Invoke ----------------------------------------------------------------------
TEST_F(SkyglassHost, LookUpsByTableName)
{
    for (MemberRow const &m : kMembers) {
        // The names array wants pointers to writable characters, so the constant from the table is
        // copied first.
        std::string name = m.tableName;
        LPOLESTR names[] = {&name[0]};
        DISPID id = -1;
        EXPECT_EQ(dispatch->GetIDsOfNames(GUID_NULL, names, 1, 0, &id), S_OK) << m.tableName;
        EXPECT_EQ(id, m.id) << m.tableName;
    }
    char frameNumber[] = "FrameNumber";
    LPOLESTR names[] = {frameNumber};
    DISPID id = 0;
    // "FrameNumber" is the library's name for id 18. The control itself looks names up in its
    // dispatch table, which spells it with a space.
    EXPECT_EQ(dispatch->GetIDsOfNames(GUID_NULL, names, 1, 0, &id), DISP_E_UNKNOWNNAME);
    // From here on, the values of a control that has had no put yet.
    EXPECT_EQ(Get(dispatch, dispidVersion), "9.1.5.426");
    EXPECT_EQ(Get(dispatch, dispidFrameRate), "7.5");
    EXPECT_EQ(Get(dispatch, dispidViewFOVGoal), "90");
    EXPECT_EQ(Get(dispatch, dispidPlayForward), "True");
    EXPECT_EQ(Get(dispatch, dispidShowCompass), "False");
    EXPECT_EQ(Get(dispatch, dispidIsCompassDataValid), "False");
}

TEST_F(SkyglassHost, ReadOnlyMembersRefusePutsAndChangeNothing)
{
    for (MemberRow const &m : kMembers) {
        if (!m.readOnly)
            continue;
        SCOPED_TRACE(m.tableName);
        ClearModified();
        std::string before = Get(dispatch, m.id);
        EXCEPINFO e{};
        // This put passes no EXCEPINFO, so the refusal has to work with a null one, and e keeps
        // the zeros it started with. The next put passes e and gets the reason.
        EXPECT_EQ(Put(dispatch, m.id, Var(5)), DISP_E_EXCEPTION);
        EXPECT_EQ(e.scode, 0);
        EXPECT_EQ(Put(dispatch, m.id, Var(5), &e), DISP_E_EXCEPTION);
        EXPECT_EQ(e.scode, CTL_E_SETNOTSUPPORTED);
        // The strings in an EXCEPINFO belong to the caller, who frees them.
        SysFreeString(e.bstrSource);
        SysFreeString(e.bstrDescription);
        if (m.id != dispidDateTime) {   // the clock runs on
            EXPECT_EQ(Get(dispatch, m.id), before);
        }
        EXPECT_FALSE(control->IsModified());
    }
    // Two different refusals: id 2 has no entry in the type library, yet the control refuses it as
    // it does a read-only member, while 99 is unknown to it.
    EXPECT_EQ(Put(dispatch, 2, Var(1)), DISP_E_EXCEPTION);
    EXPECT_EQ(Put(dispatch, 99, Var(1)), DISP_E_MEMBERNOTFOUND);
}

TEST_F(SkyglassHost, StepAndSeekMembersActOnEveryPut)
{
    std::string path = Recording("steps.vrix");
    ASSERT_EQ(PutText(dispatch, dispidFile, path), S_OK);
    ASSERT_TRUE(boxes.empty());
    EXPECT_EQ(Get(dispatch, dispidMaxFrameNumber), "39");
    for (DISPID id : {dispidSingleStep, dispidSeekMark, dispidSeekAudio})
        for (bool value : {true, true, false, false}) {
            ClearModified();
            ASSERT_EQ(Put(dispatch, id, VarBool(value)), S_OK);
            EXPECT_TRUE(control->IsModified()) << id;
            EXPECT_EQ(Get(dispatch, id), value ? "True" : "False");
        }
    // Each single step moved one frame, whatever the value put.
    ASSERT_TRUE(WaitUntil([&] { return control->GetCurrentFrameNumber() == 4; }, 5000))
        << control->GetCurrentFrameNumber();
    ASSERT_EQ(Put(dispatch, dispidPlayForward, VarBool(false)), S_OK);
    ASSERT_EQ(Put(dispatch, dispidSingleStep, VarBool(false)), S_OK);
    EXPECT_TRUE(WaitUntil([&] { return control->GetCurrentFrameNumber() == 3; }, 5000));
}

TEST_F(SkyglassHost, FilePutEdgeCases)
{
    std::string path = Recording("edge.vrix");
    std::string folder = path.substr(0, path.rfind('/'));
    std::string name = path.substr(path.rfind('/') + 1);

    // The exact logo text opens the logo; nothing to report.
    ASSERT_EQ(PutText(dispatch, dispidFile, "qeltaLogo:"), S_OK);
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(sink.files.empty());

    // A relative name from the current directory, with or without its separator.
    for (std::string dir : {folder, folder + "/"}) {
        ASSERT_EQ(PutText(dispatch, dispidCurrentDirectory, dir), S_OK);
        // Reset before each File put, so the flag seen below comes from this put and not from the
        // CurrentDirectory put before it.
        ClearModified();
        ASSERT_EQ(PutText(dispatch, dispidFile, name), S_OK);
        EXPECT_TRUE(boxes.empty()) << dir;
        EXPECT_TRUE(control->IsModified());
        EXPECT_EQ(Get(dispatch, dispidMaxFrameNumber), "39");
    }
    // An absolute name is opened as it is, whatever the current directory.
    ASSERT_EQ(PutText(dispatch, dispidCurrentDirectory, "/nonexistent"), S_OK);
    ASSERT_EQ(PutText(dispatch, dispidFile, path), S_OK);
    EXPECT_TRUE(boxes.empty());
    // Started now so that there is a running movie for the failed put below to leave alone.
    ASSERT_EQ(Put(dispatch, dispidRun, VarBool(true)), S_OK);

    // A failed put: one box, OnNewFile("qeltaLogo:") at once, the old movie plays on.
    ClearModified();
    sink.files.clear();
    // Differs from the logo's text only in the case of its first letter, so it is taken as a file
    // name. With the directory now /nonexistent it cannot open.
    ASSERT_EQ(PutText(dispatch, dispidFile, "QeltaLogo:"), S_OK);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Failure opening File");
    EXPECT_EQ(boxes[0].caption, "Failure Opening File");
    EXPECT_EQ(sink.files, (std::vector<std::string>{"qeltaLogo:"}));   // before any message was handled
    // The property keeps the text that was put, though the open failed; the flag below stays clear
    // because nothing was loaded.
    EXPECT_EQ(Get(dispatch, dispidFile), "QeltaLogo:");
    EXPECT_FALSE(control->IsModified());
    EXPECT_EQ(Get(dispatch, dispidMaxFrameNumber), "39");
    EXPECT_EQ(Get(dispatch, dispidRun), "True");
    // Run reading True is not enough. The time has to move on from t0, which shows the old movie
    // is really playing.
    std::uint32_t t0 = control->GetCurrentPresentationTime();
    EXPECT_TRUE(WaitUntil([&] { return control->GetCurrentPresentationTime() > t0; }, 5000));
    EXPECT_FALSE(sink.offThread);
}

TEST_F(SkyglassHost, MarksOfTheFileAndAfterABroadcast)
{
    std::string path = Recording("marks.vrix");
    {
        // Adds the marks to the finished recording. The scope closes this writer after its commit,
        // before the control opens the same file.
        Vrix::CVRIX v(path.c_str(), true, true, nullptr);
        ASSERT_TRUE(v.IsInitialized());
        for (unsigned long t : {100ul, 400ul, 700ul}) {
            local::CInteractivity figure;
            ASSERT_TRUE(v.WriteInteractivity(t, 50, figure));
        }
        ASSERT_TRUE(v.CommitChanges());
    }
    ASSERT_EQ(PutText(dispatch, dispidFile, path), S_OK);
    ASSERT_EQ(control->InteractivityEntryCount(), 3u);
    // A seek lands on its time or a millisecond after it (the clock's own step; a seek that stays
    // seeks to now, which may have taken that step already).
    auto at = [&](std::uint32_t ms) {
        return WaitUntil(
            [&] {
                std::uint32_t t = control->GetCurrentPresentationTime();
                return t >= ms && t <= ms + 2;
            },
            5000);
    };
    struct Step
    {
        std::uint32_t from;
        bool forward;
        std::uint32_t to;
    };
    // The rows repeat the target rules on a real file: from 500 backward lands on 100, not 400;
    // from 700 forward stays; from 250 backward stays, with only the mark at 100 behind it.
    for (Step s : {Step{500, false, 100}, Step{500, true, 700}, Step{700, true, 700}, Step{250, false, 250}}) {
        control->SeekByTime(s.from);
        ASSERT_TRUE(at(s.from)) << control->GetCurrentPresentationTime();
        ASSERT_EQ(Put(dispatch, dispidPlayForward, VarBool(s.forward)), S_OK);
        // The put of false still seeks. Which way it goes was set by PlayForward on the line
        // before.
        ASSERT_EQ(Put(dispatch, dispidSeekMark, VarBool(false)), S_OK);
        EXPECT_TRUE(at(s.to)) << s.from << " -> " << control->GetCurrentPresentationTime();
    }
    // A broadcast that does not open leaves the marks of the last file.
    ASSERT_EQ(PutText(dispatch, dispidBroadcastChannel, "not an address"), S_OK);
    EXPECT_EQ(control->InteractivityEntryCount(), 3u);
}

TEST_F(SkyglassHost, BroadcastFailureIsShownAndEntriesStay)
{
    ASSERT_EQ(PutText(dispatch, dispidBroadcastChannel, "not an address"), S_OK);
    EXPECT_EQ(boxes.size(), 1u);
    // The property returns the text that was put even though the channel did not open.
    EXPECT_EQ(Get(dispatch, dispidBroadcastChannel), "not an address");
}

TEST_F(SkyglassHost, GoalsTakeTheFieldOfViewGoalWhenTheDirectionMoves)
{
    // The azimuth goal first: the field of view goal is still the initial 90.
    ASSERT_EQ(Put(dispatch, dispidViewAzimuthGoal, Var(20)), S_OK);
    // The view moves to its goal over several paints instead of jumping, so the test polls until
    // it is within a hundredth of a degree.
    ASSERT_TRUE(WaitUntil([&] { return std::fabs(GetNumber(dispatch, dispidViewAzimuth) - 20) < 0.01; }, 5000))
        << Get(dispatch, dispidViewAzimuth);
    EXPECT_NEAR(GetNumber(dispatch, dispidViewFOV), 90, 0.01);
    // A field of view goal alone changes nothing ...
    ASSERT_EQ(Put(dispatch, dispidViewFOVGoal, Var(45)), S_OK);
    // There is no event for a change that must not come, so the test gives the paint thread a
    // fixed time in which a wrong one would show.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_NEAR(GetNumber(dispatch, dispidViewFOV), 90, 0.01);
    // ... until the next direction goal carries it.
    ASSERT_EQ(Put(dispatch, dispidViewAzimuthGoal, Var(10)), S_OK);
    EXPECT_TRUE(WaitUntil(
        [&] {
            return std::fabs(GetNumber(dispatch, dispidViewAzimuth) - 10) < 0.01 &&
                   std::fabs(GetNumber(dispatch, dispidViewFOV) - 45) < 0.01;
        },
        5000))
        << Get(dispatch, dispidViewAzimuth) << " " << Get(dispatch, dispidViewFOV);
}

TEST_F(SkyglassHost, RunBackwardsAndStop)
{
    std::string path = Recording("reverse.vrix");
    ASSERT_EQ(PutText(dispatch, dispidFile, path), S_OK);
    VARIANT frame;
    VariantInit(&frame);
    frame.vt = VT_I4;
    frame.lVal = 30;
    // Starts near the end, so there is room to run backwards without meeting frame 0.
    ASSERT_EQ(Put(dispatch, dispidFrameNumber, frame), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return control->GetCurrentFrameNumber() == 30; }, 5000));
    ASSERT_EQ(Put(dispatch, dispidPlayForward, VarBool(false)), S_OK);
    ASSERT_EQ(Put(dispatch, dispidRun, VarBool(true)), S_OK);
    EXPECT_EQ(Get(dispatch, dispidRun), "True");
    // Below 28 means at least three frames back from 30, so a single step in reverse would not
    // pass for running.
    EXPECT_TRUE(WaitUntil([&] { return control->GetCurrentFrameNumber() < 28; }, 5000));
    ASSERT_EQ(Put(dispatch, dispidRun, VarBool(false)), S_OK);
    EXPECT_TRUE(WaitUntil([&] { return Get(dispatch, dispidRun) == "False"; }, 5000));
}

TEST_F(SkyglassHost, AZeroSizedWindowDoesNotResizeTheScene)
{
    site.MoveWindow(0, 0, 200, 100);
    // The size reaches the scene when messages are handled, so they are pumped until it has. The
    // baseline of 200 has to be settled before the empty sizes are tried.
    AfxPumpMessages(2000, [&] { return control->GetViewControl().GetViewPortWidth() == 200; });
    ASSERT_EQ(control->GetViewControl().GetViewPortWidth(), 200);
    // One size has no width, the other no height. The second also carries a new width of 150, so
    // applying only the dimension that is not zero would be noticed as well.
    site.MoveWindow(0, 0, 0, 100);
    site.MoveWindow(0, 0, 150, 0);
    AfxPumpMessages(50);
    EXPECT_EQ(control->GetViewControl().GetViewPortWidth(), 200);
    EXPECT_EQ(control->GetViewControl().GetViewPortHeight(), 100);
}

TEST_F(SkyglassHost, MethodsWithOutputs)
{
    std::int16_t x = -1, y = -1;
    VARIANT args[4];
    for (VARIANT &a : args)
        VariantInit(&a);
    // Automation passes arguments last first: args[3] is the first parameter and args[0] the
    // fourth. The two directions go in by value; x and y are filled through the by-reference
    // pointers.
    args[3] = Var(0);
    args[2] = Var(0);
    args[1].vt = VT_I2 | VT_BYREF;
    args[1].piVal = &x;
    args[0].vt = VT_I2 | VT_BYREF;
    args[0].piVal = &y;
    DISPPARAMS p{args, nullptr, 4, 0};
    VARIANT r;
    VariantInit(&r);
    ASSERT_EQ(dispatch->Invoke(dispidHPtoXY, GUID_NULL, 0, DISPATCH_METHOD, &p, &r, nullptr, nullptr), S_OK);
    EXPECT_EQ(r.boolVal, VARIANT_TRUE);
    // The view's centre direction lands at the window's centre.
    EXPECT_NEAR(x, 160, 1);
    EXPECT_NEAR(y, 120, 1);
    // Starts at values far from the expected angles, so an output that was never written fails the
    // checks below.
    double h = 99, pitch = 99;
    // The same four slots and the same DISPPARAMS serve the second call; only types and values
    // change. None of them owns memory, so nothing has to be cleared in between.
    args[3].vt = VT_I2;
    args[3].iVal = 160;
    args[2].vt = VT_I2;
    args[2].iVal = 120;
    args[1].vt = VT_R8 | VT_BYREF;
    args[1].pdblVal = &h;
    args[0].vt = VT_R8 | VT_BYREF;
    args[0].pdblVal = &pitch;
    ASSERT_EQ(dispatch->Invoke(dispidXYtoHP, GUID_NULL, 0, DISPATCH_METHOD, &p, &r, nullptr, nullptr), S_OK);
    // The input is a whole pixel, so the angles match the view's direction only to within a
    // fraction of a degree.
    EXPECT_NEAR(h, GetNumber(dispatch, dispidViewAzimuth), 0.5);
    EXPECT_NEAR(pitch, GetNumber(dispatch, dispidViewElevation), 0.5);
}

// --- Events from the engine's threads ----------------------------------------------------------------
// The engine's threads against the user-interface thread (run again under ThreadSanitizer).
class SkyglassHostThreads : public SkyglassHost
{
};

TEST_F(SkyglassHostThreads, EngineEventsArriveOnTheUIThreadInOrder)
{
    // Real paint-thread notifications while the clock runs.
    std::string path = Recording("events.vrix");
    ASSERT_EQ(PutText(dispatch, dispidFile, path), S_OK);
    ASSERT_EQ(Put(dispatch, dispidRun, VarBool(true)), S_OK);
    ASSERT_EQ(Put(dispatch, dispidViewAzimuthGoal, Var(30)), S_OK);
    // Events are delivered while this thread handles messages, hence the pump here in place of a
    // plain wait.
    ASSERT_TRUE(AfxPumpMessages(10000, [&] { return sink.frames > 3 && sink.views > 0; }));

    // Links taken by activate threads: each event carries its own path, in posting order.
    constexpr int kThreads = 3, kEach = 50;
    std::mutex order;
    int next = 0;
    std::vector<std::string> posted;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                // One lock covers taking the number, recording the path and calling NewFile, so
                // the order in posted is the order of the calls. Without it two threads could
                // record in one order and post in the other, and the comparison would fail at
                // random.
                std::lock_guard<std::mutex> lock(order);
                std::string p = "/links/" + std::to_string(next++) + ".vrix";
                posted.push_back(p);
                control->NewFile(p.c_str());
                p.assign("overwritten");   // the caller's text is gone after the call
            }
        });
    // This thread handles no messages while it joins, so NewFile has to return without waiting for
    // it. After the join, posted is read without the lock, as no thread writes to it any more.
    for (auto &t : threads)
        t.join();
    ASSERT_TRUE(AfxPumpMessages(10000, [&] { return sink.files.size() == posted.size(); }));
    EXPECT_EQ(sink.files, posted);
    EXPECT_FALSE(sink.offThread);

    // None once the window is gone.
    sink.files.clear();
    // Ten events are posted and not pumped, so they are still waiting when the window is destroyed
    // below. They must be dropped, not delivered later.
    for (int i = 0; i < 10; ++i)
        control->NewFile("/links/pending.vrix");
    // The reference keeps the control alive past its site, because the test goes on calling it
    // without a window. control itself holds none.
    IUnknown *keep = site.GetControlUnknown();
    keep->AddRef();
    site.DestroyWindow();
    control->NewFile("/links/late.vrix");
    control->NewFrame();
    control->ViewChanged();
    AfxPumpMessages(100);
    EXPECT_TRUE(sink.files.empty());
    dispatch->Release();
    // Cleared because TearDown releases dispatch when it is not null; the reference was already
    // given back on the line before.
    dispatch = nullptr;
    keep->Release();
}

// --- Sound -----------------------------------------------------------------------------------------
TEST(SkyglassAudio, NoPlayerShowsTheBoxAndPlaysWithoutSound)
{
    AfxWinInit();
    std::vector<std::string> boxes;
    MessageBoxHandler old = SetMessageBoxHandler([&](HWND, LPCSTR text, LPCSTR, UINT) {
        boxes.push_back(text);
        return IDOK;
    });
    const char *saved = std::getenv("QELTA_AUDIO_SINK");
    // Copied at once, since the pointer from getenv may no longer be valid after the setenv that
    // follows.
    std::string restore = saved ? saved : "";
    // A folder that does not exist makes the sound file impossible to create. Set before the
    // control is made, because a player is already tried at creation.
    setenv("QELTA_AUDIO_SINK", "wav:/nonexistent/folder/sound.wav", 1);
    CSkyglassCtrl::SetRendererFactory([](HWND) { return boost::make_shared<local::HeadlessDisplayRenderer>(); });
    {
        CWnd host, site;
        COleObjectFactory factory(CLSID_Skyglass, kSkyglassProgId, &CSkyglassCtrl::CreateObject);
        IUnknown *classObject = nullptr;
        factory.GetClassObject(CLSID_Skyglass, IID_IClassFactory, reinterpret_cast<void **>(&classObject));
        DWORD cookie = 0;
        CoRegisterClassObject(CLSID_Skyglass, classObject, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
        classObject->Release();
        ASSERT_TRUE(host.Create(nullptr, "host", WS_VISIBLE, RECT{0, 0, 100, 100}, nullptr, 1));
        ASSERT_TRUE(site.CreateControl(CLSID_Skyglass, "", WS_CHILD, RECT{0, 0, 100, 100}, &host, 204));
        EXPECT_EQ(boxes, (std::vector<std::string>{"Failure Creating Audio Renderer. No Audio will be available."}));
        COleControl *c = nullptr;
        // Unlike in the fixture, the reference from this call is kept while control is used and
        // released just before the windows go.
        site.GetControlUnknown()->QueryInterface(IID_IAfxOleControl, reinterpret_cast<void **>(&c));
        auto *control = static_cast<CSkyglassCtrl *>(c);
        std::string path = ScratchPath("silent.vrix");
        ASSERT_TRUE(displaytest::WriteRecording(path, {}));
        control->SetFile(path);
        EXPECT_EQ(boxes.size(), 2u);   // every open makes a new player
        control->SetRun(TRUE);
        std::uint32_t t0 = control->GetCurrentPresentationTime();
        // The clock has to advance by more than 100 ms with no player behind it, so playback does
        // not depend on sound to keep time.
        EXPECT_TRUE(WaitUntil([&] { return control->GetCurrentPresentationTime() > t0 + 100; }, 5000));
        c->GetIUnknown()->Release();
        site.DestroyWindow();
        host.DestroyWindow();
        CoRevokeClassObject(cookie);
        std::remove(path.c_str());
    }
    CSkyglassCtrl::SetRendererFactory(nullptr);
    // An unset and an empty variable both come back as "null", so later tests run without a sound
    // server.
    setenv("QELTA_AUDIO_SINK", restore.empty() ? "null" : restore.c_str(), 1);
    SetMessageBoxHandler(old);
}

TEST(SkyglassAudio, RecordingAudioReachesTheWavSinkByteForByte)
{
    AfxWinInit();
    std::string wav = ScratchPath("sound.wav");
    std::string path = ScratchPath("sound.vrix");
    ASSERT_TRUE(displaytest::WriteRecording(path, {}));
    // Twelve blocks of 125 ms of 8-bit mono at 8 kHz; each byte names its block and place.
    Bytes all;
    {
        Vrix::CVRIX v(path.c_str(), true, true, nullptr);
        ASSERT_TRUE(v.IsInitialized());
        for (int k = 0; k < 12; ++k) {
            Bytes pcm(1000);
            // Even places count up modulo 251, odd places hold the block number: in block 3, byte
            // 4 is 4 and byte 5 is 3, and byte 252 is 1. A block lost, repeated or swapped
            // therefore breaks the match. 1000 bytes are 125 ms at 8000 bytes a second.
            for (std::size_t i = 0; i < pcm.size(); ++i)
                pcm[i] = static_cast<std::uint8_t>(i % 2 ? k : i % 251);
            ManagedBufferPtrType b(static_cast<std::uint32_t>(pcm.size()));
            std::memcpy(b.get(), pcm.data(), pcm.size());
            ASSERT_TRUE(v.WriteAudioSample(static_cast<unsigned long>(k * 125), 125, b));
            all.insert(all.end(), pcm.begin(), pcm.end());
        }
        // The samples go into the file with the commit, and the scope then closes the writer
        // before the control opens the recording.
        ASSERT_TRUE(v.CommitChanges());
    }
    // Has to be set before the control is created, which is when it first makes a player.
    setenv("QELTA_AUDIO_SINK", ("wav:" + wav).c_str(), 1);
    MessageBoxHandler old = SetMessageBoxHandler([](HWND, LPCSTR text, LPCSTR, UINT) {
        ADD_FAILURE() << text;
        return IDOK;
    });
    CSkyglassCtrl::SetRendererFactory([](HWND) { return boost::make_shared<local::HeadlessDisplayRenderer>(); });
    {
        COleObjectFactory factory(CLSID_Skyglass, kSkyglassProgId, &CSkyglassCtrl::CreateObject);
        COleControl *c = CSkyglassCtrl::CreateObject();
        auto *control = static_cast<CSkyglassCtrl *>(c);
        CWnd host;
        ASSERT_TRUE(host.Create(nullptr, "host", WS_VISIBLE, RECT{0, 0, 100, 100}, nullptr, 1));
        ASSERT_TRUE(control->CreateControlWindow(&host, RECT{0, 0, 100, 100}, 204));
        control->SetFile(path);
        EXPECT_EQ(control->AudioEntryCount(), 12u);
        control->SetRun(TRUE);
        // The recorded sound lasts 12 * 125 = 1500 ms. Stopping at 1000 ms or later leaves well
        // over the 4000 bytes, half a second, that are asked for below.
        ASSERT_TRUE(WaitUntil([&] { return control->GetCurrentPresentationTime() >= 1000; }, 10000));
        control->SetRun(FALSE);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Comes before the file is read: the sink must be finished with it, and it ends with the
        // player.
        c->GetIUnknown()->Release();   // the window, the engine and the player go
        host.DestroyWindow();
    }
    CSkyglassCtrl::SetRendererFactory(nullptr);
    SetMessageBoxHandler(old);
    setenv("QELTA_AUDIO_SINK", "null", 1);
    // Read back by Python's wave module: the format, and the frames as the packets' bytes from the
    // first on, in order.
    std::string script = ScratchPath("check.py");
    {
        std::ofstream py(script);
        py << "import sys, wave\n"
              "w = wave.open(sys.argv[1])\n"
              "assert (w.getnchannels(), w.getsampwidth(), w.getframerate()) == (1, 1, 8000), w.getparams()\n"
              "data = w.readframes(w.getnframes())\n"
              "sys.stdout.buffer.write(data)\n";
    }
    std::string out = ScratchPath("frames.raw");
    // A failed assertion in the script ends Python with a nonzero status, so this one check covers
    // the format as well as the reading.
    ASSERT_EQ(std::system(("python3 " + script + " " + wav + " > " + out).c_str()), 0);
    Bytes frames = ReadFile(out);
    // The presentation starts delivering as the file opens, before the control hands it the new
    // renderer, and the player starts at the clock's time, which may fall inside a block: what
    // the sink holds is one unbroken run of the packets' bytes, in order.
    ASSERT_GE(frames.size(), 4000u);
    // The sink may hold less than was recorded but not more. With the bounds above, the search
    // below tries at most 12000 - 4000 + 1 = 8001 starting places.
    ASSERT_LE(frames.size(), all.size());
    bool found = false;
    for (std::size_t first = 0; first + frames.size() <= all.size() && !found; ++first)
        found = std::equal(frames.begin(), frames.end(), all.begin() + static_cast<std::ptrdiff_t>(first));
    // When the run starts at an even place, byte 1 is an odd place and so names the block it
    // started in.
    EXPECT_TRUE(found) << frames.size() << " bytes played, block " << int(frames[1]) << " first";
    for (auto const &p : {wav, path, script, out})
        std::remove(p.c_str());
}

// --- Registration and creation through the plug-in -----------------------------------------------
TEST(SkyglassModule, RegistersIntoTheUsersClassFileAndIsCreatedByClsid)
{
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/qelta-skyglass-XXXXXX";
    std::string home = mkdtemp(pattern);
    // Sends the registration below to a fresh folder, so the user's own class file is neither read
    // nor changed.
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    // Before registration, the class file beside the program names the build's plug-in.
    ClassEntry beside;
    ASSERT_TRUE(FindClassEntry(CLSID_Skyglass, &beside)) << ProgramClassFile();
    EXPECT_EQ(beside.module, QELTA_SKYGLASS_MODULE);
    // RTLD_LOCAL keeps the module's symbols out of the program's global scope; the two entry
    // points are fetched by name with dlsym.
    void *module = dlopen(QELTA_SKYGLASS_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto reg = reinterpret_cast<DllRegisterServerFunc>(dlsym(module, "DllRegisterServer"));
    auto unreg = reinterpret_cast<DllRegisterServerFunc>(dlsym(module, "DllUnregisterServer"));
    ASSERT_NE(reg, nullptr);
    ASSERT_NE(unreg, nullptr);
    ASSERT_EQ(reg(), S_OK);
    ClassEntry entry;
    ASSERT_TRUE(FindClassEntry(CLSID_Skyglass, &entry));
    EXPECT_EQ(entry.progId, "Qelta.SkyglassCtrl.1");
    // The registered path is compared with the file that holds the function itself, found from its
    // address, so the module must have registered its own location.
    EXPECT_EQ(entry.module, ModulePathOf(reinterpret_cast<const void *>(reg)));
    EXPECT_TRUE(IsTypeLibRegistered(LIBID_SkyglassLib, 1, 0));
    CLSID byName;
    ASSERT_EQ(CLSIDFromProgID("Qelta.SkyglassCtrl.1", &byName), S_OK);
    EXPECT_TRUE(byName == CLSID_Skyglass);

    // Created by its CLSID: the class file names the module, which is loaded and asked.
    AfxWinInit();
    IDispatch *d = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_Skyglass, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                               reinterpret_cast<void **>(&d)),
              S_OK);
    EXPECT_EQ(Get(d, dispidVersion), "9.1.5.426");
    // The control is released before its class is unregistered.
    d->Release();

    ASSERT_EQ(unreg(), S_OK);
    EXPECT_FALSE(IsTypeLibRegistered(LIBID_SkyglassLib, 1, 0));
    std::ifstream classes(home + "/qelta/classes");
    std::string rest((std::istreambuf_iterator<char>(classes)), std::istreambuf_iterator<char>());
    EXPECT_EQ(rest, "");
    unsetenv("XDG_DATA_HOME");
    // The folder name came from mkdtemp and is quoted for the shell. The variable was unset first,
    // so nothing later looks for classes in a folder that is gone.
    EXPECT_EQ(std::system(("rm -rf '" + home + "'").c_str()), 0);
}
