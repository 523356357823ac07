// Keeps a session object in memory: sealed when it is private or a secret key, plain otherwise.
#pragma once

#include <memory>

#include "objects/cache/template_container.h"
#include "objects/storager.h"

namespace quorlet {

class SessionStorager final : public Storager {
public:
    explicit SessionStorager(const FullTemplate& object);

    FullTemplate load(bool withOnDemandAttributes) override;
    void save(const FullTemplate& object) override;
    void remove() override {}

    bool isPrivate() const override { return access_.isPrivate; }
    bool isTrusted() const override { return access_.isTrusted; }
    std::optional<std::uint16_t> accessWord() const override { return access_.accessWord; }
    bool exists() override { return true; }

private:
    AccessValues access_;
    std::unique_ptr<FullTemplateContainer> container_;
};

}  // namespace quorlet
