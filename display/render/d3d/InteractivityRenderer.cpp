#include "display/render/d3d/InteractivityRenderer.h"

#include "core/DebugOutput.h"
#include "display/render/d3d/DXDevice.h"
#include "geometry/Transformation.h"
#include "platform/shell/Shell.h"
#include "platform/win32/LastError.h"
#include "platform/win32/MessageBox.h"

#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>

namespace local {

namespace {

typedef boost::lock_guard<boost::recursive_mutex> Guard;

CDXDevice &DX() { return CDXDevice::Instance(); }

// The tray, shared by every renderer; its lock is always taken last. Both outlive every static
// renderer, which may leave the tray while the process ends.
boost::mutex &TrayLock()
{
    static boost::mutex *const lock = new boost::mutex;
    return *lock;
}
std::list<boost::shared_ptr<CViewImage> > &Tray()
{
    static auto *const tray = new std::list<boost::shared_ptr<CViewImage> >;
    return *tray;
}
CInteractivity::CCoord const kTrayLayout(50, 900, 50, 50, 0);

std::string Extension(std::string const &path)
{
    std::size_t const dot = path.rfind('.');
    std::size_t const slash = path.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::string();
    std::string e = path.substr(dot + 1);
    for (char &c : e)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return e;
}

std::string FileName(std::string const &path)
{
    std::size_t const slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

CInteractivityRenderer::CInteractivityRenderer(std::string const &name, unsigned long order, IRendererClient *client)
    : ViewPortRenderer(name, order), m_sample(nullptr), m_client(client), m_space(0),
      m_edit(name == "edit interactivity")
{
}

CInteractivityRenderer::~CInteractivityRenderer()
{
    // Programs opened from links are the user's now: nothing is closed or signalled.
    Guard sample(m_sampleLock);
    ClearFigures();
    Guard points(m_controlPointLock);
    m_controlPoints.reset();
}

std::list<boost::shared_ptr<CInteractivityObject> > CInteractivityRenderer::GetFigures()
{
    Guard lock(m_figureLock);
    return m_figures;
}

boost::shared_ptr<CControlPoints> CInteractivityRenderer::GetControlPoints()
{
    Guard lock(m_controlPointLock);
    return m_controlPoints;
}

std::list<boost::shared_ptr<CViewImage> > CInteractivityRenderer::GetTray()
{
    boost::lock_guard<boost::mutex> lock(TrayLock());
    return Tray();
}

void CInteractivityRenderer::UpdateSample(RCSample *sample, unsigned long time)
{
    auto *record = dynamic_cast<RCInteractivitySample *>(sample);
    if (!record) {
        Guard lock(m_sampleLock);
        m_startTime = 0xFFFFFFFFu;
        m_endTime = 1;
        m_lastTime = 0;
        ClearFigures();
        return;
    }
    {
        Guard lock(m_sampleLock);
        if (record == m_sample) {
            if (time != m_lastTime)
                MoveFigures(static_cast<std::uint32_t>(time));
            m_lastTime = time;
            return;
        }
        ClearFigures();
        m_startTime = record->GetStartTime();
        m_endTime = record->GetEndTime();
        m_lastTime = time;
        BuildFigures(*record);
        record->AddRef();
        m_sample = record;
    }
    if (m_edit)
        return;
    if (record->GetDrawOrder() != m_paintOrder) {
        m_paintOrder = record->GetDrawOrder();
        if (m_client)
            m_client->SetOverlayRendererListDirty(true);
    }
    if (record->GetAutoActivate() && m_client && m_client->GetAutoActivateEnable())
        ActivateObject(record->GetActionLinkID(), false);
}

CInteractivity::CCoord CInteractivityRenderer::InterpolateCoord(std::uint32_t time)
{
    double f = 0;
    if (m_endTime > m_startTime)
        f = (double(time) - double(m_startTime)) / (double(m_endTime) - double(m_startTime));
    f = std::max(0.0, std::min(1.0, f));
    if (m_space == CInteractivity::eSpherical)
        return m_start.AngleOffset(m_end.AngleDiff(m_start), static_cast<float>(f));
    if (m_space == CInteractivity::eViewport)
        return m_start.LinearAdd(m_end.LinearSub(m_start, 1), static_cast<float>(f));
    return m_start;
}

void CInteractivityRenderer::BuildFigures(RCInteractivitySample &record)
{
    ClearFigures();
    m_start = record.GetStartCoord();
    m_end = record.GetEndCoord();
    int const space = record.GetCoordinateSpace();
    if (space < 0 || space > 2)
        return;
    m_space = space;
    CColor const colour = record.GetColor();
    int const lineWidth = record.GetLineWidth();
    std::list<boost::shared_ptr<CInteractivityObject> > made;
    if (space == CInteractivity::eSpherical) {
        CInteractivity::CCoord const c = InterpolateCoord(static_cast<std::uint32_t>(m_lastTime));
        if (record.GetPictureID())
            made.emplace_back(new CSphericalImage(m_client, c, colour, "Picture", record.GetPictureID()));
        switch (record.GetFigureType()) {
        case CInteractivity::eRectangle:
            made.emplace_back(new CSphericalRectangle(lineWidth, colour, "Line Drawing", m_client, c, false));
            break;
        case CInteractivity::eEllipse:
            made.emplace_back(new CSphericalEllipse(colour, c, "Line Drawing", m_client, lineWidth));
            break;
        case CInteractivity::eLine:
            made.emplace_back(new CSphericalLine(colour, c, "Line Drawing", m_client, lineWidth, record.GetLineArrowhead()));
            break;
        default:
            break;
        }
        if (!record.GetTextLabel().empty())
            made.emplace_back(new CSphericalText("Text", m_client, c, record.GetTextLabel(), colour, record.GetTextSize()));
        if (record.GetBorderVisibility())
            made.emplace_back(new CSphericalRectangle(lineWidth, colour, "Border", m_client, c, false));
        made.emplace_back(new CViewImage("PresentIcon", m_client, CInteractivity::eViewport,
                                         CInteractivity::CCoord(25, 35, 35, 35, 0), true, GUID::HOTSPOT_IMAGE_GUID));
        Guard points(m_controlPointLock);
        if (m_edit) {
            m_controlPoints.reset(new CControlPoints(m_client, c));
            made.emplace_back(
                new CSphericalRectangle(lineWidth, CColor(255, 255, 255, 180), "Edit Border", m_client, c, true));
        } else {
            m_controlPoints.reset();
        }
    } else if (space == CInteractivity::eViewport) {
        CInteractivity::CCoord const c = InterpolateCoord(static_cast<std::uint32_t>(m_lastTime));
        std::string const name = record.GetID().string();
        if (record.GetPictureID())
            made.emplace_back(new CViewImage(name, m_client, CInteractivity::eViewport, c, false, record.GetPictureID()));
        if (!record.GetTextLabel().empty())
            made.emplace_back(new CViewText(name, m_client, CInteractivity::eViewport, c, record.GetTextLabel(), colour,
                                            record.GetTextSize()));
    } else {
        boost::shared_ptr<CViewImage> image(new CViewImage(record.GetID().string(), m_client,
                                                           CInteractivity::eViewportTray,
                                                           CInteractivity::CCoord(100, 900, 0, 0, 0), false,
                                                           record.GetPictureID()));
        image->SetTime(record.GetStartTime());
        made.push_back(image);
        Guard figures(m_figureLock);
        boost::lock_guard<boost::mutex> tray(TrayLock());
        auto &list = Tray();
        if (std::find(list.begin(), list.end(), image) == list.end()) {
            auto at = std::find_if(list.begin(), list.end(), [&](boost::shared_ptr<CViewImage> const &other) {
                return other->GetTime() > image->GetTime();
            });
            list.insert(at, image);
        }
        LayoutTray();
    }
    Guard figures(m_figureLock);
    m_figures.swap(made);
}

void CInteractivityRenderer::LayoutTray()
{
    auto &list = Tray();
    float const x0 = kTrayLayout.GetCenterX(), y0 = kTrayLayout.GetCenterY();
    float const w = kTrayLayout.GetWidth(), h = kTrayLayout.GetHeight();
    int const n = static_cast<int>(list.size());
    int const rows = static_cast<int>((w + std::max(n - 1, 0) * 1.25f * w) / (1000 - x0 + 0.5f * w));
    float x = x0, y = y0 - rows * 1.75f * h;
    for (auto &image : list) {
        image->SetCoord(CInteractivity::CCoord(x, y, w, h, 0));
        x += 1.25f * w;
        if (x + 0.5f * w > 1000) {
            x = x0;
            y += 1.75f * h;
        }
    }
}

void CInteractivityRenderer::MoveFigures(std::uint32_t time)
{
    if (m_space != CInteractivity::eSpherical || time < m_startTime || time > m_endTime)
        return;
    CInteractivity::CCoord const c = InterpolateCoord(time);
    {
        Guard figures(m_figureLock);
        for (auto &f : m_figures)
            f->SetCoord(c);
    }
    if (m_edit) {
        Guard points(m_controlPointLock);
        if (m_controlPoints)
            m_controlPoints->Update(c);
    }
}

void CInteractivityRenderer::ClearFigures()
{
    Guard sample(m_sampleLock);
    {
        Guard figures(m_figureLock);
        if (m_space == CInteractivity::eViewportTray) {
            boost::lock_guard<boost::mutex> tray(TrayLock());
            auto &list = Tray();
            for (auto &f : m_figures)
                list.remove_if([&](boost::shared_ptr<CViewImage> const &image) { return image.get() == f.get(); });
            LayoutTray();
        }
        m_figures.clear();
    }
    if (m_sample)
        m_sample->Release();
    m_sample = nullptr;
}

bool CInteractivityRenderer::IsHidden(GUID::CGUID const &id, int space)
{
    if (!m_client)
        return false;
    CInteractivity::CVisibility const v = m_client->GetInteractivityVisibility();
    if ((space == CInteractivity::eSpherical && !v.GetSphericalVisibility()) ||
        (space == CInteractivity::eViewport && !v.GetViewportVisibility()) ||
        (space == CInteractivity::eViewportTray && !v.GetViewportTrayVisibility()))
        return true;
    if (!m_edit) {
        GUID::CGUID const hide = m_client->GetGUIDtoHide();
        if (hide && hide == id)
            return true;
    }
    return false;
}

void CInteractivityRenderer::Paint()
{
    Guard sample(m_sampleLock);
    if (!m_sample)
        return;
    if (m_edit && m_client)
        UpdateSample(m_sample, m_client->GetCurrentPresentationTime());
    if (!m_sample)
        return;
    GUID::CGUID const id = m_sample->GetID();
    int const space = m_sample->GetCoordinateSpace();
    if (m_lastTime < m_startTime || m_lastTime > m_endTime || IsHidden(id, space))
        return;
    {
        Guard figures(m_figureLock);
        for (auto &f : m_figures)
            f->Paint();
    }
    if (m_edit && m_client && m_client->GetInteractivityVisibility().GetControlPointsVisibility()) {
        Guard points(m_controlPointLock);
        if (m_controlPoints)
            m_controlPoints->Paint();
    }
}

GUID::CGUID CInteractivityRenderer::InteractivityHit(short x, short y, bool &activate)
{
    GUID::CGUID result;
    GUID::CGUID id, link;
    int space = 0;
    CInteractivity::CCoord coord;
    {
        Guard sample(m_sampleLock);
        if (!m_sample)
            return result;
        id = m_sample->GetID();
        link = m_sample->GetActionLinkID();
        space = m_sample->GetCoordinateSpace();
        if (IsHidden(id, space))
            return result;
        Guard figures(m_figureLock);
        if (m_figures.empty())
            return result;
        coord = m_figures.front()->GetCoord();
        space = m_space;
    }
    bool const activateOnEntry = activate;
    if (space == CInteractivity::eSpherical) {
        if (!m_client)
            return result;
        SphericalVector const seen = m_client->XYtoHP(FPoint(x, y));
        // Into the frame the figures are placed in: the horizon correction undone.
        float h = 0, p = 0, b = 0;
        DX().GetHorizon(h, p, b);
        D3DXMATRIX ry, rx, rz;
        D3DXMatrixRotationY(&ry, -h * 3.1415926f / 180.0f);
        D3DXMatrixRotationX(&rx, p * 3.1415926f / 180.0f);
        D3DXMatrixRotationZ(&rz, -b * 3.1415926f / 180.0f);
        D3DXMATRIX const horizon = ry * rx * rz;
        CartesianVector const v(seen);
        float const in[3] = {v.xComponent(), v.yComponent(), v.zComponent()};
        float out[3];
        for (int i = 0; i < 3; ++i)
            out[i] = in[0] * horizon(i, 0) + in[1] * horizon(i, 1) + in[2] * horizon(i, 2);
        SphericalVector const direction(CartesianVector(out[0], out[1], out[2]));
        if (m_edit && m_client->GetInteractivityVisibility().GetControlPointsVisibility()) {
            Guard points(m_controlPointLock);
            if (m_controlPoints) {
                GUID::CGUID const handle = m_controlPoints->HitTest(direction);
                if (handle)
                    return handle;
            }
        }
        boost::shared_ptr<SphericalPolygon> const poly = coord.GetSphericalPoly();
        if (poly && poly->isContained(direction)) {
            if (activateOnEntry)
                ActivateObject(link, true);
            if (m_edit) {
                result = GUID::INTERACTIVITY_EDIT_GUID;
                activate = static_cast<bool>(link);
            } else if (link) {
                activate = true;
                result = id;
            } else {
                activate = false;
            }
        }
        return result;
    }
    if (space == CInteractivity::eViewportTray) {
        float const W = static_cast<float>(DX().ViewportWidth()), H = static_cast<float>(DX().ViewportHeight());
        if (W <= 0 || H <= 0)
            return result;
        float const px = x * 1000.0f / W, py = y * 1000.0f / H;
        float const half = coord.GetHeight() * (W / H) * 0.5f;
        float const cx = coord.GetCenterX(), cy = coord.GetCenterY(), w = coord.GetWidth();
        if (cx - w / 2 <= px && px <= cx + w / 2 && cy - half <= py && py <= cy + half) {
            if (activateOnEntry)
                ActivateObject(link, true);
            result = id;
            activate = static_cast<bool>(link);
        }
    }
    return result;
}

bool CInteractivityRenderer::ActivateObject(GUID::CGUID const &link, bool fromClick)
{
    bool stop = false;
    {
        Guard sample(m_sampleLock);
        if (!m_sample || !link)
            return false;
        stop = m_sample->GetStopOnActivate();
    }
    if (!m_client)
        return false;
    if (stop)
        m_client->SetPlayback(false);
    std::string path;
    if (!m_client->GetFilePath(link, path))
        return false;
    bool const container = Extension(path) == "vrix";
    if (container && !m_client->GetVrixActivateExternalViewer()) {
        if (!m_edit)
            m_client->OpenNewFile(path);
        return true;
    }
    if (!fromClick) {
        // A record that activates itself opens only what the engine plays; a program is started
        // only when the user clicks.
        displayDebugString("CInteractivityRenderer::ActivateObject(): \"%s\" is opened only from a click\n",
                           path.c_str());
        return false;
    }
    char program[MAX_PATH] = {};
    HINSTANCE const found = FindExecutable(path.c_str(), nullptr, program);
    if (reinterpret_cast<std::intptr_t>(found) == SE_ERR_NOASSOC && !container) {
        std::string const text = "Could not find a program associated with file:" + FileName(path);
        MessageBox(DX().GetWindow(), text.c_str(), "Error", MB_OK);
        return false;
    }
    if (AssocIsDangerous(path.c_str())) {
        displayDebugString("CInteractivityRenderer::ActivateObject(): \"%s\" would run code; not opened\n",
                           path.c_str());
        return false;
    }
    SHELLEXECUTEINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpVerb = "open";
    info.lpFile = path.c_str();
    info.lpParameters = "";
    info.lpDirectory = nullptr;
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteEx(&info)) {
        DWORD const error = GetLastError();
        displayDebugString("CInteractivityRenderer::ActivateObject ShellExecute Error: file=%s\n", path.c_str());
        displayDebugString("Error Returned=%s\n", GetLastErrorText(error).c_str());
        return false;
    }
    return true;
}

}  // namespace local
