/*
 * Turns a key template into a numbered file on the token and the object that stands for it. The
 * number is chosen first and written into the template, so that the file and the object agree on
 * it. The caller's write callback then creates the file, and from its return until the object
 * exists a guard holds the duty of deleting that file. The two halves of a pair share one number:
 * one half reserves it, the other takes it through shareKeyFileNumber.
 */
#include "operations/keys/token_key.h"

#include "objects/key_types.h"
#include "operations/base/key_view.h"
#include "operations/keys/gost_rules.h"
#include "operations/keys/template_rules.h"
#include "qv_crypt/qv_crypt.h"
#include "slots/pins/pin_pairs.h"
#include "slots/slot.h"
#include "storage/token.h"

namespace quorlet {
namespace {

constexpr uint8_t kSparedForGostKeys = 1;
constexpr uint8_t kClosedToSecretKeys = 15;

uint8_t freeKeyNumber(Slot& slot, ByteView reserved) {
    return slot.checked(allocateKeyFileId(slot.channel(), reserved)).orThrow(CKR_DEVICE_ERROR);
}

FileCleanup::Deletion deletionOfKeyFile(CK_OBJECT_CLASS keyClass) {
    if (keyClass == CKO_PUBLIC_KEY) return deleteKeyFile;
    return keyClass == CKO_PRIVATE_KEY ? deleteKeyFilePair : deleteFileIn6003;
}

}  // namespace

// Searches up to twice. With `keepOneFree` set and only number 1 left, a GOST R 34.10 key finds
// nothing in the first pass, which bars 1, and gets it in the second. A secret key is barred from
// 15 in both passes, so it can run out of numbers while 15 is still free.
uint8_t allocateNewKeyFileId(Slot& slot, CK_KEY_TYPE keyType, bool keepOneFree, bool secretKey) {
    const Bytes reserved = secretKey ? Bytes{kClosedToSecretKeys} : Bytes{};
    uint8_t number = kNoFreeNumber;
    if (keepOneFree && isGost3410KeyType(keyType)) {
        number = freeKeyNumber(slot, concat({reserved, Bytes{kSparedForGostKeys}}));
    }
    if (number == kNoFreeNumber) number = freeKeyNumber(slot, reserved);
    if (number == kNoFreeNumber) throw TokenMemoryException{};
    return number;
}

AccessCondition accessConditionFromTemplate(const Slot& slot, const BaseTemplate& key) {
    return accessConditionForKey(slot.profile().userPinReference(),
                                 key.isTrue(CKA_VENDOR_SHARED_BY_PIN_PAIRS),
                                 key.getAttribute<CKA_VENDOR_AUTHENTICATOR_ID>());
}

KeyFilePlace reserveKeyFile(Session& session, BaseTemplate& key, bool keepOneFree) {
    // Comes before the allocation, so that a session without the right is turned away before a
    // number is sought.
    CheckObjectAccess(session.getAccess(), /*tokenObject=*/true, /*privateObject=*/true,
                      /*officerObject=*/false);
    const bool secretKey = key.getAttribute<CKA_CLASS>() == CKO_SECRET_KEY;
    Slot& slot = session.slot();
    return shareKeyFileNumber(
        slot, key, allocateNewKeyFileId(slot, requiredAttribute<CKA_KEY_TYPE>(key), keepOneFree, secretKey));
}

KeyFilePlace shareKeyFileNumber(const Slot& slot, BaseTemplate& key, uint8_t number) {
    key.setAttribute<CKA_VENDOR_KEY_NUMBER>(number);
    return {number, accessConditionFromTemplate(slot, key)};
}

NewSecretKey describeSecretKeyFile(const Slot& slot, BaseTemplate& key, KeyFilePlace place) {
    const CK_KEY_TYPE keyType = requiredAttribute<CKA_KEY_TYPE>(key);
    if (keyType == CKK_GOST28147) {
        return {place.number, place.access, SecretKeyKind::Gost28147,
                gost28147ParamSetOf(slot.features(), key)};
    }
    // Whatever is not Magma counts as Kuznyechik from here on, so the caller must pass no other
    // kind of key.
    const auto kind =
        gostCipherIdOfKey(key) == QV_CRYPT_CIPHER_MAGMA ? SecretKeyKind::Magma : SecretKeyKind::Kuznyechik;
    // Has no effect on a twin key, whose own type wins below whatever CKA_SIGN says.
    const uint32_t singleKeyType = key.isTrue(CKA_SIGN) ? secret_key_type::kMac : secret_key_type::kCipher;
    return {place.number, place.access, kind, isTwinKeyType(keyType) ? secret_key_type::kTwin : singleKeyType,
            isCrispOnlyKey(key)};
}

GostKeyEnvironment gostKeyEnvironment(Slot& slot) {
    return {.stored = slot.features().keyFileFlag, .fixedAccess = hasPinPairs(slot)};
}

Object& storeNewKeyObject(Session& session, const FullTemplate& key, KeyFilePlace place,
                          const std::function<void()>& write) {
    write();
    // Guarding starts only once the write has returned. Armed earlier, it would answer a refused
    // write by deleting a file that this call did not make.
    NewKeyFileGuard file{session, key.ObjectClass(), place.number};
    return file.registerObject(key);
}

NewKeyFileGuard::NewKeyFileGuard(Session& session, CK_OBJECT_CLASS keyClass, uint8_t number)
    : session_{session}, number_{number}, cleanup_{session.slot().channel(), number} {
    cleanup_.arm(deletionOfKeyFile(keyClass));
}

Object& NewKeyFileGuard::registerObject(const FullTemplate& key) {
    Object& object = session_.slot().objects().CreateObjectInStorager(session_, key, number_);
    // Reached only when the object exists. If its creation throws, the cleanup is still armed and
    // the file goes with the guard.
    cleanup_.finish(status::kOk);
    return object;
}

void discardNewKey(Session& session, CK_OBJECT_HANDLE key) noexcept {
    ObjectManager& objects = session.slot().objects();
    const Object* object = objects.loadedObject(key);
    if (object == nullptr) return;
    try {
        object->storager().remove();
    } catch (...) {
        // The failure that led here is the one to report.
    }
    // Stands after the try block so that the object is released even when its file could not be
    // removed.
    objects.ReleaseObject(*object);
}

}  // namespace quorlet
