// The camera capture object on the simulated head at the scaled clock: frames from the factory's
// camera into the factory's container recording, read back with the container reader.
#include "capture/AVVRIX.h"
#include "capture/Camera.h"
#include "camera/TrellisLibrary.h"
#include "container/file/VRIX.h"
#include "imaging/CameraJpegHeader.h"
#include "lens/CurvoLens.h"
#include "lens/CurvoSensor.h"
#include "platform/ladybug/LadybugSim.h"
#include "platform/parport/ParallelPort.h"
#include "platform/win32/Clock.h"
#include "sources/NMEA.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Runs a camera from the object factory on a simulated head and checks what comes out of the
// recording made from it. The camera hands its images to a Recorder, which stamps position and
// attitude into a copy, writes the copy into the recording and notes what arrived. The file is
// then read back through LensFrames and compared with those notes, with the head's own calibration
// and with the stamped position. The other tests use the same pieces for the preview path and for
// a head with faults. The clock, the port box, the head and the library are process-wide, so the
// head is configured before the camera is made, and the fixture puts them back after a test.
double const kLat = 47.5, kLon = -122.25;

// The program's side: every image goes into the recording with a fix and an attitude stamped
// into its header, as a capture program with a GPS receiver does.
struct Recorder : CAVUserObject
{
    // Borrowed: the test owns the recording. While it stays null, images are counted in got but
    // written nowhere, as in the preview test.
    CAVObject *recording = nullptr;
    std::mutex lock;
    struct Got
    {
        std::uint32_t frame, lens, plane, sequence;
    };
    // Guarded by lock while the camera runs. The first test walks it without the lock, which it
    // may do since the camera is gone by then.
    std::vector<Got> got;
    std::atomic<int> previews{0};
    std::atomic<bool> failed{false};

    void PreviewReady(void *, int) override { ++previews; }
    void DeliverJpeg(std::uint8_t const *data, std::uint32_t size, std::uint32_t frame, std::uint32_t lens,
                     std::uint32_t, std::uint32_t plane) override
    {
        // The camera's buffer is const, so the stamping goes into a copy. The size check keeps the
        // setters from writing a header into an image too short to hold one; such an image is
        // still passed on, unstamped.
        std::vector<std::uint8_t> copy(data, data + size);
        if (size >= GetSizeofJpegHeader(9)) {
            SetJpegGPSInfo(copy.data(), kLat, kLon, 12.0, 1.5, 45.0, -3.0);
            SetJpegAttitudeCommentSection(copy.data(), 10.0, 1.0, -2.0);
        }
        if (recording && !recording->WriteCompressed(frame, int(lens), 0, static_cast<local::tagColorPlaneIdType>(plane),
                                                     copy.data(), size))
            failed = true;
        std::lock_guard<std::mutex> hold(lock);
        // The sequence number is taken from the delivered bytes, not from the stamped copy, so the
        // later comparison with the file uses what the camera sent. An image too short for a
        // header is noted with sequence 0.
        got.push_back({frame, lens, plane, size >= GetSizeofJpegHeader(9) ? GetJpegSeqNumber(data) : 0});
    }
    void LensPlaneReady(std::intptr_t, int, int, int) override {}
    void LensImageDone(std::uint32_t, int, int) override {}
    std::size_t Count()
    {
        std::lock_guard<std::mutex> hold(lock);
        return got.size();
    }
};

// Keeps the lens images and ignores the other kinds of data. Holders are filed by lens number, so
// a second one for the same lens replaces the first. Nothing here empties the map: the reading
// loop has to clear it between frames.
struct LensFrames : Vrix::VrixReadCallback
{
    std::map<int, Vrix::LensFrameHolder> lenses;
    void SetLens_Frame(Vrix::LensFrameHolder const &h) override { lenses[h.GetCCD()] = h; }
    void SetHorizonData(Vrix::HorizonDataHolder const &) override {}
    void SetGPSData(Vrix::GPSDataHolder const &) override {}
    void SetAttitudeData(Vrix::AttitudeDataHolder const &) override {}
    void SetCaptureTimeData(Vrix::CaptureTimeDataHolder const &) override {}
    void SetCalibrationData(Vrix::CalibrationDataHolder const &) override {}
    void SetViewportPathData(Vrix::ViewportPathDataHolder const &) override {}
    void SetColorBalanceData(Vrix::ColorBalanceDataHolder const &) override {}
    void SetInteractivityData(Vrix::InteractivityDataHolder const &) override {}
    void SetCompassDeclinationData(Vrix::CompassDeclinationDataHolder const &) override {}
    void SetAudioData(Vrix::AudioDataHolder const &) override {}
    void SetUserDefinedData(Vrix::UserDefinedDataHolder const &) override {}
    void UnrecogonizedMetadata(Vrix::UnrecogonizedMetadataDataHolder const &) override {}
    void SetFileMetaData(Vrix::FileMetaDataHolder const &) override {}
};

class CameraHead : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The clock runs ten times as fast as real time, so a second of camera time passes in 0.1
        // s. It is installed before the test body makes a camera, so that the camera runs on it
        // from the start.
        ProcessClock::InstallScaled(10.0);
        parport::UseInstead(box);
        // mkdtemp writes the final name over the X's, so the pattern has to be a writable array
        // and not a string literal.
        char folder[] = "/tmp/qelta-camera-head-XXXXXX";
        dir = mkdtemp(folder);
    }
    void TearDown() override
    {
        // Runs after the test body, whose local camera is destroyed by then. The real clock comes
        // back last, once the library, the port and the head have been let go.
        TrellisLibraryDetach();
        parport::UseInstead(nullptr);
        LadybugSim::RemoveHead();
        ProcessClock::InstallReal();
    }
    static CAVObject *Camera()
    {
        return CAVObject::CreateAVObject(100, 0.5f, 80, 7.5, 1.0f, 0.5f, 0.5f, 1.0f, 1.0f, AVOBJECT_FULLAUTO,
                                         AVOBJECT_FULLAUTO, AVOBJECT_FULLAUTO, AVOBJECT_FULLAUTO, AVOBJECT_FULLAUTO,
                                         AVOBJECT_FULLAUTO, AVOBJECT_FULLAUTO, 0, CAMERA_FIREWIRE_PRO, nullptr);
    }
    // Records until `images` have been delivered (or 60 s of real time).
    void Record(CAVObject *camera, Recorder &user, std::size_t images)
    {
        // Returns in the same way on success and on timeout, so the caller has to check what
        // arrived. The count is tested between ReadFrame calls and can pass the number asked for,
        // hence the tests compare with "at least". The abort flag stays false: the loop condition
        // alone ends the recording.
        camera->SetUserPointer(&user);
        bool const abort = false;
        auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (user.Count() < images && std::chrono::steady_clock::now() < end)
            camera->ReadFrame(1, &abort);
    }
    std::shared_ptr<parport::SimulatedBox> box = std::make_shared<parport::SimulatedBox>();
    std::string dir;
};

}  // namespace

// Follows whole frames from delivery to file. A whole frame is 24 images: 6 lenses with 4 color
// planes, so the 8 frames asked for are 192 images.
TEST_F(CameraHead, FramesReachTheRecordingWholeInOrderWithTheirMetadataAndCalibration)
{
    LadybugSim::ConfigureHead(LadybugSim::HeadSettings());
    std::string path = dir + "/head.vrix";
    int const frames = 8;
    Recorder user;
    {
        std::unique_ptr<CAVObject> camera(Camera());
        ASSERT_TRUE(camera);
        AVOBJECTINFO info{};
        // Checked before the recording is made, because the recording takes its camera id from
        // this structure.
        ASSERT_TRUE(camera->GetInfo(&info)) << "the camera did not start";
        std::unique_ptr<CAVObject> recording(CAVObject::CreateAVObject(&path[0], info.cameraId, 4, 1, 7.5, nullptr, nullptr));
        ASSERT_TRUE(recording);
        user.recording = recording.get();
        Record(camera.get(), user, std::size_t(24 * frames));
        camera.reset();  // stops the camera before the recording closes
        EXPECT_FALSE(user.failed);
    }
    // Delivered in order: frame numbers never fall, 24 images each, one sequence number per frame.
    ASSERT_GE(user.got.size(), std::size_t(24 * frames));
    std::map<std::uint32_t, std::vector<Recorder::Got>> byFrame;
    // The first image has no predecessor to compare with. Grouping by frame number also sorts the
    // frames, which the comparison with the file further down relies on.
    for (std::size_t i = 0; i < user.got.size(); ++i) {
        if (i) {
            EXPECT_GE(user.got[i].frame, user.got[i - 1].frame);
        }
        byFrame[user.got[i].frame].push_back(user.got[i]);
    }
    for (auto const &f : byFrame) {
        if (f.second.size() != 24)
            continue;  // the last may be cut by the stop
        for (auto const &g : f.second)
            EXPECT_EQ(g.sequence, f.second[0].sequence);
    }

    Vrix::CVRIX file(path.c_str(), nullptr);
    ASSERT_TRUE(file.IsValid()) << file.GetErrorMessage();
    ASSERT_EQ(file.GetNumberOfLenses(), 6);
    // The expected lenses come from parsing the simulator's own calibration text, independently of
    // the path through the camera and the image headers.
    local::RCPtr<local::CurvoSensor> head = local::CurvoSensor::fromBuffer(LadybugSim::DefaultCalibration().c_str());
    ASSERT_TRUE(head);
    LensFrames read;
    std::vector<std::uint32_t> sequences;
    int whole = 0;
    while (file.ReadNextFrame(&read)) {
        // The map is not cleared here, so lenses gather over successive reads until all six are
        // present, and only then is the frame examined.
        if (read.lenses.size() < 6)
            continue;
        std::uint32_t sequence = 0;
        bool first = true, complete = true;
        for (auto const &l : read.lenses) {
            EXPECT_EQ(file.GetCCDColorPlanes(l.first), 4);
            for (int p = 0; p < 4; ++p) {
                auto const plane = static_cast<local::tagColorPlaneIdType>(p);
                std::uint8_t const *data = l.second.GetColorPlaneData(plane);
                std::uint32_t const size = std::uint32_t(l.second.GetColorPlaneSize(plane));
                // One missing or short plane makes the frame incomplete. Its other planes are
                // still checked, but its sequence number stays out of the list that is compared
                // with the deliveries.
                if (!data || size < GetSizeofJpegHeader(9)) {
                    complete = false;
                    continue;
                }
                EXPECT_EQ(GetJpegLensNo(data, local::eHX9Cam), unsigned(l.first));
                EXPECT_EQ(GetJpegColorPlaneId(data, local::eHX9Cam), p);
                // The first usable plane sets the number that the remaining planes of the frame
                // must repeat, whichever lens it belongs to.
                if (first)
                    sequence = GetJpegSeqNumber(data);
                first = false;
                EXPECT_EQ(GetJpegSeqNumber(data), sequence);
                // The lens's calibration as read from the head's EEPROM.
                std::uint8_t ok = 0;
                CurvoLensCalibrationUint32Type_v1 record;
                GetJpegCurvoCalibration(data, &ok, &record);
                // Stops the test here because record is uninitialized until the getter fills it,
                // and the lens below is built from it.
                ASSERT_TRUE(ok);
                local::CurvoLens lens(unsigned(l.first), record, false);
                local::Lens const *expected = head->getLensByIndex(unsigned(l.first));
                ASSERT_TRUE(expected);
                // Compared within 0.001 rather than exactly, since the values have been through
                // the header's packed record and back.
                EXPECT_NEAR(lens.getLambda(), expected->getLambda(), 1e-3);
                EXPECT_NEAR(lens.getRho(), expected->getRho(), 1e-3);
                EXPECT_NEAR(lens.getBeta(), expected->getBeta(), 1e-3);
            }
        }
        // Without this the next frame would start with six old lenses and pass the size check at
        // once, mixing two frames.
        read.lenses.clear();
        if (complete) {
            ++whole;
            sequences.push_back(sequence);
        }
    }
    // At least 7 of the 8 frames: one is allowed to be lost to the stop.
    EXPECT_GE(whole, frames - 1);
    // The head skips sequence numbers of frames it did not grab; of what it delivered, the file
    // holds every frame, in order, once.
    std::vector<std::uint32_t> delivered;
    // Frames with fewer than 24 images are left out, just as incomplete ones are on the reading
    // side, so both lists hold whole frames and can be compared for equality.
    for (auto const &f : byFrame)
        if (f.second.size() == 24)
            delivered.push_back(f.second[0].sequence);
    EXPECT_EQ(sequences, delivered);
    for (std::size_t i = 1; i < sequences.size(); ++i)
        EXPECT_GT(sequences[i], sequences[i - 1]) << "a repeat at frame " << i;

    std::vector<Vrix::GPSDataHolder> const gps = file.GetGPSEntries();
    ASSERT_FALSE(gps.empty());
    // The position is read back from the text of an RMC sentence, so it has been rounded on the
    // way; 0.0001 degree of latitude is about 11 m.
    SM_GPRMC_Sentence rmc(gps[0].GetGPSString().c_str());
    double lat = 0, lon = 0;
    ASSERT_TRUE(rmc.GetLatitude(lat) && rmc.GetLongitude(lon)) << gps[0].GetGPSString();
    EXPECT_NEAR(lat, kLat, 1e-4);
    EXPECT_NEAR(lon, kLon, 1e-4);
    EXPECT_FALSE(file.GetAttitudeEntries().empty());
    std::vector<Vrix::CaptureTimeDataHolder> const times = file.GetCaptureTimeEntries();
    ASSERT_GE(times.size(), std::size_t(frames - 1));
    for (std::size_t i = 1; i < times.size(); ++i) {
        // Joins seconds and microseconds into one count, so 2 s and 5 us give 2000005. The seconds
        // are widened before the multiplication, as 32 bits would overflow after about 4294 s. The
        // times must rise strictly: two equal ones fail.
        std::uint64_t const a = std::uint64_t(times[i - 1].GetSeconds()) * 1000000 + times[i - 1].GetuSeconds();
        std::uint64_t const b = std::uint64_t(times[i].GetSeconds()) * 1000000 + times[i].GetuSeconds();
        EXPECT_GT(b, a);
    }
}

TEST_F(CameraHead, PreviewOfTheNewestWholeFrame)
{
    // Decoding every plane of the full-size head keeps up with the real frame period only.
    ProcessClock::InstallReal();
    // The clock was switched back first, so that head and camera both start on real time.
    LadybugSim::ConfigureHead(LadybugSim::HeadSettings());
    std::unique_ptr<CAVObject> camera(Camera());
    ASSERT_TRUE(camera);
    Recorder user;
    camera->SetUserPointer(&user);
    camera->SetViewMode(24);
    camera->SetOutputFormat(64, 48, 0, 47, 63, 0);
    camera->SetView(0, 0, 0, 90);
    // 64 by 48 pixels at three bytes each are 9216 bytes, with 64 more to spare.
    std::vector<std::uint8_t> image(std::size_t(64) * 48 * 3 + 64);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(camera->Process(0, image.data()));
    EXPECT_EQ(user.previews.load(), 3);
    // The counters belong to CCamera and not to the general interface, so the cast also proves
    // which class the factory made.
    auto *c = dynamic_cast<CCamera *>(camera.get());
    ASSERT_TRUE(c);
    // At least three, since the camera may finish more frames than the three that were asked for
    // as previews.
    EXPECT_GE(c->GetCounters().framesFinished, 3u);
    EXPECT_EQ(c->GetCounters().decoderErrors, 0u);
    EXPECT_EQ(c->GetCounters().sizeMismatches, 0u);
}

namespace {

// A program that takes its time with every image: the ring fills up behind it.
struct SlowRecorder : Recorder
{
    void DeliverJpeg(std::uint8_t const *data, std::uint32_t size, std::uint32_t frame, std::uint32_t lens,
                     std::uint32_t zero, std::uint32_t plane) override
    {
        // Real time, not clock time: 24 images take at least 72 ms, which is 720 ms on the tenfold
        // clock. The sleep comes before the base class takes its lock, so Count is not held up by
        // it.
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        Recorder::DeliverJpeg(data, size, frame, lens, zero, plane);
    }
};

}  // namespace

// Runs each fault with a head, camera and file of its own. Frames may be missing from the file,
// but what is there must be valid images, filed under the right lens and plane, in rising order.
TEST_F(CameraHead, FaultsOfTheHeadDropFramesAndCorruptNone)
{
    struct Case
    {
        char const *name;
        LadybugSim::FaultPlan faults;
        bool slow;
    };
    // The vector value-initializes its elements, so slow is false in the cases that do not set it.
    std::vector<Case> cases(4);
    cases[0].name = "grab errors and a restart";
    cases[0].faults.grabErrors = {{15, 1}};
    cases[0].faults.initializeFailures = {{0, 1}};
    cases[1].name = "oversized images";
    cases[1].faults.oversizeBytes = 300000;
    cases[1].faults.oversizeCount = 3;
    cases[2].name = "images without their end";
    cases[2].faults.noEndMarker = 3;
    cases[3].name = "a slow program overrun by the ring";
    cases[3].slow = true;
    for (Case const &c : cases) {
        SCOPED_TRACE(c.name);
        LadybugSim::HeadSettings settings;
        settings.faults = c.faults;
        LadybugSim::ConfigureHead(settings);
        // The distance from the first element is the case's index, giving fault0.vrix to
        // fault3.vrix. This needs the loop variable to be a reference into the vector, not a copy.
        std::string path = dir + "/fault" + std::to_string(&c - &cases[0]) + ".vrix";
        // Made outside the inner block, so it is still there while the camera is being destroyed.
        std::unique_ptr<Recorder> user(c.slow ? new SlowRecorder : new Recorder);
        CCamera::Counters counters{};
        {
            std::unique_ptr<CAVObject> camera(Camera());
            ASSERT_TRUE(camera);
            std::unique_ptr<CAVObject> recording(CAVObject::CreateAVObject(&path[0], 1, 4, 1, 7.5, nullptr, nullptr));
            ASSERT_TRUE(recording);
            user->recording = recording.get();
            // The slow case asks for 40 frames, 960 images, to give the ring time to fill up; the
            // others need 6 frames, 144 images.
            Record(camera.get(), *user, c.slow ? 24 * 40 : 24 * 6);
            // Copied out now, because the camera ends with this block and the slow case checks the
            // counters after it.
            counters = dynamic_cast<CCamera *>(camera.get())->GetCounters();
        }
        TrellisLibraryDetach();
        Vrix::CVRIX file(path.c_str(), nullptr);
        ASSERT_TRUE(file.IsValid());
        LensFrames read;
        std::uint32_t last = 0;
        int frames = 0;
        while (file.ReadNextFrame(&read)) {
            std::uint32_t sequence = 0;
            bool first = true;
            for (auto const &l : read.lenses)
                for (int p = 0; p < 4; ++p) {
                    auto const plane = static_cast<local::tagColorPlaneIdType>(p);
                    std::uint8_t const *data = l.second.GetColorPlaneData(plane);
                    std::uint32_t const size = std::uint32_t(l.second.GetColorPlaneSize(plane));
                    // Unlike the first test, a frame with gaps is accepted here: absent planes are
                    // skipped, and the rest must still agree on one sequence number.
                    if (!data || size < GetSizeofJpegHeader(9))
                        continue;
                    ASSERT_TRUE(IsValidTrellisJpeg(data, size));
                    EXPECT_EQ(GetJpegLensNo(data, local::eHX9Cam), unsigned(l.first));
                    EXPECT_EQ(GetJpegColorPlaneId(data, local::eHX9Cam), p);
                    if (first)
                        sequence = GetJpegSeqNumber(data);
                    first = false;
                    EXPECT_EQ(GetJpegSeqNumber(data), sequence);
                }
            read.lenses.clear();
            // Still true when no plane was usable; such a read counts as no frame and leaves last
            // alone.
            if (first)
                continue;
            // The old count is tested, so the first frame is not compared with the initial 0,
            // which is no real sequence number.
            if (frames++) {
                EXPECT_GT(sequence, last);
            }
            last = sequence;
        }
        EXPECT_GE(frames, 3);
        if (c.slow) {
            // The ring ran out of free blocks: those frames were dropped, not overwritten.
            EXPECT_GT(counters.framesDropped + counters.freeEmpty, 0u);
        }
    }
}
