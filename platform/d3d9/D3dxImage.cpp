// Pictures read from memory into textures: BMP (uncompressed 8, 24 and 32 bits), PNG through
// libpng and baseline JPEG through the suite's own decoder. Every size is read from the header
// and checked against the limits before a byte is allocated for the picture.
#include "imaging/jpeg/jpg_codec.h"
#include "platform/d3d9/D3dx9.h"

#include <png.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Buffer bytes worked out by the latest decode on any thread. A texture load resets it to zero,
// and decoders set it after their size checks, so a file refused by its header leaves zero.
std::atomic<std::size_t> g_lastAllocation{0};

// Texels are 0xAARRGGBB words without row padding, so (x, y) is argb[y * width + x] whatever the
// file type was.
struct Picture {
    UINT width = 0, height = 0;
    std::vector<std::uint32_t> argb;  // top-down
};

// The && chain forms w * h only after both sides have passed their own bound, so huge header
// values cannot make the product wrap.
bool WithinLimits(unsigned long long w, unsigned long long h)
{
    return w > 0 && h > 0 && w <= D3DX_MAX_IMAGE_SIDE && h <= D3DX_MAX_IMAGE_SIDE && w * h <= D3DX_MAX_IMAGE_PIXELS;
}

std::uint32_t Le32(unsigned char const *p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t Le16(unsigned char const *p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// ----- BMP -----

struct BmpHeader {
    // height keeps the file's sign, negative meaning rows stored top-down. colours at 0 stands for
    // a full 256-entry palette.
    std::uint32_t dataOffset, headerSize, compression, colours;
    std::int32_t width, height;
    std::uint16_t bits;
};

bool ReadBmpHeader(unsigned char const *d, UINT size, BmpHeader &h)
{
    // 26 bytes are the 14-byte file header plus the shortest, 12-byte picture header, which the
    // first branch reads.
    if (size < 26 || d[0] != 'B' || d[1] != 'M')
        return false;
    h.dataOffset = Le32(d + 10);
    h.headerSize = Le32(d + 14);
    if (h.headerSize == 12) {
        h.width = Le16(d + 18);
        h.height = static_cast<std::int16_t>(Le16(d + 20));
        h.bits = Le16(d + 24);
        h.compression = 0;
        h.colours = 0;
    } else {
        // Longer headers begin with the same 40 bytes, so these offsets hold for them too;
        // DecodeBmp uses headerSize to find the palette behind them.
        if (h.headerSize < 40 || size < 14u + 40u)
            return false;
        h.width = static_cast<std::int32_t>(Le32(d + 18));
        h.height = static_cast<std::int32_t>(Le32(d + 22));
        h.bits = Le16(d + 28);
        h.compression = Le32(d + 30);
        h.colours = Le32(d + 46);
    }
    if (h.width <= 0 || h.height == 0 || h.height == INT32_MIN)
        return false;
    // Uncompressed only (BI_RGB; BI_BITFIELDS at 32 bits with the usual masks is read alike).
    if (!(h.compression == 0 || (h.compression == 3 && h.bits == 32)))
        return false;
    return h.bits == 8 || h.bits == 24 || h.bits == 32;
}

bool DecodeBmp(unsigned char const *d, UINT size, Picture &pic)
{
    BmpHeader h{};
    if (!ReadBmpHeader(d, size, h))
        return false;
    unsigned long long const w = static_cast<unsigned long long>(h.width);
    unsigned long long const rows = static_cast<unsigned long long>(h.height < 0 ? -static_cast<long long>(h.height) : h.height);
    if (!WithinLimits(w, rows))
        return false;
    // Rows are padded to four bytes: 24 bits at width 5 gives (120 + 31) / 32 = 4 words, 16 bytes
    // for 15 of pixels.
    unsigned long long const stride = ((w * h.bits + 31) / 32) * 4;
    // The offset is compared first so that the unsigned subtraction cannot wrap. Past this test,
    // each row read below lies inside the input.
    if (h.dataOffset > size || stride * rows > size - h.dataOffset)
        return false;
    // Any index byte has a slot, and slots the file does not define stay 0: with 16 colours, index
    // 200 gives transparent black.
    std::uint32_t palette[256] = {};
    if (h.bits == 8) {
        unsigned long long const entries = h.colours ? std::min<std::uint32_t>(h.colours, 256) : 256;
        unsigned long long const at = 14ull + h.headerSize, entrySize = h.headerSize == 12 ? 3 : 4;
        // The palette must end before the pixels, whose start is already known to be within the
        // input. A 40-byte header with 256 entries needs 14 + 40 + 1024 = 1078.
        if (at + entries * entrySize > h.dataOffset)
            return false;
        for (unsigned i = 0; i < entries; ++i) {
            unsigned char const *e = d + at + i * entrySize;
            palette[i] = 0xFF000000u | (e[2] << 16) | (e[1] << 8) | e[0];
        }
    }
    g_lastAllocation = w * rows * 4;
    pic.width = static_cast<UINT>(w);
    pic.height = static_cast<UINT>(rows);
    pic.argb.assign(w * rows, 0);
    bool const topDown = h.height < 0;
    for (unsigned long long y = 0; y < rows; ++y) {
        // Bottom-up files are flipped here: with three rows, output row 0 comes from stored row 2.
        unsigned char const *src = d + h.dataOffset + (topDown ? y : rows - 1 - y) * stride;
        std::uint32_t *out = pic.argb.data() + y * w;
        for (unsigned long long x = 0; x < w; ++x) {
            if (h.bits == 8)
                out[x] = palette[src[x]];
            else if (h.bits == 24)
                out[x] = 0xFF000000u | (src[3 * x + 2] << 16) | (src[3 * x + 1] << 8) | src[3 * x];
            else  // 32-bit rows carry no alpha of their own in a BI_RGB file
                out[x] = 0xFF000000u | (src[4 * x + 2] << 16) | (src[4 * x + 1] << 8) | src[4 * x];
        }
    }
    return true;
}

// ----- PNG -----

bool ReadPngHeader(unsigned char const *d, UINT size, UINT &w, UINT &h)
{
    static unsigned char const signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // 33 bytes hold the 8-byte signature and the whole 25-byte IHDR chunk, whose data, starting
    // with the big-endian width and height, begins at offset 16.
    if (size < 33 || std::memcmp(d, signature, 8) != 0 || std::memcmp(d + 12, "IHDR", 4) != 0)
        return false;
    auto be = [](unsigned char const *p) {
        return (static_cast<std::uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
    };
    w = be(d + 16);
    h = be(d + 20);
    return w > 0 && h > 0;
}

bool DecodePng(unsigned char const *d, UINT size, Picture &pic)
{
    UINT w = 0, h = 0;
    if (!ReadPngHeader(d, size, w, h) || !WithinLimits(w, h))
        return false;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, d, size))
        return false;
    // The limits were tested on w and h and the buffer is sized from them, so libpng must agree
    // before it writes pixels.
    if (image.width != w || image.height != h) {
        png_image_free(&image);
        return false;
    }
    image.format = PNG_FORMAT_BGRA;  // the bytes of an A8R8G8B8 word
    g_lastAllocation = static_cast<std::size_t>(w) * h * 4;
    pic.width = w;
    pic.height = h;
    pic.argb.assign(static_cast<std::size_t>(w) * h, 0);
    // libpng counts the stride in components, one byte each in this format, so w * 4 is a packed
    // row; being positive, it stores the top row first.
    if (!png_image_finish_read(&image, nullptr, pic.argb.data(), static_cast<png_int_32>(w * 4), nullptr)) {
        png_image_free(&image);
        return false;
    }
    return true;
}

// ----- JPEG -----

bool ReadJpegHeader(unsigned char const *d, UINT size, UINT &w, UINT &h)
{
    if (size < 4 || d[0] != 0xFF || d[1] != 0xD8)
        return false;
    // The first frame header's size; the markers before it are skipped by their lengths.
    std::size_t i = 2;
    // Each pass expects a marker and needs four bytes for it and its length. An APP0 segment of
    // length 16 at offset 2 moves i to 20.
    while (i + 4 <= size) {
        if (d[i] != 0xFF)
            return false;
        unsigned char const m = d[i + 1];
        if (m == 0xFF) {
            ++i;
            continue;
        }
        if (m == 0xD8 || (m >= 0xD0 && m <= 0xD7) || m == 0x01) {
            i += 2;
            continue;
        }
        // The length counts its own two bytes, so less than 2 is malformed and the next marker is
        // 2 + len further on.
        std::size_t const len = (d[i + 2] << 8) | d[i + 3];
        if (len < 2)
            return false;
        if (m == 0xC0 || m == 0xC1) {
            // Length field, precision, height and width make up the minimum of 7; the last byte
            // read is d[i + 8].
            if (i + 9 > size || len < 7)
                return false;
            h = (d[i + 5] << 8) | d[i + 6];
            w = (d[i + 7] << 8) | d[i + 8];
            return w > 0 && h > 0;
        }
        // C4, C8 and CC lie among the frame markers but start no frame, so they are skipped by
        // length like other segments.
        if ((m >= 0xC2 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) || m == 0xD9 || m == 0xDA)
            return false;  // progressive, lossless, arithmetic, or no frame before the scan
        i += 2 + len;
    }
    return false;
}

bool DecodeJpeg(unsigned char const *d, UINT size, Picture &pic)
{
    UINT w = 0, h = 0;
    if (!ReadJpegHeader(d, size, w, h) || !WithinLimits(w, h) || size > 0x7FFFFFFFu)
        return false;
    int status = 0;
    jpg_decoder *dec = jpg_dec_create(d, static_cast<int>(size), &status);
    // A decoder handed back together with an error status still has to be freed; after this block
    // the guard does it on each return.
    if (!dec || status != 0) {
        if (dec)
            jpg_dec_free(dec);
        return false;
    }
    std::unique_ptr<jpg_decoder, void (*)(jpg_decoder *)> guard(dec, jpg_dec_free);
    if (dec->width != static_cast<int>(w) || dec->height != static_cast<int>(h) ||
        (dec->component_count != 1 && dec->component_count != 3))
        return false;
    jpg_dec_set_bottom_up(dec, 0, &status);
    // The decoder receives pointers into these vectors, so they must not be resized or released
    // between the set-output calls and the end of decoding.
    std::vector<std::vector<unsigned char> > planes(static_cast<std::size_t>(dec->component_count));
    std::size_t total = 0;
    for (int c = 0; c < dec->component_count; ++c) {
        unsigned rowBytes = 0, bytes = 0;
        jpg_dec_get_component_output_size(dec, c, &rowBytes, &bytes, &status);
        // A component's plane is at most the picture padded to whole blocks of the largest sampling.
        if (status != 0 || bytes > (static_cast<std::size_t>(w) + 64) * (h + 64))
            return false;
        total += bytes;
        planes[c].resize(bytes);
        jpg_dec_set_component_output(dec, c, planes[c].data(), bytes, rowBytes, &status);
        if (status != 0)
            return false;
    }
    jpg_dec_decode(dec, &status);
    if (status != 0 && status != JPG_DAMAGED)
        return false;
    // BGR rows are rounded up to eight bytes: width 5 needs 15 and gets 16.
    std::size_t const rowBytes = (3 * static_cast<std::size_t>(w) + 7) & ~std::size_t(7);
    // Component planes, BGR buffer and final texels are added up because all are held at the same
    // time.
    g_lastAllocation = total + rowBytes * h + static_cast<std::size_t>(w) * h * 4;
    std::vector<unsigned char> bgr(rowBytes * h);
    jpg_dec_convert_output(dec, bgr.data(), static_cast<unsigned>(bgr.size()), static_cast<unsigned>(rowBytes), &status);
    if (status != 0)
        return false;
    pic.width = w;
    pic.height = h;
    pic.argb.resize(static_cast<std::size_t>(w) * h);
    for (UINT y = 0; y < h; ++y) {
        unsigned char const *s = bgr.data() + y * rowBytes;
        for (UINT x = 0; x < w; ++x)
            pic.argb[static_cast<std::size_t>(y) * w + x] =
                0xFF000000u | (s[3 * x + 2] << 16) | (s[3 * x + 1] << 8) | s[3 * x];
    }
    return true;
}

// Resets info first, so a refusal leaves Width and Height at 0 even if the format fields were set.
// Format describes the file: an 8-bit BMP reports D3DFMT_P8 although it decodes to 32-bit texels.
bool Info(unsigned char const *d, UINT size, D3DXIMAGE_INFO &info)
{
    UINT w = 0, h = 0;
    BmpHeader bmp{};
    info = D3DXIMAGE_INFO{};
    info.Depth = 1;
    info.MipLevels = 1;
    info.ResourceType = D3DRTYPE_TEXTURE;
    if (ReadBmpHeader(d, size, bmp)) {
        w = static_cast<UINT>(bmp.width);
        h = static_cast<UINT>(bmp.height < 0 ? -static_cast<long long>(bmp.height) : bmp.height);
        info.Format = bmp.bits == 8 ? D3DFMT_P8 : bmp.bits == 24 ? D3DFMT_R8G8B8 : D3DFMT_X8R8G8B8;
        info.ImageFileFormat = D3DXIFF_BMP;
    } else if (ReadPngHeader(d, size, w, h)) {
        info.Format = D3DFMT_A8R8G8B8;
        info.ImageFileFormat = D3DXIFF_PNG;
    } else if (ReadJpegHeader(d, size, w, h)) {
        info.Format = D3DFMT_X8R8G8B8;
        info.ImageFileFormat = D3DXIFF_JPG;
    } else {
        return false;
    }
    if (!WithinLimits(w, h))
        return false;
    info.Width = w;
    info.Height = h;
    return true;
}

// The picture at w x h: nearest texels, or bilinear between texel centres.
std::vector<std::uint32_t> Scale(Picture const &p, UINT w, UINT h, bool linear)
{
    std::vector<std::uint32_t> out(static_cast<std::size_t>(w) * h);
    // Source texels per output texel. Shrinking width 4 to 2 gives fx = 2, and sampling at centres
    // makes nearest pick columns 1 and 3.
    double const fx = double(p.width) / w, fy = double(p.height) / h;
    for (UINT y = 0; y < h; ++y)
        for (UINT x = 0; x < w; ++x) {
            if (!linear) {
                UINT const sx = std::min<UINT>(p.width - 1, static_cast<UINT>((x + 0.5) * fx));
                UINT const sy = std::min<UINT>(p.height - 1, static_cast<UINT>((y + 0.5) * fy));
                out[static_cast<std::size_t>(y) * w + x] = p.argb[static_cast<std::size_t>(sy) * p.width + sx];
                continue;
            }
            // Widening 2 to 4 gives fx = 0.5: x = 1 lands at 0.25, three quarters column 0 and one
            // quarter column 1, while x = 0 would land at -0.25 and is held at 0.
            double const sx = std::max(0.0, (x + 0.5) * fx - 0.5), sy = std::max(0.0, (y + 0.5) * fy - 0.5);
            UINT const x0 = std::min<UINT>(p.width - 1, static_cast<UINT>(sx));
            UINT const y0 = std::min<UINT>(p.height - 1, static_cast<UINT>(sy));
            // At the right and bottom edges the last texel serves as its own neighbour.
            UINT const x1 = std::min(p.width - 1, x0 + 1), y1 = std::min(p.height - 1, y0 + 1);
            double const ax = sx - x0, ay = sy - y0;
            std::uint32_t v = 0;
            // Channels are blended separately, alpha included; a weighted mean stays within 0 to
            // 255, so none spills into the next.
            for (int shift = 0; shift < 32; shift += 8) {
                auto c = [&](UINT xx, UINT yy) {
                    return double((p.argb[static_cast<std::size_t>(yy) * p.width + xx] >> shift) & 0xFF);
                };
                double const top = c(x0, y0) * (1 - ax) + c(x1, y0) * ax;
                double const bottom = c(x0, y1) * (1 - ax) + c(x1, y1) * ax;
                v |= static_cast<std::uint32_t>(std::lround(top * (1 - ay) + bottom * ay)) << shift;
            }
            out[static_cast<std::size_t>(y) * w + x] = v;
        }
    return out;
}

}  // namespace

std::size_t D3DXLastImageAllocationForTests() { return g_lastAllocation; }

// Reads headers without decoding, so D3D_OK does not promise readable pixels. *info is overwritten
// even when D3DXERR_INVALIDDATA is returned.
HRESULT D3DXGetImageInfoFromFileInMemory(const void *data, UINT size, D3DXIMAGE_INFO *info)
{
    if (!data || size == 0 || !info)
        return D3DERR_INVALIDCALL;
    return Info(static_cast<unsigned char const *>(data), size, *info) ? D3D_OK : D3DXERR_INVALIDDATA;
}

// Identifies, decodes, scales if needed and uploads to a one-level texture; the unnamed parameters
// have no effect. Once the arguments pass, *texture stays null until the end, so a failure leaves
// nothing to release.
HRESULT D3DXCreateTextureFromFileInMemoryEx(IDirect3DDevice9 *device, const void *data, UINT size, UINT width,
                                            UINT height, UINT, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                            DWORD filter, DWORD, D3DCOLOR colourKey, D3DXIMAGE_INFO *info,
                                            PALETTEENTRY *, IDirect3DTexture9 **texture)
{
    if (!device || !data || size == 0 || !texture)
        return D3DERR_INVALIDCALL;
    *texture = nullptr;
    g_lastAllocation = 0;
    auto const *d = static_cast<unsigned char const *>(data);
    D3DXIMAGE_INFO fileInfo{};
    if (!Info(d, size, fileInfo))
        return D3DXERR_INVALIDDATA;
    if (info)
        *info = fileInfo;
    // Each side falls back on its own: a 64x32 picture with width 128 and height 0 becomes 128x32.
    bool const ownWidth = width == 0 || width == D3DX_DEFAULT, ownHeight = height == 0 || height == D3DX_DEFAULT;
    UINT const w = ownWidth ? fileInfo.Width : width, h = ownHeight ? fileInfo.Height : height;
    if (!WithinLimits(w, h))
        return D3DERR_INVALIDCALL;
    Picture pic;
    bool decoded = false;
    switch (fileInfo.ImageFileFormat) {
    case D3DXIFF_BMP:
        decoded = DecodeBmp(d, size, pic);
        break;
    case D3DXIFF_PNG:
        decoded = DecodePng(d, size, pic);
        break;
    case D3DXIFF_JPG:
        decoded = DecodeJpeg(d, size, pic);
        break;
    default:
        break;
    }
    if (!decoded)
        return D3DXERR_INVALIDDATA;
    std::vector<std::uint32_t> scaled;
    std::vector<std::uint32_t> const *texels = &pic.argb;
    if (w != pic.width || h != pic.height) {
        // Filters other than none and point all come out as bilinear.
        bool const linear = (filter & 0xFF) != D3DX_FILTER_NONE && (filter & 0xFF) != D3DX_FILTER_POINT;
        scaled = Scale(pic, w, h, linear);
        texels = &scaled;
    }
    if (format == D3DFMT_UNKNOWN || format == static_cast<D3DFORMAT>(D3DX_DEFAULT))
        format = D3DFMT_A8R8G8B8;
    IDirect3DTexture9 *t = nullptr;
    HRESULT hr = D3DXCreateTexture(device, w, h, 1, usage, format, pool, &t);
    if (FAILED(hr))
        return hr;
    D3DSURFACE_DESC desc{};
    t->GetLevelDesc(0, &desc);
    // The texture may be larger than asked, its surplus being cleared below, but not smaller. The
    // copy writes 32-bit words, so other formats are refused.
    if (desc.Width < w || desc.Height < h || (desc.Format != D3DFMT_A8R8G8B8 && desc.Format != D3DFMT_X8R8G8B8)) {
        t->Release();
        return D3DERR_INVALIDCALL;
    }
    D3DLOCKED_RECT locked{};
    hr = t->LockRect(0, &locked, nullptr, 0);
    if (FAILED(hr)) {
        t->Release();
        return hr;
    }
    for (UINT y = 0; y < desc.Height; ++y) {
        auto *row = reinterpret_cast<std::uint32_t *>(static_cast<unsigned char *>(locked.pBits) + y * locked.Pitch);
        for (UINT x = 0; x < desc.Width; ++x) {
            std::uint32_t v = (x < w && y < h) ? (*texels)[static_cast<std::size_t>(y) * w + x] : 0;
            // The key is compared with the whole word after scaling, and 0 turns it off. BMP and
            // JPEG texels have alpha 0xFF, so magenta matches 0xFFFF00FF but not 0x00FF00FF.
            if (colourKey != 0 && v == colourKey)
                v = 0;
            row[x] = v;
        }
    }
    t->UnlockRect(0);
    *texture = t;
    return D3D_OK;
}
