// A context whose entropy and memory a test controls, and short forms of the library's calls.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <optional>
#include <random>

#include "qv_crypt/owners.h"
#include "qv_crypt/support/cpu.h"
#include "qv_crypt/vectors.h"
#include "support/hex.h"

#define EXPECT_QV_OK(call) EXPECT_EQ((call), QV_CRYPT_OK)

namespace quorlet::test::gost {

using namespace qv_crypt;

inline constexpr uint32_t kCurves[] = {QV_CRYPT_CURVE_TC26_256_A,  QV_CRYPT_CURVE_CRYPTOPRO_A,
                                       QV_CRYPT_CURVE_CRYPTOPRO_B, QV_CRYPT_CURVE_CRYPTOPRO_C,
                                       QV_CRYPT_CURVE_TC26_512_A,  QV_CRYPT_CURVE_TC26_512_B,
                                       QV_CRYPT_CURVE_TC26_512_C};

inline constexpr uint64_t kTlstreeMasks[] = {0xFFFFFFFF00000000, 0xFFFFFFFFFFF80000, 0xFFFFFFFFFFFFFFC0};

Data operator+(Data a, const Data& b);
Data slice(const Data& data, size_t offset, size_t size);
Data reversed(Data data);
// A number of the curve table as the library takes it.
Data littleEndian(const char* hexDigits);

// How a message reaches the library: at once, or in pieces of odd sizes with a clone taking over midway.
enum class Feeding { Whole, Pieces };
inline constexpr Feeding kFeedings[] = {Feeding::Whole, Feeding::Pieces};

class CryptTest : public testing::Test {
protected:
    CryptTest();
    ~CryptTest() override;

    qv_crypt_ctx* ctx() const { return ctx_.get(); }
    static qv_crypt_config config();
    void restrictCpu(Cpu cpu);

    Data random(size_t size);
    size_t randomBelow(size_t bound) { return static_cast<size_t>(generator_() % bound); }

    CipherPtr makeCipher(uint32_t algorithm) const;
    // Either part may be empty. Checks the key.
    EcKeyPtr makeKey(uint32_t curve, const Data& publicKey, const Data& privateKey) const;
    EcKeyPtr generateKey(uint32_t curve) const;

    Data digest(uint32_t hash, const Data& message, Feeding feeding = Feeding::Whole) const;
    Data hmac(uint32_t hash, const Data& key, const Data& message, Feeding feeding = Feeding::Whole) const;
    Data kdfTree(const Data& key, const Data& label, const Data& seed, uint32_t counterSize, size_t total,
                 size_t offset, size_t length) const;
    // In MGM the ciphertext ends with the tag.
    Data encrypt(uint32_t algorithm, const Data& key, const qv_crypt_cipher_params& params, const Data& text,
                 Feeding feeding = Feeding::Whole) const;
    Data decrypt(uint32_t algorithm, const Data& key, const qv_crypt_cipher_params& params, const Data& text,
                 Feeding feeding = Feeding::Whole) const;
    Data mac(uint32_t algorithm, const Data& key, const qv_crypt_mac_params& params, const Data& message,
             Feeding feeding = Feeding::Whole) const;

    static Data publicKeyOf(const EcKeyPtr& key);
    static Data privateKeyOf(const EcKeyPtr& key);
    static Data sign(const EcKeyPtr& key, const Data& digest);
    static qv_crypt_result verify(const EcKeyPtr& key, const Data& digest, const Data& signature);
    static Data vko(uint32_t hash, const EcKeyPtr& key, const Data& peer, const Data& ukm);

    // The entropy callback gives these first, an empty one as a failure, and then seeded random bytes.
    std::deque<Data> scriptedEntropy_;
    size_t entropyCalls_ = 0;

    // Every block that the library holds. It must give each back wiped.
    std::map<uint8_t*, size_t> blocks_;
    std::optional<size_t> allocationsBeforeFailure_;

private:
    static int drawEntropy(uint8_t* buffer, size_t length);
    static void* allocate(size_t size);
    static void release(void* block);

    static inline CryptTest* current_ = nullptr;  // the callbacks take no argument for it
    std::mt19937_64 generator_{20240229};
    ContextPtr ctx_;
};

// Runs each test on the portable code, and on each level of kernels that this processor has; in the program
// built on emulated AVX-512 kernels, on those alone.
struct CodePath {
    const char* name;
    Cpu cpu;
};

std::vector<CodePath> availableCodePaths();

class CodePathTest : public CryptTest, public testing::WithParamInterface<CodePath> {
protected:
    CodePathTest() { restrictCpu(GetParam().cpu); }
};

#define INSTANTIATE_FOR_CODE_PATHS(suite)                                      \
    INSTANTIATE_TEST_SUITE_P(, suite, testing::ValuesIn(availableCodePaths()), \
                             [](const auto& path) { return path.param.name; })

}  // namespace quorlet::test::gost
