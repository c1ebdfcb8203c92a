// The stored view state byte for byte, the archive's string forms, the document check, the
// profile's sections and the recent files.
#include "TempHome.h"
#include "platform/mfc/App.h"
#include "platform/mfc/Archive.h"
#include "viewer/Broadcast.h"
#include "viewer/FileNameCompletion.h"
#include "viewer/ViewState.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using quillon::ViewState;
using viewertest::ReadFile;
using viewertest::TempHome;

namespace {

std::vector<std::uint8_t> Le32(std::int32_t v)
{
    auto u = static_cast<std::uint32_t>(v);
    return {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u >> 16),
            static_cast<std::uint8_t>(u >> 24)};
}

void Append(std::vector<std::uint8_t> &to, std::vector<std::uint8_t> const &bytes)
{
    to.insert(to.end(), bytes.begin(), bytes.end());
}

// The record of frame 57, heading 10.5, pitch -20, bank 0, FOV 40, extent 300 x 300, as its
// table lays it out; doubles as their IEEE 754 bytes, little-endian.
std::vector<std::uint8_t> HandMadeRecord(std::vector<std::uint8_t> const &sourceBytes)
{
    std::vector<std::uint8_t> r;
    Append(r, Le32(57));
    Append(r, {0, 0, 0, 0, 0, 0, 0x25, 0x40});   // 10.5
    Append(r, {0, 0, 0, 0, 0, 0, 0x34, 0xC0});   // -20
    Append(r, {0, 0, 0, 0, 0, 0, 0, 0});         // 0
    Append(r, {0, 0, 0, 0, 0, 0, 0x44, 0x40});   // 40
    Append(r, Le32(300));
    Append(r, Le32(300));
    Append(r, sourceBytes);
    return r;
}

}  // namespace

TEST(QuillonViewState, RecordByteForByte)
{
    ViewState s;
    s.m_nFrame = 57;
    s.m_dAzimuth = 10.5;
    s.m_dElevation = -20;
    s.m_dBank = 0;
    s.m_dFOV = 40;
    s.m_strSource = "/m/a.vrix";
    CArchive out;
    s.Serialize(out);
    std::vector<std::uint8_t> source = {9, '/', 'm', '/', 'a', '.', 'v', 'r', 'i', 'x'};
    EXPECT_EQ(out.Bytes(), HandMadeRecord(source));

    CArchive in(HandMadeRecord(source));
    ViewState back;
    back.Serialize(in);
    EXPECT_EQ(back.m_nFrame, 57);
    EXPECT_EQ(back.m_dAzimuth, 10.5);
    EXPECT_EQ(back.m_dElevation, -20);
    EXPECT_EQ(back.m_dFOV, 40);
    EXPECT_EQ(back.m_cx, 300);
    EXPECT_EQ(back.m_strSource, "/m/a.vrix");
    EXPECT_EQ(in.Remaining(), 0u);
}

TEST(QuillonViewState, StringPrefixes)
{
    // Written: a byte below 255, else 0xFF and a word below 0xFFFE, else 0xFF 0xFFFF and a dword.
    struct Case
    {
        std::size_t length;
        std::vector<std::uint8_t> prefix;
    } const cases[] = {
        {0, {0}},
        {254, {254}},
        {255, {0xFF, 0xFF, 0x00}},
        {0xFFFD, {0xFF, 0xFD, 0xFF}},
        {0xFFFE, {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00}},
        {70000, {0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00}},
    };
    for (auto const &c : cases) {
        CArchive out;
        std::string text(c.length, 'q');
        out << text;
        std::vector<std::uint8_t> expected = c.prefix;
        expected.insert(expected.end(), c.length, 'q');
        EXPECT_EQ(out.Bytes(), expected) << c.length;
        CArchive in(out.Bytes());
        std::string back;
        in >> back;
        EXPECT_EQ(back, text);
    }
}

TEST(QuillonViewState, WideSourcesAndDamagedRecords)
{
    // 16-bit characters behind the 0xFF 0xFFFE marker come back as UTF-8.
    // Four units: '/', U+00E9 and U+1F600 as a surrogate pair.
    CArchive in(HandMadeRecord({0xFF, 0xFE, 0xFF, 4, '/', 0, 0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE}));
    ViewState s;
    s.Serialize(in);
    EXPECT_EQ(s.m_strSource, "/\xC3\xA9\xF0\x9F\x98\x80");

    // Every cut of a record, and lengths beyond the data, fail without touching what was held.
    std::vector<std::uint8_t> whole = HandMadeRecord({3, 'a', 'b', 'c'});
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
        ViewState held;
        held.m_strSource = "kept";
        CArchive part(std::vector<std::uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
        EXPECT_THROW(held.Serialize(part), CArchiveException) << cut;
        EXPECT_EQ(held.m_strSource, "kept");
    }
    for (auto prefix : {std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                        std::vector<std::uint8_t>{0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}) {
        CArchive bad(HandMadeRecord(prefix));
        ViewState held;
        EXPECT_THROW(held.Serialize(bad), CArchiveException);
    }
}

TEST(QuillonViewState, OpenResetsTheView)
{
    ViewState s;
    s.m_nFrame = 57;
    s.m_dFOV = 40;
    s.m_cx = 1;
    s.ResetFor("/m/b.vrix");
    EXPECT_EQ(s.m_strSource, "/m/b.vrix");
    EXPECT_EQ(s.m_nFrame, 0);
    EXPECT_EQ(s.m_dFOV, 90.0);
    EXPECT_EQ(s.m_dAzimuth, 0.0);
    EXPECT_EQ(s.m_cx, 300);
    EXPECT_EQ(s.m_cy, 300);
}

TEST(QuillonDocumentCheck, OnlyReadableRegularFilesOpen)
{
    TempHome home;
    std::string file = home.Path() + "/movie.vrix";
    viewertest::WriteFile(file, "not a document record at all");
    std::string folder = home.Path() + "/folder.vrix";
    ::mkdir(folder.c_str(), 0700);
    std::string fifo = home.Path() + "/pipe.vrix";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(quillon::CheckDocumentFile(file), quillon::eDocumentOk);
    EXPECT_EQ(quillon::CheckDocumentFile(home.Path() + "/missing.vrix"), quillon::eDocumentNotFound);
    EXPECT_EQ(quillon::CheckDocumentFile(""), quillon::eDocumentNotFound);
    EXPECT_EQ(quillon::CheckDocumentFile(folder), quillon::eDocumentNotReadable);
    // A pipe would block the window's thread on open: it is refused without opening.
    EXPECT_EQ(quillon::CheckDocumentFile(fifo), quillon::eDocumentNotReadable);
    if (::geteuid() != 0) {
        ::chmod(file.c_str(), 0);
        EXPECT_EQ(quillon::CheckDocumentFile(file), quillon::eDocumentNotReadable);
    }
}

TEST(QuillonProfile, SectionsAndKeysInTheIniFile)
{
    TempHome home;
    CWinApp app("Quillon");
    app.SetRegistryKey("Qelta");
    EXPECT_EQ(app.ProfilePath(), home.Config() + "/qelta/Quillon.ini");
    std::uint8_t placement[44];
    for (int i = 0; i < 44; ++i)
        placement[i] = static_cast<std::uint8_t>(i * 7);
    EXPECT_TRUE(app.WriteProfileBinary("Settings", "Window", placement, 44));
    EXPECT_TRUE(app.WriteProfileString("Last Sample Source", "Adapter Name", "eth0\nEvil=1\\"));
    std::vector<std::uint8_t> back;
    EXPECT_TRUE(app.GetProfileBinary("Settings", "Window", &back));
    EXPECT_EQ(back, std::vector<std::uint8_t>(placement, placement + 44));
    // A value's line feed cannot make a key of its own; names ignore case.
    EXPECT_EQ(app.GetProfileString("last sample source", "ADAPTER NAME"), "eth0\nEvil=1\\");
    EXPECT_EQ(app.GetProfileString("Last Sample Source", "Evil", "none"), "none");
    std::string text = ReadFile(app.ProfilePath());
    EXPECT_NE(text.find("[Settings]\nWindow=00070e151c"), std::string::npos) << text;
    EXPECT_NE(text.find("[Last Sample Source]\nAdapter Name=eth0\\nEvil=1\\\\\n"), std::string::npos) << text;
    // Names that would break the file are refused; deleting an entry and a section.
    EXPECT_FALSE(app.WriteProfileString("Bad]", "x", "y"));
    EXPECT_FALSE(app.WriteProfileString("S", "a=b", "y"));
    EXPECT_TRUE(app.WriteProfileString("Last Sample Source", "Adapter Name", nullptr));
    EXPECT_EQ(app.GetProfileString("Last Sample Source", "Adapter Name", "gone"), "gone");
    EXPECT_TRUE(app.WriteProfileString("Settings", nullptr, nullptr));
    EXPECT_FALSE(app.GetProfileBinary("Settings", "Window", &back));
    EXPECT_TRUE(back.empty());
    // A value that is not hex is no binary value.
    app.WriteProfileString("Settings", "Window", "zz");
    EXPECT_FALSE(app.GetProfileBinary("Settings", "Window", &back));
}

TEST(QuillonProfile, RecentFiles)
{
    TempHome home;
    {
        CWinApp app("Quillon");
        app.SetRegistryKey("Qelta");
        app.LoadStdProfileSettings(10);
        // Nothing recent, nothing written.
        app.SaveStdProfileSettings();
        EXPECT_EQ(::access(app.ProfilePath().c_str(), F_OK), -1);
        for (int i = 1; i <= 12; ++i)
            app.AddToRecentFileList(("/m/" + std::to_string(i) + ".vrix").c_str());
        app.AddToRecentFileList("/m/5.vrix");
        app.SaveStdProfileSettings();
    }
    CWinApp app("Quillon");
    app.SetRegistryKey("Qelta");
    app.LoadStdProfileSettings(10);
    ASSERT_NE(app.m_pRecentFileList, nullptr);
    CRecentFileList &list = *app.m_pRecentFileList;
    ASSERT_EQ(list.Count(), 10);
    EXPECT_EQ(list[0], "/m/5.vrix");
    EXPECT_EQ(list[1], "/m/12.vrix");
    EXPECT_EQ(list[8], "/m/4.vrix");
    EXPECT_EQ(list[9], "/m/3.vrix");
    EXPECT_EQ(app.GetProfileString("Recent File List", "File1"), "/m/5.vrix");
    EXPECT_EQ(app.GetProfileString("Recent File List", "File10"), "/m/3.vrix");
}

TEST(QuillonBroadcast, AddressesAndUrls)
{
    struct Case
    {
        const char *text;
        const char *formatted;
    } const cases[] = {
        {"239.253.1.0", "239.253.1.0"}, {"10.1", "10.1.0.0"},       {"a.b.c.d", "0.0.0.0"},
        {"1..3.4", "1.0.0.0"},          {"", "0.0.0.0"},            {"1.2.3.4.5", "1.2.3.4"},
        {"300.2.3.4", "44.2.3.4"},      {"99999999999999999999.1", "255.1.0.0"},
    };
    for (auto const &c : cases)
        EXPECT_EQ(quillon::FormatAddress(quillon::ParseAddress(c.text)), c.formatted) << c.text;
    EXPECT_EQ(quillon::ParseAddress("239.253.1.0"), 0xEFFD0100u);
    EXPECT_EQ(quillon::BroadcastUrl("", 0xEFFD0100u, "50100"), "qeltakv::239.253.1.0:50100");
    EXPECT_EQ(quillon::BroadcastUrl("eth0", 0x0A000001u, "4000"), "qeltakv:eth0:10.0.0.1:4000");
}

TEST(QuillonBroadcast, DialogFieldsFromTheProfile)
{
    TempHome home;
    CWinApp app("Quillon");
    app.SetRegistryKey("Qelta");
    // First start: the defaults, now stored.
    quillon::BroadcastFields f = quillon::LoadBroadcastFields(app);
    EXPECT_EQ(f.address, "239.253.1.0");
    EXPECT_EQ(f.port, "50100");
    EXPECT_EQ(f.adapter, "");
    EXPECT_EQ(app.GetProfileString("Default Broadcast Sample Source", "IP Address"), "239.253.1.0");
    EXPECT_EQ(app.GetProfileString("Default Broadcast Sample Source", "Port"), "50100");
    EXPECT_EQ(app.GetProfileString("Default Broadcast Sample Source", "Adapter Name", "absent"), "");
    // A last source without a port is passed over, but its adapter fills the field.
    app.WriteProfileString("Last Sample Source", "Adapter Name", "eth1");
    app.WriteProfileString("Last Sample Source", "IP Address", "10.1.2.3");
    app.WriteProfileString("Last Sample Source", "Port", "");
    f = quillon::LoadBroadcastFields(app);
    EXPECT_EQ(f.adapter, "eth1");
    EXPECT_EQ(f.address, "239.253.1.0");
    EXPECT_EQ(f.port, "50100");
    // OK stores the last source with its type.
    quillon::StoreLastSource(app, {"eth2", "10.1.0.0", "4000"});
    f = quillon::LoadBroadcastFields(app);
    EXPECT_EQ(f.adapter, "eth2");
    EXPECT_EQ(f.address, "10.1.0.0");
    EXPECT_EQ(f.port, "4000");
    EXPECT_EQ(app.GetProfileString("Last Sample Source", "Type"), "qeltakv");
}

TEST(QuillonFileDialog, CompletesNamesWithoutExtension)
{
    std::set<std::string> files = {"/movies/a.vrix", "/movies/b.oxc", "/movies/b.vrix", "/movies/c"};
    std::vector<std::string> asked;
    auto exists = [&](std::string const &p) {
        asked.push_back(p);
        return files.count(p) > 0;
    };
    using D = quillon::FileNameDecision;
    struct Case
    {
        const char *typed;
        bool mustExist;
        D::Action action;
        const char *name;
    } const cases[] = {
        {"/movies/a", true, D::eAccept, "/movies/a.vrix"},
        {"/movies/b", true, D::eAccept, "/movies/b.oxc"},   // the filter's order decides
        {"/movies/c", true, D::eAccept, "/movies/c"},       // an existing name as typed
        {"/movies/x.vrix", true, D::eKeepOpen, "/movies/x.vrix"},
        {"/movies/x", true, D::eReportMissing, "/movies/x"},
        {"/movies/x", false, D::eAccept, "/movies/x"},
        {"/mo.vies/x", true, D::eReportMissing, "/mo.vies/x"},   // a dot in a folder is no extension
    };
    for (auto const &c : cases) {
        D d = quillon::CompleteFileName(c.typed, "*.oxc;*.pan;*.vrix", c.mustExist, exists);
        EXPECT_EQ(d.action, c.action) << c.typed;
        EXPECT_EQ(d.name, c.name) << c.typed;
    }
    // The .oxc and .pan forms are tried before the .vrix one; wildcard patterns are not tried.
    asked.clear();
    quillon::CompleteFileName("/movies/a", "*.oxc;*.pan;*.vrix;*.*", true, exists);
    EXPECT_EQ(asked, (std::vector<std::string>{"/movies/a", "/movies/a.oxc", "/movies/a.pan", "/movies/a.vrix"}));
    // A completed name that does not fit the name buffer is not taken.
    EXPECT_EQ(quillon::CompleteFileName("/movies/a", "*.vrix", true, exists, 14).action, D::eReportMissing);
}
