#pragma once
// Every renderer by name: a program asks for one by the name a user or a setting gives, and
// links only this table and the renderers it lists. A new renderer is a target of its own and
// one line in the table (Renderers.cpp).
#include "display/render/AbsDisplayRenderer.h"

#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

namespace local {

// A new renderer of that name, not yet initialised; null for a name the table does not have
// (names are compared exactly).
boost::shared_ptr<AbsDisplayRenderer> MakeRenderer(std::string const &name);

// The names the table has, in its order.
std::vector<std::string> RendererNames();

}  // namespace local
