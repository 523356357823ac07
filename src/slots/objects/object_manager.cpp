/*
 * Owns the slot's loaded objects in one list and governs how they enter and leave it. New objects,
 * whether created or found, come in through adopt; they go when destroyed, released, or no longer
 * covered by the login. Leaving the list deletes the object, so code that may have searched must
 * look its handle up again before going on.
 */
#include "slots/objects/object_manager.h"

#include <algorithm>
#include <utility>

#include "core/exceptions.h"
#include "objects/access_rules.h"
#include "objects/session_storager.h"
#include "slots/objects/key_containers.h"
#include "slots/session.h"
#include "slots/shared_cache_signal.h"
#include "slots/slot.h"
#include "storage/storagers/ef_storager.h"
#include "storage/token.h"

namespace quorlet {

Object& ObjectManager::CreateObjectInStorager(Session& session, const FullTemplate& object,
                                              std::uint16_t keyFileId) {
    // A session object lives in memory and refers to no key file, so `keyFileId` is ignored.
    if (!object.IsToken()) return adopt(session, std::make_unique<SessionStorager>(object), false);
    std::unique_ptr<Storager> storager = slot_.token().makeTokenStorager(object, keyFileId);
    // The new ID has been written into the directory file, which may have moved the others of its kind.
    if (const auto* created = dynamic_cast<const EfStorager*>(storager.get())) {
        for (const Entry& entry : objects_) {
            auto* other = dynamic_cast<EfStorager*>(&entry.object->storager());
            if (other && other->kind() == created->kind()) other->refreshDirectoryOffset();
        }
    }
    return adopt(session, std::move(storager), false);
}

Object& ObjectManager::adopt(Session& session, std::unique_ptr<Storager> storager, bool pending) {
    auto object = std::make_unique<Object>(std::move(storager), session.handle(), slot_.tokenHandleBase());
    // Another process may have destroyed a loaded object, whose ID and handle the new one has now inherited.
    std::erase_if(objects_, [&](const Entry& entry) { return entry.object->handle() == object->handle(); });
    objects_.push_back({std::move(object), pending});
    return *objects_.back().object;
}

void ObjectManager::DestroyObject(Session& session, Object& object) {
    const StoragerTemplate fetched = object.FetchTemplate();
    // Both checks come before the unlinking, so a refused call leaves the container untouched.
    require(!fetched->isFalse(CKA_DESTROYABLE), CKR_ACTION_PROHIBITED);
    CheckCreateAccess(session.getAccess(), fetched.attributes(), true);

    const CK_OBJECT_HANDLE handle = object.handle();
    UnlinkKeyContainer(session, object);
    // The unlinking searches, and a search drops what has left the token.
    Object* remaining = loadedObject(handle);
    require(remaining != nullptr, CKR_OBJECT_HANDLE_INVALID);
    // Releasing deletes the storager together with its object, so the token's copy is removed
    // first.
    remaining->storager().remove();
    ReleaseObject(*remaining);
    signalSharedCache(slot_.readerName());
}

Object* ObjectManager::CheckAccess(Session& session, CK_OBJECT_HANDLE handle, bool forWrite,
                                   bool checkExists) {
    // Runs before the look-up, so that a private object beyond the present login is already gone
    // and its handle gives null.
    RefreshForLoginState(session);
    Object* object = loadedObject(handle);
    if (!object) return nullptr;
    if (checkExists && !object->StillExists()) {
        ReleaseObject(*object);
        throw Pkcs11Exception{CKR_OBJECT_HANDLE_INVALID};
    }
    // Session objects may be changed in a read-only session too.
    if (forWrite && object->IsTokenObject() && session.isReadOnly()) {
        throw AccessFailedException{CKR_SESSION_READ_ONLY};
    }
    return object;
}

Object* ObjectManager::loadedObject(CK_OBJECT_HANDLE handle) const {
    const auto found =
        std::ranges::find(objects_, handle, [](const Entry& entry) { return entry.object->handle(); });
    return found == objects_.end() ? nullptr : found->object.get();
}

bool ObjectManager::RefreshForLoginState(Session& session) {
    const LoginRole role = session.getAccess().role;
    if (role == LoginRole::User) return true;
    // Dropping also empties the token's template cache, so it is done only while a private object
    // is loaded.
    if (std::ranges::any_of(objects_, [](const Entry& entry) { return entry.object->IsPrivate(); })) {
        // With nobody logged in all private objects go; for the security officer the trusted ones
        // stay.
        DropPrivateObjects(role != LoginRole::SecurityOfficer);
    }
    return false;
}

void ObjectManager::ReleaseObject(const Object& object) noexcept {
    const auto found =
        std::ranges::find(objects_, &object, [](const Entry& entry) { return entry.object.get(); });
    if (found == objects_.end()) return;
    // The erase below deletes `object` and its storager, so uncaching cannot wait until after it.
    // An object that is not in the list is left alone.
    object.storager().uncache();
    objects_.erase(found);
}

void ObjectManager::ReleasePendingObjects() noexcept {
    for (const Entry& entry : objects_) {
        // Uncached in a pass of its own, while the storagers still exist.
        if (entry.pending) entry.object->storager().uncache();
    }
    std::erase_if(objects_, [](const Entry& entry) { return entry.pending; });
}

void ObjectManager::ReleaseSessionObjects(CK_SESSION_HANDLE session) noexcept {
    std::erase_if(objects_, [session](const Entry& entry) { return entry.object->Context() == session; });
}

void ObjectManager::ReleaseAll() noexcept {
    objects_.clear();
    // The token may be gone when the slot lets go of its objects, and there is no cache to clear
    // then.
    if (slot_.hasToken()) slot_.token().dropCachedTemplates(true);
}

void ObjectManager::DropPrivateObjects(bool all) noexcept {
    std::erase_if(objects_, [all](const Entry& entry) {
        return entry.object->IsPrivate() && (all || !entry.object->IsTrusted());
    });
    if (slot_.hasToken()) slot_.token().dropCachedTemplates(all);
}

}  // namespace quorlet
