// Strings, variants, GUIDs and the in-memory property bag.
#include "platform/com/Com.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <strings.h>

extern "C" {
const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IConnectionPoint = {0xB196B286, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
const IID IID_IConnectionPointContainer = {0xB196B284, 0xBAB4, 0x101A,
                                           {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
const IID IID_IPropertyBag = {0x55272A00, 0x42CB, 0x11CE, {0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};
const IID IID_IPersistPropertyBag = {0x37D84F60, 0x42CB, 0x11CE, {0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};
const GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
}

// --- BSTR: [u32 length][bytes][0], the pointer at the bytes --------------------------------------
BSTR SysAllocStringLen(const char *text, UINT length)
{
    char *block = static_cast<char *>(std::malloc(sizeof(std::uint32_t) + length + 1u));
    if (!block)
        return nullptr;
    std::uint32_t n = length;
    std::memcpy(block, &n, sizeof n);
    char *bytes = block + sizeof n;
    if (text)
        std::memcpy(bytes, text, length);
    else
        std::memset(bytes, 0, length);
    bytes[length] = 0;
    return bytes;
}

BSTR SysAllocString(const char *text)
{
    return text ? SysAllocStringLen(text, static_cast<UINT>(std::strlen(text))) : nullptr;
}

void SysFreeString(BSTR text)
{
    if (text)
        std::free(text - sizeof(std::uint32_t));
}

UINT SysStringLen(BSTR text)
{
    if (!text)
        return 0;
    std::uint32_t n;
    std::memcpy(&n, text - sizeof n, sizeof n);
    return n;
}

// --- VARIANT -------------------------------------------------------------------------------------
void VariantInit(VARIANT *v)
{
    std::memset(v, 0, sizeof *v);
    v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT *v)
{
    if (!v)
        return E_INVALIDARG;
    switch (v->vt) {
    case VT_BSTR:
        SysFreeString(v->bstrVal);
        break;
    case VT_DISPATCH:
    case VT_UNKNOWN:
        if (v->punkVal)
            v->punkVal->Release();
        break;
    default:
        break;
    }
    VariantInit(v);
    return S_OK;
}

HRESULT VariantCopy(VARIANT *to, const VARIANT *from)
{
    if (!to || !from)
        return E_INVALIDARG;
    if (to == from)
        return S_OK;
    VARIANT copy = *from;
    if (from->vt == VT_BSTR && from->bstrVal) {
        copy.bstrVal = SysAllocStringLen(from->bstrVal, SysStringLen(from->bstrVal));
        if (!copy.bstrVal)
            return E_OUTOFMEMORY;
    } else if ((from->vt == VT_DISPATCH || from->vt == VT_UNKNOWN) && from->punkVal) {
        from->punkVal->AddRef();
    }
    VariantClear(to);
    *to = copy;
    return S_OK;
}

namespace {

// The value as a double and whether it is one (numbers, BOOL); texts are parsed by the caller.
bool NumberOf(VARTYPE vt, const VARIANT &v, double *out)
{
    bool byRef = (vt & VT_BYREF) != 0;
    switch (vt & VT_TYPEMASK) {
    case VT_I2: *out = byRef ? *v.piVal : v.iVal; return true;
    case VT_I4: *out = byRef ? *v.plVal : v.lVal; return true;
    case VT_R8: *out = byRef ? *v.pdblVal : v.dblVal; return true;
    case VT_BOOL: *out = (byRef ? *v.pboolVal : v.boolVal) ? -1.0 : 0.0; return true;
    case VT_EMPTY: *out = 0; return !byRef;
    default: return false;
    }
}

bool TextOf(const VARIANT &v, const char **text)
{
    if ((v.vt & VT_TYPEMASK) != VT_BSTR)
        return false;
    BSTR s = (v.vt & VT_BYREF) ? *v.pbstrVal : v.bstrVal;
    *text = s ? s : "";
    return true;
}

// Automation rounds half to even when it narrows a double to an integer.
bool ToInteger(double d, double lo, double hi, double *out)
{
    if (!std::isfinite(d))
        return false;
    double r = std::nearbyint(d);
    if (r < lo || r > hi)
        return false;
    *out = r;
    return true;
}

}  // namespace

HRESULT VariantChangeType(VARIANT *to, const VARIANT *from, std::uint16_t, VARTYPE vt)
{
    if (!to || !from)
        return E_INVALIDARG;
    VARIANT result;
    VariantInit(&result);
    result.vt = vt;
    double d = 0;
    const char *text = nullptr;
    bool isText = TextOf(*from, &text);
    if (vt == VT_BSTR) {
        char buffer[64];
        if (isText) {
            result.bstrVal = SysAllocString(text);
        } else if (NumberOf(from->vt, *from, &d)) {
            if ((from->vt & VT_TYPEMASK) == VT_BOOL)
                std::snprintf(buffer, sizeof buffer, "%s", d != 0 ? "True" : "False");
            else
                std::snprintf(buffer, sizeof buffer, "%.17g", d);
            result.bstrVal = SysAllocString(buffer);
        } else {
            return DISP_E_TYPEMISMATCH;
        }
        if (!result.bstrVal)
            return E_OUTOFMEMORY;
    } else {
        if (isText) {
            if (vt == VT_BOOL && (!strcasecmp(text, "true") || !strcasecmp(text, "false"))) {
                d = !strcasecmp(text, "true") ? -1 : 0;
            } else {
                char *end = nullptr;
                errno = 0;
                d = std::strtod(text, &end);
                if (end == text || *end != 0 || errno == ERANGE)
                    return DISP_E_TYPEMISMATCH;
            }
        } else if (!NumberOf(from->vt, *from, &d)) {
            return DISP_E_TYPEMISMATCH;
        }
        double r = 0;
        switch (vt) {
        case VT_I2:
            if (!ToInteger(d, -32768.0, 32767.0, &r))
                return DISP_E_TYPEMISMATCH;
            result.iVal = static_cast<std::int16_t>(r);
            break;
        case VT_I4:
            if (!ToInteger(d, -2147483648.0, 2147483647.0, &r))
                return DISP_E_TYPEMISMATCH;
            result.lVal = static_cast<LONG>(r);
            break;
        case VT_R8:
            result.dblVal = d;
            break;
        case VT_BOOL:
            result.boolVal = d != 0 ? VARIANT_TRUE : VARIANT_FALSE;
            break;
        default:
            return DISP_E_BADVARTYPE;
        }
    }
    VariantClear(to);
    *to = result;
    return S_OK;
}

// --- GUIDs ---------------------------------------------------------------------------------------
bool operator==(GUID const &a, GUID const &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool operator<(GUID const &a, GUID const &b)
{
    RPC_STATUS status;
    return UuidCompare(&a, &b, &status) < 0;
}

std::string GuidToString(GUID const &g)
{
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                  g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

bool GuidFromString(std::string const &text, GUID *guid)
{
    std::string t = text;
    if (t.size() == 38 && t.front() == '{' && t.back() == '}')
        t = t.substr(1, 36);
    if (t.size() != 36)
        return false;
    return UuidFromStringA(reinterpret_cast<RPC_CSTR>(&t[0]), guid) == RPC_S_OK;
}

// --- Type library look-ups -------------------------------------------------------------------------
const TypeLibMember *TypeLibInterface::Find(const char *wanted) const
{
    for (auto const &m : members)
        if (wanted && !strcasecmp(m.name, wanted))
            return &m;
    return nullptr;
}

const TypeLibMember *TypeLibInterface::Find(DISPID id) const
{
    for (auto const &m : members)
        if (m.id == id)
            return &m;
    return nullptr;
}

// --- CPropertyBag ----------------------------------------------------------------------------------
CPropertyBag::CPropertyBag() : m_refs(1) {}

CPropertyBag::~CPropertyBag()
{
    for (auto &kv : m_values)
        VariantClear(&kv.second);
}

HRESULT CPropertyBag::QueryInterface(REFIID iid, void **out)
{
    if (!out)
        return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IPropertyBag) {
        *out = static_cast<IPropertyBag *>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG CPropertyBag::AddRef() { return ++m_refs; }

// The bag lives on its creator's stack or heap: the last release does not delete it.
ULONG CPropertyBag::Release() { return m_refs > 0 ? --m_refs : 0; }

HRESULT CPropertyBag::Read(LPCOLESTR name, VARIANT *value, IErrorLog *)
{
    if (!name || !value)
        return E_POINTER;
    auto it = m_values.find(name);
    if (it == m_values.end())
        return E_INVALIDARG;
    if (value->vt == VT_EMPTY || value->vt == it->second.vt)
        return VariantCopy(value, &it->second);
    return VariantChangeType(value, &it->second, 0, value->vt);
}

HRESULT CPropertyBag::Write(LPCOLESTR name, VARIANT *value)
{
    if (!name || !value)
        return E_POINTER;
    VARIANT copy;
    VariantInit(&copy);
    HRESULT hr = VariantCopy(&copy, value);
    if (FAILED(hr))
        return hr;
    VARIANT &slot = m_values[name];
    VariantClear(&slot);
    slot = copy;
    return S_OK;
}

std::vector<std::string> CPropertyBag::Names() const
{
    std::vector<std::string> names;
    for (auto const &kv : m_values)
        names.push_back(kv.first);
    return names;
}
