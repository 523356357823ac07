// KEG (R 1323565.1.020-2018): the twin key with which KExp15 sends a key to the holder of a GOST R 34.10 key.
#include "core/byte_writer.h"
#include "objects/key_types.h"
#include "operations/derivation/agreement.h"
#include "operations/derivation/derivation.h"
#include "operations/keys/template_rules.h"

namespace quorlet {
namespace {

// The shared data is a digest, or as much of its start as is used: the UKM and, for a 256-bit key, a seed.
constexpr size_t kDigestSize = 32;
constexpr size_t kUkmSize = 16;
constexpr size_t kSeedSize = 8;

constexpr size_t kTwinKeySize = 64;

Bytes stretch(const Slot& slot, ByteView agreed, ByteView seed) {
    const Bytes data = ByteWriter{}.bytes(asBytes("kdf tree")).u8(0).bytes(seed).take();
    return kdfTreeInSoftware(slot, agreed, {.counterBytes = 1, .outputLength = kTwinKeySize, .data = data},
                             kTwinKeySize);
}

}  // namespace

Object& DeriveGostKeg(Derivation& derivation) {
    derivation.requireSessionKey();
    const bool is512 = derivation.baseKey.keyType() == CKK_GOSTR3410_512;
    const auto parameters = derivation.parameterAs<CK_ECDH1_DERIVE_PARAMS>();
    requireValidParameter(parameters.kdf == CKD_NULL && parameters.pPublicData != nullptr &&
                          parameters.pSharedData != nullptr);
    const ByteView peerKey = parameterBytes(parameters.pPublicData, parameters.ulPublicDataLen);
    const ByteView shared = parameterBytes(parameters.pSharedData, parameters.ulSharedDataLen);
    require(peerKey.size() == (is512 ? kGost512PublicKeySize : kGost256PublicKeySize),
            CKR_PUBLIC_KEY_INVALID);
    requireValidParameter(shared.size() == kDigestSize ||
                          shared.size() == kUkmSize + (is512 ? 0 : kSeedSize));
    const Bytes ukm = reversed(shared.first(kUkmSize));
    checkUkm(ukm);
    requireConsistent(isTwinKeyType(derivation.newKeyType()));

    const auto algorithm = is512 ? AgreementAlgorithm::Vko2012_512 : AgreementAlgorithm::Vko2012_256;
    const Bytes agreed = agreeWithTokenKey(derivation.baseKey, algorithm, ukm, peerKey);
    require(agreed.size() == peerKey.size() / 2, CKR_FUNCTION_FAILED);
    derivation.addSensitivityDefaults();
    derivation.addWrappingDefaults();
    return derivation.makeSessionKey(
        is512 ? agreed : stretch(derivation.slot(), agreed, shared.subspan(kUkmSize, kSeedSize)));
}

}  // namespace quorlet
