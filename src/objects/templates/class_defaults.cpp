/*
 * Completes an object from constant tables. AddClassDefaults finds the row for the object's class
 * and walks its groups from left to right, adding an entry only if the object has no attribute of
 * that type yet. What the template gave therefore wins over the tables, and an earlier group wins
 * over a later one. Some flags are computed by a rule that reads the object as filled so far, so
 * the entries a rule depends on must stand before it.
 */
#include "objects/templates/class_defaults.h"

#include <algorithm>

#include "objects/key_types.h"

namespace quorlet {
namespace {

// A fixed value, no value, or a flag that follows from the attributes set before it.
struct Default {
    CK_ATTRIBUTE_TYPE type;
    // Left empty, the attribute is still set, but without a value. Flags are held here as 0 or 1.
    std::optional<CK_ULONG> value = std::nullopt;
    bool (*rule)(const BaseTemplate&) = nullptr;
};

constexpr Default byRule(CK_ATTRIBUTE_TYPE type, bool (*rule)(const BaseTemplate&)) {
    return {type, std::nullopt, rule};
}

bool ciphersByDefault(const BaseTemplate& key) {
    // Reads the key type, so kAsymmetricKey, which supplies CKK_RSA when the template names none,
    // has to come before the groups that use this rule.
    return !isKeyPairType(keyTypeOf(key));
}

// A session key's history starts now. A token key's follows from its key file when it is loaded.
bool wasAlwaysSensitive(const BaseTemplate& key) {
    // CKA_TOKEN's own default comes only later, with kCommon, so at this point the flag is there
    // only if the template gave it.
    return key.isTrue(CKA_TOKEN) || key.isTrue(CKA_SENSITIVE);
}

// With CKA_EXTRACTABLE left out, its default of false has been set earlier in the same group, and
// the result is true.
bool wasNeverExtractable(const BaseTemplate& key) {
    return key.isTrue(CKA_TOKEN) || key.isFalse(CKA_EXTRACTABLE);
}

constexpr Default kCommon[] = {
    {CKA_TOKEN, false},      {CKA_PRIVATE, false}, {CKA_MODIFIABLE, true},
    {CKA_DESTROYABLE, true}, {CKA_LABEL},          {CKA_VENDOR_SHARED_BY_PIN_PAIRS, false},
};

constexpr Default kOutsideStorageArea[] = {
    {CKA_VENDOR_IN_STORAGE_AREA, false},
    {CKA_VENDOR_IN_TRUSTED_AREA, false},
    {CKA_VENDOR_RECORD_KEY, 0},
};

constexpr Default kNoContainer[] = {{CKA_VENDOR_CONTAINER_NAME}};

constexpr Default kData[] = {{CKA_APPLICATION}, {CKA_VALUE}, {CKA_OBJECT_ID}};

// The empty subject, issuer, serial number and dates do not stop FullTemplate from deriving them,
// as it fills fields that are present but empty.
constexpr Default kCertificate[] = {
    {CKA_CERTIFICATE_TYPE, CKC_X_509},
    {CKA_TRUSTED, false},
    {CKA_CERTIFICATE_CATEGORY, 0},
    {CKA_CHECK_VALUE},
    {CKA_START_DATE},
    {CKA_END_DATE},
    {CKA_SUBJECT},
    {CKA_ID},
    {CKA_ISSUER},
    {CKA_SERIAL_NUMBER},
    {CKA_URL},
    {CKA_HASH_OF_SUBJECT_PUBLIC_KEY},
    {CKA_HASH_OF_ISSUER_PUBLIC_KEY},
    {CKA_JAVA_MIDP_SECURITY_DOMAIN, 0},
};

// Stands ahead of kCommon, whose CKA_PRIVATE of false then finds the attribute taken.
constexpr Default kPrivate[] = {{CKA_PRIVATE, true}};

constexpr Default kAsymmetricKey[] = {
    {CKA_KEY_TYPE, CKK_RSA}, {CKA_ID},          {CKA_START_DATE}, {CKA_END_DATE},
    {CKA_DERIVE, false},     {CKA_LOCAL, true}, {CKA_SUBJECT},
};

constexpr Default kPublicKey[] = {
    byRule(CKA_ENCRYPT, ciphersByDefault), {CKA_VERIFY, true}, {CKA_VERIFY_RECOVER, false}, {CKA_WRAP, false},
    {CKA_VENDOR_PROTECTED_KEY, false},
};

constexpr Default kPrivateKey[] = {
    {CKA_SENSITIVE, true},
    byRule(CKA_DECRYPT, ciphersByDefault),
    {CKA_SIGN, true},
    {CKA_SIGN_RECOVER, false},
    {CKA_UNWRAP, false},
    {CKA_EXTRACTABLE, false},
    byRule(CKA_ALWAYS_SENSITIVE, wasAlwaysSensitive),
    byRule(CKA_NEVER_EXTRACTABLE, wasNeverExtractable),
    {CKA_WRAP_WITH_TRUSTED, false},
    {CKA_ALWAYS_AUTHENTICATE, false},
    {CKA_VENDOR_PROTECTED_KEY, false},
    {CKA_VENDOR_KEY_OPTION_A, false},
    {CKA_VENDOR_KEY_OPTION_B, false},
    {CKA_VENDOR_KEY_USAGE_FLAG, false},
};

constexpr Default kSecretKey[] = {
    {CKA_KEY_TYPE, CKK_GOST28147},
    {CKA_ID},
    {CKA_START_DATE},
    {CKA_END_DATE},
    {CKA_DERIVE, true},
    {CKA_LOCAL, true},
    {CKA_SENSITIVE, true},
    {CKA_ENCRYPT, true},
    {CKA_DECRYPT, true},
    {CKA_SIGN, true},
    {CKA_VERIFY, true},
    {CKA_WRAP, false},
    {CKA_UNWRAP, false},
    {CKA_EXTRACTABLE, false},
    byRule(CKA_ALWAYS_SENSITIVE, wasAlwaysSensitive),
    byRule(CKA_NEVER_EXTRACTABLE, wasNeverExtractable),
    {CKA_WRAP_WITH_TRUSTED, false},
};

constexpr Default kHwFeature[] = {{CKA_HW_FEATURE_TYPE}, {CKA_TOKEN, true}};

constexpr Default kAuthenticator[] = {
    {CKA_VENDOR_AUTHENTICATOR_TYPE, 1},
    {CKA_EXTRACTABLE, false},
    {CKA_PRIVATE, false},
    {CKA_TOKEN, true},
    {CKA_MODIFIABLE, true},
    {CKA_DESTROYABLE, false},
};

constexpr std::size_t kMaxGroups = 5;

struct ClassDefaults {
    CK_OBJECT_CLASS objectClass;
    // Unused places are empty spans, over which the loop does nothing. The private key's row fills
    // all five.
    std::span<const Default> groups[kMaxGroups];
};

constexpr ClassDefaults kClasses[] = {
    {CKO_DATA, {kData, kCommon, kOutsideStorageArea}},
    {CKO_CERTIFICATE, {kCertificate, kCommon, kOutsideStorageArea, kNoContainer}},
    {CKO_PUBLIC_KEY, {kAsymmetricKey, kPublicKey, kNoContainer, kCommon}},
    {CKO_PRIVATE_KEY, {kPrivate, kAsymmetricKey, kPrivateKey, kNoContainer, kCommon}},
    {CKO_SECRET_KEY, {kPrivate, kSecretKey, kCommon}},
    {CKO_HW_FEATURE, {kHwFeature}},
    {CKO_VENDOR_AUTHENTICATOR, {kAuthenticator}},
};

BaseAttribute makeDefault(const Default& entry, const BaseTemplate& object) {
    if (entry.rule) return BaseAttribute::fromBool(entry.type, entry.rule(object));
    return entry.value ? BaseAttribute::fromNumber(entry.type, *entry.value) : BaseAttribute{entry.type};
}

}  // namespace

void AddClassDefaults(BaseTemplate& object, CK_OBJECT_CLASS objectClass) {
    const auto row = std::ranges::find(kClasses, objectClass, &ClassDefaults::objectClass);
    // A class without a row gets no defaults and no error.
    if (row == std::end(kClasses)) return;
    for (const auto group : row->groups) {
        for (const Default& entry : group) {
            // `object` grows with each entry set, which is how a rule sees the defaults before it.
            if (!object.Has(entry.type)) object.Set(makeDefault(entry, object));
        }
    }
}

}  // namespace quorlet
