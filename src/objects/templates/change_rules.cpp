/*
 * Decides whether a set of attribute changes may be applied to an existing object. Each rule
 * covers one concern and sees the object as it stands beside the changes, and neither is modified.
 * checkChanges runs the rules in table order and returns the first refusal. The check of GOST
 * parameter sets is also offered by itself, for a template that need not be a change.
 */
#include "objects/templates/change_rules.h"

#include <algorithm>

#include "algorithms/gost_paramsets.h"
#include "algorithms/hash_paramsets.h"

namespace quorlet {
namespace {

// Naming one of these in a change is enough for refusal, even with the value the object already
// has.
constexpr CK_ATTRIBUTE_TYPE kReadOnly[] = {
    CKA_CLASS,
    CKA_TOKEN,
    CKA_PRIVATE,
    CKA_LOCAL,
    CKA_KEY_TYPE,
    CKA_HW_FEATURE_TYPE,
    CKA_DESTROYABLE,
    CKA_DERIVE,
    CKA_ENCRYPT,
    CKA_DECRYPT,
    CKA_WRAP,
    CKA_UNWRAP,
    CKA_SIGN,
    CKA_VERIFY,
    CKA_EC_POINT,
    CKA_EC_PARAMS,
    CKA_VENDOR_PROTECTED_KEY,
    CKA_VENDOR_KEY_OPTION_B,
    CKA_VENDOR_KEY_OPTION_A,
    CKA_VENDOR_KEY_USAGE_FLAG,
    CKA_VENDOR_AUTHENTICATOR_ID,
    CKA_VENDOR_AUTH_KEY_DATA,
    CKA_VENDOR_MANAGEMENT_STATE,
    CKA_VENDOR_SHARED_BY_PIN_PAIRS,
    CKA_VENDOR_KEY_REFERENCE,
    CKA_VENDOR_KEY_NUMBER,
    CKA_VENDOR_CONTAINER_ID,
    CKA_VENDOR_CONTAINER_NAME,
};

constexpr CK_ATTRIBUTE_TYPE kStorageAreaPlacement[] = {
    CKA_VENDOR_IN_STORAGE_AREA,    CKA_VENDOR_IN_TRUSTED_AREA,   CKA_VENDOR_PARENT_OBJECT,
    CKA_VENDOR_CERTIFICATE_SUFFIX, CKA_VENDOR_CERTIFICATE_EXTRA,
};

// A token key's material lies in its key file, which no change of attributes rewrites.
constexpr CK_ATTRIBUTE_TYPE kKeyFileContents[] = {CKA_VALUE, CKA_MODULUS, CKA_MODULUS_BITS,
                                                  CKA_PUBLIC_EXPONENT};

// Refused by checkKey for private keys only; that rule lets other keys change them.
constexpr CK_ATTRIBUTE_TYPE kValidityDates[] = {CKA_START_DATE, CKA_END_DATE};
// A hardware feature may not change these in either direction. For other objects checkSecrecy
// still allows the stricter setting.
constexpr CK_ATTRIBUTE_TYPE kSecrecyFlags[] = {CKA_EXTRACTABLE, CKA_SENSITIVE};

// For the features that require these, the three must come together: a change with CKA_VALUE alone
// ends in CKR_TEMPLATE_INCOMPLETE.
constexpr CK_ATTRIBUTE_TYPE kProtectedWrite[] = {CKA_VALUE, CKA_VENDOR_IMPORT_PARAMETER,
                                                 CKA_VENDOR_CHECK_DATA};
constexpr CK_ATTRIBUTE_TYPE kValueLength[] = {CKA_VALUE_LEN};
constexpr CK_ATTRIBUTE_TYPE kPolicyDescription[] = {CKA_VENDOR_SETTINGS_VARIANT, CKA_VENDOR_SETTINGS_STATE,
                                                    CKA_VENDOR_SETTINGS_PRESENT};
constexpr CK_ATTRIBUTE_TYPE kModifiable[] = {CKA_MODIFIABLE};

// What a change to one kind of hardware feature may not contain and what it must contain. An empty
// list sets no condition.
struct FeatureRule {
    CK_HW_FEATURE_TYPE feature;
    std::span<const CK_ATTRIBUTE_TYPE> readOnly;
    std::span<const CK_ATTRIBUTE_TYPE> required;
};

constexpr FeatureRule kFeatureRules[] = {
    {CKH_VENDOR_AUTH_KEY, {}, kProtectedWrite},
    {CKH_VENDOR_AUTH_VALUE, kValueLength, kProtectedWrite},
    {CKH_VENDOR_SETTINGS, kPolicyDescription, {}},
    {CKH_VENDOR_TIMERS, kModifiable, {}},
};

CK_RV readOnlyIf(bool refused) {
    return refused ? CKR_ATTRIBUTE_READ_ONLY : CKR_OK;
}

CK_RV checkObjectIsOpen(const FullTemplate& object, const BaseTemplate& changes) {
    const bool trustedCertificate = object.IsTrusted() && object.ObjectClass() == CKO_CERTIFICATE;
    // Only an explicit false in CKA_MODIFIABLE closes the object; without the attribute it stays
    // open to change.
    return readOnlyIf(object.isFalse(CKA_MODIFIABLE) || trustedCertificate || changes.hasAnyOf(kReadOnly));
}

CK_RV checkParameterSets(const FullTemplate&, const BaseTemplate& changes) {
    return checkGostParamOids(changes) ? CKR_OK : CKR_ATTRIBUTE_VALUE_INVALID;
}

CK_RV checkPlacement(const FullTemplate&, const BaseTemplate& changes) {
    return readOnlyIf(changes.hasAnyOf(kStorageAreaPlacement));
}

CK_RV checkKey(const FullTemplate& object, const BaseTemplate& changes) {
    if (!isKeyClass(object.ObjectClass())) return CKR_OK;
    // The second condition applies to token keys alone, so for a session key this rule does not
    // refuse CKA_VALUE or the modulus.
    return readOnlyIf((object.ObjectClass() == CKO_PRIVATE_KEY && changes.hasAnyOf(kValidityDates)) ||
                      (object.IsToken() && changes.hasAnyOf(kKeyFileContents)));
}

CK_RV checkHwFeature(const FullTemplate& object, const BaseTemplate& changes) {
    if (object.ObjectClass() != CKO_HW_FEATURE) return CKR_OK;
    if (changes.hasAnyOf(kSecrecyFlags)) return CKR_ATTRIBUTE_READ_ONLY;
    const auto feature = object.getAttribute<CKA_HW_FEATURE_TYPE>();
    for (const FeatureRule& rule : kFeatureRules) {
        // A feature without a row, or an object without CKA_HW_FEATURE_TYPE, matches nothing and
        // passes.
        if (rule.feature != feature) continue;
        // Forbidden types are looked for before required ones, so a change that breaks both
        // conditions is reported as read-only.
        if (changes.hasAnyOf(rule.readOnly)) return CKR_ATTRIBUTE_READ_ONLY;
        if (!changes.hasAllOf(rule.required)) return CKR_TEMPLATE_INCOMPLETE;
    }
    return CKR_OK;
}

// A secret may become better protected, never less, and its history cannot be rewritten.
CK_RV checkSecrecy(const FullTemplate& object, const BaseTemplate& changes) {
    // These compare the object's flag with the changed one, so repeating the present value is
    // neither a raise nor a lowering and passes.
    const auto raises = [&](CK_ATTRIBUTE_TYPE flag) { return object.isFalse(flag) && changes.isTrue(flag); };
    const auto lowers = [&](CK_ATTRIBUTE_TYPE flag) { return object.isTrue(flag) && changes.isFalse(flag); };
    const auto flips = [&](CK_ATTRIBUTE_TYPE flag) { return raises(flag) || lowers(flag); };
    // Setting CKA_SENSITIVE from false to true passes, and from true to false is refused.
    // CKA_EXTRACTABLE works the other way round, and the two history flags may not turn either
    // way.
    return readOnlyIf(lowers(CKA_SENSITIVE) || raises(CKA_EXTRACTABLE) || flips(CKA_ALWAYS_SENSITIVE) ||
                      flips(CKA_NEVER_EXTRACTABLE));
}

// A value in the storage area is fixed, except that a CRL takes a new value and nothing else.
CK_RV checkStorageAreaObject(const FullTemplate& object, const BaseTemplate& changes) {
    if (!object.isTrue(CKA_VENDOR_IN_STORAGE_AREA)) return CKR_OK;
    const bool crl = object.ObjectClass() == CKO_DATA && object.isTrue(CKA_VENDOR_IN_TRUSTED_AREA);
    // Anything else in the storage area keeps its on-demand values, such as CKA_VALUE and
    // CKA_SUBJECT; this rule leaves other types alone.
    if (!crl) return readOnlyIf(HasOnDemandAttribute(changes));

    // Whatever is left in the copy after the permitted types are removed is forbidden. CKA_VALUE
    // with CKA_VENDOR_CRL_PREFIX passes, CKA_VALUE with CKA_LABEL is read-only, and the prefix
    // alone is inconsistent because the value is missing. A repeated CKA_VALUE is refused too,
    // since Remove takes out one.
    BaseTemplate others = changes;
    others.Remove(CKA_VALUE);
    others.Remove(CKA_VENDOR_CRL_PREFIX);
    if (others.size() != 0) return CKR_ATTRIBUTE_READ_ONLY;
    return changes.Has(CKA_VALUE) ? CKR_OK : CKR_TEMPLATE_INCONSISTENT;
}

// An object that took in a type foreign to its class could never be loaded again.
CK_RV checkTypesSuitClass(const FullTemplate& object, const BaseTemplate& changes) {
    const auto suits = [&](const BaseAttribute& change) {
        return classAllows(object.ObjectClass(), change.Type());
    };
    return std::ranges::all_of(changes, suits) ? CKR_OK : CKR_TEMPLATE_INCONSISTENT;
}

using Rule = CK_RV (*)(const FullTemplate& object, const BaseTemplate& changes);

// The order decides which code the caller sees when several rules refuse. A change of CKA_CLASS
// already fails in the first rule, so the last one can judge by the object's present class.
constexpr Rule kRules[] = {
    checkObjectIsOpen, checkParameterSets, checkPlacement,         checkKey,
    checkHwFeature,    checkSecrecy,       checkStorageAreaObject, checkTypesSuitClass,
};

}  // namespace

CK_RV checkChanges(const FullTemplate& object, const BaseTemplate& changes) {
    for (const Rule rule : kRules) {
        if (const CK_RV rv = rule(object, changes); rv != CKR_OK) return rv;
    }
    return CKR_OK;
}

bool checkGostParamOids(const BaseTemplate& attributes) {
    const auto accepts = [&](CK_ATTRIBUTE_TYPE type, bool (*isSupported)(ByteView)) {
        // An absent parameter is accepted. One that is present but empty is still put to the test,
        // as an empty view.
        return !attributes.Has(type) || isSupported(attributes.bytesOf(type));
    };
    return accepts(CKA_GOST28147_PARAMS, isGost28147ParamSetOid) &&
           accepts(CKA_GOSTR3410_PARAMS, isGost3410ParamSetOid) &&
           accepts(CKA_GOSTR3411_PARAMS, isGost3411ParamSetOid);
}

}  // namespace quorlet
