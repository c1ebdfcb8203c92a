#include "container/tools/RecompressStages.h"

#include "container/file/CodecFourCC.h"
#include "core/DebugOutput.h"

namespace Vrix {

BitmapHolder DecodeLensFrameForCompression(VrixPacketPtr const &packet)
{
    if (!packet)
        return BitmapHolder();
    LensFrameHolder frame(kCodecJPEG, ManagedBufferPtrType(), 0, packet);
    FrameDecoder decoder;
    BitmapHolder bitmap = decoder(frame);
    if (!bitmap.Valid() || !bitmap.GetInfoHeader())
        return BitmapHolder();
    return bitmap;
}

void LogUndecodableFrame(VrixPacketPtr const &packet)
{
    displayDebugString("re-compression: the frame of stream %u at %u ms does not decode; it is left out\n",
                       packet->GetStreamID(), packet->GetPresentationTime());
}

} // namespace Vrix
