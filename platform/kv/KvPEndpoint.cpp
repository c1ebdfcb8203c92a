/*
 * Turns the texts of a channel into numbers a socket can use, and reads the list of accepted
 * senders from a settings file. CheckKvPChannel tests group, port, time-to-live and adapter in
 * that order and reports the first that fails; KvPEndpointOf turns that report into an exception.
 * Addresses stay in network byte order throughout, as inet_pton and getifaddrs give them, so they
 * compare directly.
 */
#include "platform/kv/KvPEndpoint.h"

#include "platform/kv/KvPError.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace local {

namespace {

// Takes dotted decimal only, no host names; `addr` is left alone on failure.
bool ParseIPv4(std::string const &text, std::uint32_t &addr)
{
    in_addr a;
    if (inet_pton(AF_INET, text.c_str(), &a) != 1)
        return false;
    addr = a.s_addr;
    return true;
}

// `index` is written only when the address is found, with the number of the interface that carries
// it.
bool IsLocalAddress(std::uint32_t addr, unsigned &index)
{
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    bool found = false;
    for (ifaddrs *i = list; i && !found; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET)
            continue;
        if (reinterpret_cast<sockaddr_in const *>(i->ifa_addr)->sin_addr.s_addr == addr) {
            found = true;
            index = if_nametoindex(i->ifa_name);
        }
    }
    freeifaddrs(list);
    return found;
}

// The interface's first IPv4 address, 0 when it has none.
std::uint32_t AddressOfInterface(std::string const &name)
{
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return 0;
    std::uint32_t addr = 0;
    for (ifaddrs *i = list; i && !addr; i = i->ifa_next)
        if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET && name == i->ifa_name)
            addr = reinterpret_cast<sockaddr_in const *>(i->ifa_addr)->sin_addr.s_addr;
    freeifaddrs(list);
    return addr;
}

std::string Trim(std::string const &s)
{
    std::string::size_type b = 0, e = s.size();
    // The casts matter: isspace is undefined for negative char values. A blank text ends with b ==
    // e and gives an empty string.
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

}  // namespace

bool CheckKvPChannel(CKvPChannel const &channel, KvPEndpoint &endpoint, std::string *why)
{
    auto fail = [why](std::string const &text) {
        if (why)
            *why = text;
        return false;
    };
    std::string const &group = channel.GetGroup();
    if (group.find(':') == std::string::npos)
        return fail("broadcast channel '" + group + "' has no port (GROUP:PORT)");
    std::string const address = channel.GetAddress();
    std::uint32_t g = 0;
    // The top four bits of a multicast address are 1110: a first byte of 239 is 0xEF and passes,
    // 192 is 0xC0 and does not.
    if (!ParseIPv4(address, g) || (ntohl(g) >> 28) != 0xE)
        return fail("broadcast group '" + address + "' is not an IPv4 multicast address (224.0.0.0 to 239.255.255.255)");
    std::string const port = channel.GetPort();
    unsigned long p = 0;
    // At most five digits, so strtoul cannot overflow; 99999 gets this far and fails the range
    // test below.
    bool digits = !port.empty() && port.size() <= 5;
    for (char c : port)
        digits = digits && std::isdigit(static_cast<unsigned char>(c));
    if (digits)
        p = std::strtoul(port.c_str(), nullptr, 10);
    if (!digits || p < 1 || p > 65535)
        return fail("broadcast port '" + port + "' is not a number from 1 to 65535");
    if (channel.GetTTL() < 0 || channel.GetTTL() > 255)
        return fail("broadcast time-to-live " + std::to_string(channel.GetTTL()) + " is not from 0 to 255");

    // Filled apart and copied at the end, so the caller's endpoint is unchanged when a check
    // fails.
    KvPEndpoint e;
    e.group = g;
    e.port = static_cast<std::uint16_t>(p);
    e.ttl = channel.GetTTL();
    std::string const &nic = channel.GetAdapter();
    // The zeroed array and the size less one keep the name terminated even if gethostname cuts it.
    char host[256] = {0};
    bool const isHost = gethostname(host, sizeof host - 1) == 0 && nic == host;
    // For the default adapter this is skipped, leaving interface and interfaceIndex at 0.
    if (!nic.empty() && nic != "localhost" && !isHost) {
        std::uint32_t a = 0;
        if (ParseIPv4(nic, a)) {
            if (!IsLocalAddress(a, e.interfaceIndex))
                return fail("broadcast adapter '" + nic + "' is not an address of this host");
            e.interface = a;
        } else {
            // Tried only for text that is not an IPv4 address. An interface without such an
            // address is still accepted: interface is then 0 and interfaceIndex alone identifies
            // it.
            e.interfaceIndex = if_nametoindex(nic.c_str());
            if (e.interfaceIndex == 0)
                return fail("broadcast adapter '" + nic + "' is neither an interface nor an address of this host");
            e.interface = AddressOfInterface(nic);
        }
    }
    endpoint = e;
    return true;
}

KvPEndpoint KvPEndpointOf(CKvPChannel const &channel)
{
    KvPEndpoint e;
    std::string why;
    if (!CheckKvPChannel(channel, e, &why))
        throw BadParametersError(why);
    return e;
}

std::vector<std::uint32_t> ParseKvPAllowedSenders(std::string const &text)
{
    std::vector<std::uint32_t> senders;
    std::istringstream in(text);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        std::string::size_type c = line.find_first_of(";#");
        // Comments go before trimming, so "cam = ADDRESS ; left" ends as "cam = ADDRESS" and a
        // line with only a comment counts as blank.
        line = Trim(c == std::string::npos ? line : line.substr(0, c));
        if (line.empty())
            continue;
        if (line.front() == '[') {
            // The title must match exactly, case included. Any other section title ends the list,
            // and a repeated one adds to it.
            inside = line == "[Allowed Senders]";
            continue;
        }
        if (!inside)
            continue;
        std::string::size_type eq = line.find('=');
        // A bare address is taken whole. A name with nothing after '=' gives an empty value, which
        // ParseIPv4 refuses, so it throws.
        std::string value = Trim(eq == std::string::npos ? line : line.substr(eq + 1));
        std::uint32_t a = 0;
        if (!ParseIPv4(value, a))
            throw BadParametersError("Kv.ini: '" + value + "' under [Allowed Senders] is not an IPv4 address");
        senders.push_back(a);
    }
    return senders;
}

// A variable that is set but empty counts as unset. With neither variable there is no folder to
// look in, and the list is empty, which KvPAssembler takes as "lock to the first valid sender".
std::vector<std::uint32_t> KvPAllowedSenders()
{
    std::string folder;
    if (char const *x = std::getenv("XDG_CONFIG_HOME"); x && *x)
        folder = x;
    else if (char const *home = std::getenv("HOME"); home && *home)
        folder = std::string(home) + "/.config";
    else
        return {};
    std::ifstream f(folder + "/qelta/Kv.ini");
    if (!f)
        return {};
    std::stringstream text;
    text << f.rdbuf();
    return ParseKvPAllowedSenders(text.str());
}

}  // namespace local
