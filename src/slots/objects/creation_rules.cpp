/*
 * Judges the template of a new object and throws at the first rule that it breaks, without
 * changing the template. ValidateCreateTemplate starts with the rules shared by all classes, then
 * asks whether the token keeps the class, and then takes one path for keys and another for
 * everything else. Both paths also put the session's access to CheckCreateAccess. The order of the
 * checks decides which error a template with several faults gets, and some checks rely on earlier
 * ones having passed.
 */
#include "slots/objects/creation_rules.h"

#include "algorithms/hash_paramsets.h"
#include "core/exceptions.h"
#include "objects/access_rules.h"
#include "objects/key_types.h"
#include "objects/templates/full_template.h"
#include "slots/session.h"
#include "slots/slot.h"
#include "storage/records/protocol_context_record.h"

namespace quorlet {
namespace {

constexpr CK_ATTRIBUTE_TYPE kKeyOrigin[] = {CKA_LOCAL, CKA_KEY_GEN_MECHANISM};
constexpr CK_ATTRIBUTE_TYPE kKeyHistory[] = {CKA_ALWAYS_SENSITIVE, CKA_NEVER_EXTRACTABLE};
constexpr CK_ATTRIBUTE_TYPE kIssuerProof[] = {CKA_VENDOR_CERTIFICATE_SUFFIX, CKA_VENDOR_CERTIFICATE_EXTRA};
constexpr CK_ATTRIBUTE_TYPE kAuthenticatorInputs[] = {
    CKA_VENDOR_AUTHENTICATOR_TYPE, CKA_VENDOR_AUTHENTICATOR_CAPACITY, CKA_VENDOR_AUTHENTICATOR_RETRY_LIMIT,
    CKA_VENDOR_AUTHENTICATOR_RECORDS};
constexpr CK_ATTRIBUTE_TYPE kContextInputs[] = {CKA_VENDOR_CONTEXT_TYPE, CKA_VALUE, CKA_VENDOR_CHECK_DATA};

void need(bool present) {
    if (!present) throw AttributeTemplateException{CKR_TEMPLATE_INCOMPLETE};
}

void refuseIf(bool inconsistent) {
    if (inconsistent) throw AttributeTemplateException{CKR_TEMPLATE_INCONSISTENT};
}

// CK_INVALID_HANDLE counts as no parent, just like a missing attribute.
bool namesParent(const BaseTemplate& object) {
    return object.getAttribute<CKA_VENDOR_PARENT_OBJECT>().value_or(CK_INVALID_HANDLE) != CK_INVALID_HANDLE;
}

void checkEveryClass(const BaseTemplate& object, CK_OBJECT_CLASS objectClass) {
    const bool key = isKeyClass(objectClass);
    const bool onToken = object.isTrue(CKA_TOKEN);
    refuseIf(objectClass == CKO_HW_FEATURE);
    // Presence alone is refused, so even CKA_LOCAL set to false does not pass.
    refuseIf(key && object.hasAnyOf(kKeyOrigin));
    refuseIf(key && objectClass != CKO_PUBLIC_KEY && object.hasAnyOf(kKeyHistory));
    refuseIf(!onToken && object.isTrue(CKA_VENDOR_SHARED_BY_PIN_PAIRS));
    // checkKey later reads the key type, so its presence is settled here.
    need(!key || object.Has(CKA_KEY_TYPE));
    refuseIf(!onToken && objectClass == CKO_PRIVATE_KEY);
    // With the rule above, no private key can be created as extractable: it has to be a token
    // object, and a token object may not have CKA_EXTRACTABLE true.
    refuseIf(onToken && object.isTrue(CKA_EXTRACTABLE));
}

void checkKeyParameters(const BaseTemplate& key, CK_OBJECT_CLASS objectClass) {
    const auto keyType = key.getAttribute<CKA_KEY_TYPE>();
    if (objectClass == CKO_SECRET_KEY) {
        refuseIf(keyType != CKK_GOST28147 && key.Has(CKA_GOST28147_PARAMS));
        return;
    }
    const ByteView hash = key.bytesOf(CKA_GOSTR3411_PARAMS);
    // The hash must suit the key's length: a 512-bit key refuses the GOST R 34.11-94 sets and
    // 256-bit Streebog, and CKK_GOSTR3410 refuses 512-bit Streebog. An OID that none of these
    // tests recognises is not refused here.
    refuseIf(keyType == CKK_GOSTR3410_512 && (isGost3411_94ParamSetOid(hash) || isStreebog256Oid(hash)));
    refuseIf(keyType == CKK_GOSTR3410 && isStreebog512Oid(hash));
}

void checkKey(const SessionAccess& access, const BaseTemplate& key, CK_OBJECT_CLASS objectClass) {
    checkKeyParameters(key, objectClass);
    // Access is judged before the two rules below, so a caller without the rights gets that
    // refusal first.
    CheckCreateAccess(access, FullTemplate{key}, false);
    refuseIf(key.Has(CKA_VENDOR_IMPORT_PARAMETER));
    refuseIf(key.Has(CKA_VENDOR_CHECK_DATA) && !isGost3410KeyType(keyTypeOf(key)));
}

void checkCertificate(const BaseTemplate& certificate) {
    need(certificate.Has(CKA_CERTIFICATE_TYPE) && certificate.Has(CKA_VALUE));
    const bool isPrivate = certificate.isTrue(CKA_PRIVATE);
    refuseIf(isPrivate && certificate.isTrue(CKA_VENDOR_IN_TRUSTED_AREA));
    // Trust excludes both privacy and CKA_MODIFIABLE set to true, wherever the certificate is to
    // be kept.
    refuseIf(certificate.isTrue(CKA_TRUSTED) && (isPrivate || certificate.isTrue(CKA_MODIFIABLE)));
}

void checkPlacement(const BaseTemplate& object) {
    const bool inStorageArea = object.isTrue(CKA_VENDOR_IN_STORAGE_AREA);
    const bool inTrustedArea = object.isTrue(CKA_VENDOR_IN_TRUSTED_AREA);
    refuseIf(inStorageArea && !object.isTrue(CKA_TOKEN));
    // checkCertificate asks only that CKA_VALUE be present; in a storage area it must also have
    // content.
    need(!inStorageArea || !object.bytesOf(CKA_VALUE).empty());
    // The places nest: the trusted area demands the storage area, which in turn demands CKA_TOKEN.
    refuseIf(inTrustedArea && !inStorageArea);
    refuseIf(namesParent(object) && (!inTrustedArea || object.isTrue(CKA_VENDOR_ROOT_CERTIFICATE)));
    // Anyone can read the storage areas.
    const bool isGuarded = object.getAttribute<CKA_VENDOR_AUTHENTICATOR_ID>().value_or(0) != 0;
    refuseIf(inStorageArea && (object.isTrue(CKA_PRIVATE) || isGuarded));
}

// The trusted area holds chains: roots, and certificates that name their issuer and bring its proof.
void checkStorageAreaCertificate(const BaseTemplate& certificate) {
    const bool inTrustedArea = certificate.isTrue(CKA_VENDOR_IN_TRUSTED_AREA);
    const bool root = certificate.isTrue(CKA_VENDOR_ROOT_CERTIFICATE);
    // Trust and the trusted area must agree both ways: a trusted certificate outside it is
    // refused, and so is an untrusted one inside.
    refuseIf(certificate.isTrue(CKA_TRUSTED) != inTrustedArea || (root && !inTrustedArea));
    if (!inTrustedArea) return;
    refuseIf(!certificate.isFalse(CKA_MODIFIABLE) || !certificate.isTrue(CKA_VENDOR_SHARED_BY_PIN_PAIRS));
    // A root may carry neither proof attribute, while any other certificate needs a parent and
    // both of them. A root that names a parent was already refused by checkPlacement.
    refuseIf(root ? certificate.hasAnyOf(kIssuerProof)
                  : !namesParent(certificate) || !certificate.hasAllOf(kIssuerProof));
}

void checkCertificatePlacement(const BaseTemplate& certificate) {
    if (certificate.isTrue(CKA_VENDOR_IN_STORAGE_AREA)) checkStorageAreaCertificate(certificate);
    if (!isInternalTrustedCertificate(certificate)) return;
    refuseIf(certificate.isTrue(CKA_MODIFIABLE) || certificate.isFalse(CKA_TOKEN) ||
             certificate.isTrue(CKA_PRIVATE));
}

// The token keeps only a CRL's value, so everything else must be what every CRL reads back.
void checkCrl(BaseTemplate crl) {
    refuseIf(!namesParent(crl));
    // Works on a copy. The value, parent and prefix belong to the single CRL, so they are taken
    // out of the comparison with the model.
    crl.Set(BaseAttribute{CKA_VALUE});
    crl.Remove(CKA_VENDOR_PARENT_OBJECT);
    crl.Remove(CKA_VENDOR_CRL_PREFIX);
    const BaseTemplate model = crlObjectTemplate();
    // Compared in both directions, so that each side's attributes are held against the other's.
    refuseIf(!FullTemplate{model}.Matches(crl) || !FullTemplate{crl}.Matches(model));
}

void checkDataObject(const BaseTemplate& data) {
    refuseIf(data.isFalse(CKA_DESTROYABLE));
    if (data.isTrue(CKA_VENDOR_IN_TRUSTED_AREA)) checkCrl(data);
}

void checkAuthenticator(const BaseTemplate& authenticator) {
    // Must come first, because the reads below dereference their attributes without a test. A
    // missing input is reported as inconsistent here, not as incomplete.
    refuseIf(!authenticator.hasAllOf(kAuthenticatorInputs) || authenticator.Has(CKA_VENDOR_AUTHENTICATOR_ID));
    const std::size_t records = authenticator.getAttribute<CKA_VENDOR_AUTHENTICATOR_RECORDS>()->size();
    // With a capacity of 5, sizes 1 to 5 pass, while 0 and 6 are refused.
    refuseIf(records == 0 || records > *authenticator.getAttribute<CKA_VENDOR_AUTHENTICATOR_CAPACITY>());
}

void checkProtocolContext(const BaseTemplate& context) {
    refuseIf(context.hasAnyOf(kProtocolContextItems) || !context.hasAllOf(kContextInputs));
}

void checkOtherThanKey(const SessionAccess& access, const BaseTemplate& object, CK_OBJECT_CLASS objectClass) {
    if (objectClass == CKO_CERTIFICATE) checkCertificate(object);
    checkPlacement(object);
    // Runs after checkPlacement, whose rules on nesting and parents checkStorageAreaCertificate
    // builds on.
    if (objectClass == CKO_CERTIFICATE) checkCertificatePlacement(object);
    if (objectClass == CKO_DATA) checkDataObject(object);
    if (objectClass == CKO_VENDOR_AUTHENTICATOR) checkAuthenticator(object);
    if (objectClass == CKO_VENDOR_PROTOCOL_CONTEXT) checkProtocolContext(object);

    FullTemplate complete{object};
    // These are written to the token whatever CKA_TOKEN says, and a context is always private.
    const bool isContext = objectClass == CKO_VENDOR_PROTOCOL_CONTEXT;
    // Access has to be judged as for a token object even if the template leaves CKA_TOKEN out.
    // Only the copy is changed.
    if (isInternalTrustedCertificate(object) || objectClass == CKO_VENDOR_AUTHENTICATOR || isContext) {
        complete.setAttribute<CKA_TOKEN>(true);
    }
    if (isContext) complete.setAttribute<CKA_PRIVATE>(true);
    CheckCreateAccess(access, complete, true);
}

}  // namespace

void ValidateCreateTemplate(Session& session, const BaseTemplate& attributes) {
    need(attributes.Has(CKA_CLASS));
    const CK_OBJECT_CLASS objectClass = *attributes.getAttribute<CKA_CLASS>();
    checkEveryClass(attributes, objectClass);
    // CKO_HW_FEATURE would pass this test, but checkEveryClass has already refused it.
    refuseIf(!tokenKeepsClass(session.slot(), objectClass));
    if (isKeyClass(objectClass)) {
        checkKey(session.getAccess(), attributes, objectClass);
    } else {
        checkOtherThanKey(session.getAccess(), attributes, objectClass);
    }
}

// Also asked when attributes are read or changed, so a class left out here makes existing objects
// look like invalid handles. A light-family token keeps just the three classes named below.
bool tokenKeepsClass(const Slot& slot, CK_OBJECT_CLASS objectClass) {
    if (objectClass == CKO_DATA || objectClass == CKO_CERTIFICATE || objectClass == CKO_HW_FEATURE)
        return true;
    return !slot.features().isLightFamily();
}

bool isInternalTrustedCertificate(const BaseTemplate& attributes) {
    // Keys and protocol contexts can carry CKA_VENDOR_CHECK_DATA too, so the class has to be
    // compared as well. A template without a class gives false.
    return attributes.getAttribute<CKA_CLASS>() == CKO_CERTIFICATE && attributes.Has(CKA_VENDOR_CHECK_DATA);
}

}  // namespace quorlet
