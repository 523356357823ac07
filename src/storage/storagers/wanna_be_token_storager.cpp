/*
 * Passes each load through remember, so that access values follow the token, and builds the handle
 * part from kind and identity.
 */
#include "storage/storagers/wanna_be_token_storager.h"

#include <utility>

namespace quorlet {
namespace {

constexpr unsigned kIdentityBits = 24;
constexpr std::uint32_t kIdentityMask = (1U << kIdentityBits) - 1;

}  // namespace

WannaBeTokenStorager::WannaBeTokenStorager(Token& token, StorageKind kind, AccessValues access,
                                           std::unique_ptr<TokenObjectLoader> loader)
    : token_{token}, kind_{kind}, access_{access}, loader_{std::move(loader)} {}

FullTemplate WannaBeTokenStorager::load(bool withOnDemandAttributes) {
    PKCSLoadedObj object = loader_->load(withOnDemandAttributes);
    // Must come before the move below, which empties the attributes it reads.
    remember(object);
    return std::move(object.attributes);
}

std::optional<std::uint32_t> WannaBeTokenStorager::storageId() const {
    // Kind 2 with identity 5 gives 0x02000005.
    return static_cast<std::uint32_t>(kind_) << kIdentityBits | (identity() & kIdentityMask);
}

}  // namespace quorlet
