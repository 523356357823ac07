#include "operations/keys/pair_container.h"

#include "core/scope_guard.h"
#include "operations/base/key_view.h"
#include "slots/objects/key_containers.h"
#include "slots/shared_cache_signal.h"
#include "slots/slot.h"
#include "storage/containers/container_names.h"
#include "storage/token.h"

namespace quorlet {
namespace {

FullTemplate withContainerName(const Object& key, const std::string& name) {
    FullTemplate attributes = key.storager().load(/*withOnDemandAttributes=*/true);
    attributes.setAttribute<CKA_VENDOR_CONTAINER_NAME>(asBytes(name));
    return attributes;
}

}  // namespace

void joinKeyContainer(Slot& slot, const Object& publicKey, const Object& privateKey, uint8_t keyNumber) {
    const KeyView key{slot, publicKey};
    const std::string name =
        makeContainerNameByMode(key.keyType(), keyNumber, key.attributes().bytesOf(CKA_ID));
    const auto halves = {&publicKey, &privateKey};

    // The map lists no EC keys: their container is only a name, which every search gives them anew.
    if (key.keyType() == CKK_EC) {
        for (const Object* half : halves) half->storager().update(withContainerName(*half, name), keyNumber);
        return;
    }
    // The map is the first PIN pair's: no other may write it.
    if (key.keyType() != CKK_RSA || !slot.profile().isDefault()) return;

    const auto pair = CheckRsaContainerPair(publicKey, privateKey);
    ContainerMapFile& map = slot.token().containers();
    if (!pair || map.findKeyContainer(name)) return;
    const uint16_t container =
        map.registerKeyPair(keyNumber, static_cast<uint16_t>(pair->modulusBits), pair->exchange, name);
    // A record without its keys would keep the name from the next attempt.
    ScopeGuard unregister{[&] { map.forgetObject(container, CKO_PRIVATE_KEY); }};
    for (const Object* half : halves) {
        FullTemplate attributes = withContainerName(*half, name);
        attributes.setAttribute<CKA_VENDOR_CONTAINER_ID>(container);
        half->storager().save(attributes);
    }
    unregister.dismiss();
    signalSharedCache(slot.readerName());
}

}  // namespace quorlet
