/*
 * Splits the group text at its last ':', checking nothing: "a:b:1" gives the address "a:b" and the
 * port "1".
 */
#include "platform/kv/KvPChannel.h"

namespace local {

std::string CKvPChannel::GetAddress() const
{
    std::string::size_type colon = m_group.rfind(':');
    return colon == std::string::npos ? m_group : m_group.substr(0, colon);
}

std::string CKvPChannel::GetPort() const
{
    std::string::size_type colon = m_group.rfind(':');
    return colon == std::string::npos ? std::string() : m_group.substr(colon + 1);
}

}  // namespace local
