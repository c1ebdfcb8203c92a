/*
 * Stores and loads the view record, resets it for a new source, and tests whether a path can be
 * opened as a document.
 */
#include "viewer/ViewState.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillon {

void ViewState::Serialize(CArchive &ar)
{
    if (ar.IsStoring()) {
        // The order and types here are the record's format, so the loading side must match them
        // field by field.
        ar << m_nFrame << m_dAzimuth << m_dElevation << m_dBank << m_dFOV << m_cx << m_cy << m_strSource;
        return;
    }
    ViewState read;
    ar >> read.m_nFrame >> read.m_dAzimuth >> read.m_dElevation >> read.m_dBank >> read.m_dFOV >> read.m_cx >>
        read.m_cy >> read.m_strSource;
    *this = read;
}

void ViewState::ResetFor(std::string const &source)
{
    m_strSource = source;
    m_dAzimuth = m_dElevation = m_dBank = 0;
    m_dFOV = 90.0;
    m_cx = m_cy = 300;
    m_nFrame = 0;
}

DocumentFileCheck CheckDocumentFile(std::string const &path)
{
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return eDocumentNotFound;
    // A directory or pipe exists but stops here; stat follows links, so a link to a regular file
    // goes on.
    if (!S_ISREG(st.st_mode))
        return eDocumentNotReadable;
    // Opened without blocking so that a file that turned into a pipe meanwhile cannot hang the window.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return eDocumentNotReadable;
    ::close(fd);
    return eDocumentOk;
}

}  // namespace quillon
