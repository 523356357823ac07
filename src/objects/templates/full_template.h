// The complete attribute set of one object: validated against its class and filled with the class's defaults.
#pragma once

#include <cstdint>
#include <optional>

#include "objects/templates/base_template.h"

namespace quorlet {

// The inherited setters are for the library's own bookkeeping; an application's changes go through Apply.
class FullTemplate : public BaseTemplate {
public:
    // Throws AttributeTemplateException: CKR_TEMPLATE_INCOMPLETE without a class, else the code of Validate.
    explicit FullTemplate(BaseTemplate source);

    CK_OBJECT_CLASS ObjectClass() const { return class_; }
    bool IsToken() const { return isTrue(CKA_TOKEN); }
    bool IsPrivate() const { return isTrue(CKA_PRIVATE); }
    bool IsModifiable() const { return isTrue(CKA_MODIFIABLE); }
    bool IsTrusted() const { return isTrue(CKA_TRUSTED); }
    bool IsSensitiveTokenKey() const;
    // The authenticator that guards the object.
    std::optional<std::uint16_t> AuthenticatorId() const;

    // The rules of C_SetAttributeValue. Unless the result is CKR_OK the template is unchanged.
    CK_RV Apply(const BaseTemplate& changes);

    // Derives a certificate's empty serial number, issuer, subject and dates from its value, with their store
    // flag cleared. Does nothing for another class.
    void FillCertificateAttributes();

private:
    friend class CryptFullTemplate;
    // Takes back attributes that were complete already.
    FullTemplate(BaseTemplate attributes, CK_OBJECT_CLASS objectClass);

    CK_OBJECT_CLASS class_;
};

// Sets CKA_VALUE and, for a certificate, fills the fields that are derived from it.
void setValueAttribute(FullTemplate& object, ByteView value);

// What every CRL object on the token looks like, apart from its value.
BaseTemplate crlObjectTemplate();

}  // namespace quorlet
