#include "keyManager/certificate/certificate_object.h"

#include <openssl/err.h>

#include "keyManager/openssl_support.h"
#include "slots/slot.h"

namespace quorlet {
namespace {

Bytes certificateValue(const Object& object, CK_RV withoutValue) {
    StoragerTemplate fetched = object.FetchTemplate();
    require(fetched->ObjectClass() == CKO_CERTIFICATE, CKR_ATTRIBUTE_TYPE_INVALID);
    auto value = fetched.getAttribute<CKA_VALUE>();
    require(value.has_value(), withoutValue);
    return std::move(*value);
}

}  // namespace

std::string getCertificateInfoText(const Object& certificate) {
    constexpr unsigned long kNameFormat = XN_FLAG_SEP_COMMA_PLUS | ASN1_STRFLGS_UTF8_CONVERT;
    const auto parsed = parseDer<CertificatePtr>(d2i_X509, certificateValue(certificate, CKR_GENERAL_ERROR),
                                                 CKR_FUNCTION_FAILED);
    const BioPtr text = newMemoryBio();
    // In place of a key that it cannot read, OpenSSL prints the thread's errors. Those of earlier calls may
    // quote the text of a request.
    ERR_clear_error();
    requireDone(X509_print_ex(text.get(), parsed.get(), kNameFormat, X509_FLAG_COMPAT) == 1);
    return std::string{asText(contentOf(text))};
}

Bytes readCertificateValue(Session& session, CK_OBJECT_HANDLE certificate) {
    const Object* object =
        session.slot().objects().CheckAccess(session, certificate, /*forWrite=*/false, /*checkExists=*/true);
    return certificateValue(*orThrow(object, CKR_OBJECT_HANDLE_INVALID), CKR_FUNCTION_FAILED);
}

std::vector<Bytes> readTrustedCertificates(Session& session) {
    const BaseTemplate search{Attribute<CKA_VENDOR_INTERNAL_TRUSTED>::make(true)};
    std::vector<Bytes> values;
    // Anybody can give a session object that attribute.
    for (const Object* object :
         session.slot().objects().findTokenObjects(session, search, /*pending=*/false)) {
        if (auto value = object->FetchTemplate().getAttribute<CKA_VALUE>())
            values.push_back(std::move(*value));
    }
    return values;
}

}  // namespace quorlet
