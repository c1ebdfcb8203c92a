#include "playback/QeltaException.h"
#include "playback/RCBitmap.h"
#include "playback/RCLensSample.h"
#include "playback/RCPCMAudio.h"

#include <gtest/gtest.h>
#include <uuid/uuid.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

// Allocation failure on demand: the next allocations of this thread fail while it is set.
namespace {
thread_local bool t_failAllocations = false;
}

void *operator new(std::size_t size)
{
    if (t_failAllocations)
        throw std::bad_alloc();
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void *operator new(std::size_t size, std::nothrow_t const &) noexcept
{
    if (t_failAllocations)
        return nullptr;
    return std::malloc(size ? size : 1);
}
// Not inlined: GCC at -O2 would pair the free() inside with the new-expression it came from and
// warn of a mismatch that the replacement above rules out.
__attribute__((noinline)) void operator delete(void *p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void *p, std::size_t) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void *p, std::nothrow_t const &) noexcept { std::free(p); }

namespace {

struct FailAllocations
{
    FailAllocations() { t_failAllocations = true; }
    ~FailAllocations() { t_failAllocations = false; }
};

TEST(ZEBIdentifiers, EveryConstantMatchesItsTextForm)
{
    struct Row
    {
        ZEB::ZEB_GUID const *id;
        char const *text;
    } const rows[] = {
        {&ZEB::IID_IUnknown, "00000000-0000-0000-C000-000000000046"},
        {&ZEB::IID_IZEBError, "4074749E-C1B3-4BB1-B280-B81C2F3E947D"},
        {&ZEB::IID_ISample, "8BA5AD72-49D0-4E5C-92BA-B2D406AF8262"},
        {&ZEB::IID_IBitmapSample, "DF97DCB8-FDB2-4BB6-9B34-3AAE81F62388"},
        {&ZEB::IID_IPresentation, "4407BE08-FA90-4FB1-87A4-D1C4388E570B"},
        {&ZEB::IID_IAudioSample, "D283FCC3-48A5-4D49-8C88-9CD4A11500B9"},
        {&ZEB::IID_IStream, "90B8296F-AF34-451E-8081-E24786A8067A"},
        {&ZEB::IID_IVideoStream, "868AA527-7B1A-4BFC-876A-134237668159"},
        {&ZEB::IID_IAudioStream, "4E7F8556-02BE-49F4-8AF7-BDDC22B694E7"},
        {&ZEB::IID_IInteractivitymarkupStream, "088C9235-F2D5-41BE-9F0B-859AADA7CCE3"},
        {&ZEB::IID_IPresentationControl, "2C21433D-D8E5-4F7B-B9C3-F80102017730"},
        {&ZEB::IID_IAudioRenderer, "1A356A7E-56D4-4852-AAD3-D83FF37ED554"},
        {&ZEB::IID_IVideoSurface, "6E265189-2CC3-49C4-A4A4-2FF5ADCF658F"},
        {&ZEB::IID_IStreamControl, "E44F5C6C-F6E2-4E27-B413-DE469127F0EE"},
        {&ZEB::IID_ILensSample, "4F2334AE-9B66-459D-A3E4-D4CAB15FB110"},
    };
    for (Row const &row : rows) {
        uuid_t u;
        ASSERT_EQ(0, uuid_parse(row.text, u)) << row.text;
        // The text form is big-endian; a Windows GUID keeps its first three fields as numbers.
        ZEB::ZEB_GUID const &g = *row.id;
        EXPECT_EQ((std::uint32_t(u[0]) << 24) | (u[1] << 16) | (u[2] << 8) | u[3], g.Data1) << row.text;
        EXPECT_EQ((u[4] << 8) | u[5], g.Data2) << row.text;
        EXPECT_EQ((u[6] << 8) | u[7], g.Data3) << row.text;
        EXPECT_EQ(0, std::memcmp(u + 8, g.Data4, 8)) << row.text;
        for (Row const &other : rows)
            EXPECT_EQ(&row == &other, *row.id == *other.id);
    }
    static_assert(sizeof(ZEB::ZEB_GUID) == 16, "16 bytes");
    ZEB::ZEB_GUID changed = ZEB::IID_ILensSample;
    changed.Data4[7] ^= 1;
    EXPECT_NE(ZEB::IID_ILensSample, changed);
}

// A bitmap that tells when it is destroyed.
class ProbeBitmap : public RCBitmap
{
public:
    explicit ProbeBitmap(bool *gone) : RCBitmap(2, 2, 32, 100, 0), m_gone(gone) {}
    std::int32_t count() const { return getRefCount(); }

protected:
    ~ProbeBitmap() override { *m_gone = true; }

private:
    bool *m_gone;
};

TEST(ZEBComponent, OneCountThroughEveryProxyAndTheQueryChain)
{
    bool gone = false;
    auto *bitmap = new ProbeBitmap(&gone);
    ZEB::IUnknown *unknown = bitmap->GetIUnknown();
    ZEB::ISample *sample = bitmap->GetISample();
    ZEB::IBitmapSample *bitmapProxy = bitmap->GetIBitmapSample();
    EXPECT_EQ(1, bitmap->count()) << "the Get... members add no reference";

    EXPECT_EQ(2u, unknown->AddRef());
    EXPECT_EQ(3u, sample->AddRef());
    EXPECT_EQ(4u, bitmapProxy->AddRef());
    EXPECT_EQ(3u, bitmapProxy->Release());
    EXPECT_EQ(2u, unknown->Release());
    EXPECT_EQ(1u, sample->Release());
    EXPECT_EQ(bitmap, sample->GetRCSample());
    EXPECT_EQ(bitmap, bitmapProxy->GetRCSample());
    EXPECT_EQ(100u, bitmapProxy->GetEndTime()) << "forwarded to the owner";

    struct Case
    {
        ZEB::ZEB_GUID const *iid;
        ZEB::IUnknown *expected;
    } const cases[] = {
        {&ZEB::IID_IUnknown, unknown},
        {&ZEB::IID_ISample, sample},  // the RCSample part's proxy, not the bitmap's
        {&ZEB::IID_IBitmapSample, bitmapProxy},
    };
    for (Case const &c : cases) {
        ZEB::IPtr<ZEB::IUnknown> out;
        ZEB::ErrorPtr error = sample->QueryInterface(*c.iid, &out);
        EXPECT_FALSE(error);
        EXPECT_EQ(c.expected, out.get());
        EXPECT_EQ(2, bitmap->count()) << "the answer holds one reference";
    }

    // An identifier it does not implement empties *out (releasing it) and answers code 15.
    ZEB::IPtr<ZEB::IUnknown> out;
    out = ZEB::IPtr<ZEB::IUnknown>::share(unknown);
    EXPECT_EQ(2, bitmap->count());
    ZEB::ErrorPtr error = bitmapProxy->QueryInterface(ZEB::IID_IAudioSample, &out);
    ASSERT_TRUE(error);
    EXPECT_EQ(ZEB::IZEBError::ZEB_E_UNKNOWNINTERFACE, error->GetErrorCode());
    char text[64];
    EXPECT_TRUE(error->GetAsciiString(text, sizeof text));
    EXPECT_STREQ("Unknown Interface", text);
    EXPECT_FALSE(out);
    EXPECT_EQ(1, bitmap->count());

    // The last release through any proxy destroys the owner.
    EXPECT_FALSE(gone);
    EXPECT_EQ(0u, bitmapProxy->Release());
    EXPECT_TRUE(gone);
}

TEST(ZEBComponent, LensAndAudioAnswers)
{
    auto *lens = new RCLensSample(7);
    ZEB::ILensSample *lensProxy = lens->GetILensSample();
    ZEB::ISample *asSample = *lensProxy;
    EXPECT_EQ(lens->GetISample(), asSample) << "the lens proxy's ISample is its RCSample part";
    EXPECT_EQ(lensProxy, static_cast<ZEB::IUnknown *>(*lensProxy));
    ZEB::IPtr<ZEB::IUnknown> out;
    EXPECT_FALSE(asSample->QueryInterface(ZEB::IID_ILensSample, &out));
    EXPECT_EQ(lensProxy, out.get());
    EXPECT_TRUE(lensProxy->QueryInterface(ZEB::IID_IBitmapSample, &out));
    EXPECT_FALSE(out);
    lens->Release();

    auto *audio = new RCPCMAudio(1000, 2, 2, 5);
    EXPECT_EQ(4000u, audio->GetSampleSize());
    EXPECT_FALSE(audio->GetISample()->QueryInterface(ZEB::IID_IAudioSample, &out));
    auto *audioProxy = dynamic_cast<ZEB::IAudioSample *>(out.get());
    ASSERT_NE(nullptr, audioProxy);
    EXPECT_EQ(1000u, audioProxy->GetNumberOfSamples());
    EXPECT_EQ(2u, audioProxy->GetNumberOfChannels());
    EXPECT_EQ(2u, audioProxy->GetBytesPerValue());
    EXPECT_FALSE(audioProxy->GetSyncToClockFlag());
    EXPECT_FALSE(audioProxy->QueryInterface(ZEB::IID_ISample, &out));
    EXPECT_EQ(audio->GetISample(), out.get());
    out.reset();
    audio->Release();
}

TEST(ZEBIPtr, ReferenceDiscipline)
{
    bool gone = false;
    auto *bitmap = new ProbeBitmap(&gone);
    {
        auto adopted = ZEB::IPtr<ZEB::ISample>::adopt(bitmap->GetISample());  // takes over the creation reference
        EXPECT_EQ(1, bitmap->count());
        ZEB::IPtr<ZEB::ISample> copy(adopted);
        EXPECT_EQ(2, bitmap->count());
        copy = adopted;  // same pointer: add, then release
        EXPECT_EQ(2, bitmap->count());
        ZEB::IPtr<ZEB::ISample> moved(std::move(copy));
        EXPECT_EQ(2, bitmap->count());
        moved.reset();
        EXPECT_EQ(1, bitmap->count());
    }
    EXPECT_TRUE(gone);
}

// Conversions of the texts: what GetAsciiString fills in.
int CountConversions(char const *text)
{
    int n = 0;
    for (char const *p = text; (p = std::strchr(p, '%')); ++p) {
        if (p[1] == '%') {
            ++p;
            continue;
        }
        ++n;
    }
    return n;
}

TEST(QeltaExceptionText, AllFortyEightTextsAndTheirParameterCounts)
{
    ASSERT_EQ(48u, sizeof IS_AllTexts / sizeof IS_AllTexts[0]);
    EXPECT_EQ(&IS_outofmemory, IS_AllTexts[0]);
    EXPECT_EQ(&IS_MalformedURLForFeedwell, IS_AllTexts[47]);
    for (InternationalizedString const *text : IS_AllTexts) {
        SCOPED_TRACE(text->asciiString());
        EXPECT_EQ(CountConversions(text->asciiString()), text->numParameters());
        // Every conversion of the table is %s or an integer one; texts get "T", numbers 7.
        void const *params[3] = {};
        int index = 0;
        for (char const *p = text->asciiString(); (p = std::strchr(p, '%')) && index < 3; ++p) {
            char const *q = p + 1;
            while (*q == 'l' || *q == 'h')
                ++q;
            params[index++] = *q == 's' ? ZEBParam("T") : ZEBParam(7ul);
        }
        QeltaException error(*text, ZEB::IZEBError::ZEB_E_GENERICEXCEPTION, params[0], params[1], params[2]);
        char buffer[512];
        bool const ok = error.GetAsciiString(buffer, sizeof buffer);
        if (text->numParameters() <= 3) {
            EXPECT_TRUE(ok);
            if (text->numParameters() == 0)
                EXPECT_STREQ(text->asciiString(), buffer);
            else
                EXPECT_EQ(nullptr, std::strchr(buffer, '%')) << buffer;
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ("Unsupported number of parameters 4 for string '" + std::string(text->asciiString()) + "'",
                      std::string(buffer));
        }
    }
}

TEST(QeltaExceptionText, FormattingAndCutting)
{
    struct Case
    {
        InternationalizedString const *text;
        void const *p1;
        void const *p2;
        std::uint32_t size;
        char const *expected;
        bool result;
    } const cases[] = {
        {&IS_NoSuchStream, ZEBParam(5ul), nullptr, 64, "Attempt to add sample to unknown stream number 5", true},
        {&IS_UnknownInterface, nullptr, nullptr, 10, "Unknown I", true},
        {&IS_FormatUnsup, ZEBParam(3ul), ZEBParam(4294967295ul), 64, "Format 3 unsupported, use format 4294967295",
         true},
        {&IS_DebugStringValue, ZEBParam("x"), ZEBParam(static_cast<unsigned long>(-2)), 64, "DEBUG: 'x': -2", true},
        {&IS_BadBitmapTransparencyRegion, nullptr, nullptr, 40, "Unsupported number of parameters 4 for ",
         false},
        {&IS_unrecogonizedstreamtype, ZEBParam("type"), nullptr, 1, "", true},
    };
    for (Case const &c : cases) {
        QeltaException error(*c.text, ZEB::IZEBError::ZEB_E_GENERICEXCEPTION, c.p1, c.p2);
        char buffer[128];
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(c.result, error.GetAsciiString(buffer, c.size)) << c.expected;
        EXPECT_STREQ(c.expected, buffer);
        EXPECT_EQ('\0', buffer[c.size - 1]);
        EXPECT_EQ('#', buffer[c.size]) << "nothing past the buffer";
    }
    // A zero-parameter text with percent signs is copied as it is.
    InternationalizedString const percent("100% done %d", 0);
    QeltaException error(percent, ZEB::IZEBError::ZEB_E_GENERICEXCEPTION);
    char buffer[32];
    EXPECT_TRUE(error.GetAsciiString(buffer, sizeof buffer));
    EXPECT_STREQ("100% done %d", buffer);
}

TEST(QeltaExceptionText, TextParametersAreCopied)
{
    QeltaException *error;
    {
        std::string name("stream kind");
        error = QeltaException::QeltaExceptionFactory(IS_unrecogonizedstreamtype,
                                                      ZEB::IZEBError::ZEB_E_UNRECOGNIZEDSTREAMTYPE,
                                                      ZEBParam(name.c_str()), nullptr, nullptr);
        name.assign("overwritten");
    }
    ZEB::ErrorPtr result = ToErrorPtr(error);
    char buffer[64];
    result->GetAsciiString(buffer, sizeof buffer);
    EXPECT_STREQ("Unrecogonized stream type 'stream kind'", buffer);
    EXPECT_EQ(ZEB::IZEBError::ZEB_E_UNRECOGNIZEDSTREAMTYPE, result->GetErrorCode());
}

std::uint32_t CountOf(QeltaException &object)
{
    object.AddRef();
    return object.Release();
}

TEST(QeltaExceptionFactory, PreallocatedObjectsUnderOutOfMemory)
{
    QeltaException &oom = QeltaException::OutOfMemoryObject();
    std::uint32_t const before = CountOf(oom);
    EXPECT_GE(before, 1u);

    std::bad_alloc noMemory;
    QeltaException *fromBadAlloc = QeltaException::QeltaExceptionFactory(&noMemory);
    EXPECT_EQ(&oom, fromBadAlloc);
    EXPECT_EQ(before + 1, CountOf(oom));
    EXPECT_EQ(ZEB::IZEBError::ZEB_E_OUTOFMEMORY, fromBadAlloc->GetErrorCode());
    fromBadAlloc->Release();
    EXPECT_EQ(before, CountOf(oom));

    QeltaException *failed;
    {
        FailAllocations fail;
        failed = QeltaException::QeltaExceptionFactory(IS_NoSuchStream, ZEB::IZEBError::ZEB_E_NOSUCHSTREAM,
                                                       ZEBParam(3ul), nullptr, nullptr);
    }
    EXPECT_EQ(&oom, failed);
    char buffer[32];
    EXPECT_TRUE(failed->GetAsciiString(buffer, sizeof buffer));
    EXPECT_STREQ("Out of memory", buffer);
    failed->Release();

    ZEB::ErrorPtr guarded;
    {
        FailAllocations fail;
        guarded = ZEBGuard([] { throw std::bad_alloc(); });
    }
    ASSERT_TRUE(guarded);
    EXPECT_EQ(ZEB::IZEBError::ZEB_E_OUTOFMEMORY, guarded->GetErrorCode());
    guarded.reset();
    EXPECT_EQ(before, CountOf(oom));

    QeltaException &processing = QeltaException::ErrorProcessingObject();
    EXPECT_EQ(ZEB::IZEBError::ZEB_E_EXCEPTIONDURINGERRORPROCESSING, processing.GetErrorCode());
    QeltaException *none = QeltaException::QeltaExceptionFactory(static_cast<ZEB::IZEBError const *>(nullptr));
    EXPECT_EQ(&processing, none);
    none->Release();
}

TEST(QeltaExceptionFactory, InterfaceBoundaryConvertsWhatIsThrown)
{
    struct Case
    {
        char const *what;
        void (*body)();
        ZEB::IZEBError::ZEB_ERROR_CODES code;
        char const *text;
    } const cases[] = {
        {"by value", [] { throw QeltaException(IS_NoSuchStream, ZEB::IZEBError::ZEB_E_NOSUCHSTREAM, ZEBParam(9ul)); },
         ZEB::IZEBError::ZEB_E_NOSUCHSTREAM, "Attempt to add sample to unknown stream number 9"},
        {"standard", [] { throw std::runtime_error("disk on fire"); }, ZEB::IZEBError::ZEB_E_GENERICEXCEPTION,
         "An unhandled generic exception occured.  The text of the exception is 'disk on fire'"},
        {"other", [] { throw 42; }, ZEB::IZEBError::ZEB_E_GENERICEXCEPTION,
         "A unhandled object was caught that was not derived from exception"},
        {"nothing", [] {}, ZEB::IZEBError::ZEB_E_OUTOFMEMORY, nullptr},
    };
    for (Case const &c : cases) {
        ZEB::ErrorPtr result = ZEBGuard(c.body);
        if (!c.text) {
            EXPECT_FALSE(result) << c.what;
            continue;
        }
        ASSERT_TRUE(result) << c.what;
        EXPECT_EQ(c.code, result->GetErrorCode()) << c.what;
        char buffer[256];
        result->GetAsciiString(buffer, sizeof buffer);
        EXPECT_STREQ(c.text, buffer) << c.what;
    }

    // An error interface converted keeps its code and wraps its text.
    ZEB::ErrorPtr inner = MakeError(IS_IStreamControlNotSet, ZEB::IZEBError::ZEB_E_INTERFACENOTSET, ZEBParam(4ul));
    ZEB::ErrorPtr outer = ToErrorPtr(QeltaException::QeltaExceptionFactory(inner.get()));
    EXPECT_EQ(ZEB::IZEBError::ZEB_E_INTERFACENOTSET, outer->GetErrorCode());
    char buffer[256];
    outer->GetAsciiString(buffer, sizeof buffer);
    EXPECT_STREQ("The text of the converted iZEBException is 'The IStreamControl interface for stream 4 has not been "
                 "set'",
                 buffer);
    ZEB::IPtr<ZEB::IUnknown> out;
    EXPECT_FALSE(const_cast<ZEB::IZEBError *>(outer.get())->QueryInterface(ZEB::IID_IZEBError, &out));
    EXPECT_EQ(static_cast<ZEB::IUnknown const *>(outer.get()), out.get());
}

}  // namespace
