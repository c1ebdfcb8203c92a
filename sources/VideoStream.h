#pragma once
// The video stream file (magic "OXVS"): one video stream of compressed or uncompressed frames,
// optionally interleaved with further streams and carrying an audio block per record, starting at
// a caller-given file offset (it may sit inside a panorama file). VideoStreamIndeo handles frames
// that are stored uncompressed or by an installed compressor; VideoStreamMPEG the own "Qe10".
//
// Nothing throws: failures are results (0, null). Every offset, size and count read from a file is
// checked against the table and the file's bytes before it is used. The objects own their file
// and buffers and are not copied.
#include "platform/vfw/Vfw.h"
#include "platform/winmm/wave/WaveOut.h"
#include "platform/win32/Bitmap.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

class VideoStream
{
public:
    // The 64-byte header as stored (little-endian).
    struct _OXVSHEADER {
        std::uint32_t magic = 0;
        std::uint32_t lengthLow = 0;
        std::uint32_t fourcc = 0;
        std::uint32_t largestRecord = 0;
        std::uint16_t records = 0;
        std::uint16_t frameRate = 0;
        std::uint16_t version = 0;
        std::uint16_t flags = 0;
        std::uint8_t streamFlags = 0;
        std::uint8_t reserved25 = 0;
        std::uint16_t width = 0;
        std::uint16_t height = 0;
        std::uint16_t bitsPerPixel = 0;
        std::uint16_t streams = 0;
        std::uint16_t reserved34 = 0;
        std::uint16_t firstFrame = 0;
        std::uint16_t firstStream = 0;
        std::uint32_t lengthHigh = 0;
        std::uint32_t reserved44 = 0;
        std::uint16_t audioBytesPerSample = 0;
        std::uint16_t audioBlock = 0;
        std::uint16_t audioRate = 0;
        std::uint8_t audioFlags = 0;
        std::uint8_t reserved55 = 0;
        std::uint32_t reserved56 = 0;
        std::uint32_t reserved60 = 0;

        void Store(std::uint8_t *to) const;
        void Load(std::uint8_t const *from);
    };

    static constexpr std::uint32_t kMagic = 0x53565049;
    static constexpr std::uint32_t kMagicLetters = 0x5356584F;  // "OXVS" as bytes
    enum : std::uint16_t {
        eFlagWrapFrames = 0x01,
        eFlagAligned = 0x04,
        eFlagReadAhead = 0x08,
        eFlagSendSlices = 0x10,
        eFlagKeepCodecSettings = 0x80,
    };
    enum : std::uint8_t { eStreamFlagWrap = 0x01 };
    enum : std::uint8_t { eAudioStereo = 0x01, eAudioEveryStream = 0x02 };
    static constexpr std::uint32_t kAlign = 2048;
    // Pictures larger than this are refused when reading (they would only come from damage).
    static constexpr std::uint32_t kMaxSide = 8191;
    static constexpr std::uint32_t kMaxArea = 4096 * 4096;

    // A view: left, top, right, bottom in picture pixels, rows from the top. All zero: the stored
    // record as it is.
    struct Rect {
        std::int32_t left, top, right, bottom;
    };

    // Writing: "Qe10" gives an MPEG-4 writer, anything else the other one.
    static VideoStream *CreateStream(char const *path, std::uint16_t records, std::uint16_t frameRate,
                                     std::uint32_t fourcc, std::uint16_t flags, std::uint64_t offset);
    // Reading: null when the file does not open or its header is refused. bitsPerPixel is the
    // output depth (0: the display's).
    static VideoStream *CreateStream(char const *path, int bitsPerPixel, std::uint64_t offset);

    virtual bool IsMPEG() const { return false; }
    // The frame whose record is stored (and decoded) after the frame's record of the current stream.
    virtual long GetFollowingFrameNumber(long frame) = 0;
    virtual ~VideoStream();
    virtual std::uint16_t AddFrame(BITMAPINFOHEADER *header, void const *bits, int quality) = 0;
    virtual std::uint16_t AddFrameErrorWorkAround(BITMAPINFOHEADER *header, void const *bits, int quality) = 0;
    virtual BITMAPINFOHEADER *GetFrameInfo(long frame, bool relative);
    virtual int AddAudioFrame(void const *bytes);
    virtual void GetVideoHeader(std::uint8_t const *&bytes, std::uint32_t &size);
    virtual void PutVideoHeader(std::uint8_t const *bytes, std::uint32_t size);

    VideoStream(VideoStream const &) = delete;
    VideoStream &operator=(VideoStream const &) = delete;

    // The decoded frame (null on failure); serialised between threads.
    BITMAPINFOHEADER *GetFrame(long frame, bool relative, Rect const *view);
    int SetStreamNumber(int stream, bool relative);

    std::uint16_t AddFrameQuit();
    void AddToFileSize(std::uint64_t n);
    std::uint64_t GetFileSize() const;
    int SetStreamInfo(_OXVSHEADER const &header);
    int GetStreamInfo(_OXVSHEADER &header) const;
    // Copies the frame's audio block (the header's block size of bytes); that size, 0 on failure.
    std::uint16_t GetAudioFrame(long frame, bool relative, void *destination);
    std::int64_t GetFilePosition(long record) const;
    long GetMaxFrameNumberRead();
    bool GetBFrameFlag(long record) const;
    void ReOpenFile();
    // Non-zero starts the wave output of the audio blocks (negative: played backwards, each block
    // reversed sample by sample), 0 stops it; 0 without a file, without audio or without a device.
    int PlayAudio(int direction);
    void SetAudioBuffering(int count);
    bool IsOpen() const { return m_fd >= 0; }
    long RecordCount() const { return m_header.records; }
    int StreamCount() const { return m_streams; }

protected:
    VideoStream();
    virtual int ProtectedSetStreamNumber(int stream, bool relative);
    virtual BITMAPINFOHEADER *ProtectedGetFrame(long frame, bool relative, Rect const *view) = 0;

    // Writer and reader set-up shared by both kinds.
    void OpenWriter(char const *path, std::uint16_t records, std::uint16_t frameRate, std::uint32_t fourcc,
                    std::uint16_t flags, std::uint64_t offset);
    bool OpenReader(char const *path, int bitsPerPixel, std::uint64_t offset);
    // Reads the table; GetFollowingFrameNumber gives the order records are stored in.
    // Refuses a table that places records inconsistently.
    bool ReadTable();
    // The record stored right after this one (in the order of a forward play), or -1.
    long StoredAfter(long record);
    void CloseFile();

    // File access at absolute positions; whole reads and writes only.
    bool ReadAt(std::uint64_t position, void *to, std::size_t n) const;
    bool WriteAt(std::uint64_t position, void const *from, std::size_t n);
    // Appends at the write position.
    bool Write(void const *from, std::size_t n);
    bool PadToAlign();
    std::uint64_t FileBytes() const;

    // The record of a frame number, or -1 when outside (and not wrapped).
    long RecordOf(long frame, bool relative) const;
    // Bytes of the record: to the next record stored, or the stream's end; 0 when the table disagrees.
    std::uint64_t RecordSize(long record) const;
    int GetFrameSize(long frame) const;
    // A record of this many bytes is one a writer could have made and the file holds.
    bool RecordFits(std::uint64_t size) const;
    int GetVideoCardColorDepth() const { return 24; }
    std::uint32_t AudioBlockOnDisk() const;
    std::uint32_t PaletteBytes(BITMAPINFOHEADER const &h) const;
    bool FrameBufferFor(int outBits);
    BITMAPINFOHEADER *OutputHeader() { return reinterpret_cast<BITMAPINFOHEADER *>(m_output.data()); }
    std::uint8_t *OutputPixels() { return m_output.data() + kOutputPixels; }
    std::size_t OutputRoom() const { return m_output.size() > kOutputPixels ? m_output.size() - kOutputPixels : 0; }

    // Plays the record's audio block (the end of its bytes, or of the group's last stream's record);
    // 0 without wave output or while the buffer at the play cursor is still queued.
    int PlayAudioFrame(long record, std::uint8_t const *data, std::size_t used);
    bool AudioPlaying() const { return m_wave != nullptr; }
    // The buffer at the play cursor has been played: the audio is running low.
    bool CursorPlayed() const;
    void StopAudio();

    static constexpr std::size_t kOutputPixels = 64;
    static constexpr int kWaveBuffers = 100;

    _OXVSHEADER m_header;
    int m_fd = -1;
    bool m_writer = false;
    std::string m_path;
    std::uint64_t m_start = 0;       // S
    std::uint64_t m_position = 0;    // the writer's position
    long m_current = 0;              // current record (writer: records written)
    long m_previous = 0;
    int m_stream = 0;
    int m_streams = 1;
    std::vector<std::uint64_t> m_offsets;   // records + 1, absolute
    std::vector<std::uint8_t> m_bFlags;
    std::vector<std::uint64_t> m_sizes;     // reader: each record's bytes
    std::vector<std::uint8_t> m_output;     // output header and picture
    int m_outBits = 24;
    std::uint32_t m_outCompression = BI_RGB;
    std::vector<std::uint8_t> m_info;       // GetFrameInfo's header
    bool m_finished = false;
    std::vector<std::uint8_t> m_videoHeader;
    mutable std::mutex m_access;

    HWAVEOUT m_wave = nullptr;
    std::vector<WAVEHDR> m_waveHeaders;
    std::vector<std::vector<char>> m_waveData;
    int m_direction = 1;
    int m_writeCursor = 0, m_playCursor = 0;
    int m_bufCount = 3, m_bufTarget = 3;
    long m_lastAudioRecord = -1;
};

class VideoStreamIndeo : public VideoStream
{
public:
    VideoStreamIndeo(char const *path, std::uint16_t records, std::uint16_t frameRate, std::uint32_t fourcc,
                     std::uint16_t flags, std::uint64_t offset);
    VideoStreamIndeo(char const *path, int bitsPerPixel, std::uint64_t offset);
    ~VideoStreamIndeo() override;

    long GetFollowingFrameNumber(long frame) override { return frame + 1; }
    std::uint16_t AddFrame(BITMAPINFOHEADER *header, void const *bits, int quality) override;
    std::uint16_t AddFrameErrorWorkAround(BITMAPINFOHEADER *header, void const *bits, int quality) override;

protected:
    BITMAPINFOHEADER *ProtectedGetFrame(long frame, bool relative, Rect const *view) override;

private:
    void CloseDecompressor();
    // The read-ahead thread: two slots, each idle, asked for a record (a number below 0x10000), or
    // done with one (the record - 0x10000); the reader touches a slot's bytes only while it is not asked.
    void ReadAhead();
    bool TakeReadAhead(long record);
    void AskReadAhead(long record);
    void WaitReadAheadIdle();
    void StopReadAhead();

    struct Slot {
        std::uint32_t value = 0xFFFFFFFFu;
        std::vector<std::uint8_t> bytes;
    };
    Slot m_slot[2];
    std::thread m_readAhead;
    std::mutex m_slotLock;
    std::condition_variable m_wake, m_ready;
    bool m_wakeUp = false, m_quit = false;

    std::vector<std::uint8_t> m_record;
    HIC m_decompressor = nullptr;
    std::uint32_t m_decFourcc = 0;
    std::int32_t m_decWidth = 0, m_decHeight = 0;
};
