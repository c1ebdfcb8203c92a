/*
 * Stands between a caller and a real presentation, handing each call on with its arguments and
 * result unchanged, apart from two that it answers itself. AddAudioStream counts the attempt and
 * fails, and QueryInterface finds nothing. The wrapper has its own reference count, separate from
 * the inner object's, and deletes itself when that count reaches zero. Forwarded calls run at once
 * on the caller's thread, so the wrapper adds no order or locking of its own.
 */
#pragma once
// A presentation that refuses every audio stream and passes everything else to a real one.
#include "playback/QeltaException.h"
#include "playback/ZEBPresentation.h"

#include <atomic>

namespace displaytest {
using namespace ZEB;

// Must be created with new, since the destructor is private and Release ends the object with
// delete.
class RefusingPresentation final : public IPresentation
{
public:
    // The inner pointer must not be null: the forwarding methods use it without a check. It is set
    // here once and not changed later.
    explicit RefusingPresentation(IPtr<IPresentation> const &inner) : m_inner(inner) {}

    // The answer is the same for every id, and the inner presentation is not asked, so a caller
    // cannot get round the wrapper this way. A given out is emptied first, leaving no old pointer
    // beside the error; a null out is allowed.
    ErrorPtr QueryInterface(ZEB_GUID const &, IPtr<IUnknown> *out) override
    {
        if (out)
            *out = IPtr<IUnknown>();
        return MakeError(IS_UnknownInterface, IZEBError::ZEB_E_UNKNOWNINTERFACE);
    }
    std::uint32_t AddRef() const override { return ++m_count; }
    std::uint32_t Release() const override
    {
        // The new count is kept in a local because no member may be read after the delete. The
        // atomic decrement gives zero to one caller only, so two threads releasing together cannot
        // both delete.
        std::uint32_t const left = --m_count;
        if (left == 0)
            delete this;
        return left;
    }
    // Both conversions give the wrapper, not the inner object, so later calls through the result
    // still meet the refusal.
    operator IUnknown *() override { return this; }
    operator IPresentation *() override { return this; }
    // Open to the test, which can read it while another thread is adding streams.
    std::atomic<int> refusedAudio{0};

    // The control goes straight to the inner presentation. The wrapper keeps no pointer to it and
    // does nothing for its lifetime.
    ErrorPtr SetPresentationControl(IPresentationControl *control) override
    {
        return m_inner->SetPresentationControl(control);
    }
    ErrorPtr StopAllPresentationThreads() override { return m_inner->StopAllPresentationThreads(); }
    ErrorPtr SetPlaybackMode(unsigned long mode) override { return m_inner->SetPlaybackMode(mode); }
    ErrorPtr GetPlaybackState(unsigned long *state) override { return m_inner->GetPlaybackState(state); }
    ErrorPtr FlushAllStreams() override { return m_inner->FlushAllStreams(); }
    // The stream handed back through out is the inner presentation's own; it is not wrapped. The
    // same holds for the other two forwarded Add methods.
    ErrorPtr AddSimpleVideoStream(unsigned short const &stream, std::string const &name, std::string const &type,
                                  float const &frameRate, std::uint32_t const &endTime, std::uint32_t const &secondTime,
                                  IStreamControl *control, IPtr<IStream> *out) override
    {
        return m_inner->AddSimpleVideoStream(stream, name, type, frameRate, endTime, secondTime, control, out);
    }
    ErrorPtr AddVideoStream(unsigned short stream, std::string const &name, std::string const &type,
                            std::string const &rendezvous, float frameRate, BITMAPINFOHEADER *format,
                            unsigned char const *codecHeader, int codecHeaderLength, std::uint32_t endTime,
                            std::uint32_t secondTime, IStreamControl *control, IPtr<IStream> *out) override
    {
        return m_inner->AddVideoStream(stream, name, type, rendezvous, frameRate, format, codecHeader,
                                       codecHeaderLength, endTime, secondTime, control, out);
    }
    // The arguments are unnamed because none is looked at. The out pointer is left as it was,
    // unlike in QueryInterface, so the caller must go by the returned error. Each attempt counts,
    // including repeats for the same stream.
    ErrorPtr AddAudioStream(unsigned short, std::string const &, std::string const &, std::string const &,
                            std::uint32_t, std::uint16_t, std::uint16_t, std::uint32_t, std::uint32_t, std::uint32_t,
                            std::uint16_t, IStreamControl *, IPtr<IStream> *) override
    {
        ++refusedAudio;
        return MakeError(IS_UnknownInterface, IZEBError::ZEB_E_UNRECOGNIZEDSTREAMTYPE);
    }
    ErrorPtr AddInteractivityMarkupStream(unsigned short stream, std::string const &name, std::string const &type,
                                          std::string const &rendezvous, std::map<std::string, bool> const &flags,
                                          std::uint32_t endTime, std::uint32_t secondTime, IStreamControl *control,
                                          IPtr<IStream> *out) override
    {
        return m_inner->AddInteractivityMarkupStream(stream, name, type, rendezvous, flags, endTime, secondTime,
                                                     control, out);
    }
    ErrorPtr SetVideoSurface(IVideoSurface *surface) override { return m_inner->SetVideoSurface(surface); }
    // Still passed on, although no audio stream reaches the inner presentation through this
    // wrapper.
    ErrorPtr SetAudioRenderer(IAudioRenderer *renderer) override { return m_inner->SetAudioRenderer(renderer); }
    ErrorPtr SetSampleGenerationLeadTime(unsigned long ms) override { return m_inner->SetSampleGenerationLeadTime(ms); }
    ErrorPtr SetGlobalVariableBool(std::string const &name, bool value) override
    {
        return m_inner->SetGlobalVariableBool(name, value);
    }
    ErrorPtr SetGlobalVariableInteger(std::string const &name, long value) override
    {
        return m_inner->SetGlobalVariableInteger(name, value);
    }
    ErrorPtr SetGlobalVariableString(std::string const &name, std::string const &value) override
    {
        return m_inner->SetGlobalVariableString(name, value);
    }
    ErrorPtr SetViewParameter(std::string const &name, double value) override
    {
        return m_inner->SetViewParameter(name, value);
    }
    ErrorPtr SetView(double heading, double pitch, double bank, double fovHorizontal, double fovVertical) override
    {
        return m_inner->SetView(heading, pitch, bank, fovHorizontal, fovVertical);
    }
    ErrorPtr SetViewOrientation(double heading, double pitch, double bank) override
    {
        return m_inner->SetViewOrientation(heading, pitch, bank);
    }
    ErrorPtr SetCalibrationObject(boost::shared_ptr<local::SensorCLockedPtr> const &sensor) override
    {
        return m_inner->SetCalibrationObject(sensor);
    }
    // Samples and bitmaps are made by the inner presentation, so they are the same as without the
    // wrapper.
    ErrorPtr CreateSample(IPtr<ISample> *out, unsigned long sizeInBytes, unsigned long time) override
    {
        return m_inner->CreateSample(out, sizeInBytes, time);
    }
    ErrorPtr CreateBitmapSample(IPtr<IBitmapSample> *out, unsigned long width, unsigned long height,
                                unsigned short bitsPerPixel, unsigned long time) override
    {
        return m_inner->CreateBitmapSample(out, width, height, bitsPerPixel, time);
    }
    std::uint32_t getPresentationWidth() override { return m_inner->getPresentationWidth(); }
    std::uint32_t getPresentationHeight() override { return m_inner->getPresentationHeight(); }
    // Time, seek, pause and step notices reach the inner presentation even after a refused audio
    // stream, so the remaining streams keep following the clock.
    ErrorPtr onTimeSync(unsigned long time) override { return m_inner->onTimeSync(time); }
    ErrorPtr onPreSeek(unsigned long a0, unsigned long a1) override { return m_inner->onPreSeek(a0, a1); }
    ErrorPtr onPostSeek(unsigned long a0, unsigned long a1) override { return m_inner->onPostSeek(a0, a1); }
    ErrorPtr onPause(unsigned long time) override { return m_inner->onPause(time); }
    ErrorPtr onStep(long frames) override { return m_inner->onStep(frames); }
    ErrorPtr OnBeginPlayback(unsigned long time) override { return m_inner->OnBeginPlayback(time); }
    ErrorPtr handleMouseAction(unsigned short interaction, unsigned long x, unsigned long y) override
    {
        return m_inner->handleMouseAction(interaction, x, y);
    }
    ErrorPtr onTimeSyncAtZero() override { return m_inner->onTimeSyncAtZero(); }
    ErrorPtr OnDryNotification(unsigned long time, unsigned long a1) override
    {
        return m_inner->OnDryNotification(time, a1);
    }
    ErrorPtr ResendLastFrame() override { return m_inner->ResendLastFrame(); }

private:
    // Private, so a local variable or an outside delete does not compile; Release may still call
    // it as a member.
    ~RefusingPresentation() = default;
    // Kept until the wrapper is deleted, so the inner presentation can be used for as long as
    // anyone holds the wrapper.
    IPtr<IPresentation> m_inner;
    // Starts at 1, the reference of whoever called new. One AddRef makes 2, and it then takes two
    // Release calls to delete the object. It is mutable because AddRef and Release are const.
    mutable std::atomic<std::uint32_t> m_count{1};
};

} // namespace displaytest
