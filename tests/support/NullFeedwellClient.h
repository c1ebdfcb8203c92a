#pragma once
// A source's client that takes every stream under a new id and every sample, and answers nothing
// else: the base of clients that look at what is delivered.
#include "sources/AbsFeedwell.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace testsupport {

class NullFeedwellClient : public AbsFeedwellClient
{
public:
    bool NewLensVideoStream(unsigned long &id, SampleType, unsigned, bool, unsigned, unsigned, unsigned, float,
                            unsigned long, unsigned, unsigned char *, unsigned long) override
    {
        id = ++next;
        return true;
    }
    bool NewVideoStream(unsigned long *id, SampleType const &, int, float const &, unsigned long const &) override
    {
        *id = ++next;
        return true;
    }
    unsigned long AddNewAudioStream(unsigned long, unsigned short, unsigned short, unsigned long,
                                    unsigned long) override
    {
        return ++next;
    }
    bool DeliverSample(unsigned long, std::uint64_t, ZEB::ISample *) override { return true; }
    bool DeliverSample(unsigned long, std::uint64_t, SampleType, MapOfMetadata &, unsigned long, unsigned long,
                       unsigned long, unsigned long, unsigned char *, unsigned long,
                       local::tagColorPlaneIdType) override
    {
        return false;
    }
    void NoVideoReceived(unsigned long) override {}
    void NewCalibrationEvent() override {}
    void PutControlPacket(std::string const &) override {}
    void GetStreamInfo(unsigned long const &, std::string *, std::string *) const override {}
    unsigned long AddRefStreamControl(unsigned long) const override { return 1; }
    unsigned long ReleaseStreamControl(unsigned long) const override { return 0; }
    bool GetStreamIDFromSiteID(int, int &) const override { return false; }

    unsigned long next = 0;  // the last id given
};

// Counts the samples delivered, from the source's thread, for the benchmarks of the sources.
class CountingFeedwellClient : public NullFeedwellClient
{
public:
    using NullFeedwellClient::DeliverSample;
    bool DeliverSample(unsigned long, std::uint64_t, ZEB::ISample *) override
    {
        delivered.fetch_add(1, std::memory_order_relaxed);
        return true;
    }

    std::atomic<std::uint64_t> delivered{0};
};

}  // namespace testsupport
