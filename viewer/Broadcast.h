#pragma once
// The broadcast dialog's data: which profile section fills it, the address as the IP-address
// field holds it, and the source URL that OK builds.
#include <cstdint>
#include <string>

class CWinApp;

namespace quillon {

// The address text split at '.' into at most four parts, each by the C library's decimal
// conversion (not a number: 0, out of a byte's range: its low byte); an empty part stops;
// missing octets are 0. The first octet in the high byte.
std::uint32_t ParseAddress(std::string const &text);
// "%d.%d.%d.%d", high byte first.
std::string FormatAddress(std::uint32_t address);
// "qeltakv:" adapter ":" address ":" port.
std::string BroadcastUrl(std::string const &adapter, std::uint32_t address, std::string const &port);

struct BroadcastFields
{
    std::string adapter;
    std::string address;
    std::string port;
};
// "Last Sample Source" when both address and port are there, else "Default Broadcast Sample
// Source", which is written with its defaults when it is not usable either. The adapter comes
// from the section as read, even one passed over.
BroadcastFields LoadBroadcastFields(CWinApp &app);
// "Last Sample Source" after OK, whether or not the broadcast opened.
void StoreLastSource(CWinApp &app, BroadcastFields const &fields);

}  // namespace quillon
