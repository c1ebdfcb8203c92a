// The logo source: the built-in picture's encoding, one frame of six lens samples with the cube's
// calibration and one document, redelivery after a start, and Stop from another thread.
#include "SourceFixtures.h"

#include "lens/CurvoSensor.h"
#include "lens/SensorLockedPtr.h"
#include "playback/RCBitmap.h"
#include "playback/RCLensSample.h"
#include "sources/LogoFeedwell.h"
#include "sources/LogoImage.h"

#include <gtest/gtest.h>

#include <atomic>

#include <boost/make_shared.hpp>

#include <chrono>
#include <future>
#include <thread>

using namespace srctest;

// Each record opens with a control byte c. With its high bit set, one pixel follows and stands for
// c - 0x80 pixels; otherwise c literal pixels follow. So 0x85 takes 4 bytes in and gives 15 out,
// while 0x05 takes 16 in for the same 15. The sizes are walked here first, so the decoder is
// checked against a length it did not supply.
TEST(Logo, TheEncodingDecodesToTheWholePictureExactly)
{
    local::LogoImage const &img = local::kLogoImage;
    ASSERT_EQ(img.width, 384u);
    ASSERT_EQ(img.height, 384u);
    ASSERT_EQ(img.bytesPerPixel, 3u);
    // Walk the records: none runs past the data, none has length 0, and they make 442,368 bytes.
    std::size_t in = 0, out = 0, records = 0;
    while (in < img.size) {
        unsigned c = img.pixels[in];
        ASSERT_NE(c & 0x7Fu, 0u) << "record " << records;
        std::size_t take = c >= 0x80 ? 4 : 1 + 3 * std::size_t(c);
        // Checked before the position moves on, so a last record cut short is caught here instead
        // of the loop simply ending past the data.
        ASSERT_LE(in + take, img.size) << "record " << records;
        out += 3 * std::size_t(c >= 0x80 ? c - 0x80 : c);
        in += take;
        ++records;
    }
    EXPECT_EQ(out, 442368u);
    // The 16 spare bytes hold 0xEE as a marker that would show a write past the capacity given.
    std::vector<unsigned char> pixels(442368 + 16, 0xEE);
    EXPECT_EQ(local::DecodeLogo(img.pixels, img.size, 3, pixels.data(), 442368), 442368u);
    EXPECT_EQ(pixels[442368], 0xEE);  // nothing past the end
    // A capacity below the picture is never overrun.
    std::vector<unsigned char> small(1000 + 16, 0xEE);
    // 1000 bytes have room for 333 whole pixels, 999 bytes; the decoder stops there and does not
    // split the next pixel, so byte 999 keeps its marker.
    EXPECT_EQ(local::DecodeLogo(img.pixels, img.size, 3, small.data(), 1000), 999u);
    EXPECT_EQ(small[999], 0xEE);
}

TEST(Logo, ThePictureIsBottomUpBGR)
{
    std::vector<unsigned char> raw(442368), shown(442368);
    local::DecodeLogo(local::kLogoImage.pixels, local::kLogoImage.size, 3, raw.data(), raw.size());
    local::LogoFeedwell::DecodeInto(shown.data(), shown.size());
    std::size_t const row = 384 * 3;
    // Nine pixels stand for the picture: shown row 100 is compared with raw row 283, and k = 0
    // with raw channel 2, which turns red-first into blue-first.
    for (std::size_t r : {std::size_t(0), std::size_t(100), std::size_t(383)})
        for (std::size_t x : {std::size_t(0), std::size_t(150), std::size_t(383)})
            for (int k = 0; k < 3; ++k)
                ASSERT_EQ(shown[r * row + 3 * x + k], raw[(383 - r) * row + 3 * x + 2 - k]) << r << "," << x;
    // The border: R 250, G 200, B 40.
    EXPECT_EQ(shown[0], 40);
    EXPECT_EQ(shown[1], 200);
    EXPECT_EQ(shown[2], 250);
}

namespace {

// Runs the source on its own thread; the destructor stops and joins it within a bound.
struct Running
{
    // The source and client must outlive this object. Tests declare them before it, so even when a
    // failed ASSERT returns early, the thread is joined before they are destroyed.
    explicit Running(local::LogoFeedwell &source, AbsFeedwellClient &client) : source(source)
    {
        done = std::async(std::launch::async, [&] { source.Run(&client, 0); });
    }
    ~Running()
    {
        source.Stop();
        // A future from std::async blocks in its destructor until the task ends, so a Run that
        // ignored Stop would hang the test program; aborting makes that a visible failure.
        if (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
            std::abort();  // the watchdog: Run did not end
    }
    local::LogoFeedwell &source;
    std::future<void> done;
};

}  // namespace

TEST(LogoThreads, SixDeliveriesThenTheCalibrationThenOneDocument)
{
    local::LogoFeedwell source;
    EXPECT_FLOAT_EQ(source.GetFrameRate(), 1.0f);
    EXPECT_EQ(source.GetNumberFrames(), 1u);
    EXPECT_EQ(source.GetDuration(), 1000ul);
    RecordingClient client;
    auto holder = boost::make_shared<local::SensorCLockedPtr>();
    source.SetCalibrationObject(holder);
    {
        // The inner block joins the Run thread at its closing brace, which lets the checks below
        // read the client's lists without its lock.
        Running run(source, client);
        ASSERT_TRUE(client.WaitFor([&] { return !client.documents.empty(); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // nothing more comes
    }
    std::vector<std::string> order;
    for (std::string const &e : client.events)
        if (e != "stream")
            order.push_back(e);
    EXPECT_EQ(order, (std::vector<std::string>{"sample", "sample", "sample", "sample", "sample", "sample",
                                               "calibration", "document"}));
    ASSERT_EQ(client.streams.size(), 6u);
    for (int lens = 0; lens < 6; ++lens) {
        EXPECT_EQ(client.streams[lens].site, lens);
        EXPECT_EQ(client.streams[lens].type, AbsFeedwellClient::eLensSample);
        Delivery const &d = client.deliveries[lens];
        EXPECT_EQ(d.id, client.streams[lens].id);
        EXPECT_EQ(d.time, 0u);
        auto *lensSample = static_cast<RCLensSample *>(d.sample->GetRCSample());
        ASSERT_TRUE(lensSample->IsComplete());
        EXPECT_TRUE(lensSample->IsRGB());
        EXPECT_TRUE(lensSample->IsDecoded());
        ZEB::IBitmapSample *bitmap = lensSample->GetDecodedSample(local::eRGB);
        ASSERT_TRUE(bitmap);
        auto *rc = static_cast<RCBitmap *>(bitmap->GetRCSample());
        EXPECT_EQ(rc->GetWidth(), 384u);
        EXPECT_EQ(rc->GetHeight(), 384u);
        EXPECT_EQ(rc->GetBitsPerPixel(), 24);
        EXPECT_EQ(rc->GetSampleSize(), 442368u);
    }
    ASSERT_EQ(client.documents.size(), 1u);
    EXPECT_EQ(std::count(client.documents[0].begin(), client.documents[0].end(), 'S') > 0, true);
    std::size_t overlays = 0;
    // The trailing space in the search text keeps out longer tag names that begin the same way.
    for (std::size_t p = client.documents[0].find("<SphericalOverlay "); p != std::string::npos;
         p = client.documents[0].find("<SphericalOverlay ", p + 1))
        ++overlays;
    EXPECT_EQ(overlays, 6u);
    // The counted pointer keeps the sensor alive while the raw cube pointer is in use.
    local::RCPtr<local::Sensor> held = holder->Get();
    auto *cube = dynamic_cast<local::CurvoSensor *>(held.get());
    ASSERT_TRUE(cube);
    EXPECT_EQ(cube->getNumberOfLenses(), 6);
    EXPECT_TRUE(*cube == *local::CurvoSensor::idealPerspective(384));
    EXPECT_FALSE(source.IsCalibrationUpdatesEnabled());
}

TEST(LogoThreads, AStartLetsTheNextOpenRequestDeliverAgain)
{
    local::LogoFeedwell source;
    RecordingClient client;
    Running run(source, client);
    ASSERT_TRUE(client.WaitFor([&] { return client.deliveries.size() == 6 && client.documents.size() == 1; }));
    // Without a start, requests are not served.
    AbsFeedwell::RequestPtr ignored(new SampleRequest(0xFFFFFFFFul, 0, 1));
    source.RequestSample(ignored);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(client.DeliveryCount(), 6u);
    // The request is not refused: it stays open and is filled after the start below.
    EXPECT_TRUE(ignored->IsOpen());

    source.StartDeliveringSamples();
    ASSERT_TRUE(client.WaitFor([&] { return client.deliveries.size() == 12 && client.documents.size() == 2; }));
    // The request may be marked filled a little after the document arrives, so it is polled for up
    // to 100 x 20 ms, two seconds.
    for (int i = 0; i < 100 && !ignored->IsFilled(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(ignored->IsFilled());
    // Run is still going on its own thread here, so the lists are read under the client's lock.
    std::lock_guard<std::mutex> lock(client.m);
    for (std::size_t i = 6; i < 12; ++i) {
        EXPECT_EQ(client.deliveries[i].time, 0u);
        EXPECT_EQ(client.deliveries[i].id, client.deliveries[i - 6].id);
    }
    // The forced calibration raised the event again, so the document was sent again.
    EXPECT_EQ(client.calibrationEvents, 2);
}

TEST(LogoThreads, AStartDuringTheDeliveryIsNotSwallowedByIt)
{
    // As a seek at start-up does: a start and a request arrive while the first frame goes out.
    local::LogoFeedwell source;
    RecordingClient client;
    AbsFeedwell::RequestPtr seek(new SampleRequest(0xFFFFFFFFul, 0, 1));
    std::atomic<bool> once(false);
    client.onDeliver = [&](unsigned long, std::uint64_t) {
        // Without this flag each delivery would ask for another round, and the count could run
        // past 12.
        if (!once.exchange(true)) {
            source.RequestSample(seek);
            source.StartDeliveringSamples();
        }
    };
    Running run(source, client);
    // Six deliveries from the round in progress plus six from the start made inside it. If the
    // source cleared its start request when the round ended, the count would stay at 6.
    ASSERT_TRUE(client.WaitFor([&] { return client.deliveries.size() == 12; }));
    for (int i = 0; i < 100 && !seek->IsFilled(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(seek->IsFilled());
}

TEST(LogoThreads, StopWhileIdleEndsRunWithinHalfASecond)
{
    local::LogoFeedwell source;
    RecordingClient client;
    std::future<void> done = std::async(std::launch::async, [&] { source.Run(&client, 0); });
    ASSERT_TRUE(client.WaitFor([&] { return client.documents.size() == 1; }));
    // Gives Run time to settle into its idle wait, so that Stop has to end that wait and not a
    // delivery.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    source.Stop();
    // EXPECT, not ASSERT, so that a late Run still reaches the watchdog below; returning here
    // would block in the future's destructor.
    EXPECT_EQ(done.wait_for(std::chrono::milliseconds(600)), std::future_status::ready);
    if (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
        std::abort();

    // A Stop before Run makes Run end at its first check.
    local::LogoFeedwell early;
    early.Stop();
    std::future<void> quick = std::async(std::launch::async, [&] { early.Run(&client, 0); });
    // The early Stop has to be remembered: if Run reset it on entry, it would carry on and this
    // wait would time out.
    EXPECT_EQ(quick.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}
