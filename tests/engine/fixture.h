// What the engine's tests share. They drive it through OpenSSL's own functions, as a program would.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <optional>

#include "engine/default_engine.h"
#include "engine/util/owners.h"
#include "support/attributes.h"
#include "support/hex.h"

namespace quorlet::test::evp {

using engine::Owner;
using engine::PkeyPtr;
using PkeyContext = Owner<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using MdContext = Owner<EVP_MD_CTX, EVP_MD_CTX_free>;

// A test fails if it leaves anything behind that refers to the engine.
template <typename Base = testing::Test>
class WithEngine : public Base {
protected:
    void SetUp() override {
        Base::SetUp();
        ERR_clear_error();
        startEngine();
    }

    void TearDown() override {
        resignDefault(qv_eng_get_engine());
        EXPECT_EQ(qv_eng_unload_engine(), 1);
        ERR_clear_error();
        Base::TearDown();
    }
};

// Empties the error queue, and gives the texts of its reasons.
std::vector<std::string> takeReasons();

#define EXPECT_REASON(text) EXPECT_THAT(::quorlet::test::evp::takeReasons(), ::testing::Contains(text))

Blob join(std::initializer_list<Blob> parts);
Blob der(std::uint8_t tag, std::initializer_list<Blob> content);
Blob oid(const char* dotted);

// The content of a SubjectPublicKeyInfo. `parameters` are the identifiers of the curve and of the digest.
Blob publicKeyFields(const char* algorithm, std::initializer_list<Blob> parameters, const Blob& point);
// Null if it cannot be read.
PkeyPtr readPublicKey(const Blob& subjectPublicKeyInfo);
Blob writePublicKey(const EVP_PKEY* key);

// Names and values for EVP_PKEY_CTX_ctrl_str.
using Options = std::vector<std::pair<std::string, std::string>>;

// These give nothing if any step fails.
PkeyPtr generate(int type, const Options& options);
std::optional<Blob> sign(EVP_PKEY* key, const Blob& digest, const Options& options = {});
std::optional<Blob> encrypt(EVP_PKEY* key, const Blob& in, const Options& options = {},
                            EVP_PKEY* peer = nullptr);
std::optional<Blob> decrypt(EVP_PKEY* key, const Blob& in, const Options& options = {},
                            EVP_PKEY* peer = nullptr);
std::optional<Blob> derive(EVP_PKEY* key, EVP_PKEY* peer, const Options& options = {});
// What EVP_PKEY_verify gives.
int verify(EVP_PKEY* key, const Blob& digest, const Blob& signature, const Options& options = {});

MdContext startDigest(const char* name);
// The rest of a digest or a MAC; empty if that fails.
Blob finishDigest(EVP_MD_CTX* context, const Blob& data);

}  // namespace quorlet::test::evp
