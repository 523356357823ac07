// The base of the storagers whose objects live on the token.
#pragma once

#include <cstdint>
#include <memory>

#include "objects/storager.h"
#include "storage/loaders/object_loader.h"
#include "storage/storage_kind.h"

namespace quorlet {

class Token;

// None may outlive its Token.
class WannaBeTokenStorager : public Storager {
public:
    FullTemplate load(bool withOnDemandAttributes) final;
    void uncache() noexcept final { loader_->uncache(); }

    bool isPrivate() const override { return access_.isPrivate; }
    bool isTrusted() const override { return access_.isTrusted; }
    std::optional<std::uint16_t> accessWord() const final { return access_.accessWord; }

    std::optional<std::uint32_t> storageId() const final;
    StorageKind kind() const { return kind_; }

protected:
    // `access` holds until the first load.
    WannaBeTokenStorager(Token& token, StorageKind kind, AccessValues access,
                         std::unique_ptr<TokenObjectLoader> loader);

    Token& token() const { return token_; }
    // Called with each newer state of the object: another process may have changed or replaced it.
    virtual void remember(const PKCSLoadedObj& object) { access_ = AccessValues{object.attributes}; }

private:
    // Tells the object from the others of its kind; the low 24 bits count.
    virtual std::uint32_t identity() const = 0;

    Token& token_;
    StorageKind kind_;
    AccessValues access_;
    std::unique_ptr<TokenObjectLoader> loader_;
};

// Nothing for a session object's storager.
inline std::optional<StorageKind> storageKindOf(const Storager& storager) {
    const auto* onToken = dynamic_cast<const WannaBeTokenStorager*>(&storager);
    return onToken ? std::optional{onToken->kind()} : std::nullopt;
}

}  // namespace quorlet
