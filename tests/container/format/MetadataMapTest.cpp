/*
 * Checks the packing and parsing of the key/value metadata map byte for byte. Hand-written byte
 * lists go through buf into a MetadataMap, and what PackIntoBuffer gives comes back through
 * bytesOf for comparison. kVersion1 and kLegacy, with their lists of entry ends, serve both the
 * format tests and the truncation test, so bytes and ends must change together. Input that must be
 * refused mostly goes through parseCode, which turns the exception into a code. The version test
 * switches the shared debug output to echo and has to switch it back.
 */
#include "container/format/MetadataMap.h"
#include "container/format/VrixError.h"
#include "core/DebugSink.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using Vrix::KLVValue;
using Vrix::MetadataMap;
using Vrix::VrixError;
using Bytes = std::vector<unsigned char>;

namespace {

// A heap buffer of exactly the given bytes, so that any read past its end is caught.
ManagedBufferPtrType buf(Bytes const &b)
{
    ManagedBufferPtrType out(static_cast<std::uint32_t>(b.size()));
    // An empty vector may hand out a null data pointer, which memcpy must not get even for a
    // length of zero.
    if (!b.empty())
        std::memcpy(out.get(), b.data(), b.size());
    return out;
}

// A null buffer and one of length zero both give an empty list, so comparisons made through this
// can't tell them apart.
Bytes bytesOf(ManagedBufferPtrType const &b)
{
    return b.get() ? Bytes(b.get(), b.get() + b.size()) : Bytes();
}

// Gives -1 when parsing succeeds, so a caller that expects eMetadata fails. Only VrixError is
// caught: a std::bad_alloc from a huge length would leave this function and fail the test.
int parseCode(Bytes const &b)
{
    try {
        MetadataMap m{buf(b)};
        return -1;
    } catch (VrixError const &e) {
        EXPECT_EQ(e.m_code, VrixError::eMetadata);
        return e.m_code;
    }
}

// Takes the type as its number in the packed bytes, so a test can state an expected value
// directly, such as type 14 for "o" or type 0 for a legacy entry.
KLVValue raw(Bytes const &b, std::uint32_t type)
{
    return KLVValue(static_cast<std::uint32_t>(b.size()), b.data(), static_cast<KLVValue::ValueTypes_t>(type));
}

// Three entries of the current encoding, with the offsets at which each one ends.
const Bytes kVersion1 = {
    0x00, 0x01,                                                  // header
    0x01, 'A', 0x04, 0x02, 0x00, 0x00, 0x00, 0x02, 0x01,         // "A" = (unsigned short)0x0102
    0x01, 'B', 0x05, 0x04, 0x00, 0x00, 0x00, 0xFE, 0xFF, 0xFF, 0xFF, // "B" = (int)-2
    0x01, 'a', 0x0D, 0x02, 0x00, 0x00, 0x00, 'x', 'y',           // "a" = "xy"
};
// The first end is that of the header, so the index of an end is the number of whole entries
// before it: 2, then 2 + 9 = 11, 11 + 11 = 22 and 22 + 9 = 31.
const std::vector<std::size_t> kVersion1Ends = {2, 11, 22, 31};

// Two entries of the legacy encoding (no header, 16-bit key lengths, no type).
const Bytes kLegacy = {
    0x03, 0x00, 'k', 'e', 'y', 0x02, 0x00, 0x00, 0x00, 'h', 'i', // "key" = "hi"
    0x01, 0x00, 'n', 0x04, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, // "n" = 5
};
// With no header the first end is 0. Each entry takes 11 bytes: 2 + 3 + 4 + 2 for "key" and 2 + 1
// + 4 + 4 for "n". Byte 1 is the high byte of the first key length, and its zero sets these bytes
// apart from version 1.
const std::vector<std::size_t> kLegacyEnds = {0, 11, 22};

} // namespace

TEST(MetadataMap, EmptyMapIsTheTwoHeaderBytes)
{
    EXPECT_EQ(bytesOf(MetadataMap().PackIntoBuffer()), (Bytes{0x00, 0x01}));
    EXPECT_TRUE(MetadataMap(buf({0x00, 0x01})).empty());
    EXPECT_TRUE(MetadataMap(ManagedBufferPtrType()).empty());
}

TEST(MetadataMap, PacksEntriesInUnsignedKeyOrder)
{
    MetadataMap m;
    // The keys go in as a, B, A but must come out as A (0x41), B (0x42), a (0x61), so packing in
    // insertion order would fail.
    m["a"] = KLVValue(std::string("xy"));
    m["B"] = KLVValue(-2);
    m["A"] = KLVValue(static_cast<unsigned short>(0x0102));
    EXPECT_EQ(bytesOf(m.PackIntoBuffer()), kVersion1);

    // A prefix comes first, and bytes above 0x7F sort after ASCII.
    MetadataMap order;
    // Where char is signed, 0x80 is -128, and a signed comparison would put this key first instead
    // of last.
    order["\x80"] = KLVValue(true);
    order["ab"] = KLVValue(false);
    order["a"] = KLVValue();
    EXPECT_EQ(bytesOf(order.PackIntoBuffer()),
              (Bytes{0x00, 0x01, 0x01, 'a', 0x00, 0, 0, 0, 0,                    //
                     0x02, 'a', 'b', 0x10, 1, 0, 0, 0, 0x00,                     //
                     0x01, 0x80, 0x10, 1, 0, 0, 0, 0x01}));
}

TEST(MetadataMap, ReadsCurrentEncodingWithEveryValueType)
{
    const Bytes packed = {
        0x00, 0x01,
        0x01, 'c', 0x01, 1, 0, 0, 0, 'Q',
        0x02, 'u', 'c', 0x02, 1, 0, 0, 0, 0xFE,
        0x01, 's', 0x03, 2, 0, 0, 0, 0xFE, 0xFF,
        0x02, 'u', 's', 0x04, 2, 0, 0, 0, 0x34, 0x12,
        0x01, 'i', 0x05, 4, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF,
        0x02, 'u', 'i', 0x06, 4, 0, 0, 0, 0x04, 0x03, 0x02, 0x01,
        0x01, 'l', 0x07, 4, 0, 0, 0, 0xFD, 0xFF, 0xFF, 0xFF,
        0x02, 'u', 'l', 0x08, 4, 0, 0, 0, 0xEF, 0xCD, 0xAB, 0x89,
        0x03, 'i', '6', '4', 0x09, 8, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0x03, 'u', '6', '4', 0x0A, 8, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1,
        0x01, 'f', 0x0B, 4, 0, 0, 0, 0x00, 0x00, 0x80, 0x3F,
        0x01, 'd', 0x0C, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x04, 0xC0,
        0x01, 't', 0x0D, 3, 0, 0, 0, 'a', 'b', 'c',
        0x01, 'o', 0x0E, 3, 0, 0, 0, 0x00, 0xFF, 0x10,
        0x03, 'u', 'l', '2', 0x0F, 4, 0, 0, 0, 0xEF, 0xCD, 0xAB, 0x89,
        0x01, 'b', 0x10, 1, 0, 0, 0, 0x01,
        0x01, 'e', 0x0D, 0, 0, 0, 0,
    };
    MetadataMap m{buf(packed)};
    ASSERT_EQ(m.size(), 17u);
    EXPECT_EQ(m.FindEntry("c"), KLVValue('Q'));
    EXPECT_EQ(m.FindEntry("uc"), KLVValue(static_cast<unsigned char>(0xFE)));
    EXPECT_EQ(m.FindEntry("s"), KLVValue(static_cast<short>(-2)));
    EXPECT_EQ(m.FindEntry("us"), KLVValue(static_cast<unsigned short>(0x1234)));
    EXPECT_EQ(m.FindEntry("i"), KLVValue(-2));
    EXPECT_EQ(m.FindEntry("ui"), KLVValue(0x01020304u));
    // A long takes four bytes when packed. Where long has eight, FD FF FF FF must be sign-extended
    // to give -3, which the ExtractValue call further down checks as well.
    EXPECT_EQ(m.FindEntry("l"), KLVValue(-3L));
    // The same number is stored as type 0x08 here and as type 0x0F under "ul2"; the second
    // constructor argument selects between the two, so false and true are not interchangeable.
    EXPECT_EQ(m.FindEntry("ul"), KLVValue(0x89ABCDEFul, false));
    EXPECT_EQ(m.FindEntry("i64"), KLVValue(-2LL));
    EXPECT_EQ(m.FindEntry("u64"), KLVValue(0x0102030405060708ULL));
    EXPECT_EQ(m.FindEntry("f"), KLVValue(1.0f));
    EXPECT_EQ(m.FindEntry("d"), KLVValue(-2.5));
    EXPECT_EQ(m.FindEntry("t"), KLVValue("abc"));
    EXPECT_EQ(m.FindEntry("o"), raw({0x00, 0xFF, 0x10}, 14));
    EXPECT_EQ(m.FindEntry("ul2"), KLVValue(0x89ABCDEFul, true));
    EXPECT_EQ(m.FindEntry("b"), KLVValue(true));

    // A value of length zero keeps its type but has no bytes to point at, so code that reads the
    // buffer pointer has to expect null.
    KLVValue empty = m.FindEntry("e");
    EXPECT_EQ(empty.GetValueType(), KLVValue::eString);
    EXPECT_EQ(empty.GetLength(), 0u);
    EXPECT_EQ(empty.GetSimpleValueBufferPtr(), nullptr);

    long l = 0;
    m.FindEntry("l").ExtractValue(l);
    EXPECT_EQ(l, -3L);

    // Entries come back packed in key order, whatever order the buffer had.
    MetadataMap again{m.PackIntoBuffer()};
    EXPECT_EQ(again, m);
}

TEST(MetadataMap, ReadsLegacyEncodingAsUntyped)
{
    MetadataMap m{buf(kLegacy)};
    ASSERT_EQ(m.size(), 2u);
    KLVValue key = m.FindEntry("key");
    EXPECT_EQ(key.GetValueType(), KLVValue::eUntyped);
    std::string text;
    key.ExtractValue(text);
    EXPECT_EQ(text, "hi");
    int n = 0;
    m.FindEntry("n").ExtractValue(n);
    EXPECT_EQ(n, 5);
    // An untyped value of four bytes can be taken out as an int or as a float, since no type is
    // there to contradict either; the call gives 4, the length of the value.
    float f = 0;
    EXPECT_EQ(m.FindEntry("n").ExtractValue(f), 4u);

    // Written back, it takes the current encoding with type 0.
    EXPECT_EQ(bytesOf(m.PackIntoBuffer()),
              (Bytes{0x00, 0x01, 0x03, 'k', 'e', 'y', 0x00, 2, 0, 0, 0, 'h', 'i', //
                     0x01, 'n', 0x00, 4, 0, 0, 0, 5, 0, 0, 0}));
}

TEST(MetadataMap, LaterDuplicateKeyWins)
{
    MetadataMap v1{buf({0x00, 0x01, 0x01, 'k', 0x02, 1, 0, 0, 0, 0x07, 0x01, 'k', 0x02, 1, 0, 0, 0, 0x09})};
    ASSERT_EQ(v1.size(), 1u);
    EXPECT_EQ(v1.FindEntry("k"), KLVValue(static_cast<unsigned char>(9)));

    MetadataMap legacy{buf({0x01, 0x00, 'k', 1, 0, 0, 0, 'x', 0x01, 0x00, 'k', 1, 0, 0, 0, 'y'})};
    ASSERT_EQ(legacy.size(), 1u);
    EXPECT_EQ(legacy.FindEntry("k"), raw({'y'}, 0));
}

TEST(MetadataMap, LongKeysAreCutTo255Bytes)
{
    const std::string common(255, 'k');
    MetadataMap m;
    // Both keys are 300 bytes long and differ only after byte 255, so they are two entries in the
    // map but carry the same key once packed.
    m[common + std::string(45, 'a')] = KLVValue(1);
    m[common + std::string(45, 'b')] = KLVValue(2);
    ManagedBufferPtrType packed = m.PackIntoBuffer();
    ASSERT_EQ(packed.size(), 2u + 2 * (1 + 255 + 1 + 4 + 4));
    EXPECT_EQ(packed.get()[2], 255);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(packed.get()) + 3, 255), common);
    // The entry starts at offset 2 with its length byte, the key fills 3 to 257, and the type
    // follows at 258.
    EXPECT_EQ(packed.get()[3 + 255], KLVValue::eInt);

    MetadataMap back{packed};
    ASSERT_EQ(back.size(), 1u);
    // The key ending in b sorts after the one ending in a and is packed second. Reading keeps the
    // later duplicate, so 2 survives.
    EXPECT_EQ(back.FindEntry(common), KLVValue(2));
}

TEST(MetadataMap, UnknownVersionIsLoggedAndRefused)
{
    // Byte 0 is not looked at; only byte 1 tells the encodings apart.
    EXPECT_EQ(MetadataMap(buf({0x07, 0x01})).size(), 0u);

    // The debug output's console (standard error) shows it when asked to echo.
    local::TheDebugOutput().EchoToConsole(true);
    // The capture has to start before the parse and runs until GetCapturedStderr takes the text.
    testing::internal::CaptureStderr();
    try {
        MetadataMap m{buf({0x00, 0x02, 0x01, 'k'})};
        // FAIL would return from the test here and leave the capture running and the echo switched
        // on.
        ADD_FAILURE() << "version 2 must be refused";
    } catch (VrixError const &e) {
        EXPECT_EQ(e.m_code, VrixError::eMetadata);
        EXPECT_EQ(e.m_message, "Unsupported KLV Encoding version, this probaly isn't a MetaDataMap");
    }
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "Unsupported KLV Encoding version of 2.  KLV Data ignored."),
              std::string::npos);
    local::TheDebugOutput().EchoToConsole(false);
}

TEST(MetadataMap, FindEntrySharesBytesOrFailsWith22)
{
    MetadataMap m;
    m["here"] = KLVValue(3.5);
    EXPECT_EQ(m.FindEntry("here").GetSimpleValueBufferPtr(), m["here"].GetSimpleValueBufferPtr());
    try {
        m.FindEntry("gone");
        FAIL() << "a missing key must fail";
    } catch (VrixError const &e) {
        EXPECT_EQ(e.m_code, VrixError::eMetadata);
        EXPECT_EQ(e.m_message, "There is no such metadata entry");
    }
    // A failed lookup must not leave an entry behind, as operator[] would.
    EXPECT_EQ(m.count("gone"), 0u);

    // Copies of a map share the value bytes.
    MetadataMap copy = m;
    EXPECT_EQ(copy.FindEntry("here").GetSimpleValueBufferPtr(), m.FindEntry("here").GetSimpleValueBufferPtr());
}

TEST(MetadataMap, TruncatedBufferFailsAtEveryCutInsideAnEntry)
{
    struct Encoding
    {
        const char *what;
        Bytes const &bytes;
        std::vector<std::size_t> const &ends;
    };
    const Encoding encodings[] = {{"version 1", kVersion1, kVersion1Ends}, {"legacy", kLegacy, kLegacyEnds}};
    const MetadataMap full1{buf(kVersion1)}, fullLegacy{buf(kLegacy)};
    ASSERT_EQ(full1.size(), 3u);
    ASSERT_EQ(fullLegacy.size(), 2u);

    for (Encoding const &enc : encodings) {
        // The loop starts at 1 and stops before the full length: the uncut buffers are checked
        // above, and an empty prefix is never tried.
        for (std::size_t cut = 1; cut < enc.bytes.size(); ++cut) {
            SCOPED_TRACE(std::string(enc.what) + " cut at " + std::to_string(cut));
            const Bytes prefix(enc.bytes.begin(), enc.bytes.begin() + cut);
            std::size_t whole = 0;
            bool atBoundary = false;
            for (std::size_t i = 0; i < enc.ends.size(); ++i) {
                if (enc.ends[i] == cut)
                    atBoundary = true;
                // Ends up as the last end not beyond the cut. For version 1, a cut at 22 matches
                // index 2, so two entries are expected; a cut at 2 leaves only the header and
                // none.
                if (enc.ends[i] <= cut && i > 0)
                    whole = i;
            }
            if (atBoundary) {
                MetadataMap m{buf(prefix)};
                EXPECT_EQ(m.size(), whole);
            } else {
                EXPECT_EQ(parseCode(prefix), VrixError::eMetadata);
            }
        }
    }
}

TEST(MetadataMap, LengthsBeyondTheBufferAreRefusedBeforeAllocating)
{
    // In the third case the value starts at offset 9 of 10 bytes. A 32-bit sum of 9 + 0xFFFFFFFF
    // wraps to 8 and would seem to fit, so the length has to be compared with the bytes that
    // remain.
    const std::vector<Bytes> cases = {
        {0x00},                                                    // one byte
        {0x00, 0x01, 0xFF, 'k'},                                   // key length past the end
        {0x00, 0x01, 0x01, 'k', 0x0E, 0xFF, 0xFF, 0xFF, 0xFF, 1},  // 4 GiB value in a 10-byte buffer
        {0x00, 0x01, 0x01, 'k', 0x0E, 0x02, 0x00, 0x00, 0x00, 1},  // value one byte short
        {0xFF, 0x00, 'k'},                                         // legacy key length past the end
        {0x01, 0x00, 'k', 0xFF, 0xFF, 0xFF, 0xFF, 1, 2},           // legacy 4 GiB value
        {0x00, 0x00},                                              // legacy, no value length
    };
    for (Bytes const &b : cases) {
        SCOPED_TRACE(testing::PrintToString(b));
        EXPECT_EQ(parseCode(b), VrixError::eMetadata);
    }
    try {
        // The key length says 1 but no key byte follows; this pins down the message as well as the
        // code.
        MetadataMap m{buf({0x00, 0x01, 0x01})};
        FAIL();
    } catch (VrixError const &e) {
        EXPECT_EQ(e.m_message, "A KLV entry runs past the end of the metadata buffer");
    }
}
