#pragma once
// The drawable pieces of interactive records: the figure base, outlines on the sphere drawn as
// textured bands (rectangle, ellipse, line with an optional arrowhead) and textured quads (text
// and pictures). Each is built once at unit size around latitude 0, longitude 0 (the unit figure
// is 10 by 10 degrees) and placed by a world transform of heading, pitch, bank and two scales.
#include "container/file/Interactivity.h"
#include "display/render/d3d/DXResources.h"
#include "display/render/d3d/FigureTextures.h"
#include "geometry/SphericalPolygon.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

class IRendererClient;

namespace local {

class CInteractivityObject
{
public:
    CInteractivityObject(std::string const &name, IRendererClient *client, int space = 0);
    virtual ~CInteractivityObject() = default;
    CInteractivityObject(CInteractivityObject const &) = delete;
    CInteractivityObject &operator=(CInteractivityObject const &) = delete;

    virtual void Paint() = 0;
    virtual int GetCoordinateSpace() const { return m_space; }
    virtual void SetCoord(CInteractivity::CCoord const &coord) = 0;
    virtual CInteractivity::CCoord GetCoord() const = 0;
    virtual std::string GetName() const { return m_name; }
    virtual void SetUserFlag(unsigned char flag) { m_userFlag = flag; }
    virtual unsigned char GetUserFlag() const { return m_userFlag; }
    virtual std::uint32_t GetTime() const { return m_time; }
    virtual void SetTime(std::uint32_t time) { m_time = time; }

protected:
    std::uint32_t m_time;
    std::uint32_t m_unused[2];
    IRendererClient *m_client;
    std::string m_name;
    unsigned char m_userFlag;
    int m_space;
};

class CSphericalRotationScale
{
public:
    CSphericalRotationScale() = default;
    virtual ~CSphericalRotationScale() = default;

    virtual bool Set(float heading, float pitch, float bank, float scaleX, float scaleY);
    virtual bool SetHeading(float h)
    {
        m_heading = h;
        return true;
    }
    virtual bool SetPitch(float p)
    {
        m_pitch = p;
        return true;
    }
    virtual bool SetBank(float b)
    {
        m_bank = b;
        return true;
    }
    virtual bool SetScale(float x, float y)
    {
        m_scaleX = x;
        m_scaleY = y;
        return true;
    }
    virtual bool SetScaleX(float x) { return SetScale(x, m_scaleY); }
    virtual bool SetScaleY(float y) { return SetScale(m_scaleX, y); }
    virtual float GetHeading() const { return m_heading; }
    virtual float GetPitch() const { return m_pitch; }
    virtual float GetBank() const { return m_bank; }
    virtual float GetScaleX() const { return m_scaleX; }
    virtual float GetScaleY() const { return m_scaleY; }

protected:
    float m_heading = 0, m_pitch = 0, m_bank = 0;
    float m_scaleX = 1, m_scaleY = 1;
};

// A placement that follows a record coordinate: centre x the heading, centre y the pitch,
// rotation the bank, the sizes as scales of the unit figure.
class CSphericalCoord : public CSphericalRotationScale, public CInteractivity::CCoord
{
public:
    // tan(size / 2) over tan(5 degrees): a figure of size 10 has scale 1.
    static float ScaleFor(float size);

    void SetCoord(CInteractivity::CCoord const &other) override;
    void SetCenter(float x, float y) override;
    void SetWidth(float w) override;
    void SetHeight(float h) override;
    void SetSize(float w, float h) override;
    void SetRotation(float r) override;
};

class CLineLoop : public CSphericalCoord
{
public:
    enum Mode { eClosed = 0, eOpen = 1, eLineList = 2 };

    CLineLoop(CColor const &colour, float width, bool dashed);

    bool SetScale(float x, float y) override;
    virtual bool Build(SphericalPolygon const &polygon, float startExtension, float endExtension, int mode);
    virtual void Paint();
    virtual bool SetLineWidth(float width);
    virtual float GetScaleXEffective() const { return m_builtScaleX * m_scaleX; }
    virtual float GetScaleYEffective() const { return m_builtScaleY * m_scaleY; }
    virtual bool Rebuild();
    virtual bool AddSegment(unsigned &index, SphericalVector const &from, SphericalVector const &to, float width,
                            float length);

    unsigned GetSegmentCount() const { return m_segments; }
    float GetLineWidth() const { return m_lineWidth; }
    bool IsBuilt() const { return m_vertexBuffer && m_texture; }

protected:
    ~CLineLoop() override;

    boost::shared_ptr<CVertexBufferDX> m_vertexBuffer;
    IDirect3DTexture9 *m_texture;
    unsigned m_vertexCount;
    unsigned m_segments;
    boost::shared_ptr<SphericalPolygon> m_source;
    boost::shared_ptr<SphericalPolygon> m_placed;
    float m_lineWidth;
    CColor m_colour;
    int m_dashed;
    float m_unused[2];
    float m_builtScaleX;
    float m_builtScaleY;
    float m_startExtension;
    float m_endExtension;
    bool m_lineList;
};

// An outline figure: its line width follows the field of view.
class CSphericalDrawing : public CInteractivityObject, public CLineLoop
{
public:
    // The width of a "Line Width" index (0.01 for an unknown one).
    static float WidthOf(int index);

    CSphericalDrawing(int lineWidthIndex, CColor const &colour, std::string const &name, IRendererClient *client,
                      bool dashed);
    ~CSphericalDrawing() override = default;

    void Paint() override;
    void SetCoord(CInteractivity::CCoord const &coord) override { CSphericalCoord::SetCoord(coord); }
    CInteractivity::CCoord GetCoord() const override { return CInteractivity::CCoord::GetCoord(); }
    virtual bool SetLineWidthIndex(int index);

protected:
    float m_lastFov;
    int m_lineWidthIndex;
};

class CSphericalRectangle : public CSphericalDrawing
{
public:
    CSphericalRectangle(int lineWidthIndex, CColor const &colour, std::string const &name, IRendererClient *client,
                        CInteractivity::CCoord const &coord, bool dashed);
};

class CSphericalEllipse : public CSphericalDrawing
{
public:
    CSphericalEllipse(CColor const &colour, CInteractivity::CCoord const &coord, std::string const &name,
                      IRendererClient *client, int lineWidthIndex);

private:
    unsigned m_points;
};

class CSphericalLine : public CSphericalDrawing
{
public:
    CSphericalLine(CColor const &colour, CInteractivity::CCoord const &coord, std::string const &name,
                   IRendererClient *client, int lineWidthIndex, bool arrowhead);

    // A line is as long as it is wide: one size sets both.
    void SetWidth(float w) override;
    void SetHeight(float h) override;
    void SetSize(float w, float h) override;
};

// A textured quad on the sphere.
class CSphericalFigure : public CInteractivityObject, public CSphericalCoord
{
public:
    CSphericalFigure(std::string const &name, IRendererClient *client);

    void Paint() override;
    void SetCoord(CInteractivity::CCoord const &coord) override { CSphericalCoord::SetCoord(coord); }
    CInteractivity::CCoord GetCoord() const override { return CInteractivity::CCoord::GetCoord(); }
    virtual bool SetTexture(CInteractivity::CCoord const &coord, boost::shared_ptr<CAbsTextureFigure> const &texture);
    virtual bool FitQuad();
    virtual bool BuildQuad(float width, float height);
    virtual boost::shared_ptr<CAbsTextureFigure> GetTexture() const { return m_texture; }

protected:
    boost::shared_ptr<CVertexBufferDX> m_vertexBuffer;
    boost::shared_ptr<CAbsTextureFigure> m_texture;
};

class CSphericalText : public CSphericalFigure
{
public:
    CSphericalText(std::string const &name, IRendererClient *client, CInteractivity::CCoord const &coord,
                   std::string const &text, CColor const &colour, int textSize);

    void SetCoord(CInteractivity::CCoord const &coord) override;
    bool FitQuad() override;
    virtual void Unused() {}
    virtual bool SetText(std::string const &text);
    virtual bool AppendText(std::string const &text);

    // The quad's angular size per text pixel for a text size (0 for sizes of 3 and above).
    static float FactorOf(int textSize);

private:
    int m_textSize;
    boost::shared_ptr<CTextTexture> m_text;
};

class CSphericalImage : public CSphericalFigure
{
public:
    CSphericalImage(IRendererClient *client, CInteractivity::CCoord const &coord, CColor const &colour,
                    std::string const &name, GUID::CGUID const &picture);

    boost::shared_ptr<CImageTexture> GetImageTexture() const { return m_image; }

private:
    boost::shared_ptr<CImageTexture> m_image;
};

}  // namespace local
