#pragma once
// The one check of a broadcast channel's texts, and the senders a receiver accepts.
//
// A channel is usable when its group is an IPv4 multicast address (224.0.0.0/4), its port a
// decimal number from 1 to 65535, and its adapter an interface name ("eth0", "lo") or an IPv4
// address of this host; an empty adapter, the host name or "localhost" stand for the default
// interface.
#include "platform/kv/KvPChannel.h"

#include <cstdint>
#include <string>
#include <vector>

namespace local {

struct KvPEndpoint
{
    std::uint32_t group = 0;      // network byte order
    std::uint16_t port = 0;       // host order
    std::uint32_t interface = 0;  // the adapter's address, network byte order; 0: the default
    unsigned interfaceIndex = 0;  // 0: the default
    int ttl = 1;
};

// The endpoint, or false with the reason in *why.
bool CheckKvPChannel(CKvPChannel const &channel, KvPEndpoint &endpoint, std::string *why);
// The same, throwing BadParametersError with the reason.
KvPEndpoint KvPEndpointOf(CKvPChannel const &channel);

// The IPv4 addresses (network byte order) listed under "[Allowed Senders]" in
// $XDG_CONFIG_HOME/qelta/Kv.ini (~/.config when unset), one a line, either bare or as the value
// of "name = address"; ';' and '#' start comments. Empty when the file or the section is missing.
// A line that is not an address throws BadParametersError: a list read in part would let in
// senders its writer meant to keep out, or keep out the one meant.
std::vector<std::uint32_t> KvPAllowedSenders();
// The same, from the text of such a file.
std::vector<std::uint32_t> ParseKvPAllowedSenders(std::string const &text);

}  // namespace local
