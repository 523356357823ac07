/*
 * Keeps an object's working template in step with its storager and settles the object's handle.
 * Changes go to the template in memory first and are saved only when it accepts them. Token
 * handles are computed from the storage ID; session objects draw theirs from the registry.
 */
#include "objects/object.h"

#include <utility>

#include "objects/handle_registry.h"

namespace quorlet {

const FullTemplate& StoragerTemplate::withOnDemandAttributes() {
    // The flag is set only after load returns, so a load that throws is tried again at the next
    // call.
    if (!hasOnDemandAttributes_) template_ = storager_->load(true);
    hasOnDemandAttributes_ = true;
    return template_;
}

CK_RV StoragerTemplate::Apply(const BaseTemplate& changes) {
    if (HasOnDemandAttribute(changes)) withOnDemandAttributes();
    const CK_RV rv = template_.Apply(changes);
    if (rv == CKR_OK) storager_->save(template_);
    return rv;
}

Object::Object(std::unique_ptr<Storager> storager, CK_SESSION_HANDLE session, std::uint32_t tokenHandleBase)
    : storager_{std::move(storager)} {
    if (const auto storageId = storager_->storageId()) {
        // The mask keeps the base out of the kind bits: storage ID 0x01000005 with base 0x41000000
        // gives 0x41000005.
        handle_ = *storageId + (tokenHandleBase & ~kStorageKindHandleBits);
    } else {
        session_ = session;
    }
    if (handle_ == CK_INVALID_HANDLE) handle_ = AllocateHandle(HandleKind::Object);
}

Object::~Object() {
    // For a token object this does nothing: its handle has a kind bit, and the pool gives out no
    // such value.
    ReleaseHandle(handle_, HandleKind::Object);
}

}  // namespace quorlet
