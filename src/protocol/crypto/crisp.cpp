/*
 * Sends one piece of a message to be encrypted or decrypted, with the chaining bit set until the
 * last piece. Only encryption switches to the closing header for an empty piece.
 */
#include "protocol/crypto/crisp.h"

#include "protocol/crypto/pso_stream.h"

namespace quorlet {

ApduResult<Bytes> crispEncryptOnToken(CardChannel& card, ByteView piece, bool last, size_t le) {
    const ApduHeader header =
        piece.empty() ? psoClosingHeader(PsoMode::Encipher) : psoHeader(PsoMode::Encipher);
    return query(card, {header.chained(!last), piece, le});
}

ApduResult<Bytes> crispDecryptOnToken(CardChannel& card, ByteView piece, bool last, size_t le) {
    return query(card, {psoHeader(PsoMode::Decipher).chained(!last), piece, le});
}

}  // namespace quorlet
