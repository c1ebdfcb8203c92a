/*
 * Hosts the display control in a child window and turns typed property calls into
 * IDispatch::Invoke calls. CreateControl has to succeed first: it fetches the dispatch pointer
 * that Get, Put and HPtoXY use, then connects a Sink to the control's event interface. The typed
 * accessors pack or unpack a VARIANT around Get or Put. Events travel the other way, from the
 * control through Sink::Invoke to the owner's callbacks. DestroyWindow undoes this, cutting the
 * events before it releases the control.
 */
#include "viewer/OrbscopeWnd.h"

#include <atomic>

namespace quillon {
extern "C" const CLSID CLSID_Orbscope = {0xFA059B9E, 0xB779, 0x467D, {0x92, 0x7F, 0xB3, 0xF7, 0xAC, 0xE3, 0xEC, 0x4B}};
extern "C" const IID DIID_DOrbscopeEvents = {0x0599A363, 0x69B2, 0x4C1A, {0x98, 0x17, 0xEE, 0x75, 0x96, 0x3A, 0xFD, 0x41}};
}  // namespace quillon

namespace {

// Prefers the control's own code: DISP_E_EXCEPTION with scode E_FAIL throws E_FAIL, with scode 0
// it throws DISP_E_EXCEPTION. The strings in info belong to whoever called Invoke, so they are
// copied and freed before the throw.
[[noreturn]] void Fail(HRESULT hr, EXCEPINFO const &info)
{
    std::string text = info.bstrDescription ? std::string(info.bstrDescription, SysStringLen(info.bstrDescription))
                                            : std::string("the control refused the call");
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrHelpFile);
    throw COleDispatchException(hr == DISP_E_EXCEPTION && info.scode ? info.scode : hr, text);
}

}  // namespace

// The event sink: the control's event interface as IDispatch; only OnNewFile is handled.
struct COrbscope::Sink final : IDispatch
{
    explicit Sink(COrbscope *owner) : owner(owner) {}
    virtual ~Sink() = default;
    HRESULT QueryInterface(REFIID iid, void **out) override
    {
        // A connection point asks the sink for the event interface during Advise, so that id must
        // be answered too; the same IDispatch serves it.
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == quillon::DIID_DOrbscopeEvents) {
            *out = static_cast<IDispatch *>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override
    {
        // The result needs a local because refs is gone after the delete.
        ULONG n = --refs;
        if (n == 0)
            delete this;
        return n;
    }
    HRESULT GetTypeInfoCount(UINT *count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo **) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR *, UINT, LCID, DISPID *) override { return DISP_E_UNKNOWNNAME; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS *params, VARIANT *, EXCEPINFO *, UINT *) override
    {
        // owner is null once the window has let go of the sink, so a late event ends here. Events
        // not handled still answer S_OK, which keeps them from looking like errors to the control.
        if (!owner || !params || params->cArgs != 1)
            return S_OK;
        if (id == quillon::dispidOnNewFrame) {
            VARIANT number;
            VariantInit(&number);
            if (owner->m_onNewFrame && SUCCEEDED(VariantChangeType(&number, &params->rgvarg[0], 0, VT_I4)))
                owner->m_onNewFrame(number.lVal);
            return S_OK;
        }
        if (id != quillon::dispidOnNewFile)
            return S_OK;
        VARIANT text;
        VariantInit(&text);
        if (SUCCEEDED(VariantChangeType(&text, &params->rgvarg[0], 0, VT_BSTR))) {
            // Copies by length before VariantClear frees the string; a null BSTR has length 0 and
            // gives an empty path.
            std::string path(text.bstrVal ? text.bstrVal : "", SysStringLen(text.bstrVal));
            VariantClear(&text);
            if (owner->m_onNewFile)
                owner->m_onNewFile(path);
        }
        return S_OK;
    }
    COrbscope *owner;
    // Starts at one, the reference that m_sink holds.
    std::atomic<ULONG> refs{1};
};

COrbscope::COrbscope() = default;

// ~CWnd can no longer reach this override, so the interfaces must be released here. After an
// earlier DestroyWindow the pointers are null and nothing is released twice.
COrbscope::~COrbscope() { COrbscope::DestroyWindow(); }

BOOL COrbscope::CreateControl(DWORD style, RECT const &rect, CWnd *parent, UINT id)
{
    if (!CWnd::CreateControl(quillon::CLSID_Orbscope, nullptr, style, rect, parent, id))
        return FALSE;
    IUnknown *unknown = GetControlUnknown();
    if (!unknown || FAILED(unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void **>(&m_dispatch)))) {
        m_dispatch = nullptr;
        CWnd::DestroyWindow();
        return FALSE;
    }
    // The control is usable without its events, so a failed connection does not fail the creation.
    IConnectionPointContainer *container = nullptr;
    if (SUCCEEDED(unknown->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void **>(&container)))) {
        if (SUCCEEDED(container->FindConnectionPoint(quillon::DIID_DOrbscopeEvents, &m_point))) {
            m_sink = new Sink(this);
            if (FAILED(m_point->Advise(m_sink, &m_cookie))) {
                // A null m_point tells DestroyWindow that there is no cookie to Unadvise; the sink
                // stays until then.
                m_point->Release();
                m_point = nullptr;
            }
        }
        container->Release();
    }
    return TRUE;
}

BOOL COrbscope::DestroyWindow()
{
    if (m_point) {
        m_point->Unadvise(m_cookie);
        m_point->Release();
        m_point = nullptr;
    }
    if (m_sink) {
        // Whoever still holds a reference can keep the sink alive longer than this object;
        // clearing owner stops it from calling back into freed memory.
        m_sink->owner = nullptr;
        m_sink->Release();
        m_sink = nullptr;
    }
    if (m_dispatch) {
        m_dispatch->Release();
        m_dispatch = nullptr;
    }
    return CWnd::DestroyWindow();
}

// The caller must initialise result, because VariantChangeType clears its old content before
// writing. raw is cleared whether or not the conversion works, and the converted value is the
// caller's to clear.
void COrbscope::Get(DISPID id, VARTYPE vt, VARIANT *result)
{
    if (!m_dispatch)
        throw COleDispatchException(E_POINTER, "no control");
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    EXCEPINFO info = {};
    VARIANT raw;
    VariantInit(&raw);
    HRESULT hr = m_dispatch->Invoke(id, GUID_NULL, 0, DISPATCH_PROPERTYGET, &none, &raw, &info, nullptr);
    if (FAILED(hr))
        Fail(hr, info);
    hr = VariantChangeType(result, &raw, 0, vt);
    VariantClear(&raw);
    if (FAILED(hr))
        throw COleDispatchException(hr, "the control answered another type");
}

void COrbscope::Put(DISPID id, VARIANT &value)
{
    if (!m_dispatch)
        throw COleDispatchException(E_POINTER, "no control");
    // Automation expects the new value of a property put as an argument named DISPID_PROPERTYPUT.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params = {&value, &named, 1, 1};
    EXCEPINFO info = {};
    HRESULT hr = m_dispatch->Invoke(id, GUID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, &info, nullptr);
    if (FAILED(hr))
        Fail(hr, info);
}

LONG COrbscope::GetI4(DISPID id)
{
    VARIANT v;
    VariantInit(&v);
    Get(id, VT_I4, &v);
    return v.lVal;
}

void COrbscope::PutI4(DISPID id, LONG value)
{
    VARIANT v;
    v.vt = VT_I4;
    v.lVal = value;
    Put(id, v);
}

double COrbscope::GetR8(DISPID id)
{
    VARIANT v;
    VariantInit(&v);
    Get(id, VT_R8, &v);
    return v.dblVal;
}

void COrbscope::PutR8(DISPID id, double value)
{
    VARIANT v;
    v.vt = VT_R8;
    v.dblVal = value;
    Put(id, v);
}

bool COrbscope::GetBool(DISPID id)
{
    VARIANT v;
    VariantInit(&v);
    Get(id, VT_BOOL, &v);
    return v.boolVal != VARIANT_FALSE;
}

void COrbscope::PutBool(DISPID id, bool value)
{
    VARIANT v;
    v.vt = VT_BOOL;
    v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    Put(id, v);
}

std::string COrbscope::GetText(DISPID id)
{
    VARIANT v;
    VariantInit(&v);
    Get(id, VT_BSTR, &v);
    std::string text(v.bstrVal ? v.bstrVal : "", SysStringLen(v.bstrVal));
    VariantClear(&v);
    return text;
}

void COrbscope::PutText(DISPID id, std::string const &value)
{
    VARIANT v;
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
    // Put throws when the control refuses, so the string is freed on both ways out.
    try {
        Put(id, v);
    } catch (...) {
        VariantClear(&v);
        throw;
    }
    VariantClear(&v);
}

// Without a control, or when the call throws, x and y stay untouched; a false answer from the
// control still writes them.
bool COrbscope::HPtoXY(double heading, double pitch, int *x, int *y)
{
    if (!m_dispatch)
        return false;
    std::int16_t sx = 0, sy = 0;
    VARIANT args[4];   // last first
    // In this order args[3] is the heading and args[0] is y. The control writes through the
    // VT_BYREF pointers into 16-bit locals, which are widened to int after the call.
    args[3].vt = VT_R8;
    args[3].dblVal = heading;
    args[2].vt = VT_R8;
    args[2].dblVal = pitch;
    args[1].vt = VT_I2 | VT_BYREF;
    args[1].piVal = &sx;
    args[0].vt = VT_I2 | VT_BYREF;
    args[0].piVal = &sy;
    DISPPARAMS params = {args, nullptr, 4, 0};
    VARIANT result;
    VariantInit(&result);
    EXCEPINFO info = {};
    HRESULT hr = m_dispatch->Invoke(quillon::dispidHPtoXY, GUID_NULL, 0, DISPATCH_METHOD, &params, &result, &info, nullptr);
    if (FAILED(hr))
        Fail(hr, info);
    bool ok = result.vt == VT_BOOL ? result.boolVal != VARIANT_FALSE : true;
    VariantClear(&result);
    *x = sx;
    *y = sy;
    return ok;
}
