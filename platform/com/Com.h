#pragma once
// COM and automation as the controls use them: IUnknown, IDispatch by DISPID with the VARIANT
// types they pass, connection points, property bags, HRESULTs, class objects found by CLSID
// in a class file and loaded with dlopen. One shared library, so that every plug-in and the
// host share one class table.
//
// Strings (BSTR, OLESTR) are UTF-8 here: the controls work with 8-bit strings and the platform's
// UTF-16 interfaces have no caller that needs the wide form.
#include "platform/win32/Rpc.h"
#include "platform/win32/HResult.h"
#include "platform/win32/Types.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

typedef std::int32_t SCODE;
typedef std::int32_t DISPID;
typedef std::uint32_t LCID;
typedef std::uint16_t VARTYPE;
typedef std::int16_t VARIANT_BOOL;
typedef char OLECHAR;
typedef OLECHAR *LPOLESTR;
typedef const OLECHAR *LPCOLESTR;
typedef OLECHAR *BSTR;
typedef GUID IID;
typedef GUID CLSID;
typedef const GUID &REFGUID;
typedef const IID &REFIID;
typedef const CLSID &REFCLSID;

constexpr HRESULT ComResult(std::uint32_t value) { return static_cast<HRESULT>(value); }
constexpr HRESULT DISP_E_MEMBERNOTFOUND = ComResult(0x80020003u);
constexpr HRESULT DISP_E_PARAMNOTFOUND = ComResult(0x80020004u);
constexpr HRESULT DISP_E_TYPEMISMATCH = ComResult(0x80020005u);
constexpr HRESULT DISP_E_UNKNOWNNAME = ComResult(0x80020006u);
constexpr HRESULT DISP_E_BADVARTYPE = ComResult(0x80020008u);
constexpr HRESULT DISP_E_EXCEPTION = ComResult(0x80020009u);
constexpr HRESULT DISP_E_BADPARAMCOUNT = ComResult(0x8002000Eu);
constexpr HRESULT CLASS_E_NOAGGREGATION = ComResult(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = ComResult(0x80040111u);
constexpr HRESULT REGDB_E_CLASSNOTREG = ComResult(0x80040154u);
constexpr HRESULT CO_E_CLASSSTRING = ComResult(0x800401F3u);
constexpr HRESULT CO_E_DLLNOTFOUND = ComResult(0x800401F8u);
constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = ComResult(0x8002802Bu);
constexpr HRESULT SELFREG_E_TYPELIB = ComResult(0x80040200u);
constexpr HRESULT SELFREG_E_CLASS = ComResult(0x80040201u);
constexpr HRESULT CONNECT_E_NOCONNECTION = ComResult(0x80040200u);
constexpr HRESULT CONNECT_E_CANNOTCONNECT = ComResult(0x80040202u);
constexpr HRESULT CTL_E_SETNOTSUPPORTED = ComResult(0x800A017Fu);   // 383 in the control facility
constexpr HRESULT CTL_E_GETNOTSUPPORTED = ComResult(0x800A018Au);   // 394

// --- Interfaces ------------------------------------------------------------------------------
struct IUnknown
{
    virtual HRESULT QueryInterface(REFIID iid, void **out) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

struct IClassFactory : IUnknown
{
    virtual HRESULT CreateInstance(IUnknown *outer, REFIID iid, void **out) = 0;
    virtual HRESULT LockServer(BOOL lock) = 0;

protected:
    ~IClassFactory() = default;
};

enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R8 = 5,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_UNKNOWN = 13,
    VT_BYREF = 0x4000,
    VT_TYPEMASK = 0x0FFF,
};
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

struct IDispatch;

struct VARIANT
{
    VARTYPE vt;
    std::uint16_t reserved[3];
    union {
        std::int16_t iVal;
        LONG lVal;
        double dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        BSTR bstrVal;
        IUnknown *punkVal;
        IDispatch *pdispVal;
        std::int16_t *piVal;
        LONG *plVal;
        double *pdblVal;
        VARIANT_BOOL *pboolVal;
        BSTR *pbstrVal;
    };
};
typedef VARIANT VARIANTARG;

// A BSTR: a UTF-8 text with its byte length before it and a terminating zero after it; null is
// the empty string.
BSTR SysAllocString(const char *text);
BSTR SysAllocStringLen(const char *text, UINT length);
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);

void VariantInit(VARIANT *v);
// Frees what the variant owns (its string, its interface reference) and empties it.
HRESULT VariantClear(VARIANT *v);
HRESULT VariantCopy(VARIANT *to, const VARIANT *from);
// Converts among I2, I4, R8, BOOL and BSTR (a by-reference source is read through); a number that
// does not fit, or a text that is not a number, gives DISP_E_TYPEMISMATCH (overflow as well).
HRESULT VariantChangeType(VARIANT *to, const VARIANT *from, std::uint16_t flags, VARTYPE vt);

struct DISPPARAMS
{
    VARIANTARG *rgvarg;   // the arguments, last first
    DISPID *rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
};

struct EXCEPINFO
{
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    void *pvReserved;
    void *pfnDeferredFillIn;
    SCODE scode;
};

constexpr WORD DISPATCH_METHOD = 1;
constexpr WORD DISPATCH_PROPERTYGET = 2;
constexpr WORD DISPATCH_PROPERTYPUT = 4;
constexpr WORD DISPATCH_PROPERTYPUTREF = 8;
constexpr DISPID DISPID_UNKNOWN = -1;
constexpr DISPID DISPID_VALUE = 0;
constexpr DISPID DISPID_PROPERTYPUT = -3;

struct ITypeInfo;

struct IDispatch : IUnknown
{
    virtual HRESULT GetTypeInfoCount(UINT *count) = 0;
    virtual HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo **info) = 0;
    virtual HRESULT GetIDsOfNames(REFIID iid, LPOLESTR *names, UINT count, LCID lcid, DISPID *ids) = 0;
    virtual HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS *params, VARIANT *result,
                           EXCEPINFO *exception, UINT *argumentError) = 0;

protected:
    ~IDispatch() = default;
};

struct IConnectionPoint : IUnknown
{
    virtual HRESULT GetConnectionInterface(IID *iid) = 0;
    // The sink is asked for the connection interface (or IDispatch); a refusal gives
    // CONNECT_E_CANNOTCONNECT.
    virtual HRESULT Advise(IUnknown *sink, DWORD *cookie) = 0;
    virtual HRESULT Unadvise(DWORD cookie) = 0;

protected:
    ~IConnectionPoint() = default;
};

struct IConnectionPointContainer : IUnknown
{
    virtual HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint **point) = 0;

protected:
    ~IConnectionPointContainer() = default;
};

struct IErrorLog;
struct IPropertyBag : IUnknown
{
    virtual HRESULT Read(LPCOLESTR name, VARIANT *value, IErrorLog *log) = 0;
    virtual HRESULT Write(LPCOLESTR name, VARIANT *value) = 0;

protected:
    ~IPropertyBag() = default;
};

// Persistence of a control's properties through a bag.
struct IPersistPropertyBag : IUnknown
{
    virtual HRESULT InitNew() = 0;
    virtual HRESULT Load(IPropertyBag *bag, IErrorLog *log) = 0;
    virtual HRESULT Save(IPropertyBag *bag, BOOL clearDirty, BOOL saveAll) = 0;

protected:
    ~IPersistPropertyBag() = default;
};

extern "C" {
extern const IID IID_IUnknown;
extern const IID IID_IPersistPropertyBag;
extern const IID IID_IClassFactory;
extern const IID IID_IDispatch;
extern const IID IID_IConnectionPoint;
extern const IID IID_IConnectionPointContainer;
extern const IID IID_IPropertyBag;
extern const GUID GUID_NULL;
}

bool operator==(GUID const &a, GUID const &b);
inline bool operator!=(GUID const &a, GUID const &b) { return !(a == b); }
bool operator<(GUID const &a, GUID const &b);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
std::string GuidToString(GUID const &guid);
// Braces optional, either case; false for anything else.
bool GuidFromString(std::string const &text, GUID *guid);

// --- A property bag in memory ------------------------------------------------------------------
// Names compare exactly; Read of an unknown name gives E_INVALIDARG and leaves the variant.
class CPropertyBag : public IPropertyBag
{
public:
    CPropertyBag();
    ~CPropertyBag();
    CPropertyBag(CPropertyBag const &) = delete;
    CPropertyBag &operator=(CPropertyBag const &) = delete;

    HRESULT QueryInterface(REFIID iid, void **out) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT Read(LPCOLESTR name, VARIANT *value, IErrorLog *log) override;
    HRESULT Write(LPCOLESTR name, VARIANT *value) override;
    std::vector<std::string> Names() const;

private:
    std::map<std::string, VARIANT> m_values;
    ULONG m_refs;
};

// --- The type library as data ------------------------------------------------------------------
struct TypeLibParam
{
    const char *name;
    VARTYPE type;   // with VT_BYREF for an output
};

struct TypeLibMember
{
    enum Kind { eProperty, eMethod };
    DISPID id;
    const char *name;
    Kind kind;
    VARTYPE type;   // a property's type, a method's result (VT_EMPTY for none)
    std::vector<TypeLibParam> params;
    const char *help;
    bool readOnly;
    bool hidden;    // not browsable
};

struct TypeLibInterface
{
    const char *name;
    IID iid;
    const char *help;
    std::vector<TypeLibMember> members;
    // Case-insensitive, as automation names are; null when absent.
    const TypeLibMember *Find(const char *name) const;
    const TypeLibMember *Find(DISPID id) const;
};

struct TypeLibrary
{
    const char *name;
    GUID libid;
    WORD major;
    WORD minor;
    LCID lcid;
    const char *help;
    TypeLibInterface dispatch;
    TypeLibInterface events;
    const char *className;
    CLSID clsid;
    const char *classHelp;
};

// --- Class objects, class files and plug-ins ---------------------------------------------------
constexpr DWORD CLSCTX_INPROC_SERVER = 1;
constexpr DWORD CLSCTX_ALL = 0x17;
constexpr DWORD REGCLS_MULTIPLEUSE = 1;

HRESULT CoInitialize(void *reserved);
void CoUninitialize();
HRESULT OleInitialize(void *reserved);
void OleUninitialize();

// A class served from inside the process (no module), found before any class file.
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown *factory, DWORD context, DWORD flags, DWORD *cookie);
HRESULT CoRevokeClassObject(DWORD cookie);

// Finds the class (in-process objects, then the class files), loads its module once per process
// (RTLD_NOW | RTLD_LOCAL, never unloaded) and asks its DllGetClassObject.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void *reserved, REFIID iid, void **out);
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown *outer, DWORD context, REFIID iid, void **out);
HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID *clsid);
HRESULT ProgIDFromCLSID(REFCLSID clsid, std::string *progId);

// The class files, read in this order, the first entry for a CLSID winning:
//   1. the user's: $XDG_DATA_HOME/qelta/classes (~/.local/share/qelta/classes without it), which
//      the modules' DllRegisterServer writes;
//   2. "qelta.classes" beside the running program (the build and the install write one there).
// A line is "class {CLSID} ProgID module" or "typelib {LIBID} major.minor module"; a module path
// that is not absolute is taken from the class file's folder. Other lines are skipped. A file
// that is not the user's or root's, or that group or others may write, is not read at all.
std::string UserClassFile();
std::string ProgramClassFile();

struct ClassEntry
{
    CLSID clsid;
    std::string progId;
    std::string module;   // absolute path
};
// Read afresh at every call (files are small); null when no file knows the class.
bool FindClassEntry(REFCLSID clsid, ClassEntry *entry);

// Registration into the user's class file: replaces an entry of the same CLSID (LIBID and
// version), keeps every other line; false when the file cannot be written.
bool RegisterClassEntry(ClassEntry const &entry);
bool UnregisterClassEntry(REFCLSID clsid);
bool RegisterTypeLib(TypeLibrary const &library, std::string const &module);
bool UnRegisterTypeLib(REFGUID libid, WORD major, WORD minor);
bool IsTypeLibRegistered(REFGUID libid, WORD major, WORD minor);

// The absolute path of the module that holds the address (a plug-in's own function).
std::string ModulePathOf(const void *address);

// The module entry points a plug-in exports, with C linkage.
typedef HRESULT (*DllGetClassObjectFunc)(REFCLSID, REFIID, void **);
typedef HRESULT (*DllRegisterServerFunc)();
