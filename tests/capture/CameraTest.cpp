// The camera capture object: start-up over a camera the test holds, the scanner's cutting of a
// byte stream, and the settings it pushes.
#include "FakeCamera.h"

#include "capture/Camera.h"
#include "imaging/CameraJpegHeader.h"
#include "platform/win32/Clock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// Exercises the camera object without hardware. The fixture installs an opener that looks up a
// fake camera by kind in this table and notes which kinds were asked for; an empty slot means that
// no camera is found. The start-up and gain tests fill a slot and look at what the object did to
// the fake. The scanner tests leave the table empty, write bytes straight into the ring's blocks
// and scan them in the order a stream would fill them. A second object cannot be made while one is
// alive, so a test drops one before making the next.
captest::FakeCamera *g_cameras[3] = {};
std::vector<int> g_asked;

// Hands out borrowed pointers to fakes on the test's stack, so a fake has to be declared before
// the object that uses it, to outlive it.
CTrellis *Opener(int kind, int index)
{
    EXPECT_EQ(index, -32767);
    g_asked.push_back(kind);
    return kind >= 0 && kind < 3 ? g_cameras[kind] : nullptr;
}

// Varies just the type and the gain. The caller owns the result, which is null when no object
// could be made; an object that found no camera is still returned, but not started.
CCamera *Make(CAMERATYPETOOPEN type, float gain = 5.0f)
{
    return CCamera::Create(100, gain, 80, 7.5, 1.0f, 0.5f, 0.5f, 1.0f, 1.0f, AVOBJECT_FULLAUTO, AVOBJECT_FULLAUTO,
                           AVOBJECT_FULLAUTO, AVOBJECT_FULLAUTO, AVOBJECT_FULLAUTO, AVOBJECT_FULLAUTO,
                           AVOBJECT_FULLAUTO, 3, type, nullptr);
}

class CameraObject : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The table, the list and the opener are shared by all tests, so they are reset here; the
        // opener has to be in place before Make is called.
        ProcessClock::InstallVirtual();
        g_asked.clear();
        for (auto &c : g_cameras)
            c = nullptr;
        CCamera::SetTrellisOpener(Opener);
    }
    void TearDown() override
    {
        CCamera::SetTrellisOpener(nullptr);
        // Zero brings back the normal page size, in case a test ended early with its own still
        // set.
        CCamera::SetPageSizeForTest(0);
        ProcessClock::InstallReal();
    }
};

// One camera image: the frame header of the given lens and plane, then `body` bytes of scan
// data that hold no marker.
std::vector<std::uint8_t> Jpeg(int lens, int plane, std::size_t body)
{
    std::vector<std::uint8_t> b(GetSizeofJpegHeader(9) + body, 0x11);
    InitializeJpegHeader(b.data(), 9);
    SetJpegCamTypeId(b.data(), local::eHX9Cam);
    // Lens and plane go directly into bytes 6 and 7. The tests below copy the first eight bytes of
    // such an image when they need just the start of a following one.
    b[6] = static_cast<std::uint8_t>(lens);
    b[7] = static_cast<std::uint8_t>(plane);
    return b;
}

}  // namespace

TEST_F(CameraObject, AutomaticTypeFallsBackToTheFrameCameraButTheHotlinkTypeDoesNot)
{
    captest::FakeCamera pro;
    pro.frameCamera = true;
    g_cameras[2] = &pro;
    {
        std::unique_ptr<CCamera> c(Make(CAMERA_AUTOMATIC));
        ASSERT_TRUE(c);
        EXPECT_TRUE(c->IsStarted());
        // Kind 0 is tried first and, having no camera, is followed by kind 2; kind 1 is not asked
        // for.
        EXPECT_EQ(g_asked, (std::vector<int>{0, 2}));
        // Reception goes through the engine's callback, with the block size.
        EXPECT_EQ(pro.config.bufferSize, CCamera::kBlockSize);
        EXPECT_EQ(pro.config.deliveryKind, 8);
    }
    g_asked.clear();
    std::unique_ptr<CCamera> c(Make(CAMERA_HOTLINK));
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->IsStarted());
    EXPECT_EQ(g_asked, (std::vector<int>{0}));
    AVOBJECTINFO info;
    // A recognizable fill, so that a write to valid by the failing GetInfo would show.
    std::memset(&info, 0x5A, sizeof info);
    EXPECT_FALSE(c->GetInfo(&info));
    EXPECT_EQ(info.valid, 0x5A);  // untouched
}

// In the table 0 is success and 5 an error. The lite kind starts in spite of a failed open, or of
// failed config and enable, but not after a failed reset. Hotlink does not start after a failed
// open or enable, nor the pro kind after a failed reset.
TEST_F(CameraObject, StartUpStatusesAsEachKindTakesThem)
{
    struct Case
    {
        CAMERATYPETOOPEN type;
        int kind;
        std::int32_t open, config, enable, reset;
        bool started;
    } const cases[] = {
        {CAMERA_FIREWIRE_LITE, 1, 5, 0, 0, 0, true},  {CAMERA_FIREWIRE_LITE, 1, 0, 5, 5, 0, true},
        {CAMERA_FIREWIRE_LITE, 1, 0, 0, 0, 5, false}, {CAMERA_HOTLINK, 0, 5, 0, 0, 0, false},
        {CAMERA_HOTLINK, 0, 0, 0, 5, 0, false},       {CAMERA_FIREWIRE_PRO, 2, 0, 0, 0, 5, false},
        {CAMERA_HOTLINK, 0, 0, 0, 0, 0, true},
    };
    for (Case const &k : cases) {
        SCOPED_TRACE(testing::Message() << "type " << k.type << " statuses " << k.open << k.config << k.enable << k.reset);
        captest::FakeCamera cam;
        cam.openStatus = k.open;
        cam.configStatus = k.config;
        cam.enableStatus = k.enable;
        cam.resetStatus = k.reset;
        // The slot still points to the previous case's fake, which no longer exists.
        for (auto &c : g_cameras)
            c = nullptr;
        g_cameras[k.kind] = &cam;
        std::unique_ptr<CCamera> c(Make(k.type));
        ASSERT_TRUE(c);
        EXPECT_EQ(c->IsStarted(), k.started);
        if (k.started && !cam.frameCamera) {
            // Byte-stream priming: FireWire lite keeps three transfers out, the others one.
            std::lock_guard<std::mutex> hold(cam.lock);
            ASSERT_EQ(cam.dmaTargets.size(), k.kind == 1 ? 3u : 1u);
            EXPECT_EQ(cam.dmaTargets[0], c->BlockPointer(0));
        }
    }
}

TEST_F(CameraObject, OneLiveObjectPerProcessAndARingThatMustFit)
{
    std::unique_ptr<CCamera> first(Make(CAMERA_HOTLINK));
    ASSERT_TRUE(first);
    EXPECT_FALSE(Make(CAMERA_HOTLINK));
    first.reset();
    // A page size far above 512 KiB leaves the blocks no room: no object, no exit.
    CCamera::SetPageSizeForTest(std::size_t(1) << 30);
    EXPECT_FALSE(Make(CAMERA_HOTLINK));
    CCamera::SetPageSizeForTest(0);
    // Succeeds only if the failed attempts above did not keep the place of the one live object.
    std::unique_ptr<CCamera> again(Make(CAMERA_HOTLINK));
    ASSERT_TRUE(again);
    // Blocks follow each other from the first page boundary past the headroom.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(again->BlockPointer(0)) % 4096u, 0u);
    EXPECT_GE(again->BlockPointer(0) - again->DataArea(), std::ptrdiff_t(CCamera::kHeadroom));
    EXPECT_EQ(again->BlockPointer(1) - again->BlockPointer(0), std::ptrdiff_t(CCamera::kBlockSize));
    // Block 671 is the last of the ring's 672, so its end must still lie within the data area.
    EXPECT_LE(std::size_t(again->BlockPointer(671) + CCamera::kBlockSize - again->DataArea()), again->DataAreaSize());
}

TEST_F(CameraObject, OneRetryTimerAtATime)
{
    std::unique_ptr<CCamera> c(Make(CAMERA_HOTLINK));
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->IsRetryArmed());
    // No fake is in the table, so the object has no camera and an idle call arms the retry.
    // Further calls must leave it armed.
    c->OnIdle();
    EXPECT_TRUE(c->IsRetryArmed());
    c->OnIdle();
    c->OnIdle();
    EXPECT_TRUE(c->IsRetryArmed());
    c.reset();  // kills the one timer; nothing fires into a gone object
}

TEST_F(CameraObject, GainIsClampedIntoTheCameraRange)
{
    captest::FakeCamera cam;
    g_cameras[0] = &cam;
    // The range is 1 to 10: 50 becomes 10, -3 becomes 1 and 4 is kept. The same value must reach
    // the camera and be reported by GetInfo.
    for (float given : {50.0f, -3.0f, 4.0f}) {
        SCOPED_TRACE(given);
        {
            std::lock_guard<std::mutex> hold(cam.lock);
            cam.gains.clear();
        }
        std::unique_ptr<CCamera> c(Make(CAMERA_HOTLINK, given));
        ASSERT_TRUE(c && c->IsStarted());
        // Declared after the object, so the lock is released before the object is destroyed.
        std::lock_guard<std::mutex> hold(cam.lock);
        ASSERT_FALSE(cam.gains.empty());
        EXPECT_EQ(cam.gains.front(), std::min(std::max(given, 1.0f), 10.0f));
        AVOBJECTINFO info{};
        ASSERT_TRUE(c->GetInfo(&info));
        EXPECT_EQ(info.gain, std::min(std::max(given, 1.0f), 10.0f));
        EXPECT_EQ(info.cameraId, 4242);
        EXPECT_EQ(info.frameCount, -1);
    }
}

// Blocks 670 and 671 adjoin in memory, but block 0 lies at the other end of the ring, so an image
// that runs over the wrap has to be put together before it can be handed on in one piece.
TEST_F(CameraObject, ScannerCutsTheStreamAtMarkersAcrossBlocksAndTheWrap)
{
    std::unique_ptr<CCamera> c(Make(CAMERA_HOTLINK));  // no camera: the ring alone
    ASSERT_TRUE(c);
    auto a = Jpeg(0, 0, 1000), b = Jpeg(1, 0, 500000), d = Jpeg(2, 0, 100);
    // Block 670 holds image a whole and b's head; 671 b's middle; block 0 the rest and d.
    std::uint8_t *b670 = c->BlockPointer(670), *b671 = c->BlockPointer(671), *b0 = c->BlockPointer(0);
    std::memset(b670, 0x22, CCamera::kBlockSize);
    std::memcpy(b670, a.data(), a.size());
    std::size_t const headRoom = CCamera::kBlockSize - a.size();
    std::memcpy(b670 + a.size(), b.data(), headRoom);
    std::memcpy(b671, b.data() + headRoom, CCamera::kBlockSize);
    // With header size H and block size B this is 501000 + 2H - 2B. It is unsigned, so a larger
    // block size would wrap it around instead of giving a negative number; b's body has to grow
    // along with the blocks.
    std::size_t const rest = b.size() - headRoom - CCamera::kBlockSize;
    std::memcpy(b0, b.data() + headRoom + CCamera::kBlockSize, rest);
    std::memcpy(b0 + rest, d.data(), d.size());
    std::memcpy(b0 + rest + d.size(), Jpeg(3, 0, 8).data(), 8);  // the next image's start ends d

    auto h1 = c->ScanBlockForTest(670, CCamera::kBlockSize);
    // Just a: b's start marks its end, while b itself has no end yet.
    ASSERT_EQ(h1.size(), 1u);
    EXPECT_EQ(h1[0].length, a.size());
    EXPECT_EQ(std::memcmp(h1[0].data, a.data(), a.size()), 0);
    EXPECT_TRUE(c->ScanBlockForTest(671, CCamera::kBlockSize).empty());
    auto h0 = c->ScanBlockForTest(0, std::uint32_t(rest + d.size() + 8));
    ASSERT_EQ(h0.size(), 2u);
    // b was moved into the headroom before block 0 and handed whole.
    ASSERT_EQ(h0[0].length, b.size());
    EXPECT_EQ(std::memcmp(h0[0].data, b.data(), b.size()), 0);
    EXPECT_GE(h0[0].data, c->DataArea());
    // The tail of b stays where it was received and the earlier part is placed right before it, so
    // the image ends at the same address as in the block.
    EXPECT_EQ(h0[0].data + h0[0].length, b0 + rest);
    EXPECT_EQ(h0[1].length, d.size());
    EXPECT_EQ(c->GetCounters().unfinishedDropped, 0u);
}

TEST_F(CameraObject, AnUnfinishedImagePastTheHeadroomIsDroppedAndCounted)
{
    std::unique_ptr<CCamera> c(Make(CAMERA_HOTLINK));
    ASSERT_TRUE(c);
    auto start = Jpeg(0, 0, 16);
    // Only block 0 holds a start and no block holds a next one, so the image keeps growing until
    // it no longer fits the headroom. It is counted once, not once per block.
    for (int blk = 0; blk < 4; ++blk) {
        std::memset(c->BlockPointer(blk), 0x33, CCamera::kBlockSize);
        if (blk == 0)
            std::memcpy(c->BlockPointer(0), start.data(), start.size());
        EXPECT_TRUE(c->ScanBlockForTest(blk, CCamera::kBlockSize).empty());
    }
    EXPECT_EQ(c->GetCounters().unfinishedDropped, 1u);
    // The next image starts a new one; nothing of the dropped one is handed on.
    std::memset(c->BlockPointer(4), 0x33, CCamera::kBlockSize);
    auto next = Jpeg(1, 0, 16);
    // Placed at offset 100, so that the bytes before it, which still belong to the dropped image,
    // would show up in the data pointer if they were handed on.
    std::memcpy(c->BlockPointer(4) + 100, next.data(), next.size());
    std::memcpy(c->BlockPointer(4) + 100 + next.size(), next.data(), 8);
    auto h = c->ScanBlockForTest(4, CCamera::kBlockSize);
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].data, c->BlockPointer(4) + 100);
    EXPECT_EQ(h[0].length, next.size());
}

TEST_F(CameraObject, RunsOfFillBytesNotFollowedByAnImageCountAsMissingData)
{
    std::unique_ptr<CCamera> c(Make(CAMERA_HOTLINK));
    ASSERT_TRUE(c);
    auto a = Jpeg(0, 0, 64);
    std::uint8_t *b = c->BlockPointer(9);
    std::memset(b, 0x44, CCamera::kBlockSize);
    std::memcpy(b, a.data(), a.size());
    std::memset(b + 500, 0xFF, 40);  // a run, then no marker
    std::memset(b + 1000, 0xFF, 40);  // a run that ends in the next image
    std::memcpy(b + 1040, a.data(), a.size());
    auto h = c->ScanBlockForTest(9, CCamera::kBlockSize);
    ASSERT_EQ(h.size(), 1u);
    // The image reaches up to the next start at 1040, so both runs are inside its length. The run
    // at 500 is followed by 0x44 and counts as missing; the one at 1000 leads into the image and
    // does not. The second image has no successor and is not handed on.
    EXPECT_EQ(h[0].length, 1040u);
    EXPECT_EQ(c->GetCounters().missingBlocks, 1u);
}
