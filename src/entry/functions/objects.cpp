// The functions that create, destroy, read, change and search objects.
#include <quorlet/pkcs11.h>

#include <memory>

#include "entry/frames.h"
#include "slots/objects/attribute_access.h"
#include "slots/objects/find_operation.h"
#include "slots/objects/object_manager.h"
#include "slots/session.h"
#include "slots/slot.h"
#include "transport/card_transaction.h"

using namespace quorlet;

// Creates, destroys, reads, changes and searches objects through the slot's object manager.
// Creating, destroying and changing first open a transaction and check that the session is usable,
// and what they do happens under that transaction. A search spans several calls: C_FindObjectsInit
// stores a FindOperation in the session, C_FindObjects draws handles from it, and
// C_FindObjectsFinal removes it. Until then it occupies the session's single operation.
CK_RV C_CreateObject(CK_SESSION_HANDLE handle, CK_ATTRIBUTE_PTR attributes, CK_ULONG count,
                     CK_OBJECT_HANDLE_PTR created) {
    return inSession(handle, [&](Session& session) -> CK_RV {
        if (!created) return CKR_ARGUMENTS_BAD;
        if (const CK_RV rv = CheckAttributeArray(attributes, count, true); rv != CKR_OK) return rv;
        Slot& slot = session.slot();
        const TransactionGuard transaction{slot};
        slot.checkSessionUsable();
        // Runs after the session check and before the new object exists, so creation starts from a
        // set of objects that fits the present login.
        session.dropObjectsOfEndedLogin();
        *created = slot.objects().CreateObject(session, BaseTemplate{attributes, count}).handle();
        return CKR_OK;
    });
}

CK_RV C_DestroyObject(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE objectHandle) {
    return inSession(handle, [&](Session& session) -> CK_RV {
        Slot& slot = session.slot();
        const TransactionGuard transaction{slot};
        slot.checkSessionUsable();
        Object* object =
            slot.objects().CheckAccess(session, objectHandle, /*forWrite=*/false, /*checkExists=*/true);
        // Null covers a handle the session cannot use, and the object is dereferenced only past
        // this point.
        if (!object) return CKR_OBJECT_HANDLE_INVALID;
        slot.objects().DestroyObject(session, *object);
        return CKR_OK;
    });
}

CK_RV C_GetAttributeValue(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR attributes,
                          CK_ULONG count) {
    return inSession(handle, [&](Session& session) {
        // Reading does without checkSessionUsable, which the functions that create, destroy and
        // change objects call here.
        const TransactionGuard transaction{session.slot()};
        // Values may be missing when reading, since PKCS #11 lets a caller pass null value
        // pointers to learn the lengths first. The functions that take values in pass true.
        if (const CK_RV rv = CheckAttributeArray(attributes, count, false); rv != CKR_OK) return rv;
        return readAttributes(session, object, attributes, count);
    });
}

CK_RV C_SetAttributeValue(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR attributes,
                          CK_ULONG count) {
    return inSession(handle, [&](Session& session) {
        if (const CK_RV rv = CheckAttributeArray(attributes, count, true); rv != CKR_OK) return rv;
        const TransactionGuard transaction{session.slot()};
        session.slot().checkSessionUsable();
        return changeAttributes(session, object, attributes, count);
    });
}

CK_RV C_FindObjectsInit(CK_SESSION_HANDLE handle, CK_ATTRIBUTE_PTR search, CK_ULONG count) {
    return inSession(handle, [&](Session& session) -> CK_RV {
        // A null template with count 0 is valid and sets no condition; null with any other count
        // would be read out of bounds.
        if (!search && count != 0) return CKR_ARGUMENTS_BAD;
        if (session.operation()) return CKR_OPERATION_ACTIVE;
        if (count != 0 && CheckAttributeArray(search, count, true) != CKR_OK) return CKR_ARGUMENTS_BAD;
        // No transaction is needed, as the operation is given only the template; the objects are
        // looked at in C_FindObjects.
        session.setOperation(std::make_unique<FindOperation>(BaseTemplate{search, count}));
        return CKR_OK;
    });
}

CK_RV C_FindObjects(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE_PTR objects, CK_ULONG room,
                    CK_ULONG_PTR count) {
    return inSession(handle, [&](Session& session) -> CK_RV {
        // Null for the handles is accepted only with no room, for example room 0, where nothing
        // would be stored.
        if ((!objects && room != 0) || !count) return CKR_ARGUMENTS_BAD;
        // Null also when the running operation is of another kind, so a digest in progress is
        // reported as no search.
        auto* search = session.operationAs<FindOperation>();
        if (!search) return CKR_OPERATION_NOT_INITIALIZED;
        Slot& slot = session.slot();
        const TransactionGuard transaction{slot};
        // These two steps stand in for checkSessionUsable, because some searches must work
        // although the PIN is due for a change.
        if (!search->skipsPinChangeCheck()) slot.auth().requireCurrentPin();
        slot.auth().revalidate();
        session.dropObjectsOfEndedLogin();
        *count = 0;  // what a search that fails leaves there
        *count = static_cast<CK_ULONG>(search->next(session, {objects, room}));
        return CKR_OK;
    });
}

CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE handle) {
    return inSession(handle, [](Session& session) -> CK_RV {
        // Guards against ending an operation of another kind, which clearOperation would remove
        // just the same.
        if (!session.operationAs<FindOperation>()) return CKR_OPERATION_NOT_INITIALIZED;
        session.clearOperation();
        return CKR_OK;
    });
}
