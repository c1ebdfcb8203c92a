#pragma once
// The base of every object that hands out interfaces: one interlocked reference count and
// a proxy per interface. The proxy is what the outside world holds; every call on it goes
// to its owner, so all proxies of an object share the owner's single count.
#include "playback/ZEBInterfaces.h"

#include <atomic>
#include <cstdint>

namespace ZEB {

template <class Owner>
class IUnknownImplementationProxy : public IUnknown
{
public:
    explicit IUnknownImplementationProxy(Owner *owner) : m_owner(owner) {}
    ErrorPtr QueryInterface(ZEB_GUID const &iid, IPtr<IUnknown> *out) override
    {
        return m_owner->QueryInterface(iid, out);
    }
    std::uint32_t AddRef() const override { return m_owner->AddRef(); }
    std::uint32_t Release() const override { return m_owner->Release(); }
    operator IUnknown *() override { return this; }

private:
    Owner *m_owner;
};

}  // namespace ZEB

class RefCountedObject
{
public:
    RefCountedObject();

    // Answers ZEB::IID_IUnknown; anything else empties *out and gives error code 15.
    virtual ZEB::ErrorPtr QueryInterface(ZEB::ZEB_GUID const &iid, ZEB::IPtr<ZEB::IUnknown> *out);
    virtual std::uint32_t AddRef() const;
    // The release that brings the count to 0 deletes the object.
    virtual std::uint32_t Release() const;

    // The embedded IUnknown proxy, without adding a reference.
    ZEB::IUnknown *GetIUnknown() { return &m_unknownProxy; }

    RefCountedObject &operator=(RefCountedObject const &) = delete;

protected:
    // Objects are destroyed only by Release.
    virtual ~RefCountedObject();
    // A copy is a new object (count 1, its own proxy); only thrown error objects are copied.
    RefCountedObject(RefCountedObject const &);

    std::int32_t getRefCount() const { return m_refCount.load(); }

    // Step 2 of every class's QueryInterface: the answer goes into *out with a reference.
    static ZEB::ErrorPtr Answer(ZEB::IUnknown *proxy, ZEB::IPtr<ZEB::IUnknown> *out);

private:
    ZEB::IUnknownImplementationProxy<RefCountedObject> m_unknownProxy;
    mutable std::atomic<std::int32_t> m_refCount;
};

// Asks obj for an interface for the length of a call: the reference that the query added is
// given back at once, so the result is borrowed from whoever keeps obj alive; null when obj
// does not implement it.
template <class T>
T *BorrowInterface(ZEB::IUnknown *obj, ZEB::ZEB_GUID const &iid)
{
    if (!obj)
        return nullptr;
    ZEB::IPtr<ZEB::IUnknown> answer;
    ZEB::ErrorPtr error = obj->QueryInterface(iid, &answer);
    if (error || !answer)
        return nullptr;
    return dynamic_cast<T *>(answer.get());
}
