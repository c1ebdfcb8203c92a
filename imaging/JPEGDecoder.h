#pragma once
// The playback core's JPEG decoder over the own codec: synchronous Decode, and a worker thread
// "JPGDecoder" that decodes queued samples and reports each to its client in queue order.
#include "core/ProtectedQueue.h"
#include "imaging/AbsDecoder.h"

#include <atomic>
#include <map>
#include <memory>

struct jpg_decoder;
namespace boost {
class thread_group;
}

namespace local {

class CJPEGDecoder : public CAbsDecoder
{
public:
    struct QEntry {
        RCPtr sample;
        CAbsDecoderClient *client = nullptr;
    };

    CJPEGDecoder();
    // A decoder for Decode alone: no worker thread, and no line in the debug output, so that
    // one per decoding thread costs nothing beyond its buffers.
    struct SynchronousOnly {};
    explicit CJPEGDecoder(SynchronousOnly);
    ~CJPEGDecoder() override;

    void AttachDecoder() override {}
    void DetachDecoder() override {}
    RCPtr GetEmtpyBuffer() override { return GetEmptyBuffer(256000); }
    RCPtr GetEmptyBuffer(std::uint32_t capacity) override;
    bool Decode(RCPtr const &sample, RCPtr &output, std::uint8_t) override;
    void DecodeSampleAsync(RCPtr const &sample, CAbsDecoderClient &client) override;
    int WorkLoad() override { return static_cast<int>(m_queue.Size()); }
    void Flush() override { m_abort.store(1); }
    CError GetError() override { return m_error; }
    long GetOutputRowBytes() override { return m_outputRowBytes; }
    long GetImageWidth() override { return m_width; }
    long GetImageHeight() override { return m_height; }
    virtual void operator()();

    bool BlockedPut(QEntry const &entry);
    bool Get(QEntry &entry);
    bool TimedGet(QEntry &entry, std::uint32_t milliseconds);
    void Reset();

private:
    RCPtr GetComponentBuffer(long component, std::uint32_t size);
    void FreeComponentBuffer(long component);
    void FreeContext();
    bool Fail(std::uint32_t code, const char *text);
    void ThreadDecode();

    jpg_decoder *m_codecContext;
    std::uint32_t m_outputSize;
    std::int32_t m_outputRowBytes;
    std::int32_t m_width;
    std::int32_t m_height;
    CError m_error;
    std::unique_ptr<boost::thread_group> m_threads;
    CProtectedQueue<QEntry> m_queue;
    bool m_threadStarted;
    // Written by the owner, read by the worker between entries.
    std::atomic<std::uint32_t> m_stop;
    std::atomic<std::uint32_t> m_abort;
    std::map<long, RCPtr> m_componentBuffers;
};

} // namespace local
