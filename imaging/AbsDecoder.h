/*
 * Sets the contract between decoders and their callers: a caller takes an empty buffer from the
 * decoder, fills it, and hands it over either to Decode or to DecodeSampleAsync, which reports to
 * a client. Buffers travel as counted pointers.
 */
#pragma once
// Sample buffers and the abstract decoder interface through which the playback core exchanges
// decoders, with the client that receives asynchronous results.
#include "core/RefCount.h"

#include <cstdint>
#include <string>

namespace local {

class CAbsSampleBuffer
{
public:
    CAbsSampleBuffer() {}
    // Copying is barred, so a buffer is shared through its pointer and not duplicated.
    CAbsSampleBuffer(CAbsSampleBuffer const &) = delete;
    CAbsSampleBuffer &operator=(CAbsSampleBuffer const &) = delete;
    virtual ~CAbsSampleBuffer() {}
    virtual std::uint8_t *GetBuffer() = 0;
    virtual std::uint32_t GetCapacity() = 0;
    virtual void SetSize(std::uint32_t size) = 0;
    virtual std::uint32_t GetSize() = 0;
    // By default a tag is dropped and reads as 0; a buffer that is to keep one must override both
    // GetTag and SetTag.
    virtual std::uint32_t GetTag() { return 0; }
    // 8-bit sum of the used bytes.
    virtual std::uint8_t Checksum();
    virtual void SetTag(std::uint32_t) {}
};

typedef RCObject<CAbsSampleBuffer, APInterlockedArith, LPNullLock> CRCSampleBuffer;
typedef RCPtr<CRCSampleBuffer> CSampleBufferPtr;

// A heap buffer whose usable bytes start on a 16-byte boundary.
class SimpleSampleBuf : public CRCSampleBuffer
{
public:
    explicit SimpleSampleBuf(std::uint32_t capacity);
    ~SimpleSampleBuf() override;
    std::uint8_t *GetBuffer() override { return m_aligned; }
    std::uint32_t GetCapacity() override { return m_capacity; }
    // The size is stored as given, so the caller keeps it within the capacity.
    void SetSize(std::uint32_t size) override { m_size = size; }
    std::uint32_t GetSize() override { return m_size; }

private:
    // Kept apart from m_aligned, which may lie some bytes further on.
    std::uint8_t *m_allocation;
    std::uint8_t *m_aligned;
    std::uint32_t m_capacity;
    std::uint32_t m_size;
};

class CAbsDecoder
{
public:
    // Inside this class RCPtr means this pointer type and hides the template of the same name.
    typedef CSampleBufferPtr RCPtr;

    struct CError {
        std::uint32_t code = 0;
        std::string text;
        CError() {}
        CError(std::uint32_t c, std::string t) : code(c), text(std::move(t)) {}
    };

    class CAbsDecoderClient
    {
    public:
        virtual void DecoderResult(RCPtr const &sample, long rowBytes, RCPtr &output) = 0;
        virtual void DecoderError(RCPtr const &sample, CError const &error) = 0;
        virtual ~CAbsDecoderClient() {}
    };

    virtual ~CAbsDecoder() {}
    virtual void AttachDecoder() = 0;
    virtual void DetachDecoder() = 0;
    virtual RCPtr GetEmtpyBuffer() = 0;
    virtual RCPtr GetEmptyBuffer(std::uint32_t capacity) = 0;
    virtual bool Decode(RCPtr const &sample, RCPtr &output, std::uint8_t) = 0;
    // The client is taken by reference and must live until its result or error has arrived.
    virtual void DecodeSampleAsync(RCPtr const &sample, CAbsDecoderClient &client) = 0;
    virtual int WorkLoad() { return 0; }
    virtual void Flush() = 0;
    virtual CError GetError() = 0;
    virtual long GetOutputRowBytes() = 0;
    virtual long GetImageWidth() = 0;
    virtual long GetImageHeight() = 0;
};

} // namespace local
