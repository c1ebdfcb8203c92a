#include "capture/AudioSignal.h"

#include "capture/EarshotError.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

constexpr double kBandB[9] = {4.2494649363784e-5,     0, -0.000169978597455136, 0, 0.000254967896182704, 0,
                              -0.000169978597455136, 0, 4.2494649363784e-5};
constexpr double kBandA[9] = {1,
                              -7.48441170401492,
                              24.7822635975955,
                              -47.4090350416156,
                              57.3058557101727,
                              -44.8175735205977,
                              22.1479673747948,
                              -6.32406393553421,
                              0.799010256088278};
constexpr double kClipB[9] = {5.06072756931153e-6,  3.54250929851807e-5, 0.000106275278955542,
                              0.000177125464925904, 0.000177125464925904, 0.000106275278955542,
                              3.54250929851807e-5,  5.06072756931153e-6, 0};
constexpr double kClipA[9] = {1, -5.23676986344547, 11.9272434137126, -15.2840131997933, 11.8827420582546,
                              -5.59834976594314, 1.47851293293181, -0.16871780258826, 0};
constexpr double kSmoothB[9] = {9.22151244253655e-13, 4.61075622126828e-12, 9.22151244253655e-12,
                                9.22151244253655e-12, 4.61075622126828e-12, 9.22151244253655e-13,
                                0, 0, 0};
constexpr double kSmoothA[9] = {1, -4.97458400059949, 9.89865868949274, -9.84846953575166, 4.89929901765495,
                                -0.974904170767035, 0, 0, 0};

// Shared by every voice filter of the process: only the first second captured anywhere warms up.
std::atomic<int> g_warmUp{0};

// The largest block the capture formats deliver (48 kHz, 16-bit stereo, an eighth of a second).
constexpr std::size_t kLargestBlock = 24000;

}  // namespace

void IIRFilter8(double *output, unsigned long, double const *input, unsigned long inputLength, double const *b,
                std::uint8_t bCount, double const *a, std::uint8_t aCount)
{
    if (!output || !input || bCount != 9 || aCount != 9)
        return;
    unsigned long const head = std::min(inputLength, 8ul);
    for (unsigned long n = 0; n < head; ++n) {
        double y = 0;
        for (unsigned long k = 0; k <= n; ++k)
            y += b[k] * input[n - k];
        for (unsigned long k = 1; k <= n; ++k)
            y -= a[k] * output[n - k];
        output[n] = y;
    }
    // Past the start every tap exists: fixed counts, which the compiler unrolls.
    for (unsigned long n = head; n < inputLength; ++n) {
        double y = 0;
        for (int k = 0; k <= 8; ++k)
            y += b[k] * input[n - unsigned(k)];
        for (int k = 1; k <= 8; ++k)
            y -= a[k] * output[n - unsigned(k)];
        output[n] = y;
    }
}

void BandPassFilter(double *output, unsigned long outputLength, double const *input, unsigned long inputLength)
{
    IIRFilter8(output, outputLength, input, inputLength, kBandB, 9, kBandA, 9);
}

void ClipDoubleFrequency(double *output, unsigned long outputLength, double const *input, unsigned long inputLength)
{
    IIRFilter8(output, outputLength, input, inputLength, kClipB, 9, kClipA, 9);
}

void SetSmoothAndRiseTime(double *output, unsigned long outputLength, double const *input, unsigned long inputLength)
{
    IIRFilter8(output, outputLength, input, inputLength, kSmoothB, 9, kSmoothA, 9);
}

void EnvelopeDetector(double *data, unsigned long length)
{
    for (unsigned long i = 0; i < length; ++i)
        data[i] = std::fabs(data[i]);
}

namespace Qelta {
namespace Audio {

VoiceDetector::VoiceDetector() : m_noise(kNoiseValues + 1), m_envelope(kLargestBlock)
{
    for (auto &w : m_work)
        w.assign(kWorkValues, 0.0);
}

int VoiceDetector::WarmUpCount() { return g_warmUp.load(); }

void VoiceDetector::Detect(std::uint8_t const *data, std::size_t n)
{
    if (n > m_envelope.size())
        m_envelope.resize(n);  // only for blocks beyond every capture format
    m_envelopeLength = n;
    for (std::size_t at = 0; at < n; at += kWorkValues) {
        unsigned long const len = static_cast<unsigned long>(std::min<std::size_t>(kWorkValues, n - at));
        std::fill(m_work[0].begin(), m_work[0].end(), 0.0);
        std::fill(m_work[1].begin(), m_work[1].end(), 0.0);
        for (unsigned long i = 0; i < len; ++i)
            m_work[0][i] = double(data[at + i]);  // unsigned, not centred: the band-pass takes the offset out
        std::fill(m_work[2].begin(), m_work[2].end(), 0.0);
        BandPassFilter(m_work[2].data(), kWorkValues, m_work[0].data(), len);
        EnvelopeDetector(m_work[2].data(), len);
        std::fill(m_work[3].begin(), m_work[3].end(), 0.0);
        ClipDoubleFrequency(m_work[3].data(), kWorkValues, m_work[2].data(), len);
        SetSmoothAndRiseTime(m_work[1].data(), kWorkValues, m_work[3].data(), len);
        std::copy(m_work[1].begin(), m_work[1].begin() + len, m_envelope.begin() + std::ptrdiff_t(at));
    }
    m_voice = false;
    double const *e = m_envelope.data();
    if (!m_warmedUp) {
        int const total = g_warmUp.fetch_add(int(std::min<std::size_t>(n, 1u << 30))) + int(n);
        if (total >= kWarmUpBytes)
            m_warmedUp = true;
        return;
    }
    if (!m_noiseReady) {
        std::size_t const room = std::size_t(kNoiseValues - m_noise.size());
        std::size_t const take = std::min(room, n);
        for (std::size_t i = 0; i < take; ++i)
            m_noise.addSample(float(e[i]));
        if (m_noise.size() >= kNoiseValues) {
            m_noise.computeMeanAndVariance();
            m_threshold = double(m_noise.standardDeviation()) * m_squelch;
            m_noiseReady = true;
        }
        return;
    }
    for (std::size_t i = 0; i < n; ++i)
        if (e[i] > m_threshold) {
            m_voice = true;
            break;
        }
}

void VoiceDetector::UpdateNoise()
{
    if (!m_noiseReady)
        return;
    for (std::size_t i = 0; i < m_envelopeLength; ++i)
        m_noise.update(float(m_envelope[i]));
    m_threshold = double(m_noise.standardDeviation()) * m_squelch;
}

void VoiceDetector::SetSquelch(int multiplier)
{
    if (multiplier < 3 || multiplier > 10)
        throw EarshotError(EarshotError::eSquelchOutOfRange);
    m_squelch = multiplier;
    m_threshold = double(m_noise.standardDeviation()) * multiplier;
}

}  // namespace Audio
}  // namespace Qelta
