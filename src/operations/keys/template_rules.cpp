/*
 * Judges the template of a new key and fills in its defaults. The functions share no state: they
 * read the template, the token's features or the slot, and write defaults only where an attribute
 * is absent, so a caller's own value stands or is refused. Many rules depend on the class and key
 * type, which must be set beforehand. newKeyUsageFlags comes after the defaults, because it turns
 * the finished attributes into bits.
 */
#include "operations/keys/template_rules.h"

#include <algorithm>

#include "objects/allowed_mechanisms.h"
#include "objects/attributes/date.h"
#include "objects/key_types.h"
#include "objects/templates/full_template.h"
#include "operations/base/key_view.h"
#include "protocol/keys/key_files.h"
#include "slots/slot.h"

namespace quorlet {
namespace {

constexpr size_t kMinGenericSecretLength = 10;
constexpr size_t kMaxGenericSecretLength = 256;

using Uses = std::span<const CK_ATTRIBUTE_TYPE>;
constexpr CK_ATTRIBUTE_TYPE kCipherUses[] = {CKA_ENCRYPT, CKA_DECRYPT};
constexpr CK_ATTRIBUTE_TYPE kMacUses[] = {CKA_SIGN, CKA_VERIFY, CKA_DERIVE};

// An absent use counts as not asked for, just like one set to false.
bool asksForAny(const BaseTemplate& key, Uses uses) {
    return std::ranges::any_of(uses, [&](CK_ATTRIBUTE_TYPE use) { return key.isTrue(use); });
}

void setAbsent(BaseTemplate& key, Uses uses, bool value) {
    for (const CK_ATTRIBUTE_TYPE use : uses) key.setIfAbsent(BaseAttribute::fromBool(use, value));
}

// An absent or empty date gives nullopt; front() is reached only when there is an element.
template <CK_ATTRIBUTE_TYPE N>
std::optional<CalendarDate> dateOf(const BaseTemplate& key) {
    const auto dates = key.getAttribute<N>();
    return dates && !dates->empty() ? parseDate(dates->front()) : std::nullopt;
}

// For RSA the half's own cipher attribute decides, for EC and GOST pairs CKA_DERIVE. Other types
// are never exchange keys.
bool isExchangeKey(const BaseTemplate& key, bool privateKey) {
    const CK_KEY_TYPE type = keyTypeOf(key);
    if (type == CKK_RSA) return key.isTrue(privateKey ? CKA_DECRYPT : CKA_ENCRYPT);
    return (type == CKK_EC || isGost3410KeyType(type)) && key.isTrue(CKA_DERIVE);
}

}  // namespace

bool isTokenOrVendorFlagClear(const BaseTemplate& key) {
    return key.isTrue(CKA_TOKEN) || !key.isTrue(CKA_VENDOR_SHARED_BY_PIN_PAIRS);
}

void checkClassConsistency(const BaseTemplate& key) {
    const auto keyClass = key.getAttribute<CKA_CLASS>();
    if (keyClass == CKO_PUBLIC_KEY) requireConsistent(!key.isTrue(CKA_PRIVATE));
    // CKA_PRIVATE must already be true here, as no default is filled in. A secret key for the
    // session may have either value.
    if (keyClass == CKO_PRIVATE_KEY || (keyClass == CKO_SECRET_KEY && key.isTrue(CKA_TOKEN))) {
        requireConsistent(key.isTrue(CKA_PRIVATE));
    }
}

void checkKeyStaysOnToken(const BaseTemplate& key) {
    requireConsistent(!key.isFalse(CKA_PRIVATE) && !key.isFalse(CKA_SENSITIVE) &&
                      !key.isTrue(CKA_EXTRACTABLE));
}

void checkAllowedMechanismsSubset(const Slot& slot, const BaseTemplate& key) {
    const auto wanted = key.getAttribute<CKA_ALLOWED_MECHANISMS>();
    if (!wanted) return;
    // One set must hold the whole list. With the sets {A, B} and {C}, a request for {A, C} fails
    // although each mechanism is in some set. An empty list fits any set.
    const auto holdsAllWanted = [&](const MechanismList& open) {
        return std::ranges::all_of(*wanted,
                                   [&](auto mechanism) { return std::ranges::count(open, mechanism) != 0; });
    };
    requireValidValue(std::ranges::any_of(DefaultAllowedMechanisms(FullTemplate{key}, slot), holdsAllWanted));
}

void checkStartEndDates(const BaseTemplate& key) {
    const auto start = dateOf<CKA_START_DATE>(key);
    const auto end = dateOf<CKA_END_DATE>(key);
    // The start must be strictly earlier, so equal dates are refused. With only one date there is
    // nothing to compare.
    requireConsistent(!start || !end || *start < *end);
}

void checkSecretKeyUsage(BaseTemplate& key) {
    const CK_KEY_TYPE type = keyTypeOf(key);
    if (type != CKK_AES && type != CKK_KUZNYECHIK && type != CKK_MAGMA) return;
    // The choice is made before any default is written. CKA_SIGN alone gives a MAC key: verify and
    // derive become true, encrypt and decrypt false. With no use set to true, the cipher uses
    // default to true instead. An explicit false is kept.
    const bool macKey = asksForAny(key, kMacUses);
    requireConsistent(!macKey || !asksForAny(key, kCipherUses));
    setAbsent(key, kCipherUses, !macKey);
    setAbsent(key, kMacUses, macKey);
}

void checkVendorKeyUsage(BaseTemplate& key) {
    if (!isTwinKeyType(keyTypeOf(key))) return;
    requireConsistent(!asksForAny(key, kCipherUses) && !asksForAny(key, kMacUses));
    setAbsent(key, kCipherUses, false);
    setAbsent(key, kMacUses, false);
}

void checkVendorKeyProperties(const DeviceFeatures& token, BaseTemplate& key) {
    requireConsistent(!key.isTrue(CKA_VENDOR_KEY_OPTION_A) && !key.isTrue(CKA_VENDOR_KEY_OPTION_B));
    if (key.isTrue(CKA_VENDOR_PROTECTED_KEY))
        requireConsistent(token.keyUsageExtension && keyTypeOf(key) != CKK_RSA);

    const auto keyClass = key.getAttribute<CKA_CLASS>();
    requireConsistent(keyClass != CKO_PUBLIC_KEY || !key.Has(CKA_VENDOR_AUTHENTICATOR_ID));
    // The flag below concerns private keys alone. Its default of true is set only where the token
    // supports it, so newKeyUsageFlags raises kUsageFlagOff only for an explicit false.
    if (keyClass != CKO_PRIVATE_KEY) return;
    requireConsistent(token.keyAttributeSupport || !key.isTrue(CKA_VENDOR_KEY_USAGE_FLAG));
    if (token.keyAttributeSupport) key.setIfAbsent<CKA_VENDOR_KEY_USAGE_FLAG>(true);
}

uint16_t newKeyUsageFlags(const DeviceFeatures& token, const BaseTemplate& key) {
    const bool privateKey = key.getAttribute<CKA_CLASS>() == CKO_PRIVATE_KEY;
    // Only GOST pairs get the protection bits, whatever the attribute says for other types.
    const bool protectedKey = isGost3410KeyType(keyTypeOf(key)) && key.isTrue(CKA_VENDOR_PROTECTED_KEY);
    uint16_t usage = 0;
    if (isExchangeKey(key, privateKey)) usage |= key_usage::kExchange;
    if (protectedKey) usage |= key_usage::kProtected;
    if (protectedKey && token.keyUsageExtension) usage |= key_usage::kProtectedExtension;
    if (privateKey && token.keyAttributeSupport && key.isFalse(CKA_VENDOR_KEY_USAGE_FLAG)) {
        usage |= key_usage::kUsageFlagOff;
    }
    return usage;
}

bool isCrispOnlyKey(const BaseTemplate& key) {
    // The lists must be equal, so a key without the attribute, or with a second mechanism beside
    // this one, does not count.
    return key.getAttribute<CKA_ALLOWED_MECHANISMS>() == MechanismList{CKM_VENDOR_CRISP};
}

size_t lengthOfNewSecret(const BaseTemplate& key) {
    const CK_KEY_TYPE type = keyTypeOf(key);
    if (type != CKK_GENERIC_SECRET && type != CKK_AES)
        return keyLengthForKeyType(type, CKR_TEMPLATE_INCONSISTENT);

    // A generic secret without a length is inconsistent; for AES a missing length is left to
    // requiredAttribute. Types of fixed length have returned above without looking at
    // CKA_VALUE_LEN.
    requireConsistent(type == CKK_AES || key.Has(CKA_VALUE_LEN));
    const size_t length = requiredAttribute<CKA_VALUE_LEN>(key);
    checkSecretLength(type, length);
    return length;
}

bool isValidSecretLength(CK_KEY_TYPE type, size_t length) {
    // Both limits are included: a generic secret of 10 or 256 bytes passes, 9 or 257 does not. Any
    // other type has exactly one length.
    return type == CKK_GENERIC_SECRET ? length >= kMinGenericSecretLength && length <= kMaxGenericSecretLength
                                      : length == keyLengthForKeyType(type, CKR_TEMPLATE_INCONSISTENT);
}

void checkSecretLength(CK_KEY_TYPE type, size_t length) {
    requireValidValue(isValidSecretLength(type, length));
}

}  // namespace quorlet
