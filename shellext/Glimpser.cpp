// The plug-in Glimpser: its class object and its self-registration.
#include "platform/com/Com.h"
#include "shellext/FileTimeShlExt.h"
#include "shellext/GlimpserIds.h"
#include "shellext/Registration.h"
#include "shellext/SummaryPage.h"

#include <new>

namespace {

// Serves COM's entry points for the module: DllGetClassObject accepts one class id and hands out
// the static factory, whose CreateInstance builds a CFileTimeShlExt and queries it for the wanted
// interface. Server locks and the property page counter together decide whether DllCanUnloadNow
// answers S_OK. Registration and its removal are passed on to the functions in Registration.cpp.
class ClassFactory : public IClassFactory
{
public:
    HRESULT QueryInterface(REFIID iid, void **out) override
    {
        if (!out)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *out = static_cast<IClassFactory *>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The factory is a static object that is not freed through its count, so AddRef and Release
    // return constants and keep no state.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }

    HRESULT CreateInstance(IUnknown *outer, REFIID iid, void **out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        RegisterGlimpserResources();
        CFileTimeShlExt *object = new (std::nothrow) CFileTimeShlExt;
        if (!object)
            return E_OUTOFMEMORY;
        // This temporary reference keeps the object alive during QueryInterface. After the Release
        // below, only a reference that a successful query gave the caller is left.
        object->AddRef();
        HRESULT hr = object->QueryInterface(iid, out);
        object->Release();
        return hr;
    }
    HRESULT LockServer(BOOL lock) override
    {
        // An unlock without a matching lock is ignored at zero, since the counter is unsigned and
        // would wrap to a huge value that blocks unloading.
        if (lock)
            ++GlimpserModuleLocks();
        else if (GlimpserModuleLocks() > 0)
            --GlimpserModuleLocks();
        return S_OK;
    }
};

ClassFactory g_factory;

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void **out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (clsid != CLSID_FileTimeShlExt)
        return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(iid, out);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow()
{
    return GlimpserModuleLocks() == 0 && *GlimpserPageLockCounter() == 0 ? S_OK : S_FALSE;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer()
{
    return RegisterGlimpser(ModulePathOf(reinterpret_cast<const void *>(&DllRegisterServer)));
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() { return UnregisterGlimpser(); }
