/*
 * Opens a source by checking and recording it; the movie data is not read here. OnOpenDocument
 * stores the name in m_state, and the view later routes that state to the control. SetPathName
 * gives source URLs a title without the file handling of CDocument.
 */
#include "viewer/QuillonDoc.h"
#include "platform/mfc/Archive.h"
#include "viewer/SourceName.h"
#include "viewer/ViewRouting.h"

IMPLEMENT_DYNCREATE(CQuillonDoc, CDocument)

CQuillonDoc::CQuillonDoc() = default;

BOOL CQuillonDoc::OnOpenDocument(LPCSTR name)
{
    if (!name)
        return CDocument::OnOpenDocument(name);
    std::string source = name;
    if (!quillon::IsSourceUrl(source)) {
        // The movie itself is handed to the control; only whether it can be opened is checked here.
        switch (quillon::CheckDocumentFile(source)) {
        case quillon::eDocumentNotFound: {
            std::string text = "File: " + source + " not found\n";
            MessageBoxA(nullptr, text.c_str(), "File Open Error", MB_OK);
            return FALSE;
        }
        case quillon::eDocumentNotReadable:
            AfxMessageBox("Failed to open document.", MB_OK | MB_ICONEXCLAMATION);
            return FALSE;
        case quillon::eDocumentOk:
            break;
        }
    }
    // Reached only after the checks, so a failed open leaves the previous source and view state as
    // they were.
    m_state.ResetFor(source);
    for (CView *view : GetViews())
        view->Invalidate();
    return TRUE;
}

void CQuillonDoc::SetPathName(LPCSTR name, BOOL addToMRU)
{
    std::string n = name ? name : "";
    // Returning before CDocument::SetPathName is what keeps URLs off the recent list. "qeltaLogo:"
    // becomes "Untitled", while "qeltakv:host" stays as it is.
    if (quillon::IsBroadcastUrl(n) || quillon::IsFileUrl(n) || quillon::IsLogoUrl(n)) {
        m_strPathName = quillon::IsLogoUrl(n) ? std::string("Untitled") : n;
        m_bEmbedded = false;
        SetTitle(m_strPathName.c_str());
        return;
    }
    CDocument::SetPathName(name, addToMRU);
}

bool CQuillonDoc::ReadViewState(COrbscope &control) { return quillon::ReadViewState(control, m_state); }

void CQuillonDoc::Serialize(CArchive &archive) { m_state.Serialize(archive); }
