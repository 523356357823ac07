/*
 * Answers questions about elliptic curves from one constant table. Building an EcCurve from
 * encoded parameters searches the table once and keeps only the row's index; the accessors then
 * read their column from that row and cannot fail. The two size checks scan the same table without
 * needing a curve.
 */
#include "algorithms/ec_curve.h"

#include <openssl/obj_mac.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "algorithms/oids.h"
#include "core/exceptions.h"

namespace quorlet {
namespace {

constexpr uint8_t kTagPrintableString = 0x13;
constexpr uint8_t kNistCurve = 0xE0;
constexpr uint8_t kOtherCurve = 0xF0;

struct Curve {
    ByteView oid;
    // A curve with a single name has an empty second entry, which isPrintableString never matches.
    std::array<std::string_view, 2> names;
    int nid;
    uint8_t tokenByte;
    uint32_t capabilityBit;
    size_t orderBits;
    // Sizes are in bytes, rounded up from the order: 521 bits need 66 bytes, as 65 hold only 520,
    // and two coordinates take 132.
    size_t privateKeySize;
    size_t publicKeySize;
};

// In the order of EcCurve::Index.
constexpr Curve kCurves[] = {
    {oid::kSecp256k1, {"secp256k1", ""}, NID_secp256k1, kOtherCurve, 0x20, 256, 32, 64},
    {oid::kP256, {"secp256r1", "prime256v1"}, NID_X9_62_prime256v1, kNistCurve, 0x40, 256, 32, 64},
    {oid::kP384, {"secp384r1", ""}, NID_secp384r1, kNistCurve, 0x10000, 384, 48, 96},
    {oid::kP521, {"secp521r1", ""}, NID_secp521r1, kNistCurve, 0x1000, 521, 66, 132},
    {oid::kEd25519, {"edwards25519", ""}, NID_ED25519, kOtherCurve, 0x80, 253, 32, 32},
};

const Curve& row(EcCurve::Index index) {
    return kCurves[static_cast<size_t>(index)];
}

// Expects the tag, one length byte and the text: secp384r1 has 9 characters, so the element is 11
// bytes starting 13 09. The size is tested before any byte is read.
bool isPrintableString(ByteView element, std::string_view text) {
    return !text.empty() && element.size() == text.size() + 2 && element[0] == kTagPrintableString &&
           element[1] == text.size() && asText(element.subspan(2)) == text;
}

EcCurve::Index indexOf(ByteView ecParams) {
    const auto found = std::ranges::find_if(kCurves, [&](const Curve& curve) {
        return equalBytes(ecParams, curve.oid) ||
               std::ranges::any_of(curve.names, [&](auto name) { return isPrintableString(ecParams, name); });
    });
    if (found == std::end(kCurves)) throw Pkcs11Exception(CKR_CURVE_NOT_SUPPORTED);
    // The position in the table becomes the Index, so a new curve must go in the same place in
    // both.
    return static_cast<EcCurve::Index>(found - std::begin(kCurves));
}

}  // namespace

EcCurve::EcCurve(ByteView ecParams) : index_(indexOf(ecParams)) {}

uint8_t EcCurve::tokenCurveByte() const {
    return row(index_).tokenByte;
}

uint32_t EcCurve::capabilityBit() const {
    return row(index_).capabilityBit;
}

int EcCurve::opensslNid() const {
    return row(index_).nid;
}

size_t EcCurve::orderBits() const {
    return row(index_).orderBits;
}

size_t EcCurve::privateKeySize() const {
    return row(index_).privateKeySize;
}

size_t EcCurve::publicKeySize() const {
    return row(index_).publicKeySize;
}

// Public key sizes cover the signatures as well: an Ed25519 signature has 2 * 32 = 64 bytes, which
// the 256-bit rows supply.
bool isValidEcSignatureSize(size_t size) {
    return std::ranges::any_of(kCurves, [&](const Curve& curve) { return curve.publicKeySize == size; });
}

bool isValidEcPrivateKeySize(size_t size) {
    return std::ranges::any_of(kCurves, [&](const Curve& curve) { return curve.privateKeySize == size; });
}

}  // namespace quorlet
