/*
 * Answers questions about key types from one table: whether a type belongs to key pairs or to
 * secret keys, and how long its value is. These lookups share findKeyType, so a new type takes
 * part in them once it has a row. The choice of a qv_crypt cipher goes by its own comparisons
 * instead, and for GOST 28147-89 by the key's parameter set.
 */
#include "objects/key_types.h"

#include <algorithm>

#include "algorithms/gost_paramsets.h"
#include "core/exceptions.h"
#include "qv_crypt/qv_crypt.h"

namespace quorlet {
namespace {

enum class Kind { Pair, Secret };

// Marks a type that fixes no length; keyLengthForKeyType refuses it just as it refuses a type
// without a row.
constexpr size_t kVaries = 0;

struct KeyType {
    CK_KEY_TYPE type;
    Kind kind;
    size_t length;
};

constexpr KeyType kKeyTypes[] = {
    {CKK_RSA, Kind::Pair, kVaries},
    {CKK_EC, Kind::Pair, kVaries},
    {CKK_EC_EDWARDS, Kind::Pair, kVaries},
    {CKK_GOSTR3410, Kind::Pair, 32},
    {CKK_GOSTR3410_512, Kind::Pair, 64},
    {CKK_GENERIC_SECRET, Kind::Secret, kVaries},
    {CKK_AES, Kind::Secret, 32},
    {CKK_GOST28147, Kind::Secret, 32},
    {CKK_KUZNYECHIK, Kind::Secret, 32},
    {CKK_MAGMA, Kind::Secret, 32},
    {CKK_KUZNYECHIK_TWIN_KEY, Kind::Secret, 64},
    {CKK_MAGMA_TWIN_KEY, Kind::Secret, 64},
};

const KeyType* findKeyType(CK_KEY_TYPE type) {
    const auto found = std::ranges::find(kKeyTypes, type, &KeyType::type);
    return found == std::end(kKeyTypes) ? nullptr : found;
}

// A type without a row is of neither kind, so failing one test does not imply passing the other.
bool isOfKind(Kind kind, CK_KEY_TYPE type) {
    const KeyType* row = findKeyType(type);
    return row != nullptr && row->kind == kind;
}

}  // namespace

CK_KEY_TYPE keyTypeOf(const BaseTemplate& key) {
    return key.getAttribute<CKA_KEY_TYPE>().value_or(CK_UNAVAILABLE_INFORMATION);
}

bool isKeyPairType(CK_KEY_TYPE type) {
    return isOfKind(Kind::Pair, type);
}

bool isSecretKeyType(CK_KEY_TYPE type) {
    return isOfKind(Kind::Secret, type);
}

size_t keyLengthForKeyType(CK_KEY_TYPE type, CK_RV otherwise) {
    const KeyType* row = findKeyType(type);
    require(row != nullptr && row->length != kVaries, otherwise);
    return row->length;
}

uint32_t gostCipherIdOfKey(const BaseTemplate& key) {
    const auto type = key.getAttribute<CKA_KEY_TYPE>();
    // An empty optional equals no constant, so a key without CKA_KEY_TYPE falls through to
    // CKR_KEY_TYPE_INCONSISTENT.
    if (type == CKK_KUZNYECHIK || type == CKK_KUZNYECHIK_TWIN_KEY) return QV_CRYPT_CIPHER_KUZNYECHIK;
    if (type == CKK_MAGMA || type == CKK_MAGMA_TWIN_KEY) return QV_CRYPT_CIPHER_MAGMA;
    require(type == CKK_GOST28147, CKR_KEY_TYPE_INCONSISTENT);
    return gost28147CipherIdFromOid(key.bytesOf(CKA_GOST28147_PARAMS));
}

}  // namespace quorlet
