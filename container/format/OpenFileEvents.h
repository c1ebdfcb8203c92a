#pragma once
// Supplied by the application that opens a container file: confirms and follows the repair
// of a damaged file. The core never owns it.
#include <cstdint>

class COpenFileEventsCallback
{
public:
    COpenFileEventsCallback() {}
    COpenFileEventsCallback(COpenFileEventsCallback const &) {}
    COpenFileEventsCallback &operator=(COpenFileEventsCallback const &) { return *this; }
    virtual bool ConfirmRepair(std::uint32_t estimatedSeconds) = 0;
    virtual bool ReportRepairProgress(std::uint32_t kibDone, std::uint32_t kibTotal) = 0;

protected:
    ~COpenFileEventsCallback() = default;
};
