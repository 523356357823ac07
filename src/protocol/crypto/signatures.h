// Signing and verifying with a key on the token. Each function sets its own security environment. A
// signature of another length than asked for gives kUnexpectedLength.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/bytes.h"
#include "protocol/apdu/apdu_result.h"

namespace quorlet {

class CardChannel;

// The raw RSA private-key operation, which also serves decryption.
ApduResult<Bytes> psoComputeSignature(CardChannel& card, uint8_t key, ByteView block, size_t modulusLength);

// An empty `hash` stands for the one that hashOnToken left on the token.
ApduResult<Bytes> gostSignOnToken(CardChannel& card, uint8_t key, ByteView hash, size_t signatureLength);

// Success means that the signature is valid.
ApduStatus gostVerifyOnToken(CardChannel& card, uint8_t key, ByteView hash, ByteView signature);

// ECDSA over a hash of the curve's size. Takes the hash and gives r and s most significant byte first.
ApduResult<Bytes> ecSignOnToken(CardChannel& card, uint8_t key, ByteView hash);

// Ed25519 over the whole message.
ApduResult<Bytes> ecSignOnTokenStream(CardChannel& card, uint8_t key, ByteView message,
                                      size_t signatureLength);

}  // namespace quorlet
