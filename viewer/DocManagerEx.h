#pragma once
// The viewer's document manager: source URLs pass to the document unchanged, a template's
// extension entry is a ';'-separated list, the open dialog completes typed names, and the
// document type and URL protocols are written to the registry on request.
#include "platform/mfc/App.h"
#include "platform/mfc/AfxFrame.h"

class CDocManagerEx : public CDocManager
{
public:
    CDocument *OpenDocumentFile(LPCSTR name) override;
    BOOL DoPromptFileName(std::string &fileName, UINT titleId, DWORD flags, BOOL openFileDialog,
                          CDocTemplate *docTemplate) override;
    void RegisterShellFileTypes(BOOL compatibility) override;
    void UnregisterShellFileTypes() override;

    // The framework's confidence levels, rising.
    enum Confidence { noAttempt, maybeForeign, maybeNative, yesAlreadyOpen };
    Confidence MatchDocType(CDocTemplate *docTemplate, std::string const &name, CDocument **match) const;
    // The open dialog's filter: each template's name and patterns, then all files.
    std::string BuildFilter(CDocTemplate *only, std::string *defaultExtension) const;
};
