/*
 * Sends an application's template to the creator of its kind. CreateObject validates it, settles
 * where the object is to live, and branches on the class; certificates and data branch again on
 * the area that their flags ask for. What needs no special treatment is stored as it is.
 * Validation has to come first, since later steps read attributes such as CKA_CLASS without
 * testing for them.
 */
#include <utility>

#include "core/exceptions.h"
#include "slots/objects/creation_rules.h"
#include "slots/objects/key_containers.h"
#include "slots/objects/object_manager.h"
#include "slots/objects/special_creators.h"
#include "slots/session.h"
#include "slots/slot.h"

namespace quorlet {
namespace {

Object& storeAsItIs(Session& session, BaseTemplate attributes) {
    return session.slot().objects().CreateObjectInStorager(session, FullTemplate{std::move(attributes)});
}

Object& createAnyCertificate(Session& session, BaseTemplate certificate) {
    if (isInternalTrustedCertificate(certificate)) {
        // Both are set before the branches below, which read CKA_TOKEN to decide on a container.
        certificate.setAttribute<CKA_VENDOR_INTERNAL_TRUSTED>(true);
        certificate.setAttribute<CKA_TOKEN>(true);
    }
    require(!certificate.bytesOf(CKA_VALUE).empty() || !certificate.bytesOf(CKA_URL).empty(),
            CKR_ATTRIBUTE_VALUE_INVALID);
    // The flag only chooses between the two trusted creators, so it is removed and does not become
    // part of the object.
    const bool isRoot = certificate.isTrue(CKA_VENDOR_ROOT_CERTIFICATE);
    certificate.Remove(CKA_VENDOR_ROOT_CERTIFICATE);
    if (certificate.isTrue(CKA_VENDOR_IN_TRUSTED_AREA)) {
        return (isRoot ? CreateTrustedCertificate : CreateIssuedCertificate)(session, std::move(certificate));
    }
    if (certificate.isTrue(CKA_VENDOR_IN_STORAGE_AREA))
        return CreateStorageAreaObject(session, std::move(certificate));

    // The container map is the token's, and knows only the keys of the first PIN pair.
    const bool mayJoinContainer = certificate.isTrue(CKA_TOKEN) && session.slot().profile().isDefault();
    return (mayJoinContainer ? CreateCertificate : storeAsItIs)(session, std::move(certificate));
}

Object& createDataObject(Session& session, BaseTemplate data) {
    if (data.isTrue(CKA_VENDOR_IN_TRUSTED_AREA)) return CreateCrlObject(session, std::move(data));
    if (data.isTrue(CKA_VENDOR_IN_STORAGE_AREA)) return CreateStorageAreaObject(session, std::move(data));
    return storeAsItIs(session, std::move(data));
}

}  // namespace

Object& ObjectManager::CreateObject(Session& session, BaseTemplate attributes) {
    ValidateCreateTemplate(session, attributes);
    // Done after validation, which thus sees the template as the application gave it. Without
    // CKA_TOKEN the result is a session object.
    attributes.setIfAbsent<CKA_TOKEN>(false);
    switch (*attributes.getAttribute<CKA_CLASS>()) {
    case CKO_PUBLIC_KEY:
    case CKO_PRIVATE_KEY:
    case CKO_SECRET_KEY:
        return slot_.services().createKey(session, std::move(attributes));
    case CKO_CERTIFICATE:
        return createAnyCertificate(session, std::move(attributes));
    case CKO_VENDOR_AUTHENTICATOR:
        // Either login will do, the user's or the security officer's.
        require(session.getAccess().role != LoginRole::Nobody, CKR_USER_TYPE_INVALID);
        return CreateAuthenticator(session, std::move(attributes));
    case CKO_VENDOR_PROTOCOL_CONTEXT:
        return CreateProtocolContext(session, attributes);
    case CKO_DATA:
        return createDataObject(session, std::move(attributes));
    default:
        return storeAsItIs(session, std::move(attributes));
    }
}

}  // namespace quorlet
