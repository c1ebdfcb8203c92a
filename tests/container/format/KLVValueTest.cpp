/*
 * Checks a value that carries a type code and a byte image: how it is built from C++ types, read
 * back, compared and copied. Most tests either build a value through a typed constructor and look
 * at its code and bytes, or make one from literal bytes and a chosen code and then extract it.
 * Extraction must pass two conditions, a matching or untyped code and enough bytes, and failing
 * either gives the same error and leaves the output as it was. The remaining tests cover who
 * shares a buffer and the access by count and pointer, which ignores the code.
 */
#include "container/format/KLVValue.h"
#include "container/format/VrixError.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

using Vrix::KLVValue;
using Vrix::VrixError;
using Bytes = std::vector<unsigned char>;

namespace {

// A value without bytes returns a null pointer, which becomes an empty vector here, so empty
// values compare like the others.
Bytes bytesOf(KLVValue const &v)
{
    unsigned char const *p = v.GetSimpleValueBufferPtr();
    return p ? Bytes(p, p + v.GetLength()) : Bytes();
}

// The cast lets a test pair bytes with a code that no typed constructor would give them, such as
// an int code over two bytes or the number 17.
KLVValue raw(Bytes const &b, std::uint32_t type)
{
    return KLVValue(static_cast<std::uint32_t>(b.size()), b.data(), static_cast<KLVValue::ValueTypes_t>(type));
}

// Runs one extraction; returns the error code, or -1 when it succeeded.
template <class T> int extractCode(KLVValue const &v, T &out)
{
    try {
        v.ExtractValue(out);
        return -1;
    } catch (VrixError const &e) {
        return e.m_code;
    }
}

// Exposes the raw extraction that the container-file layer uses.
struct RawKLV : KLVValue
{
    explicit RawKLV(KLVValue const &v) : KLVValue(v) {}
    using KLVValue::ExtractValue;
};

} // namespace

TEST(KLVValue, TypedConstructorsWriteCodeAndLittleEndianImage)
{
    struct Case
    {
        const char *what;
        KLVValue value;
        std::uint32_t code;
        Bytes bytes;
    };
    // The cases for long rely on a 64-bit long: 0x100000005L then stays a long and is cut to 5,
    // whereas with a 32-bit long the literal would become a wider type and choose another
    // constructor. The flag after an unsigned long picks code 8 or 15, and the bytes are the same
    // for both.
    const std::vector<Case> cases = {
        {"char", KLVValue('A'), 1, {0x41}},
        {"unsigned char", KLVValue(static_cast<unsigned char>(0xFE)), 2, {0xFE}},
        {"short", KLVValue(static_cast<short>(-2)), 3, {0xFE, 0xFF}},
        {"unsigned short", KLVValue(static_cast<unsigned short>(0x1234)), 4, {0x34, 0x12}},
        {"int", KLVValue(-2), 5, {0xFE, 0xFF, 0xFF, 0xFF}},
        {"unsigned int", KLVValue(0x01020304u), 6, {0x04, 0x03, 0x02, 0x01}},
        {"long", KLVValue(-2L), 7, {0xFE, 0xFF, 0xFF, 0xFF}},
        // Only the low 32 bits of a 64-bit long reach the value.
        {"long above 32 bits", KLVValue(0x100000005L), 7, {0x05, 0x00, 0x00, 0x00}},
        {"unsigned long", KLVValue(0x89ABCDEFul, false), 8, {0xEF, 0xCD, 0xAB, 0x89}},
        {"unsigned long, second code", KLVValue(0x89ABCDEFul, true), 15, {0xEF, 0xCD, 0xAB, 0x89}},
        {"signed 64-bit", KLVValue(-2LL), 9, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"unsigned 64-bit", KLVValue(0x0102030405060708ULL), 10, {8, 7, 6, 5, 4, 3, 2, 1}},
        {"float", KLVValue(1.0f), 11, {0x00, 0x00, 0x80, 0x3F}},
        {"double", KLVValue(-2.5), 12, {0, 0, 0, 0, 0, 0, 0x04, 0xC0}},
        {"bool true", KLVValue(true), 16, {0x01}},
        {"bool false", KLVValue(false), 16, {0x00}},
        {"text", KLVValue("abc"), 13, {'a', 'b', 'c'}},
        {"default", KLVValue(), 0, {}},
    };
    for (Case const &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.value.GetValueType(), c.code);
        EXPECT_EQ(c.value.GetLength(), c.bytes.size());
        EXPECT_EQ(bytesOf(c.value), c.bytes);
    }
}

TEST(KLVValue, EachOverloadAcceptsOnlyItsCodesAndUntyped)
{
    // Eight bytes are enough for the widest number, so in this test only the type code can cause a
    // refusal. The narrower types also show that surplus bytes are accepted.
    const Bytes eight = {1, 2, 3, 4, 5, 6, 7, 8};
    // Runs one past 16, the highest code a typed constructor writes. Neither 14 nor 17 belongs to
    // a typed overload, so all of them must refuse both.
    for (std::uint32_t code = 0; code <= 17; ++code) {
        SCOPED_TRACE(code);
        KLVValue v = raw(eight, code);
        // Code 0 marks an untyped value, which each of these overloads accepts.
        auto accepted = [code](std::set<std::uint32_t> own) { return code == 0 || own.count(code) > 0; };
        auto check = [&](int got, std::set<std::uint32_t> own) { EXPECT_EQ(got, accepted(own) ? -1 : 28); };
        char c;
        unsigned char uc;
        short s;
        unsigned short us;
        int i;
        unsigned int ui;
        long l;
        unsigned long ul;
        long long ll;
        unsigned long long ull;
        float f;
        double d;
        bool b;
        std::string str;
        check(extractCode(v, c), {1});
        check(extractCode(v, uc), {2});
        check(extractCode(v, s), {3});
        check(extractCode(v, us), {4});
        check(extractCode(v, i), {5});
        check(extractCode(v, ui), {6});
        check(extractCode(v, l), {7});
        // The only overload here with two codes of its own, as an unsigned long can be stored
        // under either.
        check(extractCode(v, ul), {8, 15});
        check(extractCode(v, ll), {9});
        check(extractCode(v, ull), {10});
        check(extractCode(v, f), {11});
        check(extractCode(v, d), {12});
        check(extractCode(v, b), {16});
        check(extractCode(v, str), {13});
    }
}

TEST(KLVValue, ExtractionDecodesLittleEndianAndReturnsWidth)
{
    int i = 0;
    // The int is taken from the first four bytes and the other four are ignored; the return value
    // is the width read, not the length of the value.
    EXPECT_EQ(raw({0x78, 0x56, 0x34, 0x12, 0xAA, 0xBB, 0xCC, 0xDD}, 0).ExtractValue(i), 4u);
    EXPECT_EQ(i, 0x12345678);

    long l = 0;
    // The stored form has four bytes, so the sign must be carried into the wider long: 0x80000000
    // becomes -2147483648, not 2147483648.
    EXPECT_EQ(raw({0x00, 0x00, 0x00, 0x80}, 7).ExtractValue(l), 4u);
    EXPECT_EQ(l, -2147483648L);

    unsigned long ul = 0;
    // The unsigned counterpart must not be sign-extended, or the result would fill all 64 bits.
    EXPECT_EQ(raw({0xFF, 0xFF, 0xFF, 0xFF}, 15).ExtractValue(ul), 4u);
    EXPECT_EQ(ul, 4294967295ul);
    unsigned long ul8 = 0;
    // The same number under code 8 must read the same as under code 15.
    KLVValue(4294967295ul, false).ExtractValue(ul8);
    EXPECT_EQ(ul8, ul);

    short s = 0;
    EXPECT_EQ(raw({0xFE, 0xFF}, 3).ExtractValue(s), 2u);
    EXPECT_EQ(s, -2);

    long long ll = 0;
    EXPECT_EQ(KLVValue(-1234567890123LL).ExtractValue(ll), 8u);
    EXPECT_EQ(ll, -1234567890123LL);

    unsigned long long ull = 0;
    EXPECT_EQ(KLVValue(0xFEDCBA9876543210ULL).ExtractValue(ull), 8u);
    EXPECT_EQ(ull, 0xFEDCBA9876543210ULL);

    float f = 0;
    EXPECT_EQ(raw({0x00, 0x00, 0xC0, 0x3F}, 11).ExtractValue(f), 4u);
    EXPECT_EQ(f, 1.5f);

    double d = 0;
    EXPECT_EQ(raw({0, 0, 0, 0, 0, 0, 0xF0, 0x3F}, 12).ExtractValue(d), 8u);
    EXPECT_EQ(d, 1.0);

    // A damaged file may hold any byte in a bool.
    bool b = false;
    // Anything but zero reads as true, so 0x02 must not be compared with 1 or copied straight into
    // the bool.
    EXPECT_EQ(raw({0x02}, 16).ExtractValue(b), 1u);
    EXPECT_TRUE(b);
    EXPECT_EQ(raw({0x00}, 16).ExtractValue(b), 1u);
    EXPECT_FALSE(b);
}

TEST(KLVValue, TooFewBytesIsTypeMismatchAndLeavesOutputUntouched)
{
    int i = 77;
    // The code fits and only the length is wrong, two bytes where four are needed, yet the error
    // is the one for a wrong type.
    EXPECT_EQ(extractCode(raw({1, 2}, 5), i), 28);
    EXPECT_EQ(i, 77);

    unsigned long ul = 77;
    EXPECT_EQ(extractCode(raw({1, 2, 3}, 15), ul), 28);
    EXPECT_EQ(ul, 77u);

    double d = 77;
    // Being untyped passes the type check but does not excuse the length: seven bytes are one
    // short of a double.
    EXPECT_EQ(extractCode(raw({1, 2, 3, 4, 5, 6, 7}, 0), d), 28);
    EXPECT_EQ(d, 77);

    long long ll = 77;
    EXPECT_EQ(extractCode(raw({1, 2, 3, 4}, 9), ll), 28);
    EXPECT_EQ(ll, 77);

    char c = 'z';
    // A default value is untyped and has no bytes, so even a single char cannot be read from it.
    EXPECT_EQ(extractCode(KLVValue(), c), 28);
    EXPECT_EQ(c, 'z');

    std::string text = "kept";
    // Here the bytes would do for text, which takes any length, and the int code alone causes the
    // refusal.
    EXPECT_EQ(extractCode(KLVValue(5), text), 28);
    EXPECT_EQ(text, "kept");

    try {
        // A long is stored in four bytes just like an int, so only the code, 7 against 5, tells
        // them apart.
        KLVValue(7L).ExtractValue(i);
        FAIL() << "int from a long value must fail";
    } catch (VrixError const &e) {
        EXPECT_EQ(e.m_code, VrixError::eKLVTypeMismatch);
        EXPECT_EQ(e.m_message, "Access of a KLV value with the wrong type was attempted");
    }
}

TEST(KLVValue, TextKeepsEmbeddedZerosOnlyFromStdString)
{
    char mutableText[] = "ab\0cd";
    // A char pointer carries no length, so the text ends at the first zero and two of the five
    // characters are kept.
    KLVValue fromCharPtr(static_cast<char *>(mutableText));
    EXPECT_EQ(fromCharPtr.GetValueType(), KLVValue::eString);
    EXPECT_EQ(bytesOf(fromCharPtr), (Bytes{'a', 'b'}));

    // The explicit length is needed, since the string would otherwise stop at the embedded zero
    // itself.
    std::string withZero("ab\0cd", 5);
    KLVValue fromString(withZero);
    EXPECT_EQ(fromString.GetLength(), 5u);
    std::string out;
    EXPECT_EQ(fromString.ExtractValue(out), 5u);
    EXPECT_EQ(out, withZero);

    // With round brackets instead of braces this line would declare a function and not a value.
    KLVValue empty{std::string()};
    EXPECT_EQ(empty.GetValueType(), KLVValue::eString);
    EXPECT_EQ(empty.GetLength(), 0u);
    EXPECT_EQ(empty.GetSimpleValueBufferPtr(), nullptr);
    // Reading an empty text succeeds with 0 bytes and must still clear what the string held,
    // unlike a failed read, which leaves it alone.
    out = "old";
    EXPECT_EQ(empty.ExtractValue(out), 0u);
    EXPECT_EQ(out, "");

    // Untyped values (legacy maps) read as text too.
    EXPECT_EQ(raw({'h', 'i'}, 0).ExtractValue(out), 2u);
    EXPECT_EQ(out, "hi");
}

TEST(KLVValue, EqualityNeedsSameTypeAndBytes)
{
    // Both hold the bytes 05 00 00 00 and differ only in their codes, 5 and 6.
    KLVValue i5(5), u5(5u);
    EXPECT_EQ(bytesOf(i5), bytesOf(u5));
    EXPECT_FALSE(i5 == u5);

    KLVValue copy = i5;
    EXPECT_TRUE(copy == i5);
    // A copy points at the same bytes as its source, so writing through one buffer pointer would
    // show in both values.
    EXPECT_EQ(copy.GetSimpleValueBufferPtr(), i5.GetSimpleValueBufferPtr());

    // Built separately, so the bytes live elsewhere; equality must compare contents and not
    // pointers.
    KLVValue other(5);
    EXPECT_NE(other.GetSimpleValueBufferPtr(), i5.GetSimpleValueBufferPtr());
    EXPECT_TRUE(other == i5);
    EXPECT_FALSE(KLVValue(6) == i5);
    EXPECT_FALSE(KLVValue(0x5ul, false) == KLVValue(0x5ul, true));
}

TEST(KLVValue, BufferConstructorSharesBytes)
{
    ManagedBufferPtrType buffer(3);
    buffer.get()[0] = 1;
    buffer.get()[1] = 2;
    buffer.get()[2] = 3;
    KLVValue v(buffer, KLVValue::eOpaque);
    // The value takes over the caller's buffer together with its length. Later changes to that
    // buffer would therefore change the value too.
    EXPECT_EQ(v.GetSimpleValueBufferPtr(), buffer.get());
    EXPECT_EQ(v.GetMangedValueBufferPtr().get(), buffer.get());
    EXPECT_EQ(v.GetLength(), 3u);

    // The raw constructor copies.
    KLVValue copied(3, buffer.get(), KLVValue::eOpaque);
    EXPECT_NE(copied.GetSimpleValueBufferPtr(), buffer.get());
    EXPECT_TRUE(copied == v);
}

TEST(KLVValue, OpaqueBlockReadsOnlyThroughRawAccess)
{
    const Bytes block = {9, 8, 7, 6, 5};
    RawKLV v(raw(block, 14));

    unsigned char exact[5] = {};
    // The unsigned long count selects the overload that copies bytes out. It returns the number
    // copied, and a destination of exactly the right size is enough.
    EXPECT_EQ(v.ExtractValue(5ul, exact), 5u);
    EXPECT_EQ(Bytes(exact, exact + 5), block);

    unsigned char small[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    try {
        // One byte too few refuses the whole read. The 0xEE filling shows afterwards that no part
        // of the block was written.
        v.ExtractValue(4ul, small);
        FAIL() << "a short buffer must be refused";
    } catch (VrixError const &e) {
        EXPECT_EQ(e.m_code, VrixError::eKLVBufferTooSmall);
        EXPECT_EQ(e.m_message, "The KLV value extract buffer is too small for for the KLV value to fit");
    }
    EXPECT_EQ(Bytes(small, small + 4), Bytes(4, 0xEE));

    // Raw access ignores the type and delivers any count, none included.
    RawKLV empty{KLVValue()};
    // With no bytes to copy, a null destination and a count of zero are accepted.
    EXPECT_EQ(empty.ExtractValue(0ul, nullptr), 0u);
}
