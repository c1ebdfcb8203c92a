#pragma once
// Writes the rendered view, frame by frame, into an AVI file through Video for Windows. The codec
// is the compressor choice's setting (no dialog): uncompressed, or Motion JPEG, which this file
// installs as a frame compressor before the first choice. Frames come as system-memory copies of
// the render target; the file is opened on the first one and completed by Close, or when the
// exporter goes.
#include "platform/d3d9/D3d9.h"
#include "platform/vfw/AviFile.h"

#include <cstdint>
#include <string>

namespace local {

class CDXExportAVI
{
public:
    enum Codec { eUncompressed, eMotionJPEG };

    CDXExportAVI();
    ~CDXExportAVI();
    CDXExportAVI(CDXExportAVI const &) = delete;
    CDXExportAVI &operator=(CDXExportAVI const &) = delete;

    // The codec every export from now on chooses, for the whole process (Motion JPEG at 80 when
    // none was set).
    static void SetCodec(Codec codec);
    // Installs the Motion JPEG compressor ('MJPG') once per process.
    static void InstallMotionJpeg();

    // False for a size of 0 or above 16384, a rate not within (0, 1000], a back buffer of a
    // depth that is not written, or no compressor choice.
    bool Setup(std::string const &file, unsigned width, unsigned height, float rate);
    bool ChooseCompressor();
    // One frame from a surface of the set size and the back buffer's format (rows top first).
    bool WriteFrame(IDirect3DSurface9 *surface);
    bool Close();

    bool IsOpen() const { return m_open; }
    unsigned Width() const { return m_width; }
    unsigned Height() const { return m_height; }
    unsigned FramesWritten() const { return m_frame; }
    unsigned BitsPerPixel() const { return m_bitsPerPixel; }
    DWORD Handler() const { return m_compVars.fccHandler; }

    // Bits per pixel of a back-buffer format's frames; 0 for formats that are not written.
    static unsigned BitsPerPixelOf(D3DFORMAT format);

private:
    bool OpenFile();

    unsigned m_width;
    unsigned m_height;
    unsigned m_bitsPerPixel;
    std::uint32_t m_frameSize;
    float m_rate;
    std::string m_file;
    BITMAPINFOHEADER m_inputFormat;
    COMPVARS m_compVars;
    PAVIFILE m_aviFile;
    PAVISTREAM m_stream;
    PAVISTREAM m_compressed;
    AVISTREAMINFOA m_streamInfo;
    AVICOMPRESSOPTIONS m_options;
    bool m_libraryInUse;
    bool m_open;
    unsigned m_frame;
};

}  // namespace local
