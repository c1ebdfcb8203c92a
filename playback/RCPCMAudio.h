/*
 * Ties a byte buffer to the counts that describe its layout and to a clock flag. Code that holds
 * the block uses its own getters, while users of the audio interface go through the nested proxy,
 * which forwards to the same object. Buffer, times and metadata come from RCSample.
 */
#pragma once
// A block of PCM audio: frames of interleaved channel values. Its presentation time is the
// sample's start time.
#include "playback/RCSample.h"

#include <cstdint>

class RCPCMAudio : public RCSample
{
public:
    template <class Owner>
    class IAudioSampleImplementationProxy : public ZEB::IAudioSample
    {
    public:
        explicit IAudioSampleImplementationProxy(Owner *owner) : m_owner(owner) {}
        ZEB::ErrorPtr QueryInterface(ZEB::ZEB_GUID const &iid, ZEB::IPtr<ZEB::IUnknown> *out) override
        {
            return m_owner->QueryInterface(iid, out);
        }
        // The proxy has no count of its own: references taken through it are counted on the owner.
        std::uint32_t AddRef() const override { return m_owner->AddRef(); }
        std::uint32_t Release() const override { return m_owner->Release(); }
        std::uint32_t GetNumberOfSamples() const override { return m_owner->getNumberOfSamples(); }
        std::uint32_t GetNumberOfChannels() const override { return m_owner->getNumberOfChannels(); }
        // The size of one channel's value, not of a whole frame: 16-bit stereo gives 2, not 4.
        std::uint32_t GetBytesPerValue() const override { return m_owner->getBytesPerSample(); }
        bool GetSyncToClockFlag() const override { return m_owner->getSyncToClockFlag(); }
        operator ZEB::IAudioSample *() override { return this; }
        operator ZEB::IUnknown *() override { return this; }

    private:
        // Not a counted reference: the proxy is a member of the block it points to, and a
        // reference to its own container would keep the block alive for good.
        Owner *m_owner;
    };

    // A buffer of numberOfSamples x numberOfChannels x bytesPerValue bytes; std::bad_alloc
    // when it cannot be allocated or does not fit 32 bits.
    RCPCMAudio(std::uint32_t numberOfSamples, std::uint16_t numberOfChannels, std::uint16_t bytesPerValue,
               std::uint32_t time);

    ZEB::ErrorPtr QueryInterface(ZEB::ZEB_GUID const &iid, ZEB::IPtr<ZEB::IUnknown> *out) override;

    // Frame i starts at byte i x channels x bytes per value, so frame 3 of 16-bit stereo is at
    // byte 12.
    unsigned char *getAudioSampleBytes() { return GetSampleBuffer(); }
    std::uint32_t getNumberOfSamples() const { return m_numberOfSamples; }
    std::uint32_t getNumberOfChannels() const { return m_numberOfChannels; }
    std::uint32_t getBytesPerSample() const { return m_bytesPerValue; }
    std::uint32_t getPresentationTime() const { return GetStartTime(); }
    // The constructor's time argument goes to the end time; the presentation time is 0 until it is
    // set here.
    void setPresentationTime(std::uint32_t time) { SetStartTime(time); }
    bool getSyncToClockFlag() const { return m_syncToClock; }
    void setSyncToClockFlag(bool sync) { m_syncToClock = sync; }
    ZEB::IAudioSample *GetIAudioSample() { return &m_audioProxy; }

protected:
    ~RCPCMAudio() override;

private:
    // These counts keep their constructed values; ResizeSample changes the byte size alone.
    std::uint32_t m_numberOfSamples;
    std::uint32_t m_numberOfChannels;
    std::uint32_t m_bytesPerValue;
    bool m_syncToClock;
    IAudioSampleImplementationProxy<RCPCMAudio> m_audioProxy;
};
