// Whether a key may serve a mechanism. When several things are wrong, the order of the checks decides which
// code the application sees: type and usage, the parameter, the key's own parameters, its allowed mechanisms.
#pragma once

#include <quorlet/pkcs11.h>

#include "operations/base/key_view.h"
#include "operations/mechanisms/pkcs11_mechanism.h"

namespace quorlet {

// A twin key makes the MAC of a key wrap, though it signs nothing for an application.
enum class SignPurpose { Application, KeyWrap };

// CKR_MECHANISM_INVALID unless the slot's token offers the mechanism with one of `flags`.
void checkMechanismFlag(const Slot& slot, CK_MECHANISM_TYPE type, CK_FLAGS flags);

// That the mechanism serves `usage` (CKA_SIGN, CKA_UNWRAP, ...), takes this key, and the key permits the use.
void checkMechanismForKey(CK_ATTRIBUTE_TYPE usage, CK_MECHANISM_TYPE type, const KeyView& key,
                          SignPurpose purpose = SignPurpose::Application);

// `key` is null for a mechanism that takes none.
bool checkMechanismParameters(const Pkcs11Mechanism& mechanism, const KeyView* key);

bool isMechanismAllowedForKey(const KeyView& key, CK_MECHANISM_TYPE type);

// All the checks for one use. These two throw every refusal.
void checkKeyForSign(const Pkcs11Mechanism& mechanism, const KeyView& key, SignPurpose purpose);
void checkKeyForVerify(const Pkcs11Mechanism& mechanism, const KeyView& key);

// These four throw what checkMechanismForKey and Pkcs11Mechanism throw, and return the later refusals.
// Only CKM_VENDOR_KEY_IMPORT unwraps without a key.
[[nodiscard]] CK_RV checkKeyForEncrypt(const CK_MECHANISM& mechanism, const KeyView& key);
[[nodiscard]] CK_RV checkKeyForDecrypt(const CK_MECHANISM& mechanism, const KeyView& key);
[[nodiscard]] CK_RV checkKeyForWrap(const CK_MECHANISM& mechanism, const KeyView& key);
[[nodiscard]] CK_RV checkKeyForUnwrap(const CK_MECHANISM& mechanism, const KeyView* key);

}  // namespace quorlet
