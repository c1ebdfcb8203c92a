/*
 * Turns the broadcast dialog's fields into a source URL and keeps them in the application's
 * profile. Loading prefers the last source used and falls back to a default section, which it
 * fills in when that is incomplete. Storing writes the section that the next load reads first, so
 * the section and key names must stay the same on both sides.
 */
#include "viewer/Broadcast.h"
#include "platform/mfc/App.h"

#include <cstdio>
#include <cstdlib>

namespace quillon {

namespace {
const char kLast[] = "Last Sample Source";
const char kDefault[] = "Default Broadcast Sample Source";
}  // namespace

std::uint32_t ParseAddress(std::string const &text)
{
    std::uint32_t octets[4] = {0, 0, 0, 0};
    std::size_t start = 0;
    // "10.300.7" gives 10, then 300 & 0xFF = 44, then 7, and the missing fourth octet stays 0:
    // 10.44.7.0. After a trailing dot, start equals the text's size, so the part is empty and the
    // loop stops.
    for (int i = 0; i < 4 && start <= text.size(); ++i) {
        std::size_t dot = text.find('.', start);
        std::string part = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (part.empty())
            break;
        // strtol, not atoi: a long digit string must not overflow.
        octets[i] = static_cast<std::uint32_t>(std::strtol(part.c_str(), nullptr, 10)) & 0xFFu;
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    return octets[0] << 24 | octets[1] << 16 | octets[2] << 8 | octets[3];
}

std::string FormatAddress(std::uint32_t address)
{
    char text[16];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", static_cast<int>(address >> 24), static_cast<int>((address >> 16) & 0xFF),
                  static_cast<int>((address >> 8) & 0xFF), static_cast<int>(address & 0xFF));
    return text;
}

std::string BroadcastUrl(std::string const &adapter, std::uint32_t address, std::string const &port)
{
    return "qeltakv:" + adapter + ":" + FormatAddress(address) + ":" + port;
}

BroadcastFields LoadBroadcastFields(CWinApp &app)
{
    auto read = [&app](const char *section) {
        return BroadcastFields{app.GetProfileString(section, "Adapter Name"), app.GetProfileString(section, "IP Address"),
                               app.GetProfileString(section, "Port")};
    };
    // The adapter may be empty; only address and port decide.
    auto usable = [](BroadcastFields const &f) { return !f.address.empty() && !f.port.empty(); };
    BroadcastFields last = read(kLast);
    if (usable(last))
        return last;
    BroadcastFields fields = read(kDefault);
    if (!usable(fields)) {
        app.WriteProfileString(kDefault, "Adapter Name", "");
        app.WriteProfileString(kDefault, "IP Address", "239.253.1.0");
        app.WriteProfileString(kDefault, "Port", "50100");
        fields = read(kDefault);
    }
    // The adapter text of the first section read stays, as the dialog's fields take it.
    fields.adapter = last.adapter.empty() ? fields.adapter : last.adapter;
    return fields;
}

void StoreLastSource(CWinApp &app, BroadcastFields const &fields)
{
    app.WriteProfileString(kLast, "Adapter Name", fields.adapter.c_str());
    app.WriteProfileString(kLast, "IP Address", fields.address.c_str());
    app.WriteProfileString(kLast, "Port", fields.port.c_str());
    app.WriteProfileString(kLast, "Type", "qeltakv");
}

}  // namespace quillon
