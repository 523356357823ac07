/*
 * Checks the software CMAC and key derivation against published answers, and the comparison of
 * big-endian numbers at its edges.
 */
#include <gtest/gtest.h>

#include "operations/primitives/aes.h"
#include "operations/primitives/digests.h"
#include "operations/primitives/rsa.h"
#include "support/hex.h"

namespace quorlet::test {
namespace {

TEST(SoftwarePrimitives, CmacGivesTheAnswerOfSp800_38b) {
    EXPECT_EQ(cmacAes256(hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4"),
                         hex("6bc1bee22e409f96e93d7e117393172a")),
              hex<Bytes>("28a7023f452e8f82bd4bf28d8c37c35c"));
}

TEST(SoftwarePrimitives, X963KdfGivesNistsAnswer) {
    // The empty argument is the shared information, and 16 is the number of bytes to derive.
    EXPECT_EQ(x963Kdf(hex("96c05619d56c328ab95fe84b18264b08725b85e33fd34f08"), {}, "SHA256", 16),
              hex<Bytes>("443024c3dae66b95e6f5670601558f71"));
}

TEST(SoftwarePrimitives, LeadingZerosDoNotCountInAComparison) {
    EXPECT_TRUE(bigEndianLess(hex("00 00 05"), hex("06")));
    EXPECT_FALSE(bigEndianLess(hex("06"), hex("00 00 05")));
    // Zero and an empty number are equal, so neither is less.
    EXPECT_FALSE(bigEndianLess(hex("00"), {}));
    // FF is 255 and 01 00 is 256: the significant length decides before the first byte does.
    EXPECT_TRUE(bigEndianLess(hex("FF"), hex("01 00")));
}

}  // namespace
}  // namespace quorlet::test
