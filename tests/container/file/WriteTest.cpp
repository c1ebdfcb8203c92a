// Recordings made through the writing side, checked byte by byte in the container core and read
// back through the reading side.
#include "RecordingFixture.h"

#include "container/format/VrixError.h"

#include <atomic>
#include <functional>
#include <map>
#include <thread>

using namespace cfiletest;

namespace {

// Makes protected members callable from the tests. GetVrixFilePtr matters most: it lets a test
// write through the recording object and then look at the packed bytes one layer below it.
class WVRIX : public Vrix::CVRIX
{
public:
    using Vrix::CVRIX::CVRIX;
    using Vrix::CVRIX::GetNextStreamID;
    using Vrix::CVRIX::GetVrixFilePtr;
    using Vrix::CVRIX::MakeVideoStreamHeader;
};

// Keys in byte order, as the core packs them.
Klv SortedMeta(std::string const &type, bool version = true)
{
    Klv k;
    k.str("metadata type", type).str("stream type", "metadata");
    // The built-in kinds carry a version, while a stream made by CreateMetaDataStream under the
    // caller's own type, such as "Wind metadata", does not.
    if (version)
        k.str("version", "0");
    return k;
}

Bytes Header(Vrix::CVRIXFile &file, std::uint16_t id)
{
    ManagedBufferPtrType h = file.GetStreamHeader(id);
    return Bytes(h.get(), h.get() + h.size());
}

Bytes Payload(Vrix::CVRIXFile &file, std::uint16_t id, std::uint32_t time)
{
    Vrix::VrixPacketPtr p = file.GetPacketForStream(id, time);
    // With no packet the result is empty, so a comparison with expected bytes fails as a normal
    // test failure instead of following a null pointer.
    if (!p)
        return Bytes();
    return Bytes(p->GetPayloadData(), p->GetPayloadData() + p->GetPayloadSize());
}

ManagedBufferPtrType Buf(Bytes const &b) { return Buffer(b); }

// Takes the values that the splitting thread reads in the last test; no test checks the total.
std::atomic<unsigned> g_sinkCount{0};

// The framework builds a new fixture object for each test, so no test sees another's w.vrix. The
// directory goes with the fixture, after the locals of the test body and therefore after
// recordings opened there have been destroyed.
class Write : public ::testing::Test
{
protected:
    std::string Path() const { return m_dir.file("w.vrix"); }
    TempDir m_dir;
};

} // namespace

TEST_F(Write, NewRecordingHoldsOnlyTheFileMetadataStream)
{
    {
        // The block ends this object's life before the path is opened for reading. CommitChanges
        // is never called here, so what the reader finds must have been stored by the constructor
        // or the destructor.
        WVRIX v(Path().c_str(), 12, 15.0, true, true);
        ASSERT_TRUE(v.IsInitialized()) << v.GetErrorMessage();
        EXPECT_EQ(v.GetCameraID(), 12);
        EXPECT_FLOAT_EQ(v.GetFrameRate(), 15.0f);
        Vrix::CVRIXFile &f = *v.GetVrixFilePtr();
        ASSERT_EQ(f.GetActiveStreams(), std::vector<std::uint16_t>{0});
        EXPECT_EQ(Header(f, 0), SortedMeta("File metadata").bytes());
        EXPECT_EQ(f.GetStreamPresentationTimes(0), std::vector<std::uint32_t>{0});
        // The constructor's camera ID and frame rate are stored as an ordinary packet at time 0,
        // with its keys in byte order: f, n, v.
        EXPECT_EQ(Payload(f, 0, 0), Klv().f32("framerate", 15.0f).i32("nCameraID", 12).str("version", "2").bytes());
    }
    // Read back through the reading side.
    Vrix::CVRIX r(Path().c_str(), false, false, nullptr);
    ASSERT_TRUE(r.IsInitialized());
    EXPECT_EQ(r.GetCameraID(), 12);
    EXPECT_FLOAT_EQ(r.GetFrameRate(), 15.0f);
}

TEST_F(Write, TruncateFalseOverAnExistingFileFails)
{
    { WVRIX v(Path().c_str(), 1, 30.0, true, false); }
    const Bytes before = ReadAll(Path());
    // The fourth argument, truncate, is now false while the file exists. The constructor does not
    // throw; the failure shows through IsInitialized, IsValid and the error message.
    WVRIX v(Path().c_str(), 2, 30.0, false, false);
    EXPECT_FALSE(v.IsInitialized());
    EXPECT_FALSE(v.IsValid());
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // prefix; the rest of the message is left open.
    EXPECT_EQ(v.GetErrorMessage().rfind("VrixError occured: ErrorCode=", 0), 0u) << v.GetErrorMessage();
    // On an object that failed to open, a writer returns false and a creator returns 255. That
    // differs from an open recording that lacks its GPS stream, where WriteGPS throws.
    EXPECT_FALSE(v.WriteGPS(0, "$GP"));
    EXPECT_EQ(v.CreateVideoStream(kJPEG, 0, 4, 1), 255);
    EXPECT_EQ(ReadAll(Path()), before);
}

TEST_F(Write, StreamsGetTheirIdsAndByteExactHeaders)
{
    WVRIX v(Path().c_str(), 1, 30.0, true, false);
    // Ids are handed out in order of creation. Stream 0 is already taken by the file metadata, so
    // CCD 0 gets 1 and CCD 3 gets 4.
    for (unsigned short ccd = 0; ccd < 4; ++ccd)
        EXPECT_EQ(v.CreateVideoStream(kJPEG, ccd, 3, 1), ccd + 1);
    EXPECT_EQ(v.GetNumberOfLenses(), 4);
    const unsigned short gps = v.CreateGPSStream();
    EXPECT_EQ(gps, 5);
    // The dedicated creator may be called again and returns the existing id, whereas the general
    // creator below answers 255 for a type that is already present.
    EXPECT_EQ(v.CreateGPSStream(), 5);
    EXPECT_EQ(v.CreateMetaDataStream("GPS metadata"), 255);
    EXPECT_EQ(v.CreateMetaDataStream("File metadata"), 255);
    const unsigned short own = v.CreateMetaDataStream("Wind metadata");
    EXPECT_EQ(own, 6);
    const unsigned short user = v.CreateUserDataStream("notes");
    EXPECT_EQ(user, 7);
    // No creator is called for the next three writes. Each makes what it needs on demand: stream 8
    // for the colour balance, 9 for the audio, 10 and 11 for the embedded file.
    ASSERT_TRUE(v.WriteColorBalance(0, 2, 0x010203, 0x040506));
    ASSERT_TRUE(v.WriteAudioSample(0, 125, Buf(Bytes(1000, 0x80))));
    local::GUID::CGUID g;
    ASSERT_TRUE(v.AddFileFromBuffer(g, "a.txt", Buf(Bytes{1})));

    Vrix::CVRIXFile &f = *v.GetVrixFilePtr();
    // Byte order puts capitals before small letters, so "CCD" comes before "codec", and
    // "nColorPlanes" comes before "nComponents" because l sorts before m.
    EXPECT_EQ(Header(f, 1), Klv()
                                .i32("CCD", 0)
                                .u32("codec", kJPEG, 15)
                                .i32("nColorPlanes", 3)
                                .i32("nComponents", 1)
                                .u16("packaging", 0)
                                .str("stream type", "video")
                                .bytes());
    EXPECT_EQ(Header(f, gps), SortedMeta("GPS metadata").bytes());
    EXPECT_EQ(Header(f, own), SortedMeta("Wind metadata", false).bytes());
    EXPECT_EQ(Header(f, user), Klv().str("stream type", "userdata").str("userdata type", "notes").bytes());
    // The colour balance header also names its CCD, the 2 passed to WriteColorBalance, since each
    // CCD has its own stream.
    EXPECT_EQ(Header(f, 8), Klv()
                                .i32("CCD", 2)
                                .str("metadata type", "Color Balance metadata")
                                .str("stream type", "metadata")
                                .str("version", "0")
                                .bytes());
    // WriteAudioSample was given no format, so these are the defaults: stream "default", 8000
    // samples per second, 8 bits, one channel.
    EXPECT_EQ(Header(f, 9), Klv()
                                .i32("audio channels", 1)
                                .str("audio format", "PCM")
                                .str("audiostream name", "default")
                                .i32("sample rate", 8000)
                                .i32("sample size", 8)
                                .str("stream type", "audiodata")
                                .str("version", "0")
                                .bytes());
    // The table of contents is made before the embedded files.
    EXPECT_EQ(Header(f, 10),
              Klv().str("filedata type", "file_toc").str("stream type", "filedata").str("version", "0").bytes());
    EXPECT_EQ(Header(f, 11),
              Klv().str("filedata type", "embedded_files").str("stream type", "filedata").str("version", "0").bytes());

    // Codec header only when there are bytes.
    unsigned char codecHeader[3] = {9, 8, 7};
    ManagedBufferPtrType h = WVRIX::MakeVideoStreamHeader(0x464D5034, 1, 1, 3, 5, codecHeader, 3);
    // "codec" sorts before "codec header" because a key that is the beginning of another comes
    // first. The header bytes are stored raw under type code 14.
    const Bytes expected = Klv()
                               .i32("CCD", 1)
                               .u32("codec", 0x464D5034, 15)
                               .raw("codec header", 14, Bytes{9, 8, 7})
                               .i32("nColorPlanes", 1)
                               .i32("nComponents", 3)
                               .u16("packaging", 5)
                               .str("stream type", "video")
                               .bytes();
    EXPECT_EQ(Bytes(h.get(), h.get() + h.size()), expected);
    // Covers both halves of the condition: length 0 with a valid pointer, then length 3 with a
    // null pointer. In either case the key must be left out, not stored empty.
    for (unsigned int length : {0u, 3u}) {
        ManagedBufferPtrType none = WVRIX::MakeVideoStreamHeader(0x464D5034, 1, 1, 3, 5,
                                                                 length ? nullptr : codecHeader, length);
        EXPECT_EQ(Vrix::MetadataMap(none).count("codec header"), 0u);
    }
}

TEST_F(Write, IdsStopAt253AndNeverFillGaps)
{
    WVRIX v(Path().c_str(), 1, 30.0, true, false);
    // Stream 0 exists from the start, so 253 more streams use up ids 1 to 253. After that
    // GetNextStreamID returns 255, the value that means no stream.
    for (int i = 1; i <= 253; ++i)
        ASSERT_EQ(v.CreateMetaDataStream("m" + std::to_string(i)), i);
    EXPECT_EQ(v.GetNextStreamID(), 255);
    EXPECT_EQ(v.CreateMetaDataStream("one more"), 255);
    // Running out of ids is reported in three ways: CreateMetaDataStream returns 255,
    // WriteAudioSample returns false, and CreateUserDataStream throws.
    EXPECT_FALSE(v.WriteAudioSample(0, 1, Buf(Bytes{1})));
    try {
        v.CreateUserDataStream("late");
        // Reached only if nothing was thrown. The try block is used instead of EXPECT_THROW
        // because the error code has to be looked at as well.
        ADD_FAILURE() << "no error";
    } catch (Vrix::VrixError const &e) {
        EXPECT_EQ(e.m_code, Vrix::VrixError::eStreamCreationFailed);
    }
}

TEST_F(Write, JpegPlanesAssembleIntoFrames)
{
    WVRIX v(Path().c_str(), 1, 25.0, true, true);
    // The plane count given here, 3, decides when a frame is complete and can be written.
    ASSERT_EQ(v.CreateVideoStream(kJPEG, 0, 3, 1), 1);
    ASSERT_EQ(v.CreateVideoStream(kJPEG, 1, 3, 1), 2);
    Vrix::CVRIXFile &f = *v.GetVrixFilePtr();
    const Bytes red{1, 2, 3}, green{4, 5}, blue{6};
    ManagedBufferPtrType r = Buf(red), g = Buf(green), b = Buf(blue);

    // Three planes at 1000, in arrival order; nothing before the last.
    EXPECT_TRUE(v.WriteJPEG(1000, 0, 0, local::eBlue, b));
    EXPECT_TRUE(v.WriteJPEG(1000, 0, 0, local::eRed, r));
    // Two of three planes have arrived, so they are held back and the core has no sample yet.
    EXPECT_EQ(f.GetNumSamples(1), 0u);
    EXPECT_TRUE(v.WriteJPEG(1000, 0, 0, local::eGreen1, g));
    ASSERT_EQ(f.GetStreamPresentationTimes(1), std::vector<std::uint32_t>{1000});
    // Three planes listed as they arrived: id 3 with 1 byte, id 0 with 3 bytes, id 1 with 2 bytes.
    // The data follows in the same order: 6, then 1 2 3, then 4 5.
    EXPECT_EQ(Payload(f, 1, 1000), (Bytes{3, 3, 1, 0, 0, 0, 0, 3, 0, 0, 0, 1, 2, 0, 0, 0, 6, 1, 2, 3, 4, 5}));
    EXPECT_EQ(f.GetStreamDurations(1), std::vector<std::uint32_t>{0});

    // Two planes at 1000, then one at 1040: the incomplete frame goes out at 1000.
    EXPECT_TRUE(v.WriteJPEG(1000, 1, 0, local::eRed, r));
    EXPECT_TRUE(v.WriteJPEG(1000, 1, 0, local::eGreen1, g));
    EXPECT_TRUE(v.WriteJPEG(1040, 1, 0, local::eBlue, b));
    ASSERT_EQ(f.GetStreamPresentationTimes(2), std::vector<std::uint32_t>{1000});
    // The count byte is 2, the planes that really came, not the 3 the stream was created with, so
    // a reader can still walk the payload.
    EXPECT_EQ(Payload(f, 2, 1000), (Bytes{2, 0, 3, 0, 0, 0, 1, 2, 0, 0, 0, 1, 2, 3, 4, 5}));
    EXPECT_TRUE(v.WriteJPEG(1040, 1, 0, local::eRed, r));
    EXPECT_TRUE(v.WriteJPEG(1040, 1, 0, local::eGreen1, g));
    // The blue plane that pushed out the frame at 1000 was kept as the first plane of the frame at
    // 1040, so two more planes complete it.
    EXPECT_EQ(f.GetStreamPresentationTimes(2), (std::vector<std::uint32_t>{1000, 1040}));
    EXPECT_EQ(Payload(f, 2, 1040), (Bytes{3, 3, 1, 0, 0, 0, 0, 3, 0, 0, 0, 1, 2, 0, 0, 0, 6, 1, 2, 3, 4, 5}));

    // The pieces overload joins its pieces in order.
    unsigned char head[2] = {0xFF, 0xD8};
    unsigned char body[1] = {0x42};
    // Each plane is passed as two pieces of 2 and 1 bytes, so its stored size is 3 and its data FF
    // D8 42.
    unsigned char *pieces[2] = {head, body};
    unsigned long sizes[2] = {2, 1};
    for (local::tagColorPlaneIdType p : {local::eRed, local::eGreen1, local::eBlue})
        EXPECT_TRUE(v.WriteJPEG(2000, 0, 7, p, 2, pieces, sizes));
    // Each of the ids 0, 1 and 3 has size 3, followed by the same three bytes once per plane. The
    // 7 passed as third argument does not appear in the payload.
    EXPECT_EQ(Payload(f, 1, 2000),
              (Bytes{3, 0, 3, 0, 0, 0, 1, 3, 0, 0, 0, 3, 3, 0, 0, 0, 0xFF, 0xD8, 0x42, 0xFF, 0xD8, 0x42, 0xFF, 0xD8,
                     0x42}));

    // A CCD without a slot is refused, not indexed.
    EXPECT_FALSE(v.WriteJPEG(3000, 2, 0, local::eRed, r));
    EXPECT_FALSE(v.WriteJPEG(3000, -1, 0, local::eRed, r));
}

TEST_F(Write, AClashingFrameIsDroppedAndLaterFramesStillLand)
{
    WVRIX v(Path().c_str(), 1, 25.0, true, false);
    // Two planes make a frame here, so each red and blue pair is written at once.
    ASSERT_EQ(v.CreateVideoStream(kJPEG, 0, 2, 1), 1);
    Vrix::CVRIXFile &f = *v.GetVrixFilePtr();
    ManagedBufferPtrType a = Buf(Bytes{1}), b = Buf(Bytes{2});
    EXPECT_TRUE(v.WriteJPEG(40, 0, 0, local::eRed, a));
    EXPECT_TRUE(v.WriteJPEG(40, 0, 0, local::eBlue, a));
    // The same time again: the core refuses the second frame.
    EXPECT_TRUE(v.WriteJPEG(40, 0, 0, local::eRed, b));
    // The clash shows only at the plane that completes the frame; the red plane before it was
    // merely stored and so returned true.
    EXPECT_FALSE(v.WriteJPEG(40, 0, 0, local::eBlue, b));
    // The refused planes must be gone by now. If they stayed pending, they would mix with the
    // frame at 80 or be pushed out again by it.
    EXPECT_TRUE(v.WriteJPEG(80, 0, 0, local::eRed, b));
    EXPECT_TRUE(v.WriteJPEG(80, 0, 0, local::eBlue, b));
    EXPECT_EQ(f.GetStreamPresentationTimes(1), (std::vector<std::uint32_t>{40, 80}));
    // The first frame keeps its place: both planes still hold 1, not the 2 of the refused frame.
    EXPECT_EQ(Payload(f, 1, 40), (Bytes{2, 0, 1, 0, 0, 0, 3, 1, 0, 0, 0, 1, 1}));
    EXPECT_EQ(Payload(f, 1, 80), (Bytes{2, 0, 1, 0, 0, 0, 3, 1, 0, 0, 0, 2, 2}));

    // An incomplete frame that clashes when a later time pushes it out is dropped too.
    EXPECT_TRUE(v.WriteJPEG(80, 0, 0, local::eRed, a));
    // The red plane at 80 is waiting alone when 120 arrives. Pushing it out clashes with the frame
    // already at 80, hence false. The plane for 120 is kept all the same, which is why the blue
    // one below completes a frame.
    EXPECT_FALSE(v.WriteJPEG(120, 0, 0, local::eRed, a));
    EXPECT_TRUE(v.WriteJPEG(120, 0, 0, local::eBlue, a));
    EXPECT_EQ(f.GetStreamPresentationTimes(1), (std::vector<std::uint32_t>{40, 80, 120}));
}

TEST_F(Write, MetadataWritersDurationsAndReplaceRules)
{
    WVRIX v(Path().c_str(), 3, 15.0, true, false);
    Vrix::CVRIXFile &f = *v.GetVrixFilePtr();

    // Streams that are not made on demand are refused with the core's stream error.
    EXPECT_THROW(v.WriteGPS(0, "$GPGGA,1"), Vrix::VrixError);
    EXPECT_THROW(v.WriteAttitude(0, 1, 2, 3), Vrix::VrixError);
    // Without its stream the capture time writer returns false and leaves an error message, where
    // the GPS and attitude writers throw.
    EXPECT_FALSE(v.WriteCaptureTime(0, 1, 2));
    EXPECT_FALSE(v.GetErrorMessage().empty());
    v.CreateGPSStream();
    v.CreateAttitudeStream();
    v.CreateCaptureTimeStream();

    // One row for each writer. The duration is what the writer must give the packet by itself, and
    // replaces tells whether a second write at the same time takes the place of the first or is
    // refused.
    struct Case
    {
        char const *name;
        std::function<bool(unsigned long)> write;
        // A function and not a plain id, because several of these streams come into being with the
        // first write and have no id before it.
        std::function<unsigned short()> stream;
        std::uint32_t duration;
        bool replaces;
    };
    const std::vector<Case> cases = {
        {"GPS", [&](unsigned long t) { return v.WriteGPS(t, "$GPGGA,1"); }, [&] { return v.GetGPSStreamID(); }, 5000,
         false},
        {"attitude", [&](unsigned long t) { return v.WriteAttitude(t, 1, 2, 3); },
         [&] { return v.GetAttitudeStreamID(); }, 200, false},
        {"capture time", [&](unsigned long t) { return v.WriteCaptureTime(t, 1700000000, 5); },
         [&] { return v.GetCaptureTimeStreamID(); }, 0, false},
        {"horizon", [&](unsigned long t) { return v.WriteHorizon(t, 1, 2, 3); },
         [&] { return v.GetHorizonStreamID(); }, 0, true},
        {"calibration", [&](unsigned long t) { return v.WriteCalibration(t, "a,b,c"); },
         [&] { return v.GetCalibrationStreamID(); }, 0, true},
        {"colour balance", [&](unsigned long t) { return v.WriteColorBalance(t, 4, 1, 2); },
         [&] { return v.GetColorBalanceStreamID(4); }, 0, true},
        {"declination", [&](unsigned long t) { return v.WriteCompassDeclination(t, 3.5); },
         [&] { return v.GetCompassDeclinationStreamID(); }, 0, true},
        {"viewport path", [&](unsigned long t) { return v.WriteViewportPath(t, 1, 2, 3, 90); },
         [&] { return v.GetViewportPathStreamID(); }, 0, true},
        {"file metadata", [&](unsigned long t) { return v.WriteFileMetaData(t, Vrix::MetadataMap()); },
         [&] { return v.GetFileMetadataStreamID(); }, 0, true},
    };
    for (Case const &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.write(100));
        const unsigned short id = c.stream();
        ASSERT_NE(id, 255);
        // 7 is not the expected duration of any row, so an output that was left untouched would be
        // noticed.
        std::uint32_t start = 0, duration = 7;
        ASSERT_TRUE(f.GetPacketDetailsAt(id, 100, &start, &duration, nullptr));
        EXPECT_EQ(duration, c.duration);
        if (c.replaces) {
            EXPECT_TRUE(c.write(100));
            // The file metadata has one packet more, the one the constructor wrote at 0. The name
            // is compared as std::string because comparing the bare pointers would compare
            // addresses, not text.
            EXPECT_EQ(f.GetNumSamples(id), c.name == std::string("file metadata") ? 2u : 1u);
        } else if (c.name == std::string("capture time")) {
            // A repeated capture time is refused with false, while GPS and attitude pass the
            // core's error on as an exception.
            EXPECT_FALSE(c.write(100));
        } else {
            EXPECT_THROW(c.write(100), Vrix::VrixError);
        }
    }

    // The file metadata keeps its keys and takes the caller's; version stays "2".
    Vrix::MetadataMap extra;
    extra["location"] = Vrix::KLVValue("harbour");
    extra["version"] = Vrix::KLVValue("9");
    ASSERT_TRUE(v.WriteFileMetaData(0, extra));
    // Still two packets: this write replaced the constructor's packet at 0, and the one written at
    // 100 by the loop remains.
    EXPECT_EQ(f.GetNumSamples(0), 2u);
    // The caller's "location" is merged in at its sorted place, between "framerate" and
    // "nCameraID", while the caller's version "9" is overruled.
    EXPECT_EQ(Payload(f, 0, 0), Klv()
                                    .f32("framerate", 15.0f)
                                    .str("location", "harbour")
                                    .i32("nCameraID", 3)
                                    .str("version", "2")
                                    .bytes());
}

TEST_F(Write, AudioInBothForms)
{
    {
        WVRIX v(Path().c_str(), 1, 30.0, true, false);
        // 1000 one-byte samples at the default 8000 per second last exactly 125 ms, so the next
        // sample can start at 125 without overlapping.
        ASSERT_TRUE(v.WriteAudioSample(0, 125, Buf(Bytes(1000, 0x7F))));
        std::vector<unsigned char const *> pieces;
        std::vector<unsigned long> sizes;
        // The piece list holds bare pointers into these two vectors, so they have to outlive the
        // call that joins them.
        const Bytes a(10, 1), b(5, 2);
        pieces = {a.data(), b.data()};
        sizes = {10, 5};
        ASSERT_TRUE(v.WriteAudioSample(125, 2, pieces, sizes));
        EXPECT_EQ(v.GetAudioStreamID("default"), 1);
    }
    Vrix::CVRIX r(Path().c_str(), false, false, nullptr);
    std::vector<Vrix::AudioDataHolder> audio = r.GetAudioDataEntries("default");
    ASSERT_EQ(audio.size(), 2u);
    EXPECT_EQ(audio[0].GetDuration(), 125u);
    // The header's rate and sample size turn the byte count into samples and time: 1000 bytes of 8
    // bits are 1000 samples, and 1000 / 8000 s is 125 ms.
    EXPECT_EQ(audio[0].GetNumberOfSamples(), 1000);
    EXPECT_EQ(audio[0].GetAudioDuration(), 125u);
    EXPECT_EQ(audio[0].GetSampleSize(), 8);
    ManagedBufferPtrType second = audio[1].GetData();
    Bytes joined(10, 1);
    // Count first, then value: five bytes of 2 after the ten bytes of 1.
    joined.insert(joined.end(), 5, 2);
    EXPECT_EQ(Bytes(second.get(), second.get() + second.size()), joined);
}

TEST_F(Write, FiguresSpreadOverStreamsAndMoveWhenRewritten)
{
    WVRIX v(Path().c_str(), 1, 30.0, true, false);
    // Two default-made figures must differ in their IDs, otherwise writing b would replace a
    // instead of adding a second figure.
    local::CInteractivity a, b;
    ASSERT_TRUE(v.WriteInteractivity(1000, 2000, a));
    // a covers 1000 to 3000 and b covers 1500 to 3500. Figures in one stream must not overlap, so
    // b opens a second stream.
    ASSERT_TRUE(v.WriteInteractivity(1500, 2000, b)); // overlaps a
    std::vector<unsigned short> streams = v.GetInteractivityStreams();
    ASSERT_EQ(streams.size(), 2u);
    Vrix::CVRIXFile &f = *v.GetVrixFilePtr();
    EXPECT_EQ(f.GetStreamPresentationTimes(streams[0]), std::vector<std::uint32_t>{1000});
    EXPECT_EQ(f.GetStreamPresentationTimes(streams[1]), std::vector<std::uint32_t>{1500});
    // Written again later: the earlier packet goes, and it fits the first stream after 3000.
    ASSERT_TRUE(v.WriteInteractivity(5000, 100, a));
    EXPECT_EQ(f.GetStreamPresentationTimes(streams[0]), std::vector<std::uint32_t>{5000});
    EXPECT_EQ(v.GetInteractivityStreams().size(), 2u);
    // Start plus duration is 0x100000000, one more than the 32-bit times of the core can hold, so
    // the write has to throw rather than wrap round to 0.
    EXPECT_THROW(v.WriteInteractivity(0xFFFFFFFFul, 1, b), Vrix::VrixError);
}

TEST_F(Write, MarksAndTextAnnotations)
{
    WVRIX v(Path().c_str(), 1, 30.0, true, false);
    ASSERT_TRUE(v.WriteMultilevelMark(100, 3, 0xFFFFFFFFul));
    ASSERT_TRUE(v.WriteTextAnnotation(10000, "hello"));
    ASSERT_TRUE(v.WriteTextAnnotation(20000, ""));
    std::vector<Vrix::InteractivityDataHolder> figures = v.GetInteractivityEntries();
    ASSERT_EQ(figures.size(), 3u);
    // Keyed by start time, so the checks below do not depend on the order in which the figures are
    // listed.
    std::map<unsigned long, local::CInteractivity> byTime;
    for (auto const &h : figures) {
        local::CInteractivity fig;
        ASSERT_TRUE(h.GetInteractivity(&fig));
        // Marks and text annotations get 5000 ms without being asked, so the starts 100, 10000 and
        // 20000 leave no overlap.
        EXPECT_EQ(h.GetDuration(), 5000u);
        byTime[h.GetPresentationTime()] = fig;
    }
    local::CInteractivity const &mark = byTime[100];
    EXPECT_EQ(mark.GetType(), local::CInteractivity::eMark);
    EXPECT_EQ(mark.GetPictureID(), local::GUID::MARK1_IMAGE_GUID);
    EXPECT_EQ(mark.GetCoordinateSpace(), local::CInteractivity::eViewportTray);
    EXPECT_EQ(mark.GetFigureType(), local::CInteractivity::eNoOutline);
    EXPECT_FALSE(mark.GetActionLinkID());
    local::CInteractivity const &text = byTime[10000];
    EXPECT_EQ(text.GetType(), local::CInteractivity::eTextAnnotation);
    EXPECT_EQ(text.GetPictureID(), local::GUID::TEXT_IMAGE_GUID);
    // The text is not in the label. It is stored as an embedded file, and the figure's action link
    // holds the ID of that file.
    EXPECT_EQ(text.GetTextLabel(), "");
    std::string name;
    ManagedBufferPtrType bytes;
    ASSERT_TRUE(v.GetFileToBuffer(text.GetActionLinkID(), name, bytes));
    EXPECT_EQ(name, ".textAnnotation.txt");
    EXPECT_EQ(std::string(bytes.get(), bytes.get() + bytes.size()), "hello");
    // Empty text makes a figure without a link and without a file, which is why only one embedded
    // file is counted below.
    EXPECT_FALSE(byTime[20000].GetActionLinkID());
    std::vector<Vrix::CVRIX::FileTOCEntry> files;
    v.ListEmbeddedFiles(files);
    EXPECT_EQ(files.size(), 1u);
}

TEST_F(Write, SegmentAtRepeatsAndCutsPackets)
{
    WVRIX v(Path().c_str(), 1, 30.0, true, true);
    // With a single plane per frame, one WriteJPEG call writes the frame immediately.
    ASSERT_EQ(v.CreateVideoStream(kJPEG, 0, 1, 1), 1);
    v.CreateGPSStream();
    ASSERT_TRUE(v.WriteGPS(0, "$GPGGA,0"));
    ManagedBufferPtrType p = Buf(Bytes{5, 6});
    ASSERT_TRUE(v.WriteJPEG(1960, 0, 0, local::eRGB, p));
    // The GPS packet lasts from 0 to 5000, so this cut falls inside it. It becomes 0 to 2000 and
    // 2000 to 5000, the second with a duration of 3000 and the same payload.
    v.SegmentAt(2000);
    Vrix::CVRIXFile &f = *v.GetVrixFilePtr();
    const unsigned short gps = v.GetGPSStreamID();
    EXPECT_EQ(f.GetStreamPresentationTimes(gps), (std::vector<std::uint32_t>{0, 2000}));
    EXPECT_EQ(f.GetStreamDurations(gps), (std::vector<std::uint32_t>{2000, 3000}));
    EXPECT_EQ(Payload(f, gps, 2000), Payload(f, gps, 0));
    // The video frame has no duration, so it is not cut but repeated at 2000 with the payload of
    // the latest frame.
    EXPECT_EQ(f.GetStreamPresentationTimes(1), (std::vector<std::uint32_t>{1960, 2000}));
    EXPECT_EQ(Payload(f, 1, 2000), Payload(f, 1, 1960));
    // At a packet's own start, or its end, nothing changes.
    v.SegmentAt(2000);
    v.SegmentAt(5000);
    EXPECT_EQ(f.GetStreamPresentationTimes(gps), (std::vector<std::uint32_t>{0, 2000}));
    // Packets without a duration (the file metadata at 0) are repeated at every cut.
    EXPECT_EQ(f.GetStreamPresentationTimes(0), (std::vector<std::uint32_t>{0, 2000, 5000}));
}

TEST(WritePackage, LensFramePayloads)
{
    ManagedBufferPtrType ten = Buffer(Bytes(10, 0xAB));
    ManagedBufferPtrType one = Vrix::PackageMPEGVideoData(local::eRGB, ten);
    // One plane, id 4, size 10 as u32 LE; the ten data bytes are added below.
    Bytes expected{1, 4, 10, 0, 0, 0};
    expected.insert(expected.end(), 10, 0xAB);
    EXPECT_EQ(Bytes(one.get(), one.get() + one.size()), expected);

    std::vector<local::tagColorPlaneIdType> ids{local::eBlue, local::eRed};
    // There are three buffers for two ids. The ids set the count, so the 9 must not appear in the
    // result.
    std::vector<ManagedBufferPtrType> data{Buffer(Bytes{1}), Buffer(Bytes{2, 3}), Buffer(Bytes{9})};
    ManagedBufferPtrType two = Vrix::PackageVideoData(ids, data);
    EXPECT_EQ(Bytes(two.get(), two.get() + two.size()), (Bytes{2, 3, 1, 0, 0, 0, 0, 2, 0, 0, 0, 1, 2, 3}));
    // A map is walked in key order, so red (0) comes before blue (3) although blue is listed
    // first. The vector form above keeps the caller's order.
    std::map<local::tagColorPlaneIdType, ManagedBufferPtrType> map{{local::eBlue, data[0]}, {local::eRed, data[1]}};
    ManagedBufferPtrType sorted = Vrix::PackageVideoData(map);
    EXPECT_EQ(Bytes(sorted.get(), sorted.get() + sorted.size()), (Bytes{2, 0, 2, 0, 0, 0, 3, 1, 0, 0, 0, 2, 3, 1}));
}

namespace {

// Leaves a closed recording with one GPS packet at 0. A failed ASSERT_TRUE leaves only this
// helper, so the calling test would still go on.
void WriteBase(std::string const &path)
{
    WVRIX v(path.c_str(), 5, 15.0, true, false);
    v.CreateGPSStream();
    ASSERT_TRUE(v.WriteGPS(0, "$GPGGA,0"));
}

} // namespace

TEST_F(Write, PoppedUndoPointLeavesTheFileAsItWas)
{
    WriteBase(Path());
    const Bytes before = ReadAll(Path());
    {
        WVRIX v(Path().c_str(), true, true, nullptr);
        ASSERT_TRUE(v.IsInitialized());
        EXPECT_FALSE(v.CommitRequired());
        // Must come before the changes, since only what follows it is taken back by PopUndoPoint.
        ASSERT_TRUE(v.SetUndoPoint());
        ASSERT_TRUE(v.WriteGPS(5000, "$GPGGA,5"));
        ASSERT_TRUE(v.WriteHorizon(0, 1, 2, 3));
        // A deletion is part of the test as well: undoing must bring this packet back, not just
        // remove what was added.
        v.DeleteSample(v.GetGPSStreamID(), 0);
        EXPECT_NE(v.GetHorizonStreamID(), 255);
        EXPECT_TRUE(v.CommitRequired());
        ASSERT_TRUE(v.PopUndoPoint());
        EXPECT_FALSE(v.CommitRequired());
        // The horizon stream was made after the undo point, so the stream itself must vanish and
        // not merely its packet.
        EXPECT_EQ(v.GetHorizonStreamID(), 255);
        EXPECT_EQ(v.GetActiveStreams(), (std::vector<unsigned short>{0, 1}));
        // The deleted packet at 0 is back and the one at 5000 is gone, which leaves one.
        EXPECT_EQ(v.GetGPSEntries().size(), 1u);
    }
    // Compared after the object is destroyed, so the destructor must not have changed a byte
    // either.
    EXPECT_EQ(ReadAll(Path()), before);
}

TEST_F(Write, CommittedChangesAreThereAfterReopening)
{
    WriteBase(Path());
    {
        WVRIX v(Path().c_str(), true, true, nullptr);
        ASSERT_TRUE(v.SetUndoPoint());
        ASSERT_TRUE(v.WriteGPS(5000, "$GPGGA,5"));
        ASSERT_TRUE(v.WriteHorizon(0, 1, 2, 3));
        ASSERT_TRUE(v.WriteCalibration(0, "x"));
        // Committed while the undo point is still set; the changes must reach the file without a
        // pop.
        ASSERT_TRUE(v.CommitChanges());
        EXPECT_FALSE(v.CommitRequired());
    }
    Vrix::CVRIX r(Path().c_str(), false, false, nullptr);
    ASSERT_TRUE(r.IsInitialized());
    EXPECT_EQ(r.GetGPSEntries().size(), 2u);
    ASSERT_EQ(r.GetHorizonEntries().size(), 1u);
    // WriteHorizon was given 1, 2, 3 after the time, and pitch is the second of them.
    EXPECT_DOUBLE_EQ(r.GetHorizonEntries()[0].GetPitch(), 2.0);
    ASSERT_EQ(r.GetCalibrationEntries().size(), 1u);
    EXPECT_EQ(r.GetCalibrationEntries()[0].GetCalibationString(), "x");
}

TEST_F(Write, AWrittenRecordingReadsBackWhole)
{
    // Declared outside the block because the reading half looks up the file and the figure by
    // these IDs once the writer is gone.
    local::GUID::CGUID file, figureId;
    {
        WVRIX v(Path().c_str(), 77, 15.0, true, true);
        for (unsigned short ccd = 0; ccd < 6; ++ccd)
            ASSERT_EQ(v.CreateVideoStream(kJPEG, ccd, 4, 1), ccd + 1);
        EXPECT_EQ(v.CreateGPSStream(), 7);
        EXPECT_EQ(v.CreateAttitudeStream(), 8);
        EXPECT_EQ(v.CreateCaptureTimeStream(), 9);
        for (std::uint32_t t = 0; t < 120; t += 40)
            for (int ccd = 0; ccd < 6; ++ccd)
                for (local::tagColorPlaneIdType p : {local::eRed, local::eGreen1, local::eGreen2, local::eBlue}) {
                    // Size and fill both depend on the plane, so a mix-up shows. Blue, id 3, has 3
                    // + 3 = 6 bytes; for CCD 5 at time 0 they are all 50 + 3 = 53.
                    ManagedBufferPtrType plane = Buffer(Bytes(3 + p, static_cast<std::uint8_t>(ccd * 10 + p + t)));
                    ASSERT_TRUE(v.WriteJPEG(t, ccd, 0, p, plane));
                }
        ASSERT_TRUE(v.WriteGPS(0, "$GPGGA,x"));
        ASSERT_TRUE(v.WriteAttitude(0, 10.5, -2, 0.25));
        ASSERT_TRUE(v.WriteCaptureTime(0, 1700000000, 250000));
        ASSERT_TRUE(v.WriteCalibration(0, "sensor,camera"));
        ASSERT_TRUE(v.WriteColorBalance(0, 1, 0x00FF0A, 0x000102));
        ASSERT_TRUE(v.WriteCompassDeclination(0, -4.5));
        ASSERT_TRUE(v.WriteViewportPath(0, 10, 20, 0, 90));
        ASSERT_TRUE(v.WriteAudioSample(0, 500, Buffer(Bytes(4000, 0x80))));
        local::CInteractivity figure;
        figureId = figure.GetID();
        ASSERT_TRUE(v.WriteInteractivity(40, 1000, figure));
        ASSERT_TRUE(v.AddFileFromBuffer(file, "photo.jpg", Buffer(Bytes{0xFF, 0xD8, 0xFF})));
    }
    Vrix::CVRIX r(Path().c_str(), false, false, nullptr);
    ASSERT_TRUE(r.IsInitialized()) << r.GetErrorMessage();
    EXPECT_EQ(r.GetCameraID(), 77);
    EXPECT_EQ(r.GetNumberOfLenses(), 6);
    for (int ccd = 0; ccd < 6; ++ccd) {
        EXPECT_EQ(r.GetCCDColorPlanes(ccd), 4);
        boost::shared_ptr<Vrix::LensFrameHolder> first = r.GetFirstLensEntry(ccd);
        // The first test is for the pointer, the second for the holder's own validity. Both are
        // needed before the planes are read.
        ASSERT_TRUE(first && *first);
        EXPECT_EQ(first->GetNumColorPlanes(), 4);
        EXPECT_EQ(first->GetColorPlaneSize(local::eBlue), 6u);
        EXPECT_EQ(first->GetColorPlaneData(local::eBlue)[0], ccd * 10 + 3);
        EXPECT_EQ(r.GetStreamPresentationTimes(r.GetCCDStreamID(ccd)), (std::vector<unsigned long>{0, 40, 80}));
    }
    ASSERT_EQ(r.GetGPSEntries().size(), 1u);
    EXPECT_EQ(r.GetGPSEntries()[0].GetGPSString(), "$GPGGA,x");
    // WriteGPS was given no duration; 5000 is what the writer adds.
    EXPECT_EQ(r.GetGPSEntries()[0].GetDuration(), 5000u);
    EXPECT_DOUBLE_EQ(r.GetAttitudeEntries()[0].GetHeading(), 10.5);
    EXPECT_EQ(r.GetCaptureTimeEntries()[0].GetSeconds(), 1700000000u);
    EXPECT_EQ(r.GetCaptureTimeEntries()[0].GetuSeconds(), 250000u);
    EXPECT_EQ(r.GetCalibrationEntries()[0].GetCalibationString(), "sensor,camera");
    ASSERT_EQ(r.GetColorBalanceEntries(1).size(), 1u);
    EXPECT_EQ(r.GetColorBalanceEntries(1)[0].GetBase(), 0x00FF0Au);
    EXPECT_EQ(r.GetColorBalanceEntries(1)[0].GetRange(), 0x000102u);
    EXPECT_DOUBLE_EQ(r.GetDeclinationEntries()[0].GetDeclination(), -4.5);
    EXPECT_DOUBLE_EQ(r.GetViewportPathEntries()[0].GetEl(), 20.0);
    ASSERT_EQ(r.GetAudioDataEntries("default").size(), 1u);
    EXPECT_EQ(r.GetAudioDataEntries("default")[0].GetAudioDuration(), 500u);
    ASSERT_EQ(r.GetInteractivityEntries().size(), 1u);
    // The holder compares directly with an ID, so this confirms that the figure kept its identity
    // across the file.
    EXPECT_TRUE(r.GetInteractivityEntries()[0] == figureId);
    EXPECT_EQ(r.GetFileMetaDataEntries()[0].GetValue("version"), "2");
    Vrix::CVRIX::FileTOCEntry entry;
    EXPECT_TRUE(r.GetEmbeddedFileInfo(file, entry));
}

// One object shared by the capture threads: each lens writes its own frames while metadata,
// splitting and undo run beside them.
TEST(WriteThreads, LensesMetadataAndSplittingShareOneObject)
{
    TempDir dir;
    const std::string path = dir.file("t.vrix");
    const int lenses = 4, frames = 50;
    {
        WVRIX v(path.c_str(), 1, 25.0, true, true);
        // Streams are made before the threads start, so that every lens thread finds its stream
        // ready.
        for (unsigned short ccd = 0; ccd < lenses; ++ccd)
            ASSERT_EQ(v.CreateVideoStream(kJPEG, ccd, 2, 1), ccd + 1);
        v.CreateGPSStream();
        std::vector<std::thread> threads;
        std::atomic<int> failures{0};
        // ccd is captured by value because the loop changes it while earlier threads are running;
        // the rest is shared by reference and must outlive the joins.
        for (int ccd = 0; ccd < lenses; ++ccd)
            threads.emplace_back([&, ccd] {
                // One thread feeds one lens, so the two planes of a frame always arrive together
                // and in time order. Interleaving happens only between lenses.
                for (int f = 0; f < frames; ++f)
                    for (local::tagColorPlaneIdType p : {local::eRed, local::eBlue}) {
                        ManagedBufferPtrType plane = Buffer(Bytes(16, static_cast<std::uint8_t>(f)));
                        if (!v.WriteJPEG(static_cast<unsigned long>(f) * 40, ccd, 0, p, plane))
                            ++failures;
                    }
            });
        threads.emplace_back([&] {
            for (int f = 0; f < frames; f += 5) {
                if (!v.WriteGPS(static_cast<unsigned long>(f) * 40 + 1, "$GPGGA"))
                    ++failures;
                // Always written at time 0, so each call replaces the horizon before it.
                v.WriteHorizon(0, f, 0, 0);
            }
        });
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                // The cuts lie far beyond the last frame, 49 * 40 = 1960. A cut may come while
                // lenses are still writing, so the core must accept frames earlier than packets it
                // already holds.
                v.SegmentAt(100000 + static_cast<unsigned long>(i));
                g_sinkCount += v.GetNumberOfLenses() + v.CommitRequired();
            }
        });
        // All threads must end before v and failures go out of scope, as they use both by
        // reference.
        for (std::thread &t : threads)
            t.join();
        EXPECT_EQ(failures.load(), 0);
    }
    Vrix::CVRIX r(path.c_str(), false, false, nullptr);
    // Frames cut by the splitting thread are repeated at its times, far past the recording.
    for (int ccd = 0; ccd < lenses; ++ccd) {
        std::size_t recorded = 0;
        // The comparison adds 1 or 0, counting only frames from the lens threads and leaving out
        // the repeats from 100000 onwards.
        for (unsigned long t : r.GetStreamPresentationTimes(r.GetCCDStreamID(ccd)))
            recorded += t < 100000;
        EXPECT_EQ(recorded, static_cast<std::size_t>(frames));
    }
    // Frames 0, 5, up to 45 give ten packets. The last runs from 1801 to 6801, over before the
    // first cut, so none is repeated.
    EXPECT_EQ(r.GetGPSEntries().size(), 10u);
    std::size_t horizons = 0;
    // A horizon has no duration and may be repeated at the cuts, so only the packet at 0 is
    // counted; ten writes there must leave one.
    for (Vrix::HorizonDataHolder const &h : r.GetHorizonEntries())
        horizons += h.GetPresentationTime() == 0;
    EXPECT_EQ(horizons, 1u);
}
