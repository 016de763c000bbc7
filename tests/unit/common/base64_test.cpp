/*
 * Pins the encoder's output and a decoder that takes only canonical text, down to the wording and
 * offset of each refusal.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/base64.h"

namespace quorvex::base64 {
namespace {

TEST(Base64, EncodesWithPadding) {
    EXPECT_EQ(encode(""), "");
    // The explicit length is needed because the text starts with a zero byte.
    EXPECT_EQ(encode(std::string("\x00\x01\x02", 3)), "AAEC");
    EXPECT_EQ(encode("f"), "Zg==");
    EXPECT_EQ(encode("fo"), "Zm8=");
    EXPECT_EQ(encode("foo"), "Zm9v");
    // The first two groups of six bits are 62 and 63, the two symbols outside letters and digits.
    EXPECT_EQ(encode("\xfb\xff"), "+/8=");
}

TEST(Base64, DecodesCanonicalText) {
    EXPECT_EQ(*decode_strict(""), "");
    EXPECT_EQ(*decode_strict("AAEC"), std::string("\x00\x01\x02", 3));
    EXPECT_EQ(*decode_strict("Zg=="), "f");
    EXPECT_EQ(*decode_strict("Zm8="), "fo");
    EXPECT_EQ(*decode_strict("+/8="), "\xfb\xff");
    std::string all;
    // 31 is odd, so 256 steps reach every byte value once.
    for (int i = 0; i < 256 * 3; ++i) all.push_back(static_cast<char>(i * 31));
    // Lengths 768 down to 761 cover all three padding forms.
    for (std::size_t n = 0; n < 8; ++n) EXPECT_EQ(*decode_strict(encode(all.substr(n))), all.substr(n));
}

TEST(Base64, RefusesNonCanonicalText) {
    struct Case {
        std::string text;
        std::string error;
    };
    // In "AAF=", F is 5 (000101), but its low two bits lie past the last whole byte and must be
    // zero.
    for (const Case& c : {
             Case{"AAE", "Invalid input length."},
             Case{"AAECA", "Invalid input length."},
             Case{"AAF=", "Invalid last symbol 70, offset 2."},
             Case{"AB==", "Invalid last symbol 66, offset 1."},
             Case{"AA==AA==", "Invalid symbol 61, offset 2."},
             Case{"A===", "Invalid padding."},
             Case{"====", "Invalid padding."},
             Case{" AAEC", "Invalid symbol 32, offset 0."},
             Case{"AAEC AAEC", "Invalid symbol 32, offset 4."},
             Case{"AAEC\n", "Invalid symbol 10, offset 4."},
             Case{"data:image/png;base64,AAEC", "Invalid symbol 58, offset 4."},
             Case{"AA-_", "Invalid symbol 45, offset 2."},
         }) {
        auto r = decode_strict(c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error(), c.error) << c.text;
    }
}

}  // namespace
}  // namespace quorvex::base64
