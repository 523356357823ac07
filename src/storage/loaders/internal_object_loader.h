// Loads the objects that the token itself manages, each a numbered file of its fixed tree: its own trusted
// certificates, authenticators and protocol contexts.
#pragma once

#include "storage/loaders/object_loader.h"
#include "storage/storage_kind.h"

namespace quorlet {

class Token;
class TokenHost;

class InternalObjectLoader final : public CashingLoader {
public:
    InternalObjectLoader(Token& token, StorageKind kind, FileId id);

private:
    PKCSLoadedObj readFromToken() override;
    FullTemplate readTrustedCertificate() const;
    FullTemplate readAuthenticator() const;
    Bytes readFile() const;

    TokenHost& host_;
    StorageKind kind_;
    FileId id_;
};

}  // namespace quorlet
