#pragma once
// The viewer's two dialogs: "Enter Broadcast Information" (template 130) and the open dialog that
// completes a typed name from the selected filter's extensions.
#include "platform/mfc/App.h"
#include "platform/mfc/Dialog.h"

#include <string>

namespace quillon {

enum : int { IDC_IPADDRESS = 1000, IDC_PORT = 1001, IDC_ADAPTER = 1002 };
// Registers the viewer's dialog layouts (once is enough; again does no harm).
void RegisterDialogs();

}  // namespace quillon

class CBroadcastDlg : public CDialog
{
public:
    enum { IDD = 130 };
    explicit CBroadcastDlg(CWnd *parent = nullptr);
    std::string GetAdapter() const { return m_strAdapter; }
    std::string GetPort() const { return m_strPort; }
    std::string GetIPAddress() const;

    DWORD m_dwIPAddress = 0;
    std::string m_strAdapter;
    std::string m_strPort;

protected:
    void DoDataExchange(CDataExchange *dx) override;
};

// The Open Broadcast command: the dialog filled from the profile; on OK the broadcast opens and
// becomes the last source, whether or not it opened.
void RunOpenBroadcast(CWinApp &app);

class CMultiExtFilterFileDialog : public CFileDialog
{
public:
    using CFileDialog::CFileDialog;
    INT_PTR DoModal() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    bool m_bFileMustExist = false;

protected:
    BOOL OnFileNameOK() override;
};
constexpr UINT kRecheckFileMessage = 0x8500;
