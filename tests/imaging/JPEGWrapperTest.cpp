// The frame wrappers over hand-built headers: defaults without data, refusals, conversion of old
// headers, and lens models through the header's calibration.
#include "../lens/LensFixtures.h"

#include "core/SystemError.h"
#include "imaging/JPEGWrapper.h"
#include "lens/TrellisMaxLens.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace local;

namespace {

typedef std::vector<unsigned char> Bytes;

// A camera frame: a header of the version's size, then D bytes of "JPEG data".
Bytes Frame(int version, size_t data = 16, tagCamTypeId type = eTrellisMaxBayer)
{
    // The buffer starts with room for a full 299-byte current header, so that the initialiser has
    // space even for an older, shorter version. It is then cut to the size asked for: version 5
    // with 16 data bytes shrinks from 315 to 275.
    Bytes f(std::max<size_t>(GetSizeofJpegHeader(version), 299) + data, 0);
    InitializeJpegHeader(f.data(), version);
    f.resize(GetSizeofJpegHeader(version) + data);
    for (size_t i = 0; i < data; ++i)
        f[GetSizeofJpegHeader(version) + i] = (unsigned char)(0xA0 + i);
    f[8] = 0;  // the type's code, written byte by byte so that no setter runs on a short header
    Bytes t(299, 0);
    // The setter runs on a full-size scratch header, and just the two bytes of the type code at
    // offsets 8 and 9 are carried over.
    SetJpegCamTypeId(t.data(), type);
    f[8] = t[8];
    f[9] = t[9];
    return f;
}

// The message of the last entry in the error's stack trace, or an empty string when there is no
// trace.
std::string Text(SystemError const &e) { return e.getStackTrace().empty() ? "" : e.getStackTrace().back().message; }

// Runs f and returns the message of the SystemError it throws, or an empty string if it returns
// normally. Other exception types pass through and fail the test.
template <class F>
std::string Thrown(F f)
{
    try {
        f();
    } catch (SystemError const &e) {
        return Text(e);
    }
    return "";
}

// Overrides nothing but ToBitmap, so the queries made on it below exercise the defaults of
// CVideoWrapper itself.
class Bare : public CVideoWrapper
{
public:
    unsigned long ToBitmap(BITMAPINFO *, void *, unsigned short, unsigned long, char **) override { return 0; }
};

}  // namespace

TEST(JPEGWrapper, WithoutDataEveryQueryAnswersItsDefault)
{
    for (size_t size : {size_t(0), size_t(298)}) {
        // No buffer at all, and a version-9 frame one byte shorter than its header.
        Bytes f = Frame(9, 0);
        // Frame(9, 0) is exactly the 299-byte header, so 298 is the largest size that must still
        // be refused.
        f.resize(size);
        CJPEGWrapper w(size ? f.data() : nullptr, unsigned(size));
        SCOPED_TRACE(size);
        EXPECT_FALSE(w.IsValid());
        // This query does not depend on validity: the truncated frame still answers true, and just
        // the missing buffer answers false.
        EXPECT_EQ(w.IsJpeg(), size != 0);
        EXPECT_FALSE(w.IsWritable());
        EXPECT_EQ(w.GetCamTypeId(), 6);
        EXPECT_EQ(w.GetColorPlaneId(), 6);
        EXPECT_EQ(w.GetSeq(), 0u);
        EXPECT_EQ(w.GetTimeCode(), CTimeCode());
        EXPECT_FALSE(w.IsCalibrationPresent());
        EXPECT_FALSE(w.IsTrellisMaxCalibrationStyle());
        EXPECT_FALSE(w.GetAttitude(nullptr, nullptr, nullptr));
        EXPECT_FALSE(w.GetLensCalibration());
        unsigned short x = 7;
        // Without a valid header the outputs are left untouched, so x keeps the 7 it was given.
        w.GetSliceInfo(&x, &x, &x, &x);
        EXPECT_EQ(x, 7);
        // The camera and lens numbers have no default here; asking for them without data throws,
        // unlike the queries above.
        EXPECT_EQ(Thrown([&] { w.GetCameraId(); }), "query against null data");
        EXPECT_EQ(Thrown([&] { w.GetLensNo(); }), "query against null data");
        // Setters on an invalid view are ignored silently. Offset 15, where a valid frame keeps
        // its quality, must still be zero in the truncated one.
        w.SetQuality(99);
        w.SetSeq(5);
        EXPECT_EQ(w.GetQuality(), 0);
        if (size) {
            EXPECT_EQ(f[15], 0);
        }
        EXPECT_EQ(Thrown([&] {
                      // An output of 400 bytes is ample, so the exception can only be about the
                      // invalid source and not about the size.
                      unsigned int out = 400;
                      Bytes o(400);
                      w.ConvertToCurrentHeader(o.data(), out, nullptr);
                  }),
                  "Current jpeg not valid.");
    }
    CConstJPEGWrapper r(nullptr, 0);
    EXPECT_EQ(r.GetVideoType(), CVideoWrapper::eJpegVideo);
    char *text = nullptr;
    EXPECT_EQ(r.ToBitmap(nullptr, nullptr, 24, 0, &text), 0u);
    EXPECT_STREQ(text, "TODO: Put In Your JPEG Decoder Here!!!!!");

    Bare bare;
    // The base class answers 0 for the camera type and camera id, where the JPEG wrapper above
    // answers 6 and throws.
    EXPECT_EQ(bare.GetCamTypeId(), 0);
    EXPECT_EQ(bare.GetColorPlaneId(), 6);
    EXPECT_EQ(bare.GetCameraId(), 0u);
    EXPECT_FALSE(bare.IsPTZLens());
    EXPECT_FALSE(bare.IsValid());
    EXPECT_FALSE(bare.isValid());
    EXPECT_EQ(Thrown([&] { bare.GetLensNo(); }), "query against null data");
    // An inner wrapper answers for it.
    Bytes f = Frame(9);
    CJPEGWrapper inner(f.data(), unsigned(f.size()));
    inner.SetLensNo(3);
    inner.SetSeq(77);
    // From here on the outer wrapper passes reads and writes to the inner one, as the quality set
    // through bare and read back from inner shows.
    bare.SetVideoWrapper(&inner);
    EXPECT_EQ(bare.GetLensNo(), 3);
    EXPECT_EQ(bare.GetSeq(), 77u);
    bare.SetQuality(55);
    EXPECT_EQ(inner.GetQuality(), 55);
    EXPECT_EQ(bare.GetCamTypeId(), eTrellisMaxBayer);
}

TEST(JPEGWrapper, ReadsAndWritesTheHeader)
{
    Bytes f = Frame(9);
    CJPEGWrapper w(f.data(), unsigned(f.size()));
    ASSERT_TRUE(w.IsValid());
    ASSERT_TRUE(w.IsWritable());
    // Two separate queries differ in nothing but the case of their first letter: IsValid judges
    // the header, while isValid stays false even for this valid frame.
    EXPECT_FALSE(w.isValid());
    w.SetCameraId(42);
    w.SetLensNo(2);
    w.SetColorPlaneId(eGreen1);
    w.SetSeq(9);
    w.SetTimeCode(CTimeCode(100, 5));
    w.SetSliceInfo(1, 2, 404, 304);
    w.SetPTZLens(true);
    w.SetPTZAzimuth(12.5, true);
    w.SetMirroredLens(true);
    // A second, read-only view over the same bytes proves that the setters wrote into the frame
    // itself and did not merely keep the values in w.
    CConstJPEGWrapper r(f.data(), unsigned(f.size()));
    EXPECT_EQ(r.GetCameraId(), 42u);
    EXPECT_EQ(r.GetLensNo(), 2);
    EXPECT_EQ(r.GetColorPlaneId(), eGreen1);
    EXPECT_EQ(r.GetSeq(), 9u);
    EXPECT_EQ(r.GetTimeCode(), CTimeCode(100, 5));
    unsigned short s[4];
    r.GetSliceInfo(&s[0], &s[1], &s[2], &s[3]);
    EXPECT_EQ(s[2], 404);
    double az = 0;
    bool valid = false;
    r.GetPTZAzimuth(&az, &valid);
    EXPECT_EQ(az, 12.5);
    EXPECT_TRUE(valid);
    EXPECT_TRUE(r.IsPTZLens());
    EXPECT_TRUE(r.IsMirroredLens());
    EXPECT_FALSE(r.IsRotatingLens());

    // A camera type that does not suit the version makes the view invalid.
    w.SetCamTypeId(eSprigCam);
    EXPECT_FALSE(w.IsValid());
    // The type can still be read from an invalid view as long as its bytes are there; the default
    // of 6 is for frames without a complete header.
    EXPECT_EQ(w.GetCamTypeId(), eSprigCam);

    // Re-pointing the read side re-points the writable side too.
    Bytes g = Frame(9);
    // The cast picks the overload for constant data. The write that follows must land in g at
    // offset 15 and leave f alone, or the two pointers would have drifted apart.
    w.SetData(static_cast<unsigned char const *>(g.data()), unsigned(g.size()));
    w.SetQuality(33);
    EXPECT_EQ(g[15], 33);
    EXPECT_EQ(f[15], 0);
    // A bare nullptr would fit both overloads of SetData, so the cast is needed to choose one.
    w.SetData(static_cast<unsigned char *>(nullptr), 0);
    EXPECT_FALSE(w.IsValid());
    EXPECT_FALSE(w.IsWritable());
    EXPECT_EQ(w.GetCamTypeId(), 6);
}

TEST(JPEGWrapper, OldHeadersAreReadOnlyAndConvert)
{
    const size_t D = 20;
    Bytes f = Frame(5, D);
    // A version-5 header has 259 bytes, 40 fewer than the current one, with the JPEG data directly
    // behind it.
    ASSERT_EQ(f.size(), 259 + D);
    // Written into the short header by the C functions (the test knows the buffer is big enough).
    Bytes big = f;
    // The setters work on an enlarged copy, so none of them can write past the end of a buffer.
    // Afterwards just the first 259 bytes go back, which keeps the JPEG data in f as it was.
    big.resize(400);
    SetJpegCameraId(big.data(), 0x1234);
    SetJpegLensNo(big.data(), eTrellisMaxBayer, 4);
    SetJpegColorPlaneId(big.data(), eTrellisMaxBayer, eBlue);
    SetJpegSliceInfo(big.data(), 0, 0, 608, 608);
    SetJpegPTZFocus(big.data(), 17, 1);
    OldstyleLensCalibrationDoubleType_t old = {10, 20, 30, 180, 1.5, 2.5};
    SetJpegOldstyleLensCalibrationFromDouble(big.data(), 1, &old);
    std::memcpy(f.data(), big.data(), 259);

    CJPEGWrapper w(f.data(), unsigned(f.size()));
    ASSERT_TRUE(w.IsValid());
    EXPECT_FALSE(w.IsWritable());
    // On an old header this setter does nothing, while SetSeq below does take effect.
    w.SetQuality(90);
    EXPECT_EQ(w.GetQuality(), 0) << "not writable";
    w.SetSeq(31);
    EXPECT_EQ(w.GetSeq(), 31u) << "the sequence number has its own test";

    // An old-style calibration on a Bayer plane: a lens of twice the slice.
    boost::shared_ptr<Lens> lens = w.GetLensCalibration();
    ASSERT_TRUE(lens);
    ASSERT_TRUE(dynamic_cast<CurvoLens *>(lens.get()));
    // The slice is 608 by 608, and a Bayer colour plane samples every second pixel in each
    // direction, so the lens image is 2 * 608 = 1216 wide and high.
    EXPECT_EQ(lens->getLensImageWidth(), 1216);
    EXPECT_EQ(lens->getLensImageHeight(), 1216);
    EXPECT_EQ(lens->getLensNumber(), 4u);

    // One byte too few: the current header's 299 plus 20 data bytes need 319, and 318 are offered.
    Bytes out(299 + D - 1);
    unsigned int size = unsigned(out.size());
    EXPECT_EQ(Thrown([&] { w.ConvertToCurrentHeader(out.data(), size, nullptr); }),
              "Memory passed in too small for the conversion. needed size: 319 given size: 318");
    // A refused conversion leaves the caller's size as it was.
    EXPECT_EQ(size, 299 + D - 1);
    out.resize(299 + D);
    // The size goes in as the capacity of the output and comes back as the number of bytes the
    // converted frame occupies.
    size = unsigned(out.size());
    w.ConvertToCurrentHeader(out.data(), size, nullptr);
    EXPECT_EQ(size, 299 + D);
    EXPECT_EQ(0, std::memcmp(out.data() + 299, f.data() + 259, D)) << "the JPEG data moved behind the new header";
    CJPEGWrapper n(out.data(), size);
    EXPECT_TRUE(n.IsValid());
    EXPECT_TRUE(n.IsWritable());
    EXPECT_EQ(GetJpegEncodingVersion(out.data()), 9);
    EXPECT_EQ(GetJpegDataOffset(out.data()), 299);
    EXPECT_EQ(n.GetCameraId(), 0x1234u);
    EXPECT_EQ(n.GetLensNo(), 4);
    EXPECT_EQ(n.GetColorPlaneId(), eBlue);
    EXPECT_EQ(n.GetSeq(), 31u);
    unsigned int focus = 0;
    bool valid = false;
    n.GetPTZFocus(&focus, &valid);
    EXPECT_EQ(focus, 17u);
    EXPECT_TRUE(valid);
    // The lens is rebuilt from the converted record below and must keep its width of 1216, so the
    // conversion may change the storage style but not the geometry.
    EXPECT_TRUE(n.IsCurvoCalibrationStyle()) << "the old-style lens is stored as a first-model record";
    boost::shared_ptr<Lens> again = n.GetLensCalibration();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->getLensImageWidth(), 1216);

    // A header that declares more bytes than the frame holds is refused, not wrapped around.
    Bytes lying = Frame(9, 0);
    // The declared offset of 400 lies beyond the 299 bytes supplied. A data length computed as 299
    // - 400 in unsigned arithmetic would become huge, so the view has to be invalid.
    SetJpegDataOffset(lying.data(), 400);
    CJPEGWrapper l(lying.data(), unsigned(lying.size()));
    EXPECT_FALSE(l.IsValid());
    // The capacity is generous on purpose, so that the message concerns validity and not space.
    unsigned int cap = 1000;
    Bytes o2(1000);
    EXPECT_EQ(Thrown([&] { l.ConvertToCurrentHeader(o2.data(), cap, nullptr); }), "Current jpeg not valid.");
}

TEST(JPEGWrapper, CalibrationRoundTripsThroughEachLensModel)
{
    Bytes f = Frame(9);
    CJPEGWrapper w(f.data(), unsigned(f.size()));
    w.SetLensNo(1);

    TrellisMaxLens t;
    t.setLensImageWidth(1200);
    t.setFisheyeCorrection(0.75f);
    t.setLensHeading(1.5f);
    t.setOpticalAxisYOffset(-4);
    t.setLensRightImageLimit(1190);
    t.setLensBottomImageLimit(1180);
    // The cast to the base class selects the overload that accepts any lens model. The header's
    // style flag must then follow from the object's actual type.
    w.SetLensCalibration(1, static_cast<Lens const *>(&t));
    EXPECT_TRUE(w.IsTrellisMaxCalibrationStyle());
    unsigned char present = 0;
    // The overload with a flag returns a TrellisMaxLens by value, whereas the one without
    // arguments returns whichever model the header holds.
    TrellisMaxLens back = w.GetLensCalibration(&present);
    EXPECT_EQ(present, 1);
    // No number was set on t; the expected 1 is the one given to the header and to
    // SetLensCalibration.
    EXPECT_EQ(back.getLensNumber(), 1u);
    EXPECT_EQ(back.getLensImageWidth(), 1200);
    // Fisheye correction and heading are read back under the names sigma and lambda. Both values
    // are exact in binary, so they can be compared without a tolerance.
    EXPECT_EQ(back.getSigma(), 0.75f);
    EXPECT_EQ(back.getLambda(), 1.5f);
    EXPECT_EQ(back.getOpticalAxisYOffset(), -4);
    EXPECT_EQ(back.getRightImageLimit(), 1190);
    EXPECT_EQ(back.getBottomImageLimit(), 1180);
    boost::shared_ptr<Lens> asLens = w.GetLensCalibration();
    ASSERT_TRUE(dynamic_cast<TrellisMaxLens *>(asLens.get()));

    CurvoLens c = lenstest::firstModelLens();
    w.SetLensCalibration(1, static_cast<Lens const *>(&c));
    EXPECT_TRUE(w.IsCurvoCalibrationStyle());
    boost::shared_ptr<Lens> cb = w.GetLensCalibration();
    ASSERT_TRUE(dynamic_cast<CurvoLens *>(cb.get()));
    CurvoLensCalibrationUint32Type_v1 r1, r2;
    // Both records are cleared first, because memcmp also compares any padding or bytes that
    // PackInto leaves unwritten.
    std::memset(&r1, 0, sizeof r1);
    std::memset(&r2, 0, sizeof r2);
    c.PackInto(&r1);
    dynamic_cast<CurvoLens *>(cb.get())->PackInto(&r2);
    // Comparing the packed records covers the whole stored calibration at once, without going
    // through each getter.
    EXPECT_EQ(0, std::memcmp(&r1, &r2, sizeof r1));

    CurvoLensII c2(lenstest::insetCorners(lenstest::lensInfo(0, 808, 608)));
    // Replaces the first-model calibration in the same header, so the style has to change along
    // with the record.
    w.SetLensCalibration(1, static_cast<Lens const *>(&c2));
    EXPECT_TRUE(w.IsCurvoIICalibrationStyle());
    boost::shared_ptr<Lens> c2b = w.GetLensCalibration();
    ASSERT_TRUE(dynamic_cast<CurvoLensII *>(c2b.get()));
    CurvoLensIICalibrationUint32Type_v1 s1, s2;
    std::memset(&s1, 0, sizeof s1);
    std::memset(&s2, 0, sizeof s2);
    c2.PackInto(&s1);
    dynamic_cast<CurvoLensII *>(c2b.get())->PackInto(&s2);
    EXPECT_EQ(0, std::memcmp(&s1, &s2, sizeof s1));

    // Present 0 clears; a style above 3 is refused.
    w.SetLensCalibration(0, static_cast<Lens const *>(&c));
    EXPECT_FALSE(w.IsCalibrationPresent());
    EXPECT_FALSE(w.GetLensCalibration());
    // The present flag at offset 129 and the style at offset 130 are written raw, which puts a
    // style into the header that none of the lens models above would store.
    f[129] = 1;
    f[130] = 4;
    EXPECT_EQ(Thrown([&] { w.GetLensCalibration(); }), "unknown lens calibration style found");
}
