// The engine control's stand-in module: every member of its dispatch interface by DISPID.
#include "tests/controls/spherical/standin/StandIn.h"

namespace {

// One state per loaded module, shared by the controls made here and by the test that reads it
// through SkyglassStandInState. Nothing here clears it, so calls and created keep growing from one
// control to the next.
StandInState g_state;

const CLSID kClsid = {0x4E7829CE, 0x4EAF, 0x4CB0, {0xAD, 0x30, 0x4F, 0x14, 0xFC, 0x43, 0x98, 0x69}};
const IID kDispatch = {0xF2A20A4C, 0x03E2, 0x40FE, {0x9C, 0x88, 0x4F, 0x66, 0xC0, 0xD6, 0xBB, 0xEF}};
const IID kEvents = {0xCE0EF0CD, 0xCCD7, 0x4DB0, {0xA9, 0xB0, 0x65, 0x84, 0x07, 0x49, 0x30, 0x98}};

// VARIANT_TRUE is -1, so booleans are turned into 1 or 0. A type without a case, such as a string,
// gives 0.
double Number(VARIANT const &v)
{
    switch (v.vt) {
    case VT_I2: return v.iVal;
    case VT_I4: return v.lVal;
    case VT_R8: return v.dblVal;
    case VT_BOOL: return v.boolVal ? 1 : 0;
    default: return 0;
    }
}

// Get, Put and Call come here first. By-reference arguments are left out, so HPtoXY logs its two
// doubles and not its two result pointers. With several strings, text keeps the last one.
void Record(WORD kind, DISPID id, VARIANT const *args, UINT count)
{
    StandInCall c{kind, id, {}, {}};
    for (UINT i = 0; i < count; ++i) {
        if (args[i].vt == VT_BSTR)
            c.text = args[i].bstrVal ? std::string(args[i].bstrVal, SysStringLen(args[i].bstrVal)) : "";
        else if (!(args[i].vt & VT_BYREF))
            c.args.push_back(Number(args[i]));
    }
    // Logged before the check for failing members, so a refused call still shows up in calls.
    g_state.calls.push_back(c);
    if (g_state.failing.count(id))
        throw COleDispatchException(E_FAIL, "the stand-in refuses this member");
}

class StandIn : public COleControl
{
public:
    StandIn()
    {
        InitializeIIDs(&kDispatch, &kEvents);
        g_state.control = this;
        ++g_state.created;
    }
    ~StandIn() override
    {
        // A newer control may have taken the pointer already; the older one going away must not
        // clear it.
        if (g_state.control == this)
            g_state.control = nullptr;
    }
    const AFX_DISPMAP_ENTRY *GetDispatchMap() const override;
    const AFX_EVENTMAP_ENTRY *GetEventMap() const override;
    int OnCreate(LPCREATESTRUCT cs) override
    {
        // The base class has to set up the window before it can be disabled; -1 makes the creation
        // fail.
        if (COleControl::OnCreate(cs) == -1)
            return -1;
        EnableWindow(FALSE);   // as the engine control: input goes to its host
        return 0;
    }
};

// The DISPID is a template argument because the map holds plain function pointers, which could not
// otherwise tell which member was asked for.
template <DISPID id, VARTYPE vt>
HRESULT Get(COleControl *, VARIANT *r)
{
    Record(DISPATCH_PROPERTYGET, id, nullptr, 0);
    VariantInit(r);
    r->vt = vt;
    // Indexing adds a 0 for an unknown id, so a member that was not set answers 0, false or an
    // empty string.
    double v = g_state.values[id];
    switch (vt) {
    case VT_BSTR: r->bstrVal = SysAllocString(g_state.texts[id].c_str()); break;
    case VT_BOOL: r->boolVal = v != 0 ? VARIANT_TRUE : VARIANT_FALSE; break;
    case VT_I4: r->lVal = LONG(v); break;
    default: r->dblVal = v; break;
    }
    return S_OK;
}

// The type of the incoming value, not the one declared in kMap, picks the table. A refused put
// throws in Record and leaves the old value in place.
template <DISPID id>
HRESULT Put(COleControl *, VARIANT const &v)
{
    Record(DISPATCH_PROPERTYPUT, id, &v, 1);
    if (v.vt == VT_BSTR)
        g_state.texts[id] = v.bstrVal ? std::string(v.bstrVal, SysStringLen(v.bstrVal)) : "";
    else
        g_state.values[id] = Number(v);
    return S_OK;
}

// Arguments arrive in declared order: for ids 33 and 34, a[0] and a[1] are inputs, a[2] and a[3]
// point to the caller's results.
template <DISPID id>
HRESULT Call(COleControl *, VARIANT *a, UINT n, VARIANT *r)
{
    Record(DISPATCH_METHOD, id, a, n);
    VariantInit(r);
    if (id == 33) {   // HPtoXY: the point is the direction
        *a[2].piVal = std::int16_t(a[0].dblVal);
        *a[3].piVal = std::int16_t(a[1].dblVal);
    } else if (id == 34) {   // XYtoHP
        // A point without an entry maps to itself: (5, 7) gives 5.0 and 7.0.
        auto it = g_state.hp.find({a[0].iVal, a[1].iVal});
        *a[2].pdblVal = it != g_state.hp.end() ? it->second.first : a[0].iVal;
        *a[3].pdblVal = it != g_state.hp.end() ? it->second.second : a[1].iVal;
    }
    if (id == 33 || id == 34 || id == 43 || id == 50) {
        r->vt = VT_BOOL;
        // The figures are looked up for id 50 alone; id 43 has a single string argument, so a[1]
        // must not be read for it.
        bool yes = id != 50 || g_state.figures.count({a[0].iVal, a[1].iVal});
        r->boolVal = yes ? VARIANT_TRUE : VARIANT_FALSE;
    }
    return S_OK;
}

// The type given here is both the declared type and the one Get answers with, so the two cannot
// differ.
#define SI_RO(id, vt) {"m" #id, id, vt, nullptr, &Get<id, vt>, nullptr, nullptr}
#define SI_RW(id, vt) {"m" #id, id, vt, nullptr, &Get<id, vt>, &Put<id>, nullptr}
#define SI_M(id, vt, p) {"m" #id, id, vt, p, nullptr, nullptr, &Call<id>}

const VARTYPE kNone[] = {VT_EMPTY};
const VARTYPE kHPtoXY[] = {VT_R8, VT_R8, VT_I2 | VT_BYREF, VT_I2 | VT_BYREF, VT_EMPTY};
const VARTYPE kXYtoHP[] = {VT_I2, VT_I2, VT_R8 | VT_BYREF, VT_R8 | VT_BYREF, VT_EMPTY};
const VARTYPE kTwoR8[] = {VT_R8, VT_R8, VT_EMPTY};
const VARTYPE kBstr[] = {VT_BSTR, VT_EMPTY};
const VARTYPE kHit[] = {VT_I2, VT_I2, VT_BOOL, VT_EMPTY};
const VARTYPE kOneI4[] = {VT_I4, VT_EMPTY};
const VARTYPE kOneBstr[] = {VT_BSTR, VT_EMPTY};

// The entry with a null name ends the table. Ids 46, 47 and 51 are events and stand in kEventMap.
const AFX_DISPMAP_ENTRY kMap[] = {
    SI_RO(0, VT_BSTR), SI_RO(1, VT_BSTR), SI_RO(2, VT_BOOL), SI_RO(3, VT_R8), SI_RW(4, VT_BOOL), SI_RO(5, VT_BOOL),
    SI_RO(6, VT_R8), SI_RO(7, VT_R8), SI_RO(8, VT_R8), SI_RO(9, VT_R8), SI_RO(10, VT_R8), SI_RO(11, VT_R8),
    SI_RW(12, VT_R8), SI_RW(13, VT_R8), SI_RO(14, VT_I4), SI_RW(15, VT_BOOL), SI_RW(16, VT_BOOL), SI_RW(17, VT_R8),
    SI_RW(18, VT_I4), SI_RW(19, VT_BOOL), SI_RO(20, VT_R8), SI_RW(21, VT_R8), SI_RW(22, VT_R8), SI_RW(23, VT_R8),
    SI_RW(24, VT_R8), SI_RW(25, VT_R8), SI_RO(26, VT_R8), SI_RO(27, VT_R8), SI_RO(28, VT_R8), SI_RO(29, VT_R8),
    SI_RW(30, VT_BSTR), SI_RW(31, VT_BSTR), SI_RW(32, VT_BSTR),
    SI_M(33, VT_BOOL, kHPtoXY), SI_M(34, VT_BOOL, kXYtoHP), SI_M(35, VT_EMPTY, kNone), SI_M(36, VT_EMPTY, kNone),
    SI_M(37, VT_EMPTY, kNone), SI_M(38, VT_EMPTY, kNone), SI_M(39, VT_EMPTY, kNone), SI_M(40, VT_EMPTY, kNone),
    SI_M(41, VT_EMPTY, kTwoR8), SI_M(42, VT_EMPTY, kNone), SI_M(43, VT_BOOL, kBstr), SI_M(48, VT_EMPTY, kNone),
    SI_M(49, VT_EMPTY, kNone), SI_M(50, VT_BOOL, kHit),
    SI_RW(52, VT_BOOL), SI_RW(53, VT_BOOL), SI_RW(54, VT_BOOL), SI_RW(55, VT_BOOL), SI_RW(56, VT_BOOL),
    SI_RO(57, VT_BOOL),
    {nullptr, 0, VT_EMPTY, nullptr, nullptr, nullptr, nullptr},
};

const AFX_EVENTMAP_ENTRY kEventMap[] = {
    {"OnNewFrame", 46, kOneI4}, {"OnViewChanged", 47, kOneI4}, {"OnNewFile", 51, kOneBstr}, {nullptr, 0, nullptr}};

const AFX_DISPMAP_ENTRY *StandIn::GetDispatchMap() const { return kMap; }
const AFX_EVENTMAP_ENTRY *StandIn::GetEventMap() const { return kEventMap; }

COleControl *Make() { return new StandIn; }

}  // namespace

// The unmangled, exported name lets a test look the function up in the loaded module. The state is
// static and must not be freed.
extern "C" __attribute__((visibility("default"))) StandInState *SkyglassStandInState() { return &g_state; }

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void **out)
{
    // Built on the first call and kept for later ones.
    static COleObjectFactory factory(kClsid, "Qelta.SkyglassCtrl.1", &Make);
    return factory.GetClassObject(clsid, iid, out);
}
