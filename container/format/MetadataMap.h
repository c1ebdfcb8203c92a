#pragma once
// The key/value dictionary of the container format and its packed (KLV) byte form.
#include "container/format/KLVValue.h"
#include "container/format/ManagedBuffer.h"

#include <map>
#include <string>

namespace Vrix {

class MetadataMap : public std::map<std::string, KLVValue>
{
public:
    MetadataMap() = default;
    // Parses either the current or the legacy encoding; throws VrixError 22 on a buffer
    // that is not a map or whose entries run past its end.
    explicit MetadataMap(ManagedBufferPtrType const &buffer);

    // A copy sharing the stored bytes; throws VrixError 22 when the key is absent.
    KLVValue FindEntry(std::string const &key) const;

    // The current encoding of the whole map, entries in key order.
    ManagedBufferPtrType PackIntoBuffer() const;
};

} // namespace Vrix
