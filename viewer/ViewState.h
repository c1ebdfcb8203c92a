#pragma once
// The document's own data: the view state and source that an embedding stores (its record, byte
// for byte), and the check a path passes before it is handed to the control as a document.
#include "platform/mfc/Archive.h"

#include <cstdint>
#include <string>

namespace quillon {

struct ViewState
{
    std::int32_t m_nFrame = 0;
    double m_dAzimuth = 0;
    double m_dElevation = 0;
    double m_dBank = 0;
    double m_dFOV = 0;
    std::int32_t m_cx = 300;   // extent, hundredths of an inch
    std::int32_t m_cy = 300;
    std::string m_strSource;

    // Frame, the four angles, the extent, then the source string. Loading reads into a copy
    // and keeps it only when the whole record was there (CArchiveException otherwise).
    void Serialize(CArchive &ar);
    // What every open sets: the source, a level view of 90 degrees, frame 0, extent 300 x 300.
    void ResetFor(std::string const &source);
};

// A movie opens as a document when its path names a regular file that can be read.
enum DocumentFileCheck { eDocumentOk, eDocumentNotFound, eDocumentNotReadable };
DocumentFileCheck CheckDocumentFile(std::string const &path);

}  // namespace quillon
