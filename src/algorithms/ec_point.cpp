/*
 * Changes the framing and byte order of public points and lets OpenSSL decide whether a point lies
 * on its curve. Checks run from the outside in: uncompressedEcPoint matches the frame, then
 * coordinatesOnCurve tests the point itself. decodeEcPointOctetString stops after the frame, so a
 * caller that needs a point on the curve must also call checkEcPointOnCurve.
 */
#include "algorithms/ec_point.h"

#include <openssl/ec.h>

#include "core/exceptions.h"
#include "core/openssl_ptr.h"
#include "core/tlv.h"

namespace quorlet {
namespace {

constexpr uint8_t kTagOctetString = 0x04;
constexpr uint8_t kUncompressed[] = {0x04};

// Turns each coordinate round on its own: 01 02 03 04 becomes 02 01 04 03. Doing it twice restores
// the input, so it serves both directions.
Bytes withHalvesReversed(ByteView coordinates) {
    const size_t half = coordinates.size() / 2;
    return concat({reversed(coordinates.first(half)), reversed(coordinates.subspan(half))});
}

// X and Y of a point in any octet form, most significant byte first, if it lies on the curve.
std::optional<Bytes> coordinatesOnCurve(ByteView octets, EcCurve curve) {
    // OpenSSL has no EC_GROUP for Ed25519, so that curve ends in CKR_FUNCTION_FAILED here.
    const OpenSslPtr<EC_GROUP, EC_GROUP_free> group{EC_GROUP_new_by_curve_name(curve.opensslNid())};
    require(group != nullptr, CKR_FUNCTION_FAILED);
    const OpenSslPtr<EC_POINT, EC_POINT_free> point{EC_POINT_new(group.get())};
    require(point != nullptr, CKR_FUNCTION_FAILED);

    // Decoding refuses a point off the curve; the point at infinity comes out too short.
    Bytes uncompressed(sizeof kUncompressed + curve.publicKeySize());
    if (EC_POINT_oct2point(group.get(), point.get(), octets.data(), octets.size(), nullptr) != 1 ||
        EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, uncompressed.data(),
                           uncompressed.size(), nullptr) != uncompressed.size()) {
        return std::nullopt;
    }
    return toBytes(ByteView{uncompressed}.subspan(sizeof kUncompressed));
}

}  // namespace

Bytes encodeEcPointOctetString(ByteView coordinates) {
    return wrapInTlv(kTagOctetString, concat({kUncompressed, withHalvesReversed(coordinates)}));
}

std::optional<ByteView> uncompressedEcPoint(ByteView ecPoint, EcCurve curve) {
    const size_t size = sizeof kUncompressed + curve.publicKeySize();
    // The expected header is built, not parsed: 04 41 for the 65 bytes of P-256, 04 81 85 for the
    // 133 of P-521. Comparing the exact total size also refuses trailing bytes.
    Bytes header{kTagOctetString};
    appendBerLength(header, size);
    if (ecPoint.size() != header.size() + size || !startsWith(ecPoint, concat({header, kUncompressed}))) {
        return std::nullopt;
    }
    // A view into the caller's bytes, valid only as long as they are.
    return ecPoint.last(size);
}

Bytes decodeEcPointOctetString(ByteView ecPoint, EcCurve curve) {
    const auto point = uncompressedEcPoint(ecPoint, curve);
    require(point.has_value(), CKR_ATTRIBUTE_VALUE_INVALID);
    return withHalvesReversed(point->subspan(sizeof kUncompressed));
}

void checkEcPointOnCurve(ByteView ecPoint, EcCurve curve) {
    const auto point = uncompressedEcPoint(ecPoint, curve);
    require(point && coordinatesOnCurve(*point, curve), CKR_ATTRIBUTE_VALUE_INVALID);
}

Bytes normalizePeerEcPoint(EcCurve curve, ByteView peer) {
    // Refused before coordinatesOnCurve, which would report a general failure instead of a bad
    // parameter.
    require(!curve.isEd25519(), CKR_MECHANISM_PARAM_INVALID);
    // A value without the full frame goes to OpenSSL as it is, which is how compressed points get
    // in. The two forms cannot be confused: for P-256 an uncompressed point has 65 bytes bare and
    // 67 wrapped.
    const auto coordinates = coordinatesOnCurve(uncompressedEcPoint(peer, curve).value_or(peer), curve);
    require(coordinates.has_value(), CKR_MECHANISM_PARAM_INVALID);
    return withHalvesReversed(*coordinates);
}

}  // namespace quorlet
