/*
 * Computes hashes and MACs on the token by sending the data as chained commands and reading the
 * result from the last one. The token holds the running state between calls, so the calls for one
 * message must follow each other in order, with the algorithm set beforehand.
 */
#include "protocol/crypto/digests.h"

#include <algorithm>

#include "protocol/crypto/pso_stream.h"

namespace quorlet {
namespace {

// XORs the initial value into the leading bytes, as CBC chaining would do with the first block.
// Bytes beyond the shorter of the two stay unchanged.
Bytes foldIv(ByteView data, ByteView iv) {
    Bytes folded = toBytes(data);
    for (size_t i = 0; i < std::min(folded.size(), iv.size()); ++i) folded[i] ^= iv[i];
    return folded;
}

}  // namespace

ApduResult<Bytes> hashOnToken(CardChannel& card, ByteView data, HashStep step) {
    const ApduHeader header = psoHeader(PsoMode::Hash);
    const auto last = sendLeadingPieces(card, header, data, kHashPieceSize);
    if (!last) return last.status();
    // The last piece is empty only when `data` is. Nothing has been sent then, so a call without a
    // result succeeds and one that wants a hash is refused.
    if (last->empty()) {
        if (step.hashLength != 0) return status::kInvalidArgument;
        return Bytes{};
    }
    const auto le = step.hashLength != 0 ? std::optional{step.hashLength} : std::nullopt;
    // Without `final` even the last piece is chained, so that a later call can continue the hash.
    // A length of 0 sends no Le and accepts any successful answer, giving no bytes.
    return queryPrefix(card, {header.chained(!step.final), *last, le}, step.hashLength);
}

ApduStatus macOnTokenChained(CardChannel& card, ByteView pieces, ByteView iv) {
    const ApduHeader header = psoHeader(PsoMode::ComputeChecksum);
    // takePiece() also advances `pieces`, so the initial value touches the first piece alone and
    // the second call below sends just the rest.
    const Bytes first = foldIv(takePiece(pieces, kMacPieceSize), iv);
    if (const auto failure = sendChainedPieces(card, header, first, kMacPieceSize)) return failure;
    return sendChainedPieces(card, header, pieces, kMacPieceSize);
}

ApduResult<Bytes> macOnTokenFinal(CardChannel& card, ByteView rest, size_t macLength, ByteView iv) {
    if (rest.empty()) {
        auto mac = queryPrefix(card, {psoClosingHeader(PsoMode::ComputeChecksum), {}, macLength}, macLength);
        // A token that refuses the closing command may take a last piece without bytes. One that answered
        // has ended the chain, and would now give the MAC of nothing.
        if (mac || mac.status() == status::kUnexpectedLength) return mac;
    }
    // `rest` may be empty here, after a refused closing command; the explicit length byte 00 then
    // takes the place of the data.
    const auto last =
        CommandApdu::withLengthByte(psoHeader(PsoMode::ComputeChecksum), foldIv(rest, iv), macLength);
    return queryPrefix(card, last, macLength);
}

ApduStatus psoChainedMac(CardChannel& card, ByteView data) {
    return sendChainedPieces(card, psoHeader(PsoMode::ComputeChecksum), data, kMaxCommandData);
}

ApduResult<Bytes> psoMac(CardChannel& card, size_t macLength) {
    // Le asks for the maximum, so a MAC of another length shows up as kUnexpectedLength.
    return queryExactly(card, {psoClosingHeader(PsoMode::ComputeChecksum), {}, kMaxAnswerData}, macLength);
}

}  // namespace quorlet
