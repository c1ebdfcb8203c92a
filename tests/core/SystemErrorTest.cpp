/*
 * Checks an exception that keeps a list of places, each with file, line and message, along with
 * the time it was made. A new one has a single place and addHistory appends others, while its
 * texts name the actual class even through a base reference. ProbeException exists to give that
 * name something to differ from.
 */
#include "core/SystemError.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

namespace local {
class ProbeException : public SystemError
{
public:
    using SystemError::SystemError;
};
}  // namespace local

TEST(SystemError, FreshExceptionHasOnePlaceAndItsTime)
{
    local::CTimeCode const before = local::CTimeCode::Now();
    local::SystemError const e("src/Where.cpp", 42, "went wrong");
    local::CTimeCode const after = local::CTimeCode::Now();

    ASSERT_EQ(e.getStackTrace().size(), 1u);
    EXPECT_EQ(e.getStackTrace()[0].file, "src/Where.cpp");
    EXPECT_EQ(e.getStackTrace()[0].line, 42);
    EXPECT_EQ(e.getStackTrace()[0].message, "went wrong");
    // Equal times are allowed, since the clock may not advance between the calls.
    EXPECT_LE(before, e.GetTime());
    EXPECT_LE(e.GetTime(), after);
}

TEST(SystemError, TextsListTheHistoryInOrder)
{
    local::ProbeException e("F", 42, "M");
    e.addHistory("G.cpp", 7, "rethrown");
    // A line of -1 and an empty message are printed as given, not left out.
    e.addHistory("H.cpp", -1, "");
    std::string const expected =
        "Error: type=class local::ProbeException: \n"
        "  F:42: M\n"
        "  G.cpp:7: rethrown\n"
        "  H.cpp:-1: \n";
    EXPECT_EQ(e.what_no_time(), expected);
    EXPECT_EQ(e.what(), local::FormatTimeCode(e.GetTime()) + ": " + expected);

    std::ostringstream os;
    os << e;
    EXPECT_EQ(os.str(), "\n" + local::FormatTimeCode(e.GetTime()) + ": " + expected + "\n");

    // Copies keep history and time.
    local::ProbeException copy(e);
    EXPECT_EQ(copy.what(), e.what());
    local::SystemError assigned("x", 1, "y");
    assigned = e;
    // Assignment replaces the history: three places, not four.
    EXPECT_EQ(assigned.getStackTrace().size(), 3u);
    EXPECT_EQ(assigned.GetTime(), e.GetTime());
}

TEST(SystemError, SubclassCaughtAsBaseKeepsItsName)
{
    try {
        throw local::ProbeException("F", 1, "M");
    } catch (local::SystemError const &e) {
        // Searching backwards from position 0 tests only the beginning of the text.
        EXPECT_EQ(e.what_no_time().rfind("Error: type=class local::ProbeException: \n", 0), 0u);
    }
    local::SystemError const base("F", 1, "M");
    EXPECT_EQ(base.what_no_time(), "Error: type=class local::SystemError: \n  F:1: M\n");
}

TEST(SystemError, StandardHandlerLetsItPass)
{
    bool caughtAsSystemError = false;
    try {
        // The inner handler must not match, because SystemError does not derive from
        // std::exception; code that catches only standard exceptions lets it through.
        try {
            throw local::SystemError("F", 1, "M");
        } catch (std::exception const &) {
            FAIL() << "caught as a standard exception";
        }
    } catch (local::SystemError const &) {
        caughtAsSystemError = true;
    }
    EXPECT_TRUE(caughtAsSystemError);
}
