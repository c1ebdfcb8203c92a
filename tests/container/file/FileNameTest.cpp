/*
 * Checks how a capture file name is split into root, path, base name, suffix and extension, and
 * how it is put together again. The parser works from left to right and stores each piece as it is
 * recognised, so a name that stops matching leaves the later pieces at their former values. A
 * number or time stamp found in a name only selects the kind of suffix: numbering restarts at 1
 * and a stamp becomes the current time. The remaining tests build names directly and check the
 * accessors, copies and assignment.
 */
#include "container/file/FileNameDescription.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

// Exposes the protected builders for the tests.
struct Desc : CFileNameDescription {
    using CFileNameDescription::BuildAutoNumberSuffix;
    using CFileNameDescription::BuildTimeStampSuffix;
    using CFileNameDescription::CFileNameDescription;
};

// regex_match has to cover the whole string, so this accepts exactly 15 characters, such as
// 20080102;030405.
bool IsTimeStamp(std::string const &s)
{
    return std::regex_match(s, std::regex("[0-9]{8};[0-9]{6}"));
}

// Marks every member so that a parse that does not reach it shows.
CFileNameDescription Marked()
{
    CFileNameDescription d;
    d.SetRootPath("R");
    d.SetPath("P");
    d.SetBaseName("B");
    d.SetSuffix("S");
    d.SetExtension("E");
    d.SetNextAutoNumber(42);
    return d;
}

// Expected state after one parse. A one-letter capital such as "S" or "E", or a `next` of 42, is
// the marker value and means that the parse did not set that member.
struct ParseCase {
    const char *text;
    const char *root, *path, *base, *suffix, *ext;
    CFileNameDescription::FileSuffixEnum kind;
    int next;
};

TEST(FileName, ParsesTheGrammarsCases)
{
    using F = CFileNameDescription;
    ParseCase const cases[] = {
        {"C:\\Captures\\Street-7.vrix", "C:", "\\Captures\\", "Street", "1", ".vrix", F::eAutoNumberSuffix, 1},
        {"C:\\Captures\\Street.vrix", "C:", "\\Captures\\", "Street", "S", ".vrix", F::eNoSuffix, 42},
        {"Street-7.vrix", "R", "P", "B", "S", "E", F::eNoSuffix, 42},  // no drive: nothing changes
        {"C:\\My Captures\\Street.vrix", "C:", "\\My Captures\\", "Street", "S", ".vrix", F::eNoSuffix, 42},
        {"C:\\my_dir\\x.vrix", "C:", "\\", "my", "S", "E", F::eNoSuffix, 42},
        {"C:\\a\\\\b\\x.vrix", "C:", "\\b\\", "x", "S", ".vrix", F::eNoSuffix, 42},
        {"C:\\Captures\\2008.vrix", "C:", "\\Captures\\", "B", "S", "E", F::eNoSuffix, 42},
        {"C:\\out\\cap2-12_part003.mp4;rest", "C:", "\\out\\", "cap2", "1", ".mp4", F::eAutoNumberSuffix, 1},
        {"  C : \\ Captures \\ Street - 7 . vrix", "C :", "\\ Captures \\", "Street", "1", ". vrix",
         F::eAutoNumberSuffix, 1},
        // A suffix that is neither form is no suffix; the extension then fails at the hyphen.
        {"C:\\x\\cap-.vrix", "C:", "\\x\\", "cap", "S", "E", F::eNoSuffix, 42},
        // A part needs exactly three digits before the extension.
        {"C:\\x\\cap_part12.vrix", "C:", "\\x\\", "cap", "S", "E", F::eNoSuffix, 42},
        // POSIX names: empty root, '/' between directories.
        {"/data/Captures/Street-7.vrix", "", "/data/Captures/", "Street", "1", ".vrix", F::eAutoNumberSuffix, 1},
        {"/Street.vrix", "", "/", "Street", "S", ".vrix", F::eNoSuffix, 42},
        {"/tmp/my_dir/x.vrix", "", "/tmp/", "my", "S", "E", F::eNoSuffix, 42},
        // Separators do not mix between the forms.
        {"C:/data/x.vrix", "C:", "P", "B", "S", "E", F::eNoSuffix, 42},
        {"", "R", "P", "B", "S", "E", F::eNoSuffix, 42},
    };
    for (auto const &c : cases) {
        // Freshly marked for each row; otherwise values from the previous name would hide a member
        // that was not reached.
        CFileNameDescription d = Marked();
        d.SetWholeName(c.text);
        SCOPED_TRACE(c.text);
        EXPECT_EQ(d.GetRootPath(), c.root);
        EXPECT_EQ(d.GetPath(), c.path);
        EXPECT_EQ(d.GetBaseName(), c.base);
        EXPECT_EQ(d.GetSuffix(), c.suffix);
        EXPECT_EQ(d.GetExtension(), c.ext);
        EXPECT_EQ(d.GetSuffixType(), c.kind);
        EXPECT_EQ(d.GetNextAutoNumber(), c.next);
    }
}

TEST(FileName, RoundTripRestartsNumberingAndDropsThePart)
{
    CFileNameDescription a("C:\\Captures\\Street-7.vrix");
    EXPECT_EQ(a.string(), "C:\\Captures\\Street-1.vrix");
    // The same parse through the std::string constructor, with a POSIX name.
    CFileNameDescription p(std::string("/data/Captures/Street-7.vrix"));
    EXPECT_EQ(p.string(), "/data/Captures/Street-1.vrix");

    CFileNameDescription t("C:\\Captures\\Street-20080102;030405_part002.vrix");
    EXPECT_EQ(t.GetSuffixType(), CFileNameDescription::eTimeStampSuffix);
    EXPECT_EQ(t.GetNextAutoNumber(), 1);
    EXPECT_TRUE(IsTimeStamp(t.GetSuffix())) << t.GetSuffix();
    EXPECT_NE(t.GetSuffix(), "20080102;030405");  // the time of parsing, not the one in the name
    EXPECT_EQ(t.string(), "C:\\Captures\\Street-" + t.GetSuffix() + ".vrix");

    // Seven digits before the semicolon is no time stamp: the digits read as a number.
    CFileNameDescription n("C:\\x\\cap-2008010;030405.vrix");
    EXPECT_EQ(n.GetSuffixType(), CFileNameDescription::eAutoNumberSuffix);
    // After the number 2008010 the parser meets a semicolon where the extension should begin, so
    // the extension keeps its initial empty value.
    EXPECT_EQ(n.GetExtension(), "");
}

TEST(FileName, BuildsNames)
{
    using F = CFileNameDescription;
    EXPECT_EQ(F::BuildOutputFilename("C:", "\\out\\", "cap", ".vrix", F::eAutoNumberSuffix, 12), "C:\\out\\cap-12.vrix");
    EXPECT_EQ(F::BuildOutputFilename("C:", "\\out\\", "cap", ".vrix", F::eNoSuffix, 12), "C:\\out\\cap.vrix");
    // The first hyphen is the separator and the second the sign of the number.
    EXPECT_EQ(F::BuildOutputFilename("C:", "\\out\\", "cap", ".vrix", F::eAutoNumberSuffix, -3), "C:\\out\\cap--3.vrix");
    // A suffix type outside the enumeration is treated like eNoSuffix.
    EXPECT_EQ(F::BuildOutputFilename("", "/out/", "cap", ".vrix", static_cast<F::FileSuffixEnum>(7), 3), "/out/cap.vrix");
    std::string const stamped = F::BuildOutputFilename("", "/o/", "c", ".v", F::eTimeStampSuffix, 0);
    // "/o/c-.v" has 7 characters and the stamp 15. The stamp starts after "/o/c-", at index 5.
    ASSERT_EQ(stamped.size(), std::string("/o/c-.v").size() + 15);
    EXPECT_TRUE(IsTimeStamp(stamped.substr(5, 15)));

    // Written as a subtraction because 2147483648 does not fit an int, so its negation would not
    // be an int literal.
    EXPECT_EQ(Desc::BuildAutoNumberSuffix(-2147483647 - 1), "-2147483648");
    EXPECT_TRUE(IsTimeStamp(Desc::BuildTimeStampSuffix()));
}

TEST(FileName, SuffixTypesAndAccessors)
{
    CFileNameDescription d;
    EXPECT_EQ(d.GetSuffixType(), CFileNameDescription::eNoSuffix);
    EXPECT_EQ(d.GetNextAutoNumber(), 0);
    EXPECT_FALSE(d.IsUniqueSuffixValid());
    EXPECT_EQ(d.string(), "");

    d.SetBaseName("cap");
    d.SetSuffixType(CFileNameDescription::eNoSuffix, 5);
    EXPECT_EQ(d.GetFileName(), "cap-5");
    d.SetSuffixType(CFileNameDescription::eAutoNumberSuffix, 9);
    EXPECT_EQ(d.GetNextAutoNumber(), 9);
    d.SetNextAutoNumber(10);  // does not rebuild the suffix
    EXPECT_EQ(d.GetFileName(), "cap-9");
    d.SetSuffixType(CFileNameDescription::eTimeStampSuffix, 3);
    EXPECT_TRUE(IsTimeStamp(d.GetSuffix()));

    // The unique suffix is the caller's only; it never enters the name.
    d.SetUniqueSuffix("zz");
    d.SetUniqueSuffixValid(true);
    // Emptied so that the whole name below consists of the file name alone; root, path and
    // extension were never set on this object.
    d.SetSuffix("");
    d.SetFileName("x-1.vrix");  // taken as it is, not parsed
    EXPECT_EQ(d.string(), "x-1.vrix");
    // These stay empty although the name contains "-1" and suffixes were built earlier: neither
    // SetFileName nor SetSuffixType fills them in.
    EXPECT_EQ(d.GetPartNumber(), "");
    EXPECT_EQ(d.GetAutoNumberSuffix(), "");
    EXPECT_EQ(d.GetTimeStampSuffix(), "");

    CFileNameDescription copy(d);
    EXPECT_EQ(copy.GetUniqueSuffix(), "zz");
    EXPECT_TRUE(copy.IsUniqueSuffixValid());
    CFileNameDescription assigned;
    assigned = d;
    EXPECT_EQ(assigned.string(), d.string());
}

}  // namespace
