#pragma once
// A read callback for tools: collects one frame set (the latest frame of every lens and the
// metadata read with them) and answers for it: bitmaps, times, metadata, colour balance and the
// lens calibrations that the lens JPEGs carry in their frame headers.
#include "container/file/VRIX.h"
#include "container/format/MetadataMap.h"
#include "core/RefCount.h"
#include "imaging/FrameDecoder.h"
#include "imaging/bitmap/BitmapHolder.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace local {
class CurvoLens;
class CurvoSensor;
} // namespace local

class CVrixReader : public Vrix::VrixReadCallback
{
public:
    CVrixReader();
    CVrixReader(CVrixReader const &other) = default;
    CVrixReader &operator=(CVrixReader const &other) = default;

    void SetLens_Frame(Vrix::LensFrameHolder const &holder) override;
    void SetHorizonData(Vrix::HorizonDataHolder const &holder) override;
    void SetGPSData(Vrix::GPSDataHolder const &holder) override;
    void SetAttitudeData(Vrix::AttitudeDataHolder const &) override {}
    void SetCaptureTimeData(Vrix::CaptureTimeDataHolder const &) override {}
    void SetCalibrationData(Vrix::CalibrationDataHolder const &holder) override;
    void SetViewportPathData(Vrix::ViewportPathDataHolder const &holder) override;
    void SetColorBalanceData(Vrix::ColorBalanceDataHolder const &holder) override;
    void SetInteractivityData(Vrix::InteractivityDataHolder const &) override {}
    void SetCompassDeclinationData(Vrix::CompassDeclinationDataHolder const &) override {}
    void SetAudioData(Vrix::AudioDataHolder const &) override {}
    void SetUserDefinedData(Vrix::UserDefinedDataHolder const &) override {}
    void UnrecogonizedMetadata(Vrix::UnrecogonizedMetadataDataHolder const &) override {}
    void SetFileMetaData(Vrix::FileMetaDataHolder const &holder) override;
    virtual ~CVrixReader();

    // The decoded frame of the lens; empty when no valid frame is held for it.
    virtual BitmapHolder GetBitmap(int lens);
    // Empties the frame set; the lens source, viewport, calibration text and file metadata stay.
    virtual void Reset();

    BitmapHolder GetBitmap() { return GetBitmap(m_lensSource); }
    std::uint32_t GetPresentationTime() const;
    int GetLensSource() const { return m_lensSource; }
    // Both wrap over the frames held; without frames nothing changes.
    void SetLensSource(int n);
    void NextLensStream(int step);
    bool GetColorBalance(std::int32_t *base, std::int32_t *range) const;
    void GetHorizon(double &heading, double &pitch, double &bank) const;
    void GetViewportPath(double &azimuth, double &elevation, double &roll, double &fieldOfView) const;
    std::string GetCalibrationData() const { return m_calibration; }
    Vrix::MetadataMap GetFileMetaData() const { return m_fileMetadata; }
    void ClearCurrentFrame() { Reset(); }

    // The calibration in the frame header of the lens's JPEG; null without one, or when it is of
    // another lens model. A header without a slice size gets the JPEG's image size stamped into
    // the reader's own copy of the frame.
    boost::shared_ptr<local::CurvoLens> GetJPEGCal(int lens);
    // A sensor of every lens calibration found; null when none.
    local::RCPtr<local::CurvoSensor> GetSensorCalFromJPEG();

private:
    static bool IsValidLens(Vrix::LensFrameHolder holder) { return holder.GetCCD() >= 0; }
    Vrix::LensFrameHolder const *Frame(int lens) const;

    std::map<int, Vrix::LensFrameHolder> m_frames;
    std::map<int, Vrix::FrameDecoder> m_decoders;
    int m_lensSource;
    double m_heading, m_pitch, m_bank;
    double m_azimuth, m_elevation, m_roll, m_fov;
    std::string m_gps;
    std::string m_calibration;
    std::map<int, std::pair<std::uint32_t, std::uint32_t> > m_colorBalance;
    Vrix::MetadataMap m_fileMetadata;
};
