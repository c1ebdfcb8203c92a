#pragma once
// The spherical display control: a control whose client area holds the inner frame, view and
// bars (ObFrame.h), forwarding its automation members to the hosted engine control by DISPID,
// keeping the persisted properties and re-firing the engine's events.
#include "controls/spherical/ObFrame.h"
#include "controls/spherical/OrbscopeLogic.h"
#include "platform/mfc/Afx.h"
#include "platform/mfc/AfxFrame.h"

#include <string>

// The single-document template whose frame is a child of the control.
class CActiveXDocTemplate : public CSingleDocTemplate
{
public:
    CActiveXDocTemplate(const CRuntimeClass *docClass, const CRuntimeClass *frameClass,
                        const CRuntimeClass *viewClass);
    CFrameWnd *CreateNewFrame(CDocument *document, CFrameWnd *other) override;
    // First saves the document; with verify, a name that is no file opens as no name.
    CDocument *OpenDocumentFile(LPCSTR name, BOOL verify) override;
    using CSingleDocTemplate::OpenDocumentFile;
    // With no document file only the modified flag is cleared.
    void SaveDocumentFile();

    CWnd *m_pParentWnd;
    CFrameWnd *m_pFrameWnd;
    std::string m_strDocFile;
};

// A control that hosts a document, frame and view over its client area.
class CActiveXDocControl : public COleControl
{
public:
    CActiveXDocControl();
    ~CActiveXDocControl() override;
    CFrameWnd *GetFrame() const { return m_pFrameWnd; }

protected:
    int OnCreate(LPCREATESTRUCT create) override;
    void OnSize(UINT type, int cx, int cy) override;
    void OnTimer(UINT_PTR id) override;
    void OnDestroy() override;
    // The frame that is the control module's main window (null without one).
    CFrameWnd *MainFrame() const;

    CActiveXDocTemplate *m_pDocTemplate;
    CFrameWnd *m_pFrameWnd;
    std::int16_t m_sBorderStyle;
};

class COrbscopeCtrl : public CActiveXDocControl
{
public:
    COrbscopeCtrl();
    ~COrbscopeCtrl() override;
    static COleControl *CreateObject();

    const AFX_DISPMAP_ENTRY *GetDispatchMap() const override;
    const AFX_EVENTMAP_ENTRY *GetEventMap() const override;
    const TypeLibrary *GetTypeLibrary() const override;
    DWORD GetMiscStatus() const override { return 0x20191u; }
    void DoPropExchange(CPropExchange *px) override;
    void OnResetState() override;

    // The forwarding path: the main frame's active view, which must be the inner view, and its
    // live engine window; null where the path stops.
    CObView *ForwardView() const;
    // The members as the dispatch table calls them (value of the member's type).
    void Get(DISPID id, VARIANT *result);
    void Put(DISPID id, VARIANT const &value);
    void Call(DISPID id, VARIANT *args, UINT count, VARIANT *result);
    void AboutBox();

    // The event re-firing of the inner view.
    void FireNewFrame(LONG frame);
    void FireViewChanged();
    void FireNewFile(std::string const &path);

    orbscope::OrbscopeProps const &Props() const { return m_props; }
    std::int16_t GetBorderStyle() const { return m_sBorderStyle; }

protected:
    int OnCreate(LPCREATESTRUCT create) override;
    void OnDraw(CDC *dc, RECT const &bounds, RECT const &invalid) override;

private:
    BOOL GetBarVisible(UINT barId, BOOL stored) const;
    orbscope::OrbscopeProps m_props;
};

// The module of the control's resources (strings, tool-bar images) and its main window.
HINSTANCE OrbscopeModule();
