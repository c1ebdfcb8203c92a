// Any bytes as a picture embedded in a recording, through the figure texture that shows it:
// BMP, PNG and JPEG are read, anything else refused, and no picture is allocated past the
// texture layer's limits whatever its header says.
#include "display/render/d3d/DXDisplayRenderer.h"
#include "display/render/d3d/FigureTextures.h"

#include <cstdint>
#include <cstdlib>

namespace {

// The largest decoding: the RGBA picture, its JPEG planes (padded to whole blocks) and rows.
constexpr std::size_t kCap = 12ull * D3DX_MAX_IMAGE_PIXELS + (16u << 20);

local::DXDisplayRenderer *Renderer()
{
    static boost::shared_ptr<local::DXDisplayRenderer> renderer = [] {
        setenv("LP_NUM_THREADS", "1", 0);
        boost::shared_ptr<local::DXDisplayRenderer> r = local::DXDisplayRenderer::Offscreen(64, 64);
        r->Init();
        return r;
    }();
    return renderer->DeviceStartFailed() ? nullptr : renderer.get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (!Renderer() || size > (1u << 20))
        return 0;
    local::CImageTexture texture(nullptr, local::CColor(0, 0, 0, static_cast<unsigned char>(size ? data[0] : 255)),
                                 local::GUID::CGUID());
    bool const ok = texture.UpdateTexture(data, static_cast<std::uint32_t>(size));
    if (D3DXLastImageAllocationForTests() > kCap)
        std::abort();
    if (ok && (!texture.GetTexture() || texture.GetImageWidth() > texture.GetTextureWidth() ||
               texture.GetImageHeight() > texture.GetTextureHeight() || texture.GetImageWidth() > 1024 ||
               texture.GetImageHeight() > 1024))
        std::abort();
    return 0;
}
