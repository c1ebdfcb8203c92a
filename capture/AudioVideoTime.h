#pragma once
// Where a voice segment goes in time: a recording made by the engine's container recorder gives
// the presentation time of its last video frame; any other container gives none.
#include <cstdint>

namespace Vrix {
class CVRIX;
}

namespace Qelta {
namespace Audio {

// 0xFFFFFFFF when the container is not the engine's recorder (or is null).
std::uint32_t LastVideoTime(Vrix::CVRIX *container);

}  // namespace Audio
}  // namespace Qelta
