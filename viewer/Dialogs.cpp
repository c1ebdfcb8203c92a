/*
 * Fills the broadcast dialog from the profile, opens the URL built from its answers, and lets the
 * open dialog complete a typed name. The completion works by taking OFN_FILEMUSTEXIST away before
 * the dialog runs, deciding in OnFileNameOK, and putting the flag back only for a second check
 * when the file is not found. Meanwhile m_bFileMustExist remembers what the caller asked for.
 */
#include "viewer/Dialogs.h"
#include "viewer/Broadcast.h"
#include "viewer/FileNameCompletion.h"

namespace quillon {

void RegisterDialogs()
{
    AfxRegisterDialogLayout(CBroadcastDlg::IDD,
                            {"Enter Broadcast Information",
                             {{IDC_IPADDRESS, AfxDialogControl::eIPAddress, "IP Address:"},
                              {IDC_PORT, AfxDialogControl::eNumberEdit, "Port:"},
                              {IDC_ADAPTER, AfxDialogControl::eEdit, "Adapter:"}}});
}

}  // namespace quillon

CBroadcastDlg::CBroadcastDlg(CWnd *parent) : CDialog(IDD, parent) { quillon::RegisterDialogs(); }

std::string CBroadcastDlg::GetIPAddress() const { return quillon::FormatAddress(m_dwIPAddress); }

// The same calls run both ways, from members to controls and back, as dx directs.
void CBroadcastDlg::DoDataExchange(CDataExchange *dx)
{
    DDX_IPAddress(dx, quillon::IDC_IPADDRESS, m_dwIPAddress);
    DDX_Text(dx, quillon::IDC_ADAPTER, m_strAdapter);
    DDX_Text(dx, quillon::IDC_PORT, m_strPort);
}

void RunOpenBroadcast(CWinApp &app)
{
    CBroadcastDlg dlg(app.m_pMainWnd);
    quillon::BroadcastFields fields = quillon::LoadBroadcastFields(app);
    dlg.m_strAdapter = fields.adapter;
    dlg.m_strPort = fields.port;
    dlg.m_dwIPAddress = quillon::ParseAddress(fields.address);
    if (dlg.DoModal() != IDOK)
        return;
    app.OpenDocumentFile(quillon::BroadcastUrl(dlg.GetAdapter(), dlg.m_dwIPAddress, dlg.GetPort()).c_str());
    quillon::StoreLastSource(app, {dlg.GetAdapter(), dlg.GetIPAddress(), dlg.GetPort()});
}

INT_PTR CMultiExtFilterFileDialog::DoModal()
{
    // Only a single-file open dialog with no default extension takes this path; OnFileNameOK
    // repeats the same test and must stay in step with it.
    if (IsOpenDialog() && !(m_ofn.Flags & OFN_ALLOWMULTISELECT) && m_ofn.lpstrDefExt.empty()) {
        m_bFileMustExist = (m_ofn.Flags & OFN_FILEMUSTEXIST) != 0;
        m_ofn.Flags &= ~OFN_FILEMUSTEXIST;
    }
    return CFileDialog::DoModal();
}

BOOL CMultiExtFilterFileDialog::OnFileNameOK()
{
    // FALSE lets the dialog close and TRUE keeps it open.
    if (!IsOpenDialog() || (m_ofn.Flags & OFN_ALLOWMULTISELECT) || !m_ofn.lpstrDefExt.empty())
        return CFileDialog::OnFileNameOK();
    quillon::FileNameDecision d =
        quillon::CompleteFileName(m_ofn.lpstrFile, SelectedFilterPatterns(), m_bFileMustExist, quillon::FileExists,
                                  m_ofn.nMaxFile);
    if (d.action == quillon::FileNameDecision::eAccept) {
        m_ofn.lpstrFile = d.name;
        return FALSE;
    }
    // A typed name with an extension that does not exist gets the missing-file message too,
    // where the caller asked for existing files.
    if (d.action == quillon::FileNameDecision::eKeepOpen && !m_bFileMustExist)
        return TRUE;
    // The dialog checks the name again with the flag set and reports the missing file itself.
    m_ofn.Flags |= OFN_FILEMUSTEXIST;
    // The order of the posts matters: Return repeats the check while the flag is set, then
    // kRecheckFileMessage clears it so that the next typed name reaches the completion again.
    PostMessage(WM_KEYDOWN, VK_RETURN, 0);
    PostMessage(kRecheckFileMessage, 0, 0);
    return TRUE;
}

LRESULT CMultiExtFilterFileDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kRecheckFileMessage) {
        if (m_bFileMustExist)
            m_ofn.Flags &= ~OFN_FILEMUSTEXIST;
        return 0;
    }
    return CFileDialog::WindowProc(message, wParam, lParam);
}
