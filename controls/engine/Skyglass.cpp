// The plug-in Skyglass: its class object, its self-registration and its resources.
#include "controls/engine/SkyglassCtrl.h"
#include "controls/engine/SkyglassIds.h"

namespace {

// Built on the first call, so the class object and both registration calls share one factory.
COleObjectFactory &Factory()
{
    static COleObjectFactory factory(CLSID_Skyglass, kSkyglassProgId, &CSkyglassCtrl::CreateObject);
    return factory;
}

// The repair prompt's animation, resource 202: 31 frames of 272 x 60, a bar sweeping across.
std::shared_ptr<AfxAnimation const> MakeAnimation()
{
    auto a = std::make_shared<AfxAnimation>();
    a->frames = 31;
    a->width = 272;
    a->height = 60;
    a->msPerFrame = 100;
    a->palette = {0xFFF0F0F0u, 0xFF3060C0u};
    a->strip.assign(std::size_t(a->frames) * a->width * a->height, 0);
    // The frames lie side by side, so a row of the strip is 31 * 272 = 8432 pixels and frame f
    // starts f * 272 into it.
    unsigned stride = a->frames * a->width;
    for (unsigned f = 0; f < a->frames; ++f) {
        // The 32-pixel bar moves 240 / 30 = 8 pixels a frame: frame 0 starts at 0, and frame 30 at
        // 240, touching the right edge at 272.
        unsigned left = f * (a->width - 32) / (a->frames - 1);
        for (unsigned y = 22; y < 38; ++y)
            for (unsigned x = left; x < left + 32; ++x)
                a->strip[std::size_t(y) * stride + f * a->width + x] = 1;
    }
    return a;
}

struct Resources
{
    // Runs while the module loads, so animation 202 is registered before a control can ask for it.
    Resources() { AfxRegisterAnimation(AfxModuleOf(reinterpret_cast<const void *>(&SkyglassSourceName)), 202, MakeAnimation()); }
} g_resources;

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void **out)
{
    return Factory().GetClassObject(clsid, iid, out);
}

// Never agrees to unloading, so the module's code and statics stay in place.
extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return S_FALSE; }

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer()
{
    const void *self = reinterpret_cast<const void *>(&DllRegisterServer);
    // The type library goes first; if it fails, the class is not registered.
    if (!RegisterTypeLib(SkyglassTypeLibrary(), ModulePathOf(self)))
        return SELFREG_E_TYPELIB;
    if (!Factory().UpdateRegistry(true, self))
        return SELFREG_E_CLASS;
    return S_OK;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer()
{
    TypeLibrary const &lib = SkyglassTypeLibrary();
    if (!UnRegisterTypeLib(lib.libid, lib.major, lib.minor))
        return SELFREG_E_TYPELIB;
    if (!Factory().UpdateRegistry(false, nullptr))
        return SELFREG_E_CLASS;
    return S_OK;
}
