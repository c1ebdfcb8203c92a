// The source framework with a recording client: the request queue, the metadata senders and
// their streams, lens streams and deliveries, and the calibration update from camera frames.
#include "SourceFixtures.h"

#include "lens/CurvoSensor.h"
#include "lens/CurvoSensorII.h"
#include "lens/SensorLockedPtr.h"
#include "playback/MetadataSamples.h"
#include "playback/RCSample.h"
#include "sources/MultipleLensFeedwell.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <chrono>

using namespace srctest;
using local::RCPtr;
using local::Sensor;

namespace {

// A source that only exposes the framework.
class TestSource : public MultipleLensFeedwell
{
public:
    // Keeps the client and returns at once instead of looping, so the tests call the senders
    // directly on their own thread and can check the client's records right after each call.
    void Run(AbsFeedwellClient *client, unsigned long) override { m_client = client; }
    void Run(AbsFeedwellClient *client, local::CKvPChannel const &, unsigned long ms) override { Run(client, ms); }
    void SwitchChannel(local::CKvPChannel const &) override {}
    void Flush() override { FlushRequests(); }
    void StartDeliveringSamples() override {}
    void PauseDeliveringSamples() override {}
    void ResumeDeliveringSamples() override {}
    void Stop() override {}

    // This and the accessors below reach into the framework's own state, so a test can set up or
    // read what a real Run would produce through deliveries.
    void SetRequestStreamId(std::uint32_t id) { m_requestStreamId = id; }
    std::uint32_t RequestStreamId() const { return m_requestStreamId; }
    bool StreamsChanged() const { return m_streamsChanged; }
    // Stands in for a Run loop that has taken a request off the queue and is still working on it.
    void SetCurrent(RequestPtr r) { m_currentRequest = r; }
};

AbsFeedwell::RequestPtr Request(unsigned long stream, unsigned long time = 0)
{
    return AbsFeedwell::RequestPtr(new SampleRequest(stream, time, 1));
}

// The caller owns the returned sample and gives it back with Release once the last send is done.
RCSample *Plain() { return new RCSample(4, 0); }

}  // namespace

// The queue holds ten open requests. Adding one more cancels the oldest instead of refusing the
// newcomer, so times 1 to 10 remain and come out in the order they were queued.
TEST(SourceFramework, TheEleventhRequestCancelsTheFirst)
{
    TestSource source;
    std::vector<AbsFeedwell::RequestPtr> requests;
    for (int i = 0; i < 11; ++i) {
        requests.push_back(Request(0xFFFFFFFFul, i));
        source.RequestSample(requests.back());
    }
    EXPECT_TRUE(requests[0]->IsCanceled());
    for (int i = 1; i < 11; ++i) {
        // A timeout of 0 only polls, so a missing request fails the test at once instead of
        // blocking it.
        AbsFeedwell::RequestPtr r = source.GetRequest(0);
        ASSERT_TRUE(r);
        EXPECT_EQ(r, requests[i]);
        EXPECT_TRUE(r->IsOpen());
    }
    EXPECT_FALSE(source.GetRequest(0));
    source.RequestSample(AbsFeedwell::RequestPtr());  // an empty pointer does nothing
    EXPECT_FALSE(source.GetRequest(0));
}

// Once the request stream is known, here 3, RequestSample cancels a request for stream 5 on
// arrival and does not queue it. The id 0xFFFFFFFF matches whatever the request stream is, so that
// request stays in line behind the one for 3.
TEST(SourceFramework, RequestsForOtherStreamsAreCancelled)
{
    TestSource source;
    source.SetRequestStreamId(3);
    AbsFeedwell::RequestPtr five = Request(5), three = Request(3), any = Request(0xFFFFFFFFul);
    source.RequestSample(five);
    source.RequestSample(three);
    source.RequestSample(any);
    EXPECT_TRUE(five->IsCanceled());
    EXPECT_EQ(source.GetRequest(0), three);
    EXPECT_EQ(source.GetRequest(0), any);

    auto begin = std::chrono::steady_clock::now();
    EXPECT_FALSE(source.GetRequest(50));
    // The empty queue has to be waited on for the whole timeout. Asking for 45 of the 50 ms leaves
    // room for timer granularity.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(45));
}

// A request already taken from the queue is no longer found there, so flushing has to cancel the
// current request as well; otherwise its requester would go on waiting for it.
TEST(SourceFramework, FlushCancelsQueuedAndCurrentRequests)
{
    TestSource source;
    AbsFeedwell::RequestPtr a = Request(0xFFFFFFFFul), b = Request(0xFFFFFFFFul), current = Request(0xFFFFFFFFul);
    source.RequestSample(a);
    source.RequestSample(b);
    source.SetCurrent(current);
    source.FlushRequests();
    EXPECT_TRUE(a->IsCanceled());
    EXPECT_TRUE(b->IsCanceled());
    EXPECT_TRUE(current->IsCanceled());
    EXPECT_FALSE(source.GetRequest(0));
}

TEST(SourceFramework, BaseValues)
{
    TestSource source;
    EXPECT_EQ(source.GetDuration(), 3600000ul);
    EXPECT_FLOAT_EQ(source.GetFrameRate(), 0.0f);
    EXPECT_TRUE(source.IndexBySeqNum());
    // Indexing starts out by sequence number, as the check above shows, so the switch has a
    // visible effect.
    source.SetIndexByTime();
    EXPECT_TRUE(source.IndexByTime());
    EXPECT_TRUE(source.PTZEnabled());
    EXPECT_TRUE(source.IsCalibrationUpdatesEnabled());
    source.EnableCalibrationUpdates(false);
    EXPECT_FALSE(source.IsCalibrationUpdatesEnabled());
    std::string name, path;
    ManagedBufferPtrType buffer;
    EXPECT_FALSE(source.GetFileToBuffer(local::GUID::CGUID(), name, buffer));
    EXPECT_FALSE(source.GetFilePath(local::GUID::CGUID(), path));
    EXPECT_FALSE(source.HasViewportPathStreamData());
}

// A metadata stream is created by the first sample of its type and reused afterwards.
// Interactivity is finer: it keeps one stream for each index. Without a client there is nowhere to
// create a stream, and the senders return false.
TEST(SourceFramework, SendersCreateTheirStreamsOnce)
{
    TestSource source;
    EXPECT_FALSE(source.SendHorizonSample(1, 2, 0, 0, 0));  // no client yet
    EXPECT_FALSE(source.SendAudioSample(1, nullptr));
    RecordingClient client;
    source.Run(&client, 0);

    EXPECT_TRUE(source.SendAttitudeSample(100, 150, 10, 20, 30));
    EXPECT_TRUE(source.SendAttitudeSample(200, 250, 11, 21, 31));
    EXPECT_TRUE(source.SendGPSData(300, 0xFFFFFFFF, 48.1, 11.5, -1000, 1, 2, 3));
    local::CViewportPath path(1, 2, 3, 40, 5, 6, 7, 80);
    EXPECT_TRUE(source.SendViewportPathSample(400, 1400, path));
    // Four samples went out but only three streams exist, because the second attitude sample
    // reused the first one's stream.
    ASSERT_EQ(client.streams.size(), 3u);
    EXPECT_EQ(client.streams[0].type, AbsFeedwellClient::eAttitude);
    EXPECT_EQ(client.streams[1].type, AbsFeedwellClient::eGPS);
    EXPECT_EQ(client.streams[2].type, AbsFeedwellClient::eViewportPath);
    EXPECT_EQ(client.streams[0].duration, 3600000ul);

    ASSERT_EQ(client.deliveries.size(), 4u);
    // Deliveries 0 and 1 are attitude, 2 is GPS and 3 is the viewport path. Entry 1 is checked
    // because it is the one sent on an existing stream. The cast relies on this order, since
    // static_cast does not check the type.
    auto *att = static_cast<RCAttitudeSample *>(client.deliveries[1].sample->GetRCSample());
    EXPECT_EQ(client.deliveries[1].id, client.streams[0].id);
    EXPECT_EQ(client.deliveries[1].time, 200u);
    EXPECT_EQ(att->GetEndTime(), 250u);
    EXPECT_EQ(att->GetHeading(), 11);
    auto *gps = static_cast<RCGPSSample *>(client.deliveries[2].sample->GetRCSample());
    EXPECT_EQ(gps->GetLatitude(), 48.1);
    EXPECT_EQ(gps->GetMagVariation(), 3);
    EXPECT_EQ(gps->GetEndTime(), 0xFFFFFFFFu);

    // Two interactivity indexes give two streams; the second sample of one reuses it.
    RCSample *s = Plain();
    EXPECT_TRUE(source.SendInteractivitySample(500, 7, s->GetISample()));
    EXPECT_TRUE(source.SendInteractivitySample(510, 8, s->GetISample()));
    EXPECT_TRUE(source.SendInteractivitySample(520, 7, s->GetISample()));
    EXPECT_TRUE(source.SendAudioSample(530, s->GetISample()));
    EXPECT_TRUE(source.SendAudioSample(540, s->GetISample()));
    s->Release();
    // Three earlier streams, two for interactivity indexes 7 and 8, and one for audio make six.
    // Deliveries 4 and 6 are the two samples of index 7 and so share an id.
    ASSERT_EQ(client.streams.size(), 6u);
    EXPECT_EQ(client.streams[3].site, 7);
    EXPECT_EQ(client.streams[4].site, 8);
    EXPECT_EQ(client.deliveries[4].id, client.deliveries[6].id);
    EXPECT_EQ(client.audio.rate, 8000u);
    EXPECT_EQ(client.audio.channels, 1u);
    EXPECT_EQ(client.audio.bits, 8u);
    // One channel of 8 bits gives a block of 1 x 8 / 8 = 1 byte.
    EXPECT_EQ(client.audio.block, 1u);
    EXPECT_EQ(client.audio.endTime, 10000u);
    EXPECT_EQ(client.deliveries[7].id, client.streams[5].id);
    EXPECT_EQ(client.deliveries[8].id, client.streams[5].id);
}

// While the client refuses, horizon and GPS sends still return true, so their result does not tell
// whether a stream exists. Interactivity returns false and logs an error. After the refusal ends,
// horizon stays without a stream, while the other two get theirs on the next send.
TEST(SourceFramework, FailedCreationIsRetriedOnlyByGPSAndInteractivity)
{
    TestSource source;
    RecordingClient client;
    source.Run(&client, 0);
    bool refuse = true;
    // The lambda captures refuse by reference, so changing the variable later changes the client's
    // answer without installing a new callback.
    client.refuse = [&](AbsFeedwellClient::SampleType) { return refuse; };
    EXPECT_TRUE(source.SendHorizonSample(1, 1, 0, 0, 0));
    EXPECT_TRUE(source.SendGPSData(1, 1, 0, 0, 0, 0, 0, 0));
    RCSample *s = Plain();
    LogCapture log;
    EXPECT_FALSE(source.SendInteractivitySample(1, 3, s->GetISample()));
    EXPECT_EQ(log.Count("AbsFeedwell::SendInteractivitySample(): ERROR creating interactivity sample stream"), 1);
    refuse = false;
    EXPECT_TRUE(source.SendHorizonSample(2, 2, 0, 0, 0));
    EXPECT_TRUE(source.SendGPSData(2, 2, 0, 0, 0, 0, 0, 0));
    EXPECT_TRUE(source.SendInteractivitySample(2, 3, s->GetISample()));
    s->Release();
    int horizon = 0, gps = 0, interactivity = 0;
    for (StreamInfo const &st : client.streams) {
        // Each comparison adds 0 or 1. The list holds the streams that were granted, so GPS counts
        // 1 although its creation was attempted twice.
        horizon += st.type == AbsFeedwellClient::eHorizon;
        gps += st.type == AbsFeedwellClient::eGPS;
        interactivity += st.type == AbsFeedwellClient::eInteractivity;
    }
    EXPECT_EQ(horizon, 0);  // not tried again
    EXPECT_EQ(gps, 1);
    EXPECT_EQ(interactivity, 1);
}

TEST(SourceFramework, LensStreamsAndTheRequestStream)
{
    TestSource source;
    RecordingClient client;
    source.Run(&client, 0);
    // Starting at 3 keeps the granted ids apart from 0, the value the request stream has before a
    // lens delivery sets it.
    client.nextId = 3;
    EXPECT_EQ(source.ConstructLensStream(2, false, AbsFeedwellClient::eLensSample), 3ul);
    // The second call returns the existing id even though its flag differs, and the client sees no
    // second creation.
    EXPECT_EQ(source.ConstructLensStream(2, true, AbsFeedwellClient::eLensSample), 3ul);
    EXPECT_EQ(client.streams.size(), 1u);
    EXPECT_EQ(client.streams[0].site, 2);
    EXPECT_EQ(client.streams[0].type, AbsFeedwellClient::eLensSample);

    RCSample *s = Plain();
    source.DeliverLensSample(2, 40, s->GetISample());
    EXPECT_EQ(source.RequestStreamId(), 3u);
    EXPECT_EQ(source.ConstructLensStream(0, false, AbsFeedwellClient::eLensSample), 4ul);
    source.DeliverLensSample(0, 40, s->GetISample());
    EXPECT_EQ(source.RequestStreamId(), 3u);  // the first lens delivery fixed it

    // A refused lens stream is 0xFFFF, its sample still goes out under that id, and the
    // creation is tried again next time.
    client.refuse = [](AbsFeedwellClient::SampleType) { return true; };
    EXPECT_EQ(source.ConstructLensStream(5, false, AbsFeedwellClient::eLensSample), 0xFFFFul);
    source.DeliverLensSample(5, 80, s->GetISample());
    EXPECT_EQ(client.deliveries.back().id, 0xFFFFul);
    client.refuse = nullptr;
    // The refused attempt used up no id: 3 and 4 were granted before it, so the retry gets 5.
    EXPECT_EQ(source.ConstructLensStream(5, false, AbsFeedwellClient::eLensSample), 5ul);
    s->Release();
}

// Had the delivery under 0xFFFF fixed the request stream, later requests for the real stream would
// be cancelled as belonging to another one. The request stream therefore stays 0 until a delivery
// goes out on a granted stream, and the request at the end must still be open.
TEST(SourceFramework, ANoStreamDeliveryDoesNotFixTheRequestStream)
{
    TestSource source;
    RecordingClient client;
    source.Run(&client, 0);
    client.refuse = [](AbsFeedwellClient::SampleType) { return true; };
    RCSample *s = Plain();
    source.ConstructLensStream(0, false, AbsFeedwellClient::eLensSample);
    source.DeliverLensSample(0, 0, s->GetISample());
    EXPECT_EQ(source.RequestStreamId(), 0u);
    client.refuse = nullptr;
    unsigned long id = source.ConstructLensStream(0, false, AbsFeedwellClient::eLensSample);
    source.DeliverLensSample(0, 40, s->GetISample());
    s->Release();
    EXPECT_EQ(source.RequestStreamId(), id);
    AbsFeedwell::RequestPtr r = Request(id);
    source.RequestSample(r);
    EXPECT_TRUE(r->IsOpen());
}

// A null sensor is turned down without an event. A real one is placed in the shared holder,
// reported to the client once, and marks the streams as changed.
TEST(SourceFramework, ForceCalibrationUpdatePutsTheSensorAndRaisesTheEvent)
{
    TestSource source;
    RecordingClient client;
    source.Run(&client, 0);
    auto holder = boost::make_shared<local::SensorCLockedPtr>();
    source.SetCalibrationObject(holder);
    source.SetCalibrationObject(AbsFeedwell::CalibrationHolderPtr());  // ignored
    EXPECT_FALSE(source.ForceCalibrationUpdate(RCPtr<Sensor>()));
    EXPECT_EQ(client.calibrationEvents, 0);
    RCPtr<Sensor> cube = RCPtr<Sensor>::share(local::CurvoSensor::idealPerspective(384).get());
    // Clears the changed mark, so that the true seen further down can only come from the
    // calibration update.
    source.PutControlPacket();
    EXPECT_FALSE(source.StreamsChanged());
    EXPECT_TRUE(source.ForceCalibrationUpdate(cube));
    EXPECT_EQ(holder->Get(), cube);
    EXPECT_EQ(client.calibrationEvents, 1);
    EXPECT_TRUE(source.StreamsChanged());  // the next document goes out
}

namespace {

// A camera frame carrying lens n of a first-model calibration.
Bytes FrameWith(local::CurvoLens const &lens)
{
    // The lens number is passed both as the frame's own number and inside the embedded lens, so
    // the two agree.
    return CameraJpeg(64, 48, int(lens.getLensNumber()), local::eGray, 64, 48, &lens);
}

// Lenses 0 to 3, each made for a count of 4 with the default sigma, which the cases below rely on
// being 0.885.
RCPtr<Sensor> FourLenses()
{
    std::vector<boost::shared_ptr<local::CurvoLens>> lenses;
    for (unsigned n = 0; n < 4; ++n)
        lenses.push_back(boost::make_shared<local::CurvoLens>(CurvoLensNumber(n, 4)));
    return RCPtr<Sensor>::share(new local::CurvoSensor(lenses));
}

}  // namespace

TEST(SourceFramework, UpdateCalibrationFromFrameLenses)
{
    struct Case {
        unsigned lens, count;
        float sigma;
        int lenses;         // of the held sensor afterwards
        bool changed;       // a calibration event
        char const *why;
    } const cases[] = {
        {3, 4, 0.885f, 4, false, "the same lens changes nothing"},
        {3, 4, 0.7f, 4, true, "a changed lens 3 replaces lens 3"},
        {5, 6, 0.885f, 5, true, "a lens 5 is added"},
        {1, 2, 0.7f, 1, true, "a lens count of 2 leaves that lens alone"},
    };
    // Each case starts from a new source, client and four-lens sensor, so a replaced or added lens
    // does not carry over into the next one.
    for (Case const &c : cases) {
        TestSource source;
        RecordingClient client;
        source.Run(&client, 0);
        auto holder = boost::make_shared<local::SensorCLockedPtr>(FourLenses());
        source.SetCalibrationObject(holder);
        Bytes f = FrameWith(CurvoLensNumber(c.lens, c.count, c.sigma));
        ASSERT_FALSE(f.empty());
        local::CJPEGWrapper frame(f.data(), unsigned(f.size()));
        ASSERT_TRUE(frame.IsCurvoCalibrationStyle()) << c.why;
        // True means the frame's calibration was usable, not that anything changed: the first case
        // returns true as well but raises no event.
        EXPECT_TRUE(source.UpdateCalibration(frame)) << c.why;
        RCPtr<Sensor> now = holder->Get();
        EXPECT_EQ(now->getNumberOfLenses(), c.lenses) << c.why;
        EXPECT_EQ(client.calibrationEvents, c.changed ? 1 : 0) << c.why;
        // getLens takes the lens number, not a position: after the third case five lenses are held
        // and number 5 is found, and after the last a single lens is held and number 1 is found.
        local::Lens *l = now->getLens(int(c.lens));
        ASSERT_TRUE(l) << c.why;
        EXPECT_FLOAT_EQ(l->getSigma(), c.sigma) << c.why;
        // Replacing lens 3 must leave its neighbours alone, so lens 0 still has the sigma it
        // started with.
        if (c.lens == 3 && c.changed) {
            ASSERT_TRUE(now->getLens(0));
            EXPECT_FLOAT_EQ(now->getLens(0)->getSigma(), 0.885f);
        }
    }
}

// A frame without a calibration is refused with one log line, and the holder keeps the very same
// sensor object, not merely an equal one.
TEST(SourceFramework, UpdateCalibrationRefusesOtherStyles)
{
    TestSource source;
    RecordingClient client;
    source.Run(&client, 0);
    RCPtr<Sensor> held = FourLenses();
    auto holder = boost::make_shared<local::SensorCLockedPtr>(held);
    source.SetCalibrationObject(holder);
    LogCapture log;
    Bytes plain = CameraJpeg(64, 48, 0, local::eGray, 64, 48);  // no calibration
    local::CJPEGWrapper frame(plain.data(), unsigned(plain.size()));
    EXPECT_FALSE(source.UpdateCalibration(frame));
    EXPECT_EQ(log.Count("NOT Curvo Sensor Type or Bramble type in video stream"), 1);
    EXPECT_EQ(holder->Get(), held);
    EXPECT_EQ(client.calibrationEvents, 0);
}
