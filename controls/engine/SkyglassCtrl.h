#pragma once
// The display engine as a control: one object that is the framework's control and the engine,
// so that the automation members call the engine directly and the engine's notifications reach
// the control. Engine threads only post messages to the control's window; the events are fired
// from there, on the host's user-interface thread, in posting order.
#include "container/file/DataHolders.h"
#include "display/engine/Display.h"
#include "platform/mfc/Afx.h"

#include <boost/shared_ptr.hpp>

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace local {
class AbsDisplayRenderer;
}

// The user message base plus 1, 2 and 3.
constexpr UINT WM_DISPLAY_NEW_FRAME = WM_USER + 1;
constexpr UINT WM_DISPLAY_VIEW_CHANGED = WM_USER + 2;
constexpr UINT WM_DISPLAY_NEW_FILE = WM_USER + 3;

// The source name a put of File opens (the logo for exactly "qeltaLogo:"). A relative file
// name is taken from the current directory; an absolute one is opened as it is.
std::string SkyglassSourceName(std::string const &file, std::string const &currentDirectory);

// The Direct3D renderer of the window (in a file of its own: the Direct3D layer's COM names
// are not the automation layer's).
boost::shared_ptr<local::AbsDisplayRenderer> SkyglassMakeWindowRenderer(HWND window);

// Where a mark or audio seek goes from now, over the entries' times in file order.
std::uint32_t SkyglassSeekTarget(std::vector<std::uint32_t> const &times, std::uint32_t now, bool forward);

class CSkyglassCtrl : public COleControl, public local::CDisplay
{
public:
    CSkyglassCtrl();
    ~CSkyglassCtrl() override;
    static COleControl *CreateObject();

    // Tests and tools without a window system give the renderer for the window here (empty:
    // the Direct3D renderer of the window).
    typedef std::function<boost::shared_ptr<local::AbsDisplayRenderer>(HWND)> RendererFactory;
    static void SetRendererFactory(RendererFactory factory);

    // The framework's identity.
    const AFX_DISPMAP_ENTRY *GetDispatchMap() const override;
    const AFX_EVENTMAP_ENTRY *GetEventMap() const override;
    const AFX_MSGMAP *GetMessageMap() const override;
    const TypeLibrary *GetTypeLibrary() const override;
    DWORD GetMiscStatus() const override { return 0x24111u; }

    // Engine notifications (engine threads): a posted message each, when the window exists.
    void ViewChanged() override;
    void NewFrame() override;
    void NewFile(const char *path) override;

    void DoPropExchange(CPropExchange *px) override;
    void OnResetState() override;

    // --- Automation members (user-interface thread) ---
    std::string GetRenderType();
    std::string GetVersion();
    BOOL GetIsCompassDataValid();
    double GetCompassHeading();
    BOOL GetShowCompass() const { return m_bShowCompass; }
    void SetShowCompass(BOOL v);
    BOOL GetIsGPSDataValid();
    double GetGPSMagVariation();
    double GetGPSTravelCourse();
    double GetGPSTavelSpeed();
    double GetGPSElevation();
    double GetGPSLongitude();
    double GetGPSLatitude();
    double GetGPSLatitudeOffset() const { return m_dGPSLatitudeOffset; }
    void SetGPSLatitudeOffset(double v) { m_dGPSLatitudeOffset = v; }
    double GetGPSLongitudeOffset() const { return m_dGPSLongitudeOffset; }
    void SetGPSLongitudeOffset(double v) { m_dGPSLongitudeOffset = v; }
    LONG GetMaxFrameNumber();
    BOOL GetSingleStep() const { return m_bSingleStep; }
    void SetSingleStep(BOOL v);
    BOOL GetPlayForward() const { return m_bPlayForward; }
    void SetPlayForward(BOOL v);
    double GetFrameRate() const { return m_dFrameRate; }
    void SetFrameRate(double v);
    LONG GetFrameNumber();
    void SetFrameNumber(LONG v);
    BOOL GetRun();
    void SetRun(BOOL v);
    double GetDateTime();
    double GetViewFOVGoal() const { return m_dViewFOVGoal; }
    void SetViewFOVGoal(double v);
    double GetViewBankGoal() const { return m_dViewBankGoal; }
    void SetViewBankGoal(double v);
    double GetViewElevationGoal() const { return m_dViewElevationGoal; }
    void SetViewElevationGoal(double v);
    double GetViewAzimuthGoal() const { return m_dViewAzimuthGoal; }
    void SetViewAzimuthGoal(double v);
    double GetViewDirectionGoalRate() const { return m_dViewDirectionGoalRate; }
    void SetViewDirectionGoalRate(double v);
    double GetViewFOV();
    double GetViewBank();
    double GetViewElevation();
    double GetViewAzimuth();
    std::string GetBroadcastChannel() const { return m_strBroadcastChannel; }
    void SetBroadcastChannel(std::string const &v);
    std::string GetCurrentDirectory() const { return m_strCurrentDirectory; }
    void SetCurrentDirectory(std::string const &v);
    std::string GetFile() const { return m_strFile; }
    void SetFile(std::string const &v);
    BOOL GetSeekMark() const { return m_bSeekNextMark; }
    void SetSeekMark(BOOL v);
    BOOL GetAutoActivateEnableProperty();
    void SetAutoActivateEnableProperty(BOOL v);
    BOOL GetInteractivityVisibilityProperty();
    void SetInteractivityVisibilityProperty(BOOL v);
    BOOL GetSeekAudio() const { return m_bSeekNextAudio; }
    void SetSeekAudio(BOOL v);
    BOOL GetGuidedTour();
    void SetGuidedTour(BOOL v);
    BOOL GetIsGuidedTourAvailable();

    BOOL MHPtoXY(double h, double p, std::int16_t *x, std::int16_t *y);
    BOOL MXYtoHP(std::int16_t x, std::int16_t y, double *h, double *p);
    void MViewUp();
    void MViewDown();
    void MViewLeft();
    void MViewRight();
    void MZoomOut();
    void MZoomIn();
    void SetPanning(double h, double p);
    void ToggleDebugOverlay();
    BOOL SaveCurrentView(std::string const &file);
    void MViewRollLeft();
    void MViewRollRight();
    BOOL MInteractivityHit(std::int16_t x, std::int16_t y, BOOL activate);

    // What the control caches of the open file (for tests).
    std::size_t InteractivityEntryCount() const { return m_interactivityEntries.size(); }
    std::size_t AudioEntryCount() const { return m_audioEntries.size(); }

    LRESULT OnNewFrameMessage(WPARAM wParam, LPARAM lParam);
    LRESULT OnViewChangedMessage(WPARAM wParam, LPARAM lParam);
    LRESULT OnNewFileMessage(WPARAM wParam, LPARAM lParam);

protected:
    int OnCreate(LPCREATESTRUCT create) override;
    void OnDestroy() override;
    void OnSize(UINT type, int cx, int cy) override;
    void OnDraw(CDC *dc, RECT const &bounds, RECT const &invalid) override;
    void OnClose(DWORD saveOption) override;

private:
    void CreateDisplayRenderer();
    void CreateAudioRenderer();
    void OnFileChanged();
    void OnBroadcastChannelChanged();
    void CacheInteractivityEntries();
    void CacheAudioEntries();
    void OnViewGoalChanged();
    void SeekToEntry(std::vector<std::uint32_t> const &times);

    std::string m_strFile;
    std::string m_strCurrentDirectory;
    std::string m_strBroadcastChannel;
    double m_dViewDirectionGoalRate;
    double m_dViewAzimuthGoal;
    double m_dViewElevationGoal;
    double m_dViewBankGoal;
    double m_dViewFOVGoal;
    BOOL m_bRun;
    double m_dFrameRate;
    BOOL m_bPlayForward;
    BOOL m_bSingleStep;
    BOOL m_bSeekNextMark;
    std::vector<Vrix::InteractivityDataHolder> m_interactivityEntries;
    BOOL m_bSeekNextAudio;
    std::vector<Vrix::AudioDataHolder> m_audioEntries;
    double m_dGPSLatitudeOffset;
    double m_dGPSLongitudeOffset;
    BOOL m_bShowCompass;
    // The paths of posted WM_DISPLAY_NEW_FILE messages, in posting order: each handler takes the
    // first (the messages arrive in the order posted).
    std::mutex m_pathsLock;
    std::deque<std::string> m_newFilePaths;
};
