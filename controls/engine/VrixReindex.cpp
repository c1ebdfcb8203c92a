/*
 * Talks to the user while a damaged container is repaired: a message box asks for consent, then
 * the scan's reports drive the shell's progress dialog. Dialog, start time and clock sit in one
 * State shared by successive reports. The first report that can opens the dialog, the next starts
 * the clock, and later ones refresh the bar and the two text lines.
 */
#include "controls/engine/VrixReindex.h"

#include "platform/mfc/ShlObj.h"

#include <cstdio>

// Minutes are what is left after whole hours: 3605 seconds give 1 hour, 0 minutes and 5 seconds,
// so the text is "1 hour 5 sec " without a minute part.
std::string VrixDurationText(std::uint64_t s)
{
    char part[32];
    std::string text;
    if (s / 3600 != 0) {
        std::snprintf(part, sizeof part, "%llu hour ", static_cast<unsigned long long>(s / 3600));
        text += part;
    }
    if ((s % 3600) / 60 != 0) {
        std::snprintf(part, sizeof part, "%llu min ", static_cast<unsigned long long>((s % 3600) / 60));
        text += part;
    }
    std::snprintf(part, sizeof part, "%llu sec ", static_cast<unsigned long long>(s % 60));
    return text + part;
}

VrixReindex::VrixReindex(HINSTANCE module, std::uint32_t animationId) : m_state(new State)
{
    m_state->m_hInstance = module;
    m_state->m_nAnimationId = animationId;
    m_state->m_clock = [] { return local::CTimeCode::Now_hr(); };
}

VrixReindex::~VrixReindex()
{
    // Null when no report managed to open the dialog. It is stopped before Release, since this
    // object's reference may be the last.
    if (m_state->m_pDialog) {
        m_state->m_pDialog->StopProgressDialog();
        m_state->m_pDialog->Release();
        m_state->m_pDialog = nullptr;
    }
}

void VrixReindex::SetClock(Clock clock) { m_state->m_clock = std::move(clock); }

bool VrixReindex::ConfirmRepair(std::uint32_t estimatedSeconds)
{
    std::string text = "This file is corrupt\nDo you want to repair this file ?\nThis operation will take approximately " +
                       VrixDurationText(estimatedSeconds);
    // System-modal, foreground and top-most; no owner.
    const UINT MB_SYSTEMMODAL = 0x00001000u, MB_SETFOREGROUND = 0x00010000u, MB_TOPMOST = 0x00040000u;
    // Cancel and a box that could not be shown both count as a refusal.
    return MessageBoxA(nullptr, text.c_str(), "File Repair",
                       MB_OKCANCEL | MB_SYSTEMMODAL | MB_SETFOREGROUND | MB_TOPMOST) == IDOK;
}

bool VrixReindex::ReportRepairProgress(std::uint32_t done, std::uint32_t total)
{
    State &s = *m_state;
    if (!s.m_pDialog) {
        void *dialog = nullptr;
        HRESULT hr = CoCreateInstance(CLSID_ProgressDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IProgressDialog, &dialog);
        if (FAILED(hr)) {
            // Creation fails on a thread where COM is not initialised, so it is set up here and
            // the creation tried once more.
            OleInitialize(nullptr);
            hr = CoCreateInstance(CLSID_ProgressDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IProgressDialog, &dialog);
        }
        if (FAILED(hr) || !dialog)
            return true;   // the scan goes on without a dialog; the next report tries again
        s.m_pDialog = static_cast<IProgressDialog *>(dialog);
        if (s.m_hInstance && s.m_nAnimationId)
            s.m_pDialog->SetAnimation(s.m_hInstance, s.m_nAnimationId);
        s.m_pDialog->SetTitle(AfxA2W("Repairing Vrix File").c_str());
        s.m_pDialog->StartProgressDialog(nullptr, nullptr, s.m_dwStartFlags, nullptr);
        return true;
    }
    if (!s.m_clockStarted) {
        s.m_clockStarted = true;
        s.m_tStart = s.m_clock();
        s.m_pDialog->Timer(PDTIMER_RESET, nullptr);
    }
    local::CTimeCode elapsed = s.m_clock() - s.m_tStart;
    // Built in milliseconds and then cut to whole seconds: 2 s and 750000 microseconds make 2750,
    // shown as 2.
    s.m_nElapsed = std::uint64_t(elapsed.sec() < 0 ? 0 : elapsed.sec()) * 1000 + std::uint64_t(elapsed.usec()) / 1000;
    s.m_nElapsed /= 1000;
    s.m_pDialog->SetProgress(done, total);
    s.m_pDialog->SetLine(1, AfxA2W(("Elapsed Time: " + VrixDurationText(s.m_nElapsed)).c_str()).c_str(), TRUE, nullptr);
    char line[96];
    // The counts arrive in KiB; a shift by 10 leaves whole MiB, so 5120 prints as 5 and 1023 as 0.
    std::snprintf(line, sizeof line, "File Scan Progress = %lu/%lu MB", static_cast<unsigned long>(done >> 10),
                  static_cast<unsigned long>(total >> 10));
    s.m_pDialog->SetLine(2, AfxA2W(line).c_str(), TRUE, nullptr);
    // False tells the scan to stop.
    return !s.m_pDialog->HasUserCancelled();
}
