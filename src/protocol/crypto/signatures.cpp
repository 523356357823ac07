/*
 * Makes and checks signatures with keys held by the token. Each function first sets an environment
 * for its key and then sends the hash, block or message, because the operation uses whatever
 * environment is current. Short input goes out as a single command, a long RSA block in leading
 * pieces and a last one, and an Ed25519 message through PsoStream.
 */
#include "protocol/crypto/signatures.h"

#include "core/byte_writer.h"
#include "protocol/crypto/pso_stream.h"
#include "protocol/crypto/security_environment.h"

namespace quorlet {
namespace {

// Only RSA-4096 takes a block longer than that of RSA-2048.
constexpr size_t kMaxShortRsaBlock = 256;
constexpr size_t kLongRsaModulus = 512;

constexpr size_t kMaxGostHash = 128;

// Their lengths are one plain byte, not BER.
constexpr uint8_t kSignedDataTag = 0x9A;
constexpr uint8_t kSignatureTag = 0x9E;

ApduStatus selectSigningKey(CardChannel& card, uint8_t key) {
    return mseSetForPso(card, key, true);
}

// Ed25519 hashes the message twice, and the token cannot keep more than one piece of it.
ApduResult<Bytes> signMessage(PsoStream& stream, ByteView message, size_t signatureLength) {
    // A message of up to 248 bytes fits in one piece and goes out once. One of 500 goes as 248,
    // 248 and 4 bytes, then the empty piece that marks the end of the pass, then the same three
    // again, the last closing the chain and bringing the signature.
    if (message.size() <= kPsoPieceSize) return stream.sendLast(message, signatureLength);
    if (const auto failure = stream.update(message).status()) return failure;
    if (const auto failure = stream.sendEmptyChainedPiece()) return failure;
    return stream.updateWithOutput(message, signatureLength);
}

}  // namespace

ApduResult<Bytes> psoComputeSignature(CardChannel& card, uint8_t key, ByteView block, size_t modulusLength) {
    // Refused before the environment is touched: a block of 300 bytes needs a modulus of at least
    // 512.
    if (block.size() > kMaxShortRsaBlock && modulusLength < kLongRsaModulus) return status::kInvalidArgument;
    if (const auto failure = selectSigningKey(card, key)) return failure;

    const ApduHeader header = psoHeader(PsoMode::SignHash);
    const auto last = sendLeadingPieces(card, header, block, kMaxCommandData);
    if (!last) return last.status();
    return queryExactly(card, {header, *last, kMaxAnswerData}, modulusLength);
}

ApduResult<Bytes> gostSignOnToken(CardChannel& card, uint8_t key, ByteView hash, size_t signatureLength) {
    if (hash.size() > kMaxGostHash) return status::kInvalidArgument;
    if (const auto failure = selectSigningKey(card, key)) return failure;
    if (hash.empty()) {
        // With no hash to send, the closing header asks for a signature over what the token
        // already holds.
        return queryExactly(card, {psoClosingHeader(PsoMode::SignHash), {}, kMaxAnswerData}, signatureLength);
    }
    return queryExactly(card, {psoHeader(PsoMode::SignHash), hash, signatureLength}, signatureLength);
}

ApduStatus gostVerifyOnToken(CardChannel& card, uint8_t key, ByteView hash, ByteView signature) {
    ByteWriter data;
    data.u8(kSignedDataTag).u8(lowByte(hash.size())).bytes(hash);
    data.u8(kSignatureTag).u8(lowByte(signature.size())).bytes(signature);
    const CommandApdu command{psoHeader(PsoMode::VerifySignature), data.view()};
    // Both parts must fit in one command: a hash of 64 bytes and a signature of 128 make 196 with
    // their tags and lengths. Checking before the key is set keeps the old environment on failure.
    if (!command.fits()) return status::kWrongData;

    if (const auto failure = mseSetForVerification(card, key)) return failure;
    return execute(card, command);
}

ApduResult<Bytes> ecSignOnToken(CardChannel& card, uint8_t key, ByteView hash) {
    if (const auto failure = selectSigningKey(card, key)) return failure;
    const size_t size = hash.size();
    const auto answer =
        queryExactly(card, {psoHeader(PsoMode::SignHash), reversed(hash), 2 * size}, 2 * size);
    if (!answer) return answer.status();
    const ByteView halves = *answer;
    // Each half is reversed by itself. Reversing the whole answer would also swap r and s.
    return concat({reversed(halves.first(size)), reversed(halves.last(size))});
}

ApduResult<Bytes> ecSignOnTokenStream(CardChannel& card, uint8_t key, ByteView message,
                                      size_t signatureLength) {
    if (const auto failure = selectSigningKey(card, key)) return failure;
    PsoStream stream{card, PsoMode::SignMessage};
    auto signature = signMessage(stream, message, signatureLength);
    // PsoStream does not check the length of its answers, so it is done here.
    if (signature && signature->size() != signatureLength) return status::kUnexpectedLength;
    return signature;
}

}  // namespace quorlet
