// The broadcast dialog and the open dialog, shown off screen and driven by widget events.
#include "TempHome.h"
#include "tests/support/QtLeakSuppressions.h"
#include "viewer/Dialogs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

using viewertest::TempHome;

namespace {

// Drives the two dialogs without a visible screen and checks what they hand back. A shown hook is
// set before each dialog runs; it types into the live dialog and presses a button, which lets the
// modal call return, and the checks follow. RecordingApp notes each name it is asked to open and
// returns null in place of a document, while MessageBoxes collects message texts and answers IDOK,
// so no box waits for a user.
class RecordingApp : public CWinApp
{
public:
    RecordingApp() : CWinApp("Quillon") { SetRegistryKey("Qelta"); }
    CDocument *OpenDocumentFile(LPCSTR name) override
    {
        opened.push_back(name);
        return nullptr;
    }
    std::vector<std::string> opened;
};

// The last argument 0 keeps a platform already set in the environment; the variable has to be in
// place before AfxWinInit.
void OffScreen()
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    AfxWinInit();
}

struct MessageBoxes
{
    // The handler captures this, so the object must stay where it is until its destructor puts the
    // previous handler back.
    MessageBoxes()
    {
        previous = SetMessageBoxHandler([this](HWND, LPCSTR text, LPCSTR, UINT) {
            texts.push_back(text);
            return IDOK;
        });
    }
    ~MessageBoxes() { SetMessageBoxHandler(previous); }
    MessageBoxHandler previous;
    std::vector<std::string> texts;
};

const char kFilter[] = "Quillon Files (*.oxc;*.pan;*.vrix)|*.oxc;*.pan;*.vrix|All Files (*.*)|*.*||";

}  // namespace

TEST(QuillonDialogs, BroadcastDialogOpensAndStoresTheSource)
{
    OffScreen();
    // Made before the app, whose profile lies under this home, so the first dialog finds no stored
    // source and shows the defaults.
    TempHome home;
    RecordingApp app;
    std::vector<std::string> shown;
    CDialog::SetShownHook([&](CDialog &dlg) {
        shown = {dlg.GetItemText(quillon::IDC_IPADDRESS), dlg.GetItemText(quillon::IDC_PORT),
                 dlg.GetItemText(quillon::IDC_ADAPTER)};
        // Missing parts count as zero: 10.1 is opened and stored as 10.1.0.0.
        dlg.TypeIntoItem(quillon::IDC_IPADDRESS, "10.1");
        dlg.TypeIntoItem(quillon::IDC_PORT, "4x0");   // the port field takes digits only
        dlg.TypeIntoItem(quillon::IDC_ADAPTER, "eth0");
        dlg.PressButton(IDOK);
    });
    RunOpenBroadcast(app);
    EXPECT_EQ(shown, (std::vector<std::string>{"239.253.1.0", "50100", ""}));
    EXPECT_EQ(app.opened, std::vector<std::string>{"qeltakv:eth0:10.1.0.0:40"});
    EXPECT_EQ(app.GetProfileString("Last Sample Source", "IP Address"), "10.1.0.0");
    EXPECT_EQ(app.GetProfileString("Last Sample Source", "Port"), "40");
    EXPECT_EQ(app.GetProfileString("Last Sample Source", "Adapter Name"), "eth0");
    EXPECT_EQ(app.GetProfileString("Last Sample Source", "Type"), "qeltakv");

    // The next time it shows the last source; Cancel opens and stores nothing.
    app.WriteProfileString("Last Sample Source", nullptr, nullptr);
    // The null key above dropped the whole section, so nothing stored by the first round remains.
    app.WriteProfileString("Last Sample Source", "IP Address", "239.1.2.3");
    app.WriteProfileString("Last Sample Source", "Port", "7");
    CDialog::SetShownHook([&](CDialog &dlg) {
        shown = {dlg.GetItemText(quillon::IDC_IPADDRESS), dlg.GetItemText(quillon::IDC_PORT)};
        // Typed only to be thrown away: the stored port must still be 7 after Cancel.
        dlg.TypeIntoItem(quillon::IDC_PORT, "8");
        dlg.PressButton(IDCANCEL);
    });
    RunOpenBroadcast(app);
    CDialog::SetShownHook(nullptr);
    EXPECT_EQ(shown, (std::vector<std::string>{"239.1.2.3", "7"}));
    EXPECT_EQ(app.opened.size(), 1u);
    EXPECT_EQ(app.GetProfileString("Last Sample Source", "Port"), "7");
}

TEST(QuillonDialogs, OpenDialogCompletesTypedNames)
{
    OffScreen();
    TempHome home;
    std::string dir = home.Path() + "/movies";
    ::mkdir(dir.c_str(), 0700);
    viewertest::WriteFile(dir + "/a.vrix", "x");
    MessageBoxes boxes;

    // Only a.vrix exists: "a" opens it.
    CMultiExtFilterFileDialog dlg(TRUE, nullptr, nullptr, OFN_HIDEREADONLY | OFN_FILEMUSTEXIST, kFilter);
    CFileDialog::SetShownHook([&](CFileDialog &d) {
        d.TypeFileName(dir + "/a");
        d.PressOpen();
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.GetPathName(), dir + "/a.vrix");
    EXPECT_TRUE(boxes.texts.empty());

    // A missing name: the dialog's own message, the dialog stays, the check flag is cleared again.
    CMultiExtFilterFileDialog missing(TRUE, nullptr, nullptr, OFN_HIDEREADONLY | OFN_FILEMUSTEXIST, kFilter);
    bool stillShowing = false;
    // All bits set, so the flag check below fails if the hook never runs.
    DWORD flagsAfter = 0xFFFFFFFFu;
    CFileDialog::SetShownHook([&](CFileDialog &d) {
        d.TypeFileName(dir + "/x");
        d.PressOpen();
        AfxPumpMessages(200, [&] { return !boxes.texts.empty(); });
        // Extra time in which a second message would show up and break the count of one.
        AfxPumpMessages(50);
        // The result tells whether the dialog still takes input after the message.
        stillShowing = d.TypeFileName(dir + "/x");
        flagsAfter = d.m_ofn.Flags;
        d.PressCancel();
    });
    EXPECT_EQ(missing.DoModal(), IDCANCEL);
    CFileDialog::SetShownHook(nullptr);
    EXPECT_TRUE(missing.m_bFileMustExist);
    EXPECT_TRUE(stillShowing);
    EXPECT_EQ(flagsAfter & OFN_FILEMUSTEXIST, 0u);
    ASSERT_EQ(boxes.texts.size(), 1u);
    // rfind from position 0 matches only at the start, so text after this prefix may vary.
    EXPECT_EQ(boxes.texts[0].rfind(dir + "/x\nFile not found.", 0), 0u) << boxes.texts[0];
}
