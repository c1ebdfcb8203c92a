// The plug-in Orbscope: its class object and its self-registration.
#include "controls/spherical/OrbscopeCtrl.h"
#include "controls/spherical/OrbscopeIds.h"

namespace {

COleObjectFactory &Factory()
{
    // Built on the first call, whichever export makes it, and shared by the later ones, so
    // registration and object creation work with the same class id and ProgID.
    static COleObjectFactory factory(CLSID_Orbscope, kOrbscopeProgId, &COrbscopeCtrl::CreateObject);
    return factory;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void **out)
{
    return Factory().GetClassObject(clsid, iid, out);
}

// S_FALSE tells COM that the module is still in use, so it stays loaded and the static factory
// stays valid.
extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return S_FALSE; }

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer()
{
    // The address of this very function identifies the module whose path is registered.
    const void *self = reinterpret_cast<const void *>(&DllRegisterServer);
    if (!RegisterTypeLib(OrbscopeTypeLibrary(), ModulePathOf(self)))
        return SELFREG_E_TYPELIB;
    if (!Factory().UpdateRegistry(true, self))
        return SELFREG_E_CLASS;
    return S_OK;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer()
{
    TypeLibrary const &lib = OrbscopeTypeLibrary();
    if (!UnRegisterTypeLib(lib.libid, lib.major, lib.minor))
        return SELFREG_E_TYPELIB;
    if (!Factory().UpdateRegistry(false, nullptr))
        return SELFREG_E_CLASS;
    return S_OK;
}
