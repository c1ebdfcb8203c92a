#pragma once
// The built-in logo as a source: one frame of six identical lens images on an ideal cube, the
// cube's calibration and the default control document.
#include "sources/MultipleLensFeedwell.h"

#include <atomic>

namespace local {

class LogoFeedwell : public MultipleLensFeedwell
{
public:
    LogoFeedwell();
    ~LogoFeedwell() override;

    void Run(AbsFeedwellClient *client, unsigned long ms) override;
    void Run(AbsFeedwellClient *client, CKvPChannel const &channel, unsigned long ms) override;
    void SwitchChannel(CKvPChannel const &) override {}
    void Flush() override {}
    void PauseDeliveringSamples() override {}
    void StartDeliveringSamples() override { ++m_generation; }
    void ResumeDeliveringSamples() override { ++m_generation; }
    void Stop() override { m_stopped = true; }
    void RequestSample(RequestPtr request) override;

    // The picture as the lens samples carry it: bottom-up rows of B, G, R.
    static void DecodeInto(unsigned char *pixels, std::size_t size);

protected:
    void GetSample(unsigned frame);

private:
    std::atomic<bool> m_stopped;
    // Delivered means the frame went out since the last start or resume. A start that comes while a
    // delivery runs must not be swallowed by it (a seek at start-up would then never be served), so
    // the reading thread remembers which start its delivery answered.
    std::atomic<unsigned> m_generation;
    unsigned m_deliveredGeneration;
};

}  // namespace local
