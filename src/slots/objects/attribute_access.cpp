#include "slots/objects/attribute_access.h"

#include <algorithm>
#include <span>

#include "core/exceptions.h"
#include "objects/access_rules.h"
#include "slots/objects/creation_rules.h"
#include "slots/objects/object_manager.h"
#include "slots/session.h"
#include "slots/slot.h"
#include "storage/storagers/wanna_be_token_storager.h"

namespace quorlet {
namespace {

// Null also when the login that covered a private token object turns out to have ended.
const Object* findReadable(Session& session, CK_OBJECT_HANDLE handle) {
    Slot& slot = session.slot();
    const Object* object =
        slot.objects().CheckAccess(session, handle, /*forWrite=*/false, /*checkExists=*/true);
    if (!object || !object->IsTokenObject()) return object;
    if (object->IsPrivate()) slot.auth().syncLoginWithToken();
    // A guarded value is never cached, and the token forgets its authenticators with every transaction.
    if (object->AuthenticatorId()) slot.auth().revalidate();
    return slot.objects().CheckAccess(session, handle, /*forWrite=*/false, /*checkExists=*/false);
}

// The PIN is presented only when the cache cannot answer and the token asks for it.
StoragerTemplate fetchWithLogin(Slot& slot, const Object& object) {
    try {
        return object.FetchTemplate();
    } catch (const NoLoadingObjectRightsException&) {
        slot.checkSessionUsable();
        return object.FetchTemplate();
    }
}

// Only the security officer grants trust, which cannot be withdrawn and makes the certificate read-only. A
// record on the token stays in its directory, though, where its trust does not count when it is next read.
CK_RV applyTrustRule(LoginRole role, const FullTemplate& object, BaseTemplate& changes) {
    if (object.ObjectClass() != CKO_CERTIFICATE || !changes.Has(CKA_TRUSTED)) return CKR_OK;
    if (role != LoginRole::SecurityOfficer) return CKR_USER_NOT_LOGGED_IN;
    if (changes.isFalse(CKA_TRUSTED)) return object.IsTrusted() ? CKR_TEMPLATE_INCONSISTENT : CKR_OK;
    if (!object.IsTrusted()) changes.setAttribute<CKA_MODIFIABLE>(false);
    return CKR_OK;
}

// A change adds no attribute. The two exceptions are inputs to a write, which no record keeps.
bool addsAttribute(StoragerTemplate& object, BaseTemplate changes) {
    changes.Remove(CKA_VENDOR_CRL_PREFIX);
    changes.Remove(CKA_VENDOR_AUTHENTICATOR_RECORDS);
    // A token key has a value even where the module is not given it. The change rules refuse a new one.
    if (object->IsToken() && isKeyClass(object->ObjectClass())) changes.Remove(CKA_VALUE);
    if (HasOnDemandAttribute(changes)) object.withOnDemandAttributes();
    return !object->HasTypesOf(changes);
}

}  // namespace

CK_RV readAttributes(Session& session, CK_OBJECT_HANDLE handle, CK_ATTRIBUTE* array, CK_ULONG count) {
    const Object* object = findReadable(session, handle);
    if (!object) return CKR_OBJECT_HANDLE_INVALID;
    StoragerTemplate fetched = fetchWithLogin(session.slot(), *object);
    if (!tokenKeepsClass(session.slot(), fetched->ObjectClass())) return CKR_OBJECT_HANDLE_INVALID;

    const auto onDemand = [](const CK_ATTRIBUTE& entry) { return IsOnDemandAttributeType(entry.type); };
    if (std::any_of(array, array + count, onDemand)) fetched.withOnDemandAttributes();
    return fetched->GetAttributeValue(array, count);
}

CK_RV changeAttributes(Session& session, CK_OBJECT_HANDLE handle, const CK_ATTRIBUTE* array, CK_ULONG count) {
    const Object* object =
        session.slot().objects().CheckAccess(session, handle, /*forWrite=*/true, /*checkExists=*/true);
    if (!object) return CKR_OBJECT_HANDLE_INVALID;
    // The objects of a CryptoPro container belong to other software.
    if (storageKindOf(object->storager()) == StorageKind::StorageArea) return CKR_ATTRIBUTE_READ_ONLY;
    StoragerTemplate fetched = object->FetchTemplate();
    if (!tokenKeepsClass(session.slot(), fetched->ObjectClass())) return CKR_OBJECT_HANDLE_INVALID;

    BaseTemplate changes{array, count};
    if (const CK_RV rv = changes.Validate(); rv != CKR_OK) return rv;
    const SessionAccess access = session.getAccess();
    if (const CK_RV rv = applyTrustRule(access.role, fetched.attributes(), changes); rv != CKR_OK) return rv;
    if (addsAttribute(fetched, changes)) return CKR_TEMPLATE_INCONSISTENT;
    CheckCreateAccess(access, fetched.attributes(), true);
    return fetched.Apply(changes);
}

}  // namespace quorlet
