// The voice filter's signal chain: filters against their stated responses, and detection.
#include "capture/AudioSignal.h"
#include "capture/EarshotError.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using Qelta::Audio::EarshotError;
using Qelta::Audio::VoiceDetector;

namespace {

using Filter = void (*)(double *, unsigned long, double const *, unsigned long);

// Peak output over the last quarter of a long sine, relative to its amplitude.
double Gain(Filter f, double cyclesPerSample)
{
    constexpr unsigned long n = 64000;
    std::vector<double> in(n), out(n);
    for (unsigned long i = 0; i < n; ++i)
        in[i] = std::sin(2 * M_PI * cyclesPerSample * double(i));
    f(out.data(), n, in.data(), n);
    double peak = 0;
    for (unsigned long i = 3 * n / 4; i < n; ++i)
        peak = std::max(peak, std::fabs(out[i]));
    return peak;
}

TEST(AudioSignal, FiltersHaveTheirResponses)
{
    struct Case
    {
        char const *name;
        Filter f;
        double frequency, gain, tolerance;
    };
    double const half = std::sqrt(0.5);
    Case const cases[] = {
        {"band-pass at its centre", BandPassFilter, 0.0258, 1.0, 0.03},
        {"band-pass lower half-power point", BandPassFilter, 0.0244, half, 0.05},
        {"band-pass upper half-power point", BandPassFilter, 0.0639, half, 0.05},
        {"band-pass far above", BandPassFilter, 0.25, 0.0, 0.01},
        {"clip low-pass low", ClipDoubleFrequency, 0.002, 1.0, 0.01},
        {"clip low-pass half-power point", ClipDoubleFrequency, 0.0625, half, 0.03},
        {"clip low-pass far above", ClipDoubleFrequency, 0.25, 0.0, 0.01},
        {"smoothing half-power point", SetSmoothAndRiseTime, 0.00125, half, 0.03},
        {"smoothing above", SetSmoothAndRiseTime, 0.02, 0.0, 0.01},
    };
    for (auto const &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(c.gain, Gain(c.f, c.frequency), c.tolerance);
    }
}

TEST(AudioSignal, ConstantBlocksAndTheEnvelope)
{
    double data[3] = {-1.5, 2, -0.0};
    EnvelopeDetector(data, 3);
    EXPECT_EQ(1.5, data[0]);
    EXPECT_EQ(2, data[1]);
    EXPECT_EQ(0, data[2]);
    EXPECT_FALSE(std::signbit(data[2]));

    std::vector<double> in(40000, 100.0), out(40000);
    BandPassFilter(out.data(), 0, in.data(), 40000);
    EXPECT_DOUBLE_EQ(4.2494649363784e-5 * 100, out[0]);
    EXPECT_NEAR(0.0, out.back(), 1e-6);
    ClipDoubleFrequency(out.data(), 0, in.data(), 40000);
    EXPECT_NEAR(100.0, out.back(), 1e-6);
    SetSmoothAndRiseTime(out.data(), 0, in.data(), 40000);
    EXPECT_NEAR(100.0, out.back(), 0.05);  // its coefficients give a DC gain of 1.0002

    // Every call starts from rest, and a filter does nothing with a coefficient count other than 9.
    std::vector<double> again(40000);
    ClipDoubleFrequency(again.data(), 0, in.data(), 40000);
    ClipDoubleFrequency(out.data(), 0, in.data(), 40000);
    EXPECT_EQ(again, out);
    double const b[9] = {1}, a[9] = {1};
    std::vector<double> untouched(10, -7.0);
    IIRFilter8(untouched.data(), 10, in.data(), 10, b, 8, a, 9);
    IIRFilter8(untouched.data(), 10, nullptr, 10, b, 9, a, 9);
    EXPECT_EQ(std::vector<double>(10, -7.0), untouched);
}

TEST(AudioSignal, SquelchRange)
{
    VoiceDetector d;
    for (int m : {2, 11, -1}) {
        try {
            d.SetSquelch(m);
            ADD_FAILURE() << m << " accepted";
        } catch (EarshotError const &e) {
            EXPECT_EQ(EarshotError::eSquelchOutOfRange, e.code());
            EXPECT_EQ("Squeltch Mulitplier out of range", e.message());
        }
        EXPECT_EQ(5, d.Squelch());
    }
    d.SetSquelch(10);
    EXPECT_EQ(10, d.Squelch());
    d.SetSquelch(3);
    EXPECT_EQ(3, d.Squelch());
}

std::vector<std::uint8_t> Noise(std::size_t n, std::mt19937 &random, double toneHz = 0)
{
    std::normal_distribution<double> noise(0, 1.5);
    std::vector<std::uint8_t> b(n);
    for (std::size_t i = 0; i < n; ++i) {
        double v = 128 + noise(random);
        if (toneHz > 0)
            v += 90 * std::sin(2 * M_PI * toneHz * double(i) / 8000);
        b[i] = static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
    }
    return b;
}

TEST(AudioSignal, WarmsUpOncePerProcessThenLearnsThenDetects)
{
    std::mt19937 random(5);
    std::vector<std::uint8_t> const quiet = Noise(1024, random);
    VoiceDetector first;
    int const before = VoiceDetector::WarmUpCount();
    int blocks = 0;
    while (!first.WarmedUp()) {
        first.Detect(quiet.data(), quiet.size());
        EXPECT_FALSE(first.Voice());
        ++blocks;
    }
    EXPECT_EQ(std::max(1, (8000 - before + 1023) / 1024), blocks);

    // A filter made after the first has warmed up needs one block only.
    VoiceDetector second;
    second.Detect(quiet.data(), quiet.size());
    EXPECT_TRUE(second.WarmedUp());

    // Two seconds of background (16000 values), then the threshold is set.
    for (int i = 0; i < 15; ++i) {
        second.Detect(Noise(1024, random).data(), 1024);
        EXPECT_FALSE(second.NoiseReady());
        EXPECT_FALSE(second.Voice());
    }
    second.Detect(Noise(1024, random).data(), 1024);  // 16 x 1024 > 16000: only the first 640 count
    ASSERT_TRUE(second.NoiseReady());
    EXPECT_GT(second.Threshold(), 0);
    double const threshold = second.Threshold();

    second.Detect(Noise(1024, random, 300).data(), 1024);
    EXPECT_TRUE(second.Voice());
    second.Detect(Noise(1024, random).data(), 1024);
    EXPECT_FALSE(second.Voice());
    // The window slides: louder background raises the threshold.
    for (int i = 0; i < 20; ++i) {
        second.Detect(Noise(1024, random, 250).data(), 1024);
        second.UpdateNoise();
    }
    EXPECT_GT(second.Threshold(), threshold);

    // A block longer than the work buffers is filtered in pieces: its voice is still found.
    VoiceDetector third;
    third.Detect(quiet.data(), quiet.size());
    for (int i = 0; i < 2; ++i)
        third.Detect(Noise(9000, random).data(), 9000);
    ASSERT_TRUE(third.NoiseReady());
    std::vector<std::uint8_t> longBlock = Noise(24000, random);
    std::vector<std::uint8_t> const burst = Noise(24000, random, 300);
    std::copy(burst.begin() + 20000, burst.end(), longBlock.begin() + 20000);
    third.Detect(longBlock.data(), longBlock.size());
    EXPECT_TRUE(third.Voice());
    EXPECT_EQ(24000u, third.EnvelopeLength());
}

}  // namespace
