/*
 * Build takes a frame's planes one at a time and gathers those that pass the header check into one
 * lens sample. Two stores kept per lens outlast the call: the colour balance last set, and the
 * slice size, which is measured by decoding once and reused for later frames. A balance must be
 * set before the planes it applies to are built, because it is looked up while each plane is
 * handled.
 */
#include "sources/LensSampleBuilder.h"

#include "core/SystemError.h"
#include "imaging/JPEGWrapper.h"
#include "imaging/jpeg/jpg_codec.h"
#include "sources/SourceLog.h"

#include <cstring>

namespace local {

LensSampleBuilder::LensSampleBuilder(std::size_t lenses) : m_sliceWidths(lenses, 0), m_sliceHeights(lenses, 0) {}

void LensSampleBuilder::SetColorBalance(int lens, std::uint32_t time, ColorBalanceMetadata const &balance)
{
    m_colorBalance[lens] = ColorBalanceEntry{time, balance};
}

// Only the latest entry per lens is held, so a time before it gets the empty balance even if
// another was in force then: with an entry at 1000, t = 1000 uses it and t = 999 gets (0, 0).
void LensSampleBuilder::AddColorBalance(RCSample &sample, int lens, std::uint32_t t)
{
    auto it = m_colorBalance.find(lens);
    if (it != m_colorBalance.end() && it->second.time <= t) {
        sample.AddMetadataObject(it->second.balance);
    } else {
        ColorBalanceMetadata none(0, 0);
        sample.AddMetadataObject(none);
    }
}

LensSampleBuilder::Built LensSampleBuilder::Build(int ccd, std::uint32_t t, std::uint32_t endTime,
                                                  std::vector<CameraJpegPlane> const &planes)
{
    Built built{ZEB::IPtr<RCLensSample>::adopt(new RCLensSample(endTime)), ZEB::IPtr<RCSample>(), ccd};
    // A reference into the result that starts as ccd; each valid header overwrites it, and a
    // skipped plane leaves it as it was.
    int &lens = built.lens;
    for (std::size_t index = 0; index < planes.size(); ++index) {
        unsigned long const size = planes[index].size;
        unsigned char const *data = planes[index].data;
        if (!data || size == 0)
            continue;
        // The header is read from the copy, and only after the wrapper found a whole camera
        // header there.
        auto plane = ZEB::IPtr<RCSample>::adopt(new RCSample(static_cast<std::uint32_t>(size), endTime));
        std::memcpy(plane->GetSampleBuffer(), data, size);
        CJPEGWrapper jpeg(plane->GetSampleBuffer(), static_cast<unsigned int>(size));
        unsigned short x = 0, y = 0, width = 0, height = 0;
        bool valid = jpeg.IsValid();
        if (valid) {
            try {
                jpeg.GetSliceInfo(&x, &y, &width, &height);
                lens = jpeg.GetLensNo();
            } catch (SystemError const &) {
                valid = false;  // the header its version declares is not all there
            }
        }
        if (!valid) {
            SourceDebugString("VRIXFeedwell::SetLens_JPEG(): plane %d of CCD %d at %u ms has no valid camera header; "
                              "skipped\n",
                              int(index), ccd, unsigned(t));
            continue;
        }
        // The lens number comes from the header, so it is bounded before it indexes the size
        // vectors. For a lens beyond them the slice metadata carries the header's size unchanged.
        if ((width == 0 || height == 0) && lens >= 0 && std::size_t(lens) < m_sliceWidths.size()) {
            // Decoding runs only while the lens has no size. If no decoder can be made the size
            // stays zero and the next such plane tries again.
            if (m_sliceWidths[lens] == 0 || m_sliceHeights[lens] == 0) {
                int status = 0;
                jpg_decoder *dec = jpg_dec_create(plane->GetSampleBuffer(), static_cast<int>(size), &status);
                if (dec) {
                    m_sliceWidths[lens] = static_cast<std::uint16_t>(dec->width);
                    m_sliceHeights[lens] = static_cast<std::uint16_t>(dec->height);
                    jpg_dec_free(dec);
                }
                SourceDebugString("VRIXFeedwell::SetLens_JPEG(): This Vrix does not have slice height and width on "
                                  "the JPEGs.  Will stamp them with width=%hu, height=%hu\n",
                                  m_sliceWidths[lens], m_sliceHeights[lens]);
            }
            width = m_sliceWidths[lens];
            height = m_sliceHeights[lens];
            // An older header has no room for the slice fields; its plane goes out unstamped.
            if (jpeg.IsWritable())
                jpeg.SetSliceInfo(0, 0, width, height);
        }
        // The balance is that of the lens this plane's own header named, which may differ from
        // ccd.
        AddColorBalance(*plane, lens, t);
        SliceMetadata slice(x, y, width, height);
        plane->AddMetadataObject(slice);
        if (!built.first)
            built.first = plane;
        built.sample->AddSample(plane->GetISample(), planes[index].color, t, false);
    }
    return built;
}

}  // namespace local
