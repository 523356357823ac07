/*
 * Reads a key's identity from its storager, which must be a TokenStorager; any other kind throws
 * `otherwise`.
 */
#include "operations/base/key_view.h"

#include "storage/storagers/ef_storager.h"

namespace quorlet {

uint16_t tokenKeyObjectId(const Object& key, CK_RV otherwise) {
    const auto* storager = dynamic_cast<const TokenStorager*>(&key.storager());
    require(storager != nullptr, otherwise);
    return storager->keyRef();
}

}  // namespace quorlet
