// No key transport, in any format, unwraps for a key that was made after it.

#include <cstdlib>

#include "engine/default_engine.h"
#include "engine/soft/soft_gost_key.h"

using namespace quorlet::engine;

namespace {

// On CryptoPro A, as the senders of the corpus are.
PkeyPtr newRecipient() {
    PkeyPtr key{EVP_PKEY_new()};
    qv_eng_soft_ec_key_new(key.get(), {kGost256, kCurves[0]}).generate();
    return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quorlet::test::startEngine();
    static const PkeyPtr recipient = newRecipient();
    for (const char* cipher : {"gost89", "magma", "kuznyechik"}) {
        const Owner<EVP_PKEY_CTX, EVP_PKEY_CTX_free> context{EVP_PKEY_CTX_new(recipient.get(), nullptr)};
        if (EVP_PKEY_decrypt_init(context.get()) != 1 ||
            EVP_PKEY_CTX_ctrl_str(context.get(), "cipher", cipher) != 1)
            std::abort();
        Key key;
        size_t keySize = key.size();
        if (EVP_PKEY_decrypt(context.get(), key.data(), &keySize, data, size) > 0) std::abort();
    }
    ERR_clear_error();
    return 0;
}
