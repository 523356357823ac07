// The storager of a hardware-feature object.
#pragma once

#include "storage/hw_features/feature_objects.h"
#include "storage/storagers/wanna_be_token_storager.h"

namespace quorlet {

class HWFeatureStorager final : public WannaBeTokenStorager {
public:
    HWFeatureStorager(Token& token, FeatureId id);

    void save(const FullTemplate& object) override;
    // A feature is part of the token.
    void remove() override {}
    bool exists() override { return true; }

    FeatureId id() const { return id_; }

private:
    std::uint32_t identity() const override { return id_; }

    FeatureId id_;
};

}  // namespace quorlet
