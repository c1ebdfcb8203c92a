#pragma once
// A reference-counted media sample: an owned byte buffer, a start and an end presentation
// time and a map of metadata objects; handed around as ZEB::ISample.
#include "playback/RefCountedObject.h"
#include "playback/SampleMetadata.h"

#include <cstdint>
#include <cstdio>

// Forwards every ZEB::ISample operation to the owning sample.
template <class Owner>
class ISampleImplementationProxy : public ZEB::ISample
{
public:
    explicit ISampleImplementationProxy(Owner *owner) : m_owner(owner) {}
    ZEB::ErrorPtr QueryInterface(ZEB::ZEB_GUID const &iid, ZEB::IPtr<ZEB::IUnknown> *out) override
    {
        return m_owner->QueryInterface(iid, out);
    }
    std::uint32_t AddRef() const override { return m_owner->AddRef(); }
    std::uint32_t Release() const override { return m_owner->Release(); }
    void ResizeSample(std::uint32_t n) override { m_owner->ResizeSample(n); }
    void ResetEndTime(std::uint32_t time) override { m_owner->ResetEndTime(time); }
    std::uint32_t GetEndTime() const override { return m_owner->GetEndTime(); }
    std::uint32_t GetStartTime() const override { return m_owner->GetStartTime(); }
    void SetStartTime(std::uint32_t time) override { m_owner->SetStartTime(time); }
    unsigned char *GetSampleBuffer() override { return m_owner->GetSampleBuffer(); }
    std::uint32_t GetSampleSize() const override { return m_owner->GetSampleSize(); }
    void *GetRCSample() override { return m_owner; }
    bool AddMetadataObject(SampleMetadata &object) override { return m_owner->AddMetadataObject(object); }
    bool AddMetadataObjectInstances(MapOfMetadata &objects) override
    {
        return m_owner->AddMetadataObjectInstances(objects);
    }
    bool GetMetadataObject(char const *const typeName, SampleMetadata const **out) override
    {
        return m_owner->GetMetadataObject(typeName, out);
    }
    void CopyMetadataMap(MapOfMetadata &target) override { m_owner->CopyMetadataMap(target); }
    void DumpMetadata(FILE *file) override { m_owner->DumpMetadata(file); }
    operator ZEB::ISample *() override { return this; }
    operator ZEB::IUnknown *() override { return this; }

private:
    Owner *m_owner;
};

class RCSample : public RefCountedObject
{
public:
    // A buffer of size bytes (0 allowed), end time = time, start time 0. Throws
    // std::bad_alloc when the buffer cannot be allocated.
    RCSample(std::uint32_t size, std::uint32_t time);

    ZEB::ErrorPtr QueryInterface(ZEB::ZEB_GUID const &iid, ZEB::IPtr<ZEB::IUnknown> *out) override;

    virtual bool AddMetadataObject(SampleMetadata &object);
    virtual bool AddMetadataObjectInstances(MapOfMetadata &objects);
    virtual bool GetMetadataObject(char const *const typeName, SampleMetadata const **out);
    virtual void CopyMetadataMap(MapOfMetadata &target);
    virtual void DumpMetadata(FILE *file);

    // Growing past the capacity reallocates and keeps the bytes in use (std::bad_alloc
    // leaves the sample unchanged); shrinking keeps the buffer.
    void ResizeSample(std::uint32_t n);
    unsigned char *GetSampleBuffer() { return m_buffer; }
    unsigned char const *GetSampleBuffer() const { return m_buffer; }
    std::uint32_t GetSampleSize() const { return m_size; }
    std::uint32_t GetCapacity() const { return m_capacity; }
    std::uint32_t GetStartTime() const { return m_startTime; }
    void SetStartTime(std::uint32_t time) { m_startTime = time; }
    std::uint32_t GetEndTime() const { return m_endTime; }
    void ResetEndTime(std::uint32_t time) { m_endTime = time; }

    // The embedded ZEB::ISample proxy, without adding a reference.
    ZEB::ISample *GetISample() { return &m_sampleProxy; }

protected:
    ~RCSample() override;
    MapOfMetadata &GetMetadataMap() { return m_metadata; }

private:
    unsigned char *m_buffer;
    std::uint32_t m_size;
    std::uint32_t m_capacity;
    std::uint32_t m_endTime;
    std::uint32_t m_startTime;
    MapOfMetadata m_metadata;
    ISampleImplementationProxy<RCSample> m_sampleProxy;
};
