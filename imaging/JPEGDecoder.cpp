/*
 * Decodes JPEG samples with the own codec into 16-byte aligned buffers, either directly through
 * Decode or on a worker thread fed by a queue. DecodeSampleAsync queues a sample with its client;
 * ThreadDecode takes entries one at a time, runs Decode and calls the client back from the worker.
 * Decode keeps the codec context, sizes, error and component buffers in members without a lock, so
 * direct calls must not overlap with the worker's.
 */
#include "imaging/JPEGDecoder.h"

#include "core/DebugOutput.h"
#include "core/ThreadName.h"
#include "imaging/jpeg/jpg_codec.h"

#include <boost/thread/thread.hpp>

#include <unistd.h>

#include <algorithm>
#include <iostream>

namespace local {

// Sums modulo 256, so bytes 200 and 100 give 44; a null buffer gives 0.
std::uint8_t CAbsSampleBuffer::Checksum()
{
    std::uint8_t sum = 0;
    std::uint8_t const *p = GetBuffer();
    std::uint32_t const n = std::min(GetSize(), GetCapacity());
    for (std::uint32_t i = 0; p && i < n; ++i)
        sum = static_cast<std::uint8_t>(sum + p[i]);
    return sum;
}

SimpleSampleBuf::SimpleSampleBuf(std::uint32_t capacity)
    : m_allocation(new std::uint8_t[static_cast<size_t>(capacity) + 16]), m_aligned(nullptr), m_capacity(capacity),
      m_size(0)
{
    uintptr_t const a = reinterpret_cast<uintptr_t>(m_allocation);
    // The 16 spare bytes leave room for a shift of up to 15: an address with remainder 8 moves by
    // 8, one with remainder 0 stays. The destructor must free m_allocation, as m_aligned may
    // differ from it.
    m_aligned = m_allocation + ((16 - a % 16) % 16);
}

SimpleSampleBuf::~SimpleSampleBuf()
{
    delete[] m_allocation;
}

CJPEGDecoder::CJPEGDecoder()
    : m_codecContext(nullptr), m_outputSize(0), m_outputRowBytes(0), m_width(0), m_height(0),
      m_threads(new boost::thread_group), m_queue(3), m_threadStarted(false), m_stop(0), m_abort(0)
{
    // The debug output, not the console of whatever program decodes.
    displayDebugString("%d : this=%p CJPEGDecoder::CJPEGDecoder() called\n", static_cast<int>(::getpid()),
                       static_cast<void const *>(this));
    // Started from the body, when the queue and flags that the worker reads at once are
    // initialised.
    m_threads->create_thread([this] { (*this)(); });
    m_threadStarted = true;
}

CJPEGDecoder::CJPEGDecoder(SynchronousOnly)
    : m_codecContext(nullptr), m_outputSize(0), m_outputRowBytes(0), m_width(0), m_height(0),
      m_threads(new boost::thread_group), m_queue(3), m_threadStarted(false), m_stop(0), m_abort(0)
{
}

CJPEGDecoder::~CJPEGDecoder()
{
    // The worker must be gone before the context and buffers it uses are freed. An idle worker
    // sees the stop within about 66 ms; entries still queued are dropped without a call to their
    // client.
    m_stop.store(1);
    if (m_threadStarted) {
        m_threads->join_all();
        m_threadStarted = false;
    }
    QEntry entry;
    while (m_queue.TryGet(entry))
        entry = QEntry();
    FreeContext();
    m_componentBuffers.clear();
}

CAbsDecoder::RCPtr CJPEGDecoder::GetEmptyBuffer(std::uint32_t capacity)
{
    return RCPtr::share(new SimpleSampleBuf(capacity));
}

void CJPEGDecoder::FreeContext()
{
    jpg_dec_free(m_codecContext);
    m_codecContext = nullptr;
}

void CJPEGDecoder::Reset()
{
    FreeContext();
}

// Dropping the context makes the next Decode build a new one instead of going on with one that is
// half set up.
bool CJPEGDecoder::Fail(std::uint32_t code, const char *text)
{
    m_error = CError(code, text);
    FreeContext();
    return false;
}

// Reused between samples and replaced when too small, which saves an allocation per component.
CAbsDecoder::RCPtr CJPEGDecoder::GetComponentBuffer(long component, std::uint32_t size)
{
    RCPtr &b = m_componentBuffers[component];
    if (!b || b->GetCapacity() < size)
        b = RCPtr::share(new SimpleSampleBuf(size));
    return b;
}

void CJPEGDecoder::FreeComponentBuffer(long component)
{
    m_componentBuffers.erase(component);
}

bool CJPEGDecoder::Decode(RCPtr const &sample, RCPtr &output, std::uint8_t)
{
    if (!sample)
        return Fail(1, "Error initializing decoder");
    const unsigned char *data = sample->GetBuffer();
    // SetSize does not check the capacity; never read past the buffer's own bytes.
    std::uint32_t const size32 = std::min(sample->GetSize(), sample->GetCapacity());
    int const size = size32 > 0x7FFFFFFFu ? 0 : static_cast<int>(size32);
    int status = 0;
    // A context is still here only after jpg_dec_decode failed on an earlier sample; success and
    // the other failures free it.
    if (!m_codecContext) {
        m_codecContext = jpg_dec_create(data, size, &status);
        if (!m_codecContext || status != 0)
            return Fail(status ? status : 1, "Error initializing decoder");
    } else {
        jpg_dec_check_quant_tables(m_codecContext, data, size, &status);
        if (status != 0)
            return Fail(status, "Error setting up input buffers for the decoder");
    }
    m_width = m_codecContext->width;
    m_height = m_codecContext->height;
    int const components = m_codecContext->component_count;
    if (components != 1 && components != 3)
        return Fail(7, "Error, unsuported number of JPEG components (we only do 1 or 3)");
    for (int c = 0; c < components; ++c) {
        unsigned int rowBytes = 0, bytes = 0;
        jpg_dec_get_component_output_size(m_codecContext, c, &rowBytes, &bytes, &status);
        if (status != 0)
            return Fail(status, "Error getting the recommended output buffer size");
        m_outputRowBytes = static_cast<std::int32_t>(rowBytes);
        m_outputSize = bytes;
        RCPtr b = GetComponentBuffer(c, m_outputSize);
        b->SetSize(m_outputSize);
        jpg_dec_set_component_output(m_codecContext, c, b->GetBuffer(), b->GetCapacity(),
                                     static_cast<unsigned>(m_outputRowBytes), &status);
        if (status != 0)
            return Fail(status, "Error setting up output buffers for the decoder");
    }
    jpg_dec_decode(m_codecContext, &status);
    if (status != 0) {
        // The context stays: the next sample is given to it as new input.
        m_error = CError(status, "Error decoding jpeg");
        return false;
    }
    if (components == 1) {
        output = m_componentBuffers[0];
        // The caller now holds this buffer; left in the map, the next one-component sample could
        // be decoded over it.
        FreeComponentBuffer(0);
    } else {
        // RGB rows are padded to 8 bytes: 641 pixels take 1923 bytes and become 1928. The 64-bit
        // arithmetic lets the test below catch a size beyond 32 bits.
        unsigned long long const rowBytes = (3ULL * m_width + 7) & ~7ULL;
        unsigned long long const bytes = rowBytes * m_height;
        if (bytes > 0xFFFFFFFFULL)
            return Fail(1, "Error converting to RGB");
        m_outputRowBytes = static_cast<std::int32_t>(rowBytes);
        m_outputSize = static_cast<std::uint32_t>(bytes);
        RCPtr b = GetEmptyBuffer(m_outputSize);
        b->SetSize(m_outputSize);
        jpg_dec_convert_output(m_codecContext, b->GetBuffer(), b->GetCapacity(),
                               static_cast<unsigned>(m_outputRowBytes), &status);
        if (status != 0)
            return Fail(status, "Error converting to RGB");
        output = b;
    }
    FreeContext();
    return true;
}

// The queue keeps a plain pointer to the client, so the client must live until its callback. A
// null sample is reported by the worker as an error.
void CJPEGDecoder::DecodeSampleAsync(RCPtr const &sample, CAbsDecoderClient &client)
{
    QEntry e;
    e.sample = sample;
    e.client = &client;
    BlockedPut(e);
}

bool CJPEGDecoder::BlockedPut(QEntry const &entry)
{
    m_queue.Put(entry);
    return true;
}

bool CJPEGDecoder::Get(QEntry &entry)
{
    return m_queue.TryGet(entry);
}

bool CJPEGDecoder::TimedGet(QEntry &entry, std::uint32_t milliseconds)
{
    return m_queue.TimedGet(entry, static_cast<std::int32_t>(milliseconds));
}

void CJPEGDecoder::operator()()
{
    SetCurrentThreadDebugName("JPGDecoder");
    ThreadDecode();
}

void CJPEGDecoder::ThreadDecode()
{
    RCPtr output;
    while (m_stop.load() == 0) {
        QEntry entry;
        // A wait that times out means nothing was queued, so a pending abort is dropped here and
        // does not hit a sample queued later.
        if (!TimedGet(entry, 66)) {
            m_abort.store(0);
            continue;
        }
        if (m_stop.load() != 0)
            return;
        bool const ok = Decode(entry.sample, output, 0);
        // An abort does not interrupt a decode: the finished picture is reported as error 100, and
        // the flag is cleared so that the samples behind it go through.
        if (ok && m_abort.load() != 0) {
            m_error = CError(100, "NO ERROR: JPEG decoder successfully decoded sample.  Sample flagged as aborted");
            entry.client->DecoderError(entry.sample, m_error);
            m_abort.store(0);
        } else if (ok) {
            entry.client->DecoderResult(entry.sample, GetOutputRowBytes(), output);
        } else {
            entry.client->DecoderError(entry.sample, m_error);
        }
    }
}

} // namespace local
