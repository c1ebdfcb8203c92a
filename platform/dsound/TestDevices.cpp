/*
 * Provides sound devices that need no hardware, fed by a PCM wave file or a synthetic tone.
 * MakeTestDevice parses a setting string and fills a TestDevice, whose Open gives out a stream in
 * the device's one format. Both kinds of stream rest on PacedStream, which works out from the
 * clock how many frames are due and has Produce fill them by absolute position, so the content
 * does not depend on how reads are split. Start comes before the first Read, as it sets the time
 * frames are counted from.
 */
#include "platform/dsound/Sources.h"

#include "platform/win32/Clock.h"
#include "platform/win32/Sync.h"
#include "platform/winmm/Mmio.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace dsound_detail {

namespace {

// A test file's samples are held whole: this bounds what a setting can make us read.
constexpr std::int64_t kMaxTestFileBytes = 64ll << 20;

bool SameFormat(WAVEFORMATEX const &a, WAVEFORMATEX const &b)
{
    return a.wFormatTag == b.wFormatTag && a.nChannels == b.nChannels && a.nSamplesPerSec == b.nSamplesPerSec &&
           a.wBitsPerSample == b.wBitsPerSample && a.nBlockAlign == b.nBlockAlign;
}

WAVEFORMATEX Pcm(DWORD rate, WORD bits, WORD channels)
{
    // Bytes a frame: 16-bit stereo gives 16 / 8 * 2 = 4 and, at 8000 Hz, 32000 bytes a second. The
    // division drops a remainder, so 12-bit mono gives 1.
    WORD const align = WORD(bits / 8 * channels);
    return WAVEFORMATEX{WAVE_FORMAT_PCM, channels, rate, rate * align, align, bits, 0};
}

// Frames on the process clock from Start: as many as are due, whatever the reader's pace.
class PacedStream : public Stream
{
public:
    explicit PacedStream(WAVEFORMATEX const &format) : m_format(format) {}
    bool Start() override
    {
        m_start = ProcessClock::NowMilliseconds();
        return true;
    }
    std::size_t Read(std::uint8_t *out, std::size_t room, std::atomic<bool> const &) override
    {
        ULONGLONG const elapsed = ProcessClock::NowMilliseconds() - m_start;
        // Counted anew from the start each time, so rounding does not add up: at 44100 Hz, 5 ms
        // make 220 frames and 10 ms make 441.
        std::uint64_t const due = elapsed * m_format.nSamplesPerSec / 1000;
        // The inner min keeps the unsigned difference from wrapping below zero. Frames that do not
        // fit in room stay due for the next call.
        std::uint64_t const n = std::min<std::uint64_t>(due - std::min(due, m_produced), room / m_format.nBlockAlign);
        // Zero bytes mean nothing is due yet, not the end; the short sleep keeps a polling caller
        // from spinning.
        if (n == 0) {
            Sleep(5);
            return 0;
        }
        Produce(out, m_produced, std::size_t(n));
        m_produced += n;
        return std::size_t(n) * m_format.nBlockAlign;
    }
    void Stop() override {}

protected:
    // `frame` is the position of the first frame wanted. An override must fill all `frames` of
    // them, as Read reports the full size.
    virtual void Produce(std::uint8_t *out, std::uint64_t frame, std::size_t frames) = 0;
    WAVEFORMATEX m_format;

private:
    ULONGLONG m_start = 0;
    std::uint64_t m_produced = 0;
};

// `value` is on the 8-bit scale around zero: 90 is stored as 218 in 8 bits and as 23040, low byte
// first, in 16. Clamping makes an excess saturate instead of wrap; `out` moves past what was
// written.
void PutSample(std::uint8_t *&out, WORD bits, double value)
{
    if (bits == 8) {
        *out++ = std::uint8_t(std::lround(std::clamp(128.0 + value, 0.0, 255.0)));
    } else {
        long const v = std::lround(std::clamp(value * 256.0, -32768.0, 32767.0));
        *out++ = std::uint8_t(v & 0xFF);
        *out++ = std::uint8_t((v >> 8) & 0xFF);
    }
}

class ToneStream final : public PacedStream
{
public:
    ToneStream(WAVEFORMATEX const &f, double hz, double onMs, double offMs)
        : PacedStream(f), m_hz(hz), m_on(onMs), m_off(offMs)
    {
    }

private:
    void Produce(std::uint8_t *out, std::uint64_t frame, std::size_t frames) override
    {
        double const rate = m_format.nSamplesPerSec;
        for (std::size_t i = 0; i < frames; ++i, ++frame) {
            // Low noise everywhere, a deterministic function of the position.
            std::uint64_t h = (frame + 1) * 0x9E3779B97F4A7C15ull;
            h ^= h >> 29;
            // From -2 to 2, so with a tone of at most 90 the sum stays clear of PutSample's
            // limits.
            double const noise = double(h % 5) - 2.0;
            double const ms = double(frame) * 1000.0 / rate;
            // A period begins with its quiet part: with 200 ms on and 800 off, the tone sounds
            // from 800 to 1000 ms.
            bool const burst = std::fmod(ms, m_on + m_off) >= m_off;
            double const tone = burst ? 90.0 * std::sin(2 * M_PI * m_hz * double(frame) / rate) : 0.0;
            for (WORD c = 0; c < m_format.nChannels; ++c)
                PutSample(out, m_format.wBitsPerSample, noise + tone);
        }
    }
    double m_hz, m_on, m_off;
};

class WaveStream final : public PacedStream
{
public:
    WaveStream(WAVEFORMATEX const &f, std::shared_ptr<std::vector<std::uint8_t> const> samples)
        : PacedStream(f), m_samples(std::move(samples))
    {
    }

private:
    void Produce(std::uint8_t *out, std::uint64_t frame, std::size_t frames) override
    {
        std::size_t const align = m_format.nBlockAlign;
        std::uint8_t const silence = m_format.wBitsPerSample == 8 ? 0x80 : 0x00;
        std::uint64_t const at = frame * align;
        std::size_t const bytes = frames * align;
        // Zero once the position is past the samples: the stream then goes on as silence rather
        // than ending, and a request across the end is part copy, part silence.
        std::size_t const have = at < m_samples->size() ? std::min(bytes, std::size_t(m_samples->size() - at)) : 0;
        if (have)
            std::memcpy(out, m_samples->data() + at, have);
        std::memset(out + have, silence, bytes - have);
    }
    std::shared_ptr<std::vector<std::uint8_t> const> m_samples;
};

class TestDevice final : public Device
{
public:
    TestDevice(std::string name, WAVEFORMATEX format) : m_name(std::move(name)), m_format(format) {}
    std::string const &Name() const override { return m_name; }
    GUID Guid() const override { return GuidOfName(m_name); }
    std::unique_ptr<Stream> Open(WAVEFORMATEX const &format) override
    {
        if (!SameFormat(format, m_format))
            return nullptr;
        if (m_samples)
            return std::make_unique<WaveStream>(m_format, m_samples);
        return std::make_unique<ToneStream>(m_format, m_hz, m_on, m_off);
    }

    double m_hz = 0, m_on = 0, m_off = 0;
    // Shared with the streams opened, so the samples last as long as a stream uses them. When set,
    // Open ignores the tone values.
    std::shared_ptr<std::vector<std::uint8_t> const> m_samples;

private:
    std::string m_name;
    WAVEFORMATEX m_format;
};

// The file's PCM format and samples; false for anything else.
bool LoadWave(std::string const &path, WAVEFORMATEX &format, std::vector<std::uint8_t> &samples)
{
    HMMIO h = mmioOpenA(path.c_str(), nullptr, MMIO_READ);
    if (!h)
        return false;
    bool ok = false;
    LONG const size = mmioSeek(h, 0, SEEK_END);
    mmioSeek(h, 0, SEEK_SET);
    MMCKINFO riff{}, fmt{}, data{};
    if (size > 12 && mmioDescend(h, &riff, nullptr, 0) == MMIOERR_OK && riff.ckid == FOURCC_RIFF &&
        riff.fccType == mmioFOURCC('W', 'A', 'V', 'E')) {
        // Cuts a RIFF size that runs past the file: with its data at offset 8 of 1044 bytes,
        // anything above 1036 becomes 1036. The 64-bit sum cannot wrap for sizes near 4 GiB.
        riff.cksize = DWORD(std::min<std::int64_t>(std::int64_t(riff.dwDataOffset) + riff.cksize, size) - riff.dwDataOffset);
        fmt.ckid = mmioFOURCC('f', 'm', 't', ' ');
        data.ckid = mmioFOURCC('d', 'a', 't', 'a');
        WAVEFORMATEX f{};
        // The search for the data chunk starts over just behind the four-byte form type, so the
        // two chunks may come in either order.
        if (mmioDescend(h, &fmt, &riff, MMIO_FINDCHUNK) == MMIOERR_OK && fmt.cksize >= 16 &&
            mmioRead(h, reinterpret_cast<char *>(&f), 16) == 16 &&
            mmioSeek(h, LONG(riff.dwDataOffset + 4), SEEK_SET) >= 0 &&
            mmioDescend(h, &data, &riff, MMIO_FINDCHUNK) == MMIOERR_OK) {
            std::int64_t const end = std::int64_t(riff.dwDataOffset) + riff.cksize;
            // A data chunk that claims too much is cut to what the RIFF holds; one starting past
            // the end makes n negative and is refused.
            std::int64_t const n = std::min<std::int64_t>(data.cksize, end - std::int64_t(data.dwDataOffset));
            f.cbSize = 0;
            if (f.wFormatTag == WAVE_FORMAT_PCM && n >= 0 && n <= kMaxTestFileBytes) {
                samples.resize(std::size_t(n));
                ok = mmioRead(h, reinterpret_cast<char *>(samples.data()), LONG(n)) == LONG(n);
                // Deriving the format again and comparing refuses a header whose block align
                // contradicts its bits and channels.
                format = Pcm(f.nSamplesPerSec, f.wBitsPerSample, f.nChannels);
                ok = ok && SameFormat(format, f);
            }
        }
    }
    mmioClose(h, 0);
    return ok;
}

}  // namespace

std::shared_ptr<Device> MakeTestDevice(std::string const &setting)
{
    if (setting.rfind("wav:", 0) == 0) {
        auto samples = std::make_shared<std::vector<std::uint8_t>>();
        WAVEFORMATEX format{};
        if (!LoadWave(setting.substr(4), format, *samples)) {
            std::fprintf(stderr, "QELTA_AUDIO_SIM: cannot read a PCM wave file from \"%s\"\n", setting.c_str() + 4);
            return nullptr;
        }
        auto d = std::make_shared<TestDevice>(setting, format);
        d->m_samples = samples;
        return d;
    }
    if (setting.rfind("tone:", 0) == 0) {
        double hz = 0, on = 0, off = 0;
        unsigned rate = 8000, bits = 8, channels = 1;
        int const n = std::sscanf(setting.c_str() + 5, "%lf,%lf,%lf,%u,%u,%u", &hz, &on, &off, &rate, &bits, &channels);
        // Three numbers or all six: "tone:440,200,800" keeps 8000 Hz, 8 bits and mono, while four
        // or five are refused. The negated comparisons also catch NaN.
        if ((n != 3 && n != 6) || !(hz > 0) || !(on > 0) || !(off > 0) || (bits != 8 && bits != 16) ||
            (channels != 1 && channels != 2) || rate < 1000 || rate > 192000) {
            std::fprintf(stderr, "QELTA_AUDIO_SIM: \"%s\" is not tone:HZ,ON_MS,OFF_MS[,RATE,BITS,CHANNELS]\n",
                         setting.c_str());
            return nullptr;
        }
        auto d = std::make_shared<TestDevice>(setting, Pcm(rate, WORD(bits), WORD(channels)));
        d->m_hz = hz;
        d->m_on = on;
        d->m_off = off;
        return d;
    }
    std::fprintf(stderr, "QELTA_AUDIO_SIM: unknown test device \"%s\" (wav:FILE or tone:HZ,ON_MS,OFF_MS)\n",
                 setting.c_str());
    return nullptr;
}

}  // namespace dsound_detail
