#pragma once
// Sample planes that know the rectangle they cover in picture coordinates, and the VOP picture
// built of them (luma, two chroma planes, up to three alpha planes). A plane's row stride is its
// rectangle's width; the sample of (x, y) lies at (y - top) * width + (x - left).
#include "imaging/mpeg4/VideoGeometry.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

template <class T>
class CPlaneStorage
{
public:
    CPlaneStorage(CPlaneStorage const &) = delete;
    CPlaneStorage &operator=(CPlaneStorage const &) = delete;

    T *Samples() { return m_samples.get(); }
    T const *Samples() const { return m_samples.get(); }
    CVideoRect const &Rect() const { return m_rect; }
    std::int32_t Stride() const { return m_rect.width; }
    std::size_t Count() const
    {
        return m_rect.Valid() ? static_cast<std::size_t>(m_rect.width) * static_cast<std::size_t>(m_rect.Height()) : 0;
    }
    // Caller keeps (x, y) inside the rectangle.
    T &At(std::int32_t x, std::int32_t y) { return m_samples[static_cast<std::size_t>(m_rect.Offset(x, y))]; }
    T const &At(std::int32_t x, std::int32_t y) const { return m_samples[static_cast<std::size_t>(m_rect.Offset(x, y))]; }
    bool Contains(std::int32_t x, std::int32_t y) const
    {
        return x >= m_rect.left && x < m_rect.right && y >= m_rect.top && y < m_rect.bottom;
    }
    // Moves the plane in picture coordinates; the samples stay.
    void Move(std::int32_t dx, std::int32_t dy) { m_rect = m_rect.Shifted(dx, dy); }

    // Takes the rectangle; samples (not initialised) only when it is valid.
    void Allocate(CVideoRect const &rect)
    {
        m_rect = rect;
        m_samples.reset(rect.Valid() ? new T[Count()] : nullptr);
    }
    void Fill(CVideoRect const &rect, T value)
    {
        Allocate(rect);
        std::size_t const n = Count();
        for (std::size_t i = 0; i < n; ++i)
            m_samples[i] = value;
    }

protected:
    CPlaneStorage() = default;
    ~CPlaneStorage() = default;
    // Copies the intersection of both rectangles from source.
    void CopyFrom(CPlaneStorage const &source);

    CVideoRect m_rect;
    std::unique_ptr<T[]> m_samples;
};

class CPlane8 : public CPlaneStorage<std::uint8_t>
{
public:
    enum ePlaneKind
    {
        eLuma = 0,
        eChroma = 1,
    };

    CPlane8() = default;
    explicit CPlane8(CVideoRect const &rect) { Allocate(rect); }
    CPlane8(CVideoRect const &rect, std::uint8_t value) { CPlaneStorage::Fill(rect, value); }
    // Over rect (the source's when not valid), 0 outside the source, the source's samples inside.
    CPlane8(CPlane8 const &source, CVideoRect const &rect);

    void Fill(CVideoRect const &rect, std::uint8_t value) { CPlaneStorage::Fill(rect, value); }
    // Over the whole plane when rect is not valid.
    unsigned Sum(CVideoRect const &rect) const;
    // (x, y) in units of 1 / 2^(a+1); positions beyond an edge use the edge sample.
    std::uint8_t SampleBilinear(std::int32_t x, std::int32_t y, int accuracy) const;
    void SetWhereOpaque(CPlane8 const &source);
    // Becomes the source's rectangle halved, each sample the OR of the 2 x 2 it covers.
    void SubsampleOr(CPlane8 const &source);
    // Rational upsampling of spatial scalability; border is the luma border (chroma uses half).
    // The interior grows by n / m (rounded up) in each direction: doubled for m = 1, n = 2.
    std::unique_ptr<CPlane8> UpsampleRational(int verticalM, int verticalN, int horizontalM, int horizontalN,
                                              ePlaneKind kind, int border) const;
};

// The two passes of the rational upsampling over raw samples: the source interior of wi x hi samples
// (row pitch sourcePitch) into wo x ho samples (pitch destinationPitch). Output sample (j, k) lies at
// source position (j m / n, k m / n) with weights in sixteenths; positions past the last row or
// column take the last one.
void UpsampleRationalSamples(std::uint8_t const *source, int sourcePitch, int wi, int hi, std::uint8_t *destination,
                             int destinationPitch, int wo, int ho, int verticalM, int verticalN, int horizontalM,
                             int horizontalN);

class CPlane16 : public CPlaneStorage<std::uint16_t>
{
public:
    CPlane16() = default;
    CPlane16(CVideoRect const &rect, std::uint16_t value) { Fill(rect, value); }
    // Frame k of a raw file of one byte per sample after a header of headerLength bytes; null when
    // the file cannot be opened or is shorter than that frame.
    static std::unique_ptr<CPlane16> FromRawFile(std::string const &path, std::int64_t frame, CVideoRect const &rect,
                                                 std::int64_t headerLength);

    // Of the non-zero samples; inverted (right - 1, bottom - 1, left + 1, top + 1) when there are none.
    CVideoRect BoundingBox() const;
    void Threshold(std::uint16_t t);
};

class CVOPPicture
{
public:
    enum eAlphaUsage
    {
        eRectangular = 0,
        eBinary = 1,
        eGrey = 2,
    };
    enum ePlaneIndex
    {
        eY = 0,
        eU = 1,
        eV = 2,
        eA = 3,
        eBY = 4,
        eBUV = 5,
        ePlaneCount = 6,
    };

    explicit CVOPPicture(int alphaUsage);
    CVOPPicture(int alphaUsage, CVideoRect const &lumaRect);
    // Every plane of the source over rect (chroma over rect halved); the source's own when not valid.
    CVOPPicture(CVOPPicture const &source, CVideoRect const &rect);
    // The same, with the planes of another alpha usage (those the source lacks are filled with 0).
    CVOPPicture(CVOPPicture const &source, int alphaUsage, CVideoRect const &rect);
    CVOPPicture(CVOPPicture const &) = delete;
    CVOPPicture &operator=(CVOPPicture const &) = delete;

    int AlphaUsage() const { return m_alphaUsage; }
    CPlane8 *GetPlane(int index) { return index >= 0 && index < ePlaneCount ? m_planes[index].get() : nullptr; }
    CPlane8 const *GetPlane(int index) const
    {
        return index >= 0 && index < ePlaneCount ? m_planes[index].get() : nullptr;
    }
    std::uint8_t *Samples(int index) { CPlane8 *p = GetPlane(index); return p ? p->Samples() : nullptr; }
    std::uint8_t *Origin(int index) { return index >= 0 && index < ePlaneCount ? m_origins[index] : nullptr; }
    CVideoRect const &LumaRect() const { return m_lumaRect; }
    CVideoRect const &ChromaRect() const { return m_chromaRect; }
    CVideoRect const &LumaBoundingRect() const { return m_lumaBounding; }
    CVideoRect const &ChromaBoundingRect() const { return m_chromaBounding; }
    std::int32_t LumaStride() const { return m_lumaRect.width; }
    std::int32_t ChromaStride() const { return m_chromaRect.width; }

    void SetBoundingRect(CVideoRect const &lumaRect);
    // Chroma moves by half the displacement; the bounding rectangles stay.
    void Shift(std::int32_t dx, std::int32_t dy);
    void SetRectangularShape(CVideoRect const &luma, CVideoRect const &chroma);
    // Y as luma, U and V as chroma planes; BY and BUV (and a grey A) opaque over the new rectangles.
    std::unique_ptr<CVOPPicture> Upsample(int verticalM, int verticalN, int horizontalM, int horizontalN,
                                          int lumaBorder, int chromaBorder) const;

private:
    void CopyPlanes(CVOPPicture const &source, CVideoRect const &rect);
    void UpdateOrigins();
    bool HasPlane(int index) const;

    int m_alphaUsage;
    std::unique_ptr<CPlane8> m_planes[ePlaneCount];
    CVideoRect m_lumaRect;
    CVideoRect m_chromaRect;
    CVideoRect m_lumaBounding;
    CVideoRect m_chromaBounding;
    std::uint8_t *m_origins[ePlaneCount] = {};
};
