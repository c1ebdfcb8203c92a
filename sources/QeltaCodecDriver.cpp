/*
 * Implements a Video for Windows video driver that wraps the MPEG-4 codec class, together with the
 * helpers that register it and send it private commands. DriverProc receives every message;
 * DRV_OPEN creates an Instance whose address comes back as the driver id, and DRV_CLOSE deletes
 * it. Settings arrive as private commands, mostly before a session begins, and stay in the
 * Instance, where BeginCompress and OpenDecoder read them. Decoding runs from the codec into
 * `scratch`, from there into `shown`, and from there into the caller's buffer, because the codec
 * may hold a reference picture back and the current picture may be asked for again. The decoder
 * needs its stream header by command before a decompress begin can succeed.
 */
#include "sources/QeltaCodecDriver.h"

#include "core/Logger.h"
#include "imaging/mpeg4/CodecParameters.h"
#include "imaging/mpeg4/QeltaCodec.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

// Process-wide defaults, read when an instance opens.
std::atomic<int> g_bFrames{9};
std::atomic<int> g_quantizer{10};
std::atomic<int> g_slices{0};

// Bounds both sides so that pixel products stay small: 8191 * 8191 * 4 is 268,369,924, which fits
// a 32-bit integer.
constexpr int kMaxSide = 8191;

// Rows are padded to whole 32-bit words, as Windows bitmaps need: 5 pixels at 24 bits give (120 +
// 31) / 32 = 4 words, so 16 bytes for 15 bytes of pixels.
std::uint32_t RowBytes(std::uint32_t width, std::uint32_t bitsPerPixel)
{
    return ((width * bitsPerPixel + 31) / 32) * 4;
}

// The VOP coding type of the first VOP in the bytes: 0 I, 1 P, 2 B, 3 S; -1 when none.
int VopType(std::uint8_t const *data, std::uint32_t length)
{
    // The coding type sits in the top two bits of the byte after the start code, so a start code
    // in the last four bytes does not count; the bound keeps that fifth byte inside the data.
    for (std::uint32_t i = 0; data && i + 4 < length; ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0xB6)
            return data[i + 4] >> 6;
    return -1;
}

// The state of one opened driver: an encoder session, a decoder session and the settings for both.
// `encoding` and `decoding` tell whether the codec has a session that must be ended.
struct Instance {
    QeltaCodec codec;
    // Compression.
    bool encoding = false;
    std::uint32_t framesCompressed = 0;
    std::uint32_t frameNumber = 0;
    // The output size given to the encoder for each frame; BeginCompress sets it to the bound that
    // ICM_COMPRESS_GET_SIZE reports.
    std::uint32_t capacity = 0;
    // The source depth the encoder was begun with; Compress refuses frames of another depth.
    int encodeBits = 0;
    // Points at bytes that EncodeBegin handed out. The driver does not free them, and gives the
    // address to callers only while `encoding` is set.
    std::uint8_t const *encoderHeader = nullptr;
    std::uint32_t encoderHeaderSize = 0;
    // Settings.
    std::uint32_t first = 0, last = 0;
    int sliceWidth = 0;
    int bFrames = 9, quantizer = 10, slices = 0;
    int width = 0, height = 0;
    std::vector<std::int32_t> grid;
    // Callers hold raw addresses into these buffers, so they live as long as the instance. Each is
    // a separate allocation, so growth of the vector does not move the bytes.
    std::vector<std::unique_ptr<std::uint8_t[]>> userData;
    // The view: left, top, right, bottom (inclusive); none set means the whole picture.
    bool viewSet = false;
    // Kept as the caller gave it, unclamped, because it may arrive before the picture size is
    // known; ApplyRect derives `rect` from it.
    int view[4] = {0, 0, 0, 0};

    // Decompression.
    std::vector<std::uint8_t> decoderHeader;
    bool decoding = false;
    int picW = 0, picH = 0;
    int dstBits = 24;
    // Bytes per pixel asked of the codec: 4 for a 32-bit destination, else 3. A 16-bit destination
    // is packed down from 3 bytes in Place.
    std::uint32_t codecBytes = 3;
    bool forward = true;
    // Set by command and used up by the next Decode call that brings no data, which then puts out
    // the picture still held back.
    bool lastFrame = false;
    bool pending = false;           // the codec holds a reference it has not put out
    int rect[4] = {0, 0, 0, 0};      // the codec's decode rectangle, inclusive
    std::vector<std::uint8_t> scratch;  // the codec's output: the rectangle, packed
    std::vector<std::uint8_t> shown;    // the picture put out last, in the destination's layout
    std::vector<std::uint8_t> later;    // backward: the reference record fed last
    std::vector<std::uint8_t> earliest; // backward: the earlier reference's picture, due at the end
    bool haveEarliest = false;

    // Ends open sessions while the codec member still exists; DRV_CLOSE may come without a
    // compress or decompress end.
    ~Instance()
    {
        if (encoding)
            codec.EncodeEnd();
        if (decoding)
            codec.DecodeEnd();
    }

    std::uint32_t DstRow() const { return RowBytes(static_cast<std::uint32_t>(picW), static_cast<std::uint32_t>(dstBits)); }
    std::size_t DstSize() const { return std::size_t(DstRow()) * std::size_t(picH); }

    void ApplyRect()
    {
        if (viewSet) {
            // The near corner is clamped first and then serves as the lower bound of the far one,
            // so right never falls left of left. In a 640-wide picture a view from 600 to 799
            // becomes 600 to 639.
            rect[0] = std::clamp(view[0], 0, picW - 1);
            rect[1] = std::clamp(view[1], 0, picH - 1);
            rect[2] = std::clamp(view[2], rect[0], picW - 1);
            rect[3] = std::clamp(view[3], rect[1], picH - 1);
        } else {
            rect[0] = rect[1] = 0;
            rect[2] = picW - 1;
            rect[3] = picH - 1;
        }
        codec.SetDecodeRect(rect[0], rect[1], rect[2], rect[3]);
    }

    // Starts the decoder afresh from the stored stream header, which drops every reference picture
    // the codec held. BeginDecode uses it, and so do a change of direction and each reference
    // frame played backward. On failure `decoding` stays false, so Decode answers with an error
    // until a later open succeeds.
    bool OpenDecoder()
    {
        if (decoding)
            codec.DecodeEnd();
        decoding = false;
        pending = false;
        if (decoderHeader.empty())
            return false;
        codec.SetStreamHeader(decoderHeader.data(), static_cast<std::uint32_t>(decoderHeader.size()));
        std::uint32_t flag = 0;
        if (!codec.DecodeBegin(&flag, codecBytes, nullptr)) {
            LogDebug(this, "Qe10", "Qe10 driver: the stream header does not open a decoder (%s)\n",
                     codec.Error().c_str());
            return false;
        }
        decoding = true;
        ApplyRect();
        return true;
    }

    // Copies the codec's packed rectangle into a picture of the destination's layout.
    void Place(std::vector<std::uint8_t> const &from, std::uint8_t *to) const
    {
        // The rectangle is inclusive, hence the + 1.
        int const w = rect[2] - rect[0] + 1, h = rect[3] - rect[1] + 1;
        // The codec's 3-byte rows are padded to four bytes, so 5 pixels take (15 + 3) & ~3 = 16
        // bytes; 4-byte pixels need no padding.
        std::uint32_t const srcRow = codecBytes == 3 ? (3 * std::uint32_t(w) + 3) & ~3u : 4 * std::uint32_t(w);
        std::uint32_t const dstRow = DstRow();
        for (int r = 0; r < h; ++r) {
            std::uint8_t const *s = from.data() + std::size_t(r) * srcRow;
            // Rows land at the rectangle's own place in the full picture; the pixels of `to`
            // outside it stay as they were.
            std::uint8_t *d = to + std::size_t(r + rect[1]) * dstRow;
            if (dstBits == 16) {
                for (int c = 0; c < w; ++c) {
                    std::uint8_t const *px = s + 3 * c;
                    // Packs five, six and five bits, from the third, second and first source byte.
                    // Bytes 255, 128, 0 give 0 | (32 << 5) | 31 = 0x041F, stored below as 1F, then
                    // 04.
                    std::uint16_t const v = static_cast<std::uint16_t>(((px[2] >> 3) << 11) | ((px[1] >> 2) << 5) | (px[0] >> 3));
                    d[2 * (rect[0] + c)] = static_cast<std::uint8_t>(v);
                    d[2 * (rect[0] + c) + 1] = static_cast<std::uint8_t>(v >> 8);
                }
            } else {
                // Here the codec's pixel size equals the destination's, so a row needs no
                // conversion.
                std::memcpy(d + std::size_t(rect[0]) * codecBytes, s, std::size_t(w) * codecBytes);
            }
        }
    }

    // The view's part of a whole picture into the destination.
    void CopyView(std::vector<std::uint8_t> const &picture, std::uint8_t *to) const
    {
        // `picture` and `to` share one layout, so the same offset serves both. Pixels of the
        // destination outside the view are not written.
        std::uint32_t const row = DstRow();
        std::size_t const bpp = std::size_t(dstBits) / 8;
        for (int r = rect[1]; r <= rect[3]; ++r)
            std::memcpy(to + std::size_t(r) * row + std::size_t(rect[0]) * bpp,
                        picture.data() + std::size_t(r) * row + std::size_t(rect[0]) * bpp,
                        std::size_t(rect[2] - rect[0] + 1) * bpp);
    }

    // One codec call; true when it put out a picture, which then is in `shown`.
    bool Feed(std::uint8_t const *data, std::uint32_t length, bool *out)
    {
        *out = false;
        int const type = data ? VopType(data, length) : -1;
        if (!codec.DecodeFrame(data, length, scratch.data(), 0, 0))
            return false;
        // Keeps `pending` in step with the codec's reordering: a B-frame comes out at once, while
        // a reference comes out only when the next one is fed. For I0 P3 B1 B2 P6 the calls put
        // out nothing, I0, B1, B2, P3, and a null call then yields P6. Data without a VOP start
        // code is treated like a reference.
        if (!data) {
            *out = true;  // the held reference, or the last picture again
            pending = false;
        } else if (type == 2) {
            *out = true;
        } else {
            *out = pending;
            pending = true;
        }
        // When no picture is due, `shown` must keep the previous one, because a call without data
        // repeats it.
        if (*out)
            Place(scratch, shown.data());
        return true;
    }

    // Decodes one frame and copies the view into `dst` when a picture is due. Without data it
    // repeats the current picture, or after the last-frame command puts out the one held back.
    // B-frames, and everything played forward, go straight to the codec; a reference played
    // backward takes the longer route below.
    LRESULT Decode(std::uint8_t const *data, std::uint32_t length, std::uint8_t *dst)
    {
        if (!decoding)
            return ICERR_ERROR;
        if (!dst)
            return ICERR_BADPARAM;
        bool out = false;
        if (!data || length == 0) {
            bool const flush = lastFrame;
            lastFrame = false;
            // Playing backward, the codec holds a picture only when a single reference has been
            // fed since the start. After two or more, the last one due waits in `earliest`
            // instead.
            if (flush && (forward || pending)) {
                if (!Feed(nullptr, 0, &out))
                    return ICERR_ERROR;
            } else if (flush && haveEarliest) {
                shown.swap(earliest);
                haveEarliest = false;
            }
            // Otherwise the current picture again.
            CopyView(shown, dst);
            return ICERR_OK;
        }
        int const type = VopType(data, length);
        if (forward || type == 2) {
            if (!Feed(data, length, &out))
                return ICERR_ERROR;
        } else {
            // A reference playing backward comes before the one fed last in time: decode the two
            // in time order, so that the B-frames between them see their past and future right,
            // and put out the later one now, the earlier one when the next reference comes.
            std::vector<std::uint8_t> incoming(data, data + length);
            // The codec's references are dropped so that this frame can go in ahead of the one
            // that follows it in time.
            if (!OpenDecoder())
                return ICERR_ERROR;
            if (!Feed(incoming.data(), length, &out))
                return ICERR_ERROR;
            // Take references 9, 6, 3 arriving in that order. Frame 9 is only fed and remembered.
            // For 6 the codec gets 6, then 9, which puts out 6 for `earliest`; the null call then
            // puts out 9. For 3 it gets 3, then 6, and shows 6; the final flush shows 3.
            if (!later.empty()) {
                if (!Feed(later.data(), static_cast<std::uint32_t>(later.size()), &out))
                    return ICERR_ERROR;
                // Must be copied before the null call, which overwrites `shown` with the later
                // picture.
                earliest = shown;
                haveEarliest = true;
                if (!Feed(nullptr, 0, &out))
                    return ICERR_ERROR;
            }
            // This frame's bytes are kept, since the next reference, earlier in time, needs them
            // fed again after it.
            later.swap(incoming);
        }
        // When no picture is due the call still succeeds and leaves `dst` untouched, as with the
        // first reference after an open.
        if (out)
            CopyView(shown, dst);
        return ICERR_OK;
    }

    // Checks the destination, opens the decoder for it and allocates the picture buffers. Every
    // failure after the open ends the session again, so `decoding` is true only when the buffers
    // fit the stream.
    LRESULT BeginDecode(BITMAPINFOHEADER const *dst)
    {
        if (!dst || !(dst->biCompression == BI_RGB || (dst->biCompression == BI_BITFIELDS && dst->biBitCount == 16)) ||
            (dst->biBitCount != 16 && dst->biBitCount != 24 && dst->biBitCount != 32))
            return ICERR_BADFORMAT;
        if (dst->biWidth <= 0 || dst->biWidth > kMaxSide || dst->biHeight == 0 || std::abs(dst->biHeight) > kMaxSide)
            return ICERR_BADFORMAT;
        // Both depths must be set before OpenDecoder, which passes `codecBytes` to the codec.
        dstBits = dst->biBitCount;
        codecBytes = dstBits == 32 ? 4 : 3;
        // A stream header of a larger picture than the destination is refused before it allocates.
        codec.SetDecodePictureLimit(std::int64_t{dst->biWidth} * std::abs(dst->biHeight));
        if (!OpenDecoder())
            return ICERR_BADFORMAT;
        // The destination is written with the stream's picture: it must be that size.
        if (dst->biWidth != codec.DecodedWidth() || std::abs(dst->biHeight) != codec.DecodedHeight()) {
            codec.DecodeEnd();
            decoding = false;
            return ICERR_BADFORMAT;
        }
        picW = codec.DecodedWidth();
        picH = codec.DecodedHeight();
        // Needed a second time: the call inside OpenDecoder ran before `picW` and `picH` held this
        // stream's size.
        ApplyRect();
        // One formula covers both codec depths: padded 3-byte rows plus one more byte per pixel.
        // For 640 x 480 that is 921,600 + 307,200 = 1,228,800, exactly 4 bytes per pixel.
        std::size_t const packed = std::size_t((3 * std::uint32_t(picW) + 3) & ~3u) * std::size_t(picH) +
                                   std::size_t(picW) * std::size_t(picH);
        try {
            scratch.assign(packed, 0);
            shown.assign(DstSize(), 0);
        } catch (std::bad_alloc const &) {
            codec.DecodeEnd();
            decoding = false;
            return ICERR_MEMORY;
        }
        // Only pictures and frames of an earlier run are dropped; the play direction and the view
        // are settings and stay.
        later.clear();
        earliest.clear();
        haveEarliest = false;
        lastFrame = false;
        return ICERR_OK;
    }

    // The stream header, the direction and the view survive, so a new begin works without sending
    // them again. Harmless when nothing is open.
    void EndDecode()
    {
        if (decoding)
            codec.DecodeEnd();
        decoding = false;
        pending = false;
        later.clear();
        earliest.clear();
        haveEarliest = false;
    }
};

bool UncompressedRGB(BITMAPINFOHEADER const *in)
{
    return in && in->biCompression == BI_RGB && (in->biBitCount == 24 || in->biBitCount == 32) && in->biWidth > 0 &&
           in->biWidth <= kMaxSide && in->biHeight != 0 && std::abs(in->biHeight) <= kMaxSide;
}

bool IsQe10(DWORD fourcc)
{
    return fourcc == kQe10 || fourcc == mmioFOURCC('q', 'e', '1', '0');
}

LRESULT BeginCompress(Instance &d, BITMAPINFOHEADER const *in)
{
    // Tested before the running session is ended, so a refused format leaves that session intact.
    if (!UncompressedRGB(in))
        return ICERR_BADFORMAT;
    if (d.encoding)
        d.codec.EncodeEnd();
    d.encoding = false;
    d.width = in->biWidth;
    d.height = std::abs(in->biHeight);
    // Slice count to width, rounded to nearest: 1000 pixels in 3 slices give (1 + 1000) / 3 = 333.
    // An explicit slice width takes precedence.
    if (d.sliceWidth == 0 && d.slices > 0)
        d.sliceWidth = (d.slices / 2 + d.width) / d.slices;
    QeltaCodecParameters &p = *d.codec.GetParameterBlock();
    p.SetVideoObjectCount(1);
    p.frameWidth = static_cast<std::uint32_t>(d.width);
    p.frameHeight = static_cast<std::uint32_t>(d.height);
    p.sourceBitsPerPixel = in->biBitCount;
    p.firstFrame = d.first;
    // Keeps the range from ending before it starts when only a first frame, or a smaller last one,
    // was given.
    p.lastFrame = std::max(d.first, d.last);
    // Rounded down to whole 16-pixel macroblocks: 333 becomes 320, and anything under 16 becomes
    // 0.
    p.searchBandWidth = d.sliceWidth / 16 * 16;
    for (int layer = 0; layer < 2; ++layer) {
        p.quantiserI[layer][0] = p.quantiserP[layer][0] = p.quantiserB[layer][0] = d.quantizer;
        p.frameRate[layer][0] = 15.0;
        p.rateBudget[layer][0] = 25000000;
    }
    p.bVOPsBetweenAnchors[0] = d.bFrames;
    std::uint8_t const *header = nullptr;
    std::uint32_t length = 0;
    // The parameter block has to be filled before this call, which sets up the encoder from it.
    if (!d.codec.EncodeBegin(nullptr, &header, &length)) {
        LogDebug(&d, "Qe10", "Qe10 driver: the encoder refused the format (%s)\n", d.codec.Error().c_str());
        return ICERR_BADFORMAT;
    }
    d.codec.SelectVideoObject(1);
    d.encoderHeader = header;
    d.encoderHeaderSize = length;
    d.encodeBits = in->biBitCount;
    std::uint32_t const half = in->biSizeImage / 2;
    // Must match the answer to ICM_COMPRESS_GET_SIZE, by which callers size their buffer. A 640 x
    // 480 source at 24 bits gives max(307200, 921600 / 2) = 460800; with biSizeImage 0, which
    // uncompressed bitmaps may have, the pixel count decides.
    d.capacity = std::max(static_cast<std::uint32_t>(d.width) * static_cast<std::uint32_t>(d.height), half);
    d.framesCompressed = 0;
    d.frameNumber = d.first;
    d.encoding = true;
    return ICERR_OK;
}

LRESULT Compress(Instance &d, ICCOMPRESS *c)
{
    if (!c || !c->lpbiInput || !c->lpInput || !c->lpbiOutput || !c->lpOutput)
        return ICERR_BADPARAM;
    BITMAPINFOHEADER const *in = c->lpbiInput;
    if (!d.encoding)
        return ICERR_ERROR;
    // The encoder was set up for one size and depth, so a frame that differs would be read with
    // the wrong row length.
    if (in->biWidth != d.width || std::abs(in->biHeight) != d.height || in->biBitCount != d.encodeBits ||
        in->biCompression != BI_RGB)
        return ICERR_BADFORMAT;
    std::uint32_t length = 0, next = 0;
    if (!d.codec.EncodeFrame(static_cast<std::uint8_t const *>(c->lpInput), nullptr, nullptr,
                             static_cast<std::uint8_t *>(c->lpOutput), d.capacity, &length, &next)) {
        LogDebug(&d, "Qe10", "Qe10 driver: frame %u not coded (%s)\n", d.framesCompressed, d.codec.Error().c_str());
        return ICERR_ERROR;
    }
    ++d.framesCompressed;
    d.frameNumber = next;
    // The caller learns the compressed size from the output header.
    c->lpbiOutput->biSizeImage = length;
    if (c->lpdwFlags)
        *c->lpdwFlags = 0;
    return ICERR_OK;
}

// Values a command reads or writes, so that a short block is refused before it is touched.
int ValuesOf(DWORD command)
{
    switch (command) {
    case eSetLastFrame:
        return 0;
    case eGetFirstFrame:
    case eSetPlayForward:
    case eSetBFrames:
    case eSetSliceWidth:
    case eSetQuality:
    case eSetQualityGrid:
        return 1;
    case eSetFrameRange:
    case eSetDecoderHeader:
    case eGetEncoderHeader:
        return 2;
    case eNewUserData:
    case eGetSettings:
        return 3;
    case eSetViewRect:
        return 4;
    default:
        return -1;
    }
}

// Maps quality in hundredths of a percent to a quantizer, in steps of four percent: 7500 gives
// (100 - 75) / 4 + 1 = 7, 10000 gives 1 and 0 gives 26. Higher quality means a smaller quantizer.
int Quantizer(long qualityX100)
{
    long const q = (100 - qualityX100 / 100) / 4 + 1;
    return static_cast<int>(std::clamp(q, 1L, 255L));
}

// Carries out one private command on the instance. Inputs are read from the block's value array
// and answers are written back into the same array, so the caller's block changes.
LRESULT Command(Instance &d, QeltaCodecCommand *b, LPARAM size)
{
    std::size_t const head = offsetof(QeltaCodecCommand, value);
    // The order matters: the block's own fields are read only after `size` shows that they are
    // present. The size inside the block must agree with the message's.
    if (!b || size < static_cast<LPARAM>(head) || b->size != static_cast<DWORD>(size) || !IsQe10(b->fourcc))
        return ICERR_BADPARAM;
    int const n = ValuesOf(b->command);
    if (n < 0)
        return ICERR_UNSUPPORTED;
    if (static_cast<std::size_t>(size) < head + std::size_t(n) * sizeof(DWORD_PTR))
        return ICERR_BADPARAM;
    DWORD_PTR *v = b->value;
    switch (b->command) {
    case eSetFrameRange:
        d.first = static_cast<std::uint32_t>(v[0]);
        d.last = static_cast<std::uint32_t>(v[1]);
        break;
    case eNewUserData: {
        std::size_t const payload = static_cast<std::uint32_t>(v[0]);
        if (payload > (std::size_t(1) << 24))
            return ICERR_BADPARAM;
        // Zero-filled, with four extra bytes for the start code.
        std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[payload + 4]());
        if (!buffer)
            return ICERR_MEMORY;
        buffer[0] = 0;
        buffer[1] = 0;
        buffer[2] = 1;
        // 00 00 01 B2 is the MPEG-4 user data start code.
        buffer[3] = 0xB2;
        // The caller receives the start of the buffer, the start of its payload and the total
        // length. For 100 payload bytes the length is 104.
        v[0] = reinterpret_cast<DWORD_PTR>(buffer.get());
        v[1] = reinterpret_cast<DWORD_PTR>(buffer.get() + 4);
        v[2] = payload + 4;
        d.userData.push_back(std::move(buffer));
        break;
    }
    case eGetFirstFrame:
        v[0] = d.first;
        break;
    case eSetDecoderHeader: {
        auto const *bytes = reinterpret_cast<std::uint8_t const *>(v[0]);
        std::size_t const length = static_cast<std::uint32_t>(v[1]);
        if (!bytes || length == 0 || length > 4096)
            return ICERR_BADPARAM;
        // Copied, so the caller's memory may go away. A decoder that is already open keeps the old
        // header until OpenDecoder runs again.
        d.decoderHeader.assign(bytes, bytes + length);
        break;
    }
    case eGetEncoderHeader:
        v[0] = reinterpret_cast<DWORD_PTR>(d.encoding ? d.encoderHeader : nullptr);
        v[1] = d.encoding ? d.encoderHeaderSize : 0;
        break;
    case eSetPlayForward: {
        bool const forward = (v[0] & 0xFF) != 0;
        // Setting the same direction again must not reopen the decoder, which would lose its
        // references in mid-stream.
        if (forward != d.forward) {
            d.forward = forward;
            d.later.clear();
            d.haveEarliest = false;
            // The references held so far belong to the other direction.
            if (d.decoding && !d.OpenDecoder())
                return ICERR_ERROR;
        }
        break;
    }
    case eSetLastFrame:
        d.lastFrame = true;
        break;
    case eSetViewRect: {
        int const x = static_cast<int>(v[0]), y = static_cast<int>(v[1]);
        int const w = static_cast<int>(v[2]), h = static_cast<int>(v[3]);
        d.viewSet = true;
        d.view[0] = x;
        d.view[1] = y;
        // The stored corner is inclusive: x = 10 with width 100 ends at 109. A width or height
        // below 1 counts as 1.
        d.view[2] = x + std::max(w, 1) - 1;
        d.view[3] = y + std::max(h, 1) - 1;
        // During playback the new view takes effect at once; otherwise BeginDecode applies it.
        if (d.decoding)
            d.ApplyRect();
        break;
    }
    case eSetBFrames:
        d.bFrames = std::clamp(static_cast<int>(static_cast<std::uint32_t>(v[0])), 0, 255);
        // Also becomes the default for instances opened later in this process.
        g_bFrames = d.bFrames;
        break;
    case eSetSliceWidth:
        // Whole macroblocks only: 100 becomes 96.
        d.sliceWidth = static_cast<int>(static_cast<std::uint32_t>(v[0]) / 16 * 16);
        break;
    case eSetQuality:
        d.quantizer = Quantizer(static_cast<long>(static_cast<std::uint32_t>(v[0])));
        break;
    case eSetQualityGrid: {
        auto const *quality = reinterpret_cast<std::int32_t const *>(v[0]);
        // The number of entries follows from the picture size, which is known only after
        // ICM_COMPRESS_GET_SIZE or a compress begin.
        if (!quality || d.width <= 0 || d.height <= 0)
            return ICERR_BADPARAM;
        // One entry for every macroblock the encoder codes, the partial ones at the edges too.
        std::size_t const cells = std::size_t((d.width + 15) / 16) * std::size_t((d.height + 15) / 16);
        d.grid.resize(cells);
        // Here quality is in whole percent, not hundredths: 75 gives 25 / 4 + 1 = 7.
        for (std::size_t i = 0; i < cells; ++i)
            d.grid[i] = std::clamp((100 - quality[i]) / 4 + 1, 1, 255);
        break;
    }
    case eGetSettings:
        // The reverse of Quantizer, giving the top of each four-percent step: quantizer 10 reads
        // as 6400, and setting 6400 gives 36 / 4 + 1 = 10 again.
        v[0] = static_cast<DWORD_PTR>(10400 - d.quantizer * 400);
        v[1] = static_cast<DWORD_PTR>(d.bFrames);
        v[2] = static_cast<DWORD_PTR>(d.slices);
        break;
    }
    return ICERR_OK;
}

// Widens single-byte text, cuts it to room - 1 characters and always ends it with a zero, so
// `room` must be at least 1. The cast through unsigned char keeps bytes above 127 from becoming
// negative.
void PutName(char16_t *to, std::size_t room, char const *text)
{
    std::size_t i = 0;
    for (; text[i] && i + 1 < room; ++i)
        to[i] = static_cast<char16_t>(static_cast<unsigned char>(text[i]));
    to[i] = 0;
}

}  // namespace

// The entry point the system calls for every message. Driver messages are answered first, then
// messages that need an instance are refused without one, and the rest go to the Instance methods.
// The meaning of `p1` and `p2` depends on the message.
LRESULT DriverProc(DWORD_PTR driverId, HDRVR, UINT message, LPARAM p1, LPARAM p2)
{
    Instance *d = reinterpret_cast<Instance *>(driverId);
    switch (message) {
    case DRV_LOAD:
    case DRV_ENABLE:
    case DRV_DISABLE:
    case DRV_FREE:
    case DRV_QUERYCONFIGURE:
    case DRV_CONFIGURE:
    case DRV_INSTALL:
    case DRV_REMOVE:
        return 1;
    case DRV_OPEN: {
        // Allocation must not throw through the system's call; returning 0 tells it that the open
        // failed.
        Instance *fresh = new (std::nothrow) Instance;
        if (!fresh)
            return 0;
        // The defaults are copied once; later changes to them do not reach an instance that is
        // already open.
        fresh->bFrames = g_bFrames;
        fresh->quantizer = g_quantizer;
        fresh->slices = g_slices;
        return reinterpret_cast<LRESULT>(fresh);
    }
    case DRV_CLOSE:
        delete d;
        return 1;
    default:
        break;
    }
    // Codec messages lie at or above DRV_USER, so past this block the cases below may use `d`
    // without testing it.
    if (!d) {
        // Only what needs no instance is answered without one.
        if (message == ICM_GETINFO || message == ICM_CONFIGURE || message == ICM_ABOUT)
            ;
        else if (message >= DRV_USER)
            return ICERR_BADFORMAT;
    }
    // Valid only for messages whose parameters are bitmap headers; the other cases cast `p1` again
    // to their own type.
    auto *in = reinterpret_cast<BITMAPINFOHEADER *>(p1);
    auto *out = reinterpret_cast<BITMAPINFOHEADER *>(p2);
    switch (message) {
    case ICM_COMPRESS_GET_FORMAT:
        if (!out)
            return 44;
        if (!UncompressedRGB(in))
            return ICERR_BADFORMAT;
        std::memcpy(out, in, sizeof(BITMAPINFOHEADER));
        out->biSize = sizeof(BITMAPINFOHEADER);
        out->biCompression = kQe10;
        out->biBitCount = 24;
        return ICERR_OK;
    case ICM_COMPRESS_GET_SIZE:
        if (!in || in->biWidth <= 0 || in->biWidth > kMaxSide || in->biHeight == 0 || std::abs(in->biHeight) > kMaxSide)
            return ICERR_BADFORMAT;
        // Remembering the size here lets a quality grid be sent before compression begins.
        d->width = in->biWidth;
        d->height = std::abs(in->biHeight);
        // Keep this equal to the capacity computed in BeginCompress, or the encoder could be told
        // of more room than the caller allocated.
        return std::max<LRESULT>(LRESULT(d->width) * d->height, LRESULT(in->biSizeImage / 2));
    case ICM_COMPRESS_QUERY:
        if (!UncompressedRGB(in) || (out && !IsQe10(out->biCompression)))
            return ICERR_BADFORMAT;
        return ICERR_OK;
    case ICM_COMPRESS_BEGIN:
        return BeginCompress(*d, in);
    case ICM_COMPRESS:
        return Compress(*d, reinterpret_cast<ICCOMPRESS *>(p1));
    case ICM_COMPRESS_END:
        if (d->encoding)
            d->codec.EncodeEnd();
        d->encoding = false;
        return ICERR_OK;
    case ICM_DECOMPRESS_QUERY:
        // Only the input format is judged here; the destination is checked at begin, once the
        // stream's size is known.
        return in && IsQe10(in->biCompression) ? ICERR_OK : ICERR_BADFORMAT;
    case ICM_DECOMPRESS_BEGIN:
        return d->BeginDecode(out);
    case ICM_DECOMPRESSEX_BEGIN: {
        auto *x = reinterpret_cast<ICDECOMPRESSEX *>(p1);
        if (!x || p2 < static_cast<LPARAM>(sizeof(ICDECOMPRESSEX)))
            return ICERR_BADPARAM;
        // Of the structure, only the destination header is used; the part of the picture to write
        // comes from the view command.
        return d->BeginDecode(x->lpbiDst);
    }
    case ICM_DECOMPRESS: {
        auto *x = reinterpret_cast<ICDECOMPRESS *>(p1);
        if (!x || p2 < static_cast<LPARAM>(sizeof(ICDECOMPRESS)))
            return ICERR_BADPARAM;
        // A missing header or missing data gives size 0, which Decode takes as a call without a
        // frame.
        std::uint32_t const size = x->lpbiInput && x->lpInput ? x->lpbiInput->biSizeImage : 0;
        return d->Decode(static_cast<std::uint8_t const *>(x->lpInput), size, static_cast<std::uint8_t *>(x->lpOutput));
    }
    case ICM_DECOMPRESSEX: {
        auto *x = reinterpret_cast<ICDECOMPRESSEX *>(p1);
        if (!x || p2 < static_cast<LPARAM>(sizeof(ICDECOMPRESSEX)))
            return ICERR_BADPARAM;
        std::uint32_t const size = x->lpbiSrc && x->lpSrc ? x->lpbiSrc->biSizeImage : 0;
        return d->Decode(static_cast<std::uint8_t const *>(x->lpSrc), size, static_cast<std::uint8_t *>(x->lpDst));
    }
    case ICM_DECOMPRESS_END:
    case ICM_DECOMPRESSEX_END:
        d->EndDecode();
        return ICERR_OK;
    case ICM_GETDEFAULTKEYFRAMERATE:
        if (!p1)
            return ICERR_BADPARAM;
        *reinterpret_cast<DWORD *>(p1) = static_cast<DWORD>(d->bFrames);
        return ICERR_OK;
    case kQeltaCodecMessage:
        return Command(*d, reinterpret_cast<QeltaCodecCommand *>(p1), p2);
    case ICM_GETINFO: {
        auto *info = reinterpret_cast<ICINFO *>(p1);
        // This message reports failure as 0 and success as the number of bytes filled in.
        if (!info || p2 < static_cast<LPARAM>(sizeof(ICINFO)))
            return 0;
        std::memset(info, 0, sizeof *info);
        info->dwSize = sizeof(ICINFO);
        info->fccType = ICTYPE_VIDEO;
        info->fccHandler = kQe10;
        info->dwFlags = VIDCF_QUALITY | VIDCF_CRUNCH | VIDCF_TEMPORAL;
        info->dwVersion = 10;
        info->dwVersionICM = 0x104;
        PutName(info->szName, 16, "Qe10");
        PutName(info->szDescription, 128, "Qelta MPEG4");
        return sizeof(ICINFO);
    }
    case ICM_CONFIGURE:
    case ICM_ABOUT:
        return ICERR_OK;
    case ICM_GETDEFAULTQUALITY:
        if (!p1)
            return ICERR_BADPARAM;
        *reinterpret_cast<DWORD *>(p1) = static_cast<DWORD>(10400 - d->quantizer * 400);
        return ICERR_OK;
    default:
        return ICERR_UNSUPPORTED;
    }
}

// The caller's side of Command: packs up to four values into a block and sends it through the
// system to an open codec handle. Values may be addresses, which works because the driver runs in
// the same process.
LRESULT SendQeltaCodecCommand(HIC hic, DWORD command, DWORD_PTR v1, DWORD_PTR v2, DWORD_PTR v3, DWORD_PTR v4,
                              QeltaCodecCommand *answer)
{
    QeltaCodecCommand b{};
    b.size = sizeof b;
    b.fourcc = kQe10;
    b.version = kQeltaCodecCommandVersion;
    b.command = command;
    b.value[0] = v1;
    b.value[1] = v2;
    b.value[2] = v3;
    b.value[3] = v4;
    LRESULT const r = ICSendMessage(hic, kQeltaCodecMessage, reinterpret_cast<DWORD_PTR>(&b), sizeof b);
    // Filled in whatever the result, so the caller must check the return value before trusting the
    // values; after a refusal they may be just what was sent.
    if (answer)
        *answer = b;
    return r;
}

bool InstallQeltaCodecDriver()
{
    // Registers a function address instead of a driver module, so the registration holds for this
    // process only.
    if (ICInstall(ICTYPE_VIDEO, kQe10, reinterpret_cast<LPARAM>(&DriverProc), nullptr, ICINSTALL_FUNCTION))
        return true;
    // Installed already (by us or another caller of the process).
    HIC hic = ICOpen(ICTYPE_VIDEO, kQe10, ICMODE_QUERY);
    // If a handler for the code opens, that counts as installed; the handle served only as a test
    // and is closed again.
    if (!hic)
        return false;
    ICClose(hic);
    return true;
}
