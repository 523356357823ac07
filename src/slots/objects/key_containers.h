// Keeps key pairs and their certificates tied to the key containers that the token's container map lists.
#pragma once

#include <optional>
#include <span>

#include "objects/object.h"

namespace quorlet {

class Session;

// Stores a token certificate. When the token holds its RSA or EC key pair it joins that pair's container,
// and displaces the certificate that was there.
Object& CreateCertificate(Session& session, BaseTemplate certificate);

// Takes an object that is about to be destroyed out of its container.
void UnlinkKeyContainer(Session& session, const Object& object);

// Gives the keys of complete pairs among a search's results, and their certificates, their container's name.
// A name is a courtesy: no failure here is reported.
void AssignContainerNamesSafely(Session& session, std::span<const CK_OBJECT_HANDLE> results) noexcept;

struct RsaContainerPair {
    CK_ULONG modulusBits;
    bool exchange;
};

// Nothing unless the two are an RSA public and private key that agree on whether they encrypt.
std::optional<RsaContainerPair> CheckRsaContainerPair(const Object& publicKey, const Object& privateKey);

}  // namespace quorlet
