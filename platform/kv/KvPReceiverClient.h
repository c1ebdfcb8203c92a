#pragma once
// What a broadcast receiver calls back, one call at a time, on the thread running its Receive.
// The client lends the buffers images are assembled in and gets each back exactly once: completed
// (holding the whole image) or abandoned.
#include <cstdint>

namespace local {

class CKvPReceiverClient
{
public:
    typedef unsigned char LensIdType;

    virtual ~CKvPReceiverClient() {}

    // A buffer for one image; a null buffer drops the image.
    virtual void KvPRGetBuffer(unsigned char **buffer, std::uint32_t *size) = 0;
    // The buffer holds a whole image of `length` bytes.
    virtual void KvPRCompletedBuffer(unsigned char *buffer, std::uint32_t length) = 0;
    // The buffer's image will not complete (a chunk lost, the receiver flushed or closed).
    virtual void KvPRAbandonedBuffer(unsigned char *buffer) = 0;
    // No image completed for the receiver's no-video time; once per silence.
    virtual void KvPRStatusNoVideo() {}
    // An image of requiredSize bytes did not fit the buffer lent for it.
    virtual void KvPRStatusBufferOverflow(int, int) {}
    // An image dropped for having more chunks than a receiver keeps: lens, slice, plane, frame id.
    virtual void KvPRStatusSliceDropped(int, int, int, int) {}
    // No buffer was lent. *answer true goes on receiving (the initial answer is true).
    virtual void KvPRStatusOutOfMemory(bool *) {}
    // Receiving failed with errno `error`; *answer true goes on receiving, false ends Receive with
    // false (the initial answer is false).
    virtual void KvPRStatusSocketError(int, bool *) {}
    // Receive is returning after Stop.
    virtual void KvPRStatusExit() {}
    // A datagram was refused: its check (KvPPacketStatus), 0, and its size.
    virtual void KvPRStatusInvalidPacket(int, int, int) {}
    // True drops the lens's packets unread.
    virtual bool KvPRDropPacketForLens(LensIdType) { return false; }
};

}  // namespace local
