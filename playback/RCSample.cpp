/*
 * Manages a pooled byte buffer whose used size and capacity are kept apart, so a sample can shrink
 * and grow again without a new buffer. Metadata calls pass to the map, and the sample interface is
 * answered by the embedded proxy.
 */
#include "playback/RCSample.h"

#include "playback/SampleBufferPool.h"

#include <cstring>

RCSample::RCSample(std::uint32_t size, std::uint32_t time)
    : m_buffer(nullptr), m_size(size), m_capacity(0), m_endTime(time), m_startTime(0), m_sampleProxy(this)
{
    m_buffer = samplebuffers::Acquire(size, m_capacity);
}

RCSample::~RCSample() { samplebuffers::Release(m_buffer, m_capacity); }

ZEB::ErrorPtr RCSample::QueryInterface(ZEB::ZEB_GUID const &iid, ZEB::IPtr<ZEB::IUnknown> *out)
{
    if (iid == ZEB::IID_ISample)
        return Answer(&m_sampleProxy, out);
    return RefCountedObject::QueryInterface(iid, out);
}

void RCSample::ResizeSample(std::uint32_t n)
{
    if (n > m_capacity) {
        std::uint32_t capacity = 0;
        // Acquired before the old buffer is released, so a throw changes nothing and the old bytes
        // are still there to copy. Pointers obtained earlier from GetSampleBuffer are stale after
        // this branch.
        unsigned char *grown = samplebuffers::Acquire(n, capacity);
        if (m_size)
            std::memcpy(grown, m_buffer, m_size);
        samplebuffers::Release(m_buffer, m_capacity);
        m_buffer = grown;
        m_capacity = capacity;
    }
    // Within the capacity only the size changes: with capacity 4096, going from 1000 to 3000 keeps
    // the buffer and does not clear the added bytes.
    m_size = n;
}

bool RCSample::AddMetadataObject(SampleMetadata &object) { return m_metadata.AddMetadataObjectCopy(object, false); }

bool RCSample::AddMetadataObjectInstances(MapOfMetadata &objects)
{
    m_metadata.AddInstances(objects, false);
    return true;
}

bool RCSample::GetMetadataObject(char const *const typeName, SampleMetadata const **out)
{
    return m_metadata.GetMetadataObject(typeName, out);
}

void RCSample::CopyMetadataMap(MapOfMetadata &target) { target.AddCopy(m_metadata, false); }

void RCSample::DumpMetadata(FILE *file)
{
    // Where unsigned long has 32 bits, this prints only the low half of a 64-bit address.
    std::fprintf(file, "<RCSample this=\"0x%08lx\">\n",
                 static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(this)));
    m_metadata.DumpMetadata(file);
    std::fprintf(file, "</ RCSample>\n");
}
