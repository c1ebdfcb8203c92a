/*
 * Checks the GUID functions and the CGUID wrapper by taking values from text to integer fields and
 * back. libuuid serves as an independent reference, so an error made the same way in parsing and
 * printing would still show. Other tests pin the ordering, the nil value and the fixed constants.
 * A parse reports failure through its return value, while a CGUID built from refused text tests
 * false, so both routes are checked.
 */
#include "core/GUID.h"

#include <gtest/gtest.h>
#include <uuid/uuid.h>

#include <map>
#include <set>

using local::GUID::CGUID;

namespace {

// The parser takes unsigned characters. The cast changes the pointer type alone, so the result is
// valid for as long as s is.
unsigned char const *text(char const *s)
{
    return reinterpret_cast<unsigned char const *>(s);
}

}  // namespace

TEST(GUID, TextFormsAgreeWithLibuuid)
{
    for (int i = 0; i < 50; ++i) {
        uuid_t bytes;
        uuid_generate(bytes);
        // 32 hex digits, 4 hyphens and the terminating zero make 37.
        char expected[37];
        uuid_unparse_lower(bytes, expected);

        _GUID g;
        ASSERT_TRUE(local::GUID::GUID_parse(&g, text(expected)));
        // The first three groups are the integer fields, most significant digit first.
        EXPECT_EQ(g.Data1, static_cast<std::uint32_t>(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3]);
        // The bytes are promoted to int before the shift, so nothing is lost: 0xef and 0x01 give
        // 0xef01.
        EXPECT_EQ(g.Data2, bytes[4] << 8 | bytes[5]);
        EXPECT_EQ(g.Data3, bytes[6] << 8 | bytes[7]);
        // Data4 is a byte array, so it keeps the text order and needs no shifting.
        EXPECT_EQ(0, memcmp(g.Data4, bytes + 8, 8));
        EXPECT_EQ(CGUID(g).string(), expected);

        // Now the other direction: libuuid reads text that CGUID produced, and its lower-case
        // output must match exactly.
        CGUID const generated = CGUID::generate();
        std::string const s = generated.string();
        uuid_t back;
        ASSERT_EQ(uuid_parse(s.c_str(), back), 0) << s;
        char relower[37];
        uuid_unparse_lower(back, relower);
        EXPECT_EQ(s, relower);  // lower case, no braces
        EXPECT_EQ(CGUID(s), generated);
    }
}

TEST(GUID, ParseAcceptsOnlyTheTextForm)
{
    _GUID g;
    EXPECT_TRUE(local::GUID::GUID_parse(&g, text("0123ABCD-ef01-2345-6789-ABCDEF012345")));
    // Mixed-case digits give the same values, and printing them below yields lower case
    // throughout.
    EXPECT_EQ(g.Data1, 0x0123abcdu);
    EXPECT_EQ(g.Data2, 0xef01u);
    EXPECT_EQ(g.Data3, 0x2345u);
    EXPECT_EQ(g.Data4[0], 0x67u);
    EXPECT_EQ(g.Data4[7], 0x45u);
    EXPECT_EQ(CGUID(g).string(), "0123abcd-ef01-2345-6789-abcdef012345");

    // Several entries have the right length of 36, so a length check would not catch them: a digit
    // or underscore where a hyphen belongs, a g just past the hex range, and a leading space that
    // number-reading functions such as strtoul would skip.
    char const *const bad[] = {
        "",
        "not a guid",
        "{0123abcd-ef01-2345-6789-abcdef012345}",
        "0123abcd-ef01-2345-6789-abcdef01234",    // short
        "0123abcd-ef01-2345-6789-abcdef0123456",  // long
        "0123abcd0ef01-2345-6789-abcdef012345",
        "0123abcd-ef01-2345-6789_abcdef012345",
        "0123abcg-ef01-2345-6789-abcdef012345",
        " 123abcd-ef01-2345-6789-abcdef012345",
    };
    for (char const *b : bad) {
        SCOPED_TRACE(b);
        EXPECT_FALSE(local::GUID::GUID_parse(&g, text(b)));
        uuid_t u;
        EXPECT_NE(uuid_parse(b, u), 0);  // libuuid refuses them too
        // A constructor has no return value to report failure with, so refused text must leave an
        // object that tests false, whichever character type it came from.
        EXPECT_FALSE(CGUID(std::string(b)));
        EXPECT_TRUE(!CGUID(text(b)));
    }
    EXPECT_FALSE(local::GUID::GUID_parse(&g, nullptr));
}

TEST(GUID, CompareOrdersByFieldsAsUnsigned)
{
    // Data1 decides before Data2 and so on; high bits count as large.
    char const *const ascending[] = {
        "00000000-0000-0000-0000-000000000000", "00000000-0000-0000-0000-000000000001",
        "00000000-0000-0000-0100-000000000000", "00000000-0000-0000-ff00-000000000000",
        "00000000-0000-0001-0000-000000000000", "00000000-0000-ffff-0000-000000000000",
        "00000000-0001-0000-0000-000000000000", "00000000-8000-0000-0000-000000000000",
        "00000001-0000-0000-0000-000000000000", "7fffffff-ffff-ffff-ffff-ffffffffffff",
        "80000000-0000-0000-0000-000000000000", "ffffffff-ffff-ffff-ffff-ffffffffffff",
    };
    size_t const n = sizeof ascending / sizeof ascending[0];
    // Comparing all 12 by 12 pairs covers both argument orders and each value against itself.
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j) {
            _GUID a, b;
            ASSERT_TRUE(local::GUID::GUID_parse(&a, text(ascending[i])));
            ASSERT_TRUE(local::GUID::GUID_parse(&b, text(ascending[j])));
            // The result must be exactly -1, 0 or 1, not just have the right sign. 7fffffff
            // against 80000000 expects -1, which a signed comparison of Data1 would turn round.
            int const expected = i < j ? -1 : (i > j ? 1 : 0);
            EXPECT_EQ(local::GUID::GUID_compare(&a, &b), expected) << ascending[i] << " vs " << ascending[j];
            EXPECT_EQ(CGUID(a) < CGUID(b), i < j);
            EXPECT_EQ(CGUID(a) == CGUID(b), i == j);
            EXPECT_EQ(CGUID(a) != CGUID(b), i != j);
        }
}

TEST(GUID, NilCopyAndClear)
{
    CGUID const nil;
    EXPECT_FALSE(nil);
    EXPECT_TRUE(!nil);
    EXPECT_EQ(nil.string(), "00000000-0000-0000-0000-000000000000");

    _GUID g;
    EXPECT_TRUE(local::GUID::GUID_generate(&g));
    EXPECT_FALSE(local::GUID::GUID_is_null(&g));
    _GUID copy;
    local::GUID::GUID_copy(&copy, &g);
    EXPECT_EQ(local::GUID::GUID_compare(&copy, &g), 0);
    local::GUID::GUID_clear(&g);
    EXPECT_TRUE(local::GUID::GUID_is_null(&g));

    CGUID a = CGUID::generate();
    EXPECT_TRUE(static_cast<bool>(a));
    CGUID b;
    b = a;
    EXPECT_EQ(a, b);
    // ptr() gives write access to the storage inside b, so clearing through it makes b itself nil.
    local::GUID::GUID_clear(b.ptr());
    EXPECT_FALSE(b);

    unsigned char *t = nullptr;
    // GUID_unparse allocates the text and hands it to the caller, who releases it with delete[].
    ASSERT_TRUE(local::GUID::GUID_unparse(&t, &a.get()));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(t)), a.string());
    delete[] t;
}

TEST(GUID, GeneratedAreDistinctMapKeys)
{
    std::set<CGUID> seen;
    std::map<CGUID, int> byKey;
    for (int i = 0; i < 200; ++i) {
        CGUID const g = CGUID::generate();
        // insert reports false when an equal key is already there, so a repeated GUID fails here
        // at once.
        EXPECT_TRUE(seen.insert(g).second);
        byKey[g] = i;
    }
    EXPECT_EQ(byKey.size(), 200u);
}

TEST(GUID, WellKnownConstants)
{
    struct {
        // Held by reference, so the checks read the constants themselves and not copies.
        CGUID const &guid;
        char const *text;
    } const cases[] = {
        {local::GUID::HOTSPOT_IMAGE_GUID, "00000000-0000-0000-0000-000000000013"},
        {local::GUID::IMAGE_NOT_FOUND_GUID, "00000000-0000-0000-0000-000000000014"},
        {local::GUID::CONTROL_POINT_TOP_GUID, "00000000-0000-0000-0000-000000000015"},
        {local::GUID::CONTROL_POINT_BOTTOM_GUID, "00000000-0000-0000-0000-000000000016"},
        {local::GUID::CONTROL_POINT_LEFT_GUID, "00000000-0000-0000-0000-000000000017"},
        {local::GUID::CONTROL_POINT_RIGHT_GUID, "00000000-0000-0000-0000-000000000018"},
        {local::GUID::CONTROL_POINT_ROTATE_GUID, "00000000-0000-0000-0000-000000000019"},
        {local::GUID::INTERACTIVITY_EDIT_GUID, "00000000-0000-0000-0000-000000000020"},
    };
    for (auto const &c : cases) {
        // The digits are hexadecimal, so the last value is 0x20 and follows 0x19 with a gap.
        EXPECT_EQ(c.guid.string(), c.text);
        EXPECT_EQ(c.guid, CGUID(std::string(c.text)));
        EXPECT_TRUE(static_cast<bool>(c.guid));
    }
}
