#pragma once
// Voice detection in captured sound: a fixed chain of recursive filters turns each block into a
// loudness envelope; about two seconds of background set the noise spread, and a block is voice
// when its envelope rises above the spread times the squelch.
#include "geometry/RealSequence.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// y[n] = sum b[k] x[n-k] - sum a[k] y[n-k], from rest at every call; nothing happens unless both
// pointers are set and both coefficient counts are 9. `outputLength` is not used: the output
// holds `inputLength` values.
void IIRFilter8(double *output, unsigned long outputLength, double const *input, unsigned long inputLength,
                double const *b, std::uint8_t bCount, double const *a, std::uint8_t aCount);
void BandPassFilter(double *output, unsigned long outputLength, double const *input, unsigned long inputLength);
void ClipDoubleFrequency(double *output, unsigned long outputLength, double const *input, unsigned long inputLength);
void SetSmoothAndRiseTime(double *output, unsigned long outputLength, double const *input, unsigned long inputLength);
void EnvelopeDetector(double *data, unsigned long length);

namespace Qelta {
namespace Audio {

// The detection state of one voice filter; its owner serialises the calls.
class VoiceDetector
{
public:
    static constexpr int kWorkValues = 4096;
    static constexpr int kNoiseValues = 16000;
    static constexpr int kWarmUpBytes = 8000;

    VoiceDetector();

    // Runs the filter chain over a block of 8-bit samples and sets the voice flag. Longer blocks
    // than the work buffers are filtered in pieces of kWorkValues.
    void Detect(std::uint8_t const *data, std::size_t n);
    // Slides the noise window over the last block's envelope (only once the noise set is ready).
    void UpdateNoise();
    // Throws code 2 outside 3..10, changing nothing.
    void SetSquelch(int multiplier);

    int Squelch() const { return m_squelch; }
    double Threshold() const { return m_threshold; }
    bool NoiseReady() const { return m_noiseReady; }
    bool WarmedUp() const { return m_warmedUp; }
    bool Voice() const { return m_voice; }
    // The last block's envelope.
    double const *Envelope() const { return m_envelope.data(); }
    std::size_t EnvelopeLength() const { return m_envelopeLength; }

    // The bytes counted towards warming up, by every voice filter of the process.
    static int WarmUpCount();

private:
    int m_squelch = 5;
    double m_threshold = 0.0;
    bool m_warmedUp = false;
    bool m_noiseReady = false;
    bool m_voice = false;
    local::SampleSet m_noise;
    std::vector<double> m_work[4];
    std::vector<double> m_envelope;
    std::size_t m_envelopeLength = 0;
};

}  // namespace Audio
}  // namespace Qelta
