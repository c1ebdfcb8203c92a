#include "sources/FeedwellFactory.h"

#include "core/SystemError.h"
#include "platform/kv/KvPEndpoint.h"
#include "sources/DefaultFeedwell.h"
#include "sources/LogoFeedwell.h"
#include "sources/OXCFeedwell.h"
#include "sources/PANFeedwell.h"
#include "sources/VRIXFeedwell.h"

#include <cctype>

namespace local {

// Means something only after Create has returned an empty pointer: a file source sets it before
// trying, and success does not clear it.
std::string FeedwellFactory::m_errMsg;

FileFeedwellDefinition::FileFeedwellDefinition(std::string const &path)
    : FeedwellDefinition(path, eFile), m_kind(KindOf(path))
{
}

int FileFeedwellDefinition::KindOf(std::string const &path)
{
    // Only the text after the last dot counts, in any case: show.old.PAN is ePan. A path without a
    // dot, or with its only dot in front as in .pan, is unknown.
    std::string::size_type dot = path.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return eUnknownKind;
    std::string ext = path.substr(dot + 1);
    for (char &c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "oxc")
        return eOxc;
    if (ext == "pan")
        return ePan;
    if (ext == "vrix")
        return eVrix;
    return eUnknownKind;
}

BroadcastFeedwellDefinition::BroadcastFeedwellDefinition(std::string const &rest)
    : FeedwellDefinition(rest, eBroadcast)
{
    // Splits adapter:group:port, so nic:grp:5000 gives nic, grp and 5000. Further colons stay in
    // the port. When a part is missing, the port is the whole text, and with no colon at all so
    // are the other two.
    std::string::size_type first = rest.find(':');
    if (first == std::string::npos) {
        m_adapter = m_group = m_port = rest;
        return;
    }
    m_adapter = rest.substr(0, first);
    std::string::size_type second = rest.find(':', first + 1);
    if (second == std::string::npos) {
        m_group = rest.substr(first + 1);
        m_port = rest;
        return;
    }
    m_group = rest.substr(first + 1, second - first - 1);
    m_port = rest.substr(second + 1);
}

boost::shared_ptr<FeedwellDefinition> ParseFeedwellName(std::string const &name)
{
    typedef boost::shared_ptr<FeedwellDefinition> Ptr;
    // The separator is three characters long, hence sep + 3 below. Schemes are compared exactly,
    // so FILE is not file; an unknown or empty one gives a plain definition, which Create refuses.
    std::string::size_type sep = name.find("://");
    if (sep == std::string::npos || sep == 0)
        return Ptr(new FeedwellDefinition());
    std::string scheme = name.substr(0, sep);
    std::string rest = name.substr(sep + 3);
    if (scheme == "qeltakv")
        return Ptr(new BroadcastFeedwellDefinition(rest));
    if (scheme == "file")
        return Ptr(new FileFeedwellDefinition(rest));
    if (scheme == "logo")
        return Ptr(new LogoFeedwellDefinition());
    return Ptr(new FeedwellDefinition());
}

boost::shared_ptr<AbsFeedwell> FeedwellFactory::Create(std::string name, COpenFileEventsCallback *callback)
{
    typedef boost::shared_ptr<AbsFeedwell> Ptr;
    boost::shared_ptr<FeedwellDefinition> def = ParseFeedwellName(name);
    switch (def->GetType()) {
    case FeedwellDefinition::eBroadcast: {
        // The cast relies on the type tag, which each definition's constructor sets for its own
        // class.
        BroadcastFeedwellDefinition const &b = static_cast<BroadcastFeedwellDefinition const &>(*def);
        CKvPChannel channel(b.GetGroupAddress() + ":" + b.GetPort(), b.GetAdapter(), 2);
        // Checked here so that a bad name fails at once, with the reason, instead of in Run.
        KvPEndpoint endpoint;
        std::string why;
        if (!CheckKvPChannel(channel, endpoint, &why)) {
            m_errMsg = why;
            return Ptr();
        }
        return Ptr(new DefaultFeedwell(channel));
    }
    case FeedwellDefinition::eLogo:
        return Ptr(new LogoFeedwell());
    case FeedwellDefinition::eFile: {
        // Set before the constructors run, as they may throw; the default case replaces it with a
        // more exact reason.
        m_errMsg = "Error creating sample source from file";
        FileFeedwellDefinition const &file = static_cast<FileFeedwellDefinition const &>(*def);
        try {
            switch (file.GetKind()) {
            case FileFeedwellDefinition::eVrix:
                return Ptr(new VRIXFeedwell(file.GetName().c_str(), callback));
            case FileFeedwellDefinition::ePan:
                return Ptr(new PANFeedwell(file.GetName().c_str()));
            case FileFeedwellDefinition::eOxc:
                return Ptr(new OXCFeedwell(file.GetName().c_str()));
            default:
                m_errMsg = "Unrecogonized file extension";
                return Ptr();
            }
        } catch (SystemError const &) {
            m_errMsg = "Error creating sample source from file";
            return Ptr();
        }
    }
    default:
        m_errMsg = "Unknown sample source type";
        return Ptr();
    }
}

}  // namespace local
