// The chunk template's members live in the VRIXLevel1Chunk_*.inl files; both byte streams are
// instantiated here once.
#include "container/format/VRIXLevel1Chunk.h"

#include "container/format/VRIXLevel1Chunk_Helpers.inl"

#include "container/format/VRIXLevel1Chunk_Open.inl"
#include "container/format/VRIXLevel1Chunk_Index.inl"
#include "container/format/VRIXLevel1Chunk_Read.inl"
#include "container/format/VRIXLevel1Chunk_Write.inl"
#include "container/format/VRIXLevel1Chunk_Recover.inl"

namespace Vrix {
template class CVRIXLevel1Chunk<VrixFileIO>;
template class CVRIXLevel1Chunk<VrixMemIO>;
} // namespace Vrix
