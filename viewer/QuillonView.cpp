/*
 * Embeds the control in the view and connects it to the document and the View menu. OnCreate makes
 * the control, OnInitialUpdate sends it the document's source and view state through the router,
 * and OnDestroy takes it down. The control holds the state of the switches, so toggles and check
 * marks ask it afresh instead of keeping a copy.
 */
#include "viewer/QuillonView.h"
#include "platform/mfc/App.h"
#include "viewer/QuillonDoc.h"
#include "viewer/QuillonIds.h"

using namespace quillon;

IMPLEMENT_DYNCREATE(CQuillonView, CView)

CQuillonView::CQuillonView()
    : m_router([this](unsigned ms, std::function<void()> fn) { AfxCallLater(this, ms, std::move(fn)); })
{
}

// The unchecked cast holds because the template pairs this view with CQuillonDoc; the result can
// be null when no document is attached.
CQuillonDoc *CQuillonView::GetDocument() const { return static_cast<CQuillonDoc *>(m_pDocument); }

int CQuillonView::OnCreate(LPCREATESTRUCT create)
{
    if (CView::OnCreate(create) == -1)
        return -1;
    RECT client;
    GetClientRect(&client);
    if (!m_wndControl.CreateControl(WS_VISIBLE, client, this, kControlId)) {
        AfxMessageBox("Failed to create display activex control, check to make sure the controls are registered.");
        // Returning -1 from OnCreate makes the creation of the view window fail.
        return -1;
    }
    // The title follows the source the control really shows ("Untitled" for the logo).
    m_wndControl.m_onNewFile = [this](std::string const &name) {
        // FALSE keeps names reported by the control off the recent list; only the title and path
        // name follow them.
        if (CQuillonDoc *doc = GetDocument())
            doc->SetPathName(name.c_str(), FALSE);
    };
    return 0;
}

void CQuillonView::OnDestroy()
{
    // Goes first, while the parent window still exists, and also disconnects the events, so none
    // arrives during the rest of the teardown.
    m_wndControl.DestroyWindow();
    CView::OnDestroy();
}

void CQuillonView::OnSize(UINT type, int cx, int cy)
{
    CView::OnSize(type, cx, cy);
    // A size message can come before the control has a window.
    if (m_wndControl.GetSafeHwnd())
        m_wndControl.MoveWindow(0, 0, cx, cy);
}

void CQuillonView::OnInitialUpdate()
{
    CView::OnInitialUpdate();
    CQuillonDoc *doc = GetDocument();
    // A new document has an empty source and leaves the control alone.
    if (!doc || doc->m_state.m_strSource.empty() || !m_wndControl.HasControl())
        return;
    try {
        m_router.Route(m_wndControl, doc->m_state);
    } catch (COleDispatchException const &e) {
        AfxMessageBox(e.what(), MB_OK | MB_ICONEXCLAMATION);
    }
    // Known once the settle wait has run; the menu asks again then.
    m_bGuidedTourAvailable = m_router.GuidedTourAvailable();
}

void CQuillonView::OnToggle(DISPID id)
{
    if (!m_wndControl.HasControl())
        return;
    // Reads and then writes, so two calls on the same switch restore it. A refusal is shown to the
    // user and changes nothing here.
    try {
        m_wndControl.PutBool(id, !m_wndControl.GetBool(id));
    } catch (COleDispatchException const &e) {
        AfxMessageBox(e.what(), MB_OK | MB_ICONEXCLAMATION);
    }
}

// Menu updates run often, so a failing read shows the item unchecked instead of raising a message
// box.
void CQuillonView::OnUpdateToggle(CCmdUI *ui, DISPID id)
{
    bool on = false;
    if (m_wndControl.HasControl()) {
        try {
            on = m_wndControl.GetBool(id);
        } catch (COleDispatchException const &) {
        }
    }
    ui->SetCheck(on ? 1 : 0);
}

void CQuillonView::OnUpdateGuidedTour(CCmdUI *ui)
{
    // Asks the router again, because the value taken in OnInitialUpdate can predate the end of its
    // wait.
    m_bGuidedTourAvailable = m_router.GuidedTourAvailable();
    ui->Enable(m_bGuidedTourAvailable ? TRUE : FALSE);
    OnUpdateToggle(ui, dispidGuidedTour);
}

const AFX_CMDMAP *CQuillonView::GetCommandMap() const
{
    // Toggles and their updates come in pairs under one id; ids not listed go on to the map of
    // CView.
    static const AFX_CMDMAP_ENTRY entries[] = {
        AfxOnCommand(ID_VIEW_CONTROLBAR, &CQuillonView::OnControlBar),
        AfxOnUpdateCommand(ID_VIEW_CONTROLBAR, &CQuillonView::OnUpdateControlBar),
        AfxOnCommand(ID_VIEW_STATUSBAR, &CQuillonView::OnStatusBar),
        AfxOnUpdateCommand(ID_VIEW_STATUSBAR, &CQuillonView::OnUpdateStatusBar),
        AfxOnCommand(ID_VIEW_AUTOACTIVATE, &CQuillonView::OnAutoActivate),
        AfxOnUpdateCommand(ID_VIEW_AUTOACTIVATE, &CQuillonView::OnUpdateAutoActivate),
        AfxOnCommand(ID_VIEW_INTERACTIVITY, &CQuillonView::OnInteractivity),
        AfxOnUpdateCommand(ID_VIEW_INTERACTIVITY, &CQuillonView::OnUpdateInteractivity),
        AfxOnCommand(ID_VIEW_GUIDEDTOUR, &CQuillonView::OnGuidedTour),
        AfxOnUpdateCommand(ID_VIEW_GUIDEDTOUR, &CQuillonView::OnUpdateGuidedTour),
        {0, 0, nullptr, nullptr},
    };
    static const AFX_CMDMAP map = {CView::GetCommandMap(), entries};
    return &map;
}
