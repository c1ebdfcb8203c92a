/*
 * Wraps one codec session in a call that takes a coded frame and returns a bitmap. The constructor
 * hands over the stream header and tries to open decoding; the outcome stays in m_open, which the
 * call operator tests before it reads a frame. That operator then checks the frame's own header
 * against the stream, decodes into a fresh 24-bit holder and returns it, or an empty holder on
 * failure.
 */
#include "imaging/mpeg4/DecodeQELTA_MPEG4.h"

#include "core/Logger.h"
#include "imaging/mpeg4/QeltaCodec.h"

#include <cstdlib>
#include <cstring>

DecodeQELTA_MPEG4::DecodeQELTA_MPEG4(unsigned char const *streamHeader, unsigned int length)
    : m_codec(new QeltaCodec), m_open(false)
{
    // A null header goes on with length 0 whatever the caller passed, so the codec is not told of
    // bytes that do not exist.
    m_codec->SetStreamHeader(streamHeader, streamHeader ? length : 0);
    std::uint32_t status = 0;
    m_open = m_codec->DecodeBegin(&status, 3, nullptr);
    if (!m_open)
        LogDebug(nullptr, "Qe10", "Qe10: the stream header does not open a decoder (%s)\n", m_codec->Error().c_str());
}

DecodeQELTA_MPEG4::~DecodeQELTA_MPEG4()
{
    // Runs whether or not DecodeBegin succeeded, so DecodeEnd has to accept a session that never
    // opened.
    m_codec->DecodeEnd();
}

void DecodeQELTA_MPEG4::SetDecodeRect(int left, int top, int right, int bottom)
{
    m_codec->SetDecodeRect(left, top, right, bottom);
}

bool DecodeQELTA_MPEG4::DecodeHeader(unsigned char const *buffer, unsigned int size)
{
    // The size test has to come first: size - 40 is unsigned and would wrap for a shorter buffer.
    if (!buffer || size < 40)
        return false;
    return m_codec->DecodeHeader(buffer + 40, size - 40);
}

BitmapHolder DecodeQELTA_MPEG4::operator()(unsigned char *frame, unsigned int size)
{
    if (!m_open || !frame || size < sizeof(BITMAPINFOHEADER))
        return BitmapHolder();
    BITMAPINFOHEADER header;
    std::memcpy(&header, frame, sizeof header);
    // A frame's header is only believed where it agrees with the stream: the holder is sized from
    // it, and the codec writes the stream's picture.
    if (header.biSize < sizeof(BITMAPINFOHEADER) || header.biSize > size || header.biBitCount != 24 ||
        header.biWidth != m_codec->DecodedWidth() || std::abs(header.biHeight) != m_codec->DecodedHeight()) {
        LogDebug(nullptr, "Qe10", "Qe10: a frame header (%dx%d, %u bits) that does not fit the stream\n",
                 static_cast<int>(header.biWidth), static_cast<int>(header.biHeight),
                 static_cast<unsigned>(header.biBitCount));
        return BitmapHolder();
    }
    BitmapHolder holder(static_cast<unsigned int>(header.biWidth), static_cast<unsigned int>(std::abs(header.biHeight)),
                        24, 1, 1);
    // No picture is due before the decoder has one to show.
    std::memset(holder.GetPixels(), 0, holder.GetPixelSize());
    std::uint32_t status = 0;
    // The subtraction cannot wrap, as biSize was checked against size above. A longer header is
    // skipped whole: biSize 48 in a frame of 100 bytes leaves 52 coded bytes.
    bool const decoded = size == sizeof(BITMAPINFOHEADER)
                             ? m_codec->DecodeFrame(nullptr, 0, holder.GetPixels(), 0, status)
                             : m_codec->DecodeFrame(frame + header.biSize, size - header.biSize, holder.GetPixels(), 0,
                                                    status);
    if (!decoded)
        return BitmapHolder();
    return holder;
}
