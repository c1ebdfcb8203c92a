// The summary page of one recording: filled from the file opened for reading, written back in
// Apply through a modifying open, one field at a time.
#include "shellext/SummaryPage.h"

#include "platform/win32/MessageBox.h"
#include "shellext/FileAccess.h"
#include "shellext/FileTimeShlExt.h"
#include "shellext/GlimpserIds.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// Builds, fills and saves one property page for each selected recording. AddPages gives each page
// its own heap copy of the path, which travels in lParam: OnInitDialog stores the pointer in the
// window's user data, OnApply reads it from there, and SummaryPageCallback frees it on release.
// The dialog procedure routes the messages and tells the sheet when an editable field changes.
// Template and icons must be registered under the module handle that the page description names,
// so AddPages registers them first.
const char kCaption[] = "Qelta";

void ShowError(std::string const &text) { MessageBoxA(nullptr, text.c_str(), kCaption, MB_ICONERROR); }

// Fails, with a message box, both when the control is missing and when it answers the message with
// 0. The caller then stops filling the page.
bool SetTextCtrl(HWND page, int id, std::string const &text)
{
    HWND control = GetDlgItem(page, id);
    if (!control || !SendMessageA(control, PSH_WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()))) {
        ShowError("SetTextCtrl(...) failed.");
        return false;
    }
    return true;
}

bool SetEditCtrl(HWND page, int id, std::string const &text)
{
    if (!SetDlgItemTextA(page, id, text.c_str())) {
        ShowError("SetEditCtrl(...) failed.");
        return false;
    }
    return true;
}

// The edit's lines joined with "\r\n"; each line read whole (a line longer than the 259
// characters of a fixed buffer would lose its end in Apply).
std::string GetEditCtrlText(HWND page, int id)
{
    HWND control = GetDlgItem(page, id);
    if (!control)
        return std::string();
    LRESULT lines = SendMessageA(control, PSH_EM_GETLINECOUNT, 0, 0);
    // No line is longer than the whole text, so one buffer serves for all lines: "ab\r\ncde" has
    // length 7 and gets 9 bytes. The extra 2 leave room for the size word even when the text is
    // empty.
    std::size_t room = static_cast<std::size_t>(SendMessageA(control, PSH_WM_GETTEXTLENGTH, 0, 0)) + 2;
    // The size is passed to the control as a WORD, so a larger value would be cut off.
    if (room > 0xFFFF)
        room = 0xFFFF;
    std::vector<char> buffer(std::max<std::size_t>(room, sizeof(WORD)));
    std::string text;
    for (LRESULT i = 0; i < lines; ++i) {
        WORD size = static_cast<WORD>(buffer.size());
        // The line request expects the buffer's capacity in its first WORD. The control overwrites
        // it with the text, so it has to be set again for each line.
        std::memcpy(buffer.data(), &size, sizeof size);
        LRESULT n = SendMessageA(control, PSH_EM_GETLINE, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buffer.data()));
        if (i > 0)
            text += "\r\n";
        // The line is copied without a terminator, so the returned count is its only length; a
        // negative result is taken as an empty line.
        text.append(buffer.data(), static_cast<std::size_t>(std::max<LRESULT>(n, 0)));
    }
    return text;
}

std::string PagePath(HWND page)
{
    // The user data is null until OnInitDialog has run, which gives an empty path.
    const char *path = reinterpret_cast<const char *>(GetWindowLongPtrA(page, PSH_GWLP_USERDATA));
    return path ? path : "";
}

void OnInitDialog(HWND page, PROPSHEETPAGEA const *desc)
{
    // Only the pointer is stored. The characters belong to the page and live until its release
    // callback, so the window must not free them.
    SetWindowLongPtrA(page, PSH_GWLP_USERDATA, desc->lParam);
    std::string path = reinterpret_cast<const char *>(desc->lParam);
    CFileAccess access;
    // The file is only read here: a modifying open would write a repaired index back.
    typedef bool (CFileAccess::*Getter)(std::string &);
    struct Step
    {
        int id;
        Getter get;
        bool edit;
    };
    static const Step steps[] = {
        {IDC_CAPTURE_START, &CFileAccess::GetCaptureStartText, false},
        {IDC_CAPTURE_END, &CFileAccess::GetCaptureEndText, false},
        {IDC_DURATION, &CFileAccess::GetDurationText, false},
        {IDC_GPS_START, &CFileAccess::GetGPSStartText, false},
        {IDC_CODEC, &CFileAccess::GetCodecText, false},
        {IDC_FRAME_RATE, &CFileAccess::GetFrameRateText, false},
        {IDC_COLLECTOR, &CFileAccess::GetCollector, true},
        {IDC_MISSION, &CFileAccess::GetMission, true},
        {IDC_CITY, &CFileAccess::GetCity, true},
        {IDC_COUNTRY, &CFileAccess::GetCountry, true},
        {IDC_COMMENTS, &CFileAccess::GetComments, true},
    };
    // When the open fails, the controls keep the template's defaults, among them "No" for the
    // valid file line. After it succeeds, the first getter or control that fails ends the filling,
    // so the user sees one message and not a series.
    if (!access.Open(path, false)) {
        ShowError(access.GetLastMessage());
    } else if (SetTextCtrl(page, IDC_VALID, "Yes")) {
        for (Step const &s : steps) {
            std::string text;
            if (!(access.*s.get)(text)) {
                ShowError(access.GetLastMessage());
                break;
            }
            if (!(s.edit ? SetEditCtrl(page, s.id, text) : SetTextCtrl(page, s.id, text)))
                break;
        }
    }
    access.Close();
    // Runs whatever happened above, so the page names its file even if that could not be opened.
    PathSetDlgItemPathA(page, IDC_PATH, path.c_str());
}

void OnApply(HWND page)
{
    std::string path = PagePath(page);
    CFileAccess access;
    if (!access.Open(path, true)) {
        ShowError(access.GetLastMessage());
    } else {
        typedef bool (CFileAccess::*Setter)(std::string const &);
        static const std::pair<int, Setter> fields[] = {
            {IDC_COLLECTOR, &CFileAccess::SetCollector}, {IDC_MISSION, &CFileAccess::SetMission},
            {IDC_CITY, &CFileAccess::SetCity},           {IDC_COUNTRY, &CFileAccess::SetCountry},
            {IDC_COMMENTS, &CFileAccess::SetComments},
        };
        // The fields are set in table order and the first failure ends the loop, so the fields
        // after it are not passed on.
        for (auto const &f : fields) {
            if (!(access.*f.second)(GetEditCtrlText(page, f.first))) {
                ShowError(access.GetLastMessage());
                break;
            }
        }
    }
    access.Close();
    // A dialog procedure hands back the result of a notification through this window slot; the
    // TRUE returned for PSN_APPLY makes it count.
    SetWindowLongPtrA(page, PSH_DWLP_MSGRESULT, PSNRET_NOERROR);
}

// Icons: a sphere on a film frame; the flagged recording's in orange rather than blue.
std::vector<std::uint32_t> PaintIcon(unsigned size, std::uint32_t colour)
{
    std::vector<std::uint32_t> pixels(std::size_t(size) * size, 0u);
    double c = (size - 1) / 2.0, r = size * 0.42;
    for (unsigned y = 0; y < size; ++y)
        for (unsigned x = 0; x < size; ++x) {
            double dx = x - c, dy = y - c, d = std::sqrt(dx * dx + dy * dy);
            std::uint32_t &p = pixels[std::size_t(y) * size + x];
            if (d <= r) {
                // The equator and the meridian darker, as lines on a globe.
                bool line = std::fabs(dy) < size / 32.0 + 0.5 || std::fabs(dx) < size / 32.0 + 0.5;
                p = line ? 0xFF202020u : colour;
            } else if (x < size / 8 || x >= size - size / 8) {
                p = ((y / std::max(1u, size / 8)) % 2) ? 0xFF303030u : 0xFFE0E0E0u;
            }
        }
    return pixels;
}

// The texts in the last column are what the page shows until OnInitDialog replaces them.
// Separators have the id -1 because no code addresses them. A control's kind must fit its use: the
// fields that OnApply reads back are the edit items.
std::shared_ptr<AfxDialogTemplate const> MakeSummaryTemplate()
{
    auto t = std::make_shared<AfxDialogTemplate>();
    t->width = 226;
    t->height = 300;
    t->font = "MS Shell Dlg";
    t->fontPoints = 8;
    typedef AfxDialogItem I;
    t->items = {
        {IDC_PICTURE, I::ePicture, "", ""},
        {IDC_PATH, I::ePath, "", "C:\\Recordings\\sample.vrix"},
        {-1, I::eSeparator, "", ""},
        {IDC_VALID, I::eStatic, "Valid file:", "No"},
        {IDC_CAPTURE_START, I::eStatic, "Capture start:", "01m/01d/2000   00h:00m:00s"},
        {IDC_CAPTURE_END, I::eStatic, "Capture end:", "01m/01d/2000   00h:00m:00s"},
        {IDC_DURATION, I::eStatic, "Capture duration:", "00h:00m:00s"},
        {IDC_GPS_START, I::eStatic, "Start location:", "00\xC2\xB0 00.000' N   000\xC2\xB0 00.000' E"},
        {-1, I::eSeparator, "", ""},
        {IDC_CODEC, I::eStatic, "Codec:", "JPEG"},
        {IDC_FRAME_RATE, I::eStatic, "Frame rate:", "0.0fps"},
        {-1, I::eSeparator, "", ""},
        {IDC_COLLECTOR, I::eEdit, "Collector:", ""},
        {IDC_MISSION, I::eEdit, "Mission:", ""},
        {IDC_CITY, I::eEdit, "City:", ""},
        {IDC_COUNTRY, I::eEdit, "Country:", ""},
        {IDC_COMMENTS, I::eMultiLineEdit, "Comments:", ""},
    };
    return t;
}

}  // namespace

// dladdr finds the loaded module that contains this file's dialog procedure, and its base address
// serves as the module handle. The result is null if the lookup fails.
HINSTANCE GlimpserModule()
{
    Dl_info info;
    if (!dladdr(reinterpret_cast<const void *>(&SummaryPageDlgProc), &info))
        return nullptr;
    return info.dli_fbase;
}

void RegisterGlimpserResources()
{
    static std::once_flag once;
    // Both the class factory and AddPages call this, in no fixed order and possibly from several
    // threads; call_once lets the registration run a single time.
    std::call_once(once, [] {
        HINSTANCE module = GlimpserModule();
        AfxRegisterDialogTemplate(module, IDD_SUMMARY, MakeSummaryTemplate());
        AfxRegisterIcon(module, IDI_CONTAINER, [](unsigned size) { return PaintIcon(size, 0xFF3070D0u); });
        AfxRegisterIcon(module, IDI_CONTAINER_FLAGGED, [](unsigned size) { return PaintIcon(size, 0xFFF08020u); });
    });
}

// Takes the file name without its directory and last extension: "/a/clip.part1.vrix" gives
// "clip.part1". Names of up to 24 characters stay whole; a longer one keeps its first 21 and gets
// "...", which makes 24 again.
std::string SummaryPageTitle(std::string const &path)
{
    std::size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::size_t dot = name.rfind('.');
    if (dot != std::string::npos)
        name.resize(dot);
    if (name.size() > 259)
        name.resize(259);
    if (name.size() > 24)
        name = name.substr(0, 21) + "...";
    return name;
}

INT_PTR SummaryPageDlgProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case PSH_WM_INITDIALOG:
        OnInitDialog(page, reinterpret_cast<PROPSHEETPAGEA const *>(lParam));
        return FALSE;
    case PSH_WM_NOTIFY: {
        NMHDR const *header = reinterpret_cast<NMHDR const *>(lParam);
        if (header && header->code == PSN_APPLY) {
            OnApply(page);
            return TRUE;
        }
        return FALSE;
    }
    case PSH_WM_COMMAND: {
        // The low word of wParam is the control id, the high word the notification code.
        int id = static_cast<int>(wParam & 0xFFFF);
        unsigned code = static_cast<unsigned>((wParam >> 16) & 0xFFFF);
        // Only the five fields that OnApply saves mark the page as changed. A new editable field
        // needs an entry here, in the steps of OnInitDialog and in the fields of OnApply.
        if (code == PSH_EN_CHANGE &&
            (id == IDC_COMMENTS || id == IDC_CITY || id == IDC_COUNTRY || id == IDC_COLLECTOR || id == IDC_MISSION))
            SendMessageA(GetParent(page), PSM_CHANGED, reinterpret_cast<WPARAM>(page), 0);
        return FALSE;
    }
    default:
        return FALSE;
    }
}

// Frees the path copy that AddPages allocated with new char[], hence delete[] on a char pointer.
// Clearing lParam makes a repeated release harmless. The result 1 matters on creation, where 0
// would prevent the page from being made.
UINT SummaryPageCallback(HWND, UINT message, PROPSHEETPAGEA *page)
{
    if (message == PSPCB_RELEASE && page) {
        delete[] reinterpret_cast<char *>(page->lParam);
        page->lParam = 0;
    }
    return 1;
}

HRESULT CFileTimeShlExt::AddPages(LPFNADDPROPSHEETPAGE addPage, LPARAM lParam)
{
    if (!addPage)
        return E_INVALIDARG;
    RegisterGlimpserResources();
    for (std::string const &path : Selection()) {
        // Each page needs its own copy because it can outlive this object and its selection. If
        // memory runs out, the pages added so far stay with the sheet.
        char *copy = new (std::nothrow) char[path.size() + 1];
        if (!copy)
            return E_OUTOFMEMORY;
        std::memcpy(copy, path.c_str(), path.size() + 1);
        std::string title = SummaryPageTitle(path);
        PROPSHEETPAGEA desc;
        std::memset(&desc, 0, sizeof desc);
        desc.dwSize = sizeof desc;
        desc.dwFlags = PSP_USETITLE | PSP_USEICONID | PSP_USEREFPARENT | PSP_USECALLBACK;
        desc.hInstance = GlimpserModule();
        desc.pszTemplate = IDD_SUMMARY;
        desc.pszIcon = IDI_CONTAINER;
        desc.pszTitle = title.c_str();
        desc.pfnDlgProc = &SummaryPageDlgProc;
        desc.lParam = reinterpret_cast<LPARAM>(copy);
        desc.pfnCallback = &SummaryPageCallback;
        // With PSP_USEREFPARENT the counter goes up when the page is created and down when it is
        // destroyed. DllCanUnloadNow reads the same counter, so the module stays loaded while a
        // page can still call into it.
        desc.pcRefParent = GlimpserPageLockCounter();
        HPROPSHEETPAGE page = CreatePropertySheetPageA(&desc);
        if (!page) {
            // Without a page there is no release callback, so the copy is freed here. The loop
            // then goes on with the next file.
            delete[] copy;
            continue;
        }
        // A page that the sheet refuses still belongs to this code. Destroying it runs the release
        // callback, which frees the path, so it must not be deleted here as well.
        if (!addPage(page, lParam))
            DestroyPropertySheetPage(page);
    }
    return S_OK;
}
