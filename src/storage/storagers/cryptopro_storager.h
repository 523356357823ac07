// The storager of an object of a CryptoPro container. Operations use its key like any other on the token.
#pragma once

#include "storage/loaders/cryptopro_object_loader.h"
#include "storage/storagers/ef_storager.h"

namespace quorlet {

class CryptoProStorager final : public TokenStorager {
public:
    // Loads the object, and throws what that throws.
    CryptoProStorager(Token& token, FileId container, const CryptoProObject& object);

    void save(const FullTemplate&) override { throwNotSupported(); }
    void update(const FullTemplate&, std::uint16_t) override { throwNotSupported(); }
    void remove() override { throwNotSupported(); }
    // A container that has changed counts as gone: the next search makes new objects of it.
    bool exists() override;

    FileId container() const { return container_; }

private:
    std::uint32_t identity() const override;

    FileId container_;
    std::optional<std::uint32_t> stamp_;
};

}  // namespace quorlet
