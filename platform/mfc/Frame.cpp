// Resources by module, command updates, documents, views, frames (with their Qt menu bar) and the
// single-document template.
#include "platform/mfc/AfxBars.h"
#include "platform/mfc/AfxFrame.h"

#include <QtGui/QAction>
#include <QtGui/QKeySequence>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>

// Keeps application resources by module and id, and runs the document/view side of an application
// on top of Qt widgets. A template creates a document, then a frame whose creation builds the menu
// and the view; the view joins the document through the create context. Commands go from the frame
// to its active view, on to that view's document, and back to the frame's own handlers. Documents
// and views point at each other, so teardown must clear both sides, and several objects delete
// themselves with their window or last view.
QWidget *AfxWidgetOf(CWnd const *wnd);

// --- Resources -----------------------------------------------------------------------------------
namespace {

// One kind of resource: by module and id, modules asked in the order they registered.
template <class T>
class ResourceTable
{
public:
    // A second Put for the same module and id replaces the value but keeps the module's place in
    // the search order.
    void Put(HINSTANCE module, UINT id, T const &value)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (std::find(m_modules.begin(), m_modules.end(), module) == m_modules.end())
            m_modules.push_back(module);
        m_values[{module, id}] = value;
    }
    // A non-null module is searched alone, with no fallback. With a null module, current is tried
    // first, then the modules in registration order. If A and then B registered id 5, a null
    // module gives B's value when current is B, and A's when current is null. On a miss *value
    // stays as it was, and a null value turns the call into a test for existence.
    bool Get(HINSTANCE module, UINT id, T *value, HINSTANCE current) const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto find = [&](HINSTANCE m) {
            auto it = m_values.find({m, id});
            if (it == m_values.end())
                return false;
            if (value)
                *value = it->second;
            return true;
        };
        if (module)
            return find(module);
        if (current && find(current))
            return true;
        for (HINSTANCE m : m_modules)
            if (find(m))
                return true;
        return false;
    }

private:
    mutable std::mutex m_lock;
    // Kept beside the map because the map orders its keys by handle value, which says nothing
    // about who registered first.
    std::vector<HINSTANCE> m_modules;
    std::map<std::pair<HINSTANCE, UINT>, T> m_values;
};

ResourceTable<std::string> &Strings()
{
    // A function-local static is built on first use, so static initialisers in other source files
    // can register resources before this file's own globals are set up. The other tables follow
    // the same pattern.
    static ResourceTable<std::string> t;
    return t;
}
ResourceTable<std::shared_ptr<AfxBitmap const>> &Bitmaps()
{
    static ResourceTable<std::shared_ptr<AfxBitmap const>> t;
    return t;
}
ResourceTable<AfxToolBarResource> &ToolBars()
{
    static ResourceTable<AfxToolBarResource> t;
    return t;
}
ResourceTable<std::vector<AfxMenuItem>> &Menus()
{
    static ResourceTable<std::vector<AfxMenuItem>> t;
    return t;
}

// Held per thread: setting it on one thread leaves the others alone, and a new thread starts with
// null, which sends lookups straight to the registration order.
thread_local HINSTANCE t_resourceModule = nullptr;

// Returns at least one element, so callers may take [0] without a check: empty text gives one
// empty string. A trailing line feed adds an empty last part, so "a\nb\n" gives "a", "b" and "".
std::vector<std::string> SplitLines(std::string const &text)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t lf = text.find('\n', start);
        parts.push_back(text.substr(start, lf == std::string::npos ? std::string::npos : lf - start));
        if (lf == std::string::npos)
            return parts;
        start = lf + 1;
    }
}

}  // namespace

// The handle set here is the "current" module that lookups with a null module try first.
HINSTANCE AfxGetResourceHandle() { return t_resourceModule; }
void AfxSetResourceHandle(HINSTANCE module) { t_resourceModule = module; }

void AfxRegisterString(HINSTANCE module, UINT id, std::string const &text) { Strings().Put(module, id, text); }
bool AfxLoadString(HINSTANCE module, UINT id, std::string *text)
{
    return Strings().Get(module, id, text, t_resourceModule);
}
std::string AfxLoadString(UINT id)
{
    std::string text;
    // The result of the lookup is dropped because a miss leaves text empty, so callers of this
    // overload can't tell a missing string from an empty one.
    AfxLoadString(nullptr, id, &text);
    return text;
}

void AfxRegisterBitmap(HINSTANCE module, UINT id, std::shared_ptr<AfxBitmap const> bitmap)
{
    Bitmaps().Put(module, id, std::move(bitmap));
}
std::shared_ptr<AfxBitmap const> AfxFindBitmap(HINSTANCE module, UINT id)
{
    // Stays null when the lookup fails, which is how the caller learns that there is no such
    // bitmap.
    std::shared_ptr<AfxBitmap const> b;
    Bitmaps().Get(module, id, &b, t_resourceModule);
    return b;
}
void AfxRegisterToolBar(HINSTANCE module, UINT id, AfxToolBarResource const &bar) { ToolBars().Put(module, id, bar); }
bool AfxFindToolBar(HINSTANCE module, UINT id, AfxToolBarResource *bar)
{
    return ToolBars().Get(module, id, bar, t_resourceModule);
}
void AfxRegisterMenu(HINSTANCE module, UINT id, std::vector<AfxMenuItem> const &menu) { Menus().Put(module, id, menu); }
bool AfxFindMenu(HINSTANCE module, UINT id, std::vector<AfxMenuItem> *menu)
{
    return Menus().Get(module, id, menu, t_resourceModule);
}

// --- Command updates -------------------------------------------------------------------------------
void CCmdUI::Enable(BOOL) { m_bEnableChanged = true; }
void CCmdUI::SetCheck(int) {}
void CCmdUI::SetText(LPCSTR) {}

// Asks the target for an update handler first. If none settles the command, the entry is enabled
// or disabled by whether a command handler exists at all, which CN_QUERY asks without a CCmdUI.
// Returns TRUE only when an update handler answered and did not ask for routing to continue.
BOOL CCmdUI::DoUpdate(CCmdTarget *target, BOOL disableIfNoHandler)
{
    m_bEnableChanged = false;
    m_bContinueRouting = false;
    if (!target)
        return FALSE;
    if (target->OnCmdMsg(m_nID, CN_UPDATE_COMMAND_UI, this) && !m_bContinueRouting)
        return TRUE;
    // A handler that called Enable and then let routing continue keeps its choice, because
    // m_bEnableChanged is set by then.
    if (disableIfNoHandler && !m_bEnableChanged)
        Enable(target->OnCmdMsg(m_nID, CN_QUERY, nullptr));
    return FALSE;
}

// --- Documents -----------------------------------------------------------------------------------------
namespace {
// Guards the handler returned by RecentHandler, which is read and replaced from separate calls.
std::mutex g_recentLock;
std::function<void(std::string const &)> &RecentHandler()
{
    static std::function<void(std::string const &)> handler;
    return handler;
}
}  // namespace

void AfxSetRecentFileHandler(std::function<void(std::string const &)> handler)
{
    std::lock_guard<std::mutex> lock(g_recentLock);
    RecentHandler() = std::move(handler);
}

IMPLEMENT_DYNAMIC(CDocument, CCmdTarget)

CDocument::CDocument() : m_pDocTemplate(nullptr), m_bModified(false), m_bAutoDelete(true), m_bEmbedded(false) {}

// Views may outlive the document, so their back pointers are cleared directly. Going through
// RemoveView here would reach OnChangedViewList and could start a close on an object already being
// destroyed.
CDocument::~CDocument()
{
    for (CView *v : m_views)
        v->m_pDocument = nullptr;
    if (m_pDocTemplate)
        m_pDocTemplate->RemoveDocument(this);
}

// Null counts as an empty title. The frame is refreshed once per view, so a frame holding two
// views is refreshed twice, with the same result.
void CDocument::SetTitle(LPCSTR title)
{
    m_strTitle = title ? title : "";
    for (CView *v : m_views)
        if (CFrameWnd *f = v->GetParentFrame())
            f->OnUpdateFrameTitle(TRUE);
}

// Stores an absolute, normalised path and takes the title from its last part. With /work as the
// current directory, "a/../b.txt" becomes "/work/b.txt" and the title "b.txt". If the path can't
// be made absolute, the text is kept as given.
void CDocument::SetPathName(LPCSTR path, BOOL addToMRU)
{
    std::error_code ec;
    std::filesystem::path full = std::filesystem::absolute(path ? path : "", ec);
    m_strPathName = ec ? std::string(path ? path : "") : full.lexically_normal().string();
    SetTitle(std::filesystem::path(m_strPathName).filename().string().c_str());
    if (addToMRU) {
        // The handler is copied under the lock and called after it is released, so it may itself
        // call AfxSetRecentFileHandler without deadlocking on g_recentLock.
        std::function<void(std::string const &)> handler;
        {
            std::lock_guard<std::mutex> lock(g_recentLock);
            handler = RecentHandler();
        }
        if (handler)
            handler(m_strPathName);
    }
}

// Sets both directions of the link. Adding a view twice changes nothing, which keeps the list free
// of duplicates and lets RemoveView erase a single entry.
void CDocument::AddView(CView *view)
{
    if (std::find(m_views.begin(), m_views.end(), view) != m_views.end())
        return;
    m_views.push_back(view);
    view->m_pDocument = this;
}

// May delete this document: removing the last view of an auto-delete document ends in
// OnCloseDocument. Callers must not touch the document afterwards unless they know that
// m_bAutoDelete is false.
void CDocument::RemoveView(CView *view)
{
    auto it = std::find(m_views.begin(), m_views.end(), view);
    if (it == m_views.end())
        return;
    m_views.erase(it);
    // Cleared before OnChangedViewList, because the document may be gone when that call returns.
    view->m_pDocument = nullptr;
    OnChangedViewList();
}

// A position is a 1-based index stored in a pointer, so that null can mean the end.
POSITION CDocument::GetFirstViewPosition() const
{
    return m_views.empty() ? nullptr : reinterpret_cast<POSITION>(std::uintptr_t(1));
}

// Returns the view at position and moves on. With two views, position 1 gives the first and
// becomes 2, and 2 gives the second and becomes null. As positions are indexes, removing a view
// during the walk shifts the ones behind it.
CView *CDocument::GetNextView(POSITION &position) const
{
    std::size_t i = reinterpret_cast<std::uintptr_t>(position);
    if (i == 0 || i > m_views.size()) {
        position = nullptr;
        return nullptr;
    }
    CView *v = m_views[i - 1];
    position = i < m_views.size() ? reinterpret_cast<POSITION>(std::uintptr_t(i + 1)) : nullptr;
    return v;
}

void CDocument::UpdateAllViews(CView *sender, LPARAM hint, CCmdTarget *hintObject)
{
    // Works on a copy, since an OnUpdate that adds or removes views would invalidate iterators
    // into m_views.
    std::vector<CView *> views = m_views;
    for (CView *v : views)
        if (v != sender)
            v->OnUpdate(sender, hint, hintObject);
}

// Forgets the path as well as the contents, so the document no longer refers to a file. The title
// is left alone; the template sets it before calling this.
BOOL CDocument::OnNewDocument()
{
    DeleteContents();
    m_strPathName.clear();
    SetModifiedFlag(FALSE);
    return TRUE;
}

// The base reads no file: it empties the document and marks it unmodified. The path is stored
// later by the template, once this has succeeded.
BOOL CDocument::OnOpenDocument(LPCSTR)
{
    DeleteContents();
    SetModifiedFlag(FALSE);
    return TRUE;
}

BOOL CDocument::OnSaveDocument(LPCSTR)
{
    SetModifiedFlag(FALSE);
    return TRUE;
}

void CDocument::Serialize(CArchive &) {}

// Runs after a view has been removed. An auto-delete document without views closes itself;
// OnCloseDocument switches the flag off meanwhile to keep this from starting a second close.
void CDocument::OnChangedViewList()
{
    if (m_views.empty() && m_bAutoDelete)
        OnCloseDocument();
}

// Destroys the frames that show the document, empties it, and deletes it if it is auto-delete.
// Callers must treat the document as gone after this.
void CDocument::OnCloseDocument()
{
    bool autoDelete = m_bAutoDelete;
    m_bAutoDelete = false;   // no second close while the frames go
    // Gathered before any window is destroyed, because views leave m_views as their windows go. A
    // frame holding several views is listed once and so destroyed once.
    std::vector<CFrameWnd *> frames;
    for (CView *v : m_views)
        if (CFrameWnd *f = v->GetParentFrame())
            if (std::find(frames.begin(), frames.end(), f) == frames.end())
                frames.push_back(f);
    for (CFrameWnd *f : frames)
        f->DestroyWindow();
    DeleteContents();
    // The saved value is put back before it is tested, so a document that was not auto-delete
    // survives, empty and ready for reuse.
    m_bAutoDelete = autoDelete;
    if (m_bAutoDelete)
        delete this;
}

// --- Views -------------------------------------------------------------------------------------------
IMPLEMENT_DYNAMIC(CView, CWnd)

CView::CView() : m_pDocument(nullptr) {}

// Covers a view that is deleted without its window having gone through PostNcDestroy. After
// PostNcDestroy the pointer is already null and nothing happens here.
CView::~CView()
{
    if (m_pDocument)
        m_pDocument->RemoveView(this);
}

// Climbs the parent chain, so a view nested inside other windows finds its nearest frame. Returns
// null if there is none.
CFrameWnd *CView::GetParentFrame() const
{
    for (CWnd *w = GetParent(); w; w = w->GetParent())
        if (w->IsKindOf(RUNTIME_CLASS(CFrameWnd)))
            return static_cast<CFrameWnd *>(w);
    return nullptr;
}

void CView::OnInitialUpdate() { OnUpdate(nullptr, 0, nullptr); }
void CView::OnUpdate(CView *, LPARAM, CCmdTarget *) { Invalidate(); }
void CView::OnDraw(CDC *) {}
void CView::OnActivateView(BOOL activate, CView *activated, CView *)
{
    if (activate && activated == this)
        SetFocus();
}

// The view's own handlers come before the document's, so a view can override a command that the
// document also handles.
BOOL CView::OnCmdMsg(UINT id, int code, CCmdUI *ui)
{
    if (CWnd::OnCmdMsg(id, code, ui))
        return TRUE;
    return m_pDocument ? m_pDocument->OnCmdMsg(id, code, ui) : FALSE;
}

LRESULT CView::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // A click gives the view the keyboard, as mouse activation does.
    if (message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN || message == WM_MBUTTONDOWN)
        SetFocus();
    return CWnd::WindowProc(message, wParam, lParam);
}

// Joins the document named in the create context, so the link exists before the frame's creation
// finishes. A view created without a context starts with no document.
int CView::OnCreate(LPCREATESTRUCT create)
{
    if (CWnd::OnCreate(create) == -1)
        return -1;
    auto *context = static_cast<CCreateContext *>(create->lpCreateParams);
    if (context && context->m_pCurrentDoc)
        context->m_pCurrentDoc->AddView(this);
    return 0;
}

// Clears the frame's active view while the parent chain can still be walked, so the frame keeps no
// pointer to a view about to be deleted. No notification is sent, as this view is going away.
void CView::OnDestroy()
{
    if (CFrameWnd *f = GetParentFrame())
        if (f->GetActiveView() == this)
            f->SetActiveView(nullptr, FALSE);
    CWnd::OnDestroy();
}

void CView::OnPaint()
{
    CDC dc;
    OnDraw(&dc);
}

void CView::PostNcDestroy()
{
    // The document may go with its last view.
    if (m_pDocument)
        m_pDocument->RemoveView(this);
    // The view must come from new. RemoveView has already cleared m_pDocument, so the destructor
    // does not reach for a document that may just have been deleted.
    delete this;
}

// --- Frames ------------------------------------------------------------------------------------------
namespace {

// An update of one menu entry.
class MenuCmdUI : public CCmdUI
{
public:
    explicit MenuCmdUI(QAction *action) : m_action(action) {}
    void Enable(BOOL on) override
    {
        CCmdUI::Enable(on);
        m_action->setEnabled(on != FALSE);
    }
    void SetCheck(int check) override
    {
        // Qt ignores setChecked on an action that is not checkable. The entry stays checkable from
        // here on, even when check is 0.
        m_action->setCheckable(true);
        m_action->setChecked(check != 0);
    }
    void SetText(LPCSTR text) override { m_action->setText(QString::fromUtf8(text ? text : "")); }

private:
    QAction *m_action;
};

}  // namespace

// The frame's Qt menu bar and its command entries. The slots hold pointers to this object and to
// the frame, so both must live as long as the menus can send signals.
struct CFrameWnd::MenuImpl
{
    // Has the frame's widget as its Qt parent, which deletes it; dropping this struct does not.
    QMenuBar *bar = nullptr;
    // A flat list over all popups and submenus. The same id may occur more than once.
    std::vector<std::pair<UINT, QAction *>> actions;

    // Top-level items are treated as popups: their text and children are used, their id is not.
    void Build(CFrameWnd *frame, QWidget *parent, std::vector<AfxMenuItem> const &items)
    {
        bar = new QMenuBar(parent);
        for (auto const &popup : items)
            Add(frame, bar->addMenu(QString::fromUtf8(popup.text.c_str())), popup.items);
        // Qt does not show a child widget on its own when it is added to a parent that is already
        // visible.
        bar->show();
    }
    // Fills one popup and calls itself for submenus. An item with children is a submenu whatever
    // its id; without children, id 0 makes a separator and another id makes a command.
    void Add(CFrameWnd *frame, QMenu *menu, std::vector<AfxMenuItem> const &items)
    {
        // Entries are brought up to date just before the popup appears. Submenus connect their own
        // signal in their own Add call.
        QObject::connect(menu, &QMenu::aboutToShow, menu, [this, frame, menu] { Update(frame, menu); });
        for (auto const &item : items) {
            if (!item.items.empty()) {
                Add(frame, menu->addMenu(QString::fromUtf8(item.text.c_str())), item.items);
            } else if (item.id == 0) {
                menu->addSeparator();
            } else {
                QAction *a = menu->addAction(QString::fromUtf8(item.text.c_str()));
                if (!item.shortcut.empty()) {
                    a->setShortcut(QKeySequence(QString::fromUtf8(item.shortcut.c_str())));
                    a->setShortcutContext(Qt::WindowShortcut);
                }
                UINT id = item.id;
                // The choice is sent to the frame as WM_COMMAND, so menu entries and shortcuts
                // enter the same routing as other commands. The id is copied because item does not
                // outlive the build.
                QObject::connect(a, &QAction::triggered, a, [frame, id] {
                    frame->SendMessage(WM_COMMAND, MAKEWPARAM(id, 0), 0);
                });
                actions.emplace_back(id, a);
            }
        }
    }
    void UpdateAction(CFrameWnd *frame, UINT id, QAction *a)
    {
        MenuCmdUI ui(a);
        ui.m_nID = id;
        // With m_bAutoMenuEnable set to FALSE, entries without a handler are left as they are
        // instead of being greyed.
        ui.DoUpdate(frame, frame->m_bAutoMenuEnable);
    }
    void Update(CFrameWnd *frame, QMenu *menu)
    {
        // Picks out the entries that sit directly in this popup; those of a submenu wait until it
        // opens.
        for (auto const &entry : actions)
            if (menu->actions().contains(entry.second))
                UpdateAction(frame, entry.first, entry.second);
    }
};

IMPLEMENT_DYNCREATE(CFrameWnd, CWnd)

const RECT CFrameWnd::rectDefault = {int(0x80000000), int(0x80000000), 0, 0};

CFrameWnd::CFrameWnd()
    : m_bAutoMenuEnable(TRUE), m_bAutoDelete(false), m_pViewActive(nullptr), m_dwStyle(0), m_nMenuId(0)
{
}

CFrameWnd::~CFrameWnd() = default;

// The title, style and menu id are stored before CWnd::Create, since OnCreate reads the menu id
// while the window is being made. The window itself gets 0 as its id.
BOOL CFrameWnd::Create(LPCSTR, LPCSTR title, DWORD style, RECT const &rect, CWnd *parent, UINT menuId, DWORD,
                       CCreateContext *context)
{
    m_strTitle = title ? title : "";
    m_dwStyle = style;
    m_nMenuId = menuId;
    RECT r = rect;
    // Comparing left alone is enough to recognise rectDefault; the other three values are then
    // ignored.
    if (r.left == rectDefault.left) {
        // The framework's default rectangle: the parent's client area for a child, else a size
        // the window manager places.
        if (parent && (style & WS_CHILD))
            parent->GetClientRect(&r);
        else
            r = RECT{0, 0, 800, 600};
    }
    return CWnd::Create(nullptr, m_strTitle.c_str(), style, r, parent, 0, context);
}

// One id serves two lookups: the first line of the string is the title, and Create passes the id
// on as the menu id. A missing string gives an empty title, not a failure.
BOOL CFrameWnd::LoadFrame(UINT resourceId, DWORD style, CWnd *parent, CCreateContext *context)
{
    std::string text;
    AfxLoadString(nullptr, resourceId, &text);
    std::string title = SplitLines(text)[0];
    return Create(nullptr, title.c_str(), style, rectDefault, parent, resourceId, 0, context);
}

// The menu is built before the client and the layout, because RecalcLayout takes the bar's height
// off the top. Returning -1 makes the creation fail.
int CFrameWnd::OnCreate(LPCREATESTRUCT create)
{
    if (CWnd::OnCreate(create) == -1)
        return -1;
    std::vector<AfxMenuItem> items;
    // A missing or empty menu leaves m_menu null, which the other methods read as "no menu".
    if (m_nMenuId && AfxFindMenu(nullptr, m_nMenuId, &items) && !items.empty()) {
        m_menu.reset(new MenuImpl);
        m_menu->Build(this, AfxWidgetOf(this), items);
    }
    auto *context = static_cast<CCreateContext *>(create->lpCreateParams);
    if (!OnCreateClient(create, context))
        return -1;
    RecalcLayout();
    return 0;
}

// A context without a view class is no error: the frame simply has no view.
BOOL CFrameWnd::OnCreateClient(LPCREATESTRUCT, CCreateContext *context)
{
    if (context && context->m_pNewViewClass)
        return CreateView(context, AFX_IDW_PANE_FIRST) != nullptr;
    return TRUE;
}

// Creates the view under the given id. InitialUpdateFrame and RecalcLayout later find the main
// pane by AFX_IDW_PANE_FIRST, so a main view must use that id.
CWnd *CFrameWnd::CreateView(CCreateContext *context, UINT id)
{
    if (!context || !context->m_pNewViewClass)
        return nullptr;
    CCmdTarget *object = context->m_pNewViewClass->CreateObject();
    auto *view = dynamic_cast<CWnd *>(object);
    if (!view) {
        delete object;
        return nullptr;
    }
    RECT r;
    GetClientRect(&r);
    // A view that fails its creation deletes itself with its window (PostNcDestroy).
    bool deletesItself = dynamic_cast<CView *>(view) != nullptr;
    // The view's type was tested beforehand, because after a failed Create the object may already
    // be freed and could no longer be cast.
    if (!view->Create(nullptr, "", WS_CHILD | WS_VISIBLE, r, this, id, context)) {
        if (!deletesItself)
            delete view;
        return nullptr;
    }
    return view;
}

// The new view is stored before either call, so GetActiveView already gives the new one inside
// OnActivateView. The old view is told first. Setting the same view again does nothing.
void CFrameWnd::SetActiveView(CView *view, BOOL notify)
{
    CView *old = m_pViewActive;
    if (old == view)
        return;
    m_pViewActive = view;
    if (notify && old)
        old->OnActivateView(FALSE, view, old);
    if (notify && view)
        view->OnActivateView(TRUE, view, old);
}

CDocument *CFrameWnd::GetActiveDocument() { return m_pViewActive ? m_pViewActive->GetDocument() : nullptr; }

// The last step of opening: picks an active view, gives the views their first update, shows the
// frame, then sets the title, which depends on the active view's document.
void CFrameWnd::InitialUpdateFrame(CDocument *document, BOOL makeVisible)
{
    if (!m_pViewActive)
        if (CWnd *pane = GetDescendantWindow(AFX_IDW_PANE_FIRST, FALSE))
            if (pane->IsKindOf(RUNTIME_CLASS(CView)))
                SetActiveView(static_cast<CView *>(pane), FALSE);
    for (CWnd *child : GetChildWindows())
        if (child->IsKindOf(RUNTIME_CLASS(CView)))
            static_cast<CView *>(child)->OnInitialUpdate();
    (void)document;
    if (makeVisible) {
        ActivateFrame();
        // Called directly, because SetActiveView would return early for a view that is already
        // active and the view would not take the focus.
        if (m_pViewActive)
            m_pViewActive->OnActivateView(TRUE, m_pViewActive, m_pViewActive);
    }
    OnUpdateFrameTitle(TRUE);
}

void CFrameWnd::ActivateFrame(int cmdShow)
{
    ShowWindow(cmdShow == -1 ? int(SW_SHOW) : cmdShow);
}

// Stacks the menu and top bars downwards, the bottom bars upwards, and gives the rest to the main
// pane. In a frame 600 high with a menu of 20, a tool bar of 30 and a status bar of 18, the tool
// bar sits at 20, the status bar at 582, and the pane covers 50 to 582. Hidden bars take no room.
void CFrameWnd::RecalcLayout(BOOL)
{
    QWidget *w = AfxWidgetOf(this);
    if (!w)
        return;
    int width = w->width(), top = 0, bottom = w->height();
    if (m_menu && m_menu->bar) {
        int h = m_menu->bar->sizeHint().height();
        m_menu->bar->setGeometry(0, 0, width, h);
        top = h;
    }
    std::vector<CControlBar *> bottoms;
    for (CWnd *child : GetChildWindows()) {
        auto *bar = dynamic_cast<CControlBar *>(child);
        if (!bar || !bar->IsVisible())
            continue;
        if (bar->GetBarStyle() & CBRS_ALIGN_BOTTOM) {
            bottoms.push_back(bar);
            continue;
        }
        SIZE s = bar->CalcFixedLayout(TRUE, TRUE);
        bar->MoveWindow(0, top, width, int(s.cy));
        top += int(s.cy);
    }
    // Placed after the top bars. The first in child order lies lowest, with later ones above it.
    for (CControlBar *bar : bottoms) {
        SIZE s = bar->CalcFixedLayout(TRUE, TRUE);
        bottom -= int(s.cy);
        bar->MoveWindow(0, bottom, width, int(s.cy));
    }
    if (CWnd *pane = GetDescendantWindow(AFX_IDW_PANE_FIRST, FALSE))
        pane->MoveWindow(0, top, width, std::max(0, bottom - top));
}

// A child that has the id but is not a control bar is passed over, and the search goes on.
CControlBar *CFrameWnd::GetControlBar(UINT id) const
{
    for (CWnd *child : GetChildWindows())
        if (child->GetDlgCtrlID() == id)
            if (auto *bar = dynamic_cast<CControlBar *>(child))
                return bar;
    return nullptr;
}

// With delay set, the bar changes visibility but the layout stays as it is until something else
// calls RecalcLayout.
void CFrameWnd::ShowControlBar(CControlBar *bar, BOOL show, BOOL delay)
{
    if (!bar)
        return;
    bar->ShowWindow(show ? int(SW_SHOW) : int(SW_HIDE));
    if (!delay)
        RecalcLayout();
}

void CFrameWnd::SetMessageText(LPCSTR text)
{
    if (auto *bar = dynamic_cast<CStatusBar *>(GetControlBar(AFX_IDW_STATUS_BAR)))
        bar->SetPaneText(0, text ? text : "");
}

// Shows just the first line of the string. An unknown id gives empty text, which clears the pane.
void CFrameWnd::SetMessageText(UINT id)
{
    std::string text;
    AfxLoadString(nullptr, id, &text);
    SetMessageText(SplitLines(text)[0].c_str());
}

// With FWS_ADDTOTITLE and a titled document the caption reads "b.txt - App" for document "b.txt"
// and frame title "App", or just "b.txt" if the frame title is empty. Child frames keep their
// caption untouched.
void CFrameWnd::OnUpdateFrameTitle(BOOL addToTitle)
{
    if (m_dwStyle & WS_CHILD)
        return;
    CDocument *doc = GetActiveDocument();
    std::string title = m_strTitle;
    if (addToTitle && (m_dwStyle & FWS_ADDTOTITLE) && doc && !doc->GetTitle().empty())
        title = doc->GetTitle() + (m_strTitle.empty() ? "" : " - " + m_strTitle);
    SetWindowText(title.c_str());
}

bool CFrameWnd::HasMenu() const { return m_menu && m_menu->bar; }

// Runs the command update first, so the answer reflects the present state even if the menu was
// never opened. Takes the first entry with the id. Null outputs are skipped, and on false none of
// them is written.
bool CFrameWnd::GetMenuItemState(UINT id, bool *enabled, bool *checked, std::string *text)
{
    if (!m_menu)
        return false;
    for (auto const &entry : m_menu->actions)
        if (entry.first == id) {
            m_menu->UpdateAction(this, id, entry.second);
            if (enabled)
                *enabled = entry.second->isEnabled();
            if (checked)
                *checked = entry.second->isCheckable() && entry.second->isChecked();
            if (text)
                *text = entry.second->text().toStdString();
            return true;
        }
    return false;
}

// The active view, and through it the document, is asked before the frame's own handlers.
BOOL CFrameWnd::OnCmdMsg(UINT id, int code, CCmdUI *ui)
{
    if (m_pViewActive && m_pViewActive->OnCmdMsg(id, code, ui))
        return TRUE;
    return CWnd::OnCmdMsg(id, code, ui);
}

void CFrameWnd::OnSize(UINT type, int cx, int cy)
{
    CWnd::OnSize(type, cx, cy);
    RecalcLayout();
}

void CFrameWnd::OnDestroy()
{
    // Dropped before the base handler runs, so that no command is routed to a view while the
    // window is being torn down.
    m_pViewActive = nullptr;
    CWnd::OnDestroy();
}

// Deletes the frame only if m_bAutoDelete is set; it starts false, so a frame made by hand belongs
// to its creator.
void CFrameWnd::PostNcDestroy()
{
    m_menu.reset();
    if (m_bAutoDelete)
        delete this;
}

LRESULT CFrameWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_IDLEUPDATECMDUI)
        return 0;   // the bars answer it themselves
    return CWnd::WindowProc(message, wParam, lParam);
}

// --- Templates ---------------------------------------------------------------------------------------
IMPLEMENT_DYNAMIC(CDocTemplate, CCmdTarget)

CDocTemplate::CDocTemplate(UINT resourceId, const CRuntimeClass *docClass, const CRuntimeClass *frameClass,
                           const CRuntimeClass *viewClass)
    : m_nIDResource(resourceId), m_pDocClass(docClass), m_pFrameClass(frameClass), m_pViewClass(viewClass),
      m_hModule(AfxGetResourceHandle())
{
    // Without a resource handle set, the module is found from the address of the document class's
    // create function, so the template uses the resources of the code that defines the document.
    if (!m_hModule && docClass && docClass->m_pfnCreateObject)
        m_hModule = AfxModuleOf(reinterpret_cast<const void *>(docClass->m_pfnCreateObject));
    // Tries the template's module first, then the general search. If both fail the strings stay
    // empty and GetDocString returns FALSE.
    AfxLoadString(m_hModule, resourceId, &m_strDocStrings) || AfxLoadString(nullptr, resourceId, &m_strDocStrings);
}

CDocTemplate::~CDocTemplate() = default;

// The index is the number of the line in the resource string: for "App\nNote", index 1 gives
// "Note". A line that is empty or beyond the end gives FALSE and an empty text.
BOOL CDocTemplate::GetDocString(std::string &text, DocStringIndex index) const
{
    std::vector<std::string> parts = SplitLines(m_strDocStrings);
    text = std::size_t(index) < parts.size() ? parts[std::size_t(index)] : std::string();
    return !text.empty();
}

CDocument *CDocTemplate::CreateNewDocument()
{
    if (!m_pDocClass)
        return nullptr;
    CCmdTarget *object = m_pDocClass->CreateObject();
    // The runtime class may name something that is not a document; the object is then deleted and
    // null returned.
    auto *doc = dynamic_cast<CDocument *>(object);
    if (!doc) {
        delete object;
        return nullptr;
    }
    AddDocument(doc);
    return doc;
}

CFrameWnd *CDocTemplate::CreateNewFrame(CDocument *document, CFrameWnd *other)
{
    if (!m_pFrameClass)
        return nullptr;
    // Lives on the stack, so windows may use it during creation but must not keep a pointer to it.
    CCreateContext context;
    context.m_pCurrentFrame = other;
    context.m_pCurrentDoc = document;
    context.m_pNewViewClass = m_pViewClass;
    context.m_pNewDocTemplate = this;
    CCmdTarget *object = m_pFrameClass->CreateObject();
    auto *frame = dynamic_cast<CFrameWnd *>(object);
    if (!frame) {
        delete object;
        return nullptr;
    }
    // Stays in place until return, so it spans the title and menu lookups in LoadFrame, which pass
    // a null module.
    AfxResourceScope scope(m_hModule);
    if (!frame->LoadFrame(m_nIDResource, WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE, nullptr, &context)) {
        // The frame still has m_bAutoDelete false at this point, so PostNcDestroy has not deleted
        // it and this is the one delete.
        delete frame;
        return nullptr;
    }
    return frame;
}

void CDocTemplate::InitialUpdateFrame(CFrameWnd *frame, CDocument *document, BOOL makeVisible)
{
    frame->InitialUpdateFrame(document, makeVisible);
}

CDocument *CDocTemplate::OpenDocumentFile(LPCSTR path, BOOL makeVisible)
{
    return OpenDocumentFile(path, TRUE, makeVisible);
}

void CDocTemplate::AddDocument(CDocument *document) { document->m_pDocTemplate = this; }

// Called from the document's destructor, among others. A document that has moved to another
// template keeps its link.
void CDocTemplate::RemoveDocument(CDocument *document)
{
    if (document->m_pDocTemplate == this)
        document->m_pDocTemplate = nullptr;
}

void CDocTemplate::CloseAllDocuments(BOOL)
{
    POSITION p = GetFirstDocPosition();
    // Collected first, because closing a document may delete it and change the template's list
    // during the walk.
    std::vector<CDocument *> docs;
    while (p)
        docs.push_back(GetNextDoc(p));
    for (CDocument *d : docs)
        d->OnCloseDocument();
}

IMPLEMENT_DYNAMIC(CSingleDocTemplate, CDocTemplate)

CSingleDocTemplate::CSingleDocTemplate(UINT resourceId, const CRuntimeClass *docClass,
                                       const CRuntimeClass *frameClass, const CRuntimeClass *viewClass)
    : CDocTemplate(resourceId, docClass, frameClass, viewClass), m_pOnlyDoc(nullptr)
{
}

CSingleDocTemplate::~CSingleDocTemplate()
{
    if (CDocument *doc = m_pOnlyDoc) {
        m_pOnlyDoc = nullptr;
        // Both links are cut first, so the document's destructor does not call RemoveDocument on a
        // template that is being destroyed.
        doc->m_pDocTemplate = nullptr;
        // Loops over a copy, as RemoveView erases from the list being walked.
        for (CView *v : std::vector<CView *>(doc->GetViews()))
            doc->RemoveView(v);
        if (doc->m_bAutoDelete)
            return;   // it went with its views
        delete doc;
    }
}

void CSingleDocTemplate::AddDocument(CDocument *document)
{
    CDocTemplate::AddDocument(document);
    m_pOnlyDoc = document;
}

void CSingleDocTemplate::RemoveDocument(CDocument *document)
{
    CDocTemplate::RemoveDocument(document);
    if (m_pOnlyDoc == document)
        m_pOnlyDoc = nullptr;
}

// The value just has to be non-null: there is at most one document, and GetNextDoc ends the walk
// after it.
POSITION CSingleDocTemplate::GetFirstDocPosition() const
{
    return m_pOnlyDoc ? reinterpret_cast<POSITION>(std::uintptr_t(1)) : nullptr;
}

CDocument *CSingleDocTemplate::GetNextDoc(POSITION &position) const
{
    CDocument *d = position ? m_pOnlyDoc : nullptr;
    position = nullptr;
    return d;
}

void CSingleDocTemplate::SetDefaultTitle(CDocument *document)
{
    std::string title;
    if (!GetDocString(title, docName))
        title = "Untitled";
    document->SetTitle(title.c_str());
}

// Reuses the one document and its frame if present, else creates both, then fills the document and
// updates the views. A null path means a new document. Returns null if saving is refused, creation
// fails or loading fails.
CDocument *CSingleDocTemplate::OpenDocumentFile(LPCSTR path, BOOL addToMRU, BOOL makeVisible)
{
    CDocument *doc = m_pOnlyDoc;
    bool created = false;
    CFrameWnd *frame = nullptr;
    if (doc) {
        if (!doc->SaveModified())
            return nullptr;
        if (!doc->GetViews().empty())
            frame = doc->GetViews().front()->GetParentFrame();
    } else {
        doc = CreateNewDocument();
        if (!doc)
            return nullptr;
        created = true;
    }
    if (!frame) {
        // A view that fails its creation must not take the document with it.
        bool autoDelete = doc->m_bAutoDelete;
        // With the flag off, a failing view that removes itself does not delete doc, which is
        // still needed for the cleanup below.
        doc->m_bAutoDelete = false;
        frame = CreateNewFrame(doc, nullptr);
        doc->m_bAutoDelete = autoDelete;
        if (!frame) {
            if (created) {
                RemoveDocument(doc);
                delete doc;
            }
            return nullptr;
        }
        // A template's frame deletes itself with its window.
        frame->m_bAutoDelete = true;
        // The first frame opened becomes the module's main window; one that is already set is
        // kept.
        if (!AfxGetModuleMainWnd(m_hModule))
            AfxSetModuleMainWnd(m_hModule, frame);
    }
    if (!path) {
        SetDefaultTitle(doc);
        if (!doc->OnNewDocument()) {
            // For a newly created document, destroying the frame also removes its view, and an
            // auto-delete document then deletes itself. A reused document and its frame stay open.
            if (created)
                frame->DestroyWindow();
            return nullptr;
        }
    } else {
        if (!doc->OnOpenDocument(path)) {
            if (created)
                frame->DestroyWindow();
            return nullptr;
        }
        // Done after a successful load, so a file that failed to open reaches neither the title
        // nor the recent-file handler.
        doc->SetPathName(path, addToMRU);
    }
    // Comes last, so that the views' first update sees the loaded contents.
    InitialUpdateFrame(frame, doc, makeVisible);
    return doc;
}
