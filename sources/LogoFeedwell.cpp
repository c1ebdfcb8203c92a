/*
 * Run is the reading loop: it takes a request, delivers the logo for six lenses, fills the
 * request, then idles until m_generation differs from m_deliveredGeneration. Starting or resuming
 * raises the generation and Stop sets a flag, so other threads steer the loop through these two
 * atomics alone. For each lens GetSample has DecodeInto expand the picture with DecodeLogo and
 * turn it over in place.
 */
#include "sources/LogoFeedwell.h"

#include "core/NoTime.h"
#include "lens/CurvoSensor.h"
#include "playback/RCBitmap.h"
#include "playback/RCLensSample.h"
#include "sources/LogoImage.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace local {

// With 3 bytes per pixel, 0x82 and one pixel write 6 bytes from 4 read, while 0x02 and two pixels
// write 6 bytes from 7 read. A count of zero, 0x80 or 0x00, writes nothing.
std::size_t DecodeLogo(unsigned char const *data, std::size_t size, std::uint32_t bpp, unsigned char *out,
                       std::size_t capacity)
{
    std::size_t in = 0, written = 0;
    while (written < capacity && in < size) {
        unsigned c = data[in++];
        if (c >= 0x80) {
            if (size - in < bpp)
                break;
            for (unsigned k = 0; k < c - 0x80 && capacity - written >= bpp; ++k) {
                std::memcpy(out + written, data + in, bpp);
                written += bpp;
            }
            in += bpp;
        } else {
            std::size_t bytes = std::size_t(c) * bpp;
            bytes = std::min(bytes, size - in);
            // Rounds the room left down to whole pixels: 10 bytes left at 3 per pixel allow 9.
            bytes = std::min(bytes, (capacity - written) / bpp * bpp);
            std::memcpy(out + written, data + in, bytes);
            written += bytes;
            in += std::size_t(c) * bpp;
        }
    }
    return written;
}

// The generation starts one ahead of the delivered one, so Run delivers once without any start
// call. At rate 1.0, a duration of 1000 ms gives one frame.
LogoFeedwell::LogoFeedwell() : m_stopped(false), m_generation(1), m_deliveredGeneration(0)
{
    m_sessionStart = CTimeCode(0, 0);
    m_sessionStop = m_sessionStart;
    m_sessionStop += CTimeCode(1, 0);
    m_frameRate = 1.0f;
    m_numberOfFrames = static_cast<std::uint32_t>(m_frameRate * (GetDuration() / 1000.0));
}

LogoFeedwell::~LogoFeedwell() = default;

void LogoFeedwell::RequestSample(RequestPtr request) { MultipleLensFeedwell::RequestSample(request); }

void LogoFeedwell::Run(AbsFeedwellClient *client, CKvPChannel const &, unsigned long ms) { Run(client, ms); }

void LogoFeedwell::Run(AbsFeedwellClient *client, unsigned long)
{
    using std::chrono::milliseconds;
    m_client = client;
    // The loop delivers only in answer to a request, so it queues one of its own for the first
    // delivery.
    RequestPtr own(new SampleRequest(0xFFFFFFFFul, 0, 1));
    RequestSample(own);
    while (!m_stopped) {
        while (m_deliveredGeneration != m_generation.load()) {
            if (m_stopped)
                return;
            RequestPtr request = GetRequest(50);
            if (!request) {
                std::this_thread::sleep_for(milliseconds(100));
                continue;
            }
            if (!request->IsOpen())
                continue;
            // Read before delivering: if a start raises the generation from 1 to 2 meanwhile, 1 is
            // recorded as answered and the loop delivers again.
            unsigned const answered = m_generation.load();
            for (unsigned f = 0; f < m_numberOfFrames; ++f)
                GetSample(f);
            // The request may have been closed while the frames went out, so it is tested again.
            if (request->IsOpen())
                request->FillRequest();
            m_deliveredGeneration = answered;
        }
        if (m_stopped)
            return;
        // Short steps, so that Stop is seen within the 500 ms idle period.
        for (int k = 0; k < 10 && !m_stopped && m_deliveredGeneration == m_generation.load(); ++k)
            std::this_thread::sleep_for(milliseconds(50));
    }
}

void LogoFeedwell::DecodeInto(unsigned char *pixels, std::size_t size)
{
    LogoImage const &img = kLogoImage;
    std::size_t const row = std::size_t(img.width) * img.bytesPerPixel;
    std::size_t const total = row * img.height;
    // A buffer too small for the whole picture is left untouched.
    if (size < total)
        return;
    std::size_t n = DecodeLogo(img.pixels, img.size, img.bytesPerPixel, pixels, total);
    if (n < total)
        std::memset(pixels + n, 0, total - n);
    // Upside down, and each pixel's bytes reversed.
    for (std::uint32_t r = 0; r < img.height / 2; ++r) {
        unsigned char *a = pixels + r * row;
        unsigned char *b = pixels + (img.height - 1 - r) * row;
        // Rows are swapped and pixels reversed in one pass: 1, 2, 3 in the top row becomes 3, 2, 1
        // in the bottom row. The step of 3 requires three bytes per pixel.
        for (std::size_t x = 0; x < row; x += 3) {
            unsigned char t0 = a[x], t1 = a[x + 1], t2 = a[x + 2];
            a[x] = b[x + 2];
            a[x + 1] = b[x + 1];
            a[x + 2] = b[x];
            b[x] = t2;
            b[x + 1] = t1;
            b[x + 2] = t0;
        }
    }
}

void LogoFeedwell::GetSample(unsigned frame)
{
    LogoImage const &img = kLogoImage;
    for (int lens = 0; lens < 6; ++lens) {
        RCLensSample *sample = new RCLensSample(local::kNoTime);
        RCBitmap *bitmap = new RCBitmap(img.height, img.width, 24, local::kNoTime, 0);
        DecodeInto(bitmap->GetSampleBuffer(), bitmap->GetSampleSize());
        sample->AddSample(bitmap->GetISample(), eRGB, local::kNoTime, true);
        // The stream must exist before the delivery, which looks its id up by lens.
        ConstructLensStream(lens, false, AbsFeedwellClient::eLensSample);
        std::uint64_t time = static_cast<std::uint64_t>(m_frameRate * frame * 1000.0f);
        DeliverLensSample(lens, time, sample->GetISample());
        bitmap->Release();
        sample->Release();
    }
    RCPtr<CurvoSensor> ideal = CurvoSensor::idealPerspective(img.width);
    if (ideal) {
        RCPtr<Sensor> copy = RCPtr<Sensor>::share(new CurvoSensor(*ideal));
        EnableCalibrationUpdates(false);
        ForceCalibrationUpdate(copy);
    }
    // Comes after the lens loop, so that the document can name all the lens streams.
    PutControlPacket();
}

}  // namespace local
