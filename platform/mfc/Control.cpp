// The control class: its COM interfaces, Invoke over the dispatch table, events through the
// connection point, property exchange, the class factory and the resources by module.
#include "platform/mfc/Afx.h"

#include <dlfcn.h>
#include <strings.h>

#include <atomic>
#include <cstdarg>
#include <map>
#include <mutex>

// Asking Dispatch::QueryInterface for this IID yields the COleControl pointer itself as void, not
// a COM interface. The caller must cast it back to exactly COleControl and still owes one Release,
// because the reference is counted like any other.
extern "C" const IID IID_IAfxOleControl = {0x6C1B2F0E, 0x3A57, 0x4E21, {0x9D, 0x4B, 0x51, 0x0E, 0x7A, 0x36, 0xC2, 0x91}};

namespace {

// Turns a caught C++ exception into the EXCEPINFO that Automation callers read. The record is
// optional, so a null pointer is simply skipped. Both strings are fresh BSTRs, which by COM
// convention the caller of Invoke frees.
void FillException(EXCEPINFO *exception, SCODE scode, std::string const &description)
{
    if (!exception)
        return;
    *exception = EXCEPINFO{};
    exception->scode = scode;
    exception->bstrSource = SysAllocString("Qelta");
    exception->bstrDescription = SysAllocString(description.c_str());
}

}  // namespace

// The control's COM faces: the controlling IUnknown/IDispatch, the connection-point container
// with its one connection point, the property-bag persistence, all counting on the control.
struct COleControl::Interfaces
{
    // Each face keeps only a back pointer to the control and reaches its siblings through
    // owner->m_interfaces. The faces must therefore not be used before that member is set.
    explicit Interfaces(COleControl *owner) : dispatch(owner), container(owner), point(owner), persist(owner) {}

    struct Dispatch : IDispatch
    {
        explicit Dispatch(COleControl *o) : owner(o) {}
        HRESULT QueryInterface(REFIID iid, void **out) override;
        ULONG AddRef() override { return ++owner->m_interfaces->refs; }
        // The count is kept in a local because OnFinalRelease deletes the control. After that call
        // neither this nor owner may be touched, so only left is returned.
        ULONG Release() override
        {
            ULONG left = --owner->m_interfaces->refs;
            if (left == 0)
                owner->OnFinalRelease();
            return left;
        }
        // Zero type infos tells clients that no ITypeInfo is on offer. They have to go through
        // GetIDsOfNames and Invoke, which work from the dispatch map.
        HRESULT GetTypeInfoCount(UINT *count) override
        {
            if (count)
                *count = 0;
            return S_OK;
        }
        HRESULT GetTypeInfo(UINT, LCID, ITypeInfo **) override { return E_NOTIMPL; }
        HRESULT GetIDsOfNames(REFIID, LPOLESTR *names, UINT count, LCID, DISPID *ids) override
        {
            return owner->GetIDsOfNames(names, count, ids);
        }
        HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS *params, VARIANT *result, EXCEPINFO *exception,
                       UINT *argumentError) override
        {
            return owner->Invoke(id, flags, params, result, exception, argumentError);
        }
        COleControl *owner;
    };

    // Holds the connected event sinks. It answers IUnknown with itself instead of the control's
    // IUnknown, so it has a COM identity of its own, yet its references count on the control and
    // keep the whole control alive.
    struct Point : IConnectionPoint
    {
        explicit Point(COleControl *o) : owner(o) {}
        HRESULT QueryInterface(REFIID iid, void **out) override
        {
            if (iid == IID_IConnectionPoint || iid == IID_IUnknown) {
                *out = static_cast<IConnectionPoint *>(this);
                AddRef();
                return S_OK;
            }
            *out = nullptr;
            return E_NOINTERFACE;
        }
        ULONG AddRef() override { return owner->m_interfaces->dispatch.AddRef(); }
        ULONG Release() override { return owner->m_interfaces->dispatch.Release(); }
        HRESULT GetConnectionInterface(IID *iid) override
        {
            *iid = owner->m_eventsIID;
            return S_OK;
        }
        // Prefers the control's own event interface and falls back to plain IDispatch, since
        // FireEvent only ever calls IDispatch::Invoke. The reference gained from QueryInterface is
        // handed to the map and is given back by Unadvise or by the control's destructor.
        HRESULT Advise(IUnknown *sink, DWORD *cookie) override
        {
            if (!sink || !cookie)
                return E_POINTER;
            IDispatch *events = nullptr;
            if (FAILED(sink->QueryInterface(owner->m_eventsIID, reinterpret_cast<void **>(&events))) &&
                FAILED(sink->QueryInterface(IID_IDispatch, reinterpret_cast<void **>(&events))))
                return CONNECT_E_CANNOTCONNECT;
            // The lock is taken only after the sink has been queried, so foreign code does not run
            // while it is held. Incrementing before use makes the first cookie 1, leaving 0 free
            // to mean no connection.
            std::lock_guard<std::mutex> lock(sinksLock);
            *cookie = ++nextCookie;
            sinks[*cookie] = events;
            return S_OK;
        }
        HRESULT Unadvise(DWORD cookie) override
        {
            // The entry is removed under the lock but released after it. The sink's Release may
            // run its destructor and call back into this connection point, which would deadlock on
            // a non-recursive mutex.
            IDispatch *events = nullptr;
            {
                std::lock_guard<std::mutex> lock(sinksLock);
                auto it = sinks.find(cookie);
                if (it == sinks.end())
                    return CONNECT_E_NOCONNECTION;
                events = it->second;
                sinks.erase(it);
            }
            events->Release();
            return S_OK;
        }
        COleControl *owner;
        // Guards both sinks and nextCookie. It is mutable so that it can be locked through a const
        // view.
        mutable std::mutex sinksLock;
        // Every pointer stored here owns one reference on its sink.
        std::map<DWORD, IDispatch *> sinks;
        DWORD nextCookie = 0;
    };

    struct Container : IConnectionPointContainer
    {
        explicit Container(COleControl *o) : owner(o) {}
        // Forwarded to the dispatch face, so a query for IUnknown gives the same pointer whether
        // it starts here, at the persistence face or at the dispatch face. COM uses that pointer
        // to compare identities.
        HRESULT QueryInterface(REFIID iid, void **out) override
        {
            return owner->m_interfaces->dispatch.QueryInterface(iid, out);
        }
        ULONG AddRef() override { return owner->m_interfaces->dispatch.AddRef(); }
        ULONG Release() override { return owner->m_interfaces->dispatch.Release(); }
        // There is one connection point, matched by the event IID given to InitializeIIDs. The
        // returned pointer carries a reference the caller must release.
        HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint **point) override
        {
            if (!point)
                return E_POINTER;
            *point = nullptr;
            if (iid != owner->m_eventsIID)
                return CONNECT_E_NOCONNECTION;
            *point = &owner->m_interfaces->point;
            (*point)->AddRef();
            return S_OK;
        }
        COleControl *owner;
    };

    struct Persist : IPersistPropertyBag
    {
        explicit Persist(COleControl *o) : owner(o) {}
        HRESULT QueryInterface(REFIID iid, void **out) override
        {
            return owner->m_interfaces->dispatch.QueryInterface(iid, out);
        }
        ULONG AddRef() override { return owner->m_interfaces->dispatch.AddRef(); }
        ULONG Release() override { return owner->m_interfaces->dispatch.Release(); }
        // A host calls this in place of Load for a new control, so the properties go to their
        // defaults without a bag.
        HRESULT InitNew() override
        {
            owner->OnResetState();
            return S_OK;
        }
        HRESULT Load(IPropertyBag *bag, IErrorLog *) override { return owner->LoadProperties(bag); }
        HRESULT Save(IPropertyBag *bag, BOOL clearDirty, BOOL) override
        {
            return owner->SaveProperties(bag, clearDirty);
        }
        COleControl *owner;
    };

    // One count for all faces. It starts at 1 for the creator, which ClassFactory::CreateInstance
    // drops once the client holds its own reference.
    std::atomic<ULONG> refs{1};
    Dispatch dispatch;
    Container container;
    Point point;
    Persist persist;
};

// The central query for the control. Each accepted IID leads to a single AddRef at the end, and a
// refused one sets the output to null and leaves the count alone.
HRESULT COleControl::Interfaces::Dispatch::QueryInterface(REFIID iid, void **out)
{
    if (!out)
        return E_POINTER;
    Interfaces &faces = *owner->m_interfaces;
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == owner->m_dispatchIID)
        *out = static_cast<IDispatch *>(this);
    else if (iid == IID_IConnectionPointContainer)
        *out = static_cast<IConnectionPointContainer *>(&faces.container);
    else if (iid == IID_IPersistPropertyBag)
        *out = static_cast<IPersistPropertyBag *>(&faces.persist);
    else if (iid == IID_IAfxOleControl)
        *out = owner;
    else {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

COleControl::COleControl()
    : m_interfaces(new Interfaces(this)), m_modified(false), m_aggregation(false), m_cx(100), m_cy(50),
      m_dispatchIID(GUID_NULL), m_eventsIID(GUID_NULL)
{
}

// The sinks are swapped out under the lock and released outside it, for the same reason as in
// Unadvise. This covers clients that never disconnected.
COleControl::~COleControl()
{
    std::map<DWORD, IDispatch *> sinks;
    {
        std::lock_guard<std::mutex> lock(m_interfaces->point.sinksLock);
        sinks.swap(m_interfaces->point.sinks);
    }
    for (auto &kv : sinks)
        kv.second->Release();
}

IUnknown *COleControl::GetIUnknown() { return &m_interfaces->dispatch; }
IDispatch *COleControl::GetIDispatch() { return &m_interfaces->dispatch; }

// Runs when the last reference goes. The window is destroyed first, while the control is still a
// complete object that can handle the messages this causes.
void COleControl::OnFinalRelease()
{
    if (IsWindowAlive())
        DestroyWindow();
    delete this;
}

// A null pointer stores GUID_NULL. Until this is called both IIDs are GUID_NULL, so clients can't
// find the control by its specific interfaces.
void COleControl::InitializeIIDs(const IID *dispatch, const IID *events)
{
    m_dispatchIID = dispatch ? *dispatch : GUID_NULL;
    m_eventsIID = events ? *events : GUID_NULL;
}

void COleControl::SetInitialSize(int cx, int cy)
{
    m_cx = cx;
    m_cy = cy;
}

void COleControl::GetInitialSize(int *cx, int *cy) const
{
    *cx = m_cx;
    *cy = m_cy;
}

// The dispatch map ends at the entry with a null name, and the first match wins. With several
// names, the member's id is still stored in ids[0] but the result is DISP_E_UNKNOWNNAME, because
// the parameter names after it stay DISPID_UNKNOWN.
HRESULT COleControl::GetIDsOfNames(LPOLESTR *names, UINT count, DISPID *ids)
{
    if (!names || !ids || count == 0)
        return E_INVALIDARG;
    for (UINT i = 0; i < count; ++i)
        ids[i] = DISPID_UNKNOWN;
    // Automation names are case-insensitive; parameter names are not looked up.
    for (const AFX_DISPMAP_ENTRY *e = GetDispatchMap(); e && e->name; ++e)
        if (names[0] && !strcasecmp(e->name, names[0])) {
            ids[0] = e->id;
            return count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
        }
    return DISP_E_UNKNOWNNAME;
}

// Finds the map entry by id, then picks method, put or get from the flags and from what the entry
// offers. C++ exceptions must not cross a COM boundary, so those thrown by the handlers are turned
// into DISP_E_EXCEPTION with the details in the exception record.
HRESULT COleControl::Invoke(DISPID id, WORD flags, DISPPARAMS *params, VARIANT *result, EXCEPINFO *exception,
                            UINT *argumentError)
{
    const AFX_DISPMAP_ENTRY *entry = nullptr;
    for (const AFX_DISPMAP_ENTRY *e = GetDispatchMap(); e && e->name; ++e)
        if (e->id == id) {
            entry = e;
            break;
        }
    if (!entry)
        return DISP_E_MEMBERNOTFOUND;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    if (!params)
        params = &none;
    VARIANT scratch;
    VariantInit(&scratch);
    if (!result)
        result = &scratch;
    HRESULT hr = S_OK;
    try {
        // Clients such as scripts may send DISPATCH_METHOD and DISPATCH_PROPERTYGET together,
        // flags 3. A property entry has no call function, so it drops past this branch and the put
        // test to the get branch.
        if (entry->call && (flags & DISPATCH_METHOD)) {
            // The declared parameter types end with VT_EMPTY, and a null list means none. The
            // count must match exactly: optional and named arguments are not accepted.
            UINT wanted = 0;
            while (entry->params && entry->params[wanted] != VT_EMPTY)
                ++wanted;
            if (params->cArgs != wanted || params->cNamedArgs != 0)
                return DISP_E_BADPARAMCOUNT;
            // Arguments arrive last first; each is brought to its declared type (outputs must
            // come by reference with exactly that type).
            std::vector<VARIANT> args(wanted);
            for (UINT i = 0; i < wanted; ++i) {
                // With wanted = 3, the first declared parameter (i = 0) is rgvarg[2] and the last
                // (i = 2) is rgvarg[0]. The argumentError index below uses the same formula
                // because COM counts it in rgvarg order.
                VARIANT const &given = params->rgvarg[wanted - 1 - i];
                VARTYPE type = entry->params[i];
                VariantInit(&args[i]);
                if (type & VT_BYREF) {
                    if (given.vt != type) {
                        if (argumentError)
                            *argumentError = wanted - 1 - i;
                        for (UINT k = 0; k < i; ++k)
                            VariantClear(&args[k]);
                        return DISP_E_TYPEMISMATCH;
                    }
                    // A by-reference argument is borrowed: the copy points at the caller's
                    // variable, which the handler writes to directly. The other arguments are
                    // converted copies owned here, so only those are cleared after the call.
                    args[i] = given;
                } else if (FAILED(VariantChangeType(&args[i], &given, 0, type))) {
                    if (argumentError)
                        *argumentError = wanted - 1 - i;
                    for (UINT k = 0; k < i; ++k)
                        if (!(entry->params[k] & VT_BYREF))
                            VariantClear(&args[k]);
                    return DISP_E_TYPEMISMATCH;
                }
            }
            VariantClear(result);
            hr = entry->call(this, args.data(), wanted, result);
            for (UINT i = 0; i < wanted; ++i)
                if (!(entry->params[i] & VT_BYREF))
                    VariantClear(&args[i]);
        } else if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
            // The new value is the only argument. It is converted to the property's declared type
            // first, so put handlers can read the matching union field without checking vt.
            if (params->cArgs != 1)
                return DISP_E_BADPARAMCOUNT;
            // SetNotSupported throws, so control does not go on to the null put below. The client
            // sees DISP_E_EXCEPTION, with CTL_E_SETNOTSUPPORTED in the exception record.
            if (!entry->put)
                SetNotSupported();
            VARIANT value;
            VariantInit(&value);
            HRESULT c = VariantChangeType(&value, &params->rgvarg[0], 0, entry->vt);
            if (FAILED(c)) {
                if (argumentError)
                    *argumentError = 0;
                return DISP_E_TYPEMISMATCH;
            }
            hr = entry->put(this, value);
            VariantClear(&value);
        } else if (flags & DISPATCH_PROPERTYGET) {
            if (!entry->get)
                return DISP_E_MEMBERNOTFOUND;
            if (params->cArgs != 0)
                return DISP_E_BADPARAMCOUNT;
            VariantClear(result);
            hr = entry->get(this, result);
        } else {
            return DISP_E_MEMBERNOTFOUND;
        }
    } catch (COleDispatchException const &e) {
        // A dispatch exception keeps the code its thrower chose, while other standard exceptions
        // are reported as E_FAIL with their what() text.
        FillException(exception, e.m_scode, e.m_description);
        hr = DISP_E_EXCEPTION;
    } catch (std::exception const &e) {
        FillException(exception, E_FAIL, e.what());
        hr = DISP_E_EXCEPTION;
    }
    if (result == &scratch)
        VariantClear(&scratch);
    return hr;
}

// Meant to be called from handlers running under Invoke, which catches the exception. It does not
// return, and a null description becomes an empty text.
void COleControl::ThrowError(SCODE scode, LPCSTR description)
{
    throw COleDispatchException(scode, description ? description : "");
}

void COleControl::SetNotSupported() { ThrowError(CTL_E_SETNOTSUPPORTED, "Property is read-only"); }

// Builds variants from the variable arguments and sends them to every sink connected at that
// moment. The types list must end with VT_EMPTY and match the arguments in order and kind, since
// nothing can check them at run time; a null list fires an event without arguments.
void COleControl::FireEvent(DISPID id, const VARTYPE *types, ...)
{
    std::vector<VARIANT> args;
    va_list list;
    va_start(list, types);
    for (const VARTYPE *t = types; t && *t != VT_EMPTY; ++t) {
        VARIANT v;
        VariantInit(&v);
        v.vt = *t;
        // Small integers and booleans are promoted to int when passed through an ellipsis, so they
        // are read as int and narrowed here. Only these five types are handled; another yields an
        // empty variant and reads no argument.
        switch (*t) {
        case VT_I2: v.iVal = static_cast<std::int16_t>(va_arg(list, int)); break;
        case VT_I4: v.lVal = static_cast<LONG>(va_arg(list, int)); break;
        case VT_R8: v.dblVal = va_arg(list, double); break;
        case VT_BOOL: v.boolVal = va_arg(list, int) ? VARIANT_TRUE : VARIANT_FALSE; break;
        case VT_BSTR: v.bstrVal = SysAllocString(va_arg(list, const char *)); break;
        default: v.vt = VT_EMPTY; break;
        }
        args.push_back(v);
    }
    va_end(list);
    // DISPPARAMS wants the last argument first, so an event fired with (x, y) is sent as [y, x].
    // These are plain copies sharing the BSTRs of args, which is why only args is cleared at the
    // end.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    // A sink may disconnect while it handles the event: fire to the sinks of the moment.
    std::vector<IDispatch *> sinks;
    {
        // The extra reference keeps a sink alive even if it is disconnected during the round; it
        // then still receives this event. Calling outside the lock lets a handler use Advise or
        // Unadvise freely.
        std::lock_guard<std::mutex> lock(m_interfaces->point.sinksLock);
        for (auto &kv : m_interfaces->point.sinks) {
            kv.second->AddRef();
            sinks.push_back(kv.second);
        }
    }
    for (IDispatch *sink : sinks) {
        // The result is ignored, so one failing sink does not keep the event from the others.
        sink->Invoke(id, GUID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
        sink->Release();
    }
    for (VARIANT &v : args)
        VariantClear(&v);
}

std::size_t COleControl::SinkCount() const
{
    std::lock_guard<std::mutex> lock(m_interfaces->point.sinksLock);
    return m_interfaces->point.sinks.size();
}

// The stored size is used only if the rectangle is empty in both directions. With the default 100
// by 50, a rectangle of 10, 10, 10, 10 becomes 10, 10, 110, 60; one that is empty in a single
// direction is passed on unchanged.
BOOL COleControl::CreateControlWindow(CWnd *parent, RECT const &rect, UINT id)
{
    RECT r = rect;
    if (r.right <= r.left && r.bottom <= r.top) {
        r.right = r.left + m_cx;
        r.bottom = r.top + m_cy;
    }
    return CreateNativeChild("", WS_CHILD, r, parent, id);
}

void COleControl::OnDraw(CDC *, RECT const &, RECT const &) {}

void COleControl::OnPaint()
{
    CDC dc;
    RECT bounds;
    GetClientRect(&bounds);
    // The whole client area serves as both the bounds and the area to redraw, so a drawing routine
    // is always asked for everything.
    OnDraw(&dc, bounds, bounds);
}

void COleControl::OnClose(DWORD) {}

// OnClose runs before the window is destroyed, so it can still use the window. The control object
// itself lives on until its last reference is released.
void COleControl::Close(DWORD saveOption)
{
    OnClose(saveOption);
    if (IsWindowAlive())
        DestroyWindow();
}

// --- Persistence ---------------------------------------------------------------------------------
void COleControl::DoPropExchange(CPropExchange *px)
{
    // The version goes first, so that exchanges after it can consult the version recorded in px.
    // The value 0x00010000 is 65536 when stored as a long.
    ExchangeVersion(px, 0x00010000u);
    ExchangeStockProps(px);
}

void COleControl::OnResetState()
{
    // Loading without a bag means reset: each PX_ function finds nothing to read and hands back
    // its default.
    CPropExchange reset(nullptr, true);
    DoPropExchange(&reset);
}

// When loading, px ends up with the version found in the bag, or the given one if there is none.
// When saving, the given version is both written and recorded.
void COleControl::ExchangeVersion(CPropExchange *px, DWORD version, BOOL)
{
    LONG v = static_cast<LONG>(version);
    PX_Long(px, "_Version", v, static_cast<LONG>(version));
    px->SetVersion(static_cast<DWORD>(v));
}

void COleControl::ExchangeStockProps(CPropExchange *px)
{
    // The current size is its own default, so a bag without these entries leaves it as it is. On a
    // reset there is no bag and the size is not touched either.
    LONG cx = m_cx, cy = m_cy;
    PX_Long(px, "_ExtentX", cx, m_cx);
    PX_Long(px, "_ExtentY", cy, m_cy);
    if (px->IsLoading() && px->Bag()) {
        m_cx = cx;
        m_cy = cy;
    }
}

// Properties missing from the bag take their defaults and are not an error, hence S_OK. The
// control then matches its stored state and counts as unmodified.
HRESULT COleControl::LoadProperties(IPropertyBag *bag)
{
    if (!bag)
        return E_POINTER;
    CPropExchange px(bag, true);
    DoPropExchange(&px);
    m_modified = false;
    return S_OK;
}

HRESULT COleControl::SaveProperties(IPropertyBag *bag, BOOL clearDirty)
{
    if (!bag)
        return E_POINTER;
    CPropExchange px(bag, false);
    DoPropExchange(&px);
    // A host saving a copy passes false, and the control then stays modified with regard to its
    // original storage.
    if (clearDirty)
        m_modified = false;
    return S_OK;
}

namespace {

// One value through the exchange: from the bag (its default when absent or of no fitting
// type), into the bag, or the default on a reset.
BOOL Exchange(CPropExchange *px, LPCSTR name, VARTYPE vt, VARIANT &value, VARIANT const &defaultValue)
{
    if (!px->IsLoading()) {
        return SUCCEEDED(px->Bag()->Write(name, &value));
    }
    VariantClear(&value);
    if (px->Bag()) {
        VARIANT read;
        VariantInit(&read);
        // The type set before the call tells the bag what is wanted. A successful read that comes
        // back as another type is not converted; it is cleared and the default is used.
        read.vt = vt;
        if (SUCCEEDED(px->Bag()->Read(name, &read, nullptr)) && read.vt == vt) {
            // Ownership moves to value with this plain copy, so read must not be cleared on this
            // path.
            value = read;
            return TRUE;
        }
        VariantClear(&read);
    }
    VariantCopy(&value, &defaultValue);
    return FALSE;
}

}  // namespace

// The PX_ functions share one pattern: wrap the value and its default in variants, run Exchange,
// and copy back only when loading. Saving therefore leaves the caller's variable alone. Here any
// nonzero BOOL is normalised to VARIANT_TRUE on the way out and to TRUE on the way in.
BOOL PX_Bool(CPropExchange *px, LPCSTR name, BOOL &value, BOOL defaultValue)
{
    VARIANT v, d;
    VariantInit(&v);
    VariantInit(&d);
    v.vt = d.vt = VT_BOOL;
    v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    d.boolVal = defaultValue ? VARIANT_TRUE : VARIANT_FALSE;
    BOOL ok = Exchange(px, name, VT_BOOL, v, d);
    if (px->IsLoading())
        value = v.boolVal ? TRUE : FALSE;
    return ok;
}

BOOL PX_Short(CPropExchange *px, LPCSTR name, std::int16_t &value, std::int16_t defaultValue)
{
    VARIANT v, d;
    VariantInit(&v);
    VariantInit(&d);
    v.vt = d.vt = VT_I2;
    v.iVal = value;
    d.iVal = defaultValue;
    BOOL ok = Exchange(px, name, VT_I2, v, d);
    if (px->IsLoading())
        value = v.iVal;
    return ok;
}

BOOL PX_Long(CPropExchange *px, LPCSTR name, LONG &value, LONG defaultValue)
{
    VARIANT v, d;
    VariantInit(&v);
    VariantInit(&d);
    v.vt = d.vt = VT_I4;
    v.lVal = value;
    d.lVal = defaultValue;
    BOOL ok = Exchange(px, name, VT_I4, v, d);
    if (px->IsLoading())
        value = v.lVal;
    return ok;
}

BOOL PX_Double(CPropExchange *px, LPCSTR name, double &value, double defaultValue)
{
    VARIANT v, d;
    VariantInit(&v);
    VariantInit(&d);
    v.vt = d.vt = VT_R8;
    v.dblVal = value;
    d.dblVal = defaultValue;
    BOOL ok = Exchange(px, name, VT_R8, v, d);
    if (px->IsLoading())
        value = v.dblVal;
    return ok;
}

// Unlike the numeric versions, this one owns memory: both variants hold BSTRs and must be cleared
// on the way out. Lengths are passed explicitly in both directions, so text with embedded zero
// characters is not cut at the first one by this function.
BOOL PX_String(CPropExchange *px, LPCSTR name, std::string &value, std::string const &defaultValue)
{
    VARIANT v, d;
    VariantInit(&v);
    VariantInit(&d);
    v.vt = d.vt = VT_BSTR;
    v.bstrVal = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
    d.bstrVal = SysAllocStringLen(defaultValue.data(), static_cast<UINT>(defaultValue.size()));
    BOOL ok = Exchange(px, name, VT_BSTR, v, d);
    if (px->IsLoading())
        value.assign(v.bstrVal ? v.bstrVal : "", SysStringLen(v.bstrVal));
    VariantClear(&v);
    VariantClear(&d);
    return ok;
}

// --- The class factory ---------------------------------------------------------------------------
namespace {

class ClassFactory final : public IClassFactory
{
public:
    explicit ClassFactory(COleObjectFactory::CreateFunction create) : m_create(create) {}
    HRESULT QueryInterface(REFIID iid, void **out) override
    {
        if (!out)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *out = static_cast<IClassFactory *>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_refs; }
    // The count is held in a local because the factory may have deleted itself by the time it is
    // returned.
    ULONG Release() override
    {
        ULONG left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }
    HRESULT CreateInstance(IUnknown *outer, REFIID iid, void **out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // Aggregation is allowed by the controls but no host of the suite aggregates: an
        // outer object is refused rather than half supported.
        if (outer)
            return CLASS_E_NOAGGREGATION;
        COleControl *control = nullptr;
        // An exception from the creation function must not reach the COM caller, so a standard
        // exception is reported as E_OUTOFMEMORY, just like a null result.
        try {
            control = m_create();
        } catch (std::exception const &) {
            return E_OUTOFMEMORY;
        }
        if (!control)
            return E_OUTOFMEMORY;
        // The control arrives with a count of 1. A successful query makes it 2 and the Release
        // brings it back to 1, owned by the client. If the interface is refused, the same Release
        // takes it to 0 and destroys the control.
        HRESULT hr = control->GetIUnknown()->QueryInterface(iid, out);
        control->GetIUnknown()->Release();   // the creation reference
        return hr;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    COleObjectFactory::CreateFunction m_create;
    std::atomic<ULONG> m_refs{1};
};

}  // namespace

COleObjectFactory::COleObjectFactory(CLSID const &clsid, const char *progId, CreateFunction create)
    : m_clsid(clsid), m_progId(progId), m_create(create)
{
}

HRESULT COleObjectFactory::GetClassObject(REFCLSID clsid, REFIID iid, void **out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (clsid != m_clsid)
        return CLASS_E_CLASSNOTAVAILABLE;
    // The factory also starts with a count of 1, so the Release after the query either leaves the
    // caller as sole owner or, if the query failed, deletes it.
    auto *factory = new ClassFactory(m_create);
    HRESULT hr = factory->QueryInterface(iid, out);
    factory->Release();
    return hr;
}

// Removing the entry needs only the class id. Registering also needs the path of the module
// containing moduleAddress, and fails if no path is found.
bool COleObjectFactory::UpdateRegistry(bool registering, const void *moduleAddress)
{
    if (!registering)
        return UnregisterClassEntry(m_clsid);
    std::string module = ModulePathOf(moduleAddress);
    return !module.empty() && RegisterClassEntry({m_clsid, m_progId, module});
}

// --- Resources -------------------------------------------------------------------------------------
namespace {

// Guards the animation table, which is reached only through Animations() with this lock held.
std::mutex g_resourceLock;
std::map<std::pair<HINSTANCE, UINT>, std::shared_ptr<AfxAnimation const>> &Animations()
{
    // Being a function-local static, the table is built on first use, so modules may register
    // animations from their own static initialisers whatever the order.
    static std::map<std::pair<HINSTANCE, UINT>, std::shared_ptr<AfxAnimation const>> table;
    return table;
}

}  // namespace

// The key pairs module and id, so two modules can use the same id. Registering a pair again
// replaces the earlier animation.
void AfxRegisterAnimation(HINSTANCE module, UINT id, std::shared_ptr<AfxAnimation const> animation)
{
    std::lock_guard<std::mutex> lock(g_resourceLock);
    Animations()[{module, id}] = animation;
}

// Returns null for an unknown pair. The shared pointer keeps the animation valid for its holder
// even if the entry is replaced later.
std::shared_ptr<AfxAnimation const> AfxFindAnimation(HINSTANCE module, UINT id)
{
    std::lock_guard<std::mutex> lock(g_resourceLock);
    auto it = Animations().find({module, id});
    return it == Animations().end() ? nullptr : it->second;
}

// The load address of the shared object containing address serves as the module handle, so any
// function or static object of a module identifies it. An address in no loaded object gives null.
HINSTANCE AfxModuleOf(const void *address)
{
    Dl_info info;
    if (!dladdr(address, &info))
        return nullptr;
    return info.dli_fbase;
}
