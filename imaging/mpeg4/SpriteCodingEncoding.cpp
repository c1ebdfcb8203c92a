// Sprite layers on the encoding side: the sprite's VOL fields, the sprite itself, the S-VOPs with
// their warping points, and the low-latency pieces and updates with the choice of what to send.
#include "imaging/mpeg4/SpriteWarpTransform.h"
#include "imaging/mpeg4/TextureTables.h"
#include "imaging/mpeg4/VideoObjectEncoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace {

std::uint32_t SignedThirteenBits(std::int32_t v)
{
    return v < 0 ? 0x1000u | static_cast<std::uint32_t>(v + 4096) : static_cast<std::uint32_t>(v);
}

// Significant bits of |d| over its low 14 bits.
int LengthOf(int d)
{
    unsigned m = static_cast<unsigned>(d < 0 ? -d : d) & 0x3FFF;
    int n = 0;
    for (; m; m >>= 1)
        ++n;
    return n;
}

}  // namespace

double CVideoObjectEncoder::RoundToHalfSample(double v)
{
    return v > 0 ? std::trunc(2 * v + 0.5) / 2 : std::trunc(2 * v - 0.5) / 2;
}

int CVideoObjectEncoder::SpritePieceWidth(std::int64_t budget, int heightMB, double bitsPerMB)
{
    std::int64_t const perColumn = static_cast<std::int64_t>(heightMB * bitsPerMB);
    if (perColumn <= 0)
        return 2;
    return static_cast<int>(std::clamp<std::int64_t>(budget / perColumn, 2, 511));
}

CVideoRect SpritePieceSamples(CVideoRect const &sprite, CVideoRect const &pieceMB)
{
    return CVideoRect(sprite.left + 16 * pieceMB.left, sprite.top + 16 * pieceMB.top, sprite.left + 16 * pieceMB.right,
                      sprite.top + 16 * pieceMB.bottom);
}

bool CVideoObjectEncoder::SetUpSprite(std::string *why)
{
    auto refuse = [&](char const *text) {
        if (why)
            *why = text;
        return false;
    };
    LayerSetup const &s = m_Layer;
    if (m_Syntax != StreamSyntax::Qe10)
        return refuse("sprites are coded in the \"Qe10\" syntax only");
    if (s.warpingPoints > 4)
        return refuse("a sprite has at most 4 warping points");
    if (s.warpingAccuracy < 0 || s.warpingAccuracy > 3)
        return refuse("the warping accuracy is 0 to 3");
    CVideoRect const &r = s.spriteRect;
    if (r.width < 1 || r.Height() < 1 || r.width > 8191 || r.Height() > 8191)
        return refuse("a sprite is 1 to 8191 samples wide and high");
    if (r.left < -4096 || r.left > 4095 || r.top < -4096 || r.top > 4095)
        return refuse("the sprite's left and top lie in -4096 to 4095");
    if (m_VOL.word[17])
        return refuse("sprite layers are not coded with data partitioning");
    if (s.lowLatency && m_VOP.word[20])
        return refuse("low-latency sprites are not coded interlaced");
    m_SpriteUsage = true;
    m_WarpingPoints = s.warpingPoints;
    m_WarpingAccuracy = s.warpingAccuracy;
    m_LowLatencySprite = s.lowLatency != 0;
    m_SpriteRect = r;
    m_SpriteMBW = (r.width + 15) / 16;
    m_SpriteMBH = (r.Height() + 15) / 16;
    m_SpriteSource.Allocate(r.width, r.Height());
    std::size_t const n = static_cast<std::size_t>(m_SpriteMBW) * static_cast<std::size_t>(m_SpriteMBH);
    m_SpriteCode.assign(n, MacroblockCode());
    m_SpriteIntraStore.assign(n * 6, PredictionRecord{});
    m_SpriteUpdated.assign(static_cast<std::size_t>(m_SpriteMBW), 0);
    m_SpriteState = 0;
    return true;
}

void CVideoObjectEncoder::CodeVOLSpriteFields()
{
    CVideoBitWriter &w = *m_Writer;
    w.PutBits(m_SpriteUsage ? 1 : 0, 1);
    if (!m_SpriteUsage)
        return;
    w.PutBits(static_cast<std::uint32_t>(m_SpriteRect.width), 13);
    w.PutBits(1, 1);
    w.PutBits(static_cast<std::uint32_t>(m_SpriteRect.Height()), 13);
    w.PutBits(1, 1);
    w.PutBits(SignedThirteenBits(m_SpriteRect.left), 13);
    w.PutBits(1, 1);
    w.PutBits(SignedThirteenBits(m_SpriteRect.top), 13);
    w.PutBits(1, 1);
    w.PutBits(static_cast<std::uint32_t>(m_WarpingPoints), 6);
    w.PutBits(static_cast<std::uint32_t>(m_WarpingAccuracy), 2);
    w.PutBits(0, 1);  // sprite_brightness_change
    w.PutBits(m_LowLatencySprite ? 1 : 0, 1);
}

void CVideoObjectEncoder::SwapSpriteGeometry()
{
    std::swap(m_Source, m_SpriteSource);
    std::swap(m_MBW, m_SpriteMBW);
    std::swap(m_MBH, m_SpriteMBH);
    m_MBPerRow = m_MBW;
    m_MBRows = m_MBH;
    m_MBCount = m_MBW * m_MBH;
    std::swap(m_Code, m_SpriteCode);
    std::swap(m_IntraStore, m_SpriteIntraStore);
}

bool CVideoObjectEncoder::InitVOPGeometry(std::uint8_t const *y, std::uint8_t const *u, std::uint8_t const *v,
                                          int yPitch, int cPitch, std::uint32_t capacity, std::string *why)
{
    auto fail = [&](std::string text) {
        if (why)
            *why = std::move(text);
        m_OutputLength = 0;
        return false;
    };
    if (!m_Recon || !m_SpriteUsage)
        return fail("not a sprite layer");
    if (ReconstructedSprite())
        return fail("the sprite was already coded");
    SwapSpriteGeometry();
    LoadSource(y, u, v, yPitch, cPitch);
    if (m_LowLatencySprite) {
        SwapSpriteGeometry();
        // Nothing is sent yet: the pieces go with the S-VOPs.
        m_Output->Reset();
        m_OutputLength = 0;
        for (auto &mb : m_SpriteCode)
            mb.packet = -1;
        std::fill(m_SpriteUpdated.begin(), m_SpriteUpdated.end(), std::uint8_t{0});
        m_SentLeft = m_SentRight = 0;
        m_PieceBitsPerMB = m_UpdateBitsPerMB = 0;
        m_SpriteState = 1;
        static std::uint8_t const nothing = 0;
        return ReconstructSprite(&nothing, 0, why) || fail(why ? *why : "the sprite does not start");
    }
    m_VopType = 0;
    m_FrameTime = 0;
    m_VopRounding = 0;
    std::int32_t const newer = m_NewerSecond, older = m_OlderSecond;
    bool fits = false;
    for (int qp = std::clamp(m_VOP.word[0], 1, 31); qp <= 31 && !fits; ++qp) {
        m_NewerSecond = newer;
        m_OlderSecond = older;
        m_Output->Reset();
        m_VOPStatistics.Reset();
        m_VOPStatistics.c[0] += CodeVOPHead(qp);
        EncodeVOPData(qp);
        m_Output->PutStuffing();
        fits = !m_Output->Overflow() && m_Output->ByteCount() <= capacity;
        if (fits)
            m_LastQp = qp;
    }
    SwapSpriteGeometry();
    if (!fits)
        return fail("the sprite does not fit the output at quantiser 31");
    m_OutputLength = m_Output->ByteCount();
    if (!ReconstructSprite(m_OutputBuffer.data(), m_OutputLength, why)) {
        m_OutputLength = 0;
        return false;
    }
    m_SpriteState = 4;
    return true;
}

void CVideoObjectEncoder::SetWarpingPoints(std::vector<double> const &warped, CVideoRect const &rect)
{
    double const corners[4][2] = {{double(rect.left), double(rect.top)},
                                  {double(rect.right), double(rect.top)},
                                  {double(rect.left), double(rect.bottom)},
                                  {double(rect.right), double(rect.bottom)}};
    std::size_t const n = static_cast<std::size_t>(std::max(m_WarpingPoints, 0));
    m_SpriteRefPoints.assign(2 * n, 0.0);
    m_SpriteWarpedPoints.assign(2 * n, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t k = 0; k < 2; ++k) {
            m_SpriteRefPoints[2 * i + k] = RoundToHalfSample(corners[i][k]);
            m_SpriteWarpedPoints[2 * i + k] = 2 * i + k < warped.size() ? RoundToHalfSample(warped[2 * i + k]) : 0.0;
        }
}

std::uint32_t CVideoObjectEncoder::CodeSpriteTrajectory()
{
    std::uint32_t const start = m_Writer->BitCount();
    int const n = std::clamp(m_WarpingPoints, 0, 4);
    int U[4][2] = {}, d[4][2] = {};
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < 2; ++k) {
            std::size_t const at = static_cast<std::size_t>(2 * i + k);
            U[i][k] = static_cast<int>(std::trunc(2 * (m_SpriteWarpedPoints[at] - m_SpriteRefPoints[at])));
        }
    for (int k = 0; k < 2; ++k) {
        d[0][k] = U[0][k];
        d[1][k] = U[1][k] - U[0][k];
        d[2][k] = U[2][k] - U[0][k];
        d[3][k] = U[3][k] - U[2][k] - U[1][k] + U[0][k];
    }
    if (n > 0)
        m_Writer->TracePair("SPRT_Warp_Point_Q", m_SpriteWarpedPoints[0], m_SpriteWarpedPoints[1]);
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < 2; ++k) {
            int const value = d[i][k];
            int const length = LengthOf(value);
            (*m_Vlc)[kVlcDmvLength].EncodeSymbol(length, "SPRT_Warp_Point", false);
            if (length == 0)
                continue;
            std::uint32_t const mask = (1u << length) - 1;
            std::uint32_t const magnitude = static_cast<std::uint32_t>(value < 0 ? -value : value) & mask;
            PutRaw(value > 0 ? magnitude : ~magnitude & mask, length);
        }
    return m_Writer->BitCount() - start;
}

CVideoRect CVideoObjectEncoder::SpriteAreaNeeded(std::vector<double> const &warped) const
{
    int const columns = m_SpriteMBW, rows = m_SpriteMBH;  // called outside the sprite's geometry
    double minX = 0, maxX = m_Layer.width, minY = 0, maxY = m_Layer.height;
    int const n = m_WarpingPoints;
    if (n > 0) {
        SpriteWarpTransform::Point reference[4], points[4];
        double const corners[4][2] = {{0, 0},
                                      {double(m_Layer.width), 0},
                                      {0, double(m_Layer.height)},
                                      {double(m_Layer.width), double(m_Layer.height)}};
        for (int i = 0; i < n; ++i) {
            reference[i] = {corners[i][0], corners[i][1]};
            std::size_t const at = static_cast<std::size_t>(2 * i);
            points[i] = {at + 1 < warped.size() ? RoundToHalfSample(warped[at]) : 0.0,
                         at + 1 < warped.size() ? RoundToHalfSample(warped[at + 1]) : 0.0};
        }
        auto t = SpriteWarpTransform::Create(n, reference, points, m_WarpingAccuracy);
        if (!t)
            return CVideoRect(0, 0, columns, rows);
        double const s = t->Scale();
        minX = minY = std::numeric_limits<double>::max();
        maxX = maxY = std::numeric_limits<double>::lowest();
        for (auto const &c : corners) {
            SpriteWarpTransform::Point p;
            t->Apply(p, SpriteWarpTransform::Point{c[0], c[1]});
            if (!std::isfinite(p.x) || !std::isfinite(p.y))
                return CVideoRect(0, 0, columns, rows);
            minX = std::min(minX, p.x / s);
            maxX = std::max(maxX, p.x / s);
            minY = std::min(minY, p.y / s);
            maxY = std::max(maxY, p.y / s);
        }
    }
    // In sprite macroblocks, aligned outward, with one more on either side for the bilinear
    // neighbours and the rounding; clipped to the sprite.
    auto clip = [](double v, int limit) { return static_cast<int>(std::clamp(v, 0.0, double(limit))); };
    int const left = clip(std::floor((minX - m_SpriteRect.left) / 16) - 1, columns);
    int const right = clip(std::ceil((maxX - m_SpriteRect.left) / 16) + 1, columns);
    int const top = clip(std::floor((minY - m_SpriteRect.top) / 16) - 1, rows);
    int const bottom = clip(std::ceil((maxY - m_SpriteRect.top) / 16) + 1, rows);
    return CVideoRect(left, top, std::max(left, right), std::max(top, bottom));
}

void CVideoObjectEncoder::WriteSpriteUpdateMacroblock(MacroblockCode &mb)
{
    m_TextureBits = 0;
    PutRaw(mb.notCoded ? 1 : 0, 1);
    if (mb.notCoded)
        return;
    int const cbpc = mb.cbp & 3, cbpy = (mb.cbp >> 2) & 15;
    (*m_Vlc)[kVlcMcbpcP].EncodeSymbol(cbpc, "MCBPC", false);
    (*m_Vlc)[kVlcCbpy4].EncodeSymbol(15 - cbpy, "MB_CBPY", false);
    WriteInterBlocks(mb);
}

std::uint32_t CVideoObjectEncoder::CodeSpritePiece(int mode, CVideoRect const &rect, int qp)
{
    std::uint32_t const start = m_Writer->BitCount();
    PutRaw(static_cast<std::uint32_t>(mode), 2);
    PutRaw(static_cast<std::uint32_t>(qp), 5);
    PutRaw(static_cast<std::uint32_t>(rect.width), 9);
    PutRaw(static_cast<std::uint32_t>(rect.Height()), 9);
    PutRaw(1, 1);
    PutRaw(static_cast<std::uint32_t>(rect.left), 9);
    PutRaw(static_cast<std::uint32_t>(rect.top), 9);
    CDecodedPicture const *sprite = ReconstructedSprite();
    SwapSpriteGeometry();
    m_VopType = mode == 1 ? 0 : 1;
    m_PacketIndex = 0;
    int coded = 0;
    alignas(16) std::uint8_t prediction[384];
    for (int y = rect.top; y < rect.bottom; ++y)
        for (int x = rect.left; x < rect.right; ++x) {
            MacroblockCode &mb = m_Code[static_cast<std::size_t>(y * m_MBW + x)];
            if (mode == 1 && mb.packet == 0)
                continue;  // sent with an earlier piece
            mb.packet = 0;
            mb.qp = qp;
            ++coded;
            std::uint32_t bits;
            if (mode == 1) {
                CodeIntraMacroblock(x, y, mb);
                bits = WriteMacroblock(x, y, mb);
            } else {
                // The sprite as the decoder holds it is the prediction, with no vectors.
                for (int j = 0; j < 16; ++j)
                    std::memcpy(prediction + j * 16, sprite->y.data() + (y * 16 + j) * sprite->lumaStride + x * 16, 16);
                for (int j = 0; j < 8; ++j) {
                    std::size_t const at = static_cast<std::size_t>((y * 8 + j) * sprite->chromaStride + x * 8);
                    std::memcpy(prediction + 256 + j * 8, sprite->u.data() + at, 8);
                    std::memcpy(prediction + 320 + j * 8, sprite->v.data() + at, 8);
                }
                std::uint32_t const before = m_Writer->BitCount();
                CodeInterMacroblock(x, y, mb, prediction);
                mb.fourVectors = false;
                mb.notCoded = mb.cbp == 0;
                WriteSpriteUpdateMacroblock(mb);
                bits = m_Writer->BitCount() - before;
            }
            AddMacroblockStatistics(bits, m_TextureBits);
        }
    SwapSpriteGeometry();
    m_VopType = 3;
    std::uint32_t const total = m_Writer->BitCount() - start;
    if (coded > 0)
        (mode == 1 ? m_PieceBitsPerMB : m_UpdateBitsPerMB) = double(total) / coded;
    return total;
}

std::uint32_t CVideoObjectEncoder::CodeSpritePieces(std::int32_t, std::vector<std::vector<double>> const &future)
{
    if (m_SpriteState == 0)
        return 0;
    std::uint32_t const start = m_Writer->BitCount();
    int const columns = m_SpriteMBW, rows = m_SpriteMBH;
    int const step = std::max(m_VOL.word[283], 1);
    std::int64_t const perBudget = 300 / step;
    std::int64_t const budget = perBudget > 0 ? static_cast<std::int64_t>(m_Layer.bitRate) / perBudget
                                              : static_cast<std::int64_t>(m_Layer.bitRate);
    // The area this frame needs, and with it what the frames given ahead need (a frame whose area is
    // the one before it adds nothing).
    CVideoRect const own = SpriteAreaNeeded(m_FrameWarped);
    CVideoRect need = own;
    for (auto const &points : future) {
        CVideoRect const more = SpriteAreaNeeded(points);
        if (more.width > 0 && more.Height() > 0 && !(more == need))
            need = CVideoRect(std::min(need.left, more.left), std::min(need.top, more.top),
                              std::max(need.right, more.right), std::max(need.bottom, more.bottom));
    }
    // Towards the side where the areas move: right while they reach further right, else left.
    bool const rightwards = m_SpriteSVOPs ? own.right >= m_LastArea.right || own.left > m_LastArea.left : true;
    m_LastArea = own;
    m_SpriteSVOPs = true;
    int const qpI = std::clamp(m_VOP.word[0], 1, 31), qpP = std::clamp(m_VOP.word[1], 1, 31);
    // A strip is at least two columns wide: a lone column takes a neighbour with it.
    auto strip = [&](int a, int b) {
        if (b - a < 2) {
            if (b < columns)
                b = std::min(columns, a + 2);
            else
                a = std::max(0, b - 2);
        }
        return CVideoRect(a, 0, b, rows);
    };
    if (m_SpriteState == 1) {
        // The whole sprite at once: asked for, without points (nothing moves), or a sprite no
        // larger than the frame.
        bool const whole = m_Layer.lowLatency == 3 || m_WarpingPoints == 0 ||
                           (m_SpriteRect.width <= m_Layer.width && m_SpriteRect.Height() <= m_Layer.height);
        if (whole) {
            CodeSpritePiece(1, CVideoRect(0, 0, columns, rows), qpI);
            m_SentLeft = 0;
            m_SentRight = columns;
        } else {
            if (m_SentLeft == m_SentRight) {
                // The first frame's area: its upper part (to half its height and 16 rows more),
                // then the rest of it, then the strip's rows above and below.
                int a = own.left, b = own.right;
                if (a >= b) {
                    a = 0;
                    b = std::min(columns, 2);
                }
                CVideoRect const cols = strip(a, b);
                int const top = own.Height() > 0 ? own.top : 0, bottom = own.Height() > 0 ? own.bottom : rows;
                int const split = std::min(bottom, top + ((bottom - top) * 16 / 2 + 16 + 15) / 16);
                CodeSpritePiece(1, CVideoRect(cols.left, top, cols.right, split), qpI);
                if (split < bottom)
                    CodeSpritePiece(1, CVideoRect(cols.left, split, cols.right, bottom), qpI);
                if (top > 0 || bottom < rows)
                    CodeSpritePiece(1, cols, qpI);
                m_SentLeft = cols.left;
                m_SentRight = cols.right;
            }
            // What the areas need beyond what was sent, on either side.
            if (need.left < m_SentLeft) {
                CVideoRect const r = strip(need.left, m_SentLeft);
                CodeSpritePiece(1, r, qpI);
                m_SentLeft = std::min(m_SentLeft, r.left);
            }
            if (need.right > m_SentRight) {
                CVideoRect const r = strip(m_SentRight, need.right);
                CodeSpritePiece(1, r, qpI);
                m_SentRight = std::max(m_SentRight, r.right);
            }
            // Then ahead as the budget allows, overlapping the sent area by a column.
            int const width = SpritePieceWidth(budget, rows, m_PieceBitsPerMB);
            bool const right = m_SentRight < columns && (rightwards || m_SentLeft == 0);
            if (budget > 0 && right) {
                int const a = std::max(0, m_SentRight - 1);
                CVideoRect const r = strip(a, std::min(columns, a + width));
                CodeSpritePiece(1, r, qpI);
                m_SentRight = std::max(m_SentRight, r.right);
            } else if (budget > 0 && m_SentLeft > 0) {
                int const b = std::min(columns, m_SentLeft + 1);
                CVideoRect const r = strip(std::max(0, b - width), b);
                CodeSpritePiece(1, r, qpI);
                m_SentLeft = std::min(m_SentLeft, r.left);
            }
        }
        if (m_SentLeft == 0 && m_SentRight == columns)
            m_SpriteState = m_Layer.lowLatency == 1 ? 2 : 4;
    } else if (m_SpriteState == 2) {
        // Updates refine the frames' areas, each column once, as wide as the budget allows.
        int first = -1;
        for (int c = need.left; c < need.right && first < 0; ++c)
            if (!m_SpriteUpdated[static_cast<std::size_t>(c)])
                first = c;
        if (first >= 0) {
            int const width =
                SpritePieceWidth(budget, rows, m_UpdateBitsPerMB > 0 ? m_UpdateBitsPerMB : m_PieceBitsPerMB);
            int end = first;
            while (end < columns && end - first < width && !m_SpriteUpdated[static_cast<std::size_t>(end)])
                ++end;
            // A lone column is coded only where no wider strip is left.
            if (end - first >= 2 || end == columns || first + 1 == columns ||
                m_SpriteUpdated[static_cast<std::size_t>(end)]) {
                CodeSpritePiece(2, CVideoRect(first, 0, end, rows), qpP);
                for (int c = first; c < end; ++c)
                    m_SpriteUpdated[static_cast<std::size_t>(c)] = 1;
            }
        }
        if (std::all_of(m_SpriteUpdated.begin(), m_SpriteUpdated.end(), [](std::uint8_t u) { return u != 0; }))
            m_SpriteState = 4;
    }
    if (m_SpriteState == 4) {
        PutRaw(0, 2);  // stop: the sprite is complete
        m_SpriteState = 0;
    } else {
        PutRaw(3, 2);  // pause: more follows with later S-VOPs
    }
    return m_Writer->BitCount() - start;
}

bool CVideoObjectEncoder::EncodeVOP(std::int32_t frameTime, std::vector<double> const &warped, std::uint32_t capacity,
                                    std::string *why, std::vector<std::vector<double>> const &future)
{
    auto fail = [&](std::string text) {
        if (why)
            *why = std::move(text);
        m_OutputLength = 0;
        return false;
    };
    if (!m_Recon || !m_SpriteUsage)
        return fail("not a sprite layer");
    if (!ReconstructedSprite())
        return fail("an S-VOP before its sprite");
    std::size_t const n = static_cast<std::size_t>(m_WarpingPoints);
    if (warped.size() < 2 * n)
        return fail("fewer warped points than the layer's " + std::to_string(n));
    for (std::size_t i = 0; i < 2 * n; ++i)
        if (!std::isfinite(warped[i]) || std::fabs(warped[i]) > 8191)
            return fail("a warped point outside the coordinate range");
    m_VopType = 3;
    m_FrameTime = frameTime;
    m_FrameWarped = warped;
    std::int32_t const newer = m_NewerSecond, older = m_OlderSecond;
    // The pieces' state moves with what is written: kept to put back when the VOP does not fit.
    std::vector<std::int32_t> packets;
    std::vector<PredictionRecord> store;
    std::vector<std::uint8_t> updated = m_SpriteUpdated;
    int const state = m_SpriteState, sentLeft = m_SentLeft, sentRight = m_SentRight;
    double const pieceBits = m_PieceBitsPerMB, updateBits = m_UpdateBitsPerMB;
    CVideoRect const lastArea = m_LastArea;
    bool const svops = m_SpriteSVOPs;
    if (m_LowLatencySprite && m_SpriteState != 0) {
        packets.reserve(m_SpriteCode.size());
        for (auto const &mb : m_SpriteCode)
            packets.push_back(mb.packet);
        store = m_SpriteIntraStore;
    }
    auto restore = [&] {
        m_NewerSecond = newer;
        m_OlderSecond = older;
        for (std::size_t i = 0; i < packets.size(); ++i)
            m_SpriteCode[i].packet = packets[i];
        if (!packets.empty())
            m_SpriteIntraStore = store;
        m_SpriteUpdated = updated;
        m_SpriteState = state;
        m_SentLeft = sentLeft;
        m_SentRight = sentRight;
        m_PieceBitsPerMB = pieceBits;
        m_UpdateBitsPerMB = updateBits;
        m_LastArea = lastArea;
        m_SpriteSVOPs = svops;
    };
    m_Output->Reset();
    m_VOPStatistics.Reset();
    m_VOPStatistics.c[0] += CodeVOPHead(1);
    if (m_WarpingPoints > 0) {
        SetWarpingPoints(warped, CVideoRect(0, 0, m_Layer.width, m_Layer.height));
        for (std::size_t i = 0; i < 2 * n; ++i)
            if (std::fabs(2 * (m_SpriteWarpedPoints[i] - m_SpriteRefPoints[i])) > 16383) {
                restore();
                return fail("a warped point too far from its corner");
            }
        m_VOPStatistics.c[0] += CodeSpriteTrajectory();
    }
    if (m_LowLatencySprite)
        CodeSpritePieces(frameTime, future);
    m_Output->PutStuffing();
    if (m_Output->Overflow() || m_Output->ByteCount() > capacity) {
        restore();
        return fail("the S-VOP does not fit the output");
    }
    m_OutputLength = m_Output->ByteCount();
    std::string error;
    if (!ReconstructOutput(error)) {
        restore();
        return fail("the S-VOP does not decode: " + error);
    }
    if (m_LowLatencySprite && m_SpriteState == 0 && !m_SpriteCode.empty()) {
        // Complete: the decoder has let go of its bookkeeping, and so does this side.
        m_SpriteCode.clear();
        m_SpriteCode.shrink_to_fit();
        m_SpriteIntraStore.clear();
        m_SpriteIntraStore.shrink_to_fit();
    }
    m_FutureTime = frameTime;
    m_HaveAnchor = true;
    return true;
}
