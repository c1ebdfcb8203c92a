#pragma once
// A read callback that ignores every kind of packet, for readers that look at one or two kinds:
// they override those and leave the rest empty.
#include "container/file/VRIX.h"

namespace testsupport {

class EmptyReadCallback : public Vrix::VrixReadCallback
{
public:
    void SetLens_Frame(Vrix::LensFrameHolder const &) override {}
    void SetHorizonData(Vrix::HorizonDataHolder const &) override {}
    void SetGPSData(Vrix::GPSDataHolder const &) override {}
    void SetAttitudeData(Vrix::AttitudeDataHolder const &) override {}
    void SetCaptureTimeData(Vrix::CaptureTimeDataHolder const &) override {}
    void SetCalibrationData(Vrix::CalibrationDataHolder const &) override {}
    void SetViewportPathData(Vrix::ViewportPathDataHolder const &) override {}
    void SetColorBalanceData(Vrix::ColorBalanceDataHolder const &) override {}
    void SetInteractivityData(Vrix::InteractivityDataHolder const &) override {}
    void SetCompassDeclinationData(Vrix::CompassDeclinationDataHolder const &) override {}
    void SetAudioData(Vrix::AudioDataHolder const &) override {}
    void SetUserDefinedData(Vrix::UserDefinedDataHolder const &) override {}
    void UnrecogonizedMetadata(Vrix::UnrecogonizedMetadataDataHolder const &) override {}
    void SetFileMetaData(Vrix::FileMetaDataHolder const &) override {}
};

}  // namespace testsupport
