#pragma once
// A planar similarity: scale, then rotate, then translate.
#include "geometry/FPoint.h"

#include <iosfwd>

namespace local {

class FTransformation
{
public:
    FTransformation();
    FTransformation(RadianAngle const &rotation, FVector const &translation, float scaleFactor);

    RadianAngle getRotation() const { return RadianAngle(rotation); }
    FVector getTranslation() const { return translation; }
    float getCosAngle() const { return cosAngle; }
    float getSinAngle() const { return sinAngle; }
    float getScaleFactor() const { return scaleFactor; }

    FPoint transform(FPoint const &p) const;
    // This one first, then next; the rotations add up without wrapping.
    FTransformation concatenate(FTransformation const &next) const;
    FTransformation inverse() const;

    bool operator==(FTransformation const &o) const;
    bool operator!=(FTransformation const &o) const { return !(*this == o); }

private:
    float rotation;
    FVector translation;
    float sinAngle;
    float cosAngle;
    float scaleFactor;
};

// "{rotation: " r ", translation: " t ", scaleFactor: " s "}"
std::ostream &operator<<(std::ostream &os, FTransformation const &t);

}  // namespace local
