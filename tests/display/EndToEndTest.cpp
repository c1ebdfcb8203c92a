// A full recording written through the container file object plays end to end: sound reaches
// the audio renderer, the lens images are the codec's decoding of their planes, and a recording
// cut off before its index still plays, and a missing file leaves the logo serving.
#include "display/engine/Display.h"
#include "display/engine/SourceNames.h"
#include "display/render/headless/HeadlessDisplayRenderer.h"
#include "playback/MetadataSamples.h"
#include "playback/QeltaException.h"
#include "tests/imaging/jpeg/PeerJpeg.h"

#include "DisplayTestSupport.h"
#include "RecordingWriter.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using local::CDisplay;
using local::HeadlessDisplayRenderer;
using local::HeadlessUpload;
using namespace displaytest;

namespace {

// Keeps a copy of every block of sound it is given.
class RecordingAudio : public ZEB::IAudioRenderer
{
public:
    ZEB::ErrorPtr QueryInterface(ZEB::ZEB_GUID const &, ZEB::IPtr<ZEB::IUnknown> *out) override
    {
        if (out)
            *out = ZEB::IPtr<ZEB::IUnknown>();
        return MakeError(IS_UnknownInterface, ZEB::IZEBError::ZEB_E_UNKNOWNINTERFACE);
    }
    std::uint32_t AddRef() const override { return ++m_count; }
    std::uint32_t Release() const override { return --m_count; }
    operator ZEB::IUnknown *() override { return this; }

    ZEB::ErrorPtr PlayAudioSample(ZEB::ISample *sample, unsigned short const &, bool, unsigned long time,
                                  unsigned long byteOffset) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        Block b;
        b.time = time;
        b.start = sample->GetStartTime();
        if (byteOffset < sample->GetSampleSize())
            b.bytes.assign(sample->GetSampleBuffer() + byteOffset, sample->GetSampleBuffer() + sample->GetSampleSize());
        m_blocks.push_back(b);
        return ZEB::ErrorPtr();
    }
    ZEB::ErrorPtr SetAudioPlayingState(bool, unsigned long) override { return ZEB::ErrorPtr(); }

    struct Block
    {
        unsigned long time = 0;
        std::uint32_t start = 0;
        Bytes bytes;
    };
    std::vector<Block> Blocks()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_blocks;
    }

private:
    mutable std::atomic<std::uint32_t> m_count{1};
    std::mutex m_lock;
    std::vector<Block> m_blocks;
};

// 8-bit mono PCM at 8 kHz, 125 ms a block: the block's number in every byte after the first,
// which counts the bytes modulo 251, so that a block and a place in it can be told apart.
Bytes PcmBlock(int block)
{
    Bytes b(1000);
    for (std::size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<std::uint8_t>(i % 2 ? block : i % 251);
    return b;
}

bool AddAudio(std::string const &path, int blocks)
{
    Vrix::CVRIX v(path.c_str(), true, true, nullptr);
    if (!v.IsInitialized())
        return false;
    for (int k = 0; k < blocks; ++k) {
        Bytes pcm = PcmBlock(k);
        ManagedBufferPtrType b(static_cast<std::uint32_t>(pcm.size()));
        std::memcpy(b.get(), pcm.data(), pcm.size());
        if (!v.WriteAudioSample(static_cast<unsigned long>(k * 125), 125, b))
            return false;
    }
    return v.CommitChanges();
}

struct EndToEndThreads : ::testing::Test {
    std::string path = ScratchPath("e2e.vrix");
    RecordingSpec shape;
    std::unique_ptr<PlayDisplay> display;
    boost::shared_ptr<HeadlessDisplayRenderer> renderer = boost::make_shared<HeadlessDisplayRenderer>();
    std::size_t opened = 0;

    void TearDown() override
    {
        display.reset();
        std::remove(path.c_str());
    }
    ::testing::AssertionResult Open()
    {
        display.reset(new PlayDisplay);
        display->SetRenderer(renderer);
        ZEB::ErrorPtr error = OpenRecording(*display, path);
        if (error)
            return ::testing::AssertionFailure() << "open refused: code " << error->GetErrorCode();
        // What the logo showed before is not the recording's.
        opened = renderer->Uploads().size();
        return ::testing::AssertionSuccess();
    }
    // The newest upload to a site since the recording opened.
    bool LastUpload(unsigned site, HeadlessUpload &u) { return LastUploadSince(*renderer, site, opened, u); }
    // Every site's newest image is of the frame at ms.
    bool AllSitesShow(unsigned long ms) { return displaytest::AllSitesShow(*display, *renderer, ms, opened); }
};

TEST_F(EndToEndThreads, PcmReachesTheAudioRenderer)
{
    ASSERT_TRUE(WriteRecording(path, shape));
    ASSERT_TRUE(AddAudio(path, 12));
    ASSERT_TRUE(Open());
    RecordingAudio audio;
    display->SetAudioRenderer(&audio);
    display->SeekByTime(0);
    ASSERT_TRUE(AllSitesShow(0));
    display->OnStartPlayback(true);
    ASSERT_TRUE(WaitUntil([&] { return display->GetCurrentPresentationTime() >= 900; }));
    display->OnStopPlayback();
    ASSERT_TRUE(WaitUntil([&] { return audio.Blocks().size() >= 3; }));
    display.reset();  // before the audio renderer goes
    std::vector<RecordingAudio::Block> blocks = audio.Blocks();
    // Each block the renderer plays is the recording's PCM, byte for byte from where it starts
    // (its last byte, at an odd place, names the block).
    for (RecordingAudio::Block const &b : blocks) {
        ASSERT_FALSE(b.bytes.empty());
        int const k = b.bytes.back();
        ASSERT_LT(k, 12);
        Bytes const whole = PcmBlock(k);
        ASSERT_LE(b.bytes.size(), whole.size());
        EXPECT_TRUE(std::equal(b.bytes.begin(), b.bytes.end(), whole.end() - b.bytes.size())) << "block " << k;
        EXPECT_EQ(static_cast<std::uint32_t>(k * 125), b.start);
    }
}

// Reads a bottom-up 8-bit .bmp into top-first rows.
bool ReadGreyBmp(std::string const &file, int &w, int &h, Bytes &pixels)
{
    std::ifstream in(file, std::ios::binary);
    Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto le = [&](std::size_t at, int n) {
        std::uint32_t v = 0;
        for (int i = n - 1; i >= 0; --i)
            v = v << 8 | b[at + i];
        return v;
    };
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M' || le(28, 2) != 8)
        return false;
    std::uint32_t const offset = le(10, 4);
    w = static_cast<int>(le(18, 4));
    h = static_cast<int>(static_cast<std::int32_t>(le(22, 4)));
    bool const bottomUp = h > 0;
    if (!bottomUp)
        h = -h;
    std::size_t const stride = (static_cast<std::size_t>(w) + 3) / 4 * 4;
    if (w <= 0 || h <= 0 || offset + stride * h > b.size())
        return false;
    pixels.resize(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        std::size_t const row = offset + stride * (bottomUp ? h - 1 - y : y);
        std::copy(b.begin() + row, b.begin() + row + w, pixels.begin() + static_cast<std::size_t>(y) * w);
    }
    return true;
}

// A camera plane of a picture with gradients, edges and noise, one per lens and frame.
Bytes TexturedPlane(int w, int h, int lens, int frame)
{
    std::vector<std::uint8_t> picture = peer::Picture(w, h, 1, static_cast<unsigned>(lens * 100 + frame));
    return testsupport::CameraPlane(testsupport::WholePlane(w, h, lens, 85), [&](int x, int y) {
        return picture[std::size_t(std::min(y, h - 1)) * w + std::min(x, w - 1)];
    });
}

TEST_F(EndToEndThreads, LensImagesAreTheCodecsDecodingOfTheirPlanes)
{
    testsupport::CameraRecordingSpec textured;
    textured.frameRate = shape.frameRate;
    textured.frames = 10;
    ASSERT_TRUE(testsupport::WriteCameraRecording(path, textured, [&](int lens, int frame) {
        return TexturedPlane(shape.width, shape.height, lens, frame);
    }));
    ASSERT_TRUE(Open());
    display->SeekByFrame(6);
    ASSERT_TRUE(AllSitesShow(240));
    for (unsigned site = 0; site < 6; ++site) {
        SCOPED_TRACE("site " + std::to_string(site));
        std::string bmp = ScratchPath("site" + std::to_string(site) + ".bmp");
        ASSERT_TRUE(renderer->WriteLensImage(site, bmp));
        int w = 0, h = 0;
        Bytes ours;
        ASSERT_TRUE(ReadGreyBmp(bmp, w, h, ours));
        std::remove(bmp.c_str());
        Bytes plane = TexturedPlane(shape.width, shape.height, static_cast<int>(site), 6);
        Bytes theirs;
        int pw = 0, ph = 0;
        ASSERT_TRUE(peer::Decode(plane, 1, theirs, pw, ph));
        ASSERT_EQ(pw, w);
        ASSERT_EQ(ph, h);
        int worst = 0, flat = 0;
        for (std::size_t i = 0; i < ours.size(); ++i) {
            worst = std::max(worst, std::abs(int(ours[i]) - int(theirs[i])));
            flat += ours[i] == ours[0];
        }
        EXPECT_LT(flat, int(ours.size()) / 2);  // a picture, not a flat plane
        // Two integer inverse transforms of the same coefficients differ by rounding only.
        EXPECT_LE(worst, 2);
    }
}

TEST_F(EndToEndThreads, ARecordingCutBeforeItsIndexStillPlays)
{
    ASSERT_TRUE(WriteRecording(path, shape));
    std::string cut = ScratchPath("cut.vrix");
    {
        std::ifstream in(path, std::ios::binary);
        Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_GT(b.size(), 4000u);
        // Two thirds of the file: the index at its end and the last frames are gone.
        std::ofstream(cut, std::ios::binary).write(reinterpret_cast<char const *>(b.data()), b.size() * 2 / 3);
    }
    std::remove(path.c_str());
    path = cut;
    ASSERT_TRUE(Open());
    display->SeekByFrame(5);
    ASSERT_TRUE(AllSitesShow(200));
    for (unsigned site = 0; site < 6; ++site) {
        HeadlessUpload u;
        ASSERT_TRUE(LastUpload(site, u));
        EXPECT_NEAR(PlaneValue(static_cast<int>(site), 5), u.centrePixel, 2) << site;
    }
    std::size_t mark = renderer->Uploads().size();
    display->OnStartPlayback(true);
    ASSERT_TRUE(WaitUntil([&] { return display->GetCurrentPresentationTime() >= 500; }));
    display->OnStopPlayback();
    EXPECT_GT(renderer->Uploads().size(), mark + 6);
}

TEST_F(EndToEndThreads, AMissingFileGivesCode0x1cWhileTheLogoKeepsDelivering)
{
    display.reset(new PlayDisplay);
    display->SetRenderer(renderer);
    auto logo = display->GetFeedwell();
    ASSERT_TRUE(logo);
    // Sites that showed an image since `mark`.
    auto sitesSince = [&](std::size_t mark) {
        std::vector<HeadlessUpload> all = renderer->Uploads();
        std::set<unsigned> sites;
        for (std::size_t i = mark; i < all.size(); ++i)
            sites.insert(all[i].site);
        return sites.size();
    };
    // The logo still serves a seek: every site shows its image anew.
    auto delivers = [&] {
        std::size_t const mark = renderer->Uploads().size();
        display->SeekByTime(0);
        for (int i = 0; i < 100; ++i) {
            display->RequestPaint();
            if (WaitUntil([&] { return sitesSince(mark) == 6; }, 100))
                return true;
        }
        std::printf("sites since %zu: %zu of %zu uploads\n", mark, sitesSince(mark), renderer->Uploads().size());
        return false;
    };
    ASSERT_TRUE(delivers());
    ZEB::ErrorPtr error = OpenRecording(*display, ScratchPath("never-written.vrix"));
    ASSERT_TRUE(error);
    EXPECT_EQ(0x1cu, static_cast<unsigned>(error->GetErrorCode()));
    EXPECT_EQ(logo, display->GetFeedwell());
    EXPECT_TRUE(delivers());
}

// Keeps every overlay the renderer makes.
class OverlayRenderer : public HeadlessDisplayRenderer
{
public:
    boost::shared_ptr<ViewPortRenderer> ConstructViewPortOverlayRenderer(
        std::string const &name, local::ViewPortOverlayRendererType const &type, unsigned long order, unsigned long x,
        unsigned long y, IRendererClient *client) override
    {
        auto made = HeadlessDisplayRenderer::ConstructViewPortOverlayRenderer(name, type, order, x, y, client);
        std::lock_guard<std::mutex> lock(m_lock);
        m_made.push_back(boost::dynamic_pointer_cast<local::HeadlessOverlayRenderer>(made));
        return made;
    }
    // The newest sample of the first overlay of a kind, with a reference for the caller.
    RCSample *Newest(local::ViewPortOverlayRendererType kind)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (auto const &o : m_made)
            if (o && o->Kind() == kind)
                return o->GetSample();
        return nullptr;
    }

private:
    std::mutex m_lock;
    std::vector<boost::shared_ptr<local::HeadlessOverlayRenderer>> m_made;
};

std::string Rmc(std::string const &body)
{
    unsigned sum = 0;
    for (char c : body.substr(1))
        sum ^= static_cast<unsigned char>(c);
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X", sum);
    return body + tail;
}

TEST_F(EndToEndThreads, GpsAndAttitudeReachTheirOverlays)
{
    ASSERT_TRUE(WriteRecording(path, shape));
    {
        Vrix::CVRIX v(path.c_str(), true, true, nullptr);
        ASSERT_TRUE(v.IsInitialized());
        v.CreateGPSStream();
        v.CreateAttitudeStream();
        ASSERT_TRUE(v.WriteGPS(0, Rmc("$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W").c_str()));
        ASSERT_TRUE(v.WriteGPS(400, Rmc("$GPRMC,123520,A,4730.000,N,00830.000,E,010.0,090.0,230394,003.1,W").c_str()));
        for (int k = 0; k < 10; ++k)
            ASSERT_TRUE(v.WriteAttitude(static_cast<unsigned long>(k * 100), 10.0 + k, 2.0, -1.0));
        ASSERT_TRUE(v.CommitChanges());
    }
    auto overlays = boost::make_shared<OverlayRenderer>();
    renderer = overlays;
    ASSERT_TRUE(Open());
    display->SeekByTime(0);
    ASSERT_TRUE(AllSitesShow(0));
    display->OnStartPlayback(true);
    ASSERT_TRUE(WaitUntil([&] { return display->GetCurrentPresentationTime() >= 700; }));
    display->OnStopPlayback();
    // The fix and the attitude of the time played to reach their overlays.
    bool gpsSeen = WaitUntil([&] {
        RCSample *s = overlays->Newest(local::eGPSOverlay);
        auto *gps = dynamic_cast<RCGPSSample *>(s);
        bool const second = gps && std::fabs(gps->GetLatitude() - 47.5) < 1e-6;
        if (s)
            s->Release();
        return second;
    });
    EXPECT_TRUE(gpsSeen);
    RCSample *s = overlays->Newest(local::eGPSOverlay);
    auto *gps = dynamic_cast<RCGPSSample *>(s);
    EXPECT_TRUE(gps);
    if (gps) {
        EXPECT_NEAR(8.5, gps->GetLongitude(), 1e-6);
    }
    if (s)
        s->Release();
    s = overlays->Newest(local::eAttitudeOverlay);
    auto *attitude = dynamic_cast<RCAttitudeSample *>(s);
    ASSERT_TRUE(attitude);
    EXPECT_GE(attitude->GetHeading(), 15.0);  // played past 500 ms
    EXPECT_DOUBLE_EQ(2.0, attitude->GetPitch());
    EXPECT_DOUBLE_EQ(-1.0, attitude->GetBank());
    s->Release();
}

}  // namespace
