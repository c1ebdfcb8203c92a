/*
 * Implements a display control whose members are served from tables: the dispatch map pairs each
 * DISPID with template functions that read or write the control's two value maps and append a line
 * to a shared log. FakeOrbscopeClass registers a factory for the control's CLSID, the factory
 * calls Create, and the constructor records the new object so that a test can reach it through
 * Last. The log is static, so it outlives the controls and keeps growing until a test clears it.
 */
#include "FakeOrbscope.h"

#include <cstdio>

namespace viewertest {

namespace {

FakeOrbscope *g_last = nullptr;

// %g drops trailing zeros, so a stored 120.0 is logged as "120" and a test can compare whole log
// lines.
std::string Number(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// The map holds plain function pointers, which cannot carry an id, so id and type are template
// arguments. Reading through operator[] creates a missing entry, so a member that was not set
// answers 0 or an empty string.
template <DISPID Id, VARTYPE Vt>
HRESULT GetMember(COleControl *c, VARIANT *r)
{
    auto *f = static_cast<FakeOrbscope *>(c);
    FakeOrbscope::Log().push_back("get " + std::to_string(Id));
    r->vt = Vt;
    if (Vt == VT_BSTR) {
        std::string const &t = f->texts[Id];
        // The caller owns the new string and frees it with the VARIANT.
        r->bstrVal = SysAllocStringLen(t.data(), static_cast<UINT>(t.size()));
    } else if (Vt == VT_BOOL) {
        r->boolVal = f->numbers[Id] != 0 ? VARIANT_TRUE : VARIANT_FALSE;
    } else if (Vt == VT_I4) {
        r->lVal = static_cast<LONG>(f->numbers[Id]);
    } else {
        r->dblVal = f->numbers[Id];
    }
    return S_OK;
}

template <DISPID Id, VARTYPE Vt>
HRESULT PutMember(COleControl *c, VARIANT const &v)
{
    auto *f = static_cast<FakeOrbscope *>(c);
    std::string shown;
    if (Vt == VT_BSTR) {
        // A null BSTR is a valid empty string: SysStringLen gives 0 for it, and "" keeps a null
        // pointer out of the std::string constructor.
        f->texts[Id] = std::string(v.bstrVal ? v.bstrVal : "", SysStringLen(v.bstrVal));
        shown = f->texts[Id];
    } else {
        // VARIANT_TRUE is -1; it is stored as 1, so the log shows "put 56 1".
        f->numbers[Id] = Vt == VT_BOOL ? (v.boolVal ? 1 : 0) : Vt == VT_I4 ? v.lVal : v.dblVal;
        shown = Number(f->numbers[Id]);
    }
    FakeOrbscope::Log().push_back("put " + std::to_string(Id) + " " + shown);
    return S_OK;
}

// For members with both getter and setter; the entry's name is the id's own text, such as "18".
// Read-only members are written out below with a null setter.
#define MEMBER(id, vt) {#id, id, vt, nullptr, &GetMember<id, vt>, &PutMember<id, vt>, nullptr}
const AFX_DISPMAP_ENTRY kMap[] = {
    {"RenderType", 0, VT_BSTR, nullptr, &GetMember<0, VT_BSTR>, nullptr, nullptr},
    MEMBER(18, VT_I4), MEMBER(21, VT_R8), MEMBER(22, VT_R8), MEMBER(23, VT_R8), MEMBER(24, VT_R8),
    MEMBER(25, VT_R8), MEMBER(26, VT_R8), MEMBER(27, VT_R8), MEMBER(28, VT_R8), MEMBER(29, VT_R8),
    MEMBER(30, VT_BSTR), MEMBER(32, VT_BSTR), MEMBER(44, VT_BOOL), MEMBER(45, VT_BOOL), MEMBER(53, VT_BOOL),
    MEMBER(54, VT_BOOL), MEMBER(56, VT_BOOL),
    {"IsGuidedTourAvailable", 57, VT_BOOL, nullptr, &GetMember<57, VT_BOOL>, nullptr, nullptr},
    {nullptr, 0, VT_EMPTY, nullptr, nullptr, nullptr, nullptr},
};
#undef MEMBER

const VARTYPE kOneBstr[] = {VT_BSTR, VT_EMPTY};
const VARTYPE kOneI4[] = {VT_I4, VT_EMPTY};
const AFX_EVENTMAP_ENTRY kEvents[] = {
    {"OnNewFrame", 46, kOneI4}, {"OnViewChanged", 47, kOneI4}, {"OnNewFile", 51, kOneBstr}, {nullptr, 0, nullptr}};

COleControl *Create() { return new FakeOrbscope; }

}  // namespace

FakeOrbscope::FakeOrbscope()
{
    InitializeIIDs(nullptr, &quillon::DIID_DOrbscopeEvents);
    texts[0] = "fake renderer";
    // Member 57 is not set here, so IsGuidedTourAvailable answers false.
    numbers[44] = numbers[45] = numbers[53] = numbers[54] = 1;
    g_last = this;
}

FakeOrbscope::~FakeOrbscope()
{
    // An older control that goes after a newer one was made must not clear the newer one's
    // pointer.
    if (g_last == this)
        g_last = nullptr;
}

const AFX_DISPMAP_ENTRY *FakeOrbscope::GetDispatchMap() const { return kMap; }
const AFX_EVENTMAP_ENTRY *FakeOrbscope::GetEventMap() const { return kEvents; }
FakeOrbscope *FakeOrbscope::Last() { return g_last; }

std::vector<std::string> &FakeOrbscope::Log()
{
    static std::vector<std::string> log;
    return log;
}

void FakeOrbscope::FireNewFile(std::string const &path) { FireEvent(51, kOneBstr, path.c_str()); }

FakeOrbscopeClass::FakeOrbscopeClass()
{
    // Static, so one factory serves each later FakeOrbscopeClass as well and outlives them.
    static COleObjectFactory factory(quillon::CLSID_Orbscope, "Qelta.OrbscopeCtrl.1", &Create);
    IUnknown *object = nullptr;
    if (SUCCEEDED(factory.GetClassObject(quillon::CLSID_Orbscope, IID_IUnknown, reinterpret_cast<void **>(&object)))) {
        CoRegisterClassObject(quillon::CLSID_Orbscope, object, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &m_cookie);
        // The registration holds its own reference, so the local one is given back.
        object->Release();
    }
}

FakeOrbscopeClass::~FakeOrbscopeClass()
{
    // The cookie stays 0 if no class object was obtained, and then there is nothing to revoke.
    if (m_cookie)
        CoRevokeClassObject(m_cookie);
}

}  // namespace viewertest
