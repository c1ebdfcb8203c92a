#pragma once
// The video stream file of "Qe10" records. Records are stored in decoding order (a reference frame
// before the B-frames that precede it in display order) with every stream's codec header in front
// of the first record; the reader keeps three record buffers per stream and feeds the codec driver
// so that it plays forwards and backwards and jumps to any frame. All coding goes through the
// in-process "Qe10" driver, which the class installs itself.
#include "sources/VideoStream.h"

#include <cstdint>
#include <deque>
#include <vector>

class VideoStreamMPEG : public VideoStream
{
public:
    VideoStreamMPEG(char const *path, std::uint16_t records, std::uint16_t frameRate, std::uint32_t fourcc,
                    std::uint16_t flags, std::uint64_t offset);
    VideoStreamMPEG(char const *path, int bitsPerPixel, std::uint64_t offset);
    ~VideoStreamMPEG() override;

    bool IsMPEG() const override { return true; }
    long GetFollowingFrameNumber(long frame) override;
    std::uint16_t AddFrame(BITMAPINFOHEADER *header, void const *bits, int quality) override;
    std::uint16_t AddFrameErrorWorkAround(BITMAPINFOHEADER *header, void const *bits, int quality) override
    {
        return AddFrame(header, bits, quality);
    }
    int AddAudioFrame(void const *bytes) override;
    void GetVideoHeader(std::uint8_t const *&bytes, std::uint32_t &size) override;
    void PutVideoHeader(std::uint8_t const *bytes, std::uint32_t size) override;

    void SetBFrames(int count);
    void SetSlices(int count);
    void SetQuality(int quality);
    int GetBFrames() const { return m_bFrames; }
    // One quality 0..100 per 16 x 16 macroblock (rounded up), for the frames that follow.
    void SetQualityGrid(std::vector<std::int32_t> const &grid) { m_grid = grid; }
    void SendQualityGridToCodec(std::vector<std::int32_t> const &grid);
    bool CreateCodecs();

    // The next frame group to encode for a stream, after the one written last.
    long NextRequiredFrame(int stream) const;

protected:
    BITMAPINFOHEADER *ProtectedGetFrame(long frame, bool relative, Rect const *view) override;

private:
    struct Held {
        long group;
        std::vector<std::uint8_t> header;  // the frame's 40 bytes and any palette or masks
        std::vector<std::uint8_t> pixels;
        std::vector<std::int32_t> grid;
        std::vector<std::uint8_t> audio;
    };
    struct Buffer {
        std::vector<std::uint8_t> bytes;  // the record: header and data
        std::size_t used = 0;
        long frame = -2;
        bool decoded = false;
    };
    struct PerStream {
        HIC hic = nullptr;
        COMPVARS cv{};
        bool compressing = false;
        bool decoding = false;
        int width = 0, height = 0;
        std::deque<Held> queue;
        long lastGroup = -1;
        Buffer b[3];  // B0 the B-frames, B1 the reference read last, B2 the one before
        long nextToDecode = 0;
        long readLast = -1;
        long deliveredLast = -1;
        bool forward = false;
        std::vector<std::uint8_t> codecHeader;
    };

    bool F(long record) const { return GetBFrameFlag(record); }
    void CloseStreams();
    bool StartCompression(BITMAPINFOHEADER const &input);
    bool QueueFrame(long counter, int stream, bool compress, BITMAPINFOHEADER const &header, std::uint8_t const *extra,
                    std::uint8_t const *pixels);
    bool AddQueueEntry(int stream, long group, bool compress, bool flag);
    bool AddToOutput(BITMAPINFOHEADER const &header, std::uint8_t const *extra, std::uint32_t extraBytes,
                     std::uint8_t const *data, std::size_t size, long record, bool flag);
    bool Compress(int stream, std::uint8_t const *pixels, std::vector<std::int32_t> const &grid,
                  std::vector<std::uint8_t> &out);
    void Finish();
    // Reading.
    bool SendCommand(int stream, DWORD command, DWORD_PTR v1 = 0, DWORD_PTR v2 = 0, DWORD_PTR v3 = 0,
                     DWORD_PTR v4 = 0);
    bool ReadRecord(long record, Buffer &into);
    bool DecodeBuffer(Buffer &b, int const view[4]);
    bool DecodeWithoutData();
    void SetSrcBmpHdr(BITMAPINFOHEADER &h) const;
    void SetDstBmpHdr();
    bool GetNextRecord(long frame, bool raw, Buffer *&buffer);
    void Rotate(PerStream &s);
    long FirstReferenceAfter(long frame) const;
    long NearestReferenceBefore(long frame) const;
    Buffer *Holding(PerStream &s, long frame);

    std::vector<PerStream> m_per;
    int m_bFrames = 9;
    int m_slices = -1;
    int m_quality = 64;
    bool m_setSlices = false, m_setQuality = false, m_setBFrames = false;
    std::vector<std::int32_t> m_grid;
    long m_counter = 0;
    std::vector<std::uint8_t> m_outputHeader;  // the 24-bit "Qe10" header of every compressed record
    std::uint64_t m_lengthAfterHeaders = 0;
    std::uint64_t m_audioPosition = 0;
    bool m_haveAudioPosition = false;
    int m_view[4] = {0, 0, 0, 0};
    bool m_ready = false;
};
