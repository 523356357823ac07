// MANAGE SECURITY ENVIRONMENT: telling the token which key and algorithm the next operation uses. The token
// has one environment; all but the CRISP commands erase it first, so that nothing carries over.
#pragma once

#include <cstdint>

#include "algorithms/hash_paramsets.h"
#include "core/bytes.h"
#include "protocol/apdu/command_apdu.h"
#include "qv_crypt/qv_crypt.h"

namespace quorlet {

// The control reference templates, and the data objects in them.
namespace crt {
inline constexpr uint8_t kKeyAgreement = 0xA6;
inline constexpr uint8_t kChecksum = 0xB4;
inline constexpr uint8_t kSignature = 0xB6;
inline constexpr uint8_t kConfidentiality = 0xB8;

inline constexpr uint8_t kAlgorithm = 0x80;
inline constexpr uint8_t kKey = 0x83;  // a secret or a public key
inline constexpr uint8_t kPrivateKey = 0x84;
inline constexpr uint8_t kInitialValue = 0x87;
inline constexpr uint8_t kCipherMode = 0x89;
inline constexpr uint8_t kCounterParameters = 0x8A;
inline constexpr uint8_t kAlgorithmParameter = 0x8B;
inline constexpr uint8_t kRandom = 0x91;
inline constexpr uint8_t kUsage = 0x95;
}  // namespace crt

// P1 of the command.
namespace mse {
inline constexpr uint8_t kSetForComputation = 0x41;
inline constexpr uint8_t kSetForVerification = 0x81;
inline constexpr uint8_t kSetForBoth = 0xC1;
inline constexpr uint8_t kRestore = 0xF3;
inline constexpr uint8_t kErase = 0xF4;
}  // namespace mse

enum class TokenCipherMode : uint8_t { Ecb = 0x01, Cfb = 0x03, Cbc = 0x05, Mgm = 0x06, Ctr = 0x07 };
enum class TokenCipherUse { Cipher, Mac };

// Having no environment to erase is no failure.
ApduStatus resetSecurityEnvironment(CardChannel& card);

// A GOST cipher in ECB, CTR, CFB or MGM. Any other mode gives kInvalidArgument.
ApduStatus mseSetForKey(CardChannel& card, uint8_t key, const qv_crypt_cipher_params& params);

// AES, the GOST 28147-89 key wrap, and (as Ecb and Mac) the CMAC of a key derivation.
ApduStatus mseSetForCipher(CardChannel& card, uint8_t key, TokenCipherMode mode,
                           TokenCipherUse use = TokenCipherUse::Cipher, ByteView iv = {});

// A signature with the private key `key`, or (without `forSigning`) its verification.
ApduStatus mseSetForPso(CardChannel& card, uint8_t key, bool forSigning, ByteView extra = {});

// A verification with the public key `key`.
ApduStatus mseSetForVerification(CardChannel& card, uint8_t key);

ApduStatus mseSetHashOnToken(CardChannel& card, HashParamset hash);

// A block-cipher MAC; twin keys need the form with the algorithm.
ApduStatus mseSetMac(CardChannel& card, uint8_t key);
ApduStatus mseSetMacWithAlgorithm(CardChannel& card, uint8_t key);

// An HMAC.
ApduStatus mseSetC1B4(CardChannel& card, uint8_t key, HashParamset hash);

// CRISP with a protocol context: for encryption, and for decryption.
ApduStatus crispMseSet(CardChannel& card, uint8_t context, uint8_t suite);
ApduStatus crispMseSetKey(CardChannel& card, uint8_t context);

}  // namespace quorlet
