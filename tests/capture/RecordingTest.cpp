// The engine's GPS sentence setters, the container recording object and the factory's choice.
#include "capture/Network.h"
#include "capture/AVVRIX.h"
#include "capture/CaptureNMEA.h"
#include "container/file/VRIX.h"
#include "container/format/VrixIO.h"
#include "imaging/CameraJpegHeader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

std::string TempPath(char const *name)
{
    static std::string folder;
    if (folder.empty()) {
        char t[] = "/tmp/qelta-recording-XXXXXX";
        folder = mkdtemp(t);
    }
    return folder + "/" + name;
}

// A camera image: the current frame header (with the given fields) and a few bytes of "scan".
std::vector<std::uint8_t> Image(int lens, int plane, std::uint32_t sequence, std::uint32_t seconds = 0,
                                std::uint32_t micro = 0)
{
    std::vector<std::uint8_t> b(GetSizeofJpegHeader(9) + 16, 0x55);
    InitializeJpegHeader(b.data(), 9);
    SetJpegCamTypeId(b.data(), local::eHX9Cam);
    SetJpegLensNo(b.data(), local::eHX9Cam, static_cast<std::uint8_t>(lens));
    SetJpegColorPlaneId(b.data(), local::eHX9Cam, static_cast<std::uint8_t>(plane));
    SetJpegSeqNumber(b.data(), sequence);
    std::uint32_t const tc[2] = {seconds, micro};
    SetJpegTimeCode(b.data(), tc);
    b[b.size() - 2] = 0xFF;
    b[b.size() - 1] = 0xD9;
    return b;
}

struct Recording
{
    explicit Recording(char const *name, double rate = 30.0, int planes = 1)
        : path(TempPath(name)), object(new CAVVRIX(path.c_str(), 7, planes, 1, rate, nullptr, nullptr, true))
    {
    }
    bool Write(std::uint32_t frame, int lens, int plane, std::vector<std::uint8_t> &image)
    {
        return object->WriteCompressed(frame, lens, 0, static_cast<local::tagColorPlaneIdType>(plane), image.data(),
                                       static_cast<std::uint32_t>(image.size()));
    }
    void Close() { object.reset(); }
    std::string path;
    std::unique_ptr<CAVVRIX> object;
};

}  // namespace

TEST(CaptureNMEA, DecimalDegreesBecomeSentenceFields)
{
    struct Case
    {
        double value;
        bool latitude;
        bool accepted;
        char const *field;
    } const cases[] = {
        {47.5, true, true, "4730.0000,N,"},     {-122.25, false, true, "12215.0000,W,"},
        {0.0, true, true, "0000.0000,N,"},      {-0.008, true, true, "0000.4800,S,"},
        {91.0, true, false, ",,"},              {180.5, false, true, "18030.0000,E,"},
        {181.0, false, false, ",,"},            {std::nan(""), true, false, ",,"},
        {1e300, false, false, ",,"},
    };
    for (Case const &c : cases) {
        SCOPED_TRACE(c.value);
        CCaptureRMCSentence s;
        bool const ok = c.latitude ? s.SetLatitudeDegrees(c.value) : s.SetLongitudeDegrees(c.value);
        EXPECT_EQ(ok, c.accepted);
        char field[64];
        if (c.latitude)
            s.FormatLatitudeField(field, sizeof field);
        else
            s.FormatLongitudeField(field, sizeof field);
        EXPECT_STREQ(field, c.field);
    }
    std::uint32_t whole = 9, hemisphere = 9;
    double minutes = -1;
    SplitDecimalDegrees(-0.008, whole, minutes, hemisphere);
    EXPECT_EQ(whole, 0u);
    EXPECT_NEAR(minutes, 0.48, 1e-9);
    EXPECT_EQ(hemisphere, 0u);
}

TEST(CAVVRIX, RecordingStartsAtTheFirstPlaneOfLensZeroAndTimesFollowTheFrames)
{
    Recording r("times.vrix", 30.0);
    auto green = Image(0, 1, 5), lens1 = Image(1, 0, 5);
    EXPECT_TRUE(r.Write(10, 1, 0, lens1));
    EXPECT_TRUE(r.Write(10, 0, 1, green));
    std::ostringstream before;
    r.object->GetStatistics(before);
    EXPECT_NE(before.str().find("\"Number of video frames written:\",   0 \\n"), std::string::npos) << before.str();
    for (std::uint32_t f : {20u, 21u, 50u})
        for (int l = 0; l < 6; ++l) {
            auto im = Image(l, 0, f);
            EXPECT_TRUE(r.Write(f, l, 0, im));
        }
    // A frame before the first, and a rate of 0, are refused rather than written at a wrapped time.
    auto early = Image(0, 0, 3);
    EXPECT_FALSE(r.Write(19, 0, 0, early));
    r.Close();
    Recording zero("zero.vrix", 0.0);
    auto z = Image(0, 0, 1);
    EXPECT_FALSE(zero.Write(1, 0, 0, z));
    zero.Close();

    Vrix::CVRIX file(r.path.c_str(), nullptr);
    ASSERT_TRUE(file.IsValid());
    EXPECT_EQ(file.GetNumberOfLenses(), 6);
    std::vector<unsigned long> const times = file.GetStreamPresentationTimes(file.GetCCDStreamID(0));
    EXPECT_EQ(times, (std::vector<unsigned long>{0, 33, 1000}));
}

TEST(CAVVRIX, PresentationTimesUseSixtyFourBitProducts)
{
    std::uint32_t t = 0;
    ASSERT_TRUE(CAVVRIX::PresentationTime(3000000u, 0u, 1000.0, t));
    EXPECT_EQ(t, 3000000u);  // 3e9 overflowed the 32-bit product
    EXPECT_FALSE(CAVVRIX::PresentationTime(4, 5, 30.0, t));
    EXPECT_FALSE(CAVVRIX::PresentationTime(5, 5, 0.0, t));
    EXPECT_FALSE(CAVVRIX::PresentationTime(5, 5, -1.0, t));
}

TEST(CAVVRIX, MetadataFromTheHeadersAsTheirRulesSay)
{
    Recording r("meta.vrix", 10.0);
    // Frames 0..49 at 100 ms: the same fix throughout but a change at frame 30; attitude in every
    // frame; time codes of 0 in frame 5.
    for (std::uint32_t f = 0; f < 50; ++f) {
        auto im = Image(0, 0, 100 + f, f == 5 ? 0 : 1700000000u + f, f == 5 ? 0 : 250000u);
        double const lat = f < 30 ? 47.5 : 47.6;
        ASSERT_TRUE(SetJpegGPSInfo(im.data(), lat, -122.25, 10.0, 3.5, 90.0, f < 30 ? -4.5 : 0.0));
        SetJpegAttitudeCommentSection(im.data(), 10.0 + f, 2.0, -1.0);
        ASSERT_TRUE(r.Write(f, 0, 0, im));
        // A second plane buffer at the same time asks nothing again.
        auto other = Image(1, 0, 100 + f, 1, 1);
        ASSERT_TRUE(r.Write(f, 1, 0, other));
    }
    std::ostringstream report, second;
    r.object->GetStatistics(report);
    r.object->GetStatistics(second);
    EXPECT_NE(report.str().find("\"Sequence number of first frame written:\",   100 \\n"), std::string::npos);
    EXPECT_NE(report.str().find("\"Number of frames generated by camera during record:\", 50 \\n"), std::string::npos);
    EXPECT_NE(second.str().find("\"Number of packets written:\",   0 \\n"), std::string::npos) << second.str();
    EXPECT_NE(second.str().find("\"Number of frames generated by camera during record:\", 1 \\n"), std::string::npos);
    r.Close();

    Vrix::CVRIX file(r.path.c_str(), nullptr);
    ASSERT_TRUE(file.IsValid());
    std::vector<unsigned long> const gpsTimes = file.GetStreamPresentationTimes(file.GetGPSStreamID());
    // Unchanged: 0, 2000 (frames 0, 20); changed at 3000; then again 2000 ms later.
    EXPECT_EQ(gpsTimes, (std::vector<unsigned long>{0, 2000, 3000}));
    std::vector<Vrix::GPSDataHolder> const gps = file.GetGPSEntries();
    ASSERT_EQ(gps.size(), 3u);
    SM_GPRMC_Sentence first(gps[0].GetGPSString().c_str());
    EXPECT_TRUE(first.IsValid()) << gps[0].GetGPSString();
    double lat = 0, lon = 0, var = 0;
    EXPECT_TRUE(first.GetLatitude(lat));
    EXPECT_TRUE(first.GetLongitude(lon));
    EXPECT_NEAR(lat, 47.5, 1e-4);
    EXPECT_NEAR(lon, -122.25, 1e-4);
    EXPECT_NE(gps[0].GetGPSString().find(",4.5,W"), std::string::npos) << gps[0].GetGPSString();
    EXPECT_NE(gps[2].GetGPSString().find(",0.0,E"), std::string::npos) << gps[2].GetGPSString();
    (void)var;
    EXPECT_EQ(file.GetAttitudeEntries().size(), 50u);
    std::vector<Vrix::CaptureTimeDataHolder> const times = file.GetCaptureTimeEntries();
    // Frame 5's zero time code writes nothing.
    ASSERT_EQ(times.size(), 49u);
    for (std::size_t i = 1; i < times.size(); ++i)
        EXPECT_GT(times[i].GetSeconds(), times[i - 1].GetSeconds());
}

TEST(CAVVRIX, ShortOrDamagedHeadersWriteTheImageButNoMetadata)
{
    Recording r("short.vrix", 10.0);
    auto whole = Image(0, 0, 77, 1700000000u, 0);
    std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + 40);  // marker, but no whole header
    ASSERT_TRUE(r.Write(0, 0, 0, cut));
    std::ostringstream report;
    r.object->GetStatistics(report);
    EXPECT_NE(report.str().find("\"Sequence number of first frame written:\",   0 \\n"), std::string::npos);
    r.Close();
    Vrix::CVRIX file(r.path.c_str(), nullptr);
    ASSERT_TRUE(file.IsValid());
    EXPECT_EQ(file.GetStreamPresentationTimes(file.GetCCDStreamID(0)).size(), 1u);
    EXPECT_TRUE(file.GetCaptureTimeEntries().empty());
}

TEST(CAVVRIX, AWriteThatFailsIsReported)
{
    // The file may not grow past 64 KiB: writes beyond fail as on a full disk.
    // Every append reaches the file at once, so its failure shows at the write that made it.
    Vrix::VrixFileIO::SetDelayedWriteClock([]() -> std::int64_t {
        static std::atomic<std::int64_t> t{0};
        return t += 100000;
    });
    std::string const path = TempPath("limited.vrix");
    CAVVRIX r(path.c_str(), 1, 1, 1, 10.0, nullptr, nullptr, true);
    ASSERT_TRUE(r.GetInfo(nullptr));
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 64 * 1024;
    setrlimit(RLIMIT_FSIZE, &small);
    // The images carry attitude, GPS and capture time: their packets fail as well once the file
    // is full, and the program is told so, never thrown at.
    int failures = 0;
    bool threw = false;
    for (std::uint32_t f = 0; f < 2000 && failures < 20 && !threw; ++f) {
        auto im = Image(0, 0, f, 1700000000u + f, 0);
        SetJpegAttitudeCommentSection(im.data(), 10.0 + f, 2.0, 3.0);
        SetJpegGPSInfo(im.data(), 47.5 + 0.01 * f, -122.25, 10.0, 0.0, 0.0, 0.0);
        im.insert(im.end() - 2, 4096, 0x11);
        try {
            if (!r.WriteCompressed(f, 0, 0, local::eRed, im.data(), std::uint32_t(im.size())))
                ++failures;
        } catch (...) {
            threw = true;
        }
    }
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, previous);
    Vrix::VrixFileIO::SetDelayedWriteClock(nullptr);
    EXPECT_FALSE(threw);
    EXPECT_EQ(failures, 20);
}

namespace {

struct Collect : CAVUserObject
{
    struct Got
    {
        std::uint32_t frame, lens, plane, size;
    };
    std::vector<Got> got;
    void PreviewReady(void *, int) override {}
    void DeliverJpeg(std::uint8_t const *, std::uint32_t size, std::uint32_t frame, std::uint32_t lens, std::uint32_t,
                     std::uint32_t plane) override
    {
        got.push_back({frame, lens, plane, size});
    }
    void LensPlaneReady(std::intptr_t, int, int, int) override {}
    void LensImageDone(std::uint32_t, int, int) override {}
};

}  // namespace

TEST(CAVVRIX, ReadBackDeliversTheLensesInTheirOrderFrameByFrame)
{
    Recording r("read.vrix", 10.0);
    for (std::uint32_t f = 0; f < 2; ++f)
        for (int l = 0; l < 6; ++l) {
            auto im = Image(l, 0, f);
            ASSERT_TRUE(r.Write(f, l, 0, im));
        }
    std::string const path = r.path;
    r.Close();
    CAVVRIX back(path.c_str(), 7, 1, 1, 10.0, nullptr, nullptr, false);
    // A recording object only writes new files: the existing one is refused.
    EXPECT_FALSE(back.GetInfo(nullptr));
    std::unique_ptr<CAVObject> made(CAVObject::CreateAVObject(const_cast<char *>(TempPath("made.vrix").c_str()), 1, 1, 1,
                                                              10.0, nullptr, nullptr));
    ASSERT_TRUE(made);
    auto *v = dynamic_cast<CAVVRIX *>(made.get());
    ASSERT_TRUE(v);
    for (std::uint32_t f = 0; f < 2; ++f)
        for (int l = 0; l < 6; ++l) {
            auto im = Image(l, 0, f);
            ASSERT_TRUE(v->WriteCompressed(f, l, 0, local::eRed, im.data(), std::uint32_t(im.size())));
        }
    Collect user;
    v->SetUserPointer(&user);
    bool const abort = false;
    int n = 0;
    while (v->ReadFrame(1, &abort) && n < 20)
        ++n;
    ASSERT_EQ(user.got.size(), 12u);
    for (std::size_t i = 0; i < user.got.size(); ++i) {
        EXPECT_EQ(user.got[i].lens, i % 6);
        EXPECT_EQ(user.got[i].frame, i / 6);
        EXPECT_EQ(user.got[i].plane, 0u);
        EXPECT_GT(user.got[i].size, 0u);
    }
}

TEST(CaptureFactory, ExtensionsChooseTheObject)
{
    struct Case
    {
        char const *name;
        bool made;
    } const cases[] = {
        {"a.vrix", true},  {"a.Vrix", true},     {"a.b.c.Vrix", true}, {"a.VRIX", false},
        {"a.vrix.x", false}, {"vrix", false},     {"a.txt", false},     {"a.oxc", true},
        {"a.OXC", false},  {"a.oxc.bak", false},
    };
    for (Case const &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = TempPath(c.name);
        std::unique_ptr<CAVObject> o(CAVObject::CreateAVObject(&path[0], 1, 4, 1, 7.5, nullptr, nullptr));
        EXPECT_EQ(bool(o), c.made);
    }
    std::string missing = TempPath("missing.oxc"), other = TempPath("x.OXC"), none = TempPath("nodot");
    std::unique_ptr<CAVObject> reader(CAVObject::CreateAVObject(&missing[0], false));
    EXPECT_TRUE(reader);  // returned, its operations fail
    EXPECT_FALSE(CAVObject::CreateAVObject(&other[0], false));
    EXPECT_FALSE(CAVObject::CreateAVObject(&none[0], false));
    std::string unwritable = "/proc/qelta-no/x.vrix";
    EXPECT_FALSE(CAVObject::CreateAVObject(&unwritable[0], 1, 4, 1, 7.5, nullptr, nullptr));
    char group[] = "239.1.1.1";
    // The broadcast overloads give a receiver and a broadcaster.
    std::unique_ptr<CAVObject> receiver(CAVObject::CreateAVObject(group, short(5000)));
    ASSERT_TRUE(receiver);
    EXPECT_TRUE(dynamic_cast<CNetwork *>(receiver.get())->IsReceiver());
    std::unique_ptr<CAVObject> broadcaster(CAVObject::CreateAVObject(group, short(5000), 1, 6, 1, 4));
    ASSERT_TRUE(broadcaster);
    EXPECT_FALSE(dynamic_cast<CNetwork *>(broadcaster.get())->IsReceiver());
}

TEST(CaptureFactory, SimulatedCameraPlaysOnlyANamedFile)
{
    unsetenv("QELTA_SIMULATED_CAMERA");
    CAVObject::SetSimulatedCameraPath("");
    EXPECT_EQ(CAVObject::SimulatedCameraPath(), "");
    std::unique_ptr<CAVObject> none(CAVObject::CreateAVObject(0, 0, 0, 7.5, 0, 0, 0, 0, 0, AVOBJECT_FULLAUTO,
                                                              AVOBJECT_FULLAUTO, AVOBJECT_FULLAUTO, AVOBJECT_FULLAUTO,
                                                              AVOBJECT_FULLAUTO, AVOBJECT_FULLAUTO, AVOBJECT_FULLAUTO, 0,
                                                              CAMERA_SIMULATED, nullptr));
    EXPECT_FALSE(none);
    setenv("QELTA_SIMULATED_CAMERA", "/tmp/env.oxc", 1);
    EXPECT_EQ(CAVObject::SimulatedCameraPath(), "/tmp/env.oxc");
    CAVObject::SetSimulatedCameraPath("/tmp/program.oxc");
    EXPECT_EQ(CAVObject::SimulatedCameraPath(), "/tmp/program.oxc");
    std::unique_ptr<CAVObject> sim(CAVObject::CreateAVObject(0, 0, 0, 7.5, 0, 0, 0, 0, 0, AVOBJECT_FULLAUTO,
                                                             AVOBJECT_FULLAUTO, AVOBJECT_FULLAUTO, AVOBJECT_FULLAUTO,
                                                             AVOBJECT_FULLAUTO, AVOBJECT_FULLAUTO, AVOBJECT_FULLAUTO, 0,
                                                             CAMERA_SIMULATED, nullptr));
    // A reader of a file that does not exist is still made (its operations fail).
    EXPECT_TRUE(sim);
    CAVObject::SetSimulatedCameraPath("");
    unsetenv("QELTA_SIMULATED_CAMERA");
}
