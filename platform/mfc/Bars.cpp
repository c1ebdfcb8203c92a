// Tool bars, status bars, the track bar and tooltips over Qt widgets.
#include "platform/mfc/AfxBars.h"

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtGui/QFontMetrics>
#include <QtGui/QIcon>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStyle>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QWidget>

#include <algorithm>

// Puts the framework's tool bars, status bars, slider and tooltips on Qt widgets. The lasting
// state lives in the C++ objects, and the layout and paint methods carry it over to the widget
// that AfxWidgetOf finds, if there is one yet. User actions go the other way: a click or a slider
// move updates the stored state first and then sends WM_COMMAND or WM_HSCROLL to the parent. On
// WM_IDLEUPDATECMDUI a visible bar walks its items and lets command handlers enable, check or
// relabel them. Tooltips draw nothing here and only answer text lookups by position.
QWidget *AfxWidgetOf(CWnd const *wnd);

namespace {

// Command strings hold the status prompt before the line feed and the tooltip after it. Without a
// line feed the whole text is the prompt and the second part is empty.
std::pair<std::string, std::string> SplitAtLineFeed(std::string const &text)
{
    auto lf = text.find('\n');
    if (lf == std::string::npos)
        return {text, std::string()};
    return {text.substr(0, lf), text.substr(lf + 1)};
}

}  // namespace

// --- Control bars --------------------------------------------------------------------------------
IMPLEMENT_DYNAMIC(CControlBar, CWnd)

CControlBar::CControlBar() : m_dwStyle(0), m_hResource(nullptr) {}

BOOL CControlBar::IsVisible() const
{
    QWidget *w = AfxWidgetOf(this);
    // Asks isHidden rather than isVisible, so a bar in a frame that is not on screen still counts
    // as visible unless it was hidden itself.
    return w && !w->isHidden();
}

SIZE CControlBar::CalcFixedLayout(BOOL, BOOL) { return SIZE{0, 0}; }

CFrameWnd *CControlBar::GetParentFrame() const
{
    for (CWnd *w = GetParent(); w; w = w->GetParent())
        if (w->IsKindOf(RUNTIME_CLASS(CFrameWnd)))
            return static_cast<CFrameWnd *>(w);
    return nullptr;
}

LRESULT CControlBar::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_IDLEUPDATECMDUI) {
        // A hidden bar skips the update, so its items may be out of date until the first idle
        // message after it is shown. The message is used up here in either case.
        if (IsVisible())
            if (CFrameWnd *frame = GetParentFrame())
                OnUpdateCmdUI(frame, TRUE);
        return 0;
    }
    return CWnd::WindowProc(message, wParam, lParam);
}

// --- Tool bars -----------------------------------------------------------------------------------
namespace {

// Fly-by help: the button's prompt in the frame's message pane while the pointer is over it.
class FlyBy : public QObject
{
public:
    FlyBy(CToolBar *bar, std::string prompt) : m_bar(bar), m_prompt(std::move(prompt)) {}
    bool eventFilter(QObject *o, QEvent *e) override
    {
        // The frame and its status bar are looked up at each event, since either may come or go
        // after the button was made.
        CFrameWnd *frame = m_bar->GetParentFrame();
        auto *status = frame ? dynamic_cast<CStatusBar *>(frame->GetControlBar(AFX_IDW_STATUS_BAR)) : nullptr;
        if (status && e->type() == QEvent::Enter && !m_prompt.empty()) {
            // The text found on entry is put back on leaving, even if the pane was given another
            // text in between. m_active keeps a leave without an earlier entry from restoring
            // anything.
            m_saved = status->GetPaneText(0);
            m_active = true;
            status->SetPaneText(0, m_prompt.c_str());
        } else if (status && e->type() == QEvent::Leave && m_active) {
            m_active = false;
            status->SetPaneText(0, m_saved.c_str());
        }
        return QObject::eventFilter(o, e);
    }

private:
    CToolBar *m_bar;
    std::string m_prompt;
    std::string m_saved;
    bool m_active = false;
};

}  // namespace

// The bar's state, kept apart from the Qt buttons so that it can be set up before the window
// exists. Layout makes the buttons from it.
struct CToolBar::Impl
{
    struct Button
    {
        UINT id;
        UINT style;   // TBBS_ style bits other than the states
        int image;    // a separator's width
        // Turns null by itself when Qt destroys the button along with its parent widget.
        QPointer<QToolButton> button;
        bool checked = false;
    };
    std::vector<Button> buttons;
    SIZE buttonSize{23, 22};
    SIZE imageSize{16, 15};
    std::shared_ptr<AfxBitmap const> bitmap;
    DWORD ctrlStyle = TBSTYLE_FLAT;
};

IMPLEMENT_DYNAMIC(CToolBar, CControlBar)

CToolBar::CToolBar() : m_bar(new Impl) {}
// Destroys the window while the object is still a whole CToolBar; in a base class destructor m_bar
// would be gone and the overrides here no longer reached.
CToolBar::~CToolBar()
{
    if (GetSafeHwnd())
        DestroyWindow();
}

BOOL CToolBar::Create(CWnd *parent, DWORD style, UINT id)
{
    return CreateEx(parent, TBSTYLE_FLAT, style, RECT{0, 0, 0, 0}, id);
}

BOOL CToolBar::CreateEx(CWnd *parent, DWORD ctrlStyle, DWORD style, RECT const &, UINT id)
{
    m_bar->ctrlStyle = ctrlStyle;
    m_dwStyle = style & 0x00FFFFFFu & ~(WS_CHILD | WS_VISIBLE);
    // The handle is remembered because bitmaps and strings are looked up later, when another one
    // may be current.
    m_hResource = AfxGetResourceHandle();
    SIZE s = CalcFixedLayout(TRUE, TRUE);
    if (!CWnd::Create(nullptr, "", WS_CHILD | (style & WS_VISIBLE), RECT{0, 0, 100, s.cy}, parent, id))
        return FALSE;
    if (auto *frame = dynamic_cast<CFrameWnd *>(parent))
        frame->RecalcLayout();
    return TRUE;
}

int CToolBar::OnCreate(LPCREATESTRUCT create)
{
    if (CControlBar::OnCreate(create) == -1)
        return -1;
    if (QWidget *w = AfxWidgetOf(this))
        w->setAutoFillBackground(true);
    return 0;
}

void CToolBar::SetSizes(SIZE button, SIZE image)
{
    m_bar->buttonSize = button;
    m_bar->imageSize = image;
    Layout();
}

BOOL CToolBar::LoadBitmap(UINT id)
{
    auto bitmap = AfxFindBitmap(m_hResource, id);
    if (!bitmap && m_hResource)
        bitmap = AfxFindBitmap(nullptr, id);
    if (!bitmap)
        return FALSE;
    m_bar->bitmap = bitmap;
    Layout();
    return TRUE;
}

BOOL CToolBar::LoadToolBar(UINT id)
{
    AfxToolBarResource res;
    if (!AfxFindToolBar(m_hResource, id, &res) && !(m_hResource && AfxFindToolBar(nullptr, id, &res)))
        return FALSE;
    m_bar->imageSize = SIZE{LONG(res.width), LONG(res.height)};
    // The 7 extra pixels leave room around the image: 16 by 15 gives buttons of 23 by 22, the same
    // as the defaults in Impl.
    m_bar->buttonSize = SIZE{LONG(res.width + 7), LONG(res.height + 7)};
    // The bitmap comes before the buttons, so that SetButtons lays them out with their icons at
    // once. If it is missing the old buttons stay, but the new sizes are already stored.
    if (!LoadBitmap(id))
        return FALSE;
    return SetButtons(res.ids.data(), int(res.ids.size()));
}

// An id of 0, or a null array, gives separators. Only real buttons use up an image number: ids 5,
// 0, 6 get image 0, width 8 and image 1, so the bitmap strip holds no gaps for separators.
BOOL CToolBar::SetButtons(const UINT *ids, int count)
{
    // The Qt buttons must go before their records; otherwise they would stay on the bar with click
    // handlers that hold old indexes.
    for (auto &b : m_bar->buttons)
        delete b.button.data();
    m_bar->buttons.clear();
    int image = 0;
    for (int i = 0; i < count; ++i) {
        Impl::Button b{ids ? ids[i] : 0u, ids && ids[i] ? TBBS_BUTTON : TBBS_SEPARATOR, 0, nullptr};
        b.image = b.style == TBBS_SEPARATOR ? 8 : image++;
        m_bar->buttons.push_back(b);
    }
    Layout();
    return TRUE;
}

int CToolBar::GetCount() const { return int(m_bar->buttons.size()); }

int CToolBar::CommandToIndex(UINT id) const
{
    for (std::size_t i = 0; i < m_bar->buttons.size(); ++i)
        if (m_bar->buttons[i].id == id)
            return int(i);
    return -1;
}

UINT CToolBar::GetItemID(int index) const
{
    if (index < 0 || index >= GetCount())
        return 0;
    auto const &b = m_bar->buttons[std::size_t(index)];
    return b.style & TBBS_SEPARATOR ? ID_SEPARATOR : b.id;
}

void CToolBar::GetItemRect(int index, RECT *rect) const
{
    *rect = RECT{0, 0, 0, 0};
    // Adds up widths from the left. With default sizes a button, a separator and a button cover x
    // from 2 to 25, 25 to 33 and 33 to 56. The top of 3 is half of the 6 pixels that
    // CalcFixedLayout adds to the button height. An index outside the bar leaves the empty
    // rectangle.
    int x = 2, top = 3;
    for (int i = 0; i < GetCount(); ++i) {
        auto const &b = m_bar->buttons[std::size_t(i)];
        int w = b.style & TBBS_SEPARATOR ? b.image : int(m_bar->buttonSize.cx);
        if (i == index) {
            *rect = RECT{x, top, x + w, top + int(m_bar->buttonSize.cy)};
            return;
        }
        x += w;
    }
}

// Joins the stored style bits and check mark with the pressed and disabled states asked from the
// Qt button, so a disabled state is known only once that button exists.
UINT CToolBar::GetButtonStyle(int index) const
{
    if (index < 0 || index >= GetCount())
        return 0;
    auto const &b = m_bar->buttons[std::size_t(index)];
    UINT style = b.style;
    if (b.checked)
        style |= TBBS_CHECKED;
    if (b.button) {
        if (b.button->isDown())
            style |= TBBS_PRESSED;
        if (!b.button->isEnabled())
            style |= TBBS_DISABLED;
    }
    return style;
}

// Takes the complete style, not a change: callers read GetButtonStyle, alter bits and write it
// back. A bit left out, such as TBBS_DISABLED, is switched off; the pressed bit is ignored.
void CToolBar::SetButtonStyle(int index, UINT style)
{
    if (index < 0 || index >= GetCount())
        return;
    auto &b = m_bar->buttons[std::size_t(index)];
    bool layout = (b.style & TBBS_SEPARATOR) != (style & TBBS_SEPARATOR);
    b.style = style & (TBBS_SEPARATOR | TBBS_CHECKBOX | TBBS_GROUP);
    b.checked = (style & TBBS_CHECKED) != 0;
    if (b.button) {
        // Qt ignores setChecked on a button that is not checkable, so this comes first. A plain
        // button is made checkable for as long as it carries a mark.
        b.button->setCheckable((b.style & TBBS_CHECKBOX) != 0 || b.checked);
        b.button->setChecked(b.checked);
        b.button->setEnabled(!(style & TBBS_DISABLED));
    }
    if (layout)
        Layout();
}

void CToolBar::GetButtonInfo(int index, UINT &id, UINT &style, int &image) const
{
    id = GetItemID(index);
    style = GetButtonStyle(index);
    image = index >= 0 && index < GetCount() ? m_bar->buttons[std::size_t(index)].image : 0;
}

void CToolBar::SetButtonInfo(int index, UINT id, UINT style, int image)
{
    if (index < 0 || index >= GetCount())
        return;
    auto &b = m_bar->buttons[std::size_t(index)];
    b.id = id;
    b.style = style & (TBBS_SEPARATOR | TBBS_CHECKBOX | TBBS_GROUP);
    b.checked = (style & TBBS_CHECKED) != 0;
    b.image = image;
    // A separator needs no widget. Deleting it sets the QPointer to null, so Layout makes a new
    // button if the item later becomes one again.
    if (b.style & TBBS_SEPARATOR)
        delete b.button.data();
    Layout();
}

SIZE CToolBar::CalcFixedLayout(BOOL, BOOL) { return SIZE{0, m_bar->buttonSize.cy + 6}; }

namespace {

// Lets a command's update handler act on one button. Both overrides change one state bit and write
// the others back, leaving out the pressed bit, which follows the pointer and not the command.
class ToolCmdUI : public CCmdUI
{
public:
    ToolCmdUI(CToolBar *bar, int index) : m_bar(bar) { m_nIndex = UINT(index); }
    void Enable(BOOL on) override
    {
        CCmdUI::Enable(on);
        UINT s = m_bar->GetButtonStyle(int(m_nIndex)) & ~TBBS_PRESSED;
        m_bar->SetButtonStyle(int(m_nIndex), on ? s & ~TBBS_DISABLED : s | TBBS_DISABLED);
    }
    void SetCheck(int check) override
    {
        UINT s = m_bar->GetButtonStyle(int(m_nIndex)) & ~TBBS_PRESSED;
        m_bar->SetButtonStyle(int(m_nIndex), check ? s | TBBS_CHECKED : s & ~TBBS_CHECKED);
    }

private:
    CToolBar *m_bar;
};

}  // namespace

void CToolBar::OnUpdateCmdUI(CFrameWnd *target, BOOL disableIfNoHandler)
{
    for (int i = 0; i < GetCount(); ++i) {
        UINT id = GetItemID(i);
        if (id == ID_SEPARATOR)
            continue;
        ToolCmdUI ui(this, i);
        ui.m_nID = id;
        ui.m_nIndexMax = UINT(GetCount());
        ui.m_pOther = this;
        ui.DoUpdate(target, disableIfNoHandler);
    }
}

// Goes through Qt's click, so it runs the same handler as the mouse and does nothing on a disabled
// button.
void CToolBar::PressButton(int index)
{
    if (index >= 0 && index < GetCount())
        if (QToolButton *b = m_bar->buttons[std::size_t(index)].button)
            b->click();
}

void CToolBar::OnSize(UINT type, int cx, int cy)
{
    CControlBar::OnSize(type, cx, cy);
    Layout();
}

// Creates missing buttons and gives all of them their icon and place, so it can run again after
// any change. Before the window exists there is no host and it does nothing; a later call, for
// instance from OnSize, catches up.
void CToolBar::Layout()
{
    QWidget *host = AfxWidgetOf(this);
    if (!host)
        return;
    for (int i = 0; i < GetCount(); ++i) {
        auto &b = m_bar->buttons[std::size_t(i)];
        if (b.style & TBBS_SEPARATOR)
            continue;
        if (!b.button) {
            auto *button = new QToolButton(host);
            button->setObjectName(QString("button:%1").arg(b.id));
            button->setAutoRaise((m_bar->ctrlStyle & TBSTYLE_FLAT) != 0);
            button->setFocusPolicy(Qt::NoFocus);
            std::string text;
            if (!AfxLoadString(m_hResource, b.id, &text))
                AfxLoadString(nullptr, b.id, &text);
            auto parts = SplitAtLineFeed(text);
            if (!parts.second.empty())
                button->setToolTip(QString::fromUtf8(parts.second.c_str()));
            if (m_dwStyle & CBRS_FLYBY) {
                auto *flyBy = new FlyBy(this, parts.first);
                flyBy->setParent(button);
                button->installEventFilter(flyBy);
            }
            // The index is fixed at creation. It stays right because only SetButtons changes the
            // order, and it deletes the old buttons.
            UINT index = UINT(i);
            // Qt has already toggled a checkable button when clicked arrives. For check boxes and
            // groups the handler works from the stored mark instead and writes the result back, so
            // the two agree again.
            QObject::connect(button, &QToolButton::clicked, button, [this, index] {
                auto &me = m_bar->buttons[index];
                // A button of a check group goes down and takes its neighbours' marks away.
                if ((me.style & TBBS_CHECKGROUP) == TBBS_CHECKGROUP) {
                    // The group is the unbroken run of check-group items around the button. With
                    // items 3 to 5 in it, a click on 4 marks 4 and clears 3 and 5; another click
                    // on 4 leaves it marked.
                    std::size_t first = index, last = index;
                    while (first > 0 && (m_bar->buttons[first - 1].style & TBBS_CHECKGROUP) == TBBS_CHECKGROUP)
                        --first;
                    while (last + 1 < m_bar->buttons.size() &&
                           (m_bar->buttons[last + 1].style & TBBS_CHECKGROUP) == TBBS_CHECKGROUP)
                        ++last;
                    for (std::size_t k = first; k <= last; ++k)
                        SetButtonStyle(int(k), (GetButtonStyle(int(k)) & ~(TBBS_PRESSED | TBBS_CHECKED)) |
                                                   (k == index ? TBBS_CHECKED : 0));
                } else if (me.style & TBBS_CHECKBOX) {
                    SetButtonStyle(int(index), GetButtonStyle(int(index)) ^ TBBS_CHECKED);
                }
                UINT id = me.id;
                // The marks are settled before the owner hears of the command, so its handler can
                // read the new state through GetButtonStyle.
                CWnd *owner = GetParent();
                if (owner)
                    owner->SendMessage(WM_COMMAND, MAKEWPARAM(id, 0), reinterpret_cast<LPARAM>(m_hWnd));
            });
            b.button = button;
            button->setCheckable((b.style & TBBS_CHECKBOX) != 0 || b.checked);
            button->setChecked(b.checked);
        }
        if (m_bar->bitmap) {
            auto const &bm = *m_bar->bitmap;
            int w = int(m_bar->imageSize.cx), h = int(m_bar->imageSize.cy);
            // The bitmap is a strip of equal images. Image 2 at width 16 takes columns 32 to 47,
            // so the strip must be at least 48 wide. If it is too small, or its pixel count does
            // not match its size, the button's icon is left as it was.
            if (unsigned(b.image + 1) * unsigned(w) <= bm.width && unsigned(h) <= bm.height && bm.pixels.size() ==
                                                                                                 std::size_t(bm.width) * bm.height) {
                QImage image(w, h, QImage::Format_ARGB32);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        image.setPixel(x, y, bm.pixels[std::size_t(y) * bm.width + std::size_t(b.image * w + x)]);
                b.button->setIcon(QIcon(QPixmap::fromImage(image)));
                b.button->setIconSize(QSize(w, h));
            }
        }
        RECT r;
        GetItemRect(i, &r);
        b.button->setGeometry(int(r.left), int(r.top), int(r.right - r.left), int(r.bottom - r.top));
        b.button->show();
    }
}

// --- Status bars -----------------------------------------------------------------------------------
struct CStatusBar::Impl
{
    struct Pane
    {
        UINT id;
        UINT style;
        int width;
        std::string text;
    };
    std::vector<Pane> panes;
    std::vector<RECT> rects;
};

IMPLEMENT_DYNAMIC(CStatusBar, CControlBar)

CStatusBar::CStatusBar() : m_panes(new Impl) {}
CStatusBar::~CStatusBar()
{
    if (GetSafeHwnd())
        DestroyWindow();
}

BOOL CStatusBar::Create(CWnd *parent, DWORD style, UINT id)
{
    m_dwStyle = style & 0x00FFFFFFu & ~(WS_CHILD | WS_VISIBLE);
    m_hResource = AfxGetResourceHandle();
    SIZE s = CalcFixedLayout(TRUE, TRUE);
    if (!CWnd::Create(nullptr, "", WS_CHILD | (style & WS_VISIBLE), RECT{0, 0, 100, s.cy}, parent, id))
        return FALSE;
    if (auto *frame = dynamic_cast<CFrameWnd *>(parent))
        frame->RecalcLayout();
    return TRUE;
}

int CStatusBar::OnCreate(LPCREATESTRUCT create)
{
    if (CControlBar::OnCreate(create) == -1)
        return -1;
    if (QWidget *w = AfxWidgetOf(this))
        w->setAutoFillBackground(true);
    return 0;
}

// Each pane is as wide as its indicator text, and later texts do not change that. A separator
// starts with no text and width 0, so it gets more than the margin only through SBPS_STRETCH or
// SetPaneInfo. ids must hold count values.
BOOL CStatusBar::SetIndicators(const UINT *ids, int count)
{
    m_panes->panes.clear();
    for (int i = 0; i < count; ++i) {
        Impl::Pane p{ids[i], SBPS_NORMAL, 0, std::string()};
        if (p.id != ID_SEPARATOR && !AfxLoadString(m_hResource, p.id, &p.text))
            AfxLoadString(nullptr, p.id, &p.text);
        p.width = GetTextWidth(p.text);
        m_panes->panes.push_back(p);
    }
    Layout();
    return TRUE;
}

int CStatusBar::GetCount() const { return int(m_panes->panes.size()); }

int CStatusBar::CommandToIndex(UINT id) const
{
    for (std::size_t i = 0; i < m_panes->panes.size(); ++i)
        if (m_panes->panes[i].id == id)
            return int(i);
    return -1;
}

UINT CStatusBar::GetItemID(int index) const
{
    return index >= 0 && index < GetCount() ? m_panes->panes[std::size_t(index)].id : 0;
}

void CStatusBar::GetItemRect(int index, RECT *rect) const
{
    *rect = index >= 0 && std::size_t(index) < m_panes->rects.size() ? m_panes->rects[std::size_t(index)]
                                                                       : RECT{0, 0, 0, 0};
}

void CStatusBar::GetPaneInfo(int index, UINT &id, UINT &style, int &width) const
{
    id = GetItemID(index);
    style = GetPaneStyle(index);
    width = index >= 0 && index < GetCount() ? m_panes->panes[std::size_t(index)].width : 0;
}

void CStatusBar::SetPaneInfo(int index, UINT id, UINT style, int width)
{
    if (index < 0 || index >= GetCount())
        return;
    auto &p = m_panes->panes[std::size_t(index)];
    p.id = id;
    p.style = style;
    p.width = width;
    Layout();
}

UINT CStatusBar::GetPaneStyle(int index) const
{
    return index >= 0 && index < GetCount() ? m_panes->panes[std::size_t(index)].style : 0;
}

void CStatusBar::SetPaneStyle(int index, UINT style)
{
    if (index < 0 || index >= GetCount())
        return;
    m_panes->panes[std::size_t(index)].style = style;
    Layout();
}

// Sends a message instead of storing the text, so an override of the window procedure can see it;
// DefWindowProc does the storing. A null text clears the pane.
BOOL CStatusBar::SetPaneText(int index, LPCSTR text, BOOL)
{
    return SendMessage(SB_SETTEXT, WPARAM(index), reinterpret_cast<LPARAM>(text ? text : "")) ? TRUE : FALSE;
}

std::string CStatusBar::GetPaneText(int index) const
{
    return index >= 0 && index < GetCount() ? m_panes->panes[std::size_t(index)].text : std::string();
}

int CStatusBar::GetTextWidth(std::string const &text) const
{
    QWidget *w = AfxWidgetOf(this);
    // Before the window exists the application's font stands in, so widths measured then may
    // differ from the bar's own font.
    QFontMetrics metrics(w ? w->font() : QApplication::font());
    return metrics.horizontalAdvance(QString::fromUtf8(text.c_str()));
}

SIZE CStatusBar::CalcFixedLayout(BOOL, BOOL)
{
    QWidget *w = AfxWidgetOf(this);
    QFontMetrics metrics(w ? w->font() : QApplication::font());
    return SIZE{0, metrics.height() + 8};
}

LRESULT CStatusBar::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == SB_SETTEXT) {
        // The low byte is the pane number. The text is copied, so the sender may free it once the
        // call returns, and since widths stay as they are a repaint is enough.
        int index = int(wParam & 0xFFu);
        if (index >= GetCount())
            return FALSE;
        m_panes->panes[std::size_t(index)].text = lParam ? reinterpret_cast<const char *>(lParam) : "";
        Invalidate();
        return TRUE;
    }
    return CControlBar::DefWindowProc(message, wParam, lParam);
}

namespace {

class StatusCmdUI : public CCmdUI
{
public:
    StatusCmdUI(CStatusBar *bar, int index) : m_bar(bar) { m_nIndex = UINT(index); }
    void Enable(BOOL on) override
    {
        CCmdUI::Enable(on);
        UINT s = m_bar->GetPaneStyle(int(m_nIndex));
        UINT want = on ? s & ~SBPS_DISABLED : s | SBPS_DISABLED;
        // SetPaneStyle lays out and repaints the whole bar, and this runs at idle updates, so an
        // unchanged style is not written.
        if (want != s)
            m_bar->SetPaneStyle(int(m_nIndex), want);
    }
    void SetText(LPCSTR text) override { m_bar->SetPaneText(int(m_nIndex), text); }

private:
    CStatusBar *m_bar;
};

}  // namespace

void CStatusBar::OnUpdateCmdUI(CFrameWnd *target, BOOL)
{
    for (int i = 0; i < GetCount(); ++i) {
        StatusCmdUI ui(this, i);
        ui.m_nID = GetItemID(i);
        ui.m_nIndexMax = UINT(GetCount());
        ui.m_pOther = this;
        // Panes without a handler keep their state.
        ui.DoUpdate(target, FALSE);
    }
}

void CStatusBar::OnSize(UINT type, int cx, int cy)
{
    CControlBar::OnSize(type, cx, cy);
    Layout();
}

// Panes from the left, each its width and a margin; a stretching pane takes what is left.
void CStatusBar::Layout()
{
    QWidget *w = AfxWidgetOf(this);
    int width = w ? w->width() : 0, height = w ? w->height() : 0;
    const int margin = 6, gap = 2;
    int fixed = 0, stretch = -1;
    for (std::size_t i = 0; i < m_panes->panes.size(); ++i) {
        fixed += gap + (m_panes->panes[i].style & SBPS_STRETCH ? margin : m_panes->panes[i].width + margin);
        if ((m_panes->panes[i].style & SBPS_STRETCH) && stretch < 0)
            stretch = int(i);
    }
    // In a bar 300 wide with a stretching pane and two of widths 50 and 30, fixed is 8 + 58 + 38 =
    // 104 and extra is 194. The panes then cover 2 to 202, 204 to 260 and 262 to 298, with a gap
    // left at the right edge. When the bar is too narrow, extra is 0.
    int extra = std::max(0, width - fixed - gap);
    m_panes->rects.clear();
    int x = gap;
    for (std::size_t i = 0; i < m_panes->panes.size(); ++i) {
        auto const &p = m_panes->panes[i];
        int pw = (int(i) == stretch ? extra : p.width) + margin;
        m_panes->rects.push_back(RECT{x, 2, x + pw, std::max(2, height - 2)});
        x += pw + gap;
    }
    Invalidate();
}

void CStatusBar::OnPaint()
{
    QWidget *w = AfxWidgetOf(this);
    if (!w)
        return;
    QPainter painter(w);
    QPalette const &pal = w->palette();
    for (std::size_t i = 0; i < m_panes->panes.size() && i < m_panes->rects.size(); ++i) {
        auto const &p = m_panes->panes[i];
        RECT const &r = m_panes->rects[i];
        QRect rect(int(r.left), int(r.top), int(r.right - r.left), int(r.bottom - r.top));
        if (!(p.style & SBPS_NOBORDERS)) {
            painter.setPen(pal.color(QPalette::Mid));
            // With a one-pixel pen drawRect reaches one pixel past the rectangle at the right and
            // bottom, hence the smaller size.
            painter.drawRect(rect.adjusted(0, 0, -1, -1));
        }
        painter.setPen(pal.color(p.style & SBPS_DISABLED ? QPalette::Disabled : QPalette::Active, QPalette::WindowText));
        // The 3 pixels on either side make up the margin of 6 from Layout, which leaves the text
        // the pane's own width.
        painter.drawText(rect.adjusted(3, 0, -3, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                         QString::fromUtf8(p.text.c_str()));
    }
}

// --- Track bar -------------------------------------------------------------------------------------
namespace {
constexpr int kChannelInset = 8;
constexpr int kThumbWidth = 11;
}  // namespace

IMPLEMENT_DYNAMIC(CSliderCtrl, CWnd)

CSliderCtrl::CSliderCtrl()
    : m_dwStyle(0), m_nMin(0), m_nMax(100), m_nPos(0), m_nTicFreq(1), m_nPage(20), m_nLine(1), m_bDragging(false),
      m_bPaging(false), m_nDragOffset(0)
{
}

BOOL CSliderCtrl::Create(DWORD style, RECT const &rect, CWnd *parent, UINT id)
{
    m_dwStyle = style;
    if (!CWnd::Create(nullptr, "", style, rect, parent, id))
        return FALSE;
    if (QWidget *w = AfxWidgetOf(this))
        w->setFocusPolicy(Qt::ClickFocus);
    return TRUE;
}

// A maximum below the minimum collapses the range to min. The position is pulled into the new
// range without telling the parent.
void CSliderCtrl::SetRange(int min, int max, BOOL redraw)
{
    m_nMin = min;
    m_nMax = max < min ? min : max;
    m_nPos = std::min(std::max(m_nPos, m_nMin), m_nMax);
    if (redraw)
        Invalidate();
}

void CSliderCtrl::GetRange(int &min, int &max) const
{
    min = m_nMin;
    max = m_nMax;
}

// Clamps, so callers may pass sums that run over the ends. It sends nothing to the parent; the
// input handlers call Notify afterwards.
void CSliderCtrl::SetPos(int pos)
{
    m_nPos = std::min(std::max(pos, m_nMin), m_nMax);
    Invalidate();
}

int CSliderCtrl::SetPageSize(int size)
{
    int old = m_nPage;
    m_nPage = size;
    return old;
}

int CSliderCtrl::SetLineSize(int size)
{
    int old = m_nLine;
    m_nLine = size;
    return old;
}

void CSliderCtrl::GetChannelRect(RECT *rect) const
{
    RECT c;
    GetClientRect(&c);
    int mid = int(c.bottom) / 2;
    *rect = RECT{kChannelInset, mid - 2, std::max(kChannelInset, int(c.right) - kChannelInset), mid + 2};
}

// The thumb's centre runs over the channel less half a thumb at each end.
void CSliderCtrl::GetThumbRect(RECT *rect) const
{
    RECT ch, c;
    GetChannelRect(&ch);
    GetClientRect(&c);
    // For a client width of 127 the channel runs from 8 to 119 and travel is 100. At position 50
    // of 0 to 100 the centre is 8 + 5 + 50 = 63 and the thumb covers 58 to 69. The product is
    // formed in long long because it may pass the range of int.
    int travel = std::max(0, int(ch.right - ch.left) - kThumbWidth);
    int range = m_nMax - m_nMin;
    int centre = int(ch.left) + kThumbWidth / 2 + (range > 0 ? int((long long)(m_nPos - m_nMin) * travel / range) : 0);
    *rect = RECT{centre - kThumbWidth / 2, 2, centre - kThumbWidth / 2 + kThumbWidth, std::max(4, int(c.bottom) - 2)};
}

int CSliderCtrl::PosAt(int x) const
{
    RECT ch;
    GetChannelRect(&ch);
    int travel = std::max(1, int(ch.right - ch.left) - kThumbWidth);
    double t = double(x - int(ch.left) - kThumbWidth / 2) / travel;
    t = std::min(1.0, std::max(0.0, t));
    return m_nMin + int(t * (m_nMax - m_nMin) + 0.5);
}

// Only the two thumb codes carry a position, in the high word. For the others it is 0 and the
// parent has to ask the slider, which already holds the new one.
void CSliderCtrl::Notify(UINT code)
{
    unsigned pos = code == TB_THUMBTRACK || code == TB_THUMBPOSITION ? unsigned(m_nPos) : 0u;
    if (CWnd *parent = GetParent())
        parent->SendMessage(WM_HSCROLL, MAKEWPARAM(code, pos), reinterpret_cast<LPARAM>(m_hWnd));
}

void CSliderCtrl::OnLButtonDown(UINT, CPoint point)
{
    SetFocus();
    SetCapture();
    RECT thumb;
    GetThumbRect(&thumb);
    if (point.x >= thumb.left && point.x < thumb.right) {
        m_bDragging = true;
        // Remembers how far from its centre the thumb was grabbed, so that it does not jump at the
        // first move: grabbed at 60 with the centre at 63 gives -3, which OnMouseMove takes off
        // again.
        m_nDragOffset = int(point.x) - int(thumb.left + thumb.right) / 2;
        return;
    }
    // A press beside the thumb moves one page toward the pointer; the flag makes OnLButtonUp send
    // the closing TB_ENDTRACK.
    m_bPaging = true;
    bool left = point.x < (thumb.left + thumb.right) / 2;
    SetPos(m_nPos + (left ? -m_nPage : m_nPage));
    Notify(left ? TB_PAGEUP : TB_PAGEDOWN);
}

void CSliderCtrl::OnMouseMove(UINT, CPoint point)
{
    if (!m_bDragging)
        return;
    int pos = PosAt(int(point.x) - m_nDragOffset);
    // Moves that round to the same position are dropped, so the parent hears only of real changes.
    if (pos == m_nPos)
        return;
    SetPos(pos);
    Notify(TB_THUMBTRACK);
}

void CSliderCtrl::OnLButtonUp(UINT, CPoint)
{
    // The flags are copied and cleared before anything is sent, so that a parent's handler that
    // calls back into the slider finds the drag finished.
    bool dragging = m_bDragging, paging = m_bPaging;
    m_bDragging = m_bPaging = false;
    if (GetCapture() == this)
        ReleaseCapture();
    if (dragging)
        Notify(TB_THUMBPOSITION);
    if (dragging || paging)
        Notify(TB_ENDTRACK);
}

// The position moves first and the parent is told after, even when the value was already at the
// end and SetPos changed nothing. The matching TB_ENDTRACK comes from WindowProc when a key with
// one of the same eight codes is released.
void CSliderCtrl::OnKeyDown(UINT key, UINT, UINT)
{
    switch (key) {
    case 0x25:
    case 0x26: SetPos(m_nPos - m_nLine); Notify(TB_LINEUP); break;
    case 0x27:
    case 0x28: SetPos(m_nPos + m_nLine); Notify(TB_LINEDOWN); break;
    case 0x21: SetPos(m_nPos - m_nPage); Notify(TB_PAGEUP); break;
    case 0x22: SetPos(m_nPos + m_nPage); Notify(TB_PAGEDOWN); break;
    case 0x24: SetPos(m_nMin); Notify(TB_TOP); break;
    case 0x23: SetPos(m_nMax); Notify(TB_BOTTOM); break;
    default: break;
    }
}

LRESULT CSliderCtrl::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_KEYUP) {
        switch (wParam) {
        case 0x21: case 0x22: case 0x23: case 0x24: case 0x25: case 0x26: case 0x27: case 0x28:
            Notify(TB_ENDTRACK);
            return 0;
        default: break;
        }
    }
    return CWnd::WindowProc(message, wParam, lParam);
}

void CSliderCtrl::OnPaint()
{
    QWidget *w = AfxWidgetOf(this);
    if (!w)
        return;
    QPainter painter(w);
    QPalette const &pal = w->palette();
    RECT ch, th;
    GetChannelRect(&ch);
    GetThumbRect(&th);
    painter.fillRect(w->rect(), pal.color(QPalette::Window));
    painter.setPen(pal.color(QPalette::Mid));
    painter.setBrush(pal.color(QPalette::Base));
    painter.drawRect(QRect(int(ch.left), int(ch.top), int(ch.right - ch.left), int(ch.bottom - ch.top)));
    // An empty range would divide by zero below, and a frequency of 0 would never end the loop.
    if (!(m_dwStyle & TBS_NOTICKS) && m_nTicFreq > 0 && m_nMax > m_nMin) {
        int travel = std::max(0, int(ch.right - ch.left) - kThumbWidth);
        for (int v = m_nMin; v <= m_nMax; v += m_nTicFreq) {
            // The same mapping as in GetThumbRect, so a mark lies under the thumb's centre at that
            // value.
            int x = int(ch.left) + kThumbWidth / 2 + int((long long)(v - m_nMin) * travel / (m_nMax - m_nMin));
            painter.drawLine(x, int(th.bottom), x, int(th.bottom) + 2);
        }
    }
    painter.setBrush(pal.color(w->hasFocus() ? QPalette::Highlight : QPalette::Button));
    painter.drawRect(QRect(int(th.left), int(th.top), int(th.right - th.left) - 1, int(th.bottom - th.top) - 1));
}

// --- Tooltips --------------------------------------------------------------------------------------
namespace {
// Holds the created controls by plain pointer without owning them; Create enters a control and its
// destructor takes it out, so lookups never meet a destroyed one.
std::vector<CToolTipCtrl *> &ToolTips()
{
    static std::vector<CToolTipCtrl *> all;   // user-interface thread only
    return all;
}
}  // namespace

bool AfxToolTipTextAt(CWnd *wnd, int x, int y, std::string *text)
{
    // Controls are asked in the order of their creation, and the first with a matching tool wins,
    // even if its text is empty.
    for (CToolTipCtrl *t : ToolTips())
        if (t->TextAt(wnd, x, y, text))
            return true;
    return false;
}

CToolTipCtrl::CToolTipCtrl() : m_parent(nullptr), m_maxWidth(-1), m_relayed(0) {}

CToolTipCtrl::~CToolTipCtrl()
{
    auto &all = ToolTips();
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

BOOL CToolTipCtrl::Create(CWnd *parent, DWORD)
{
    if (!parent)
        return FALSE;
    m_parent = parent;
    if (std::find(ToolTips().begin(), ToolTips().end(), this) == ToolTips().end())
        ToolTips().push_back(this);
    return TRUE;
}

// Window and id together are the key: adding an existing pair replaces its text and rectangle.
// Without a rectangle the client area of this moment is copied, so a later resize needs a call to
// SetToolRect. Create must have set a parent first.
BOOL CToolTipCtrl::AddTool(CWnd *wnd, LPCSTR text, LPCRECT rect, UINT_PTR id)
{
    if (!m_parent || !wnd)
        return FALSE;
    RECT r = rect ? *rect : RECT{0, 0, 0, 0};
    if (!rect)
        wnd->GetClientRect(&r);
    for (auto &t : m_tools)
        if (t.wnd == wnd && t.id == id) {
            t.text = text ? text : "";
            t.rect = r;
            return TRUE;
        }
    m_tools.push_back(Tool{wnd, id, text ? text : "", r});
    return TRUE;
}

void CToolTipCtrl::DelTool(CWnd *wnd, UINT_PTR id)
{
    m_tools.erase(std::remove_if(m_tools.begin(), m_tools.end(),
                                 [&](Tool const &t) { return t.wnd == wnd && t.id == id; }),
                  m_tools.end());
}

void CToolTipCtrl::UpdateTipText(LPCSTR text, CWnd *wnd, UINT_PTR id)
{
    for (auto &t : m_tools)
        if (t.wnd == wnd && t.id == id)
            t.text = text ? text : "";
}

void CToolTipCtrl::SetToolRect(CWnd *wnd, UINT_PTR id, LPCRECT rect)
{
    for (auto &t : m_tools)
        if (t.wnd == wnd && t.id == id && rect)
            t.rect = *rect;
}

bool CToolTipCtrl::GetToolText(CWnd *wnd, UINT_PTR id, std::string *text) const
{
    for (auto const &t : m_tools)
        if (t.wnd == wnd && t.id == id) {
            *text = t.text;
            return true;
        }
    return false;
}

bool CToolTipCtrl::GetToolRect(CWnd *wnd, UINT_PTR id, RECT *rect) const
{
    for (auto const &t : m_tools)
        if (t.wnd == wnd && t.id == id) {
            *rect = t.rect;
            return true;
        }
    return false;
}

int CToolTipCtrl::GetToolCount() const { return int(m_tools.size()); }

int CToolTipCtrl::SetMaxTipWidth(int width)
{
    int old = m_maxWidth;
    m_maxWidth = width;
    return old;
}

// The message itself is not looked at; tips are found by position through TextAt.
void CToolTipCtrl::RelayEvent(MSG *) { ++m_relayed; }

bool CToolTipCtrl::TextAt(CWnd *wnd, int x, int y, std::string *text) const
{
    // Left and top belong to the rectangle, right and bottom do not, so tools side by side never
    // both match and an empty rectangle matches nothing. Where tools overlap, the one added first
    // wins.
    for (auto const &t : m_tools)
        if (t.wnd == wnd && x >= t.rect.left && x < t.rect.right && y >= t.rect.top && y < t.rect.bottom) {
            *text = t.text;
            return true;
        }
    return false;
}
