/*
 * Declares the abstract base through which code reads and sets a frame's metadata without knowing
 * how the frame is stored. An object holds its own video type and a pointer to an inner wrapper,
 * to which metadata calls go unless a derived class overrides them. A derived class must supply
 * ToBitmap, and overrides the image members to expose real pixels. Attach the inner before setting
 * metadata, since the base keeps no values of its own to hand over later.
 */
#pragma once
// The frame-metadata interface that every frame wrapper answers. A wrapper may forward its
// metadata operations to an inner wrapper (not owned) that answers for it.
#include "core/TimeCode.h"
#include "imaging/CameraJpegHeader.h"
#include "platform/win32/Bitmap.h"

namespace local {

class CVideoWrapper
{
public:
    // The fixed underlying type holds the enum, and with it the stored field, at 32 bits whatever
    // the compiler.
    enum VideoTypeType : std::uint32_t { eJpegVideo = 0, eBmpVideo = 1 };

    // A bare interface reports eJpegVideo until a derived wrapper sets its type.
    CVideoWrapper();
    explicit CVideoWrapper(VideoTypeType type);
    CVideoWrapper(CVideoWrapper const &other);
    CVideoWrapper &operator=(CVideoWrapper const &other);

    // Stores just the pointer, so the inner must outlive its use here; null detaches it. The chain
    // of inners must not lead back to this object, or a forwarded call would recurse without end.
    void SetVideoWrapper(CVideoWrapper *inner) { m_inner = inner; }
    CVideoWrapper *GetVideoWrapper() const { return m_inner; }

    // In slot order.
    virtual ~CVideoWrapper();
    // Declaration order sets the positions in the virtual table, so adding or moving a function
    // means rebuilding all code that calls through this class.
    virtual VideoTypeType GetVideoType();
    virtual tagCamTypeId GetCamTypeId();
    virtual unsigned int GetCameraId() const;
    // Throws SystemError when no inner is attached.
    virtual int GetLensNo() const;
    virtual tagColorPlaneIdType GetColorPlaneId();
    virtual unsigned int GetSeq() const;
    virtual CTimeCode GetTimeCode();
    virtual void GetSliceInfo(unsigned short *x, unsigned short *y, unsigned short *width,
                              unsigned short *height) const;
    virtual unsigned long GetFrameRate() const;
    virtual unsigned char GetQuality() const;
    virtual unsigned int GetShutterSpeed() const;
    virtual unsigned int GetFilter() const;
    virtual void GetGain(unsigned int *first, unsigned int *second, unsigned int *third) const;
    virtual bool IsPTZLens() const;
    virtual void GetPTZAzimuth(double *value, bool *valid) const;
    virtual void GetPTZElevation(double *value, bool *valid) const;
    virtual void GetPTZAFoV(float *value, bool *valid) const;
    virtual void GetPTZIris(unsigned int *value, bool *valid) const;
    virtual void GetPTZFocus(unsigned int *value, bool *valid) const;
    virtual void GetLensCalibration(unsigned char *present, LensCalibrationDoubleType_t *record);
    virtual void SetCamTypeId(tagCamTypeId id);
    virtual void SetCameraId(unsigned int id);
    virtual void SetLensNo(int lens);
    virtual void SetColorPlaneId(tagColorPlaneIdType plane);
    virtual void SetSeq(unsigned int sequence);
    virtual void SetTimeCode(CTimeCode const &time);
    virtual void SetSliceInfo(unsigned short x, unsigned short y, unsigned short width, unsigned short height);
    virtual void SetFrameRate(unsigned long frameRate);
    virtual void SetQuality(unsigned char quality);
    virtual void SetShutterSpeed(unsigned int speed);
    virtual void SetFilter(unsigned int filter);
    virtual void SetGain(unsigned int first, unsigned int second, unsigned int third);
    virtual void SetPTZLens(bool on);
    virtual void SetPTZAzimuth(double value, bool valid);
    virtual void SetPTZElevation(double value, bool valid);
    virtual void SetPTZAFoV(float value, bool valid);
    virtual void SetPTZIris(unsigned int value, bool valid);
    virtual void SetPTZFocus(unsigned int value, bool valid);
    // A derived class that overrides one of these two overloads hides the other by name unless it
    // adds a using declaration; the same holds for the SetData pair.
    virtual void SetLensCalibration(unsigned char present, LensCalibrationDoubleType_t *record);
    virtual void SetLensCalibration(unsigned char present, LensCalibrationUint32Type_t *record);
    virtual void SetData(unsigned char *buffer, unsigned int size);
    virtual void SetData(unsigned char const *buffer, unsigned int size);
    virtual void SetVideoType(VideoTypeType type);
    // The one pure virtual function, which keeps this class from being instantiated on its own.
    virtual unsigned long ToBitmap(BITMAPINFO *info, void *pixels, unsigned short bitCount, unsigned long flags,
                                   char **errorText) = 0;
    virtual bool isValid() const;
    virtual bool IsValid() const;
    virtual unsigned char const *getImage();
    virtual int getWidth() const;
    virtual int getHeight() const;
    virtual int getNumPlanes() const;
    virtual int getBitsPerPixel() const;

private:
    VideoTypeType m_videoType;
    CVideoWrapper *m_inner;
};

}  // namespace local
