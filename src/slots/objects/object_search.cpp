/*
 * Matches a template against the loaded objects and the token's contents. FindObjects first lets
 * scanToken drop what has vanished and fetch storagers for new matches, then tests the loaded
 * objects and adopts the new ones. It carries handles through these steps, since adopting and the
 * login check can delete objects, and turns them into pointers only at the end. The key look-ups
 * and the token-only search are built on it.
 */
#include <algorithm>
#include <utility>

#include "core/exceptions.h"
#include "slots/objects/object_manager.h"
#include "slots/session.h"
#include "slots/slot.h"
#include "storage/storagers/wanna_be_token_storager.h"
#include "storage/token.h"

namespace quorlet {
namespace {

bool isHwFeature(const Object& object) {
    return storageKindOf(object.storager()) == StorageKind::HwFeature;
}

}  // namespace

std::vector<Object*> ObjectManager::FindObjects(Session& session, const BaseTemplate& search, bool pending) {
    const bool hwFeatures = search.getAttribute<CKA_CLASS>() == CKO_HW_FEATURE;
    RefreshForLoginState(session);
    auto found = scanToken(search, hwFeatures);

    std::vector<CK_OBJECT_HANDLE> matches;
    // On-demand values are loaded only if the search compares one of them.
    const bool onDemand = HasOnDemandAttribute(search);
    for (Entry& entry : objects_) {
        if (isHwFeature(*entry.object) != hwFeatures) continue;
        if (!entry.object->storager().load(onDemand).Matches(search)) continue;
        matches.push_back(entry.object->handle());
        // An object stays pending only while each search that returns it is pending; one that an
        // application's search has returned never becomes pending again.
        entry.pending = entry.pending && pending;
    }
    for (auto& storager : found) {
        matches.push_back(adopt(session, std::move(storager), pending && !hwFeatures).handle());
    }

    // The token may have offered private objects that this login does not cover.
    RefreshForLoginState(session);
    std::vector<Object*> results;
    for (const CK_OBJECT_HANDLE handle : matches) {
        if (Object* object = loadedObject(handle)) results.push_back(object);
    }
    return results;
}

std::vector<std::unique_ptr<Storager>> ObjectManager::scanToken(const BaseTemplate& search, bool hwFeatures) {
    // The token is told what is loaded already, so that it offers only new storagers. Hardware
    // features and other objects are kept apart here too.
    std::vector<Storager*> loaded;
    for (const Entry& entry : objects_) {
        if (isHwFeature(*entry.object) == hwFeatures) loaded.push_back(&entry.object->storager());
    }
    Token& token = slot_.token();
    auto result =
        hwFeatures ? token.loadHWFeatureObjects(search, loaded) : token.LoadMatchingObjects(search, loaded);
    // The removed storagers are recognised by address, before their entries are deleted.
    std::erase_if(objects_, [&](const Entry& entry) {
        return std::ranges::count(result.removed, &entry.object->storager()) != 0;
    });
    // A member is not moved implicitly on return, and unique pointers cannot be copied.
    return std::move(result.created);
}

Object* ObjectManager::FindPartnerKeyWithId(Session& session, const FullTemplate& key) {
    return FindKeyWithId(session, key, false);
}

Object* ObjectManager::FindSameClassKeyWithId(Session& session, const FullTemplate& key) {
    return FindKeyWithId(session, key, true);
}

Object* ObjectManager::FindKeyWithId(Session& session, const FullTemplate& key, bool sameClass) {
    if (!isAsymmetricKeyClass(key.ObjectClass())) return nullptr;
    require(key.Has(CKA_ID), CKR_TEMPLATE_INCOMPLETE);
    // An empty ID would match unrelated keys whose ID is empty too.
    if (key.bytesOf(CKA_ID).empty()) return nullptr;

    const CK_OBJECT_CLASS wanted = sameClass ? key.ObjectClass() : partnerClass(key.ObjectClass());
    const auto keys = findTokenObjects(session, {*key.Find(CKA_ID), Attribute<CKA_CLASS>::make(wanted)});
    return keys.empty() ? nullptr : keys.front();
}

// A session object can share a token key's ID or modulus, but has no file and no container to share.
std::vector<Object*> ObjectManager::findTokenObjects(Session& session, BaseTemplate search, bool pending) {
    // Overrides any CKA_TOKEN in the caller's search, whose own template stays unchanged because
    // this is a copy.
    search.setAttribute<CKA_TOKEN>(true);
    return FindObjects(session, search, pending);
}

}  // namespace quorlet
