/*
 * Counts references and answers interface queries for objects that hand out interfaces; a derived
 * class can try its own interfaces first and fall back to QueryInterface here.
 */
#include "playback/RefCountedObject.h"

#include "playback/QeltaException.h"

RefCountedObject::RefCountedObject() : m_unknownProxy(this), m_refCount(1) {}

RefCountedObject::RefCountedObject(RefCountedObject const &) : m_unknownProxy(this), m_refCount(1) {}

RefCountedObject::~RefCountedObject() = default;

std::uint32_t RefCountedObject::AddRef() const
{
    return static_cast<std::uint32_t>(m_refCount.fetch_add(1) + 1);
}

std::uint32_t RefCountedObject::Release() const
{
    std::int32_t const count = m_refCount.fetch_sub(1) - 1;
    // The test uses the value fetch_sub returned, not a second read, so just one thread sees 0,
    // and the local count is still readable after the delete.
    if (count == 0)
        delete this;
    return static_cast<std::uint32_t>(count);
}

ZEB::ErrorPtr RefCountedObject::Answer(ZEB::IUnknown *proxy, ZEB::IPtr<ZEB::IUnknown> *out)
{
    if (out)
        *out = ZEB::IPtr<ZEB::IUnknown>::share(proxy);
    return ZEB::ErrorPtr();
}

ZEB::ErrorPtr RefCountedObject::QueryInterface(ZEB::ZEB_GUID const &iid, ZEB::IPtr<ZEB::IUnknown> *out)
{
    if (iid == ZEB::IID_IUnknown)
        return Answer(&m_unknownProxy, out);
    if (out)
        out->reset();
    return MakeError(IS_UnknownInterface, ZEB::IZEBError::ZEB_E_UNKNOWNINTERFACE);
}
