// The storagers of the objects that the token itself manages, each a numbered file of its fixed tree.
#pragma once

#include "storage/storagers/wanna_be_token_storager.h"

namespace quorlet {

class InternalStorager : public WannaBeTokenStorager {
public:
    void remove() override;
    bool exists() final;
    bool stillExists() override { return true; }

    // The file's number, which is also the object's reference in commands.
    FileId id() const { return id_; }

protected:
    InternalStorager(Token& token, StorageKind kind, FileId id, AccessValues access);

private:
    std::uint32_t identity() const final { return id_; }

    FileId id_;
};

class InternalTrustedCertStorager final : public InternalStorager {
public:
    InternalTrustedCertStorager(Token& token, FileId id, AccessValues access = {})
        : InternalStorager{token, StorageKind::InternalTrustedCert, id, access} {}

    bool stillExists() override { return exists(); }
};

class AuthenticatorStorager final : public InternalStorager {
public:
    AuthenticatorStorager(Token& token, FileId id, AccessValues access = {})
        : InternalStorager{token, StorageKind::Authenticator, id, access} {}

    // Replaces the reference data; nothing else of an authenticator can change.
    void save(const FullTemplate& object) override;
    void remove() override { throwNotSupported(); }
};

class ProtocolContextStorager final : public InternalStorager {
public:
    ProtocolContextStorager(Token& token, FileId id, AccessValues access = {})
        : InternalStorager{token, StorageKind::ProtocolContext, id, access} {}
};

}  // namespace quorlet
