#pragma once
// The document/view world of the framework: command updates, documents, views, frame windows with
// their menu and control bars, and the single-document template; the resources they read by
// module (strings, bitmaps, tool bars, menus). Qt stays inside the library.
#include "platform/mfc/Afx.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// --- Resources by module -----------------------------------------------------------------------
// A lookup with module null asks the current resource module first, then every module in the
// order they registered; a lookup with a module asks that module only.
HINSTANCE AfxGetResourceHandle();
void AfxSetResourceHandle(HINSTANCE module);
// The resource module for a scope (a plug-in's entry points set their own).
class AfxResourceScope
{
public:
    explicit AfxResourceScope(HINSTANCE module) : m_previous(AfxGetResourceHandle()) { AfxSetResourceHandle(module); }
    ~AfxResourceScope() { AfxSetResourceHandle(m_previous); }
    AfxResourceScope(AfxResourceScope const &) = delete;
    AfxResourceScope &operator=(AfxResourceScope const &) = delete;

private:
    HINSTANCE m_previous;
};

void AfxRegisterString(HINSTANCE module, UINT id, std::string const &text);
bool AfxLoadString(HINSTANCE module, UINT id, std::string *text);
std::string AfxLoadString(UINT id);   // empty when no module has it

// An image: 0xAARRGGBB pixels, rows top first. A tool bar's images lie side by side in one.
struct AfxBitmap
{
    unsigned width = 0;
    unsigned height = 0;
    std::vector<std::uint32_t> pixels;
};
void AfxRegisterBitmap(HINSTANCE module, UINT id, std::shared_ptr<AfxBitmap const> bitmap);
std::shared_ptr<AfxBitmap const> AfxFindBitmap(HINSTANCE module, UINT id);

// A tool-bar resource: the image size and the button ids (0 for a separator); its images are
// the bitmap of the same id.
struct AfxToolBarResource
{
    unsigned width = 16;
    unsigned height = 15;
    std::vector<UINT> ids;
};
void AfxRegisterToolBar(HINSTANCE module, UINT id, AfxToolBarResource const &bar);
bool AfxFindToolBar(HINSTANCE module, UINT id, AfxToolBarResource *bar);

// A menu: popups (id 0 with items), entries (an id) and separators (id 0, no items). The
// shortcut is a key sequence such as "Ctrl+O".
struct AfxMenuItem
{
    UINT id = 0;
    std::string text;
    std::string shortcut;
    std::vector<AfxMenuItem> items;
};
void AfxRegisterMenu(HINSTANCE module, UINT id, std::vector<AfxMenuItem> const &menu);
bool AfxFindMenu(HINSTANCE module, UINT id, std::vector<AfxMenuItem> *menu);

// --- Command updates ---------------------------------------------------------------------------
// One item's state asked of the update handlers (a button, a pane, a menu entry).
class CCmdUI
{
public:
    virtual ~CCmdUI() = default;
    virtual void Enable(BOOL on = TRUE);
    virtual void SetCheck(int check = 1);
    void SetRadio(BOOL on = TRUE) { SetCheck(on ? 1 : 0); }
    virtual void SetText(LPCSTR text);
    void ContinueRouting() { m_bContinueRouting = true; }
    // Asks the target's update handler; without one the item is enabled when the target handles
    // the command, else disabled when disableIfNoHandler. TRUE when an update handler answered.
    BOOL DoUpdate(CCmdTarget *target, BOOL disableIfNoHandler);

    UINT m_nID = 0;
    UINT m_nIndex = 0;
    UINT m_nIndexMax = 0;
    CWnd *m_pOther = nullptr;   // the bar of a button or pane
    bool m_bEnableChanged = false;
    bool m_bContinueRouting = false;
};

// --- Documents, views and frames ---------------------------------------------------------------
class CArchive;
class CDocTemplate;
class CDocument;
class CFrameWnd;
class CView;
class CControlBar;
typedef void *POSITION;

constexpr UINT AFX_IDW_TOOLBAR = 0xE800;
constexpr UINT AFX_IDW_STATUS_BAR = 0xE801;
constexpr UINT AFX_IDW_PANE_FIRST = 0xE900;
constexpr UINT AFX_IDS_IDLEMESSAGE = 0xE001;
constexpr DWORD WS_OVERLAPPEDWINDOW = 0x00CF0000u;
constexpr DWORD FWS_ADDTOTITLE = 0x00008000u;

// What a frame's creation makes its view of (the class, its document, the template).
struct CCreateContext
{
    const CRuntimeClass *m_pNewViewClass = nullptr;
    CDocument *m_pCurrentDoc = nullptr;
    CDocTemplate *m_pNewDocTemplate = nullptr;
    CView *m_pLastView = nullptr;
    CFrameWnd *m_pCurrentFrame = nullptr;
};

// Where CDocument::SetPathName adds a name to the recent files (the application sets it).
void AfxSetRecentFileHandler(std::function<void(std::string const &)> handler);

class CDocument : public CCmdTarget
{
    DECLARE_DYNAMIC(CDocument)
public:
    CDocument();
    ~CDocument() override;

    std::string const &GetTitle() const { return m_strTitle; }
    virtual void SetTitle(LPCSTR title);
    std::string const &GetPathName() const { return m_strPathName; }
    // The absolute path and its file name as title; a recent-file entry when asked.
    virtual void SetPathName(LPCSTR path, BOOL addToMRU = TRUE);
    CDocTemplate *GetDocTemplate() const { return m_pDocTemplate; }
    virtual BOOL IsModified() { return m_bModified ? TRUE : FALSE; }
    virtual void SetModifiedFlag(BOOL modified = TRUE) { m_bModified = modified != FALSE; }

    void AddView(CView *view);
    void RemoveView(CView *view);
    std::vector<CView *> const &GetViews() const { return m_views; }
    POSITION GetFirstViewPosition() const;
    CView *GetNextView(POSITION &position) const;
    void UpdateAllViews(CView *sender, LPARAM hint = 0, CCmdTarget *hintObject = nullptr);

    // The base's new document and open only empty the contents (a document that reads a file
    // overrides OnOpenDocument); save writes nothing.
    virtual BOOL OnNewDocument();
    virtual BOOL OnOpenDocument(LPCSTR path);
    virtual BOOL OnSaveDocument(LPCSTR path);
    // Closes the views' frames, then the document goes (when auto-deleting).
    virtual void OnCloseDocument();
    virtual void DeleteContents() {}
    virtual BOOL SaveModified() { return TRUE; }
    virtual void Serialize(CArchive &archive);
    // The last view gone: an auto-deleting document closes.
    virtual void OnChangedViewList();

    std::string m_strTitle;
    std::string m_strPathName;
    CDocTemplate *m_pDocTemplate;
    bool m_bModified;
    bool m_bAutoDelete;
    bool m_bEmbedded;

private:
    std::vector<CView *> m_views;
};

class CView : public CWnd
{
    DECLARE_DYNAMIC(CView)
public:
    CView();
    ~CView() override;
    CDocument *GetDocument() const { return m_pDocument; }
    CFrameWnd *GetParentFrame() const;
    // Called by the frame when it is first shown and at every open of the single-document
    // template; the base runs OnUpdate.
    virtual void OnInitialUpdate();
    virtual void OnUpdate(CView *sender, LPARAM hint, CCmdTarget *hintObject);
    virtual void OnDraw(CDC *dc);
    virtual void OnActivateView(BOOL activate, CView *activated, CView *deactivated);
    // The view's own commands, then its document's.
    BOOL OnCmdMsg(UINT id, int code, CCmdUI *ui) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    CDocument *m_pDocument;

protected:
    int OnCreate(LPCREATESTRUCT create) override;   // joins the context's document
    void OnDestroy() override;
    void OnPaint() override;
    void PostNcDestroy() override;                  // a view deletes itself
};

class CFrameWnd : public CWnd
{
    DECLARE_DYNCREATE(CFrameWnd)
public:
    CFrameWnd();
    ~CFrameWnd() override;
    static const RECT rectDefault;   // the framework's default: the platform places it

    // A frame window: top-level without a parent, a child of parent with WS_CHILD. The context
    // names the view that OnCreateClient makes.
    virtual BOOL Create(LPCSTR className, LPCSTR title, DWORD style = WS_OVERLAPPEDWINDOW,
                        RECT const &rect = rectDefault, CWnd *parent = nullptr, UINT menuId = 0,
                        DWORD exStyle = 0, CCreateContext *context = nullptr);
    // Title from the string of the id (its part before the first line feed), the menu of the id.
    virtual BOOL LoadFrame(UINT resourceId, DWORD style = WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE,
                           CWnd *parent = nullptr, CCreateContext *context = nullptr);

    CView *GetActiveView() const { return m_pViewActive; }
    void SetActiveView(CView *view, BOOL notify = TRUE);
    virtual CDocument *GetActiveDocument();
    CWnd *CreateView(CCreateContext *context, UINT id = AFX_IDW_PANE_FIRST);
    virtual BOOL OnCreateClient(LPCREATESTRUCT create, CCreateContext *context);
    virtual void InitialUpdateFrame(CDocument *document, BOOL makeVisible);
    virtual void ActivateFrame(int cmdShow = -1);

    // Bars along the edges in creation order (top ones from the top down, bottom ones from the
    // bottom up), the view over the rest.
    virtual void RecalcLayout(BOOL notify = TRUE);
    CControlBar *GetControlBar(UINT id) const;
    void ShowControlBar(CControlBar *bar, BOOL show, BOOL delay);
    // Pane 0 of the status bar (the bar with id AFX_IDW_STATUS_BAR).
    void SetMessageText(LPCSTR text);
    void SetMessageText(UINT id);

    std::string const &GetTitle() const { return m_strTitle; }
    void SetTitle(LPCSTR title) { m_strTitle = title ? title : ""; }
    virtual void OnUpdateFrameTitle(BOOL addToTitle);

    // The menu bar: every entry's state comes from the update handlers when its menu opens (and
    // here); false for an id the menu does not hold.
    bool GetMenuItemState(UINT id, bool *enabled, bool *checked, std::string *text = nullptr);
    bool HasMenu() const;
    // The active view (and its document) first, then the frame.
    BOOL OnCmdMsg(UINT id, int code, CCmdUI *ui) override;

    BOOL m_bAutoMenuEnable;
    // True for a frame that deletes itself when its window goes (a template's).
    bool m_bAutoDelete;
    struct MenuImpl;

protected:
    int OnCreate(LPCREATESTRUCT create) override;
    void OnSize(UINT type, int cx, int cy) override;
    void OnDestroy() override;
    void PostNcDestroy() override;   // a frame deletes itself
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    CView *m_pViewActive;
    std::string m_strTitle;
    DWORD m_dwStyle;
    UINT m_nMenuId;
    std::unique_ptr<MenuImpl> m_menu;
};

// --- Document templates ---------------------------------------------------------------------------
class CDocTemplate : public CCmdTarget
{
    DECLARE_DYNAMIC(CDocTemplate)
public:
    enum DocStringIndex { windowTitle, docName, fileNewName, filterName, filterExt, regFileTypeId, regFileTypeName };

    // The document strings come from the string of resourceId in the template's module: the
    // current resource module, else the module that holds the document class.
    CDocTemplate(UINT resourceId, const CRuntimeClass *docClass, const CRuntimeClass *frameClass,
                 const CRuntimeClass *viewClass);
    ~CDocTemplate() override;

    virtual BOOL GetDocString(std::string &text, DocStringIndex index) const;
    virtual CDocument *CreateNewDocument();
    // A frame of the frame class whose view is of the view class, over the document.
    virtual CFrameWnd *CreateNewFrame(CDocument *document, CFrameWnd *other);
    virtual void InitialUpdateFrame(CFrameWnd *frame, CDocument *document, BOOL makeVisible = TRUE);
    virtual CDocument *OpenDocumentFile(LPCSTR path, BOOL makeVisible = TRUE);
    virtual CDocument *OpenDocumentFile(LPCSTR path, BOOL addToMRU, BOOL makeVisible) = 0;
    virtual void AddDocument(CDocument *document);
    virtual void RemoveDocument(CDocument *document);
    virtual POSITION GetFirstDocPosition() const = 0;
    virtual CDocument *GetNextDoc(POSITION &position) const = 0;
    virtual void SetDefaultTitle(CDocument *document) = 0;
    virtual void CloseAllDocuments(BOOL endSession);

    UINT m_nIDResource;
    const CRuntimeClass *m_pDocClass;
    const CRuntimeClass *m_pFrameClass;
    const CRuntimeClass *m_pViewClass;
    std::string m_strDocStrings;
    HINSTANCE m_hModule;   // its resources and its main window belong to this module
};

class CSingleDocTemplate : public CDocTemplate
{
    DECLARE_DYNAMIC(CSingleDocTemplate)
public:
    CSingleDocTemplate(UINT resourceId, const CRuntimeClass *docClass, const CRuntimeClass *frameClass,
                       const CRuntimeClass *viewClass);
    ~CSingleDocTemplate() override;

    // One document and one frame, made at the first open and reused by every later one: the new
    // name opens in the same document (path null: a new document), then the frame's views hear
    // OnInitialUpdate. The first frame becomes its module's main window when it has none.
    using CDocTemplate::OpenDocumentFile;
    CDocument *OpenDocumentFile(LPCSTR path, BOOL addToMRU, BOOL makeVisible) override;
    void AddDocument(CDocument *document) override;
    void RemoveDocument(CDocument *document) override;
    POSITION GetFirstDocPosition() const override;
    CDocument *GetNextDoc(POSITION &position) const override;
    void SetDefaultTitle(CDocument *document) override;

    CDocument *m_pOnlyDoc;
};
