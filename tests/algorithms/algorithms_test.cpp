/*
 * Checks the lookup tables for GOST parameter sets, hashes and elliptic curves, and the
 * conversions between the forms of an EC point. The parameter set tests go from key file codes to
 * an encoded identifier, on to a curve and back to the code. The point tests share the P-256 base
 * point as a known point on the curve, and derive malformed inputs from it by changing a prefix, a
 * length or a coordinate.
 */
#include <gmock/gmock.h>

#include <stdexcept>

#include "algorithms/ec_point.h"
#include "algorithms/gost_paramsets.h"
#include "core/exceptions.h"
#include "objects/code_of.h"
#include "support/hex.h"

namespace quorlet::test {
namespace {

using enum HashParamset;
using test::codeOf;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

// The same byte can stand for different identifiers. 0x20 with Gost94 gives one ending in 23 01
// for signing and one ending in 24 00 for exchange, yet both lead to curve 43 and from there back
// to 0x20.
TEST(GostParamsets, KeyFileCodesNameTheIdentifierAndItsCurve) {
    const struct {
        uint8_t algorithm, byte;
        HashParamset hash;
        bool exchange;
        const char* oid;
        GostCurveId curve;
    } cases[] = {
        {0, 0x20, Gost94, false, "06 07 2A 85 03 02 02 23 01", 43},
        {0, 0x20, Gost94, true, "06 07 2A 85 03 02 02 24 00", 43},
        {0, 0x30, Gost94, true, "06 07 2A 85 03 02 02 23 02", 44},
        {0, 0x40, Gost94, false, "06 07 2A 85 03 02 02 23 03", 45},
        {0, 0x40, Gost94, true, "06 07 2A 85 03 02 02 24 01", 45},
        {0, 0x50, Streebog256, false, "06 09 2A 85 03 07 01 02 01 01 01", 42},
        {0, 0x20, Streebog256, true, "06 09 2A 85 03 07 01 02 01 01 02", 43},
        {0, 0x30, Streebog256, false, "06 09 2A 85 03 07 01 02 01 01 03", 44},
        {0, 0x40, Streebog256, false, "06 09 2A 85 03 07 01 02 01 01 04", 45},
        {2, 0x20, Streebog512, false, "06 09 2A 85 03 07 01 02 01 02 01", 74},
        {2, 0x30, Streebog512, false, "06 09 2A 85 03 07 01 02 01 02 02", 75},
        {2, 0x40, Streebog512, false, "06 09 2A 85 03 07 01 02 01 02 03", 76},
    };
    for (const auto& key : cases) {
        SCOPED_TRACE(key.oid);
        EXPECT_EQ(toHex(keyParamsetOids(key.algorithm, key.byte, key.hash, key.exchange)), key.oid);
        EXPECT_EQ(paramSetToCurveId(hex(key.oid)), key.curve);
        EXPECT_EQ(keyFileParamsetByte(key.curve), key.byte);
    }
}

// The codes are valid one by one and wrong together: 0x50 is accepted with Streebog256 in the
// table above but not with Gost94, and algorithm 2 goes with Streebog512. An unknown algorithm has
// a message of its own.
TEST(GostParamsets, ImpossibleCombinationsAreRefused) {
    const auto wrongParamset = ThrowsMessage<std::invalid_argument>(StrEq("wrong paramset"));
    EXPECT_THAT([] { keyParamsetOids(0, 0x50, Gost94); }, wrongParamset);
    EXPECT_THAT([] { keyParamsetOids(2, 0x20, Streebog256); }, wrongParamset);
    EXPECT_THAT([] { hashParamsetOid(Gost94Test); }, wrongParamset);
    EXPECT_THAT([] { hashParamsetFromOid({}); }, wrongParamset);
    EXPECT_THAT([] { hashParamsetToTokenIndex(3); }, wrongParamset);
    EXPECT_THAT([] { keyParamsetOids(1, 0x20, Gost94); },
                ThrowsMessage<std::invalid_argument>(StrEq("wrong key alg")));
    // The lookup that is not strict accepts this same identifier in the test above.
    EXPECT_EQ(codeOf([] { paramSetToCurveIdStrict(hex("06 07 2A 85 03 02 02 23 01")); }),
              CKR_ATTRIBUTE_VALUE_INVALID);
    // One extra byte after a known identifier is enough to make it unknown, so a matching prefix
    // does not count.
    EXPECT_FALSE(isGost3410ParamSetOid(hex("06 07 2A 85 03 02 02 23 01 00")));
}

// These are the three identifiers that the first test maps to curve 45. The result includes the
// one asked for, and its order is checked too.
TEST(GostParamsets, EqualCurvesAreListedTogether) {
    std::vector<std::string> oids;
    for (const ByteView oid : equivalentParamsetOids(hex("06 07 2A 85 03 02 02 23 03")))
        oids.push_back(toHex(oid));
    EXPECT_THAT(oids, ::testing::ElementsAre("06 07 2A 85 03 02 02 24 01", "06 07 2A 85 03 02 02 23 03",
                                             "06 09 2A 85 03 07 01 02 01 01 04"));
}

TEST(HashParamsets, KeyFilesNumberTheStreebogSizesTheOtherWayRound) {
    EXPECT_EQ(hashParamsetToTokenIndex(0), Gost94);
    EXPECT_EQ(hashParamsetToTokenIndex(1), Streebog512);
    EXPECT_EQ(hashParamsetToTokenIndex(2), Streebog256);
}

TEST(EcCurves, AreKnownByIdentifierAndByName) {
    for (const char* p256 : {"06 08 2A 86 48 CE 3D 03 01 07", "13 09 73 65 63 70 32 35 36 72 31",
                             "13 0A 70 72 69 6D 65 32 35 36 76 31"}) {
        EXPECT_EQ(EcCurve{hex(p256)}.index(), EcCurve::Index::P256);
    }
    // The last of these has the same length and content as the second accepted name, but tag 0C
    // instead of 13, so the tag is compared as well.
    for (const char* other : {"06 03 2B 65 6E", "13 00", "", "0C 09 73 65 63 70 32 35 36 72 31"}) {
        EXPECT_EQ(codeOf([&] { EcCurve{hex(other)}; }), CKR_CURVE_NOT_SUPPORTED) << other;
    }
}

// The base point of P-256.
const std::string kX = "6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296";
const std::string kY = "4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5";
constexpr EcCurve kP256{EcCurve::Index::P256};

// X comes first, then Y, each with its bytes reversed: 64 bytes without any prefix.
Bytes tokenForm() {
    return concat({reversed(hex(kX)), reversed(hex(kY))});
}

TEST(EcPoints, ConvertBetweenTheTokensFormAndTheAttribute) {
    // The attribute is an octet string of 0x41 = 65 bytes: the marker 04 for an uncompressed point
    // and two big-endian coordinates of 32 bytes.
    EXPECT_EQ(encodeEcPointOctetString(tokenForm()), hex<Bytes>("04 41 04" + kX + kY));
    EXPECT_EQ(decodeEcPointOctetString(hex("04 41 04" + kX + kY), kP256), tokenForm());

    // For P-521 a coordinate has 66 bytes, so the content is 1 + 132 = 133 = 0x85 bytes. That is
    // above 127 and needs the length form 81 85.
    const Bytes p521 = encodeEcPointOctetString(Bytes(132, 7));
    EXPECT_TRUE(startsWith(p521, hex("04 81 85 04")));
    EXPECT_EQ(decodeEcPointOctetString(p521, EcCurve{EcCurve::Index::P521}), Bytes(132, 7));
}

TEST(EcPoints, AnAttributeMustBeAWrappedUncompressedPointOfTheCurve) {
    EXPECT_NO_THROW(checkEcPointOnCurve(hex("04 41 04" + kX + kY), kP256));
    // In turn: no wrapper, a length one too small, an unknown marker, a compressed point, a byte
    // too many, a point off the curve, and nothing at all.
    for (const std::string& point :
         {"04" + kX + kY, "04 40 04" + kX + kY, "04 41 07" + kX + kY, "04 21 03" + kX,
          "04 41 04" + kX + kY + "00", "04 41 04" + kX + kX, std::string{}}) {
        EXPECT_EQ(codeOf([&] { checkEcPointOnCurve(hex(point), kP256); }), CKR_ATTRIBUTE_VALUE_INVALID)
            << point;
    }
}

TEST(EcPoints, APeerPointMayComeInAnyFormButMustLieOnTheCurve) {
    // Wrapped, bare and compressed forms give the same result. The prefix 03 says that Y is odd,
    // which holds here as it ends in F5.
    for (const std::string& point : {"04 41 04" + kX + kY, "04" + kX + kY, "03" + kX}) {
        EXPECT_EQ(normalizePeerEcPoint(kP256, hex(point)), tokenForm()) << point;
    }
    for (const std::string& point :
         {"04 41 04" + kX + kX, "04" + kX + kX, std::string{"00"}, std::string{}}) {
        EXPECT_EQ(codeOf([&] { normalizePeerEcPoint(kP256, hex(point)); }), CKR_MECHANISM_PARAM_INVALID)
            << point;
    }
}

}  // namespace
}  // namespace quorlet::test
