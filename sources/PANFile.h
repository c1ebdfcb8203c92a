#pragma once
// The older panorama file (".pan"): a 16-byte header, a table of chunks named by four-byte tags,
// and the chunks: the frames as a video stream file ("BTMP"), GPS sentences (" GPS"), attitude
// records ("ATTD", or the older rotation-sensor " ROT") and hotspots ("HSPT"). A bare video stream
// file, a JPEG image and a BMP image open as one-chunk files of their own. Every count, offset and
// size the file gives is checked against the chunk and the file before it is used; nothing throws.
#include "platform/win32/Bitmap.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

class CPANFile
{
public:
    // The magic words as the writers store them; the readers also take the letters "OXSM" and
    // "OXVS" as they stand in the bytes of some files.
    static constexpr std::uint32_t kMagic = 0x4D535049;
    static constexpr std::uint32_t kMagicLetters = 0x4D53584F;
    static constexpr std::uint32_t kStreamMagic = 0x53565049;
    static constexpr std::uint32_t kStreamMagicLetters = 0x5356584F;
    static constexpr std::uint32_t kJpegMagic = 0xE0FFD8FF;
    static constexpr std::uint32_t kTagFrames = 0x504D5442;    // "BTMP"
    static constexpr std::uint32_t kTagGPS = 0x53504720;       // " GPS"
    static constexpr std::uint32_t kTagAttitude = 0x44545441;  // "ATTD"
    static constexpr std::uint32_t kTagRotation = 0x544F5220;  // " ROT"
    static constexpr std::uint32_t kTagHotspots = 0x54505348;  // "HSPT"
    static constexpr std::uint32_t kNoChunk = 0xFFFFFFFF;
    static constexpr std::uint32_t kMaxSentence = 255;

    enum FileKind { eUncompressedStream = 0, eCompressedStream = 1, eJpegImage = 2, eBmpImage = 3, eNoKind = -1 };

    struct GPSEntry
    {
        std::uint32_t frame;
        std::string sentence;
    };
    struct AttitudeRecord
    {
        std::uint32_t frame;
        float heading, pitch, bank;
    };
    struct Hotspot
    {
        std::uint32_t frame;
        std::vector<std::pair<float, float>> points;
        std::string description;
    };
    typedef std::multimap<std::uint32_t, Hotspot> HotspotMap;

    CPANFile();
    virtual ~CPANFile();
    CPANFile(CPANFile const &) = delete;
    CPANFile &operator=(CPANFile const &) = delete;

    // mode "r..." reads, "w..." writes (entryCount empty entries); true when a file is open after.
    bool Open(char const *path, char const *mode, std::uint32_t entryCount);
    bool Close();
    bool IsOpen() const { return m_file != nullptr; }
    std::uint32_t SeekChunk(std::uint32_t tag);
    std::uint64_t GetChunkSize(std::uint32_t index);
    bool CloseChunk();

    int GetFrameCount();
    std::uint32_t GetCompression();
    std::uint16_t GetFrameRate();
    bool GetFrameSize(std::uint16_t &width, std::uint16_t &height, std::uint16_t &bitsPerPixel);
    int GetFileKind();
    // A BMP stored top-down; its frames are read bottom-up all the same.
    bool IsTopDown();
    int GetFrameLength(int position);
    bool IsDependentFrame(int position);
    // The frame number (place in the stream's frame table) of the frame at position; -1 beyond.
    int GetFrameNumber(int position);
    // bytesRead, when given, receives the size of the frame as it stands in the buffer.
    bool ReadFrame(int position, unsigned char *buffer, std::uint32_t bufferSize, std::uint32_t &frameNumber,
                   std::uint32_t *bytesRead = nullptr);
    bool ReadGPSTable(std::vector<GPSEntry> &entries);
    bool ReadAttitudeTable(double &value, std::vector<AttitudeRecord> &records);
    bool ReadHotspots(HotspotMap &hotspots);

private:
    struct ChunkEntry
    {
        std::uint32_t tag;
        std::uint64_t offset;
        std::uint64_t size;
    };
    struct IndexEntry
    {
        std::uint64_t offset;
        std::uint32_t size;
        std::uint32_t frame;
        bool dependent;
    };

    bool ReadStreamInfo();
    bool BuildIndex();
    bool ReadAt(std::uint64_t position, void *data, std::size_t size);
    // The chunk of that tag (index into the table), or kNoChunk.
    std::uint32_t FindChunk(std::uint32_t tag) const;

    std::string m_path;
    std::FILE *m_file = nullptr;
    bool m_writing = false;
    bool m_chunkOpen = false;
    std::uint64_t m_fileSize = 0;
    std::uint32_t m_header[4] = {0, 0, 0, 0};
    std::vector<ChunkEntry> m_chunks;

    bool m_infoRead = false, m_infoValid = false;
    std::uint16_t m_frameCount = 0, m_width = 0, m_height = 0, m_bitsPerPixel = 0, m_frameRate = 0;
    std::uint32_t m_compression = 0, m_streamLength = 0, m_word12 = 0;
    int m_kind = eNoKind;
    bool m_topDown = false;
    std::uint64_t m_streamPosition = 0, m_afterHeader = 0, m_streamEnd = 0;

    bool m_indexBuilt = false;
    std::vector<IndexEntry> m_index;
};

// Loads a JPEG image from offset on and gives it the camera frame header the system expects.
// requiredSize, when given, receives the size the result may need; after a load into buffer it
// receives the size the result has. Fails unless the whole result fits bufferSize.
bool LoadJPEGFile(char const *path, std::uint32_t *requiredSize, unsigned char *buffer, std::uint32_t bufferSize,
                  std::uint64_t offset);
// Loads a BMP image from offset on: its info header, its palette and its pixels, always as
// bottom-up rows padded to four bytes. Every output may be null.
bool LoadBMPFile(char const *path, BITMAPINFOHEADER *header, void *palette, unsigned char *pixels,
                 std::uint32_t pixelBufferSize, std::uint64_t offset);
// The pixel bytes of a BMP info header (rows padded to four bytes), 0 for one that is unusable.
std::uint64_t BMPImageSize(BITMAPINFOHEADER const &header);
void NormalizeDegrees(double &degrees);
void NormalizeDegreesF(float &degrees);
// Turns a rotation-sensor record {frame, heading, tilt x, tilt y} into {frame, heading, pitch, bank}.
void RotateAttitude(double angleDegrees, CPANFile::AttitudeRecord const &in, CPANFile::AttitudeRecord &out);
