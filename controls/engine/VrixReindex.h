#pragma once
// The repair prompt of a damaged container file: asks whether to rebuild the index (with the
// estimated duration) and shows the scan in the shell's progress dialog, whose Cancel stops it.
// One per put of File; its dialog closes with it.
#include "container/format/OpenFileEvents.h"
#include "core/TimeCode.h"
#include "platform/mfc/Afx.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct IProgressDialog;

// "1 hour 2 min 5 sec ": hours and minutes only when not 0, seconds always, each with a blank.
std::string VrixDurationText(std::uint64_t seconds);

class VrixReindex : public COpenFileEventsCallback
{
public:
    VrixReindex(HINSTANCE module, std::uint32_t animationId);
    virtual ~VrixReindex();
    VrixReindex(VrixReindex const &) = delete;
    VrixReindex &operator=(VrixReindex const &) = delete;

    bool ConfirmRepair(std::uint32_t estimatedSeconds) override;
    bool ReportRepairProgress(std::uint32_t kibDone, std::uint32_t kibTotal) override;

    // The high-resolution clock unless a test gives its own.
    typedef std::function<local::CTimeCode()> Clock;
    void SetClock(Clock clock);

private:
    struct State
    {
        HINSTANCE m_hInstance = nullptr;
        IProgressDialog *m_pDialog = nullptr;
        std::uint32_t m_dwStartFlags = 0;
        local::CTimeCode m_tStart;
        std::uint64_t m_nElapsed = 0;
        std::uint32_t m_nAnimationId = 0;
        bool m_clockStarted = false;
        Clock m_clock;
    };
    std::unique_ptr<State> m_state;
};
