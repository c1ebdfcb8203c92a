/*
 * Runs the simulated camera driver through the same open, control, read, write and close calls for
 * two kinds of device, FireWire cameras and Hotlink cards. CamDrvSim::Configure decides which
 * devices exist and builds the image stream they deliver, so it has to come before an open that
 * should succeed. Cube supplies the calibration text from which the scene is made. The simulator
 * and the clock are shared by the process, so the fixture installs a virtual clock before each of
 * its tests and removes the simulator and restores the clock afterwards.
 */
#include "../../imaging/jpeg/PeerJpeg.h"
#include "geometry/CartesianVector.h"
#include "imaging/CameraJpegHeader.h"
#include "lens/CurvoSensor.h"
#include "platform/camdrv/CamDrv.h"
#include "platform/camdrv/CamDrvSim.h"
#include "platform/win32/Clock.h"
#include "platform/win32/File.h"
#include "platform/win32/LastError.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <unistd.h>

namespace {

// Named events stay inside this run.
bool const g_session = (setenv("QELTA_IPC_SESSION", ("d" + std::to_string(getpid())).c_str(), 1), true);

// Gives the calibration as text for six lenses with images of size by size pixels.
std::string Cube(unsigned size)
{
    std::string text;
    local::CurvoSensor::idealCubic(size, 2.5f)->outputCal(text, 0);
    return text;
}

// The JPEG images of a stream: each from its FF D8 FF E0 to the next image or 0xFF run.
std::vector<std::vector<std::uint8_t>> Images(std::vector<std::uint8_t> const &s)
{
    std::vector<std::size_t> starts;
    // Adding 4 to i, and not taking 4 from the size, keeps the unsigned comparison right for
    // streams shorter than four bytes.
    for (std::size_t i = 0; i + 4 <= s.size(); ++i)
        if (s[i] == 0xFF && s[i + 1] == 0xD8 && s[i + 2] == 0xFF && s[i + 3] == 0xE0)
            starts.push_back(i);
    std::vector<std::vector<std::uint8_t>> images;
    for (std::size_t k = 0; k < starts.size(); ++k) {
        // A JPEG image ends in FF D9, so stripping 0xFF bytes from the back stops at the D9 and
        // cuts only the gap.
        std::size_t end = k + 1 < starts.size() ? starts[k + 1] : s.size();
        while (end > starts[k] && s[end - 1] == 0xFF)
            --end;  // the gap after a frame
        images.emplace_back(s.begin() + std::ptrdiff_t(starts[k]), s.begin() + std::ptrdiff_t(end));
    }
    return images;
}

class CamDrv : public ::testing::Test
{
protected:
    void SetUp() override { ProcessClock::InstallVirtual(); }
    void TearDown() override
    {
        CamDrvSim::Remove();
        ProcessClock::InstallReal();
    }
};

TEST(CamDrvStream, FramesOfSixColourImagesOfTheSceneDecodeWithLibjpeg)
{
    std::string const cal = Cube(32);
    std::vector<std::uint8_t> const s = CamDrvSim::MakeStream(cal, 2, 90);
    auto const images = Images(s);
    ASSERT_EQ(images.size(), 12u);
    local::RCPtr<local::CurvoSensor> sensor = local::CurvoSensor::fromBuffer(cal.c_str());
    for (std::size_t k = 0; k < images.size(); ++k) {
        auto const &im = images[k];
        // Images come lens by lens within a frame: image 7 is lens 7 % 6 = 1 of frame 7 / 6 = 1.
        int const lens = int(k % 6);
        // Bytes 4 and 5 are the length of the APP0 segment, so 6 and 7 are the first of its
        // contents: the lens number and the colour format.
        EXPECT_EQ(im[6], lens) << k;
        EXPECT_EQ(im[7], local::eRGB);
        EXPECT_EQ(GetJpegSeqNumber(im.data()), k / 6);
        EXPECT_EQ(GetJpegCamTypeId(im.data()), local::eBrambleCam);
        std::vector<std::uint8_t> rgb;
        int w = 0, h = 0;
        ASSERT_TRUE(peer::Decode(im, 3, rgb, w, h)) << k;
        ASSERT_EQ(w, 32);
        ASSERT_EQ(h, 32);
        local::Lens const *l = sensor->getLensByIndex(unsigned(lens));
        // Samples the pixels 4, 13, 22 and 31 on both axes, 16 points an image.
        for (int y = 4; y < 32; y += 9)
            for (int x = 4; x < 32; x += 9) {
                local::CartesianVector const d(l->getSphericalVector(local::CCDPoint(float(x), float(y))));
                // The scene's colour is the viewing direction itself: a component from -1 to 1
                // becomes 18 to 238, so straight along z gives (128, 128, 238). A wrong lens or a
                // mirrored image shows up as a wrong colour, and the tolerance of 10 takes in the
                // JPEG loss.
                double const want[3] = {128 + 110 * d.xComponent(), 128 + 110 * d.yComponent(),
                                        128 + 110 * d.zComponent()};
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(rgb[(std::size_t(y) * 32 + x) * 3 + c], want[c], 10) << k << " " << x << "," << y;
            }
    }
    // each frame ends in a run of 16 0xFF bytes, which the capture engine's scanner resynchronises on
    std::size_t runs = 0;
    // After a hit i moves on by 15 and the loop adds one more, so a run of 16 is counted once and
    // not again from its second byte.
    for (std::size_t i = 0; i + 16 <= s.size(); ++i)
        if (std::all_of(s.begin() + std::ptrdiff_t(i), s.begin() + std::ptrdiff_t(i + 16),
                        [](std::uint8_t b) { return b == 0xFF; }))
            ++runs, i += 15;
    EXPECT_EQ(runs, 2u);
}

TEST_F(CamDrv, OnlyConfiguredDevicesExist)
{
    // Before Configure no device exists, and a path that is real on the host does not open either.
    for (char const *name : {"\\\\.\\QeltaFire0", "\\\\.\\Hotlink0", "QeltaFire0", "/dev/null"})
        EXPECT_EQ(CamDrvOpen(name, GENERIC_READ, 0), INVALID_HANDLE_VALUE) << name;
    CamDrvSim::Settings s;
    s.hotlinkCards = 2;
    s.fireWireCameras = 1;
    s.calibration = Cube(16);
    s.frames = 1;
    CamDrvSim::Configure(s);
    // Numbers start at 0, so one camera is only QeltaFire0 and two cards are Hotlink0 and
    // Hotlink1. Other spellings such as 01 or -1 are not taken for a card.
    for (char const *name : {"\\\\.\\QeltaFire1", "\\\\.\\Hotlink2", "\\\\.\\Hotlink01", "\\\\.\\Hotlink-1"})
        EXPECT_EQ(CamDrvOpen(name, GENERIC_READ, 0), INVALID_HANDLE_VALUE) << name;
    HANDLE const a = CamDrvOpen("\\\\.\\Hotlink1", GENERIC_READ, 0);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    // opened without sharing: a second open is refused until the first is closed
    EXPECT_EQ(CamDrvOpen("\\\\.\\Hotlink1", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CamDrvClose(a));
    // The handle ended with the first close, so closing it again fails.
    EXPECT_FALSE(CamDrvClose(a));
    HANDLE const b = CamDrvOpen("\\\\.\\Hotlink1", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
    HANDLE const c = CamDrvOpen("\\\\.\\Hotlink1", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
    EXPECT_NE(b, INVALID_HANDLE_VALUE);
    EXPECT_NE(c, INVALID_HANDLE_VALUE);
    CamDrvClose(b);
    CamDrvClose(c);
    EXPECT_EQ(CamDrvReplayFile(), "");
}

TEST_F(CamDrv, SettingsFileAndItsErrors)
{
    // The second argument is the folder that a relative Replay path is joined to. Numbers may also
    // be hexadecimal, as in 0x2.
    CamDrvSim::Settings const s = CamDrvSim::ParseSettings(
        "# two cards\nHotlink=2\nFireWire=1\nByteRate=1000\nReplay=raw.dat\nNoData=3\nWaitTimeouts=0x2\n"
        "BadCheck=1\nNoTransferEvent=1\nResetFailures=4\nBoardFailures=5\nOverflows=6\nFrames=3\nQuality=50\n",
        "/base");
    EXPECT_EQ(s.hotlinkCards, 2);
    EXPECT_EQ(s.fireWireCameras, 1);
    EXPECT_EQ(s.byteRate, 1000);
    EXPECT_EQ(s.replay, "/base/raw.dat");
    EXPECT_EQ(s.faults.noData, 3u);
    EXPECT_EQ(s.faults.waitTimeouts, 2u);
    EXPECT_EQ(s.faults.badCheck, 1u);
    EXPECT_TRUE(s.faults.noTransferEvent);
    EXPECT_EQ(s.faults.resetFailures, 4u);
    EXPECT_EQ(s.faults.boardFailures, 5u);
    EXPECT_EQ(s.faults.overflows, 6u);
    EXPECT_EQ(s.frames, 3);
    EXPECT_EQ(s.quality, 50);
    // Covers values out of range, an unknown key, a key without a value, a stream file that is not
    // there and a number with trailing characters. Each throws and none is skipped or clamped.
    for (char const *bad : {"Hotlink=5", "FireWire=-1", "Frames=0", "Quality=101", "Colour=1", "NoData", "Stream=/nonexistent",
                            "ByteRate=1x"})
        EXPECT_THROW(CamDrvSim::ParseSettings(bad), std::invalid_argument) << bad;
}

TEST_F(CamDrv, FireWireBuffersAreFilledInQueueOrderWithTheStream)
{
    CamDrvSim::Settings s;
    s.fireWireCameras = 1;
    s.calibration = Cube(16);
    s.frames = 1;
    CamDrvSim::Configure(s);
    std::vector<std::uint8_t> const &stream = CamDrvSim::Stream();
    ASSERT_FALSE(stream.empty());
    HANDLE const h = CamDrvOpen("\\\\.\\QeltaFire0", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Five buffers of two fifths make about two stream lengths, so the third one runs over the
    // stream's end and the data has to carry on from its start.
    std::uint32_t const size = std::uint32_t(stream.size() * 2 / 5);
    std::vector<std::vector<std::uint8_t>> buffers(5, std::vector<std::uint8_t>(size, 0));
    for (auto &b : buffers) {
        // The driver takes the buffer's address as a low and a high 32-bit word, followed by the
        // length. The buffers must stay in place until they have been waited for.
        std::uint64_t const a = reinterpret_cast<std::uintptr_t>(b.data());
        std::uint32_t const in[3] = {std::uint32_t(a), std::uint32_t(a >> 32), size};
        ASSERT_TRUE(CamDrvIoControl(h, IOCTL_QELTAFIRE_QUEUE, in, sizeof in, nullptr, 0, nullptr));
    }
    // Runs on across buffers and wraps at the stream's end, so a byte lost or repeated between two
    // buffers is noticed.
    std::size_t at = 0;
    for (auto &b : buffers) {
        std::uint32_t const timeout = 100;
        std::uint32_t out[4] = {};
        DWORD got = 0;
        ASSERT_TRUE(CamDrvIoControl(h, IOCTL_QELTAFIRE_WAIT, &timeout, 4, out, sizeof out, &got));
        // The answer is four 32-bit words: status, address low, address high and byte count. The
        // address shows which queued buffer was filled.
        EXPECT_EQ(got, 16u);
        EXPECT_EQ(out[0], 0u);
        EXPECT_EQ(out[1] | std::uint64_t(out[2]) << 32, reinterpret_cast<std::uintptr_t>(b.data()));
        EXPECT_EQ(out[3], size);
        for (std::uint32_t i = 0; i < size; ++i, at = (at + 1) % stream.size())
            ASSERT_EQ(b[i], stream[at]) << i;
    }
    // nothing queued: the wait times out after its time-out
    ULONGLONG const before = GetTickCount64();
    std::uint32_t const timeout = 250;
    std::uint32_t out[4] = {};
    // The call itself succeeds on a time-out; only the status word and the count of 0 tell it from
    // a filled buffer.
    EXPECT_TRUE(CamDrvIoControl(h, IOCTL_QELTAFIRE_WAIT, &timeout, 4, out, sizeof out, nullptr));
    EXPECT_EQ(out[0], QELTAFIRE_STATUS_TIMEOUT);
    EXPECT_EQ(out[3], 0u);
    EXPECT_GE(GetTickCount64() - before, 250u);
    // registers
    std::uint32_t const w[2] = {0x804, 400};
    // w holds the register's offset and then the value. The write passes both words, the read only
    // the first four bytes.
    EXPECT_TRUE(CamDrvIoControl(h, IOCTL_QELTAFIRE_WRITE, w, 8, nullptr, 0, nullptr));
    std::uint32_t v = 0;
    EXPECT_TRUE(CamDrvIoControl(h, IOCTL_QELTAFIRE_READ, w, 4, &v, 4, nullptr));
    EXPECT_EQ(v, 400u);
    // too small an answer buffer, an unknown code, a short input
    EXPECT_FALSE(CamDrvIoControl(h, IOCTL_QELTAFIRE_READ, w, 4, &v, 2, nullptr));
    EXPECT_FALSE(CamDrvIoControl(h, 0x80002C04, nullptr, 0, nullptr, 0, nullptr));
    // A queue request is 12 bytes long, so 8 are refused.
    EXPECT_FALSE(CamDrvIoControl(h, IOCTL_QELTAFIRE_QUEUE, w, 8, nullptr, 0, nullptr));
    CamDrvClose(h);
    EXPECT_FALSE(CamDrvIoControl(h, IOCTL_QELTAFIRE_READ, w, 4, &v, 4, nullptr));
}

TEST_F(CamDrv, HotlinkUartAnswersFramesAndGainQueries)
{
    CamDrvSim::Settings s;
    s.hotlinkCards = 1;
    s.calibration = Cube(16);
    s.frames = 1;
    CamDrvSim::Configure(s);
    CamDrvSim::SetHotlinkGain(0, 5, 0x42);
    HANDLE const h = CamDrvOpen("\\\\.\\Hotlink0", GENERIC_READ | GENERIC_WRITE, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Sends one frame and returns what the camera answered, cut to the bytes read; an empty vector
    // means no answer.
    auto const exchange = [&](std::vector<std::uint8_t> const &frame) {
        DWORD n = 0;
        EXPECT_TRUE(CamDrvWrite(h, frame.data(), DWORD(frame.size()), &n));
        std::vector<std::uint8_t> reply(16);
        EXPECT_TRUE(CamDrvRead(h, reply.data(), 16, &n));
        reply.resize(n);
        return reply;
    };
    using B = std::vector<std::uint8_t>;
    // The check byte is the XOR of the bytes between 0x02 and itself, cut to the low four bits,
    // with 0x80 set. Here the XOR is 0x64, which gives 0x84 and the answer 0x06 (ACK); 0x85 does
    // not match and gets 0x15 (NAK).
    EXPECT_EQ(exchange({0x02, 0x01, 'c', 'S', 'a', '4', 0x84, 0x03}), B{0x06});
    EXPECT_EQ(exchange({0x02, 0x01, 'c', 'S', 'a', '4', 0x85, 0x03}), B{0x15});
    // "<c9,5": check of 0x01^'c'^'<'^'c'^'9'^','^'5'
    std::uint8_t q = 0x01 ^ 'c';
    for (char c : std::string("<c9,5"))
        q ^= std::uint8_t(c);
    // The XOR over this query is 0x1D, so its check byte is 0x8D.
    B const query = {0x02, 0x01, 'c', '<', 'c', '9', ',', '5', std::uint8_t((q & 0x0F) | 0x80), 0x03};
    // The reply carries the gain set above, 0x42. In its check, 0x02 stands for 0x01 ^ 'c' = 0x62,
    // of which only the low four bits count.
    EXPECT_EQ(exchange(query), (B{0x02, 0x01, 'c', 0x42, std::uint8_t(((0x42 ^ 0x02) & 0x0F) | 0x80), 0x03}));
    // UART 2 is not the camera's
    std::uint32_t const second = 1;
    // The selector counts from 0, so 1 is UART 2. The 8 bytes of the frame still arrive there, but
    // nothing answers.
    EXPECT_TRUE(CamDrvIoControl(h, IOCTL_HOTLINK_SELECT_UART, &second, 4, nullptr, 0, nullptr));
    EXPECT_EQ(exchange({0x02, 0x01, 'c', 'S', 'a', '4', 0x84, 0x03}), B{});
    EXPECT_EQ(CamDrvSim::UartReceived(0, 2).size(), 8u);
    CamDrvClose(h);
}

TEST_F(CamDrv, HotlinkWindowsAndTransfersStayInsideTheirBuffers)
{
    CamDrvSim::Settings s;
    s.hotlinkCards = 1;
    s.calibration = Cube(16);
    s.frames = 1;
    CamDrvSim::Configure(s);
    HANDLE const h = CamDrvOpen("\\\\.\\Hotlink0", GENERIC_READ | GENERIC_WRITE, 0);
    std::uint8_t board[40] = {};
    std::uint16_t const ids[3] = {HOTLINK_DEVICE_ID, HOTLINK_VENDOR_ID, 1};
    // The request begins with three 16-bit ids: device, vendor and board number. Byte 4 is the low
    // byte of the board number on a little-endian machine, so clearing it turns board 1 into board
    // 0.
    std::memcpy(board, ids, 6);
    EXPECT_FALSE(CamDrvIoControl(h, IOCTL_HOTLINK_FIND_BOARD, board, 40, board, 40, nullptr));  // no board 1
    board[4] = 0;
    ASSERT_TRUE(CamDrvIoControl(h, IOCTL_HOTLINK_FIND_BOARD, board, 40, board, 40, nullptr));
    std::uint32_t windows[4];
    std::memcpy(&windows[0], board + 16, 4);
    std::memcpy(&windows[2], board + 24, 4);
    std::memcpy(&windows[3], board + 32, 4);
    CamDrvWrite32(windows[3], 4, 0x41);
    EXPECT_EQ(CamDrvRead32(windows[3], 4), 0x41u);
    EXPECT_EQ(CamDrvRead32(windows[3], 0x40), 0xFFFFFFFFu);  // outside the window
    // A window number the driver did not hand out reads as all ones, just like an offset beyond a
    // window.
    EXPECT_EQ(CamDrvRead32(0x12345678, 0), 0xFFFFFFFFu);
    // The log holds window, offset and value of the write; the reads leave no entry.
    EXPECT_EQ(CamDrvSim::HotlinkWrites(0), (std::vector<CamDrvSim::RegisterWrite>{{3, 4, 0x41}}));
    // a transfer longer than its locked buffer is refused
    std::vector<std::uint8_t> buffer(100);
    std::uint64_t const a = reinterpret_cast<std::uintptr_t>(buffer.data());
    std::uint32_t const lock[3] = {std::uint32_t(a), std::uint32_t(a >> 32), 100};
    std::uint32_t out[2];
    ASSERT_TRUE(CamDrvIoControl(h, IOCTL_HOTLINK_LOCK_BUFFER, lock, 12, out, 8, nullptr));
    // Asks for 101 bytes from a buffer locked with 100.
    std::uint32_t const tooLong[2] = {101, 0};
    EXPECT_FALSE(CamDrvIoControl(h, IOCTL_HOTLINK_START_DMA, tooLong, 8, out, 8, nullptr));
    CamDrvClose(h);
}

}  // namespace
