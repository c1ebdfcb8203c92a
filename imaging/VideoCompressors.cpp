/*
 * Compresses bitmaps along three paths: libavcodec for MPEG-4 and Motion JPEG, jpg_codec for sets
 * of four 8-bit planes, and QeltaCodec for the system's own MPEG-4 variant. The public classes
 * forward to implementation objects that hold the encoder and its buffers, and initialize must
 * have accepted a bitmap header before operator() yields any coded data. Input is a
 * BITMAPINFOHEADER with its pixels 40 bytes in, except for the JPEG path, which takes
 * BitmapHolders. The libavcodec path may return a picture some calls after it was fed, so callers
 * match results by index and finish by passing null until an empty buffer comes back.
 */
#include "imaging/VideoCompressors.h"

#include "core/Logger.h"
#include "core/Malloc16.h"
#include "core/Timers.h"
#include "imaging/CameraJpegHeader.h"
#include "imaging/DecodeFunctors.h"
#include "imaging/jpeg/jpg_codec.h"
#include "imaging/mpeg4/QeltaCodec.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <boost/thread/mutex.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

namespace {

// Pictures above this many pixels are refused before libavcodec allocates them.
const long long kMaxPixels = 8192LL * 8192LL;

// The function-local static gives all JPEGCompressor objects one mutex, so initialize, FreeEncoder
// and operator() in one instance wait for those in another.
boost::mutex &JPEGCompressorMutex()
{
    static boost::mutex mutex;
    return mutex;
}

// Adds 15 and clears the low four bits: 360 becomes 375 and then 368, while 352 stays 352.
unsigned int RoundUp16(unsigned int v) { return (v + 15u) & ~15u; }

}  // namespace

// ---------------------------------------------------------------- libavcodec compressors

class FFMPEGCompressorImple
{
public:
    // One argument sets both the key-frame distance and the B-frame limit. Initialize caps them
    // separately, at 600 and 64, and overrides both for Motion JPEG.
    FFMPEGCompressorImple(std::uint32_t quality, std::uint32_t gopSize)
        : m_quality(quality), m_gopSize(gopSize), m_maxBFrames(gopSize), m_timer("FFMPEGCompressor", false)
    {
        std::memset(m_header, 0, sizeof m_header);
    }
    ~FFMPEGCompressorImple() { Release(); }
    // The object owns raw libav pointers that Release frees, so a copy would free them a second
    // time.
    FFMPEGCompressorImple(FFMPEGCompressorImple const &) = delete;
    FFMPEGCompressorImple &operator=(FFMPEGCompressorImple const &) = delete;

    void Initialize(BITMAPINFOHEADER *header, bool mjpeg);
    FFMPEGCompressorResult Encode(BITMAPINFOHEADER *header);
    FFMPEGCompressorResult Receive();

    // Can run at any stage of a half-finished Initialize, and more than once. The libav free calls
    // accept null and reset the pointers passed by address; sws_freeContext takes its pointer by
    // value, so m_scaler has to be cleared by hand.
    void Release()
    {
        if (m_context) {
            // Closing a codec takes the same lock as avcodec_open2 in Initialize, so the two
            // cannot overlap between instances.
            FFMPEGCodecLock lock;
            avcodec_free_context(&m_context);
        }
        av_frame_free(&m_codedPicture);
        av_packet_free(&m_packet);
        sws_freeContext(m_scaler);
        m_scaler = nullptr;
        m_initialized = false;
    }

    AVCodec const *m_codec = nullptr;
    AVCodecContext *m_context = nullptr;
    AVFrame *m_codedPicture = nullptr;
    AVPacket *m_packet = nullptr;
    SwsContext *m_scaler = nullptr;
    std::vector<unsigned char> m_sourcePixels;
    std::uint32_t m_quality;
    std::uint32_t m_gopSize;
    std::uint32_t m_maxBFrames;
    bool m_initialized = false;
    // Copy of the header that Initialize accepted, meaningful only while m_headerLen is not zero.
    unsigned char m_header[40];
    int m_headerLen = 0;
    CThreadTimer m_timer;

    // The geometry the scaler and encoder were built for. The height is kept without its sign, and
    // Encode compares each frame with these values.
    int m_width = 0;
    int m_height = 0;
    int m_sourceBytesPerPixel = 0;
    long long m_nextIndex = 0;  // display index of the next input frame
    bool m_draining = false;
    // Coded frames taken from the encoder before their turn: it takes no further picture while
    // it holds output, so a call may have to empty it first. Handed out one per call.
    std::deque<FFMPEGCompressorResult> m_ready;
    int m_quantiser = 0;
    std::int64_t m_bitRate = 0;
    bool m_grey = false;
};

namespace {

// Stops the timer on every way out of the enclosing function, including the early returns and the
// bad_alloc throws.
struct TimerRun {
    explicit TimerRun(CThreadTimer &t) : timer(t) { timer.Start(); }
    ~TimerRun() { timer.Stop(); }
    CThreadTimer &timer;
};

// The "nothing to hand out" result: an empty buffer, index -1 and type 0. Encode's retry loop
// relies on the buffer being empty to tell it from a coded frame.
FFMPEGCompressorResult NoPicture()
{
    return FFMPEGCompressorResult(ManagedBufferPtrType(), -1, 0);
}

}  // namespace

// Tears down the previous encoder before looking at the new header, so a refused format leaves the
// object uninitialized rather than on its old settings. Refusals are silent or logged and show
// only through m_initialized; failed allocations throw std::bad_alloc.
void FFMPEGCompressorImple::Initialize(BITMAPINFOHEADER *header, bool mjpeg)
{
    TimerRun run(m_timer);
    InstallFFMPEGLogForwarder();
    Release();
    m_headerLen = 0;
    char const *const name = mjpeg ? "Motion JPEG" : "MPEG-4";
    if (!header)
        return;

    int const width = header->biWidth;
    int const height = header->biHeight < 0 ? -header->biHeight : header->biHeight;
    int const bits = header->biBitCount;
    // One factor is widened to 64 bits before multiplying, since the product of two large int
    // dimensions could overflow. A picture of 8192 x 8192 still passes; 8193 x 8192 does not.
    if (width <= 0 || height <= 0 || static_cast<long long>(width) * height > kMaxPixels) {
        LogDebug(this, "FFMPEG", "FFMPEG: %s encoder refuses a %d x %d picture.\n", name, width, header->biHeight);
        return;
    }
    m_codec = avcodec_find_encoder(mjpeg ? AV_CODEC_ID_MJPEG : AV_CODEC_ID_MPEG4);
    if (!m_codec) {
        LogDebug(this, "FFMPEG", "FFMPEG: No %s encoder found.\n", name);
        return;
    }
    m_context = avcodec_alloc_context3(m_codec);
    m_codedPicture = av_frame_alloc();
    m_packet = av_packet_alloc();
    if (!m_context || !m_codedPicture || !m_packet) {
        Release();
        throw std::bad_alloc();
    }

    m_quantiser = FFMPEGCompressorBase::QuantiserForQuality(m_quality);
    // A tenth of the source bytes of one picture: 640 x 480 at 24 bits is 921600 bytes, which
    // gives 92160.
    m_bitRate = static_cast<std::int64_t>(width) * height * (bits / 8) / 10;
    m_grey = bits == 8;
    AVCodecContext &c = *m_context;
    c.bit_rate = m_bitRate;
    c.width = width;
    c.height = height;
    // One tick is one frame, which lets Encode use the plain frame index as the timestamp: index
    // 14 stands for two seconds.
    c.time_base = AVRational{1, 7};
    c.framerate = AVRational{7, 1};
    // In Motion JPEG each picture stands alone, hence a group of one and no B-frames.
    c.gop_size = mjpeg ? 1 : static_cast<int>(std::min<std::uint32_t>(m_gopSize, 600));
    c.max_b_frames = mjpeg ? 0 : static_cast<int>(std::min<std::uint32_t>(m_maxBFrames, 64));
    c.me_range = mjpeg ? 0 : 10;
    c.pix_fmt = mjpeg ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
    if (mjpeg)
        c.color_range = AVCOL_RANGE_JPEG;
    // Equal limits pin the quantiser to the value derived from the quality, so rate control cannot
    // move it to meet bit_rate.
    c.qmin = c.qmax = m_quantiser;
    if (m_grey)
        c.flags |= AV_CODEC_FLAG_GRAY;
    c.flags2 |= AV_CODEC_FLAG2_FAST;
    c.thread_count = 1;

    int opened;
    {
        FFMPEGCodecLock lock;
        opened = avcodec_open2(m_context, m_codec, nullptr);
    }
    if (opened < 0) {
        LogDebug(this, "FFMPEG", "FFMPEG: Failed to open the %s encoder.\n", name);
        Release();
        return;
    }

    // av_frame_get_buffer sizes its planes from these three fields, so they must be set before the
    // call.
    m_codedPicture->format = c.pix_fmt;
    m_codedPicture->width = width;
    m_codedPicture->height = height;
    if (av_frame_get_buffer(m_codedPicture, 0) < 0) {
        Release();
        throw std::bad_alloc();
    }
    // The scaler's input format and m_sourceBytesPerPixel are picked by the same tests and must
    // stay in step, because Encode computes the row stride from the latter.
    AVPixelFormat const source = bits == 8 ? AV_PIX_FMT_GRAY8 : bits == 32 ? AV_PIX_FMT_BGRA : AV_PIX_FMT_BGR24;
    m_sourceBytesPerPixel = bits == 8 ? 1 : bits == 32 ? 4 : 3;
    m_scaler = sws_getContext(width, height, source, width, height, c.pix_fmt, SWS_POINT, nullptr, nullptr, nullptr);
    if (!m_scaler) {
        LogDebug(this, "FFMPEG", "FFMPEG: No conversion to the %s encoder's pixel format.\n", name);
        Release();
        return;
    }
    m_sourcePixels.assign(static_cast<size_t>(width) * height * 4, 0);
    m_width = width;
    m_height = height;
    m_nextIndex = 0;
    m_draining = false;
    // Stored only after the last step that can fail, so GetHeader stays null and isInitialized
    // false for a format that was not set up.
    std::memcpy(m_header, header, 40);
    m_headerLen = 40;
    m_initialized = true;
}

// Feeds one picture, or starts the flush when header is null, and returns at most one coded frame.
// That frame may belong to an earlier picture. After the first null, further nulls fetch what is
// left, and real pictures are turned away until Initialize runs again.
FFMPEGCompressorResult FFMPEGCompressorImple::Encode(BITMAPINFOHEADER *header)
{
    if (!m_initialized)
        return NoPicture();
    TimerRun run(m_timer);
    if (header) {
        if (m_draining)
            return NoPicture();  // the encoder takes no frames after its flush
        // A frame of the size and depth set up is converted straight from the caller's pixels;
        // any other goes through the source picture, so that no read leaves either buffer.
        unsigned char const *pixels = reinterpret_cast<unsigned char const *>(header) + 40;
        int const height = header->biHeight < 0 ? -header->biHeight : header->biHeight;
        if (header->biWidth != m_width || height != m_height || header->biBitCount / 8 != m_sourceBytesPerPixel) {
            size_t const declared = static_cast<size_t>(m_width) * m_height * (header->biBitCount / 8);
            std::memcpy(m_sourcePixels.data(), pixels, std::min(declared, m_sourcePixels.size()));
            pixels = m_sourcePixels.data();
        }
        // The encoder may still hold the previous picture (B-frames): write into a fresh one then.
        if (av_frame_make_writable(m_codedPicture) < 0)
            throw std::bad_alloc();
        unsigned char const *const planes[1] = {pixels};
        int const strides[1] = {m_width * m_sourceBytesPerPixel};
        sws_scale(m_scaler, planes, strides, 0, m_height, m_codedPicture->data, m_codedPicture->linesize);
        // The index travels through the encoder as the timestamp and comes back in Receive, which
        // is how a reordered frame keeps its display position. A refused picture still uses up its
        // number.
        m_codedPicture->pts = m_nextIndex++;
        m_codedPicture->pict_type = AV_PICTURE_TYPE_NONE;
        int sent = avcodec_send_frame(m_context, m_codedPicture);
        // EAGAIN means output must be taken before input is accepted. Each pass moves one coded
        // frame to m_ready and retries the same picture; the break on an empty result keeps the
        // loop from spinning when nothing can be taken.
        while (sent == AVERROR(EAGAIN)) {
            FFMPEGCompressorResult r = Receive();
            if (boost::tuples::get<0>(r).empty())
                break;
            m_ready.push_back(r);
            sent = avcodec_send_frame(m_context, m_codedPicture);
        }
        if (sent < 0)
            LogDebug(this, "FFMPEG", "FFMPEG: The encoder refused frame %lld.\n", m_nextIndex - 1);
    } else if (!m_draining) {
        // A null frame puts the encoder into flush mode. It is sent once, and m_draining makes
        // later null calls skip straight to fetching.
        m_draining = true;
        avcodec_send_frame(m_context, nullptr);
    }

    // Queued frames left the encoder earlier than whatever Receive would return now, so they go
    // first to keep the coding order.
    if (!m_ready.empty()) {
        FFMPEGCompressorResult r = m_ready.front();
        m_ready.pop_front();
        return r;
    }
    return Receive();
}

// Takes one packet from the encoder and copies it into a managed buffer, because the packet's own
// bytes are released before returning.
FFMPEGCompressorResult FFMPEGCompressorImple::Receive()
{
    if (avcodec_receive_packet(m_context, m_packet) < 0)
        return NoPicture();  // held back (B-frames), or the end of a flush
    ManagedBufferPtrType bytes(static_cast<std::uint32_t>(m_packet->size));
    if (m_packet->size > 0)
        std::memcpy(bytes.get(), m_packet->data, static_cast<size_t>(m_packet->size));
    int type = (m_packet->flags & AV_PKT_FLAG_KEY) ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_P;
    size_t statsSize = 0;
    if (uint8_t const *stats = av_packet_get_side_data(m_packet, AV_PKT_DATA_QUALITY_STATS, &statsSize))
        if (statsSize >= 5)
            type = stats[4];  // after the 32-bit quality: the picture type
    // Read before av_packet_unref, which resets the packet's fields and frees its side data.
    int const index = static_cast<int>(m_packet->pts);
    av_packet_unref(m_packet);
    return FFMPEGCompressorResult(bytes, index, type);
}

FFMPEGCompressorBase::FFMPEGCompressorBase(std::uint32_t quality, std::uint32_t gopSize)
    : m_imple(new FFMPEGCompressorImple(quality, gopSize))
{
}

FFMPEGCompressorBase::~FFMPEGCompressorBase() = default;

FFMPEGCompressorResult FFMPEGCompressorBase::operator()(BITMAPINFOHEADER *header) { return m_imple->Encode(header); }
// Null until a format has been accepted, matching a GetHeaderLen of 0.
unsigned char const *FFMPEGCompressorBase::GetHeader() const { return m_imple->m_headerLen ? m_imple->m_header : nullptr; }
int FFMPEGCompressorBase::GetHeaderLen() const { return m_imple->m_headerLen; }
bool FFMPEGCompressorBase::isInitialized() const { return m_imple->m_initialized; }
std::int64_t FFMPEGCompressorBase::GetBitRate() const { return m_imple->m_initialized ? m_imple->m_bitRate : 0; }
int FFMPEGCompressorBase::GetQuantiser() const { return m_imple->m_initialized ? m_imple->m_quantiser : 0; }
bool FFMPEGCompressorBase::IsGreyOnly() const { return m_imple->m_initialized && m_imple->m_grey; }

// Maps quality linearly onto quantisers, where higher quality means a smaller quantiser. Quality
// 80 gives 31 - 2480 / 100 = 31 - 24 = 7; 0 gives 31; 100 gives 0, which the clamp raises to 1, as
// it does the negative values from qualities above 100.
int FFMPEGCompressorBase::QuantiserForQuality(std::uint32_t quality)
{
    long long const q = 31 - static_cast<long long>(quality) * 31 / 100;
    return static_cast<int>(std::max(1LL, std::min(31LL, q)));
}

FFMPEGCompressor::FFMPEGCompressor(std::uint32_t quality, std::uint32_t gopSize) : FFMPEGCompressorBase(quality, gopSize)
{
}

void FFMPEGCompressor::initialize(BITMAPINFOHEADER *header) { m_imple->Initialize(header, false); }

// The group size of 0 has no effect, as Initialize sets its own for Motion JPEG.
MJPGCompressor::MJPGCompressor(std::uint32_t quality) : FFMPEGCompressorBase(quality, 0) {}

void MJPGCompressor::initialize(BITMAPINFOHEADER *header) { m_imple->Initialize(header, true); }

// ---------------------------------------------------------------- four-plane JPEG

class JPEGCompressorImple
{
public:
    explicit JPEGCompressorImple(std::uint32_t quality) : m_quality(quality) {}
    ~JPEGCompressorImple() { FreeEncoder(); }
    JPEGCompressorImple(JPEGCompressorImple const &) = delete;
    JPEGCompressorImple &operator=(JPEGCompressorImple const &) = delete;

    // Takes no lock itself: JPEGCompressor::initialize calls it with the mutex already held, and
    // boost::mutex is not recursive, so locking here would deadlock.
    void FreeEncoder()
    {
        if (m_encoder)
            jpg_enc_free(m_encoder);
        m_encoder = nullptr;
        m_initialized = false;
    }

    std::uint32_t m_quality;
    jpg_encoder *m_encoder = nullptr;
    boost::shared_ptr<unsigned char> m_planes[4];
    bool m_initialized = false;
    unsigned int m_stride = 0;
    unsigned int m_rows = 0;
};

JPEGCompressor::JPEGCompressor(std::uint32_t quality) : m_imple(new JPEGCompressorImple(quality)) {}
JPEGCompressor::~JPEGCompressor() = default;
bool JPEGCompressor::isInitialized() const { return m_imple->m_initialized; }
void JPEGCompressor::FreeEncoder()
{
    boost::mutex::scoped_lock lock(JPEGCompressorMutex());
    m_imple->FreeEncoder();
}

// Frees the old encoder first, since it was created on the address of a plane buffer that is about
// to be replaced. A null header or a side shorter than 2 leaves the compressor uninitialized, as
// half of such a side would be zero samples.
void JPEGCompressor::initialize(BITMAPINFOHEADER *header)
{
    boost::mutex::scoped_lock lock(JPEGCompressorMutex());
    JPEGCompressorImple &m = *m_imple;
    m.FreeEncoder();
    if (!header || header->biWidth < 2)
        return;
    unsigned int const height = static_cast<unsigned int>(header->biHeight < 0 ? -header->biHeight : header->biHeight);
    if (height < 2 || static_cast<long long>(header->biWidth) * height > kMaxPixels)
        return;
    // Planes are coded at half size in both directions, rounded up to multiples of 16. For 720 x
    // 486 the halves 360 and 243 become a stride of 368 and 256 rows, 94208 bytes in all.
    m.m_stride = RoundUp16(static_cast<unsigned int>(header->biWidth) / 2);
    m.m_rows = RoundUp16(height / 2);
    unsigned int const size = m.m_stride * m.m_rows;
    for (auto &plane : m.m_planes) {
        unsigned char *p = static_cast<unsigned char *>(malloc16(size));
        if (!p)
            throw std::bad_alloc();
        std::memset(p, 0, size);
        // The memory comes from malloc16, so the pointer carries free16 as its deleter instead of
        // the default delete.
        plane.reset(p, free16);
    }
    // The encoder is tied here to the first plane buffer. jpg_enc_encode receives no pixel
    // pointer, so operator() has to copy each plane into this buffer before coding it.
    m.m_encoder = jpg_enc_encode_plane_default(static_cast<int>(m.m_stride), static_cast<int>(m.m_rows),
                                               m.m_planes[0].get(), static_cast<int>(size),
                                               static_cast<int>(m.m_stride), static_cast<int>(m.m_quality),
                                               static_cast<int>(GetJpegCommentSizeMin()));
    m.m_initialized = m.m_encoder != nullptr;
}

// Codes the four bitmaps one after another through the single encoder and returns two parallel
// lists, plane numbers and coded bytes. A plane that is not 8-bit or fails to encode is logged and
// left out, so if only plane 1 fails the numbers are 0, 2, 3.
JPEGCompressor::result_type JPEGCompressor::operator()(BitmapHolder const planes[4])
{
    boost::mutex::scoped_lock lock(JPEGCompressorMutex());
    JPEGCompressorImple &m = *m_imple;
    result_type result;
    if (!m.m_initialized)
        return result;
    unsigned char *const plane = m.m_planes[0].get();
    for (int k = 0; k < 4; ++k) {
        BitmapHolder const &b = planes[k];
        BITMAPINFOHEADER const *info = b.Valid() ? b.GetInfoHeader() : nullptr;
        if (!info || info->biBitCount != 8 || info->biWidth <= 0) {
            LogDebug(this, "JPEG", "JPEGCompressor: plane %d is not an 8-bit bitmap.\n", k);
            continue;
        }
        // Every second sample of every second row, inside both the bitmap and the plane buffer.
        unsigned int const width = static_cast<unsigned int>(info->biWidth);
        unsigned int const height = static_cast<unsigned int>(info->biHeight < 0 ? -info->biHeight : info->biHeight);
        // Bitmap rows are padded to multiples of four bytes: a width of 641 takes 644.
        unsigned int const rowBytes = (width + 3u) & ~3u;
        // The last term limits the rows to what the bitmap really holds, whatever its header says.
        // With 644-byte rows and 309764 bytes of pixels, 309764 / 1288 allows 240 rows.
        unsigned int const rows = std::min(std::min(height / 2, m.m_rows), b.GetPixelSize() / (2 * rowBytes));
        unsigned int const cols = std::min(width / 2, m.m_stride);
        unsigned char const *pixels = b.GetPixels();
        for (unsigned int y = 0; y < rows; ++y) {
            unsigned char const *src = pixels + static_cast<size_t>(2 * y) * rowBytes;
            unsigned char *dst = plane + static_cast<size_t>(y) * m.m_stride;
            for (unsigned int x = 0; x < cols; ++x)
                dst[x] = src[2 * x];
        }
        // The encoder grows the block when a plane codes to more than it holds; the whole stream is kept.
        unsigned int capacity = 0x80000;
        unsigned char *coded = static_cast<unsigned char *>(std::malloc(capacity));
        if (!coded)
            throw std::bad_alloc();
        int status = 0;
        // The block pointer and capacity are passed by address and may both change. Afterwards
        // capacity is the length of the coded stream, and coded is the pointer that must be freed.
        jpg_enc_encode(m.m_encoder, &coded, &capacity, &status);
        if (status != 0) {
            LogDebug(this, "JPEG", "JPEGCompressor: plane %d failed to encode (status %d).\n", k, status);
            std::free(coded);
            continue;
        }
        ManagedBufferPtrType bytes(capacity);
        std::memcpy(bytes.get(), coded, capacity);
        std::free(coded);
        result.first.push_back(k);
        result.second.push_back(bytes);
    }
    return result;
}

// ---- the system's own MPEG-4 variant -----------------------------------------------------------

namespace {
// Shared by all MPEG4Compressor objects, so only one frame is coded at a time across instances.
boost::mutex &MPEG4CompressorMutex()
{
    static boost::mutex mutex;
    return mutex;
}
}  // namespace

class MPEG4CompressorImple
{
public:
    MPEG4CompressorImple(std::uint32_t widthDivisor, std::uint32_t layerParam, std::uint32_t quality,
                         std::uint32_t lastFrame)
        : m_widthDivisor(widthDivisor), m_layerParam(layerParam), m_qualityX100(std::min(quality, 100u) * 100),
          m_lastFrame(lastFrame), m_framesFed(0), m_nextIndependent(true), m_header(nullptr), m_headerLen(0),
          m_initialized(false), m_width(0), m_height(0), m_bitCount(0)
    {
    }
    ~MPEG4CompressorImple()
    {
        if (m_initialized)
            m_codecObj.EncodeEnd();
    }

    std::uint32_t m_widthDivisor;
    std::uint32_t m_layerParam;
    std::uint32_t m_qualityX100;
    std::uint32_t m_lastFrame;
    std::uint32_t m_framesFed;
    // Flag to be returned with the next coded frame. It starts true and is recomputed after each
    // success.
    bool m_nextIndependent;
    QeltaCodec m_codecObj;
    std::vector<unsigned char> m_frameBuffer;
    // Borrowed from EncodeBegin; this class neither copies nor frees it.
    std::uint8_t const *m_header;
    std::uint32_t m_headerLen;
    bool m_initialized;
    std::int32_t m_width;
    std::int32_t m_height;
    unsigned short m_bitCount;
};

MPEG4Compressor::MPEG4Compressor(std::uint32_t widthDivisor, std::uint32_t layerParam, std::uint32_t quality,
                                 std::uint32_t lastFrame)
    : m_imple(new MPEG4CompressorImple(widthDivisor, layerParam, quality, lastFrame))
{
}

// Sets up the codec for uncompressed 24-bit or 32-bit bitmaps with sides of at most 8191. An
// unsuitable header returns before anything is touched, so an earlier setup stays in force, unlike
// in the other two compressors.
void MPEG4Compressor::initialize(BITMAPINFOHEADER *header)
{
    MPEG4CompressorImple &m = *m_imple;
    if (!header || header->biCompression != 0 || (header->biBitCount != 24 && header->biBitCount != 32) ||
        header->biWidth <= 0 || header->biHeight == 0 || header->biWidth > 8191 || std::abs(header->biHeight) > 8191)
        return;
    // A running encode must be ended before EncodeBegin starts another on the same codec object.
    if (m.m_initialized) {
        m.m_codecObj.EncodeEnd();
        m.m_initialized = false;
    }
    std::uint32_t const width = static_cast<std::uint32_t>(header->biWidth);
    std::uint32_t const height = static_cast<std::uint32_t>(std::abs(header->biHeight));
    // The block belongs to the codec and is edited in place, so all of these values must be
    // written before EncodeBegin.
    QeltaCodecParameters &p = *m.m_codecObj.GetParameterBlock();
    p.SetVideoObjectCount(1);
    p.frameWidth = width;
    p.frameHeight = height;
    p.firstFrame = 0;
    p.lastFrame = m.m_lastFrame;
    p.sourceBitsPerPixel = header->biBitCount;
    std::int32_t const q = QuantiserForQuality(static_cast<std::int32_t>(m.m_qualityX100 / 100));
    p.quantiserI[0][0] = p.quantiserP[0][0] = p.quantiserB[0][0] = q;
    p.quantiserI[1][0] = p.quantiserP[1][0] = p.quantiserB[1][0] = q;
    p.volWord280[0] = static_cast<std::int32_t>(m.m_layerParam);
    p.searchBandWidth = SearchBandWidthFor(width, static_cast<std::int32_t>(m.m_widthDivisor));
    std::uint8_t const *streamHeader = nullptr;
    std::uint32_t length = 0;
    if (!m.m_codecObj.EncodeBegin(nullptr, &streamHeader, &length)) {
        LogDebug(this, "Qe10", "MPEG4Compressor: the encoder refused the frame format (%s)\n",
                 m.m_codecObj.Error().c_str());
        return;
    }
    m.m_codecObj.SelectVideoObject(1);
    m.m_header = streamHeader;
    m.m_headerLen = length;
    // Room for the header copy and a coded picture: no frame codes to more than its source twice over.
    std::size_t const source = static_cast<std::size_t>(BitmapSizeInMemory(height, width, header->biBitCount));
    // The first 40 bytes hold the output header and the rest receives the coded picture. A source
    // of 921600 bytes makes a buffer of 40 + 1843200 + 65536 = 1908776.
    m.m_frameBuffer.assign(40 + 2 * source + 65536, 0);
    std::memcpy(m.m_frameBuffer.data(), header, 40);
    // Written once here and copied in front of each coded picture, as EncodeFrame writes only from
    // byte 40 on. It states 24 bits even for 32-bit input, while m_bitCount keeps the real source
    // depth for the check in operator().
    BITMAPINFOHEADER *copy = reinterpret_cast<BITMAPINFOHEADER *>(m.m_frameBuffer.data());
    copy->biSize = 40;
    copy->biBitCount = 24;
    copy->biSizeImage = 0;
    m.m_width = header->biWidth;
    // Kept with its sign, so after a setup with height 480 a frame with height -480 is refused.
    m.m_height = header->biHeight;
    m.m_bitCount = header->biBitCount;
    m.m_framesFed = 0;
    m.m_nextIndependent = true;
    m.m_initialized = true;
}

// Codes one frame that matches the setup exactly and returns the 40-byte header followed by the
// coded bytes. A mismatch or a codec failure gives an empty buffer and false, and leaves the frame
// count and the pending flag as they were.
MPEG4CompressorResult MPEG4Compressor::operator()(BITMAPINFOHEADER *header)
{
    MPEG4CompressorImple &m = *m_imple;
    if (!m.m_initialized || !header || header->biWidth != m.m_width || header->biHeight != m.m_height ||
        header->biBitCount != m.m_bitCount || header->biCompression != 0)
        return MPEG4CompressorResult(ManagedBufferPtrType(), false);
    std::uint32_t length = 0, next = 0;
    bool coded;
    {
        boost::mutex::scoped_lock lock(MPEG4CompressorMutex());
        coded = m.m_codecObj.EncodeFrame(reinterpret_cast<std::uint8_t const *>(header) + 40, nullptr, nullptr,
                                         m.m_frameBuffer.data() + 40,
                                         static_cast<std::uint32_t>(m.m_frameBuffer.size() - 40), &length, &next);
    }
    if (!coded) {
        LogDebug(this, "Qe10", "MPEG4Compressor: frame %u not coded (%s)\n", m.m_framesFed,
                 m.m_codecObj.Error().c_str());
        return MPEG4CompressorResult(ManagedBufferPtrType(), false);
    }
    // The flag returned was settled by the preceding frame, so it is read before being replaced.
    // The comparison uses the count before the increment: if the first frame, number 0, reports
    // next as 0, the second is returned with false; any other value gives true.
    bool const flag = m.m_nextIndependent;
    m.m_nextIndependent = m.m_framesFed != next;
    ++m.m_framesFed;
    ManagedBufferPtrType bytes(length + 40);
    std::memcpy(bytes.get(), m.m_frameBuffer.data(), length + 40);
    return MPEG4CompressorResult(bytes, flag);
}

unsigned char const *MPEG4Compressor::GetHeader() const { return m_imple->m_header; }
std::uint32_t MPEG4Compressor::GetHeaderLen() const { return m_imple->m_headerLen; }
bool MPEG4Compressor::isInitialized() const { return m_imple->m_initialized; }
std::uint32_t MPEG4Compressor::NextFrame() const
{
    // kNoFrame marks the uninitialized state, since 0 could be taken for a frame number.
    return m_imple->m_initialized ? m_imple->m_codecObj.CurrentFrame() : QeltaCodec::kNoFrame;
}
