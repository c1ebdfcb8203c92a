// The spherical display control: its document template and frame hosting, the forwarding of its
// members to the engine control, its persisted properties and the events it re-fires.
#include "controls/spherical/OrbscopeCtrl.h"

#include "controls/spherical/OrbscopeIds.h"
#include "core/Logger.h"

#include <filesystem>
#include <mutex>

void OrbscopeRegisterResources();

HINSTANCE OrbscopeModule() { return AfxModuleOf(reinterpret_cast<const void *>(&OrbscopeModule)); }

// --- Template ------------------------------------------------------------------------------------------
CActiveXDocTemplate::CActiveXDocTemplate(const CRuntimeClass *docClass, const CRuntimeClass *frameClass,
                                         const CRuntimeClass *viewClass)
    : CSingleDocTemplate(0x7FFF, docClass, frameClass, viewClass), m_pParentWnd(nullptr), m_pFrameWnd(nullptr)
{
}

// Creates the frame as a child of m_pParentWnd, which must therefore be set before a document is
// opened. The context carries the document and view class to the frame's creation. Null comes back
// if the class yields no CFrameWnd or the window can't be made.
CFrameWnd *CActiveXDocTemplate::CreateNewFrame(CDocument *document, CFrameWnd *other)
{
    CCreateContext context;
    context.m_pCurrentFrame = other;
    context.m_pCurrentDoc = document;
    context.m_pNewViewClass = m_pViewClass;
    context.m_pNewDocTemplate = this;
    CCmdTarget *object = m_pFrameClass ? m_pFrameClass->CreateObject() : nullptr;
    auto *frame = dynamic_cast<CFrameWnd *>(object);
    if (!frame) {
        delete object;
        return nullptr;
    }
    AfxResourceScope scope(m_hModule);
    if (!frame->Create(nullptr, "", WS_CHILD | WS_VISIBLE, CFrameWnd::rectDefault, m_pParentWnd, 0, 0, &context)) {
        delete frame;
        return nullptr;
    }
    m_pFrameWnd = frame;
    return frame;
}

CDocument *CActiveXDocTemplate::OpenDocumentFile(LPCSTR name, BOOL verify)
{
    // The old document is saved first, while m_strDocFile still holds its path; one line later it
    // would go to the new one.
    SaveDocumentFile();
    m_strDocFile = name ? name : "";
    // A path that is missing, can't be queried or is a directory becomes null, which makes the
    // base class start an empty document. m_strDocFile keeps the name: with a missing a.dat, the
    // next SaveDocumentFile still saves to a.dat.
    if (verify && name) {
        std::error_code ec;
        auto status = std::filesystem::status(name, ec);
        if (ec || !std::filesystem::exists(status) || std::filesystem::is_directory(status))
            name = nullptr;
    }
    return CSingleDocTemplate::OpenDocumentFile(name, TRUE, TRUE);
}

void CActiveXDocTemplate::SaveDocumentFile()
{
    if (!m_pOnlyDoc)
        return;
    // Without a path there is nowhere to write, so clearing the flag drops the changes; with one,
    // the save is called whether or not the document was modified.
    if (m_strDocFile.empty())
        m_pOnlyDoc->SetModifiedFlag(FALSE);
    else
        m_pOnlyDoc->OnSaveDocument(m_strDocFile.c_str());
}

// --- The control hosting a document --------------------------------------------------------------------
CActiveXDocControl::CActiveXDocControl() : m_pDocTemplate(nullptr), m_pFrameWnd(nullptr), m_sBorderStyle(0) {}

CActiveXDocControl::~CActiveXDocControl()
{
    // The window goes before the template, because OnDestroy still saves through m_pDocTemplate.
    if (IsWindowAlive())
        DestroyWindow();
    delete m_pDocTemplate;
}

CFrameWnd *CActiveXDocControl::MainFrame() const
{
    // Null without a template, and again once OnDestroy has cleared the module's main window;
    // callers then fall back on stored values.
    if (!m_pDocTemplate)
        return nullptr;
    return dynamic_cast<CFrameWnd *>(AfxGetModuleMainWnd(m_pDocTemplate->m_hModule));
}

int CActiveXDocControl::OnCreate(LPCREATESTRUCT create)
{
    if (COleControl::OnCreate(create) == -1)
        return -1;
    // CreateNewFrame reads the parent during OpenDocumentFile, so it is set first; clearing the
    // frame pointer keeps a frame of an earlier window from being taken for the new one.
    // m_pDocTemplate is used unchecked, so a derived class must set it beforehand.
    m_pDocTemplate->m_pParentWnd = this;
    m_pDocTemplate->m_pFrameWnd = nullptr;
    if (m_pDocTemplate->OpenDocumentFile(nullptr, TRUE)) {
        m_pFrameWnd = m_pDocTemplate->m_pFrameWnd;
        if (m_pFrameWnd)
            m_pFrameWnd->ShowWindow(SW_SHOWNORMAL);
    }
    m_sBorderStyle = 1;
    SetTimer(kIdleUpdateTimer, 300);
    return 0;
}

void CActiveXDocControl::OnSize(UINT type, int cx, int cy)
{
    COleControl::OnSize(type, cx, cy);
    if (m_pFrameWnd && m_pFrameWnd->IsWindowAlive())
        m_pFrameWnd->MoveWindow(0, 0, cx, cy, TRUE);
}

// Every tick the bars and panes ask their update handlers.
void CActiveXDocControl::OnTimer(UINT_PTR id)
{
    // The host owns the message loop, so MFC's own idle update can't be relied on here; the timer
    // sends its message instead. The first TRUE lets commands without a handler be disabled, the
    // second reaches nested windows.
    SendMessageToDescendants(WM_IDLEUPDATECMDUI, TRUE, 0, TRUE, FALSE);
    COleControl::OnTimer(id);
}

void CActiveXDocControl::OnDestroy()
{
    if (m_pDocTemplate) {
        // From here MainFrame, and with it ForwardView, returns null, so a late Get or Put uses
        // the stored properties instead of windows being torn down. The document can still be
        // saved, since the base OnDestroy runs last.
        AfxSetModuleMainWnd(m_pDocTemplate->m_hModule, nullptr);
        m_pDocTemplate->SaveDocumentFile();
    }
    KillTimer(kIdleUpdateTimer);
    m_pFrameWnd = nullptr;   // goes with the control's window, as its child
    COleControl::OnDestroy();
}

// --- Orbscope ------------------------------------------------------------------------------------------
COrbscopeCtrl::COrbscopeCtrl()
{
    OrbscopeRegisterResources();
    InitializeIIDs(&DIID__DOrbscope, &DIID__DOrbscopeEvents);
    SetInitialSize(300, 300);
    EnableAggregation();
    AfxResourceScope scope(OrbscopeModule());
    m_pDocTemplate = new CActiveXDocTemplate(RUNTIME_CLASS(CObDoc), RUNTIME_CLASS(CObMainFrm), RUNTIME_CLASS(CObView));
}

COrbscopeCtrl::~COrbscopeCtrl() { local::CLogger::ShutDown(); }

COleControl *COrbscopeCtrl::CreateObject() { return new COrbscopeCtrl; }

int COrbscopeCtrl::OnCreate(LPCREATESTRUCT create)
{
    AfxResourceScope scope(OrbscopeModule());
    if (CActiveXDocControl::OnCreate(create) == -1)
        return -1;
    // The view exists only after the base call. It gets its way back to the control before the
    // stored properties go out, so that events raised while a file opens have a control to go
    // through.
    if (CFrameWnd *frame = MainFrame())
        if (auto *view = dynamic_cast<CObView *>(frame->GetActiveView()))
            view->m_pControl = this;
    // The directory goes before the file, so that a relative name is resolved against it.
    auto puts = m_props.ApplyOrder();
    // Properties loaded before the window existed were only stored; replaying them through Put
    // brings them to the bars and the engine. The list is separate from m_props because Put writes
    // to m_props during the loop.
    for (auto &p : puts)
        Put(p.first, p.second);
    orbscope::ClearPuts(puts);
    return 0;
}

// Nothing to paint: OnSize keeps the child frame over the whole client area.
void COrbscopeCtrl::OnDraw(CDC *, RECT const &, RECT const &) {}

// The gate for forwarding: a view comes back only if the active view is a CObView and its engine
// window is alive, so callers need only test for null.
CObView *COrbscopeCtrl::ForwardView() const
{
    CFrameWnd *frame = MainFrame();
    CView *active = frame ? frame->GetActiveView() : nullptr;
    if (!active || !active->IsKindOf(RUNTIME_CLASS(CObView)))
        return nullptr;
    auto *view = static_cast<CObView *>(active);
    return view->m_wndSkyglass.IsWindowAlive() ? view : nullptr;
}

BOOL COrbscopeCtrl::GetBarVisible(UINT barId, BOOL stored) const
{
    CFrameWnd *frame = MainFrame();
    CControlBar *bar = frame ? frame->GetControlBar(barId) : nullptr;
    return bar ? bar->IsVisible() : stored;
}

namespace {

void Answer(VARIANT *r, VARTYPE vt, double value)
{
    // VariantInit overwrites without freeing, so the result must not own a string on entry.
    VariantInit(r);
    r->vt = vt;
    switch (vt) {
    case VT_BSTR: r->bstrVal = nullptr; break;
    case VT_BOOL: r->boolVal = value != 0 ? VARIANT_TRUE : VARIANT_FALSE; break;
    case VT_I4: r->lVal = LONG(value); break;
    case VT_I2: r->iVal = std::int16_t(value); break;
    default: r->dblVal = value; break;
    }
}

// The type of each forwarded property, as the engine control answers it.
VARTYPE TypeOf(DISPID id)
{
    // Must agree with the types in kDispatchMap: 14, MaxFrameNumber, is VT_I4 in both. Ids not
    // listed, such as 26, ViewFOV, are doubles.
    switch (id) {
    case 0: case 1: case 30: case 31: case 32: return VT_BSTR;
    case 2: case 4: case 5: case 15: case 16: case 19: case 44: case 45: case 52: case 53: case 54: case 55:
    case 56: case 57: return VT_BOOL;
    case 14: case 18: return VT_I4;
    default: return VT_R8;
    }
}

}  // namespace

// Tries its sources in order: members the control answers itself, the live engine, the stored
// properties, and last a default by type.
void COrbscopeCtrl::Get(DISPID id, VARIANT *result)
{
    switch (id) {
    // The notify-style members answer what was put.
    case orbscope::dispidViewFOVGoal: case orbscope::dispidViewBankGoal: case orbscope::dispidViewElevationGoal:
    case orbscope::dispidViewAzimuthGoal: case orbscope::dispidViewDirectionGoalRate:
    case orbscope::dispidBroadcastChannel: case orbscope::dispidCurrentDirectory: case orbscope::dispidFile:
        m_props.Answer(id, result);
        return;
    case orbscope::dispidShowControlBar:
        Answer(result, VT_BOOL, GetBarVisible(AFX_IDW_TOOLBAR, m_props.m_bShowControlBar));
        return;
    case orbscope::dispidShowStatusBar:
        Answer(result, VT_BOOL, GetBarVisible(AFX_IDW_STATUS_BAR, m_props.m_bShowStatusBar));
        return;
    case dispidOrbBorderStyle:
        Answer(result, VT_I2, m_sBorderStyle);
        return;
    default: break;
    }
    if (CObView *view = ForwardView()) {
        view->m_wndSkyglass.Calls().Get(id, TypeOf(id), result);
        return;
    }
    if (m_props.Answer(id, result))
        return;
    switch (id) {
    // -1000 lies outside the range of headings, latitudes and longitudes, so it can't pass for a
    // reading as 0 could: GPSLongitude, id 10, answers -1000 when there is no engine.
    case 3: case 6: case 7: case 8: case 9: case 10: case 11: Answer(result, VT_R8, -1000); break;
    default: Answer(result, TypeOf(id), 0); break;
    }
}

void COrbscopeCtrl::Put(DISPID id, VARIANT const &value)
{
    CObView *view = ForwardView();
    switch (id) {
    case orbscope::dispidShowControlBar:
    case orbscope::dispidShowStatusBar: {
        m_props.Store(id, value);
        // Only a VT_BOOL other than VARIANT_FALSE shows the bar; a value of another type hides it.
        // The mark bar follows the control bar's property.
        bool show = value.vt == VT_BOOL && value.boolVal != VARIANT_FALSE;
        if (auto *frame = dynamic_cast<CObMainFrm *>(MainFrame())) {
            if (id == orbscope::dispidShowControlBar) {
                frame->ShowControlBar(&frame->m_wndControlBar, show, FALSE);
                frame->ShowControlBar(&frame->m_wndMarkBar, show, FALSE);
            } else {
                frame->ShowControlBar(&frame->m_wndStatusBar, show, FALSE);
            }
        }
        return;
    }
    case dispidOrbBorderStyle:
        m_sBorderStyle = value.vt == VT_I2 ? value.iVal : m_sBorderStyle;
        SetModifiedFlag();
        return;
    default: break;
    }
    // What is put is what is saved, for every persisted property.
    m_props.Store(id, value);
    SetModifiedFlag();
    if (!view)
        return;
    // A lambda, so that bstrVal is read only for the two string members below, whose value must be
    // a VT_BSTR. SysStringLen keeps embedded nulls, and a null BSTR gives an empty string.
    auto text = [&] { return value.bstrVal ? std::string(value.bstrVal, SysStringLen(value.bstrVal)) : std::string(); };
    if (id == orbscope::dispidFile)
        view->OpenFile(text());
    else if (id == orbscope::dispidBroadcastChannel)
        view->OpenBroadcast(text());
    else
        view->m_wndSkyglass.Calls().Put(id, value);
}

void COrbscopeCtrl::Call(DISPID id, VARIANT *args, UINT count, VARIANT *result)
{
    if (id == dispidOrbAboutBox) {
        AboutBox();
        return;
    }
    // ViewUp through SetPanning, 35 to 41 in the dispatch map, mark the control modified even with
    // no engine to act on them. The conversions HPtoXY and XYtoHP, 33 and 34, don't.
    if (id >= orbscope::dispidViewUp && id <= orbscope::dispidSetPanning)
        SetModifiedFlag();
    CObView *view = ForwardView();
    if (!view) {
        if (id == orbscope::dispidHPtoXY)
            Answer(result, VT_BOOL, 1);   // outputs untouched
        else if (id == orbscope::dispidXYtoHP || id == 43)
            Answer(result, VT_BOOL, 0);
        return;
    }
    // The copy is shallow: VT_BYREF entries still point at the caller's variables, so the outputs
    // of HPtoXY and XYtoHP can arrive there.
    std::vector<VARIANT> forwarded(args, args + count);
    view->m_wndSkyglass.Calls().Invoke(id, forwarded, result);
}

void COrbscopeCtrl::AboutBox() { AfxMessageBox("Display about box for the COrbscope Control here.", MB_OK); }

void COrbscopeCtrl::FireNewFrame(LONG frame)
{
    static const VARTYPE params[] = {VT_I4, VT_EMPTY};
    FireEvent(dispidOrbOnNewFrame, params, int(frame));
}

void COrbscopeCtrl::FireViewChanged()
{
    static const VARTYPE params[] = {VT_I4, VT_EMPTY};
    FireEvent(dispidOrbOnViewChanged, params, 0);
}

void COrbscopeCtrl::FireNewFile(std::string const &path)
{
    static const VARTYPE params[] = {VT_BSTR, VT_EMPTY};
    FireEvent(dispidOrbOnNewFile, params, path.c_str());
}

void COrbscopeCtrl::DoPropExchange(CPropExchange *px)
{
    ExchangeVersion(px, 0x00010001u);
    try {
        // One call both loads and saves, by the flag. Loading fills only m_props; OnCreate sends
        // the values on.
        m_props.Exchange(px->Bag(), px->IsLoading());
    } catch (std::exception const &) {
        // A damaged store leaves the rest as it was.
    }
    ExchangeStockProps(px);
}

// Redraws only: the properties keep their values.
void COrbscopeCtrl::OnResetState() { Invalidate(); }

// --- The dispatch and event tables ---------------------------------------------------------------------
namespace {

COrbscopeCtrl *Ctrl(COleControl *c) { return static_cast<COrbscopeCtrl *>(c); }

// The id is a template argument because a table row holds a plain function pointer: each member
// needs a function of its own that knows its id.
template <DISPID id>
HRESULT GetMember(COleControl *c, VARIANT *r)
{
    Ctrl(c)->Get(id, r);
    return S_OK;
}
template <DISPID id>
HRESULT PutMember(COleControl *c, VARIANT const &v)
{
    Ctrl(c)->Put(id, v);
    return S_OK;
}
template <DISPID id>
HRESULT CallMember(COleControl *c, VARIANT *a, UINT n, VARIANT *r)
{
    Ctrl(c)->Call(id, a, n, r);
    return S_OK;
}

const VARTYPE kNoParams[] = {VT_EMPTY};
const VARTYPE kHPtoXY[] = {VT_R8, VT_R8, VT_I2 | VT_BYREF, VT_I2 | VT_BYREF, VT_EMPTY};
const VARTYPE kXYtoHP[] = {VT_I2, VT_I2, VT_R8 | VT_BYREF, VT_R8 | VT_BYREF, VT_EMPTY};
const VARTYPE kTwoR8[] = {VT_R8, VT_R8, VT_EMPTY};
const VARTYPE kBstr[] = {VT_BSTR, VT_EMPTY};
const VARTYPE kOneI4[] = {VT_I4, VT_EMPTY};
const VARTYPE kOneBstr[] = {VT_BSTR, VT_EMPTY};

// The three shapes of a row. A null pointer marks what a member doesn't support, so OB_RO has no
// put function and OB_METHOD has neither get nor put.
#define OB_RO(name, id, vt) {name, id, vt, nullptr, &GetMember<id>, nullptr, nullptr}
#define OB_RW(name, id, vt) {name, id, vt, nullptr, &GetMember<id>, &PutMember<id>, nullptr}
#define OB_METHOD(name, id, vt, params) {name, id, vt, params, nullptr, nullptr, &CallMember<id>}

// Get, Put, Call and TypeOf switch on these ids, so a row can't be renumbered alone. -504 and -552
// are OLE's standard ids for BorderStyle and AboutBox. The null row ends the table.
const AFX_DISPMAP_ENTRY kDispatchMap[] = {
    OB_RO("RenderType", 0, VT_BSTR),
    OB_RO("Version", 1, VT_BSTR),
    OB_RO("IsCompassDataValid", 2, VT_BOOL),
    OB_RO("Compass Heading", 3, VT_R8),
    OB_RW("ShowCompass", 4, VT_BOOL),
    OB_RO("IsGPSDataValid", 5, VT_BOOL),
    OB_RO("GPSMagVariation", 6, VT_R8),
    OB_RO("GPSTravelCourse", 7, VT_R8),
    OB_RO("GPSTavelSpeed", 8, VT_R8),
    OB_RO("GPSElevation", 9, VT_R8),
    OB_RO("GPSLongitude", 10, VT_R8),
    OB_RO("GPSLatitude", 11, VT_R8),
    OB_RW("GPSLatitudeOffset", 12, VT_R8),
    OB_RW("GPSLongitudeOffset", 13, VT_R8),
    OB_RO("MaxFrameNumber", 14, VT_I4),
    OB_RW("SingleStep", 15, VT_BOOL),
    OB_RW("PlayForward", 16, VT_BOOL),
    OB_RW("FrameRate", 17, VT_R8),
    OB_RW("FrameNumber", 18, VT_I4),
    OB_RW("Run", 19, VT_BOOL),
    OB_RO("DateTime", 20, VT_R8),
    OB_RW("ViewFOVGoal", 21, VT_R8),
    OB_RW("ViewBankGoal", 22, VT_R8),
    OB_RW("ViewElevationGoal", 23, VT_R8),
    OB_RW("ViewAzimuthGoal", 24, VT_R8),
    OB_RW("ViewDirectionGoalRate", 25, VT_R8),
    OB_RO("ViewFOV", 26, VT_R8),
    OB_RO("ViewBank", 27, VT_R8),
    OB_RO("ViewElevation", 28, VT_R8),
    OB_RO("ViewAzimuth", 29, VT_R8),
    OB_RW("BroadcastChannel", 30, VT_BSTR),
    OB_RW("CurrentDirectory", 31, VT_BSTR),
    OB_RW("File", 32, VT_BSTR),
    OB_METHOD("HPtoXY", 33, VT_BOOL, kHPtoXY),
    OB_METHOD("XYtoHP", 34, VT_BOOL, kXYtoHP),
    OB_METHOD("ViewUp", 35, VT_EMPTY, kNoParams),
    OB_METHOD("ViewDown", 36, VT_EMPTY, kNoParams),
    OB_METHOD("ViewLeft", 37, VT_EMPTY, kNoParams),
    OB_METHOD("ViewRight", 38, VT_EMPTY, kNoParams),
    OB_METHOD("ZoomOut", 39, VT_EMPTY, kNoParams),
    OB_METHOD("ZoomIn", 40, VT_EMPTY, kNoParams),
    OB_METHOD("SetPanning", 41, VT_EMPTY, kTwoR8),
    OB_METHOD("SaveCurrentView", 43, VT_BOOL, kBstr),
    OB_RW("ShowControlBar", 44, VT_BOOL),
    OB_RW("ShowStatusBar", 45, VT_BOOL),
    OB_RW("SeekMark", 52, VT_BOOL),
    OB_RW("AutoActivateEnable", 53, VT_BOOL),
    OB_RW("InteractivityVisibility", 54, VT_BOOL),
    OB_RW("SeekAudio", 55, VT_BOOL),
    OB_RW("GuidedTour", 56, VT_BOOL),
    OB_RO("GuidedTourAvailable", 57, VT_BOOL),
    OB_RW("BorderStyle", -504, VT_I2),
    OB_METHOD("AboutBox", -552, VT_EMPTY, kNoParams),
    {nullptr, 0, VT_EMPTY, nullptr, nullptr, nullptr, nullptr},
};

#undef OB_RO
#undef OB_RW
#undef OB_METHOD

// The parameter lists must match those the Fire methods pass, which are declared separately.
const AFX_EVENTMAP_ENTRY kEventMap[] = {
    {"OnNewFrame", dispidOrbOnNewFrame, kOneI4},
    {"OnViewChanged", dispidOrbOnViewChanged, kOneI4},
    {"OnNewFile", dispidOrbOnNewFile, kOneBstr},
    {nullptr, 0, nullptr},
};

}  // namespace

const AFX_DISPMAP_ENTRY *COrbscopeCtrl::GetDispatchMap() const { return kDispatchMap; }
const AFX_EVENTMAP_ENTRY *COrbscopeCtrl::GetEventMap() const { return kEventMap; }
const TypeLibrary *COrbscopeCtrl::GetTypeLibrary() const { return &OrbscopeTypeLibrary(); }
