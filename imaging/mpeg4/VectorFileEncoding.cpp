// The encoder's side of the motion vector files: which records of a macroblock go on its line, and
// how vectors read back are kept inside the reference.
#include "imaging/mpeg4/VideoObjectEncoder.h"

#include <algorithm>

namespace {

// P-VOP line order of the ten records: macroblock, four field vectors, four block vectors.
const int kPRecordOrder[9] = {0, 5, 6, 7, 8, 1, 2, 3, 4};

// An integer vector component from the file: halved toward minus infinity, then kept so that a block
// at [pos, pos + size) stays within [low, high) and within the radius.
int ClampComponent(int value, int pos, int size, int low, int high, int radius)
{
    // The shift rounds -3 to -2, where a division would give -1.
    int v = value >> 1;
    // Min and max are nested because std::clamp needs ordered bounds; with a reference narrower
    // than the block, the upper bound wins. At pos 16, size 16 and [0, 64), a value of 45 becomes
    // 32.
    v = std::min(std::max(v, low - pos), high - size - pos);
    // Applied last, the radius only moves the vector toward zero, so a block that starts inside
    // the reference stays inside. The radius must not be negative.
    return std::clamp(v, -radius, radius);
}

// Restores the factor of two that ClampComponent took off: 7 in the file becomes 3 there and a
// point component of 6 here.
CVideoMV IntegerVector(int x, int y)
{
    return CVideoMV(CVideoPoint{2 * x, 2 * y});
}

} // namespace

void CVideoObjectEncoder::WriteVectorsP(int vop, int reference, int range)
{
    m_VectorFile.WriteHeaderP(vop, 1, reference, range);
    // A line has 21 numbers: column, row, a flag and nine x, y pairs.
    std::vector<int> n(21);
    for (int row = 0; row < m_MBRows; ++row)
        for (int column = 0; column < m_MBPerRow; ++column) {
            std::size_t const mb = static_cast<std::size_t>(MacroblockIndex(column, row));
            n[0] = column;
            n[1] = row;
            // The flag is 0 for an intra macroblock. It comes from m_Code where that covers the
            // macroblock, otherwise from m_MBModes, and is 1 if neither does.
            n[2] = mb < m_Code.size() ? (m_Code[mb].intra ? 0 : 1)
                   : mb < m_MBModes.size() ? (m_MBModes[mb].codingMode >= 2 ? 1 : 0)
                                           : 1;
            for (int k = 0; k < 9; ++k) {
                CVideoMV const &v = m_MV[mb * 10 + static_cast<std::size_t>(kPRecordOrder[k])];
                n[static_cast<std::size_t>(3 + 2 * k)] = 2 * v.mvX;
                n[static_cast<std::size_t>(4 + 2 * k)] = 2 * v.mvY;
            }
            m_VectorFile.WriteNumbers(n);
        }
}

// Fills m_MV in the P layout, ten consecutive records per macroblock, leaving record 9 alone.
// Vectors are placed by loop position, so lines must come in the row by row order WriteVectorsP
// uses. If a line fails to read, the macroblocks before it have already been replaced.
bool CVideoObjectEncoder::ReadVectorsP(int vop, int reference, int range, CVideoRect const &referenceRect)
{
    int radius = 0;
    if (!m_VectorFile.ReadHeaderP(vop, 1, reference, range, radius))
        return false;
    std::size_t const count = static_cast<std::size_t>(m_MBPerRow) * static_cast<std::size_t>(m_MBRows);
    if (m_MV.size() < count * 10)
        m_MV.resize(count * 10);
    std::vector<int> n;
    for (int row = 0; row < m_MBRows; ++row)
        for (int column = 0; column < m_MBPerRow; ++column) {
            if (!m_VectorFile.ReadNumbers(21, n))
                return false;
            std::size_t const mb = static_cast<std::size_t>(MacroblockIndex(column, row));
            for (int k = 0; k < 9; ++k) {
                int const record = kPRecordOrder[k];
                bool const block = record >= 1 && record <= 4;
                int const size = block ? 8 : 16;
                // Block records 1 to 4 are clamped as 8x8 areas at their own place, so record 4
                // starts 8 right and 8 down. The macroblock and field records are clamped as the
                // full 16x16 area.
                int const x = column * 16 + (block ? (record - 1) % 2 * 8 : 0);
                int const y = row * 16 + (block ? (record - 1) / 2 * 8 : 0);
                int const vx = ClampComponent(n[static_cast<std::size_t>(3 + 2 * k)], x, size, referenceRect.left,
                                              referenceRect.right, radius);
                int const vy = ClampComponent(n[static_cast<std::size_t>(4 + 2 * k)], y, size, referenceRect.top,
                                              referenceRect.bottom, radius);
                m_MV[mb * 10 + static_cast<std::size_t>(record)] = IntegerVector(vx, vy);
            }
        }
    return true;
}

// In the B layout m_MV has five forward records for each macroblock of the picture, and after all
// of those, from 5 * count, five backward ones. The total equals that of the P layout but the
// indexing differs, so the array must be read as the kind it was filled for.
void CVideoObjectEncoder::WriteVectorsB(int vop, int forwardReference, int backwardReference, int forwardRange,
                                        int backwardRange)
{
    m_VectorFile.WriteHeaderB(vop, 2, forwardReference, backwardReference, forwardRange, backwardRange);
    std::size_t const count = static_cast<std::size_t>(m_MBPerRow) * static_cast<std::size_t>(m_MBRows);
    std::vector<int> n(20);
    for (std::size_t mb = 0; mb < count; ++mb) {
        for (int k = 0; k < 5; ++k) {
            CVideoMV const &f = m_MV[mb * 5 + static_cast<std::size_t>(k)];
            CVideoMV const &b = m_MV[5 * count + mb * 5 + static_cast<std::size_t>(k)];
            // Numbers 0 to 9 are the forward x, y pairs and 10 to 19 the backward ones.
            n[static_cast<std::size_t>(2 * k)] = 2 * f.mvX;
            n[static_cast<std::size_t>(2 * k + 1)] = 2 * f.mvY;
            n[static_cast<std::size_t>(10 + 2 * k)] = 2 * b.mvX;
            n[static_cast<std::size_t>(11 + 2 * k)] = 2 * b.mvY;
        }
        m_VectorFile.WriteNumbers(n);
    }
}

bool CVideoObjectEncoder::ReadVectorsB(int vop, int forwardReference, int backwardReference, int forwardRange,
                                       int backwardRange, CVideoRect const &forwardRect,
                                       CVideoRect const &backwardRect)
{
    int rf = 0, rb = 0;
    // The header supplies a separate radius for each direction, rf forward and rb backward.
    if (!m_VectorFile.ReadHeaderB(vop, 2, forwardReference, backwardReference, forwardRange, backwardRange, rf, rb))
        return false;
    std::size_t const count = static_cast<std::size_t>(m_MBPerRow) * static_cast<std::size_t>(m_MBRows);
    if (m_MV.size() < count * 10)
        m_MV.resize(count * 10);
    std::vector<int> n;
    for (int row = 0; row < m_MBRows; ++row)
        for (int column = 0; column < m_MBPerRow; ++column) {
            if (!m_VectorFile.ReadNumbers(20, n))
                return false;
            std::size_t const mb = static_cast<std::size_t>(MacroblockIndex(column, row));
            for (int dir = 0; dir < 2; ++dir) {
                CVideoRect const &rect = dir == 0 ? forwardRect : backwardRect;
                int const r = dir == 0 ? rf : rb;
                for (int k = 0; k < 5; ++k) {
                    std::size_t const at = static_cast<std::size_t>(10 * dir + 2 * k);
                    // All five vectors of a direction are clamped as 16x16 areas, against that
                    // direction's own rectangle and radius.
                    int const vx = ClampComponent(n[at], column * 16, 16, rect.left, rect.right, r);
                    int const vy = ClampComponent(n[at + 1], row * 16, 16, rect.top, rect.bottom, r);
                    // With 99 macroblocks, backward record 2 of macroblock 3 lands at 495 + 15 + 2
                    // = 512.
                    m_MV[static_cast<std::size_t>(dir) * 5 * count + mb * 5 + static_cast<std::size_t>(k)] =
                        IntegerVector(vx, vy);
                }
            }
        }
    return true;
}
