#include "imaging/mpeg4/Plane.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

template <class T>
void CPlaneStorage<T>::CopyFrom(CPlaneStorage const &source)
{
    if (!m_samples || !source.m_samples)
        return;
    if (m_rect == source.m_rect) {
        std::memcpy(m_samples.get(), source.m_samples.get(), Count() * sizeof(T));
        return;
    }
    CVideoRect common = m_rect;
    common.Intersect(source.m_rect);
    if (!common.Valid())
        return;
    std::size_t const bytes = static_cast<std::size_t>(common.width) * sizeof(T);
    for (std::int32_t y = common.top; y < common.bottom; ++y)
        std::memcpy(&At(common.left, y), &source.At(common.left, y), bytes);
}

template class CPlaneStorage<std::uint8_t>;
template class CPlaneStorage<std::uint16_t>;

CPlane8::CPlane8(CPlane8 const &source, CVideoRect const &rect)
{
    CPlaneStorage::Fill(rect.Valid() ? rect : source.Rect(), 0);
    CopyFrom(source);
}

unsigned CPlane8::Sum(CVideoRect const &rect) const
{
    CVideoRect r = rect.Valid() ? rect : m_rect;
    r.Intersect(m_rect);
    if (!r.Valid() || !m_samples)
        return 0;
    unsigned sum = 0;
    for (std::int32_t y = r.top; y < r.bottom; ++y) {
        std::uint8_t const *row = &At(r.left, y);
        for (std::int32_t x = 0; x < r.width; ++x)
            sum += row[x];
    }
    return sum;
}

namespace {
std::int32_t FloorDiv(std::int32_t v, std::int32_t s)
{
    std::int32_t q = v / s;
    return (v % s != 0 && v < 0) ? q - 1 : q;
}
} // namespace

std::uint8_t CPlane8::SampleBilinear(std::int32_t x, std::int32_t y, int accuracy) const
{
    std::int32_t const s = 1 << (accuracy + 1);
    std::int32_t const fx = FloorDiv(x, s), fy = FloorDiv(y, s);
    std::int32_t const cx = fx + (x - fx * s != 0), cy = fy + (y - fy * s != 0);
    std::int32_t const x0 = std::clamp(fx, m_rect.left, m_rect.right - 1);
    std::int32_t const x1 = std::clamp(cx, m_rect.left, m_rect.right - 1);
    std::int32_t const y0 = std::clamp(fy, m_rect.top, m_rect.bottom - 1);
    std::int32_t const y1 = std::clamp(cy, m_rect.top, m_rect.bottom - 1);
    // Weights from the clamped corner: beyond an edge the edge sample gets all of them.
    std::int32_t const rx = std::clamp(x - x0 * s, 0, s), ry = std::clamp(y - y0 * s, 0, s);
    std::int32_t const v = ((At(x0, y0) * (s - rx) + At(x1, y0) * rx) * (s - ry) +
                            (At(x0, y1) * (s - rx) + At(x1, y1) * rx) * ry + (1 << (2 * accuracy + 1))) >>
                           (2 * accuracy + 2);
    return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

void CPlane8::SetWhereOpaque(CPlane8 const &source)
{
    CVideoRect r = m_rect;
    r.Intersect(source.Rect());
    if (!r.Valid() || !m_samples || !source.Samples())
        return;
    for (std::int32_t y = r.top; y < r.bottom; ++y)
        for (std::int32_t x = r.left; x < r.right; ++x)
            if (source.At(x, y) == 255)
                At(x, y) = 255;
}

void CPlane8::SubsampleOr(CPlane8 const &source)
{
    CVideoRect const half = source.Rect().Half();
    Fill(half, 0);
    if (!m_samples || !source.Samples())
        return;
    for (std::int32_t y = half.top; y < half.bottom; ++y)
        for (std::int32_t x = half.left; x < half.right; ++x) {
            std::uint8_t v = 0;
            for (std::int32_t j = 0; j < 2; ++j)
                for (std::int32_t i = 0; i < 2; ++i) {
                    std::int32_t const sx = 2 * x + i, sy = 2 * y + j;
                    if (source.Contains(sx, sy))
                        v |= source.At(sx, sy);
                }
            At(x, y) = v;
        }
}

namespace {
// Output count of an interior of n samples grown by num / den, rounded up.
std::int32_t Grown(std::int32_t n, int num, int den)
{
    return static_cast<std::int32_t>((static_cast<std::int64_t>(n) * num + den - 1) / den);
}
} // namespace

void UpsampleRationalSamples(std::uint8_t const *source, int sourcePitch, int wi, int hi, std::uint8_t *destination,
                             int destinationPitch, int wo, int ho, int verticalM, int verticalN, int horizontalM,
                             int horizontalN)
{
    if (wi <= 0 || hi <= 0 || wo <= 0 || ho <= 0 || verticalN <= 0 || horizontalN <= 0 || verticalM < 0 ||
        horizontalM < 0)
        return;
    std::vector<std::int32_t> t(static_cast<std::size_t>(wi) * static_cast<std::size_t>(ho));
    for (std::int32_t k = 0; k < ho; ++k) {
        std::int64_t const p = static_cast<std::int64_t>(k) * verticalM;
        // A ratio other than 2:1 reaches past the last row: it repeats.
        std::int32_t const r = static_cast<std::int32_t>(std::min<std::int64_t>(p / verticalN, hi - 1));
        std::int32_t const w = static_cast<std::int32_t>((16 * (p % verticalN) + verticalN / 2) / verticalN);
        std::int32_t const r1 = r < hi - 1 ? r + 1 : r;
        std::uint8_t const *s0 = source + static_cast<std::ptrdiff_t>(r) * sourcePitch;
        std::uint8_t const *s1 = source + static_cast<std::ptrdiff_t>(r1) * sourcePitch;
        std::int32_t *dst = &t[static_cast<std::size_t>(k) * static_cast<std::size_t>(wi)];
        for (std::int32_t c = 0; c < wi; ++c)
            dst[c] = s0[c] * (16 - w) + s1[c] * w;
    }
    for (std::int32_t k = 0; k < ho; ++k) {
        std::int32_t const *row = &t[static_cast<std::size_t>(k) * static_cast<std::size_t>(wi)];
        std::uint8_t *dst = destination + static_cast<std::ptrdiff_t>(k) * destinationPitch;
        for (std::int32_t j = 0; j < wo; ++j) {
            std::int64_t const q = static_cast<std::int64_t>(j) * horizontalM;
            std::int32_t const c = static_cast<std::int32_t>(std::min<std::int64_t>(q / horizontalN, wi - 1));
            std::int32_t const w = static_cast<std::int32_t>((16 * (q % horizontalN) + horizontalN / 2) / horizontalN);
            std::int32_t const c1 = c < wi - 1 ? c + 1 : c;
            dst[j] = static_cast<std::uint8_t>(std::clamp((row[c1] * w + row[c] * (16 - w) + 128) >> 8, 0, 255));
        }
    }
}

std::unique_ptr<CPlane8> CPlane8::UpsampleRational(int verticalM, int verticalN, int horizontalM, int horizontalN,
                                                   ePlaneKind kind, int border) const
{
    std::int32_t const b = kind == eChroma ? border / 2 : border;
    CVideoRect const &sr = m_rect;
    std::int32_t const wi = sr.width - 2 * b, hi = sr.Height() - 2 * b;
    bool const valid = wi > 0 && hi > 0 && m_samples && verticalN > 0 && horizontalN > 0 && verticalM > 0 &&
                       horizontalM > 0;
    // The interior takes n / m of the source's (twice it for 2:1), inside the same border.
    std::int32_t const wo = valid ? Grown(wi, horizontalN, horizontalM) : 2 * std::max(wi, 0);
    std::int32_t const ho = valid ? Grown(hi, verticalN, verticalM) : 2 * std::max(hi, 0);
    std::int32_t const left = 2 * sr.left + b, top = 2 * sr.top + b;
    auto out = std::make_unique<CPlane8>(CVideoRect(left, top, left + wo + 2 * b, top + ho + 2 * b), 0);
    if (!valid)
        return out;
    std::uint8_t const *interior = m_samples.get() + static_cast<std::size_t>(b) * sr.width + b;
    std::int32_t const pitch = out->Rect().width;
    UpsampleRationalSamples(interior, sr.width, wi, hi, out->Samples() + static_cast<std::size_t>(b) * pitch + b,
                            pitch, wo, ho, verticalM, verticalN, horizontalM, horizontalN);
    return out;
}

std::unique_ptr<CPlane16> CPlane16::FromRawFile(std::string const &path, std::int64_t frame, CVideoRect const &rect,
                                                std::int64_t headerLength)
{
    if (!rect.Valid() || frame < 0 || headerLength < 0)
        return nullptr;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return nullptr;
    auto plane = std::make_unique<CPlane16>();
    plane->Allocate(rect);
    std::size_t const n = plane->Count();
    in.seekg(static_cast<std::streamoff>(frame * static_cast<std::int64_t>(n) + headerLength));
    std::vector<char> bytes(n);
    if (!in || !in.read(bytes.data(), static_cast<std::streamsize>(n)))
        return nullptr;
    for (std::size_t i = 0; i < n; ++i)
        plane->m_samples[i] = static_cast<unsigned char>(bytes[i]);
    return plane;
}

CVideoRect CPlane16::BoundingBox() const
{
    std::int32_t l = m_rect.right, t = m_rect.bottom, r = m_rect.left, b = m_rect.top;
    if (m_samples)
        for (std::int32_t y = m_rect.top; y < m_rect.bottom; ++y)
            for (std::int32_t x = m_rect.left; x < m_rect.right; ++x)
                if (At(x, y) != 0) {
                    l = std::min(l, x);
                    t = std::min(t, y);
                    r = std::max(r, x + 1);
                    b = std::max(b, y + 1);
                }
    if (r <= l || b <= t)
        return CVideoRect(m_rect.right - 1, m_rect.bottom - 1, m_rect.left + 1, m_rect.top + 1);
    return CVideoRect(l, t, r, b);
}

void CPlane16::Threshold(std::uint16_t t)
{
    std::size_t const n = Count();
    for (std::size_t i = 0; i < n; ++i)
        if (m_samples[i] < t)
            m_samples[i] = 0;
}

CVOPPicture::CVOPPicture(int alphaUsage) : m_alphaUsage(alphaUsage) {}

CVOPPicture::CVOPPicture(int alphaUsage, CVideoRect const &lumaRect)
    : m_alphaUsage(alphaUsage), m_lumaRect(lumaRect), m_chromaRect(lumaRect.Half())
{
    m_planes[eY] = std::make_unique<CPlane8>(m_lumaRect);
    m_planes[eU] = std::make_unique<CPlane8>(m_chromaRect);
    m_planes[eV] = std::make_unique<CPlane8>(m_chromaRect);
    if (alphaUsage != eRectangular) {
        m_planes[eBY] = std::make_unique<CPlane8>(m_lumaRect, 0);
        m_planes[eBUV] = std::make_unique<CPlane8>(m_chromaRect, 0);
    }
    if (alphaUsage == eGrey)
        m_planes[eA] = std::make_unique<CPlane8>(m_lumaRect, 0);
}

CVOPPicture::CVOPPicture(CVOPPicture const &source, CVideoRect const &rect) : m_alphaUsage(source.m_alphaUsage)
{
    CopyPlanes(source, rect);
}

CVOPPicture::CVOPPicture(CVOPPicture const &source, int alphaUsage, CVideoRect const &rect)
    : m_alphaUsage(alphaUsage)
{
    CopyPlanes(source, rect);
}

bool CVOPPicture::HasPlane(int index) const
{
    switch (index) {
    case eY:
    case eU:
    case eV:
        return true;
    case eBY:
    case eBUV:
        return m_alphaUsage != eRectangular;
    case eA:
        return m_alphaUsage == eGrey;
    }
    return false;
}

void CVOPPicture::CopyPlanes(CVOPPicture const &source, CVideoRect const &rect)
{
    m_lumaRect = rect.Valid() ? rect : source.m_lumaRect;
    m_chromaRect = rect.Valid() ? rect.Half() : source.m_chromaRect;
    for (int i = 0; i < ePlaneCount; ++i) {
        if (!HasPlane(i))
            continue;
        bool const chroma = i == eU || i == eV || i == eBUV;
        CVideoRect const &r = chroma ? m_chromaRect : m_lumaRect;
        if (source.m_planes[i])
            m_planes[i] = std::make_unique<CPlane8>(*source.m_planes[i], r);
        else
            m_planes[i] = std::make_unique<CPlane8>(r, 0);
    }
}

void CVOPPicture::UpdateOrigins()
{
    for (int i = 0; i < ePlaneCount; ++i) {
        m_origins[i] = nullptr;
        CPlane8 *p = m_planes[i].get();
        if (!p || !p->Samples() || !HasPlane(i))
            continue;
        bool const chroma = i == eU || i == eV || i == eBUV;
        CVideoRect const &b = chroma ? m_chromaBounding : m_lumaBounding;
        if (!b.Valid() || !p->Contains(b.left, b.top))
            continue;
        m_origins[i] = &p->At(b.left, b.top);
    }
}

void CVOPPicture::SetBoundingRect(CVideoRect const &lumaRect)
{
    m_lumaBounding = lumaRect;
    m_chromaBounding = lumaRect.Half();
    UpdateOrigins();
}

void CVOPPicture::Shift(std::int32_t dx, std::int32_t dy)
{
    m_lumaRect = m_lumaRect.Shifted(dx, dy);
    m_chromaRect = m_chromaRect.Shifted(dx / 2, dy / 2);
    for (int i = 0; i < ePlaneCount; ++i) {
        if (!m_planes[i])
            continue;
        bool const chroma = i == eU || i == eV || i == eBUV;
        m_planes[i]->Move(chroma ? dx / 2 : dx, chroma ? dy / 2 : dy);
    }
    UpdateOrigins();
}

namespace {
std::unique_ptr<CPlane8> InsideMask(CVideoRect const &over, CVideoRect inside)
{
    auto p = std::make_unique<CPlane8>(over, 0);
    inside.Intersect(over);
    if (inside.Valid() && p->Samples())
        for (std::int32_t y = inside.top; y < inside.bottom; ++y)
            std::memset(&p->At(inside.left, y), 255, static_cast<std::size_t>(inside.width));
    return p;
}
} // namespace

void CVOPPicture::SetRectangularShape(CVideoRect const &luma, CVideoRect const &chroma)
{
    m_planes[eBY] = InsideMask(m_lumaRect, luma);
    m_planes[eBUV] = InsideMask(m_chromaRect, chroma);
    if (m_alphaUsage == eGrey)
        m_planes[eA] = InsideMask(m_lumaRect, luma);
    UpdateOrigins();
}

std::unique_ptr<CVOPPicture> CVOPPicture::Upsample(int verticalM, int verticalN, int horizontalM, int horizontalN,
                                                   int lumaBorder, int chromaBorder) const
{
    auto out = std::make_unique<CVOPPicture>(m_alphaUsage);
    if (!m_planes[eY] || !m_planes[eU] || !m_planes[eV])
        return out;
    out->m_planes[eY] =
        m_planes[eY]->UpsampleRational(verticalM, verticalN, horizontalM, horizontalN, CPlane8::eLuma, lumaBorder);
    // The chroma kind halves the border it is given.
    for (int i : {eU, eV})
        out->m_planes[i] = m_planes[i]->UpsampleRational(verticalM, verticalN, horizontalM, horizontalN,
                                                         CPlane8::eChroma, 2 * chromaBorder);
    out->m_lumaRect = out->m_planes[eY]->Rect();
    out->m_chromaRect = out->m_planes[eU]->Rect();
    out->m_planes[eBY] = std::make_unique<CPlane8>(out->m_lumaRect, 255);
    out->m_planes[eBUV] = std::make_unique<CPlane8>(out->m_chromaRect, 255);
    if (m_alphaUsage == eGrey)
        out->m_planes[eA] = std::make_unique<CPlane8>(out->m_lumaRect, 255);
    return out;
}
