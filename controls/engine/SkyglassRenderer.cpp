// Kept apart from the control's files: the Direct3D layer declares COM names of its own.
#include "display/render/d3d/DXDisplayRenderer.h"

#include <boost/shared_ptr.hpp>

boost::shared_ptr<local::AbsDisplayRenderer> SkyglassMakeWindowRenderer(HWND window)
{
    return boost::shared_ptr<local::AbsDisplayRenderer>(new local::DXDisplayRenderer(window));
}
