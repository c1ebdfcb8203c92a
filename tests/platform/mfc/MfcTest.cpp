#include "platform/mfc/Afx.h"
#include "platform/mfc/ShlObj.h"

#include "tests/support/QtLeakSuppressions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// No picture in these tests: Qt's off-screen windows, set before the application exists.
const int g_offscreen = setenv("QT_QPA_PLATFORM", "offscreen", 1);

constexpr UINT WM_TEST = WM_USER + 7;

class Recorder : public CWnd
{
public:
    LRESULT OnTest(WPARAM w, LPARAM l)
    {
        EXPECT_TRUE(AfxIsUIThread());
        received.push_back({w, l});
        return 0;
    }
    const AFX_MSGMAP *GetMessageMap() const override
    {
        static const AFX_MSGMAP_ENTRY entries[] = {{WM_TEST, AfxMsgHandler(&Recorder::OnTest)}, {0, nullptr}};
        static const AFX_MSGMAP map = {CWnd::GetMessageMap(), entries};
        return &map;
    }
    int OnCreate(LPCREATESTRUCT cs) override
    {
        created = cs->cx;
        return failCreate ? -1 : 0;
    }
    void OnDestroy() override { destroyed = true; }
    void OnSize(UINT, int cx, int cy) override { sizes.push_back({cx, cy}); }
    std::vector<std::pair<WPARAM, LPARAM>> received;
    std::vector<std::pair<int, int>> sizes;
    int created = 0;
    bool failCreate = false;
    bool destroyed = false;
};

const RECT kRect{0, 0, 120, 80};

}  // namespace

TEST(Wnd, CreateSizeAndDestroy)
{
    ASSERT_EQ(g_offscreen, 0);
    Recorder w;
    ASSERT_TRUE(w.Create(nullptr, "test", WS_VISIBLE, kRect, nullptr, 1));
    EXPECT_EQ(w.created, 120);
    EXPECT_NE(w.GetSafeHwnd(), nullptr);
    w.MoveWindow(0, 0, 64, 48);
    AfxPumpMessages(50);
    ASSERT_FALSE(w.sizes.empty());
    EXPECT_EQ(w.sizes.back(), std::make_pair(64, 48));
    EXPECT_TRUE(w.DestroyWindow());
    EXPECT_TRUE(w.destroyed);
    EXPECT_FALSE(w.IsWindowAlive());
    EXPECT_FALSE(w.PostMessage(WM_TEST, 1, 2));

    Recorder refusing;
    refusing.failCreate = true;
    EXPECT_FALSE(refusing.Create(nullptr, "no", 0, kRect, nullptr, 2));
    EXPECT_FALSE(refusing.IsWindowAlive());
}

TEST(Wnd, NothingArrivesAfterTheWindowIsGone)
{
    Recorder w;
    ASSERT_TRUE(w.Create(nullptr, "test", 0, kRect, nullptr, 1));
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(w.PostMessage(WM_TEST, i, 0));
    w.DestroyWindow();
    AfxPumpMessages(50);
    EXPECT_TRUE(w.received.empty());
}

TEST(WndThreads, PostedMessagesArriveOnTheUIThreadInPostingOrder)
{
    Recorder w;
    ASSERT_TRUE(w.Create(nullptr, "test", 0, kRect, nullptr, 1));
    constexpr int kThreads = 4, kEach = 500;
    std::mutex order;   // makes "the order posted" one sequence across the threads
    WPARAM next = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                std::lock_guard<std::mutex> lock(order);
                ASSERT_TRUE(w.PostMessage(WM_TEST, next++, t));
            }
        });
    for (auto &t : threads)
        t.join();
    ASSERT_TRUE(AfxPumpMessages(10000, [&] { return w.received.size() == kThreads * kEach; }));
    for (std::size_t i = 0; i < w.received.size(); ++i)
        ASSERT_EQ(w.received[i].first, i);
}

TEST(MessageBox, AScriptedHandlerAnswers)
{
    AfxWinInit();
    std::vector<std::string> shown;
    MessageBoxHandler old = SetMessageBoxHandler([&](HWND, LPCSTR text, LPCSTR, UINT type) {
        shown.push_back(text);
        return (type & MB_TYPEMASK) == MB_OKCANCEL ? IDCANCEL : IDOK;
    });
    EXPECT_EQ(AfxMessageBox("one", MB_OKCANCEL), IDCANCEL);
    EXPECT_EQ(AfxMessageBox("two"), IDOK);
    SetMessageBoxHandler(old);
    EXPECT_EQ(shown, (std::vector<std::string>{"one", "two"}));
}

// --- A control with a small table ------------------------------------------------------------------
namespace {

const IID kDispatch = {0x01020304, 0x0506, 0x0708, {1, 2, 3, 4, 5, 6, 7, 8}};
const IID kEvents = {0x01020304, 0x0506, 0x0708, {1, 2, 3, 4, 5, 6, 7, 9}};
const CLSID kClass = {0x01020304, 0x0506, 0x0708, {1, 2, 3, 4, 5, 6, 7, 10}};

class TestControl : public COleControl
{
public:
    TestControl() { InitializeIIDs(&kDispatch, &kEvents); }
    ~TestControl() override { ++destroyedCount; }
    static COleControl *Make() { return new TestControl; }

    const AFX_DISPMAP_ENTRY *GetDispatchMap() const override;
    const AFX_EVENTMAP_ENTRY *GetEventMap() const override
    {
        static const VARTYPE params[] = {VT_I4, VT_BSTR, VT_EMPTY};
        static const AFX_EVENTMAP_ENTRY map[] = {{"Happened", 9, params}, {nullptr, 0, nullptr}};
        return map;
    }
    void DoPropExchange(CPropExchange *px) override
    {
        COleControl::DoPropExchange(px);
        PX_Double(px, "Level", level, 1.5);
        PX_String(px, "Name", name, "none");
        PX_Bool(px, "On", on, TRUE);
    }

    double level = 1.5;
    std::string name = "none";
    BOOL on = TRUE;
    static int destroyedCount;
};
int TestControl::destroyedCount = 0;

const VARTYPE kScaleParams[] = {VT_I2, VT_R8 | VT_BYREF, VT_EMPTY};

const AFX_DISPMAP_ENTRY *TestControl::GetDispatchMap() const
{
    static const AFX_DISPMAP_ENTRY map[] = {
        {"Level Now", 1, VT_R8, nullptr,
         [](COleControl *c, VARIANT *r) {
             r->vt = VT_R8;
             r->dblVal = static_cast<TestControl *>(c)->level;
             return S_OK;
         },
         [](COleControl *c, VARIANT const &v) {
             static_cast<TestControl *>(c)->level = v.dblVal;
             c->SetModifiedFlag();
             return S_OK;
         },
         nullptr},
        {"Fixed", 2, VT_I4, nullptr,
         [](COleControl *, VARIANT *r) {
             r->vt = VT_I4;
             r->lVal = 7;
             return S_OK;
         },
         nullptr, nullptr},
        {"Scale", 3, VT_BOOL, kScaleParams, nullptr, nullptr,
         [](COleControl *c, VARIANT *a, UINT, VARIANT *r) {
             *a[1].pdblVal = a[0].iVal * static_cast<TestControl *>(c)->level;
             r->vt = VT_BOOL;
             r->boolVal = VARIANT_TRUE;
             return S_OK;
         }},
        {nullptr, 0, VT_EMPTY, nullptr, nullptr, nullptr, nullptr},
    };
    return map;
}

HRESULT Put(IDispatch *d, DISPID id, VARIANT v, EXCEPINFO *e = nullptr)
{
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS p{&v, &named, 1, 1};
    HRESULT hr = d->Invoke(id, GUID_NULL, 0, DISPATCH_PROPERTYPUT, &p, nullptr, e, nullptr);
    return hr;
}

VARIANT R8(double d)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = d;
    return v;
}

class Sink : public IDispatch
{
public:
    HRESULT QueryInterface(REFIID iid, void **out) override
    {
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == kEvents) {
            *out = static_cast<IDispatch *>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    HRESULT GetTypeInfoCount(UINT *) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo **) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR *, UINT, LCID, DISPID *) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS *p, VARIANT *, EXCEPINFO *, UINT *) override
    {
        // Arguments arrive last first.
        calls.push_back(std::to_string(id) + ":" + std::to_string(p->rgvarg[1].lVal) + ":" + p->rgvarg[0].bstrVal);
        return S_OK;
    }
    ULONG refs = 1;
    std::vector<std::string> calls;
};

}  // namespace

TEST(OleControl, InvokeOverTheDispatchTable)
{
    COleControl *control = TestControl::Make();
    IDispatch *d = control->GetIDispatch();
    char name[] = "level now";
    LPOLESTR names[] = {name};
    DISPID id = 0;
    ASSERT_EQ(d->GetIDsOfNames(GUID_NULL, names, 1, 0, &id), S_OK);   // case-insensitive
    EXPECT_EQ(id, 1);
    char other[] = "LevelNow";
    names[0] = other;
    EXPECT_EQ(d->GetIDsOfNames(GUID_NULL, names, 1, 0, &id), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(id, DISPID_UNKNOWN);

    // A put coerces to the member's type; a read-only member refuses.
    VARIANT text;
    VariantInit(&text);
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocString("2.5");
    EXPECT_EQ(Put(d, 1, text), S_OK);
    VariantClear(&text);
    EXPECT_EQ(static_cast<TestControl *>(control)->level, 2.5);
    EXPECT_TRUE(control->IsModified());
    EXCEPINFO e{};
    EXPECT_EQ(Put(d, 2, R8(3), &e), DISP_E_EXCEPTION);
    EXPECT_EQ(e.scode, CTL_E_SETNOTSUPPORTED);
    SysFreeString(e.bstrSource);
    SysFreeString(e.bstrDescription);
    EXPECT_EQ(Put(d, 99, R8(3)), DISP_E_MEMBERNOTFOUND);

    // A method with an output by reference; wrong counts and types are refused.
    double out = 0;
    VARIANT args[2];
    VariantInit(&args[0]);
    VariantInit(&args[1]);
    args[0].vt = VT_R8 | VT_BYREF;
    args[0].pdblVal = &out;
    args[1] = R8(4);   // coerced to I2
    DISPPARAMS p{args, nullptr, 2, 0};
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(d->Invoke(3, GUID_NULL, 0, DISPATCH_METHOD, &p, &result, nullptr, nullptr), S_OK);
    EXPECT_EQ(out, 10.0);
    EXPECT_EQ(result.vt, VT_BOOL);
    DISPPARAMS one{args, nullptr, 1, 0};
    EXPECT_EQ(d->Invoke(3, GUID_NULL, 0, DISPATCH_METHOD, &one, &result, nullptr, nullptr), DISP_E_BADPARAMCOUNT);
    args[0].vt = VT_I4 | VT_BYREF;
    UINT bad = 99;
    EXPECT_EQ(d->Invoke(3, GUID_NULL, 0, DISPATCH_METHOD, &p, &result, nullptr, &bad), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(bad, 0u);
    d->Release();
    EXPECT_EQ(TestControl::destroyedCount, 1);
}

TEST(OleControl, EventsReachConnectedSinksOnly)
{
    COleControl *control = TestControl::Make();
    IConnectionPointContainer *container = nullptr;
    ASSERT_EQ(control->GetIUnknown()->QueryInterface(IID_IConnectionPointContainer,
                                                     reinterpret_cast<void **>(&container)),
              S_OK);
    IConnectionPoint *point = nullptr;
    EXPECT_EQ(container->FindConnectionPoint(kDispatch, &point), CONNECT_E_NOCONNECTION);
    ASSERT_EQ(container->FindConnectionPoint(kEvents, &point), S_OK);
    Sink sink;
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);
    static const VARTYPE params[] = {VT_I4, VT_BSTR, VT_EMPTY};
    control->FireEvent(9, params, 42, "path");
    ASSERT_EQ(point->Unadvise(cookie), S_OK);
    EXPECT_EQ(point->Unadvise(cookie), CONNECT_E_NOCONNECTION);
    control->FireEvent(9, params, 43, "late");
    EXPECT_EQ(sink.calls, (std::vector<std::string>{"9:42:path"}));
    EXPECT_EQ(sink.refs, 1u);
    point->Release();
    container->Release();
    control->GetIUnknown()->Release();
}

TEST(OleControl, PropertiesThroughABag)
{
    auto *control = static_cast<TestControl *>(TestControl::Make());
    control->level = 9;
    control->name = "saved";
    control->on = FALSE;
    control->SetModifiedFlag();
    CPropertyBag bag;
    ASSERT_EQ(control->SaveProperties(&bag, TRUE), S_OK);
    EXPECT_FALSE(control->IsModified());
    control->OnResetState();
    EXPECT_EQ(control->level, 1.5);
    EXPECT_EQ(control->name, "none");
    EXPECT_EQ(control->on, TRUE);
    ASSERT_EQ(control->LoadProperties(&bag), S_OK);
    EXPECT_EQ(control->level, 9);
    EXPECT_EQ(control->name, "saved");
    EXPECT_EQ(control->on, FALSE);
    CPropertyBag empty;   // nothing stored: the defaults
    ASSERT_EQ(control->LoadProperties(&empty), S_OK);
    EXPECT_EQ(control->name, "none");
    control->GetIUnknown()->Release();
}

TEST(OleControl, CreateControlSitesItsWindowInTheHost)
{
    AfxWinInit();
    COleObjectFactory factory(kClass, "Test.Control.1", &TestControl::Make);
    IUnknown *classObject = nullptr;
    ASSERT_EQ(factory.GetClassObject(kClass, IID_IClassFactory, reinterpret_cast<void **>(&classObject)), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(kClass, classObject, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    classObject->Release();
    int before = TestControl::destroyedCount;
    {
        Recorder host;
        ASSERT_TRUE(host.Create(nullptr, "host", WS_VISIBLE, kRect, nullptr, 1));
        CWnd site;
        ASSERT_TRUE(site.CreateControl(kClass, "", WS_CHILD | WS_VISIBLE, RECT{0, 0, 50, 40}, &host, 204));
        EXPECT_NE(site.GetSafeHwnd(), nullptr);
        EXPECT_EQ(site.GetDlgCtrlID(), 204u);
        IDispatch *d = nullptr;
        ASSERT_EQ(site.GetControlUnknown()->QueryInterface(IID_IDispatch, reinterpret_cast<void **>(&d)), S_OK);
        d->Release();
        EXPECT_TRUE(site.DestroyWindow());
        EXPECT_EQ(TestControl::destroyedCount, before + 1);
    }
    CoRevokeClassObject(cookie);
}

TEST(ProgressDialog, MadeByItsClassAndCancelled)
{
    AfxWinInit();
    auto movie = std::make_shared<AfxAnimation>();
    movie->frames = 3;
    movie->width = 4;
    movie->height = 2;
    movie->strip.assign(3 * 4 * 2, 1);
    movie->palette = {0xFF000000u, 0xFFFFFFFFu};
    HINSTANCE module = AfxModuleOf(reinterpret_cast<const void *>(&AfxWinInit));
    AfxRegisterAnimation(module, 5, movie);

    IProgressDialog *dialog = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_ProgressDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IProgressDialog,
                               reinterpret_cast<void **>(&dialog)),
              S_OK);
    EXPECT_EQ(dialog->SetAnimation(module, 6), E_FAIL);
    EXPECT_EQ(dialog->SetAnimation(module, 5), S_OK);
    dialog->SetTitle(AfxA2W("Title é").c_str());
    dialog->StartProgressDialog(nullptr, nullptr, PROGDLG_NORMAL, nullptr);
    dialog->SetProgress(5, 10);
    dialog->SetLine(2, AfxA2W("second").c_str(), TRUE, nullptr);
    EXPECT_EQ(dialog->SetLine(4, AfxA2W("none").c_str(), FALSE, nullptr), E_INVALIDARG);
    AfxProgressDialogState state;
    ASSERT_TRUE(AfxGetProgressDialogState(&state));
    EXPECT_TRUE(state.shown);
    EXPECT_EQ(state.title, "Title é");
    EXPECT_EQ(state.lines[1], "second");
    EXPECT_EQ(state.completed, 5u);
    EXPECT_EQ(state.total, 10u);
    EXPECT_EQ(state.animationFrames, 3u);
    EXPECT_FALSE(dialog->HasUserCancelled());
    ASSERT_TRUE(AfxPressProgressDialogCancel());
    EXPECT_TRUE(dialog->HasUserCancelled());
    dialog->StopProgressDialog();
    dialog->Release();
    EXPECT_FALSE(AfxGetProgressDialogState(&state));

    AfxEnableProgressDialogClass(false);
    void *none = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_ProgressDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IProgressDialog, &none),
              REGDB_E_CLASSNOTREG);
    AfxEnableProgressDialogClass(true);
}
