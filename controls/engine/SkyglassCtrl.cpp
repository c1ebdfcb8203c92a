/*
 * Puts the display engine behind a control that a host can script. The dispatch map at the end
 * turns property reads, writes and method calls into members here, which convert values and hand
 * the work to the engine base class. News travels the other way: engine notifications only post
 * window messages, and the message handlers fire the host's events. Creating the window attaches
 * the display and audio renderers; opening a file attaches a new audio renderer and caches the
 * entries that the seek properties use. The engine is shut down before the window or the object
 * goes.
 */
#include "controls/engine/SkyglassCtrl.h"

#include "controls/engine/AudioRenderer.h"
#include "controls/engine/SkyglassIds.h"
#include "controls/engine/VrixReindex.h"
#include "core/Logger.h"
#include "display/engine/SourceNames.h"
#include "sources/VRIXFeedwell.h"

#include <cmath>
#include <cstdio>

namespace {

constexpr double kPi = 3.14159265358979323846;
// Must equal the number under which the module registers its animation; OnFileChanged passes it to
// VrixReindex together with the module.
constexpr UINT kAnimationId = 202;

// One factory for all controls in the process, empty until SetRendererFactory fills it. A factory
// set after a control's window was created does not change that control, since only OnCreate asks
// for it.
CSkyglassCtrl::RendererFactory &Factory()
{
    static CSkyglassCtrl::RendererFactory factory;
    return factory;
}

// The host gives and receives directions in degrees, while RadianAngle takes radians: 90 degrees
// becomes about 1.5708.
double Radians(double degrees) { return degrees * kPi / 180.0; }
double Degrees(double radians) { return radians * 180.0 / kPi; }

}  // namespace

std::string SkyglassSourceName(std::string const &file, std::string const &currentDirectory)
{
    std::string name;
    // Tested before the path rules: the logo name has neither a leading slash nor a colon in
    // second place, so it would count as relative and be joined to the directory.
    if (file == "qeltaLogo:") {
        name = file;
        local::FormatLogoSource(name);
        return name;
    }
    // An absolute path (or a drive path) is opened as it is: joining it to the directory would
    // name a file that does not exist.
    bool absolute = !file.empty() && (file[0] == '/' || file[0] == '\\' || (file.size() > 1 && file[1] == ':'));
    // With the directory "C:\Media" and the file "a.dat" the name becomes "C:\Media\a.dat"; a
    // directory that already ends in either slash gets no second one. With no directory set, the
    // file name is used alone.
    if (!absolute && !currentDirectory.empty()) {
        name = currentDirectory;
        char last = name.back();
        if (last != '\\' && last != '/')
            name += '\\';
    }
    name += file;
    local::FormatFileSource(name);
    return name;
}

// Picks the time to seek to from an ascending list without repeats, and gives back now when there
// is nowhere to go. Forward through 1000, 2000, 3000: now 1500 gives 2000, now 2000 gives 3000,
// and now 3000 stays at 3000.
std::uint32_t SkyglassSeekTarget(std::vector<std::uint32_t> const &times, std::uint32_t now, bool forward)
{
    if (times.empty())
        return now;
    if (forward) {
        for (std::size_t i = 0; i < times.size(); ++i)
            if (times[i] >= now) {
                if (times[i] != now)
                    return times[i];
                return i + 1 < times.size() ? times[i + 1] : now;
            }
        return now;
    }
    // Backward: from the last entry down, the first entry itself never examined.
    for (std::size_t i = times.size() - 1; i >= 1; --i)
        if (times[i] <= now)
            return times[i - 1];
    // A list of one entry also ends here: the index starts at 0, so the backward loop does not
    // run.
    return now;
}

// --- Construction and teardown ---------------------------------------------------------------------
CSkyglassCtrl::CSkyglassCtrl()
    : COleControl(), local::CDisplay(eDeferredStart), m_dViewDirectionGoalRate(0), m_dViewAzimuthGoal(0),
      m_dViewElevationGoal(0), m_dViewBankGoal(0), m_dViewFOVGoal(90.0), m_bRun(FALSE), m_dFrameRate(7.5),
      m_bPlayForward(TRUE), m_bSingleStep(TRUE), m_bSeekNextMark(TRUE), m_bSeekNextAudio(TRUE),
      m_dGPSLatitudeOffset(0), m_dGPSLongitudeOffset(0), m_bShowCompass(FALSE)
{
    EnableAggregation();
    InitializeIIDs(&DIID__DSkyglass, &DIID__DSkyglassEvents);
    SetInitialSize(300, 300);
    // The engine's threads call this object's overrides: they start once it is whole.
    StartEngine();
}

// The engine must stop here, while the object is still a whole CSkyglassCtrl: its threads call
// overrides that use members such as the path queue, and those are destroyed right after this
// body. The logger closes last so that it outlives the engine's shutdown.
CSkyglassCtrl::~CSkyglassCtrl()
{
    Shutdown();
    local::CLogger::ShutDown();
}

COleControl *CSkyglassCtrl::CreateObject() { return new CSkyglassCtrl; }

void CSkyglassCtrl::SetRendererFactory(RendererFactory factory) { Factory() = std::move(factory); }

int CSkyglassCtrl::OnCreate(LPCREATESTRUCT create)
{
    if (COleControl::OnCreate(create) == -1)
        return -1;
    // No input of its own: the host's window beneath receives the mouse and keys.
    EnableWindow(FALSE);
    // Both renderers are made for m_hWnd, so they have to wait until the base class has created
    // the window successfully.
    CreateDisplayRenderer();
    CreateAudioRenderer();
    return 0;
}

void CSkyglassCtrl::CreateDisplayRenderer()
{
    boost::shared_ptr<local::AbsDisplayRenderer> renderer;
    if (Factory())
        renderer = Factory()(m_hWnd);
    else
        renderer = SkyglassMakeWindowRenderer(m_hWnd);
    // When no renderer could be made, the engine is left as it was and the window is still
    // created.
    if (renderer)
        SetRenderer(renderer);
}

// Makes a new audio renderer for the window and gives it to the engine. Whatever goes wrong ends
// in a message box and not in an exception, so window creation and file opening carry on without
// sound.
void CSkyglassCtrl::CreateAudioRenderer()
{
    try {
        DXAudioRenderer *audio = new DXAudioRenderer(m_hWnd);
        try {
            SetAudioRenderer(static_cast<ZEB::IAudioRenderer *>(audio));
        } catch (...) {
            // The engine did not take the renderer, so the creator's reference is given back
            // before the error goes on to the message box.
            audio->Release();
            throw;
        }
        // Drops the creator's own reference; from here on the renderer lives by the references the
        // engine holds.
        audio->Release();
    } catch (...) {
        AfxMessageBox("Failure Creating Audio Renderer. No Audio will be available.", MB_OK | MB_ICONERROR);
    }
}

void CSkyglassCtrl::OnDestroy()
{
    // The engine stops before the base class handles the destruction, because its renderers were
    // made for this window. Closing, destroying and deleting the control each call Shutdown, so it
    // has to bear being called repeatedly.
    Shutdown();
    COleControl::OnDestroy();
}

void CSkyglassCtrl::OnSize(UINT type, int cx, int cy)
{
    COleControl::OnSize(type, cx, cy);
    // A minimised window reports a size of 0 by 0; the scene then keeps its last real size.
    if (cx != 0 && cy != 0)
        ResizeScene(cx, cy);
}

void CSkyglassCtrl::OnDraw(CDC *dc, RECT const &, RECT const &)
{
    // Nothing is drawn into the host's device context: the engine is only asked to paint, and its
    // renderer does the drawing.
    if (dc)
        RequestPaint();
}

void CSkyglassCtrl::OnClose(DWORD saveOption)
{
    Shutdown();
    COleControl::OnClose(saveOption);
}

void CSkyglassCtrl::DoPropExchange(CPropExchange *px)
{
    // Version, stock properties, then Run: saving and loading both pass through here, so a change
    // of order or content would break the reading of stored state. Loading writes m_bRun directly
    // and not through SetRun, so it does not start playback by itself.
    ExchangeVersion(px, 0x00010000u);
    COleControl::ExchangeStockProps(px);
    PX_Bool(px, "Run", m_bRun, FALSE);
}

void CSkyglassCtrl::OnResetState() { COleControl::OnResetState(); }

// --- Engine notifications: post only --------------------------------------------------------------
void CSkyglassCtrl::NewFrame()
{
    // The frame number is read now and travels in the message, so the host gets the number of the
    // frame that caused the event even if playback has moved on by the time it is handled.
    if (IsWindowAlive())
        PostMessage(WM_DISPLAY_NEW_FRAME, static_cast<WPARAM>(GetCurrentFrameNumber()), 0);
}

void CSkyglassCtrl::ViewChanged()
{
    if (IsWindowAlive())
        PostMessage(WM_DISPLAY_VIEW_CHANGED, 0, 0);
}

void CSkyglassCtrl::NewFile(const char *path)
{
    if (!IsWindowAlive())
        return;
    // The path is the activate thread's: the message's own copy waits in the queue, and a
    // message that cannot be posted takes its copy back at once.
    std::lock_guard<std::mutex> lock(m_pathsLock);
    // The lock is held across the post. The handler therefore cannot take the path before the
    // outcome is known, pop_back removes exactly the path just added, and the paths keep the order
    // of their messages. A null path is queued as an empty string.
    m_newFilePaths.push_back(path ? path : "");
    if (!PostMessage(WM_DISPLAY_NEW_FILE, 0, 0))
        m_newFilePaths.pop_back();
}

// Argument type lists for events, each ended by VT_EMPTY. The event map and the FireEvent calls
// use the same lists, so what is declared to the host and what is sent cannot drift apart.
static const VARTYPE kOneI4[] = {VT_I4, VT_EMPTY};
static const VARTYPE kOneBstr[] = {VT_BSTR, VT_EMPTY};

LRESULT CSkyglassCtrl::OnNewFrameMessage(WPARAM wParam, LPARAM)
{
    FireEvent(dispidOnNewFrame, kOneI4, static_cast<int>(wParam));
    return 0;
}

LRESULT CSkyglassCtrl::OnViewChangedMessage(WPARAM, LPARAM)
{
    FireEvent(dispidOnViewChanged, kOneI4, 0);
    return 0;
}

// Each posted message stands for one queued path, so one is taken per call, oldest first. An empty
// queue fires nothing.
LRESULT CSkyglassCtrl::OnNewFileMessage(WPARAM, LPARAM)
{
    std::string path;
    {
        std::lock_guard<std::mutex> lock(m_pathsLock);
        if (m_newFilePaths.empty())
            return 0;
        path = m_newFilePaths.front();
        m_newFilePaths.pop_front();
    }
    // Fired after the lock is released: a host that opens another file from its event handler
    // could bring about a NewFile call, which needs the same lock.
    FireEvent(dispidOnNewFile, kOneBstr, path.c_str());
    return 0;
}

const AFX_MSGMAP *CSkyglassCtrl::GetMessageMap() const
{
    static const AFX_MSGMAP_ENTRY entries[] = {
        {WM_DISPLAY_NEW_FRAME, AfxMsgHandler(&CSkyglassCtrl::OnNewFrameMessage)},
        {WM_DISPLAY_VIEW_CHANGED, AfxMsgHandler(&CSkyglassCtrl::OnViewChangedMessage)},
        {WM_DISPLAY_NEW_FILE, AfxMsgHandler(&CSkyglassCtrl::OnNewFileMessage)},
        {0, nullptr},
    };
    // Links to the base class's map, so messages not listed here still find their handlers there.
    // The zero entry ends the list.
    static const AFX_MSGMAP map = {COleControl::GetMessageMap(), entries};
    return &map;
}

// --- Members ---------------------------------------------------------------------------------------
std::string CSkyglassCtrl::GetRenderType() { return GetRendererString(); }
std::string CSkyglassCtrl::GetVersion() { return kSkyglassVersion; }
BOOL CSkyglassCtrl::GetIsCompassDataValid() { return isCompassValid() ? TRUE : FALSE; }
double CSkyglassCtrl::GetCompassHeading() { return getCompassHeading(); }

void CSkyglassCtrl::SetShowCompass(BOOL v)
{
    m_bShowCompass = v;
    SetModifiedFlag();
}

BOOL CSkyglassCtrl::GetIsGPSDataValid() { return isGPSDataValid() ? TRUE : FALSE; }
double CSkyglassCtrl::GetGPSMagVariation() { return getGPSMagVariation(); }
double CSkyglassCtrl::GetGPSTravelCourse() { return getGPSTravelCourse(); }
double CSkyglassCtrl::GetGPSTavelSpeed() { return getGPSTravelSpeed(); }
double CSkyglassCtrl::GetGPSElevation() { return getGPSElevation(); }
// The host's offset is added on each read and the engine's position stays untouched, so a changed
// offset shows at once. Latitude works the same way.
double CSkyglassCtrl::GetGPSLongitude() { return m_dGPSLongitudeOffset + getLongitude(); }
double CSkyglassCtrl::GetGPSLatitude() { return m_dGPSLatitudeOffset + getLatitude(); }
LONG CSkyglassCtrl::GetMaxFrameNumber() { return static_cast<LONG>(GetMaxFrame()); }

// Writing this property is a command: whatever the value, playback steps once, in the direction
// that Play Forward holds at that moment.
void CSkyglassCtrl::SetSingleStep(BOOL v)
{
    m_bSingleStep = v;
    SetModifiedFlag();
    OnStepPlayback(m_bPlayForward ? 1 : -1, -1, false);
}

// Only stored: the direction takes effect with the next start, single step or seek, and playback
// already running is not turned round.
void CSkyglassCtrl::SetPlayForward(BOOL v)
{
    m_bPlayForward = v;
    SetModifiedFlag();
}

void CSkyglassCtrl::SetFrameRate(double v)
{
    m_dFrameRate = v;
    SetModifiedFlag();
}

LONG CSkyglassCtrl::GetFrameNumber() { return static_cast<LONG>(GetCurrentFrameNumber()); }

void CSkyglassCtrl::SetFrameNumber(LONG v)
{
    SetModifiedFlag();
    SeekByFrame(static_cast<std::uint32_t>(v));
}

// Answers from the engine and not from m_bRun, which holds what the host last asked for or what
// was loaded and may differ once playback has stopped by itself.
BOOL CSkyglassCtrl::GetRun() { return GetRunState() ? TRUE : FALSE; }

void CSkyglassCtrl::SetRun(BOOL v)
{
    if (v)
        OnStartPlayback(m_bPlayForward != FALSE);
    else
        OnStopPlayback();
    // Stored after the engine call, so if starting or stopping throws, the saved Run value does
    // not change.
    m_bRun = v;
    SetModifiedFlag();
}

// The presentation time in seconds: the clock of the current frame is what the control knows of
// its date and time.
double CSkyglassCtrl::GetDateTime() { return GetCurrentPresentationTime() / 1000.0; }

// Starts no movement: the new field of view is sent with the next change of elevation, azimuth or
// rate, through OnViewGoalChanged.
void CSkyglassCtrl::SetViewFOVGoal(double v)
{
    m_dViewFOVGoal = v;
    SetModifiedFlag();
}

// Bank has its own engine call and is not part of PanView, so it changes at once and leaves the
// direction goals alone.
void CSkyglassCtrl::SetViewBankGoal(double v)
{
    m_dViewBankGoal = v;
    UpdateBankGoal(static_cast<float>(m_dViewBankGoal));
    SetModifiedFlag();
}

void CSkyglassCtrl::SetViewElevationGoal(double v)
{
    m_dViewElevationGoal = v;
    OnViewGoalChanged();
}

void CSkyglassCtrl::SetViewAzimuthGoal(double v)
{
    m_dViewAzimuthGoal = v;
    OnViewGoalChanged();
}

void CSkyglassCtrl::SetViewDirectionGoalRate(double v)
{
    m_dViewDirectionGoalRate = v;
    OnViewGoalChanged();
}

// Sends the whole view goal again whenever one part changes, as PanView takes direction, field of
// view and duration together. Elevation goes in as latitude and azimuth as longitude.
void CSkyglassCtrl::OnViewGoalChanged()
{
    local::SphericalVector goal(local::RadianAngle(Radians(m_dViewElevationGoal)),
                                local::RadianAngle(Radians(m_dViewAzimuthGoal)));
    double rate = m_dViewDirectionGoalRate;
    // Converting a double outside the target's range is undefined, so zero, negative, too large
    // and NaN rates all become 0; 1500.7 becomes 1500.
    unsigned long ms = rate > 0 && rate < 4294967296.0 ? static_cast<std::uint32_t>(rate) : 0;
    PanView(goal, static_cast<float>(m_dViewFOVGoal), ms);
    SetModifiedFlag();
}

double CSkyglassCtrl::GetViewFOV() { return GetFOV(); }
double CSkyglassCtrl::GetViewBank() { return GetBank(); }
double CSkyglassCtrl::GetViewElevation() { return GetElevation(); }
double CSkyglassCtrl::GetViewAzimuth() { return GetAzimuth(); }

void CSkyglassCtrl::SetBroadcastChannel(std::string const &v)
{
    m_strBroadcastChannel = v;
    OnBroadcastChannelChanged();
}

void CSkyglassCtrl::OnBroadcastChannelChanged()
{
    std::string name = m_strBroadcastChannel;
    local::FormatBroadcastSource(name);
    ZEB::ErrorPtr error = static_cast<ZEB::IPresentationControl *>(this)->OpenURLInBrowser(name, "NOT YET ENABLED", nullptr);
    if (error) {
        // The viewer's users expect to learn why a channel did not open.
        char text[512] = "";
        // The buffer starts as an empty string, so if the error object writes no text the general
        // message is shown instead.
        error->GetAsciiString(text, sizeof text);
        AfxMessageBox(text[0] ? text : "Failure opening Broadcast Channel", MB_OK | MB_ICONERROR);
    }
    SetModifiedFlag();
}

void CSkyglassCtrl::SetCurrentDirectory(std::string const &v)
{
    m_strCurrentDirectory = v;
    SetModifiedFlag();
}

void CSkyglassCtrl::SetFile(std::string const &v)
{
    m_strFile = v;
    OnFileChanged();
}

// Opens the stored name, and only after success renews what depends on the file. After a failure
// the user sees a message, the host is sent the logo's name as the new file, and the audio
// renderer and cached entries stay as they were.
void CSkyglassCtrl::OnFileChanged()
{
    std::string name = SkyglassSourceName(m_strFile, m_strCurrentDirectory);
    // Lives only for this call and is passed by address, so the open must be finished with it when
    // it returns. The address of a function in this module tells which module holds the animation.
    VrixReindex reindex(AfxModuleOf(reinterpret_cast<const void *>(&SkyglassSourceName)), kAnimationId);
    ZEB::ErrorPtr error =
        static_cast<ZEB::IPresentationControl *>(this)->OpenURLInBrowser(name, "NOT YET ENABLED", &reindex);
    if (error) {
        MessageBoxA(m_hWnd, "Failure opening File", "Failure Opening File", MB_OK | MB_ICONERROR);
        FireEvent(dispidOnNewFile, kOneBstr, "qeltaLogo:");
        return;
    }
    // Reports its own failure and does not throw, so the entries below are cached even when there
    // is no sound.
    CreateAudioRenderer();
    CacheInteractivityEntries();
    CacheAudioEntries();
    SetModifiedFlag();
}

// Copies the file's marks for SetSeekMark. The old list is cleared first, so a source that is not
// a VRIXFeedwell, or one without a container, leaves it empty and seeking to marks then does
// nothing.
void CSkyglassCtrl::CacheInteractivityEntries()
{
    m_interactivityEntries.clear();
    auto source = boost::dynamic_pointer_cast<local::VRIXFeedwell>(GetFeedwell());
    if (source)
        if (boost::shared_ptr<Vrix::CVRIX> vrix = source->GetCVRIX())
            m_interactivityEntries = vrix->GetInteractivityEntries();
}

void CSkyglassCtrl::CacheAudioEntries()
{
    m_audioEntries.clear();
    auto source = boost::dynamic_pointer_cast<local::VRIXFeedwell>(GetFeedwell());
    if (source)
        if (boost::shared_ptr<Vrix::CVRIX> vrix = source->GetCVRIX())
            m_audioEntries = vrix->GetAudioDataEntries("default");
}

// Common end of both seek properties. The target is worked out from the current presentation time
// and the play direction; with no entries the engine is not called at all.
void CSkyglassCtrl::SeekToEntry(std::vector<std::uint32_t> const &times)
{
    if (times.empty())
        return;
    try {
        std::uint32_t now = GetCurrentPresentationTime();
        SeekByTime(SkyglassSeekTarget(times, now, m_bPlayForward != FALSE));
    } catch (...) {
        // A failed seek leaves the playback where it was.
    }
}

// Like Single Step, a write acts whatever its value: it is stored, and then playback seeks to a
// neighbouring mark in the play direction. The times come from the list cached at the last
// successful open.
void CSkyglassCtrl::SetSeekMark(BOOL v)
{
    m_bSeekNextMark = v;
    SetModifiedFlag();
    std::vector<std::uint32_t> times;
    for (auto const &e : m_interactivityEntries)
        times.push_back(static_cast<std::uint32_t>(e.GetPresentationTime()));
    SeekToEntry(times);
}

void CSkyglassCtrl::SetSeekAudio(BOOL v)
{
    m_bSeekNextAudio = v;
    SetModifiedFlag();
    std::vector<std::uint32_t> times;
    for (auto const &e : m_audioEntries)
        times.push_back(static_cast<std::uint32_t>(e.GetPresentationTime()));
    SeekToEntry(times);
}

BOOL CSkyglassCtrl::GetAutoActivateEnableProperty() { return CDisplay::GetAutoActivateEnable() ? TRUE : FALSE; }
// Compares with TRUE, so only the value 1 switches it on. The dispatch map passes values through
// Flag, which gives exactly TRUE or FALSE.
void CSkyglassCtrl::SetAutoActivateEnableProperty(BOOL v) { CDisplay::SetAutoActivateEnable(v == TRUE); }
BOOL CSkyglassCtrl::GetInteractivityVisibilityProperty() { return GetAllInteractivityVisibility() ? TRUE : FALSE; }
void CSkyglassCtrl::SetInteractivityVisibilityProperty(BOOL v) { SetAllInteractivityVisibility(v == TRUE); }
BOOL CSkyglassCtrl::GetGuidedTour() { return GetViewportPathEnable() ? TRUE : FALSE; }
void CSkyglassCtrl::SetGuidedTour(BOOL v) { SetViewportPathEnable(v == TRUE); }
BOOL CSkyglassCtrl::GetIsGuidedTourAvailable() { return isViewportPathAvailableWhenOpenFile() ? TRUE : FALSE; }

// Turns a direction in degrees into a window position. The pitch p goes in first, as latitude, and
// h second, as longitude. The results are cut towards zero to whole pixels, so 300.9 becomes 300.
BOOL CSkyglassCtrl::MHPtoXY(double h, double p, std::int16_t *x, std::int16_t *y)
{
    local::FPoint point =
        CDisplay::HPtoXY(local::SphericalVector(local::RadianAngle(Radians(p)), local::RadianAngle(Radians(h))));
    *x = static_cast<std::int16_t>(static_cast<long>(point.x()));
    *y = static_cast<std::int16_t>(static_cast<long>(point.y()));
    return TRUE;
}

// The reverse of MHPtoXY: longitude comes back as h and latitude as p, both in degrees.
BOOL CSkyglassCtrl::MXYtoHP(std::int16_t x, std::int16_t y, double *h, double *p)
{
    local::SphericalVector v = CDisplay::XYtoHP(local::FPoint(static_cast<float>(x), static_cast<float>(y)));
    *h = Degrees(v.longitude().radians());
    *p = Degrees(v.latitude().radians());
    return TRUE;
}

void CSkyglassCtrl::MViewUp()
{
    ViewUp();
    SetModifiedFlag();
}
void CSkyglassCtrl::MViewDown()
{
    ViewDown();
    SetModifiedFlag();
}
void CSkyglassCtrl::MViewLeft()
{
    ViewLeft();
    SetModifiedFlag();
}
void CSkyglassCtrl::MViewRight()
{
    ViewRight();
    SetModifiedFlag();
}
void CSkyglassCtrl::MViewRollLeft()
{
    ViewRollLeft();
    SetModifiedFlag();
}
void CSkyglassCtrl::MViewRollRight()
{
    ViewRollRight();
    SetModifiedFlag();
}
void CSkyglassCtrl::MZoomOut()
{
    ZoomOut();
    // The field of view reached by zooming becomes the goal. Otherwise the next change of
    // direction would send the old goal to PanView and undo the zoom: after zooming from 90 to 80,
    // a new azimuth must pan with 80. MZoomIn does the same.
    m_dViewFOVGoal = GetFOV();
    SetModifiedFlag();
}
void CSkyglassCtrl::MZoomIn()
{
    ZoomIn();
    m_dViewFOVGoal = GetFOV();
    SetModifiedFlag();
}

void CSkyglassCtrl::SetPanning(double h, double p)
{
    PanningVector(static_cast<float>(h), static_cast<float>(p));
    SetModifiedFlag();
}

void CSkyglassCtrl::ToggleDebugOverlay() { ToggleDisplayDebugOverlays(); }

BOOL CSkyglassCtrl::SaveCurrentView(std::string const &file) { return CaptureCurrentViewport(file) ? TRUE : FALSE; }

BOOL CSkyglassCtrl::MInteractivityHit(std::int16_t x, std::int16_t y, BOOL activate)
{
    // The flag works both ways: it carries the request to activate into the engine and is read
    // back afterwards as the answer.
    bool flag = activate == TRUE;
    InteractivityHit(x, y, flag);
    return flag ? TRUE : FALSE;
}

// --- The dispatch and event tables ---------------------------------------------------------------------
namespace {

// The cast is unchecked. It holds because this dispatch map is handed out only by CSkyglassCtrl's
// own GetDispatchMap.
CSkyglassCtrl *Ctrl(COleControl *c) { return static_cast<CSkyglassCtrl *>(c); }

HRESULT Answer(VARIANT *r, double v)
{
    r->vt = VT_R8;
    r->dblVal = v;
    return S_OK;
}
HRESULT AnswerI4(VARIANT *r, LONG v)
{
    r->vt = VT_I4;
    r->lVal = v;
    return S_OK;
}
HRESULT AnswerBool(VARIANT *r, BOOL v)
{
    r->vt = VT_BOOL;
    r->boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}
// The new string passes to the caller with the variant. A null string counts as an empty one, so
// null means lack of memory only when there was text to copy.
HRESULT AnswerText(VARIANT *r, std::string const &v)
{
    r->vt = VT_BSTR;
    r->bstrVal = SysAllocStringLen(v.data(), static_cast<UINT>(v.size()));
    return r->bstrVal || v.empty() ? S_OK : E_OUTOFMEMORY;
}
// VARIANT_TRUE is -1 while TRUE is 1. Without this step the setters that compare with TRUE would
// take a true from the host as false.
BOOL Flag(VARIANT const &v) { return v.boolVal ? TRUE : FALSE; }
// A null string is a valid empty one and has length 0. Taking the stored length keeps text that
// contains zero characters whole.
std::string Text(VARIANT const &v) { return std::string(v.bstrVal ? v.bstrVal : "", SysStringLen(v.bstrVal)); }

// Parameter lists of the methods, ended by VT_EMPTY. They must match the variant fields each map
// entry reads: a VT_BYREF entry is a pointer through which the method writes its result.
const VARTYPE kNoParams[] = {VT_EMPTY};
const VARTYPE kHPtoXY[] = {VT_R8, VT_R8, VT_I2 | VT_BYREF, VT_I2 | VT_BYREF, VT_EMPTY};
const VARTYPE kXYtoHP[] = {VT_I2, VT_I2, VT_R8 | VT_BYREF, VT_R8 | VT_BYREF, VT_EMPTY};
const VARTYPE kTwoR8[] = {VT_R8, VT_R8, VT_EMPTY};
const VARTYPE kBstr[] = {VT_BSTR, VT_EMPTY};
const VARTYPE kHit[] = {VT_I2, VT_I2, VT_BOOL, VT_EMPTY};

// Each macro makes a lambda without captures, which converts to the plain function pointer the map
// stores. Commas in an argument must stay inside parentheses, or the preprocessor splits it.
#define SG_GET(expr) [](COleControl *c, VARIANT *r) -> HRESULT { return expr; }
#define SG_PUT(stmt) [](COleControl *c, VARIANT const &v) -> HRESULT { stmt; return S_OK; }
#define SG_CALL(stmt) [](COleControl *c, VARIANT *a, UINT, VARIANT *r) -> HRESULT { (void)a; (void)r; stmt; return S_OK; }

// Each row holds name, number, type, parameter list, then the get, put and call handlers. A null
// put makes a property read-only, and methods have only a call handler. Clients may bind by
// number, so existing numbers must stay; 44 to 47 and 51 are not used. The row with the null name
// ends the table.
const AFX_DISPMAP_ENTRY kDispatchMap[] = {
    {"Render Type", 0, VT_BSTR, nullptr, SG_GET(AnswerText(r, Ctrl(c)->GetRenderType())), nullptr, nullptr},
    {"Version", 1, VT_BSTR, nullptr, SG_GET(AnswerText(r, Ctrl(c)->GetVersion())), nullptr, nullptr},
    {"IsCompassDataValid", 2, VT_BOOL, nullptr, SG_GET(AnswerBool(r, Ctrl(c)->GetIsCompassDataValid())), nullptr,
     nullptr},
    {"Compass Heading", 3, VT_R8, nullptr, SG_GET(Answer(r, Ctrl(c)->GetCompassHeading())), nullptr, nullptr},
    {"Show Compass", 4, VT_BOOL, nullptr, SG_GET(AnswerBool(r, Ctrl(c)->GetShowCompass())),
     SG_PUT(Ctrl(c)->SetShowCompass(Flag(v))), nullptr},
    {"IsGPSDataValid", 5, VT_BOOL, nullptr, SG_GET(AnswerBool(r, Ctrl(c)->GetIsGPSDataValid())), nullptr, nullptr},
    {"GPS Magnetic Variation", 6, VT_R8, nullptr, SG_GET(Answer(r, Ctrl(c)->GetGPSMagVariation())), nullptr,
     nullptr},
    {"GPS Travel Course", 7, VT_R8, nullptr, SG_GET(Answer(r, Ctrl(c)->GetGPSTravelCourse())), nullptr, nullptr},
    {"GPS Tavel Speed", 8, VT_R8, nullptr, SG_GET(Answer(r, Ctrl(c)->GetGPSTavelSpeed())), nullptr, nullptr},
    {"GPS Elevation", 9, VT_R8, nullptr, SG_GET(Answer(r, Ctrl(c)->GetGPSElevation())), nullptr, nullptr},
    {"GPS Longitude", 10, VT_R8, nullptr, SG_GET(Answer(r, Ctrl(c)->GetGPSLongitude())), nullptr, nullptr},
    {"GPS Latitude", 11, VT_R8, nullptr, SG_GET(Answer(r, Ctrl(c)->GetGPSLatitude())), nullptr, nullptr},
    {"GPS Latitude Offset", 12, VT_R8, nullptr, SG_GET(Answer(r, Ctrl(c)->GetGPSLatitudeOffset())),
     SG_PUT(Ctrl(c)->SetGPSLatitudeOffset(v.dblVal)), nullptr},
    {"GPS Longitude Offset", 13, VT_R8, nullptr, SG_GET(Answer(r, Ctrl(c)->GetGPSLongitudeOffset())),
     SG_PUT(Ctrl(c)->SetGPSLongitudeOffset(v.dblVal)), nullptr},
    {"Max Frame Number", 14, VT_I4, nullptr, SG_GET(AnswerI4(r, Ctrl(c)->GetMaxFrameNumber())), nullptr, nullptr},
    {"Single Step", 15, VT_BOOL, nullptr, SG_GET(AnswerBool(r, Ctrl(c)->GetSingleStep())),
     SG_PUT(Ctrl(c)->SetSingleStep(Flag(v))), nullptr},
    {"Play forward(true) or reverse(false)", 16, VT_BOOL, nullptr, SG_GET(AnswerBool(r, Ctrl(c)->GetPlayForward())),
     SG_PUT(Ctrl(c)->SetPlayForward(Flag(v))), nullptr},
    {"Frame Rate", 17, VT_R8, nullptr, SG_GET(Answer(r, Ctrl(c)->GetFrameRate())),
     SG_PUT(Ctrl(c)->SetFrameRate(v.dblVal)), nullptr},
    {"Frame Number", 18, VT_I4, nullptr, SG_GET(AnswerI4(r, Ctrl(c)->GetFrameNumber())),
     SG_PUT(Ctrl(c)->SetFrameNumber(v.lVal)), nullptr},
    {"Set Running state, true playing, false not playing", 19, VT_BOOL, nullptr,
     SG_GET(AnswerBool(r, Ctrl(c)->GetRun())), SG_PUT(Ctrl(c)->SetRun(Flag(v))), nullptr},
    {"Date Time", 20, VT_R8, nullptr, SG_GET(Answer(r, Ctrl(c)->GetDateTime())), nullptr, nullptr},
    {"View FOV Goal", 21, VT_R8, nullptr, SG_GET(Answer(r, Ctrl(c)->GetViewFOVGoal())),
     SG_PUT(Ctrl(c)->SetViewFOVGoal(v.dblVal)), nullptr},
    {"View Bank Goal", 22, VT_R8, nullptr, SG_GET(Answer(r, Ctrl(c)->GetViewBankGoal())),
     SG_PUT(Ctrl(c)->SetViewBankGoal(v.dblVal)), nullptr},
    {"View Elevation Goal", 23, VT_R8, nullptr, SG_GET(Answer(r, Ctrl(c)->GetViewElevationGoal())),
     SG_PUT(Ctrl(c)->SetViewElevationGoal(v.dblVal)), nullptr},
    {"View Azimuth Goal", 24, VT_R8, nullptr, SG_GET(Answer(r, Ctrl(c)->GetViewAzimuthGoal())),
     SG_PUT(Ctrl(c)->SetViewAzimuthGoal(v.dblVal)), nullptr},
    {"View Direction Goal Rate", 25, VT_R8, nullptr, SG_GET(Answer(r, Ctrl(c)->GetViewDirectionGoalRate())),
     SG_PUT(Ctrl(c)->SetViewDirectionGoalRate(v.dblVal)), nullptr},
    {"View FOV", 26, VT_R8, nullptr, SG_GET(Answer(r, Ctrl(c)->GetViewFOV())), nullptr, nullptr},
    {"View Bank", 27, VT_R8, nullptr, SG_GET(Answer(r, Ctrl(c)->GetViewBank())), nullptr, nullptr},
    {"View Elevation", 28, VT_R8, nullptr, SG_GET(Answer(r, Ctrl(c)->GetViewElevation())), nullptr, nullptr},
    {"View Azimuth", 29, VT_R8, nullptr, SG_GET(Answer(r, Ctrl(c)->GetViewAzimuth())), nullptr, nullptr},
    {"Broadcast Channel", 30, VT_BSTR, nullptr, SG_GET(AnswerText(r, Ctrl(c)->GetBroadcastChannel())),
     SG_PUT(Ctrl(c)->SetBroadcastChannel(Text(v))), nullptr},
    {"Current Directory", 31, VT_BSTR, nullptr, SG_GET(AnswerText(r, Ctrl(c)->GetCurrentDirectory())),
     SG_PUT(Ctrl(c)->SetCurrentDirectory(Text(v))), nullptr},
    {"File", 32, VT_BSTR, nullptr, SG_GET(AnswerText(r, Ctrl(c)->GetFile())), SG_PUT(Ctrl(c)->SetFile(Text(v))),
     nullptr},
    {"HPtoXY", 33, VT_BOOL, kHPtoXY, nullptr, nullptr,
     SG_CALL(AnswerBool(r, Ctrl(c)->MHPtoXY(a[0].dblVal, a[1].dblVal, a[2].piVal, a[3].piVal)))},
    {"XYtoHP", 34, VT_BOOL, kXYtoHP, nullptr, nullptr,
     SG_CALL(AnswerBool(r, Ctrl(c)->MXYtoHP(a[0].iVal, a[1].iVal, a[2].pdblVal, a[3].pdblVal)))},
    {"ViewUp", 35, VT_EMPTY, kNoParams, nullptr, nullptr, SG_CALL(Ctrl(c)->MViewUp())},
    {"ViewDown", 36, VT_EMPTY, kNoParams, nullptr, nullptr, SG_CALL(Ctrl(c)->MViewDown())},
    {"ViewLeft", 37, VT_EMPTY, kNoParams, nullptr, nullptr, SG_CALL(Ctrl(c)->MViewLeft())},
    {"ViewRight", 38, VT_EMPTY, kNoParams, nullptr, nullptr, SG_CALL(Ctrl(c)->MViewRight())},
    {"ZoomOut", 39, VT_EMPTY, kNoParams, nullptr, nullptr, SG_CALL(Ctrl(c)->MZoomOut())},
    {"ZoomIn", 40, VT_EMPTY, kNoParams, nullptr, nullptr, SG_CALL(Ctrl(c)->MZoomIn())},
    {"SetPanning", 41, VT_EMPTY, kTwoR8, nullptr, nullptr, SG_CALL(Ctrl(c)->SetPanning(a[0].dblVal, a[1].dblVal))},
    {"ToggleDebugOverlay", 42, VT_EMPTY, kNoParams, nullptr, nullptr, SG_CALL(Ctrl(c)->ToggleDebugOverlay())},
    {"SaveCurrentView", 43, VT_BOOL, kBstr, nullptr, nullptr,
     SG_CALL(AnswerBool(r, Ctrl(c)->SaveCurrentView(Text(a[0]))))},
    {"ViewRollLeft", 48, VT_EMPTY, kNoParams, nullptr, nullptr, SG_CALL(Ctrl(c)->MViewRollLeft())},
    {"ViewRollRight", 49, VT_EMPTY, kNoParams, nullptr, nullptr, SG_CALL(Ctrl(c)->MViewRollRight())},
    {"InteractivityHit", 50, VT_BOOL, kHit, nullptr, nullptr,
     SG_CALL(AnswerBool(r, Ctrl(c)->MInteractivityHit(a[0].iVal, a[1].iVal, Flag(a[2]))))},
    {"Seek Next Mark", 52, VT_BOOL, nullptr, SG_GET(AnswerBool(r, Ctrl(c)->GetSeekMark())),
     SG_PUT(Ctrl(c)->SetSeekMark(Flag(v))), nullptr},
    {"AutoActivateEnable", 53, VT_BOOL, nullptr, SG_GET(AnswerBool(r, Ctrl(c)->GetAutoActivateEnableProperty())),
     SG_PUT(Ctrl(c)->SetAutoActivateEnableProperty(Flag(v))), nullptr},
    {"InteractivityVisibility", 54, VT_BOOL, nullptr, SG_GET(AnswerBool(r, Ctrl(c)->GetInteractivityVisibilityProperty())),
     SG_PUT(Ctrl(c)->SetInteractivityVisibilityProperty(Flag(v))), nullptr},
    {"Seek Next Audio", 55, VT_BOOL, nullptr, SG_GET(AnswerBool(r, Ctrl(c)->GetSeekAudio())),
     SG_PUT(Ctrl(c)->SetSeekAudio(Flag(v))), nullptr},
    {"GuidedTour", 56, VT_BOOL, nullptr, SG_GET(AnswerBool(r, Ctrl(c)->GetGuidedTour())),
     SG_PUT(Ctrl(c)->SetGuidedTour(Flag(v))), nullptr},
    {"GuidedTourAvailable", 57, VT_BOOL, nullptr, SG_GET(AnswerBool(r, Ctrl(c)->GetIsGuidedTourAvailable())),
     nullptr, nullptr},
    {nullptr, 0, VT_EMPTY, nullptr, nullptr, nullptr, nullptr},
};

#undef SG_GET
#undef SG_PUT
#undef SG_CALL

// Names, numbers and argument types of the three events fired above; a null name ends the table.
const AFX_EVENTMAP_ENTRY kEventMap[] = {
    {"OnNewFrame", dispidOnNewFrame, kOneI4},
    {"OnViewChanged", dispidOnViewChanged, kOneI4},
    {"OnNewFile", dispidOnNewFile, kOneBstr},
    {nullptr, 0, nullptr},
};

}  // namespace

const AFX_DISPMAP_ENTRY *CSkyglassCtrl::GetDispatchMap() const { return kDispatchMap; }
const AFX_EVENTMAP_ENTRY *CSkyglassCtrl::GetEventMap() const { return kEventMap; }
// Passes on an address, so SkyglassTypeLibrary must return an object that outlives the call.
const TypeLibrary *CSkyglassCtrl::GetTypeLibrary() const { return &SkyglassTypeLibrary(); }
