/*
 * Checks the repair of a recording whose index is missing, first through VrixReindex alone and
 * then through a File put on the control. The VrixReindex tests drive it with scripted answers to
 * its message boxes and a clock they move by hand, then read the progress dialog's state back. The
 * control tests cut a real recording at its index, put it on a control hosted with a headless
 * renderer, and follow refusal, repair and cancellation. Message box handler, renderer factory,
 * dialog hook and dialog class switch are process-wide, so each is put back by the code that
 * changed it.
 */
#include "controls/engine/SkyglassCtrl.h"
#include "controls/engine/VrixReindex.h"
#include "display/render/headless/HeadlessDisplayRenderer.h"
#include "platform/mfc/ShlObj.h"
#include "tests/display/DisplayTestSupport.h"
#include "tests/display/RecordingWriter.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iterator>

namespace {

// Runs during static initialization, before a test can start Qt. The sum is 0 only when both
// setenv calls succeed, which the dialog test asserts. The platform is forced; the audio sink has
// overwrite 0, so a value from the caller's environment wins.
const int g_env = setenv("QT_QPA_PLATFORM", "offscreen", 1) + setenv("QELTA_AUDIO_SINK", "null", 0);

struct Box
{
    std::string text;
    std::string caption;
    UINT type;
};

// Scripted message boxes: each answers the next of the answers (OK when none is left).
class ScriptedBoxes
{
public:
    ScriptedBoxes()
    {
        // The handler captures this, so the object has to stay in place for as long as it is
        // installed. The previous handler is kept and comes back in the destructor, also when an
        // ASSERT leaves the test early.
        m_old = SetMessageBoxHandler([this](HWND, LPCSTR text, LPCSTR caption, UINT type) {
            boxes.push_back({text, caption, type});
            // The fallback also says OK to a repair question, so a test that wants a refusal has
            // to script IDCANCEL.
            if (answers.empty())
                return IDOK;
            int a = answers.front();
            answers.pop_front();
            return a;
        });
    }
    ~ScriptedBoxes() { SetMessageBoxHandler(m_old); }
    std::vector<Box> boxes;
    std::deque<int> answers;

private:
    MessageBoxHandler m_old;
};

// A clock that the test moves.
struct FakeClock
{
    local::CTimeCode now{100, 0};
    // The returned function reads now at each call, so moving the member moves the time the
    // reindexer sees. It holds a pointer to this clock, which must outlive the calls.
    VrixReindex::Clock Get()
    {
        return [this] { return now; };
    }
};

// An arbitrary non-null handle. It serves as half of the key, with 202, under which the strip is
// registered and the reindexer is built.
const HINSTANCE kModule = reinterpret_cast<HINSTANCE>(0x1000);

std::shared_ptr<AfxAnimation const> Strip()
{
    auto a = std::make_shared<AfxAnimation>();
    a->frames = 31;
    a->width = 272;
    a->height = 60;
    // One element per pixel over all frames: 31 * 272 * 60 = 505920. Each is index 0, the one
    // entry the palette has.
    a->strip.assign(31 * 272 * 60, 0);
    a->palette = {0xFF000000u};
    return a;
}

}  // namespace

TEST(VrixReindex, DurationTexts)
{
    struct Case
    {
        std::uint64_t seconds;
        const char *text;
    };
    // The values sit on the unit boundaries. A zero hour or minute is left out but the seconds are
    // kept, so 3600 gives no minutes; 3725 is 3600 + 2 * 60 + 5. The trailing space is part of the
    // text.
    const Case cases[] = {{0, "0 sec "}, {59, "59 sec "}, {60, "1 min 0 sec "}, {3600, "1 hour 0 sec "},
                          {3725, "1 hour 2 min 5 sec "}, {86399, "23 hour 59 min 59 sec "}};
    for (Case const &c : cases)
        EXPECT_EQ(VrixDurationText(c.seconds), c.text) << c.seconds;
}

TEST(VrixReindex, AsksWithTheEstimate)
{
    ScriptedBoxes script;
    script.answers = {IDOK, IDCANCEL};
    VrixReindex reindex(kModule, 202);
    EXPECT_TRUE(reindex.ConfirmRepair(0));
    EXPECT_FALSE(reindex.ConfirmRepair(3725));
    ASSERT_EQ(script.boxes.size(), 2u);
    EXPECT_EQ(script.boxes[0].text,
              "This file is corrupt\nDo you want to repair this file ?\nThis operation will take approximately 0 sec ");
    EXPECT_EQ(script.boxes[1].text, "This file is corrupt\nDo you want to repair this file ?\nThis operation will "
                                    "take approximately 1 hour 2 min 5 sec ");
    EXPECT_EQ(script.boxes[0].caption, "File Repair");
    // The mask keeps the button set alone, so an icon or default-button flag in the type does not
    // matter here.
    EXPECT_EQ(script.boxes[0].type & MB_TYPEMASK, MB_OKCANCEL);
}

TEST(VrixReindex, ProgressDialogTextsAndClocks)
{
    ASSERT_EQ(g_env, 0);
    AfxWinInit();
    AfxRegisterAnimation(kModule, 202, Strip());
    FakeClock clock;
    AfxProgressDialogState state;
    {
        // The inner scope ends the reindexer's life before the check below that its dialog is
        // gone.
        VrixReindex reindex(kModule, 202);
        reindex.SetClock(clock.Get());
        // The first report only opens the dialog.
        EXPECT_TRUE(reindex.ReportRepairProgress(1024, 1048576));
        ASSERT_TRUE(AfxGetProgressDialogState(&state));
        EXPECT_TRUE(state.shown);
        EXPECT_EQ(state.title, "Repairing Vrix File");
        EXPECT_EQ(state.animationFrames, 31u);
        EXPECT_EQ(state.animationWidth, 272u);
        EXPECT_EQ(state.animationHeight, 60u);
        EXPECT_EQ(state.reports, 0u);
        // The second starts the clock.
        clock.now = local::CTimeCode(200, 0);
        // The counts are in kilobytes and the text in megabytes: 2048 / 1024 = 2 of 1048576 / 1024
        // = 1024.
        EXPECT_TRUE(reindex.ReportRepairProgress(2048, 1048576));
        ASSERT_TRUE(AfxGetProgressDialogState(&state));
        EXPECT_EQ(state.lines[0], "Elapsed Time: 0 sec ");
        EXPECT_EQ(state.lines[1], "File Scan Progress = 2/1024 MB");
        // Elapsed time counts from the second report, at 200, and drops the fraction: 3925.999999
        // - 200 shows as 3725 seconds. Counted from the first report, at 100, it would read 1 hour
        // 3 min 45 sec.
        clock.now = local::CTimeCode(200 + 3725, 999999);
        EXPECT_TRUE(reindex.ReportRepairProgress(524288, 1048576));
        ASSERT_TRUE(AfxGetProgressDialogState(&state));
        EXPECT_EQ(state.lines[0], "Elapsed Time: 1 hour 2 min 5 sec ");
        EXPECT_EQ(state.lines[1], "File Scan Progress = 512/1024 MB");
        EXPECT_EQ(state.completed, 524288u);
        EXPECT_EQ(state.total, 1048576u);
        // Cancel: the next report stops the scan.
        ASSERT_TRUE(AfxPressProgressDialogCancel());
        EXPECT_FALSE(reindex.ReportRepairProgress(600000, 1048576));
    }
    EXPECT_FALSE(AfxGetProgressDialogState(&state));   // closed with its object

    // A second repair starts its own clock at its own second report.
    VrixReindex again(kModule, 202);
    again.SetClock(clock.Get());
    EXPECT_TRUE(again.ReportRepairProgress(0, 1024));
    clock.now = local::CTimeCode(5000, 0);
    EXPECT_TRUE(again.ReportRepairProgress(512, 1024));
    ASSERT_TRUE(AfxGetProgressDialogState(&state));
    EXPECT_EQ(state.lines[0], "Elapsed Time: 0 sec ");
}

TEST(VrixReindex, WithoutAProgressDialogTheScanGoesOn)
{
    AfxWinInit();
    // The switch holds for the whole process. The checks up to its reset are EXPECTs, so a failure
    // still reaches the line that turns the class on again for later tests.
    AfxEnableProgressDialogClass(false);
    VrixReindex reindex(kModule, 202);
    for (std::uint32_t done = 0; done <= 1024; done += 256)
        EXPECT_TRUE(reindex.ReportRepairProgress(done, 1024));
    AfxProgressDialogState state;
    EXPECT_FALSE(AfxGetProgressDialogState(&state));
    AfxEnableProgressDialogClass(true);
}

// --- A File put on a recording whose index is cut off -------------------------------------------------
namespace {

typedef std::vector<std::uint8_t> Bytes;

// The recording without its index: the file ends where the header says the index begins.
std::string CutIndexRecording(std::string const &name, std::size_t garbage = 0)
{
    std::string path = displaytest::ScratchPath(name);
    EXPECT_TRUE(displaytest::WriteRecording(path, {}));
    Bytes bytes;
    {
        // The block closes the reading stream before the same file is opened again with trunc.
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The header holds the index position as eight bytes from offset 9, lowest byte first: 10 02
    // followed by zeros is 0x0210 = 528. The at call throws on a file too short to hold it.
    std::uint64_t index = 0;
    for (int i = 0; i < 8; ++i)
        index |= std::uint64_t(bytes.at(9 + i)) << (8 * i);
    // Both bounds matter: with an index position past the end, resize would lengthen the file with
    // zeros instead of cutting it.
    EXPECT_GT(index, 0u);
    EXPECT_LT(index, bytes.size());
    bytes.resize(index);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Bytes that look like the start of a packet everywhere make the scan long.
    const Bytes block(1 << 20, 0x62);
    // Writes whole 1 MiB blocks and a shorter last one. Subtracting the smaller of the two brings
    // left to exactly 0, so the unsigned count cannot wrap.
    for (std::size_t left = garbage; left > 0; left -= std::min(left, block.size()))
        out.write(reinterpret_cast<const char *>(block.data()), static_cast<std::streamsize>(std::min(left, block.size())));
    return path;
}

class RepairHost : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AfxWinInit();
        // Set before the control gets its window, so that the engine draws with the headless
        // renderer and needs no display.
        CSkyglassCtrl::SetRendererFactory([](HWND) { return boost::make_shared<local::HeadlessDisplayRenderer>(); });
        control = static_cast<CSkyglassCtrl *>(CSkyglassCtrl::CreateObject());
        ASSERT_TRUE(host.Create(nullptr, "host", WS_VISIBLE, RECT{0, 0, 100, 100}, nullptr, 1));
        ASSERT_TRUE(control->CreateControlWindow(&host, RECT{0, 0, 100, 100}, 204));
    }
    void TearDown() override
    {
        control->GetIUnknown()->Release();
        host.DestroyWindow();
        CSkyglassCtrl::SetRendererFactory(nullptr);
    }
    CWnd host;
    CSkyglassCtrl *control = nullptr;
};

}  // namespace

TEST_F(RepairHost, ACutIndexIsOfferedForRepairAndRefused)
{
    std::string path = CutIndexRecording("cut-refused.vrix");
    ScriptedBoxes script;
    // Cancel answers the repair question, OK the failure box that follows it.
    script.answers = {IDCANCEL, IDOK};
    control->SetFile(path);
    ASSERT_FALSE(script.boxes.empty());
    EXPECT_EQ(script.boxes[0].caption, "File Repair");
    // rfind from position 0 is a prefix test. The estimate at the end of the text depends on the
    // run and is left out.
    EXPECT_EQ(script.boxes[0].text.rfind("This file is corrupt\nDo you want to repair this file ?\n", 0), 0u);
    // Refused: the file does not open; the box of a failed File and the logo again.
    ASSERT_EQ(script.boxes.size(), 2u);
    EXPECT_EQ(script.boxes[1].text, "Failure opening File");
    EXPECT_EQ(control->GetFile(), path);
    EXPECT_FALSE(control->IsModified());
    std::remove(path.c_str());
}

TEST_F(RepairHost, ACutIndexIsRepairedWhenConfirmed)
{
    std::string path = CutIndexRecording("cut-repaired.vrix");
    ScriptedBoxes script;
    script.answers = {IDOK};
    control->SetFile(path);
    ASSERT_EQ(script.boxes.size(), 1u);
    EXPECT_EQ(script.boxes[0].caption, "File Repair");
    // An intact recording of the same default spec also reports 39, so the rebuilt index reaches
    // the same last frame.
    EXPECT_EQ(control->GetMaxFrame(), 39);
    EXPECT_EQ(control->GetFile(), path);
    EXPECT_TRUE(control->IsModified());
    std::remove(path.c_str());
}

TEST_F(RepairHost, ARepairCancelledMidScan)
{
    // Long enough for the reader's second report (it reports at most every 250 ms; the first one
    // only opens the dialog), which reads Cancel.
    std::string path = CutIndexRecording("cut-cancelled.vrix", std::size_t(96) << 20);
    ScriptedBoxes script;
    script.answers = {IDOK};
    int reports = 0;
    // The hook captures locals by reference, so it is removed right after the put, before an
    // ASSERT can leave the function.
    AfxSetProgressDialogHook([&](AfxProgressDialogState const &state) {
        ++reports;
        EXPECT_EQ(state.title, "Repairing Vrix File");
        if (reports == 1)
            AfxPressProgressDialogCancel();
    });
    auto start = std::chrono::steady_clock::now();
    control->SetFile(path);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    AfxSetProgressDialogHook(nullptr);
    ASSERT_GE(reports, 1) << "the scan took " << ms << " ms";
    EXPECT_EQ(reports, 1);
    // The scan stopped at the next report: the file does not open, and says so.
    ASSERT_EQ(script.boxes.size(), 2u);
    EXPECT_EQ(script.boxes[0].caption, "File Repair");
    EXPECT_EQ(script.boxes[1].text, "Failure opening File");
    AfxProgressDialogState state;
    EXPECT_FALSE(AfxGetProgressDialogState(&state));   // the dialog closed with the put
    std::remove(path.c_str());
}
