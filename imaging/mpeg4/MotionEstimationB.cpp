// B-VOP motion estimation of a macroblock: the search towards the nearer anchor, the direct mode
// around the co-located vector, and the choice between direct, forward, backward and interpolate.
#include "imaging/mpeg4/VideoObjectEncoder.h"

#include <algorithm>
#include <cstdlib>

int CVideoObjectEncoder::AverageCost(int x, int y, CVideoPoint const &forward, CVideoPoint const &backward) const
{
    CVideoRect const &rect = m_ReferenceRect;
    // Positions in half samples, kept so that the 16x16 block lies inside the planes.
    auto origin = [&](CVideoPoint const &v, int &hx, int &hy) {
        hx = std::clamp(2 * (x - rect.left) + v.x, 0, 2 * (rect.right - rect.left - 16));
        hy = std::clamp(2 * (y - rect.top) + v.y, 0, 2 * (rect.bottom - rect.top - 16));
    };
    int fx, fy, bx, by;
    origin(forward, fx, fy);
    origin(backward, bx, by);
    int const hp = m_HalfSamplePitch;
    int cost = 0;
    for (int j = 0; j < 16; ++j)
        for (int i = 0; i < 16; ++i) {
            int const f = m_HalfSamplePlane[(fy + 2 * j) * hp + fx + 2 * i];
            int const b = m_BackwardHalfSamplePlane[(by + 2 * j) * hp + bx + 2 * i];
            cost += std::abs(m_CurrentY[16 * j + i] - ((f + b + 1) >> 1));
        }
    return cost;
}

CVideoObjectEncoder::BChoice CVideoObjectEncoder::EstimateMacroblockB(int x, int y, CVideoMV *forward,
                                                                      CVideoMV *backward, CVideoMV const *colocated,
                                                                      bool colocatedFourVectors,
                                                                      BReferences const &refs, int trb, int trd,
                                                                      int forwardRange, int backwardRange,
                                                                      int directRange)
{
    constexpr int kBias = 129, kUnavailable = 1000000000;
    CVideoRect const &rect = m_ReferenceRect;
    auto at = [&](std::uint8_t const *plane, int px, int py) {
        return plane + (py - rect.top) * m_ReferenceLumaPitch + (px - rect.left);
    };
    std::uint8_t const *fY = at(m_ReferenceLuma, x, y);
    std::uint8_t const *bY = at(m_BackwardReferenceLuma, x, y);

    // A vector file in read mode has put its integer vectors there; the searches keep them.
    if (m_VectorFile.Mode() != CMotionVectorFile::kRead) {
        forward[0] = CVideoMV();
        backward[0] = CVideoMV();
    }
    int cf = ZeroVectorCost(fY);
    if (forwardRange <= backwardRange)
        cf = Search(forward[0], x, y, x, y, cf + kBias, fY, refs.forwardU, refs.forwardV, forwardRange);

    BChoice choice;
    int cd = kUnavailable;
    CVideoPoint directForward, directBackward;
    if (colocated && !colocatedFourVectors && trd > 0) {
        CVideoPoint const mv = colocated[0].TruePoint();
        CVideoPoint const p{trb * mv.x / trd, trb * mv.y / trd};
        // The integer part of the scaled vector, kept so that its block lies in the reference.
        int ix = std::clamp(p.x / 2, rect.left - x, rect.right - 16 - x);
        int iy = std::clamp(p.y / 2, rect.top - y, rect.bottom - 16 - y);
        auto derive = [&](int fxInt, int fyInt) {
            directForward = {2 * fxInt, 2 * fyInt};
            choice.delta = directForward - p;
            directBackward = {DirectBackwardComponent(directForward.x, mv.x, choice.delta.x, trb, trd),
                              DirectBackwardComponent(directForward.y, mv.y, choice.delta.y, trb, trd)};
        };
        derive(ix, iy);
        int const c0 = AverageCost(x, y, directForward, directBackward);
        int const cx = x + ix, cy = y + iy;
        // Without a search (vector file read mode) the direct vector stays at the scaled one.
        CVideoMV found;
        if (m_VectorFile.Mode() == CMotionVectorFile::kRead)
            found = CVideoMV(CVideoPoint{2 * ix, 2 * iy});
        int const chromaX = cx / 2 - x / 2, chromaY = cy / 2 - y / 2;
        Search(found, cx, cy, x, y, c0 - kBias, at(m_ReferenceLuma, cx, cy),
               refs.forwardU + chromaY * m_ReferenceChromaPitch + chromaX,
               refs.forwardV + chromaY * m_ReferenceChromaPitch + chromaX, directRange);
        derive(found.mvX, found.mvY);
        cd = AverageCost(x, y, directForward, directBackward) - (choice.delta.IsZero() ? kBias : 0);
    }

    int cb = ZeroVectorCost(bY);
    if (forwardRange > backwardRange)
        cb = Search(backward[0], x, y, x, y, cb + kBias, bY, refs.backwardU, refs.backwardV, backwardRange);
    int const ci = AverageCost(x, y, forward[0].TruePoint(), backward[0].TruePoint());

    // Ties: direct, forward, backward, interpolate.
    choice.mode = 0;
    choice.cost = cd;
    if (cf < choice.cost)
        choice.mode = 3, choice.cost = cf;
    if (cb < choice.cost)
        choice.mode = 2, choice.cost = cb;
    if (ci < choice.cost)
        choice.mode = 1, choice.cost = ci;
    if (choice.mode == 0) {
        forward[0] = directForward;
        backward[0] = directBackward;
    }
    for (int k = 1; k <= 4; ++k) {
        if (choice.mode != 2)
            forward[k] = forward[0];
        if (choice.mode <= 2)
            backward[k] = backward[0];
    }
    return choice;
}
