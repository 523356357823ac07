// The block ciphers' modes as the application sees them: which lengths they take, what they hold back, and
// how they pad. GOST and AES share them, over whichever executor suits the key.
#pragma once

#include <cstddef>

#include "operations/ciphers/encryptor.h"
#include "operations/ciphers/executor.h"

namespace quorlet {

// The two differ in small things that applications can see, above all in what a length query answers.
enum class CipherFamily { Gost, Aes };

struct BlockCipher {
    CipherFamily family;
    size_t blockSize;
    CipherDirection direction;
    ExecutorPtr executor;
};

// Any length, at once: CTR, and CFB in software.
EncryptorPtr createStreamEncryptor(BlockCipher cipher);

struct EcbLimits {
    size_t maxLength;             // of one call's input
    bool singleCallOnly = false;  // one call of exactly that length
};

EncryptorPtr createEcbEncryptor(BlockCipher cipher, EcbLimits limits);

enum class BlockPadding {
    None,
    Pkcs7,
    // For a stream mode whose executor takes only whole blocks: the filling is cut off the output again.
    Transparent,
};

// Feeds the executor whole blocks: CBC, and CFB on the token.
EncryptorPtr createBlockEncryptor(BlockCipher cipher, BlockPadding padding);

// MGM and GCM: the tag follows the ciphertext, and no plaintext leaves before the tag has been checked.
EncryptorPtr createAuthenticatedEncryptor(BlockCipher cipher, size_t tagLength, bool hasAdditionalData);

// What both read of their CK_GCM_PARAMS. The views are of the caller's memory.
struct AuthenticatedParameters {
    ByteView iv;
    ByteView additionalData;
    size_t tagLength;
};

// Throws CKR_MECHANISM_PARAM_INVALID for a malformed structure or a tag that is no 1 to `blockSize` bytes.
AuthenticatedParameters readAuthenticatedParameters(const Pkcs11Mechanism& mechanism, size_t blockSize);

}  // namespace quorlet
