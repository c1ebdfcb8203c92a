#include "display/render/d3d/DXExportAVI.h"

#include "core/DebugOutput.h"
#include "display/render/d3d/DXDevice.h"
#include "imaging/VideoCompressors.h"
#include "platform/vfw/FrameCompressor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace local {

namespace {

constexpr FOURCC kMotionJPEG = mmioFOURCC('M', 'J', 'P', 'G');
constexpr unsigned kMaxSide = 16384;

// The suite's Motion JPEG coder behind the compression manager; the layer hands it each frame
// top-down and unpadded.
class MotionJpegFrames : public ICFrameCompressor
{
public:
    bool Accepts(BITMAPINFOHEADER const &input) override
    {
        return input.biBitCount == 24 || input.biBitCount == 32;
    }
    bool Compress(BITMAPINFOHEADER *frame, DWORD quality, std::vector<unsigned char> &coded) override
    {
        if (!m_coder || quality != m_quality) {
            m_coder.reset(new MJPGCompressor(std::max<DWORD>(1, std::min<DWORD>(100, quality / 100))));
            m_coder->initialize(frame);
            m_quality = quality;
        }
        if (!m_coder->isInitialized())
            return false;
        ManagedBufferPtrType bytes = boost::tuples::get<0>((*m_coder)(frame));
        if (bytes.empty())
            return false;
        coded.assign(bytes.get(), bytes.get() + bytes.size());
        return true;
    }

private:
    std::unique_ptr<MJPGCompressor> m_coder;
    DWORD m_quality = 0;
};

}  // namespace

CDXExportAVI::CDXExportAVI()
    : m_width(0), m_height(0), m_bitsPerPixel(0), m_frameSize(0), m_rate(0), m_inputFormat(), m_compVars(),
      m_aviFile(nullptr), m_stream(nullptr), m_compressed(nullptr), m_streamInfo(), m_options(),
      m_libraryInUse(false), m_open(false), m_frame(0)
{
}

CDXExportAVI::~CDXExportAVI()
{
    // An export dropped while open still leaves a whole file.
    Close();
    ICCompressorFree(&m_compVars);
}

void CDXExportAVI::InstallMotionJpeg()
{
    static std::once_flag once;
    std::call_once(once, [] {
        ICInstallFrameCompressor(ICTYPE_VIDEO, kMotionJPEG, "Motion JPEG", 8000,
                                 [] { return std::unique_ptr<ICFrameCompressor>(new MotionJpegFrames); });
    });
}

void CDXExportAVI::SetCodec(Codec codec)
{
    InstallMotionJpeg();
    if (codec == eMotionJPEG)
        ICSetCompressorChoice(kMotionJPEG, 8000);
    else
        ICSetCompressorChoice(ICHANDLER_UNCOMPRESSED, ICQUALITY_DEFAULT);
}

unsigned CDXExportAVI::BitsPerPixelOf(D3DFORMAT format)
{
    switch (format) {
    case D3DFMT_R8G8B8:
        return 24;
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_A2R10G10B10:
        return 32;
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4:
        return 16;
    default:
        return 0;
    }
}

bool CDXExportAVI::Setup(std::string const &file, unsigned width, unsigned height, float rate)
{
    Close();
    m_file = file;
    m_width = width;
    m_height = height;
    m_rate = rate;
    m_bitsPerPixel = BitsPerPixelOf(CDXDevice::Instance().BackBufferFormat());
    m_frameSize = static_cast<std::uint32_t>(std::uint64_t(width) * height * m_bitsPerPixel / 8);
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide || !(rate > 0.0f) || rate > 1000.0f ||
        m_bitsPerPixel == 0)
        return false;
    return ChooseCompressor();
}

bool CDXExportAVI::ChooseCompressor()
{
    InstallMotionJpeg();
    m_inputFormat = BITMAPINFOHEADER{};
    m_inputFormat.biSize = 40;
    m_inputFormat.biWidth = static_cast<LONG>(m_width);
    m_inputFormat.biHeight = static_cast<LONG>(m_height);
    m_inputFormat.biPlanes = 1;
    m_inputFormat.biBitCount = static_cast<WORD>(m_bitsPerPixel);
    m_inputFormat.biCompression = BI_RGB;
    m_inputFormat.biSizeImage = m_frameSize;
    ICCompressorFree(&m_compVars);
    m_compVars = COMPVARS{};
    m_compVars.cbSize = sizeof m_compVars;
    m_compVars.dwFlags = ICMF_COMPVARS_VALID;
    m_compVars.fccType = ICTYPE_VIDEO;
    m_compVars.fccHandler = mmioFOURCC('m', 's', 'v', 'c');
    m_compVars.lQ = 8000;
    return ICCompressorChoose(CDXDevice::Instance().GetWindow(), 0, &m_inputFormat, nullptr, &m_compVars, nullptr) !=
           FALSE;
}

bool CDXExportAVI::OpenFile()
{
    m_frame = 0;
    AVIFileInit();
    m_libraryInUse = true;
    if (AVIFileOpen(&m_aviFile, m_file.c_str(), OF_WRITE | OF_CREATE, nullptr) != AVIERR_OK) {
        m_aviFile = nullptr;
        return false;
    }
    m_open = true;
    // The rate keeps its thousandths (29.97 frames/s is 29970/1000), as every movie the suite writes.
    if (!AVIFillVideoStreamInfo(&m_streamInfo, m_compVars.fccHandler, m_width, m_height, m_rate) ||
        AVIFileCreateStream(m_aviFile, &m_stream, &m_streamInfo) != AVIERR_OK) {
        m_stream = nullptr;
        return false;
    }
    m_options = AVICOMPRESSOPTIONS{};
    m_options.fccType = m_compVars.fccType;
    m_options.fccHandler = m_compVars.fccHandler;
    m_options.dwQuality = static_cast<DWORD>(m_compVars.lQ);
    m_options.dwFlags = AVICOMPRESSF_INTERLEAVE;
    if (AVIMakeCompressedStream(&m_compressed, m_stream, &m_options, nullptr) != AVIERR_OK) {
        m_compressed = nullptr;
        return false;
    }
    return AVIStreamSetFormat(m_compressed, 0, &m_inputFormat, 40) == AVIERR_OK;
}

bool CDXExportAVI::WriteFrame(IDirect3DSurface9 *surface)
{
    if (!m_open && !OpenFile())
        return false;
    if (!m_aviFile || !m_compressed || !surface)
        return false;
    D3DSURFACE_DESC desc{};
    D3DLOCKED_RECT locked{};
    if (FAILED(surface->GetDesc(&desc)) || desc.Width < m_width || desc.Height < m_height ||
        BitsPerPixelOf(desc.Format) != m_bitsPerPixel)
        return false;
    if (FAILED(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY | D3DLOCK_NO_DIRTY_UPDATE)))
        return false;
    if (!locked.pBits) {
        surface->UnlockRect();
        return false;
    }
    std::size_t const row = std::size_t(m_width) * m_bitsPerPixel / 8;
    std::vector<unsigned char> buffer(m_frameSize);
    unsigned char const *pixels = static_cast<unsigned char const *>(locked.pBits);
    for (unsigned i = 0; i < m_height; ++i)
        std::memcpy(&buffer[(m_height - 1 - i) * row], pixels + std::ptrdiff_t(i) * locked.Pitch, row);
    surface->UnlockRect();
    HRESULT const hr = AVIStreamWrite(m_compressed, static_cast<LONG>(m_frame++), 1, buffer.data(),
                                      static_cast<LONG>(buffer.size()), AVIIF_KEYFRAME, nullptr, nullptr);
    return hr >= 0;
}

bool CDXExportAVI::Close()
{
    if (m_compressed)
        AVIStreamRelease(m_compressed);
    if (m_stream)
        AVIStreamRelease(m_stream);
    if (m_aviFile)
        AVIFileRelease(m_aviFile);
    m_compressed = nullptr;
    m_stream = nullptr;
    m_aviFile = nullptr;
    if (m_libraryInUse)
        AVIFileExit();
    m_libraryInUse = false;
    m_open = false;
    return true;
}

}  // namespace local
