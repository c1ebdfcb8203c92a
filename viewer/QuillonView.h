/*
 * Declares the view that owns the control window and the router which feeds it. Menu commands come
 * in through one-line handlers that differ only in the DISPID they pass to OnToggle or
 * OnUpdateToggle.
 */
#pragma once
// The view: the spherical display control over the whole client area, reached by DISPID only.
#include "platform/mfc/AfxFrame.h"
#include "viewer/OrbscopeWnd.h"
#include "viewer/ViewRouting.h"

class CQuillonDoc;

class CQuillonView : public CView
{
    DECLARE_DYNCREATE(CQuillonView)
public:
    // The template creates views through their runtime class, which needs a constructor without
    // arguments.
    CQuillonView();
    CQuillonDoc *GetDocument() const;
    void OnInitialUpdate() override;
    const AFX_CMDMAP *GetCommandMap() const override;

    // Public because the About text reads the render type from it.
    COrbscope m_wndControl;
    // Last answer of m_router, refreshed after routing and at each update of the Guided Tour item.
    bool m_bGuidedTourAvailable = false;

    // The View menu's switches: each command puts the negation of what the control answers.
    void OnToggle(DISPID id);
    void OnUpdateToggle(CCmdUI *ui, DISPID id);

protected:
    int OnCreate(LPCREATESTRUCT create) override;
    void OnSize(UINT type, int cx, int cy) override;
    void OnDestroy() override;

private:
    void OnControlBar() { OnToggle(quillon::dispidShowControlBar); }
    void OnStatusBar() { OnToggle(quillon::dispidShowStatusBar); }
    void OnAutoActivate() { OnToggle(quillon::dispidAutoActivateEnable); }
    void OnInteractivity() { OnToggle(quillon::dispidInteractivityVisibility); }
    void OnGuidedTour() { OnToggle(quillon::dispidGuidedTour); }
    void OnUpdateControlBar(CCmdUI *ui) { OnUpdateToggle(ui, quillon::dispidShowControlBar); }
    void OnUpdateStatusBar(CCmdUI *ui) { OnUpdateToggle(ui, quillon::dispidShowStatusBar); }
    void OnUpdateAutoActivate(CCmdUI *ui) { OnUpdateToggle(ui, quillon::dispidAutoActivateEnable); }
    void OnUpdateInteractivity(CCmdUI *ui) { OnUpdateToggle(ui, quillon::dispidInteractivityVisibility); }
    // Not a one-liner like the others, since it also enables or disables the item.
    void OnUpdateGuidedTour(CCmdUI *ui);

    // Its callback holds this view's address, so the view must not be copied or moved. Declared
    // after m_wndControl, it is destroyed before it.
    quillon::ControlRouter m_router;
};
