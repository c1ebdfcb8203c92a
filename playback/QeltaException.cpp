/*
 * Turns failures into reference-counted error objects that carry a fixed text, a code and up to
 * three pointer-sized parameters. The factories build such an object from a text, another error or
 * a C++ exception; the constructor copies string parameters, and the message is only formatted
 * when GetAsciiString is called. Two objects built while the library loads stand in when building
 * a new one fails, so a factory always has something to return. ToErrorPtr, MakeError and
 * CurrentExceptionAsError pass the results on as ZEB::ErrorPtr. The texts must be defined above
 * the preallocated objects, because variables in one file are initialised from top to bottom.
 */
#include "playback/QeltaException.h"

#include "core/DebugOutput.h"
#include "playback/OSIndependent.h"

#include <cstdio>
#include <cstring>
#include <new>

// In this order in the library's data.
const InternationalizedString IS_outofmemory("Out of memory", 0);
// The number after a text tells GetAsciiString how many parameters to format. It has to agree with
// the conversions in the text, not counting "%%": a conversion beyond that number is shown as
// written.
const InternationalizedString IS_unrecogonizedstreamtype("Unrecogonized stream type '%s'", 1);
const InternationalizedString IS_UnsuppParamCount("Unsupported number of parameters %d for string '%s'", 2);
const InternationalizedString IS_CantGetIRMAInterface("Cannot get the '%s' IRMA interface", 1);
const InternationalizedString IS_CantSetSiteSize("Cannot set the site size to width = %lu, height = %lu", 2);
const InternationalizedString IS_FormatUnsupCantGetSupFormat("Format %lu unsupported, cannot get supported format", 1);
const InternationalizedString IS_FormatUnsup("Format %lu unsupported, use format %lu", 2);
const InternationalizedString IS_DebugStringValue("DEBUG: '%s': %d", 2);
const InternationalizedString IS_DebugStringValueValue("DEBUG: '%s': %d, %d", 3);
const InternationalizedString IS_BitmapNotCompositable(
    "DEBUG: A bitmap is not compositable because it is too large or positioned badly", 0);
const InternationalizedString IS_CannotSetBitmapTransparency(
    "DEBUG: The transparecny of the bitmap cannot be set because the bitmap does not have an alpha (transparecny) "
    "channel",
    0);
const InternationalizedString IS_BadBitmapTransparencyRegion(
    "DEBUG: The region to set transparency of, (%lu,%lu), width = %lu, height = %lu, is entirely off the bitmap "
    "dimensions",
    4);
const InternationalizedString IS_UnrecogonizedPlaybackState(
    "DEBUG: An unrecogonized playback state of %lu has occured\n", 1);
const InternationalizedString IS_CannotFindVideoCodec("Cannot find video codec", 0);
const InternationalizedString IS_InitVideoCodecFailed("Failed initializnig the video codec", 0);
const InternationalizedString IS_VideoCodecDecompressFailed("Failed decompressing the video frame: %lu", 1);
const InternationalizedString IS_CannotFindAudioCodec("Cannot find AAC Audio codec", 0);
const InternationalizedString IS_InitAudioCodecFailed("Failed initializing the AAC audio codec", 0);
const InternationalizedString IS_AudioCodecDecompressFailed("Failed decompressing the audio frame: %lu", 1);
const InternationalizedString IS_NoSuchStream("Attempt to add sample to unknown stream number %u", 1);
const InternationalizedString IS_StaleSampleIterator("Caller must obtain new SampleMap iterator", 0);
const InternationalizedString IS_NULLSample("NULL sample pointer found in sample map", 0);
const InternationalizedString IS_DuplicateTimecode("Duplicate sample pointer", 0);
const InternationalizedString IS_InternalDataError("Error accessing internal data structure", 0);
const InternationalizedString IS_UnimplementedMember("ERROR: Class member function is not implemented: %s", 1);
const InternationalizedString IS_UnknownSamplePacketVersion(
    "Received a sample packet with an unsupported versoin number: %d", 1);
const InternationalizedString IS_UnknownInterface("Unknown Interface", 0);
const InternationalizedString IS_ZEBCreationError("Error during creation of ZEB instance.  Text of exception: '%s'", 1);
const InternationalizedString IS_IZEBErrorCreationError(
    "Error during creation of IZEBError instance.  Text of exception: '%s'", 1);
const InternationalizedString IS_ExceptionDuringErrorProcessing(
    "An exception occured during construction of an object for reporting an error.  The text of the exception has "
    "been lost",
    0);
const InternationalizedString IS_IPresentationControlNotSet(
    "The IPresentationControl interface for this presentation has not been set", 0);
const InternationalizedString IS_GenericException(
    "An unhandled generic exception occured.  The text of the exception is '%s'", 1);
const InternationalizedString IS_UnhandledThrownObject(
    "A unhandled object was caught that was not derived from exception", 0);
const InternationalizedString IS_EventNotHandled("A user interactivity event (e.g. a mouse click) was not handled", 0);
const InternationalizedString IS_ConvertedIZEBException("The text of the converted iZEBException is '%s'", 1);
const InternationalizedString IS_IVideoSurfaceNotSet("The IVideoSurface interface for this presentation has not been set",
                                                     0);
const InternationalizedString IS_IAudioRendererNotSet(
    "The IAudioRenderer interface for this presentation has not been set", 0);
const InternationalizedString IS_FailedOpeningURL(
    "The URL '%s' could not be opened in frame '%s' because of the following reason: '%s'", 3);
const InternationalizedString IS_FailedStartingPlayback(
    "Playback of the presentation named '%s' could not be started for the following reason: '%s'", 2);
const InternationalizedString IS_FailedStoppingPlayback(
    "Playback of the presentation named '%s' could not be stopped for the following reason: '%s'", 2);
const InternationalizedString IS_FailedPausingPlayback(
    "Playback of the presentation named '%s' could not be paused for the following reason: '%s'", 2);
const InternationalizedString IS_FailedSeekingPlayback(
    "A seek within the presentation named '%s' could not be performed for the following reason: '%s'", 2);
const InternationalizedString IS_FailedAddingSample("Failed while adding the sample to stream %lu", 1);
const InternationalizedString IS_FailedOnDryNotification(
    "An unknown failure occured while handling an on-dry notification from the audio renderer", 0);
const InternationalizedString IS_IStreamControlNotSet("The IStreamControl interface for stream %lu has not been set", 1);
const InternationalizedString IS_IllegalPlaybackmodeError(
    "Failed while attempting to set the playback mode to an illegal mode of %lu.", 1);
const InternationalizedString IS_PlaybackmodeSetError("An unknown failure occured while attempting to set the playback mode",
                                                      0);
const InternationalizedString IS_MalformedURLForFeedwell("A malformed URL was specified for the sample source: '%s': %s",
                                                         2);

// The pointers follow the order of the definitions above. A new text needs a new entry and a
// higher bound: too small a bound does not compile, while too large a one leaves null pointers at
// the end.
InternationalizedString const *const IS_AllTexts[48] = {
    &IS_outofmemory, &IS_unrecogonizedstreamtype, &IS_UnsuppParamCount, &IS_CantGetIRMAInterface,
    &IS_CantSetSiteSize, &IS_FormatUnsupCantGetSupFormat, &IS_FormatUnsup, &IS_DebugStringValue,
    &IS_DebugStringValueValue, &IS_BitmapNotCompositable, &IS_CannotSetBitmapTransparency,
    &IS_BadBitmapTransparencyRegion, &IS_UnrecogonizedPlaybackState, &IS_CannotFindVideoCodec,
    &IS_InitVideoCodecFailed, &IS_VideoCodecDecompressFailed, &IS_CannotFindAudioCodec, &IS_InitAudioCodecFailed,
    &IS_AudioCodecDecompressFailed, &IS_NoSuchStream, &IS_StaleSampleIterator, &IS_NULLSample,
    &IS_DuplicateTimecode, &IS_InternalDataError, &IS_UnimplementedMember, &IS_UnknownSamplePacketVersion,
    &IS_UnknownInterface, &IS_ZEBCreationError, &IS_IZEBErrorCreationError, &IS_ExceptionDuringErrorProcessing,
    &IS_IPresentationControlNotSet, &IS_GenericException, &IS_UnhandledThrownObject, &IS_EventNotHandled,
    &IS_ConvertedIZEBException, &IS_IVideoSurfaceNotSet, &IS_IAudioRendererNotSet, &IS_FailedOpeningURL,
    &IS_FailedStartingPlayback, &IS_FailedStoppingPlayback, &IS_FailedPausingPlayback, &IS_FailedSeekingPlayback,
    &IS_FailedAddingSample, &IS_FailedOnDryNotification, &IS_IStreamControlNotSet, &IS_IllegalPlaybackmodeError,
    &IS_PlaybackmodeSetError, &IS_MalformedURLForFeedwell,
};

namespace {

// One printf conversion of a text: where it starts and ends, and what it reads.
struct Conversion
{
    // Offset of the '%' from the start of the whole text, not from the position where the search
    // began.
    std::size_t begin;
    std::size_t end;  // one past the conversion character
    char type;        // conversion character; '%' for "%%"
    int lengthL;      // number of 'l'
    int lengthH;      // number of 'h'
};

// The next conversion at or after pos; false when there is none.
bool nextConversion(char const *text, std::size_t pos, Conversion &c)
{
    // For "Format %lu unsupported" searched from 0, begin is 7, type is 'u', lengthL is 1 and end
    // is 10, which is where the next search starts.
    char const *p = std::strchr(text + pos, '%');
    if (!p)
        return false;
    c.begin = static_cast<std::size_t>(p - text);
    ++p;
    c.lengthL = c.lengthH = 0;
    // Only a '%' directly after the first one counts as the escaped percent sign. It reads no
    // parameter, so both callers skip it without moving on to the next parameter.
    if (*p == '%') {
        c.type = '%';
        c.end = c.begin + 2;
        return true;
    }
    // The test of *p comes first because strchr also finds the terminating zero of its set;
    // without it the loop would run past the end of the text.
    while (*p && std::strchr("-+ #0", *p))
        ++p;
    // Width and precision digits are stepped over. A '*' is not accepted here, so it ends up as
    // the type, and formatText then shows the conversion as written.
    while (*p && ((*p >= '0' && *p <= '9') || *p == '.'))
        ++p;
    for (; *p == 'l' || *p == 'h' || *p == 'z' || *p == 'j' || *p == 't' || *p == 'L'; ++p) {
        if (*p == 'l')
            ++c.lengthL;
        if (*p == 'h')
            ++c.lengthH;
    }
    // A text that ends inside a conversion gives type zero, and end stays on the terminator so
    // that the next search still starts within the text. For "100%" begin is 3 and end is 4.
    c.type = *p;
    c.end = static_cast<std::size_t>(p - text) + (*p ? 1 : 0);
    return true;
}

// The conversion handed to snprintf is one that the parser above took apart and matched
// with an argument of the type it reads.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"

// Formats text with up to three pointer-sized parameters, each passed as the type its
// conversion reads. Never reads a parameter that the text does not have.
std::string formatText(char const *text, void const *const *parameters, int count)
{
    std::string out;
    std::size_t pos = 0;
    // Counts the parameters consumed so far, so it is also the index of the next one. Escaped
    // percent signs and conversions rejected before the switch leave it unchanged.
    int used = 0;
    Conversion c;
    char piece[512];
    while (nextConversion(text, pos, c)) {
        out.append(text + pos, c.begin - pos);
        // A separate, terminated copy makes snprintf see exactly one conversion and none of the
        // text that follows it.
        std::string conversion(text + c.begin, c.end - c.begin);
        pos = c.end;
        if (c.type == '%') {
            out += '%';
            continue;
        }
        // Testing used against count first is what keeps the parameter access below within the
        // array.
        if (used >= count || conversion.find('*') != std::string::npos || c.type == '\0') {
            out += conversion;  // nothing to fill it with: shown as written
            continue;
        }
        // Numbers travel in the bits of the pointer itself and are never dereferenced. The casts
        // below narrow the value to the type that the conversion makes snprintf read, since a
        // mismatch there would be undefined.
        auto const value = reinterpret_cast<std::uintptr_t>(parameters[used++]);
        int n = 0;
        switch (c.type) {
        case 's': {
            // Strings bypass the piece buffer, so they are not cut at its size; flags, width and
            // precision on a %s have no effect. The index is used - 1 because used has already
            // moved on.
            char const *s = static_cast<char const *>(parameters[used - 1]);
            out += s ? s : "(null)";
            continue;
        }
        case 'd':
        case 'i':
            if (c.lengthL)
                n = std::snprintf(piece, sizeof piece, conversion.c_str(), static_cast<long>(value));
            else
                n = std::snprintf(piece, sizeof piece, conversion.c_str(), static_cast<int>(value));
            break;
        case 'u':
        case 'x':
        case 'X':
        case 'o':
            if (c.lengthL)
                n = std::snprintf(piece, sizeof piece, conversion.c_str(), static_cast<unsigned long>(value));
            else
                n = std::snprintf(piece, sizeof piece, conversion.c_str(), static_cast<unsigned>(value));
            break;
        case 'c': n = std::snprintf(piece, sizeof piece, conversion.c_str(), static_cast<int>(value)); break;
        case 'p': n = std::snprintf(piece, sizeof piece, conversion.c_str(), parameters[used - 1]); break;
        // A conversion of another type, such as %f, is shown as written, but its parameter has
        // been consumed, so later conversions still line up with theirs.
        default: out += conversion; continue;
        }
        // snprintf returns the length the full output would have had, which can exceed the buffer.
        // With a width of 600, n is 600 but only the 511 characters actually written are appended.
        // A negative n, meaning failure, appends nothing.
        if (n > 0)
            out.append(piece, static_cast<std::size_t>(n) < sizeof piece ? static_cast<std::size_t>(n)
                                                                          : sizeof piece - 1);
    }
    out.append(text + pos);
    return out;
}
#pragma GCC diagnostic pop

// Copies at most n characters and terminates at buffer[n] (and after a shorter text).
void putCut(char *buffer, std::uint32_t n, std::string const &text)
{
    // The buffer must have room for n + 1 bytes. With n = 4, "abcdef" becomes "abcd" and a zero;
    // "ab" gets zeros at index 2 and 4, and index 3 keeps what it held.
    std::size_t const k = text.size() < n ? text.size() : n;
    std::memcpy(buffer, text.data(), k);
    buffer[k] = '\0';
    buffer[n] = '\0';
}

}  // namespace

namespace {
// False while the library loads: the objects built then must not log, since a program's first
// debug line decides where its console lines go (and must not reach its standard output).
bool g_logConstruction = false;
}  // namespace

// Only the address of the text is kept, so the text must outlive the object, as the constants
// above do. String parameters need to live only until the constructor returns, because
// CopyTextParameters takes its own copies.
QeltaException::QeltaException(InternationalizedString const &text, ZEB_ERROR_CODES code, void const *p1,
                               void const *p2, void const *p3)
    : m_text(&text), m_code(code), m_parameters{p1, p2, p3}, m_errorProxy(this)
{
    if (g_logConstruction)
        displayDebugString("QeltaException::QeltaException()\n");
    CopyTextParameters();
}

// The parameters copied here may still point into the other object's strings. CopyTextParameters
// then points them at this object's own copies, so that the copy stays valid after the other is
// gone.
QeltaException::QeltaException(QeltaException const &other)
    : RefCountedObject(other), m_text(other.m_text), m_code(other.m_code),
      m_parameters{other.m_parameters[0], other.m_parameters[1], other.m_parameters[2]}, m_errorProxy(this)
{
    displayDebugString("QeltaException::QeltaException()\n");
    CopyTextParameters();
}

QeltaException::~QeltaException() { displayDebugString("QeltaException::~QeltaException()\n"); }

// Pairs each conversion with its parameter in order and replaces each non-null %s parameter by a
// pointer into m_textCopies. Numbers keep their bits. For "Unsupported number of parameters %d for
// string '%s'" only the second parameter is copied. The pointers hold as long as m_textCopies is
// not changed again.
void QeltaException::CopyTextParameters()
{
    char const *text = m_text->asciiString();
    std::size_t pos = 0;
    int index = 0;
    Conversion c;
    while (index < 3 && nextConversion(text, pos, c)) {
        pos = c.end;
        if (c.type == '%')
            continue;
        // A null string is left null, since a std::string cannot be built from it; formatText
        // later prints it as "(null)".
        if (c.type == 's' && m_parameters[index]) {
            m_textCopies[index] = static_cast<char const *>(m_parameters[index]);
            m_parameters[index] = m_textCopies[index].c_str();
        }
        ++index;
    }
}

// The error interface is answered by the member m_errorProxy rather than by this object; every
// other interface is left to the base class.
ZEB::ErrorPtr QeltaException::QueryInterface(ZEB::ZEB_GUID const &iid, ZEB::IPtr<ZEB::IUnknown> *out)
{
    if (iid == ZEB::IID_IZEBError)
        return Answer(&m_errorProxy, out);
    return RefCountedObject::QueryInterface(iid, out);
}

// The size includes the terminator, so a size of 256 gives at most 255 characters, and a longer
// message is cut without changing the result. False means either that nothing was written, for a
// null buffer or zero size, or that a substitute message was.
bool QeltaException::GetAsciiString(char *buffer, std::uint32_t size) const
{
    if (!buffer || size == 0)
        return false;
    std::uint32_t const n = size - 1;
    unsigned const count = m_text->numParameters();
    // A text without parameters is copied as it stands, without being parsed, so a "%%" in it
    // would stay doubled.
    if (count == 0) {
        putCut(buffer, n, m_text->asciiString());
        return true;
    }
    if (count <= 3) {
        putCut(buffer, n, formatText(m_text->asciiString(), m_parameters, static_cast<int>(count)));
        return true;
    }
    // An object holds three parameters, so a text declared with more is not formatted. With 4, the
    // buffer receives "Unsupported number of parameters 4 for string" and the raw text in quotes,
    // and the result is false.
    void const *const unsupported[3] = {ZEBParam(static_cast<unsigned long>(count)), m_text->asciiString(), nullptr};
    putCut(buffer, n, formatText(IS_UnsuppParamCount.asciiString(), unsupported, 2));
    return false;
}

// Created on the first call and never deleted, so it can be handed out even during program exit.
// The first call comes from g_preallocated below, which sets g_logConstruction only after both
// objects exist, so their construction logs nothing.
QeltaException &QeltaException::OutOfMemoryObject()
{
    static QeltaException *object = new QeltaException(IS_outofmemory, ZEB::IZEBError::ZEB_E_OUTOFMEMORY);
    return *object;
}

// The counterpart for failures other than lack of memory, and for factories that are given a null
// source.
QeltaException &QeltaException::ErrorProcessingObject()
{
    static QeltaException *object =
        new QeltaException(IS_ExceptionDuringErrorProcessing, ZEB::IZEBError::ZEB_E_EXCEPTIONDURINGERRORPROCESSING);
    return *object;
}

namespace {
// Built when the library loads, so that no memory is needed when they are handed out.
bool const g_preallocated = (QeltaException::OutOfMemoryObject(), QeltaException::ErrorProcessingObject(),
                              g_logConstruction = true);

QeltaException *handOut(QeltaException &object)
{
    // Each caller gets a reference of its own, so releasing it does not use up the one that keeps
    // the shared object alive.
    object.AddRef();
    return &object;
}
}  // namespace

// Never returns null and lets no exception out. A caller may therefore receive one of the shared
// objects, with a different text and code from those it asked for.
QeltaException *QeltaException::QeltaExceptionFactory(InternationalizedString const &text, ZEB_ERROR_CODES code,
                                                      void const *p1, void const *p2, void const *p3)
{
    try {
        // Memory can run out in two ways: the nothrow new gives null when the object itself does
        // not fit, while copying a string parameter in the constructor throws std::bad_alloc. Both
        // end at the same preallocated object.
        QeltaException *object = new (std::nothrow) QeltaException(text, code, p1, p2, p3);
        return object ? object : handOut(OutOfMemoryObject());
    } catch (std::bad_alloc const &) {
        return handOut(OutOfMemoryObject());
    } catch (...) {
        return handOut(ErrorProcessingObject());
    }
}

QeltaException *QeltaException::QeltaExceptionFactory(QeltaException const *const other)
{
    if (!other)
        return handOut(ErrorProcessingObject());
    // Builds a fresh object from the parts of the other one. The string parameters still point
    // into the other object, which must stay alive until this call returns.
    return QeltaExceptionFactory(*other->m_text, other->m_code, other->m_parameters[0], other->m_parameters[1],
                                 other->m_parameters[2]);
}

QeltaException *QeltaException::QeltaExceptionFactory(std::exception const *const exception)
{
    try {
        if (!exception)
            return handOut(ErrorProcessingObject());
        // Handled before the general case because wrapping the message would need new memory just
        // when there is none.
        if (dynamic_cast<std::bad_alloc const *>(exception))
            return handOut(OutOfMemoryObject());
        // The text is copied by the object itself.
        return QeltaExceptionFactory(IS_GenericException, ZEB::IZEBError::ZEB_E_GENERICEXCEPTION, exception->what(),
                                     nullptr, nullptr);
    } catch (...) {
        return handOut(ErrorProcessingObject());
    }
}

QeltaException *QeltaException::QeltaExceptionFactory(ZEB::IZEBError const *const other)
{
    try {
        if (!other)
            return handOut(ErrorProcessingObject());
        // The buffer ends with this function, but the new object copies the string while it is
        // being built. The code of the source error is carried over, and its message becomes the
        // parameter of the new text.
        char buffer[256];
        other->GetAsciiString(buffer, sizeof buffer);
        return QeltaExceptionFactory(IS_ConvertedIZEBException, other->GetErrorCode(), buffer, nullptr, nullptr);
    } catch (...) {
        return handOut(ErrorProcessingObject());
    }
}

ZEB::ErrorPtr ToErrorPtr(QeltaException *error)
{
    // A null error is passed on as a null pointer, so callers need not test for it first.
    return ZEB::ErrorPtr::adopt(error ? error->GetIZEBError() : nullptr);
}

ZEB::ErrorPtr MakeError(InternationalizedString const &text, ZEB::IZEBError::ZEB_ERROR_CODES code, void const *p1,
                        void const *p2, void const *p3)
{
    // The factory always returns an object, so the null case of ToErrorPtr does not arise here.
    return ToErrorPtr(QeltaException::QeltaExceptionFactory(text, code, p1, p2, p3));
}

// May only be called while an exception is being handled, that is, from a catch block or something
// it calls: with no current exception, the bare throw ends the program through std::terminate.
ZEB::ErrorPtr CurrentExceptionAsError() noexcept
{
    try {
        throw;
    } catch (QeltaException const &e) {
        // Tried first so that the error keeps its own text and code instead of being wrapped as a
        // generic exception.
        return ToErrorPtr(QeltaException::QeltaExceptionFactory(&e));
    } catch (std::exception const &e) {
        // Includes std::bad_alloc, which the factory recognises and answers with the preallocated
        // out-of-memory object.
        return ToErrorPtr(QeltaException::QeltaExceptionFactory(&e));
    } catch (...) {
        // Reached by thrown values of unrelated types, such as an int, which have no message to
        // pass on.
        return MakeError(IS_UnhandledThrownObject, ZEB::IZEBError::ZEB_E_GENERICEXCEPTION);
    }
}
