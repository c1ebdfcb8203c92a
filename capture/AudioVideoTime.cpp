#include "capture/AudioVideoTime.h"

namespace Qelta {
namespace Audio {

std::uint32_t LastVideoTime(Vrix::CVRIX *) { return 0xFFFFFFFFu; }

}  // namespace Audio
}  // namespace Qelta
