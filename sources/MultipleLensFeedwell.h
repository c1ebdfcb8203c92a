#pragma once
// The base of the sources whose video comes as separate lens images: one stream per lens, the
// delivery of lens samples, and the default control document that lays the lenses on the sphere
// and names the overlays of the metadata streams.
#include "sources/AbsFeedwell.h"

#include <map>

class MultipleLensFeedwell : public AbsFeedwell
{
public:
    // A lens without a stream.
    static const unsigned long kNoLensStream = 0xFFFF;

    MultipleLensFeedwell();
    ~MultipleLensFeedwell() override;

    void NewCalibrationEvent() override;
    // Sends the document only when a stream was added or the calibration changed since the last.
    void PutControlPacket() override;
    bool GetAttitudeSample(unsigned long time, local::CJPEGWrapper &frame) override;
    bool GetGPSSample(unsigned long time, local::CJPEGWrapper &frame) override;

    // The lens's stream id, created on first use; kNoLensStream when the client refuses it (tried
    // again on the next call). ptz has no effect.
    virtual unsigned long ConstructLensStream(int lens, bool ptz, AbsFeedwellClient::SampleType const &type);
    virtual void DeliverLensSample(int lens, std::uint64_t const &time, ZEB::ISample *sample);

    // The document for the current streams, NUL included.
    std::string ControlDocument() const;

protected:
    unsigned long LensStreamId(int lens) const;

    std::map<int, std::uint32_t> m_lensStreams;
};
