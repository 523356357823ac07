/*
 * Finds the private key that is to sign, checks that it may, and presents it to OpenSSL. A handle,
 * or the CKA_ID of a partner object, is resolved to a PkiKey that carries its own copy of the
 * attributes. checkSigningKey looks the object up again by its handle and applies the checks for
 * signing. P11SessionHolder then ties key handles and hash contexts to the caller's session
 * through the engine.
 */
#include "keyManager/signing_key.h"

#include "algorithms/hash_paramsets.h"
#include "objects/key_types.h"
#include "operations/mechanisms/key_checks.h"
#include "slots/slot.h"

namespace quorlet {
namespace {

// The result refers to an object that a later search may drop, so callers should take what they
// need from it at once.
const Object& existingObject(Session& session, CK_OBJECT_HANDLE handle, CK_RV otherwise) {
    return *orThrow(
        session.slot().objects().CheckAccess(session, handle, /*forWrite=*/false, /*checkExists=*/true),
        otherwise);
}

PkiKey toPkiKey(const Object& object, CK_OBJECT_CLASS keyClass) {
    FullTemplate attributes = object.FetchTemplate().attributes();
    const auto type = attributes.getAttribute<CKA_KEY_TYPE>();
    require(type.has_value(), CKR_KEY_HANDLE_INVALID);
    require(attributes.ObjectClass() == keyClass && (type == CKK_RSA || isGost3410KeyType(*type)),
            CKR_KEY_TYPE_INCONSISTENT);
    return {object.handle(), *type, std::move(attributes)};
}

CK_MECHANISM_TYPE signingMechanism(const BaseTemplate& key) {
    // toPkiKey admits only RSA and GOST keys, so a key without a GOST hash parameter is treated as
    // RSA. For the others the hash decides: Streebog-512 needs the 512-bit mechanism, while
    // Streebog-256 and GOST R 34.11-94 share the other one.
    if (!key.Has(CKA_GOSTR3411_PARAMS)) return CKM_RSA_PKCS;
    const ByteView hash = key.bytesOf(CKA_GOSTR3411_PARAMS);
    if (isStreebog512Oid(hash)) return CKM_GOSTR3410_512;
    require(isStreebog256Oid(hash) || isGost3411_94ParamSetOid(hash), CKR_KEY_HANDLE_INVALID);
    return CKM_GOSTR3410;
}

}  // namespace

PkiKey readPkiKey(Session& session, CK_OBJECT_HANDLE handle, CK_OBJECT_CLASS keyClass) {
    return toPkiKey(existingObject(session, handle, CKR_KEY_HANDLE_INVALID), keyClass);
}

PkiKey findSigningKey(Session& session, CK_OBJECT_HANDLE privateKey, CK_OBJECT_HANDLE partner) {
    if (privateKey != CK_INVALID_HANDLE) return readPkiKey(session, privateKey, CKO_PRIVATE_KEY);

    // Fetched before the search, because the search may drop the partner object.
    const StoragerTemplate named = existingObject(session, partner, CKR_KEY_HANDLE_INVALID).FetchTemplate();
    const BaseTemplate search{Attribute<CKA_CLASS>::make(CKO_PRIVATE_KEY), Attribute<CKA_PRIVATE>::make(true),
                              *orThrow(named->Find(CKA_ID))};
    const auto keys = session.slot().objects().findTokenObjects(session, search);
    require(!keys.empty(), CKR_KEY_HANDLE_INVALID);
    // If several private keys share the CKA_ID, the first one found is used.
    return toPkiKey(*keys.front(), CKO_PRIVATE_KEY);
}

void checkSigningKey(Session& session, const PkiKey& key) {
    const KeyView view{session.slot(), existingObject(session, key.handle, CKR_OBJECT_HANDLE_INVALID)};
    const CK_MECHANISM_TYPE mechanism = signingMechanism(key.attributes);
    checkMechanismFlag(session.slot(), mechanism, CKF_SIGN);
    checkKeyForSign(Pkcs11Mechanism{mechanism}, view, SignPurpose::Application);
}

// The session stays the caller's: the engine must not close it when its last reference goes.
P11SessionHolder::P11SessionHolder(const CK_FUNCTION_LIST& functions, const Session& session)
    : session_{orThrow(
          qv_eng_p11_sess_new(&functions, session.handle(), /*closeWithLastReference=*/false, nullptr))} {}

EvpKeyPtr P11SessionHolder::makeKey(CK_OBJECT_HANDLE privateKey, CK_OBJECT_HANDLE publicKey) const {
    return EvpKeyPtr{orThrow(qv_eng_new_p11_evp_pkey(session_.get(), privateKey, publicKey))};
}

void P11SessionHolder::hashOnToken(EVP_MD_CTX* context) const {
    requireDone(qv_eng_md_add1_p11_session(context, session_.get()) != 0);
}

}  // namespace quorlet
