#pragma once
// Builds a sample source from its name: "file://" and a path (the extension chooses the kind),
// "qeltakv://" and adapter:group:port, or "logo://".
#include "sources/AbsFeedwell.h"

#include <boost/shared_ptr.hpp>

#include <string>

class COpenFileEventsCallback;

namespace local {

class FeedwellDefinition
{
public:
    enum Type { eFile = 0, eBroadcast = 1, eLogo = 2, eNoSource = 3 };
    FeedwellDefinition() : m_type(eNoSource) {}
    FeedwellDefinition(std::string const &name, int type) : m_name(name), m_type(type) {}
    virtual ~FeedwellDefinition() {}
    virtual std::string GetName() const { return m_name; }
    int GetType() const { return m_type; }

protected:
    std::string m_name;
    int m_type;
};

class FileFeedwellDefinition : public FeedwellDefinition
{
public:
    enum Kind { eUnknownKind = 0, ePan = 1, eVrix = 2, eOxc = 3 };
    explicit FileFeedwellDefinition(std::string const &path);
    int GetKind() const { return m_kind; }
    // The kind by the text after the last '.', compared in lower case.
    static int KindOf(std::string const &path);

private:
    int m_kind;
};

class BroadcastFeedwellDefinition : public FeedwellDefinition
{
public:
    explicit BroadcastFeedwellDefinition(std::string const &rest);
    std::string const &GetAdapter() const { return m_adapter; }
    std::string const &GetGroupAddress() const { return m_group; }
    std::string const &GetPort() const { return m_port; }

private:
    std::string m_adapter;
    std::string m_group;
    std::string m_port;
};

class LogoFeedwellDefinition : public FeedwellDefinition
{
public:
    LogoFeedwellDefinition() : FeedwellDefinition(" ", eLogo) {}
};

boost::shared_ptr<FeedwellDefinition> ParseFeedwellName(std::string const &name);

class FeedwellFactory
{
public:
    FeedwellFactory() {}
    FeedwellFactory(FeedwellFactory const &) {}
    FeedwellFactory &operator=(FeedwellFactory const &) { return *this; }
    virtual ~FeedwellFactory() {}

    // The source, or an empty pointer with the reason in m_errMsg. callback may be null.
    static boost::shared_ptr<AbsFeedwell> Create(std::string name, COpenFileEventsCallback *callback);

    static std::string m_errMsg;
};

}  // namespace local
