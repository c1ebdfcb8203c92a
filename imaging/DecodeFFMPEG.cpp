/*
 * Decodes MPEG-4 part 2 and Motion JPEG frames through libavcodec into tightly packed grey or BGR
 * pixels. The derived constructors allocate the context, frames and packet and open the codec; a
 * null context afterwards marks a decoder that failed, and the calls test for it. Each frame is
 * copied into a padded input buffer, sent, and received as a picture in the base class, then
 * checked for size or format and converted by the derived class. Opening and closing are
 * serialised by one process-wide lock, while decoding itself runs outside it, so a decoder object
 * must not be used by two threads at once.
 */
#include "imaging/DecodeFunctors.h"

#include "core/DebugOutput.h"
#include "core/Logger.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <boost/thread/mutex.hpp>
#include <boost/thread/once.hpp>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// A function-local static is built on first use, so the mutex also exists for a decoder
// constructed during static initialisation elsewhere.
boost::mutex &codecMutex()
{
    static boost::mutex mutex;
    return mutex;
}

// Pictures above this many pixels are refused before libavcodec allocates them.
const std::int64_t kMaxPixels = 8192LL * 8192LL;

// In libavutil a higher level means a less important line, so those above the configured level are
// dropped. The callback is global to the process and may run on whichever thread is using
// libavcodec.
void avLog(void *, int level, const char *format, va_list arguments)
{
    if (level > av_log_get_level())
        return;
    char text[1024];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // Cuts a line to 1023 characters and still terminates it. The finished text then goes out as
    // an argument to "%s", so percent signs in it are not taken as formats.
    std::vsnprintf(text, sizeof text, format, arguments);
#pragma GCC diagnostic pop
    displayDebugString("av_log: %s", text);
}

boost::once_flag g_logOnce = BOOST_ONCE_INIT;

// libavcodec 59 registers its codecs itself; what is left of the one-time set-up is the log.
void installLog() { av_log_set_callback(avLog); }

// Divides by 2^lowRes rounding up, as libavcodec does for reduced pictures: 101 at step 1 gives
// (101 + 1) >> 1 = 51, where plain shifting would give 50 and fail the size comparison in
// DecodeInPlace.
unsigned int reduced(unsigned int size, int lowRes) { return (size + (1u << lowRes) - 1) >> lowRes; }

// Accepts formats whose plane 0 is luma at one byte per pixel, which is what copyLuma and
// expandLuma rely on. Chroma layout does not matter to them; a 10-bit format would, as its samples
// take two bytes.
bool isPlanarLuma(int format)
{
    switch (format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUV444P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUV440P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUV411P:
    case AV_PIX_FMT_GRAY8:
        return true;
    default:
        return false;
    }
}

// The luminance rows, exactly width bytes each (the build ignores the grey-only flag).
void copyLuma(AVFrame const *picture, unsigned char *out, unsigned int width, unsigned int height)
{
    // Row by row because linesize may exceed width through alignment padding. It is signed and can
    // be negative, hence the ptrdiff_t product: unsigned arithmetic would turn a negative step
    // into a huge one.
    for (unsigned int y = 0; y < height; ++y)
        std::memcpy(out + std::size_t(y) * width, picture->data[0] + std::ptrdiff_t(y) * picture->linesize[0], width);
}

// MPEG-4 part 2 luma is limited range (16 to 235) unless the stream says otherwise: libavcodec's
// encoder writes no range, and every grey copy ever written holds 16..235 for its 0..255 source.
bool isLimitedRange(AVFrame const *picture)
{
    // An explicit range in the frame wins over the format. Without one, the J formats and grey
    // count as full range and the rest as limited.
    if (picture->color_range == AVCOL_RANGE_JPEG)
        return false;
    if (picture->color_range == AVCOL_RANGE_MPEG)
        return true;
    switch (picture->format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_GRAY8:
        return false;
    default:
        return true;
    }
}

// Limited-range luma to full-range grey with libswscale's rounding, so that our pictures match
// what FFmpeg's own tools show for the same stream.
struct FullRangeTable {
    unsigned char value[256];
    FullRangeTable()
    {
        for (int v = 0; v < 256; ++v) {
            // Fixed-point form of (v - 16) * 255 / 219. For 16: 2048 * 19077 - 39057361 = 12335,
            // shifted to 0, plus 64, gives 0. For 235 the shift gives 32640, plus 64 is 32704, and
            // 32704 >> 7 = 255. The cap of 30189 takes effect from 236 up and holds the shifted
            // value at 32767.
            int const scaled = ((std::min(v << 7, 30189) * 19077 - 39057361) >> 14) + 64;
            // Values outside 16..235 need the clamp: 0 comes out as -19 and 236 as 256, which
            // would wrap in an unsigned char.
            value[v] = static_cast<unsigned char>(std::max(0, std::min(255, scaled >> 7)));
        }
    }
};

void expandLuma(AVFrame const *picture, unsigned char *out, unsigned int width, unsigned int height)
{
    // Built once on the first call, with the language guarding concurrent first calls, and
    // read-only afterwards, so decoders on several threads can share it.
    static FullRangeTable const table;
    for (unsigned int y = 0; y < height; ++y) {
        unsigned char const *row = picture->data[0] + std::ptrdiff_t(y) * picture->linesize[0];
        unsigned char *to = out + std::size_t(y) * width;
        for (unsigned int x = 0; x < width; ++x)
            to[x] = table.value[row[x]];
    }
}

}  // namespace

void InstallFFMPEGLogForwarder() { boost::call_once(g_logOnce, installLog); }

// Holds the mutex for the object's lifetime. boost::mutex is not recursive, so a thread that
// already has one of these must not create another or call Close, which does.
FFMPEGCodecLock::FFMPEGCodecLock() { codecMutex().lock(); }
FFMPEGCodecLock::~FFMPEGCodecLock() { codecMutex().unlock(); }

FFMPEGDecoderBase::FFMPEGDecoderBase()
    : m_codec(nullptr), m_context(nullptr), m_picture(nullptr), m_output(nullptr), m_packet(nullptr),
      m_inputCapacity(0), m_lowRes(0), m_started(false), m_packets(0)
{
}

FFMPEGDecoderBase::~FFMPEGDecoderBase() { Close(); }

// Can be called repeatedly: the libav free functions accept null and reset the pointers they are
// given. The destructor therefore copes with a constructor that already closed everything after a
// failure.
void FFMPEGDecoderBase::Close()
{
    if (m_context) {
        FFMPEGCodecLock lock;
        avcodec_free_context(&m_context);
    }
    av_frame_free(&m_picture);
    av_frame_free(&m_output);
    av_packet_free(&m_packet);
}

bool FFMPEGDecoderBase::Reopen()
{
    FFMPEGCodecLock lock;
    // Needs a live context. Size and flags are saved before it is freed, because the replacement
    // starts from defaults and would otherwise lose them.
    int width = m_context->width, height = m_context->height, flags = m_context->flags;
    avcodec_free_context(&m_context);
    m_context = avcodec_alloc_context3(m_codec);
    if (!m_context)
        return false;
    m_context->width = m_context->coded_width = width;
    m_context->height = m_context->coded_height = height;
    m_context->flags = flags;
    m_context->thread_count = 1;
    m_context->max_pixels = kMaxPixels;
    m_context->lowres = m_lowRes;
    if (avcodec_open2(m_context, m_codec, nullptr) != 0) {
        // Leaves m_context null, so later Decode calls answer false instead of using a context
        // that never opened.
        avcodec_free_context(&m_context);
        return false;
    }
    return true;
}

// Records the step without applying it; Decode reopens the codec if it still can. With a codec
// maximum of 3, a factor of 5 becomes 3 and -1 becomes 0.
void FFMPEGDecoderBase::SetLowRes(int factor)
{
    if (!m_context)
        return;
    int top = m_codec ? m_codec->max_lowres : 0;
    m_lowRes = factor < 0 ? 0 : factor > top ? top : factor;
}

bool FFMPEGDecoderBase::Decode(unsigned char const *data, unsigned int size, bool &gotPicture)
{
    // Cleared before the early returns, so a caller never sees a stale true.
    gotPicture = false;
    if (!m_context)
        return false;
    // libavcodec reads up to AV_INPUT_BUFFER_PADDING_SIZE bytes past the end.
    const std::uint32_t pad = AV_INPUT_BUFFER_PADDING_SIZE;
    if (data) {
        // Keeps size + pad within an int, since the packet size is one, and stops the sum from
        // wrapping.
        if (size > 0x7FFFFFFFu - pad)
            return false;
        // The buffer only grows. Old contents need not survive, as the whole frame is copied in on
        // each call.
        if (m_inputCapacity < size + pad) {
            m_input.reset(new unsigned char[size + pad]);
            m_inputCapacity = size + pad;
        }
        std::memcpy(m_input.get(), data, size);
        // Zeroed on each call, because a shorter frame would otherwise be followed by leftovers of
        // a longer one, which the bit reader could take for data.
        std::memset(m_input.get() + size, 0, pad);
    }
    // libavcodec picks its transforms by the reduced-resolution step when it opens a decoder: a
    // new step needs a fresh opening (for MPEG-4 only before the first picture, which it refers to).
    if (m_context->lowres != m_lowRes && !m_started && !Reopen())
        return false;
    m_started = true;

    int sent;
    if (data) {
        m_packet->data = m_input.get();
        m_packet->size = int(size);
        sent = avcodec_send_packet(m_context, m_packet);
        // EAGAIN on sending means a picture is waiting to be taken. Taking it makes room for the
        // same packet; gotPicture then skips the receive below, so one call yields at most one
        // picture.
        if (sent == AVERROR(EAGAIN)) {
            gotPicture = avcodec_receive_frame(m_context, m_picture) == 0;
            sent = avcodec_send_packet(m_context, m_packet);
        }
    } else {
        sent = avcodec_send_packet(m_context, nullptr);
    }
    ++m_packets;
    // EAGAIN and end of stream are normal states, not decoding errors: a call may succeed and
    // still give no picture.
    bool ok = sent >= 0 || sent == AVERROR_EOF || sent == AVERROR(EAGAIN);
    if (!gotPicture) {
        int received = avcodec_receive_frame(m_context, m_picture);
        gotPicture = received == 0;
        if (received < 0 && received != AVERROR(EAGAIN) && received != AVERROR_EOF)
            ok = false;
    }
    if (!data)
        avcodec_flush_buffers(m_context);  // a drained decoder takes no packet until flushed
    return ok;
}

// ---------------------------------------------------------------- MPEG-4 part 2

DecodeFFMPEG_MPEG4::DecodeFFMPEG_MPEG4(unsigned char *header, unsigned int headerSize)
    : m_grey(false), m_gotPicture(false), m_width(0), m_height(0), m_scaler(nullptr)
{
    InstallFFMPEGLogForwarder();
    m_codec = avcodec_find_decoder(AV_CODEC_ID_MPEG4);
    m_context = m_codec ? avcodec_alloc_context3(m_codec) : nullptr;
    m_picture = av_frame_alloc();
    m_output = av_frame_alloc();
    m_packet = av_packet_alloc();

    BITMAPINFOHEADER info;
    std::memset(&info, 0, sizeof info);
    bool acceptable = header && headerSize == 40;
    if (acceptable) {
        std::memcpy(&info, header, 40);
        // The 64-bit product also turns away a height of -2147483648: its magnitude alone exceeds
        // the 67108864 pixel limit, so the 32-bit negation below cannot overflow. A negative
        // height is legal in this header and means top row first.
        acceptable = info.biSize == 40 && info.biWidth > 0 && info.biHeight != 0 &&
                     std::int64_t(info.biWidth) * (info.biHeight < 0 ? -std::int64_t(info.biHeight) : info.biHeight) <=
                         kMaxPixels;
    }
    acceptable = acceptable && m_codec && m_context && m_picture && m_output && m_packet;
    bool opened = false;
    if (acceptable) {
        m_width = unsigned(info.biWidth);
        m_height = unsigned(info.biHeight < 0 ? -info.biHeight : info.biHeight);
        // A bit count of 8 selects grey output; other values are not refused and give 24-bit BGR.
        if (info.biBitCount == 8) {
            m_grey = true;
            m_context->flags |= AV_CODEC_FLAG_GRAY;
        }
        m_context->width = m_context->coded_width = int(m_width);
        m_context->height = m_context->coded_height = int(m_height);
        m_context->thread_count = 1;
        m_context->max_pixels = kMaxPixels;
        // Released at the end of this block, before the Close below, which takes the same lock;
        // calling Close inside the block would deadlock.
        FFMPEGCodecLock lock;
        opened = avcodec_open2(m_context, m_codec, nullptr) == 0;
    }
    if (!opened || !acceptable) {
        LogDebug(this, "FFMPEG", "FFMPEG: Failed to initialized FFMPEG MPEG4 decoder.\n");
        Close();
        m_width = m_height = 0;
    }
}

// Accepts a null scaler, as in grey mode or when no picture was converted. The base destructor
// closes the decoder afterwards.
DecodeFFMPEG_MPEG4::~DecodeFFMPEG_MPEG4() { sws_freeContext(m_scaler); }

unsigned int DecodeFFMPEG_MPEG4::GetWidth() const
{
    // Before the first decode the requested step counts, since Decode will still apply it; later
    // the step the context was opened with counts. A width of 1920 at step 1 gives 960.
    return m_context ? reduced(m_width, m_started ? m_context->lowres : m_lowRes) : 0;
}
unsigned int DecodeFFMPEG_MPEG4::GetHeight() const
{
    return m_context ? reduced(m_height, m_started ? m_context->lowres : m_lowRes) : 0;
}

bool DecodeFFMPEG_MPEG4::DecodeInPlace(unsigned char *data, unsigned int size, unsigned char *out)
{
    if (!m_context)
        return false;
    bool gotPicture = false;
    bool result = Decode(data, size, gotPicture);
    // Kept so that operator() can tell a held-back frame, which answers true here, from one that
    // filled the buffer.
    m_gotPicture = gotPicture;
    if (!result)
        LogDebug(this, "FFMPEG", "FFMPEG Failed to decode frame\n");
    if (!gotPicture)
        return result;

    const unsigned int width = GetWidth(), height = GetHeight();
    // The stream decides the picture size; a picture that does not fit out is not written.
    if (unsigned(m_picture->width) != width || unsigned(m_picture->height) != height ||
        !isPlanarLuma(m_picture->format)) {
        LogDebug(this, "FFMPEG", "FFMPEG Failed to convert frame to RGB.\n");
        return false;
    }
    if (m_grey) {
        if (isLimitedRange(m_picture))
            expandLuma(m_picture, out, width, height);
        else
            copyLuma(m_picture, out, width, height);
        return result;
    }
    // Reuses the scaler while its parameters stay the same and replaces it when they change, for
    // example with the picture format. Source and destination sizes are equal, so just the pixel
    // format is converted.
    m_scaler = sws_getCachedContext(m_scaler, int(width), int(height), AVPixelFormat(m_picture->format), int(width),
                                    int(height), AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr);
    // Rounds rows up to a multiple of 64: a width of 808 needs 2424 bytes and gets 2432. The extra
    // 64 bytes in the buffer cover overrun after the last row.
    size_t const rowBytes = size_t(width) * 3, stride = (rowBytes + 63) & ~size_t(63);
    if (m_bgr.size() < stride * height + 64)
        m_bgr.resize(stride * height + 64);
    uint8_t *planes[4] = {m_bgr.data(), nullptr, nullptr, nullptr};
    int strides[4] = {int(stride), 0, 0, 0};
    if (!m_scaler || sws_scale(m_scaler, m_picture->data, m_picture->linesize, 0, int(height), planes, strides) !=
                         int(height)) {
        LogDebug(this, "FFMPEG", "FFMPEG Failed to convert frame to RGB.\n");
        return false;
    }
    // The caller's buffer has no row padding, so each row is copied without the stride's surplus.
    for (unsigned int y = 0; y < height; ++y)
        std::memcpy(out + y * rowBytes, m_bgr.data() + y * stride, rowBytes);
    return result;
}

BitmapHolder DecodeFFMPEG_MPEG4::operator()(unsigned char *data, unsigned int size)
{
    if (!m_context)
        return BitmapHolder();
    BitmapHolder holder(GetWidth(), GetHeight(), m_grey ? 8 : 24, 0, 1);
    // A frame the decoder holds back leaves no picture: no holder of unwritten pixels either.
    if (!DecodeInPlace(data, size, holder.GetPixels()) || !m_gotPicture)
        return BitmapHolder();
    return holder;
}

// ---------------------------------------------------------------- Motion JPEG

DecodeFFMPEG_JPEG::DecodeFFMPEG_JPEG()
{
    InstallFFMPEGLogForwarder();
    m_codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    m_context = m_codec ? avcodec_alloc_context3(m_codec) : nullptr;
    m_picture = av_frame_alloc();
    m_output = av_frame_alloc();
    m_packet = av_packet_alloc();
    if (m_context && m_picture && m_output && m_packet) {
        // No preset size (808 x 608 for the cameras): libavcodec 59's MJPEG decoder then finds no
        // picture in frames of any other size, and it takes the size from each frame anyway.
        m_context->thread_count = 1;
        m_context->max_pixels = kMaxPixels;
        FFMPEGCodecLock lock;
        if (avcodec_open2(m_context, m_codec, nullptr) != 0)
            avcodec_free_context(&m_context);
    } else if (m_context) {
        avcodec_free_context(&m_context);
    }
}

DecodeFFMPEG_JPEG::~DecodeFFMPEG_JPEG() {}

BitmapHolder DecodeFFMPEG_JPEG::operator()(unsigned char *data, unsigned int size)
{
    // Null data has to stop here, because Decode would take it as a request to drain.
    if (!m_context || !data || !size)
        return BitmapHolder();
    // Motion JPEG has no references: the step may change from picture to picture.
    m_started = false;
    bool gotPicture = false;
    // The return value is not used; whether a picture came out decides.
    Decode(data, size, gotPicture);
    if (!gotPicture || !isPlanarLuma(m_picture->format) || m_picture->width <= 0 || m_picture->height <= 0)
        return BitmapHolder();
    const unsigned int width = unsigned(m_picture->width), height = unsigned(m_picture->height);
    BitmapHolder holder(width, height, 8, 0, 1);
    // JPEG luma normally spans 0 to 255 already, so it is copied without the range expansion used
    // for MPEG-4.
    copyLuma(m_picture, holder.GetPixels(), width, height);
    return holder;
}
