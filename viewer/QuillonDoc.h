#pragma once
// The viewer's one document: a source (a path or a source URL) and its view state.
#include "platform/mfc/AfxFrame.h"
#include "viewer/ViewState.h"

class COrbscope;

class CQuillonDoc : public CDocument
{
    DECLARE_DYNCREATE(CQuillonDoc)
public:
    CQuillonDoc();

    // A source URL opens without file access; any other name must be a regular file that can be
    // read. Every open sets the source and resets the view state.
    BOOL OnOpenDocument(LPCSTR name) override;
    // Source URLs are their own path name and title ("Untitled" for the logo) and never recent.
    void SetPathName(LPCSTR name, BOOL addToMRU = TRUE) override;
    void Serialize(CArchive &archive) override;

    bool ReadViewState(COrbscope &control);

    quillon::ViewState m_state;
};
