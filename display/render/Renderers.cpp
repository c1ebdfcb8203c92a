#include "display/render/Renderers.h"

#include "display/render/headless/HeadlessDisplayRenderer.h"

#include <boost/make_shared.hpp>

namespace local {

namespace {

typedef boost::shared_ptr<AbsDisplayRenderer> (*RendererFactory)();

template <class Renderer>
boost::shared_ptr<AbsDisplayRenderer> Make()
{
    return boost::make_shared<Renderer>();
}

struct RendererEntry
{
    char const *name;
    RendererFactory make;
};

RendererEntry const kRenderers[] = {
    {"headless", &Make<HeadlessDisplayRenderer>},
};

}  // namespace

boost::shared_ptr<AbsDisplayRenderer> MakeRenderer(std::string const &name)
{
    for (RendererEntry const &entry : kRenderers)
        if (name == entry.name)
            return entry.make();
    return boost::shared_ptr<AbsDisplayRenderer>();
}

std::vector<std::string> RendererNames()
{
    std::vector<std::string> names;
    for (RendererEntry const &entry : kRenderers)
        names.push_back(entry.name);
    return names;
}

}  // namespace local
