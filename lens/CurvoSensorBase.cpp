/*
 * Answers lookups and coverage questions for both lens models by walking the lens list and
 * intersecting a polygon with each lens's extent. weightedDensity gathers the sums behind
 * getPixelDensity and getPixelCount, and scaleFactor calls getPixelCount repeatedly to find a
 * polygon size. Derived sensors fill m_Lenses, either directly or through appendLenses.
 */
#include "lens/CurvoSensorBase.h"

#include "lens/CurvoLens.h"
#include "lens/CurvoLensII.h"

#include <cmath>
#include <ostream>

namespace local {

// The list keeps ownership: the raw pointer is good only while some shared pointer holds the lens.
template <class LensT>
Lens *CurvoSensorBase<LensT>::getLens(int lensId) const
{
    for (auto const &lens : m_Lenses)
        if (static_cast<int>(lens->getLensNumber()) == lensId)
            return lens.get();
    return nullptr;
}

template <class LensT>
int CurvoSensorBase<LensT>::getNumberOfLenses() const
{
    return static_cast<int>(m_Lenses.size());
}

template <class LensT>
Lens *CurvoSensorBase<LensT>::getLensByIndex(unsigned int index) const
{
    return index < m_Lenses.size() ? m_Lenses[index].get() : nullptr;
}

template <class LensT>
bool CurvoSensorBase<LensT>::isContained(SphericalVector const &v, bool skipPTZ) const
{
    for (auto const &lens : m_Lenses)
        if (!(skipPTZ && lens->isPTZ()) && lens->isContained(v))
            return true;
    return false;
}

template <class LensT>
SphericalVector CurvoSensorBase<LensT>::sensorStartingPoint() const
{
    if (m_Lenses.empty())
        return SphericalVector(RadianAngle(0.0f), RadianAngle(0.0f));
    return m_Lenses.front()->getImageExtent().barycenter();
}

// Areas are summed lens by lens, so a region seen by two lenses counts twice and the total can
// exceed the area of p.
template <class LensT>
float CurvoSensorBase<LensT>::getIntersectingArea(SphericalPolygon const &p, bool skipPTZ) const
{
    float total = 0;
    for (auto const &lens : m_Lenses) {
        if (!lens || (skipPTZ && lens->isPTZ()))
            continue;
        for (SphericalPolygon const &piece : p.intersection(lens->getImageExtent()))
            total += piece.sphericalArea().steradians();
    }
    return total;
}

// Example: a piece of 0.2 steradians at density 100 and one of 0.3 at 200 give S = 20 + 60 = 80
// and A = 0.5, a mean density of 160. After a false return S and A hold partial sums and must not
// be used.
template <class LensT>
bool CurvoSensorBase<LensT>::weightedDensity(SphericalPolygon const &p, float &S, float &A) const
{
    S = 0;
    A = 0;
    for (auto const &lens : m_Lenses) {
        if (!lens)
            continue;
        SphericalPolygon const extent = lens->getImageExtent();
        if (!extent.isCounterclockwise())
            return false;
        for (SphericalPolygon const &piece : p.intersection(extent)) {
            float const a = piece.sphericalArea().steradians();
            A += a;
            S += a * lens->getPixelDensity();
        }
    }
    return true;
}

template <class LensT>
float CurvoSensorBase<LensT>::getPixelDensity(SphericalPolygon const &p) const
{
    float S, A;
    return weightedDensity(p, S, A) ? S / A : 0;
}

// Applies the mean density of the covered part to the whole area of p, so uncovered parts count
// too.
template <class LensT>
float CurvoSensorBase<LensT>::getPixelCount(SphericalPolygon const &p) const
{
    float S, A;
    return weightedDensity(p, S, A) ? p.sphericalArea().steradians() * S / A : 0;
}

template <class LensT>
float CurvoSensorBase<LensT>::scaleFactor(float target, SphericalPolygon const &p) const
{
    float s = 1.0f;
    float const h = 0.001f;
    for (int steps = 0;;) {
        float const r = getPixelCount(SphericalPolygon(p, s)) - target;
        // Without any cover S / A is 0 / 0, which is not a number; that value is handed back, so
        // callers should test the result with isfinite.
        if (!std::isfinite(r))
            return r;
        if (std::fabs(r) < 5.0f)
            return s;
        // The slope is a forward difference. With a target of 1100, counts of 1000 at s = 1 and
        // 1002 at 1.001 give r = -100 and d = 2000, so s moves to 1.05.
        float const r2 = getPixelCount(SphericalPolygon(p, s + h)) - target;
        float const d = static_cast<float>((r2 - r) / double(h));
        s = s - r / d;
        // Bounds the search when it does not settle; this s is returned without being measured
        // against target.
        if (++steps > 10)
            return s;
    }
}

// The count given to each lens is the size of this batch, not of the whole list.
template <class LensT>
void CurvoSensorBase<LensT>::appendLenses(std::vector<boost::shared_ptr<LensT>> const &lenses)
{
    for (auto const &lens : lenses) {
        lens->setLensCount(static_cast<unsigned>(lenses.size()));
        m_Lenses.push_back(lens);
    }
}

template <class LensT>
bool CurvoSensorBase<LensT>::sameLenses(CurvoSensorBase const &other) const
{
    if (m_Lenses.size() != other.m_Lenses.size())
        return false;
    // Lenses are compared by position, so the same lenses in another order make unequal sensors.
    for (std::size_t i = 0; i < m_Lenses.size(); ++i) {
        LensT const *a = m_Lenses[i].get();
        LensT const *b = other.m_Lenses[i].get();
        if (a && b && !(*a == *b))
            return false;
    }
    return true;
}

template <class LensT>
void CurvoSensorBase<LensT>::printWithLenses(std::ostream &os, char const *model) const
{
    Sensor::printOn(os);
    os << model << std::endl;
    for (auto const &lens : m_Lenses)
        os << *lens;
    if (m_Lenses.empty())
        os << "<No Lenses>" << std::endl;
}

// The member bodies are visible only in this source file, so each lens type needs its
// instantiation here for other sources to link.
template class CurvoSensorBase<CurvoLens>;
template class CurvoSensorBase<CurvoLensII>;

}  // namespace local
