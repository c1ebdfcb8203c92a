/*
 * Checks that the listed renderer names are unique, that each one makes a separate, non-null
 * renderer on every call, and that other names make none.
 */
#include "display/render/Renderers.h"

#include "display/render/headless/HeadlessDisplayRenderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

TEST(Renderers, EveryNameMakesANewRendererOfItsOwn)
{
    std::vector<std::string> const names = local::RendererNames();
    ASSERT_NE(names.end(), std::find(names.begin(), names.end(), "headless"));
    // A set drops duplicates, so equal sizes mean that no name is listed twice.
    EXPECT_EQ(names.size(), std::set<std::string>(names.begin(), names.end()).size());
    for (std::string const &name : names) {
        boost::shared_ptr<local::AbsDisplayRenderer> a = local::MakeRenderer(name);
        boost::shared_ptr<local::AbsDisplayRenderer> b = local::MakeRenderer(name);
        ASSERT_TRUE(a) << name;
        ASSERT_TRUE(b) << name;
        EXPECT_NE(a.get(), b.get()) << name;
        EXPECT_FALSE(a->GetRendererString().empty()) << name;
    }
    auto headless = boost::dynamic_pointer_cast<local::HeadlessDisplayRenderer>(local::MakeRenderer("headless"));
    ASSERT_TRUE(headless);
    // Making the renderer must not initialise it as a side effect.
    EXPECT_EQ(0u, headless->InitCount());
}

TEST(Renderers, UnknownNamesMakeNothing)
{
    // The match is exact: a different case, a surrounding space or a mere prefix makes a name
    // unknown.
    for (char const *name : {"", "Headless", "headless ", " headless", "head", "opengl", "d3d9"})
        EXPECT_FALSE(local::MakeRenderer(name)) << '"' << name << '"';
}

}  // namespace
