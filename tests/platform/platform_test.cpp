/*
 * Checks that protected data does not open with other entropy, when cut short or when altered, and
 * that UTF-16 text becomes UTF-8 even where surrogates stand alone.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/data_protection.h"
#include "platform/text.h"
#include "support/hex.h"

namespace quorlet::platform {
namespace {

using test::hex;

TEST(DataProtection, OpensOnlyUnchangedAndWithTheSameEntropy) {
    const auto secret = hex<SecureBytes>("32 34 36 38 31 33 35 37");
    const auto entropy = hex("00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF");
    auto blob = protectData(secret, entropy);
    ASSERT_TRUE(blob);
    EXPECT_TRUE(std::ranges::search(blob.bytes, secret).empty());
    EXPECT_EQ(unprotectData(blob.bytes, entropy).bytes, secret);

    EXPECT_FALSE(unprotectData(blob.bytes, hex("01 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF")));
    EXPECT_FALSE(unprotectData(std::span{blob.bytes}.first(10), entropy));
    // The change comes last because the checks above need the blob as it was made.
    blob.bytes.back() ^= 1;
    EXPECT_FALSE(unprotectData(blob.bytes, entropy));
}

TEST(Text, Utf16BecomesUtf8) {
    EXPECT_EQ(utf16ToUtf8(u"a\u044F\u20AC\U0001F511"), "a\xD1\x8F\xE2\x82\xAC\xF0\x9F\x94\x91");
    // The high surrogate before a plain letter and the low one at the end each become U+FFFD, EF
    // BF BD, while the z between them survives.
    EXPECT_EQ(utf16ToUtf8(std::u16string{0xD83D, u'z', 0xDD11}), "\xEF\xBF\xBDz\xEF\xBF\xBD");
}

}  // namespace
}  // namespace quorlet::platform
