#pragma once
// The desktop viewer: start-up, the command line, the profile under "Qelta", and the application's
// commands (Open, Open Broadcast, Close, About, Exit).
#include "platform/mfc/App.h"
#include "platform/mfc/AfxFrame.h"

class CQuillon : public CWinApp
{
public:
    CQuillon();
    BOOL InitInstance() override;
    int ExitInstance() override;
    BOOL OnRegister() override;
    BOOL OnUnregister() override;
    const AFX_CMDMAP *GetCommandMap() const override;

    void OnAppAbout();
    void OnOpenBroadcast();
    void OnFileOpen() { CWinApp::OnFileOpen(); }
    void OnFileClose();
    void OnAppExit();
    void OnRecentFile(UINT index);
    template <UINT N>
    void OnRecent()
    {
        OnRecentFile(N);
    }
    void OnUpdateRecentFile(CCmdUI *ui);

    // The text the About box shows.
    std::string AboutText();
    int m_nExitCode = 0;
};

namespace quillon {
// The viewer's strings and menus, registered in the program's module.
void RegisterResources();
HINSTANCE ProgramModule();
}  // namespace quillon
