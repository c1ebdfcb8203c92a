/*
 * Declares C-linkage functions that read and write the metadata header of a camera JPEG frame in
 * place, and the calibration records that pass through them. A caller tests a buffer with the
 * validity functions, which take its size, then uses the field getters and setters, which take the
 * pointer alone. The frame buffer is the state they share, and its version byte decides how the
 * rest is read. Lens number and colour plane also need the camera type, which the caller hands in.
 * Calibrations travel either as doubles or as words already in header order.
 */
#pragma once
// The camera frame header: a fixed binary record in the APP0 segment right after the SOI of every
// camera JPEG frame. Flat C functions over a caller's buffer; multi-byte fields are big-endian and
// a double is two big-endian 32-bit words, low word first. Readers dispatch on the version byte.
#include "lens/CameraEnums.h"
#include "lens/CurvoLensCalibrationUint32Type_v1.h"
#include "lens/CurvoLensIICalibrationUint32Type_v1.h"
#include "lens/OldstyleLensCalibrationDoubleType_t.h"

#include <cstdint>

// Twelve-value calibration (the largest camera's lenses), as doubles.
struct LensCalibrationDoubleType_t
{
    double LensImageWidth;
    double LensImageHeight;
    double FisheyeCorrection;
    double LensHeading;
    double LensPitch;
    double LensBank;
    double LensOpticalAxisXoffset;
    double LensOpticalAxisYoffset;
    double LensRightImageLimit;
    double LensTopImageLimit;
    double LensLeftImageLimit;
    double LensBottomImageLimit;
};

// The same twelve values as they lie in the header: each word holds the float's bits big-endian.
struct LensCalibrationUint32Type_t
{
    // A word here is not a number to compute with: 1.0f has the bits 0x3F800000 and lies as the
    // bytes 3F 80 00 00, which a little-endian host loads as 0x0000803F. Swap the bytes before
    // treating it as a float.
    std::uint32_t LensImageWidth;
    std::uint32_t LensImageHeight;
    std::uint32_t FisheyeCorrection;
    std::uint32_t LensHeading;
    std::uint32_t LensPitch;
    std::uint32_t LensBank;
    std::uint32_t LensOpticalAxisXoffset;
    std::uint32_t LensOpticalAxisYoffset;
    std::uint32_t LensRightImageLimit;
    std::uint32_t LensTopImageLimit;
    std::uint32_t LensLeftImageLimit;
    std::uint32_t LensBottomImageLimit;
};

// Twelve 8-byte members without padding give 96, so an added or narrowed member stops the build
// here.
static_assert(sizeof(LensCalibrationDoubleType_t) == 96, "twelve doubles");
// 12 x 4 = 48 bytes, the span of these words in the header; another member type or count would
// misplace the values after it in recorded frames.
static_assert(sizeof(LensCalibrationUint32Type_t) == 48, "twelve words");

// Camera type codes of bytes 8 and 9. Stored in recordings: never change them.
enum CameraJpegTypeCode : std::uint16_t
{
    eSprigCamCode = 0x4849,         // what an 'N' header's fill pattern holds there
    eBrambleCamCode = 0x4243,       // what an 'H' header's fill pattern holds there
    // High byte first, as in the header: 0x48 is 'H' and lies at byte 8, 0x58 is 'X' and lies at
    // byte 9.
    eHX9CamCode = 0x4858,           // "HX"
    eTrellisMaxBayerCode = 0x544D,  // "TM"
    eCurvoCamCode = 0x4356,         // "CV"
    eCurvoIICamCode = 0x4332        // "C2"
};

// The value 6 of tagCamTypeId: a code that names no camera.
const local::tagCamTypeId eUnknownCamType = static_cast<local::tagCamTypeId>(6);

extern "C" {

// Lead-in, sizes and validity
void Set_JPEG_FOURCC(std::uint32_t *destination);
// Run a check that takes the size before touching fields: the getters and setters below receive no
// length, so they cannot notice a buffer that ends inside the header.
int IsValidJpeg(unsigned char const *data, std::uint32_t size);
int IsValidTrellisJpeg(unsigned char const *data, std::uint32_t size);
int IsJpegValidForWritting(unsigned char const *data, std::uint32_t size);
int IsSeqNumWritable(unsigned char const *data, std::uint32_t size);
int IsTimeWritable(unsigned char const *data, std::uint32_t size);
int IsValidJpegCommentImplementation();
// The size depends on the version, so a buffer sized for one version may not hold the header of
// another.
std::uint32_t GetSizeofJpegHeader(int version);
std::uint32_t GetSizeofJpegHeaderSOI();
std::uint32_t GetJpegHeaderSizeMin();
std::uint32_t GetJpegCommentSizeMin();
int GetJpegCommentSize(unsigned char const *data);
int GetJpegDataOffset(unsigned char const *data);
// The offset is written as 16 bits, so 65535 is the largest that fits; a larger int is cut to its
// low 16 bits at the call.
void SetJpegDataOffset(unsigned char *data, std::uint16_t value);
std::uint8_t GetJpegEncodingVersion(unsigned char const *data);
// Readers choose the layout by this byte. Changing it on a filled header moves no field, so the
// old bytes would then be read under the new version's layout.
void SetJpegEncodingVersion(unsigned char *data, std::uint8_t version);
void InitializeJpegHeader(unsigned char *data, int version);
int InitializeTrellisJpeg(unsigned char *data, std::uint32_t size);
// Destination comes first, as in memcpy. Neither buffer has a length here, so the caller answers
// for both being large enough.
void CopyOldJpegHeaderToNew(unsigned char *destination, unsigned char const *source);

// Identity and capture fields
local::tagCamTypeId GetJpegCamTypeId(unsigned char const *data);
void SetJpegCamTypeId(unsigned char *data, local::tagCamTypeId type);
// As a big-endian field, an id of 0x01020304 lies as the bytes 01 02 03 04, whatever the host's
// byte order.
std::uint32_t GetJpegCameraId(unsigned char const *data);
void SetJpegCameraId(unsigned char *data, std::uint32_t id);
// The type is an argument, not looked up for the caller; GetJpegCamTypeId supplies it. The result
// is 32 bits wide although SetJpegLensNo takes just 0 to 255.
std::uint32_t GetJpegLensNo(unsigned char const *data, local::tagCamTypeId type);
void SetJpegLensNo(unsigned char *data, local::tagCamTypeId type, std::uint8_t lens);
std::uint8_t GetJpegColorPlaneId(unsigned char const *data, local::tagCamTypeId type);
void SetJpegColorPlaneId(unsigned char *data, local::tagCamTypeId type, std::uint8_t plane);
// This getter and the three Bramble ones after it have no setter among these declarations.
std::uint8_t GetSprigJpegCompressionBoardId(unsigned char const *data);
std::uint16_t GetBrambleConfigurationId(unsigned char const *data);
std::uint8_t GetBrambleHardwareVersion(unsigned char const *data);
std::uint8_t GetBrambleFirmwareVersion(unsigned char const *data);
std::uint32_t GetJpegSeqNumber(unsigned char const *data);
void SetJpegSeqNumber(unsigned char *data, std::uint32_t sequence);
// The bound in timeCode[2] is not enforced, since the parameter is a plain pointer: the caller
// must supply room for two words.
void GetJpegTimeCode(unsigned char const *data, std::uint32_t timeCode[2]);
void SetJpegTimeCode(unsigned char *data, std::uint32_t const timeCode[2]);
std::uint32_t GetJpegFrameRate(unsigned char const *data);
void SetJpegFrameRate(unsigned char *data, std::uint32_t frameRate);
void GetJpegSliceInfo(unsigned char const *data, std::uint16_t *x, std::uint16_t *y, std::uint16_t *width,
                      std::uint16_t *height);
void SetJpegSliceInfo(unsigned char *data, std::uint16_t x, std::uint16_t y, std::uint16_t width,
                      std::uint16_t height);
std::uint8_t GetJpegQuality(unsigned char const *data);
void SetJpegQuality(unsigned char *data, std::uint8_t quality);
std::uint32_t GetJpegShutterSpeed(unsigned char const *data);
void SetJpegShutterSpeed(unsigned char *data, std::uint32_t speed);
void GetJpegGain(unsigned char const *data, std::uint32_t *first, std::uint32_t *second, std::uint32_t *third);
void SetJpegGain(unsigned char *data, std::uint32_t first, std::uint32_t second, std::uint32_t third);
std::uint32_t GetJpegFilter(unsigned char const *data);
void SetJpegFilter(unsigned char *data, std::uint32_t filter);

// PTZ fields
int IsJpegPTZLens(unsigned char const *data);
void SetJpegPTZLens(unsigned char *data, int on);
int IsJpegMirroredLens(unsigned char const *data);
void SetJpegMirroredLens(unsigned char *data, int on);
int IsJpegRotatingLens(unsigned char const *data);
void SetJpegRotatingLens(unsigned char *data, int on);
// The PTZ getters give a value and a validity flag together; look at the flag before using the
// value.
void GetJpegPTZAzimuth(unsigned char const *data, double *value, int *valid);
void SetJpegPTZAzimuth(unsigned char *data, double value, int valid);
void GetJpegPTZElevation(unsigned char const *data, double *value, int *valid);
void SetJpegPTZElevation(unsigned char *data, double value, int valid);
void GetJpegPTZAFoV(unsigned char const *data, float *fov, int *valid);
void SetJpegPTZAFoV(unsigned char *data, float fov, int valid);
void GetJpegPTZIris(unsigned char const *data, std::uint32_t *value, int *valid);
void SetJpegPTZIris(unsigned char *data, std::uint32_t value, int valid);
void GetJpegPTZFocus(unsigned char const *data, std::uint32_t *value, int *valid);
void SetJpegPTZFocus(unsigned char *data, std::uint32_t value, int valid);
// Works on plain numbers and touches no header; the result comes back through fov, ready to be
// passed to SetJpegPTZAFoV.
void WendorFocalLenToFoV(float focalLength, float *fov);
// Each value is followed by its own validity flag, in the order azimuth, elevation, field of view,
// iris, focus. The arithmetic types convert silently, so a swapped pair still compiles.
void SetJpegPTZCommentSection(unsigned char *data, double azimuth, int azimuthValid, double elevation,
                              int elevationValid, float fov, int fovValid, std::uint32_t iris, int irisValid,
                              std::uint32_t focus, int focusValid);

// Location, attitude and GPS
void GetJpegLocationCommentSection(unsigned char const *data, double *latitude, double *longitude,
                                   double *elevation);
void SetJpegLocationCommentSection(unsigned char *data, double latitude, double longitude, double elevation);
// Location and attitude keep their flag behind separate functions, unlike the PTZ fields, whose
// flag travels in the same call as the value.
std::uint8_t IsJpegLocationSet(unsigned char const *data);
void SetJpegLocationFlag(unsigned char *data, std::uint8_t set);
void GetJpegAttitudeCommentSection(unsigned char const *data, double *heading, double *pitch, double *bank);
void SetJpegAttitudeCommentSection(unsigned char *data, double heading, double pitch, double bank);
std::uint8_t IsJpegAttitudeSet(unsigned char const *data);
void SetJpegAttitudeFlag(unsigned char *data, std::uint8_t set);
// Six doubles in a row: the compiler cannot catch two exchanged arguments. A double in this header
// has its low word first, so 1.0 (0x3FF0000000000000) lies as 00 00 00 00 3F F0 00 00, which a
// plain reversal of its eight bytes would not produce.
bool SetJpegGPSInfo(unsigned char *data, double latitude, double longitude, double elevation, double speed,
                    double course, double magneticVariation);
bool GetJpegGPSInfo(unsigned char const *data, double *latitude, double *longitude, double *elevation,
                    double *speed, double *course, double *magneticVariation);

// Calibration
std::uint8_t IsJpegCalibrationKnown(unsigned char const *data);
std::uint8_t GetJpegCalibrationStyle(unsigned char const *data);
// The header keeps floats, so a double loses precision on the way in: 0.1 reads back as about
// 0.10000000149.
void SetJpegLensCalibrationFromDouble(unsigned char *data, std::uint8_t known,
                                      LensCalibrationDoubleType_t const *calibration);
// Takes words already in header order, so values that came from a header need no trip through
// double.
void SetJpegLensCalibrationFromUint32(unsigned char *data, std::uint8_t known,
                                      LensCalibrationUint32Type_t const *calibration);
void GetJpegLensCalibrationAsDouble(unsigned char const *data, std::uint8_t *known,
                                    LensCalibrationDoubleType_t *calibration);
void SetJpegOldstyleLensCalibrationFromDouble(unsigned char *data, std::uint8_t known,
                                              OldstyleLensCalibrationDoubleType_t const *calibration);
// Exactly six words are expected, but the bound is not checked by the language; a shorter array
// would be read past its end.
void SetJpegOldstyleLensCalibrationFromUint32(unsigned char *data, std::uint8_t known,
                                              std::uint32_t const words[6]);
void GetJpegOldstyleLensCalibrationAsDouble(unsigned char const *data, std::uint8_t *known,
                                            OldstyleLensCalibrationDoubleType_t *calibration);
void SetJpegCurvoCalibration(unsigned char *data, std::uint8_t known,
                             CurvoLensCalibrationUint32Type_v1 const *record);
void GetJpegCurvoCalibration(unsigned char const *data, std::uint8_t *known, CurvoLensCalibrationUint32Type_v1 *record);
void SetJpegCurvoIICalibration(unsigned char *data, std::uint8_t known,
                               CurvoLensIICalibrationUint32Type_v1 const *record);
void GetJpegCurvoIICalibration(unsigned char const *data, std::uint8_t *known,
                               CurvoLensIICalibrationUint32Type_v1 *record);
// Turns header-order words into numbers without needing a frame. Widening a float to double is
// exact, so this direction adds no rounding.
void LensCalibrationUint32ToDouble(LensCalibrationUint32Type_t const *words, LensCalibrationDoubleType_t *values);

// Composite writer
void SetJpegCommentSection(unsigned char *data, local::tagCamTypeId type, std::uint32_t cameraId, std::uint8_t lens,
                           std::uint8_t colorPlane, std::uint32_t sequence, std::uint32_t const *timeCode,
                           std::uint16_t x, std::uint16_t y, std::uint16_t width, std::uint16_t height,
                           std::uint32_t frameRate, std::uint8_t quality, std::uint32_t shutterSpeed,
                           std::uint32_t gainFirst, std::uint32_t gainSecond, std::uint32_t gainThird,
                           std::uint32_t filter);

}  // extern "C"
