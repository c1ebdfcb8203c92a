/*
 * Builds sensors from the view lenses and supplies their triangles and visible areas for display.
 * The panorama sensor holds a single lens, cuts the viewport at the 180 degree meridian and covers
 * the sphere with a regular grid. The ribbon sensor wraps the lenses of a source sensor in flat
 * windows of one common size, giving each window a transformation for its source lens's flips and
 * rotation. Its triangles then come from the window corners mapped through that lens, and panning
 * is turned into a shift of the picture.
 */
#include "lens/ViewSensors.h"

#include "geometry/CartesianVector.h"
#include "geometry/GreatCircleArc.h"

#include <cmath>

namespace local {

namespace {

SphericalVector Degrees(double latitude, double longitude)
{
    return SphericalVector(RadianAngle(DegreeAngle(latitude)), RadianAngle(DegreeAngle(longitude)));
}

// A free function, so that it can run in the constructors' initialiser lists, before the base
// class exists.
std::vector<boost::shared_ptr<CurvoLens>> OnePanorama(float width, float height, bool flipped)
{
    return {boost::shared_ptr<CurvoLens>(new EquirectangularLens(0, 1, width, height, 0, flipped))};
}

}  // namespace

EquiRectangularSensor::EquiRectangularSensor() : CurvoSensor(OnePanorama(2048.0f, 1024.0f, false)) {}

EquiRectangularSensor::EquiRectangularSensor(float width, float height, bool flipped)
    : CurvoSensor(OnePanorama(width, height, flipped))
{
}

ImagePoint EquiRectangularSensor::getImagePoint(SphericalVector const &v) const
{
    Lens const *lens = getLens(0);
    return lens ? lens->getImagePoint(v) : ImagePoint(0, 0);
}

// Only the centre and the size of the viewport count here; the lens id, roll and offsets are
// ignored.
SphericalPolygonList EquiRectangularSensor::getIntersectionWithViewportForLens(int, float longitude, float latitude,
                                                                               float, float width, float height,
                                                                               float, float)
{
    SphericalPolygon const view(Degrees(latitude, longitude), RadianAngle(DegreeAngle(width)),
                                RadianAngle(DegreeAngle(height)));
    // Both arcs lie on the 180 degree meridian. They stop at 89 degrees because the two poles are
    // opposite points, which every meridian joins, so they would not fix one arc.
    GreatCircleArc const west(Degrees(-89, -180), Degrees(89, -180));
    GreatCircleArc const east(Degrees(-89, 180), Degrees(89, 180));
    SphericalPolygonList pieces = view.slice(west, east);
    // When the slice yields nothing, the view is passed on whole, so the caller still gets an
    // area.
    if (pieces.empty())
        pieces.push_back(view);
    SphericalVector const north = Degrees(90, 0), south = Degrees(-90, 0);
    for (SphericalPolygon &piece : pieces) {
        // In an equirectangular picture the pole is a whole edge, not a point, so a piece around
        // it touches all longitudes. If the lowest vertex is at latitude 62, the piece becomes the
        // band from 62 to 90 across the full width.
        if (piece.isContained(north)) {
            float m = 90;
            for (SphericalVector const &v : piece.getVertices())
                m = std::min(m, v.latitude().degrees());
            piece = SphericalPolygon(std::vector<SphericalVector>{Degrees(90, -180), Degrees(m, -180), Degrees(m, 180),
                                                                  Degrees(90, 180)});
        }
        if (piece.isContained(south)) {
            float m = -90;
            for (SphericalVector const &v : piece.getVertices())
                m = std::max(m, v.latitude().degrees());
            piece = SphericalPolygon(std::vector<SphericalVector>{Degrees(m, -180), Degrees(m, 180), Degrees(-90, 180),
                                                                  Degrees(-90, -180)});
        }
    }
    return pieces;
}

// The grid has 40 rows of 4.5 degrees and 60 columns of 6 degrees. Two triangles per cell make
// 4800, less 60 at each pole, which gives the 4680 reserved. Lens id, projection type and step
// count have no influence.
bool EquiRectangularSensor::GenerateTiles(LensIdType, ProjectionType, unsigned long,
                                          std::vector<DisplayPolygon> &tiles) const
{
    tiles.reserve(tiles.size() + 4680);
    auto add = [&](double p0, double l0, double p1, double l1, double p2, double l2) {
        std::vector<SphericalVector> const v = {Degrees(p0, l0), Degrees(p1, l1), Degrees(p2, l2)};
        std::vector<ImagePoint> points;
        // Image points are added in the order of the corners, so that each point belongs to the
        // corner at the same index.
        for (SphericalVector const &d : v)
            points.push_back(getImagePoint(d));
        tiles.emplace_back(SphericalPolygon(v), points);
    };
    for (int row = 0; row < 40; ++row) {
        double const phi = -90 + 4.5 * row, upper = phi + 4.5;
        for (int col = 0; col < 60; ++col) {
            double const lambda = -180 + 6 * col;
            // In the top row the two upper corners are both the pole, so this triangle would have
            // no area; the bottom row drops the other one for the same reason.
            if (row != 39)
                add(phi, lambda, upper, lambda, upper, lambda + 6);
            if (row != 0)
                add(phi, lambda, upper, lambda + 6, phi, lambda + 6);
        }
    }
    return true;
}

RibbonSensor::RibbonSensor(RCPtr<Sensor> source, unsigned long lastLens)
    : m_SelectedLens(static_cast<std::int32_t>(lastLens))
{
    Lens const *first = source ? source->getLensByIndex(0) : nullptr;
    // Without a source or a first lens the sensor stays without ribbon lenses, though the selected
    // number is already set.
    if (!first)
        return;
    float const W = first->getLensImageWidth(), H = first->getLensImageHeight();
    float const M = std::max(W, H);
    // The corners match what RibbonLens maps to its image edges: a 200 by 100 lens gives b = 1 and
    // a = 0.5. GenerateTiles relies on their going round the window in order.
    float const a = H / M, b = W / M;
    float const z = RibbonLens::m_RibbonZ;
    SphericalPolygon window(std::vector<SphericalVector>{
        SphericalVector(CartesianVector(-b, a, z)), SphericalVector(CartesianVector(b, a, z)),
        SphericalVector(CartesianVector(b, -a, z)), SphericalVector(CartesianVector(-b, -a, z))});
    int const n = source->getNumberOfLenses();
    int next = 0;
    for (int i = 0; i < n; ++i) {
        // The last lens takes the highest order and the rest close up: with four lenses and
        // lastLens 1, lenses 0 to 3 get orders 0, 3, 1, 2.
        int const order = static_cast<unsigned long>(i) == lastLens ? n - 1 : next++;
        bool h = false, v = false;
        DegreeAngle rotation(0.0f);
        // Called during construction, this runs RibbonSensor's own version, even if a derived
        // class overrides it.
        getHorizVertFlipRotation(dynamic_cast<CurvoLens *>(source->getLens(i)), h, v, rotation);
        ProcessRibbonLens(source, i, n, W, H, order, window, h, v, rotation);
    }
}

void RibbonSensor::ProcessRibbonLens(RCPtr<Sensor> &source, int i, int n, float W, float H, int drawOrder,
                                     SphericalPolygon &window, bool horizontalFlip, bool verticalFlip,
                                     DegreeAngle &rotation)
{
    boost::shared_ptr<RibbonLens> lens(new RibbonLens(static_cast<unsigned>(i), static_cast<unsigned>(n), W, H,
                                                      static_cast<unsigned char>(drawOrder & 0xFF), window));
    // Rounds the rotation to a quarter turn: 50 becomes 90, and -50 becomes -90, then 270. The
    // picture is turned by the remainder to 360, so rotation 0 gives t = 360, which matches no
    // branch below and needs no shift.
    double s = 90 * std::floor((rotation.degrees() + 45.0) / 90.0);
    if (s < 0)
        s += 360;
    double const t = 360 - s;
    // Sizes are in units of the shorter side, as in RibbonLens::getImagePoint. Half a turn of a
    // 200 by 100 picture moves it to negative coordinates, and the shift (2, 1) brings it back.
    float const m = std::min(W, H), rW = W / m, rH = H / m;
    float tx = 0, ty = 0;
    if (t < 0.01) {
    } else if (t < 90.01) {
        tx = rW;
    } else if (t < 180.01) {
        tx = rW;
        ty = rH;
    } else if (t < 270.01) {
        ty = rW;
    }
    // Negating an axis needs the picture's extent along it added back: for 200 by 100, x becomes 2
    // - x and stays within 0 to 2.
    Transformation const flip(horizontalFlip ? -1.0f : 1.0f, verticalFlip ? -1.0f : 1.0f, RadianAngle(0.0f),
                              horizontalFlip ? (W > H ? W / H : 1.0f) : 0.0f,
                              verticalFlip ? (H > W ? H / W : 1.0f) : 0.0f);
    Transformation const turn(1.0f, 1.0f, RadianAngle(DegreeAngle(t)), tx, ty);
    lens->setTransformations(lens->getMapImageExtentTranform().concatenate(flip.concatenate(turn)));

    // The fields keep the rotation as reported, not the quarter turn used above, so a ribbon
    // sensor built on this one starts from the same values.
    bool h = false, v = false;
    DegreeAngle r(0.0f);
    getHorizVertFlipRotation(source ? dynamic_cast<CurvoLens *>(source->getLens(i)) : nullptr, h, v, r);
    lens->horizontalFlip = h;
    lens->verticalFlip = v;
    lens->rotation = r.degrees();
    m_Lenses.push_back(lens);
}

void RibbonSensor::getHorizVertFlipRotation(CurvoLens *lens, bool &horizontalFlip, bool &verticalFlip,
                                            DegreeAngle &rotation)
{
    // Ribbon lenses carry these values as fields. A null lens fails the cast and goes to the base
    // class.
    if (RibbonLens const *ribbon = dynamic_cast<RibbonLens const *>(lens)) {
        horizontalFlip = ribbon->horizontalFlip;
        verticalFlip = ribbon->verticalFlip;
        rotation = DegreeAngle(ribbon->rotation);
        return;
    }
    CurvoSensor::getHorizVertFlipRotation(lens, horizontalFlip, verticalFlip, rotation);
}

SphericalPolygonList RibbonSensor::getIntersectionWithViewportForLens(int lensId, float, float, float, float, float)
{
    SphericalPolygonList out;
    // SetLens decides which id gets an answer, so at most one lens of the sensor shows an area.
    if (lensId != m_SelectedLens)
        return out;
    if (CurvoLens const *lens = dynamic_cast<CurvoLens const *>(getLens(lensId)))
        out.push_back(SphericalPolygon(lens->getImageExtent().getVertices()));
    return out;
}

bool RibbonSensor::GenerateTiles(LensIdType lensId, ProjectionType, unsigned long,
                                 std::vector<DisplayPolygon> &tiles) const
{
    CurvoLens const *lens = dynamic_cast<CurvoLens const *>(getLens(lensId));
    if (!lens)
        return true;
    std::vector<SphericalVector> const c = lens->getImageExtent().getVertices();
    if (c.size() < 4)
        return true;
    // The mapping is linear across the flat window, so two triangles sharing the diagonal from
    // c[0] to c[2] are enough. A missing lens or fewer than four corners adds nothing, yet still
    // returns true.
    for (std::vector<SphericalVector> const &triangle :
         {std::vector<SphericalVector>{c[0], c[1], c[2]}, std::vector<SphericalVector>{c[2], c[3], c[0]}}) {
        std::vector<ImagePoint> points;
        for (SphericalVector const &v : triangle)
            points.push_back(lens->getImagePoint(v));
        tiles.emplace_back(SphericalPolygon(triangle), points);
    }
    return true;
}

void RibbonSensor::AdjustPanAngleFOVTranslation(SphericalVector &pan, float &, float &x, float &y)
{
    // A pan to longitude 90, latitude 45 becomes a shift of (0.5, 0.5). The pan is then zeroed, so
    // that the view does not turn as well; the field of view stays as it is.
    x = pan.longitude().degrees() / 180.0f;
    y = pan.latitude().degrees() / 90.0f;
    pan = SphericalVector(RadianAngle(0.0f), RadianAngle(0.0f));
}

void RibbonSensor::AdjustPanVectorTranslationVector(float &p, float &q, float &x, float &y)
{
    // The sign is opposite to that of the pan angle: p = 90 gives -0.5. Both inputs are cleared,
    // so the motion is not applied twice.
    x = static_cast<float>(-double(p) / 180.0);
    y = static_cast<float>(-double(q) / 90.0);
    p = 0;
    q = 0;
}

}  // namespace local
