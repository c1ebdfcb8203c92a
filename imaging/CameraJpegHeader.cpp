/*
 * Reads and writes camera metadata held in the leading APP0 segment of a JPEG, at fixed byte
 * offsets and in big-endian order. It works directly on the caller's buffer and keeps no state
 * between calls. Byte 14 holds the layout version, and getters use it to choose between the old
 * layout (1, 'H' and 'N') and the current one, giving zeros or fixed values for many fields a
 * layout lacks. Many setters write current-layout offsets without looking at version or size, so
 * the caller first checks the buffer with IsJpegValidForWritting or prepares it with an
 * initialiser.
 */
#include "imaging/CameraJpegHeader.h"

#include <cmath>
#include <cstring>

using local::tagCamTypeId;

namespace {

typedef unsigned char const *In;
typedef unsigned char *Out;

const std::uint8_t kVersionH = 'H';
const std::uint8_t kVersionN = 'N';
// The last field, the third extra GPS double, starts at offset 291 and takes 8 bytes, which gives
// 299.
const std::uint32_t kCurrentSize = 299;

std::uint16_t get16(In p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t get32(In p)
{
    // The first bytes are widened before the shift: a plain byte promotes to int, and shifting
    // 0x80 or more left by 24 would run into its sign bit.
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
void put16(Out p, std::uint16_t v)
{
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}
void put32(Out p, std::uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}
// The bits are moved with memcpy because reading an integer through a float pointer breaks the
// aliasing rules. The stored form is the 32-bit float pattern, so 1.0 lies as 3F 80 00 00.
float getFloat(In p)
{
    std::uint32_t bits = get32(p);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}
// Values given as double are narrowed to float here, so a field written from a double and read
// back can differ after about seven significant digits.
void putFloat(Out p, double v)
{
    float f = static_cast<float>(v);
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    put32(p, bits);
}
// Low-order word first, each word big-endian.
double getDouble(In p)
{
    std::uint64_t bits = std::uint64_t(get32(p + 4)) << 32 | get32(p);
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}
// Mirrors getDouble's word order. 1.0 has the bits 3FF00000 00000000 and is stored as 00 00 00 00
// 3F F0 00 00; a plain big-endian double would have the two halves swapped.
void putDouble(Out p, double v)
{
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    put32(p, static_cast<std::uint32_t>(bits));
    put32(p + 4, static_cast<std::uint32_t>(bits >> 32));
}
// The old layout's two-byte fields are the high half of a 32-bit value.
std::uint32_t getHigh16(In p) { return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16; }
// Two stored bytes suffice for a coarse float, because the sign, the exponent and the top 7
// mantissa bits lie in the high half: 3F 80 becomes 0x3F800000, which is 1.0.
float getHigh16Float(In p)
{
    std::uint32_t bits = getHigh16(p);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

std::uint8_t version(In d) { return d[14]; }
// Old headers place their fields at other offsets and store several of them in two bytes, so
// getters ask this before touching an offset that differs between the layouts.
bool isOldLayout(In d)
{
    std::uint8_t v = version(d);
    return v == 1 || v == kVersionH || v == kVersionN;
}
// Separates the 60-byte old headers from version 1, whose 68 bytes also hold the old focus field,
// valid bytes and lens flags at offsets 60 to 67.
bool isShortOld(In d) { return version(d) == kVersionH || version(d) == kVersionN; }
std::uint16_t segmentLength(In d) { return get16(d + 4); }
bool isCurrentVersion(std::uint8_t v, std::uint8_t low, std::uint8_t high)
{
    return v >= low && v <= high;
}
// Versions 0 and 10 or more (other than 'H' and 'N'): read as the current layout.
bool isLaterOrZero(In d)
{
    // The old-layout test comes first because 'H' (72) and 'N' (78) are also 10 or more and would
    // otherwise count as later versions.
    std::uint8_t v = version(d);
    return !isOldLayout(d) && (v == 0 || v >= 10);
}

struct CodeEntry
{
    tagCamTypeId type;
    std::uint16_t code;
};
// Pairs camera types with their stored codes and is searched in both directions. A type and a code
// should each appear once: reading takes the first match, while writing keeps the last.
const CodeEntry kCodes[] = {
    {local::eSprigCam, eSprigCamCode},           {local::eBrambleCam, eBrambleCamCode},
    {local::eHX9Cam, eHX9CamCode},               {local::eTrellisMaxBayer, eTrellisMaxBayerCode},
    {local::eCurvoCam, eCurvoCamCode},           {local::eCurvoIICam, eCurvoIICamCode},
};

bool isSprig(tagCamTypeId type) { return type == local::eSprigCam; }

// The order of this table is the storage order: entry i lies 4 * i bytes into the stored values,
// so LensHeading, entry 3, starts at byte 12. Reordering the entries would change the meaning of
// existing headers.
double LensCalibrationDoubleType_t::*const kDoubleFields[12] = {
    &LensCalibrationDoubleType_t::LensImageWidth,        &LensCalibrationDoubleType_t::LensImageHeight,
    &LensCalibrationDoubleType_t::FisheyeCorrection,     &LensCalibrationDoubleType_t::LensHeading,
    &LensCalibrationDoubleType_t::LensPitch,             &LensCalibrationDoubleType_t::LensBank,
    &LensCalibrationDoubleType_t::LensOpticalAxisXoffset, &LensCalibrationDoubleType_t::LensOpticalAxisYoffset,
    &LensCalibrationDoubleType_t::LensRightImageLimit,   &LensCalibrationDoubleType_t::LensTopImageLimit,
    &LensCalibrationDoubleType_t::LensLeftImageLimit,    &LensCalibrationDoubleType_t::LensBottomImageLimit,
};
// Must keep the same order as kDoubleFields, since LensCalibrationUint32ToDouble and the two
// setters pair the tables by index.
std::uint32_t LensCalibrationUint32Type_t::*const kWordFields[12] = {
    &LensCalibrationUint32Type_t::LensImageWidth,        &LensCalibrationUint32Type_t::LensImageHeight,
    &LensCalibrationUint32Type_t::FisheyeCorrection,     &LensCalibrationUint32Type_t::LensHeading,
    &LensCalibrationUint32Type_t::LensPitch,             &LensCalibrationUint32Type_t::LensBank,
    &LensCalibrationUint32Type_t::LensOpticalAxisXoffset, &LensCalibrationUint32Type_t::LensOpticalAxisYoffset,
    &LensCalibrationUint32Type_t::LensRightImageLimit,   &LensCalibrationUint32Type_t::LensTopImageLimit,
    &LensCalibrationUint32Type_t::LensLeftImageLimit,    &LensCalibrationUint32Type_t::LensBottomImageLimit,
};
// Storage order of the six-value calibration, 4 bytes each from offset 131, so LensFOV, entry 3,
// lies at offset 143.
double OldstyleLensCalibrationDoubleType_t::*const kOldFields[6] = {
    &OldstyleLensCalibrationDoubleType_t::LensHeading, &OldstyleLensCalibrationDoubleType_t::LensPitch,
    &OldstyleLensCalibrationDoubleType_t::LensBank,    &OldstyleLensCalibrationDoubleType_t::LensFOV,
    &OldstyleLensCalibrationDoubleType_t::LensXoffset, &OldstyleLensCalibrationDoubleType_t::LensYoffset,
};

// Where the twelve values lie: version 2 has no style byte.
unsigned twelveValueOffset(In d) { return version(d) == 2 ? 130 : 131; }

// Byte 126 is shared by three flags: bit 0 for PTZ, bit 1 for rotating, bit 2 for mirrored.
// Changing one bit by read and write keeps the others.
void setFlagBit(Out d, unsigned bit, int on)
{
    if (on)
        d[126] = static_cast<unsigned char>(d[126] | (1u << bit));
    else
        d[126] = static_cast<unsigned char>(d[126] & ~(1u << bit));
}

void putValid(Out p, int valid) { *p = valid ? 1 : 0; }
// A stored byte counts as valid when it is exactly 1, the value putValid writes for any nonzero
// argument; a 2 found in a header reads as not valid. A null pointer means the caller does not
// want the answer.
void reportValid(int *out, std::uint8_t stored)
{
    if (out)
        *out = stored == 1;
}

// The old layout's valid bytes and lens flags: absent in the 60-byte headers, which end before them.
std::uint8_t oldByte(In d, unsigned offset)
{
    // The size follows from the version alone, as no buffer length is passed in. For 'H' and 'N'
    // the offsets from 60 up would read image data, so they answer 0, meaning not valid or flag
    // off.
    return isShortOld(d) && offset >= 60 ? 0 : d[offset];
}

}  // namespace

extern "C" {

void Set_JPEG_FOURCC(std::uint32_t *destination)
{
    // Copied as bytes rather than assigned as a number, so the start-of-image and APP0 markers
    // come out in file order on either endianness.
    static const unsigned char lead[4] = {0xFF, 0xD8, 0xFF, 0xE0};
    std::memcpy(destination, lead, 4);
}

int IsValidJpeg(unsigned char const *data, std::uint32_t size)
{
    // The null and size tests must stay ahead of the byte reads. Five bytes are enough to pass, so
    // code that reads further has to check the size for itself, as IsValidTrellisJpeg does.
    return data && size > 4 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF && data[3] == 0xE0;
}

int IsValidTrellisJpeg(unsigned char const *data, std::uint32_t size)
{
    // The type and version bytes lie up to offset 15: a shorter buffer cannot hold them.
    if (!IsValidJpeg(data, size) || size < 16 || segmentLength(data) + 4u < 56u)
        return 0;
    // The accepted versions depend on the camera type: 'N' for Sprig, 'H' or 3 for Bramble, 0 to 9
    // for the other four. A code missing from kCodes yields eUnknownCamType and is refused, even
    // if the JPEG itself is well formed.
    tagCamTypeId type = GetJpegCamTypeId(data);
    std::uint8_t v = version(data);
    switch (type) {
    case local::eSprigCam:
        return v == kVersionN;
    case local::eBrambleCam:
        return v == kVersionH || v == 3;
    case local::eHX9Cam:
    case local::eTrellisMaxBayer:
    case local::eCurvoCam:
    case local::eCurvoIICam:
        return v <= 9;
    default:
        return 0;
    }
}

int IsJpegValidForWritting(unsigned char const *data, std::uint32_t size)
{
    // The setters write anywhere up to offset 298.
    return IsValidJpeg(data, size) && size >= kCurrentSize && segmentLength(data) >= 2u + 293u;
}

int IsSeqNumWritable(unsigned char const *data, std::uint32_t size)
{
    // Versions 2 to 9 keep the sequence number at offsets 36 to 39. The old layout has other data
    // there, so writing it would damage the header. The 48-byte minimum also covers the time code
    // behind it.
    return IsValidJpeg(data, size) && size >= 48 && isCurrentVersion(version(data), 2, 9);
}

int IsTimeWritable(unsigned char const *data, std::uint32_t size)
{
    // The time code fills offsets 40 to 47, hence at least 48 bytes. Version 1 has its time at 28
    // and is refused, because SetJpegTimeCode writes the current offsets.
    return IsValidJpeg(data, size) && size >= 48 && isCurrentVersion(version(data), 2, 9);
}

int IsValidJpegCommentImplementation() { return 1; }

// Sizes follow the last field of each version: version 2 ends after twelve 4-byte values from
// offset 130 (130 + 48 = 178), and version 3 has the style byte as well, giving 179. Version 0 and
// unknown versions get the full current size.
std::uint32_t GetSizeofJpegHeader(int v)
{
    switch (v) {
    case 1:
        return 68;
    case 'H':
    case 'N':
        return 60;
    case 2:
        return 178;
    case 3:
        return 179;
    case 4:
    case 5:
    case 6:
        return 259;
    default:
        return kCurrentSize;
    }
}

std::uint32_t GetSizeofJpegHeaderSOI() { return 2; }
std::uint32_t GetJpegHeaderSizeMin() { return kCurrentSize; }
std::uint32_t GetJpegCommentSizeMin() { return 293; }
// The segment length counts its own two bytes, which are taken off here. A 299-byte header stores
// 295 and so has a 293-byte comment. The result is signed, so a stored length of 0 gives -2
// instead of a huge number.
int GetJpegCommentSize(unsigned char const *data) { return int(segmentLength(data)) - 2; }
// The stored length leaves out the four marker bytes in front of it, so they are added back: 295
// gives 299, the first byte after the segment.
int GetJpegDataOffset(unsigned char const *data) { return int(segmentLength(data)) + 4; }
void SetJpegDataOffset(unsigned char *data, std::uint16_t value) { put16(data + 4, value); }
std::uint8_t GetJpegEncodingVersion(unsigned char const *data) { return version(data); }
void SetJpegEncodingVersion(unsigned char *data, std::uint8_t v) { data[14] = v; }

// The buffer must hold GetSizeofJpegHeader(v) bytes, as no size is passed in to check. Whatever
// was in that range is overwritten.
void InitializeJpegHeader(unsigned char *data, int v)
{
    std::uint32_t size = GetSizeofJpegHeader(v);
    Set_JPEG_FOURCC(reinterpret_cast<std::uint32_t *>(data));
    // The four marker bytes are not part of the segment length: 299 stores 295, and
    // GetJpegDataOffset turns that back into 299.
    put16(data + 4, static_cast<std::uint16_t>(size - 4));
    if (v == 'H' || v == 'N') {
        // The 60-byte headers get a rising byte sequence instead of zeros. Both starts are chosen
        // so that offset 14, the ninth byte filled, receives the version itself: 64 + 8 = 72 is
        // 'H' and 70 + 8 = 78 is 'N'.
        unsigned char first = v == 'H' ? 64 : 70;
        for (unsigned i = 0; i < 54; ++i)
            data[6 + i] = static_cast<unsigned char>(first + i);
    } else {
        std::memset(data + 6, 0, size - 6);
    }
    // Has to follow the fill, which covers offset 14 and would clear a version set earlier.
    data[14] = static_cast<unsigned char>(v);
}

int InitializeTrellisJpeg(unsigned char *data, std::uint32_t size)
{
    // A buffer that is too small is refused before anything is written. On success the whole
    // buffer is cleared, not just the header, and the version stays 0 until SetJpegEncodingVersion
    // or SetJpegCommentSection sets it.
    if (size < kCurrentSize)
        return -1;
    std::memset(data, 0, size);
    Set_JPEG_FOURCC(reinterpret_cast<std::uint32_t *>(data));
    put16(data + 4, static_cast<std::uint16_t>(kCurrentSize));
    return 0;
}

void CopyOldJpegHeaderToNew(unsigned char *destination, unsigned char const *source)
{
    // Copies offsets 6 to 13: lens, plane or board id, camera code and the Bramble ids. It stops
    // short of offset 14, so the destination keeps its own version. For sources other than 'H' and
    // 'N' nothing is copied.
    if (isShortOld(source))
        std::memcpy(destination + 6, source + 6, 8);
}

tagCamTypeId GetJpegCamTypeId(unsigned char const *data)
{
    std::uint16_t code = get16(data + 8);
    for (CodeEntry const &e : kCodes)
        if (e.code == code)
            return e.type;
    return eUnknownCamType;
}

void SetJpegCamTypeId(unsigned char *data, tagCamTypeId type)
{
    // A type that is not in the table, eUnknownCamType for one, is stored as code 0.
    std::uint16_t code = 0;
    for (CodeEntry const &e : kCodes)
        if (e.type == type)
            code = e.code;
    put16(data + 8, code);
}

std::uint32_t GetJpegCameraId(unsigned char const *data)
{
    // The old layout has its camera id 8 bytes earlier. The setter writes offset 32, which in a
    // version 1 header belongs to the time code, so it suits current-layout headers.
    return isOldLayout(data) ? get32(data + 24) : get32(data + 32);
}
void SetJpegCameraId(unsigned char *data, std::uint32_t id) { put32(data + 32, id); }

std::uint32_t GetJpegLensNo(unsigned char const *data, tagCamTypeId type)
{
    // Sprig lens numbers are stored with 49 added, so a stored 49 is lens 0 and 51 is lens 2. The
    // subtraction is unsigned: a byte below 49 wraps to a very large number, not a negative one.
    std::uint32_t lens = isSprig(type) ? std::uint32_t(data[6]) - 49u : data[6];
    // Before version 5 the bottom and left lenses of these heads were numbered the other way round.
    if (version(data) < 5 &&
        (type == local::eHX9Cam || type == local::eTrellisMaxBayer || type == local::eCurvoCam)) {
        // The else matters: with two separate tests, a bottom lens turned into left would be
        // turned straight back.
        if (lens == local::eBottomLens)
            lens = local::eLeftLens;
        else if (lens == local::eLeftLens)
            lens = local::eBottomLens;
    }
    return lens;
}

// Stores the lens in the numbering used from version 5 on, without the swap GetJpegLensNo applies
// to earlier versions. The addition is cut to one byte, so a Sprig lens above 206 wraps.
void SetJpegLensNo(unsigned char *data, tagCamTypeId type, std::uint8_t lens)
{
    data[6] = isSprig(type) ? static_cast<unsigned char>(lens + 49) : lens;
}

std::uint8_t GetJpegColorPlaneId(unsigned char const *data, tagCamTypeId type)
{
    // For Sprig headers byte 7 holds the compression board id, so the plane is fixed to eRGB on
    // reading and the setter leaves the byte alone.
    return isSprig(type) ? std::uint8_t(local::eRGB) : data[7];
}
void SetJpegColorPlaneId(unsigned char *data, tagCamTypeId type, std::uint8_t plane)
{
    if (!isSprig(type))
        data[7] = plane;
}

std::uint8_t GetSprigJpegCompressionBoardId(unsigned char const *data) { return data[7]; }
std::uint16_t GetBrambleConfigurationId(unsigned char const *data) { return get16(data + 10); }
std::uint8_t GetBrambleHardwareVersion(unsigned char const *data) { return data[12]; }
std::uint8_t GetBrambleFirmwareVersion(unsigned char const *data) { return data[13]; }

// The old layout has no sequence number; its offset 36 holds the frame rate, so 0 is returned
// instead of reading it.
std::uint32_t GetJpegSeqNumber(unsigned char const *data) { return isOldLayout(data) ? 0 : get32(data + 36); }
void SetJpegSeqNumber(unsigned char *data, std::uint32_t sequence) { put32(data + 36, sequence); }

void GetJpegTimeCode(unsigned char const *data, std::uint32_t timeCode[2])
{
    // Headers 'H' and 'N' match neither branch below and report a time of zero. Element 0 receives
    // seconds and element 1 microseconds.
    std::uint32_t sec = 0, usec = 0;
    if (version(data) == 1) {
        sec = get32(data + 28);
        usec = get32(data + 32);
    } else if (!isShortOld(data)) {
        sec = get32(data + 40);
        usec = get32(data + 44);
    }
    if (timeCode) {
        timeCode[0] = sec;
        timeCode[1] = usec;
    }
}

void SetJpegTimeCode(unsigned char *data, std::uint32_t const timeCode[2])
{
    put32(data + 40, timeCode[0]);
    put32(data + 44, timeCode[1]);
}

std::uint32_t GetJpegFrameRate(unsigned char const *data)
{
    return isOldLayout(data) ? get32(data + 36) : get32(data + 48);
}
void SetJpegFrameRate(unsigned char *data, std::uint32_t frameRate) { put32(data + 48, frameRate); }

void GetJpegSliceInfo(unsigned char const *data, std::uint16_t *x, std::uint16_t *y, std::uint16_t *width,
                      std::uint16_t *height)
{
    std::uint16_t v[4];
    // The 60-byte headers carry no slice, so a full square image from the origin is reported: 384
    // by 384 for 'H', 480 by 480 for 'N'. Version 1 stores its four values from offset 48, later
    // layouts from offset 96.
    if (version(data) == kVersionH) {
        v[0] = v[1] = 0;
        v[2] = v[3] = 384;
    } else if (version(data) == kVersionN) {
        v[0] = v[1] = 0;
        v[2] = v[3] = 480;
    } else {
        In p = data + (version(data) == 1 ? 48 : 96);
        for (int i = 0; i < 4; ++i)
            v[i] = get16(p + 2 * i);
    }
    if (x)
        *x = v[0];
    if (y)
        *y = v[1];
    if (width)
        *width = v[2];
    if (height)
        *height = v[3];
}

void SetJpegSliceInfo(unsigned char *data, std::uint16_t x, std::uint16_t y, std::uint16_t width,
                      std::uint16_t height)
{
    put16(data + 96, x);
    put16(data + 98, y);
    put16(data + 100, width);
    put16(data + 102, height);
}

std::uint8_t GetJpegQuality(unsigned char const *data) { return data[15]; }
void SetJpegQuality(unsigned char *data, std::uint8_t quality) { data[15] = quality; }

std::uint32_t GetJpegShutterSpeed(unsigned char const *data)
{
    // The old two-byte speed is scaled up to the 32-bit form of the current layout: a stored 01 02
    // is returned as 0x01020000.
    return isOldLayout(data) ? getHigh16(data + 16) : get32(data + 16);
}
void SetJpegShutterSpeed(unsigned char *data, std::uint32_t speed) { put32(data + 16, speed); }

// The arguments do not follow storage order: in both layouts the first gain is stored last, behind
// the second and the third. SetJpegGain uses the same order, and the two must change together.
void GetJpegGain(unsigned char const *data, std::uint32_t *first, std::uint32_t *second, std::uint32_t *third)
{
    std::uint32_t a, b, c;
    if (isOldLayout(data)) {
        a = getHigh16(data + 22);
        b = getHigh16(data + 18);
        c = getHigh16(data + 20);
    } else {
        a = get32(data + 28);
        b = get32(data + 20);
        c = get32(data + 24);
    }
    if (first)
        *first = a;
    if (second)
        *second = b;
    if (third)
        *third = c;
}

void SetJpegGain(unsigned char *data, std::uint32_t first, std::uint32_t second, std::uint32_t third)
{
    put32(data + 28, first);
    put32(data + 20, second);
    put32(data + 24, third);
}

std::uint32_t GetJpegFilter(unsigned char const *data) { return isOldLayout(data) ? 0 : get32(data + 116); }
void SetJpegFilter(unsigned char *data, std::uint32_t filter) { put32(data + 116, filter); }

int IsJpegPTZLens(unsigned char const *data)
{
    // The old flag is the last byte of the 68-byte version 1 header; the 60-byte headers lack it
    // and answer 0.
    return isOldLayout(data) ? (oldByte(data, 67) & 1) : (data[126] & 1);
}
void SetJpegPTZLens(unsigned char *data, int on) { setFlagBit(data, 0, on); }

// The mirrored and rotating bits came with version 6; older headers answer with the PTZ bit.
static bool hasLensFlagBits(In d)
{
    // Yields true for version 0 and for 6 and up, apart from 'H' and 'N'. In versions 1 to 5 a
    // single PTZ flag stands for both properties.
    std::uint8_t v = version(d);
    return !isOldLayout(d) && !(v >= 1 && v <= 5);
}

int IsJpegMirroredLens(unsigned char const *data)
{
    return hasLensFlagBits(data) ? (data[126] >> 2) & 1 : IsJpegPTZLens(data);
}
void SetJpegMirroredLens(unsigned char *data, int on) { setFlagBit(data, 2, on); }

int IsJpegRotatingLens(unsigned char const *data)
{
    return hasLensFlagBits(data) ? (data[126] >> 1) & 1 : IsJpegPTZLens(data);
}
void SetJpegRotatingLens(unsigned char *data, int on) { setFlagBit(data, 1, on); }

// Shared reader for azimuth and elevation. The caller passes the value and valid offsets for both
// layouts, and the version picks the pair. The value is delivered even when its valid flag is 0,
// so callers must look at the flag.
static void getAngle(In data, unsigned current, unsigned currentValid, unsigned old, unsigned oldValid,
                     double *value, int *valid)
{
    if (isOldLayout(data)) {
        if (value)
            *value = double(getHigh16(data + old));
        reportValid(valid, oldByte(data, oldValid));
    } else {
        if (value)
            *value = double(getFloat(data + current));
        reportValid(valid, data[currentValid]);
    }
}

void GetJpegPTZAzimuth(unsigned char const *data, double *value, int *valid)
{
    getAngle(data, 88, 120, 44, 62, value, valid);
}
void SetJpegPTZAzimuth(unsigned char *data, double value, int valid)
{
    putFloat(data + 88, value);
    putValid(data + 120, valid);
}

void GetJpegPTZElevation(unsigned char const *data, double *value, int *valid)
{
    getAngle(data, 92, 121, 46, 63, value, valid);
}
void SetJpegPTZElevation(unsigned char *data, double value, int valid)
{
    putFloat(data + 92, value);
    putValid(data + 121, valid);
}

void GetJpegPTZAFoV(unsigned char const *data, float *fov, int *valid)
{
    std::uint8_t v = version(data);
    float result;
    if (isOldLayout(data)) {
        // Old headers store a focal length, not an angle, so it is converted before it is
        // returned.
        WendorFocalLenToFoV(getHigh16Float(data + 56), &result);
        reportValid(valid, oldByte(data, 64));
    } else {
        // Versions 2 to 7 also keep a focal length at offset 104, while version 0 and versions
        // from 8 up keep the angle itself.
        if (v >= 2 && v <= 7)
            WendorFocalLenToFoV(getFloat(data + 104), &result);
        else
            result = getFloat(data + 104);
        reportValid(valid, data[122]);
    }
    if (fov)
        *fov = result;
}
// The angle is stored unconverted, which matches how GetJpegPTZAFoV reads version 0 and versions
// from 8 up. In a version 2 to 7 header the same bytes would be taken for a focal length.
void SetJpegPTZAFoV(unsigned char *data, float fov, int valid)
{
    putFloat(data + 104, fov);
    putValid(data + 122, valid);
}

// Integer counterpart of getAngle, used for iris and focus. The old iris at offset 58 ends exactly
// at byte 59 and so fits the 60-byte headers; the old focus at 60 does not and reads as 0 there.
static void getCount(In data, unsigned current, unsigned currentValid, unsigned old, unsigned oldValid,
                     std::uint32_t *value, int *valid)
{
    if (isOldLayout(data)) {
        // The 60-byte headers end before the old focus field.
        if (value)
            *value = isShortOld(data) && old >= 60 ? 0 : getHigh16(data + old);
        reportValid(valid, oldByte(data, oldValid));
    } else {
        if (value)
            *value = get32(data + current);
        reportValid(valid, data[currentValid]);
    }
}

void GetJpegPTZIris(unsigned char const *data, std::uint32_t *value, int *valid)
{
    getCount(data, 108, 124, 58, 66, value, valid);
}
void SetJpegPTZIris(unsigned char *data, std::uint32_t value, int valid)
{
    put32(data + 108, value);
    putValid(data + 124, valid);
}

void GetJpegPTZFocus(unsigned char const *data, std::uint32_t *value, int *valid)
{
    getCount(data, 112, 123, 60, 65, value, valid);
}
void SetJpegPTZFocus(unsigned char *data, std::uint32_t value, int valid)
{
    put32(data + 112, value);
    putValid(data + 123, valid);
}

void WendorFocalLenToFoV(float focalLength, float *fov)
{
    if (!fov)
        return;
    *fov = 0.0f;
    // Zero is left out to avoid a division by zero and gives a field of view of 0. Otherwise the
    // result is in degrees: a focal length of 10 gives 5.3504 * 57.296 / 10, about 30.66.
    if (focalLength != 0.0f) {
        double pi = 4.0 * std::atan2(1.0, 1.0);
        *fov = static_cast<float>(5.3504 * (180.0 / pi) / focalLength);
    }
}

// Marks the lens as PTZ and stores the five values, each with its own valid flag. The fields are
// at current-layout offsets, so old headers must not be passed in.
void SetJpegPTZCommentSection(unsigned char *data, double azimuth, int azimuthValid, double elevation,
                              int elevationValid, float fov, int fovValid, std::uint32_t iris, int irisValid,
                              std::uint32_t focus, int focusValid)
{
    SetJpegPTZLens(data, 1);
    SetJpegPTZAzimuth(data, azimuth, azimuthValid);
    SetJpegPTZElevation(data, elevation, elevationValid);
    SetJpegPTZAFoV(data, fov, fovValid);
    SetJpegPTZIris(data, iris, irisValid);
    SetJpegPTZFocus(data, focus, focusValid);
}

// Old headers hold no location and give 0.0 for all three values. That is also a real position, so
// IsJpegLocationSet is needed to tell the two apart.
void GetJpegLocationCommentSection(unsigned char const *data, double *latitude, double *longitude,
                                   double *elevation)
{
    bool old = isOldLayout(data);
    if (latitude)
        *latitude = old ? 0.0 : getDouble(data + 52);
    if (longitude)
        *longitude = old ? 0.0 : getDouble(data + 60);
    if (elevation)
        *elevation = old ? 0.0 : getDouble(data + 68);
}

void SetJpegLocationCommentSection(unsigned char *data, double latitude, double longitude, double elevation)
{
    putDouble(data + 52, latitude);
    putDouble(data + 60, longitude);
    putDouble(data + 68, elevation);
    // Writing a position also marks it as present; SetJpegLocationFlag can withdraw the mark
    // without touching the stored numbers.
    data[127] = 1;
}

std::uint8_t IsJpegLocationSet(unsigned char const *data) { return isOldLayout(data) ? 0 : data[127]; }
void SetJpegLocationFlag(unsigned char *data, std::uint8_t set) { data[127] = set; }

void GetJpegAttitudeCommentSection(unsigned char const *data, double *heading, double *pitch, double *bank)
{
    double h, p, b;
    if (isOldLayout(data)) {
        h = 0.0;
        p = b = double(getHigh16(data + 40));
    } else {
        h = getFloat(data + 76);
        p = getFloat(data + 80);
        b = getFloat(data + 84);
        if (version(data) == 4) {
            // Version 4 heads stored their attitude turned by 45 degrees.
            double t = std::acos(0.0) * -90.0 / 180.0;
            double p2 = std::cos(t) * p - std::sin(t) * b;
            double b2 = std::sin(t) * p + std::cos(t) * b;
            h -= 45.0;
            p = p2;
            b = b2;
        }
    }
    if (heading)
        *heading = h;
    if (pitch)
        *pitch = p;
    if (bank)
        *bank = b;
}

// The three angles are narrowed to float and the attitude is marked as present. They are stored as
// given; the 45-degree turn for version 4 is applied on reading alone.
void SetJpegAttitudeCommentSection(unsigned char *data, double heading, double pitch, double bank)
{
    putFloat(data + 76, heading);
    putFloat(data + 80, pitch);
    putFloat(data + 84, bank);
    data[128] = 1;
}

std::uint8_t IsJpegAttitudeSet(unsigned char const *data) { return isOldLayout(data) ? 0 : data[128]; }
void SetJpegAttitudeFlag(unsigned char *data, std::uint8_t set) { data[128] = set; }

// The three extra GPS values came with version 7.
static bool hasExtraGPS(In d)
{
    // Headers of versions 1 to 6 are at most 259 bytes long, so the extra values at offsets 275 to
    // 298 would lie in the image data behind them.
    std::uint8_t v = version(d);
    return !isOldLayout(d) && !(v >= 1 && v <= 6);
}

bool SetJpegGPSInfo(unsigned char *data, double latitude, double longitude, double elevation, double speed,
                    double course, double magneticVariation)
{
    // The test comes before any write, so on false not even the position has been stored. A caller
    // with an older header can still use SetJpegLocationCommentSection.
    if (!hasExtraGPS(data))
        return false;
    SetJpegLocationCommentSection(data, latitude, longitude, elevation);
    putDouble(data + 275, speed);
    putDouble(data + 283, course);
    putDouble(data + 291, magneticVariation);
    return true;
}

bool GetJpegGPSInfo(unsigned char const *data, double *latitude, double *longitude, double *elevation,
                    double *speed, double *course, double *magneticVariation)
{
    // On false none of the outputs are touched, not even the position, which
    // GetJpegLocationCommentSection can still read.
    if (!hasExtraGPS(data))
        return false;
    GetJpegLocationCommentSection(data, latitude, longitude, elevation);
    if (speed)
        *speed = getDouble(data + 275);
    if (course)
        *course = getDouble(data + 283);
    if (magneticVariation)
        *magneticVariation = getDouble(data + 291);
    return true;
}

std::uint8_t IsJpegCalibrationKnown(unsigned char const *data) { return isOldLayout(data) ? 0 : data[129]; }

// Tells which record lies behind the style byte: 0 for the six old-style values, 1 for the twelve
// values, 2 for Curvo, 3 for Curvo II. They share the bytes from offset 131, so storing one
// overwrites another. Version 2 has no style byte, as its values start at 130, and is reported as
// 1.
std::uint8_t GetJpegCalibrationStyle(unsigned char const *data)
{
    if (isOldLayout(data))
        return 0;
    return version(data) == 2 ? 1 : data[130];
}

// The twelve values, already in their stored form (48 bytes of big-endian float bits).
static void storeTwelve(Out data, std::uint8_t known, unsigned char const *bytes)
{
    if (isOldLayout(data))
        return;
    // With known at 0 just this byte changes: the old values stay in the header, but the getters
    // stop reporting them.
    data[129] = known;
    if (!known || !bytes)
        return;
    std::memcpy(data + twelveValueOffset(data), bytes, 48);
    // In version 2 offset 130 is the first byte of the values just copied, so writing a style
    // there would corrupt the image width.
    if (version(data) != 2)
        data[130] = 1;
}

void SetJpegLensCalibrationFromDouble(unsigned char *data, std::uint8_t known,
                                      LensCalibrationDoubleType_t const *calibration)
{
    unsigned char bytes[48];
    if (calibration)
        for (int i = 0; i < 12; ++i)
            putFloat(bytes + 4 * i, calibration->*kDoubleFields[i]);
    storeTwelve(data, known, calibration ? bytes : nullptr);
}

void SetJpegLensCalibrationFromUint32(unsigned char *data, std::uint8_t known,
                                      LensCalibrationUint32Type_t const *calibration)
{
    unsigned char bytes[48];
    // The words are copied as they lie in memory, with no byte swap, so the caller must supply
    // them already as big-endian float bits.
    if (calibration)
        for (int i = 0; i < 12; ++i)
            std::memcpy(bytes + 4 * i, &(calibration->*kWordFields[i]), 4);
    storeTwelve(data, known, calibration ? bytes : nullptr);
}

void GetJpegLensCalibrationAsDouble(unsigned char const *data, std::uint8_t *known,
                                    LensCalibrationDoubleType_t *calibration)
{
    std::uint8_t v = version(data);
    std::uint8_t result = 0;
    // A comment of 172 bytes is the least that holds the twelve values: a 178-byte version 2
    // header stores length 174, and 174 - 2 is exactly 172.
    if (isOldLayout(data) || v == 0 || GetJpegCommentSize(data) < 172)
        result = 0;
    else if (v == 2)
        result = data[129];
    else
        result = data[129] && data[130] == 1 ? data[129] : 0;
    if (known)
        *known = result;
    // The caller's structure is left unchanged when no calibration is known, so the flag has to be
    // checked before the values are used.
    if (result && calibration) {
        In p = data + twelveValueOffset(data);
        for (int i = 0; i < 12; ++i)
            calibration->*kDoubleFields[i] = getFloat(p + 4 * i);
    }
}

static void storeOldstyle(Out data, std::uint8_t known, unsigned char const *bytes)
{
    // Version 2 is left out because it has no style byte to mark the six values; its readers would
    // take them for part of the twelve.
    if (isOldLayout(data) || version(data) == 2)
        return;
    data[129] = known;
    if (!known || !bytes)
        return;
    std::memcpy(data + 131, bytes, 24);
    data[130] = 0;
}

void SetJpegOldstyleLensCalibrationFromDouble(unsigned char *data, std::uint8_t known,
                                              OldstyleLensCalibrationDoubleType_t const *calibration)
{
    unsigned char bytes[24];
    if (calibration)
        for (int i = 0; i < 6; ++i)
            putFloat(bytes + 4 * i, calibration->*kOldFields[i]);
    storeOldstyle(data, known, calibration ? bytes : nullptr);
}

void SetJpegOldstyleLensCalibrationFromUint32(unsigned char *data, std::uint8_t known,
                                              std::uint32_t const words[6])
{
    unsigned char bytes[24];
    // As with the twelve values, the words must already be big-endian float bits, in the order of
    // kOldFields.
    if (words)
        std::memcpy(bytes, words, 24);
    storeOldstyle(data, known, words ? bytes : nullptr);
}

void GetJpegOldstyleLensCalibrationAsDouble(unsigned char const *data, std::uint8_t *known,
                                            OldstyleLensCalibrationDoubleType_t *calibration)
{
    std::uint8_t result = 0;
    // Style 0 is also what a cleared header contains, so the known byte has to be nonzero before
    // the six values count as present.
    if (!isOldLayout(data) && version(data) != 2 && data[129] && data[130] == 0)
        result = data[129];
    if (known)
        *known = result;
    if (result && calibration)
        for (int i = 0; i < 6; ++i)
            calibration->*kOldFields[i] = getFloat(data + 131 + 4 * i);
}

void SetJpegCurvoCalibration(unsigned char *data, std::uint8_t known, CurvoLensCalibrationUint32Type_v1 const *record)
{
    std::uint8_t v = version(data);
    data[129] = known;
    if (!known)
        return;
    if (isLaterOrZero(data)) {
        data[130] = 2;
    } else if (v >= 4 && v <= 9 && record) {
        // The record goes in byte for byte, and the style is set along with it so that
        // GetJpegCurvoCalibration accepts these bytes as its own.
        std::memcpy(data + 131, record, sizeof *record);
        data[130] = 2;
    }
}

void GetJpegCurvoCalibration(unsigned char const *data, std::uint8_t *known, CurvoLensCalibrationUint32Type_v1 *record)
{
    if (isLaterOrZero(data))
        return;
    std::uint8_t v = version(data);
    bool found = false;
    // The usual place, right behind the style byte. A comment size of 256 means a stored length of
    // 258 and a header of 262 bytes, against 253 and 259 for the normal version 4 and 5 headers.
    unsigned offset = 131;
    if (!isOldLayout(data) && v >= 4 && v <= 9 && data[129] && data[130] == 2) {
        found = true;
        // Some version 4 and 5 headers of 262 bytes hold the record three bytes later.
        if (v <= 5 && GetJpegCommentSize(data) == 256 && data[213] == 4)
            offset = 134;
    }
    if (known)
        *known = found ? 1 : 0;
    if (found && record) {
        std::memcpy(record, data + offset, sizeof *record);
        // Changes byte 78 in the caller's copy for versions 4 and 5; the header itself stays as it
        // was.
        if (v <= 5)
            reinterpret_cast<unsigned char *>(record)[78] = 6;
    }
}

void SetJpegCurvoIICalibration(unsigned char *data, std::uint8_t known,
                               CurvoLensIICalibrationUint32Type_v1 const *record)
{
    data[129] = known;
    if (!known)
        return;
    if (isLaterOrZero(data)) {
        // Style 3 marks the Curvo II record, which is copied in for version 9 alone.
        data[130] = 3;
    } else if (version(data) == 9 && record) {
        std::memcpy(data + 131, record, sizeof *record);
        data[130] = 3;
    }
}

void GetJpegCurvoIICalibration(unsigned char const *data, std::uint8_t *known,
                               CurvoLensIICalibrationUint32Type_v1 *record)
{
    if (isLaterOrZero(data))
        return;
    // Style 3 keeps this record apart from the Curvo record, which starts at the same offset and
    // is marked 2.
    bool found = version(data) == 9 && data[129] && data[130] == 3;
    if (known)
        *known = found ? 1 : 0;
    if (found && record)
        std::memcpy(record, data + 131, sizeof *record);
}

// Takes words whose bytes in memory are big-endian float bits, the same form
// SetJpegLensCalibrationFromUint32 stores, and needs both pointers to be valid.
void LensCalibrationUint32ToDouble(LensCalibrationUint32Type_t const *words, LensCalibrationDoubleType_t *values)
{
    for (int i = 0; i < 12; ++i) {
        unsigned char bytes[4];
        std::memcpy(bytes, &(words->*kWordFields[i]), 4);
        values->*kDoubleFields[i] = getFloat(bytes);
    }
}

void SetJpegCommentSection(unsigned char *data, tagCamTypeId type, std::uint32_t cameraId, std::uint8_t lens,
                           std::uint8_t colorPlane, std::uint32_t sequence, std::uint32_t const *timeCode,
                           std::uint16_t x, std::uint16_t y, std::uint16_t width, std::uint16_t height,
                           std::uint32_t frameRate, std::uint8_t quality, std::uint32_t shutterSpeed,
                           std::uint32_t gainFirst, std::uint32_t gainSecond, std::uint32_t gainThird,
                           std::uint32_t filter)
{
    // Version 9 goes with the current-layout offsets that the setters below write, so a later
    // getter looks in the same places.
    SetJpegEncodingVersion(data, 9);
    SetJpegCamTypeId(data, type);
    SetJpegCameraId(data, cameraId);
    SetJpegLensNo(data, type, lens);
    SetJpegColorPlaneId(data, type, colorPlane);
    SetJpegSeqNumber(data, sequence);
    // Without a time code the bytes already in the header remain, so a reused buffer keeps its
    // previous time.
    if (timeCode)
        SetJpegTimeCode(data, timeCode);
    SetJpegSliceInfo(data, x, y, width, height);
    SetJpegFrameRate(data, frameRate);
    SetJpegQuality(data, quality);
    SetJpegShutterSpeed(data, shutterSpeed);
    SetJpegGain(data, gainFirst, gainSecond, gainThird);
    SetJpegFilter(data, filter);
    // Marks PTZ, location and attitude as absent, so those sections are filled in after this call,
    // not before. Their stored numbers, the mirrored and rotating bits and the calibration are not
    // reset.
    SetJpegPTZLens(data, 0);
    data[127] = 0;
    data[128] = 0;
}

}  // extern "C"
