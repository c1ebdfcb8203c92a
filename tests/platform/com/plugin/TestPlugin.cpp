// A module with one class, {11111111-2222-3333-4444-555555555555}: the smallest plug-in that the
// class file and dlopen path can load.
#include "platform/com/Com.h"

#include <atomic>

namespace {

const CLSID kClass = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};

template <class Interface>
class Counted : public Interface
{
public:
    virtual ~Counted() = default;
    HRESULT QueryInterface(REFIID, void **out) override
    {
        *out = static_cast<Interface *>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        ULONG left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }

private:
    std::atomic<ULONG> m_refs{1};
};

class Thing final : public Counted<IUnknown>
{
};

class Factory final : public Counted<IClassFactory>
{
public:
    HRESULT CreateInstance(IUnknown *outer, REFIID, void **out) override
    {
        if (outer)
            return CLASS_E_NOAGGREGATION;
        *out = static_cast<IUnknown *>(new Thing);
        return S_OK;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID, void **out)
{
    *out = nullptr;
    if (clsid != kClass)
        return CLASS_E_CLASSNOTAVAILABLE;
    *out = static_cast<IClassFactory *>(new Factory);
    return S_OK;
}
