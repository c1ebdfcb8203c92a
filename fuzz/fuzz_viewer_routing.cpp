// The viewer's name routing (command line, URLs, dropped URI lists) and its stored view-state
// record. Properties: a routed path never changes when routed again; a frame comes only with a
// '#' that a number follows; no name holds a zero byte; a view state that loads
// stores and loads back to the same fields.
#include "platform/mfc/App.h"
#include "platform/mfc/Archive.h"
#include "viewer/SourceName.h"
#include "viewer/ViewState.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

void Routing(std::string const &text)
{
    std::string name = quillon::CanonicalName(text, "/work");
    Check(name.find('\0') == std::string::npos);
    if (!name.empty() && !quillon::IsSourceUrl(name) && !quillon::HasPrefixNoCase(name, "file://")) {
        Check(name[0] == '/');
        // Only one pair of the shell's quotes is taken off, so a name holding another routes again.
        if (name.find('"') == std::string::npos)
            Check(quillon::CanonicalName(name, "/elsewhere") == name);
    }
    quillon::SourceRoute route = quillon::RouteSource(name);
    Check(route.frame >= 0);
    if (route.kind == quillon::SourceRoute::eFile && route.frame != 0)
        Check(route.target.size() + 10 < name.size() && name[10 + route.target.size()] == '#');
    for (std::string const &dropped : AfxNamesFromUriList(text))
        Check(!dropped.empty() && dropped.find('\0') == std::string::npos);

    CWinApp app("FuzzViewer");
    std::size_t start = 0;
    while (start <= text.size() && app.m_argv.size() < 16) {
        std::size_t zero = text.find('\0', start);
        app.m_argv.push_back(text.substr(start, zero == std::string::npos ? std::string::npos : zero - start));
        if (zero == std::string::npos)
            break;
        start = zero + 1;
    }
    CCommandLineInfo info;
    app.ParseCommandLine(info);
    Check((info.m_nShellCommand == CCommandLineInfo::FileOpen) == !info.m_strFileName.empty() ||
          info.m_nShellCommand != CCommandLineInfo::FileNew);
}

void Record(const unsigned char *data, std::size_t size)
{
    quillon::ViewState s;
    try {
        CArchive in(std::vector<std::uint8_t>(data, data + size));
        s.Serialize(in);
    } catch (CArchiveException const &) {
        return;
    }
    CArchive out;
    s.Serialize(out);
    quillon::ViewState again;
    CArchive back(out.Bytes());
    again.Serialize(back);
    Check(back.Remaining() == 0);
    Check(again.m_nFrame == s.m_nFrame && again.m_cx == s.m_cx && again.m_cy == s.m_cy &&
          again.m_strSource == s.m_strSource);
    Check(std::memcmp(&again.m_dFOV, &s.m_dFOV, sizeof s.m_dFOV) == 0 &&
          std::memcmp(&again.m_dAzimuth, &s.m_dAzimuth, sizeof s.m_dAzimuth) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    if (data[0] & 1)
        Record(data + 1, size - 1);
    else
        Routing(std::string(reinterpret_cast<const char *>(data + 1), size - 1));
    return 0;
}
