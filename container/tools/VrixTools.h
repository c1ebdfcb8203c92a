#pragma once
// The container tools for editing programs: copy a time range (re-compressing the lens video on
// the way), append one recording to another, split a time range of chosen streams into a new
// file. They move packets through the packet pipeline, one reader thread per stream.
#include "container/file/PresentationTime.h"
#include "container/tools/PacketPipeline.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Vrix {

class CVRIX;

enum VrixCompressor_t : int { eNoCompression = 0, eQeltaMPEG4 = 1, eFFmpegMJPEG = 2, eFFmpegMPEG4 = 3 };

// End 0xFFFFFFFF: to the end of every stream. False when refused (the same file, a codec not
// available), cancelled, or when a stream could not be copied whole.
bool CopyVRIX(CVRIX &destination, CVRIX &source, std::uint32_t start, std::uint32_t end,
              VrixCompressor_t compressor, std::uint32_t quality, VrixCancelFunction cancel,
              VrixProgressFunction progress);
bool CopyVRIX(std::string const &destination, std::string const &source, std::uint32_t start, std::uint32_t end,
              VrixCompressor_t compressor, std::uint32_t quality, VrixCancelFunction cancel,
              VrixProgressFunction progress);

// The source's packets 133 ms after the destination's presentation duration, each stream into
// the destination stream with the same header or a new one.
bool AppendVRIX(CVRIX &destination, CVRIX &source, VrixCancelFunction cancel, VrixProgressFunction progress);
bool AppendVRIX(std::string const &destination, std::string const &source, VrixCancelFunction cancel,
                VrixProgressFunction progress);

// The chosen streams' packets presented from start to end, re-stamped to begin at 0.
bool SplitVRIX(std::string const &source, std::string const &output, std::vector<unsigned short> streams,
               std::uint32_t start, std::uint32_t end, VrixCancelFunction cancel, VrixProgressFunction progress);

// A video stream coded as MPEG-4 ("FMP4" or "Qe10").
bool VrixIsVideoCompressed(CVRIX const &file);
bool VrixIsVideoCompressed(std::string const &path);
// Both or neither video-compressed; false when either cannot be opened.
bool VrixAppendFilesOk(CVRIX const &a, CVRIX const &b);
bool VrixAppendFilesOk(std::string const &a, std::string const &b);

// Whether two paths name one file (same device and inode), the container extension completed.
bool VrixSameFile(std::string const &a, std::string const &b);

} // namespace Vrix
