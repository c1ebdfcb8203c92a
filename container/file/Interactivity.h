/*
 * Holds the state of one figure as plain values: a nested coordinate type with virtual accessors,
 * a small set of visibility flags, and the figure class itself with its attributes. A figure keeps
 * its two coordinates by value, so whatever is passed in is reduced to the five base numbers and
 * whatever is handed out is a copy. To move a figure, a caller gets a coordinate, works out a new
 * one with the difference and offset methods, and sets it back. No setter here checks ranges or
 * locks.
 */
#pragma once
// Interactive figures laid over the spherical video: position on the sphere or the viewport,
// drawing attributes and the link followed on activation.
#include "core/GUID.h"
#include "imaging/bitmap/Color.h"

#include <boost/shared_ptr.hpp>

#include <string>

namespace local {

// A forward declaration is enough because a shared_ptr may name an incomplete type; code that uses
// the polygon itself must include its header.
class SphericalPolygon;

class CInteractivity
{
public:
    // A record's values beyond the named ones are kept as they are (a line width is handed on to
    // the drawings unchanged; other figure types draw nothing): every int is a value of these.
    enum tagInteractivityType : int { eMark = 0, eTextAnnotation = 1 };
    // A new figure starts in eDefaultSpace, which is a value of its own and not an alias of
    // eSpherical.
    enum tagCoordinateSpace : int { eSpherical = 0, eViewport = 1, eViewportTray = 2, eDefaultSpace = 3 };
    enum tagFigureType : int { eRectangle = 0, eEllipse = 1, eLine = 2, eNoOutline = 3 };
    enum tagLineWidth : int { eDefaultLineWidth = 1 };
    enum tagTextSize : int { eDefaultTextSize = 1 };

    // Centre, size and rotation in degrees (centre x is the longitude, centre y the latitude).
    class CCoord
    {
    public:
        // All arguments have defaults and the constructor is not explicit, so a single number
        // converts to a coordinate with that centre x and zeros elsewhere.
        CCoord(float centerX = 0, float centerY = 0, float width = 0, float height = 0, float rotation = 0)
            : m_centerX(centerX), m_centerY(centerY), m_width(width), m_height(height), m_rotation(rotation)
        {
        }
        CCoord(CCoord const &) = default;
        CCoord &operator=(CCoord const &) = default;
        // Virtual because derived coordinates may be deleted through a pointer to this base.
        virtual ~CCoord() = default;

        // Reads through the other's getters and stores through this one's setters, so that a
        // derived figure sees the change.
        virtual void SetCoord(CCoord const &other);
        // Built from the fields, not from the getters: a derived class that overrides a getter
        // must override this too if both are to agree.
        virtual CCoord GetCoord() const { return CCoord(m_centerX, m_centerY, m_width, m_height, m_rotation); }
        virtual float GetCenterX() const { return m_centerX; }
        virtual float GetCenterY() const { return m_centerY; }
        virtual float GetWidth() const { return m_width; }
        virtual float GetHeight() const { return m_height; }
        virtual float GetRotation() const { return m_rotation; }
        virtual void SetCenterX(float v) { m_centerX = v; }
        virtual void SetCenterY(float v) { m_centerY = v; }
        // Stores both fields directly without calling SetCenterX and SetCenterY. A derived class
        // that must notice each change has to override the pair setters as well as the single
        // ones, since SetCoord uses SetCenter and SetSize.
        virtual void SetCenter(float x, float y)
        {
            m_centerX = x;
            m_centerY = y;
        }
        virtual void SetWidth(float v) { m_width = v; }
        virtual void SetHeight(float v) { m_height = v; }
        virtual void SetSize(float width, float height)
        {
            m_width = width;
            m_height = height;
        }
        virtual void SetRotation(float v) { m_rotation = v; }

        bool operator==(CCoord const &o) const;
        bool operator!=(CCoord const &o) const { return !(*this == o); }

        // this - other; the centre differences take the short way round (one correction each way).
        CCoord AngleDiff(CCoord const &other) const;
        // this + delta * f, no range correction.
        CCoord AngleOffset(CCoord const &delta, float f) const;
        // As AngleDiff, but the angles are wrapped before subtracting, so values several turns
        // apart still compare correctly. The rotation difference is given as a positive turn, not
        // as the short way.
        CCoord AngleDiffNorm(CCoord const &other) const;
        // The step that goes with AngleDiffNorm: adding to b the difference a minus b with factor
        // 1 leads back to a, up to rounding and whole turns. With a factor between 0 and 1 the
        // centre moves along the short way.
        CCoord AngleOffsetNorm(CCoord const &delta, float f) const;
        // Width, height and angles are all treated as plain numbers: 10 minus 350 stays -340.
        // Subtracting what LinearAdd added with the same factor restores the value up to rounding.
        CCoord LinearSub(CCoord const &other, float f) const;
        CCoord LinearAdd(CCoord const &other, float f) const;

        // Returns a newly allocated polygon on each call; it does not follow later changes of this
        // coordinate.
        boost::shared_ptr<SphericalPolygon> GetSphericalPoly() const;

    private:
        // The arithmetic and the comparison read these fields directly, so overridden getters have
        // no effect on them.
        float m_centerX;
        float m_centerY;
        float m_width;
        float m_height;
        float m_rotation;
    };

    // Four independent switches; setting one does not alter another. By default the three spaces
    // are shown and the control points are hidden.
    class CVisibility
    {
    public:
        CVisibility(bool spherical = true, bool viewportTray = true, bool viewport = true, bool controlPoints = false)
            : m_spherical(spherical), m_viewportTray(viewportTray), m_viewport(viewport),
              m_controlPoints(controlPoints)
        {
        }
        CVisibility(CVisibility const &) = default;
        CVisibility &operator=(CVisibility const &) = default;
        virtual ~CVisibility() = default;

        bool GetSphericalVisibility() const { return m_spherical; }
        void SetSphericalVisibility(bool v) { m_spherical = v; }
        bool GetViewportTrayVisibility() const { return m_viewportTray; }
        void SetViewportTrayVisibility(bool v) { m_viewportTray = v; }
        bool GetViewportVisibility() const { return m_viewport; }
        void SetViewportVisibility(bool v) { m_viewport = v; }
        bool GetControlPointsVisibility() const { return m_controlPoints; }
        void SetControlPointsVisibility(bool v) { m_controlPoints = v; }

    private:
        bool m_spherical;
        bool m_viewportTray;
        bool m_viewport;
        bool m_controlPoints;
    };

    // Defaults, with a newly generated GUID of its own.
    CInteractivity();
    // Takes every attribute as given, with no range check and no new GUID: the caller supplies the
    // id.
    CInteractivity(tagInteractivityType type, GUID::CGUID id, tagCoordinateSpace space, tagFigureType figure,
                   CColor colour, CCoord start, CCoord end, tagLineWidth lineWidth, GUID::CGUID actionLink,
                   GUID::CGUID picture, bool autoActivate, bool borderVisibility, bool lineArrowhead,
                   std::string const &textLabel, tagTextSize textSize, bool stopOnActivate,
                   unsigned long drawOrder);
    // A copy carries the same GUID as its source, so a duplicate meant to be a separate figure
    // needs SetID with a new one.
    CInteractivity(CInteractivity const &) = default;
    CInteractivity &operator=(CInteractivity const &) = default;
    virtual ~CInteractivity() = default;

    tagInteractivityType GetType() const { return m_type; }
    void SetType(tagInteractivityType v) { m_type = v; }
    GUID::CGUID GetID() const { return m_id; }
    void SetID(GUID::CGUID const &v) { m_id = v; }
    tagCoordinateSpace GetCoordinateSpace() const { return m_space; }
    void SetCoordinateSpace(tagCoordinateSpace v) { m_space = v; }
    tagFigureType GetFigureType() const { return m_figure; }
    void SetFigureType(tagFigureType v) { m_figure = v; }
    CColor GetColor() const { return m_colour; }
    void SetColor(CColor const &v) { m_colour = v; }
    // Returns a copy: changing it leaves the figure alone until it is passed to SetStartCoord.
    CCoord GetStartCoord() const { return m_start; }
    // The argument may be a derived coordinate; CCopy cuts it down to the base part before it is
    // stored.
    void SetStartCoord(CCoord const &v) { m_start = CCopy(v); }
    CCoord GetEndCoord() const { return m_end; }
    void SetEndCoord(CCoord const &v) { m_end = CCopy(v); }
    tagLineWidth GetLineWidth() const { return m_lineWidth; }
    void SetLineWidth(tagLineWidth v) { m_lineWidth = v; }
    GUID::CGUID GetActionLinkID() const { return m_actionLink; }
    void SetActionLinkID(GUID::CGUID const &v) { m_actionLink = v; }
    GUID::CGUID GetPictureID() const { return m_picture; }
    void SetPictureID(GUID::CGUID const &v) { m_picture = v; }
    bool GetAutoActivate() const { return m_autoActivate; }
    void SetAutoActivate(bool v) { m_autoActivate = v; }
    bool GetBorderVisibility() const { return m_borderVisibility; }
    void SetBorderVisibility(bool v) { m_borderVisibility = v; }
    bool GetLineArrowhead() const { return m_lineArrowhead; }
    void SetLineArrowhead(bool v) { m_lineArrowhead = v; }
    std::string GetTextLabel() const { return m_textLabel; }
    void SetTextLabel(std::string const &v) { m_textLabel = v; }
    tagTextSize GetTextSize() const { return m_textSize; }
    void SetTextSize(tagTextSize v) { m_textSize = v; }
    bool GetStopOnActivate() const { return m_stopOnActivate; }
    void SetStopOnActivate(bool v) { m_stopOnActivate = v; }
    unsigned long GetDrawOrder() const { return m_drawOrder; }
    void SetDrawOrder(unsigned long v) { m_drawOrder = v; }

private:
    // The five stored values, not what a derived coordinate's getters would say.
    static CCoord CCopy(CCoord const &c) { return c; }

    // Members are initialised in this order whatever the constructors list, so keep both in step
    // when adding one.
    tagInteractivityType m_type;
    GUID::CGUID m_id;
    tagCoordinateSpace m_space;
    tagFigureType m_figure;
    CColor m_colour;
    CCoord m_start;
    CCoord m_end;
    tagLineWidth m_lineWidth;
    GUID::CGUID m_actionLink;
    GUID::CGUID m_picture;
    bool m_autoActivate;
    bool m_borderVisibility;
    bool m_lineArrowhead;
    std::string m_textLabel;
    tagTextSize m_textSize;
    bool m_stopOnActivate;
    // The default constructor sets 0xFFFFFFFF, the largest 32-bit value, so a figure without an
    // explicit order compares after those with smaller numbers.
    unsigned long m_drawOrder;
};

} // namespace local
