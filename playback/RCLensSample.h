#pragma once
// One frame of one lens as a sample per colour plane: one grey or RGB plane, or the four
// Bayer planes. Built plane by plane (compressed by the sources, decoded bitmaps by the lens
// decompressor); complete with its last plane, never changed afterwards.
#include "playback/RCSample.h"

#include <cstdint>
#include <map>

template <class Owner>
class ILensSampleImplementationProxy : public ZEB::ILensSample
{
public:
    explicit ILensSampleImplementationProxy(Owner *owner) : m_owner(owner) {}
    ZEB::ErrorPtr QueryInterface(ZEB::ZEB_GUID const &iid, ZEB::IPtr<ZEB::IUnknown> *out) override
    {
        return m_owner->QueryInterface(iid, out);
    }
    std::uint32_t AddRef() const override { return m_owner->AddRef(); }
    std::uint32_t Release() const override { return m_owner->Release(); }
    bool IsComplete() const override { return m_owner->IsComplete(); }
    std::int32_t NumSamples() const override { return m_owner->NumSamples(); }
    bool IsDecoded() const override { return m_owner->IsDecoded(); }
    std::uint32_t Timecode() const override { return m_owner->Timecode(); }
    bool IsVadi() const override { return m_owner->IsVadi(); }
    bool IsRGB() const override { return m_owner->IsRGB(); }
    bool Is4Plane() const override { return m_owner->Is4Plane(); }
    bool AddSample(ZEB::ISample *sample, local::tagColorPlaneIdType plane, std::uint32_t timecode, bool decoded) override
    {
        return m_owner->AddSample(sample, plane, timecode, decoded);
    }
    ZEB::ISample *GetSample(local::tagColorPlaneIdType plane) const override { return m_owner->GetSample(plane); }
    ZEB::ISample *GetSample(unsigned int index) const override { return m_owner->GetSample(index); }
    local::tagColorPlaneIdType GetColor(unsigned int index) const override { return m_owner->GetColor(index); }
    ZEB::IBitmapSample *GetDecodedSample(local::tagColorPlaneIdType plane) const override
    {
        return m_owner->GetDecodedSample(plane);
    }
    ZEB::IBitmapSample *GetDecodedSample(unsigned int index) const override { return m_owner->GetDecodedSample(index); }
    operator ZEB::ILensSample *() override { return this; }
    operator ZEB::ISample *() override { return m_owner->GetISample(); }
    operator ZEB::IUnknown *() override { return this; }

    // The further sample operations, forwarded to the lens sample's RCSample part.
    void ResizeSample(std::uint32_t n) { m_owner->ResizeSample(n); }
    unsigned char *GetSampleBuffer() { return m_owner->GetSampleBuffer(); }
    std::uint32_t GetSampleSize() const { return m_owner->GetSampleSize(); }
    void *GetRCSample() { return m_owner; }
    bool AddMetadataObject(SampleMetadata &object) { return m_owner->AddMetadataObject(object); }
    bool AddMetadataObjectInstances(MapOfMetadata &objects) { return m_owner->AddMetadataObjectInstances(objects); }
    bool GetMetadataObject(char const *const typeName, SampleMetadata const **out)
    {
        return m_owner->GetMetadataObject(typeName, out);
    }
    void DumpMetadata(FILE *file) { m_owner->DumpMetadata(file); }

private:
    Owner *m_owner;
};

class RCLensSample : public RCSample
{
public:
    explicit RCLensSample(std::uint32_t time);

    ZEB::ErrorPtr QueryInterface(ZEB::ZEB_GUID const &iid, ZEB::IPtr<ZEB::IUnknown> *out) override;

    // Takes a reference to the plane's sample. Refused (false, nothing changed): a null
    // sample, any plane once complete, a first plane other than 0-5, a later plane other
    // than 0-3 or already present, or with another timecode or decoded flag.
    bool AddSample(ZEB::ISample *sample, local::tagColorPlaneIdType plane, std::uint32_t timecode, bool decoded);

    bool IsComplete() const { return m_complete; }
    bool IsDecoded() const { return m_decoded; }
    bool IsVadi() const { return m_grey; }
    bool IsRGB() const { return m_rgb; }
    bool Is4Plane() const { return m_fourPlane; }
    std::uint32_t Timecode() const { return m_timecode; }
    std::int32_t NumSamples() const { return static_cast<std::int32_t>(m_planes.size()); }

    // Borrowed pointers (no reference added); null when absent.
    ZEB::ISample *GetSample(local::tagColorPlaneIdType plane) const;
    ZEB::ISample *GetSample(unsigned int index) const;
    // ZEB::eNoColorPlane past the last plane.
    local::tagColorPlaneIdType GetColor(unsigned int index) const;
    // The plane as a bitmap; null when absent or not a bitmap.
    ZEB::IBitmapSample *GetDecodedSample(local::tagColorPlaneIdType plane) const;
    ZEB::IBitmapSample *GetDecodedSample(unsigned int index) const;

    // Same planes (same sample objects), flags and timecode.
    bool operator==(RCLensSample const &other) const;
    bool operator!=(RCLensSample const &other) const { return !(*this == other); }

    ZEB::ILensSample *GetILensSample() { return &m_lensProxy; }

protected:
    ~RCLensSample() override;

private:
    std::uint32_t m_timecode;
    std::map<local::tagColorPlaneIdType, ZEB::IPtr<ZEB::ISample>> m_planes;
    bool m_started;
    bool m_grey;
    bool m_rgb;
    bool m_fourPlane;
    bool m_complete;
    bool m_decoded;
    ILensSampleImplementationProxy<RCLensSample> m_lensProxy;
};
