/*
 * Reads the colour planes of one lens frame straight out of its packet and, for writing, assembles
 * such a frame from separate buffers. Both sides share one layout: a count byte, then five bytes
 * per plane (an id and a little-endian 32-bit size), then the plane bytes in table order. On the
 * reading side lookups go through PlaneAt, which checks the table and the bounds; returned
 * pointers lead into the packet's payload. Neighbouring frames are fetched from the file by stream
 * and time and inherit codec, codec header and CCD.
 */
#include "container/file/LensFrameHolder.h"

#include "container/format/VRIXFileBase.h"
#include "core/LittleEndian.h"
#include "core/NoTime.h"

#include <cstring>

namespace Vrix {

LensFrameHolder::ColorPlane LensFrameHolder::const_iterator::operator*() const
{
    // The braces follow the member order of ColorPlane: data, size, id.
    ColorPlane p = {GetData(), GetSize(), GetID()};
    return p;
}

LensFrameHolder::LensFrameHolder() : m_codec(0), m_ccd(-1) {}

LensFrameHolder::LensFrameHolder(unsigned long codec, ManagedBufferPtrType const &codecHeader, int ccd,
                                 VrixPacketPtr const &packet, boost::shared_ptr<CVRIXFile> const &file)
    : VrixDataHolder(packet, file), m_codec(codec), m_codecHeader(codecHeader), m_ccd(ccd)
{
}

// Without a file the planes can still be read, but the methods that fetch other frames need one to
// lock.
LensFrameHolder::LensFrameHolder(unsigned long codec, ManagedBufferPtrType const &codecHeader, int ccd,
                                 VrixPacketPtr const &packet)
    : VrixDataHolder(packet, boost::shared_ptr<CVRIXFile>()), m_codec(codec), m_codecHeader(codecHeader), m_ccd(ccd)
{
}

LensFrameHolder::LensFrameHolder(unsigned long codec, int ccd, VrixPacketPtr const &packet)
    : VrixDataHolder(packet, boost::shared_ptr<CVRIXFile>()), m_codec(codec), m_ccd(ccd)
{
}

unsigned char LensFrameHolder::GetNumColorPlanes() const
{
    if (!m_packet || m_packet->GetPayloadSize() == 0)
        return 0;
    // With 3 planes the table takes 1 + 5 * 3 = 16 bytes, so a shorter payload yields 0 planes.
    const unsigned n = m_packet->GetPayloadData()[0];
    // A table that does not fit has no trustworthy entries.
    if (1u + 5u * n > m_packet->GetPayloadSize())
        return 0;
    return static_cast<unsigned char>(n);
}

bool LensFrameHolder::PlaneAt(int index, Plane &plane) const
{
    const int n = GetNumColorPlanes();
    if (index < 0 || index >= n)
        return false;
    unsigned char const *p = m_packet->GetPayloadData();
    // Offsets are not stored, so they are summed from the sizes before the entry. With sizes 100
    // and 50 the table takes 11 bytes, plane 0 starts at 11 and plane 1 at 111. The sum is 64 bits
    // wide because up to 255 sizes of 32 bits would overflow a narrower one.
    std::uint64_t offset = 1 + 5 * static_cast<std::uint64_t>(n);
    for (int i = 0; i < index; ++i)
        offset += local::GetLE32(p + 2 + 5 * i);
    plane.offset = offset;
    plane.id = p[1 + 5 * index];
    plane.size = local::GetLE32(p + 2 + 5 * index);
    // An entry whose bytes leave the payload still counts as found; callers must test present
    // before using offset or size.
    plane.present = offset + plane.size <= m_packet->GetPayloadSize();
    return true;
}

unsigned long LensFrameHolder::GetColorPlaneSize(local::tagColorPlaneIdType id) const
{
    const int n = GetNumColorPlanes();
    Plane plane;
    // Empty or cut-off entries are passed over, so a later entry with the same id can still
    // answer.
    for (int i = 0; i < n; ++i)
        if (PlaneAt(i, plane) && plane.id == static_cast<std::uint8_t>(id) && plane.present && plane.size != 0)
            return plane.size;
    return 0;
}

unsigned char const *LensFrameHolder::GetColorPlaneData(local::tagColorPlaneIdType id) const
{
    // The same entry as GetColorPlaneSize, so that size and data always belong together.
    const int n = GetNumColorPlanes();
    Plane plane;
    for (int i = 0; i < n; ++i)
        if (PlaneAt(i, plane) && plane.id == static_cast<std::uint8_t>(id) && plane.present && plane.size != 0)
            return m_packet->GetPayloadData() + plane.offset;
    return nullptr;
}

unsigned long LensFrameHolder::GetColorPlaneSizeByIndex(int index) const
{
    Plane plane;
    return PlaneAt(index, plane) && plane.present ? plane.size : 0;
}

local::tagColorPlaneIdType LensFrameHolder::GetColorPlaneIDByIndex(int index) const
{
    Plane plane;
    // The id is given even for a plane whose bytes are not present, unlike the size and the data.
    return PlaneAt(index, plane) ? static_cast<local::tagColorPlaneIdType>(plane.id) : eNoColorPlane;
}

unsigned char const *LensFrameHolder::GetColorPlaneDataByIndex(int index) const
{
    Plane plane;
    if (!PlaneAt(index, plane) || !plane.present)
        return nullptr;
    return m_packet->GetPayloadData() + plane.offset;
}

bool LensFrameHolder::operator==(LensFrameHolder const &other) const
{
    return m_packet == other.m_packet && m_ccd == other.m_ccd;
}

LensFrameHolder LensFrameHolder::Neighbour(boost::shared_ptr<CVRIXFile> const &file, std::uint32_t time) const
{
    LensFrameHolder frame;
    // kNoTime is how the time lookups report that there is no such frame; the result is then an
    // empty holder.
    if (time == kNoTime)
        return frame;
    VrixPacketPtr packet = file->GetPacketForStream(m_packet->GetStreamID(), time);
    if (packet)
        frame = LensFrameHolder(m_codec, m_codecHeader, m_ccd, packet, file);
    return frame;
}

LensFrameHolder LensFrameHolder::GetNextFrame() const
{
    // The file is locked before the packet is tested, so an empty holder without a file throws
    // instead of returning an empty frame.
    boost::shared_ptr<CVRIXFile> file = LockFile();
    if (!m_packet)
        return LensFrameHolder();
    return Neighbour(file, file->PeekNextPacketTimeStream(m_packet->GetStreamID(), m_packet->GetPresentationTime()));
}

std::pair<LensFrameHolder, LensFrameHolder> LensFrameHolder::GetIndependentFrames() const
{
    std::pair<LensFrameHolder, LensFrameHolder> frames;
    boost::shared_ptr<CVRIXFile> file = LockFile();
    if (!m_packet)
        return frames;
    const std::uint16_t stream = m_packet->GetStreamID();
    const std::uint32_t time = m_packet->GetPresentationTime();
    const std::uint8_t flags = m_packet->GetPacketFlags();
    // Flag values other than 3 and 0 leave both frames empty.
    if (flags == 3) {
        frames.first = Neighbour(file, file->GetIndependentPrevious(stream, time));
        frames.second = Neighbour(file, file->GetIndependentNext(stream, time));
    } else if (flags == 0) {
        frames.second = Neighbour(file, file->GetIndependentNext(stream, time));
    }
    return frames;
}

void LensSampleHolder::AddColorPlane(unsigned char planeId, unsigned long size, ManagedBufferPtrType const &data)
{
    // The count lives in the first table byte, hence the limit of 255; a further plane is dropped
    // without notice.
    const unsigned count = GetNumColorPlanes();
    if (count == 255)
        return;
    // Grows by four entries when full: the first plane allocates 21 bytes for 4, the fifth
    // allocates 41 for 8.
    if (m_table.empty() || static_cast<std::uint16_t>(count) == static_cast<std::uint16_t>(m_capacity)) {
        const std::uint32_t capacity = m_capacity + 4;
        ManagedBufferPtrType table(1 + 5 * capacity);
        // Zeroing makes the count byte of a first table read 0; a later table gets its count and
        // entries from the copy below.
        std::memset(table.get(), 0, table.size());
        if (!m_table.empty())
            std::memcpy(table.get(), m_table.get(), m_table.size());
        m_table = table;
        m_capacity = capacity;
    }
    unsigned char *entry = m_table.get() + 1 + 5 * count;
    entry[0] = planeId;
    local::PutLE32(entry + 1, static_cast<std::uint32_t>(size));
    // The size is written to the table as passed, and GetBufferList pairs it with this buffer, so
    // the buffer must hold at least that many bytes.
    m_planes.push_back(data);
    m_table.get()[0] = static_cast<unsigned char>(count + 1);
}

void LensSampleHolder::GetBufferList(std::vector<unsigned char const *> &pieces,
                                     std::vector<std::uint32_t> &sizes) const
{
    // The table comes first, cut to the entries in use, then the planes in table order: planes of
    // 100 and 50 bytes give sizes 11, 100 and 50. The pointers are borrowed from the buffers held
    // here, so write them out before Clear or another AddColorPlane.
    const unsigned count = GetNumColorPlanes();
    if (m_table.empty())
        return;
    pieces.push_back(m_table.get());
    sizes.push_back(1 + 5 * count);
    for (unsigned i = 0; i < count && i < m_planes.size(); ++i) {
        pieces.push_back(m_planes[i].get());
        sizes.push_back(local::GetLE32(m_table.get() + 2 + 5 * i));
    }
}

void LensSampleHolder::GetBufferList(std::vector<unsigned char const *> &pieces,
                                     std::vector<unsigned long> &sizes) const
{
    std::vector<std::uint32_t> own;
    GetBufferList(pieces, own);
    sizes.insert(sizes.end(), own.begin(), own.end());
}

void LensSampleHolder::Clear()
{
    // Zeroing resets the count but keeps the allocation, so m_capacity stays true for the next
    // frame.
    if (!m_table.empty())
        std::memset(m_table.get(), 0, m_table.size());
    m_planes.clear();
    m_presentationTime = kNoTime;
}

} // namespace Vrix
