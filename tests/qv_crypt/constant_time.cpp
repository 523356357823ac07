// Run under Valgrind. Private keys and nonces are marked as undefined memory, so that Memcheck reports every
// branch and every address that depends on one. What the library declassifies is marked defined again.
//
// With --leak the program branches on a private key itself, to show that the marks are in force.
#include <valgrind/memcheck.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <source_location>
#include <string_view>
#include <vector>

#include "qv_crypt/owners.h"

// Valgrind calls this in place of the library's own function, so the library under test is the one that
// ships.
extern "C" void I_REPLACE_SONAME_FNNAME_ZU(NONE, qv_crypt_declassify)(void* data, size_t size) {
    VALGRIND_MAKE_MEM_DEFINED(data, size);
}

namespace {

using namespace qv_crypt;
using Data = std::vector<uint8_t>;

int secretEntropy(uint8_t* buffer, size_t length) {
    static std::mt19937 generator;
    for (size_t i = 0; i < length; ++i) buffer[i] = static_cast<uint8_t>(generator());
    VALGRIND_MAKE_MEM_UNDEFINED(buffer, length);
    return 0;
}

void require(qv_crypt_result result, std::source_location where = std::source_location::current()) {
    if (result == QV_CRYPT_OK) return;
    std::fprintf(stderr, "line %u: result %u\n", where.line(), result);
    std::exit(EXIT_FAILURE);
}

void useKey(qv_crypt_ctx* ctx, uint32_t curve, bool leak) {
    size_t size = qv_crypt_ec_private_key_size(curve);
    size_t doubleSize = 2 * size;
    Data privateKey(size), publicKey(doubleSize), signature(doubleSize), shared(size);
    const Data digest(size, 0x5A), ukm(8, 0x33);

    EcKeyPtr key;
    require(qv_crypt_ec_key_create(ctx, QV_CRYPT_KEY_GOST3410, curve, out(key)));
    require(qv_crypt_ec_key_generate(key.get()));
    require(qv_crypt_ec_key_get_public(key.get(), publicKey.data(), &doubleSize));
    require(qv_crypt_ec_key_get_private(key.get(), privateKey.data(), &size));
    if (leak && privateKey[0] % 2 == 0) std::puts("even");
    require(qv_crypt_ec_key_set(key.get(), publicKey.data(), doubleSize, privateKey.data(), size, true));
    require(qv_crypt_ec_sign(key.get(), digest.data(), size, signature.data(), &doubleSize));
    require(qv_crypt_ec_verify(key.get(), digest.data(), size, signature.data(), doubleSize));
    require(qv_crypt_ec_derive_vko(QV_CRYPT_HASH_STREEBOG_256, key.get(), publicKey.data(), doubleSize,
                                   ukm.data(), ukm.size(), shared.data(), &size));
}

int publicEntropy(uint8_t* buffer, size_t length) {
    std::fill_n(buffer, length, uint8_t{1});
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool leak = argc > 1 && argv[1] == std::string_view{"--leak"};
    // The first draw seeds the generator of the ciphers' masks, which is no part of this test.
    static auto entropy = publicEntropy;
    const qv_crypt_config config = {
        .entropy = [](uint8_t* buffer, size_t length) { return entropy(buffer, length); }};
    ContextPtr ctx;
    require(qv_crypt_create(&config, out(ctx)));
    entropy = secretEntropy;

    for (const uint32_t curve :
         {QV_CRYPT_CURVE_TC26_256_A, QV_CRYPT_CURVE_CRYPTOPRO_A, QV_CRYPT_CURVE_CRYPTOPRO_B,
          QV_CRYPT_CURVE_CRYPTOPRO_C, QV_CRYPT_CURVE_TC26_512_A, QV_CRYPT_CURVE_TC26_512_B,
          QV_CRYPT_CURVE_TC26_512_C}) {
        useKey(ctx.get(), curve, leak);
    }
}
