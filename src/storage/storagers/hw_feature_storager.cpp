/*
 * Loads a hardware feature through the token's host each time it is asked for, and writes it back
 * the same way.
 */
#include "storage/storagers/hw_feature_storager.h"

#include "storage/token.h"

namespace quorlet {
namespace {

class HWFeatureLoader final : public TokenObjectLoader {
public:
    HWFeatureLoader(TokenHost& host, FeatureId id) : host_{host}, id_{id} {}

    PKCSLoadedObj load(bool /*withOnDemandAttributes*/) override { return {loadFeature(host_, id_)}; }
    // No load leaves anything behind here, so there is nothing to drop.
    void uncache() noexcept override {}

private:
    TokenHost& host_;
    FeatureId id_;
};

}  // namespace

HWFeatureStorager::HWFeatureStorager(Token& token, FeatureId id)
    : WannaBeTokenStorager{token,
                           StorageKind::HwFeature,
                           {},
                           std::make_unique<HWFeatureLoader>(token.host(), id)},
      id_{id} {}

void HWFeatureStorager::save(const FullTemplate& object) {
    // Noted only when writeFeature returns true, so that the caches don't take it for a foreign
    // change.
    if (writeFeature(token().host(), object)) token().noteOwnWrite();
}

}  // namespace quorlet
