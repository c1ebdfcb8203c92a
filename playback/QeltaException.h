#pragma once
// Error objects: a fixed text from the table below, a code and up to three parameters that
// fill the text's conversions. Inside the playback core they are thrown by value; at every
// interface operation they come back as ZEB::IZEBError (ZEBGuard), never as an exception.
#include "playback/RefCountedObject.h"

#include <cstdint>
#include <exception>
#include <string>

class InternationalizedString
{
public:
    constexpr InternationalizedString(char const *text, std::uint8_t count) : m_text(text), m_count(count) {}
    char const *asciiString() const { return m_text; }
    std::uint8_t numParameters() const { return m_count; }

private:
    char const *m_text;
    std::uint8_t m_count;
};

extern const InternationalizedString IS_outofmemory;
extern const InternationalizedString IS_unrecogonizedstreamtype;
extern const InternationalizedString IS_UnsuppParamCount;
extern const InternationalizedString IS_CantGetIRMAInterface;
extern const InternationalizedString IS_CantSetSiteSize;
extern const InternationalizedString IS_FormatUnsupCantGetSupFormat;
extern const InternationalizedString IS_FormatUnsup;
extern const InternationalizedString IS_DebugStringValue;
extern const InternationalizedString IS_DebugStringValueValue;
extern const InternationalizedString IS_BitmapNotCompositable;
extern const InternationalizedString IS_CannotSetBitmapTransparency;
extern const InternationalizedString IS_BadBitmapTransparencyRegion;
extern const InternationalizedString IS_UnrecogonizedPlaybackState;
extern const InternationalizedString IS_CannotFindVideoCodec;
extern const InternationalizedString IS_InitVideoCodecFailed;
extern const InternationalizedString IS_VideoCodecDecompressFailed;
extern const InternationalizedString IS_CannotFindAudioCodec;
extern const InternationalizedString IS_InitAudioCodecFailed;
extern const InternationalizedString IS_AudioCodecDecompressFailed;
extern const InternationalizedString IS_NoSuchStream;
extern const InternationalizedString IS_StaleSampleIterator;
extern const InternationalizedString IS_NULLSample;
extern const InternationalizedString IS_DuplicateTimecode;
extern const InternationalizedString IS_InternalDataError;
extern const InternationalizedString IS_UnimplementedMember;
extern const InternationalizedString IS_UnknownSamplePacketVersion;
extern const InternationalizedString IS_UnknownInterface;
extern const InternationalizedString IS_ZEBCreationError;
extern const InternationalizedString IS_IZEBErrorCreationError;
extern const InternationalizedString IS_ExceptionDuringErrorProcessing;
extern const InternationalizedString IS_IPresentationControlNotSet;
extern const InternationalizedString IS_GenericException;
extern const InternationalizedString IS_UnhandledThrownObject;
extern const InternationalizedString IS_EventNotHandled;
extern const InternationalizedString IS_ConvertedIZEBException;
extern const InternationalizedString IS_IVideoSurfaceNotSet;
extern const InternationalizedString IS_IAudioRendererNotSet;
extern const InternationalizedString IS_FailedOpeningURL;
extern const InternationalizedString IS_FailedStartingPlayback;
extern const InternationalizedString IS_FailedStoppingPlayback;
extern const InternationalizedString IS_FailedPausingPlayback;
extern const InternationalizedString IS_FailedSeekingPlayback;
extern const InternationalizedString IS_FailedAddingSample;
extern const InternationalizedString IS_FailedOnDryNotification;
extern const InternationalizedString IS_IStreamControlNotSet;
extern const InternationalizedString IS_IllegalPlaybackmodeError;
extern const InternationalizedString IS_PlaybackmodeSetError;
extern const InternationalizedString IS_MalformedURLForFeedwell;

// All 48 texts in table order, for those who list them.
extern InternationalizedString const *const IS_AllTexts[48];

// Parameters are pointer-sized: an integer or a text, as the text's conversions expect.
inline void const *ZEBParam(unsigned long value) { return reinterpret_cast<void const *>(value); }
inline void const *ZEBParam(char const *text) { return text; }

class QeltaException;

namespace ZEB {

template <class Owner>
class IZEBErrorImplementationProxy : public IZEBError
{
public:
    explicit IZEBErrorImplementationProxy(Owner *owner) : m_owner(owner) {}
    ErrorPtr QueryInterface(ZEB_GUID const &iid, IPtr<IUnknown> *out) override
    {
        return m_owner->QueryInterface(iid, out);
    }
    std::uint32_t AddRef() const override { return m_owner->AddRef(); }
    std::uint32_t Release() const override { return m_owner->Release(); }
    ZEB_ERROR_CODES GetErrorCode() const override { return m_owner->GetErrorCode(); }
    bool GetAsciiString(char *buffer, std::uint32_t size) const override
    {
        return m_owner->GetAsciiString(buffer, size);
    }
    operator IZEBError *() override { return this; }
    operator IUnknown *() override { return this; }

private:
    Owner *m_owner;
};

}  // namespace ZEB

class QeltaException : public RefCountedObject
{
public:
    typedef ZEB::IZEBError::ZEB_ERROR_CODES ZEB_ERROR_CODES;

    // Text parameters (those the text's conversions read as %s) are copied into the object.
    QeltaException(InternationalizedString const &text, ZEB_ERROR_CODES code, void const *p1 = nullptr,
                   void const *p2 = nullptr, void const *p3 = nullptr);
    // Thrown by value inside the playback core; a copy is an object of its own.
    QeltaException(QeltaException const &other);
    ~QeltaException() override;

    ZEB::ErrorPtr QueryInterface(ZEB::ZEB_GUID const &iid, ZEB::IPtr<ZEB::IUnknown> *out) override;
    virtual bool GetAsciiString(char *buffer, std::uint32_t size) const;
    virtual ZEB_ERROR_CODES GetErrorCode() const { return m_code; }

    InternationalizedString const *GetText() const { return m_text; }
    void const *GetParameter(int i) const { return m_parameters[i]; }
    ZEB::IZEBError *GetIZEBError() { return &m_errorProxy; }

    // Each returns an object with one reference for the caller: a new one, or one of the two
    // preallocated objects (out of memory; failure while building an error object).
    static QeltaException *QeltaExceptionFactory(InternationalizedString const &text, ZEB_ERROR_CODES code,
                                                 void const *p1, void const *p2, void const *p3);
    static QeltaException *QeltaExceptionFactory(QeltaException const *const other);
    static QeltaException *QeltaExceptionFactory(std::exception const *const exception);
    static QeltaException *QeltaExceptionFactory(ZEB::IZEBError const *const other);

    static QeltaException &OutOfMemoryObject();
    static QeltaException &ErrorProcessingObject();

private:
    void CopyTextParameters();

    InternationalizedString const *m_text;
    ZEB_ERROR_CODES m_code;
    void const *m_parameters[3];
    std::string m_textCopies[3];
    ZEB::IZEBErrorImplementationProxy<QeltaException> m_errorProxy;
};

// A factory's object as an interface result, its reference handed over.
ZEB::ErrorPtr ToErrorPtr(QeltaException *error);
// A new error object as an interface result.
ZEB::ErrorPtr MakeError(InternationalizedString const &text, ZEB::IZEBError::ZEB_ERROR_CODES code,
                        void const *p1 = nullptr, void const *p2 = nullptr, void const *p3 = nullptr);
// The result for the exception being handled (call only inside a catch block).
ZEB::ErrorPtr CurrentExceptionAsError() noexcept;

// Runs body as an interface operation: whatever it throws comes back as the error object.
template <class Body>
ZEB::ErrorPtr ZEBGuard(Body &&body) noexcept
{
    try {
        body();
        return ZEB::ErrorPtr();
    } catch (...) {
        return CurrentExceptionAsError();
    }
}
