/*
 * Keeps the main window's placement in the profile and passes unhandled commands on to the
 * application. DestroyWindow stores the placement as 44 bytes, and OnShowWindow reads it back at
 * the first show in the process. PlacementBytes and PlacementFromBytes are counterparts, so a
 * change to the field order must be made in both.
 */
#include "viewer/MainFrame.h"
#include "platform/mfc/App.h"

#include <atomic>

IMPLEMENT_DYNCREATE(CMainFrame, CFrameWnd)

namespace {
std::atomic<bool> g_placementRead{false};
}  // namespace

namespace quillon {

// Stores eleven 32-bit fields, low byte first, whatever the machine's own order: a showCmd of 3
// becomes 3, 0, 0, 0 at offset 8. Negative coordinates survive as two's complement.
std::vector<std::uint8_t> PlacementBytes(WINDOWPLACEMENT const &p)
{
    std::uint32_t const fields[11] = {p.length,
                                      p.flags,
                                      p.showCmd,
                                      static_cast<std::uint32_t>(p.ptMinPosition.x),
                                      static_cast<std::uint32_t>(p.ptMinPosition.y),
                                      static_cast<std::uint32_t>(p.ptMaxPosition.x),
                                      static_cast<std::uint32_t>(p.ptMaxPosition.y),
                                      static_cast<std::uint32_t>(p.rcNormalPosition.left),
                                      static_cast<std::uint32_t>(p.rcNormalPosition.top),
                                      static_cast<std::uint32_t>(p.rcNormalPosition.right),
                                      static_cast<std::uint32_t>(p.rcNormalPosition.bottom)};
    std::vector<std::uint8_t> b;
    for (std::uint32_t f : fields)
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<std::uint8_t>(f >> (8 * i)));
    return b;
}

bool PlacementFromBytes(std::vector<std::uint8_t> const &b, WINDOWPLACEMENT *p)
{
    if (b.size() != 44)
        return false;
    std::uint32_t f[11];
    for (int k = 0; k < 11; ++k)
        f[k] = std::uint32_t(b[4 * k]) | std::uint32_t(b[4 * k + 1]) << 8 | std::uint32_t(b[4 * k + 2]) << 16 |
               std::uint32_t(b[4 * k + 3]) << 24;
    // The first field is the structure's length, which must agree with the 44 bytes checked above.
    if (f[0] != 44)
        return false;
    // From here the result is written even if the rectangle test then fails, so callers use it
    // only on true.
    p->length = f[0];
    p->flags = f[1];
    p->showCmd = f[2];
    p->ptMinPosition = {static_cast<LONG>(f[3]), static_cast<LONG>(f[4])};
    p->ptMaxPosition = {static_cast<LONG>(f[5]), static_cast<LONG>(f[6])};
    p->rcNormalPosition = {static_cast<LONG>(f[7]), static_cast<LONG>(f[8]), static_cast<LONG>(f[9]),
                           static_cast<LONG>(f[10])};
    // A rectangle no window could have is not applied.
    return p->rcNormalPosition.right > p->rcNormalPosition.left && p->rcNormalPosition.bottom > p->rcNormalPosition.top;
}

}  // namespace quillon

int CMainFrame::OnCreate(LPCREATESTRUCT create)
{
    if (CFrameWnd::OnCreate(create) == -1)
        return -1;
    AfxDragAcceptFiles(this, TRUE);
    return 0;
}

BOOL CMainFrame::DestroyWindow()
{
    // The placement has to be read before the base class destroys the window.
    WINDOWPLACEMENT placement = {};
    placement.length = sizeof placement;
    if (CWinApp *app = AfxGetApp())
        if (GetSafeHwnd() && GetWindowPlacement(&placement)) {
            std::vector<std::uint8_t> bytes = quillon::PlacementBytes(placement);
            app->WriteProfileBinary("Settings", "Window", bytes.data(), static_cast<UINT>(bytes.size()));
        }
    return CFrameWnd::DestroyWindow();
}

void CMainFrame::OnShowWindow(BOOL show, UINT status)
{
    CFrameWnd::OnShowWindow(show, status);
    // The exchange stands last so that the flag is taken only by the show of a window not yet
    // visible; a hide does not use it up.
    if (!show || IsWindowVisible() || g_placementRead.exchange(true))
        return;
    CWinApp *app = AfxGetApp();
    std::vector<std::uint8_t> bytes;
    WINDOWPLACEMENT placement;
    if (app && app->GetProfileBinary("Settings", "Window", &bytes) && quillon::PlacementFromBytes(bytes, &placement))
        SetWindowPlacement(&placement);
}

BOOL CMainFrame::OnCmdMsg(UINT id, int code, CCmdUI *ui)
{
    if (CFrameWnd::OnCmdMsg(id, code, ui))
        return TRUE;
    // The application is asked only when the frame's own routing has not handled the command.
    CWinApp *app = AfxGetApp();
    return app ? app->OnCmdMsg(id, code, ui) : FALSE;
}
