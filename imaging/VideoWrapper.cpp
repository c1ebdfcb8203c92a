/*
 * Answers metadata queries and changes by passing them to an inner wrapper when one is attached.
 * Without an inner, a getter that returns a value gives a fixed default, a getter with output
 * pointers leaves them untouched, and a setter drops its value; the lens number query throws
 * instead. The video type is held in the object itself and is not forwarded. The image members are
 * not forwarded either, and give empty answers unless a derived class overrides them.
 */
#include "imaging/VideoWrapper.h"

#include "core/SystemError.h"

namespace local {

CVideoWrapper::CVideoWrapper() : m_videoType(eJpegVideo), m_inner(nullptr) {}
CVideoWrapper::CVideoWrapper(VideoTypeType type) : m_videoType(type), m_inner(nullptr) {}
// The copy points at the same inner object, so setters called on either copy reach one shared
// target.
CVideoWrapper::CVideoWrapper(CVideoWrapper const &other) : m_videoType(other.m_videoType), m_inner(other.m_inner) {}

// The inner pointed at before is let go without being deleted, because the pointer owns nothing.
// Assigning an object to itself changes nothing.
CVideoWrapper &CVideoWrapper::operator=(CVideoWrapper const &other)
{
    m_videoType = other.m_videoType;
    m_inner = other.m_inner;
    return *this;
}

// Must not delete the inner: copies of this wrapper may still point at it.
CVideoWrapper::~CVideoWrapper() { m_inner = nullptr; }

// Reads this object's own type even when an inner is attached, so the two may report different
// types.
CVideoWrapper::VideoTypeType CVideoWrapper::GetVideoType() { return m_videoType; }
void CVideoWrapper::SetVideoType(VideoTypeType type) { m_videoType = type; }

// A default of 0 looks the same as a real 0 from the inner; a caller that must tell them apart
// checks GetVideoWrapper() first.
tagCamTypeId CVideoWrapper::GetCamTypeId() { return m_inner ? m_inner->GetCamTypeId() : tagCamTypeId(0); }
unsigned int CVideoWrapper::GetCameraId() const { return m_inner ? m_inner->GetCameraId() : 0; }

int CVideoWrapper::GetLensNo() const
{
    // A missing inner is an error here and not a default, so attach one first or be ready to catch
    // SystemError.
    if (!m_inner)
        throw SystemError(__FILE__, __LINE__, "query against null data");
    return m_inner->GetLensNo();
}

tagColorPlaneIdType CVideoWrapper::GetColorPlaneId()
{
    // The default is 6 and not 0 as in the neighbouring getters, so a test against zero does not
    // detect a missing inner.
    return m_inner ? m_inner->GetColorPlaneId() : tagColorPlaneIdType(6);
}
unsigned int CVideoWrapper::GetSeq() const { return m_inner ? m_inner->GetSeq() : 0; }
CTimeCode CVideoWrapper::GetTimeCode() { return m_inner ? m_inner->GetTimeCode() : CTimeCode(); }

void CVideoWrapper::GetSliceInfo(unsigned short *x, unsigned short *y, unsigned short *width,
                                 unsigned short *height) const
{
    // With no inner the four outputs keep what they held, so the caller must initialize them
    // before the call.
    if (m_inner)
        m_inner->GetSliceInfo(x, y, width, height);
}

unsigned long CVideoWrapper::GetFrameRate() const { return m_inner ? m_inner->GetFrameRate() : 0; }
unsigned char CVideoWrapper::GetQuality() const { return m_inner ? m_inner->GetQuality() : 0; }
unsigned int CVideoWrapper::GetShutterSpeed() const { return m_inner ? m_inner->GetShutterSpeed() : 0; }
unsigned int CVideoWrapper::GetFilter() const { return m_inner ? m_inner->GetFilter() : 0; }

void CVideoWrapper::GetGain(unsigned int *first, unsigned int *second, unsigned int *third) const
{
    if (m_inner)
        m_inner->GetGain(first, second, third);
}

bool CVideoWrapper::IsPTZLens() const { return m_inner ? m_inner->IsPTZLens() : false; }

void CVideoWrapper::GetPTZAzimuth(double *value, bool *valid) const
{
    // The valid flag is also left alone when there is no inner. Set it to false before calling,
    // here and in the other PTZ getters, or a stale true will vouch for a value nobody wrote.
    if (m_inner)
        m_inner->GetPTZAzimuth(value, valid);
}
void CVideoWrapper::GetPTZElevation(double *value, bool *valid) const
{
    if (m_inner)
        m_inner->GetPTZElevation(value, valid);
}
void CVideoWrapper::GetPTZAFoV(float *value, bool *valid) const
{
    if (m_inner)
        m_inner->GetPTZAFoV(value, valid);
}
void CVideoWrapper::GetPTZIris(unsigned int *value, bool *valid) const
{
    if (m_inner)
        m_inner->GetPTZIris(value, valid);
}
void CVideoWrapper::GetPTZFocus(unsigned int *value, bool *valid) const
{
    if (m_inner)
        m_inner->GetPTZFocus(value, valid);
}
void CVideoWrapper::GetLensCalibration(unsigned char *present, LensCalibrationDoubleType_t *record)
{
    if (m_inner)
        m_inner->GetLensCalibration(present, record);
}

// The expansion brings its own semicolon and a bare if that would capture a following else, so
// each use stands alone in a function body.
#define QELTA_FORWARD(call) \
    if (m_inner)            \
        m_inner->call;

// Nothing is remembered when there is no inner: SetSeq(7) followed by GetSeq() gives 0, and
// attaching an inner later does not deliver the 7.
void CVideoWrapper::SetCamTypeId(tagCamTypeId id) { QELTA_FORWARD(SetCamTypeId(id)) }
void CVideoWrapper::SetCameraId(unsigned int id) { QELTA_FORWARD(SetCameraId(id)) }
void CVideoWrapper::SetLensNo(int lens) { QELTA_FORWARD(SetLensNo(lens)) }
void CVideoWrapper::SetColorPlaneId(tagColorPlaneIdType plane) { QELTA_FORWARD(SetColorPlaneId(plane)) }
void CVideoWrapper::SetSeq(unsigned int sequence) { QELTA_FORWARD(SetSeq(sequence)) }
void CVideoWrapper::SetTimeCode(CTimeCode const &time) { QELTA_FORWARD(SetTimeCode(time)) }
void CVideoWrapper::SetSliceInfo(unsigned short x, unsigned short y, unsigned short width, unsigned short height)
{
    QELTA_FORWARD(SetSliceInfo(x, y, width, height))
}
void CVideoWrapper::SetFrameRate(unsigned long frameRate) { QELTA_FORWARD(SetFrameRate(frameRate)) }
void CVideoWrapper::SetQuality(unsigned char quality) { QELTA_FORWARD(SetQuality(quality)) }
void CVideoWrapper::SetShutterSpeed(unsigned int speed) { QELTA_FORWARD(SetShutterSpeed(speed)) }
void CVideoWrapper::SetFilter(unsigned int filter) { QELTA_FORWARD(SetFilter(filter)) }
void CVideoWrapper::SetGain(unsigned int first, unsigned int second, unsigned int third)
{
    QELTA_FORWARD(SetGain(first, second, third))
}
void CVideoWrapper::SetPTZLens(bool on) { QELTA_FORWARD(SetPTZLens(on)) }
void CVideoWrapper::SetPTZAzimuth(double value, bool valid) { QELTA_FORWARD(SetPTZAzimuth(value, valid)) }
void CVideoWrapper::SetPTZElevation(double value, bool valid) { QELTA_FORWARD(SetPTZElevation(value, valid)) }
void CVideoWrapper::SetPTZAFoV(float value, bool valid) { QELTA_FORWARD(SetPTZAFoV(value, valid)) }
void CVideoWrapper::SetPTZIris(unsigned int value, bool valid) { QELTA_FORWARD(SetPTZIris(value, valid)) }
void CVideoWrapper::SetPTZFocus(unsigned int value, bool valid) { QELTA_FORWARD(SetPTZFocus(value, valid)) }
void CVideoWrapper::SetLensCalibration(unsigned char present, LensCalibrationDoubleType_t *record)
{
    QELTA_FORWARD(SetLensCalibration(present, record))
}
void CVideoWrapper::SetLensCalibration(unsigned char present, LensCalibrationUint32Type_t *record)
{
    // The record's type selects the matching overload on the inner; no conversion between the two
    // record forms happens here.
    QELTA_FORWARD(SetLensCalibration(present, record))
}

#undef QELTA_FORWARD

// Both overloads ignore the buffer, even with an inner attached.
void CVideoWrapper::SetData(unsigned char *, unsigned int) {}
void CVideoWrapper::SetData(unsigned char const *, unsigned int) {}
// isValid and IsValid are separate virtual functions, so overriding one leaves the other answering
// false.
bool CVideoWrapper::isValid() const { return false; }
bool CVideoWrapper::IsValid() const { return false; }
unsigned char const *CVideoWrapper::getImage() { return nullptr; }
int CVideoWrapper::getWidth() const { return 0; }
int CVideoWrapper::getHeight() const { return 0; }
int CVideoWrapper::getNumPlanes() const { return 0; }
int CVideoWrapper::getBitsPerPixel() const { return 0; }

}  // namespace local
