/*
 * Builds and changes the full attribute set of an object. Construction takes the class, validates
 * the caller's attributes, adds the class's defaults and then derives a certificate's fields from
 * its value. Apply checks a change against the rules and carries it out on a copy. For a new
 * certificate value it empties the old derived fields, merges the changes and derives again, in
 * that order.
 */
#include "objects/templates/full_template.h"

#include <array>
#include <utility>

#include "core/exceptions.h"
#include "objects/templates/certificate_fields.h"
#include "objects/templates/change_rules.h"
#include "objects/templates/class_defaults.h"

namespace quorlet {
namespace {

struct DerivedField {
    CK_ATTRIBUTE_TYPE type;
    ByteView value;
};

// A CK_DATE is eight characters without padding, so one date gives 8 bytes and no date an empty
// view. The view borrows from `dates`.
ByteView charactersOf(const std::vector<CK_DATE>& dates) {
    return {reinterpret_cast<const std::uint8_t*>(dates.data()), dates.size() * sizeof(CK_DATE)};
}

// The views point into `fields`.
auto derivedFields(const CertificateFields& fields) {
    return std::to_array<DerivedField>({
        {CKA_SERIAL_NUMBER, fields.serialNumber},
        {CKA_ISSUER, fields.issuer},
        {CKA_SUBJECT, fields.subject},
        {CKA_START_DATE, charactersOf(fields.startDate)},
        {CKA_END_DATE, charactersOf(fields.endDate)},
    });
}

// Empties the fields that merely repeat the certificate's value, so that they follow a new one.
void forgetDerivedFields(BaseTemplate& certificate) {
    const CertificateFields fields = extractCertificateFields(certificate.bytesOf(CKA_VALUE));
    for (const auto& [type, value] : derivedFields(fields)) {
        // A field that the application gave a value of its own differs from the certificate's and
        // is kept.
        if (equalBytes(certificate.bytesOf(type), value)) certificate.Set(BaseAttribute{type});
    }
}

CK_OBJECT_CLASS requireClass(const BaseTemplate& attributes) {
    const auto objectClass = attributes.getAttribute<CKA_CLASS>();
    if (!objectClass) throw AttributeTemplateException{CKR_TEMPLATE_INCOMPLETE};
    return *objectClass;
}

}  // namespace

FullTemplate::FullTemplate(BaseTemplate source)
    : BaseTemplate{std::move(source)}, class_{requireClass(*this)} {
    // Runs before the defaults are added, so it judges only what the caller supplied.
    if (const CK_RV rv = Validate(); rv != CKR_OK) throw AttributeTemplateException{rv};
    AddClassDefaults(*this, class_);
    FillCertificateAttributes();
}

// Neither validates nor fills in anything.
FullTemplate::FullTemplate(BaseTemplate attributes, CK_OBJECT_CLASS objectClass)
    : BaseTemplate{std::move(attributes)}, class_{objectClass} {}

bool FullTemplate::IsSensitiveTokenKey() const {
    return (class_ == CKO_PRIVATE_KEY || class_ == CKO_SECRET_KEY) && isTrue(CKA_SENSITIVE) && IsToken();
}

std::optional<std::uint16_t> FullTemplate::AuthenticatorId() const {
    const auto id = getAttribute<CKA_VENDOR_AUTHENTICATOR_ID>();
    if (!id) return std::nullopt;
    return static_cast<std::uint16_t>(*id);
}

CK_RV FullTemplate::Apply(const BaseTemplate& changes) {
    if (const CK_RV rv = checkChanges(*this, changes); rv != CKR_OK) return rv;

    const bool newCertificate = class_ == CKO_CERTIFICATE && changes.Has(CKA_VALUE);
    // Work on the copy may throw, and `*this` is then still as it was.
    FullTemplate changed = *this;
    // Needs the old CKA_VALUE to tell which fields came from it, so it must precede the merge.
    if (newCertificate) forgetDerivedFields(changed);
    changed.Merge(changes);
    // A non-empty field supplied by the same change stays, since only empty ones are filled.
    if (newCertificate) changed.FillCertificateAttributes();
    *this = std::move(changed);
    return CKR_OK;
}

void FullTemplate::FillCertificateAttributes() {
    if (class_ != CKO_CERTIFICATE || bytesOf(CKA_VALUE).empty()) return;
    const CertificateFields fields = extractCertificateFields(bytesOf(CKA_VALUE));
    for (const auto& [type, value] : derivedFields(fields)) {
        if (!bytesOf(type).empty()) continue;
        BaseAttribute derived = BaseAttribute::fromBytes(type, value);
        derived.SetStoreFlag(false);
        Set(std::move(derived));
    }
}

// Unlike Apply, this empties no fields first, so those already filled stay.
void setValueAttribute(FullTemplate& object, ByteView value) {
    object.setAttribute<CKA_VALUE>(value);
    object.FillCertificateAttributes();
}

BaseTemplate crlObjectTemplate() {
    return {
        Attribute<CKA_CLASS>::make(CKO_DATA),
        Attribute<CKA_TOKEN>::make(true),
        Attribute<CKA_PRIVATE>::make(false),
        Attribute<CKA_LABEL>::make(asBytes("CRL")),
        Attribute<CKA_MODIFIABLE>::make(false),
        Attribute<CKA_DESTROYABLE>::make(true),
        Attribute<CKA_VENDOR_SHARED_BY_PIN_PAIRS>::make(true),
        Attribute<CKA_VENDOR_IN_STORAGE_AREA>::make(true),
        Attribute<CKA_VENDOR_IN_TRUSTED_AREA>::make(true),
    };
}

}  // namespace quorlet
