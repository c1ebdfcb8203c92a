/*
 * Gives typed access to the header stored in a JPEG frame's comment, over a buffer that the caller
 * owns. CConstJPEGWrapper reads; its field getters go through Header, which refuses a buffer too
 * short for its header. CJPEGWrapper adds setters that write into the same bytes after a test and
 * do nothing when it fails. SetData must run again when the buffer changes, since validity, camera
 * type and writability are stored there. ConvertToCurrentHeader builds a new frame in other memory
 * and carries the fields across by getter and setter.
 */
#include "imaging/JPEGWrapper.h"

#include "core/SystemError.h"
#include "lens/CurvoLens.h"
#include "lens/CurvoLensII.h"
#include "lens/TrellisMaxLens.h"

#include <cstdio>
#include <cstring>

namespace local {

namespace {

// Stands for no plane when there is no readable header. It is not below 4, so it does not pass for
// a Bayer plane.
const tagColorPlaneIdType kNoPlane = tagColorPlaneIdType(6);

SystemError nullData(char const *file, int line) { return SystemError(file, line, "query against null data"); }

bool validByte(int v) { return v != 0; }

}  // namespace

// ---------------------------------------------------------------- read-only view

CConstJPEGWrapper::CConstJPEGWrapper(unsigned char const *buffer, unsigned int size)
    : CVideoWrapper(eJpegVideo), m_size(0), m_camType(eUnknownCamType), m_valid(false), m_buffer(nullptr)
{
    CConstJPEGWrapper::SetData(buffer, size);
}

// Copies share the caller's bytes, so a change through one view shows in the other, while the
// stored size, camera type and validity are separate.
CConstJPEGWrapper::CConstJPEGWrapper(CConstJPEGWrapper const &other)
    : CVideoWrapper(other), m_size(other.m_size), m_camType(other.m_camType), m_valid(other.m_valid),
      m_buffer(other.m_buffer)
{
}

CConstJPEGWrapper &CConstJPEGWrapper::operator=(CConstJPEGWrapper const &other)
{
    CVideoWrapper::operator=(other);
    m_size = other.m_size;
    m_camType = other.m_camType;
    m_valid = other.m_valid;
    m_buffer = other.m_buffer;
    return *this;
}

CConstJPEGWrapper::~CConstJPEGWrapper() {}

// Header reads m_buffer and m_size, so they are set first. The old validity and camera type are
// cleared so that a refused buffer does not keep those of the one before; the camera type is
// looked up for a valid header alone.
void CConstJPEGWrapper::SetData(unsigned char const *buffer, unsigned int size)
{
    m_buffer = buffer;
    m_size = size;
    m_valid = false;
    m_camType = eUnknownCamType;
    if (unsigned char const *h = Header()) {
        m_valid = IsValidTrellisJpeg(h, size) != 0;
        if (m_valid)
            m_camType = GetJpegCamTypeId(h);
    }
}

// The field getters call this instead of relying on m_valid, so fields of a header that failed the
// full validity test can still be read. The bytes are tested anew on each call, which matters
// because setters may have changed them.
unsigned char const *CConstJPEGWrapper::Header() const
{
    // Sixteen bytes must be there before the version and the data offset are read. Then the buffer
    // has to hold the header of that version and reach the stated data offset: 200 bytes with an
    // offset of 295 are refused. Callers can therefore subtract the offset from m_size without
    // wrapping.
    if (!m_buffer || m_size < 16)
        return nullptr;
    // The getters read fixed offsets up to the end of their version's header.
    std::uint32_t need = GetSizeofJpegHeader(GetJpegEncodingVersion(m_buffer));
    std::uint32_t declared = std::uint32_t(GetJpegDataOffset(m_buffer));
    if (m_size < need || m_size < declared)
        return nullptr;
    return m_buffer;
}

tagCamTypeId CConstJPEGWrapper::GetCamTypeId() { return m_camType; }

// Throws without a header, as GetLensNo does, while the simple getters below return a neutral
// value or leave their outputs alone.
unsigned int CConstJPEGWrapper::GetCameraId() const
{
    unsigned char const *h = Header();
    if (!h)
        throw nullData(__FILE__, __LINE__);
    return GetJpegCameraId(h);
}

// The number is read with the camera type found by SetData, so a new type must go through
// SetCamTypeId to keep the two in step.
int CConstJPEGWrapper::GetLensNo() const
{
    unsigned char const *h = Header();
    if (!h)
        throw nullData(__FILE__, __LINE__);
    return int(GetJpegLensNo(h, m_camType));
}

tagColorPlaneIdType CConstJPEGWrapper::GetColorPlaneId()
{
    unsigned char const *h = Header();
    return h ? tagColorPlaneIdType(GetJpegColorPlaneId(h, m_camType)) : kNoPlane;
}

unsigned int CConstJPEGWrapper::GetSeq() const
{
    unsigned char const *h = Header();
    return h ? GetJpegSeqNumber(h) : 0;
}

CTimeCode CConstJPEGWrapper::GetTimeCode()
{
    unsigned char const *h = Header();
    if (!h)
        return CTimeCode();
    std::uint32_t tc[2];
    GetJpegTimeCode(h, tc);
    return CTimeCode(tc[0], tc[1]);
}

// Without a header the outputs stay untouched, so callers set them to zero first.
void CConstJPEGWrapper::GetSliceInfo(unsigned short *x, unsigned short *y, unsigned short *width,
                                     unsigned short *height) const
{
    if (unsigned char const *h = Header())
        GetJpegSliceInfo(h, x, y, width, height);
}

unsigned long CConstJPEGWrapper::GetFrameRate() const
{
    unsigned char const *h = Header();
    return h ? GetJpegFrameRate(h) : 0;
}

unsigned char CConstJPEGWrapper::GetQuality() const
{
    unsigned char const *h = Header();
    return h ? GetJpegQuality(h) : 0;
}

unsigned int CConstJPEGWrapper::GetShutterSpeed() const
{
    unsigned char const *h = Header();
    return h ? GetJpegShutterSpeed(h) : 0;
}

unsigned int CConstJPEGWrapper::GetFilter() const
{
    unsigned char const *h = Header();
    return h ? GetJpegFilter(h) : 0;
}

void CConstJPEGWrapper::GetGain(unsigned int *first, unsigned int *second, unsigned int *third) const
{
    if (unsigned char const *h = Header())
        GetJpegGain(h, first, second, third);
}

bool CConstJPEGWrapper::IsPTZLens() const
{
    unsigned char const *h = Header();
    return h && IsJpegPTZLens(h) != 0;
}

// The five PTZ getters share one pattern: value and valid stay untouched without a header, valid
// may be null, and v starts at 0 so that it reads as not valid unless the call sets it.
void CConstJPEGWrapper::GetPTZAzimuth(double *value, bool *valid) const
{
    if (unsigned char const *h = Header()) {
        int v = 0;
        GetJpegPTZAzimuth(h, value, &v);
        if (valid)
            *valid = validByte(v);
    }
}

void CConstJPEGWrapper::GetPTZElevation(double *value, bool *valid) const
{
    if (unsigned char const *h = Header()) {
        int v = 0;
        GetJpegPTZElevation(h, value, &v);
        if (valid)
            *valid = validByte(v);
    }
}

void CConstJPEGWrapper::GetPTZAFoV(float *value, bool *valid) const
{
    if (unsigned char const *h = Header()) {
        int v = 0;
        GetJpegPTZAFoV(h, value, &v);
        if (valid)
            *valid = validByte(v);
    }
}

void CConstJPEGWrapper::GetPTZIris(unsigned int *value, bool *valid) const
{
    if (unsigned char const *h = Header()) {
        int v = 0;
        GetJpegPTZIris(h, value, &v);
        if (valid)
            *valid = validByte(v);
    }
}

void CConstJPEGWrapper::GetPTZFocus(unsigned int *value, bool *valid) const
{
    if (unsigned char const *h = Header()) {
        int v = 0;
        GetJpegPTZFocus(h, value, &v);
        if (valid)
            *valid = validByte(v);
    }
}

void CConstJPEGWrapper::GetLensCalibration(unsigned char *present, LensCalibrationDoubleType_t *record) const
{
    if (unsigned char const *h = Header())
        GetJpegLensCalibrationAsDouble(h, present, record);
}

void CConstJPEGWrapper::GetLensCalibration(unsigned char *present, LensCalibrationDoubleType_t *record)
{
    // The cast picks the const overload; without it this method would call itself without end.
    static_cast<CConstJPEGWrapper const *>(this)->GetLensCalibration(present, record);
}

unsigned long CConstJPEGWrapper::ToBitmap(BITMAPINFO *, void *, unsigned short, unsigned long, char **errorText)
{
    if (errorText)
        *errorText = const_cast<char *>("TODO: Put In Your JPEG Decoder Here!!!!!");
    return 0;
}

bool CConstJPEGWrapper::IsValid() const { return m_valid; }
bool CConstJPEGWrapper::IsJpeg() const { return m_buffer && IsValidJpeg(m_buffer, m_size); }

bool CConstJPEGWrapper::IsMirroredLens() const
{
    unsigned char const *h = Header();
    return h && IsJpegMirroredLens(h) != 0;
}

bool CConstJPEGWrapper::IsRotatingLens() const
{
    unsigned char const *h = Header();
    return h && IsJpegRotatingLens(h) != 0;
}

// Returns false and leaves the three outputs alone when the header is unreadable or has no
// attitude set, so zero angles are not confused with missing ones.
bool CConstJPEGWrapper::GetAttitude(double *heading, double *pitch, double *bank) const
{
    unsigned char const *h = Header();
    if (!h || !IsJpegAttitudeSet(h))
        return false;
    GetJpegAttitudeCommentSection(h, heading, pitch, bank);
    return true;
}

bool CConstJPEGWrapper::GetGPS(double *latitude, double *longitude, double *elevation, double *speed,
                               double *course, double *magneticVariation) const
{
    unsigned char const *h = Header();
    if (!h || !IsJpegLocationSet(h))
        return false;
    return GetJpegGPSInfo(h, latitude, longitude, elevation, speed, course, magneticVariation);
}

bool CConstJPEGWrapper::IsCalibrationPresent() const
{
    unsigned char const *h = Header();
    return h && IsJpegCalibrationKnown(h) != 0;
}

// m_buffer can be used directly here and in the three tests below, as IsCalibrationPresent has
// just been through Header. The style numbers 0 to 3 are the ones GetLensCalibration switches on.
bool CConstJPEGWrapper::IsOldstyleCalibrationStyle() const
{
    return IsCalibrationPresent() && GetJpegCalibrationStyle(m_buffer) == 0;
}
bool CConstJPEGWrapper::IsTrellisMaxCalibrationStyle() const
{
    return IsCalibrationPresent() && GetJpegCalibrationStyle(m_buffer) == 1;
}
bool CConstJPEGWrapper::IsCurvoCalibrationStyle() const
{
    return IsCalibrationPresent() && GetJpegCalibrationStyle(m_buffer) == 2;
}
bool CConstJPEGWrapper::IsCurvoIICalibrationStyle() const
{
    return IsCalibrationPresent() && GetJpegCalibrationStyle(m_buffer) == 3;
}

// The returned lens carries its number even when no calibration is known, so callers must look at
// present before using the rest. Without a header, present is set to 0 and then GetLensNo throws.
TrellisMaxLens CConstJPEGWrapper::GetLensCalibration(unsigned char *present)
{
    TrellisMaxLens lens;
    unsigned char known = 0;
    LensCalibrationDoubleType_t record = {};
    if (unsigned char const *h = Header())
        GetJpegLensCalibrationAsDouble(h, &known, &record);
    if (present)
        *present = known;
    lens.setLensNumber(unsigned(GetLensNo()));
    if (known) {
        lens.setLensImageWidth(float(record.LensImageWidth));
        lens.setLensImageHeight(float(record.LensImageHeight));
        lens.setFisheyeCorrection(float(record.FisheyeCorrection));
        lens.setLensHeading(float(record.LensHeading));
        lens.setLensPitch(float(record.LensPitch));
        lens.setLensBank(float(record.LensBank));
        lens.setOpticalAxisXOffset(float(record.LensOpticalAxisXoffset));
        lens.setOpticalAxisYOffset(float(record.LensOpticalAxisYoffset));
        lens.setLensRightImageLimit(float(record.LensRightImageLimit));
        lens.setLensTopImageLimit(float(record.LensTopImageLimit));
        lens.setLensLeftImageLimit(float(record.LensLeftImageLimit));
        lens.setLensBottomImageLimit(float(record.LensBottomImageLimit));
    }
    return lens;
}

// Builds the lens class that matches the stored style. Null means no readable header, no
// calibration, or a record reported as absent, while a style above 3 throws.
boost::shared_ptr<Lens> CConstJPEGWrapper::GetLensCalibration()
{
    unsigned char const *h = Header();
    if (!h || !IsJpegCalibrationKnown(h))
        return boost::shared_ptr<Lens>();
    unsigned char style = GetJpegCalibrationStyle(h);
    unsigned char present = 0;
    switch (style) {
    case 0: {
        OldstyleLensCalibrationDoubleType_t record = {};
        GetJpegOldstyleLensCalibrationAsDouble(h, &present, &record);
        if (!present)
            return boost::shared_ptr<Lens>();
        unsigned short x = 0, y = 0, width = 0, height = 0;
        GetSliceInfo(&x, &y, &width, &height);
        // A Bayer plane is half the sensor in each direction.
        if (GetColorPlaneId() < 4) {
            // A 640 x 480 Bayer plane becomes 1280 x 960. The doubled width also decides the last
            // constructor argument: 1280 reaches 1216, a full image 640 wide does not.
            width = static_cast<unsigned short>(width * 2);
            height = static_cast<unsigned short>(height * 2);
        }
        return boost::shared_ptr<Lens>(
            new CurvoLens(unsigned(GetLensNo()), record, float(width), float(height), width >= 1216));
    }
    case 1: {
        TrellisMaxLens lens = GetLensCalibration(&present);
        if (!present)
            return boost::shared_ptr<Lens>();
        return boost::shared_ptr<Lens>(new TrellisMaxLens(lens));
    }
    case 2: {
        CurvoLensCalibrationUint32Type_v1 record;
        // Zeroed so that fields the reader leaves alone are 0 and not stack content.
        std::memset(&record, 0, sizeof record);
        GetJpegCurvoCalibration(h, &present, &record);
        if (!present)
            return boost::shared_ptr<Lens>();
        return boost::shared_ptr<Lens>(new CurvoLens(unsigned(GetLensNo()), record, IsPTZLens()));
    }
    case 3: {
        CurvoLensIICalibrationUint32Type_v1 record;
        std::memset(&record, 0, sizeof record);
        GetJpegCurvoIICalibration(h, &present, &record);
        if (!present)
            return boost::shared_ptr<Lens>();
        return boost::shared_ptr<Lens>(new CurvoLensII(unsigned(GetLensNo()), record, IsPTZLens()));
    }
    default:
        throw SystemError(__FILE__, __LINE__, "unknown lens calibration style found");
    }
}

// ---------------------------------------------------------------- writable view

CJPEGWrapper::CJPEGWrapper(unsigned char *buffer, unsigned int size)
    : CVideoWrapper(eJpegVideo), CConstJPEGWrapper(buffer, size), m_writableBuffer(buffer), m_writable(false)
{
    m_writable = buffer && IsJpegValidForWritting(buffer, size);
}

CJPEGWrapper::CJPEGWrapper(CJPEGWrapper const &other)
    : CVideoWrapper(other), CConstJPEGWrapper(other), m_writableBuffer(other.m_writableBuffer),
      m_writable(other.m_writable)
{
}

CJPEGWrapper &CJPEGWrapper::operator=(CJPEGWrapper const &other)
{
    CConstJPEGWrapper::operator=(other);
    m_writableBuffer = other.m_writableBuffer;
    m_writable = other.m_writable;
    return *this;
}

CJPEGWrapper::~CJPEGWrapper() {}

// The base part goes first, as the setters also use its size and camera type; then writability is
// found anew for the new buffer.
void CJPEGWrapper::SetData(unsigned char *buffer, unsigned int size)
{
    CConstJPEGWrapper::SetData(static_cast<unsigned char const *>(buffer), size);
    m_writableBuffer = buffer;
    m_writable = buffer && IsJpegValidForWritting(buffer, size);
}

// A const buffer passed here still becomes a writable view. The setters change it when the write
// test passes, so the memory must not be truly constant.
void CJPEGWrapper::SetData(unsigned char const *buffer, unsigned int size)
{
    SetData(const_cast<unsigned char *>(buffer), size);
}

unsigned char *CJPEGWrapper::Writable() const
{
    // A forced view still never writes past its buffer: the setters reach offset 298.
    if (!m_writable || !m_writableBuffer || m_size < GetJpegHeaderSizeMin())
        return nullptr;
    return m_writableBuffer;
}

// Keeps the stored state in step with the bytes. SetLensNo and SetColorPlaneId pass m_camType
// along, so the type has to be set before them, and validity is worked out again because the
// header has changed.
void CJPEGWrapper::SetCamTypeId(tagCamTypeId id)
{
    unsigned char *w = Writable();
    if (!w)
        return;
    SetJpegCamTypeId(w, id);
    m_camType = id;
    m_valid = IsValidTrellisJpeg(w, m_size) != 0;
}

// The call is written with w, the pointer declared in the if, so it runs only for a writable
// buffer. The macro brings its own semicolon, which is why its uses have none.
#define QELTA_WRITE(call)              \
    if (unsigned char *w = Writable()) \
        call;

void CJPEGWrapper::SetCameraId(unsigned int id) { QELTA_WRITE(SetJpegCameraId(w, id)) }
void CJPEGWrapper::SetLensNo(int lens) { QELTA_WRITE(SetJpegLensNo(w, m_camType, std::uint8_t(lens))) }
void CJPEGWrapper::SetColorPlaneId(tagColorPlaneIdType plane)
{
    QELTA_WRITE(SetJpegColorPlaneId(w, m_camType, std::uint8_t(plane)))
}
void CJPEGWrapper::SetSliceInfo(unsigned short x, unsigned short y, unsigned short width, unsigned short height)
{
    QELTA_WRITE(SetJpegSliceInfo(w, x, y, width, height))
}
void CJPEGWrapper::SetFrameRate(unsigned long frameRate) { QELTA_WRITE(SetJpegFrameRate(w, std::uint32_t(frameRate))) }
void CJPEGWrapper::SetQuality(unsigned char quality) { QELTA_WRITE(SetJpegQuality(w, quality)) }
void CJPEGWrapper::SetShutterSpeed(unsigned int speed) { QELTA_WRITE(SetJpegShutterSpeed(w, speed)) }
void CJPEGWrapper::SetFilter(unsigned int filter) { QELTA_WRITE(SetJpegFilter(w, filter)) }
void CJPEGWrapper::SetGain(unsigned int first, unsigned int second, unsigned int third)
{
    QELTA_WRITE(SetJpegGain(w, first, second, third))
}
void CJPEGWrapper::SetPTZLens(bool on) { QELTA_WRITE(SetJpegPTZLens(w, on)) }
void CJPEGWrapper::SetPTZAzimuth(double value, bool valid) { QELTA_WRITE(SetJpegPTZAzimuth(w, value, valid)) }
void CJPEGWrapper::SetPTZElevation(double value, bool valid) { QELTA_WRITE(SetJpegPTZElevation(w, value, valid)) }
void CJPEGWrapper::SetPTZAFoV(float value, bool valid) { QELTA_WRITE(SetJpegPTZAFoV(w, value, valid)) }
void CJPEGWrapper::SetPTZIris(unsigned int value, bool valid) { QELTA_WRITE(SetJpegPTZIris(w, value, valid)) }
void CJPEGWrapper::SetPTZFocus(unsigned int value, bool valid) { QELTA_WRITE(SetJpegPTZFocus(w, value, valid)) }
void CJPEGWrapper::SetEncodingVersion(int version) { QELTA_WRITE(SetJpegEncodingVersion(w, std::uint8_t(version))) }
void CJPEGWrapper::SetMirroredLens(bool on) { QELTA_WRITE(SetJpegMirroredLens(w, on)) }
void CJPEGWrapper::SetRotatingLens(bool on) { QELTA_WRITE(SetJpegRotatingLens(w, on)) }
void CJPEGWrapper::SetLensCalibration(unsigned char present, LensCalibrationDoubleType_t *record)
{
    QELTA_WRITE(SetJpegLensCalibrationFromDouble(w, present, record))
}
void CJPEGWrapper::SetLensCalibration(unsigned char present, LensCalibrationUint32Type_t *record)
{
    QELTA_WRITE(SetJpegLensCalibrationFromUint32(w, present, record))
}

#undef QELTA_WRITE

// The sequence number and the time code have their own test, whatever the writable flag.
void CJPEGWrapper::SetSeq(unsigned int sequence)
{
    if (m_writableBuffer && IsSeqNumWritable(m_writableBuffer, m_size))
        SetJpegSeqNumber(m_writableBuffer, sequence);
}

void CJPEGWrapper::SetTimeCode(CTimeCode const &time)
{
    if (m_writableBuffer && IsTimeWritable(m_writableBuffer, m_size)) {
        std::uint32_t tc[2] = {std::uint32_t(time.sec()), std::uint32_t(time.usec())};
        SetJpegTimeCode(m_writableBuffer, tc);
    }
}

void CJPEGWrapper::SetLensCalibration(unsigned char present, TrellisMaxLens const *lens)
{
    // Filled by position, so this list must follow the member order of the record. The lens must
    // not be null: it is read before the buffer is tested.
    LensCalibrationDoubleType_t record = {
        lens->getLensImageWidth(),    lens->getLensImageHeight(),     lens->getSigma(),
        lens->getLambda(),            lens->getRho(),                 lens->getBeta(),
        lens->getOpticalAxisXOffset(), lens->getOpticalAxisYOffset(), lens->getRightImageLimit(),
        lens->getTopImageLimit(),     lens->getLeftImageLimit(),      lens->getBottomImageLimit(),
    };
    if (unsigned char *w = Writable())
        SetJpegLensCalibrationFromDouble(w, present, &record);
}

// Packs the lens into a zeroed record, so that anything PackInto leaves out is written as 0 and
// not as stack content.
void CJPEGWrapper::SetLensCalibration(unsigned char present, CurvoLens const *lens)
{
    if (unsigned char *w = Writable()) {
        CurvoLensCalibrationUint32Type_v1 record;
        std::memset(&record, 0, sizeof record);
        lens->PackInto(&record);
        SetJpegCurvoCalibration(w, present, &record);
    }
}

void CJPEGWrapper::SetLensCalibration(unsigned char present, CurvoLensII const *lens)
{
    if (unsigned char *w = Writable()) {
        CurvoLensIICalibrationUint32Type_v1 record;
        std::memset(&record, 0, sizeof record);
        lens->PackInto(&record);
        SetJpegCurvoIICalibration(w, present, &record);
    }
}

// Finds the concrete lens class at run time and hands it to the overload for it. No lens, or
// present equal to 0, clears the calibration by writing it as absent. A class outside the three
// throws, even when the buffer cannot be written.
void CJPEGWrapper::SetLensCalibration(unsigned char present, Lens const *lens)
{
    if (!present || !lens) {
        if (unsigned char *w = Writable())
            SetJpegLensCalibrationFromUint32(w, 0, nullptr);
        return;
    }
    if (TrellisMaxLens const *t = dynamic_cast<TrellisMaxLens const *>(lens))
        SetLensCalibration(present, t);
    else if (CurvoLens const *c = dynamic_cast<CurvoLens const *>(lens))
        SetLensCalibration(present, c);
    else if (CurvoLensII const *c2 = dynamic_cast<CurvoLensII const *>(lens))
        SetLensCalibration(present, c2);
    else
        throw SystemError(__FILE__, __LINE__, "unexpected lens calibration type");
}

// outSize is the room in out on entry and the size used on return. It changes at the very end, so
// after an exception it still has the caller's value, although out may hold a partly built frame.
void CJPEGWrapper::ConvertToCurrentHeader(unsigned char *out, unsigned int &outSize, Lens *lens)
{
    unsigned char const *h = Header();
    // A header that claims more bytes than the frame has is as invalid as a damaged one.
    if (!IsValid() || !h)
        throw SystemError(__FILE__, __LINE__, "Current jpeg not valid.");
    // The frame is split at the data offset H: a 1000-byte frame with H of 100 and a comment of 80
    // gives 900 data bytes in D and 20 leading bytes in P. N is P plus the minimum comment size,
    // so the result needs N + 900 bytes. D cannot wrap, as Header has checked H against m_size.
    std::uint32_t H = std::uint32_t(GetJpegDataOffset(h));
    std::uint32_t D = m_size - H;
    std::uint32_t P = H - std::uint32_t(GetJpegCommentSize(h));
    std::uint32_t N = GetJpegCommentSizeMin() + P;
    std::uint64_t needed = std::uint64_t(N) + D;
    if (needed > outSize) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "Memory passed in too small for the conversion. needed size: %d given size: %d", int(needed),
                      int(outSize));
        throw SystemError(__FILE__, __LINE__, text);
    }

    // out must not overlap the source frame: it is cleared here, and the old header is still read
    // further down.
    std::memset(out, 0, N);
    std::memcpy(out, h, P);
    // Written before the data is copied, because the next line reads the offset back from out to
    // place it.
    SetJpegDataOffset(out, std::uint16_t(293 + 2));
    std::memmove(out + GetJpegDataOffset(out), h + H, D);
    std::uint32_t total = N + D;
    // Most setters below would do nothing, without a report, on a header that fails this test, so
    // the failure is turned into an exception.
    if (!IsJpegValidForWritting(out, total)) {
        std::fprintf(stderr, "Weird internal error, jpeg doesn't pass writable test, but should\n");
        throw SystemError(__FILE__, __LINE__, "jpeg doesn't pass writable test, but should");
    }

    CJPEGWrapper W(out, total);
    if (W.IsWritable())
        SetJpegEncodingVersion(out, 9);

    // Comes before the lens number and plane id, whose setters use W's camera type.
    W.SetCamTypeId(GetCamTypeId());
    W.SetCameraId(GetCameraId());
    W.SetLensNo(GetLensNo());
    W.SetColorPlaneId(GetColorPlaneId());
    if (IsSeqNumWritable(out, total))
        W.SetSeq(GetSeq());
    W.SetTimeCode(GetTimeCode());
    unsigned short x = 0, y = 0, width = 0, height = 0;
    GetSliceInfo(&x, &y, &width, &height);
    W.SetSliceInfo(x, y, width, height);
    W.SetFrameRate(GetFrameRate());
    W.SetQuality(GetQuality());
    W.SetShutterSpeed(GetShutterSpeed());
    W.SetFilter(GetFilter());
    unsigned int g1 = 0, g2 = 0, g3 = 0;
    GetGain(&g1, &g2, &g3);
    W.SetGain(g1, g2, g3);
    W.SetPTZLens(IsPTZLens());
    W.SetMirroredLens(IsJpegMirroredLens(h) != 0);
    W.SetRotatingLens(IsJpegRotatingLens(h) != 0);
    // These variables are reused from one field to the next. That works because the header was
    // found readable above, so each getter sets valid again.
    double angle = 0;
    float fov = 0;
    unsigned int count = 0;
    bool valid = false;
    GetPTZAzimuth(&angle, &valid);
    W.SetPTZAzimuth(angle, valid);
    GetPTZElevation(&angle, &valid);
    W.SetPTZElevation(angle, valid);
    GetPTZAFoV(&fov, &valid);
    W.SetPTZAFoV(fov, valid);
    GetPTZIris(&count, &valid);
    W.SetPTZIris(count, valid);
    GetPTZFocus(&count, &valid);
    W.SetPTZFocus(count, valid);

    // A lens given by the caller replaces the stored one. Otherwise the old calibration is read
    // into a lens object and written back from it, which turns a style 0 record into the CurvoLens
    // form. With neither, no calibration is written.
    if (lens) {
        W.SetLensCalibration(1, static_cast<Lens const *>(lens));
    } else if (IsJpegCalibrationKnown(h)) {
        boost::shared_ptr<Lens> old = GetLensCalibration();
        if (old)
            W.SetLensCalibration(1, static_cast<Lens const *>(old.get()));
    }
    outSize = total;
}

}  // namespace local
