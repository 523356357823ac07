/*
 * Wraps a secret key's 32-byte value under another key, in the format that the mechanism selects.
 * The key to be wrapped is looked up and checked first, then a call that can be answered without
 * output returns, and only after that are the parameter parsed and the value read.
 */
#include "objects/key_types.h"
#include "operations/keys/template_rules.h"
#include "operations/wrapping/key_wrapping.h"
#include "operations/wrapping/wrap_formats.h"
#include "slots/slot.h"

namespace quorlet {
namespace {

KeyView findWrappableKey(Session& session, CK_OBJECT_HANDLE handle) {
    Slot& slot = session.slot();
    const Object* object =
        slot.objects().CheckAccess(session, handle, /*forWrite=*/false, /*checkExists=*/false);
    require(object != nullptr, CKR_KEY_HANDLE_INVALID);
    KeyView key{slot, *object};
    const CK_KEY_TYPE type = key.keyType();
    require(key.attributes().ObjectClass() == CKO_SECRET_KEY && isCipherKeyType(type), CKR_KEY_NOT_WRAPPABLE);
    require(!key.attributes().isFalse(CKA_EXTRACTABLE), CKR_KEY_UNEXTRACTABLE);
    return key;
}

}  // namespace

CK_RV wrapKey(Session& session, const Pkcs11Mechanism& mechanism, KeyView& wrappingKey,
              CK_OBJECT_HANDLE keyHandle, CK_BYTE* out, CK_ULONG& outLength) {
    KeyView key = findWrappableKey(session, keyHandle);
    const WrapFormat& format = wrapFormatOf(mechanism.type);
    // The length is known before the value is read: with an overhead of 8 it would be 32 + 8 = 40
    // bytes.
    if (const auto rv = answerWithoutOutput(kWrappedValueSize + format.overhead, out, outLength)) return *rv;

    const ByteView iv = format.initialValue(mechanism);
    requireConsistent(mechanism.type != CKM_AES_KEY_WRAP || !key.isOnToken());
    const Bytes value = key.value(CKR_KEY_NOT_WRAPPABLE);
    // Keeps the precondition of `wrap` and the length used above.
    require(value.size() == kWrappedValueSize, CKR_KEY_SIZE_RANGE);
    return returnToCaller(format.wrap(wrappingKey, iv, value), out, outLength);
}

}  // namespace quorlet
