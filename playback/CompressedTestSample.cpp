// The test picture through a Video-for-Windows compressor.
#include "core/DebugOutput.h"
#include "core/NoTime.h"
#include "platform/vfw/Vfw.h"
#include "playback/RCBitmap.h"

#include <cstring>
#include <new>
#include <vector>

// Draws the test picture for time and returns it as one compressed sample laid out as the output
// header, its colour table, then the compressed bits. time only shapes the picture; the sample
// itself is stamped local::kNoTime. state must hold sizeof(COMPVARS) bytes and carries the open
// compressor between calls, so a sequence starts with initialise true and then passes the same
// bytes with it false. Failures return null.
RCSample *GenerateCompressedSample(std::uint32_t time, std::uint32_t height, std::uint32_t width,
                                   std::uint16_t bitsPerPixel, unsigned char *state, bool initialise)
{
    if (!state)
        return nullptr;
    // With whole-byte depths, a width divisible by 4 fills each row to a 4-byte boundary, as a DIB
    // requires, so the size below needs no row padding: 320 x 240 at 24 bits is 960 bytes a row,
    // 230400 in all.
    if (height % 4 != 0 || width % 4 != 0) {
        displayDebugString("ERROR: GenerateCompressedSample():  height or width not both divisible by 4\n");
        return nullptr;
    }
    std::uint64_t const imageSize = (std::uint64_t(bitsPerPixel) * height * width) / 8;
    // The size and both dimensions are cast to LONG further down, so larger values would turn
    // negative there.
    if (imageSize > 0x7FFFFFFFu || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu)
        return nullptr;

    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = static_cast<LONG>(width);
    header.biHeight = static_cast<LONG>(height);
    header.biPlanes = 1;
    header.biBitCount = bitsPerPixel;
    header.biCompression = BI_RGB;
    header.biSizeImage = static_cast<DWORD>(imageSize);

    // The caller's bytes need not be aligned for the record: work on a copy.
    COMPVARS record;
    if (initialise) {
        std::memset(&record, 0, sizeof record);
        record.cbSize = sizeof record;
        record.dwFlags = ICMF_COMPVARS_VALID;
        record.hic = nullptr;
        record.fccType = ICTYPE_VIDEO;
        record.fccHandler = mmioFOURCC('I', 'V', '5', '0');
        record.lKey = 1;
        record.lDataRate = 256;
        record.lQ = 8000;
    } else {
        std::memcpy(&record, state, sizeof record);
    }
    // Declared after record, so it is destroyed first, while record is still valid. Each return
    // from here on, failures included, copies the record back to the caller; the returns above
    // leave state untouched.
    struct WriteBack {
        unsigned char *state;
        COMPVARS &record;
        ~WriteBack() { std::memcpy(state, &record, sizeof record); }
    } writeBack{state, record};

    // Null after an initialising call, so the dialog appears then; once a compressor is stored,
    // later calls skip both the choice and the search.
    if (!record.hic) {
        char title[] = "Choose Compressor";
        if (!ICCompressorChoose(nullptr, ICMF_CHOOSE_KEYFRAME | ICMF_CHOOSE_DATARATE | ICMF_CHOOSE_PREVIEW, &header,
                                nullptr, &record, title)) {
            displayDebugString("ERROR: GenerateCompressedSample():  Pilot error -- a compressor must be chosen for "
                               "the test code to work\n");
            return nullptr;
        }
        HIC located = ICLocate(ICTYPE_VIDEO, mmioFOURCC('I', 'V', '5', '0'), &header, nullptr, ICMODE_COMPRESS);
        if (!located) {
            displayDebugString("ERROR: GenerateCompressedSample():  Can't locate video compressor\n");
            return nullptr;
        }
        // The record keeps the compressor it uses; one the choice opened is closed.
        if (record.hic)
            ICClose(record.hic);
        record.hic = located;
    }

    std::vector<unsigned char> packed;
    try {
        packed.assign(sizeof header + 4 + static_cast<std::size_t>(imageSize), 0);
    } catch (std::bad_alloc const &) {
        return nullptr;
    }
    std::memcpy(packed.data(), &header, sizeof header);
    unsigned char *pixels = packed.data() + sizeof header + 4;
    GenerateUncompressedBitmapData(pixels, time, height, width, bitsPerPixel);

    // Goes in as the largest size wanted and comes back as the actual size of the compressed bits.
    LONG size = static_cast<LONG>(imageSize);
    HANDLE compressed = ICImageCompress(record.hic, 0, reinterpret_cast<BITMAPINFO *>(packed.data()), pixels,
                                        nullptr, record.lQ, &size);
    if (!compressed) {
        displayDebugString("ERROR: GenerateCompressedSample():  ICImageCompress() failed\n");
        return nullptr;
    }

    RCSample *result = nullptr;
    unsigned char const *output = static_cast<unsigned char const *>(GlobalLock(compressed));
    std::size_t const available = GlobalSize(compressed);
    if (output && available >= sizeof(BITMAPINFOHEADER) && size >= 0) {
        BITMAPINFOHEADER outHeader;
        std::memcpy(&outHeader, output, sizeof outHeader);
        // The bits follow the header and its colour table. A 40-byte header with 256 colours gives
        // 40 + 256 * 4 = 1064 bytes, and 5000 bytes of bits make a total of 6064.
        std::size_t headerSize = outHeader.biSize < sizeof outHeader ? sizeof outHeader : outHeader.biSize;
        headerSize += std::size_t(outHeader.biClrUsed) * sizeof(RGBQUAD);
        std::size_t const total = headerSize + static_cast<std::size_t>(size);
        // The block must really hold what its header claims before that much is copied out of it.
        if (total <= available && total <= 0xFFFFFFFFu) {
            try {
                result = new RCSample(static_cast<std::uint32_t>(total), local::kNoTime);
                std::memcpy(result->GetSampleBuffer(), output, total);
            } catch (std::bad_alloc const &) {
                displayDebugString("ERROR: GenerateCompressedSample():  failed allocating new sample to hold "
                                   "compressed data\n");
                result = nullptr;
            }
        } else {
            displayDebugString("ERROR: GenerateCompressedSample():  ICImageCompress() failed\n");
        }
    }
    GlobalUnlock(compressed);
    // The sample has its own copy by now, so the compressor's block is released whether or not the
    // copy succeeded.
    GlobalFree(compressed);
    return result;
}
