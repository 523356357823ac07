// The rules for the template of a new key, however it is made. They fill in what the caller left out and
// throw for what is not allowed: CKR_TEMPLATE_INCONSISTENT unless said otherwise.
#pragma once

#include <cstdint>

#include "core/exceptions.h"
#include "objects/templates/base_template.h"

namespace quorlet {

class Slot;
struct DeviceFeatures;

inline void requireConsistent(bool condition) {
    require(condition, CKR_TEMPLATE_INCONSISTENT);
}

inline void requireValidValue(bool condition) {
    require(condition, CKR_ATTRIBUTE_VALUE_INVALID);
}

// Sets the attribute if it is absent, and refuses any other value.
template <CK_ATTRIBUTE_TYPE N>
void fixAttribute(BaseTemplate& key, typename Attribute<N>::Input value) {
    key.setIfAbsent<N>(value);
    requireConsistent(key.getAttribute<N>() == value);
}

// Only a token key can be shared by the PIN pairs.
bool isTokenOrVendorFlagClear(const BaseTemplate& key);

// A public key is not private; a private key, and a secret key on the token, are.
void checkClassConsistency(const BaseTemplate& key);

// A key that the token makes inside itself cannot be said to be public, readable or extractable.
void checkKeyStaysOnToken(const BaseTemplate& key);

// CKR_ATTRIBUTE_VALUE_INVALID unless CKA_ALLOWED_MECHANISMS lies within one of the sets open to the key.
void checkAllowedMechanismsSubset(const Slot& slot, const BaseTemplate& key);

void checkStartEndDates(const BaseTemplate& key);

// An AES, Magma or Kuznyechik key either ciphers, or makes MACs and derives. By default it ciphers.
void checkSecretKeyUsage(BaseTemplate& key);

// A twin key only wraps.
void checkVendorKeyUsage(BaseTemplate& key);

// The vendor's key properties against what the token can do. Gives a private key the default of its usage
// flag.
void checkVendorKeyProperties(const DeviceFeatures& token, BaseTemplate& key);

// The `key_usage` bits for the files of a new key pair.
uint16_t newKeyUsageFlags(const DeviceFeatures& token, const BaseTemplate& key);

// Whether CKM_VENDOR_CRISP is the one mechanism that the key allows.
bool isCrispOnlyKey(const BaseTemplate& key);

// The length of the value that a new secret key without one is to get: its type's, or CKA_VALUE_LEN.
size_t lengthOfNewSecret(const BaseTemplate& key);

// Whether a key of this type can have a value of this length. The check throws CKR_ATTRIBUTE_VALUE_INVALID.
bool isValidSecretLength(CK_KEY_TYPE type, size_t length);
void checkSecretLength(CK_KEY_TYPE type, size_t length);

}  // namespace quorlet
