// Data holders against hand-packed payloads: getters, failure presets, setters and splits.
#include "RecordingFixture.h"

#include "container/format/VrixError.h"

#include <boost/make_shared.hpp>
#include <boost/smart_ptr/bad_weak_ptr.hpp>

using namespace cfiletest;

namespace {

// Wraps hand-made bytes in a packet. The argument order differs from the packet constructor, which
// takes the stream first, so a test can give just the payload and let time 1000, duration 0, flags
// 0 and stream 3 stand.
Vrix::VrixPacketPtr Packet(Bytes const &payload, std::uint32_t time = 1000, std::uint32_t duration = 0,
                           std::uint8_t flags = 0, std::uint16_t stream = 3)
{
    return boost::make_shared<Vrix::VrixPacket>(stream, time, duration, flags, Buffer(payload));
}

// Stands for "no owning recording". Reading, setting and splitting a holder work with it; looking
// up neighbouring data does not, as the last test checks.
boost::shared_ptr<Vrix::CVRIXFile> NoFile() { return boost::shared_ptr<Vrix::CVRIXFile>(); }

// Pins the values an empty holder reports, then shows that copies share one packet until a setter
// is called on one of them.
TEST(Holder, BaseHeaderAndCopyOnWrite)
{
    Vrix::GPSDataHolder none;
    EXPECT_TRUE(!none);
    // Two different markers are in play: an unknown duration or end time reads 0xFFFFFFFE, while
    // an unset presentation time reads 0xFFFFFFFF. Code that tests for one must not expect the
    // other.
    EXPECT_EQ(none.GetDuration(), 0xFFFFFFFEu);
    EXPECT_EQ(none.GetSampleEndTime(), 0xFFFFFFFEu);
    EXPECT_EQ(none.GetStreamID(), 255);
    EXPECT_EQ(none.GetPresentationTime(), 0xFFFFFFFFu);
    EXPECT_EQ(none.GetGPSString(), "");
    none.SetPresentationTime(5);
    EXPECT_TRUE(!none) << "setters leave an empty holder empty";

    // Starts at 1000 and lasts 500, which gives the sample end time of 1500 expected below.
    Vrix::VrixPacketPtr p = Packet(Bytes{1, 2, 3}, 1000, 500, 2);
    Vrix::UserDefinedDataHolder a("notes", p, NoFile());
    Vrix::UserDefinedDataHolder b(a);
    EXPECT_EQ(a.GetSampleEndTime(), 1500u);
    EXPECT_EQ(a.GetPacketFlags(), 2);
    // The setter has to give b its own packet first. If it wrote through the shared one, both a
    // and p would move to 2000 as well.
    b.SetPresentationTime(2000);
    EXPECT_EQ(a.GetPresentationTime(), 1000u) << "the shared packet is not changed";
    EXPECT_EQ(b.GetPresentationTime(), 2000u);
    EXPECT_EQ(p->GetPresentationTime(), 1000u);
    // This comparison holds although the next one finds two different addresses, so equality on
    // these buffer pointers goes by content. Identity has to be tested through get().
    EXPECT_EQ(b.GetData(), a.GetData());
    EXPECT_NE(b.GetData().get(), a.GetData().get()) << "the change copied the payload";
    EXPECT_EQ(a.GetData().get(), p->GetPayloadData()) << "reading shares it";

    // Orders holders by presentation time: a is at 1000 and b at 2000 after the setter above.
    Vrix::DataHolderTime_Less less;
    EXPECT_TRUE(less(a, b));
    EXPECT_FALSE(less(b, a));
}

TEST(Holder, BaseSplit)
{
    // A span of 1000 to 1500 cut at 1200 leaves 200 and 300. The base split divides only the time;
    // both parts carry the whole payload, since calibration data holds for either side.
    Vrix::CalibrationDataHolder h(Packet(Bytes{9, 9}, 1000, 500), NoFile());
    Vrix::VrixPacketPair parts = h.split(1200);
    EXPECT_EQ(parts.first->GetPresentationTime(), 1000u);
    EXPECT_EQ(parts.first->GetDuration(), 200u);
    EXPECT_EQ(parts.second->GetPresentationTime(), 1200u);
    EXPECT_EQ(parts.second->GetDuration(), 300u);
    EXPECT_EQ(parts.first->GetPayload(), Buffer(Bytes{9, 9}));
    EXPECT_EQ(parts.second->GetPayload(), Buffer(Bytes{9, 9}));

    // With duration 0 the end time is the unknown marker, not 1000. There is no span to divide, so
    // both parts keep duration 0 and the second simply starts at the requested time, 1700.
    Vrix::CalibrationDataHolder zero(Packet(Bytes{1}, 1000, 0), NoFile());
    EXPECT_EQ(zero.GetSampleEndTime(), 0xFFFFFFFEu);
    parts = zero.split(1700);
    EXPECT_EQ(parts.first->GetDuration(), 0u);
    EXPECT_EQ(parts.second->GetDuration(), 0u);
    EXPECT_EQ(parts.second->GetPresentationTime(), 1700u);
}

// Each typed holder reads its hand-packed payload, and each built holder packs the same bytes.
TEST(Holder, PayloadsAgainstHandPackedBytes)
{
    const Klv gps = Klv().str("gps sentence", "$GPGGA,1");
    EXPECT_EQ(Vrix::GPSDataHolder(Packet(gps.bytes()), NoFile()).GetGPSString(), "$GPGGA,1");
    EXPECT_EQ(Vrix::GPSDataHolder("$GPGGA,1").GetPacket()->GetPayload(), gps.buffer());

    // The keys are packed in the order B, H, P, while the constructors below take heading, pitch,
    // bank. The comparison is byte for byte, so both the key order and the mapping of 1, 2, 3 must
    // match.
    const Klv hpb = Klv().f64("B", 3).f64("H", 1).f64("P", 2);
    Vrix::AttitudeDataHolder att(Packet(hpb.bytes()), NoFile());
    double h = 0, p = 0, b = 0;
    att.GetHPB(&h, &p, &b);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(p, 2);
    EXPECT_EQ(b, 3);
    EXPECT_EQ(Vrix::AttitudeDataHolder(1, 2, 3).GetPacket()->GetPayload(), hpb.buffer());
    Vrix::HorizonDataHolder hor(1, 2, 3);
    EXPECT_EQ(hor.GetPacket()->GetPayload(), hpb.buffer());
    // A holder built from plain values does have a packet, but its stream and time are still
    // unset. The caller has to fill them in before the packet has a place on a timeline.
    EXPECT_EQ(hor.GetPacket()->GetStreamID(), 255);
    EXPECT_EQ(hor.GetPacket()->GetPresentationTime(), 0xFFFFFFFFu);
    EXPECT_EQ(hor.GetBank(), 3);

    const Klv ct = Klv().u32("S", 1700000000).u32("uS", 250);
    Vrix::CaptureTimeDataHolder cap(Packet(ct.bytes()), NoFile());
    EXPECT_EQ(cap.GetSeconds(), 1700000000u);
    EXPECT_EQ(cap.GetuSeconds(), 250u);
    EXPECT_EQ(Vrix::CaptureTimeDataHolder(1700000000, 250).GetPacket()->GetPayload(), ct.buffer());

    const Klv cal = Klv().str("Calibration", "sensor id,camera");
    EXPECT_EQ(Vrix::CalibrationDataHolder(Packet(cal.bytes()), NoFile()).GetCalibationString(), "sensor id,camera");

    const Klv cb = Klv().u32("B", 0x0A0B0C).u32("R", 0x010203);
    Vrix::ColorBalanceDataHolder bal(4, Packet(cb.bytes()), NoFile());
    // Starts at a value that is neither the expected 4 nor the failure preset -1, so the check
    // proves that GetBR wrote it. The 4 comes from the constructor argument, as the payload holds
    // only B and R.
    int ccd = -5;
    unsigned long base = 0, range = 0;
    bal.GetBR(&ccd, &base, &range);
    EXPECT_EQ(ccd, 4);
    EXPECT_EQ(base, 0x0A0B0Cu);
    EXPECT_EQ(range, 0x010203u);
    EXPECT_EQ(Vrix::ColorBalanceDataHolder(4, 0x0A0B0C, 0x010203).GetPacket()->GetPayload(), cb.buffer());
    // Types 15 and untyped legacy values read as unsigned long too.
    EXPECT_EQ(Vrix::ColorBalanceDataHolder(1, Packet(Klv().u32("B", 7, 15).raw("R", 0, Klv::le(9, 4)).bytes()),
                                           NoFile()).GetRange(), 9u);

    const Klv dec = Klv().f64("Compass Declination", -3.5);
    EXPECT_EQ(Vrix::CompassDeclinationDataHolder(Packet(dec.bytes()), NoFile()).GetDeclination(), -3.5);

    // The packed order puts Fov before Roll, but the constructor takes azimuth, elevation, roll,
    // fov. Hence 4 is written before 3 here, and swapping the last two arguments would show up in
    // the byte comparison.
    const Klv vp = Klv().f64("ViewportPath Az", 1).f64("ViewportPath El", 2).f64("ViewportPath Fov", 4)
                       .f64("ViewportPath Roll", 3);
    Vrix::ViewportPathDataHolder view(Packet(vp.bytes()), NoFile());
    EXPECT_EQ(view.GetRoll(), 3);
    EXPECT_EQ(view.GetFov(), 4);
    EXPECT_EQ(Vrix::ViewportPathDataHolder(1, 2, 3, 4).GetPacket()->GetPayload(), vp.buffer());

    const Klv fm = Klv().str("Collector", "Ann").i32("nCameraID", 12);
    Vrix::FileMetaDataHolder meta(Packet(fm.bytes()), NoFile());
    EXPECT_EQ(meta.GetValue("Collector"), "Ann");
    EXPECT_EQ(meta.GetData().size(), 2u);
    // A missing key and a value that is not a string both throw. The integer 12 is not turned into
    // text, so callers must know which entries are strings.
    EXPECT_THROW(meta.GetValue("Title"), Vrix::VrixError);
    EXPECT_THROW(meta.GetValue("nCameraID"), Vrix::VrixError);

    const ManagedBufferPtrType raw = Buffer(Bytes{5, 6, 7});
    Vrix::UnrecogonizedMetadataDataHolder un("Weather", raw);
    EXPECT_EQ(un.GetMetadataType(), "Weather");
    EXPECT_EQ(un.GetData().get(), raw.get()) << "shared, not copied";
}

// Shows what getters return when the payload lacks a key, has the wrong type or cannot be parsed.
// The presets differ between holders, so they can't be handled by one common check.
TEST(Holder, FailurePresets)
{
    // P and B are present and only H is missing. Attitude reads H first and gives up, leaving
    // pitch at -1000 although 2 is stored; horizon puts 0 for the missing heading and still reads
    // pitch 2.
    const Vrix::VrixPacketPtr noH = Packet(Klv().f64("P", 2).f64("B", 3).bytes());
    EXPECT_EQ(Vrix::AttitudeDataHolder(noH, NoFile()).GetHeading(), -1000.0);
    EXPECT_EQ(Vrix::AttitudeDataHolder(noH, NoFile()).GetPitch(), -1000.0) << "reading stops at the missing key";
    EXPECT_EQ(Vrix::HorizonDataHolder(noH, NoFile()).GetHeading(), 0.0);
    EXPECT_EQ(Vrix::HorizonDataHolder(noH, NoFile()).GetPitch(), 2.0);

    Vrix::ColorBalanceDataHolder noR(4, Packet(Klv().u32("B", 0x0A).bytes()), NoFile());
    // The 4 given to the constructor is replaced by -1 when R can't be read, which marks the
    // record as incomplete. The base read before that point is kept.
    EXPECT_EQ(noR.GetCCDNo(), -1);
    EXPECT_EQ(noR.GetBase(), 0x0Au);
    EXPECT_EQ(noR.GetRange(), 0u);

    Vrix::CaptureTimeDataHolder noUS(Packet(Klv().u32("S", 5).bytes()), NoFile());
    EXPECT_EQ(noUS.GetSeconds(), 5u);
    EXPECT_EQ(noUS.GetuSeconds(), 0u);

    // A wrongly typed value: "" (GPS), 0.0 (declination).
    EXPECT_EQ(Vrix::GPSDataHolder(Packet(Klv().i32("gps sentence", 1).bytes()), NoFile()).GetGPSString(), "");
    // A stored float is not widened to double: the value 1 is ignored and the preset 0.0 comes
    // back.
    EXPECT_EQ(Vrix::CompassDeclinationDataHolder(Packet(Klv().f32("Compass Declination", 1).bytes()), NoFile())
                  .GetDeclination(),
              0.0);
    // A payload that is no map: GPS passes the error on, calibration yields "".
    EXPECT_THROW(Vrix::GPSDataHolder(Packet(Bytes{0, 5}), NoFile()).GetGPSString(), Vrix::VrixError);
    EXPECT_EQ(Vrix::CalibrationDataHolder(Packet(Bytes{0, 5}), NoFile()).GetCalibationString(), "");
}

TEST(Holder, SettersRewriteOneKey)
{
    Vrix::VrixPacketPtr p = Packet(Klv().f64("B", 3).f64("H", 1).f64("P", 2).bytes());
    // Both holders start on the same packet, so changing the pitch in b must leave heading 1 in
    // place and a's pitch at 2.
    Vrix::HorizonDataHolder a(p, NoFile()), b(a);
    b.SetPitch(20);
    EXPECT_EQ(b.GetPitch(), 20);
    EXPECT_EQ(b.GetHeading(), 1);
    EXPECT_EQ(a.GetPitch(), 2);

    Vrix::ColorBalanceDataHolder cb(1, 5, 6);
    cb.SetRange(0x7F7F7F);
    EXPECT_EQ(cb.GetRange(), 0x7F7F7Fu);
    EXPECT_EQ(cb.GetBase(), 5u);

    Vrix::ViewportPathDataHolder bad(Packet(Bytes{0, 9}), NoFile());
    // The setter must parse the map before it can replace one key. When that fails it leaves the
    // bytes alone and throws nothing, so the caller gets no sign that the value was not stored.
    bad.SetAz(5);
    EXPECT_EQ(bad.GetPacket()->GetPayload(), Buffer(Bytes{0, 9})) << "a payload that is no map is kept";
}

// Builds a figure whose fields mostly differ, so that mixed-up keys are noticed. The first
// coordinate runs from 10 to 350 to make interpolation cross zero, and the picture ID is left
// empty. IDs are generated on each call, so a test that compares them must keep one figure.
local::CInteractivity SampleFigure()
{
    local::CInteractivity f(local::CInteractivity::eTextAnnotation, local::GUID::CGUID::generate(),
                            local::CInteractivity::eViewport, local::CInteractivity::eEllipse,
                            local::CColor(1, 2, 3, 4), local::CInteractivity::CCoord(10, 20, 30, 40, 50),
                            local::CInteractivity::CCoord(350, 25, 35, 45, 55),
                            local::CInteractivity::eDefaultLineWidth, local::GUID::CGUID::generate(),
                            local::GUID::CGUID(), true, true, false, "label", local::CInteractivity::eDefaultTextSize,
                            true, 7);
    return f;
}

TEST(Holder, InteractivityRoundTripAndKeys)
{
    const local::CInteractivity f = SampleFigure();
    Vrix::InteractivityDataHolder h(f);
    const Vrix::MetadataMap map(h.GetPacket()->GetPayload());
    EXPECT_EQ(map.size(), 25u);
    EXPECT_EQ(map.FindEntry("Color").GetValueType(), Vrix::KLVValue::eUnsignedLong);
    unsigned long argb = 0;
    map.FindEntry("Color").ExtractValue(argb);
    // CColor(1, 2, 3, 4) is stored with its last component, 4, in the top byte, followed by 1, 2
    // and 3.
    EXPECT_EQ(argb, 0x04010203u);
    EXPECT_EQ(map.FindEntry("Start Coord Rotation").GetValueType(), Vrix::KLVValue::eFloat);
    EXPECT_EQ(map.FindEntry("Stop on Activate").GetValueType(), Vrix::KLVValue::eBool);

    local::CInteractivity back;
    ASSERT_TRUE(h.GetInteractivity(&back));
    EXPECT_EQ(back.GetID(), f.GetID());
    EXPECT_EQ(back.GetType(), f.GetType());
    EXPECT_EQ(back.GetCoordinateSpace(), f.GetCoordinateSpace());
    EXPECT_EQ(back.GetFigureType(), f.GetFigureType());
    EXPECT_EQ(back.GetColor(), f.GetColor());
    EXPECT_TRUE(back.GetStartCoord() == f.GetStartCoord());
    EXPECT_TRUE(back.GetEndCoord() == f.GetEndCoord());
    EXPECT_EQ(back.GetActionLinkID(), f.GetActionLinkID());
    EXPECT_FALSE(static_cast<bool>(back.GetPictureID()));
    EXPECT_TRUE(back.GetAutoActivate());
    EXPECT_TRUE(back.GetBorderVisibility());
    EXPECT_FALSE(back.GetLineArrowhead());
    EXPECT_EQ(back.GetTextLabel(), "label");
    EXPECT_TRUE(back.GetStopOnActivate());
    EXPECT_EQ(back.GetDrawOrder(), 7u);
    // Comparing a holder with a GUID tests the ID of the figure it holds; an empty holder matches
    // nothing here, rather than failing.
    EXPECT_TRUE(h == f.GetID());
    EXPECT_FALSE(h == local::GUID::CGUID::generate());
    EXPECT_FALSE(Vrix::InteractivityDataHolder() == f.GetID());
    EXPECT_TRUE(static_cast<bool>(h.GetInteractivity()));
    EXPECT_FALSE(h.GetInteractivity(nullptr));

    // Without the optional keys, with an unparsable GUID; then without a required key.
    Vrix::MetadataMap older(map);
    // These two keys are optional. Since back still holds true and 7 from the first read, the
    // later checks for false and 0 prove that defaults are written over old values.
    older.erase("Stop on Activate");
    older.erase("Draw Order");
    // An ID that can't be parsed does not reject the record; the figure is read with an empty ID
    // instead.
    older["GUID"] = Vrix::KLVValue("not a guid");
    Vrix::InteractivityDataHolder o(boost::make_shared<Vrix::VrixPacket>(3, 0, 0, 0, older.PackIntoBuffer()),
                                    NoFile());
    ASSERT_TRUE(o.GetInteractivity(&back));
    EXPECT_FALSE(back.GetStopOnActivate());
    EXPECT_EQ(back.GetDrawOrder(), 0u);
    EXPECT_FALSE(static_cast<bool>(back.GetID()));
    // Line width is required, unlike the keys removed above. Without it one overload returns false
    // and the other a null pointer.
    older.erase("Line Width");
    Vrix::InteractivityDataHolder broken(boost::make_shared<Vrix::VrixPacket>(3, 0, 0, 0, older.PackIntoBuffer()),
                                         NoFile());
    EXPECT_FALSE(broken.GetInteractivity(&back));
    EXPECT_FALSE(static_cast<bool>(broken.GetInteractivity()));
}

// Values a file holds beyond the named ones come back as they are: widths and sizes are handed on
// to the drawings, unknown types and spaces draw nothing. A hostile file may hold any int.
TEST(Holder, InteractivityKeepsValuesBeyondTheNamedOnes)
{
    // Starts from a complete, valid record so that only the five integer fields replaced in the
    // loop can affect the result.
    Vrix::MetadataMap map(Vrix::InteractivityDataHolder(SampleFigure()).GetPacket()->GetPayload());
    // The smallest int is written as a subtraction because 2147483648 does not fit in an int
    // literal before the minus sign is applied.
    int const values[] = {-2147483647 - 1, -1, 4, 9, 2147483647};
    for (int v : values) {
        SCOPED_TRACE(v);
        for (char const *key : {"Type", "Figure Type", "Coordinate Space", "Line Width", "Text Size"})
            map[key] = Vrix::KLVValue(v);
        Vrix::InteractivityDataHolder h(boost::make_shared<Vrix::VrixPacket>(3, 0, 0, 0, map.PackIntoBuffer()),
                                        NoFile());
        local::CInteractivity back;
        ASSERT_TRUE(h.GetInteractivity(&back));
        EXPECT_EQ(static_cast<int>(back.GetType()), v);
        EXPECT_EQ(static_cast<int>(back.GetFigureType()), v);
        EXPECT_EQ(static_cast<int>(back.GetCoordinateSpace()), v);
        EXPECT_EQ(static_cast<int>(back.GetLineWidth()), v);
        EXPECT_EQ(static_cast<int>(back.GetTextSize()), v);
        // Written again, the record holds the same values.
        Vrix::MetadataMap const again(Vrix::InteractivityDataHolder(back).GetPacket()->GetPayload());
        int stored = 0;
        again.FindEntry("Line Width").ExtractValue(stored);
        EXPECT_EQ(stored, v);
    }
}

// Splitting a figure cuts its movement as well as its time: the first part ends, and the second
// begins, at the position interpolated for the cut.
TEST(Holder, InteractivitySplit)
{
    const local::CInteractivity f = SampleFigure();
    Vrix::InteractivityDataHolder h(f);
    h.SetPresentationTime(1000);
    h.SetDuration(1000);
    h.SetStreamID(11);
    h.SetPacketFlags(1);
    // The span is 1000 to 2000, so 1500 is exactly half way and each part lasts 500. Stream and
    // flags must carry over to the new packets.
    Vrix::VrixPacketPair parts = h.split(1500);
    Vrix::InteractivityDataHolder a(parts.first, NoFile()), b(parts.second, NoFile());
    EXPECT_EQ(a.GetPresentationTime(), 1000u);
    EXPECT_EQ(a.GetDuration(), 500u);
    EXPECT_EQ(b.GetPresentationTime(), 1500u);
    EXPECT_EQ(b.GetDuration(), 500u);
    EXPECT_EQ(a.GetStreamID(), 11);
    EXPECT_EQ(b.GetPacketFlags(), 1);
    boost::shared_ptr<local::CInteractivity> fa = a.GetInteractivity(), fb = b.GetInteractivity();
    // Centre x goes the short way from 10 to 350: half way is 0.
    const local::CInteractivity::CCoord cut(0, 22.5f, 32.5f, 42.5f, 52.5f);
    // The other components are plain averages, for example 20 and 25 give 22.5, and 50 and 55 give
    // 52.5. Both parts must meet at this same position or the figure would jump at the cut.
    EXPECT_TRUE(fa->GetEndCoord() == cut);
    EXPECT_TRUE(fb->GetStartCoord() == cut);
    EXPECT_TRUE(fa->GetStartCoord() == f.GetStartCoord());
    // Each part gets a new ID, so neither can be mistaken for the original or for the other.
    EXPECT_NE(fa->GetID(), f.GetID());
    EXPECT_NE(fb->GetID(), f.GetID());
    EXPECT_NE(fa->GetID(), fb->GetID());

    // With no duration there is no fraction to interpolate by. Both parts then stay at the start
    // position, however late the cut is.
    h.SetDuration(0);
    parts = h.split(4000);
    fa = Vrix::InteractivityDataHolder(parts.first, NoFile()).GetInteractivity();
    fb = Vrix::InteractivityDataHolder(parts.second, NoFile()).GetInteractivity();
    EXPECT_TRUE(fa->GetEndCoord() == f.GetStartCoord());
    EXPECT_TRUE(fb->GetStartCoord() == f.GetStartCoord());
    EXPECT_EQ(parts.first->GetDuration(), 0u);
    EXPECT_EQ(parts.second->GetDuration(), 0u);
}

TEST(Holder, AudioDurationAndSplit)
{
    // At 8000 samples a second, 8 bits and one channel, 4000 bytes are 4000 samples or 500 ms. The
    // constructor also stores this as the packet duration.
    Vrix::AudioDataHolder a("mic", Buffer(Bytes(4000, 1)), "PCM", 8000, 8, 1);
    EXPECT_EQ(a.GetNumberOfSamples(), 4000);
    EXPECT_EQ(a.GetAudioDuration(), 500u);
    EXPECT_EQ(a.GetDuration(), 500u);
    a.SetPresentationTime(1000);
    // Unlike the base split, audio divides the payload. At 8 bytes per ms, the 200 ms before the
    // cut take 1600 bytes and the remaining 300 ms take 2400.
    Vrix::VrixPacketPair parts = a.split(1200);
    EXPECT_EQ(parts.first->GetPayloadSize(), 1600u);
    EXPECT_EQ(parts.first->GetPresentationTime(), 1000u);
    EXPECT_EQ(parts.first->GetDuration(), 200u);
    EXPECT_EQ(parts.second->GetPayloadSize(), 2400u);
    EXPECT_EQ(parts.second->GetPresentationTime(), 1200u);
    EXPECT_EQ(parts.second->GetDuration(), 300u);

    // Stereo 16-bit: the cut lands on a whole sample of both channels, the bytes kept in order.
    Bytes pcm(4004);
    // Each byte holds the low eight bits of its own index, so the first byte of the second part
    // reveals where the cut fell. A cut at 1332, for instance, would show 1332 - 1280 = 52.
    for (std::size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<std::uint8_t>(i);
    Vrix::AudioDataHolder stereo("s", Buffer(pcm), "PCM", 1000, 16, 2); // 4 bytes a sample, 1001 ms
    stereo.SetPresentationTime(0);
    // The packet duration is cleared on purpose. The sizes must still add up to 4004, not 8008, so
    // the cut has to come from the audio format rather than the packet header.
    stereo.SetDuration(0);
    parts = stereo.split(333);
    EXPECT_EQ(parts.first->GetPayloadSize() % 4, 0u);
    EXPECT_EQ(parts.first->GetPayloadSize() + parts.second->GetPayloadSize(), 4004u);
    EXPECT_EQ(parts.second->GetPayloadData()[0], static_cast<std::uint8_t>(parts.first->GetPayloadSize()));

    // Header values that leave the duration undefined: 0 ms and two whole copies.
    struct Case { int rate, size, channels; } const undefined[] = {{0, 8, 1}, {8000, 0, 1}, {8000, 8, 0}, {8000, 4, 1}};
    for (auto const &c : undefined) {
        Vrix::AudioDataHolder u("u", Buffer(Bytes(100, 2)), "PCM", c.rate, c.size, c.channels);
        // The 4-bit case skips the duration check and is tested only for how it splits.
        if (c.size >= 8 || c.size == 0) {
            EXPECT_EQ(u.GetAudioDuration(), 0u);
        }
        u.SetPresentationTime(10);
        u.SetDuration(0);
        parts = u.split(20);
        // When no byte position can be worked out from the format, both parts keep all 100 bytes,
        // so no sound is lost; only the start time of the second part moves.
        EXPECT_EQ(parts.first->GetPayloadSize(), 100u);
        EXPECT_EQ(parts.second->GetPayloadSize(), 100u);
        EXPECT_EQ(parts.second->GetPresentationTime(), 20u);
    }
    // A time outside the span never reads past the payload.
    parts = a.split(999999);
    // The holder still spans 1000 to 1500, as splitting it earlier did not change it. A far later
    // cut is limited to the payload end: 4000 bytes go first and nothing is left for the second
    // part.
    EXPECT_EQ(parts.first->GetPayloadSize(), 4000u);
    EXPECT_EQ(parts.second->GetPayloadSize(), 0u);
}

TEST(Holder, NeighboursNeedTheFile)
{
    Vrix::ViewportPathDataHolder v(Packet(Klv().f64("ViewportPath Az", 1).bytes()), NoFile());
    double az = 0, el = 0, roll = 0, fov = 0;
    unsigned long t = 0;
    // Finding the next sample needs the recording itself. Without one the call throws
    // boost::bad_weak_ptr, the error for making a shared_ptr from an expired weak_ptr, so callers
    // can't rely on a return value here.
    EXPECT_THROW(v.GetNextDataTime(az, el, roll, fov, t), boost::bad_weak_ptr);
}

} // namespace
