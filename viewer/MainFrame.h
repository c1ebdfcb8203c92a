#pragma once
// The main window: no bars of its own (the control brings them); it keeps its placement in the
// profile and passes the commands nobody else handled to the application.
#include "platform/mfc/AfxFrame.h"

#include <cstdint>
#include <vector>

class CMainFrame : public CFrameWnd
{
    DECLARE_DYNCREATE(CMainFrame)
public:
    BOOL DestroyWindow() override;
    BOOL OnCmdMsg(UINT id, int code, CCmdUI *ui) override;

protected:
    int OnCreate(LPCREATESTRUCT create) override;
    void OnShowWindow(BOOL show, UINT status) override;
};

namespace quillon {
// The 44-byte placement record as stored: eleven little-endian 32-bit fields.
std::vector<std::uint8_t> PlacementBytes(WINDOWPLACEMENT const &placement);
bool PlacementFromBytes(std::vector<std::uint8_t> const &bytes, WINDOWPLACEMENT *placement);
}  // namespace quillon
