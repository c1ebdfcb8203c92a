#pragma once
// One frame of one lens: a table of colour planes and their bytes, read in place from the
// shared packet; and the frame under assembly on the writing side.
#include "container/file/ColorPlaneId.h"
#include "container/file/DataHolders.h"
#include "core/NoTime.h"

#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

namespace Vrix {

class LensFrameHolder : public VrixDataHolder
{
public:
    struct ColorPlane
    {
        unsigned char const *data;
        unsigned long size;
        local::tagColorPlaneIdType id;
    };

    class const_iterator
    {
    public:
        typedef std::forward_iterator_tag iterator_category;
        typedef ColorPlane value_type;
        typedef std::ptrdiff_t difference_type;
        typedef ColorPlane const *pointer;
        typedef ColorPlane reference;

        const_iterator() : m_frame(nullptr), m_index(0) {}
        const_iterator(LensFrameHolder const *frame, int index) : m_frame(frame), m_index(index) {}

        ColorPlane operator*() const;
        unsigned char const *GetData() const { return m_frame->GetColorPlaneDataByIndex(m_index); }
        unsigned long GetSize() const { return m_frame->GetColorPlaneSizeByIndex(m_index); }
        local::tagColorPlaneIdType GetID() const { return m_frame->GetColorPlaneIDByIndex(m_index); }
        int GetIndex() const { return m_index; }

        const_iterator &operator++()
        {
            ++m_index;
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator old(*this);
            ++m_index;
            return old;
        }
        bool operator==(const_iterator const &o) const { return m_frame == o.m_frame && m_index == o.m_index; }
        bool operator!=(const_iterator const &o) const { return !(*this == o); }

    private:
        LensFrameHolder const *m_frame;
        int m_index;
    };

    LensFrameHolder();
    LensFrameHolder(unsigned long codec, ManagedBufferPtrType const &codecHeader, int ccd, VrixPacketPtr const &packet,
                    boost::shared_ptr<CVRIXFile> const &file);
    LensFrameHolder(unsigned long codec, ManagedBufferPtrType const &codecHeader, int ccd,
                    VrixPacketPtr const &packet);
    LensFrameHolder(unsigned long codec, int ccd, VrixPacketPtr const &packet);
    LensFrameHolder(LensFrameHolder const &) = default;
    LensFrameHolder &operator=(LensFrameHolder const &) = default;
    ~LensFrameHolder() override = default;

    unsigned long GetCodec() const { return m_codec; }
    int GetCCD() const { return m_ccd; }
    ManagedBufferPtrType GetCodecHeader() const { return m_codecHeader; }

    // 0 without a packet, and when the plane table does not fit in the payload.
    unsigned char GetNumColorPlanes() const;
    // Both answer for the first entry of the id whose size is not 0. A plane that runs past the
    // payload counts as absent (size 0, no data).
    unsigned long GetColorPlaneSize(local::tagColorPlaneIdType id) const;
    unsigned char const *GetColorPlaneData(local::tagColorPlaneIdType id) const;
    unsigned long GetColorPlaneSizeByIndex(int index) const;
    local::tagColorPlaneIdType GetColorPlaneIDByIndex(int index) const;
    unsigned char const *GetColorPlaneDataByIndex(int index) const;

    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, GetNumColorPlanes()); }

    // The same packet object and the same CCD.
    bool operator==(LensFrameHolder const &other) const;
    bool operator!=(LensFrameHolder const &other) const { return !(*this == other); }

    // The stream's next frame; empty at the end. Throws boost::bad_weak_ptr without the file.
    LensFrameHolder GetNextFrame() const;
    // The intra frames a frame needs: (previous, next) for flags 3, (empty, next) for flags 0.
    std::pair<LensFrameHolder, LensFrameHolder> GetIndependentFrames() const;

private:
    struct Plane
    {
        std::uint64_t offset;
        std::uint32_t size;
        std::uint8_t id;
        bool present;
    };
    // Entry i of the table with its offset; present is false when its bytes leave the payload.
    bool PlaneAt(int index, Plane &plane) const;
    LensFrameHolder Neighbour(boost::shared_ptr<CVRIXFile> const &file, std::uint32_t time) const;

    unsigned long m_codec;
    ManagedBufferPtrType m_codecHeader;
    int m_ccd;
};

// A frame being put together plane by plane; written as a list of pieces, never gathered.
class LensSampleHolder
{
public:
    LensSampleHolder() : m_presentationTime(kNoTime), m_capacity(0) {}

    void AddColorPlane(unsigned char planeId, unsigned long size, ManagedBufferPtrType const &data);
    void GetBufferList(std::vector<unsigned char const *> &pieces, std::vector<unsigned long> &sizes) const;
    void GetBufferList(std::vector<unsigned char const *> &pieces, std::vector<std::uint32_t> &sizes) const;
    unsigned char GetNumColorPlanes() const { return m_table.empty() ? 0 : m_table.get()[0]; }
    void Clear();
    std::uint32_t GetCapacity() const { return m_capacity; }
    std::uint32_t GetTableSize() const { return m_table.size(); }

    ManagedBufferPtrType m_table;
    std::vector<ManagedBufferPtrType> m_planes;
    std::uint32_t m_presentationTime;
    std::uint32_t m_capacity;
};

} // namespace Vrix
