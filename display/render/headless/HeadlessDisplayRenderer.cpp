/*
 * Records the lens images and overlay samples handed to a renderer instead of drawing them, and
 * writes lens images as bitmap files. ConstructRenderer() makes lens renderers that hold a plain
 * pointer to the display renderer. On each paint they take their newest sample and, when it is
 * new, pass a summary through RecordUpload() into a list that Uploads() and LastUpload() read and
 * an observer may follow. Counters, viewport, horizon and that list share m_recordLock, while each
 * overlay guards its sample with its own mutex. WriteLensImage() fetches the current sample itself
 * and does not use the recorded list.
 */
#include "display/render/headless/HeadlessDisplayRenderer.h"
#include "display/render/headless/HeadlessCaptureState.h"

#include "core/BitmapFile.h"
#include "core/DebugOutput.h"
#include "imaging/bitmap/Color.h"
#include "playback/RCLensSample.h"

#include <boost/thread/lock_guard.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace local {

// Slots are tried in index order and empty ones skipped, so a sample without plane 0 still yields
// a later plane. The callers here treat the result as borrowed: they never release it and use it
// only while they hold the sample.
ZEB::IBitmapSample *FirstPlane(RCLensSample *sample)
{
    if (!sample)
        return nullptr;
    for (unsigned i = 0; i < static_cast<unsigned>(sample->NumSamples()); ++i)
        if (ZEB::IBitmapSample *plane = sample->GetDecodedSample(i))
            return plane;
    return nullptr;
}

namespace {

// boost::mutex is not recursive: code holding a Lock must not call another method that takes the
// same mutex, or the thread blocks on itself.
typedef boost::lock_guard<boost::mutex> Lock;

// A four-plane (Bayer) sample as the colour image it stands for: planes 0-3 of one size of at
// least 2 x 2, 8-bit, rows top first. False when the planes are not that.
bool DeBayerSample(RCLensSample *sample, unsigned &width, unsigned &height, std::vector<unsigned char> &bgr)
{
    ZEB::IBitmapSample *planes[4];
    // planes[0] is filled in the first pass, so that pass compares plane 0 with itself and later
    // passes compare against a plane already checked.
    for (int id = 0; id < 4; ++id) {
        planes[id] = sample->GetDecodedSample(local::tagColorPlaneIdType(id));
        ZEB::IBitmapSample *p = planes[id];
        if (!p || !p->GetBitmapPixelBytes() || p->GetBitsPerPixel() != 8 || p->GetWidth() < 2 ||
            p->GetHeight() < 2 || p->GetWidth() != planes[0]->GetWidth() || p->GetHeight() != planes[0]->GetHeight())
            return false;
        // Computed in 64 bits so width plus padding cannot wrap. The buffer must hold h full rows,
        // padding included, before the copy loop below may read it.
        std::uint64_t const row = std::uint64_t(p->GetWidth()) + p->GetScanlinePadding();
        if (row * p->GetHeight() > p->GetPixelBufferSize())
            return false;
    }
    unsigned const w = planes[0]->GetWidth(), h = planes[0]->GetHeight();
    // Bounds the allocations: at 16384 x 16384 per plane the result is 32768 x 32768 x 3 =
    // 3221225472 bytes, which still fits 32 bits.
    if (w > 0x4000 || h > 0x4000)
        return false;
    // The de-Bayer step reads each plane right after its header, rows unpadded, and overwrites edges.
    // Blocks kept 8-aligned so each header is a properly aligned record.
    std::size_t const block = (kBitmapInfoHeaderSize + std::size_t(w) * h + 7) & ~std::size_t(7);
    // 64-bit elements give the start its 8-byte alignment, and block is a multiple of 8, so the
    // division is exact. With a 40-byte header, a 3 x 3 plane needs 49 bytes and gets a block of
    // 56.
    std::vector<std::uint64_t> storage(4 * block / 8);
    unsigned char *const copies = reinterpret_cast<unsigned char *>(storage.data());
    BITMAPINFOHEADER *headers[4];
    for (int id = 0; id < 4; ++id) {
        unsigned char *base = copies + id * block;
        BITMAPINFOHEADER header = {};
        header.biSize = kBitmapInfoHeaderSize;
        header.biWidth = static_cast<LONG>(w);
        header.biHeight = static_cast<LONG>(h);
        header.biPlanes = 1;
        header.biBitCount = 8;
        std::memcpy(base, &header, sizeof header);
        // The source steps by width plus padding, the copy by width alone, which closes the gaps
        // between rows.
        std::size_t const stride = std::size_t(w) + planes[id]->GetScanlinePadding();
        unsigned char const *src = planes[id]->GetBitmapPixelBytes();
        for (unsigned r = 0; r < h; ++r)
            std::memcpy(base + kBitmapInfoHeaderSize + std::size_t(r) * w, src + r * stride, w);
        headers[id] = reinterpret_cast<BITMAPINFOHEADER *>(base);
    }
    // The four planes together supply each 2 x 2 cell, so both sides double: planes of 320 x 240
    // give 640 x 480 and 921600 bytes of BGR.
    width = 2 * w;
    height = 2 * h;
    bgr.assign(std::size_t(width) * height * 3, 0);
    BITMAPINFOHEADER out = {};
    out.biSize = kBitmapInfoHeaderSize;
    out.biPlanes = 1;
    out.biBitCount = 24;
    DeBayerImageKestrel(&out, bgr.data(), headers);
    return true;
}

}  // namespace

// A lens renderer that takes its image on paint, the way a device back end would upload it.
class HeadlessLensRenderer : public LensRenderer
{
public:
    // The format flags are fixed here for the renderer's life and are what IsSampleCompatible()
    // compares against. A null sample leaves all three false.
    HeadlessLensRenderer(HeadlessDisplayRenderer *owner, unsigned lens, unsigned drawOrder,
                         RCLensSample const *sample)
        : LensRenderer(lens, drawOrder), m_owner(owner), m_rgb(sample && sample->IsRGB()),
          m_grey(sample && sample->IsVadi()), m_fourPlane(sample && sample->Is4Plane())
    {
    }

    // Works in two steps: state is taken under m_sampleLock, then the planes are read and the
    // upload recorded with the lock released, so an observer never runs under it. The sample's
    // reference is held until the end because the planes are read from it.
    void Paint() override
    {
        RCLensSample *sample = nullptr;
        boost::intrusive_ptr<ProjectionGeometry> geometry;
        bool sampleUpdated = false;
        bool geometryUpdated = false;
        std::uint32_t time;
        {
            // Sample, geometry and time are read under one lock so that they belong to the same
            // update.
            OSIndependentScopedLock lock(m_sampleLock);
            GetSampleState(sample, geometry, sampleUpdated, geometryUpdated, true);
            time = m_lastTime;
            if (sampleUpdated && sample) {
                m_sampleStartTime = sample->GetStartTime();
                m_sampleEndTime = sample->GetEndTime();
                m_uploadTime = time;
            }
        }
        // A repaint without a new sample records nothing, so the upload list counts images rather
        // than paints.
        if (sampleUpdated && sample) {
            HeadlessUpload upload;
            upload.site = m_lens;
            upload.time = time;
            upload.startTime = sample->GetStartTime();
            upload.endTime = sample->GetEndTime();
            upload.drawOrder = geometry ? geometry->getDrawOrder() : m_drawOrder;
            upload.polygons = geometry ? geometry->getNumberOfPolygons() : 0;
            if (ZEB::IBitmapSample *plane = FirstPlane(sample)) {
                upload.width = plane->GetWidth();
                upload.height = plane->GetHeight();
                upload.bitsPerPixel = plane->GetBitsPerPixel();
                // Offset of the middle pixel's first byte. For 640 x 480 at 24 bits without
                // padding, a row is 1920 bytes and the offset is 1920 * 240 + 320 * 3 = 461760.
                std::uint64_t row = static_cast<std::uint64_t>(upload.width) * (upload.bitsPerPixel / 8u) +
                                    plane->GetScanlinePadding();
                std::uint64_t at = row * (upload.height / 2) + (upload.width / 2) * (upload.bitsPerPixel / 8u);
                // Below 8 bits the bytes per pixel round down to 0 and the offset means nothing,
                // so centrePixel keeps its -1, as it does when the offset lies past the buffer.
                if (plane->GetBitmapPixelBytes() && upload.bitsPerPixel >= 8 && at < plane->GetPixelBufferSize())
                    upload.centrePixel = plane->GetBitmapPixelBytes()[at];
            }
            m_owner->RecordUpload(upload);
        }
        if (sample)
            sample->Release();
    }

    bool IsSampleCompatible(RCLensSample const *sample) override
    {
        return sample && sample->IsRGB() == m_rgb && sample->IsVadi() == m_grey && sample->Is4Plane() == m_fourPlane;
    }

    void PaintPTZImage(LensFootprint const &) override {}

private:
    // Not owned. Paint() calls into it, so it must outlive this renderer.
    HeadlessDisplayRenderer *m_owner;
    bool m_rgb;
    bool m_grey;
    bool m_fourPlane;
};

// ----- HeadlessOverlayRenderer -----

HeadlessOverlayRenderer::HeadlessOverlayRenderer(std::string const &name, ViewPortOverlayRendererType kind,
                                                 unsigned long order)
    : ViewPortRenderer(name, order), m_kind(kind), m_sample(nullptr), m_updates(0), m_paints(0)
{
}

// Gives back the reference taken in UpdateSample(). No lock is taken, so no other thread may still
// be using the overlay.
HeadlessOverlayRenderer::~HeadlessOverlayRenderer()
{
    if (m_sample)
        m_sample->Release();
}

void HeadlessOverlayRenderer::Paint()
{
    Lock lock(m_lock);
    ++m_paints;
}

// Swaps the held sample under the lock; null simply drops the old one and zeroes the validity
// times. Each call counts as an update, with or without a sample.
void HeadlessOverlayRenderer::UpdateSample(RCSample *sample, unsigned long time)
{
    // Taken before the old reference is given up, so passing the sample already held goes from one
    // reference here to two and back to one, never through zero.
    if (sample)
        sample->AddRef();
    RCSample *old;
    {
        Lock lock(m_lock);
        old = m_sample;
        m_sample = sample;
        m_lastTime = time;
        m_startTime = sample ? sample->GetStartTime() : 0;
        m_endTime = sample ? sample->GetEndTime() : 0;
        ++m_updates;
    }
    // Released outside the lock, since dropping a last reference can run the sample's cleanup.
    if (old)
        old->Release();
}

// Drops the held sample but keeps the last time, and raises the update count. The lock ends before
// UpdateSample() is called because that takes the same mutex.
void HeadlessOverlayRenderer::Refresh()
{
    unsigned long time;
    {
        Lock lock(m_lock);
        time = m_lastTime;
    }
    UpdateSample(nullptr, time);
}

bool HeadlessOverlayRenderer::HasSample() const
{
    Lock lock(m_lock);
    return m_sample != nullptr;
}

unsigned HeadlessOverlayRenderer::UpdateCount() const
{
    Lock lock(m_lock);
    return m_updates;
}

unsigned HeadlessOverlayRenderer::PaintCount() const
{
    Lock lock(m_lock);
    return m_paints;
}

// The reference is added under the lock; otherwise an UpdateSample() on another thread could
// release the sample between reading the pointer and adding to it.
RCSample *HeadlessOverlayRenderer::GetSample() const
{
    Lock lock(m_lock);
    if (m_sample)
        m_sample->AddRef();
    return m_sample;
}

// ----- HeadlessDisplayRenderer -----

HeadlessDisplayRenderer::HeadlessDisplayRenderer()
    : m_initCount(0), m_shutDown(false), m_framesPainted(0), m_viewportWidth(0), m_viewportHeight(0),
      m_horizon{0.0f, 0.0f, 0.0f}, m_capture(new Capture)
{
}

HeadlessDisplayRenderer::~HeadlessDisplayRenderer()
{
    // Lens renderers point back here; drop them before the records go.
    ClearAll();
    CloseAVIFile();
}

void HeadlessDisplayRenderer::Init()
{
    Lock lock(m_recordLock);
    ++m_initCount;
}

// Init() does not clear this flag, so IsShutDown() stays true after a later Init().
void HeadlessDisplayRenderer::Shutdown()
{
    Lock lock(m_recordLock);
    m_shutDown = true;
}

std::string HeadlessDisplayRenderer::GetRendererString() { return "Headless renderer (no device)"; }

// Both arguments are ignored. The limits belong to the view state and so are set under m_viewLock,
// not the record lock.
void HeadlessDisplayRenderer::setFrustum(double, double)
{
    // No device: the field-of-view limits are reset as a device back end does with its frustum.
    boost::lock_guard<boost::mutex> lock(m_viewLock);
    m_maxHFov = 179.9f;
    m_maxVFov = 179.9f;
}

// FramesPainted() therefore reports buffer swaps, not calls to Paint().
void HeadlessDisplayRenderer::SwapBuffers()
{
    Lock lock(m_recordLock);
    ++m_framesPainted;
}

void HeadlessDisplayRenderer::SetHorizon(float heading, float pitch, float bank)
{
    Lock lock(m_recordLock);
    m_horizon[0] = heading;
    m_horizon[1] = pitch;
    m_horizon[2] = bank;
}

void HeadlessDisplayRenderer::GetHorizon(float &heading, float &pitch, float &bank)
{
    Lock lock(m_recordLock);
    heading = m_horizon[0];
    pitch = m_horizon[1];
    bank = m_horizon[2];
}

void HeadlessDisplayRenderer::SetViewport(int width, int height)
{
    Lock lock(m_recordLock);
    m_viewportWidth = width;
    m_viewportHeight = height;
}

// The sample only sets the new renderer's format flags; its image is not taken here but on a later
// paint.
boost::shared_ptr<LensRenderer> HeadlessDisplayRenderer::ConstructRenderer(unsigned lens, RCLensSample const *sample,
                                                                           unsigned drawOrder)
{
    return boost::shared_ptr<LensRenderer>(new HeadlessLensRenderer(this, lens, drawOrder, sample));
}

boost::shared_ptr<ViewPortRenderer> HeadlessDisplayRenderer::ConstructViewPortOverlayRenderer(
    std::string const &name, ViewPortOverlayRendererType const &type, unsigned long order, unsigned long,
    unsigned long, IRendererClient *)
{
    return boost::shared_ptr<ViewPortRenderer>(new HeadlessOverlayRenderer(name, type, order));
}

// Only the heading changes: 270 becomes -90, while exactly 180 stays 180. A single subtraction is
// enough for headings up to 540.
void HeadlessDisplayRenderer::getRawHeadingPitchBankFieldofview(float &heading, float &pitch, float &bank,
                                                                float &hfov, float &vfov, float &x, float &y)
{
    getHeadingPitchBankFieldofview(heading, pitch, bank, hfov, vfov, x, y);
    if (heading > 180.0f)
        heading -= 360.0f;
}

// An upload being recorded on another thread may already have copied the previous observer and can
// still call it after this returns.
void HeadlessDisplayRenderer::SetUploadObserver(UploadObserver const &observer)
{
    Lock lock(m_recordLock);
    m_observer = observer;
}

// The observer is copied under the lock and called after it, so it may itself call Uploads() or
// LastUpload() without blocking on m_recordLock.
void HeadlessDisplayRenderer::RecordUpload(HeadlessUpload const &upload)
{
    UploadObserver observer;
    {
        Lock lock(m_recordLock);
        m_uploads.push_back(upload);
        observer = m_observer;
    }
    // Calling an empty boost::function throws, hence the test.
    if (observer)
        observer(upload);
}

unsigned HeadlessDisplayRenderer::InitCount() const
{
    Lock lock(m_recordLock);
    return m_initCount;
}

bool HeadlessDisplayRenderer::IsShutDown() const
{
    Lock lock(m_recordLock);
    return m_shutDown;
}

unsigned HeadlessDisplayRenderer::FramesPainted() const
{
    Lock lock(m_recordLock);
    return m_framesPainted;
}

std::vector<HeadlessUpload> HeadlessDisplayRenderer::Uploads() const
{
    Lock lock(m_recordLock);
    return m_uploads;
}

// Searches from the back, as uploads are appended in order. When the site has none, the caller's
// upload is left unchanged.
bool HeadlessDisplayRenderer::LastUpload(unsigned site, HeadlessUpload &upload) const
{
    Lock lock(m_recordLock);
    for (auto it = m_uploads.rbegin(); it != m_uploads.rend(); ++it) {
        if (it->site == site) {
            upload = *it;
            return true;
        }
    }
    return false;
}

int HeadlessDisplayRenderer::ViewportWidth() const
{
    Lock lock(m_recordLock);
    return m_viewportWidth;
}

int HeadlessDisplayRenderer::ViewportHeight() const
{
    Lock lock(m_recordLock);
    return m_viewportHeight;
}

// A null sample needs no branch of its own: FirstPlane() turns it into a null plane, which the
// writer refuses. A four-plane sample that cannot be combined fails rather than falling back to
// its first plane. The sample's reference is released only after writing.
bool HeadlessDisplayRenderer::WriteLensImage(unsigned site, std::string const &path)
{
    boost::shared_ptr<LensRenderer> renderer = FindStreamRenderer(site);
    if (!renderer)
        return false;
    RCLensSample *sample = renderer->GetSample();
    bool written;
    unsigned width = 0, height = 0;
    std::vector<unsigned char> bgr;
    // A Bayer lens is the colour image its four planes make, not its first plane.
    if (sample && sample->Is4Plane())
        written = DeBayerSample(sample, width, height, bgr) && WriteBGRBMP(width, height, bgr, path);
    else
        written = WriteBitmapSampleBMP(FirstPlane(sample), path);
    if (sample)
        sample->Release();
    return written;
}

// All checks on the bitmap come before the file is opened, so a refused bitmap neither creates a
// file nor truncates an existing one.
bool WriteBitmapSampleBMP(ZEB::IBitmapSample *bitmap, std::string const &path)
{
    if (!bitmap)
        return false;
    std::uint32_t const width = bitmap->GetWidth();
    std::uint32_t const height = bitmap->GetHeight();
    std::uint16_t const bpp = bitmap->GetBitsPerPixel();
    if (width == 0 || height == 0 || (bpp != 8 && bpp != 24 && bpp != 32))
        return false;
    std::uint64_t const sourceRow = static_cast<std::uint64_t>(width) * (bpp / 8u) + bitmap->GetScanlinePadding();
    // File rows are padded to a multiple of 4 bytes: 5 pixels at 24 bits are 120 bits, (120 + 31)
    // / 32 * 4 = 16 bytes for 15 bytes of pixels.
    std::uint64_t const fileRow = (static_cast<std::uint64_t>(width) * bpp + 31) / 32 * 4;
    if (sourceRow * height > bitmap->GetPixelBufferSize() || fileRow * height > 0x7FFFFFFFull)
        return false;
    unsigned char const *pixels = bitmap->GetBitmapPixelBytes();
    if (!pixels)
        return false;

    std::uint32_t const palette = bpp == 8 ? kBitmapGreyPaletteSize : 0;
    std::uint32_t const imageSize = static_cast<std::uint32_t>(fileRow * height);
    // The positive height declares the rows bottom-up, which the write loop below must match.
    BITMAPINFOHEADER const info = {40, static_cast<LONG>(width), static_cast<LONG>(height), 1, bpp, BI_RGB, imageSize,
                                   2835, 2835, bpp == 8 ? 256u : 0u, 0}; // 72 dpi
    unsigned char header[kBitmapFileHeaderSize + kBitmapInfoHeaderSize];
    EncodeBitmapHeaders(info, palette, imageSize, header);

    std::unique_ptr<FILE, int (*)(FILE *)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!file) {
        displayDebugString("WriteBitmapSampleBMP(): cannot open %s\n", path.c_str());
        return false;
    }
    bool ok = std::fwrite(header, sizeof header, 1, file.get()) == 1;
    if (bpp == 8) {
        unsigned char grey[kBitmapGreyPaletteSize];
        FillBitmapGreyPalette(grey);
        ok = ok && std::fwrite(grey, sizeof grey, 1, file.get()) == 1;
    }
    // Zeroed once; each pass overwrites only the first copy bytes, so the padding at the row's end
    // stays zero.
    std::vector<unsigned char> row(static_cast<std::size_t>(fileRow), 0);
    std::size_t const copy = static_cast<std::size_t>(width) * (bpp / 8u);
    // A .bmp file is stored bottom row first.
    for (std::uint32_t r = height; ok && r-- > 0;) {
        // r is already decremented here, so a height of 3 writes rows 2, 1, 0.
        std::copy(pixels + r * sourceRow, pixels + r * sourceRow + copy, row.begin());
        ok = std::fwrite(row.data(), row.size(), 1, file.get()) == 1;
    }
    // Buffered data may fail only when flushed, and the deleter discards the result of fclose, so
    // this is where such an error is noticed. The flush stands first so it runs even after a
    // failed write.
    ok = (std::fflush(file.get()) == 0) && ok;
    if (!ok)
        displayDebugString("WriteBitmapSampleBMP(): cannot write %s\n", path.c_str());
    return ok;
}

}  // namespace local
