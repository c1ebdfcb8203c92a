#pragma once
// Pixel <-> heading/pitch (degrees) transforms of equidistant (fisheye), equirectangular and
// rectilinear pictures, used by the capture previews' lookup tables and the cube-lens tiling.
// Pixel y grows towards positive pitch.
#include <cstdint>

namespace local {
class Lens;
}

// Orientation from three angles in degrees (heading, pitch, bank): camera-to-world w = M v.
struct cTvOrientation
{
    double m[3][3];

    cTvOrientation();
    void Set(double a, double b, double c);
    void Apply(double const v[3], double w[3]) const;           // w = M v
    void ApplyTransposed(double const w[3], double v[3]) const;  // v = M^T w
};

class cTvEquidistant
{
public:
    cTvEquidistant(std::uint32_t width, std::uint32_t height);
    cTvEquidistant(std::uint32_t width, std::uint32_t height, double a, double b, double c, double angle);
    // Delegates the mapping to the lens when it is not null; rotation in degrees.
    cTvEquidistant(local::Lens const *lens, float scale, float xOffset, float yOffset, float rotation);
    cTvEquidistant(cTvEquidistant const &) = default;
    cTvEquidistant &operator=(cTvEquidistant const &) = default;
    virtual ~cTvEquidistant() = default;

    virtual bool XYtoHP(double x, double y, double *heading, double *pitch);
    // False for directions 90 degrees or more off the axis (nothing written) or off the picture.
    virtual bool HPtoXY(double heading, double pitch, double *x, double *y);
    virtual bool correctedToRaw(double x, double y, double *rawX, double *rawY);

    void SetAngle(double a) { angle = a; }
    void SetOffset(double x, double y)
    {
        offsetX = x;
        offsetY = y;
    }
    void SetPinAdjust(double p) { pinAdjust = p; }
    void SetOrientation(double a, double b, double c) { orientation.Set(a, b, c); }

    std::uint32_t width;
    std::uint32_t height;
    // Set directly by the capture engine after construction.
    double angle;  // degrees off the axis at half the width from the centre
    double offsetX;
    double offsetY;
    cTvOrientation orientation;
    double pinAdjust;

private:
    local::Lens const *m_lens;
    float m_scale;
    float m_xOffset;
    float m_yOffset;
    float m_rotationCos;
    float m_rotationSin;
};

class cTvEquiRectangular
{
public:
    cTvEquiRectangular(std::uint32_t width, std::uint32_t height);
    cTvEquiRectangular(std::uint32_t width, std::uint32_t height, double a, double b, double c, double angle);
    cTvEquiRectangular(cTvEquiRectangular const &) = default;
    cTvEquiRectangular &operator=(cTvEquiRectangular const &) = default;
    virtual ~cTvEquiRectangular() = default;

    virtual bool XYtoHP(double x, double y, double *heading, double *pitch);
    virtual bool HPtoXY(double heading, double pitch, double *x, double *y);
    // Keeps the centre of the bounds.
    void SetAngle(double angle);
    // Angles all below 1e-6 in magnitude switch the rotation off.
    void SetOrientation(double a, double b, double c);

    std::uint32_t width;
    std::uint32_t height;
    double left, bottom, right, top;  // radians
    cTvOrientation orientation;
    bool rotated;
};

class cTvRectilinear
{
public:
    cTvRectilinear(std::uint32_t width, std::uint32_t height);
    cTvRectilinear(cTvRectilinear const &) = default;
    cTvRectilinear &operator=(cTvRectilinear const &) = default;
    virtual ~cTvRectilinear() = default;

    virtual bool XYtoHP(double x, double y, double *heading, double *pitch);
    virtual bool HPtoXY(double heading, double pitch, double *x, double *y);
    virtual void SetOrientation(double a, double b, double c) { orientation.Set(a, b, c); }
    virtual void SetMatrix(double m[3][3]);
    // Half field of view across the width, degrees.
    void SetAngle(double angle);
    static void HPtoXYZ(double heading, double pitch, double *x, double *y, double *z);

    std::uint32_t width;
    std::uint32_t height;
    double focal;
    double offsetX;
    double offsetY;
    cTvOrientation orientation;
};
