/*
 * Finds ALSA's capture PCMs and reads sound from them. SystemDevices makes a device for each name
 * hint that can record. Opening a device tries the exact format on a new PCM handle and hands that
 * handle to a stream, which closes it when destroyed. The stream is then started, read repeatedly
 * with short waits, and stopped; a read that meets an error tries to recover and returns 0.
 */
#include "platform/dsound/Sources.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace dsound_detail {

namespace {

class AlsaStream final : public Stream
{
public:
    AlsaStream(snd_pcm_t *pcm, WAVEFORMATEX const &format) : m_pcm(pcm), m_align(format.nBlockAlign) {}
    ~AlsaStream() override { snd_pcm_close(m_pcm); }

    // A dropped PCM must be prepared before it can start, so this also works after Stop.
    bool Start() override { return snd_pcm_prepare(m_pcm) == 0 && snd_pcm_start(m_pcm) == 0; }

    std::size_t Read(std::uint8_t *out, std::size_t room, std::atomic<bool> const &) override
    {
        // A short wait, so that a stop is seen soon.
        int const ready = snd_pcm_wait(m_pcm, 100);
        if (ready < 0) {
            Recover(ready);
            return 0;
        }
        if (ready == 0)
            return 0;
        // ALSA counts frames, the caller bytes: with 16-bit stereo (4 bytes a frame), a room of
        // 4000 asks for 1000 frames.
        snd_pcm_sframes_t const got = snd_pcm_readi(m_pcm, out, room / m_align);
        if (got < 0) {
            Recover(int(got));
            return 0;
        }
        return std::size_t(got) * m_align;
    }

    void Stop() override { snd_pcm_drop(m_pcm); }

private:
    // After an overrun, snd_pcm_recover leaves the PCM prepared but not running, so without the
    // start here later waits would bring no data. -EAGAIN only means that the non-blocking handle
    // has nothing yet.
    void Recover(int error)
    {
        if (error != -EAGAIN && snd_pcm_recover(m_pcm, error, 1) == 0)
            snd_pcm_start(m_pcm);
    }
    snd_pcm_t *m_pcm;
    std::size_t m_align;
};

class AlsaDevice final : public Device
{
public:
    AlsaDevice(std::string pcm, std::string name) : m_pcm(std::move(pcm)), m_name(std::move(name)) {}
    std::string const &Name() const override { return m_name; }
    GUID Guid() const override { return GuidOfName(m_pcm); }

    std::unique_ptr<Stream> Open(WAVEFORMATEX const &f) override
    {
        snd_pcm_t *pcm = nullptr;
        if (snd_pcm_open(&pcm, m_pcm.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) != 0)
            return nullptr;
        snd_pcm_hw_params_t *hw = nullptr;
        snd_pcm_hw_params_alloca(&hw);
        // 160 frames at 8000 Hz. A rate below 50 would give 0, hence the minimum of one frame.
        // ALSA may pick a nearby size, since the period is not part of the format.
        unsigned period = f.nSamplesPerSec / 50;  // 20 ms
        snd_pcm_uframes_t periodFrames = period ? period : 1;
        int dir = 0;
        // Only the exact format counts: probing must tell what the device takes.
        bool const ok = snd_pcm_hw_params_any(pcm, hw) == 0 &&
                        snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) == 0 &&
                        snd_pcm_hw_params_set_format(pcm, hw, f.wBitsPerSample == 8 ? SND_PCM_FORMAT_U8
                                                                                     : SND_PCM_FORMAT_S16_LE) == 0 &&
                        snd_pcm_hw_params_set_channels(pcm, hw, f.nChannels) == 0 &&
                        snd_pcm_hw_params_set_rate(pcm, hw, f.nSamplesPerSec, 0) == 0 &&
                        snd_pcm_hw_params_set_period_size_near(pcm, hw, &periodFrames, &dir) == 0 &&
                        snd_pcm_hw_params(pcm, hw) == 0;
        if (!ok) {
            snd_pcm_close(pcm);
            return nullptr;
        }
        return std::make_unique<AlsaStream>(pcm, f);
    }

private:
    std::string m_pcm;
    std::string m_name;
};

std::string Hint(void *hint, char const *id)
{
    // The returned string must be freed here; a missing hint is null and becomes empty.
    char *v = snd_device_name_get_hint(hint, id);
    std::string s = v ? v : "";
    std::free(v);
    return s;
}

}  // namespace

std::vector<std::shared_ptr<Device>> SystemDevices(std::shared_ptr<Device> *def)
{
    std::vector<std::shared_ptr<Device>> out;
    void **hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) != 0 || !hints)
        return out;
    for (void **h = hints; *h; ++h) {
        std::string const name = Hint(*h, "NAME"), io = Hint(*h, "IOID");
        // A PCM for both directions has no IOID, so an empty io is kept.
        if (name.empty() || io == "Output")
            continue;
        std::string desc = Hint(*h, "DESC");
        desc = desc.substr(0, desc.find('\n'));
        auto device = std::make_shared<AlsaDevice>(name, (desc.empty() ? name : desc) + " (" + name + ")");
        if (name == "default") {
            if (def)
                *def = device;
            continue;
        }
        out.push_back(device);
    }
    snd_device_name_free_hint(hints);
    if (def && !*def)
        *def = std::make_shared<AlsaDevice>("default", "default");
    return out;
}

}  // namespace dsound_detail
