#pragma once
// The older capture file (".oxc"): the camera's JPEG records back to back after a 2048-byte header,
// with a table of contents, three horizon values and the GPS sentences appended at close, when the
// text header that opens the file is overwritten by an 80-byte binary header. A file that was never
// closed keeps its text header; the reader then rebuilds its table by scanning for the records'
// JPEG markers. One object is a writer or a reader for its whole life.
//
// Entries per frame E = 6 x planes (1 or 4). Within a frame the entries stand lens 0..5 (one
// plane) or, with four planes, planes 0..3 of lenses 0-2 plane by plane, then the same for 3-5.
#include "capture/oxc/LensGeometry.h"
#include "lens/CurvoLensCalibrationUint32Type_v1.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CLogFile;
struct jpg_decoder;

class COXCFile
{
public:
    static constexpr int kLensCount = 6;
    static constexpr std::uint32_t kHeaderSize = 2048;
    static constexpr std::uint32_t kBinaryHeaderSize = 80;
    static constexpr std::uint32_t kLensBufferSize = 524288;   // one stored record, as the reader holds it
    static constexpr std::uint32_t kMinFileSize = 4096;
    static constexpr std::uint32_t kLensBlockOffset = 64;
    static constexpr int kMaxLensRuns = 31;                    // blocks that fit between offset 64 and 2048
    static constexpr std::uint32_t kMarker = 0xE0FFD8FF;       // FF D8 FF E0 as a little-endian word
    static constexpr std::size_t kMaxPath = 299;
    static constexpr std::uint32_t kReindexChunk = 8388608;    // the scan reads this plus 8 bytes at a time

    // Re-indexing reports (chunks done, chunks in all) after every chunk it scanned.
    typedef std::function<void(std::uint64_t done, std::uint64_t total)> ReindexProgress;

    struct TocEntry
    {
        std::uint64_t position;
        std::uint32_t size;
        std::uint32_t reserved;
    };

    struct Statistics
    {
        std::uint32_t jpegsRead = 0;
        std::uint32_t decodeErrors = 0;
        std::uint32_t errorFrames = 0;
        std::uint32_t framesAppended = 0;
        std::uint32_t firstFrame = 0;   // number of the first complete frame
        bool firstFrameSeen = false;
        std::uint32_t firstSequence = 0, lastSequence = 0;
        std::vector<std::uint64_t> bytesWritten;   // per lens x planes + plane
        std::vector<std::uint32_t> writeCalls;
    };

    // Writer: creates or truncates the file and writes its text header. The header text, when
    // given, is appended to the text header and marks the recording as one with GPS.
    COXCFile(char const *path, int cameraId, int planes, int unused, double frameRate, char const *headerText,
             CLogFile *log);
    // Reader: opens an existing file read-only.
    explicit COXCFile(char const *path, ReindexProgress progress = ReindexProgress());
    ~COXCFile();
    COXCFile(COXCFile const &) = delete;
    COXCFile &operator=(COXCFile const &) = delete;

    // Finishes a written file (TOC, horizon, GPS table, binary header) and frees everything. False
    // when a write failed, while recording or now; the file is completed as far as it can be.
    bool Close();
    bool IsOpen() const { return m_pFile != nullptr; }
    bool IsWriter() const { return m_bWriter; }

    bool WriteCompressed(std::uint32_t frame, int lens, int slice, int plane, std::uint32_t count,
                         std::uint8_t const *const *buffers, std::uint32_t const *sizes);
    bool WriteCompressed(std::uint32_t frame, int lens, int slice, int plane, std::uint8_t const *buffer,
                         std::uint32_t size);

    bool ReadCompressed(int frame, int lens, int slice, int plane, std::uint8_t *buffer, std::uint32_t capacity,
                        std::uint32_t *size);
    // Plane p, component c of the lens goes to destination + (p + c) x stride, rows bottom-up,
    // component 0 with the image width as row bytes and components 1 and 2 with half of it.
    // Stride 0 is the lens's width x height.
    bool DecodeLens(int frame, int lens, std::uint8_t *destination, std::uint32_t stride);
    void GetPTZ(double *azimuth, double *elevation, double *fieldOfView) const;
    bool GetAttitude(double *heading, double *pitch, double *bank) const;
    bool GetLocation(double *a, double *b, double *c) const;
    bool GetTimeCode(std::uint32_t *seconds, std::uint32_t *microseconds) const;
    void GetImageSize(int *width, int *height) const;
    bool GetCurvoCalibration(int lens, CurvoLensCalibrationUint32Type_v1 *record) const;
    bool GetLensRecords(AVLENSGEOMETRY records[kLensCount]) const;
    // One table per frame of six lenses by six values.
    bool GetLensTables(std::int16_t *const *tables) const;
    // Stores the tables as runs of lens-record blocks; reopens the file for update to do it. False
    // when the file cannot be written, has a text header, or the tables need more than 31 runs.
    bool SetLensTables(std::int16_t const *const *tables);
    // The GPS sentences of the table at the end of a closed file, walked as the header counts them.
    std::vector<std::string> GetGPSSentences();

    std::string const &GetPath() const { return m_Path; }
    int GetCameraID() const { return m_CameraId; }
    int GetPlaneCount() const { return m_nPlanes; }
    int GetComponentCount() const { return m_nComponents; }
    int GetEntriesPerFrame() const { return m_nEntriesPerFrame; }
    int GetFrameCount() const { return m_nFrames; }
    double GetFrameRate() const { return m_FrameRate; }
    int GetPTZLens() const { return m_PTZLens; }
    bool HasBinaryHeader() const { return m_bBinaryHeader; }
    bool IsGPSPresent() const { return m_bGPSPresent; }
    bool IsHorizonPresent() const { return m_bHorizonPresent; }
    void GetHorizon(double values[3]) const;
    // Whether the file has a horizon (a value not 0), and the values.
    bool GetHorizon(double &heading, double &pitch, double &bank) const;
    // The stored size of the record of (frame, lens, plane); false for a writer, a reserved value
    // other than 0 or a record outside the file's frames, lenses and planes.
    bool GetRecordSize(int frame, int lens, int reserved, int plane, int &size) const;
    std::vector<TocEntry> const &GetTOC() const { return m_Toc; }   // reader: count + 1 entries
    // The TOC index of (frame, lens, plane).
    std::uint64_t EntryIndex(std::uint64_t frame, int lens, int plane) const;
    Statistics &GetStatistics() { return m_Stats; }
    std::uint64_t GetFrameBeingWritten() const { return m_CurrentFrame; }

private:
    void Init();
    bool SetPosition(std::uint64_t position);
    bool Read(void *data, std::size_t size, std::size_t count);
    std::uint64_t GetFileSize();
    void AppendFrame(std::uint64_t const *positions);
    bool WriteBytes(void const *data, std::size_t size);
    void SetOrder(int planes);

    bool OpenReader(ReindexProgress const &progress);
    bool ReadBinaryHeader(std::uint64_t fileSize);
    bool ReadTextHeader();
    bool Reindex(std::uint64_t fileSize, ReindexProgress const &progress);
    void ReadLensBlocks();
    bool ReadFirstFrame();
    bool ReadRecord(TocEntry const &entry, std::uint8_t *buffer);
    bool CopyDecoded(jpg_decoder *dec, std::uint8_t *destination, std::uint32_t stride, int plane);

    bool CopyGPS(CLogFile *log, bool logging, std::uint32_t &errors);
    void Log(bool logging, char const *format, ...) __attribute__((format(printf, 3, 4)));

    std::string m_Path;
    bool m_bWriter = false;
    int m_CameraId = -1;
    std::FILE *m_pFile = nullptr;
    std::uint64_t m_WritePosition = 0;
    bool m_bBinaryHeaderPending = false;
    bool m_bBinaryHeader = false;
    int m_PTZLens = -1;

    double m_PTZAzimuth = 0, m_PTZElevation = 0, m_PTZFieldOfView = 0;
    double m_Attitude[3] = {0, 0, 0};
    bool m_bAttitudeValid = false;
    double m_Location[3] = {0, 0, 0};
    bool m_bLocationValid = false;
    std::uint32_t m_TimeCode[2] = {0, 0};

    double m_Horizon[3] = {0, 0, 0};
    bool m_bHorizonPresent = false;
    bool m_bGPSPresent = false;
    std::uint64_t m_GPSPosition = 0;
    std::uint32_t m_GPSCount = 0;

    // Writer TOC: blocks of 1000 positions, so that no recording ever reallocates.
    static constexpr std::size_t kTocBlock = 1000;
    std::vector<std::unique_ptr<std::uint64_t[]>> m_TocBlocks;
    std::size_t m_LastBlockFill = 0;
    std::vector<TocEntry> m_Toc;

    int m_nPlanes = 1;
    int m_nComponents = 1;
    int m_nEntriesPerFrame = 6;
    int const *m_Order = nullptr;   // E pairs (lens, plane)
    int m_nFrames = 0;
    double m_FrameRate = 0;
    int m_Width[kLensCount] = {}, m_Height[kLensCount] = {};
    std::unique_ptr<std::uint8_t[]> m_LensBuffer[kLensCount];
    // Frame 0's header bytes of each lens, for the calibration getters.
    static constexpr std::size_t kHeaderCopy = 4096;
    std::unique_ptr<std::uint8_t[]> m_FirstHeader[kLensCount];
    jpg_decoder *m_pDecoder = nullptr;
    std::vector<std::uint64_t> m_LensRecords;
    std::vector<std::uint8_t> m_Scratch;   // decoder output before it is copied out, 16-aligned inside

    // Writer bookkeeping.
    std::uint64_t m_CurrentFrame = 0;
    int m_EntriesWritten = 0;
    bool m_bGPS = false;
    std::uint32_t m_OpenTick = 0;
    std::vector<std::uint64_t> m_PreviousPositions, m_CurrentPositions;
    bool m_bFrameBroken = false;
    bool m_bWriteFailed = false;
    std::uint32_t m_WriteFailures = 0;

    Statistics m_Stats;
    CLogFile *m_pLog = nullptr;
};
