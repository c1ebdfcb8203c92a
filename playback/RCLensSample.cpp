/*
 * Collects the colour planes of one lens frame. The first accepted plane fixes the layout, the
 * timecode and the decoded flag; later planes must agree with them, and the frame closes once its
 * layout is full. Lookups go by plane or by position in the plane-ordered map.
 */
#include "playback/RCLensSample.h"

#include <iterator>

// The sample's own buffer is empty, as the bytes stay in the planes; time becomes the end time.
RCLensSample::RCLensSample(std::uint32_t time)
    : RCSample(0, time), m_timecode(0), m_started(false), m_grey(false), m_rgb(false), m_fourPlane(false),
      m_complete(false), m_decoded(false), m_lensProxy(this)
{
}

RCLensSample::~RCLensSample() = default;

ZEB::ErrorPtr RCLensSample::QueryInterface(ZEB::ZEB_GUID const &iid, ZEB::IPtr<ZEB::IUnknown> *out)
{
    if (iid == ZEB::IID_ILensSample)
        return Answer(&m_lensProxy, out);
    return RCSample::QueryInterface(iid, out);
}

bool RCLensSample::AddSample(ZEB::ISample *sample, local::tagColorPlaneIdType plane, std::uint32_t timecode, bool decoded)
{
    if (!sample || m_complete)
        return false;
    // Only a four-plane frame gets here, since a grey or RGB plane completes the sample at once.
    if (m_started) {
        if (plane < local::eRed || plane > local::eBlue || timecode != m_timecode || decoded != m_decoded)
            return false;
    } else if (plane < local::eRed || plane > local::eGray) {
        return false;
    }
    if (m_planes.count(plane))
        return false;
    m_planes.emplace(plane, ZEB::IPtr<ZEB::ISample>::share(sample));
    if (!m_started) {
        m_grey = plane == local::eGray;
        m_rgb = plane == local::eRGB;
        m_fourPlane = plane <= local::eBlue;
        // Only the first plane's metadata is copied to the lens sample; later planes keep theirs
        // to themselves.
        sample->CopyMetadataMap(GetMetadataMap());
        m_timecode = timecode;
        m_started = true;
    }
    m_decoded = decoded;
    // With a Bayer plane first, sizes 1, 2 and 3 leave the frame open and the fourth plane closes
    // it; a grey or RGB frame closes at size 1.
    m_complete = !(m_fourPlane && m_planes.size() < 4);
    return true;
}

ZEB::ISample *RCLensSample::GetSample(local::tagColorPlaneIdType plane) const
{
    auto const it = m_planes.find(plane);
    return it == m_planes.end() ? nullptr : it->second.get();
}

ZEB::ISample *RCLensSample::GetSample(unsigned int index) const
{
    if (index >= m_planes.size())
        return nullptr;
    // Positions follow plane order, not arrival: after adding plane 2 and then plane 0, index 0 is
    // plane 0. An index can therefore shift until the frame is complete.
    return std::next(m_planes.begin(), index)->second.get();
}

local::tagColorPlaneIdType RCLensSample::GetColor(unsigned int index) const
{
    if (index >= m_planes.size())
        return ZEB::eNoColorPlane;
    return std::next(m_planes.begin(), index)->first;
}

ZEB::IBitmapSample *RCLensSample::GetDecodedSample(local::tagColorPlaneIdType plane) const
{
    return BorrowInterface<ZEB::IBitmapSample>(GetSample(plane), ZEB::IID_IBitmapSample);
}

ZEB::IBitmapSample *RCLensSample::GetDecodedSample(unsigned int index) const
{
    return BorrowInterface<ZEB::IBitmapSample>(GetSample(index), ZEB::IID_IBitmapSample);
}

bool RCLensSample::operator==(RCLensSample const &other) const
{
    if (m_planes.size() != other.m_planes.size() || m_decoded != other.m_decoded ||
        m_fourPlane != other.m_fourPlane || m_rgb != other.m_rgb || m_grey != other.m_grey ||
        m_timecode != other.m_timecode)
        return false;
    // The sizes were found equal above, so testing one iterator against its end is enough for
    // both.
    for (auto a = m_planes.begin(), b = other.m_planes.begin(); a != m_planes.end(); ++a, ++b) {
        if (a->second != b->second)
            return false;
    }
    return true;
}
