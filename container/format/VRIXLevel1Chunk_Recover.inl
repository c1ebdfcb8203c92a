// Repair scan and merge of undo layers.

namespace Vrix {

template <class T>
void CVRIXLevel1Chunk<T>::LoadIndexByScan(std::uint64_t, std::uint32_t, COpenFileEventsCallback *)
{
    throw VrixError(VrixError::eRepairRefused,
                    "File TOC needs to be recreated: rebuilding a chunk index by scanning is not available");
}

template <class T>
void CVRIXLevel1Chunk<T>::RobustScan_GetNextPacketSequentialInternal(VrixPacketPtr &, std::uint64_t &, bool &)
{
    throw VrixError(VrixError::eRepairRefused,
                    "File TOC needs to be recreated: rebuilding a chunk index by scanning is not available");
}

template <class T>
IVRIXChunk *CVRIXLevel1Chunk<T>::MergeChunk(std::uint32_t)
{
    throw VrixError(VrixError::eBadMergeDepth, "Merging undo layers into the chunk below is not available");
}

} // namespace Vrix
