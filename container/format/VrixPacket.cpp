#include "container/format/VrixPacket.h"

#include <cstring>
#include <utility>

namespace Vrix {

VrixPacket::VrixPacket() : m_streamID(kDeletedStreamID), m_presentationTime(kNoTime), m_duration(0), m_packetFlags(0) {}

VrixPacket::VrixPacket(std::uint16_t stream, std::uint32_t time, std::uint32_t duration, std::uint8_t flags,
                       ManagedBufferPtrType payload)
    : m_streamID(stream), m_presentationTime(time), m_duration(duration), m_packetFlags(flags),
      m_payload(std::move(payload))
{
}

boost::shared_ptr<VrixPacket> VrixPacket::Copy() const
{
    ManagedBufferPtrType own(m_payload.size());
    if (own.size() && m_payload.get())
        std::memcpy(own.get(), m_payload.get(), own.size());
    return boost::shared_ptr<VrixPacket>(
        new VrixPacket(m_streamID, m_presentationTime, m_duration, m_packetFlags, own));
}

} // namespace Vrix
