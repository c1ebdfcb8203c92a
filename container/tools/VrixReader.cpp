/*
 * Keeps the latest data of each kind read from a container and answers queries from it. The
 * setters store the newest value, with lens frames and colour balance kept per CCD; m_lensSource
 * picks the lens that the time and colour balance queries use. Bitmaps and lens calibration are
 * worked out from the stored frame when asked for, so the frame has to be set first. The methods
 * take no lock of their own.
 */
#include "container/tools/VrixReader.h"

#include "core/DebugOutput.h"
#include "imaging/JPEGWrapper.h"
#include "imaging/jpeg/jpg_codec.h"
#include "lens/CurvoLens.h"
#include "lens/CurvoSensor.h"

#include <vector>

CVrixReader::CVrixReader()
    : m_lensSource(0), m_heading(0), m_pitch(0), m_bank(0), m_azimuth(0), m_elevation(0), m_roll(0), m_fov(0)
{
}

CVrixReader::~CVrixReader() {}

void CVrixReader::SetLens_Frame(Vrix::LensFrameHolder const &holder) { m_frames[holder.GetCCD()] = holder; }

void CVrixReader::SetHorizonData(Vrix::HorizonDataHolder const &holder)
{
    holder.GetHPB(m_heading, m_pitch, m_bank);
}

void CVrixReader::SetGPSData(Vrix::GPSDataHolder const &holder) { m_gps = holder.GetGPSString(); }

void CVrixReader::SetCalibrationData(Vrix::CalibrationDataHolder const &holder)
{
    m_calibration = holder.GetCalibationString();
}

void CVrixReader::SetViewportPathData(Vrix::ViewportPathDataHolder const &holder)
{
    holder.GetData(m_azimuth, m_elevation, m_roll, m_fov);
}

void CVrixReader::SetColorBalanceData(Vrix::ColorBalanceDataHolder const &holder)
{
    // Keyed by the stream's lens: the payload's own CCD is only known when both values are there.
    unsigned long base = 0, range = 0;
    holder.GetBR(nullptr, &base, &range);
    m_colorBalance[holder.GetStreamCCD()] =
        std::make_pair(static_cast<std::uint32_t>(base), static_cast<std::uint32_t>(range));
}

void CVrixReader::SetFileMetaData(Vrix::FileMetaDataHolder const &holder) { m_fileMetadata = holder.GetData(); }

// Null both for a lens without a frame and for a frame that fails IsValidLens. The pointer leads
// into m_frames, so it must not be kept past Reset.
Vrix::LensFrameHolder const *CVrixReader::Frame(int lens) const
{
    std::map<int, Vrix::LensFrameHolder>::const_iterator it = m_frames.find(lens);
    if (it == m_frames.end() || !IsValidLens(it->second))
        return nullptr;
    return &it->second;
}

// Each lens has its own entry in m_decoders, used again for its next frame until Reset drops it.
BitmapHolder CVrixReader::GetBitmap(int lens)
{
    Vrix::LensFrameHolder const *frame = Frame(lens);
    if (!frame)
        return BitmapHolder();
    return m_decoders[lens](*frame);
}

// Drops what belongs to the frames read so far; the chosen lens, calibration string, viewport path
// and file metadata stay.
void CVrixReader::Reset()
{
    m_frames.clear();
    m_decoders.clear();
    m_colorBalance.clear();
    m_gps.clear();
    m_heading = m_pitch = m_bank = 0;
}

std::uint32_t CVrixReader::GetPresentationTime() const
{
    Vrix::LensFrameHolder const *frame = Frame(m_lensSource);
    return frame ? static_cast<std::uint32_t>(frame->GetPresentationTime()) : 0u;
}

void CVrixReader::SetLensSource(int n)
{
    std::uint32_t const count = static_cast<std::uint32_t>(m_frames.size());
    if (count == 0)
        return;
    // Wraps a number past the end: 5 with 4 frames gives 1. The result is looked up as a CCD key,
    // so it finds a frame when the CCDs run from 0 without gaps.
    m_lensSource = static_cast<int>(static_cast<std::uint32_t>(n) % count);
}

void CVrixReader::NextLensStream(int step)
{
    std::uint32_t const count = static_cast<std::uint32_t>(m_frames.size());
    if (count == 0)
        return;
    // Adding count before the remainder makes a step back work in unsigned arithmetic: step -1
    // from lens 0 of 4 wraps to 3, giving lens 3.
    m_lensSource = static_cast<int>(
        (static_cast<std::uint32_t>(step) + count + static_cast<std::uint32_t>(m_lensSource)) % count);
}

bool CVrixReader::GetColorBalance(std::int32_t *base, std::int32_t *range) const
{
    std::map<int, std::pair<std::uint32_t, std::uint32_t> >::const_iterator it = m_colorBalance.find(m_lensSource);
    if (it == m_colorBalance.end())
        return false;
    if (base)
        *base = static_cast<std::int32_t>(it->second.first);
    if (range)
        *range = static_cast<std::int32_t>(it->second.second);
    return true;
}

void CVrixReader::GetHorizon(double &heading, double &pitch, double &bank) const
{
    heading = m_heading;
    pitch = m_pitch;
    bank = m_bank;
}

void CVrixReader::GetViewportPath(double &azimuth, double &elevation, double &roll, double &fieldOfView) const
{
    azimuth = m_azimuth;
    elevation = m_elevation;
    roll = m_roll;
    fieldOfView = m_fov;
}

// Reads the lens model from the JPEG in colour plane 0. It can also change the reader: a frame
// whose JPEG lacks a slice size is replaced in m_frames by a stamped copy.
boost::shared_ptr<local::CurvoLens> CVrixReader::GetJPEGCal(int lens)
{
    std::map<int, Vrix::LensFrameHolder>::iterator it = m_frames.find(lens);
    if (it == m_frames.end() || !it->second.GetPacket())
        return boost::shared_ptr<local::CurvoLens>();
    unsigned char const *bytes = it->second.GetColorPlaneDataByIndex(0);
    unsigned int const size = static_cast<unsigned int>(it->second.GetColorPlaneSizeByIndex(0));
    local::CConstJPEGWrapper view(bytes, size);
    if (!bytes || !view.IsValid() || !view.IsCalibrationPresent())
        return boost::shared_ptr<local::CurvoLens>();

    unsigned short x = 0, y = 0, width = 0, height = 0;
    view.GetSliceInfo(&x, &y, &width, &height);
    bool stamped = false;
    if (width == 0 || height == 0) {
        int status = 0;
        // The decoder is opened only to learn the picture's size.
        jpg_decoder *dec = jpg_dec_create(bytes, static_cast<int>(size), &status);
        if (dec) {
            width = static_cast<unsigned short>(dec->width);
            height = static_cast<unsigned short>(dec->height);
            jpg_dec_free(dec);
        }
        displayDebugString("CVrixReader::GetJPEGCal(): This JPEG does not have slice height and width on it.  "
                           "Stampping stamping jpeg 0x%08x with width=%hu, height=%hu\n",
                           static_cast<unsigned int>(reinterpret_cast<std::uintptr_t>(bytes)), width, height);
        // The packet may be shared with the container's cache and other holders: the stamp goes
        // into a copy that only this reader holds.
        Vrix::LensFrameHolder &held = it->second;
        Vrix::LensFrameHolder own(held.GetCodec(), held.GetCodecHeader(), held.GetCCD(), held.GetPacket()->Copy());
        held = own;
        // The assignment may have released the old payload, so the pointer is fetched again; size
        // still holds because the copy has the same payload length.
        bytes = held.GetColorPlaneDataByIndex(0);
        local::CJPEGWrapper writable(const_cast<unsigned char *>(bytes), size);
        writable.SetSliceInfo(0, 0, width, height);
        stamped = true;
    }
    // A fresh view, since the first one still points at the bytes held before the stamp.
    local::CConstJPEGWrapper calibrated(bytes, size);
    boost::shared_ptr<local::Lens> model = calibrated.GetLensCalibration();
    if (stamped && model)
        model->setLensNumber(static_cast<unsigned>(lens));
    // Null when there is no model or when it is another kind of lens.
    return boost::dynamic_pointer_cast<local::CurvoLens>(model);
}

local::RCPtr<local::CurvoSensor> CVrixReader::GetSensorCalFromJPEG()
{
    std::vector<boost::shared_ptr<local::CurvoLens> > lenses;
    std::vector<int> ccds;
    for (auto const &f : m_frames)
        ccds.push_back(f.first);
    // Lenses without a usable calibration are left out; the rest follow in ascending CCD order.
    for (int ccd : ccds)
        if (boost::shared_ptr<local::CurvoLens> lens = GetJPEGCal(ccd))
            lenses.push_back(lens);
    if (lenses.empty())
        return local::RCPtr<local::CurvoSensor>();
    return local::RCPtr<local::CurvoSensor>::share(new local::CurvoSensor(lenses));
}
