/*
 * Decodes baseline JPEG frames into a single block made of a 40-byte BITMAPINFOHEADER followed by
 * the pixels. The first frame creates the codec context and later ones reuse it, along with the
 * component planes, so one object must not decode on two threads at once. Sizes are worked out and
 * checked in 64 bits before memory is taken. One component is decoded straight into the result;
 * more go to planes first and are then converted. Failures return an empty holder.
 */
#include "imaging/DecodeFunctors.h"

#include "core/Malloc16.h"
#include "imaging/jpeg/jpg_codec.h"

#include <boost/thread/mutex.hpp>

#include <cstring>

namespace {

boost::mutex &jpegDecodeMutex()
{
    static boost::mutex mutex;
    return mutex;
}

// Blocks from malloc16 must go back through free16; without this deleter shared_array would use
// delete[].
void freeBlock(unsigned char *p) { free16(p); }

}  // namespace

CDecodeJPEG::CDecodeJPEG() : m_outputSize(0), m_outputRowBytes(0) {}
CDecodeJPEG::~CDecodeJPEG() {}

BitmapHolder CDecodeJPEG::operator()(unsigned char *data, unsigned int size)
{
    if (!data || !size || size > 0x7FFFFFFFu)
        return BitmapHolder();
    int status = JPG_OK;
    if (!m_context) {
        jpg_decoder *context = jpg_dec_create(data, int(size), &status);
        if (!context)
            return BitmapHolder();
        // Owned from here on, so the reset after a bad status frees the context and the next frame
        // starts with a new one.
        m_context.reset(context, jpg_dec_free);
        if (status != JPG_OK) {
            m_context.reset();
            return BitmapHolder();
        }
    } else {
        // A failure here drops the frame but keeps the context for the next call.
        jpg_dec_check_quant_tables(m_context.get(), data, int(size), &status);
        if (status != JPG_OK)
            return BitmapHolder();
    }
    jpg_decoder *dec = m_context.get();
    const int n = dec->component_count;
    if (dec->width <= 0 || dec->height <= 0 || n < 1 || n > 4)
        return BitmapHolder();
    // Every 8 x 8 block of a baseline scan takes at least a bit: a header naming more blocks than
    // the data holds bits is damaged, and must not cost the memory it names (a 2 KB frame could
    // ask for 2 GB).
    if ((std::uint64_t(dec->width) + 7) / 8 * ((std::uint64_t(dec->height) + 7) / 8) > 8ull * size)
        return BitmapHolder();

    BITMAPINFOHEADER info;
    std::memset(&info, 0, sizeof info);
    info.biSize = 40;
    info.biPlanes = 1;
    // In 64 bits: twice the size of a large four-component frame does not fit 32.
    std::uint64_t width = std::uint64_t(dec->width), height = std::uint64_t(dec->height);
    // Four components give a picture of twice the width and height: 1000 x 500 becomes 2000 x 1000
    // at 24 bits, 6000 bytes a row and 6000000 in all.
    if (n == 4) {
        width *= 2;
        height *= 2;
        info.biBitCount = 24;
    } else {
        info.biBitCount = static_cast<WORD>(8 * n);
    }
    std::uint64_t rowBytes, outputSize;
    if (n == 1) {
        unsigned int rb = 0, os = 0;
        jpg_dec_get_component_output_size(dec, 0, &rb, &os, &status);
        if (status != JPG_OK)
            return BitmapHolder();
        rowBytes = rb;
        outputSize = os;
    } else {
        rowBytes = 3 * width;
        outputSize = rowBytes * height;
    }
    // Tested before the values are narrowed to 32 bits; the 40 accounts for the header in front of
    // the pixels.
    if (outputSize + 40 > 0x7FFFFFFFu || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu)
        return BitmapHolder();
    info.biWidth = static_cast<LONG>(width);
    info.biHeight = static_cast<LONG>(height);
    m_outputSize = std::uint32_t(outputSize);
    m_outputRowBytes = std::uint32_t(rowBytes);

    unsigned char *block = static_cast<unsigned char *>(malloc16(m_outputSize + 40, 40));
    if (!block)
        return BitmapHolder();
    // Takes ownership before the returns below, which then release the block by themselves.
    boost::shared_array<unsigned char> shared(block, freeBlock);
    std::memcpy(block, &info, 40);
    unsigned char *pixels = block + 40;

    if (n == 1) {
        jpg_dec_set_component_output(dec, 0, pixels, m_outputSize, m_outputRowBytes, &status);
        if (status != JPG_OK)
            return BitmapHolder();
    } else {
        // The codec converts from component planes it does not allocate: decode into ours first.
        m_planes.resize(size_t(n));
        for (int c = 0; c < n && status == JPG_OK; ++c) {
            unsigned int rb = 0, os = 0;
            jpg_dec_get_component_output_size(dec, c, &rb, &os, &status);
            if (status != JPG_OK)
                break;
            // Planes are kept between frames and replaced just when too small. A failed allocation
            // records size 0, so the next frame tries again.
            if (m_planes[size_t(c)].size < os) {
                m_planes[size_t(c)].block.reset(static_cast<unsigned char *>(malloc16(os, 0)), freeBlock);
                m_planes[size_t(c)].size = m_planes[size_t(c)].block ? os : 0;
            }
            if (!m_planes[size_t(c)].block)
                return BitmapHolder();
            jpg_dec_set_component_output(dec, c, m_planes[size_t(c)].block.get(), os, rb, &status);
        }
        if (status != JPG_OK)
            return BitmapHolder();
    }
    {
        // One lock for the process: decoding and conversion run for one frame at a time across all
        // decoder objects, while the set-up above runs in parallel.
        boost::mutex::scoped_lock lock(jpegDecodeMutex());
        jpg_dec_decode(dec, &status);
        if (n != 1 && status == JPG_OK)
            jpg_dec_convert_output(dec, pixels, m_outputSize, m_outputRowBytes, &status);
    }
    if (status != JPG_OK)
        return BitmapHolder();

    // Closes gaps between rows. With 101 bytes used of a 104-byte row, row 1 moves from 104 to 101
    // and row 2 from 208 to 202. Source and target overlap, hence memmove, and ascending order
    // keeps unread rows intact.
    const std::uint64_t packedRow = std::uint64_t(info.biBitCount / 8) * width;
    if (packedRow < rowBytes)
        for (std::uint64_t y = 1; y < height; ++y)
            std::memmove(pixels + y * packedRow, pixels + y * rowBytes, packedRow);
    return BitmapHolder(shared, m_outputSize + 40);
}

BitmapHolder decodeJPEG(unsigned char const *const data, unsigned int size)
{
    // A new decoder for each call, so neither context nor planes carry over; a stream is cheaper
    // through one CDecodeJPEG.
    CDecodeJPEG decoder;
    return decoder(const_cast<unsigned char *>(data), size);
}
