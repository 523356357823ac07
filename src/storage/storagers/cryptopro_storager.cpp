/*
 * Presents an object of a CryptoPro container as a storager and keeps the container's stamp from
 * construction, to tell later whether the container is unchanged.
 */
#include "storage/storagers/cryptopro_storager.h"

#include <climits>

#include "storage/token.h"

namespace quorlet {

CryptoProStorager::CryptoProStorager(Token& token, FileId container, const CryptoProObject& object)
    : TokenStorager{token,
                    object.index,
                    StorageKind::StorageArea,
                    0,
                    CryptoProObjectLoader{token, container, object}.load(false),
                    std::make_unique<CryptoProObjectLoader>(token, container, object)},
      container_{container},
      stamp_{token.cryptoProContainers().containerStamp(container)} {}

// Without a stamp at construction the answer is false, even if the container still has none and
// the two would compare equal.
bool CryptoProStorager::exists() {
    return stamp_ && token().cryptoProContainers().containerStamp(container_) == stamp_;
}

// Places keyRef above the low eight bits: 3 and 5 give 0x305.
std::uint32_t CryptoProStorager::identity() const {
    return std::uint32_t{keyRef()} << CHAR_BIT | id();
}

}  // namespace quorlet
