#pragma once
// Small typed records about a sample, at most one per class in a sample's map. A class is
// known by the address of its one type-name text (GetStaticTypeName / m_Typename).
#include <cstdint>
#include <cstdio>
#include <map>

class SampleMetadata
{
public:
    virtual ~SampleMetadata();
    // A new heap copy, or null when there is no memory.
    virtual SampleMetadata *Replicate() const = 0;
    virtual char const *GetTypeName() const = 0;
    virtual void DumpMetadata(FILE *file) const = 0;
};

// Where a JPEG slice sits in the lens image.
class SliceMetadata : public SampleMetadata
{
public:
    static const char m_Typename[];
    static char const *GetStaticTypeName() { return m_Typename; }

    SliceMetadata() : SliceMetadata(0, 0, 0, 0) {}
    SliceMetadata(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height)
        : m_XPosition(x), m_YPosition(y), m_Width(width), m_Height(height)
    {
    }

    SampleMetadata *Replicate() const override;
    char const *GetTypeName() const override { return m_Typename; }
    void DumpMetadata(FILE *file) const override;

    std::uint32_t GetXPosition() const { return m_XPosition; }
    void SetXPosition(std::uint32_t v) { m_XPosition = v; }
    std::uint32_t GetYPosition() const { return m_YPosition; }
    void SetYPosition(std::uint32_t v) { m_YPosition = v; }
    std::uint32_t GetWidth() const { return m_Width; }
    void SetWidth(std::uint32_t v) { m_Width = v; }
    std::uint32_t GetHeight() const { return m_Height; }
    void SetHeight(std::uint32_t v) { m_Height = v; }

private:
    std::uint32_t m_XPosition;
    std::uint32_t m_YPosition;
    std::uint32_t m_Width;
    std::uint32_t m_Height;
};

// The mirror geometry of a mirror lens.
class MirrorMetadata : public SampleMetadata
{
public:
    static const char m_Typename[];
    static char const *GetStaticTypeName() { return m_Typename; }

    MirrorMetadata() : MirrorMetadata(0, 0, 0, true, true) {}
    MirrorMetadata(double azimuth, double elevation, double angularFieldOfView, bool mirrored, bool rotating)
        : m_MirrorAzimuth(azimuth), m_MirrorElevation(elevation), m_MirrorAFoV(angularFieldOfView),
          m_IsMirrored(mirrored), m_IsRotating(rotating)
    {
    }

    SampleMetadata *Replicate() const override;
    char const *GetTypeName() const override { return m_Typename; }
    void DumpMetadata(FILE *file) const override;

    double GetMirrorAzimuth() const { return m_MirrorAzimuth; }
    void SetMirrorAzimuth(double v) { m_MirrorAzimuth = v; }
    double GetMirrorElevation() const { return m_MirrorElevation; }
    void SetMirrorElevation(double v) { m_MirrorElevation = v; }
    double GetMirrorAFoV() const { return m_MirrorAFoV; }
    void SetMirrorAFoV(double v) { m_MirrorAFoV = v; }
    bool IsMirrored() const { return m_IsMirrored; }
    void SetIsMirrored(bool v) { m_IsMirrored = v; }
    bool IsRotating() const { return m_IsRotating; }
    void SetIsRotating(bool v) { m_IsRotating = v; }

private:
    double m_MirrorAzimuth;
    double m_MirrorElevation;
    double m_MirrorAFoV;
    bool m_IsMirrored;
    bool m_IsRotating;
};

class ColorBalanceMetadata : public SampleMetadata
{
public:
    static const char m_Typename[];
    static char const *GetStaticTypeName() { return m_Typename; }

    ColorBalanceMetadata() : ColorBalanceMetadata(0, 0) {}
    ColorBalanceMetadata(std::uint32_t base, std::uint32_t range) : m_base(base), m_range(range) {}

    SampleMetadata *Replicate() const override;
    char const *GetTypeName() const override { return m_Typename; }
    void DumpMetadata(FILE *file) const override;

    std::uint32_t GetBase() const { return m_base; }
    void SetBase(std::uint32_t v) { m_base = v; }
    std::uint32_t GetRange() const { return m_range; }
    void SetRange(std::uint32_t v) { m_range = v; }

private:
    std::uint32_t m_base;
    std::uint32_t m_range;
};

// Capture time and sequence number, with the time as local calendar text.
class SampleAttributesMetadata : public SampleMetadata
{
public:
    // The capture time as the camera gives it (32-bit fields, as the original's timeval).
    struct TimeVal
    {
        std::int32_t tv_sec;
        std::int32_t tv_usec;
    };

    static const char m_Typename[];
    static char const *GetStaticTypeName() { return m_Typename; }

    SampleAttributesMetadata();
    SampleAttributesMetadata(TimeVal const &time, unsigned int sequenceNumber);

    SampleMetadata *Replicate() const override;
    char const *GetTypeName() const override { return m_Typename; }
    void DumpMetadata(FILE *file) const override;

    TimeVal getTimeVal() const { return m_tv; }
    std::uint32_t getSeqNumber() const { return m_seqNumber; }
    // "year/month/day hours:minutes:seconds.hundredths zone", at most 63 characters.
    char const *getTimeString() const { return m_string; }

private:
    void BuildTimeString();

    TimeVal m_tv;
    std::uint32_t m_seqNumber;
    char m_string[64];
};

// Frame dependencies of an MPEG frame.
class IFrameMetadata : public SampleMetadata
{
public:
    static const char m_Typename[];
    static char const *GetStaticTypeName() { return m_Typename; }

    IFrameMetadata() : IFrameMetadata(0, 0, false) {}
    IFrameMetadata(std::uint32_t previous, std::uint32_t next, bool isBFrame)
        : m_previousIFrame(previous), m_nextIFrame(next), m_isBFrame(isBFrame)
    {
    }

    SampleMetadata *Replicate() const override;
    char const *GetTypeName() const override { return m_Typename; }
    void DumpMetadata(FILE *file) const override;

    std::uint32_t GetPreviousIFrame() const { return m_previousIFrame; }
    void SetPreviousIFrame(std::uint32_t v) { m_previousIFrame = v; }
    std::uint32_t GetNextIFrame() const { return m_nextIFrame; }
    void SetNextIFrame(std::uint32_t v) { m_nextIFrame = v; }
    bool isBFrame() const { return m_isBFrame; }
    void SetIsBFrame(bool v) { m_isBFrame = v; }

private:
    std::uint32_t m_previousIFrame;
    std::uint32_t m_nextIFrame;
    bool m_isBFrame;
};

// Owns its objects, one per class, keyed by the address of the class's type-name text.
class MapOfMetadata
{
public:
    MapOfMetadata() = default;
    MapOfMetadata(MapOfMetadata const &other);
    MapOfMetadata &operator=(MapOfMetadata const &other);
    virtual ~MapOfMetadata();

    // Without replace, an object of a class already present is not taken (false; the
    // caller keeps it). With replace the present one is deleted. A null object: false.
    bool AddMetadataObjectInstance(SampleMetadata *object, bool replace);
    bool AddMetadataObjectCopy(SampleMetadata &object, bool replace);
    // Moves the objects this map takes out of other; the rest stay there.
    void AddInstances(MapOfMetadata &other, bool replace);
    void AddCopy(MapOfMetadata const &other, bool replace);
    bool GetMetadataObject(char const *const typeName, SampleMetadata const **out) const;
    void DumpMetadata(FILE *file) const;
    std::size_t size() const { return m_map.size(); }

protected:
    void RemoveAllContents();

private:
    std::map<char const *, SampleMetadata *> m_map;
};
