#pragma once
// A broadcast channel of the Kv layer: the multicast group with its port ("239.253.40.202:50202"),
// the adapter to join it on and the packets' time-to-live. A plain value: the texts are kept as
// given and checked only by the receiver and sender that use them.
#include <string>

namespace local {

class CKvPChannel
{
public:
    CKvPChannel() : m_ttl(1) {}
    CKvPChannel(std::string const &groupAndPort, std::string const &adapter, int ttl)
        : m_group(groupAndPort), m_adapter(adapter), m_ttl(ttl)
    {
    }
    // The capture engine owns its channel through a base pointer.
    virtual ~CKvPChannel() {}
    CKvPChannel(CKvPChannel const &) = default;
    CKvPChannel &operator=(CKvPChannel const &) = default;

    std::string const &GetGroup() const { return m_group; }
    std::string const &GetAdapter() const { return m_adapter; }
    int GetTTL() const { return m_ttl; }
    // The texts as the logs show them: the group with its port, and the adapter.
    std::string const &GetMcastAddrString() const { return m_group; }
    std::string const &GetNICName() const { return m_adapter; }

    // The group text before its last ':' and the port text after it; the whole text and an
    // empty port when it holds no ':'.
    std::string GetAddress() const;
    std::string GetPort() const;

    bool operator==(CKvPChannel const &o) const
    {
        return m_group == o.m_group && m_adapter == o.m_adapter && m_ttl == o.m_ttl;
    }
    bool operator!=(CKvPChannel const &o) const { return !(*this == o); }

private:
    std::string m_group;
    std::string m_adapter;
    int m_ttl;
};

}  // namespace local
