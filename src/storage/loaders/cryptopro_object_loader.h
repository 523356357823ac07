// Shows one key of a CryptoPro container as read-only objects: a public key, a private key and a certificate.
#pragma once

#include "storage/cryptopro/container_files.h"
#include "storage/loaders/object_loader.h"

namespace quorlet {

class Token;

struct CryptoProObject {
    std::uint16_t index;  // part of the object's handle
    CryptoProKeySpec spec;
    CK_OBJECT_CLASS objectClass;
};

// In the order of a search's results.
inline constexpr CryptoProObject kCryptoProObjects[] = {
    {1, CryptoProKeySpec::First, CKO_PUBLIC_KEY},  {3, CryptoProKeySpec::First, CKO_CERTIFICATE},
    {4, CryptoProKeySpec::Second, CKO_PUBLIC_KEY}, {6, CryptoProKeySpec::Second, CKO_CERTIFICATE},
    {2, CryptoProKeySpec::First, CKO_PRIVATE_KEY}, {5, CryptoProKeySpec::Second, CKO_PRIVATE_KEY},
};

// The token's container set must have loaded the container.
class CryptoProObjectLoader final : public CashingLoader {
public:
    CryptoProObjectLoader(Token& token, FileId container, const CryptoProObject& object);

private:
    PKCSLoadedObj readFromToken() override;

    Token& token_;
    FileId container_;
    CryptoProObject object_;
};

}  // namespace quorlet
