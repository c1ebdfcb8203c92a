#pragma once
// Typed views of one camera JPEG frame in a caller's buffer: read-only and writable. Views never
// own, copy or free the frame bytes. A buffer shorter than the header its version declares is
// treated as no buffer at all, so no query reads past it.
#include "imaging/VideoWrapper.h"

#include <boost/shared_ptr.hpp>

namespace local {

class Lens;
class TrellisMaxLens;
class CurvoLens;
class CurvoLensII;

class CConstJPEGWrapper : public virtual CVideoWrapper
{
public:
    CConstJPEGWrapper(unsigned char const *buffer, unsigned int size);
    CConstJPEGWrapper(CConstJPEGWrapper const &other);
    CConstJPEGWrapper &operator=(CConstJPEGWrapper const &other);
    ~CConstJPEGWrapper() override;

    tagCamTypeId GetCamTypeId() override;
    unsigned int GetCameraId() const override;
    int GetLensNo() const override;
    tagColorPlaneIdType GetColorPlaneId() override;
    unsigned int GetSeq() const override;
    CTimeCode GetTimeCode() override;
    void GetSliceInfo(unsigned short *x, unsigned short *y, unsigned short *width,
                      unsigned short *height) const override;
    unsigned long GetFrameRate() const override;
    unsigned char GetQuality() const override;
    unsigned int GetShutterSpeed() const override;
    unsigned int GetFilter() const override;
    void GetGain(unsigned int *first, unsigned int *second, unsigned int *third) const override;
    bool IsPTZLens() const override;
    void GetPTZAzimuth(double *value, bool *valid) const override;
    void GetPTZElevation(double *value, bool *valid) const override;
    void GetPTZAFoV(float *value, bool *valid) const override;
    void GetPTZIris(unsigned int *value, bool *valid) const override;
    void GetPTZFocus(unsigned int *value, bool *valid) const override;
    void GetLensCalibration(unsigned char *present, LensCalibrationDoubleType_t *record) override;
    void GetLensCalibration(unsigned char *present, LensCalibrationDoubleType_t *record) const;
    using CVideoWrapper::SetData;
    void SetData(unsigned char const *buffer, unsigned int size) override;
    unsigned long ToBitmap(BITMAPINFO *info, void *pixels, unsigned short bitCount, unsigned long flags,
                           char **errorText) override;
    bool IsValid() const override;

    bool IsJpeg() const;
    bool IsMirroredLens() const;
    bool IsRotatingLens() const;
    bool GetAttitude(double *heading, double *pitch, double *bank) const;
    bool GetGPS(double *latitude, double *longitude, double *elevation, double *speed, double *course,
                double *magneticVariation) const;
    bool IsCalibrationPresent() const;
    bool IsOldstyleCalibrationStyle() const;
    bool IsTrellisMaxCalibrationStyle() const;
    bool IsCurvoCalibrationStyle() const;
    bool IsCurvoIICalibrationStyle() const;

    // The twelve-value calibration as a lens; the lens number comes from GetLensNo.
    TrellisMaxLens GetLensCalibration(unsigned char *present);
    // The header's calibration as the lens model its style names; empty when it holds none.
    boost::shared_ptr<Lens> GetLensCalibration();

protected:
    // The header when the buffer holds all of it, else null.
    unsigned char const *Header() const;

    unsigned int m_size;
    tagCamTypeId m_camType;
    bool m_valid;
    unsigned char const *m_buffer;
};

class CJPEGWrapper : public CConstJPEGWrapper
{
public:
    CJPEGWrapper(unsigned char *buffer, unsigned int size);
    CJPEGWrapper(CJPEGWrapper const &other);
    CJPEGWrapper &operator=(CJPEGWrapper const &other);
    ~CJPEGWrapper() override;

    void SetCamTypeId(tagCamTypeId id) override;
    void SetCameraId(unsigned int id) override;
    void SetLensNo(int lens) override;
    void SetColorPlaneId(tagColorPlaneIdType plane) override;
    void SetSeq(unsigned int sequence) override;
    void SetTimeCode(CTimeCode const &time) override;
    void SetSliceInfo(unsigned short x, unsigned short y, unsigned short width, unsigned short height) override;
    void SetFrameRate(unsigned long frameRate) override;
    void SetQuality(unsigned char quality) override;
    void SetShutterSpeed(unsigned int speed) override;
    void SetFilter(unsigned int filter) override;
    void SetGain(unsigned int first, unsigned int second, unsigned int third) override;
    void SetPTZLens(bool on) override;
    void SetPTZAzimuth(double value, bool valid) override;
    void SetPTZElevation(double value, bool valid) override;
    void SetPTZAFoV(float value, bool valid) override;
    void SetPTZIris(unsigned int value, bool valid) override;
    void SetPTZFocus(unsigned int value, bool valid) override;
    void SetLensCalibration(unsigned char present, LensCalibrationDoubleType_t *record) override;
    void SetLensCalibration(unsigned char present, LensCalibrationUint32Type_t *record) override;
    void SetData(unsigned char *buffer, unsigned int size) override;
    // Re-points the writable side too, so that setters never write into the previous buffer.
    void SetData(unsigned char const *buffer, unsigned int size) override;

    void SetEncodingVersion(int version);
    void SetMirroredLens(bool on);
    void SetRotatingLens(bool on);
    void SetLensCalibration(unsigned char present, TrellisMaxLens const *lens);
    void SetLensCalibration(unsigned char present, CurvoLens const *lens);
    void SetLensCalibration(unsigned char present, CurvoLensII const *lens);
    void SetLensCalibration(unsigned char present, Lens const *lens);

    unsigned int GetSize() const { return m_size; }
    unsigned char *GetData() const { return m_writableBuffer; }
    bool IsWritable() const { return m_writable; }
    // Writable without the header test; writes still stay inside the buffer's size.
    void ForceWritable() { m_writable = true; }

    // Writes this frame with a current 299-byte header into out (capacity outSize on entry, the
    // converted size on return). The lens, when given, replaces the header's calibration.
    void ConvertToCurrentHeader(unsigned char *out, unsigned int &outSize, Lens *lens);

private:
    // The writable buffer when setters may write to it.
    unsigned char *Writable() const;

    unsigned char *m_writableBuffer;
    bool m_writable;
};

}  // namespace local
