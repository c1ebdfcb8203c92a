// The codec's statuses: one text each, and the lead a report gives them.
#include "imaging/jpeg/jpg_codec.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

TEST(JpegStatus, EveryStatusHasItsOwnText)
{
    std::set<std::string> seen;
    for (int code = JPG_OK; code <= JPG_NO_Y_BLOCKS; ++code) {
        const char *text = jpg_status_text(code);
        ASSERT_NE(text, nullptr) << code;
        EXPECT_NE(*text, '\0') << code;
        EXPECT_TRUE(seen.insert(text).second) << code << " repeats \"" << text << '"';
    }
    EXPECT_EQ(jpg_status_text(-1), nullptr);
    EXPECT_EQ(jpg_status_text(JPG_NO_Y_BLOCKS + 1), nullptr);
}

// A status after the first five leads its report as "General error", not with its own text.
TEST(JpegStatus, LaterStatusReportedAsGeneralError)
{
    int st = -1;
    jpg_encoder *enc = jpg_enc_create(64, 32, &st);
    ASSERT_NE(enc, nullptr);
    unsigned char *out = nullptr;
    unsigned int size = 0;
    jpg_enc_encode(enc, &out, &size, &st);  // no component installed
    EXPECT_EQ(st, JPG_BAD_SETUP);
    EXPECT_EQ(std::string(enc->error).rfind("General error: in file jpg_encode, line ", 0), 0u) << enc->error;
    std::free(out);
    jpg_enc_free(enc);
}
