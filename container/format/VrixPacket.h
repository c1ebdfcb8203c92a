#pragma once
// One packet as the program sees it: stream, time, duration, flag byte and shared payload.
#include "container/format/ManagedBuffer.h"
#include "container/format/VrixLayout.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>

namespace Vrix {

class VrixPacket
{
public:
    VrixPacket();
    // The payload is shared, or taken over when moved in (no count to touch).
    VrixPacket(std::uint16_t stream, std::uint32_t time, std::uint32_t duration, std::uint8_t flags,
               ManagedBufferPtrType payload);
    VrixPacket(VrixPacket const &) = default;
    VrixPacket &operator=(VrixPacket const &) = default;
    ~VrixPacket() = default;

    // A new packet with the same numbers and a payload of its own.
    boost::shared_ptr<VrixPacket> Copy() const;

    std::uint16_t GetStreamID() const { return m_streamID; }
    std::uint32_t GetPresentationTime() const { return m_presentationTime; }
    std::uint32_t GetDuration() const { return m_duration; }
    std::uint8_t GetPacketFlags() const { return m_packetFlags; }
    ManagedBufferPtrType const &GetPayload() const { return m_payload; }
    unsigned char const *GetPayloadData() const { return m_payload.get(); }
    std::uint32_t GetPayloadSize() const { return m_payload.size(); }

    // Callers that share the packet with others change a Copy() instead.
    void SetStreamID(std::uint16_t stream) { m_streamID = stream; }
    void SetPresentationTime(std::uint32_t time) { m_presentationTime = time; }
    void SetDuration(std::uint32_t duration) { m_duration = duration; }
    void SetPacketFlags(std::uint8_t flags) { m_packetFlags = flags; }
    void SetPayload(ManagedBufferPtrType const &payload) { m_payload = payload; }

private:
    std::uint16_t m_streamID;
    std::uint32_t m_presentationTime;
    std::uint32_t m_duration;
    std::uint8_t m_packetFlags;
    ManagedBufferPtrType m_payload;
};

typedef boost::shared_ptr<VrixPacket> VrixPacketPtr;

// A new packet and its count in one allocation, as boost::make_shared makes it, handed out without
// the copy boost::make_shared returns (a count raised and lowered again for every packet read).
VrixPacketPtr MakePacket(std::uint16_t stream, std::uint32_t time, std::uint32_t duration, std::uint8_t flags,
                         ManagedBufferPtrType payload);

} // namespace Vrix
