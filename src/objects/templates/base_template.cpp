/*
 * Implements the attribute list behind PKCS#11 templates. Look-ups go through a linear search that
 * stops at the first attribute of a type, and the tests, matching and validation build on it.
 * Reading for a caller passes each entry through the sensitivity check before anything is copied.
 * The tables at the top decide which types are fetched on demand, which are secret and which may
 * not be empty.
 */
#include "objects/templates/base_template.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace quorlet {
namespace {

constexpr CK_ATTRIBUTE_TYPE kOnDemandTypes[] = {
    CKA_VALUE, CKA_SERIAL_NUMBER, CKA_ISSUER, CKA_SUBJECT, CKA_START_DATE, CKA_END_DATE,
};

constexpr CK_ATTRIBUTE_TYPE kRsaSecrets[] = {
    CKA_PRIVATE_EXPONENT, CKA_PRIME_1, CKA_PRIME_2, CKA_EXPONENT_1, CKA_EXPONENT_2, CKA_COEFFICIENT,
};

// Validate refuses these when they are empty. Other types may have a zero length, for instance an
// empty CKA_LABEL.
constexpr CK_ATTRIBUTE_TYPE kTypesNeedingValue[] = {
    CKA_CLASS,  CKA_TOKEN,       CKA_PRIVATE,    CKA_SENSITIVE,    CKA_ENCRYPT, CKA_DECRYPT,
    CKA_WRAP,   CKA_UNWRAP,      CKA_SIGN,       CKA_SIGN_RECOVER, CKA_VERIFY,  CKA_VERIFY_RECOVER,
    CKA_DERIVE, CKA_EXTRACTABLE, CKA_MODIFIABLE, CKA_DESTROYABLE,
};

bool isAmong(CK_ATTRIBUTE_TYPE type, std::span<const CK_ATTRIBUTE_TYPE> types) {
    return std::ranges::find(types, type) != types.end();
}

// CKA_VALUE is secret or not by class: secret for a private key, public for a certificate. The RSA
// components count only in a private key.
bool isSecretMaterial(CK_OBJECT_CLASS objectClass, CK_ATTRIBUTE_TYPE type) {
    if (type != CKA_VALUE) return objectClass == CKO_PRIVATE_KEY && isAmong(type, kRsaSecrets);
    return objectClass == CKO_PRIVATE_KEY || objectClass == CKO_SECRET_KEY || objectClass == CKO_HW_FEATURE;
}

CK_RV CheckAttributeValue(const BaseAttribute& attribute) {
    // Emptiness is tested first so that the class below is not read from an attribute without
    // bytes.
    if (attribute.IsEmpty() && isAmong(attribute.Type(), kTypesNeedingValue))
        return CKR_ATTRIBUTE_VALUE_INVALID;
    if (attribute.Type() == CKA_CLASS && !isKnownObjectClass(Attribute<CKA_CLASS>::read(attribute))) {
        return CKR_ATTRIBUTE_VALUE_INVALID;
    }
    return CKR_OK;
}

CK_RV copyOut(const BaseTemplate& source, CK_ATTRIBUTE& entry) {
    const CK_ATTRIBUTE_TYPE type = entry.type;
    // Asked before the look-up, so a secret type is reported as sensitive whether or not the
    // template holds it.
    if (source.IsSensitive(type)) return CKR_ATTRIBUTE_SENSITIVE;
    const BaseAttribute* attribute = source.Find(type);
    if (!attribute) return CKR_ATTRIBUTE_TYPE_INVALID;

    const std::size_t length = attribute->ValueLength();
    // A null pValue asks only for the length. For a 32-byte value it yields 32, while a 16-byte
    // buffer gets CKR_BUFFER_TOO_SMALL and no bytes.
    if (entry.pValue) {
        if (entry.ulValueLen < length) return CKR_BUFFER_TOO_SMALL;
        // An empty value may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (length != 0) std::memcpy(entry.pValue, attribute->ValueBytes().data(), length);
    }
    entry.ulValueLen = static_cast<CK_ULONG>(length);
    return CKR_OK;
}

}  // namespace

BaseTemplate::BaseTemplate(const CK_ATTRIBUTE* array, CK_ULONG count) {
    if (!array) return;
    for (CK_ULONG i = 0; i < count; ++i) attributes_.push_back(CreateAttribute(array[i]));
}

const BaseAttribute* BaseTemplate::Find(CK_ATTRIBUTE_TYPE type) const {
    const auto found = std::ranges::find(attributes_, type, &BaseAttribute::Type);
    return found == attributes_.end() ? nullptr : &*found;
}

bool BaseTemplate::hasAnyOf(std::span<const CK_ATTRIBUTE_TYPE> types) const {
    return std::ranges::any_of(types, [this](CK_ATTRIBUTE_TYPE type) { return Has(type); });
}

// True for an empty list, where hasAnyOf is false. The feature rules for changes rely on both: an
// empty list there demands and forbids nothing.
bool BaseTemplate::hasAllOf(std::span<const CK_ATTRIBUTE_TYPE> types) const {
    return std::ranges::all_of(types, [this](CK_ATTRIBUTE_TYPE type) { return Has(type); });
}

bool BaseTemplate::isTrue(CK_ATTRIBUTE_TYPE type) const {
    const BaseAttribute* attribute = Find(type);
    return attribute && attribute->asBool();
}

// Not the negation of isTrue: both are false when the attribute is absent, so callers must pick
// the one whose answer for a missing attribute suits them.
bool BaseTemplate::isFalse(CK_ATTRIBUTE_TYPE type) const {
    const BaseAttribute* attribute = Find(type);
    return attribute && !attribute->asBool();
}

ByteView BaseTemplate::bytesOf(CK_ATTRIBUTE_TYPE type) const {
    const BaseAttribute* attribute = Find(type);
    return attribute ? attribute->ValueBytes() : ByteView{};
}

void BaseTemplate::Set(BaseAttribute attribute) {
    const auto found = std::ranges::find(attributes_, attribute.Type(), &BaseAttribute::Type);
    if (found == attributes_.end()) {
        attributes_.push_back(std::move(attribute));
    } else {
        *found = std::move(attribute);
    }
}

void BaseTemplate::setIfAbsent(BaseAttribute attribute) {
    if (!Has(attribute.Type())) attributes_.push_back(std::move(attribute));
}

// On a conflict `other` wins, and if it repeats a type its last value stays. Existing attributes
// keep their position.
void BaseTemplate::Merge(const BaseTemplate& other) {
    for (const BaseAttribute& attribute : other) Set(attribute);
}

// Takes out only the first attribute of the type; a duplicate from a caller's array stays.
void BaseTemplate::Remove(CK_ATTRIBUTE_TYPE type) {
    const auto found = std::ranges::find(attributes_, type, &BaseAttribute::Type);
    if (found != attributes_.end()) attributes_.erase(found);
}

CK_RV BaseTemplate::GetAttributeValue(CK_ATTRIBUTE* array, CK_ULONG count) const {
    CK_RV lastFailure = CKR_OK;
    for (CK_ULONG i = 0; i < count; ++i) {
        const CK_RV rv = copyOut(*this, array[i]);
        if (rv == CKR_OK) continue;
        // A failed entry is marked and the loop goes on. With entries that are good, sensitive and
        // good, both good ones are filled, the middle length becomes CK_UNAVAILABLE_INFORMATION
        // and the result is CKR_ATTRIBUTE_SENSITIVE.
        array[i].ulValueLen = CK_UNAVAILABLE_INFORMATION;
        lastFailure = rv;
    }
    return lastFailure;
}

bool BaseTemplate::IsSensitive(CK_ATTRIBUTE_TYPE type) const {
    const auto objectClass = getAttribute<CKA_CLASS>();
    if (!objectClass || !isSecretMaterial(*objectClass, type)) return false;
    if (!Has(CKA_EXTRACTABLE) || !Has(CKA_SENSITIVE)) return false;
    // With both flags present either one is enough to withhold the value; it may be read only when
    // extractable is true and sensitive is false.
    return isFalse(CKA_EXTRACTABLE) || isTrue(CKA_SENSITIVE);
}

// An empty search template matches every object. A wanted attribute that is missing here counts as
// a mismatch.
bool BaseTemplate::Matches(const BaseTemplate& search) const {
    return std::ranges::all_of(search, [this](const BaseAttribute& wanted) {
        const BaseAttribute* own = Find(wanted.Type());
        return own && own->Equals(wanted);
    });
}

bool BaseTemplate::HasTypesOf(const BaseTemplate& other) const {
    return std::ranges::all_of(other,
                               [this](const BaseAttribute& attribute) { return Has(attribute.Type()); });
}

CK_RV BaseTemplate::Validate() const {
    for (const BaseAttribute& attribute : attributes_) {
        const CK_ATTRIBUTE_TYPE type = attribute.Type();
        if (!IsKnownAttributeType(type)) return CKR_ATTRIBUTE_TYPE_INVALID;
        if (const CK_RV rv = CheckAttributeValue(attribute); rv != CKR_OK) return rv;
        // Looked up in the whole template, so the class governs attributes listed before it too.
        // Without a class this test is skipped.
        const auto objectClass = getAttribute<CKA_CLASS>();
        if (objectClass && !classAllows(*objectClass, type)) return CKR_TEMPLATE_INCONSISTENT;
        // Find gives the first attribute of the type, so a later one has another address. In
        // label, ID, label the third entry finds the first and is refused.
        const bool repeated = Find(type) != &attribute;
        if (repeated) return CKR_TEMPLATE_INCONSISTENT;
    }
    return CKR_OK;
}

CK_RV CheckAttributeArray(const CK_ATTRIBUTE* array, CK_ULONG count, bool requireValues) {
    if (!array || count == 0) return CKR_ARGUMENTS_BAD;
    for (CK_ULONG i = 0; i < count; ++i) {
        const CK_ATTRIBUTE& entry = array[i];
        // With zero length the pointer does not matter, so an empty value passes even when values
        // are required.
        if (entry.ulValueLen == 0) continue;
        // An entry with a pointer needs a real length. One without a pointer but with a length is
        // bad only when values are required.
        const bool bad = entry.pValue ? entry.ulValueLen == CK_UNAVAILABLE_INFORMATION : requireValues;
        if (bad) return CKR_ARGUMENTS_BAD;
    }
    return CKR_OK;
}

bool IsOnDemandAttributeType(CK_ATTRIBUTE_TYPE type) {
    return isAmong(type, kOnDemandTypes);
}

bool HasOnDemandAttribute(const BaseTemplate& attributes) {
    return attributes.hasAnyOf(kOnDemandTypes);
}

}  // namespace quorlet
