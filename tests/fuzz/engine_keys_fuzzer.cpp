// A GOST public key that the engine reads is written as the same key, and a private one is never taken.

#include <openssl/x509.h>

#include <cstdlib>

#include "engine/crypto/gost_key.h"
#include "engine/default_engine.h"

using namespace quorlet::engine;

namespace {

void readPublicKey(const uint8_t* data, long size) {
    // d2i_PUBKEY moves the pointer it is given past the key. This is the function's own copy, so
    // the caller's pointer stays at the start for readPrivateKey().
    const PkeyPtr key{d2i_PUBKEY(nullptr, &data, size)};
    if (findGostKey(key.get()) == nullptr) return;
    uint8_t* written = nullptr;
    const int writtenSize = i2d_PUBKEY(key.get(), &written);
    const BlockPtr owner{written};
    // A second pointer is needed because parsing moves it, while owner must free the block from
    // its start.
    const uint8_t* next = written;
    const PkeyPtr again{d2i_PUBKEY(nullptr, &next, writtenSize)};
    if (!again || EVP_PKEY_eq(key.get(), again.get()) != 1) std::abort();
}

void readPrivateKey(const uint8_t* data, long size) {
    const Owner<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free> info{
        d2i_PKCS8_PRIV_KEY_INFO(nullptr, &data, size)};
    const ASN1_OBJECT* algorithm = nullptr;
    if (!info || PKCS8_pkey_get0(&algorithm, nullptr, nullptr, nullptr, info.get()) != 1) return;
    // Reading the PKCS#8 wrapper is allowed; the abort comes only if the algorithm is a GOST one
    // and a key still comes out of it.
    if (findGostKeyType(OBJ_obj2nid(algorithm)) != nullptr && PkeyPtr{EVP_PKCS82PKEY(info.get())})
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quorlet::test::startEngine();
    readPublicKey(data, static_cast<long>(size));
    readPrivateKey(data, static_cast<long>(size));
    // Failed parses leave entries in OpenSSL's error queue, which would otherwise carry over into
    // the next run.
    ERR_clear_error();
    return 0;
}
