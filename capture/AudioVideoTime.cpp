/*
 * Asks a container by dynamic_cast whether it is the engine's recorder, and if so for its time.
 */
#include "capture/AudioVideoTime.h"

#include "capture/AVVRIX.h"

namespace Qelta {
namespace Audio {

std::uint32_t LastVideoTime(Vrix::CVRIX *container)
{
    CAVVRIX const *recorder = dynamic_cast<CAVVRIX const *>(container);
    return recorder ? recorder->LastPresentationTime() : 0xFFFFFFFFu;
}

}  // namespace Audio
}  // namespace Qelta
