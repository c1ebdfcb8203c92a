// Sprite layers on the decoding side: the initial sprite, the S-VOP's trajectory, the low-latency
// pieces and updates, and the warp of the sprite into the frame.
#include "imaging/mpeg4/BorderExtension.h"
#include "imaging/mpeg4/SpriteWarp.h"
#include "imaging/mpeg4/SpriteWarpTransform.h"
#include "imaging/mpeg4/TextureTables.h"
#include "imaging/mpeg4/VideoObjectDecoder.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// Restores the decode rectangle's switch on every exit: the sprite is always decoded whole.
class DecodeRectOff
{
public:
    explicit DecodeRectOff(bool &flag) : m_Flag(flag), m_Saved(flag) { m_Flag = false; }
    ~DecodeRectOff() { m_Flag = m_Saved; }
    DecodeRectOff(DecodeRectOff const &) = delete;
    DecodeRectOff &operator=(DecodeRectOff const &) = delete;

private:
    bool &m_Flag;
    bool m_Saved;
};

void CopyIntoPlane(CPlane8 &plane, std::uint8_t const *samples, int stride, int width, int height, int left, int top)
{
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (plane.Contains(left + x, top + y))
                plane.At(left + x, top + y) = samples[y * stride + x];
}

void CopyFromPlane(CPlane8 const &plane, CVideoRect const &rect, std::uint8_t *samples, int stride, int rows)
{
    for (int y = rect.top; y < rect.bottom && y < rows; ++y)
        for (int x = rect.left; x < rect.right && x < stride; ++x)
            if (x >= 0 && y >= 0 && plane.Contains(x, y))
                samples[y * stride + x] = plane.At(x, y);
}

}  // namespace

bool CVideoObjectDecoder::PrepareSpriteLayer()
{
    m_SpriteWidth = m_SpriteRect.width;
    m_SpriteHeight = m_SpriteRect.Height();
    if (m_SpriteWidth < 1 || m_SpriteHeight < 1)
        return Refuse("a sprite of no samples");
    m_SpriteMBW = (m_SpriteWidth + 15) / 16;
    m_SpriteMBH = (m_SpriteHeight + 15) / 16;
    m_SpriteSamples = std::make_unique<CDecodedPicture>();
    m_SpriteSamples->Allocate(m_SpriteWidth, m_SpriteHeight);
    std::size_t const n = static_cast<std::size_t>(m_SpriteMBW) * static_cast<std::size_t>(m_SpriteMBH);
    m_SpriteMB.assign(n, MacroblockState{});
    m_SpriteStore.assign(n * 6, PredictionStore{});
    m_SpriteReady = false;
    m_SpriteTransmit = 0;
    m_Sprite.reset();
    return true;
}

void CVideoObjectDecoder::SwapSpriteGeometry()
{
    std::swap(m_Width, m_SpriteWidth);
    std::swap(m_Height, m_SpriteHeight);
    std::swap(m_MBW, m_SpriteMBW);
    std::swap(m_MBH, m_SpriteMBH);
    std::swap(m_MB, m_SpriteMB);
    std::swap(m_Store, m_SpriteStore);
    std::swap(m_Pictures[static_cast<std::size_t>(m_CurrentSlot)], m_SpriteSamples);
    m_InSpriteGeometry = !m_InSpriteGeometry;
}

bool CVideoObjectDecoder::DecodeSprite()
{
    m_Error.clear();
    if (!m_SpriteUsage || !m_SpriteSamples)
        return Fail("not a sprite layer");
    if (m_LowLatencySprite) {
        // Nothing received yet: every macroblock waits for its piece.
        for (auto &mb : m_SpriteMB)
            mb.packet = -1;
        m_SpriteTransmit = 3;
        BuildSpritePicture();
        m_SpriteReady = true;
        return true;
    }
    if (FindNextStartCode() != 0)
        return Fail("no sprite VOP");
    int const r = ParseVOPHeader();
    if (r == kVopRefused)
        return false;
    if (r != kVopCoded || VOPCodingType() != 0)
        return Fail("the sprite is not a coded I-VOP");
    bool ok;
    {
        DecodeRectOff whole(m_DecodeRectSet);
        SwapSpriteGeometry();
        ok = DecodeVOPData();
        SwapSpriteGeometry();
    }
    if (!ok)
        return false;
    BuildSpritePicture();
    m_SpriteReady = true;
    // A static sprite comes once: its macroblock state is not needed again.
    m_SpriteMB.clear();
    m_SpriteMB.shrink_to_fit();
    m_SpriteStore.clear();
    m_SpriteStore.shrink_to_fit();
    return true;
}

void CVideoObjectDecoder::BuildSpritePicture()
{
    CDecodedPicture const &s = *m_SpriteSamples;
    int const left = m_SpriteRect.left, top = m_SpriteRect.top;
    CVideoRect const inner(left, top, left + s.lumaStride, top + s.lumaRows);
    auto sprite = std::make_unique<CVOPPicture>(0, CVideoRect(inner.left - kLumaBorder, inner.top - kLumaBorder,
                                                              inner.right + kLumaBorder, inner.bottom + kLumaBorder));
    CPlane8 &y = *sprite->GetPlane(CVOPPicture::eY);
    CPlane8 &u = *sprite->GetPlane(CVOPPicture::eU);
    CPlane8 &v = *sprite->GetPlane(CVOPPicture::eV);
    y.Fill(y.Rect(), 0);
    u.Fill(u.Rect(), 128);
    v.Fill(v.Rect(), 128);
    CopyIntoPlane(y, s.y.data(), s.lumaStride, s.lumaStride, s.lumaRows, inner.left, inner.top);
    CVideoRect const chroma = inner.Half();
    CopyIntoPlane(u, s.u.data(), s.chromaStride, s.chromaStride, s.chromaRows, chroma.left, chroma.top);
    CopyIntoPlane(v, s.v.data(), s.chromaStride, s.chromaStride, s.chromaRows, chroma.left, chroma.top);
    // The whole margin repeats the edge, so that a warp reaching past the sprite reads defined samples.
    ExtendBorder(y, inner, kLumaBorder);
    ExtendBorder(u, chroma, kChromaBorder);
    ExtendBorder(v, chroma, kChromaBorder);
    m_Sprite = std::move(sprite);
}

bool CVideoObjectDecoder::DecodeSpriteTrajectory()
{
    int d[4][2] = {};
    for (int i = 0; i < m_WarpingPoints; ++i)
        for (int k = 0; k < 2; ++k) {
            int const length = Code(kVlcDmvLength).Decode();
            if (length < 0 || length > 14)
                return Fail("no warping point length code word");
            if (length == 0)
                continue;
            std::uint32_t const bits = Field(length);
            std::uint32_t const mask = (1u << length) - 1;
            // A leading 1 is a positive value; a leading 0 the one's complement of a negative one.
            d[i][k] = (bits >> (length - 1)) & 1 ? static_cast<int>(bits) : -static_cast<int>(~bits & mask);
        }
    if (m_Truncated)
        return Fail("the sprite trajectory is cut short");
    int D[4][2];
    for (int k = 0; k < 2; ++k) {
        D[0][k] = d[0][k];
        D[1][k] = d[0][k] + d[1][k];
        D[2][k] = d[0][k] + d[2][k];
        D[3][k] = d[0][k] + d[1][k] + d[2][k] + d[3][k];
    }
    double const corners[4][2] = {
        {0, 0}, {double(m_Width), 0}, {0, double(m_Height)}, {double(m_Width), double(m_Height)}};
    m_SpriteRefPoints.assign(static_cast<std::size_t>(2 * m_WarpingPoints), 0.0);
    m_SpriteWarpedPoints.assign(static_cast<std::size_t>(2 * m_WarpingPoints), 0.0);
    for (int i = 0; i < m_WarpingPoints; ++i)
        for (int k = 0; k < 2; ++k) {
            std::size_t const at = static_cast<std::size_t>(2 * i + k);
            m_SpriteRefPoints[at] = corners[i][k];
            m_SpriteWarpedPoints[at] = (2 * corners[i][k] + D[i][k]) / 2;
        }
    return true;
}

bool CVideoObjectDecoder::DecodePieceHeader(CVideoRect &rect)
{
    m_SpritePieceQp = static_cast<int>(Field(5));
    int const width = static_cast<int>(Field(9));
    int const height = static_cast<int>(Field(9));
    std::uint32_t const marker = Field(1);
    int const x = static_cast<int>(Field(9));
    int const y = static_cast<int>(Field(9));
    if (m_Truncated)
        return Fail("a sprite piece header cut short");
    if (marker != 1)
        return Fail("a sprite piece header without its marker");
    if (m_SpritePieceQp == 0)
        return Fail("a sprite piece at quantiser 0");
    // The grid is the frame's while the S-VOP is read; the sprite's is kept aside.
    if (width < 1 || height < 1 || x + width > m_SpriteMBW || y + height > m_SpriteMBH)
        return Fail("a sprite piece of " + std::to_string(width) + "x" + std::to_string(height) + " macroblocks at (" +
                    std::to_string(x) + ", " + std::to_string(y) + ") outside the sprite's " +
                    std::to_string(m_SpriteMBW) + "x" + std::to_string(m_SpriteMBH));
    rect = CVideoRect(x, y, x + width, y + height);
    return true;
}

bool CVideoObjectDecoder::DecodeSpriteUpdateMacroblock(int mbx, int mby, MacroblockState &mb, int &qp)
{
    if (!DecodePMacroblockHeader(mb, qp))
        return false;
    if (mb.Intra()) {
        mb.dcWithAc = mb.qp >= kIntraDcVlcThreshold[IntraDcVlcThr() & 7];
        return DecodeIntraTexture(mbx, mby, mb);
    }
    if (mb.fourVectors || mb.fieldPred)
        return Fail("vectors in a sprite update");
    if (mb.notCoded)
        return true;
    for (int b = 0; b < 6; ++b)
        if (mb.cbp & (32 >> b))
            if (!DecodeInterBlock(b, mb, m_Residual[b], 8))
                return false;
    if (mb.fieldDct)
        FieldResidual(mb);
    // The co-located sprite samples are the prediction: the residual is added in place.
    CDecodedPicture &s = Current();
    for (int b = 0; b < 6; ++b) {
        if (!(mb.cbp & (32 >> b)))
            continue;
        std::uint8_t *o;
        int stride;
        if (b < 4) {
            stride = s.lumaStride;
            o = s.y.data() + (mby * 16 + (b >> 1) * 8) * stride + mbx * 16 + (b & 1) * 8;
        } else {
            stride = s.chromaStride;
            o = (b == 4 ? s.u.data() : s.v.data()) + mby * 8 * stride + mbx * 8;
        }
        for (int j = 0; j < 8; ++j)
            for (int i = 0; i < 8; ++i)
                o[j * stride + i] =
                    static_cast<std::uint8_t>(std::clamp(o[j * stride + i] + m_Residual[b][j * 8 + i], 0, 255));
    }
    return true;
}

bool CVideoObjectDecoder::DecodeSpritePiece()
{
    int const mode = static_cast<int>(Field(2));
    if (m_Truncated)
        return Fail("the sprite pieces are cut short");
    m_SpriteTransmit = mode;
    if (mode == 0 || mode == 3)
        return true;
    CVideoRect rect;
    if (!DecodePieceHeader(rect))
        return false;
    int const savedType = m_VOP.word[7];
    m_VOP.word[7] = mode == 1 ? 0 : 1;
    int qp = m_SpritePieceQp;
    m_Packet = 0;
    SwapSpriteGeometry();
    bool ok = true;
    for (int y = rect.top; y < rect.bottom && ok; ++y)
        for (int x = rect.left; x < rect.right && ok; ++x) {
            MacroblockState &mb = m_MB[static_cast<std::size_t>(y * m_MBW + x)];
            // A piece codes only what no earlier piece brought; an update codes all of its strip.
            if (mode == 1 && mb.packet == 0)
                continue;
            mb.packet = 0;
            if (m_Reader->BitsRemaining() == 0)
                ok = Fail("the sprite piece ends at macroblock (" + std::to_string(x) + ", " + std::to_string(y) + ")");
            else if (mode == 1) {
                mb.notCoded = false;
                ok = DecodeMacroblockI(x, y, mb, qp);
            } else {
                ok = DecodeSpriteUpdateMacroblock(x, y, mb, qp);
            }
        }
    if (!ok) {
        // The piece counts as received, as the encoder takes it, so that later pieces keep in step.
        for (int y = rect.top; y < rect.bottom; ++y)
            for (int x = rect.left; x < rect.right; ++x)
                m_MB[static_cast<std::size_t>(y * m_MBW + x)].packet = 0;
    }
    SwapSpriteGeometry();
    m_VOP.word[7] = savedType;
    return ok;
}

bool CVideoObjectDecoder::DecodeSpritePieces()
{
    if (m_SpriteTransmit == 0)
        return true;
    // Nothing but the closing stuffing: the encoder has stopped, in a frame that did not decode here.
    std::uint64_t const left = m_Reader->BitsRemaining();
    if (left > 0 && left <= 8 && m_Reader->PeekBits(static_cast<int>(left)) == (1u << (left - 1)) - 1) {
        m_SpriteTransmit = 0;
        m_SpriteMB.clear();
        m_SpriteStore.clear();
        return true;
    }
    bool received = false, ok = true;
    do {
        ok = DecodeSpritePiece();
        received = received || m_SpriteTransmit == 1 || m_SpriteTransmit == 2;
    } while (ok && m_SpriteTransmit != 0 && m_SpriteTransmit != 3);
    if (received)
        BuildSpritePicture();
    if (!ok) {
        // Whether pieces follow is read from the next S-VOP.
        m_SpriteTransmit = 3;
        return false;
    }
    if (m_SpriteTransmit == 0) {
        // No piece follows: the bookkeeping goes, the sprite stays.
        m_SpriteMB.clear();
        m_SpriteMB.shrink_to_fit();
        m_SpriteStore.clear();
        m_SpriteStore.shrink_to_fit();
    }
    return true;
}

void CVideoObjectDecoder::WarpSprite()
{
    CDecodedPicture &cur = Current();
    std::fill(cur.y.begin(), cur.y.end(), std::uint8_t{0});
    std::fill(cur.u.begin(), cur.u.end(), std::uint8_t{128});
    std::fill(cur.v.begin(), cur.v.end(), std::uint8_t{128});
    CVideoRect const R(0, 0, m_Width, m_Height);
    CVideoRect const Rc = R.Half();
    CVOPPicture const &sprite = *m_Sprite;
    std::unique_ptr<CVOPPicture> out = CreateWarpOutput(sprite, R);
    CPlane8 &oy = *out->GetPlane(CVOPPicture::eY);
    CPlane8 &ou = *out->GetPlane(CVOPPicture::eU);
    CPlane8 &ov = *out->GetPlane(CVOPPicture::eV);
    oy.Fill(oy.Rect(), 0);
    ou.Fill(ou.Rect(), 128);
    ov.Fill(ov.Rect(), 128);
    int const n = m_WarpingPoints;
    if (n == 0) {
        // The sprite as it lies, inside its own samples.
        CVideoRect const inner(m_SpriteRect.left, m_SpriteRect.top, m_SpriteRect.left + m_SpriteSamples->lumaStride,
                               m_SpriteRect.top + m_SpriteSamples->lumaRows);
        CVideoRect const innerC = inner.Half();
        for (int y = R.top; y < R.bottom; ++y)
            for (int x = R.left; x < R.right; ++x)
                if (x >= inner.left && x < inner.right && y >= inner.top && y < inner.bottom)
                    oy.At(x, y) = sprite.GetPlane(CVOPPicture::eY)->At(x, y);
        for (int y = Rc.top; y < Rc.bottom; ++y)
            for (int x = Rc.left; x < Rc.right; ++x)
                if (x >= innerC.left && x < innerC.right && y >= innerC.top && y < innerC.bottom) {
                    ou.At(x, y) = sprite.GetPlane(CVOPPicture::eU)->At(x, y);
                    ov.At(x, y) = sprite.GetPlane(CVOPPicture::eV)->At(x, y);
                }
    } else {
        SpriteWarpTransform::Point reference[4], warped[4];
        for (int i = 0; i < n; ++i) {
            reference[i] = {m_SpriteRefPoints[static_cast<std::size_t>(2 * i)],
                            m_SpriteRefPoints[static_cast<std::size_t>(2 * i + 1)]};
            warped[i] = {m_SpriteWarpedPoints[static_cast<std::size_t>(2 * i)],
                         m_SpriteWarpedPoints[static_cast<std::size_t>(2 * i + 1)]};
        }
        if (n == 2 || n == 3) {
            WarpAffine(sprite, *out, warped, R, Rc, m_WarpingAccuracy, n);
        } else {
            // A mapping the points cannot define leaves the frame empty (luma 0, chroma 128).
            if (auto t = SpriteWarpTransform::Create(n, reference, warped, m_WarpingAccuracy))
                WarpLumaPerspective(*t, sprite, *out, R, m_WarpingAccuracy);
            SpriteWarpTransform::Point rc[4], wc[4];
            for (int i = 0; i < n; ++i) {
                rc[i] = {(reference[i].x - 0.5) * 0.5, (reference[i].y - 0.5) * 0.5};
                wc[i] = {(warped[i].x - 0.5) * 0.5, (warped[i].y - 0.5) * 0.5};
            }
            if (auto t = SpriteWarpTransform::Create(n, rc, wc, m_WarpingAccuracy))
                WarpChromaPerspective(*t, sprite, *out, Rc, m_WarpingAccuracy);
        }
    }
    CopyFromPlane(oy, R, cur.y.data(), cur.lumaStride, cur.lumaRows);
    CopyFromPlane(ou, Rc, cur.u.data(), cur.chromaStride, cur.chromaRows);
    CopyFromPlane(ov, Rc, cur.v.data(), cur.chromaStride, cur.chromaRows);
}

bool CVideoObjectDecoder::DecodeSVOP()
{
    if (!m_SpriteUsage)
        return Fail("an S-VOP outside a sprite layer");
    if (!m_SpriteReady || !m_Sprite)
        return Fail("an S-VOP before its sprite");
    m_Truncated = false;
    if (m_WarpingPoints > 0 && !DecodeSpriteTrajectory())
        return false;
    if (m_LowLatencySprite && !DecodeSpritePieces())
        return false;
    WarpSprite();
    Current().codingType = 3;
    Current().time = m_VOPTime;
    return true;
}
