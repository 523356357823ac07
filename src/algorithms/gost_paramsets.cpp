/*
 * Translates GOST parameter sets between identifiers, curve numbers and key file codes by
 * searching one constant table. Searches for a single row go through findParamset; the public
 * functions differ in the column they match and in how they report a miss: false, an empty
 * optional, Pkcs11Exception or std::invalid_argument. Rows with the same curve also have the same
 * key file byte, and a new row must keep to that. The GOST 28147 functions compare identifiers
 * directly and do not use the table.
 */
#include "algorithms/gost_paramsets.h"

#include <algorithm>
#include <stdexcept>

#include "algorithms/oids.h"
#include "core/exceptions.h"
#include "qv_crypt/qv_crypt.h"

namespace quorlet {
namespace {

enum class Family { Gost2001, Gost2012_256, Gost2012_512 };

// Two of the 2001 curves have one identifier for signature keys and another for exchange keys.
enum class Role { Any, Signature, Exchange };

struct Paramset {
    ByteView oid;
    Family family;
    GostCurveId curve;
    // Not unique by itself: 0x20 stands for one curve in the 256-bit families and for another in
    // the 512-bit one.
    uint8_t keyFileByte;
    Role role;
};

constexpr Paramset kParamsets[] = {
    {oid::kCryptoProA, Family::Gost2001, QV_CRYPT_CURVE_CRYPTOPRO_A, 0x20, Role::Signature},
    {oid::kCryptoProXchA, Family::Gost2001, QV_CRYPT_CURVE_CRYPTOPRO_A, 0x20, Role::Exchange},
    {oid::kTc26_256B, Family::Gost2012_256, QV_CRYPT_CURVE_CRYPTOPRO_A, 0x20, Role::Any},
    {oid::kCryptoProB, Family::Gost2001, QV_CRYPT_CURVE_CRYPTOPRO_B, 0x30, Role::Any},
    {oid::kTc26_256C, Family::Gost2012_256, QV_CRYPT_CURVE_CRYPTOPRO_B, 0x30, Role::Any},
    {oid::kCryptoProXchB, Family::Gost2001, QV_CRYPT_CURVE_CRYPTOPRO_C, 0x40, Role::Exchange},
    {oid::kCryptoProC, Family::Gost2001, QV_CRYPT_CURVE_CRYPTOPRO_C, 0x40, Role::Signature},
    {oid::kTc26_256D, Family::Gost2012_256, QV_CRYPT_CURVE_CRYPTOPRO_C, 0x40, Role::Any},
    {oid::kTc26_256A, Family::Gost2012_256, QV_CRYPT_CURVE_TC26_256_A, 0x50, Role::Any},
    {oid::kTc26_512A, Family::Gost2012_512, QV_CRYPT_CURVE_TC26_512_A, 0x20, Role::Any},
    {oid::kTc26_512B, Family::Gost2012_512, QV_CRYPT_CURVE_TC26_512_B, 0x30, Role::Any},
    {oid::kTc26_512C, Family::Gost2012_512, QV_CRYPT_CURVE_TC26_512_C, 0x40, Role::Any},
};

// Returns the first matching row, or null. The pointer leads into the constant table, so it stays
// valid for the whole run.
template <typename Predicate>
const Paramset* findParamset(Predicate matches) {
    const auto found = std::ranges::find_if(kParamsets, matches);
    return found == std::end(kParamsets) ? nullptr : found;
}

const Paramset* paramsetNamed(ByteView oid) {
    return findParamset([&](const Paramset& set) { return equalBytes(set.oid, oid); });
}

bool belongsTo(Family family, ByteView oid) {
    const Paramset* set = paramsetNamed(oid);
    return set != nullptr && set->family == family;
}

// The algorithm code gives only the key length, and the hash settles the rest: code 0 is
// Gost2012_256 with Streebog256 and Gost2001 with Gost94.
Family familyOfKey(uint8_t algorithm, HashParamset hash) {
    if (algorithm == kGostKeyAlgorithm512) {
        if (hash == HashParamset::Streebog512) return Family::Gost2012_512;
    } else if (algorithm == kGostKeyAlgorithm256) {
        if (hash == HashParamset::Streebog256) return Family::Gost2012_256;
        if (hash == HashParamset::Gost94) return Family::Gost2001;
    } else {
        throw std::invalid_argument("wrong key alg");
    }
    // Reached when the algorithm is known but the hash does not go with it, such as code 2 with
    // Gost94.
    throw std::invalid_argument("wrong paramset");
}

}  // namespace

bool isGost3410_2001ParamSetOid(ByteView oid) {
    return belongsTo(Family::Gost2001, oid);
}

bool isGost3410_2012_256ParamSetOid(ByteView oid) {
    return belongsTo(Family::Gost2012_256, oid);
}

bool isGost3410_2012_512ParamSetOid(ByteView oid) {
    return belongsTo(Family::Gost2012_512, oid);
}

bool isGost3410ParamSetOid(ByteView oid) {
    return paramsetNamed(oid) != nullptr;
}

// An empty value is not accepted here, although gost28147CipherIdFromOid takes it for set A.
bool isGost28147ParamSetOid(ByteView oid) {
    return equalBytes(oid, oid::kGost28147A) || equalBytes(oid, oid::kGost28147Z);
}

GostCurveId paramSetToCurveId(ByteView oid) {
    const Paramset* set = paramsetNamed(oid);
    if (set == nullptr) throw Pkcs11Exception(CKR_ATTRIBUTE_VALUE_INVALID);
    return set->curve;
}

GostCurveId paramSetToCurveIdStrict(ByteView oid) {
    // Turns away the 256-bit sets, which paramSetToCurveId would accept. Past this test the lookup
    // below cannot miss.
    if (!isGost3410_2012_512ParamSetOid(oid)) throw Pkcs11Exception(CKR_ATTRIBUTE_VALUE_INVALID);
    return paramSetToCurveId(oid);
}

std::optional<uint8_t> keyFileParamsetByte(GostCurveId curve) {
    // Several rows may have this curve, but the first will do, since they agree on the byte. Going
    // back from byte to curve also needs the family.
    const Paramset* set = findParamset([&](const Paramset& candidate) { return candidate.curve == curve; });
    if (set == nullptr) return std::nullopt;
    return set->keyFileByte;
}

ByteView keyParamsetOids(uint8_t algorithm, uint8_t paramsetByte, HashParamset hash, bool exchange) {
    const Family family = familyOfKey(algorithm, hash);
    const Role role = exchange ? Role::Exchange : Role::Signature;
    // Family, byte and role together match at most one row, so the table's order does not matter.
    // For code 0, byte 0x40 and Gost94 the result is kCryptoProXchB for an exchange key and
    // kCryptoProC otherwise; with Streebog256 it is kTc26_256D either way.
    const Paramset* set = findParamset([&](const Paramset& candidate) {
        return candidate.family == family && candidate.keyFileByte == paramsetByte &&
               (candidate.role == Role::Any || candidate.role == role);
    });
    if (set == nullptr) throw std::invalid_argument("wrong paramset");
    return set->oid;
}

std::vector<ByteView> equivalentParamsetOids(ByteView oid) {
    const Paramset* named = paramsetNamed(oid);
    if (named == nullptr) throw std::invalid_argument("wrong key alg");
    std::vector<ByteView> oids;
    for (const Paramset& set : kParamsets) {
        // The named identifier is in the result too, in table order: kCryptoProA gives itself,
        // kCryptoProXchA and kTc26_256B, while kTc26_256A gives only itself.
        if (set.curve == named->curve) oids.push_back(set.oid);
    }
    return oids;
}

uint32_t gost28147CipherIdFromOid(ByteView oid) {
    if (oid.empty() || equalBytes(oid, oid::kGost28147A)) return QV_CRYPT_CIPHER_GOST89_A;
    if (equalBytes(oid, oid::kGost28147Z)) return QV_CRYPT_CIPHER_GOST89_Z;
    throw Pkcs11Exception(CKR_ATTRIBUTE_VALUE_INVALID);
}

}  // namespace quorlet
