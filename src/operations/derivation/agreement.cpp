/*
 * Runs the private key's half of an agreement on the token and returns the bytes it answers. The
 * UKM is passed on as given, so a caller that needs it checked calls checkUkm beforehand.
 */
#include "operations/derivation/agreement.h"

#include <algorithm>

#include "operations/base/environment_lease.h"
#include "operations/mechanisms/pkcs11_mechanism.h"
#include "protocol/crypto/key_agreement.h"
#include "slots/slot.h"
#include "storage/token.h"

namespace quorlet {

// One nonzero byte is enough: 00 01 passes and 00 00 does not. An empty UKM is refused too, since
// any_of finds nothing in it.
void checkUkm(ByteView ukm) {
    requireValidParameter(std::ranges::any_of(ukm, [](uint8_t byte) { return byte != 0; }));
}

Bytes agreeWithTokenKey(const KeyView& privateKey, AgreementAlgorithm algorithm, ByteView ukm,
                        ByteView peerKey) {
    Slot& slot = privateKey.slot();
    const TokenKeyAgreement agreement{.key = lowByte(tokenKeyObjectId(privateKey.object())),
                                      .algorithm = static_cast<uint8_t>(algorithm),
                                      .ukm = ukm,
                                      .publicKey = peerKey,
                                      .useStoredEnvironment = slot.features().keyFileFlag,
                                      .exactLength = privateKey.keyType() == CKK_EC};
    auto agreed = slot.checked(agreeKeyOnToken(takeEnvironment(slot), agreement));
    // The stored environment may have been written, whatever came of it.
    slot.token().noteOwnWrite();
    // A failure is thrown only here, after the write has been noted.
    return std::move(agreed).orThrow();
}

}  // namespace quorlet
