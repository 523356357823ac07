// The key types that the module makes, and what follows from each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "objects/templates/base_template.h"

namespace quorlet {

// CK_UNAVAILABLE_INFORMATION, which is of no kind, for a template without a key type.
CK_KEY_TYPE keyTypeOf(const BaseTemplate& key);

bool isKeyPairType(CK_KEY_TYPE type);
bool isSecretKeyType(CK_KEY_TYPE type);

constexpr bool isGost3410KeyType(CK_KEY_TYPE type) {
    return type == CKK_GOSTR3410 || type == CKK_GOSTR3410_512;
}
constexpr bool isEcKeyType(CK_KEY_TYPE type) {
    return type == CKK_EC || type == CKK_EC_EDWARDS;
}
constexpr bool isTwinKeyType(CK_KEY_TYPE type) {
    return type == CKK_KUZNYECHIK_TWIN_KEY || type == CKK_MAGMA_TWIN_KEY;
}
constexpr bool isGostCipherKeyType(CK_KEY_TYPE type) {
    return type == CKK_GOST28147 || type == CKK_KUZNYECHIK || type == CKK_MAGMA;
}
constexpr bool isCipherKeyType(CK_KEY_TYPE type) {
    return isGostCipherKeyType(type) || type == CKK_AES;
}

// The type of two such keys joined, if there is one.
constexpr std::optional<CK_KEY_TYPE> twinKeyTypeOf(CK_KEY_TYPE type) {
    if (type == CKK_KUZNYECHIK) return CKK_KUZNYECHIK_TWIN_KEY;
    if (type == CKK_MAGMA) return CKK_MAGMA_TWIN_KEY;
    return std::nullopt;
}

// The length of a secret or private value. Throws `otherwise` for a type that does not fix one.
size_t keyLengthForKeyType(CK_KEY_TYPE type, CK_RV otherwise);

// qv_crypt's cipher for a GOST 28147-89, Magma or Kuznyechik key, or a twin key.
uint32_t gostCipherIdOfKey(const BaseTemplate& key);

}  // namespace quorlet
